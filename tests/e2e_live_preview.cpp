// Live preview end to end: the starter demo folder played with -debug to
// PNG frames on the virtual clock while the test edits its files. The run
// holds at named frame times (VANTRY_HOLD_AT, VANTRY_HOLD_DIR) until the
// test has written its edit, so the frame at each time is the first one
// drawn after it. Each kind of file is changed (a layer set's colour, the
// project's clear colour through its project text and through its binary
// file, a scene's material colour, a texture's pixels), then broken, then
// fixed: the frames follow every good version, keep the last good one
// while a file is broken, the log names each broken file, and the frame
// times run on from 0 to the end without a gap. Without -debug nothing is
// watched and the hook does not hold.
#include "support.h"
#include "tl_images.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

std::string program(const std::string& name) {
    return "'" + test_stage_folder() + "/" + name + "'";
}

std::string frame(uint32_t t) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "frame-%08u.png", t);
    return buf;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The starter's layer set with a square of the given colour, 100 x 100
// units centred at (100, 100) from the bottom left, over the whole part.
std::string square_layers(int r, int g, int b) {
    const std::string key = " 100 100 0 0 100 100 " + std::to_string(r) + " " + std::to_string(g) +
                            " " + std::to_string(b) + " 255\n";
    return "1\n0\nwhite.png\n-\n-\n2\n2\n0" + key + "1000" + key;
}

// The starter's project text with another clear colour.
std::string with_clear(const std::string& text, const std::string& colour) {
    const std::string line = "    colour 16 20 34";
    std::string out = text;
    const size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << "the starter's clear line";
    if (at != std::string::npos) out.replace(at, line.size(), "    colour " + colour);
    return out;
}

