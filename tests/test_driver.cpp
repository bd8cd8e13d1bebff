// The driver's timeline, option word, caption, debug seek arithmetic and
// its adaptation to a software renderer; the loop range, its option and
// keys, and the part-jump keys.
#include "support.h"

#include "shell/manifest.h"
#include "shell/shell.h"
#include "runtime/gl_api.h"
#include "vexel/vexel.h"
#include "texture/texture.h"
#include "tl_images.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The rows fix which size bit wins when several are set: 0x30 holds 0x10 and 0x20 and gives 1024 x
// 768, 0x70 adds 0x40 and gives 1280 x 1024, 0x78 adds 0x08 and gives 640 x 480. A word with none
// of these four bits, such as 0x03 or 0x80, leaves the size at 0 x 0. Fullscreen is expected just
// for the two words with bit 0x01.
TEST(Driver, OptionWordPriority) {
    struct Case {
        uint32_t word;
        bool fullscreen;
        int w, h;
    } cases[] = {
        {0x30, false, 1024, 768},  {0x78, false, 640, 480}, {0x70, false, 1280, 1024},
        {0x11, true, 800, 600},    {0x22, false, 1024, 768}, {0x03, true, 0, 0},
        {0x80, false, 0, 0},
    };
    for (const Case& c : cases) {
        const DisplayChoice d = demo_display_choice(c.word);
        EXPECT_EQ(d.fullscreen, c.fullscreen) << std::hex << c.word;
        EXPECT_EQ(d.width, c.w) << std::hex << c.word;
        EXPECT_EQ(d.height, c.h) << std::hex << c.word;
    }
}

// The largest size of the demo's shape that fits the picture. At 4:3, 1280 x 720 allows a width of
// 720 * 4 / 3 = 960, which fits, so the height stays. At 16:9, 1000 x 1000 is limited by its
// width: 1000 * 9 / 16 = 562.5, rounded to 563. For 3000 x 1 at 1:4 the width would be 0.25 and is
// raised to 1.
TEST(Driver, RenderSizeKeepsTheDemosShapeInsideThePicture) {
    struct Case {
        int pw, ph;
        DemoAspect aspect;
        int w, h;
    } cases[] = {
        // A 4:3 demo: the option word's four sizes as they are (1280 x 1024
        // drawn at 5:4, as always), any 4:3 size too.
        {1024, 768, {4, 3}, 1024, 768},
        {640, 480, {4, 3}, 640, 480},
        {1280, 1024, {4, 3}, 1280, 1024},
        {1600, 1200, {4, 3}, 1600, 1200},
        // Wider pictures: the full height, bars at the sides.
        {1280, 720, {4, 3}, 960, 720},
        {1920, 1080, {4, 3}, 1440, 1080},
        {1920, 1200, {4, 3}, 1600, 1200},
        // Taller ones: the full width, bars above and below.
        {800, 800, {4, 3}, 800, 600},
        {1000, 1000, {4, 3}, 1000, 750},
        // A 5:4 size that is not one of the four is drawn at 4:3.
        {1200, 960, {4, 3}, 1200, 900},
        // A 16:9 demo: its own shape fills the picture (a pixel short of
        // the shape counts as the shape), 4:3 pictures get bars above and
        // below, the four sizes included.
        {1280, 720, {16, 9}, 1280, 720},
        {1920, 1080, {16, 9}, 1920, 1080},
        {1366, 768, {16, 9}, 1366, 768},
        {1024, 768, {16, 9}, 1024, 576},
        {640, 480, {16, 9}, 640, 360},
        {1280, 1024, {16, 9}, 1280, 720},
        {1920, 1200, {16, 9}, 1920, 1080},
        {2560, 1080, {16, 9}, 1920, 1080},
        // Halves round up; never below one pixel.
        {1000, 1000, {16, 9}, 1000, 563},
        {4000, 16, {1, 4}, 4, 16},
        {3000, 1, {1, 4}, 1, 1},
    };
    for (const Case& c : cases) {
        const DemoSize r = demo_render_size(c.pw, c.ph, c.aspect);
        // The braced size needs its parentheses, because the macro would otherwise split its
        // arguments at the comma.
        EXPECT_EQ(r, (DemoSize{c.w, c.h}))
            << c.pw << "x" << c.ph << " at " << c.aspect.width << ":" << c.aspect.height
            << " gives " << r.width << "x" << r.height;
    }
}

