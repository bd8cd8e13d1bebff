// libFuzzer target for the WAV reader of the music stream decoder: any
// bytes as a memory source. When the stream opens, it is decoded from its
// start (up to a bound), moved to its middle and to its end; a stream within
// the bound gives exactly its length in frames, and the position stays
// within the length throughout. Seeds are small WAV files of every sample
// encoding the reader takes.
#include "../tests/ogg_fixture.h"

#include "audio/audio_local.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Frames decoded per input at most (a tiny file at a low rate is long).
constexpr int64_t FRAMES_MAX = 200000;

void write_seed(const char* dir, const char* name, const std::string& bytes) {
    const std::string path = std::string(dir) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Decodes up to `limit` frames from where the decoder is; returns them.
int64_t drain(AudDecoder& d, int64_t limit) {
    int64_t got = 0;
    while (got < limit) {
        const size_t ready = aud_decoder_fill(d, AUD_DECODER_WINDOW);
        if (ready == 0) break;
        aud_decoder_consume(d, ready);
        got += static_cast<int64_t>(ready);
        if (aud_decoder_position(d) > aud_decoder_length(d)) std::abort();
    }
    return got;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) {
        using fixture::WavEncoding;
        const std::vector<float> stereo = fixture::tone(8000, 2, 300),
                                 mono = fixture::tone(11025, 1, 300);
        write_seed(dir, "pcm16-stereo.wav",
                   fixture::wav_encode(8000, 2, WavEncoding::pcm, 16, stereo));
        write_seed(dir, "pcm8-mono.wav", fixture::wav_encode(11025, 1, WavEncoding::pcm, 8, mono));
        write_seed(dir, "pcm24-stereo-list.wav",
                   fixture::wav_encode(8000, 2, WavEncoding::pcm, 24, stereo, "INFOISFTodd"));
        write_seed(dir, "pcm32-ext.wav",
                   fixture::wav_encode(8000, 2, WavEncoding::extensible_pcm, 32, stereo));
        write_seed(dir, "float32-mono.wav",
                   fixture::wav_encode(11025, 1, WavEncoding::floating, 32, mono));
        write_seed(dir, "float64-ext.wav",
                   fixture::wav_encode(8000, 2, WavEncoding::extensible_float, 64, stereo));
        write_seed(
            dir, "pcm16-44100.wav",
            fixture::wav_encode(44100, 2, WavEncoding::pcm, 16, fixture::tone(44100, 2, 600)));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    AudDecoderPtr d = aud_decoder_open(true, data, 0, size, error);
    if (!d) {
        if (error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    // The mutations may make an Ogg stream of a seed: only WAV input is held
    // to every frame decoding and every seek landing.
    const bool wav =
        size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
    const int64_t length = aud_decoder_length(*d);
    if (length <= 0) std::abort();
    const int64_t got = drain(*d, FRAMES_MAX);
    if (wav && length <= FRAMES_MAX && got != length) std::abort();
    if (!aud_decoder_seek(*d, length / 2) && wav) std::abort();
    drain(*d, 3000);
    if (!aud_decoder_seek(*d, length) && wav) std::abort();
    if (drain(*d, 100) != 0 && wav) std::abort();
    if (aud_decoder_seek(*d, length + 1)) std::abort(); // beyond: rejected
    return 0;
}
