// Small Ogg Vorbis and WAV fixtures made on the spot (libvorbisenc for Ogg),
// and libvorbisfile's own 16-bit decode to compare against. Header-only so
// tests, benchmarks and fuzz targets can share it.
#pragma once

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

// `frames` frames of a chord of sines whose pitch depends on `voice`, with a
// slow fade so no two stretches are alike; interleaved float samples.
inline std::vector<float> tone(int rate, int channels, int frames, int voice = 0,
                               float amplitude = 0.5f) {
    std::vector<float> pcm(static_cast<size_t>(frames) * channels);
    const double f1 = 220.0 * (1.0 + 0.25 * voice), f2 = f1 * 1.5;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double fade = 0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t);
        for (int c = 0; c < channels; ++c) {
            const double v =
                std::sin(2 * M_PI * (f1 + 40.0 * c) * t) * 0.6 + std::sin(2 * M_PI * f2 * t) * 0.4;
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<float>(amplitude * fade * v);
        }
    }
    return pcm;
}

// Encodes interleaved float samples as an Ogg Vorbis stream; with
// `packets_per_page` > 0 a page is closed after that many packets, so even a
// short stream has many pages.
inline std::string encode_ogg(int rate, int channels, const std::vector<float>& pcm,
                              float quality = 0.3f, int packets_per_page = 0) {
    std::string out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x5eed);
    ogg_page og;
    ogg_packet op;
    auto put_page = [&] {
        out.append(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
        out.append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
    };
    ogg_packet h1, h2, h3;
    vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    ogg_stream_packetin(&os, &h3);
    while (ogg_stream_flush(&os, &og))
        put_page();

    int packets = 0;
    auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                if (packets_per_page > 0 && ++packets % packets_per_page == 0)
                    while (ogg_stream_flush(&os, &og))
                        put_page();
                while (ogg_stream_pageout(&os, &og))
                    put_page();
            }
        }
    };
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    for (size_t at = 0; at < frames;) {
        const int n = static_cast<int>(std::min<size_t>(1024, frames - at));
        float** buf = vorbis_analysis_buffer(&vd, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                buf[c][i] = pcm[(at + static_cast<size_t>(i)) * channels + c];
        vorbis_analysis_wrote(&vd, n);
        drain();
        at += static_cast<size_t>(n);
    }
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &og))
        put_page();

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

inline std::string ogg_tone(int rate, int channels, int frames, int voice = 0,
                            float amplitude = 0.5f) {
    return encode_ogg(rate, channels, tone(rate, channels, frames, voice, amplitude));
}

// libvorbisfile's own decode of a memory block: interleaved 16-bit samples
// with the stream's channel count; `rate` and `channels` receive the format.
struct MemoryFile {
    const std::string* bytes;
    size_t pos;
};
inline std::vector<int16_t> decode_ogg(const std::string& bytes, int* rate = nullptr,
                                       int* channels = nullptr) {
    std::vector<int16_t> pcm;
    MemoryFile mf{&bytes, 0};
    ov_callbacks cb{};
    cb.read_func = [](void* ptr, size_t size, size_t n, void* src) -> size_t {
        auto& m = *static_cast<MemoryFile*>(src);
        const size_t left = m.bytes->size() - m.pos;
        const size_t count = std::min(n, size ? left / size : 0);
        std::memcpy(ptr, m.bytes->data() + m.pos, count * size);
        m.pos += count * size;
        return count;
    };
    cb.seek_func = [](void* src, ogg_int64_t off, int whence) -> int {
        auto& m = *static_cast<MemoryFile*>(src);
        const int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<int64_t>(m.pos)
                                                  : static_cast<int64_t>(m.bytes->size());
        if (base + off < 0 || base + off > static_cast<int64_t>(m.bytes->size())) return -1;
        m.pos = static_cast<size_t>(base + off);
        return 0;
    };
    cb.tell_func = [](void* src) -> long {
        return static_cast<long>(static_cast<MemoryFile*>(src)->pos);
    };
    OggVorbis_File vf;
    if (ov_open_callbacks(&mf, &vf, nullptr, 0, cb) != 0) return pcm;
    if (rate) *rate = static_cast<int>(ov_info(&vf, -1)->rate);
    if (channels) *channels = ov_info(&vf, -1)->channels;
    char buf[8192];
    int link = 0;
    for (;;) {
        const long n = ov_read(&vf, buf, sizeof(buf), 0, 2, 1, &link);
        if (n <= 0) break;
        const size_t at = pcm.size();
        pcm.resize(at + static_cast<size_t>(n) / 2);
        std::memcpy(pcm.data() + at, buf, static_cast<size_t>(n));
    }
    ov_clear(&vf);
    return pcm;
}

