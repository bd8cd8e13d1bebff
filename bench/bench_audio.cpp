// Audio back end costs, against libvorbisfile measured in the same run:
// - decode and mix of a stream, per second of audio, as a ratio to
//   libvorbisfile's own 16-bit decode of the same data (goal: mixing adds
//   at most 10 %);
// - seek latency on the device (SDL's dummy driver): samples from
//   snd_set_position to the mixing of the first frame from the new
//   position, against one device buffer (goal: within one buffer).
#include "../tests/ogg_fixture.h"

#include "audio/audio.h"
#include "shell/sound.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 10;

const std::string& music() {
    static const std::string ogg = fixture::ogg_tone(RATE, 2, RATE * SECONDS);
    return ogg;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds of CPU per second of audio for libvorbisfile alone; the baseline
// of the ratios below, measured first.
double decode_baseline = 0;

void BM_VorbisfileDecode(benchmark::State& state) {
    const std::string& ogg = music();
    double spent = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<int16_t> pcm = fixture::decode_ogg(ogg);
        spent += seconds_since(t0);
        frames += static_cast<int64_t>(pcm.size() / 2);
        benchmark::DoNotOptimize(pcm.data());
    }
    decode_baseline = spent / (static_cast<double>(frames) / RATE);
    state.counters["ms_per_audio_s"] = decode_baseline * 1000;
    state.counters["ratio"] = 1.0;
}

// The offline mixer playing the stream through the sound layer, optionally
// with the reverb on.
void mix_stream(benchmark::State& state, int16_t preset) {
    const std::string& ogg = music();
    aud_set_offline(true);
    snd_reset();
    if (snd_init(0, nullptr) != 0) {
        state.SkipWithError("no offline output");
        return;
    }
    snd_set_end_mode(SND_END_NONE);
    snd_set_eax_preset(preset);
    const int32_t index = snd_add_stream_memory(ogg.data(), static_cast<uint32_t>(ogg.size()));
    std::vector<int16_t> out(2 * 4096);
    double spent = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        snd_play_stream(index);
        for (int64_t left = static_cast<int64_t>(RATE) * SECONDS; left > 0; left -= 4096) {
            aud_render(out.data(), 4096);
            frames += 4096;
        }
        spent += seconds_since(t0);
        benchmark::DoNotOptimize(out.data());
    }
    snd_shutdown();
    aud_set_offline(false);
    const double per_second = spent / (static_cast<double>(frames) / RATE);
    state.counters["ms_per_audio_s"] = per_second * 1000;
    if (decode_baseline > 0) state.counters["ratio"] = per_second / decode_baseline;
}

void BM_DecodeAndMix(benchmark::State& state) {
    mix_stream(state, -1);
}
void BM_DecodeAndMixWithReverb(benchmark::State& state) {
    mix_stream(state, 10);
}

void BM_SeekLatencyOnDevice(benchmark::State& state) {
    const std::string& ogg = music();
    aud_set_offline(false);
    snd_reset();
    if (snd_init(0, nullptr) != 0) {
        state.SkipWithError("no audio device (set SDL_AUDIODRIVER=dummy)");
        return;
    }
    snd_play_stream(snd_add_stream_memory(ogg.data(), static_cast<uint32_t>(ogg.size())));
    const double buffer = aud_device_buffer_frames();
    uint32_t draw = 7;
    double total = 0, worst = 0;
    int64_t seeks = 0;
    for (auto _ : state) {
        draw = draw * 1103515245u + 12345u;
        const int32_t bytes = static_cast<int32_t>(draw % (RATE * (SECONDS - 1))) * 4;
        // Seek at a random moment of the device's cycle, not right after
        // the callback that ended the previous measurement.
        std::this_thread::sleep_for(std::chrono::microseconds((draw >> 8) % 23000));
        const auto t0 = std::chrono::steady_clock::now();
        snd_set_position(bytes);
        // The position moves on once the mixer has taken frames from there.
        while (snd_get_position() == bytes)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const double samples = seconds_since(t0) * RATE;
        total += samples;
        worst = std::max(worst, samples);
        ++seeks;
    }
    snd_shutdown();
    state.counters["latency_samples"] = total / static_cast<double>(seeks);
    state.counters["worst_samples"] = worst;
    state.counters["device_buffer"] = buffer;
    state.counters["ratio"] = total / static_cast<double>(seeks) / buffer;
}

} // namespace

BENCHMARK(BM_VorbisfileDecode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeAndMix)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeAndMixWithReverb)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SeekLatencyOnDevice)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
