// The GL debug output under the tests: the context is a debug context, a
// wrong GL call is counted, logged once with the scope that made it, and
// fails the test that made it (caught here with EXPECT_NONFATAL_FAILURE, so
// the suite stays green while showing that the check can fail).
#include "support.h"

#include "runtime/gl_api.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct WrongCall {
    const char* what;
    std::function<void()> call;
    const char* message; // the driver's words for it
};

} // namespace

TEST(GlDebug, TheTestContextIsADebugContextWithTheCallbackInstalled) {
    test_start_gl();
    EXPECT_TRUE(gl_debug_active());
    GLint flags = 0;
    gl.GetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_NE(flags & GL_CONTEXT_FLAG_DEBUG_BIT, 0);
    EXPECT_TRUE(gl.IsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));
}

TEST(GlDebug, AWrongCallFailsTheTestNamingItsScopeAndIsLoggedOnce) {
    test_start_gl();
    const WrongCall cases[] = {
        {"unknown capability", [] { gl.Enable(0x1234); }, "GL_INVALID_ENUM in glEnable"},
        {"unknown texture target", [] { gl.BindTexture(0x1234, 0); },
         "GL_INVALID_ENUM in glBindTexture"},
        {"negative viewport", [] { gl.Viewport(0, 0, -1, 4); }, "GL_INVALID_VALUE in glViewport"},
    };
    for (const WrongCall& c : cases) {
        const uint64_t before = gl_debug_error_count();
        LogCapture log;
        {
            const GlScopeLabel outer("operator", "deliberate", 2001);
            const GlScopeLabel inner("wrong call");
            const std::string expected =
                std::string("GL error in operator 2001 \"deliberate\" > wrong call: ") + c.message;
            // Twice: each one fails and counts, only the first is logged.
            EXPECT_NONFATAL_FAILURE(c.call(), expected);
            EXPECT_NONFATAL_FAILURE(c.call(), expected);
        }
        EXPECT_EQ(gl_debug_error_count(), before + 2) << c.what;
        EXPECT_EQ(
            count_of(log.text(), "[gl] GL error in operator 2001 \"deliberate\" > wrong call: "),
            1u)
            << c.what << "\n"
            << log.text();
        EXPECT_EQ(gl_scope_text(), "-") << c.what;
    }
}

TEST(GlDebug, RightCallsReportNothing) {
    test_start_gl();
    const uint64_t before = gl_debug_error_count();
    LogCapture log;
    {
        const GlScopeLabel scope("right calls");
        EXPECT_EQ(gl_scope_text(), "right calls");
        gl.Enable(GL_BLEND);
        gl.Disable(GL_BLEND);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        gl.Viewport(0, 0, 4, 4);
    }
    EXPECT_EQ(gl_debug_error_count(), before);
    EXPECT_EQ(log.text().find("GL error"), std::string::npos) << log.text();
}