// A canonical PCM WAV file: `bits` 8 or 16, interleaved samples given as
// 16-bit values (8-bit files keep the high byte).
inline std::string wav_file(int rate, int channels, int bits, const std::vector<int16_t>& samples) {
    std::string data;
    for (int16_t s : samples) {
        if (bits == 8) {
            data.push_back(static_cast<char>((s >> 8) + 128));
        } else {
            data.push_back(static_cast<char>(s & 0xFF));
            data.push_back(static_cast<char>((s >> 8) & 0xFF));
        }
    }
    std::string out;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
    out += "RIFF";
    le(static_cast<uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(static_cast<uint32_t>(channels), 2);
    le(static_cast<uint32_t>(rate), 4);
    le(static_cast<uint32_t>(rate) * block, 4);
    le(block, 2);
    le(static_cast<uint32_t>(bits), 2);
    out += "data";
    le(static_cast<uint32_t>(data.size()), 4);
    return out + data;
}

// WAV sample encodings beyond wav_file's 8 and 16-bit PCM.
enum class WavEncoding { pcm, floating, extensible_pcm, extensible_float };

// A WAV file of `pcm` (interleaved samples in -1..1) in `bits`-bit samples
// of `encoding`: PCM of 8 (unsigned), 16, 24 or 32 bits rounded from the
// float, or IEEE floats of 32 or 64 bits. `extra` is put as a chunk of its
// own ("LIST") between the format and the data chunks when not empty.
inline std::string wav_encode(int rate, int channels, WavEncoding encoding, int bits,
                              const std::vector<float>& pcm, const std::string& extra = {}) {
    auto put = [](std::string& to, uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            to.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const bool floating =
        encoding == WavEncoding::floating || encoding == WavEncoding::extensible_float;
    const bool extensible =
        encoding == WavEncoding::extensible_pcm || encoding == WavEncoding::extensible_float;
    std::string data;
    for (float x : pcm) {
        const double clamped = std::fmax(-1.0, std::fmin(1.0, x));
        if (floating && bits == 32) {
            uint32_t v;
            std::memcpy(&v, &x, 4);
            put(data, v, 4);
        } else if (floating) {
            const double d = x;
            uint64_t v;
            std::memcpy(&v, &d, 8);
            put(data, v, 8);
        } else if (bits == 8) {
            put(data, static_cast<uint64_t>(std::lround(clamped * 127.0) + 128), 1);
        } else {
            const double scale = std::ldexp(1.0, bits - 1) - 1;
            put(data, static_cast<uint64_t>(std::llround(clamped * scale)), bits / 8);
        }
    }
    std::string out;
    auto le = [&](uint64_t v, int n) { put(out, v, n); };
    const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
    const uint32_t fmt_size = extensible ? 40 : 16;
    const uint32_t extra_size =
        extra.empty() ? 0 : static_cast<uint32_t>(8 + extra.size() + (extra.size() & 1));
    out += "RIFF";
    le(4 + 8 + fmt_size + extra_size + 8 + data.size(), 4);
    out += "WAVEfmt ";
    le(fmt_size, 4);
    le(extensible ? 0xFFFE : floating ? 3 : 1, 2);
    le(static_cast<uint32_t>(channels), 2);
    le(static_cast<uint32_t>(rate), 4);
    le(static_cast<uint32_t>(rate) * block, 4);
    le(block, 2);
    le(static_cast<uint32_t>(bits), 2);
    if (extensible) {
        le(22, 2);                          // the extension's size
        le(static_cast<uint32_t>(bits), 2); // valid bits
        le(channels == 1 ? 0x4 : 0x3, 4);   // front centre, or front left and right
        le(floating ? 3 : 1, 2);            // the sub-format's first two bytes
        out += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    if (!extra.empty()) {
        out += "LIST";
        le(extra.size(), 4);
        out += extra;
        if (extra.size() & 1) out.push_back('\0');
    }
    out += "data";
    le(data.size(), 4);
    return out + data;
}

} // namespace fixture
