// The program in a real window on a virtual X display: full screen on a 16:9
// desktop and a resized window show the demo's picture centred between black
// bars with its aspect kept, scaled from the same frame that --frames writes;
// a window of exactly the chosen size shows that frame unscaled, and full
// screen on a 4:3 desktop renders at the desktop's own size.
#include "support.h"

#include "shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Image = TestImage;
const auto load_png = test_read_png;

// Channel c of `img` sampled bilinearly at (x, y) in pixel-centre units,
// edges clamped: what a linear-filtered scale reads.
double bilinear(const Image& img, double x, double y, int c) {
    x = std::clamp(x, 0.0, img.w - 1.0);
    y = std::clamp(y, 0.0, img.h - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, img.w - 1), y1 = std::min(y0 + 1, img.h - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = img.at(x0, y0)[c] * (1 - fx) + img.at(x1, y0)[c] * fx;
    const double bottom = img.at(x0, y1)[c] * (1 - fx) + img.at(x1, y1)[c] * fx;
    return top * (1 - fy) + bottom * fy;
}

constexpr uint32_t kShotMs = 2000;

// The reference: the frame at kShotMs rendered headless at 640x480 and 2 fps
// (the frames the screenshot hook's virtual clock also steps through; a low
// rate keeps the whole headless run short).
const Image& reference_frame() {
    static Image ref = [] {
        const std::string out = test_temp_folder("window-reference");
        std::string output;
        const int code = test_run("'" + test_stage_folder() + "/vantry' --frames '" + out +
                                      "' --size 640x480 --fps 2 --from " + std::to_string(kShotMs) +
                                      " --to " + std::to_string(kShotMs),
                                  &output);
        EXPECT_EQ(code, 0) << output;
        char name[32];
        std::snprintf(name, sizeof(name), "/frame-%08u.png", kShotMs);
        return load_png(out + name);
    }();
    return ref;
}

struct Shot {
    Image image;
    std::string log;
};

// Plays the demo on a fresh virtual X display of the given size with the
// option word `setup` and takes the window's picture at kShotMs. The video
// driver is X11 itself, so a display that cannot be reached fails the run
// instead of falling back to another driver with a screen of its own.
Shot play_under_xvfb(const std::string& name, const std::string& screen, const std::string& setup,
                     const std::string& window_size) {
    const std::string dir = test_temp_folder(name);
    const std::string shot = dir + "/shot.png", log = dir + "/run.log";
    TestVirtualDisplay display(screen);
    EXPECT_GE(display.number(), 0) << "no virtual X server for " << screen;
    std::string command = "env DISPLAY=:" + std::to_string(display.number()) +
                          " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy" + " VANTRY_SETUP=" + setup +
                          " VANTRY_SCREENSHOT='" + shot +
                          "' VANTRY_SCREENSHOT_AT=" + std::to_string(kShotMs) + " VANTRY_LOG='" +
                          log + "'";
    if (!window_size.empty()) command += " VANTRY_WINDOW=" + window_size;
    command += " '" + test_stage_folder() + "/vantry' --fps 2";
    std::string output;
    const int code = test_run(command, &output);
    EXPECT_EQ(code, 0) << output;
    return {load_png(shot), test_read_file(log)};
}

// Checks that `shot` holds the reference scaled into `inner` and black
// everywhere else.
void expect_picture_between_bars(const Image& shot, const Image& ref, int x0, int y0, int w, int h,
                                 const std::string& what) {
    ASSERT_FALSE(ref.rgb.empty());
    int bar_pixels = 0, lit_bar_pixels = 0;
    double sum = 0;
    int compared = 0, far_off = 0;
    for (int y = 0; y < shot.h; ++y) {
        for (int x = 0; x < shot.w; ++x) {
            const uint8_t* p = shot.at(x, y);
            const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            if (!inside) {
                ++bar_pixels;
                if (p[0] || p[1] || p[2]) ++lit_bar_pixels;
                continue;
            }
            // Skip the outermost row and column, where the filter meets the edge.
            if (x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + h - 1) continue;
            // The screenshot is top row first, as the reference is.
            const double sx = (x - x0 + 0.5) * ref.w / w - 0.5,
                         sy = (y - y0 + 0.5) * ref.h / h - 0.5;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d =
                    static_cast<int>(std::lround(std::fabs(p[c] - bilinear(ref, sx, sy, c))));
                sum += d;
                worst = std::max(worst, d);
            }
            ++compared;
            if (worst > 24) ++far_off;
        }
    }
    EXPECT_EQ(lit_bar_pixels, 0) << what << ": of " << bar_pixels << " bar pixels";
    ASSERT_GT(compared, 0) << what;
    EXPECT_LT(sum / (3.0 * compared), 2.0) << what << ": mean difference to the scaled frame";
    EXPECT_LT(far_off, compared / 200) << what << ": pixels far from the scaled frame";
}

} // namespace

