// Pictures of any shape, rendered to files: the default demo keeps its 4:3
// picture between black bars at the sides of a 16:9 size and draws its
// finale's letterbox centred at 640 x 480; a demo folder that declares 16:9
// (written by `vantry-tool new --aspect 16:9`) fills a 16:9 picture with a
// perspective of its shape and layers that cover it, and gets bars above
// and below at 1024 x 768.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string program(const char* name) {
    return "'" + test_stage_folder() + "/" + name + "'";
}

std::string frame_name(uint32_t t) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "/frame-%08u.png", t);
    return buf;
}

// Renders the frames from `from` to `to` ms at `fps` and `size` into a new
// folder named `name`; returns the folder.
std::string render(const std::string& name, const std::string& demo_args, const std::string& size,
                   int fps, uint32_t from, uint32_t to) {
    const std::string out = test_temp_folder(name);
    std::string output;
    const int code =
        test_run(program("vantry") + " " + demo_args + " --frames '" + out + "' --size " + size +
                     " --fps " + std::to_string(fps) + " --from " + std::to_string(from) +
                     " --to " + std::to_string(to) + " 2>&1",
                 &output);
    EXPECT_EQ(code, 0) << output;
    return out;
}

// Whether every pixel of the rectangle is black.
bool all_black(const TestImage& img, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c)
                if (img.at(x, y)[c] != 0) return false;
    return true;
}

// Lit pixels (any channel above 8) of one row or one column.
int lit_in_row(const TestImage& img, int y) {
    int n = 0;
    for (int x = 0; x < img.w; ++x)
        n += img.at(x, y)[0] > 8 || img.at(x, y)[1] > 8 || img.at(x, y)[2] > 8;
    return n;
}
int lit_in_column(const TestImage& img, int x) {
    int n = 0;
    for (int y = 0; y < img.h; ++y)
        n += img.at(x, y)[0] > 8 || img.at(x, y)[1] > 8 || img.at(x, y)[2] > 8;
    return n;
}

// The mean level of a row's channels.
double row_level(const TestImage& img, int y) {
    double sum = 0;
    for (int x = 0; x < img.w; ++x) sum += img.at(x, y)[0] + img.at(x, y)[1] + img.at(x, y)[2];
    return sum / (3.0 * img.w);
}

// Pixels of `inner` that differ from those of `outer` at (x0, y0).
int differing_pixels(const TestImage& outer, int x0, int y0, const TestImage& inner) {
    int n = 0;
    for (int y = 0; y < inner.h; ++y)
        for (int x = 0; x < inner.w; ++x) {
            const uint8_t* a = outer.at(x0 + x, y0 + y);
            const uint8_t* b = inner.at(x, y);
            n += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        }
    return n;
}

// Mean absolute difference of `inner` and the part of `outer` at (x0, y0).
double mean_difference(const TestImage& outer, int x0, int y0, const TestImage& inner) {
    double sum = 0;
    for (int y = 0; y < inner.h; ++y)
        for (int x = 0; x < inner.w; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(outer.at(x0 + x, y0 + y)[c] - inner.at(x, y)[c]);
    return sum / (3.0 * inner.w * inner.h);
}

} // namespace

// The default demo at 1280 x 720: its 960 x 720 picture in the middle, as
// a --size 960x720 run draws it, and black bars of 160 columns at both
// sides. (Drawn offscreen and copied pixel for pixel into the picture, it
// matches the run drawn straight into a 960 x 720 window but for a few
// pixels on the edges of shapes, where the rasterizer breaks ties between
// the two kinds of framebuffer differently, and levels a step apart.)
TEST(Shape, TheDefaultDemoIsPillarboxedAt1280x720) {
    constexpr uint32_t t = 2000; // the title part, lit to every edge of its picture
    const TestImage wide =
        test_read_png(render("shape-wide", "", "1280x720", 2, t, t) + frame_name(t));
    const TestImage four_thirds =
        test_read_png(render("shape-960", "", "960x720", 2, t, t) + frame_name(t));
    ASSERT_EQ(wide.w, 1280);
    ASSERT_EQ(wide.h, 720);
    ASSERT_EQ(four_thirds.w, 960);
    ASSERT_EQ(four_thirds.h, 720);
    EXPECT_TRUE(all_black(wide, 0, 0, 160, 720));
    EXPECT_TRUE(all_black(wide, 1120, 0, 160, 720));
    // The picture reaches the bars: its edge columns are lit.
    EXPECT_GT(lit_in_column(wide, 160), 720 / 4);
    EXPECT_GT(lit_in_column(wide, 1119), 720 / 4);
    EXPECT_LT(differing_pixels(wide, 160, 0, four_thirds), 960 * 720 / 200);
    EXPECT_LT(mean_difference(wide, 160, 0, four_thirds), 0.05);
}

// The finale's letterbox (a viewport of 1024 x 576 at y 96 in design
// units) at 640 x 480: bars of 60 rows above and below, as at 1024 x 768
// they are 96 and 96.
TEST(Shape, TheFinalesLetterboxIsCentredAt640x480) {
    constexpr uint32_t t = 70000; // the valley flyover, drawn inside the letterbox
    const TestImage small =
        test_read_png(render("shape-letterbox", "", "640x480", 1, t, t) + frame_name(t));
    ASSERT_EQ(small.w, 640);
    ASSERT_EQ(small.h, 480);
    // The scene's rows are bright; the bars show only the grain layer's
    // faint dots (a mean level below 12).
    int first = -1, last = -1;
    for (int y = 0; y < small.h; ++y)
        if (row_level(small, y) > 25) {
            if (first < 0) first = y;
            last = y;
        }
    EXPECT_EQ(first, 60);
    EXPECT_EQ(last, 419);
}

