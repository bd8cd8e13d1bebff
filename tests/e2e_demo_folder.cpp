// The program playing a demo folder (--demo DIR): a copy of the default
// demo's data with a manifest of two parts over two seconds, rendered to
// files and to a video; and the folders and manifests that it refuses.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string vantry() {
    return "'" + test_stage_folder() + "/vantry'";
}

// The RGB pixels of a PNG frame (empty when it cannot be read).
std::vector<uint8_t> read_rgb(const std::string& path) {
    return test_read_png(path).rgb;
}

// Mean blue minus mean red of a frame: well above 0 under the valley's
// sky, below 0 in the warm-tinted credits.
double blueness(const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        sum += int(rgb[i + 2]) - int(rgb[i]);
    return sum / static_cast<double>(std::max<size_t>(1, rgb.size() / 3));
}

std::string frame(uint32_t t) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "frame-%08u.png", t);
    return buf;
}

// A demo folder: the default demo's data and textures, the music moved to
// sound/theme.ogg, and a manifest that plays the credits (part 6) for one
// second and then the valley (part 3) for one second. Slot B is given a
// fragment source that does not compile.
std::string make_demo_folder() {
    const std::string dir = test_temp_folder("demo-folder") + "/my demo";
    const std::string stage = test_stage_folder();
    EXPECT_EQ(test_run("mkdir -p '" + dir + "/sound' '" + dir + "/fx' && cp -r '" + stage +
                       "/data' '" + stage + "/textures' '" + dir + "/' && mv '" + dir +
                       "/data/music.ogg' '" + dir + "/sound/theme.ogg'"),
              0);
    test_write_file(dir + "/fx/plain.vert", "void main() { gl_Position = ftransform(); }\n");
    test_write_file(dir + "/fx/broken.frag", "void main() { gl_FragColor = vec4(1.0; }\n");
    test_write_file(dir + "/demo.manifest", "# Two parts of the default demo, two seconds.\n"
                                            "music  sound/theme.ogg\n"
                                            "length 2000\n"
                                            "part   data/part6.zep    0 1000  credits\n"
                                            "part   data\\part3.zep 1000 2000  valley\n"
                                            "shader b fx/plain.vert fx/broken.frag\n");
    return dir;
}

} // namespace

