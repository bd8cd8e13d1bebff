// Video capture through the ring of pixel buffers and the writer thread,
// against a real ffmpeg: every frame arrives, in order, upright, with the
// same encoded pictures as frames written one by one from memory; a
// failing ffmpeg is reported and nothing hangs; the encoder runs at a
// lower priority than the renderer.
#include "shell/capture.h"
#include "shell/frames.h"
#include "support.h"

#include "runtime/gl_api.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int W = 64, H = 48, FRAMES = 20; // more frames than buffers in the ring (16)

// Frame i: a solid colour with a white band over the top eight rows.
std::array<int, 3> colour_of(int i) {
    return {40 * i % 256, (255 + 226 * i) % 256, (90 + 70 * i) % 256}; // 226: -30 mod 256
}

void draw_frame(int i) {
    const std::array<int, 3> c = colour_of(i);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(0, H - 8, W, 8);
    gl.ClearColor(1, 1, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
}

// The decoded frames of a video as RGB, top row first.
std::string decode(const std::string& video) {
    const std::string raw = video + ".rgb";
    EXPECT_EQ(
        test_run("ffmpeg -v error -y -i '" + video + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'"),
        0);
    return test_read_file(raw);
}

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        test_start_gl();
        gl.Viewport(0, 0, W, H);
        gl.ReadBuffer(GL_BACK);
        if (capture_find_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_F(Capture, RingDeliversEveryFrameInOrderAndUpright) {
    const std::string dir = test_temp_folder("capture-ring");
    std::string error;
    ASSERT_TRUE(capture_open(dir + "/ring.mp4", W, H, 10, "", error)) << error;
    for (int i = 0; i < FRAMES; ++i) {
        draw_frame(i);
        ASSERT_TRUE(capture_grab()) << "frame " << i;
    }
    EXPECT_TRUE(capture_finish());
    ASSERT_TRUE(capture_close());

    const std::string rgb = decode(dir + "/ring.mp4");
    const size_t frame = size_t(W) * H * 3;
    ASSERT_EQ(rgb.size(), frame * FRAMES) << "every frame reaches the video";
    for (int i = 0; i < FRAMES; ++i) {
        const auto px = [&](int x, int y) {
            const auto* p =
                reinterpret_cast<const uint8_t*>(rgb.data()) + frame * i + (size_t(y) * W + x) * 3;
            return std::array<int, 4>{p[0], p[1], p[2], 255};
        };
        const std::string what = "frame " + std::to_string(i);
        test_expect_rgb(px(W / 2, 2), {255, 255, 255}, 12,
                        what + " top band (rows flipped upright)");
        test_expect_rgb(px(W / 2, H - 10), colour_of(i), 12, what + " colour");
        test_expect_rgb(px(5, H / 2), colour_of(i), 12, what + " colour");
    }

    // The same frames written one by one from memory encode to the same
    // pictures: the ring changes when bytes are written, never which.
    ASSERT_TRUE(capture_open(dir + "/plain.mp4", W, H, 10, "", error)) << error;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < FRAMES; ++i) {
        draw_frame(i);
        frame_read_raw(W, H, pixels);
        ASSERT_TRUE(capture_frame(pixels.data(), pixels.size()));
    }
    EXPECT_TRUE(capture_finish());
    ASSERT_TRUE(capture_close());
    EXPECT_TRUE(decode(dir + "/plain.mp4") == rgb);
}

TEST_F(Capture, FfmpegThatCannotWriteIsReportedWithoutHanging) {
    const std::string dir = test_temp_folder("capture-fail");
    std::string error;
    ASSERT_TRUE(capture_open(dir + "/no/such/folder/out.mp4", W, H, 10, "", error)) << error;
    for (int i = 0; i < 40; ++i) { // more than the pipe holds
        draw_frame(i);
        if (!capture_grab()) break;
    }
    capture_finish();
    EXPECT_FALSE(capture_close());
}

// An "ffmpeg" on the search path that reads the first frame, notes its own
// nice value and then swallows the rest, leaving an empty file as its
// output (its last argument): the priority is lowered before the first
// frame arrives, so threads an encoder starts from then on share it.
TEST_F(Capture, EncoderRunsBelowTheRenderersPriority) {
    const std::string dir = test_temp_folder("capture-nice");
    const std::string bin = dir + "/bin";
    ASSERT_EQ(test_run("mkdir -p '" + bin + "'"), 0);
    test_write_file(bin + "/ffmpeg", "#!/bin/sh\nfor a; do out=$a; done; : > \"$out\"\nhead -c " +
                                         std::to_string(W * H * 4) +
                                         " >/dev/null\ncut -d' ' -f19 /proc/$$/stat > '" + dir +
                                         "/nice'\nexec cat >/dev/null\n");
    ASSERT_EQ(chmod((bin + "/ffmpeg").c_str(), 0755), 0);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    std::string error;
    const bool opened = capture_open(dir + "/out.mp4", W, H, 10, "", error);
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(opened) << error;
    for (int i = 0; i < 3; ++i) {
        draw_frame(i);
        ASSERT_TRUE(capture_grab());
    }
    EXPECT_TRUE(capture_finish());
    ASSERT_TRUE(capture_close());
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(std::atoi(test_read_file(dir + "/nice").c_str()), std::min(own + 10, 19));
}

} // namespace