// The starter's scene with every untextured material (the floor) in the
// given diffuse and ambient colour.
void paint_floor(const std::string& path, float r, float g, float b) {
    _VXL_SCENE s{};
    LoadError error;
    ASSERT_TRUE(vxl_read_scene_file(s, path, &error)) << error.message();
    int painted = 0;
    for (int32_t i = 0; i < s.material_count; ++i) {
        if (s.materials[i].textured) continue;
        s.materials[i].diffuse = s.materials[i].ambient = {r, g, b};
        ++painted;
    }
    EXPECT_GT(painted, 0);
    const std::vector<std::byte> bytes = vxl_write_scene(s);
    vxl_discard_scene(s);
    test_write_file(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string solid_png(uint8_t r, uint8_t g, uint8_t b) {
    tl_images::Image im{64, 64, 3, {}};
    for (int i = 0; i < 64 * 64; ++i)
        im.px.insert(im.px.end(), {r, g, b});
    return tl_images::stb_png(im);
}

// What a frame shows at the places the edits reach.
struct Look {
    std::array<int, 3> square{}; // the layer square at (25, 167)
    std::array<int, 3> sky{};    // the clear colour in the top right corner
    int floor_red = 0;           // red minus green of the floor, lower right
    int green = 0;               // pixels clearly green: the ring's texture
    int magenta = 0;             // pixels clearly magenta: the ring's fixed texture
};
Look look_at(const std::string& path) {
    const TestImage im = test_read_png(path);
    Look l;
    if (im.w != 256 || im.h != 192) {
        ADD_FAILURE() << "no 256 x 192 frame " << path;
        return l;
    }
    const auto rgb = [&](int x, int y) {
        const uint8_t* p = im.at(x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    l.square = rgb(25, 167);
    l.sky = rgb(250, 4);
    const auto fl = rgb(245, 170);
    l.floor_red = fl[0] - fl[1];
    // Between the overlay's text lines at the top and its timeline strip at
    // the bottom, right of the layer square.
    for (int y = 30; y < 176; ++y)
        for (int x = 40; x < im.w; ++x) {
            const auto p = rgb(x, y);
            if (p[1] > p[0] + 60 && p[1] > p[2] + 60) ++l.green;
            if (p[0] > p[1] + 60 && p[2] > p[1] + 60) ++l.magenta;
        }
    return l;
}

bool near(const std::array<int, 3>& got, const std::array<int, 3>& want) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > 12) return false;
    return true;
}

using Edits = std::vector<std::pair<uint32_t, std::function<void()>>>;

// Plays `dir` with -debug to 256 x 192 frames in `out` at 10 fps up to
// `to_ms`, holding at each edit's time until the edit is written. The exit
// code, the output in `output`.
int play_with_edits(const std::string& dir, const std::string& out, const std::string& hold,
                    const std::string& log, const Edits& edits, uint32_t to_ms,
                    std::string& output) {
    std::string hold_at;
    for (const auto& [t, edit] : edits)
        hold_at += (hold_at.empty() ? "" : ",") + std::to_string(t);
    int code = -1;
    std::thread run([&] {
        code = test_run("VANTRY_HOLD_AT=" + hold_at + " VANTRY_HOLD_DIR='" + hold +
                            "' VANTRY_LOG='" + log + "' " + program("vantry") + " -debug --demo '" +
                            dir + "' --frames '" + out + "' --fps 10 --size 256x192 --to " +
                            std::to_string(to_ms) + " 2>&1",
                        &output);
    });
    for (const auto& [t, edit] : edits) {
        const std::string held = hold + "/held-" + std::to_string(t);
        for (int waited = 0; !exists(held) && waited < 120000; waited += 10)
            usleep(10000);
        EXPECT_TRUE(exists(held)) << "the run did not reach " << t;
        if (!exists(held)) break;
        edit();
        test_write_file(hold + "/go-" + std::to_string(t), "");
    }
    run.join();
    return code;
}

} // namespace

TEST(LivePreview, EditsWhilePlayingShowAtOnceAndBrokenFilesKeepTheLastGoodVersion) {
    test_start_runtime();
    const std::string base = test_temp_folder("live-preview");
    const std::string dir = base + "/demo", out = base + "/frames", hold = base + "/hold",
                      log = base + "/run.log";
    ASSERT_EQ(test_run(program("vantry-tool") + " new '" + dir + "' > /dev/null && mkdir -p '" +
                       hold + "'"),
              0);
    const std::string text = test_read_file(dir + "/data/starter.zept");
    const std::string good_vxl = test_read_file(dir + "/data/starter.vxl");

    // The edits, each at its time; the run holds there until it is written.
    const auto build_zep = [&](const std::string& colour) {
        test_write_file(base + "/built.zept", with_clear(text, colour));
        EXPECT_EQ(test_run(program("vantry-tool") + " project-build '" + base + "/built.zept' '" +
                           dir + "/data/starter.zep' > /dev/null"),
                  0);
    };
    const Edits edits = {
        {1000, [&] { test_write_file(dir + "/data/starter.ife", square_layers(255, 0, 255)); }},
        {1500, [&] { test_write_file(dir + "/data/starter.zept", with_clear(text, "0 0 200")); }},
        {2000, [&] { build_zep("0 200 200"); }},
        {2500, [&] { paint_floor(dir + "/data/starter.vxl", 1, 0, 0); }},
        {3000, [&] { test_write_file(dir + "/textures/starter.png", solid_png(0, 230, 0)); }},
        {3500,
         [&] { // every kind broken
             test_write_file(dir + "/data/starter.ife", "1\n0\nwhite.png\n-\n-\nmany\n2\n");
             test_write_file(dir + "/data/starter.zept", with_clear(text, "0 0"));
             const std::string zep = test_read_file(dir + "/data/starter.zep");
             test_write_file(dir + "/data/starter.zep", zep.substr(0, 100));
             const std::string vxl = test_read_file(dir + "/data/starter.vxl");
             test_write_file(dir + "/data/starter.vxl", vxl.substr(0, vxl.size() / 2));
             test_write_file(dir + "/textures/starter.png", "not a picture");
         }},
        {4000,
         [&] { // every kind fixed, with new colours
             test_write_file(dir + "/data/starter.ife", square_layers(0, 255, 255));
             build_zep("200 200 0");
             test_write_file(dir + "/data/starter.zept", with_clear(text, "200 200 0"));
             test_write_file(dir + "/data/starter.vxl", good_vxl);
             test_write_file(dir + "/textures/starter.png", solid_png(230, 0, 230));
         }},
    };
    std::string output;
    ASSERT_EQ(play_with_edits(dir, out, hold, log, edits, 4500, output), 0) << output;

    // The frame times run on from 0 to 4500 in steps of 100, never reset.
    const std::vector<std::string> names = test_list_folder(out);
    std::vector<std::string> want;
    for (uint32_t t = 0; t <= 4500; t += 100)
        want.push_back(frame(t));
    ASSERT_EQ(names, want);

    const Look start = look_at(out + "/" + frame(900));
    EXPECT_FALSE(near(start.square, {255, 0, 255}));
    EXPECT_TRUE(near(start.sky, {16, 20, 34}))
        << start.sky[0] << " " << start.sky[1] << " " << start.sky[2];
    EXPECT_LT(start.green, 20);
    EXPECT_LT(start.magenta, 20);
    for (uint32_t t = 1000; t <= 4500; t += 100) {
        SCOPED_TRACE("frame " + std::to_string(t));
        const Look l = look_at(out + "/" + frame(t));
        const bool fixed = t >= 4000;
        EXPECT_TRUE(near(l.square,
                         fixed ? std::array<int, 3>{0, 255, 255} : std::array<int, 3>{255, 0, 255}))
            << l.square[0] << " " << l.square[1] << " " << l.square[2];
        const std::array<int, 3> sky = fixed       ? std::array<int, 3>{200, 200, 0}
                                       : t >= 2000 ? std::array<int, 3>{0, 200, 200}
                                       : t >= 1500 ? std::array<int, 3>{0, 0, 200}
                                                   : std::array<int, 3>{16, 20, 34};
        EXPECT_TRUE(near(l.sky, sky)) << l.sky[0] << " " << l.sky[1] << " " << l.sky[2];
        if (t >= 2500 && !fixed)
            EXPECT_GT(l.floor_red, start.floor_red + 60) << "the floor painted red";
        else
            EXPECT_LT(l.floor_red, start.floor_red + 20) << "the floor as the starter has it";
        if (t >= 3000 && !fixed)
            EXPECT_GT(l.green, 300) << "the ring's texture is green";
        else
            EXPECT_LT(l.green, 20);
        if (fixed) {
            EXPECT_GT(l.magenta, 300) << "the ring's texture is magenta";
        }
    }

    // Each broken file is named in the log with what was wrong; the fixes load.
    const std::string text_log = test_read_file(log);
    for (const char* line :
         {"[live] data/starter.ife keeps its previous version: data\\starter.ife:6:",
          "[live] data/starter.zept keeps its previous version: data/starter.zept:", // its line
                                                                                     // follows
          "[live] data/starter.zep keeps its previous version: data/starter.zep",
          "[live] data/starter.vxl keeps its previous version: data\\starter.vxl: the file ends "
          "before its data",
          "[live] textures/starter.png keeps its previous version: textures/starter.png: not an "
          "image",
          "[live] reloaded data/starter.ife at 4000 ms",
          "[live] reloaded data/starter.zept at 4000 ms",
          "[live] reloaded data/starter.vxl at 4000 ms",
          "[live] reloaded textures/starter.png at 4000 ms"})
        EXPECT_NE(text_log.find(line), std::string::npos) << line << "\n" << text_log;
    const size_t zept =
        text_log.find("data/starter.zept keeps its previous version: data/starter.zept:");
    if (zept != std::string::npos) {
        const size_t digits = text_log.find("zept:", zept + 50) + 5;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text_log[digits])))
            << "the line of the mistake";
    }
}

