// The sound layer and the audio back end: the mix against libvorbisfile's own
// decode, seeks to the byte, the end modes, disabled states, the presets and
// the reverb, samples over the stream, bad music files and a seek racing a
// restart on the real (dummy) device.
#include "ogg_fixture.h"
#include "support.h"

#include "audio/audio.h"
#include "audio/audio_local.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int RATE = 44100;

// Every test starts from an uninitialised layer over an offline back end.
class Sound : public ::testing::Test {
  protected:
    void SetUp() override {
        test_start_runtime();
        snd_reset();
        aud_set_reported_version(AUD_VERSION);
        aud_set_offline(true);
    }
    void TearDown() override {
        snd_shutdown();
        aud_free();
        aud_set_offline(false);
        aud_set_reported_version(AUD_VERSION);
        snd_reset();
    }

    // Starts the layer and plays a memory stream; returns its table index.
    int32_t start_music(const std::string& ogg) {
        EXPECT_EQ(snd_init(0, nullptr), 0);
        const int32_t index = snd_add_stream_memory(ogg.data(), static_cast<uint32_t>(ogg.size()));
        EXPECT_TRUE(snd_play_stream(index));
        return index;
    }
};

std::vector<int16_t> render(uint32_t frames) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames), 12345);
    EXPECT_EQ(aud_render(out.data(), frames), frames);
    return out;
}

// Stereo 16-bit frames of a reference decode (mono doubled).
std::vector<int16_t> as_stereo(const std::vector<int16_t>& pcm, int channels) {
    if (channels == 2) return pcm;
    std::vector<int16_t> out;
    for (int16_t s : pcm)
        out.insert(out.end(), {s, s});
    return out;
}

// Largest difference between `got` frames and `want` frames from `want_at`.
int max_difference(const std::vector<int16_t>& got, size_t got_at, const std::vector<int16_t>& want,
                   size_t want_at, size_t frames) {
    int worst = 0;
    for (size_t i = 0; i < 2 * frames; ++i)
        worst = std::max(worst, std::abs(got[2 * got_at + i] - want[2 * want_at + i]));
    return worst;
}

bool all_zero(const std::vector<int16_t>& v, size_t from_frame, size_t frames) {
    return std::all_of(v.begin() + 2 * from_frame, v.begin() + 2 * (from_frame + frames),
                       [](int16_t s) { return s == 0; });
}

// Renders the music file `bytes` whose source frames, as 16-bit stereo, are
// `src` at `rate` Hz, and checks the 44 100 Hz stereo the stream gives: the
// stream's length, each output frame that lands on a source frame equal to
// it, each one in between lying between its neighbours (both channels the
// same when `mono`), and silence after the end.
void expect_resampled(const std::string& bytes, const std::vector<int16_t>& src, int rate,
                      bool mono) {
    const int64_t src_frames = static_cast<int64_t>(src.size() / 2);
    const int64_t out_frames = (src_frames * RATE + rate - 1) / rate;
    std::vector<int16_t> out(2 * static_cast<size_t>(out_frames) + 200);
    ASSERT_TRUE(aud_render_stream(true, bytes.data(), 0, bytes.size(), 0, out.size() / 2, false,
                                  out.data()))
        << aud_last_error();
    const uint32_t h = aud_stream_create_file(true, bytes.data(), 0, bytes.size(), 0);
    EXPECT_EQ(aud_channel_get_length(h), out_frames * 4);
    aud_stream_free(h);
    int exact = 0;
    for (int64_t k = 0; k < out_frames; ++k) {
        const int64_t pos = k * rate, i = pos / RATE;
        for (int ch = 0; ch < 2; ++ch) {
            const int16_t a = src[2 * i + ch], b = i + 1 < src_frames ? src[2 * (i + 1) + ch] : a;
            const int16_t o = out[2 * k + ch];
            if (pos % RATE == 0) {
                ASSERT_EQ(o, a) << "frame " << k;
                ++exact;
            } else {
                ASSERT_GE(o, std::min(a, b)) << "frame " << k;
                ASSERT_LE(o, std::max(a, b)) << "frame " << k;
            }
        }
        if (mono) {
            ASSERT_EQ(out[2 * k], out[2 * k + 1]);
        }
    }
    EXPECT_GT(exact, 0);
    EXPECT_TRUE(all_zero(out, static_cast<size_t>(out_frames), 100));
}

} // namespace

