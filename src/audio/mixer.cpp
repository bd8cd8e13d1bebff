// The mixer: channels, the output device, syncs and offline rendering.
//
// Design. All state of the back end is one record guarded by one mutex,
// `mix.lock`. The mixing step runs under it, either in SDL's audio callback
// (device mode) or in aud_render (offline mode); every API call takes it for
// the few operations it needs and never calls SDL's device functions while
// holding it (SDL holds its own device lock around the callback, so taking
// SDL's lock under ours could deadlock against a callback waiting for ours).
//
// A mixing step adds, in 32-bit accumulators, every playing stream (decoded
// ahead in its decoder's window) and every sample playback, runs the reverb
// on the sum and saturates to 16 bits. A stream whose decoder runs dry stops
// and queues its end syncs. Syncs never run inside the mixing step:
// - device mode: the callback only queues them and wakes the sync thread,
//   which calls them with no lock held, so a sync procedure may stop, free,
//   create and start streams (the sound layer restarts its music this way);
// - offline mode: a step is cut at the frame where a stream ends, the lock
//   is released, the syncs run on the caller's thread, and mixing goes on,
//   so a restarted stream follows its end without a gap and a rendered mix
//   is exactly repeatable.
// A device-mode restart therefore comes at the next callback, at most one
// device buffer (1024 frames) after the end.
//
// Handles: kind in the top 4 bits, a running serial below (never 0).
#include "audio/audio_local.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t KIND_STREAM = 1, KIND_SAMPLE = 2, KIND_PLAYBACK = 3, KIND_SYNC = 4;
constexpr uint32_t MIX_CHUNK = 1024; // frames per mixing step
constexpr uint16_t DEVICE_BUFFER_FRAMES = 1024;
constexpr int32_t ACC_LIMIT = 1 << 24; // accumulators saturate here long before overflow
constexpr int MAX_STALLS = 8;          // offline: syncs in a row that restart an empty stream

struct Sync {
    uint32_t handle;
    AudSyncProc proc;
    void* user;
};

struct PendingSync {
    AudSyncProc proc;
    uint32_t sync;
    uint32_t channel;
    void* user;
};

struct Peaks {
    uint64_t block = 0;
    uint16_t left = 0, right = 0;

    void add(uint64_t current, const int16_t* frames, size_t count) {
        if (block != current) left = right = 0, block = current;
        for (size_t i = 0; i < count; ++i) {
            left = std::max<uint16_t>(
                left, static_cast<uint16_t>(std::abs(static_cast<int>(frames[2 * i]))));
            right = std::max<uint16_t>(
                right, static_cast<uint16_t>(std::abs(static_cast<int>(frames[2 * i + 1]))));
        }
    }
    uint32_t packed(uint64_t current) const {
        return block == current ? (static_cast<uint32_t>(right) << 16) | left : 0;
    }
};

struct Stream {
    uint32_t handle = 0;
    AudDecoderPtr decoder;
    uint32_t state = AUD_ACTIVE_STOPPED;
    std::vector<Sync> syncs;
    Peaks peaks;
};

struct Sample {
    uint32_t handle = 0;
    std::vector<int16_t> frames; // stereo
    uint32_t max_playbacks = 1;
    uint32_t playing = 0;
    Peaks peaks;
};

struct Playback {
    uint32_t handle;
    Sample* sample;
    size_t position; // frames
};

struct Mixer {
    std::mutex lock;
    std::condition_variable sync_wake;

    bool offline_chosen = false;
    bool initialised = false;
    bool busy = false; // aud_init or aud_free in progress
    bool offline = false;
    bool output_on = false;
    SDL_AudioDeviceID device = 0;
    uint32_t buffer_frames = 0;

    std::thread sync_thread;
    bool sync_quit = false;
    std::vector<PendingSync> pending, running;

    uint32_t serial = 0;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<std::unique_ptr<Sample>> samples;
    std::vector<Playback> playbacks;

    AudReverb reverb;
    bool reverb_ready = false;
    std::vector<int32_t> acc;
    uint64_t block = 0;
    uint64_t mixed_frames = 0;
    uint32_t reported_version = AUD_VERSION;
};
Mixer mix;