TEST(LivePreview, WithoutDebugNothingIsWatchedAndTheHookDoesNotHold) {
    const std::string base = test_temp_folder("live-preview-off");
    const std::string dir = base + "/demo", hold = base + "/hold", log = base + "/run.log";
    ASSERT_EQ(test_run(program("vantry-tool") + " new '" + dir + "' > /dev/null && mkdir -p '" +
                       hold + "'"),
              0);
    std::string output;
    ASSERT_EQ(test_run("VANTRY_HOLD_AT=0 VANTRY_HOLD_DIR='" + hold + "' VANTRY_LOG='" + log + "' " +
                           program("vantry") + " --demo '" + dir + "' --frames '" + base +
                           "/frames' --fps 10 --size 64x48 --to 200 2>&1",
                       &output),
              0)
        << output;
    EXPECT_FALSE(exists(hold + "/held-0"));
    const std::string text = test_read_file(log);
    EXPECT_NE(text.find("[demo] demo.manifest"), std::string::npos) << text;
    EXPECT_EQ(text.find("[live]"), std::string::npos) << text;
}

// The demo folder replaced while the run plays, as a checkout or unpacking a
// fresh copy does: deleted (the run says so and plays on), made again from
// a fresh starter whose layer square is magenta (the run moves into it and
// loads its files), then edited (cyan): each change shows from the frame of
// its time on.
TEST(LivePreview, FollowsTheFolderWhenItIsDeletedAndMadeAgain) {
    const std::string base = test_temp_folder("live-preview-replaced");
    const std::string dir = base + "/demo", out = base + "/frames", hold = base + "/hold",
                      log = base + "/run.log";
    ASSERT_EQ(test_run(program("vantry-tool") + " new '" + dir + "' > /dev/null && mkdir -p '" +
                       hold + "'"),
              0);
    const Edits edits = {
        {500, [&] { EXPECT_EQ(test_run("rm -rf '" + dir + "'"), 0); }},
        {1000,
         [&] {
             EXPECT_EQ(test_run(program("vantry-tool") + " new '" + dir + "' > /dev/null"), 0);
             test_write_file(dir + "/data/starter.ife", square_layers(255, 0, 255));
         }},
        {1500, [&] { test_write_file(dir + "/data/starter.ife", square_layers(0, 255, 255)); }},
    };
    std::string output;
    ASSERT_EQ(play_with_edits(dir, out, hold, log, edits, 2000, output), 0) << output;

    // Until the new folder comes the starter's own layers play on.
    for (uint32_t t = 0; t <= 2000; t += 100) {
        SCOPED_TRACE("frame " + std::to_string(t));
        const Look l = look_at(out + "/" + frame(t));
        if (t < 1000) {
            EXPECT_FALSE(near(l.square, {255, 0, 255}) || near(l.square, {0, 255, 255}))
                << l.square[0] << " " << l.square[1] << " " << l.square[2];
        } else {
            EXPECT_TRUE(near(l.square, t >= 1500 ? std::array<int, 3>{0, 255, 255}
                                                 : std::array<int, 3>{255, 0, 255}))
                << l.square[0] << " " << l.square[1] << " " << l.square[2];
        }
    }
    const std::string text_log = test_read_file(log);
    for (const char* line : {"the folder went away", "was replaced: watching the new folder",
                             "[live] reloaded data/starter.ife at 1000 ms",
                             "[live] reloaded data/starter.ife at 1500 ms"})
        EXPECT_NE(text_log.find(line), std::string::npos) << line << "\n" << text_log;
}