// A part's first millisecond already belongs to it: 6399 is project 0, 6400 is project 1. Project
// time runs from 0 to 1000 across the part's window, so 43499 gives 24999 / 25 = 999.96 in the
// 25000 ms window that starts at 18500. The last part is not clamped: 96005 is 3005 ms into a 3000
// ms window and gives 1001.6667.
TEST(Driver, TimelineWindowsAndProjectTime) {
    struct Case {
        uint32_t t;
        int project;
        double time;
    } cases[] = {
        {0, 0, 0},          {6399, 0, 999},       {6400, 1, 0},        {18499, 1, 999},
        {18500, 2, 0},      {43499, 2, 999.96},   {43500, 3, 0},       {67999, 3, 999},
        {68000, 4, 0},      {92999, 4, 999.96},   {93000, 5, 0},       {96005, 5, 1001.6667},
        {96500, 5, 1166.6667},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(demo_project_index(c.t), c.project) << c.t;
        EXPECT_NEAR(demo_project_time(c.t), c.time, 1e-3) << c.t;
    }
    // Projects 1, 2 and 4 get whole numbers, 3, 5 and 6 fractions.
    EXPECT_EQ(demo_project_time(6400 + 121 * 5 + 7), 50.0f);
    // This comment's numbers count from one, the table's from zero. Index 1 lasts 12100 ms, so 612
    // ms in is 50.58, cut to 50; index 2 lasts 25000 ms, so 1 ms in is 0.04.
    EXPECT_FLOAT_EQ(demo_project_time(18500 + 1), 0.04f);
}

// The arguments are frames and milliseconds: 12 frames in 201 ms are 12000 / 201 = 59.70. No
// frames give a plain zero, and the rate has no upper cap in these cases.
TEST(Driver, CaptionRateText) {
    EXPECT_EQ(demo_fps_text(12, 200), "60.00");
    EXPECT_EQ(demo_fps_text(12, 201), "59.70");
    EXPECT_EQ(demo_fps_text(0, 250), "0.00");
    EXPECT_EQ(demo_fps_text(1, 1000), "1.00");
    EXPECT_EQ(demo_fps_text(300, 200), "1500.00");
}