thread_local std::string last_error;

template <typename T> T fail(const std::string& why, T result) {
    last_error = why;
    return result;
}

uint32_t new_handle(uint32_t kind) {
    mix.serial = (mix.serial + 1) & 0x0FFFFFFFu;
    if (mix.serial == 0) mix.serial = 1;
    return (kind << 28) | mix.serial;
}
uint32_t kind_of(uint32_t handle) {
    return handle >> 28;
}

Stream* find_stream(uint32_t handle) {
    if (kind_of(handle) != KIND_STREAM) return nullptr;
    for (auto& s : mix.streams)
        if (s->handle == handle) return s.get();
    return nullptr;
}

Sample* find_sample(uint32_t handle) {
    if (kind_of(handle) != KIND_SAMPLE) return nullptr;
    for (auto& s : mix.samples)
        if (s->handle == handle) return s.get();
    return nullptr;
}

Playback* find_playback(uint32_t handle) {
    if (kind_of(handle) != KIND_PLAYBACK) return nullptr;
    for (auto& p : mix.playbacks)
        if (p.handle == handle) return &p;
    return nullptr;
}

inline void add_frames(int32_t* acc, const int16_t* frames, size_t count) {
    for (size_t i = 0; i < 2 * count; ++i)
        acc[i] = std::clamp(acc[i] + frames[i], -ACC_LIMIT, ACC_LIMIT);
}

void end_stream(Stream& s) {
    s.state = AUD_ACTIVE_STOPPED;
    for (const Sync& y : s.syncs)
        mix.pending.push_back({y.proc, y.handle, s.handle, y.user});
}

// Mixes up to `frames` (at most MIX_CHUNK) frames into `out`. With `cut`,
// the step ends where the first playing stream ends, so its syncs can run
// before the frames after it are mixed. Returns the frames mixed.
uint32_t mix_step(int16_t* out, uint32_t frames, bool cut) {
    uint32_t n = frames;
    if (cut)
        for (auto& s : mix.streams)
            if (s->state == AUD_ACTIVE_PLAYING)
                n = std::min<uint32_t>(
                    n, static_cast<uint32_t>(aud_decoder_fill(*s->decoder, frames)));

    int32_t* acc = mix.acc.data();
    std::fill(acc, acc + 2 * n, 0);
    for (auto& s : mix.streams) {
        if (s->state != AUD_ACTIVE_PLAYING) continue;
        AudDecoder& d = *s->decoder;
        const size_t ready = std::min<size_t>(aud_decoder_fill(d, n), n);
        const int16_t* src = aud_decoder_frames(d);
        add_frames(acc, src, ready);
        s->peaks.add(mix.block, src, ready);
        aud_decoder_consume(d, ready);
        // Look one frame ahead so an end that falls on the step's last
        // frame is seen now rather than one step later.
        if (aud_decoder_fill(d, 1) == 0 && aud_decoder_ended(d)) end_stream(*s);
    }
    for (size_t i = 0; i < mix.playbacks.size();) {
        Playback& p = mix.playbacks[i];
        const size_t total = p.sample->frames.size() / 2;
        const size_t count = std::min<size_t>(n, total - p.position);
        const int16_t* src = p.sample->frames.data() + 2 * p.position;
        add_frames(acc, src, count);
        p.sample->peaks.add(mix.block, src, count);
        p.position += count;
        if (p.position >= total) {
            p.sample->playing--;
            p = mix.playbacks.back();
            mix.playbacks.pop_back();
        } else {
            ++i;
        }
    }
    aud_reverb_process(mix.reverb, acc, n);
    for (size_t i = 0; i < 2 * n; ++i)
        out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    mix.mixed_frames += n;
    return n;
}

void audio_callback(void*, Uint8* stream, int len) {
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    const uint32_t frames = static_cast<uint32_t>(len) / AUD_FRAME_BYTES;
    std::lock_guard<std::mutex> hold(mix.lock);
    if (!mix.initialised || !mix.output_on) {
        std::memset(stream, 0, static_cast<size_t>(len));
        mix.mixed_frames += frames;
        return;
    }
    ++mix.block;
    for (uint32_t done = 0; done < frames;)
        done += mix_step(out + 2 * done, std::min(MIX_CHUNK, frames - done), false);
    if (!mix.pending.empty()) mix.sync_wake.notify_one();
}