TEST(DemoFolder, PlaysItsManifestsPartsForItsLength) {
    const std::string dir = make_demo_folder();
    const std::string out = test_temp_folder("demo-folder-frames");
    std::string output;
    // Started from another folder: the files resolve inside the demo folder.
    ASSERT_EQ(test_run("cd / && VANTRY_LOG='" + out + "/run.log' " + vantry() + " --demo '" + dir +
                           "' --frames '" + out + "/png' --fps 10 --size 256x192",
                       &output),
              0)
        << output;
    const auto files = test_list_folder(out + "/png");
    ASSERT_EQ(files.size(), 21u) << "0 to 2000 ms in steps of 100, the last one at the end";
    EXPECT_EQ(files.front(), frame(0));
    EXPECT_EQ(files.back(), frame(2000));

    // The credits are tinted warm; the valley lies under a blue sky.
    for (uint32_t t = 0; t <= 2000; t += 100) {
        const std::vector<uint8_t> rgb = read_rgb(out + "/png/" + frame(t));
        ASSERT_EQ(rgb.size(), 256u * 192u * 3u) << t;
        if (t < 1000)
            EXPECT_LT(blueness(rgb), 0) << "the credits at " << t;
        else
            EXPECT_GT(blueness(rgb), 10) << "the valley at " << t;
    }

    const std::string log = test_read_file(out + "/run.log");
    EXPECT_NE(log.find("[demo] demo.manifest: 2 parts, 2000 ms, music sound/theme.ogg"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[gl] shader compile failed: fx/broken.frag: "), std::string::npos) << log;
    EXPECT_NE(log.find("[demo] shader slot B stays empty"), std::string::npos) << log;
}

TEST(DemoFolder, ProjectTimeFollowsThePartsWindow) {
    // The valley at project time 500: frame 1500 of the demo folder and
    // frame 31000 of the default run (18500 + 500 x 25). The two runs reach
    // it along different paths (noise, state left by earlier parts), so
    // they match closely, not exactly; a tenth of a second earlier or later
    // (project times 400 and 600) the valley looks clearly different.
    const std::string dir = make_demo_folder();
    const std::string out = test_temp_folder("demo-folder-time");
    std::string output;
    ASSERT_EQ(test_run(vantry() + " --demo '" + dir + "' --frames '" + out +
                           "/folder' --fps 10 --size 128x96 --from 1400 --to 1600",
                       &output),
              0)
        << output;
    ASSERT_EQ(test_run(vantry() + " --frames '" + out +
                           "/default' --fps 2 --size 128x96 --from 31000 --to 31000",
                       &output),
              0)
        << output;
    auto difference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        if (a.size() != b.size() || a.empty()) return 255.0;
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += std::abs(int(a[i]) - int(b[i]));
        return sum / static_cast<double>(a.size());
    };
    const auto reference = read_rgb(out + "/default/" + frame(31000));
    ASSERT_FALSE(reference.empty());
    const double same = difference(read_rgb(out + "/folder/" + frame(1500)), reference);
    const double early = difference(read_rgb(out + "/folder/" + frame(1400)), reference);
    const double late = difference(read_rgb(out + "/folder/" + frame(1600)), reference);
    EXPECT_LT(same, 8.0);
    EXPECT_GT(early, 4 * same) << same;
    EXPECT_GT(late, 4 * same) << same;
}

// What `make demo DEMO=DIR` runs without a display: the demo folder
// captured to out/vantry.mp4 at 30 frames per second.
TEST(DemoFolder, MakeDemoCapturesTheManifestsLengthWithItsMusic) {
    const std::string dir = make_demo_folder();
    const std::string out = test_temp_folder("demo-folder-capture");
    const char* source = std::getenv("VANTRY_SOURCE");
    ASSERT_NE(source, nullptr);
    std::string output;
    ASSERT_EQ(test_run("cd '" + out + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" + source +
                           "/scripts/run-demo.sh' '" + test_stage_folder() + "' '" + dir + "'",
                       &output),
              0)
        << output;
    ASSERT_EQ(test_run("ffmpeg -v error -i '" + out +
                           "/out/vantry.mp4' -f s16le -ac 2 -ar 44100 '" + out + "/run.pcm'",
                       &output),
              0)
        << output;
    const std::string pcm = test_read_file(out + "/run.pcm");
    const size_t frames = pcm.size() / 4;
    EXPECT_NEAR(static_cast<double>(frames), 61.0 / 30.0 * 44100, 44100 * 0.05)
        << "61 frames at 30 per second, the last one at 2000 ms";
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
    double energy = 0;
    for (size_t i = 0; i < frames * 2; ++i)
        energy += double(s[i]) * s[i];
    EXPECT_GT(std::sqrt(energy / std::max<double>(1, frames * 2)), 100.0)
        << "the music of the manifest is heard";
}

TEST(DemoFolder, RefusesFoldersAndManifestsThatCannotPlay) {
    const std::string base = test_temp_folder("demo-folder-bad");
    ASSERT_EQ(test_run("mkdir -p '" + base + "/empty' '" + base + "/bad/data' '" + base +
                       "/missing/data'"),
              0);
    test_write_file(base + "/bad/demo.manifest", "part data/a.zep 0 1000\nlength 1000 ms\n");
    test_write_file(base + "/missing/demo.manifest", "part data/a.zep 0 1000\n");
    struct Case {
        std::string folder;
        std::string message;
    } cases[] = {
        {base + "/none", "vantry: the demo folder " + base + "/none does not exist\n"},
        {base + "/empty",
         "vantry: " + base + "/empty is not a demo folder: it has no data/ folder"},
        {base + "/bad",
         "vantry: " + base + "/bad/demo.manifest:2:13: expected the end of the line, found 'ms'\n"},
        {base + "/missing",
         "vantry: " + base +
             "/missing/demo.manifest:1:6: expected a project file, found no file 'data/a.zep'\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(
            test_run(vantry() + " --demo '" + c.folder + "' --frames '" + base + "/out' --fps 10",
                     &output),
            1)
            << c.folder;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(test_list_folder(base + "/out").size(), 0u) << "nothing is rendered";
    }
}
