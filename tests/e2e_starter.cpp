// The starter demo: `vantry-tool new DIR` writes a folder that the program
// plays at once. Its capture, decoded back from the real encoder's video,
// shows a moving, textured picture that fades in and out, and carries the
// music; its frames render with --frames; and the command refuses every
// folder it must not write into.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int W = 256, H = 192;
constexpr int FPS = 10;
constexpr int LENGTH_MS = 12000; // the starter's one part

std::string program(const char* name) {
    return "'" + test_stage_folder() + "/" + name + "'";
}

// The starter folder, written once for the whole suite.
class Starter : public ::testing::Test {
  protected:
    static std::string dir;
    static std::string output;
    static int code;

    static void SetUpTestSuite() {
        dir = test_temp_folder("starter") + "/my demo";
        code = test_run(program("vantry-tool") + " new '" + dir + "'", &output);
    }
    static void TearDownTestSuite() { test_run("rm -rf '" + dir + "'"); }

    void SetUp() override { ASSERT_EQ(code, 0) << output; }
};
std::string Starter::dir;
std::string Starter::output;
int Starter::code = -1;

// One RGB picture, top row first.
using Picture = std::vector<uint8_t>;

double mean_level(const Picture& p) {
    double sum = 0;
    for (uint8_t v : p)
        sum += v;
    return sum / double(std::max<size_t>(1, p.size()));
}

double mean_difference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(std::max<size_t>(1, a.size()));
}

// Pixels of the ring's picture: the warm orange and the cool blue checks
// (lit, so only their hue is asked for).
int textured_pixels(const Picture& p) {
    int count = 0;
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        const int r = p[i], g = p[i + 1], b = p[i + 2];
        const bool orange = r > 120 && r > g + 40 && g > b + 20;
        const bool blue = b > 90 && b > r + 50 && g > r + 30;
        count += orange || blue;
    }
    return count;
}

std::string without_comment_lines(const std::string& text) {
    std::string kept, line;
    std::istringstream lines(text);
    while (std::getline(lines, line))
        if (line.rfind('#', 0) != 0) kept += line + "\n";
    return kept;
}

Picture read_png(const std::string& path) {
    return test_read_png(path).rgb;
}

// What every run of the starter shows: black at both ends (the layer set's
// fades), the textured ring in between, and a picture that keeps moving.
void expect_starter_pictures(const std::vector<Picture>& frames, int fps) {
    ASSERT_GE(frames.size(), size_t(LENGTH_MS / 1000 * fps));
    EXPECT_LT(mean_level(frames.front()), 3.0) << "the first frame fades in from black";
    EXPECT_LT(mean_level(frames.back()), 3.0) << "the last frame has faded to black";
    const size_t last = frames.size() - 1;
    std::vector<size_t> middle;
    for (int s = 2; s <= 9; ++s)
        middle.push_back(size_t(s * fps));
    for (size_t i : middle) {
        ASSERT_LT(i, last);
        EXPECT_GT(mean_level(frames[i]), 40.0) << "frame " << i << " shows the scene";
        EXPECT_GT(textured_pixels(frames[i]), W * H / 100)
            << "frame " << i << " shows the ring's picture";
    }
    // Every second of the middle differs from the one before: the ring
    // sways and spins and the camera swings round it.
    for (size_t k = 1; k < middle.size(); ++k)
        EXPECT_GT(mean_difference(frames[middle[k - 1]], frames[middle[k]]), 2.0)
            << "frames " << middle[k - 1] << " and " << middle[k];
}

} // namespace