// Runs the queued syncs with the lock released; `hold` is locked again
// afterwards.
void run_pending(std::unique_lock<std::mutex>& hold) {
    std::swap(mix.pending, mix.running);
    hold.unlock();
    for (const PendingSync& p : mix.running)
        p.proc(p.sync, p.channel, 0, p.user);
    hold.lock();
    mix.running.clear();
}

void sync_loop() {
    std::unique_lock<std::mutex> hold(mix.lock);
    for (;;) {
        mix.sync_wake.wait(hold, [] { return mix.sync_quit || !mix.pending.empty(); });
        if (mix.sync_quit) break;
        run_pending(hold);
    }
}

bool read_file_range(const char* name, uint64_t offset, uint64_t length,
                     std::vector<uint8_t>& bytes) {
    std::string error;
    FILE* f = aud_open_read(name, error);
    if (!f) return fail(error, false);
    const std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return fail("cannot read " + std::string(name), false);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (offset > size || (length != 0 && length > size - offset))
        return fail(std::string(name) + ": the range lies beyond the end of the file", false);
    const uint64_t count = length != 0 ? length : size - offset;
    if (count > AUD_MAX_SAMPLE_FILE_BYTES)
        return fail(std::string(name) + " is too large for a sample", false);
    bytes.resize(static_cast<size_t>(count));
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        return fail("cannot read " + std::string(name), false);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Library and output.

uint32_t aud_get_version() {
    std::lock_guard<std::mutex> hold(mix.lock);
    return mix.reported_version;
}

void aud_set_reported_version(uint32_t version) {
    std::lock_guard<std::mutex> hold(mix.lock);
    mix.reported_version = version;
}

void aud_set_offline(bool offline) {
    std::lock_guard<std::mutex> hold(mix.lock);
    mix.offline_chosen = offline;
}

bool aud_is_offline() {
    std::lock_guard<std::mutex> hold(mix.lock);
    return mix.offline_chosen;
}

const char* aud_last_error() {
    return last_error.c_str();
}

void aud_set_last_error(const std::string& why) {
    last_error = why;
}

bool aud_init(int32_t device, uint32_t freq, uint32_t channels, void*) {
    bool offline;
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        if (mix.initialised || mix.busy)
            return fail("the audio output is already initialised", false);
        if (freq != AUD_RATE || channels != AUD_CHANNELS)
            return fail("only 44100 Hz stereo output is offered", false);
        if (!mix.reverb_ready) {
            aud_reverb_init(mix.reverb);
            mix.reverb_ready = true;
        }
        mix.acc.assign(2 * MIX_CHUNK, 0);
        mix.pending.reserve(256);
        mix.running.reserve(256);
        offline = mix.offline_chosen;
        if (offline) {
            mix.initialised = true;
            mix.offline = true;
            mix.output_on = false;
            mix.buffer_frames = 0;
            mix.mixed_frames = 0;
            return true;
        }
        mix.busy = true;
    }

    auto give_up = [](const std::string& why) {
        std::lock_guard<std::mutex> hold(mix.lock);
        mix.busy = false;
        return fail(why, false);
    };
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return give_up(std::string("no audio driver: ") + SDL_GetError());
    const char* name = nullptr;
    if (device != 0) {
        const int count = SDL_GetNumAudioDevices(0);
        if (device < 0 || device > count) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return give_up("no audio device " + std::to_string(device));
        }
        name = SDL_GetAudioDeviceName(device - 1, 0);
    }
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(AUD_RATE);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(AUD_CHANNELS);
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = audio_callback;
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (id == 0) {
        const std::string why = std::string("cannot open the audio device: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return give_up(why);
    }
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        mix.device = id;
        mix.buffer_frames = have.samples;
        mix.initialised = true;
        mix.offline = false;
        mix.output_on = false;
        mix.sync_quit = false;
        mix.mixed_frames = 0;
        mix.busy = false;
        mix.sync_thread = std::thread(sync_loop);
    }
    SDL_PauseAudioDevice(id, 0);
    return true;
}

