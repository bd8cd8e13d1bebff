// The demo's music, finished: the echo, the reverb and the kick's ducking
// over the buses the score was played into (music.cpp), the master (DC
// block, fade-out, peak normalisation), and the Ogg Vorbis encoder with the
// score's fixed stream serial, so the same samples give the same bytes.
#include "music_local.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace {

constexpr int FORGE_MUSIC_OGG_SERIAL = 0x56414e54;
// Base quality for libvorbis's variable-bitrate mode, whose scale runs from -0.1 to 1.
constexpr float FORGE_MUSIC_VORBIS_QUALITY = 0.35f;

// ---------------------------------------------------------------------------
// Effects and the master.

// Stereo echo: the left channel repeats after one delay, the right after
// two, feeding back through a gentle low-pass.
void apply_echo(const std::vector<float>& send, std::vector<float>& left,
                std::vector<float>& right) {
    const size_t d = forge_music_frame_at(0.39);
    std::vector<float> yl(FORGE_MUSIC_FRAMES, 0.0f), yr(FORGE_MUSIC_FRAMES, 0.0f);
    float damp = 0.0f;
    // Starting at d keeps i - d from wrapping below zero. A click sent at time 0 comes out left at
    // 0.39 s, right at 0.78 s, then left again at 1.17 s, smoothed and scaled by 0.42.
    for (size_t i = d; i < FORGE_MUSIC_FRAMES; ++i) {
        damp += 0.5f * (yr[i - d] - damp);
        yl[i] = send[i - d] + 0.42f * damp;
        yr[i] = yl[i - d];
        left[i] += 0.45f * yl[i];
        right[i] += 0.45f * yr[i];
    }
}

// A small plate: eight damped combs and four all-passes per channel, the
// right channel's lines slightly longer for width.
struct Comb {
    std::vector<float> buf;
    size_t pos = 0;
    float store = 0;
    // Returns what was written buf.size() ticks ago, and writes the input back with a low-passed
    // share of that, so repeats get duller as they fade. The feedback must stay below 1 or the
    // loop grows, and buf must be sized first, since an empty one breaks the read and the modulo.
    float tick(float in, float feedback, float damp) {
        const float out = buf[pos];
        store = out * (1.0f - damp) + store * damp;
        buf[pos] = in + store * feedback;
        pos = (pos + 1) % buf.size();
        return out;
    }
};
struct Allpass {
    std::vector<float> buf;
    size_t pos = 0;
    // A lone input of 1 gives -1 at once, then 1, 0.5, 0.25 and so on, one value per trip round
    // the buffer. As in Comb, buf must not be empty.
    float tick(float in) {
        const float delayed = buf[pos];
        const float out = delayed - in;
        buf[pos] = in + delayed * 0.5f;
        pos = (pos + 1) % buf.size();
        return out;
    }
};

void apply_reverb(const std::vector<float>& send, std::vector<float>& left,
                  std::vector<float>& right) {
    // Line lengths in frames, all different so that the repeats of separate lines do not pile up
    // on the same frames.
    static const int combs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int allpasses[4] = {556, 441, 341, 225};
    for (int ch = 0; ch < 2; ++ch) {
        const int spread = ch ? 23 : 0;
        Comb c[8];
        Allpass a[4];
        for (int i = 0; i < 8; ++i)
            c[i].buf.assign(combs[i] + spread, 0.0f);
        for (int i = 0; i < 4; ++i)
            a[i].buf.assign(allpasses[i] + spread, 0.0f);
        std::vector<float>& out = ch ? right : left;
        for (size_t i = 0; i < FORGE_MUSIC_FRAMES; ++i) {
            // The input is scaled down because the combs build up: a steady signal grows by 1 / (1
            // - 0.84) = 6.25 in each, 50 over the eight, so 0.03 brings the sum to 1.5 times the
            // send.
            const float in = send[i] * 0.03f;
            float s = 0;
            for (Comb& comb : c)
                s += comb.tick(in, 0.84f, 0.3f);
            for (Allpass& ap : a)
                s = ap.tick(s);
            out[i] += 0.9f * s;
        }
    }
}

// Gain of the bus that the kick ducks: down on each kick, back over ~150 ms.
std::vector<float> duck_envelope(std::vector<double> kicks) {
    // The loop below only moves forward through the onsets, so they must ascend. The sort works on
    // the by-value copy and leaves the mix's own list alone.
    std::sort(kicks.begin(), kicks.end());
    std::vector<float> env(FORGE_MUSIC_FRAMES, 1.0f);
    size_t next = 0;
    // Far enough before the start that the gain is practically 1 until the first kick.
    double last = -10.0;
    for (size_t i = 0; i < FORGE_MUSIC_FRAMES; ++i) {
        const double t = static_cast<double>(i) / FORGE_MUSIC_RATE;
        // A loop rather than a single test, so that onsets falling within the same frame are all
        // consumed and the latest one counts.
        while (next < kicks.size() && kicks[next] <= t)
            last = kicks[next++];
        // The gain is 0.55 right on a kick and about 0.94 after 150 ms, as exp(-2.1) is roughly
        // 0.12.
        env[i] = static_cast<float>(1.0 - 0.45 * std::exp(-(t - last) * 14.0));
    }
    return env;
}

} // namespace