TEST(Window, ReferenceFrameHasAPicture) {
    const Image& ref = reference_frame();
    ASSERT_EQ(ref.w, 640);
    ASSERT_EQ(ref.h, 480);
    // The bar and picture checks below mean something only if the frame is
    // not itself black at its edges.
    int lit_edge = 0;
    for (int y = 0; y < ref.h; ++y)
        for (int x : {0, 1, ref.w - 2, ref.w - 1})
            lit_edge += ref.at(x, y)[0] + ref.at(x, y)[1] + ref.at(x, y)[2] > 30;
    EXPECT_GT(lit_edge, ref.h / 4);
}

TEST(Window, ShownCentredBetweenBarsWithTheAspectKept) {
    const Image& ref = reference_frame();
    struct Case {
        const char* name;
        const char* screen;
        const char* setup;  // option word: 0x08 640x480, 0x01 full screen
        const char* window; // VANTRY_WINDOW, the size the window is resized to
        int shot_w, shot_h; // the window's size
        int x, y, w, h;     // where the picture must be
        const char* log;    // what the program says about the presentation
    } cases[] = {
        // Full screen on a 16:9 desktop: its own resolution, bars at the sides.
        {"fullscreen", "1280x720", "0x09", "", 1280, 720, 160, 0, 960, 720, "scaled into it"},
        // A window resized taller than 4:3: bars above and below.
        {"resized", "1280x1024", "0x08", "800x800", 800, 800, 0, 100, 800, 600, "scaled into it"},
        // A window of exactly the chosen size: drawn straight, no bars.
        {"exact", "1280x720", "0x08", "", 640, 480, 0, 0, 640, 480, nullptr},
        // Full screen on a 4:3 desktop: the demo renders at the desktop's size.
        {"fullscreen-4:3", "1024x768", "0x09", "", 1024, 768, 0, 0, 1024, 768, nullptr},
    };
    for (const Case& c : cases) {
        const Shot shot =
            play_under_xvfb(std::string("window-") + c.name, c.screen, c.setup, c.window);
        ASSERT_EQ(shot.image.w, c.shot_w) << c.name << "\n" << shot.log;
        ASSERT_EQ(shot.image.h, c.shot_h) << c.name;
        if (c.log)
            EXPECT_NE(shot.log.find(c.log), std::string::npos) << c.name << "\n" << shot.log;
        else
            EXPECT_EQ(shot.log.find("[win] window"), std::string::npos) << c.name << "\n"
                                                                        << shot.log;
        if (c.shot_w * 3 == c.shot_h * 4 && c.shot_w != ref.w) {
            // Rendered at the screen's own size: a picture of its own, reaching
            // every edge, not the reference scaled.
            int lit_edge = 0;
            for (int y = 0; y < c.shot_h; ++y)
                for (int x : {0, c.shot_w - 1})
                    lit_edge +=
                        shot.image.at(x, y)[0] + shot.image.at(x, y)[1] + shot.image.at(x, y)[2] >
                        30;
            EXPECT_GT(lit_edge, c.shot_h / 4) << c.name;
            continue;
        }
        expect_picture_between_bars(shot.image, ref, c.x, c.y, c.w, c.h, c.name);
    }
}

TEST(Window, LetterboxRectangle) {
    struct Case {
        int pw, ph, ww, wh;
        WinRect want;
    } cases[] = {
        {640, 480, 1280, 720, {160, 0, 960, 720}},      // pillarbox on 16:9
        {1024, 768, 1920, 1200, {160, 0, 1600, 1200}},  // pillarbox on 16:10
        {640, 480, 800, 800, {0, 100, 800, 600}},       // letterbox in a tall window
        {1024, 768, 1024, 768, {0, 0, 1024, 768}},      // the same size: the whole window
        {1024, 768, 333, 250, {0, 0, 333, 250}},        // rounded to whole pixels
        {1280, 1024, 1920, 1080, {285, 0, 1350, 1080}}, // 5:4 on 16:9, odd bar split
        {640, 480, 0, 0, {0, 0, 0, 0}},                 // a minimised window
    };
    for (const Case& c : cases) {
        const WinRect r = win_letterbox(c.pw, c.ph, c.ww, c.wh);
        EXPECT_EQ(r.x, c.want.x) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(r.y, c.want.y) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(r.width, c.want.width) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(r.height, c.want.height) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
    }
}
