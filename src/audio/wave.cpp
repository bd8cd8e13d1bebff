// WAV samples: SDL reads the file, SDL's converter turns it into the
// output format (44 100 Hz 16-bit stereo).
#include "audio/audio_local.h"

#include <SDL.h>

#include <cstring>

// Checks the input, lets SDL parse it, converts the samples in a scratch buffer and copies whole
// frames out as interleaved left and right values. The result is cleared first and filled last, so
// every failure leaves it empty with the reason in the error string.
bool aud_wav_decode(const uint8_t* data, size_t size, std::vector<int16_t>& frames,
                    std::string& error) {
    frames.clear();
    if (!data || size == 0 || size > INT32_MAX) {
        error = "the sample data is empty or too large";
        return false;
    }
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!rw) {
        error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec wav_format;
    Uint8* buffer = nullptr;
    Uint32 bytes = 0;
    // The 1 hands the stream to SDL, which closes it even when loading fails, so no path here
    // does.
    if (!SDL_LoadWAV_RW(rw, 1, &wav_format, &buffer, &bytes)) {
        error = std::string("not a readable WAV file: ") + SDL_GetError();
        return false;
    }
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, wav_format.format, wav_format.channels, wav_format.freq, AUDIO_S16SYS, 2, AUD_RATE) <
        0) {
        SDL_FreeWAV(buffer);
        error = std::string("unsupported WAV format: ") + SDL_GetError();
        return false;
    }
    // The converter works in place in a buffer len_mult times the input.
    const uint64_t work = static_cast<uint64_t>(bytes) * static_cast<uint64_t>(cvt.len_mult);
    // The product must fit an int because SDL keeps its buffer lengths in that type.
    if (cvt.len_mult <= 0 || work > static_cast<uint64_t>(INT32_MAX)) {
        SDL_FreeWAV(buffer);
        error = "the sample is too large";
        return false;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(work));
    std::memcpy(buf.data(), buffer, bytes);
    SDL_FreeWAV(buffer);
    cvt.buf = buf.data();
    cvt.len = static_cast<int>(bytes);
    if (cvt.needed && SDL_ConvertAudio(&cvt) < 0) {
        error = std::string("cannot convert the sample: ") + SDL_GetError();
        return false;
    }
    // Without a conversion the converted length is never set, so the loaded size counts.
    const size_t out_bytes = cvt.needed ? static_cast<size_t>(cvt.len_cvt) : bytes;
    // Division drops a trailing partial frame: 10 bytes of 4-byte frames give 2 frames, hence 4
    // values.
    const size_t count = out_bytes / AUD_FRAME_BYTES;
    if (count == 0) {
        error = "the sample holds no audio";
        return false;
    }
    frames.resize(count * 2);
    std::memcpy(frames.data(), buf.data(), count * AUD_FRAME_BYTES);
    return true;
}
