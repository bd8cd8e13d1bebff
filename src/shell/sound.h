// The sound layer: a table of playable music streams, one playing at a time
// and restarted when it ends, plus samples and environment presets, over the
// audio back end (src/audio).
//
// Every operation but snd_set_position does nothing once the layer is
// disabled (wrong back-end version or no device). The end-of-stream
// procedure runs on the back end's sync thread; one lock guards the layer's
// state, so a seek and a restart never interleave.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr int SND_MAX_STREAMS = 32;
constexpr int SND_MAX_SAMPLES = 128;
constexpr int SND_EAX_PRESET_COUNT = 26;
// Play attempts of one shuffle before it gives up (a table of streams that
// cannot be played would otherwise be retried without end).
constexpr int SND_SHUFFLE_MAX_TRIES = 64;

// End modes: what happens when the current stream ends.
constexpr int32_t SND_END_NONE = 0;
constexpr int32_t SND_END_REPEAT = 1;
constexpr int32_t SND_END_SHUFFLE = 2;

struct SndStreamEntry {
    uint8_t from_memory = 0;      // 0 file, 1 memory block
    const void* source = nullptr; // zero-terminated file name, or the block
    uint32_t length = 0;          // 0 for a file, the block's length
};

struct SndSampleEntry {
    const char* name = nullptr; // heap copy of the file name
    uint32_t handle = 0;        // back-end sample handle
};

struct SoundState {
    bool sound_disabled = false;
    SndStreamEntry stream_table[SND_MAX_STREAMS];
    int32_t last_stream = -1;
    int32_t current_index = -1;
    uint32_t current_stream = 0;
    SndSampleEntry sample_table[SND_MAX_SAMPLES];
    int32_t last_sample = -1;
    int32_t end_mode = SND_END_REPEAT;
};

struct SndEaxPreset {
    float volume, decay, damping;
};
extern const SndEaxPreset snd_eax_presets[SND_EAX_PRESET_COUNT];

// 0 ok, 1 wrong audio library version, 2 device initialisation failed. Once
// disabled, later calls return 0 without touching the back end.
int32_t snd_init(uint16_t device, void* window);
// The program's start of the sound layer. `offline` (rendering to files)
// mixes without any audio device, so no driver or device setting matters.
// When the layer cannot start it says why in one line, on standard error
// and in the log, and returns false; the layer is then disabled and every
// later call is silent, so a window run plays on without music.
bool snd_start(bool offline);
// Adds a file stream to the table; returns its index (-1 when the table is
// full or the layer is disabled).
int32_t snd_add_stream_file(std::string_view file_name);
// Whether music plays from `source` (a file name, resolved by the caller,
// unless `from_memory`, then a block of `length` bytes): it opens as Ogg
// Vorbis or WAV and its first frames decode. Needs no audio device and
// works while the layer is disabled. False with `error` saying why.
bool snd_music_plays(bool from_memory, const void* source, uint64_t length, std::string& error);
// Adds a memory-block stream (the block must outlive it); returns its index
// (-1 when the table is full or the layer is disabled).
int32_t snd_add_stream_memory(const void* block, uint32_t length);
// Source pointer of a table entry (null when out of range or disabled).
const void* snd_stream_source(int32_t index);
// Forgets every table entry (the name copies stay allocated).
void snd_clear_streams();
// Stops the current stream when it plays, creates and starts the stream of
// that table entry and installs the end procedure.
bool snd_play_stream(int32_t index);
// Moves the playing stream to a byte offset of its decoded 16-bit stereo
// data; a position outside the stream changes nothing.
void snd_set_position(int32_t byte_position);
// Byte position and peak level (left low word, right high word) of the
// current stream, as the back end reports them.
int64_t snd_get_position();
uint32_t snd_get_level();
void snd_set_end_mode(int32_t mode);
// Loads a WAV sample into the table; returns its index (-1 when the table
// is full or the layer is disabled). The handle is 0 when loading failed.
int32_t snd_load_sample(const char* file_name);
// Loads every entry of `folder` matching *.wav (any case), in name order,
// as folder + "\\" + entry name.
void snd_load_wave_folder(std::string_view folder);
// Restarts the sample of that table entry; false when it cannot play.
bool snd_play_sample(int32_t index);
// Plays the first sample whose file-name part (after the last '/', ':' or
// '\') equals `name`, case-sensitively.
bool snd_play_sample_named(const char* name);
// Environment preset 0..25 of the table; any other number turns the
// reverb off and keeps the rest.
void snd_set_eax_preset(int16_t environment);
// Pauses or resumes the whole output (the debug overlay's pause); every
// stream keeps its position.
void snd_pause(bool paused);
// Stops the output and releases the back end.
void snd_shutdown();

// A move of rendered music: when the output reaches sample frame `at`, the
// stream goes to `byte_position` of its decoded data, as snd_set_position
// moves it while playing.
struct SndMove {
    uint64_t at = 0;
    int64_t byte_position = 0;
};

// Renders the music as the player would play it from demo time 0 (the
// current table entry from its start, the end mode included) into a
// 44.1 kHz 16-bit stereo WAV file of `sample_frames` frames, with no audio
// device; `moves` (in time order) move the stream where a run moved it. False when there is no music to render or the file cannot be
// written.
bool snd_render_music_wav(const std::string& path, uint64_t sample_frames,
                          const std::vector<SndMove>& moves = {});
// What snd_render_music_to did: `cannot_write` leaves the system's reason
// in errno (EFBIG for more frames than a WAV file holds).
enum class SndRender { written, no_music, cannot_decode, cannot_write };
// snd_render_music_wav into the stream `out`, a new empty file the caller
// made (and closes, flushing it, and removes when it failed).
SndRender snd_render_music_to(std::FILE* out, uint64_t sample_frames,
                              const std::vector<SndMove>& moves = {});

// The end-of-stream procedure (the back end calls it; arguments ignored).
void snd_end_sync(uint32_t sync, uint32_t channel, uint32_t data, void* user);

// A copy of the layer's state, taken under its lock.
SoundState snd_state();
// Back to the uninitialised state (tests): tables emptied, disabled flag and
// end mode reset, the shuffle generator restarted. The back end is untouched.
void snd_reset();
