// libFuzzer target for the music stream opener: any bytes as an Ogg Vorbis
// memory stream on the offline back end. When the stream opens, it is
// played, moved to its middle and to its end, and mixed a little each time;
// the position must stay within the stream's length throughout. Seeds are
// small valid streams made with libvorbisenc.
#include "../tests/ogg_fixture.h"

#include "audio/audio.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void write_seed(const char* dir, const char* name, const std::string& bytes) {
    const std::string path = std::string(dir) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

int16_t out[2 * 4096];

void mix(uint32_t frames) {
    while (frames > 0) {
        const uint32_t n = frames < 4096 ? frames : 4096;
        aud_render(out, n);
        frames -= n;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    aud_set_offline(true);
    if (!aud_init(0, AUD_RATE, AUD_CHANNELS, nullptr) || !aud_start()) std::abort();
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) {
        write_seed(dir, "stereo-44100.ogg", fixture::ogg_tone(44100, 2, 4410));
        write_seed(dir, "mono-22050-small-pages.ogg",
                   fixture::encode_ogg(22050, 1, fixture::tone(22050, 1, 4000), -0.1f, 3));
        write_seed(dir, "stereo-48000.ogg", fixture::ogg_tone(48000, 2, 2400, 2));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t h = aud_stream_create_file(true, data, 0, size, 0);
    if (h == 0) return 0;
    const int64_t length = aud_channel_get_length(h);
    if (length < 0 || length % AUD_FRAME_BYTES != 0) std::abort();
    aud_stream_play(h, true, 0);
    mix(20000);
    aud_channel_set_position(h, length / 2);
    mix(3000);
    aud_channel_set_position(h, length);
    mix(100);
    if (aud_channel_set_position(h, length + AUD_FRAME_BYTES)) std::abort(); // beyond: rejected
    const int64_t pos = aud_channel_get_position(h);
    if (pos < 0 || pos > length) std::abort();
    aud_stream_free(h);
    return 0;
}