// The readout changes once 200 ms have gathered. In the steady case the frames at 0, 100 and 200
// count as three in 200 ms, hence 15.00; the next window holds two, hence 10.00. After a jump the
// first frame only sets the new starting time and the old text stays. Without the restart, the
// frame at 5200 would count as one frame in 5000 ms and show 0.20.
TEST(Driver, RateReadoutStartsOverAfterEveryJump) {
    // -1 marks a jump (seek, restart, pause or resume) before the next frame.
    struct Step {
        // Signed and wider than the counter's uint32_t, so that -1 can't be mistaken for a frame
        // time.
        int64_t t;
        const char* text; // readout after the frame
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"steady", {{0, "0"}, {100, "0"}, {200, "15.00"}, {300, "15.00"}, {400, "10.00"}}},
        {"forward 5 s",
         {{0, "0"}, {100, "0"}, {200, "15.00"}, {-1, ""}, {5200, "15.00"}, {5300, "15.00"}, {5400, "10.00"}}},
        {"backward 4 s", {{5000, "0.20"}, {-1, ""}, {1000, "0.20"}, {1100, "0.20"}, {1200, "10.00"}}},
        {"pause and resume",
         {{0, "0"}, {-1, ""}, {0, "0"}, {0, "0"}, {0, "0"}, {-1, ""}, {100, "0"}, {300, "5.00"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FpsCounter fps;
        EXPECT_EQ(fps.text, "0");
        for (const Step& s : c.steps) {
            if (s.t < 0) {
                // A jump draws no frame, so its empty text is not compared.
                demo_fps_restart(fps);
                continue;
            }
            demo_fps_frame(fps, static_cast<uint32_t>(s.t));
            EXPECT_EQ(fps.text, s.text) << "frame at " << s.t;
        }
    }
}

namespace {
// The clock and the seek recorder are plain functions without a state of their own, so their data
// lives here. Each use must set fake_now as needed and clear seeks first.
uint32_t fake_now = 0;
std::vector<int32_t> seeks;
uint32_t now() { return fake_now; }
void record_seek(int32_t pos) { seeks.push_back(pos); }

// One press of the debug keys: start is the clock value at which the timeline began, so the
// current time is clock - start. want_seeks lists every music seek in order, not just the last.
struct SeekCase {
    const char* name;
    std::vector<int> keys;
    int32_t start;
    uint32_t clock;
    int32_t want_start;
    std::vector<int32_t> want_seeks;
};
} // namespace

// Moving forward means an earlier start. With start 1000 and clock 11000 the time is 10000; Right
// takes 1000 off the start and seeks the music to 11000, and Page Down takes off 5000, which
// leaves a start of -4000. A start may therefore be negative, but not later than the clock: Left
// at time 500 would put it at 2000 with the clock at 1500, so it becomes 1500 and a second seek to
// 0 follows the negative one.
TEST(Driver, DebugSeekArithmetic) {
    const SeekCase cases[] = {
        {"right", {39}, 1000, 11000, 0, {demo_ms_to_bytes(11000)}},
        {"page down", {34}, 1000, 11000, -4000, {demo_ms_to_bytes(15000)}},
        {"left", {37}, 1000, 11000, 2000, {demo_ms_to_bytes(9000)}},
        {"page up", {33}, 1000, 11000, 6000, {demo_ms_to_bytes(5000)}},
        // Left at t = 500: the timeline restarts at 0 and the music too.
        {"left at 500", {37}, 1000, 1500, 1500, {demo_ms_to_bytes(-500), 0}},
        // Page Up at t = 4000: clamped back to the clock.
        {"page up clamp", {33}, 1000, 5000, 5000, {demo_ms_to_bytes(-1000), 0}},
        {"home", {36}, 1000, 31000, 31000, {0}},
        // Right and Left in one frame: the timeline keeps t, the music ends at t - 1000.
        {"right and left", {39, 37}, 1000, 11000, 1000, {demo_ms_to_bytes(11000), demo_ms_to_bytes(9000)}},
    };
    for (const SeekCase& c : cases) {
        bool keys[256] = {};
        for (int k : c.keys) keys[k] = true;
        SeekState s{c.start};
        fake_now = c.clock;
        seeks.clear();
        // The time is worked out once, before the keys act, so two keys in one frame both seek
        // relative to the same time.
        demo_debug_keys(s, keys, c.clock - static_cast<uint32_t>(c.start), now, record_seek);
        EXPECT_EQ(s.start_time, c.want_start) << c.name;
        EXPECT_EQ(seeks, c.want_seeks) << c.name;
    }
    // 176.4 bytes per millisecond, and the sign is kept: the clamped cases above record a negative
    // position before the 0.
    EXPECT_EQ(demo_ms_to_bytes(1000), 176400);
    EXPECT_EQ(demo_ms_to_bytes(-500), -88200);
    // Without any key nothing moves.
    bool none[256] = {};
    SeekState s{123};
    seeks.clear();
    demo_debug_keys(s, none, 5000, now, record_seek);
    EXPECT_EQ(s.start_time, 123);
    EXPECT_TRUE(seeks.empty());
}

namespace {

// The command line `args` (argv[0] first) read into `o`.
bool parse(const std::vector<const char*>& args, RunOptions& o, std::string& error) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    return demo_parse_args(static_cast<int>(argv.size()), argv.data(), o, error);
}

} // namespace

// Covers which words are accepted and what the options default to: 60 fps and 1024 x 768. Option
// names are case-sensitive and take their value as the next argument, so --fps=10 is refused.
// Words that are no options, a lone "-" included, are skipped.
TEST(Driver, CommandLine) {
    struct Case {
        std::vector<const char*> args;
        bool ok, debug, frames;
        double fps;
        int w, h;
    } cases[] = {
        {{"vantry", "-debug"}, true, true, false, 60, 1024, 768},
        {{"vantry", "-DEBUG"}, false, false, false, 0, 0, 0}, // an unknown option
        {{"vantry", "x", "-debug"}, true, true, false, 60, 1024, 768},
        {{"vantry", "--frames", "o", "-debug"}, true, true, true, 60, 1024, 768},
        {{"vantry", "x", "-"}, true, false, false, 60, 1024, 768}, // words are ignored
        {{"vantry", "--bogus"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps=10"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "out", "--fps", "10", "--size", "256x192"},
         true,
         false,
         true,
         10,
         256,
         192},
        {{"vantry", "--frames"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--size", "12x"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "0"}, false, false, false, 0, 0, 0},
        // --fps lies from 1 to 1000 and is a finite number.
        {{"vantry", "--frames", "o", "--fps", "1"}, true, false, true, 1, 1024, 768},
        {{"vantry", "--frames", "o", "--fps", "1000"}, true, false, true, 1000, 1024, 768},
        {{"vantry", "--frames", "o", "--fps", "29.97"}, true, false, true, 29.97, 1024, 768},
        {{"vantry", "--frames", "o", "--fps", "nan"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "-nan"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "inf"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "1e-300"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "1e-7"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "0.5"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "1000.5"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", "-10"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--fps", ""}, false, false, false, 0, 0, 0},
        // Times are milliseconds from 0, finite.
        {{"vantry", "--frames", "o", "--from", "nan"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--to", "inf"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--to", "-1"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--from", "5e9"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--size", "8193x600"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--size", "320x240x2"}, false, false, false, 0, 0, 0},
        {{"vantry", "--frames", "o", "--size", "-320x240"}, false, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RunOptions o;
        std::string error;
        const bool ok = parse(c.args, o, error);
        EXPECT_EQ(ok, c.ok) << c.args.size() << " " << error;
        // A refused line is checked for the refusal alone; the zeros in those rows are fillers,
        // and nothing is expected of the options after a failure.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(o.debug, c.debug);
        EXPECT_EQ(o.frames, c.frames);
        EXPECT_EQ(o.fps, c.fps);
        EXPECT_EQ(o.width, c.w);
        EXPECT_EQ(o.height, c.h);
        EXPECT_FALSE(o.help || o.version);
    }
    // --help and --version are taken wherever they stand.
    struct Flag {
        std::vector<const char*> args;
        bool help, version;
    } flags[] = {{{"vantry", "--help"}, true, false},
                 {{"vantry", "-h"}, true, false},
                 {{"vantry", "-debug", "--version"}, false, true},
                 {{"vantry", "--frames", "o", "--help"}, true, false}};
    for (const Flag& f : flags) {
        RunOptions o;
        std::string error;
        // "--frames o --help" shows that a help flag after other options still counts. The
        // remaining options are not compared here.
        ASSERT_TRUE(parse(f.args, o, error)) << error;
        EXPECT_EQ(o.help, f.help) << f.args.back();
        EXPECT_EQ(o.version, f.version) << f.args.back();
    }
}

// --from and --to against the run: a range that writes no frame is refused
// with the reason, one that holds a frame passes.
TEST(Driver, FrameRangeHoldsAFrame) {
    struct Case {
        std::vector<const char*> args;
        uint32_t length;
        const char* error; // nullptr: accepted
    } cases[] = {
        {{"vantry", "--frames", "o"}, 96000, nullptr},
        {{"vantry", "--frames", "o", "--from", "96000"}, 96000, nullptr}, // the final frame
        {{"vantry", "--frames", "o", "--from", "2000", "--to", "2000"}, 96000, nullptr},
        {{"vantry", "--frames", "o", "--fps", "1", "--from", "1500", "--to", "2000"},
         96000,
         nullptr},
        {{"vantry", "--frames", "o", "--from", "999999"},
         96000,
         "--from 999999 lies after the run's last frame (96000 ms at 60 fps)"},
        {{"vantry", "--frames", "o", "--fps", "29.97", "--from", "96030"},
         96000,
         "--from 96030 lies after the run's last frame (96029 ms at 29.97 fps)"},
        {{"vantry", "--frames", "o", "--fps", "10", "--from", "12346"},
         12345,
         nullptr}, // frame 12400
        {{"vantry", "--frames", "o", "--fps", "10", "--from", "12401"},
         12345,
         "--from 12401 lies after the run's last frame (12400 ms at 10 fps)"},
        {{"vantry", "--frames", "o", "--from", "12001"},
         12000,
         "--from 12001 lies after the run's last frame (12000 ms at 60 fps)"},
        {{"vantry", "--frames", "o", "--from", "5000", "--to", "1000"},
         96000,
         "--from 5000 is after --to 1000"},
        {{"vantry", "--capture", "a.mp4", "--from", "5000", "--to", "1000"},
         96000,
         "--from 5000 is after --to 1000"},
        {{"vantry", "--frames", "o", "--fps", "1", "--from", "1500", "--to", "1700"},
         96000,
         "no frame lies between --from 1500 and --to 1700 at 1 fps (one every 1000 ms)"},
        {{"vantry", "--frames", "o", "--fps", "4", "--from", "1", "--to", "249"},
         96000,
         "no frame lies between --from 1 and --to 249 at 4 fps (one every 250 ms)"},
        // A video always holds its first frame; --to 0 is that frame alone.
        {{"vantry", "--capture", "a.mp4", "--to", "0"}, 96000, nullptr},
    };
    for (const Case& c : cases) {
        RunOptions o;
        std::string error;
        // Each line here must parse, even with its limits reversed: the parser leaves the range to
        // demo_check_range, which also needs the length of the run.
        ASSERT_TRUE(parse(c.args, o, error)) << error;
        const bool ok = demo_check_range(o, c.length, error);
        EXPECT_EQ(ok, c.error == nullptr) << c.args.back() << ": " << error;
        if (c.error) {
            // The whole message is compared, so a change of wording, rounding or number format has
            // to be made here too.
            EXPECT_EQ(error, c.error);
        }
    }
}

// SDL reports letters in lower case while the virtual key codes use the capital: 'a' (97) becomes
// 'A' (65). A key without a mapping gives 0. The seek tests above press these same codes, such as
// 39 for Right and 33 for Page Up.
TEST(Window, VirtualKeyCodes) {
    struct Case {
        int sym, vk;
    } cases[] = {{SDLK_ESCAPE, 27}, {'a', 'A'}, {'7', '7'}, {SDLK_HOME, 36}, {SDLK_LEFT, 37},
                 {SDLK_RIGHT, 39}, {SDLK_PAGEUP, 33}, {SDLK_PAGEDOWN, 34}, {SDLK_F1, 112},
                 {SDLK_SPACE, 32}, {SDLK_CAPSLOCK, 0}};
    for (const Case& c : cases) EXPECT_EQ(win_virtual_key(c.sym), c.vk) << c.sym;
}

// This machine renders with llvmpipe: the real renderer string hands the
// scene engine and the texture manager their software-renderer settings
// once, with a log line; a hardware name leaves them. The probe's record
// stays as the probe found it, and a DDS loaded afterwards is uploaded
// decoded although GL takes DXT5; with the default settings it is uploaded
// compressed.
TEST(Driver, SoftwareRendererKeepsPlainFilteringAndDecodesDxt) {
    test_start_runtime();
    test_start_gl();
    const char* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    // A copy, compared at the end of the adaptation to show that the settings change and the
    // probe's record does not.
    const GlExtensions probed = gl_ext;
    // Without DXT5 support a decoded upload would prove nothing about the setting.
    ASSERT_TRUE(probed.dxt1 && probed.dxt5) << "llvmpipe takes DXT1 and DXT5";
    // The test needs the default settings at its start, which test_start_gl leaves alone. Settings
    // left behind by another test would stop it here.
    ASSERT_TRUE(vxl_settings_in_use().anisotropic_filtering);
    ASSERT_FALSE(tex_settings_in_use().decode_dxt_at_load);
    // A hardware renderer whose string also contains "LLVM": a match on that word alone would
    // wrongly take it for software. A null string has to be accepted too, and changes nothing.
    EXPECT_FALSE(demo_adapt_to_renderer("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"));
    EXPECT_FALSE(demo_adapt_to_renderer(nullptr));
    EXPECT_TRUE(vxl_settings_in_use().anisotropic_filtering);
    EXPECT_FALSE(tex_settings_in_use().decode_dxt_at_load);
    {
        LogCapture log;
        EXPECT_TRUE(demo_adapt_to_renderer(renderer));
        EXPECT_NE(log.text().find("[init] software renderer ("), std::string::npos) << log.text();
        EXPECT_FALSE(demo_adapt_to_renderer(renderer)); // nothing left to change: no second line
        // The first and the last match are at the same place, so there is one line; the check
        // before it rules out that there is none.
        EXPECT_EQ(log.text().find("[init]"), log.text().rfind("[init]"));
    }
    EXPECT_FALSE(vxl_settings_in_use().anisotropic_filtering);
    EXPECT_TRUE(tex_settings_in_use().decode_dxt_at_load);
    EXPECT_TRUE(gl_ext == probed) << "the probe's record is left alone";

    // A DXT5 image through the texture manager now arrives as plain RGBA.
    const std::string dir = test_temp_folder("adapt-dds");
    test_write_file(dir + "/a.dds", tl_images::dxt_dds(tl_images::smooth_image(8, 8, 4), tl_images::DDS_FOURCC_DXT5, 1));
    // Starts the manager afresh, so the load below runs under the settings just adapted.
    tex_reset();
    const uint32_t name = tex_load(dir + "/a.dds", 1);
    ASSERT_NE(name, 0u);
    gl.BindTexture(GL_TEXTURE_2D, name);
    // Starts at 1, the value that fails, so a query that writes nothing can't pass as an
    // uncompressed texture.
    GLint compressed = 1, format = 0;
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(compressed, 0) << std::hex << format;
    tex_delete_all();

    // The default settings upload the same file compressed.
    tex_configure(TexSettings{});
    vxl_configure(vxl_settings{});
    // The same path is loaded again, and the check only means something if the file is uploaded
    // anew, so the manager is reset between the two loads.
    tex_reset();
    const uint32_t again = tex_load(dir + "/a.dds", 1);
    ASSERT_NE(again, 0u);
    gl.BindTexture(GL_TEXTURE_2D, again);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    EXPECT_EQ(compressed, GL_TRUE);
    tex_delete_all();
}

// The option is judged in two stages. demo_parse_args refuses what is wrong in itself: a bad
// number, an empty or reversed range, or a mix with --from or --to. demo_check_loop then compares
// the end with the run's length, so 90000:96001 parses and fails by one millisecond, while 0:96000
// passes because the end may equal the length.
TEST(Driver, LoopOption) {
    // --loop FROM:TO on the fixed run (96000 ms long).
    struct Case {
        const char* what;
        std::vector<const char*> args;
        bool parses;   // demo_parse_args accepts it
        bool in_run;   // demo_check_loop accepts it against the run's length
        uint32_t from, to;
    } cases[] = {
        {"good", {"vantry", "--loop", "1000:2500"}, true, true, 1000, 2500},
        {"good with -debug and --frames", {"vantry", "-debug", "--frames", "o", "--loop", "0:96000"}, true, true, 0, 96000},
        {"reversed", {"vantry", "--loop", "2500:1000"}, false, false, 0, 0},
        {"empty range", {"vantry", "--loop", "1000:1000"}, false, false, 0, 0},
        {"ends after the run", {"vantry", "--loop", "90000:96001"}, true, false, 90000, 96001},
        {"far out of range", {"vantry", "--loop", "200000:300000"}, true, false, 200000, 300000},
        {"no value", {"vantry", "--loop"}, false, false, 0, 0},
        {"no colon", {"vantry", "--loop", "1000"}, false, false, 0, 0},
        {"no start", {"vantry", "--loop", ":2000"}, false, false, 0, 0},
        {"no end", {"vantry", "--loop", "1000:"}, false, false, 0, 0},
        {"negative", {"vantry", "--loop", "-5:100"}, false, false, 0, 0},
        {"fraction", {"vantry", "--loop", "1.5:3"}, false, false, 0, 0},
        {"three times", {"vantry", "--loop", "1:2:3"}, false, false, 0, 0},
        {"trailing text", {"vantry", "--loop", "1000:2000ms"}, false, false, 0, 0},
        {"blank", {"vantry", "--loop", " 1000:2000"}, false, false, 0, 0},
        {"too long a number", {"vantry", "--loop", "0:4294967296000"}, false, false, 0, 0},
        {"with --from", {"vantry", "--frames", "o", "--from", "0", "--loop", "0:1000"}, false, false, 0, 0},
        {"with --to", {"vantry", "--loop", "0:1000", "--capture", "a.mp4", "--to", "500"}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        RunOptions o;
        std::string error;
        const bool ok = parse(c.args, o, error);
        EXPECT_EQ(ok, c.parses) << c.what << ": " << error;
        if (!ok) {
            // A refusal has to name the option, also when the conflict is with --from or --to.
            EXPECT_NE(error.find("--loop"), std::string::npos) << c.what << ": " << error;
            continue;
        }
        EXPECT_TRUE(o.loop) << c.what;
        EXPECT_EQ(o.loop_from, c.from) << c.what;
        EXPECT_EQ(o.loop_to, c.to) << c.what;
        // Cleared so that the text checked below can come only from demo_check_loop.
        error.clear();
        EXPECT_EQ(demo_check_loop(o, DEMO_LENGTH_MS, error), c.in_run) << c.what;
        if (!c.in_run) {
            EXPECT_NE(error.find("ends after the run (96000 ms)"), std::string::npos) << error;
        }
    }
    // Without --loop there is nothing to check.
    RunOptions none;
    std::string error;
    EXPECT_FALSE(none.loop);
    // A run without a loop passes whatever its length.
    EXPECT_TRUE(demo_check_loop(none, 1000, error));
}

// Whichever mark is set last wins: if it would leave an empty or reversed range, the other mark is
// dropped. Start at 5000 and then end at 4000 leaves the end alone, and an end at exactly 5000
// does the same. A new start at 6000 inside 5000 to 8000 only shortens the range.
TEST(Driver, LoopKeysAndWrap) {
    struct Step {
        int key;  // pressed at time t
        uint32_t t;
        LoopRange want;
    };
    const int I = DEMO_KEY_LOOP_START, O = DEMO_KEY_LOOP_END, C = DEMO_KEY_LOOP_CLEAR;
    const struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"start then end", {{I, 5000, {true, false, 5000, 0}}, {O, 8000, {true, true, 5000, 8000}}}},
        {"end then start", {{O, 8000, {false, true, 0, 8000}}, {I, 5000, {true, true, 5000, 8000}}}},
        {"end before the start drops the start",
         {{I, 5000, {true, false, 5000, 0}}, {O, 4000, {false, true, 5000, 4000}}}},
        {"end at the start drops the start",
         {{I, 5000, {true, false, 5000, 0}}, {O, 5000, {false, true, 5000, 5000}}}},
        {"start after the end drops the end",
         {{O, 8000, {false, true, 0, 8000}}, {I, 9000, {true, false, 9000, 8000}}}},
        {"a new start inside the range", {{I, 5000, {}}, {O, 8000, {}}, {I, 6000, {true, true, 6000, 8000}}}},
        {"clear", {{I, 5000, {}}, {O, 8000, {}}, {C, 7000, {false, false, 0, 0}}}},
        {"other keys change nothing", {{I, 5000, {}}, {'P', 9000, {true, false, 5000, 0}}}},
    };
    for (const Case& c : cases) {
        LoopRange loop;
        for (const Step& s : c.steps) {
            // A new array for each step, so each step presses one key and none stays down from the
            // step before.
            bool keys[256] = {};
            keys[s.key] = true;
            demo_loop_keys(loop, keys, s.t);
        }
        // Only the state after the last step is compared, which is why earlier steps may leave
        // their expectation empty.
        const LoopRange& want = c.steps.back().want;
        EXPECT_EQ(loop.has_start, want.has_start) << c.what;
        EXPECT_EQ(loop.has_end, want.has_end) << c.what;
        // A dropped mark clears its flag, and its old time has no meaning any more, so times are
        // compared only where the flag is set.
        if (want.has_start) {
            EXPECT_EQ(loop.start, want.start) << c.what;
        }
        if (want.has_end) {
            EXPECT_EQ(loop.end, want.end) << c.what;
        }
        // The rule the wrap relies on: with both marks set, the start lies before the end.
        EXPECT_TRUE(!loop.active() || loop.start < loop.end) << c.what;
    }

    // Play wraps when it reaches the end from before it, and only then.
    const LoopRange loop{true, true, 5000, 8000};
    const struct {
        uint32_t previous, t;
        bool wraps;
    } plays[] = {
        {7983, 8000, true},  {7990, 8040, true},  {7000, 7983, false}, {4000, 4100, false},
        {4900, 8100, true},  {8000, 8017, false}, {9000, 9100, false}, {7999, 7999, false},
    };
    for (const auto& p : plays)
        EXPECT_EQ(demo_loop_wraps(loop, p.previous, p.t), p.wraps) << p.previous << " -> " << p.t;
    EXPECT_FALSE(demo_loop_wraps(LoopRange{true, false, 5000, 0}, 4000, 9000)) << "a start alone never wraps";
    EXPECT_FALSE(demo_loop_wraps(LoopRange{false, true, 0, 8000}, 7000, 9000)) << "an end alone never wraps";
}

TEST(Driver, PartKeysAndNames) {
    // The timeline is shared state: a manifest still in use would change both the number of parts
    // and their times.
    demo_use_default_timeline();
    const struct {
        std::vector<int> keys;
        int part;
    } cases[] = {{{'1'}, 0}, {{'3'}, 2}, {{'6'}, 5}, {{'7'}, -1}, {{'9'}, -1}, {{'0'}, -1},
                 {{}, -1},   {{'4', '2'}, 1}, {{'A'}, -1}};
    for (const auto& c : cases) {
        bool keys[256] = {};
        for (int k : c.keys) keys[k] = true;
        // Digits count from one and parts from zero, so '3' is part 2. A digit beyond the six
        // parts gives -1, as do '0' and no key at all. With '4' and '2' down together the lower
        // one wins.
        EXPECT_EQ(demo_part_key(keys), c.part) << (c.keys.empty() ? 0 : c.keys[0]);
    }
    const uint32_t starts[] = {0, 6400, 18500, 43500, 68000, 93000};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(demo_part_start(i), starts[i]) << i;
        // Parts leave no gaps: each ends where the next starts, and the last ends with the run.
        EXPECT_EQ(demo_part_end(i), i < 5 ? starts[i + 1] : DEMO_LENGTH_MS) << i;
    }
    // Before the projects load the fixed run's parts have no name.
    demo_assets.projects.clear();
    demo_assets.part_project.clear();
    EXPECT_EQ(demo_part_name(0), "");
    demo_assets.projects.resize(2);
    demo_assets.projects[0].name = "title";
    demo_assets.projects[1].name = "hall";
    // Maps each part to an index in projects: part 2 leads to project 1, "hall". Several parts may
    // share one project.
    demo_assets.part_project = {0, 1, 1, 0, 0, 0};
    EXPECT_EQ(demo_part_name(0), "title");
    EXPECT_EQ(demo_part_name(2), "hall");
    // A manifest's names come first; a part without one takes its project's.
    DemoManifest m;
    m.length = 20000;
    // Two parts, the second without a name. It falls back through part_project[1] = 1 to "hall",
    // although the manifest brings its own file for that part.
    m.parts = {{"data/a.zep", {}, 0, 8000, "Intro"}, {"data/b.zep", {}, 8000, 20000, ""}};
    demo_use_manifest(m);
    EXPECT_EQ(demo_part_name(0), "Intro");
    EXPECT_EQ(demo_part_name(1), "hall");
    bool keys[256] = {};
    keys['2'] = true;
    EXPECT_EQ(demo_part_key(keys), 1);
    keys['2'] = false;
    // '3' was a valid key on the six-part timeline above; with two parts it gives -1, so the key
    // range follows the timeline in use.
    keys['3'] = true;
    EXPECT_EQ(demo_part_key(keys), -1);
    // Puts the shared timeline and assets back, so that tests that run later don't see this
    // manifest or these project names.
    demo_use_default_timeline();
    demo_assets = DemoAssets{};
}