uint32_t aud_device_buffer_frames() {
    std::lock_guard<std::mutex> hold(mix.lock);
    return mix.buffer_frames;
}

bool aud_start() {
    std::lock_guard<std::mutex> hold(mix.lock);
    if (!mix.initialised) return fail("the audio output is not initialised", false);
    mix.output_on = true;
    return true;
}

bool aud_stop() {
    std::lock_guard<std::mutex> hold(mix.lock);
    if (!mix.initialised) return fail("the audio output is not initialised", false);
    mix.output_on = false;
    return true;
}

bool aud_free() {
    SDL_AudioDeviceID device;
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        if (!mix.initialised || mix.busy) return fail("the audio output is not initialised", false);
        mix.busy = true;
        device = mix.device;
    }
    // Closing waits for a running callback; our lock is not held here.
    if (device) SDL_CloseAudioDevice(device);
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        mix.sync_quit = true;
    }
    mix.sync_wake.notify_all();
    if (mix.sync_thread.joinable()) {
        if (mix.sync_thread.get_id() == std::this_thread::get_id())
            mix.sync_thread.detach();
        else
            mix.sync_thread.join();
    }
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        mix.playbacks.clear();
        mix.streams.clear();
        mix.samples.clear();
        mix.pending.clear();
        mix.initialised = false;
        mix.offline = false;
        mix.output_on = false;
        mix.device = 0;
        mix.buffer_frames = 0;
        mix.busy = false;
        aud_reverb_set(mix.reverb, -1, 0.0f, 1.493f, 0.5f);
        mix.reverb.params.environment = -1;
    }
    if (device) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}

namespace {

// A process may end while the output is open: an exit on a failure path, or
// one that a library makes on its own. A sync thread still running then
// would end it by std::terminate instead, so the output is closed and the
// thread joined among the static objects' ends (this one is made after
// `mix`, so it ends first). aud_free is not called when there is nothing to
// free: its failure would write this thread's error text, gone by now.
struct CloseAtEnd {
    ~CloseAtEnd() {
        bool open = false;
        {
            std::lock_guard<std::mutex> hold(mix.lock);
            open = mix.initialised && !mix.busy;
        }
        if (open) aud_free();
    }
};
CloseAtEnd close_at_end;

} // namespace

// ---------------------------------------------------------------------------
// Streams.

uint32_t aud_stream_create_file(bool from_memory, const void* source, uint64_t offset,
                                uint64_t length, uint32_t) {
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        if (!mix.initialised) return fail("the audio output is not initialised", 0u);
    }
    std::string error;
    AudDecoderPtr decoder = aud_decoder_open(from_memory, source, offset, length, error);
    if (!decoder) return fail(error, 0u);
    auto s = std::make_unique<Stream>();
    s->decoder = std::move(decoder);
    std::lock_guard<std::mutex> hold(mix.lock);
    if (!mix.initialised) return fail("the audio output is not initialised", 0u);
    s->handle = new_handle(KIND_STREAM);
    const uint32_t handle = s->handle;
    mix.streams.push_back(std::move(s));
    return handle;
}

bool aud_stream_free(uint32_t stream) {
    std::unique_ptr<Stream> gone;
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        auto it = std::find_if(mix.streams.begin(), mix.streams.end(),
                               [&](const auto& s) { return s->handle == stream; });
        if (it == mix.streams.end()) return fail("no such stream", false);
        gone = std::move(*it);
        mix.streams.erase(it);
    }
    return true; // the decoder closes here, outside the lock
}

bool aud_stream_play(uint32_t stream, bool flush, uint32_t) {
    std::lock_guard<std::mutex> hold(mix.lock);
    Stream* s = find_stream(stream);
    if (!s) return fail("no such stream", false);
    if (flush && !aud_decoder_seek(*s->decoder, 0)) return fail("the stream cannot restart", false);
    s->state = AUD_ACTIVE_PLAYING;
    return true;
}

