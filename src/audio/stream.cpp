// The stream decoder: Ogg Vorbis or WAV from a file or a memory block,
// turned into 44 100 Hz 16-bit stereo frames behind a look-ahead window.
//
// A WAV file (RIFF "WAVE") holds PCM of 8 (unsigned), 16, 24 or 32 bits or
// IEEE floats of 32 or 64 bits, plain or in the extensible format; its
// header is read chunk by chunk up to the "data" chunk, whose samples are
// then read straight from the source as they are needed. A data chunk that
// claims more bytes than the source holds is a truncated file and refused.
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FILE* aud_open_read(const char* name, std::string& error) {
    struct stat st;
    if (stat(name, &st) != 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return nullptr;
    }
    const int fd =
        S_ISREG(st.st_mode) ? open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (S_ISREG(st.st_mode) && fd < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return nullptr;
    }
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        error = std::string(name) + " is not a regular file";
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        close(fd);
    }
    return f;
}

// A WAV file's sample layout.
struct WavFormat {
    uint16_t encoding = 0; // WAV_PCM or WAV_FLOAT
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint16_t block = 0; // bytes per frame: channels x bits / 8
};
constexpr uint16_t WAV_PCM = 1, WAV_FLOAT = 3, WAV_EXTENSIBLE = 0xFFFE;
// The most channels a WAV stream may have (the front left and right play).
constexpr uint16_t WAV_MAX_CHANNELS = 16;
// Chunks read before the data chunk before the file is taken as no WAV.
constexpr int WAV_MAX_CHUNKS = 1024;

struct AudDecoder {
    Source src;
    bool wav = false; // else Ogg Vorbis
    WavFormat format;
    std::vector<uint8_t> raw; // WAV: the bytes of one decoded chunk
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

// One sample of a WAV frame as 16 bits. Floats are converted as Vorbis
// samples are; one that is no finite number is silence.
int16_t wav_sample(const WavFormat& f, const uint8_t* p) {
    if (f.encoding == WAV_FLOAT) {
        double x;
        if (f.bits == 32) {
            const uint32_t v =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            float narrow;
            std::memcpy(&narrow, &v, sizeof narrow);
            x = narrow;
        } else {
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i)
                v = v << 8 | p[i];
            std::memcpy(&x, &v, sizeof x);
        }
        return aud_float_to_s16(std::isfinite(x) ? static_cast<float>(std::clamp(x, -2.0, 2.0))
                                                 : 0.0f);
    }
    switch (f.bits) {
    case 8:
        return static_cast<int16_t>((p[0] - 128) * 256);
    case 16:
        return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8));
    case 24:
        return static_cast<int16_t>(uint16_t(p[1] | p[2] << 8));
    default:
        return static_cast<int16_t>(uint16_t(p[2] | p[3] << 8)); // 32
    }
}

size_t decode_wav(AudDecoder& d, int16_t* dst, size_t max_frames) {
    const WavFormat& f = d.format;
    const size_t n = std::min(max_frames, DECODE_CHUNK);
    d.raw.resize(n * f.block);
    const size_t frames = source_read(d.raw.data(), f.block, n, &d.src);
    const size_t bytes = f.bits / 8;
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = d.raw.data() + i * f.block;
        dst[2 * i] = wav_sample(f, frame);
        dst[2 * i + 1] = wav_sample(f, f.channels == 1 ? frame : frame + bytes);
    }
    return frames;
}

