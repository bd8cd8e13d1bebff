// Live preview and the music: a manifest that names another music file
// restarts the stream with that file at the frame's demo time; one that
// keeps the music leaves the stream where it plays. The sound layer mixes
// offline, so the test compares the mix with libvorbisfile's own decode.
#include "ogg_fixture.h"
#include "support.h"

#include "audio/audio.h"
#include "runtime/runtime.h"
#include "shell/live.h"
#include "shell/shell.h"
#include "shell/sound.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int RATE = 44100;

std::vector<int16_t> render(uint32_t frames) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames), 12345);
    EXPECT_EQ(aud_render(out.data(), frames), frames);
    return out;
}

// Largest difference between the mix and the decode from frame `at` on.
int difference(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t at) {
    int worst = 0;
    for (size_t i = 0; i < got.size() && 2 * at + i < want.size(); ++i)
        worst = std::max(worst, std::abs(got[i] - want[2 * at + i]));
    return worst;
}

} // namespace

TEST(PreviewMusic, ANewMusicFileRestartsTheStreamAtTheDemoTime) {
    test_start_runtime();
    snd_reset();
    aud_set_reported_version(AUD_VERSION);
    aud_set_offline(true);
    TestWorkFolder work("preview-music");
    ASSERT_EQ(test_run("mkdir -p data sound"), 0);
    const std::string first = fixture::ogg_tone(RATE, 2, 3 * RATE, 0);
    const std::string second = fixture::ogg_tone(RATE, 2, 3 * RATE, 2);
    test_write_file("sound/first.ogg", first);
    test_write_file("sound/second.ogg", second);
    ZepFile empty;
    empty.name = "empty";
    ASSERT_TRUE(zep_save(empty, "data/p.zep"));
    test_write_file("demo.manifest",
                    "music sound/first.ogg\nlength 3000\npart data/p.zep 0 3000\n");
    std::string problem;
    ASSERT_TRUE(demo_folder_use_manifest(".", problem)) << problem;
    demo_load_projects();
    ASSERT_EQ(snd_init(0, nullptr), 0);
    ASSERT_TRUE(snd_play_stream(snd_add_stream_file(demo_music_file())));
    render(RATE / 2);

    // Another part, the same music: the stream plays on where it was.
    test_write_file("demo.manifest",
                    "music sound/first.ogg\nlength 3000\npart data/p.zep 0 2000\n");
    LoadError error;
    ASSERT_TRUE(live_reload_manifest(1500, false, &error)) << error.message();
    EXPECT_LE(difference(render(1000), fixture::decode_ogg(first), RATE / 2), 1);

    // Another music file: it plays from the demo time, 1500 ms.
    test_write_file("demo.manifest",
                    "music sound/second.ogg\nlength 3000\npart data/p.zep 0 2000\n");
    ASSERT_TRUE(live_reload_manifest(1500, false, &error)) << error.message();
    EXPECT_EQ(demo_music_file(), "sound/second.ogg");
    EXPECT_EQ(snd_get_position(), demo_ms_to_bytes(1500));
    EXPECT_LE(difference(render(1000), fixture::decode_ogg(second), RATE * 3 / 2), 1);

    demo_release_assets();
    demo_use_default_timeline();
    snd_shutdown();
    aud_free();
    aud_set_offline(false);
    snd_reset();
}

// Live preview plays the music from memory: a music file that changes on the
// disk into something that does not decode (noise, nothing, a cut stream)
// fails to reload with the reason, and the last good music plays on where it
// was; a manifest naming such a file keeps its timeline. A WAV file that
// replaces it plays.
TEST(PreviewMusic, MusicThatDoesNotDecodeKeepsTheLastGoodMusicPlaying) {
    test_start_runtime();
    snd_reset();
    aud_set_reported_version(AUD_VERSION);
    aud_set_offline(true);
    TestWorkFolder work("preview-music-broken");
    ASSERT_EQ(test_run("mkdir -p data sound"), 0);
    const std::string good = fixture::ogg_tone(RATE, 2, 3 * RATE, 1);
    test_write_file("sound/music.ogg", good);
    ZepFile empty;
    empty.name = "empty";
    ASSERT_TRUE(zep_save(empty, "data/p.zep"));
    test_write_file("demo.manifest",
                    "music sound/music.ogg\nlength 3000\npart data/p.zep 0 3000\n");
    std::string problem;
    ASSERT_TRUE(demo_folder_use_manifest(".", problem)) << problem;
    demo_load_projects();
    ASSERT_EQ(snd_init(0, nullptr), 0);
    LoadError error;
    ASSERT_TRUE(live_start_music(&error)) << error.message();
    const std::vector<int16_t> decoded = fixture::decode_ogg(good);
    size_t played = RATE / 2;
    EXPECT_LE(difference(render(RATE / 2), decoded, 0), 1);

    const struct {
        const char* name;
        std::string bytes;
        const char* detail;
    } cases[] = {
        {"noise", std::string(9000, '\x5a'),
         "the music cannot be played: neither an Ogg Vorbis stream nor a WAV file"},
        {"empty", "", "the music cannot be played: the file is empty"},
        {"headers cut", good.substr(0, 200),
         "the music cannot be played: neither an Ogg Vorbis stream nor a WAV file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_write_file("sound/music.ogg", c.bytes); // in place, as an editor saves
        LoadError failed;
        EXPECT_FALSE(live_reload({LiveKind::music, "sound/music.ogg"}, 600, false, &failed));
        EXPECT_EQ(failed.file, "sound/music.ogg");
        EXPECT_EQ(failed.detail, c.detail);
        EXPECT_LE(difference(render(RATE / 10), decoded, played), 1)
            << "the last good music plays on";
        played += RATE / 10;
    }

    // A manifest that names music which does not decode keeps the timeline.
    test_write_file("sound/cut.ogg", good.substr(0, 200));
    test_write_file("demo.manifest", "part data/p.zep 0 3000\nmusic sound/cut.ogg\n");
    LoadError manifest_error;
    EXPECT_FALSE(live_reload_manifest(900, false, &manifest_error));
    EXPECT_EQ(manifest_error.line, 2);
    EXPECT_EQ(manifest_error.column, 7);
    EXPECT_EQ(manifest_error.detail,
              "the music sound/cut.ogg: the music cannot be played: neither an Ogg "
              "Vorbis stream nor a WAV file");
    EXPECT_EQ(demo_music_file(), "sound/music.ogg");
    EXPECT_EQ(demo_length_ms(), 3000u);
    EXPECT_LE(difference(render(RATE / 10), decoded, played), 1);

    // WAV music in its place plays from the frame's time.
    std::vector<int16_t> wav_samples(2 * 3 * RATE);
    for (size_t i = 0; i < wav_samples.size(); ++i)
        wav_samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    test_write_file("sound/music.ogg", fixture::wav_file(RATE, 2, 16, wav_samples));
    ASSERT_TRUE(live_reload({LiveKind::music, "sound/music.ogg"}, 1000, false, &error))
        << error.message();
    EXPECT_EQ(difference(render(RATE / 10), wav_samples, RATE), 0);

    demo_release_assets();
    demo_use_default_timeline();
    snd_shutdown();
    aud_free();
    aud_set_offline(false);
    snd_reset();
}
