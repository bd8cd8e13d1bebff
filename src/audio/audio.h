// The audio back end: one 44 100 Hz 16-bit stereo output over the SDL2 audio
// device, Ogg Vorbis (libvorbisfile) and WAV music streams, WAV samples (SDL), an
// environment reverb on the whole mix, and an offline mode that renders the
// same mix into memory with no device.
//
// Handles are 32-bit numbers, never 0 for a valid object. Every call is safe
// from any thread; end-of-stream sync procedures run on a thread of their own
// (offline: inside aud_render, on the caller's thread) with no lock of the
// back end held, so they may call back into it.
//
// Positions and lengths are byte offsets of the decoded stream in the output
// format (44 100 frames per second, 4 bytes per frame), whatever the rate and
// channel count of the source.
#pragma once

#include <cstdint>

constexpr uint32_t AUD_VERSION = 0x00050001; // low word 1, high word 5
constexpr uint32_t AUD_RATE = 44100;
constexpr uint32_t AUD_CHANNELS = 2;
constexpr uint32_t AUD_FRAME_BYTES = 4; // 16-bit stereo

// aud_channel_is_active results.
constexpr uint32_t AUD_ACTIVE_STOPPED = 0;
constexpr uint32_t AUD_ACTIVE_PLAYING = 1;
constexpr uint32_t AUD_ACTIVE_PAUSED = 3;

// aud_channel_set_sync types.
constexpr uint32_t AUD_SYNC_END = 2; // the stream played to its end

constexpr uint32_t AUD_MAX_SAMPLE_PLAYBACKS = 65535;
// Limits of what a stream or a sample may be.
constexpr uint32_t AUD_MIN_SOURCE_RATE = 1000;
constexpr uint32_t AUD_MAX_SOURCE_RATE = 768000;
constexpr int64_t AUD_MAX_STREAM_FRAMES = int64_t(1) << 32; // about 27 hours
constexpr uint64_t AUD_MAX_SAMPLE_FILE_BYTES = uint64_t(256) << 20;

// End-of-stream procedure: sync handle, channel, data (0), user value.
using AudSyncProc = void (*)(uint32_t sync, uint32_t channel, uint32_t data, void* user);

// ---------------------------------------------------------------------------
// Library and output.

// The version this back end reports: AUD_VERSION unless a test changed it.
uint32_t aud_get_version();
// Tests: makes aud_get_version report `version` (AUD_VERSION restores it).
void aud_set_reported_version(uint32_t version);

// Offline mode, chosen before aud_init: no device is opened, and the mix is
// pulled with aud_render. Syncs then run inside aud_render, frame-exact.
void aud_set_offline(bool offline);
bool aud_is_offline();

// Opens output `device` (0 the system's default, N the N-th device SDL lists)
// at `freq` Hz with `channels` channels; only 44100 and 2 are offered.
// False when already initialised or when no device opens. Output starts
// stopped (silence) until aud_start.
bool aud_init(int32_t device, uint32_t freq, uint32_t channels, void* window);
// Frames of one device buffer (0 offline or before aud_init).
uint32_t aud_device_buffer_frames();
// Starts / stops the whole output. Stopping keeps every channel where it is;
// starting resumes them.
bool aud_start();
bool aud_stop();
// Closes the device, stops the sync thread and frees every stream and
// sample. Not to be called from a sync procedure.
bool aud_free();

// Why the last failing call on this thread failed, in plain words.
const char* aud_last_error();

// ---------------------------------------------------------------------------
// Streams.

// Opens an Ogg Vorbis or WAV stream (PCM of 8, 16, 24 or 32 bits or floats
// of 32 or 64 bits, any channel count up to 16 of which the front left and
// right play, any rate the limits allow). from_memory: `source` is a block of which
// [offset, offset + length) is used; it must outlive the stream. Otherwise
// `source` is a zero-terminated file name, and length 0 means to the end of
// the file, which must be a regular one (it is opened without blocking).
// Flags are unused (pass 0). 0 when the data is not a playable stream
// (aud_last_error tells why: not a regular file, not Ogg Vorbis or WAV, a
// truncated WAV file, ...).
uint32_t aud_stream_create_file(bool from_memory, const void* source, uint64_t offset,
                                uint64_t length, uint32_t flags);
bool aud_stream_free(uint32_t stream);
// Plays the stream; `flush` restarts it from its beginning, otherwise it
// goes on from its position. Flags are unused (pass 0).
bool aud_stream_play(uint32_t stream, bool flush, uint32_t flags);

