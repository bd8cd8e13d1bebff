// The preview's record of reloads and standing errors, as the overlay reads
// it: one standing error per file until that file loads again, and the
// recent events within a window of the clock.
#include "preview/preview.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

namespace {

LoadError error_at(const std::string& file, int line, const std::string& detail) {
    LoadError e;
    e.code = 2;
    e.file = file;
    e.line = line;
    e.detail = detail;
    return e;
}

TEST(PreviewStatus, ErrorsStandUntilTheirFileLoadsAgain) {
    prv_status_clear();
    EXPECT_EQ(prv_status_error_line(), "");
    prv_status_failed("data/a.ife", error_at("data/a.ife", 3, "expected a number"), 100, 5000);
    prv_status_failed("data/b.zept", error_at("data/b.zept", 7, "unknown kind"), 200, 5000);
    const std::string b_line = prv_status_error_line();
    EXPECT_NE(b_line.find("data/b.zept:7"), std::string::npos) << b_line;
    EXPECT_NE(b_line.find("unknown kind"), std::string::npos) << b_line;
    EXPECT_NE(b_line.find("(+1 MORE)"), std::string::npos) << b_line;

    // Failing again replaces that file's error instead of adding one.
    prv_status_failed("data/a.ife", error_at("data/a.ife", 4, "expected a colour"), 300, 5000);
    ASSERT_EQ(prv_status_errors().size(), 2u);
    EXPECT_NE(prv_status_error_line().find("data/a.ife:4"), std::string::npos);

    prv_status_reloaded("data/a.ife", 400, 5000);
    EXPECT_EQ(prv_status_error_line(), b_line.substr(0, b_line.find("  (+")));
    prv_status_reloaded("data/b.zept", 500, 5000);
    EXPECT_EQ(prv_status_error_line(), "");
    EXPECT_TRUE(prv_status_errors().empty());
}

TEST(PreviewStatus, ErrorWithoutFileStandsUnderTheReloadedFile) {
    prv_status_clear();
    LoadError e;
    e.code = 2;
    e.detail = "does not decode";
    prv_status_failed("textures/wall.png", e, 0, 0);
    EXPECT_NE(prv_status_error_line().find("textures/wall.png"), std::string::npos)
        << prv_status_error_line();
}

TEST(PreviewStatus, RecentEventsWithinTheWindowOldestFirst) {
    prv_status_clear();
    prv_status_reloaded("data/one.vxl", 1000, 10);
    prv_status_failed("data/two.vxl", error_at("data/two.vxl", 0, "damaged"), 4000, 20);
    prv_status_reloaded("data/three.vxl", 6000, 30);
    const std::vector<PrvEvent> recent = prv_status_recent(7000, 3000);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].file, "data/two.vxl");
    EXPECT_FALSE(recent[0].ok);
    EXPECT_EQ(recent[0].demo_time, 20u);
    EXPECT_EQ(recent[1].file, "data/three.vxl");
    EXPECT_TRUE(recent[1].ok);

    // Only the latest events are kept.
    for (uint32_t i = 0; i < PRV_STATUS_KEPT + 10; ++i)
        prv_status_reloaded("data/x.vxl", 8000 + i, 0);
    EXPECT_EQ(prv_status_recent(9000, 10000).size(), PRV_STATUS_KEPT);
}

} // namespace