// ---------------------------------------------------------------------------
// Channels.

uint32_t aud_channel_set_sync(uint32_t channel, uint32_t type, uint64_t, AudSyncProc proc,
                              void* user) {
    std::lock_guard<std::mutex> hold(mix.lock);
    Stream* s = find_stream(channel);
    if (!s) return fail("no such stream", 0u);
    if (type != AUD_SYNC_END || !proc) return fail("only end-of-stream syncs are offered", 0u);
    const uint32_t handle = new_handle(KIND_SYNC);
    s->syncs.push_back({handle, proc, user});
    return handle;
}

uint32_t aud_channel_is_active(uint32_t handle) {
    std::lock_guard<std::mutex> hold(mix.lock);
    if (Stream* s = find_stream(handle)) return s->state;
    if (Sample* s = find_sample(handle))
        return s->playing > 0 ? AUD_ACTIVE_PLAYING : AUD_ACTIVE_STOPPED;
    if (find_playback(handle)) return AUD_ACTIVE_PLAYING;
    if (kind_of(handle) == KIND_PLAYBACK) return AUD_ACTIVE_STOPPED; // played out
    return fail("no such channel", AUD_ACTIVE_STOPPED);
}

bool aud_channel_stop(uint32_t handle) {
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        if (Stream* s = find_stream(handle)) {
            s->state = AUD_ACTIVE_STOPPED;
            return true;
        }
        if (Playback* p = find_playback(handle)) {
            p->sample->playing--;
            *p = mix.playbacks.back();
            mix.playbacks.pop_back();
            return true;
        }
    }
    if (kind_of(handle) == KIND_SAMPLE) return aud_sample_stop(handle);
    return fail("no such channel", false);
}

bool aud_channel_set_position(uint32_t channel, int64_t byte_position) {
    std::lock_guard<std::mutex> hold(mix.lock);
    Stream* s = find_stream(channel);
    if (!s) return fail("no such stream", false);
    if (byte_position < 0) return fail("a negative position", false);
    const int64_t frame = byte_position / AUD_FRAME_BYTES;
    if (frame > aud_decoder_length(*s->decoder))
        return fail("the position lies beyond the stream", false);
    if (!aud_decoder_seek(*s->decoder, frame)) return fail("the stream cannot move there", false);
    return true;
}

int64_t aud_channel_get_position(uint32_t channel) {
    std::lock_guard<std::mutex> hold(mix.lock);
    Stream* s = find_stream(channel);
    if (!s) return fail("no such stream", int64_t(-1));
    return aud_decoder_position(*s->decoder) * AUD_FRAME_BYTES;
}

int64_t aud_channel_get_length(uint32_t channel) {
    std::lock_guard<std::mutex> hold(mix.lock);
    Stream* s = find_stream(channel);
    if (!s) return fail("no such stream", int64_t(-1));
    return aud_decoder_length(*s->decoder) * AUD_FRAME_BYTES;
}

