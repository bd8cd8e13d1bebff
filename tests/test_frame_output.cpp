// The frame outputs on a real offscreen context: PNG files only for the
// frames inside their time window, upright and exact; the first file that
// cannot be written reported once and failing the run; the timing file's
// load and frame lines, and a timing file that cannot be written failing.
#include "support.h"

#include "runtime/gl_api.h"
#include "shell/frame_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int W = 32, H = 24;

// Lower half red, upper half blue, in the back buffer.
void draw_two_halves() {
    gl.Viewport(0, 0, W, H);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(0, 0, W, H / 2);
    gl.ClearColor(1, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Scissor(0, H / 2, W, H / 2);
    gl.ClearColor(0, 0, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Rows of an RGB PNG file, top row first.
std::vector<std::vector<uint8_t>> read_png(const std::string& path, int& width, int& height) {
    const TestImage image = test_read_png(path);
    std::vector<std::vector<uint8_t>> rows;
    if (image.rgb.empty()) return rows;
    width = image.w;
    height = image.h;
    for (int y = 0; y < height; ++y)
        rows.emplace_back(image.rgb.begin() + y * width * 3, image.rgb.begin() + (y + 1) * width * 3);
    return rows;
}

} // namespace

TEST(FrameOutput, PngFilesOnlyInsideTheirWindowAndUpright) {
    test_start_gl(W, H);
    const std::string folder = test_temp_folder("frame-output-png");
    std::unique_ptr<FrameOutput> png = frame_output_png(folder, W, H, 100, 200);
    draw_two_halves();
    for (uint32_t t : {0u, 99u, 100u, 150u, 200u, 201u})
        png->drawn(t);
    for (const auto& [t, written] :
         {std::pair{0, false}, {99, false}, {100, true}, {150, true}, {200, true}, {201, false}}) {
        char name[32];
        std::snprintf(name, sizeof(name), "/frame-%08d.png", t);
        EXPECT_EQ(exists(folder + name), written) << name;
    }
    int width = 0, height = 0;
    const auto rows = read_png(folder + "/frame-00000150.png", width, height);
    ASSERT_EQ(width, W);
    ASSERT_EQ(height, H);
    // The top row of the file is the top of the picture: blue; the bottom red.
    EXPECT_EQ(std::vector<uint8_t>(rows.front().begin(), rows.front().begin() + 3),
              (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rows.back().begin(), rows.back().begin() + 3),
              (std::vector<uint8_t>{255, 0, 0}));
    png->finish();
    EXPECT_TRUE(png->close());
}

TEST(FrameOutput, TheFirstPngThatCannotBeWrittenFailsTheRunOnce) {
    test_start_gl(W, H);
    const std::string folder = test_temp_folder("frame-output-fail") + "/missing";
    std::unique_ptr<FrameOutput> png = frame_output_png(folder, W, H, 0, 1000);
    draw_two_halves();
    testing::internal::CaptureStderr();
    for (uint32_t t : {0u, 17u, 33u})
        png->drawn(t);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report,
              "vantry: " + folder +
                  "/frame-00000000.png: cannot create the file: No such file or directory\n");
    EXPECT_FALSE(png->close());
}

TEST(FrameOutput, TimingFileHasTheLoadTimeAndOneLinePerFrame) {
    test_start_gl(W, H);
    const std::string path = test_temp_folder("frame-output-timing") + "/timing.txt";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    const auto start = FrameClock::now();
    {
        std::unique_ptr<FrameOutput> timing =
            frame_output_timing(file, path, start - std::chrono::milliseconds(250), start);
        for (uint32_t t : {0u, 17u})
            timing->presented(t);
        timing->finish(); // closes the file; the output ends without writing more
    }
    const std::string text = test_read_file(path);
    EXPECT_EQ(text.substr(0, text.find('\n')), "load 250.000");
    unsigned t0 = 99, t1 = 99;
    double ms0 = -1, ms1 = -1;
    ASSERT_EQ(
        std::sscanf(text.c_str(), "load %*f\nframe %u %lf\nframe %u %lf\n", &t0, &ms0, &t1, &ms1),
        4)
        << text;
    EXPECT_EQ(t0, 0u);
    EXPECT_EQ(t1, 17u);
    EXPECT_GE(ms0, 0);
    EXPECT_GE(ms1, 0);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// A timing file whose lines cannot be written (a full disk) fails the
// output at its close with the reason, said once.
TEST(FrameOutput, TimingFileThatCannotBeWrittenFailsTheOutput) {
    test_start_gl(W, H);
    FILE* file = std::fopen("/dev/full", "w");
    ASSERT_NE(file, nullptr);
    setvbuf(file, nullptr, _IOLBF, 0);
    const auto start = FrameClock::now();
    std::unique_ptr<FrameOutput> timing = frame_output_timing(file, "/dev/full", start, start);
    for (uint32_t t : {0u, 17u})
        timing->presented(t);
    timing->finish();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(timing->close());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantry: VANTRY_TIMING: cannot write /dev/full: No space left on device\n");
}
