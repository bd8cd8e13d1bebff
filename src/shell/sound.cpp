// The sound layer over the audio back end: the stream and sample tables, the
// music stream with its end modes, debug seeks and the environment presets.
//
// The end-of-stream procedure runs on the back end's sync thread and may
// replace the current stream while the main thread seeks it. One recursive
// lock guards the whole state (the end procedure re-enters snd_play_stream
// under it), so a seek and a restart never interleave. The lock is never
// held while the back end is released: aud_free waits for the sync thread,
// which may itself be waiting for this lock.
#include "shell/sound.h"

#include "audio/audio.h"
#include "runtime/runtime.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Keeps a table of music streams and a table of samples, and plays one stream at a time through
// the back end. snd_init must succeed first; the add and load calls then append entries, and
// snd_play_stream turns an entry into a back-end stream with snd_end_sync registered for its end.
// That procedure calls snd_play_stream again as the end mode asks, which closes the circle the
// music runs in. Rendering to a file takes a copy of the same state and repeats those decisions
// against a decoder it reads itself, so it neither needs nor disturbs the live stream.
const SndEaxPreset snd_eax_presets[SND_EAX_PRESET_COUNT] = {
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

namespace {

// The shuffle's number sits beside SoundState, not in it, so whoever copies the state to continue
// the same sequence must copy it as well, under the same hold of the lock.
struct Sound {
    std::recursive_mutex lock;
    SoundState state;
    // The shuffle's own generator: the sync thread must not draw from the
    // process-wide one that the main thread's effects depend on.
    uint32_t shuffle_random = 0;
};
Sound snd;

using Hold = std::lock_guard<std::recursive_mutex>;

// A string_view need not end in a zero, so the terminator is added here for the C strings the
// tables hold. The copy is handed to a table entry and not deleted in this layer.
char* heap_copy(std::string_view text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Steps a linear congruential generator, whose arithmetic wraps at 32 bits, and scales the state
// to 0..range-1 through the high half of a 64-bit product. That uses the strong upper bits and
// needs no division. From state 0 the next state is 1013904223; times a range of 5 this is
// 5069521115, whose upper half is 1.
uint32_t shuffle_draw(uint32_t& state, uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint32_t>((static_cast<uint64_t>(state) * range) >> 32);
}

// The shuffle's choice: with more than one stream, a random index other
// than the current one; with one, the current index.
int32_t shuffle_pick(uint32_t& state, int32_t current, int32_t last) {
    // `last` is an inclusive index, hence the + 1 in the range. With state 0, current 0 and last 4
    // the first draw gives 1 and is taken; with last 3 it gives 0 and is drawn again. An empty
    // table (last -1) hands the current index back.
    int32_t next = current;
    if (last > 0) do
            next = static_cast<int32_t>(shuffle_draw(state, static_cast<uint32_t>(last) + 1));
        while (next == current);
    return next;
}

// Only the low 16 bits count, read as a signed number: 0xFFFF becomes -1 and is not active, just
// like 0.
bool is_active(uint32_t handle) {
    return static_cast<int16_t>(aud_channel_is_active(handle) & 0xFFFF) > 0;
}

// The result is a view into the argument and lives only as long as it does. "waves\hit.wav" gives
// "hit.wav"; a name without a separator comes back whole.
std::string_view file_part(std::string_view name) {
    const size_t cut = name.find_last_of("/:\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// The length test comes first, because name + n - 4 would point before the string for a shorter
// name.
bool matches_wav(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".wav") == 0;
}

} // namespace

int32_t snd_init(uint16_t device, void* window) {
    Hold hold(snd.lock);
    SoundState& s = snd.state;
    if (s.sound_disabled) return 0;
    for (auto& e : s.stream_table)
        e = {};
    for (auto& e : s.sample_table)
        e = {};
    // The version is compared before the device is opened, so a library with another interface is
    // not asked to do more. The flag set here also makes the later operations return early.
    if (aud_get_version() != AUD_VERSION) {
        s.sound_disabled = true;
        return 1;
    }
    if (!aud_init(device, 44100, 2, window)) {
        s.sound_disabled = true;
        return 2;
    }
    aud_start();
    return 0;
}

bool snd_start(bool offline) {
    // The choice has to be made before snd_init, which opens the device through aud_init.
    aud_set_offline(offline);
    const int32_t result = snd_init(0, nullptr);
    if (result == 0) return true;
    // Only result 2 comes from a back-end call that failed, so only then is its last error asked
    // for; a version mismatch gets its own words.
    const std::string why = result == 1 ? "the audio library reports the wrong version" : aud_last_error();
    const std::string text = "no sound (" + why + "); the demo plays on without music";
    std::fprintf(stderr, "vantry: %s\n", text.c_str());
    // Without VANTRY_LOG the log is standard error itself: one line there.
    if (const char* log = std::getenv("VANTRY_LOG"); log && *log) log_line("[sound] " + text);
    return false;
}

// last_stream is the index of the last entry, -1 for an empty table, so last_stream + 1 is both
// the count and the next free slot. The name is stored as given and resolved only when the stream
// is opened.
int32_t snd_add_stream_file(std::string_view file_name) {
    Hold hold(snd.lock);
    SoundState& s = snd.state;
    if (s.sound_disabled || s.last_stream + 1 >= SND_MAX_STREAMS) return -1;
    s.last_stream += 1;
    s.stream_table[s.last_stream] = {0, heap_copy(file_name), 0};
    return s.last_stream;
}

// Opening alone does not prove that the data can be played, so up to 256 frames are decoded as
// well. It uses a renderer of its own and neither the lock nor the tables, so it can run before
// snd_init.
bool snd_music_plays(bool from_memory, const void* source, uint64_t length, std::string& error) {
    AudRenderer* r = aud_renderer_open(from_memory, source, 0, length);
    if (!r) {
        error = aud_last_error();
        return false;
    }
    // Two 16-bit samples for each of the 256 stereo frames.
    int16_t frames[2 * 256];
    const uint32_t decoded = aud_renderer_read(r, frames, 256);
    aud_renderer_close(r);
    if (decoded == 0) {
        error = "not one frame of it decodes";
        return false;
    }
    return true;
}

int32_t snd_add_stream_memory(const void* block, uint32_t length) {
    Hold hold(snd.lock);
    SoundState& s = snd.state;
    if (s.sound_disabled || s.last_stream + 1 >= SND_MAX_STREAMS) return -1;
    s.last_stream += 1;
    s.stream_table[s.last_stream] = {1, block, length};
    return s.last_stream;
}

// The bound is the table's size, not last_stream: a slot past the last entry is accepted and gives
// its null source.
const void* snd_stream_source(int32_t index) {
    Hold hold(snd.lock);
    const SoundState& s = snd.state;
    if (s.sound_disabled || index < 0 || index >= SND_MAX_STREAMS) return nullptr;
    return s.stream_table[index].source;
}

// The stream that is playing and current_index stay as they are. When that stream ends in repeat
// mode, its index lies past the emptied table, so snd_play_stream releases it and returns false.
void snd_clear_streams() {
    Hold hold(snd.lock);
    SoundState& s = snd.state;
    if (s.sound_disabled) return;
    for (int32_t i = 0; i <= s.last_stream; ++i)
        s.stream_table[i].source = nullptr;
    s.last_stream = -1;
}

// The old stream is released before the new entry is even checked, so a failed call leaves
// silence, not the former music. current_index changes only after a stream was created; until then
// it still names the last entry that started, which the end modes build on.
bool snd_play_stream(int32_t index) {
    Hold hold(snd.lock);
    SoundState& s = snd.state;
    if (s.sound_disabled) return false;
    if (is_active(s.current_stream)) {
        aud_stop();
        aud_stream_free(s.current_stream);
    } else if (s.current_stream != 0) {
        // A stream that played to its end is released too; kept, every
        // restart of the music would hold on to a decoder and its file.
        aud_stream_free(s.current_stream);
    }
    // The branch for a playing stream has stopped the whole output, so it must be started again
    // before the new stream can be heard.
    aud_start();
    if (index < 0 || index > s.last_stream) {
        // No such entry: as a stream that cannot be created.
        s.current_stream = 0;
        return false;
    }
    const SndStreamEntry& e = s.stream_table[index];
    if (e.from_memory) {
        s.current_stream = aud_stream_create_file(true, e.source, 0, e.length, 0);
    } else if (e.source) {
        // The entry keeps the name as it was added; the path is resolved on each start.
        const std::string path = sys_resolve_path(static_cast<const char*>(e.source));
        s.current_stream = aud_stream_create_file(false, path.c_str(), 0, 0, 0);
    } else {
        s.current_stream = 0;
    }
    if (s.current_stream == 0) return false;
    // Registered before the stream is started, so that even a very short one cannot end unnoticed.
    aud_channel_set_sync(s.current_stream, AUD_SYNC_END, 0, snd_end_sync, nullptr);
    aud_stream_play(s.current_stream, true, 0);
    s.current_index = index;
    return true;
}

// The lock covers both reading the handle and using it; otherwise the end procedure could free
// that stream in between.
void snd_set_position(int32_t byte_position) {
    Hold hold(snd.lock);
    aud_channel_set_position(snd.state.current_stream, byte_position);
}

int64_t snd_get_position() {
    Hold hold(snd.lock);
    if (snd.state.sound_disabled) return -1;
    return aud_channel_get_position(snd.state.current_stream);
}

uint32_t snd_get_level() {
    Hold hold(snd.lock);
    if (snd.state.sound_disabled) return 0;
    return aud_channel_get_level(snd.state.current_stream);
}

// The number is stored unchecked; whatever is neither repeat nor shuffle acts as SND_END_NONE.
void snd_set_end_mode(int32_t mode) {
    Hold hold(snd.lock);
    if (snd.state.sound_disabled) return;
    snd.state.end_mode = mode;
}

// Without repeat or shuffle nothing happens here: the finished stream's handle stays in
// current_stream until the next snd_play_stream releases it.
void snd_end_sync(uint32_t, uint32_t, uint32_t, void*) {
    Hold hold(snd.lock);
    SoundState& s = snd.state;
    if (s.end_mode == SND_END_REPEAT) {
        snd_play_stream(s.current_index);
    } else if (s.end_mode == SND_END_SHUFFLE) {
        // A failed try leaves current_index alone, so each new pick avoids the same entry. With a
        // single stream the pick is that stream itself, and shuffle acts as repeat.
        for (int tries = 0; tries < SND_SHUFFLE_MAX_TRIES; ++tries)
            if (snd_play_stream(shuffle_pick(snd.shuffle_random, s.current_index, s.last_stream)))
                break;
    }
}

int32_t snd_load_sample(const char* file_name) {
    Hold hold(snd.lock);
    SoundState& s = snd.state;
    if (s.sound_disabled || !file_name || s.last_sample + 1 >= SND_MAX_SAMPLES) return -1;
    // The slot is taken before the file is loaded and kept when loading fails, so one bad file
    // does not shift the numbers of the samples after it.
    s.last_sample += 1;
    const std::string path = sys_resolve_path(file_name);
    s.sample_table[s.last_sample] = {
        heap_copy(file_name),
        aud_sample_load(false, path.c_str(), 0, 0, AUD_MAX_SAMPLE_PLAYBACKS, 0)};
    return s.last_sample;
}

void snd_load_wave_folder(std::string_view folder) {
    {
        // The lock is held just long enough to read the flag; snd_load_sample takes it again for
        // each file, so the directory is read without it.
        Hold hold(snd.lock);
        if (snd.state.sound_disabled) return;
    }
    const std::string dir_path = sys_resolve_path(folder);
    DIR* dir = opendir(dir_path.empty() ? "." : dir_path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* d = readdir(dir))
        if (matches_wav(d->d_name)) names.emplace_back(d->d_name);
    closedir(dir);
    // readdir promises no order. Sorting gives the samples the same indexes on every system; the
    // comparison is by bytes, so "B.wav" comes before "a.wav".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        snd_load_sample((std::string(folder) + "\\" + name).c_str());
}

bool snd_play_sample(int32_t index) {
    Hold hold(snd.lock);
    const SoundState& s = snd.state;
    if (s.sound_disabled || index < 0 || index > s.last_sample) return false;
    const uint32_t handle = s.sample_table[index].handle;
    // A sample still sounding is stopped first, so a quick second call starts it over.
    if (is_active(handle)) aud_sample_stop(handle);
    return aud_sample_play(handle) != 0;
}

bool snd_play_sample_named(const char* name) {
    Hold hold(snd.lock);
    const SoundState& s = snd.state;
    if (s.sound_disabled || !name) return false;
    for (int32_t i = 0; i <= s.last_sample; ++i) {
        const char* stored = s.sample_table[i].name;
        // The stored name carries its folder, so only its last part is compared. The first match
        // decides the result, even when that sample cannot play; snd_play_sample takes the
        // recursive lock a second time.
        if (stored && file_part(stored) == name) return snd_play_sample(i);
    }
    return false;
}

// The number is used twice: as the environment passed to the back end and as the row that supplies
// volume, decay and damping. The bounds test also keeps negative numbers off the table.
void snd_set_eax_preset(int16_t environment) {
    Hold hold(snd.lock);
    if (snd.state.sound_disabled) return;
    if (environment >= 0 && environment < SND_EAX_PRESET_COUNT) {
        const SndEaxPreset& p = snd_eax_presets[environment];
        aud_set_eax_parameters(environment, p.volume, p.decay, p.damping);
    } else {
        aud_set_eax_parameters(-1, 0.0f, -1.0f, -1.0f);
    }
}

void snd_pause(bool paused) {
    {
        Hold hold(snd.lock);
        if (snd.state.sound_disabled) return;
    }
    // Stopping the output keeps every channel where it is.
    if (paused)
        aud_stop();
    else
        aud_start();
}

void snd_shutdown() {
    {
        Hold hold(snd.lock);
        if (snd.state.sound_disabled) return;
    }
    // Without the lock: aud_free waits for a sync that may want it.
    aud_stop();
    aud_free();
}

namespace {

// Chooses between block and file as snd_play_stream does, so a rendering opens what playback
// would. Null means there is no source or it did not open; the caller closes the renderer.
AudRenderer* open_renderer(const SndStreamEntry& e) {
    if (e.from_memory) return aud_renderer_open(true, e.source, 0, e.length);
    if (!e.source) return nullptr;
    const std::string path = sys_resolve_path(static_cast<const char*>(e.source));
    return aud_renderer_open(false, path.c_str(), 0, 0);
}

// Shifting the value writes the lowest byte first whatever the machine's own order: 44100 (0xAC44)
// in four bytes becomes 44 AC 00 00.
void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

bool snd_render_music_wav(const std::string& path, uint64_t sample_frames, const std::vector<SndMove>& moves) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = snd_render_music_to(f, sample_frames, moves) == SndRender::written;
    // fclose stands first in the condition so the file is closed even when rendering failed, and a
    // write error that shows only on closing removes the file too.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

SndRender snd_render_music_to(std::FILE* f, uint64_t sample_frames,
                              const std::vector<SndMove>& moves) {
    // The music as it stands now; the live playback goes on untouched.
    SoundState s;
    uint32_t shuffle_state;
    {
        Hold hold(snd.lock);
        if (snd.state.sound_disabled || snd.state.current_index < 0) return SndRender::no_music;
        s = snd.state;
        shuffle_state = snd.shuffle_random;
    }
    const uint64_t data_bytes = sample_frames * AUD_FRAME_BYTES;
    // The RIFF size field is 32 bits wide and holds the data plus 36 bytes. At 4 bytes a frame the
    // limit is 1073741814 frames: 4294967256 + 36 still fits, one frame more would not.
    if (sample_frames > (UINT32_MAX - 36u) / AUD_FRAME_BYTES) {
        errno = EFBIG;
        return SndRender::cannot_write;
    }
    // Opened before anything is written, so music that cannot be decoded leaves the file empty.
    AudRenderer* r = open_renderer(s.stream_table[s.current_index]);
    if (!r) return SndRender::cannot_decode;

    // The sizes can be written up front because the loop below delivers exactly sample_frames
    // frames, with silence if need be, unless a write fails. The header has 44 bytes; the RIFF
    // size leaves out the first 8, hence 36.
    std::string header;
    header += "RIFF";
    put_le(header, static_cast<uint32_t>(36 + data_bytes), 4);
    header += "WAVEfmt ";
    put_le(header, 16, 4);
    put_le(header, 1, 2); // PCM
    put_le(header, AUD_CHANNELS, 2);
    put_le(header, AUD_RATE, 4);
    put_le(header, AUD_RATE * AUD_FRAME_BYTES, 4);
    put_le(header, AUD_FRAME_BYTES, 2);
    put_le(header, 16, 2);
    header += "data";
    put_le(header, static_cast<uint32_t>(data_bytes), 4);
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();

    constexpr uint32_t CHUNK = 1u << 15;
    std::vector<int16_t> buf(2 * CHUNK);
    uint64_t done = 0;
    // True until the opened or rewound stream has given a frame. A stream that ends while it is
    // still set is not started again, which keeps empty music from looping forever.
    bool just_started = true;
    size_t next_move = 0;
    while (ok && done < sample_frames) {
        // Applies each move that is due, so of several at the same frame the last one holds. Moves
        // that come after the music has ended for good are passed over.
        for (; next_move < moves.size() && moves[next_move].at <= done; ++next_move)
            if (r) aud_renderer_set_position(r, moves[next_move].byte_position);
        // A chunk never crosses the next move: with done 0 and a move at 10000 it asks for 10000
        // frames, not 32768. Due moves are already consumed, so at least one frame is asked for.
        uint64_t until = sample_frames;
        if (next_move < moves.size()) until = std::min(until, moves[next_move].at);
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(until - done, CHUNK));
        uint32_t n = r ? aud_renderer_read(r, buf.data(), want) : 0;
        if (n > 0) just_started = false;
        if (n < want && r) {
            // The stream ended: what the end procedure would do, frame-exact.
            if (s.end_mode == SND_END_REPEAT && !just_started && aud_renderer_set_position(r, 0)) {
                just_started = true;
            } else if (s.end_mode == SND_END_SHUFFLE && !just_started) {
                // The finished decoder is closed before another is opened. The picks change only
                // the local copy of the index and of the shuffle's number, so live playback keeps
                // its own sequence.
                aud_renderer_close(r);
                r = nullptr;
                for (int tries = 0; tries < SND_SHUFFLE_MAX_TRIES && !r; ++tries) {
                    const int32_t next =
                        shuffle_pick(shuffle_state, s.current_index, s.last_stream);
                    if ((r = open_renderer(s.stream_table[next]))) s.current_index = next;
                }
                just_started = true;
            } else {
                // Ends the music for good: no end mode applies, the stream gave nothing, or it
                // could not be rewound. The rest of the file becomes silence.
                aud_renderer_close(r);
                r = nullptr;
            }
            if (r && n == 0) continue; // nothing of this chunk written yet
        }
        if (n < want && !r) {
            // Fills the missing part with silence, two samples a frame: with n 100 and want 1000,
            // samples 200 to 1999 are zeroed.
            std::fill(buf.begin() + 2 * n, buf.begin() + 2 * want, int16_t(0));
            n = want;
        }
        // 16-bit little-endian samples, as the machine stores them here.
        ok = std::fwrite(buf.data(), AUD_FRAME_BYTES, n, f) == n;
        // After a restart n can be less than want; the short piece is written as it is and the
        // next pass goes on from the new stream, without a gap.
        done += n;
    }
    // Closing the renderer may change errno, so a failed write's reason is kept across it. A flush
    // that fails returns before the old value is put back, and so reports its own reason.
    const int code = errno;
    if (r) aud_renderer_close(r);
    if (ok && std::fflush(f) != 0) return SndRender::cannot_write;
    errno = code;
    return ok ? SndRender::written : SndRender::cannot_write;
}

SoundState snd_state() {
    Hold hold(snd.lock);
    return snd.state;
}

void snd_reset() {
    Hold hold(snd.lock);
    snd.state = SoundState{};
    snd.shuffle_random = 0;
}
