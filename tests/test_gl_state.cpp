// The shared GL state tables on a real context: each blend code sets the
// enable bit and factors it stands for (other codes change nothing), and the
// matrix reset loads the identity into exactly the matrices it is given.
#include "support.h"

#include "runtime/gl_api.h"
#include "runtime/gl_state.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct BlendState {
    bool enabled;
    GLint source, destination;
    bool operator==(const BlendState&) const = default;
};

BlendState blend_state() {
    GLint source = 0, destination = 0;
    gl.GetIntegerv(GL_BLEND_SRC, &source);
    gl.GetIntegerv(GL_BLEND_DST, &destination);
    return {gl.IsEnabled(GL_BLEND) == GL_TRUE, source, destination};
}

std::array<float, 16> matrix(GLenum which) {
    std::array<float, 16> m{};
    gl.GetFloatv(which, m.data());
    return m;
}

constexpr std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace

TEST(GlState, EachBlendCodeSetsItsFactorsAndOtherCodesKeepTheState) {
    test_start_gl();
    // A state no code produces, so a code that changes nothing shows.
    const BlendState before{true, GL_DST_COLOR, GL_ZERO};
    const struct {
        uint8_t code;
        BlendState after;
    } cases[] = {
        {GL_BLEND_CODE_OFF, {false, GL_DST_COLOR, GL_ZERO}},
        {GL_BLEND_CODE_ADD, {true, GL_ONE, GL_ONE}},
        {GL_BLEND_CODE_ALPHA, {true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}},
        {GL_BLEND_CODE_INVERSE_ALPHA, {true, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA}},
        {GL_BLEND_CODE_COLOUR, {true, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR}},
        {5, before},
        {GL_BLEND_CODE_KEEP, before},
    };
    for (const auto& c : cases) {
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_DST_COLOR, GL_ZERO);
        gl_set_blend(c.code);
        EXPECT_EQ(blend_state(), c.after) << "code " << int(c.code);
    }
    // Blending off keeps the factors; a later code sets both again.
    gl_set_blend(GL_BLEND_CODE_OFF);
    gl_set_blend(GL_BLEND_CODE_ADD);
    EXPECT_EQ(blend_state(), (BlendState{true, GL_ONE, GL_ONE}));
    gl.Disable(GL_BLEND);
}

TEST(GlState, MatrixResetLoadsTheIdentityInOrderAndLeavesTheLastSelected) {
    test_start_gl();
    const struct {
        std::initializer_list<GLenum> modes;
        bool texture, projection, modelview; // reset to the identity
        GLenum last;
    } cases[] = {
        {{GL_PROJECTION, GL_MODELVIEW}, false, true, true, GL_MODELVIEW},
        {{GL_TEXTURE, GL_MODELVIEW, GL_PROJECTION}, true, true, true, GL_PROJECTION},
        {{GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}, true, true, true, GL_TEXTURE},
        {{GL_TEXTURE}, true, false, false, GL_TEXTURE},
    };
    for (const auto& c : cases) {
        for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
            gl.MatrixMode(mode);
            gl.LoadIdentity();
            gl.Translatef(1, 2, 3);
        }
        gl_load_identity(c.modes);
        EXPECT_EQ(matrix(GL_TEXTURE_MATRIX) == identity, c.texture);
        EXPECT_EQ(matrix(GL_PROJECTION_MATRIX) == identity, c.projection);
        EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX) == identity, c.modelview);
        GLint mode = 0;
        gl.GetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(static_cast<GLenum>(mode), c.last);
    }
    gl_load_identity({GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW});
}