uint32_t aud_channel_get_level(uint32_t channel) {
    std::lock_guard<std::mutex> hold(mix.lock);
    if (Stream* s = find_stream(channel))
        return s->state == AUD_ACTIVE_PLAYING ? s->peaks.packed(mix.block) : 0;
    Sample* sample = find_sample(channel);
    if (!sample)
        if (Playback* p = find_playback(channel)) sample = p->sample;
    if (sample) return sample->playing > 0 ? sample->peaks.packed(mix.block) : 0;
    return fail("no such channel", 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Samples.

uint32_t aud_sample_load(bool from_memory, const void* source, uint64_t offset, uint64_t length,
                         uint32_t max_playbacks, uint32_t) {
    {
        std::lock_guard<std::mutex> hold(mix.lock);
        if (!mix.initialised) return fail("the audio output is not initialised", 0u);
    }
    if (max_playbacks < 1 || max_playbacks > AUD_MAX_SAMPLE_PLAYBACKS)
        return fail("a sample plays 1 to 65535 times at once", 0u);
    if (!source) return fail("no sample source given", 0u);
    std::vector<uint8_t> file_bytes;
    const uint8_t* data;
    size_t size;
    if (from_memory) {
        if (length == 0 || length > AUD_MAX_SAMPLE_FILE_BYTES)
            return fail("bad sample block length", 0u);
        data = static_cast<const uint8_t*>(source) + offset;
        size = static_cast<size_t>(length);
    } else {
        if (!read_file_range(static_cast<const char*>(source), offset, length, file_bytes))
            return 0;
        data = file_bytes.data();
        size = file_bytes.size();
    }
    auto s = std::make_unique<Sample>();
    std::string error;
    if (!aud_wav_decode(data, size, s->frames, error)) return fail(error, 0u);
    s->max_playbacks = max_playbacks;
    std::lock_guard<std::mutex> hold(mix.lock);
    if (!mix.initialised) return fail("the audio output is not initialised", 0u);
    s->handle = new_handle(KIND_SAMPLE);
    const uint32_t handle = s->handle;
    mix.samples.push_back(std::move(s));
    return handle;
}

uint32_t aud_sample_play(uint32_t sample) {
    std::lock_guard<std::mutex> hold(mix.lock);
    Sample* s = find_sample(sample);
    if (!s) return fail("no such sample", 0u);
    if (s->playing >= s->max_playbacks) return fail("every playback of the sample is in use", 0u);
    const uint32_t handle = new_handle(KIND_PLAYBACK);
    mix.playbacks.push_back({handle, s, 0});
    s->playing++;
    return handle;
}

bool aud_sample_stop(uint32_t sample) {
    std::lock_guard<std::mutex> hold(mix.lock);
    Sample* s = find_sample(sample);
    if (!s) return fail("no such sample", false);
    std::erase_if(mix.playbacks, [&](const Playback& p) { return p.sample == s; });
    s->playing = 0;
    return true;
}

bool aud_sample_free(uint32_t sample) {
    std::lock_guard<std::mutex> hold(mix.lock);
    auto it = std::find_if(mix.samples.begin(), mix.samples.end(),
                           [&](const auto& s) { return s->handle == sample; });
    if (it == mix.samples.end()) return fail("no such sample", false);
    Sample* s = it->get();
    std::erase_if(mix.playbacks, [&](const Playback& p) { return p.sample == s; });
    mix.samples.erase(it);
    return true;
}

// ---------------------------------------------------------------------------
// Reverb.

bool aud_set_eax_parameters(int32_t environment, float volume, float decay, float damping) {
    std::lock_guard<std::mutex> hold(mix.lock);
    if (!mix.initialised) return fail("the audio output is not initialised", false);
    if (!aud_reverb_set(mix.reverb, environment, volume, decay, damping))
        return fail("no such environment", false);
    return true;
}

AudEaxParameters aud_get_eax_parameters() {
    std::lock_guard<std::mutex> hold(mix.lock);
    return mix.reverb.params;
}

// ---------------------------------------------------------------------------
// Offline rendering.

uint32_t aud_render(int16_t* out, uint32_t frames) {
    std::unique_lock<std::mutex> hold(mix.lock);
    if (!mix.initialised || !mix.offline) return fail("no offline output is initialised", 0u);
    if (!mix.output_on) {
        std::memset(out, 0, static_cast<size_t>(frames) * AUD_FRAME_BYTES);
        mix.mixed_frames += frames;
        return frames;
    }
    ++mix.block;
    int stalls = 0;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n =
            mix_step(out + 2 * done, std::min(MIX_CHUNK, frames - done), stalls <= MAX_STALLS);
        done += n;
        stalls = n ? 0 : stalls + 1;
        if (!mix.pending.empty()) run_pending(hold);
        if (!mix.initialised || !mix.output_on) {
            // A sync procedure stopped or freed the output: the rest is silence.
            std::memset(out + 2 * done, 0, static_cast<size_t>(frames - done) * AUD_FRAME_BYTES);
            break;
        }
    }
    return frames;
}

uint64_t aud_mixed_frames() {
    std::lock_guard<std::mutex> hold(mix.lock);
    return mix.mixed_frames;
}