TEST_F(Sound, OfflineMixEqualsTheDecoderOwnOutput) {
    const std::string ogg = fixture::ogg_tone(RATE, 2, 20000);
    int channels = 0;
    const std::vector<int16_t> ref = fixture::decode_ogg(ogg, nullptr, &channels);
    ASSERT_EQ(channels, 2);
    const size_t frames = ref.size() / 2;
    start_music(ogg);
    snd_set_end_mode(SND_END_NONE);
    EXPECT_EQ(aud_channel_get_length(snd_state().current_stream), static_cast<int64_t>(frames * 4));

    // Rendered in uneven pieces, which must not matter.
    std::vector<int16_t> got;
    for (uint32_t piece : {1u, 999u, 4096u, 7777u, 10000u}) {
        const auto part = render(piece);
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_GE(got.size(), ref.size());
    EXPECT_EQ(max_difference(got, 0, ref, 0, frames), 0);
    EXPECT_TRUE(all_zero(got, frames, got.size() / 2 - frames));
    EXPECT_EQ(aud_mixed_frames(), got.size() / 2);
}

// The demo's own music, read from its file in the staged tree.
TEST_F(Sound, DefaultMusicFileMixesAsTheDecoderDecodesIt) {
    const std::string path = test_stage_folder() + "/data/music.ogg";
    const std::string ogg = test_read_file(path);
    ASSERT_FALSE(ogg.empty()) << path;
    int channels = 0, rate = 0;
    const std::vector<int16_t> decoded = fixture::decode_ogg(ogg, &rate, &channels);
    const std::vector<int16_t> ref = as_stereo(decoded, channels);
    ASSERT_EQ(rate, RATE);
    const size_t frames = ref.size() / 2;
    ASSERT_EQ(snd_init(0, nullptr), 0);
    ASSERT_TRUE(snd_play_stream(snd_add_stream_file(path)));
    const auto got = render(static_cast<uint32_t>(frames + 4410));
    EXPECT_EQ(max_difference(got, 0, ref, 0, frames), 0);
    // Repeat mode: the music starts again right after its last frame.
    EXPECT_EQ(max_difference(got, frames, ref, 0, 4410), 0);
}

TEST_F(Sound, OtherRatesAndMonoBecome44100Stereo) {
    struct Case {
        int rate, channels;
    } cases[] = {{RATE, 1}, {22050, 1}, {32000, 2}, {48000, 2}};
    ASSERT_TRUE(aud_init(0, AUD_RATE, 2, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz x " << c.channels);
        const std::string ogg = fixture::ogg_tone(c.rate, c.channels, c.rate / 4, 1);
        const std::vector<int16_t> src = as_stereo(fixture::decode_ogg(ogg), c.channels);
        expect_resampled(ogg, src, c.rate, c.channels == 1);
    }
}

// WAV music of every sample encoding, channel count and rate becomes
// 44 100 Hz 16-bit stereo: where an output frame lands on a source frame it
// is that frame as 16 bits, in between it lies between its neighbours.
TEST_F(Sound, WavStreamsOfEveryEncodingBecome44100Stereo) {
    using fixture::WavEncoding;
    struct Case {
        const char* name;
        WavEncoding encoding;
        int bits, rate, channels;
    } cases[] = {
        {"pcm 16 stereo", WavEncoding::pcm, 16, RATE, 2},
        {"pcm 8 mono", WavEncoding::pcm, 8, 22050, 1},
        {"pcm 24 stereo", WavEncoding::pcm, 24, 48000, 2},
        {"pcm 32 extensible", WavEncoding::extensible_pcm, 32, 32000, 2},
        {"float 32 mono", WavEncoding::floating, 32, RATE, 1},
        {"float 64 extensible", WavEncoding::extensible_float, 64, 11025, 2},
        {"pcm 16 four channels", WavEncoding::pcm, 16, 16000, 4},
    };
    ASSERT_TRUE(aud_init(0, AUD_RATE, 2, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> pcm = fixture::tone(c.rate, c.channels, c.rate / 5, 2, 0.9f);
        const std::string wav =
            fixture::wav_encode(c.rate, c.channels, c.encoding, c.bits, pcm, "INFOnote");
        // The source as 16 bits, front left and right (mono doubled).
        const bool floating =
            c.encoding == WavEncoding::floating || c.encoding == WavEncoding::extensible_float;
        const auto as16 = [&](float x) -> int16_t {
            if (floating) return aud_float_to_s16(x);
            if (c.bits == 8) return static_cast<int16_t>(std::lround(x * 127.0) * 256);
            const long long stored =
                std::llround(static_cast<double>(x) * (std::ldexp(1.0, c.bits - 1) - 1));
            return static_cast<int16_t>(stored >> (c.bits - 16)); // the top 16 bits
        };
        const int64_t src_frames = c.rate / 5;
        std::vector<int16_t> src;
        for (int64_t i = 0; i < src_frames; ++i) {
            src.push_back(as16(pcm[static_cast<size_t>(i * c.channels)]));
            src.push_back(
                as16(pcm[static_cast<size_t>(i * c.channels + (c.channels > 1 ? 1 : 0))]));
        }
        expect_resampled(wav, src, c.rate, false);
    }
}

// A WAV file that cannot play is refused with the reason, never half read.
TEST_F(Sound, BrokenWavMusicIsRefusedWithTheReason) {
    using fixture::WavEncoding;
    const std::string good =
        fixture::wav_encode(8000, 2, WavEncoding::pcm, 16, fixture::tone(8000, 2, 400));
    const auto with = [&](size_t at, std::string bytes) {
        std::string wav = good;
        wav.replace(at, bytes.size(), bytes);
        return wav;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"data cut short", good.substr(0, good.size() - 10),
         "the WAV file is truncated: its data chunk declares 1600 bytes, the file holds 1590"},
        {"header only", good.substr(0, 12), "the WAV file has no format chunk"},
        {"format cut short", good.substr(0, 30), "the WAV file's format chunk is cut short"},
        {"no data chunk", good.substr(0, 36), "the WAV file has no data chunk"},
        {"adpcm", with(20, std::string("\x02\x00", 2)),
         "the WAV file's samples are neither 8, 16, 24 or 32-bit PCM nor 32 or 64-bit floats "
         "(format 2, 16 bits)"},
        {"12 bits", with(34, std::string("\x0c\x00", 2)),
         "the WAV file's samples are neither 8, 16, 24 or 32-bit PCM nor 32 or 64-bit floats "
         "(format 1, 12 bits)"},
        {"no channel", with(22, std::string("\x00\x00", 2)),
         "the WAV file's channel count or frame size is not one the back end plays"},
        {"frame size wrong", with(32, std::string("\x03\x00", 2)),
         "the WAV file's channel count or frame size is not one the back end plays"},
        {"rate 500", with(24, std::string("\xf4\x01\x00\x00", 4)),
         "unsupported sample rate or channel count"},
        {"no frame", with(40, std::string("\x00\x00\x00\x00", 4)), "the WAV file holds no audio"},
        {"not wave", with(8, "AVI "), "neither an Ogg Vorbis stream nor a WAV file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(aud_decoder_open(true, c.bytes.data(), 0, c.bytes.size(), error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Sound, SeekContinuesWithTheDecodedSamplesFromThatByte) {
    const std::string ogg = fixture::ogg_tone(RATE, 2, RATE);
    const std::vector<int16_t> ref = fixture::decode_ogg(ogg);
    const int64_t frames = static_cast<int64_t>(ref.size() / 2);
    start_music(ogg);
    render(3000);
    // Milliseconds as the driver converts them; 5 ms is 882 bytes, half a
    // frame past 220, and lands on frame 220.
    for (int64_t ms : {250, 5, 0, 999, 120}) {
        SCOPED_TRACE(ms);
        const int32_t bytes = demo_ms_to_bytes(ms);
        snd_set_position(bytes);
        const int64_t frame = bytes / 4;
        EXPECT_EQ(snd_get_position(), frame * 4);
        const auto got = render(2000);
        const size_t n = static_cast<size_t>(std::min<int64_t>(2000, frames - frame));
        EXPECT_LE(max_difference(got, 0, ref, static_cast<size_t>(frame), n), 1);
    }
    // Beyond the stream and negative: rejected, nothing moves.
    snd_set_position(demo_ms_to_bytes(300));
    for (int32_t bad :
         {static_cast<int32_t>(frames * 4 + 4), -4, demo_ms_to_bytes(-1000), INT32_MAX}) {
        snd_set_position(bad);
        EXPECT_EQ(snd_get_position(), demo_ms_to_bytes(300) / 4 * 4) << bad;
    }
    const auto got = render(100);
    EXPECT_LE(max_difference(got, 0, ref, static_cast<size_t>(demo_ms_to_bytes(300) / 4), 100), 1);
    // The level is the peak of the latest block.
    int peak_l = 0, peak_r = 0;
    for (size_t i = 0; i < 100; ++i) {
        peak_l = std::max(peak_l, std::abs(static_cast<int>(got[2 * i])));
        peak_r = std::max(peak_r, std::abs(static_cast<int>(got[2 * i + 1])));
    }
    EXPECT_GT(peak_l, 0);
    EXPECT_EQ(snd_get_level(), static_cast<uint32_t>(peak_r) << 16 | static_cast<uint32_t>(peak_l));
}

TEST_F(Sound, EndModesAtTheEndOfTheStream) {
    // Three streams of different lengths and pitch.
    const std::string oggs[3] = {fixture::ogg_tone(RATE, 2, 6000, 0),
                                 fixture::ogg_tone(RATE, 2, 7000, 1),
                                 fixture::ogg_tone(RATE, 2, 8000, 2)};
    std::vector<int16_t> refs[3];
    for (int i = 0; i < 3; ++i)
        refs[i] = fixture::decode_ogg(oggs[i]);

    struct Case {
        int32_t mode;
        const char* name;
    } cases[] = {{SND_END_NONE, "none"},
                 {SND_END_REPEAT, "repeat"},
                 {SND_END_SHUFFLE, "shuffle"},
                 {7, "other"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snd_reset();
        ASSERT_EQ(snd_init(0, nullptr), 0);
        for (const auto& o : oggs)
            snd_add_stream_memory(o.data(), static_cast<uint32_t>(o.size()));
        snd_set_end_mode(c.mode);
        int32_t index = 1;
        ASSERT_TRUE(snd_play_stream(index));
        // Three ends in a row, each followed frame-exactly by what comes next.
        for (int end = 0; end < 3; ++end) {
            const uint32_t before = snd_state().current_stream;
            const size_t left =
                refs[index].size() / 2 - static_cast<size_t>(snd_get_position() / 4);
            const auto got = render(static_cast<uint32_t>(left + 1500));
            EXPECT_EQ(max_difference(got, 0, refs[index], refs[index].size() / 2 - left, left), 0);
            const SoundState s = snd_state();
            if (c.mode == SND_END_REPEAT) {
                EXPECT_EQ(s.current_index, index);
            } else if (c.mode == SND_END_SHUFFLE) {
                EXPECT_NE(s.current_index, index);
            }
            if (c.mode == SND_END_REPEAT || c.mode == SND_END_SHUFFLE) {
                EXPECT_NE(s.current_stream, before);
                EXPECT_EQ(aud_channel_get_length(before), -1); // the ended stream is released
                index = s.current_index;
                EXPECT_EQ(max_difference(got, left, refs[index], 0, 1500), 0);
            } else {
                EXPECT_EQ(s.current_stream, before);
                EXPECT_EQ(aud_channel_is_active(before), AUD_ACTIVE_STOPPED);
                EXPECT_TRUE(all_zero(got, left, 1500));
                break;
            }
        }
        snd_shutdown();
    }
}

TEST_F(Sound, WrongVersionOrNoDeviceDisablesEverythingButSetPosition) {
    const std::string ogg = fixture::ogg_tone(RATE, 2, 4000);
    struct Case {
        const char* name;
        uint32_t version;
        uint16_t device;
        bool offline;
        int32_t result;
    } cases[] = {{"version 1.4", 0x00040001, 0, true, 1},
                 {"version 5.2", 0x00050002, 0, true, 1},
                 {"no such device", AUD_VERSION, 99, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snd_reset();
        aud_set_reported_version(c.version);
        aud_set_offline(c.offline);
        EXPECT_EQ(snd_init(c.device, nullptr), c.result);
        EXPECT_TRUE(snd_state().sound_disabled);
        EXPECT_EQ(snd_init(0, nullptr), 0); // not retried
        aud_set_reported_version(AUD_VERSION);

        // The back end is up (as another user might start it), so a call
        // that reached it would show.
        aud_set_offline(true);
        ASSERT_TRUE(aud_init(0, AUD_RATE, 2, nullptr));
        ASSERT_TRUE(aud_start());
        EXPECT_EQ(snd_add_stream_file("data/music.ogg"), -1);
        EXPECT_EQ(snd_add_stream_memory(ogg.data(), static_cast<uint32_t>(ogg.size())), -1);
        EXPECT_FALSE(snd_play_stream(0));
        EXPECT_EQ(snd_load_sample("x.wav"), -1);
        EXPECT_FALSE(snd_play_sample(0));
        EXPECT_FALSE(snd_play_sample_named("x.wav"));
        snd_set_end_mode(SND_END_SHUFFLE);
        snd_set_eax_preset(3);
        snd_clear_streams();
        EXPECT_EQ(snd_stream_source(0), nullptr);
        const SoundState s = snd_state();
        EXPECT_EQ(s.last_stream, -1);
        EXPECT_EQ(s.last_sample, -1);
        EXPECT_EQ(s.end_mode, SND_END_REPEAT);
        EXPECT_EQ(s.current_stream, 0u);
        EXPECT_EQ(aud_get_eax_parameters().environment, -1);
        snd_shutdown();
        EXPECT_EQ(render(10).size(), 20u); // still initialised: shutdown did nothing

        // snd_set_position still reaches the back end, which rejects the
        // call for want of a stream.
        EXPECT_FALSE(aud_init(0, 48000, 2, nullptr));
        EXPECT_STREQ(aud_last_error(), "the audio output is already initialised");
        snd_set_position(1000);
        EXPECT_STREQ(aud_last_error(), "no such stream");
        aud_free();
    }
}

TEST_F(Sound, TablesCountFromZeroAndRefuseBeyondTheirSize) {
    ASSERT_EQ(snd_init(0, nullptr), 0);
    EXPECT_EQ(snd_add_stream_file("data/music.ogg"), 0);
    EXPECT_EQ(snd_add_stream_file("data/other.ogg"), 1);
    EXPECT_STREQ(static_cast<const char*>(snd_stream_source(1)), "data/other.ogg");
    for (int i = 2; i < SND_MAX_STREAMS; ++i)
        EXPECT_EQ(snd_add_stream_file("x.ogg"), i);
    EXPECT_EQ(snd_add_stream_file("one too many.ogg"), -1);
    EXPECT_EQ(snd_state().last_stream, SND_MAX_STREAMS - 1);
    EXPECT_EQ(snd_stream_source(SND_MAX_STREAMS), nullptr);
    EXPECT_FALSE(snd_play_stream(SND_MAX_STREAMS));
    EXPECT_FALSE(snd_play_stream(-1));

    snd_clear_streams();
    EXPECT_EQ(snd_state().last_stream, -1);
    EXPECT_EQ(snd_stream_source(0), nullptr);
    EXPECT_EQ(snd_add_stream_file("again.ogg"), 0);

    for (int i = 0; i < SND_MAX_SAMPLES; ++i)
        EXPECT_EQ(snd_load_sample("missing.wav"), i);
    EXPECT_EQ(snd_load_sample("missing.wav"), -1);
    EXPECT_EQ(snd_state().sample_table[0].handle, 0u); // the file is not there
    EXPECT_FALSE(snd_play_sample(0));
    EXPECT_FALSE(snd_play_sample(SND_MAX_SAMPLES));
}

TEST_F(Sound, EaxPresetTableAndOutOfRangeNumbers) {
    // The table typed out once more, independently of the layer's copy.
    const float table[26][3] = {
        {0.5f, 1.493f, 0.5f},      {0.25f, 0.1f, 0.0f},      {0.417f, 0.4f, 0.666f},
        {0.653f, 1.499f, 0.166f},  {0.208f, 0.478f, 0.0f},   {0.5f, 2.309f, 0.888f},
        {0.403f, 4.279f, 0.5f},    {0.5f, 3.961f, 0.5f},     {0.5f, 2.886f, 1.304f},
        {0.361f, 7.284f, 0.332f},  {0.5f, 10.0f, 0.3f},      {0.153f, 0.259f, 2.0f},
        {0.361f, 1.493f, 0.0f},    {0.444f, 2.697f, 0.638f}, {0.25f, 1.752f, 0.776f},
        {0.111f, 3.145f, 0.472f},  {0.111f, 2.767f, 0.224f}, {0.194f, 7.841f, 0.472f},
        {1.0f, 1.499f, 0.5f},      {0.097f, 2.767f, 0.224f}, {0.208f, 1.652f, 1.5f},
        {0.652f, 2.886f, 0.25f},   {1.0f, 1.499f, 0.0f},     {0.875f, 8.392f, 1.388f},
        {0.139f, 17.234f, 0.666f}, {0.486f, 7.563f, 0.806f},
    };
    ASSERT_EQ(snd_init(0, nullptr), 0);
    for (int16_t env = 0; env < 26; ++env) {
        snd_set_eax_preset(env);
        const AudEaxParameters p = aud_get_eax_parameters();
        EXPECT_EQ(p.environment, env);
        EXPECT_EQ(p.volume, table[env][0]) << env;
        EXPECT_EQ(p.decay, table[env][1]) << env;
        EXPECT_EQ(p.damping, table[env][2]) << env;
    }
    // 26 and -5 send (-1, 0.0, -1.0, -1.0): environment, decay and damping
    // stay, the wet level drops to 0 and the reverb is off.
    for (int16_t env : {26, -5}) {
        snd_set_eax_preset(5);
        snd_set_eax_preset(env);
        const AudEaxParameters p = aud_get_eax_parameters();
        EXPECT_EQ(p.environment, 5) << env;
        EXPECT_EQ(p.volume, 0.0f) << env;
        EXPECT_EQ(p.decay, 2.309f) << env;
        EXPECT_EQ(p.damping, 0.888f) << env;
    }
}

TEST_F(Sound, ReverbTailFollowsTheDecayTime) {
    // A short click over silence; the tail measured between 0.3 and 0.8 s.
    std::vector<int16_t> click(2 * 100);
    for (size_t i = 0; i < click.size(); ++i)
        click[i] = (i / 2) % 2 ? -20000 : 20000;
    const std::string wav = fixture::wav_file(RATE, 2, 16, click);
    auto tail_energy = [&](int16_t preset, std::vector<int16_t>* first) {
        snd_reset();
        EXPECT_EQ(snd_init(0, nullptr), 0);
        const uint32_t sample = aud_sample_load(true, wav.data(), 0, wav.size(), 1, 0);
        EXPECT_NE(sample, 0u);
        snd_set_eax_preset(preset);
        EXPECT_NE(aud_sample_play(sample), 0u);
        const auto out = render(RATE);
        if (first) first->assign(out.begin(), out.begin() + 2 * 1000);
        double e = 0;
        for (size_t i = 2 * (RATE * 3 / 10); i < 2 * (RATE * 8 / 10); ++i)
            e += double(out[i]) * out[i];
        snd_shutdown();
        return e;
    };
    std::vector<int16_t> dry;
    const double off = tail_energy(-1, &dry);
    const double short_room = tail_energy(1, nullptr);   // decay 0.1 s
    const double long_hall = tail_energy(10, nullptr);   // decay 10 s
    const double darker_hall = tail_energy(12, nullptr); // decay 1.493 s, damping 0
    EXPECT_EQ(off, 0.0);
    EXPECT_GT(long_hall, 0.0);
    EXPECT_GT(long_hall, 1000.0 * std::max(short_room, 1.0));
    EXPECT_GT(long_hall, darker_hall);
    // Before the shortest comb delay only the dry click sounds.
    EXPECT_EQ(std::vector<int16_t>(dry.begin(), dry.begin() + 200), click);
    EXPECT_TRUE(all_zero(dry, 100, 900));
}

TEST_F(Sound, WavSamplesMixOverTheStreamWithSaturation) {
    const std::string ogg = fixture::ogg_tone(RATE, 2, 20000, 0, 0.9f);
    const std::vector<int16_t> ref = fixture::decode_ogg(ogg);
    // A loud square wave, 16-bit stereo at the output rate, and the same
    // sound as 8-bit mono at half the rate.
    std::vector<int16_t> square(2 * 3000), mono8(1500);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 2 / 50) % 2 ? -20000 : 20000;
    for (size_t i = 0; i < mono8.size(); ++i)
        mono8[i] = (i / 25) % 2 ? -20000 : 20000;
    const std::string dir = test_temp_folder("waves");
    test_write_file(dir + "/b.wav", fixture::wav_file(RATE, 2, 16, square));
    test_write_file(dir + "/A.WAV", fixture::wav_file(RATE / 2, 1, 8, mono8));
    test_write_file(dir + "/c.txt", "not a sample");

    start_music(ogg);
    snd_load_wave_folder(dir);
    const SoundState s = snd_state();
    ASSERT_EQ(s.last_sample, 1);
    EXPECT_EQ(std::string(s.sample_table[0].name), dir + "\\A.WAV");
    EXPECT_EQ(std::string(s.sample_table[1].name), dir + "\\b.wav");
    EXPECT_NE(s.sample_table[0].handle, 0u);
    EXPECT_FALSE(snd_play_sample_named("B.wav")); // names compare case-sensitively
    EXPECT_TRUE(snd_play_sample_named("b.wav"));

    const auto got = render(5000);
    int saturated = 0;
    for (size_t i = 0; i < 2 * 5000; ++i) {
        const int sum = ref[i] + (i < square.size() ? square[i] : 0);
        ASSERT_EQ(got[i], std::clamp(sum, -32768, 32767)) << "sample " << i;
        saturated += sum != got[i];
    }
    EXPECT_GT(saturated, 0);
    EXPECT_EQ(aud_channel_is_active(s.sample_table[1].handle), AUD_ACTIVE_STOPPED); // played out

    // The converted sample lasts as long as its source.
    std::vector<int16_t> out(2 * 4000);
    snd_set_end_mode(SND_END_NONE);
    snd_set_position(static_cast<int32_t>(ref.size() * 2)); // the end: the stream stops
    render(10);
    EXPECT_TRUE(snd_play_sample(0));
    aud_render(out.data(), 4000);
    size_t last = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0) last = i / 2;
    EXPECT_NEAR(static_cast<double>(last), 3000.0, 30.0);
}

TEST_F(Sound, SamplePlaybacksUpToTheirLimit) {
    ASSERT_TRUE(aud_init(0, AUD_RATE, 2, nullptr));
    const std::string wav = fixture::wav_file(RATE, 2, 16, std::vector<int16_t>(2 * 64, 1000));
    EXPECT_EQ(aud_sample_load(true, wav.data(), 0, wav.size(), 0, 0), 0u);
    EXPECT_EQ(aud_sample_load(true, wav.data(), 0, wav.size(), AUD_MAX_SAMPLE_PLAYBACKS + 1, 0),
              0u);
    const uint32_t two = aud_sample_load(true, wav.data(), 0, wav.size(), 2, 0);
    ASSERT_NE(two, 0u);
    EXPECT_NE(aud_sample_play(two), 0u);
    EXPECT_NE(aud_sample_play(two), 0u);
    EXPECT_EQ(aud_sample_play(two), 0u);
    EXPECT_EQ(aud_channel_is_active(two), AUD_ACTIVE_PLAYING);
    EXPECT_TRUE(aud_sample_stop(two));
    EXPECT_EQ(aud_channel_is_active(two), AUD_ACTIVE_STOPPED);

    const uint32_t many =
        aud_sample_load(true, wav.data(), 0, wav.size(), AUD_MAX_SAMPLE_PLAYBACKS, 0);
    ASSERT_NE(many, 0u);
    int started = 0;
    for (uint32_t i = 0; i < AUD_MAX_SAMPLE_PLAYBACKS; ++i)
        started += aud_sample_play(many) != 0;
    EXPECT_EQ(started, static_cast<int>(AUD_MAX_SAMPLE_PLAYBACKS));
    EXPECT_EQ(aud_sample_play(many), 0u);
    // All of them sound at once, saturating.
    ASSERT_TRUE(aud_start());
    const auto out = render(32);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[63], 32767);
    EXPECT_EQ(aud_channel_is_active(many), AUD_ACTIVE_PLAYING);
    render(32);
    EXPECT_EQ(aud_channel_is_active(many), AUD_ACTIVE_STOPPED);
}

TEST_F(Sound, BadMusicFilesPlayNothing) {
    const std::string ogg = fixture::ogg_tone(22050, 1, 22050 / 10);
    const std::string dir = test_temp_folder("bad-music");
    struct Case {
        const char* name;
        std::string bytes;
        bool write;
    } cases[] = {
        {"missing.ogg", "", false},
        {"empty.ogg", "", true},
        {"headers-cut.ogg", ogg.substr(0, 200), true},
        {"adpcm.wav",
         [] { // a WAV file of a sample encoding the back end does not decode
             std::string wav = fixture::wav_file(RATE, 2, 16, std::vector<int16_t>(2000, 7));
             wav[20] = 2;
             return wav;
         }(),
         true},
        {"garbage.ogg", std::string(5000, '\x5a'), true},
    };
    ASSERT_EQ(snd_init(0, nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.write) test_write_file(dir + "/" + c.name, c.bytes);
        const int32_t index = snd_add_stream_file(dir + "/" + c.name);
        EXPECT_FALSE(snd_play_stream(index));
        EXPECT_EQ(snd_state().current_stream, 0u);
        EXPECT_STRNE(aud_last_error(), "");
        snd_set_position(1000); // rejected, no harm
        EXPECT_TRUE(all_zero(render(500), 0, 500));
    }
}

TEST_F(Sound, EveryTruncationOfAStreamOpensCleanlyOrNotAtAll) {
    // Small pages, so that many cuts fall inside the audio.
    const std::string ogg =
        fixture::encode_ogg(22050, 1, fixture::tone(22050, 1, 22050 / 4), -0.1f, 4);
    const int64_t full = aud_decoder_length(*[&] {
        std::string error;
        return aud_decoder_open(true, ogg.data(), 0, ogg.size(), error);
    }());
    int opened = 0;
    for (size_t n = 1; n < ogg.size(); ++n) {
        std::string error;
        AudDecoderPtr d = aud_decoder_open(true, ogg.data(), 0, n, error);
        if (!d) {
            ASSERT_FALSE(error.empty());
            continue;
        }
        ++opened;
        ASSERT_LE(aud_decoder_length(*d), full);
        int64_t got = 0;
        while (size_t ready = aud_decoder_fill(*d, 4096)) {
            got += static_cast<int64_t>(ready);
            aud_decoder_consume(*d, ready);
        }
        ASSERT_LE(got, aud_decoder_length(*d)) << n;
        ASSERT_TRUE(aud_decoder_ended(*d));
    }
    // Cut inside the audio, the stream plays the part that is there.
    EXPECT_GT(opened, 0);
}

TEST_F(Sound, MusicRendersToAWavFileAsItWouldPlay) {
    const std::string ogg = fixture::ogg_tone(RATE, 2, 5000);
    const std::vector<int16_t> ref = fixture::decode_ogg(ogg);
    const size_t frames = ref.size() / 2;
    const std::string dir = test_temp_folder("music-wav");
    EXPECT_FALSE(snd_render_music_wav(dir + "/none.wav", 100)); // no music yet
    start_music(ogg);
    render(777); // the live playback's position does not matter

    for (int32_t mode : {SND_END_REPEAT, SND_END_NONE}) {
        SCOPED_TRACE(mode);
        snd_set_end_mode(mode);
        const uint64_t want = 2 * frames + 300;
        ASSERT_TRUE(snd_render_music_wav(dir + "/music.wav", want));
        const std::string wav = test_read_file(dir + "/music.wav");
        ASSERT_EQ(wav.size(), 44 + 4 * want);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(wav.substr(36, 4), "data");
        std::vector<int16_t> got(2 * want);
        std::memcpy(got.data(), wav.data() + 44, 4 * want);
        EXPECT_EQ(max_difference(got, 0, ref, 0, frames), 0);
        if (mode == SND_END_REPEAT) {
            EXPECT_EQ(max_difference(got, frames, ref, 0, frames), 0);
            EXPECT_EQ(max_difference(got, 2 * frames, ref, 0, 300), 0);
        } else {
            EXPECT_TRUE(all_zero(got, frames, frames + 300));
        }
    }
    // The renderer on its own: from the middle, wrapping at the end.
    std::vector<int16_t> out(2 * frames);
    ASSERT_TRUE(aud_render_stream(true, ogg.data(), 0, ogg.size(), 1000, frames, true, out.data()));
    EXPECT_EQ(max_difference(out, 0, ref, 1000, frames - 1000), 0);
    EXPECT_EQ(max_difference(out, frames - 1000, ref, 0, 1000), 0);
    EXPECT_FALSE(
        aud_render_stream(true, ogg.data(), 0, ogg.size(), frames + 1, 10, true, out.data()));
}

// The real device thread (SDL's dummy driver) mixes and ends the stream,
// the sync thread restarts it, and this thread seeks it all the while.
TEST_F(Sound, SeekDuringRestartOnTheDevice) {
    aud_set_offline(false);
    const std::string ogg = fixture::ogg_tone(RATE, 2, 2048);
    start_music(ogg);
    const int64_t length = aud_channel_get_length(snd_state().current_stream);
    ASSERT_GT(length, 0);
    EXPECT_GT(aud_device_buffer_frames(), 0u);

    std::set<uint32_t> streams;
    uint32_t draw = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (streams.size() < 12 && std::chrono::steady_clock::now() < deadline) {
        draw = draw * 1103515245u + 12345u;
        // Positions inside the stream, at its very end and beyond it.
        snd_set_position(static_cast<int32_t>((draw >> 8) % static_cast<uint32_t>(length + 400)));
        const int64_t pos = snd_get_position();
        EXPECT_GE(pos, -1);
        EXPECT_LE(pos, length);
        snd_get_level();
        streams.insert(snd_state().current_stream);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_GE(streams.size(), 12u) << "the stream was not restarted often enough";
    EXPECT_EQ(snd_state().current_index, 0);
    EXPECT_GT(aud_mixed_frames(), 0u);
    snd_shutdown();
    EXPECT_FALSE(aud_free()); // already released
}

// A process that ends with the device open (an exit on a failure path, or
// one a library makes) ends with its own code: the sync thread is joined
// on the way out, not left for std::terminate.
TEST_F(Sound, ProcessEndingWithTheDeviceOpenEndsWithItsCode) {
    aud_set_offline(false);
    const std::string ogg = fixture::ogg_tone(RATE, 2, 2048);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the device itself: its threads are its own.
        if (snd_init(0, nullptr) != 0) _exit(10);
        const int32_t index = snd_add_stream_memory(ogg.data(), static_cast<uint32_t>(ogg.size()));
        if (!snd_play_stream(index) || aud_device_buffer_frames() == 0) _exit(11);
        std::exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}