// ---------------------------------------------------------------------------
// Channels: streams, samples and sample playbacks.

// Installs `proc` to be called when `channel` (a stream) plays to its end.
// Only AUD_SYNC_END exists; `param` is unused. Returns the sync handle.
uint32_t aud_channel_set_sync(uint32_t channel, uint32_t type, uint64_t param, AudSyncProc proc,
                              void* user);
// AUD_ACTIVE_*. For a sample handle: playing while any playback of it plays.
uint32_t aud_channel_is_active(uint32_t handle);
bool aud_channel_stop(uint32_t handle);
// Moves a stream to a byte offset of its decoded stream, rounded down to a
// whole frame. A negative position or one beyond the stream's length is
// rejected and changes nothing. The stream keeps its play state.
bool aud_channel_set_position(uint32_t channel, int64_t byte_position);
// Byte offset of the next frame the stream will mix; -1 for a bad handle.
int64_t aud_channel_get_position(uint32_t channel);
// Length of the decoded stream in bytes; -1 for a bad handle.
int64_t aud_channel_get_length(uint32_t channel);
// Peak levels of the channel's most recent mixed block: left in the low
// word, right in the high word, each 0 to 32768. 0 when it is not playing,
// 0xFFFFFFFF for a bad handle.
uint32_t aud_channel_get_level(uint32_t channel);

// ---------------------------------------------------------------------------
// Samples (WAV, any format SDL reads, converted to the output format).

// Source as for streams. `max_playbacks` (1 to 65535) playbacks of the
// sample may sound at once. Flags are unused (pass 0). 0 on failure.
uint32_t aud_sample_load(bool from_memory, const void* source, uint64_t offset, uint64_t length,
                         uint32_t max_playbacks, uint32_t flags);
// Starts a new playback from the sample's beginning; returns its handle, 0
// when `max_playbacks` already sound.
uint32_t aud_sample_play(uint32_t sample);
// Stops every playback of the sample.
bool aud_sample_stop(uint32_t sample);
bool aud_sample_free(uint32_t sample);

// ---------------------------------------------------------------------------
// Environment reverb on the whole mix (parallel comb filters into serial
// all-pass filters). environment: 0..25, or -1 to keep it; volume: wet level
// 0..1; decay: reverberation time 0.1..20 s; damping: high-frequency damping
// 0..2 (0 dullest, 1 neutral, 2 brightest). -1 keeps a parameter as it was;
// volume 0 turns the reverb off. Other values are clamped to their range.

struct AudEaxParameters {
    int32_t environment;
    float volume;
    float decay;
    float damping;
};
bool aud_set_eax_parameters(int32_t environment, float volume, float decay, float damping);
AudEaxParameters aud_get_eax_parameters();

// ---------------------------------------------------------------------------
// Offline rendering.

// Offline mode only: mixes exactly `frames` frames (interleaved stereo) into
// `out` and runs the syncs of streams that end at the frame they end, so a
// restarted stream follows without a gap. Output stopped: silence, nothing
// moves. Returns the frames written (0 when not initialised offline).
uint32_t aud_render(int16_t* out, uint32_t frames);
// Output frames the mixer produced since aud_init (device or offline).
uint64_t aud_mixed_frames();

// A stream rendered on its own, apart from the output and without aud_init:
// the frames the mixer would produce for that stream playing alone with the
// reverb off. Used to put the music into a rendered video.
struct AudRenderer;
// Opens the source as aud_stream_create_file does; null when it is not a
// playable stream (aud_last_error tells why).
AudRenderer* aud_renderer_open(bool from_memory, const void* source, uint64_t offset,
                               uint64_t length);
// Writes up to `frames` frames; fewer only when the stream ends.
uint32_t aud_renderer_read(AudRenderer* renderer, int16_t* out, uint32_t frames);
// As aud_channel_set_position / get_position / get_length, in bytes.
bool aud_renderer_set_position(AudRenderer* renderer, int64_t byte_position);
int64_t aud_renderer_get_position(const AudRenderer* renderer);
int64_t aud_renderer_get_length(const AudRenderer* renderer);
void aud_renderer_close(AudRenderer* renderer);
// Exactly `frames` frames of the stream from output frame `start_frame`:
// at its end the stream starts again when `repeat`, otherwise silence
// follows. False when the source cannot be opened or `start_frame` lies
// beyond the stream.
bool aud_render_stream(bool from_memory, const void* source, uint64_t offset, uint64_t length,
                       int64_t start_frame, uint64_t frames, bool repeat, int16_t* out);
