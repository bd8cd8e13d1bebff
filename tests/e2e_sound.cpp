// The real program with its music: a headless run on SDL's dummy audio
// driver with good and bad music files, headless runs that never touch an
// audio device, and a window run whose audio device cannot open, which
// says so once and plays on without music.
#include "ogg_fixture.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

// A copy of the runnable tree whose data folder links the staged data but
// holds its own music file (none when `music` is null).
std::string tree_with_music(const std::string& name, const std::string* music) {
    const std::string dir = test_temp_folder(name);
    const std::string stage = test_stage_folder();
    const int code = test_run(
        "cp '" + stage + "/vantry' '" + dir + "/' && ln -s '" + stage + "/modules' '" + dir +
        "/modules' && ln -s '" + stage + "/textures' '" + dir + "/textures' && mkdir '" + dir +
        "/data' && for f in '" + stage + "'/data/*; do [ -e \"$f\" ] && ln -s \"$f\" '" + dir +
        "/data/'; done; rm -f '" + dir + "/data/music.ogg'");
    EXPECT_EQ(code, 0);
    if (music) test_write_file(dir + "/data/music.ogg", *music);
    return dir;
}

} // namespace

// Music the run can play (Ogg Vorbis, WAV) plays; music that cannot be
// decoded, or no regular file in its place, ends the run before it starts
// with a message that names the file and why; a missing music file is said
// once and the run plays without music.
TEST(ProgramSound, MusicThatCannotPlayIsAnErrorThatNamesIt) {
    const std::string ogg = fixture::ogg_tone(44100, 2, 44100 / 2);
    const std::string wav = fixture::wav_file(44100, 2, 16, std::vector<int16_t>(64, 3)),
                      wav_float = fixture::wav_encode(48000, 1, fixture::WavEncoding::floating, 32,
                                                      fixture::tone(48000, 1, 4800));
    const std::string cut = ogg.substr(0, 200), noise(7000, '\x5a'), empty,
                      wav_cut = wav.substr(0, wav.size() - 8);
    const std::string fifo = "fifo";
    struct Case {
        const char* name;
        const std::string* music; // null: no file; &fifo: a FIFO
        int code;
        const char* says; // on standard error
    } cases[] = {
        {"ogg", &ogg, 0, nullptr},
        {"wav", &wav, 0, nullptr},
        {"wav-float-48000-mono", &wav_float, 0, nullptr},
        {"headers-cut", &cut, 1,
         "vantry: data/music.ogg: the music cannot be played: neither an Ogg Vorbis stream nor a "
         "WAV file\n"},
        {"noise", &noise, 1,
         "vantry: data/music.ogg: the music cannot be played: neither an Ogg Vorbis stream nor a "
         "WAV file\n"},
        {"empty", &empty, 1,
         "vantry: data/music.ogg: the music cannot be played: neither an Ogg Vorbis stream nor a "
         "WAV file\n"},
        {"wav-cut", &wav_cut, 1,
         "vantry: data/music.ogg: the music cannot be played: the WAV file is truncated: its data "
         "chunk "
         "declares 128 bytes, the file holds 120\n"},
        {"fifo", &fifo, 1, "vantry: data/music.ogg: not a regular file: a FIFO\n"},
        {"missing", nullptr, 0,
         "vantry: data/music.ogg: not found; the demo plays without music\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir =
            tree_with_music(std::string("music-") + c.name, c.music == &fifo ? nullptr : c.music);
        if (c.music == &fifo) {
            ASSERT_EQ(test_run("mkfifo '" + dir + "/data/music.ogg'"), 0);
        }
        std::string output;
        // `timeout` only turns a run that would block for ever into a failure.
        const int code =
            test_run("SDL_AUDIODRIVER=dummy timeout 300 '" + dir + "/vantry' --frames '" + dir +
                         "/png' --fps 2 --size 256x192 --from 0 --to 1000 2>&1",
                     &output);
        EXPECT_EQ(code, c.code) << output;
        EXPECT_EQ(test_list_folder(dir + "/png").size(), c.code == 0 ? 3u : 0u) << output;
        if (c.says) {
            EXPECT_NE(output.find(c.says), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("vantry: data/music.ogg"), std::string::npos) << output;
        }
    }
}

// A video of a demo whose music is WAV carries it as its audio stream.
TEST(ProgramSound, CaptureCarriesWavMusic) {
    std::vector<int16_t> samples(2 * 44100);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((i / 2 % 100) * 200 - 10000);
    const std::string wav = fixture::wav_file(44100, 2, 16, samples);
    const std::string dir = tree_with_music("capture-wav", &wav);
    std::string output;
    ASSERT_EQ(test_run("SDL_AUDIODRIVER=dummy '" + dir + "/vantry' --capture '" + dir +
                           "/out.mp4' --fps 10 --size 256x192 --to 1000 2>&1",
                       &output),
              0)
        << output;
    std::string streams;
    ASSERT_EQ(test_run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + dir +
                           "/out.mp4'",
                       &streams),
              0);
    EXPECT_EQ(streams, "video\naudio\n");
}

