// The program in a real window on a virtual X display: full screen on a 16:9
// desktop and a resized window show the demo's picture centred between black
// bars with its aspect kept, scaled from the same frame that --frames writes;
// a window of exactly the chosen size shows that frame unscaled, and full
// screen on a 4:3 desktop renders at the desktop's own size. The X server
// ending, the connection killed and the window destroyed from outside end
// the run with exit code 1 and the reason.
#include "support.h"

#include "shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Bool, Status, ...) come after every other header.
#include "x_window.h"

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

// ---------------------------------------------------------------------------
// The X connection or the window taken away from outside. Xlib would end
// the program from inside the failing call (exit code 134 once the audio
// thread met the end); the run instead ends as on a close, with exit code 1
// and the reason.

namespace {

// Every wait below ends when its condition holds; this only keeps a broken
// program from holding the suite forever.
constexpr int LOST_WAIT_LIMIT_MS = 120000;

enum class Blow { end_server, kill_client, destroy_window };
enum class Moment { loading, playing };

struct Ended {
    bool exited = false; // ended by itself, not by a signal
    int code = -1;       // its exit code, or the signal that ended it
    std::string output, log, problem;
};

// Plays `demo` in a window on a fresh virtual display and strikes it once:
// while the projects load (the open of the starter's scene held until
// the blow has landed) or once frames are presented (VANTRY_TIMING has
// some), then waits for the program to end.
Ended play_and_strike(const std::string& demo, Moment moment, Blow blow) {
    Ended run;
    const std::string work = test_temp_folder("x-lost-run");
    const std::string log = work + "/run.log", output = work + "/output.txt",
                      timing = work + "/timing.txt";
    std::unique_ptr<TestOpenGate> gate;
    if (moment == Moment::loading) {
        gate = std::make_unique<TestOpenGate>(demo + "/data/starter.vxl");
        if (!gate->available()) {
            run.problem = "no gate: " + gate->error();
            return run;
        }
    }
    TestVirtualDisplay display("800x600");
    Display* x = display.number() >= 0 ? XOpenDisplay(display.name().c_str()) : nullptr;
    const pid_t pid = x ? fork() : -1;
    if (pid == 0) {
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1); // a real device thread, no sound card
        setenv("VANTRY_SETUP", "0x08", 1);
        setenv("VANTRY_LOG", log.c_str(), 1);
        setenv("VANTRY_TIMING", timing.c_str(), 1);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string program = test_stage_folder() + "/vantry";
        execl(program.c_str(), "vantry", "--demo", demo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0, waited = 0;
    bool ended = false;
    const auto keep_waiting = [&] {
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        waited += 10;
        return !ended && waited < LOST_WAIT_LIMIT_MS;
    };
    Window w = 0;
    if (!x || pid < 0) {
        run.problem = "no virtual X display";
    } else {
        XSetErrorHandler(x_ignore_errors);
        if (gate && !gate->wait_held(keep_waiting)) run.problem = "starter.vxl was never opened";
        while (run.problem.empty() && !(w = x_program_window(x, pid)) && keep_waiting())
            usleep(10000);
        while (run.problem.empty() && moment == Moment::playing &&
               test_lines_of(test_read_file(timing)).size() < 3 && keep_waiting())
            usleep(10000);
        if (!w && run.problem.empty()) run.problem = "the program's window never showed";
    }
    if (w) {
        if (blow == Blow::end_server) {
            XCloseDisplay(x); // the test's own connection goes first
            x = nullptr;
            display.stop();
        } else {
            if (blow == Blow::kill_client)
                XKillClient(x, w); // as xkill does
            else
                XDestroyWindow(x, w);
            XSync(x, False);
        }
    }
    if (gate) gate->release();
    if (pid > 0) {
        while (keep_waiting())
            usleep(10000);
        if (!ended) {
            run.problem = "the program did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        run.exited = WIFEXITED(status);
        run.code = run.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    if (x) XCloseDisplay(x);
    run.log = test_read_file(log);
    run.output = test_read_file(output);
    test_run("rm -rf '" + work + "'");
    return run;
}

} // namespace

TEST(Window, LosingTheXConnectionOrTheWindowEndsTheRunWithCodeOne) {
    const std::string demo = test_temp_folder("x-lost") + "/demo";
    std::string out;
    ASSERT_EQ(test_run("'" + test_stage_folder() + "/vantry-tool' new '" + demo + "'", &out), 0)
        << out;
    const struct {
        const char* name;
        Moment moment;
        Blow blow;
        const char* reason;
    } cases[] = {
        {"the X server ends while loading", Moment::loading, Blow::end_server,
         "the connection to the X display"},
        {"the connection is killed while playing", Moment::playing, Blow::kill_client,
         "the connection to the X display"},
        {"the window is destroyed while loading", Moment::loading, Blow::destroy_window,
         "the window was destroyed from outside"},
        {"the window is destroyed while playing", Moment::playing, Blow::destroy_window,
         "the window was destroyed from outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ended run = play_and_strike(demo, c.moment, c.blow);
        if (run.problem.starts_with("no gate")) GTEST_SKIP() << run.problem;
        ASSERT_TRUE(run.problem.empty()) << run.problem << "\n" << run.output << run.log;
        EXPECT_TRUE(run.exited) << "ended by signal " << run.code << "\n" << run.output;
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("vantry: ") + c.reason), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
        EXPECT_NE(run.log.find(std::string("[win] ") + c.reason), std::string::npos) << run.log;
    }
}
