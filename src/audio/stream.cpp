// The stream decoder: Ogg Vorbis from a file or a memory block, turned into
// 44 100 Hz 16-bit stereo frames behind a look-ahead window.
//
// Sources at 44 100 Hz go straight through; other rates are converted by
// linear interpolation, where output frame k is taken at source position
// k x rate / 44100 computed exactly in integers, so a seek lands on the same
// samples that playing from the start would give. Mono is doubled; of a
// surround stream the front left and right channels are kept. Samples are
// converted from float exactly as libvorbisfile's own 16-bit reader does,
// so a 44 100 Hz stereo stream plays bit-identical to that reader.
#include "audio/audio_local.h"

#include <vorbis/vorbisfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Consecutive decode errors (holes in the data) after which a stream is
// taken to have ended.
constexpr int MAX_DECODE_ERRORS = 64;
// Frames asked of libvorbisfile per call.
constexpr size_t DECODE_CHUNK = 1024;

// A bounded view of the source bytes [base, base + size) of a file or a
// memory block, with the position libvorbisfile reads at.
struct Source {
    const uint8_t* memory = nullptr;
    FILE* file = nullptr;
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t pos = 0;
};

size_t source_read(void* ptr, size_t size, size_t nmemb, void* data) {
    Source& s = *static_cast<Source*>(data);
    if (size == 0 || nmemb == 0 || s.pos >= s.size) return 0;
    const uint64_t left = s.size - s.pos;
    uint64_t want = static_cast<uint64_t>(nmemb);
    if (want > left / size) want = left / size;
    if (want == 0) return 0;
    const uint64_t bytes = want * size;
    if (s.memory) {
        std::memcpy(ptr, s.memory + s.base + s.pos, bytes);
        s.pos += bytes;
        return static_cast<size_t>(want);
    }
    if (fseeko(s.file, static_cast<off_t>(s.base + s.pos), SEEK_SET) != 0) return 0;
    const size_t got = fread(ptr, 1, static_cast<size_t>(bytes), s.file);
    s.pos += got;
    return got / size;
}

int source_seek(void* data, ogg_int64_t offset, int whence) {
    Source& s = *static_cast<Source*>(data);
    int64_t from = 0;
    if (whence == SEEK_CUR)
        from = static_cast<int64_t>(s.pos);
    else if (whence == SEEK_END)
        from = static_cast<int64_t>(s.size);
    else if (whence != SEEK_SET)
        return -1;
    if (offset > 0 && from > INT64_MAX - offset) return -1;
    const int64_t to = from + offset;
    if (to < 0 || static_cast<uint64_t>(to) > s.size) return -1;
    s.pos = static_cast<uint64_t>(to);
    return 0;
}

long source_tell(void* data) {
    return static_cast<long>(static_cast<Source*>(data)->pos);
}

} // namespace

struct AudDecoder {
    Source src;
    OggVorbis_File vf{};
    bool vf_open = false;
    uint32_t rate = 0;
    int channels = 0;
    int64_t source_total = 0; // source frames
    int64_t length = 0;       // output frames

    // Ready output frames [head, tail) of `out` (interleaved stereo).
    std::vector<int16_t> out;
    size_t head = 0, tail = 0;
    int64_t position = 0; // output frames consumed
    int64_t produced = 0; // output frames decoded: position + tail - head
    bool source_done = false;

    // Rate conversion: source frames [in_base, in_base + in_count).
    std::vector<int16_t> in;
    size_t in_count = 0;
    int64_t in_base = 0;

    ~AudDecoder() {
        if (vf_open) ov_clear(&vf);
        if (src.file) std::fclose(src.file);
    }
};

void AudDecoderDeleter::operator()(AudDecoder* d) const {
    delete d;
}

int16_t aud_float_to_s16(float x) {
    if (!(x == x)) return -32768; // NaN converts to the lowest value, as the x86 conversion does
    const long v = std::lrintf(x * 32768.f);
    return static_cast<int16_t>(std::clamp<long>(v, -32768, 32767));
}