// A demo folder of 16:9 from `vantry-tool new --aspect 16:9`.
class SixteenNine : public ::testing::Test {
  protected:
    static std::string dir, four_thirds_dir, output;
    static int code;

    static void SetUpTestSuite() {
        const std::string base = test_temp_folder("shape-16-9");
        dir = base + "/wide demo";
        code = test_run(program("vantry-tool") + " new '" + dir + "' --aspect 16:9 2>&1", &output);
        // The same folder without its aspect line: a 4:3 demo.
        four_thirds_dir = base + "/four thirds";
        if (code == 0)
            code = test_run("cp -r '" + dir + "' '" + four_thirds_dir +
                                "' && sed -i '/^aspect/d' '" + four_thirds_dir + "/demo.manifest'",
                            &output);
    }
    static void TearDownTestSuite() { test_run("rm -rf '" + dir + "' '" + four_thirds_dir + "'"); }

    void SetUp() override { ASSERT_EQ(code, 0) << output; }
};
std::string SixteenNine::dir;
std::string SixteenNine::four_thirds_dir;
std::string SixteenNine::output;
int SixteenNine::code = -1;

TEST_F(SixteenNine, TheManifestDeclaresTheShape) {
    const std::string manifest = test_read_file(dir + "/demo.manifest");
    EXPECT_NE(manifest.find("\naspect  16:9\n"), std::string::npos) << manifest;
    EXPECT_EQ(test_read_file(four_thirds_dir + "/demo.manifest").find("aspect"), std::string::npos);
}

// At 1280 x 720 the picture is the demo's own: no bars, the fade-in's black
// layer covers it to every edge, and mid-part the scene reaches every edge.
// Its middle 960 columns show what the same scene shows on a 4:3 picture of
// 960 x 720: the vertical angle is kept and the view widens to the sides.
TEST_F(SixteenNine, FillsA1280x720Picture) {
    const std::string wide =
        render("shape-16-9-1280", "--demo '" + dir + "'", "1280x720", 2, 0, 6000);
    const TestImage start = test_read_png(wide + frame_name(0));
    const TestImage middle = test_read_png(wide + frame_name(6000));
    ASSERT_EQ(middle.w, 1280);
    ASSERT_EQ(middle.h, 720);
    ASSERT_EQ(start.w, 1280);
    EXPECT_TRUE(all_black(start, 0, 0, 1280, 720))
        << "the fade-in's layer covers the whole picture";
    for (const int x : {0, 1279})
        EXPECT_GT(lit_in_column(middle, x), 720 * 9 / 10) << "column " << x;
    for (const int y : {0, 719})
        EXPECT_GT(lit_in_row(middle, y), 1280 * 9 / 10) << "row " << y;

    const TestImage narrow = test_read_png(
        render("shape-4-3-960", "--demo '" + four_thirds_dir + "'", "960x720", 2, 6000, 6000) +
        frame_name(6000));
    ASSERT_EQ(narrow.w, 960);
    ASSERT_EQ(narrow.h, 720);
    EXPECT_LT(mean_difference(middle, 160, 0, narrow), 1.0);
    // A 4:3 view stretched across the 16:9 picture would, squeezed back to
    // 960 columns, be the 4:3 picture; the wider view is not.
    const TestImage squeezed = [&] {
        TestImage img;
        img.w = 960;
        img.h = 720;
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 960; ++x) {
                const uint8_t* p = middle.at(x * 1280 / 960, y);
                img.rgb.insert(img.rgb.end(), p, p + 3);
            }
        return img;
    }();
    EXPECT_GT(mean_difference(squeezed, 0, 0, narrow),
              4 * mean_difference(middle, 160, 0, narrow) + 1.0);
}

// At 1024 x 768 the 16:9 picture is 1024 x 576 between bars of 96 rows, the
// picture a --size 1024x576 run draws (as above, but for a few pixels).
TEST_F(SixteenNine, IsLetterboxedAt1024x768) {
    constexpr uint32_t t = 6000;
    const TestImage box = test_read_png(
        render("shape-16-9-1024", "--demo '" + dir + "'", "1024x768", 2, t, t) + frame_name(t));
    const TestImage own = test_read_png(
        render("shape-16-9-576", "--demo '" + dir + "'", "1024x576", 2, t, t) + frame_name(t));
    ASSERT_EQ(box.w, 1024);
    ASSERT_EQ(box.h, 768);
    ASSERT_EQ(own.w, 1024);
    ASSERT_EQ(own.h, 576);
    EXPECT_TRUE(all_black(box, 0, 0, 1024, 96));
    EXPECT_TRUE(all_black(box, 0, 672, 1024, 96));
    EXPECT_GT(lit_in_row(box, 96), 1024 * 9 / 10);
    EXPECT_GT(lit_in_row(box, 671), 1024 * 9 / 10);
    EXPECT_LT(differing_pixels(box, 0, 96, own), 1024 * 576 / 200);
    EXPECT_LT(mean_difference(box, 0, 96, own), 0.05);
}