TEST_F(Starter, WritesTheFolderItsManifestNames) {
    for (const char* file :
         {"demo.manifest", "model/starter.gltf", "model/starter.bin", "model/starter.png",
          "data/starter.vxl", "data/starter.zept", "data/starter.zep", "data/starter.ife",
          "data/music.ogg", "data/h_blur.ife", "data/h1_blur.ife", "data/v_blur.ife",
          "textures/starter.png", "textures/white.png"})
        EXPECT_FALSE(test_read_file(dir + "/" + file).empty()) << file;
    const std::string manifest = test_read_file(dir + "/demo.manifest");
    EXPECT_NE(manifest.find("part    data/starter.zep  0 12000"), std::string::npos) << manifest;
    // The project file is its text compiled: written back as text, it is
    // the starter's text without the comment lines.
    std::string text;
    ASSERT_EQ(
        test_run(program("vantry-tool") + " project-text '" + dir + "/data/starter.zep'", &text), 0)
        << text;
    const std::string written = without_comment_lines(test_read_file(dir + "/data/starter.zept"));
    EXPECT_EQ(without_comment_lines(text), written);
    EXPECT_NE(written.find("operator scene \"ring with shadows\"\n    target 0\n    shadows\n"),
              std::string::npos)
        << written;
    // The import's report: both objects, the texture, the light and the
    // model's own animated camera.
    for (const char* line : {"objects: 2 (2 casting shadows)", "textures: 1", "lights: 1",
                             "camera: \"eye\"", "dropped: nothing"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

TEST_F(Starter, CaptureHasAMovingPictureAndTheMusic) {
    const std::string out = test_temp_folder("starter-capture");
    std::string log;
    ASSERT_EQ(test_run("cd '" + out + "' && " + program("vantry") + " --demo '" + dir +
                           "' --capture starter.mp4 --fps " + std::to_string(FPS) + " --size " +
                           std::to_string(W) + "x" + std::to_string(H),
                       &log),
              0)
        << log;

    // The pictures as the decoder gives them back.
    ASSERT_EQ(test_run("ffmpeg -v error -i '" + out + "/starter.mp4' -f rawvideo -pix_fmt rgb24 '" +
                           out + "/video.rgb'",
                       &log),
              0)
        << log;
    const std::string video = test_read_file(out + "/video.rgb");
    const size_t frame_bytes = size_t(W) * H * 3;
    ASSERT_EQ(video.size() % frame_bytes, 0u);
    EXPECT_EQ(video.size() / frame_bytes, size_t(LENGTH_MS / 1000 * FPS + 1))
        << "0 to 12000 ms, the last frame at the end";
    std::vector<Picture> frames;
    for (size_t at = 0; at < video.size(); at += frame_bytes)
        frames.emplace_back(video.begin() + std::ptrdiff_t(at),
                            video.begin() + std::ptrdiff_t(at + frame_bytes));
    expect_starter_pictures(frames, FPS);

    // The sound: as long as the video, and loud through the middle.
    ASSERT_EQ(test_run("ffmpeg -v error -i '" + out + "/starter.mp4' -f s16le -ac 2 -ar 44100 '" +
                           out + "/sound.pcm'",
                       &log),
              0)
        << log;
    const std::string pcm = test_read_file(out + "/sound.pcm");
    const size_t samples = pcm.size() / 4;
    EXPECT_NEAR(double(samples), (LENGTH_MS / 1000.0 + 1.0 / FPS) * 44100, 44100 * 0.05);
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    for (int second = 1; second < LENGTH_MS / 1000 - 2; ++second) {
        double energy = 0;
        for (size_t i = size_t(second) * 44100 * 2; i < size_t(second + 1) * 44100 * 2; ++i)
            energy += double(s[i]) * s[i];
        EXPECT_GT(std::sqrt(energy / (44100 * 2)), 300.0) << "second " << second;
    }
    test_run("rm -rf '" + out + "'");
}

TEST_F(Starter, RendersItsFrames) {
    const std::string out = test_temp_folder("starter-frames");
    std::string log;
    constexpr int fps = 2;
    ASSERT_EQ(test_run("cd / && " + program("vantry") + " --demo '" + dir + "' --frames '" + out +
                           "' --fps " + std::to_string(fps) + " --size " + std::to_string(W) + "x" +
                           std::to_string(H),
                       &log),
              0)
        << log;
    std::vector<Picture> frames;
    for (int ms = 0; ms <= LENGTH_MS; ms += 1000 / fps) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%08d.png", ms);
        frames.push_back(read_png(out + name));
        ASSERT_EQ(frames.back().size(), size_t(W) * H * 3) << name;
    }
    EXPECT_FALSE(test_read_file(out + "/frame-00012000.png").empty());
    EXPECT_TRUE(test_read_file(out + "/frame-00012500.png").empty()) << "the run ends at 12000";
    expect_starter_pictures(frames, fps);
    test_run("rm -rf '" + out + "'");
}

TEST(StarterCommand, RefusesFoldersThatAreNotEmptyAndWrongUsage) {
    const std::string base = test_temp_folder("starter-refused");
    test_run("mkdir -p '" + base + "/full'");
    test_write_file(base + "/full/keep.txt", "mine");
    test_write_file(base + "/a file", "mine");
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"'" + base + "/full'",
         "vantry-tool: new: " + base + "/full is not empty; nothing was written"},
        {"'" + base + "/a file'",
         "vantry-tool: new: " + base + "/a file is not a folder; nothing was written"},
        {"", "vantry-tool: new: DIR is needed"},
        {"'" + base + "/one' '" + base + "/two'", "vantry-tool: new: too many arguments"},
        {"--colour '" + base + "/one'", "vantry-tool: new: unknown option --colour"},
        {"'" + base + "/one' --aspect 16x9",
         "vantry-tool: new: --aspect: expected a shape WIDTH:HEIGHT such as 16:9 (whole numbers "
         "from 1 to 10000), found '16x9'"},
        {"'" + base + "/one' --aspect 5:1",
         "vantry-tool: new: --aspect: expected a shape from 1:4 to 4:1, found '5:1'"},
        {"'" + base + "/one' --aspect",
         "vantry-tool: new: --aspect needs a shape W:H such as 16:9"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(test_run(program("vantry-tool") + " new " + c.args, &out), 2) << c.args;
        EXPECT_EQ(out.rfind(c.message, 0), 0u) << c.args << "\n" << out;
    }
    // Nothing was added, changed or created.
    std::string listing;
    test_run("cd '" + base + "' && find . | sort", &listing);
    EXPECT_EQ(listing, ".\n./a file\n./full\n./full/keep.txt\n");
    EXPECT_EQ(test_read_file(base + "/full/keep.txt"), "mine");
    EXPECT_EQ(test_read_file(base + "/a file"), "mine");

    std::string help;
    EXPECT_EQ(test_run(program("vantry-tool") + " new --help", &help), 0);
    EXPECT_EQ(help.rfind("usage: vantry-tool new DIR", 0), 0u) << help;
    test_run("rm -rf '" + base + "'");
}