namespace {

// Decodes up to `max_frames` source frames into `dst` as stereo; 0 at the
// end of the source (or after too many decode errors).
size_t decode_source(AudDecoder& d, int16_t* dst, size_t max_frames) {
    for (int errors = 0; errors < MAX_DECODE_ERRORS;) {
        float** pcm = nullptr;
        int link = 0;
        const long n =
            ov_read_float(&d.vf, &pcm, static_cast<int>(std::min(max_frames, DECODE_CHUNK)), &link);
        if (n == 0) return 0;
        if (n < 0) {
            if (n == OV_HOLE) {
                ++errors;
                continue;
            }
            return 0;
        }
        const vorbis_info* vi = ov_info(&d.vf, link);
        const int ch = vi ? vi->channels : 0;
        if (ch <= 0 || !pcm) return 0;
        // Front left and right: L C R orders for 3 and 5+ channels.
        const float* left = pcm[0];
        const float* right = ch == 1 ? pcm[0] : (ch == 3 || ch >= 5) ? pcm[2] : pcm[1];
        for (long i = 0; i < n; ++i) {
            dst[2 * i] = aud_float_to_s16(left[i]);
            dst[2 * i + 1] = aud_float_to_s16(right[i]);
        }
        return static_cast<size_t>(n);
    }
    return 0;
}

// Moves the ready frames to the front of the window.
void compact(AudDecoder& d) {
    if (d.head == 0) return;
    const size_t ready = d.tail - d.head;
    std::memmove(d.out.data(), d.out.data() + 2 * d.head, ready * 2 * sizeof(int16_t));
    d.head = 0;
    d.tail = ready;
}

void fill_direct(AudDecoder& d, size_t want) {
    const size_t capacity = d.out.size() / 2;
    while (d.tail - d.head < want && !d.source_done) {
        if (capacity - d.tail < DECODE_CHUNK) compact(d);
        const int64_t left = d.length - d.produced;
        const size_t room =
            std::min<size_t>(capacity - d.tail, static_cast<size_t>(std::max<int64_t>(left, 0)));
        const size_t n = room ? decode_source(d, d.out.data() + 2 * d.tail, room) : 0;
        if (n == 0) {
            d.source_done = true;
            break;
        }
        d.tail += n;
        d.produced += static_cast<int64_t>(n);
    }
}

// Makes source frame `index` (and the one after, when it exists) present in
// the conversion window; false when the source ends before `index`.
bool need_source(AudDecoder& d, int64_t index) {
    const size_t capacity = d.in.size() / 2;
    while (index + 1 >= d.in_base + static_cast<int64_t>(d.in_count)) {
        // Keep from `index` on; drop what lies before it.
        const int64_t drop = std::min<int64_t>(index - d.in_base, static_cast<int64_t>(d.in_count));
        if (drop > 0 && capacity - d.in_count < DECODE_CHUNK) {
            std::memmove(d.in.data(), d.in.data() + 2 * drop,
                         (d.in_count - drop) * 2 * sizeof(int16_t));
            d.in_count -= static_cast<size_t>(drop);
            d.in_base += drop;
        }
        const size_t n = decode_source(d, d.in.data() + 2 * d.in_count, capacity - d.in_count);
        if (n == 0) break;
        d.in_count += n;
    }
    return index < d.in_base + static_cast<int64_t>(d.in_count);
}

void fill_converted(AudDecoder& d, size_t want) {
    const size_t capacity = d.out.size() / 2;
    while (d.tail - d.head < want && !d.source_done) {
        if (d.tail == capacity) compact(d);
        if (d.produced >= d.length) {
            d.source_done = true;
            break;
        }
        const int64_t k = d.produced;
        const int64_t scaled = k * static_cast<int64_t>(d.rate); // < 2^32 x 2^20
        const int64_t index = scaled / AUD_RATE;
        const int64_t frac = scaled % AUD_RATE;
        if (!need_source(d, index)) {
            d.source_done = true;
            break;
        }
        const int16_t* a = d.in.data() + 2 * (index - d.in_base);
        const bool has_next = index + 1 < d.in_base + static_cast<int64_t>(d.in_count);
        const int16_t* b = has_next ? a + 2 : a;
        int16_t* o = d.out.data() + 2 * d.tail;
        for (int c = 0; c < 2; ++c) {
            const int64_t v = static_cast<int64_t>(a[c]) * AUD_RATE + (b[c] - a[c]) * frac;
            // Round half away from zero on the scaled value.
            const int64_t r =
                v >= 0 ? (v + AUD_RATE / 2) / AUD_RATE : -((-v + AUD_RATE / 2) / AUD_RATE);
            o[c] = static_cast<int16_t>(std::clamp<int64_t>(r, -32768, 32767));
        }
        ++d.tail;
        ++d.produced;
    }
}

bool seek_source(AudDecoder& d, int64_t frame) {
    const int64_t source_frame =
        d.rate == AUD_RATE ? frame
                           : frame * static_cast<int64_t>(d.rate) / static_cast<int64_t>(AUD_RATE);
    if (ov_pcm_seek(&d.vf, std::min(source_frame, d.source_total)) != 0) return false;
    d.head = d.tail = 0;
    d.in_count = 0;
    d.in_base = source_frame;
    d.position = d.produced = frame;
    d.source_done = false;
    return true;
}

} // namespace

