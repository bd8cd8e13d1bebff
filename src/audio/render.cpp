// Rendering one stream on its own, apart from the output: a stream alone
// with the reverb off mixes to exactly its decoded frames, so the renderer is
// the stream decoder behind the public handle.
#include "audio/audio_local.h"

#include <algorithm>
#include <cstring>

// Wraps one stream decoder in a heap-allocated handle, so a caller can pull 16-bit stereo frames,
// seek and query in bytes. Opening hands the decoder to the handle, and closing deletes both. The
// one-shot render at the end drives those same calls to fill a caller's buffer, looping the stream
// if asked.
struct AudRenderer {
    AudDecoderPtr decoder;
};

AudRenderer* aud_renderer_open(bool from_memory, const void* source, uint64_t offset,
                               uint64_t length) {
    std::string error;
    AudDecoderPtr decoder = aud_decoder_open(from_memory, source, offset, length, error);
    if (!decoder) {
        aud_set_last_error(error);
        return nullptr;
    }
    return new AudRenderer{std::move(decoder)};
}

uint32_t aud_renderer_read(AudRenderer* r, int16_t* out, uint32_t frames) {
    if (!r) return 0;
    uint32_t done = 0;
    // One fill readies at most the decoder's look-ahead window, so larger requests take several
    // rounds; zero ready frames means the stream has ended.
    while (done < frames) {
        const size_t ready = aud_decoder_fill(*r->decoder, frames - done);
        if (ready == 0) break;
        // Frames left from an earlier fill can exceed what is still wanted, and copying them all
        // would overrun `out`.
        const size_t n = std::min<size_t>(ready, frames - done);
        std::memcpy(out + 2 * done, aud_decoder_frames(*r->decoder), n * AUD_FRAME_BYTES);
        aud_decoder_consume(*r->decoder, n);
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool aud_renderer_set_position(AudRenderer* r, int64_t byte_position) {
    if (!r || byte_position < 0) return false;
    // A position inside a frame rounds down to its start. The exact length is accepted, and
    // reading there gives 0 frames.
    const int64_t frame = byte_position / AUD_FRAME_BYTES;
    return frame <= aud_decoder_length(*r->decoder) && aud_decoder_seek(*r->decoder, frame);
}

int64_t aud_renderer_get_position(const AudRenderer* r) {
    return r ? aud_decoder_position(*r->decoder) * AUD_FRAME_BYTES : -1;
}

int64_t aud_renderer_get_length(const AudRenderer* r) {
    return r ? aud_decoder_length(*r->decoder) * AUD_FRAME_BYTES : -1;
}

void aud_renderer_close(AudRenderer* r) {
    delete r;
}

bool aud_render_stream(bool from_memory, const void* source, uint64_t offset, uint64_t length,
                       int64_t start_frame, uint64_t frames, bool repeat, int16_t* out) {
    AudRenderer* r = aud_renderer_open(from_memory, source, offset, length);
    if (!r) return false;
    if (start_frame < 0 || !aud_renderer_set_position(r, start_frame * AUD_FRAME_BYTES)) {
        aud_set_last_error("the start lies beyond the stream");
        aud_renderer_close(r);
        return false;
    }
    uint64_t done = 0;
    bool just_restarted = false;
    while (done < frames) {
        // Capped at 65536 frames so the count fits the reader's 32-bit parameter.
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(frames - done, 1u << 16));
        const uint32_t n = aud_renderer_read(r, out + 2 * done, want);
        done += n;
        if (n > 0) just_restarted = false;
        if (n == want) continue;
        // The stream ended: start again, unless it gave nothing since the
        // last start.
        if (!repeat || just_restarted || !aud_renderer_set_position(r, 0)) break;
        // With repeat, 250 frames of a 100-frame stream come as 100, 100 and 50, with two
        // restarts.
        just_restarted = true;
    }
    // Whatever the stream could not supply becomes silence, and the call still succeeds.
    std::memset(out + 2 * done, 0, static_cast<size_t>(frames - done) * AUD_FRAME_BYTES);
    aud_renderer_close(r);
    return true;
}
