// Video capture through the ring of pixel buffers and the writer thread,
// against a real ffmpeg: every frame arrives, in order, upright, with the
// same encoded pictures as frames written one by one from memory; a
// failing ffmpeg is reported and nothing hangs; a video that is not whole
// replaces nothing, however ffmpeg ended; the encoder runs at a lower
// priority than the renderer.
#include "shell/capture.h"
#include "shell/frames.h"
#include "support.h"

#include "runtime/gl_api.h"

#include <gtest/gtest.h>

#include <signal.h>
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

// Every entry of a folder, hidden ones included, sorted.
std::vector<std::string> everything_in(const std::string& dir) {
    std::string out;
    test_run("ls -A '" + dir + "'", &out);
    return test_lines_of(out);
}

// An "ffmpeg" on the search path: a shell script around the real one, with
// `body` in which $real is the real ffmpeg and $out the file it is to write
// (its last argument). The search path is the script's while the object
// lives.
class StandIn {
  public:
    StandIn(const std::string& dir, const std::string& body)
        : old_path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
        const std::string real = capture_find_ffmpeg();
        const std::string bin = dir + "/bin";
        EXPECT_EQ(test_run("mkdir -p '" + bin + "'"), 0);
        test_write_file(bin + "/ffmpeg",
                        "#!/bin/sh\nreal='" + real + "'\nfor a; do out=$a; done\n" + body + "\n");
        EXPECT_EQ(chmod((bin + "/ffmpeg").c_str(), 0755), 0);
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    }
    ~StandIn() { setenv("PATH", old_path.c_str(), 1); }

  private:
    std::string old_path;
};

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

// A folder that is not there is said before ffmpeg starts; an ffmpeg whose
// writes fail (here a file size limit it inherits, as a full disk does) is
// reported once the run ends, without hanging, and leaves nothing.
TEST_F(Capture, FfmpegThatCannotWriteIsReportedWithoutHanging) {
    const std::string dir = test_temp_folder("capture-fail");
    std::string error;
    EXPECT_FALSE(capture_open(dir + "/no/such/folder/out.mp4", W, H, 10, "", error));
    EXPECT_NE(error.find("cannot create a file in the folder: No such file or directory"),
              std::string::npos)
        << error;

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const rlimit small{1000, old.rlim_max};
    const sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN); // a failed write, not a signal
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool opened = capture_open(dir + "/out.mp4", W, H, 10, "", error);
    setrlimit(RLIMIT_FSIZE, &old); // ffmpeg keeps the limit it started with
    signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(opened) << error;
    for (int i = 0; i < 40; ++i) { // more than the pipe holds
        draw_frame(i);
        if (!capture_grab()) break;
    }
    capture_finish();
    std::string reason;
    EXPECT_FALSE(capture_close(true, &reason));
    EXPECT_NE(reason.find("File too large"), std::string::npos) << reason;
    EXPECT_TRUE(everything_in(dir).empty()) << "no video and no temporary file";
}

// ffmpeg that ends with exit code 0 although its video is not whole (the
// real ffmpeg run by a stand-in that spoils the result): the earlier video
// stays as it was, nothing else is left, and the reason says what is wrong.
TEST_F(Capture, AVideoThatIsNotWholeReplacesNothing) {
    const struct {
        const char* what;
        std::string body;
        std::string reason;
    } cases[] = {
        {"says an error and ends with 0",
         "\"$real\" \"$@\"\necho 'Error writing trailer of x: No space left on device' >&2",
         "ffmpeg reported an error: Error writing trailer of x: No space left on device"},
        {"cuts its index short, silently", "\"$real\" \"$@\" 2>/dev/null\ntruncate -s 600 \"$out\"",
         "the video cannot be read back (ffprobe ended with exit code 1: "},
        {"keeps its header only, silently",
         "\"$real\" \"$@\" 2>/dev/null\ntruncate -s 100 \"$out\"",
         "the video holds none of the 20 frames rendered"},
        {"cuts the end off, silently",
         "\"$real\" \"$@\" 2>/dev/null\nsize=$(stat -c %s \"$out\")\n"
         "truncate -s $((size - 100)) \"$out\"",
         "the video is not whole: "},
        {"encodes fewer frames than it was given",
         "i=0; n=$#\nfor a; do shift; i=$((i + 1))\n"
         "  if [ $i -eq $n ]; then set -- \"$@\" -frames:v 17 \"$a\"; else set -- \"$@\" \"$a\"; "
         "fi\n"
         "done\n\"$real\" \"$@\"",
         "the video holds 17 of the 20 frames rendered"},
        {"hands over another file under its name",
         "\"$real\" \"$@\" && cp \"$out\" \"$out.copy\" && mv \"$out.copy\" \"$out\"",
         "the file ffmpeg wrote was replaced meanwhile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = test_temp_folder("capture-not-whole");
        const std::string video = dir + "/out/video.mp4";
        ASSERT_EQ(test_run("mkdir '" + dir + "/out'"), 0);
        test_write_file(video, "the old video\n");
        std::string error;
        {
            StandIn stand_in(dir, c.body);
            ASSERT_TRUE(capture_open(video, W, H, 10, "", error)) << error;
        }
        for (int i = 0; i < FRAMES; ++i) {
            draw_frame(i);
            capture_grab(); // the frames fit in the pipe whatever ffmpeg keeps
        }
        capture_finish();
        std::string reason;
        EXPECT_FALSE(capture_close(true, &reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(test_read_file(video), "the old video\n");
        EXPECT_EQ(everything_in(dir + "/out"), std::vector<std::string>{"video.mp4"});
    }
}

// An "ffmpeg" on the search path that reads the first frame, notes its own
// nice value and then hands that frame and the rest to the real ffmpeg:
// the priority is lowered before the first frame arrives, so threads an
// encoder starts from then on share it.
TEST_F(Capture, EncoderRunsBelowTheRenderersPriority) {
    const std::string dir = test_temp_folder("capture-nice");
    std::string error;
    bool opened = false;
    {
        StandIn stand_in(dir, "head -c " + std::to_string(W * H * 4) + " > '" + dir +
                                  "/first'\ncut -d' ' -f19 /proc/$$/stat > '" + dir +
                                  "/nice'\n{ cat '" + dir + "/first'; cat; } | \"$real\" \"$@\"");
        opened = capture_open(dir + "/out.mp4", W, H, 10, "", error);
    }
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