// Returns interleaved stereo, two floats per frame. Ducking is applied before the effects are
// added, so echo and reverb tails are not ducked, and each effect reads its own send rather than
// the other's output.
std::vector<float> forge_music_render() {
    ForgeMix m;
    forge_music_score(m);
    const std::vector<float> duck = duck_envelope(m.kicks);
    std::vector<float> left(FORGE_MUSIC_FRAMES), right(FORGE_MUSIC_FRAMES);
    for (size_t i = 0; i < FORGE_MUSIC_FRAMES; ++i) {
        left[i] = m.dry.l[i] + m.ducked.l[i] * duck[i];
        right[i] = m.dry.r[i] + m.ducked.r[i] * duck[i];
    }
    apply_echo(m.echo, left, right);
    apply_reverb(m.reverb, left, right);

    // Block DC and rumble below ~25 Hz, fade the outro to silence over the
    // last second and a half, then normalise the peak.
    const float pole = static_cast<float>(1.0 - 2.0 * std::numbers::pi * 25.0 / FORGE_MUSIC_RATE);
    float xl = 0, xr = 0, yl = 0, yr = 0;
    const size_t fade_from = forge_music_frame_at(FORGE_MUSIC_SECONDS - 1.5);
    float peak = 0.0f;
    for (size_t i = 0; i < FORGE_MUSIC_FRAMES; ++i) {
        // Each output is the change in input plus most of the previous output, so a constant
        // offset dies away. The inputs are saved in xl and xr before the buffers are overwritten,
        // and yl and yr stay unfaded so the fade does not feed back into the filter.
        yl = left[i] - xl + pole * yl;
        yr = right[i] - xr + pole * yr;
        xl = left[i];
        xr = right[i];
        left[i] = yl;
        right[i] = yr;
        if (i >= fade_from) {
            const double x = static_cast<double>(i - fade_from) /
                             static_cast<double>(FORGE_MUSIC_FRAMES - fade_from);
            // Half a cosine: 1 at the start of the fade, 0.5 halfway, close to 0 on the last
            // frame.
            const float g = static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * x));
            left[i] *= g;
            right[i] *= g;
        }
        // Measured after the filter and fade, over both channels together, so that one gain fits
        // the final samples and keeps the stereo balance.
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    // A peak of 1.8 gives a gain of 0.5, and a quiet mix is raised the same way. Pure silence
    // keeps gain 1 instead of dividing by zero.
    const float gain = peak > 0.0f ? 0.9f / peak : 1.0f;
    std::vector<float> out(FORGE_MUSIC_FRAMES * 2);
    for (size_t i = 0; i < FORGE_MUSIC_FRAMES; ++i) {
        out[2 * i] = left[i] * gain;
        out[2 * i + 1] = right[i] * gain;
    }
    return out;
}

// Expects interleaved stereo and returns the whole Ogg file in memory; an empty result means that
// the encoder could not be set up.
std::vector<uint8_t> forge_encode_ogg(const std::vector<float>& pcm) {
    const size_t frames = pcm.size() / FORGE_MUSIC_CHANNELS;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, FORGE_MUSIC_CHANNELS, FORGE_MUSIC_RATE,
                               FORGE_MUSIC_VORBIS_QUALITY) != 0) {
        std::fprintf(stderr, "forge: the Vorbis encoder refused its settings\n");
        vorbis_info_clear(&vi);
        return {};
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "vantry");
    vorbis_comment_add_tag(&vc, "ARTIST", "forge");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, FORGE_MUSIC_OGG_SERIAL);

    std::vector<uint8_t> file;
    ogg_page og;
    // The page points into memory owned by the stream, so its bytes are copied out before the next
    // call on the stream.
    auto append_page = [&] {
        file.insert(file.end(), og.header, og.header + og.header_len);
        file.insert(file.end(), og.body, og.body + og.body_len);
    };
    ogg_packet header, header_comm, header_code;
    vorbis_analysis_headerout(&vd, &vc, &header, &header_comm, &header_code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &header_comm);
    ogg_stream_packetin(&os, &header_code);
    // Flushing forces out even a part-filled page, because Ogg Vorbis requires audio to begin on a
    // fresh page after the headers.
    while (ogg_stream_flush(&os, &og))
        append_page();

    // Moves every block that is ready through analysis and bitrate management into the stream, and
    // collects the pages that fill up. Analysis gets no packet of its own because the packets come
    // from the bitrate stage.
    auto drain = [&] {
        ogg_packet op;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og))
                    append_page();
            }
        }
    };
    constexpr size_t CHUNK = 4096;
    for (size_t at = 0; at < frames; at += CHUNK) {
        // The last chunk may be shorter: 10000 frames go in as 4096, 4096 and 1808.
        const size_t n = std::min(CHUNK, frames - at);
        // The encoder wants one array per channel, so the interleaved samples are split here.
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) {
            buffer[0][i] = pcm[2 * (at + i)];
            buffer[1][i] = pcm[2 * (at + i) + 1];
        }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        drain();
    }
    // Writing zero frames marks the end of the input; the drain after it gets the remaining
    // blocks, and the flush the last part-filled page.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &og))
        append_page();

    // The info goes last because the encoder state was built on it and still refers to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return file;
}

bool forge_music(const std::string& outdir) {
    const std::vector<uint8_t> file = forge_encode_ogg(forge_music_render());
    // An empty file is the encoder's failure signal, so nothing is written then.
    if (file.empty()) return false;
    const std::string path = outdir + "/data/music.ogg";
    if (!forge_write_file(path, file)) return false;
    std::printf("forge: %s (%zu bytes)\n", path.c_str(), file.size());
    return true;
}
