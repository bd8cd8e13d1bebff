// The environment reverb: the mix, summed to mono, feeds eight parallel
// comb filters per side whose feedback paths hold a one-pole low-pass, and
// their sum passes four serial all-pass filters. The right side's delays are
// 23 frames longer than the left's, which decorrelates the two.
//
// The three parameters map onto the filters as follows:
// - volume is the wet level added to the unchanged dry mix (0 is off);
// - decay is the time in seconds for the tail to fall by 60 dB: each comb
//   of delay D frames feeds back 10^(-3 D / (decay x 44100));
// - damping scales the low-pass in the feedback: 0 damps the highs most,
//   1 is moderate and 2 leaves them undamped.
#include "audio/audio_local.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int COMB_FRAMES[AUD_REVERB_COMBS] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int ALLPASS_FRAMES[AUD_REVERB_ALLPASSES] = {556, 441, 341, 225};
constexpr int STEREO_SPREAD = 23;
constexpr float INPUT_GAIN = 0.015f;
constexpr float WET_SCALE = 3.0f;
constexpr float ALLPASS_FEEDBACK = 0.5f;
constexpr float MAX_DAMP = 0.4f;
constexpr int32_t ENVIRONMENT_COUNT = 26;

// Values that small would turn into denormals and slow the filters down.
inline float flush(float x) {
    return std::fabs(x) < 1e-20f ? 0.0f : x;
}

void update_filters(AudReverb& r) {
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < AUD_REVERB_COMBS; ++i) {
            const double frames = static_cast<double>(r.comb[side][i].buffer.size());
            r.comb[side][i].feedback = static_cast<float>(
                std::pow(10.0, -3.0 * frames / (r.params.decay * static_cast<double>(AUD_RATE))));
        }
    r.damp = MAX_DAMP * (1.0f - r.params.damping / 2.0f);
}

} // namespace

void aud_reverb_init(AudReverb& r) {
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < AUD_REVERB_COMBS; ++i)
            r.comb[side][i].buffer.assign(
                static_cast<size_t>(COMB_FRAMES[i] + side * STEREO_SPREAD), 0.0f);
        for (int i = 0; i < AUD_REVERB_ALLPASSES; ++i)
            r.allpass[side][i].buffer.assign(
                static_cast<size_t>(ALLPASS_FRAMES[i] + side * STEREO_SPREAD), 0.0f);
    }
    update_filters(r);
}

bool aud_reverb_on(const AudReverb& r) {
    return r.params.volume > 0.0f;
}

bool aud_reverb_set(AudReverb& r, int32_t environment, float volume, float decay, float damping) {
    if (environment < -1 || environment >= ENVIRONMENT_COUNT) return false;
    const bool was_on = aud_reverb_on(r);
    if (environment != -1) r.params.environment = environment;
    if (volume != -1.0f) r.params.volume = std::clamp(volume, 0.0f, 1.0f);
    if (decay != -1.0f) r.params.decay = std::clamp(decay, 0.1f, 20.0f);
    if (damping != -1.0f) r.params.damping = std::clamp(damping, 0.0f, 2.0f);
    // NaN survives clamp; fall back to the neutral values.
    if (!(r.params.volume == r.params.volume)) r.params.volume = 0.0f;
    if (!(r.params.decay == r.params.decay)) r.params.decay = 1.0f;
    if (!(r.params.damping == r.params.damping)) r.params.damping = 1.0f;
    update_filters(r);
    if (was_on && !aud_reverb_on(r)) aud_reverb_clear(r);
    return true;
}

void aud_reverb_clear(AudReverb& r) {
    for (int side = 0; side < 2; ++side) {
        for (AudCombFilter& c : r.comb[side]) {
            std::fill(c.buffer.begin(), c.buffer.end(), 0.0f);
            c.store = 0;
            c.index = 0;
        }
        for (AudAllPassFilter& a : r.allpass[side]) {
            std::fill(a.buffer.begin(), a.buffer.end(), 0.0f);
            a.index = 0;
        }
    }
}

void aud_reverb_process(AudReverb& r, int32_t* acc, size_t frames) {
    if (!aud_reverb_on(r)) return;
    const float damp = r.damp, keep = 1.0f - r.damp;
    const float wet = WET_SCALE * r.params.volume;
    for (size_t f = 0; f < frames; ++f) {
        const float input =
            (static_cast<float>(acc[2 * f]) + static_cast<float>(acc[2 * f + 1])) * INPUT_GAIN;
        for (int side = 0; side < 2; ++side) {
            float out = 0.0f;
            for (AudCombFilter& c : r.comb[side]) {
                const float y = c.buffer[c.index];
                c.store = flush(y * keep + c.store * damp);
                c.buffer[c.index] = input + c.store * c.feedback;
                if (++c.index == c.buffer.size()) c.index = 0;
                out += y;
            }
            for (AudAllPassFilter& a : r.allpass[side]) {
                const float delayed = a.buffer[a.index];
                a.buffer[a.index] = flush(out + delayed * ALLPASS_FEEDBACK);
                out = delayed - out;
                if (++a.index == a.buffer.size()) a.index = 0;
            }
            acc[2 * f + side] += static_cast<int32_t>(std::lrintf(out * wet));
        }
    }
}