TEST(ProgramSound, RenderingToFilesNeedsNoAudioDevice) {
    const std::string ogg = fixture::ogg_tone(44100, 2, 4410);
    const std::string dir = tree_with_music("no-device", &ogg);
    // A driver that does not exist, and one whose device cannot open here.
    for (const char* driver : {"no-such-driver", "disk"}) {
        SCOPED_TRACE(driver);
        test_run("rm -rf '" + dir + "/png'");
        std::string output;
        const int code = test_run(
            std::string("SDL_AUDIODRIVER=") + driver + " SDL_DISKAUDIOFILE=/nonexistent/x.raw '" +
                dir + "/vantry' --frames '" + dir + "/png' --fps 2 --size 256x192 --to 1000",
            &output);
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(test_list_folder(dir + "/png").size(), 3u) << output;
        EXPECT_EQ(output.find("no sound"), std::string::npos) << output;
    }
}

// A window run on the offscreen video driver whose audio driver has no
// device: the one line, frames drawn on the clock, and an ordinary end when
// it is asked to stop (SDL turns SIGTERM into a quit event).
TEST(ProgramSound, WindowWithoutAudioDevicePlaysOnSilently) {
    const std::string ogg = fixture::ogg_tone(44100, 2, 4410);
    const std::string dir = tree_with_music("window-no-device", &ogg);
    const std::string script =
        "cd '" + dir +
        "' || exit 9; SDL_AUDIODRIVER=no-such-driver VANTRY_SETUP=0x08 VANTRY_LOG=run.log "
        "VANTRY_TIMING=timing.txt ./vantry 2>err.txt & pid=$!; "
        "n=0; while [ $n -lt 1200 ] && kill -0 $pid 2>/dev/null; do "
        "  c=$(grep -c '^frame' timing.txt 2>/dev/null); [ \"${c:-0}\" -ge 3 ] && break; sleep "
        "0.25; n=$((n+1)); done; "
        "kill -TERM $pid 2>/dev/null; wait $pid";
    std::string output;
    const int code = test_run(script, &output);
    const std::string err = test_read_file(dir + "/err.txt"),
                      log = test_read_file(dir + "/run.log");
    EXPECT_EQ(code, 0) << output << err;
    const std::string line = "no sound (no audio driver: ";
    const size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    ASSERT_GE(first, 8u);
    EXPECT_EQ(err.substr(first - 8, 8), "vantry: ") << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err; // once
    EXPECT_NE(err.find("the demo plays on without music\n", first), std::string::npos) << err;
    EXPECT_NE(log.find("[sound] " + line), std::string::npos) << log;
    // It went on drawing frames after the sound failed.
    const std::string timing = test_read_file(dir + "/timing.txt");
    size_t frames = 0;
    for (size_t at = timing.find("\nframe "); at != std::string::npos;
         at = timing.find("\nframe ", at + 1))
        ++frames;
    EXPECT_GE(frames, 3u) << timing;
}