AudDecoderPtr aud_decoder_open(bool from_memory, const void* source, uint64_t offset,
                               uint64_t length, std::string& error) {
    AudDecoderPtr d(new AudDecoder);
    if (!source) {
        error = "no stream source given";
        return nullptr;
    }
    if (from_memory) {
        if (length == 0) {
            error = "the memory block is empty";
            return nullptr;
        }
        if (offset > UINT64_MAX - length) {
            error = "the memory range overflows";
            return nullptr;
        }
        d->src.memory = static_cast<const uint8_t*>(source);
        d->src.base = offset;
        d->src.size = length;
    } else {
        const char* name = static_cast<const char*>(source);
        d->src.file = std::fopen(name, "rb");
        if (!d->src.file) {
            error = std::string("cannot open ") + name + ": " + std::strerror(errno);
            return nullptr;
        }
        struct stat st;
        if (fstat(fileno(d->src.file), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = std::string(name) + " is not a regular file";
            return nullptr;
        }
        const uint64_t file_size = static_cast<uint64_t>(st.st_size);
        if (offset > file_size || (length != 0 && length > file_size - offset)) {
            error = std::string(name) + ": the range lies beyond the end of the file";
            return nullptr;
        }
        d->src.base = offset;
        d->src.size = length != 0 ? length : file_size - offset;
    }

    const ov_callbacks callbacks = {source_read, source_seek, nullptr, source_tell};
    if (ov_open_callbacks(&d->src, &d->vf, nullptr, 0, callbacks) != 0) {
        error = "not an Ogg Vorbis stream";
        return nullptr;
    }
    d->vf_open = true;
    if (!ov_seekable(&d->vf)) {
        error = "the Ogg Vorbis stream cannot be positioned";
        return nullptr;
    }
    const vorbis_info* vi = ov_info(&d->vf, 0);
    if (!vi || vi->channels < 1 || vi->rate < static_cast<long>(AUD_MIN_SOURCE_RATE) ||
        vi->rate > static_cast<long>(AUD_MAX_SOURCE_RATE)) {
        error = "unsupported sample rate or channel count";
        return nullptr;
    }
    d->rate = static_cast<uint32_t>(vi->rate);
    d->channels = vi->channels;
    const long links = ov_streams(&d->vf);
    for (long i = 1; i < links; ++i) {
        const vorbis_info* li = ov_info(&d->vf, static_cast<int>(i));
        if (!li || li->rate != vi->rate || li->channels < 1) {
            error = "the stream's links differ in sample rate";
            return nullptr;
        }
    }
    const ogg_int64_t total = ov_pcm_total(&d->vf, -1);
    if (total <= 0) {
        error = "the Ogg Vorbis stream holds no audio";
        return nullptr;
    }
    // Output length = ceil(total x 44100 / rate), checked before it is used.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(total) * AUD_RATE;
    const unsigned __int128 out_frames = (scaled + d->rate - 1) / d->rate;
    if (out_frames > static_cast<unsigned __int128>(AUD_MAX_STREAM_FRAMES)) {
        error = "the stream is too long";
        return nullptr;
    }
    d->source_total = total;
    d->length = static_cast<int64_t>(out_frames);
    d->out.assign(2 * (AUD_DECODER_WINDOW + DECODE_CHUNK), 0);
    if (d->rate != AUD_RATE) d->in.assign(2 * 2 * DECODE_CHUNK, 0);
    return d;
}

size_t aud_decoder_fill(AudDecoder& d, size_t want) {
    want = std::min(want, AUD_DECODER_WINDOW);
    if (d.rate == AUD_RATE)
        fill_direct(d, want);
    else
        fill_converted(d, want);
    return d.tail - d.head;
}

const int16_t* aud_decoder_frames(const AudDecoder& d) {
    return d.out.data() + 2 * d.head;
}

void aud_decoder_consume(AudDecoder& d, size_t frames) {
    frames = std::min(frames, d.tail - d.head);
    d.head += frames;
    d.position += static_cast<int64_t>(frames);
    if (d.head == d.tail) d.head = d.tail = 0;
}

bool aud_decoder_ended(const AudDecoder& d) {
    return d.source_done && d.head == d.tail;
}

int64_t aud_decoder_position(const AudDecoder& d) {
    return d.position;
}
int64_t aud_decoder_length(const AudDecoder& d) {
    return d.length;
}
uint32_t aud_decoder_source_rate(const AudDecoder& d) {
    return d.rate;
}
int aud_decoder_source_channels(const AudDecoder& d) {
    return d.channels;
}

bool aud_decoder_seek(AudDecoder& d, int64_t frame) {
    if (frame < 0 || frame > d.length) return false;
    const int64_t old = d.position;
    if (seek_source(d, frame)) return true;
    // Stay where the stream was; if even that fails, the stream has ended.
    if (!seek_source(d, old)) {
        d.head = d.tail = 0;
        d.source_done = true;
    }
    return false;
}