// Decodes up to `max_frames` source frames into `dst` as stereo; 0 at the
// end of the source (or after too many decode errors).
size_t decode_source(AudDecoder& d, int16_t* dst, size_t max_frames) {
    if (d.wav) return decode_wav(d, dst, max_frames);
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
    if (d.wav)
        d.src.pos = static_cast<uint64_t>(std::min(source_frame, d.source_total)) * d.format.block;
    else if (ov_pcm_seek(&d.vf, std::min(source_frame, d.source_total)) != 0)
        return false;
    d.head = d.tail = 0;
    d.in_count = 0;
    d.in_base = source_frame;
    d.position = d.produced = frame;
    d.source_done = false;
    return true;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Reads `size` bytes at `at` of the source; false when they are not all there.
bool read_at(Source& s, uint64_t at, uint8_t* out, size_t size) {
    if (at > s.size) return false;
    s.pos = at;
    return source_read(out, 1, size, &s) == size;
}

bool is_wav(Source& s) {
    uint8_t head[12];
    const bool ok = read_at(s, 0, head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
                    std::memcmp(head + 8, "WAVE", 4) == 0;
    s.pos = 0;
    return ok;
}

// The format and the data chunk of a WAV source; on success the source is
// narrowed to the data chunk's whole frames.
bool open_wav(AudDecoder& d, std::string& error) {
    Source& s = d.src;
    WavFormat& f = d.format;
    bool have_format = false;
    uint64_t at = 12, declared = 0;
    for (int chunk = 0;; ++chunk) {
        uint8_t head[8];
        if (chunk == WAV_MAX_CHUNKS || !read_at(s, at, head, sizeof head)) {
            error =
                have_format ? "the WAV file has no data chunk" : "the WAV file has no format chunk";
            return false;
        }
        const uint32_t size = le32(head + 4);
        at += 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            uint8_t body[40] = {};
            if (size < 16 || !read_at(s, at, body, std::min<size_t>(size, sizeof body))) {
                error = "the WAV file's format chunk is cut short";
                return false;
            }
            f.encoding = le16(body);
            f.channels = le16(body + 2);
            f.rate = le32(body + 4);
            f.block = le16(body + 12);
            f.bits = le16(body + 14);
            if (f.encoding == WAV_EXTENSIBLE && size >= 26)
                f.encoding = le16(body + 24); // its sub-format
            have_format = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!have_format) {
                error = "the WAV file's data comes before its format";
                return false;
            }
            declared = size;
            break;
        }
        at += size + (size & 1u); // chunks are padded to even sizes
        if (at > s.size) {
            error =
                have_format ? "the WAV file has no data chunk" : "the WAV file has no format chunk";
            return false;
        }
    }
    const bool pcm =
        f.encoding == WAV_PCM && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    const bool floats = f.encoding == WAV_FLOAT && (f.bits == 32 || f.bits == 64);
    if (!pcm && !floats) {
        error = "the WAV file's samples are neither 8, 16, 24 or 32-bit PCM nor 32 or 64-bit "
                "floats (format " +
                std::to_string(f.encoding) + ", " + std::to_string(f.bits) + " bits)";
        return false;
    }
    if (f.channels < 1 || f.channels > WAV_MAX_CHANNELS || f.block != f.channels * (f.bits / 8)) {
        error = "the WAV file's channel count or frame size is not one the back end plays";
        return false;
    }
    if (f.rate < AUD_MIN_SOURCE_RATE || f.rate > AUD_MAX_SOURCE_RATE) {
        error = "unsupported sample rate or channel count";
        return false;
    }
    if (declared > s.size - at) {
        error = "the WAV file is truncated: its data chunk declares " + std::to_string(declared) +
                " bytes, the file holds " + std::to_string(s.size - at);
        return false;
    }
    s.base += at;
    s.size = declared / f.block * f.block;
    s.pos = 0;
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
        d->src.file = aud_open_read(name, error);
        if (!d->src.file) return nullptr;
        struct stat st;
        if (fstat(fileno(d->src.file), &st) != 0) {
            error = std::string("cannot read ") + name + ": " + std::strerror(errno);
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

    int64_t total = 0;
    if (is_wav(d->src)) {
        if (!open_wav(*d, error)) return nullptr;
        d->wav = true;
        d->rate = d->format.rate;
        d->channels = d->format.channels;
        total = static_cast<int64_t>(d->src.size / d->format.block);
        if (total <= 0) {
            error = "the WAV file holds no audio";
            return nullptr;
        }
    } else {
        const ov_callbacks callbacks = {source_read, source_seek, nullptr, source_tell};
        if (ov_open_callbacks(&d->src, &d->vf, nullptr, 0, callbacks) != 0) {
            error = "neither an Ogg Vorbis stream nor a WAV file";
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
        total = ov_pcm_total(&d->vf, -1);
        if (total <= 0) {
            error = "the Ogg Vorbis stream holds no audio";
            return nullptr;
        }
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
