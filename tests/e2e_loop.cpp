// --loop FROM:TO run as the program: a headless run starts at FROM, keeps
// every frame's time inside [FROM, TO), goes back to FROM when play reaches
// TO and renders as many frames as the whole run has; a captured video's
// music follows the loop; a wrong range is a usage error.
#include "support.h"

#include "shell/shell.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

std::string vantry() {
    return "'" + test_stage_folder() + "/vantry'";
}

// The demo times of the "frame T MS" lines of a VANTRY_TIMING file.
std::vector<uint32_t> frame_times(const std::string& timing) {
    std::vector<uint32_t> times;
    std::istringstream in(timing);
    std::string word;
    while (in >> word)
        if (word == "frame") {
            uint32_t t = 0;
            in >> t;
            times.push_back(t);
        }
    return times;
}

// A starter demo folder (twelve seconds, one part, its own music).
std::string starter(const std::string& name) {
    const std::string dir = test_temp_folder(name) + "/demo";
    std::string output;
    EXPECT_EQ(test_run("'" + test_stage_folder() + "/vantry-tool' new '" + dir + "'", &output), 0)
        << output;
    return dir;
}

// Decoded 16-bit stereo samples of an Ogg Vorbis file, `frames` sample frames from the start.
std::vector<int16_t> decode_ogg(const std::string& path, size_t frames) {
    std::vector<int16_t> pcm(frames * 2);
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return {};
    size_t got = 0;
    int section = 0;
    while (got < pcm.size() * 2) {
        const long n = ov_read(&vf, reinterpret_cast<char*>(pcm.data()) + got,
                               static_cast<int>(pcm.size() * 2 - got), 0, 2, 1, &section);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ov_clear(&vf);
    pcm.resize(got / 2);
    return pcm;
}

// Signal to noise in dB of `got` from sample frame `at` against `want` from
// `want_at`, over `frames` sample frames.
double snr(const std::vector<int16_t>& got, size_t at, const std::vector<int16_t>& want,
           size_t want_at, size_t frames) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < 2 * frames; ++i) {
        const double w = want.at(2 * want_at + i), g = got.at(2 * at + i);
        signal += w * w;
        noise += (g - w) * (g - w);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

} // namespace

TEST(Loop, HeadlessFramesStayInTheRangeAndWrap) {
    const std::string out = test_temp_folder("loop-frames"), timing = out + "/../loop-timing.txt";
    std::string output;
    ASSERT_EQ(test_run("VANTRY_TIMING='" + timing + "' " + vantry() + " --frames '" + out +
                           "' --fps 4 --size 64x48 --loop 2000:3500",
                       &output),
              0)
        << output;
    const std::vector<uint32_t> times = frame_times(test_read_file(timing));
    // As many frames as the whole 96-second run has at 4 frames a second.
    demo_use_default_timeline();
    ASSERT_EQ(times.size(), demo_frame_count(4));
    EXPECT_EQ(times.front(), 2000u);
    int wraps = 0;
    for (size_t k = 1; k < times.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(times[k], 2000u);
        EXPECT_LT(times[k], 3500u);
        if (times[k] < times[k - 1]) {
            ++wraps;
            EXPECT_EQ(times[k], 2000u) << "back to the start exactly";
            EXPECT_GE(times[k - 1] + 250, 3500u) << "only when play reaches the end";
        } else {
            EXPECT_EQ(times[k], times[k - 1] + 250);
        }
    }
    EXPECT_EQ(wraps, (385 - 1) / 6); // six frames a pass
    // The frames written are those of the range, each pass over the last.
    EXPECT_EQ(test_list_folder(out),
              (std::vector<std::string>{"frame-00002000.png", "frame-00002250.png",
                                        "frame-00002500.png", "frame-00002750.png",
                                        "frame-00003000.png", "frame-00003250.png"}));
}

TEST(Loop, WrongRangesAreUsageErrors) {
    const std::string demo = starter("loop-usage");
    const std::string out = test_temp_folder("loop-usage-frames");
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"--loop 3500:2000", "--loop takes FROM:TO"},
        {"--loop 2000:2000", "--loop takes FROM:TO"},
        {"--loop 2000", "--loop takes FROM:TO"},
        {"--loop 2s:3s", "--loop takes FROM:TO"},
        {"--loop", "--loop takes FROM:TO"},
        {"--loop 0:96001", "--loop 0:96001 ends after the run (96000 ms)"},
        // A demo folder's manifest sets the run's length.
        {"--demo '" + demo + "' --loop 11000:12001",
         "--loop 11000:12001 ends after the run (12000 ms)"},
        {"--loop 0:1000 --from 500", "--loop cannot be combined with --from or --to"},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(test_run(vantry() + " --frames '" + out + "' " + c.args + " 2>&1", &output), 2)
            << c.args;
        EXPECT_NE(output.find(std::string("vantry: ") + c.message), std::string::npos)
            << c.args << "\n"
            << output;
        EXPECT_NE(output.find("usage: vantry"), std::string::npos) << c.args;
    }
    EXPECT_TRUE(test_list_folder(out).empty()) << "nothing rendered";
    // The whole run is a range too.
    std::string output;
    EXPECT_EQ(test_run(vantry() + " --demo '" + demo + "' --frames '" + out +
                           "' --fps 1 --size 32x24 --loop 0:12000 2>&1",
                       &output),
              0)
        << output;
}

TEST(Loop, CapturedMusicFollowsTheLoop) {
    const std::string demo = starter("loop-capture");
    const std::string video = demo + "/../loop.mp4", pcm_file = demo + "/../loop.pcm";
    std::string output;
    ASSERT_EQ(test_run(vantry() + " --demo '" + demo + "' --capture '" + video +
                           "' --fps 10 --size 64x48 --loop 2000:3000",
                       &output),
              0)
        << output;
    ASSERT_EQ(
        test_run("ffmpeg -v error -i '" + video + "' -f s16le -ac 2 -ar 44100 '" + pcm_file + "'",
                 &output),
        0)
        << output;
    const std::string bytes = test_read_file(pcm_file);
    const std::vector<int16_t> got(reinterpret_cast<const int16_t*>(bytes.data()),
                                   reinterpret_cast<const int16_t*>(bytes.data()) +
                                       bytes.size() / 2);
    // As long as the run: 121 frames at 10 a second, the last at 12 s.
    EXPECT_NEAR(static_cast<double>(got.size() / 2), 12.1 * 44100, 44100 * 0.05);
    const std::vector<int16_t> music = decode_ogg(demo + "/data/music.ogg", 4 * 44100);
    ASSERT_GE(music.size(), size_t{2 * 3 * 44100});
    // Each second of the video is the music's 2..3 s: the first pass and
    // the passes after the wraps at 1 s, 2 s, ...
    const size_t s = 44100, margin = s / 20, span = s - 2 * margin;
    for (size_t pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_GT(snr(got, pass * s + margin, music, 2 * s + margin, span), 12.0);
    }
    // And not the music from its start, as a run without the loop has it.
    EXPECT_LT(snr(got, s + margin, music, s + margin, span), 3.0);
}
