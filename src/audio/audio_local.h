// Internals of the audio back end: the Vorbis stream decoder, WAV decoding
// and the reverb, each usable on its own (the mixer, tests, benchmarks).
#pragma once

#include "audio/audio.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// What aud_last_error reports on this thread.
void aud_set_last_error(const std::string& why);

// Opens the file `name` for reading when it is a regular file, without
// blocking in the open (a FIFO, a device); null with `error` set otherwise.
// The runtime's sys_open_read does the same; the back end does not link it.
FILE* aud_open_read(const char* name, std::string& error);

// ---------------------------------------------------------------------------
// Stream decoder: an Ogg Vorbis or WAV source turned into 44 100 Hz 16-bit
// stereo frames, read through a look-ahead window.

struct AudDecoder;
struct AudDecoderDeleter {
    void operator()(AudDecoder* d) const;
};
using AudDecoderPtr = std::unique_ptr<AudDecoder, AudDecoderDeleter>;

// Opens the source (see aud_stream_create_file); null with `error` set when
// it is not a playable Ogg Vorbis or WAV stream.
AudDecoderPtr aud_decoder_open(bool from_memory, const void* source, uint64_t offset,
                               uint64_t length, std::string& error);
// Decodes until `want` frames (at most AUD_DECODER_WINDOW) are ready or the
// stream ends; returns the frames ready (fewer than `want` only at the end).
constexpr size_t AUD_DECODER_WINDOW = 4096;
size_t aud_decoder_fill(AudDecoder& d, size_t want);
// The frames ready (interleaved stereo), valid until the next fill or seek.
const int16_t* aud_decoder_frames(const AudDecoder& d);
// Drops `frames` ready frames from the front: they have been mixed.
void aud_decoder_consume(AudDecoder& d, size_t frames);
// True when nothing is ready and the source has no more frames.
bool aud_decoder_ended(const AudDecoder& d);
// Position (frames consumed) and length, in output frames.
int64_t aud_decoder_position(const AudDecoder& d);
int64_t aud_decoder_length(const AudDecoder& d);
// Moves to output frame `frame` (0 to length). False when the source cannot
// seek there; the decoder then stays where it was when it can.
bool aud_decoder_seek(AudDecoder& d, int64_t frame);
// Source rate and channel count of the first link.
uint32_t aud_decoder_source_rate(const AudDecoder& d);
int aud_decoder_source_channels(const AudDecoder& d);

// Vorbis float to 16-bit as libvorbisfile's own 16-bit reader converts.
int16_t aud_float_to_s16(float x);

// ---------------------------------------------------------------------------
// WAV: any format SDL reads, converted to 44 100 Hz 16-bit stereo.

bool aud_wav_decode(const uint8_t* data, size_t size, std::vector<int16_t>& frames,
                    std::string& error);

// ---------------------------------------------------------------------------
// Reverb on a 32-bit stereo accumulator.

struct AudCombFilter {
    std::vector<float> buffer;
    size_t index = 0;
    float store = 0; // one-pole low-pass in the feedback path
    float feedback = 0;
};
struct AudAllPassFilter {
    std::vector<float> buffer;
    size_t index = 0;
};
constexpr int AUD_REVERB_COMBS = 8;
constexpr int AUD_REVERB_ALLPASSES = 4;
struct AudReverb {
    // input
    AudEaxParameters params = {-1, 0.0f, 1.493f, 0.5f};
    // temp
    AudCombFilter comb[2][AUD_REVERB_COMBS];
    AudAllPassFilter allpass[2][AUD_REVERB_ALLPASSES];
    float damp = 0.2f;
};
// Sets the buffers up (once) and applies the parameters: -1 keeps a value,
// others are clamped. False for an environment outside -1..25.
void aud_reverb_init(AudReverb& r);
bool aud_reverb_set(AudReverb& r, int32_t environment, float volume, float decay, float damping);
bool aud_reverb_on(const AudReverb& r);
// Adds the wet signal of `frames` stereo frames to `acc` in place.
void aud_reverb_process(AudReverb& r, int32_t* acc, size_t frames);
// Empties the filters (a reverb switched on again starts from silence).
void aud_reverb_clear(AudReverb& r);
