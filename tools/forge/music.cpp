// The demo's music: its instruments and its score. The effects, the
// master and the encoder are in music_mix.cpp.
//
// A small offline synthesiser: every note is rendered straight into mix
// buses (a dry bus, a bus that the kick ducks, a reverb send and an echo
// send), then the effects run over whole buses and the sum is normalised.
// Instruments are plain formulas over a note's own time: a pitch-swept sine
// kick, noise snare/hats/crash/clap through state-variable filters, a
// filtered saw bass, detuned saw pads, a pulse lead with vibrato, saw
// plucks for arpeggios and an FM bell.
//
// The score is in A minor, in 4/4. Each section has a whole number of bars
// of equal length, so section changes land exactly on the timeline's part
// boundaries; the tempo moves between 112 and 119 beats per minute from
// section to section to make that so (see FORGE_MUSIC_SECTIONS).
//
// Everything is deterministic: noise comes from fixed seeds drawn in a
// fixed order, there is no clock and no threading, and the Ogg stream has a
// fixed serial number, so the encoded file is the same bytes every run.
#include "music_local.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// ---------------------------------------------------------------------------
// Building blocks.

// Topology-preserving state-variable filter: low, band and high outputs.
struct Svf {
    // a1, a2, a3 and k are coefficients written by set(); ic1 and ic2 carry the signal's history
    // between samples. The default coefficients pass nothing to low or band, so set() must run
    // before the first tick().
    float a1 = 0, a2 = 0, a3 = 0, k = 1, ic1 = 0, ic2 = 0;
    float low = 0, band = 0, high = 0;
    // Leaves the history untouched, so a voice can move its cutoff in the middle of a note without
    // a restart. q must not be zero.
    void set(double fc, double q) {
        // The cap at 0.45 of the sample rate keeps the tangent's argument below pi / 2, where it
        // would blow up.
        const double g =
            std::tan(std::numbers::pi * std::min(fc, 0.45 * FORGE_MUSIC_RATE) / FORGE_MUSIC_RATE);
        k = static_cast<float>(1.0 / q);
        a1 = static_cast<float>(1.0 / (1.0 + g * (g + k)));
        a2 = static_cast<float>(g) * a1;
        a3 = static_cast<float>(g) * a2;
    }
    void tick(float v0) {
        const float v3 = v0 - ic2;
        const float v1 = a1 * ic1 + a2 * v3;
        const float v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2 * v1 - ic1;
        ic2 = 2 * v2 - ic2;
        low = v2;
        band = v1;
        // The three outputs are tied together: high + k * band + low gives back the input.
        high = v0 - k * v1 - v2;
    }
};

// Band-limited step correction for saw and pulse oscillators.
float poly_blep(double t, double dt) {
    // t is the phase from 0 to 1 and dt its step per sample. Only the sample on either side of the
    // wrap is corrected: with dt = 0.01 and t = 0.005 the result is 0.5 + 0.5 - 0.25 - 1 = -0.25,
    // which lifts a saw from -0.99 to -0.74.
    if (t < dt) {
        t /= dt;
        return static_cast<float>(t + t - t * t - 1.0);
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return static_cast<float>(t * t + t + t + 1.0);
    }
    return 0.0f;
}

struct Osc {
    // Position within the cycle, from 0 to 1. Each waveform method reads it and then advances it
    // by one sample, so an oscillator should be asked for one value per frame; a second call would
    // raise its pitch.
    double phase = 0;
    float saw(double freq) {
        const double dt = freq / FORGE_MUSIC_RATE;
        // The saw falls at the wrap, so the correction for a rising step is subtracted.
        const float v = static_cast<float>(2.0 * phase - 1.0) - poly_blep(phase, dt);
        advance(dt);
        return v;
    }
    float pulse(double freq, double width) {
        const double dt = freq / FORGE_MUSIC_RATE;
        float v = phase < width ? 1.0f : -1.0f;
        v += poly_blep(phase, dt);
        // The pulse rises at phase 0 and falls at width. Shifting the phase by 1 - width moves the
        // falling edge to zero, where poly_blep expects a step: at width 0.36 and phase 0.36 the
        // shifted phase is 0.
        v -= poly_blep(std::fmod(phase + 1.0 - width, 1.0), dt);
        advance(dt);
        return v;
    }
    float sine(double freq) {
        const float v = static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
        advance(freq / FORGE_MUSIC_RATE);
        return v;
    }
    void advance(double dt) {
        phase += dt;
        phase -= std::floor(phase);
    }
};

// Note 69 is 440 Hz and 12 more doubles it, so 81 gives 880 Hz. Fractions are allowed, which the
// pad's detuning relies on.
double note_freq(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// ---------------------------------------------------------------------------
// The mix.

// Where one voice writes: a bus, pan gains and send levels.
struct Out {
    // Both pointers refer into the caller's mix, which must outlive this object.
    ForgeBus* bus;
    ForgeMix* mix;
    float gl, gr, rev, echo;
    Out(ForgeMix& m, bool ducked, float pan, float reverb_send, float echo_send)
        : bus(ducked ? &m.ducked : &m.dry), mix(&m), rev(reverb_send), echo(echo_send) {
        // Maps pan from -1..1 to an angle from 0 to a quarter turn, so the squares of the two
        // gains add up to 1 and loudness holds across the field. The centre gives about 0.707 on
        // both sides.
        const double a = (std::clamp(pan, -1.0f, 1.0f) + 1.0) * std::numbers::pi / 4.0;
        gl = static_cast<float>(std::cos(a));
        gr = static_cast<float>(std::sin(a));
    }
    void put(size_t i, float l, float r) {
        // Frames past the end of the piece are dropped, so instruments can render their whole tail
        // without checking where the music stops.
        if (i >= FORGE_MUSIC_FRAMES) return;
        bus->l[i] += l * gl;
        bus->r[i] += r * gr;
        // The sends take the mono average before panning, so a voice's pan does not change how
        // much reverb or echo it feeds.
        mix->reverb[i] += (l + r) * 0.5f * rev;
        mix->echo[i] += (l + r) * 0.5f * echo;
    }
    void put(size_t i, float s) { put(i, s, s); }
};

// Attack, hold for the note's length, then release.
float gate_env(double tau, double length, double attack, double release) {
    // length counts from the start of the note and so includes the attack. Voices that use this
    // render length + release seconds and therefore end in silence.
    if (tau < attack) return static_cast<float>(tau / attack);
    if (tau < length) return 1.0f;
    const double x = (tau - length) / release;
    // Squaring makes the release drop fast and then ease out: halfway through it the level is
    // 0.25.
    return x >= 1.0 ? 0.0f : static_cast<float>(1.0 - x) * static_cast<float>(1.0 - x);
}

// ---------------------------------------------------------------------------
// Instruments.

void kick(ForgeMix& m, double t, float vel) {
    // Records the hit time in the mix along with the sound. The kick itself goes to the dry bus,
    // not the ducked one.
    m.kicks.push_back(t);
    Out out(m, false, 0.0f, 0.04f, 0.0f);
    ForgeRng rng = m.noise();
    Osc osc;
    const size_t i0 = forge_music_frame_at(t), n = FORGE_MUSIC_RATE / 2;
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        // The pitch starts at 158 Hz and falls towards 43 Hz; the fast drop gives the drum its
        // punch.
        const double freq = 43.0 + 115.0 * std::exp(-tau * 26.0);
        const float body =
            std::tanh(1.5f * osc.sine(freq)) * static_cast<float>(std::exp(-tau * 6.0));
        // This burst of noise fades to about 1 percent within 10 ms and is heard only as the
        // beater's attack.
        const float click = rng.next() * static_cast<float>(std::exp(-tau * 450.0)) * 0.3f;
        out.put(i0 + k, vel * 0.95f * (body + click));
    }
}

void snare(ForgeMix& m, double t, float vel) {
    Out out(m, false, 0.0f, 0.25f, 0.0f);
    ForgeRng rng = m.noise();
    // The high-pass keeps the noise above the tonal body, which sweeps from 235 Hz down to 175 Hz.
    Svf hp;
    hp.set(1700.0, 0.7);
    Osc osc;
    const size_t i0 = forge_music_frame_at(t), n = static_cast<size_t>(0.35 * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        const float body = osc.sine(175.0 + 60.0 * std::exp(-tau * 40.0)) *
                           static_cast<float>(std::exp(-tau * 24.0));
        hp.tick(rng.next());
        const float hiss = hp.high * static_cast<float>(std::exp(-tau * 14.0));
        out.put(i0 + k, vel * (0.45f * body + 0.5f * hiss));
    }
}

void clap(ForgeMix& m, double t, float vel) {
    Out out(m, false, -0.1f, 0.35f, 0.0f);
    ForgeRng rng = m.noise();
    Svf bp;
    bp.set(1150.0, 1.4);
    const size_t i0 = forge_music_frame_at(t), n = static_cast<size_t>(0.3 * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        // Three short bursts 11 ms apart imitate several hands, and a slower tail starts with the
        // last one. Taking the maximum instead of the sum keeps the envelope from exceeding 1.
        double env = 0.0;
        for (double d : {0.0, 0.011, 0.022})
            if (tau >= d) env = std::max(env, std::exp(-(tau - d) * 200.0));
        if (tau >= 0.022) env = std::max(env, 0.6 * std::exp(-(tau - 0.022) * 17.0));
        bp.tick(rng.next());
        out.put(i0 + k, vel * 0.9f * bp.band * static_cast<float>(env));
    }
}

void hat(ForgeMix& m, double t, float vel, bool open) {
    Out out(m, false, 0.25f, 0.05f, 0.0f);
    ForgeRng rng = m.noise();
    Svf hp;
    hp.set(7500.0, 0.8);
    // The render lengths below go with these rates: a closed hat is down to about 0.5 percent
    // after 0.09 s, an open one to about 3 percent after 0.5 s.
    const double decay = open ? 7.0 : 60.0;
    const size_t i0 = forge_music_frame_at(t),
                 n = static_cast<size_t>((open ? 0.5 : 0.09) * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        hp.tick(rng.next());
        out.put(i0 + k, vel * 0.28f * hp.high * static_cast<float>(std::exp(-tau * decay)));
    }
}

void crash(ForgeMix& m, double t, float vel) {
    Out out(m, false, 0.0f, 0.2f, 0.0f);
    // Left and right use separate noise and slightly different cutoffs, which makes the cymbal
    // wide instead of a point in the centre.
    ForgeRng rl = m.noise(), rr = m.noise();
    Svf hl, hr;
    hl.set(4200.0, 0.7);
    hr.set(4600.0, 0.7);
    const size_t i0 = forge_music_frame_at(t), n = static_cast<size_t>(3.0 * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        // The min() term fades in over half a millisecond, so the cymbal does not start with a
        // hard step.
        const float env = static_cast<float>(std::exp(-tau * 1.4) * std::min(1.0, tau * 2000.0));
        hl.tick(rl.next());
        hr.tick(rr.next());
        out.put(i0 + k, vel * 0.3f * hl.high * env, vel * 0.3f * hr.high * env);
    }
}

// Filtered noise sweeping up from t0 and stopping dead at t1.
void riser(ForgeMix& m, double t0, double t1, float vel) {
    Out out(m, false, 0.0f, 0.3f, 0.0f);
    ForgeRng rng = m.noise();
    Svf bp;
    // t1 must not lie before t0, because the frame count is unsigned and would wrap to a huge
    // number. Equal times give no frames.
    const size_t i0 = forge_music_frame_at(t0), n = forge_music_frame_at(t1) - i0;
    for (size_t k = 0; k < n; ++k) {
        const double x = static_cast<double>(k) / static_cast<double>(n);
        // The cutoff rises by equal ratios from 250 Hz towards 8000 Hz, about 1414 Hz at the
        // midpoint. Coefficients are refreshed every 32 frames, and k = 0 sets them before the
        // first tick.
        if (k % 32 == 0) bp.set(250.0 * std::pow(32.0, x), 2.0);
        bp.tick(rng.next());
        const float s = vel * 0.5f * bp.band * static_cast<float>(x * x);
        // Three slow swings between left and right over the whole rise.
        const float swing = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 3.0 * x));
        out.put(i0 + k, s * (1.0f - swing), s * (1.0f + swing));
    }
}

// Two saws about 10 cents apart pass through a low-pass that closes after the attack, and a sine
// an octave lower joins after the filter. A louder note also opens the filter further, so velocity
// changes the tone as well as the level.
void bass(ForgeMix& m, double t, double length, int note, float vel) {
    Out out(m, true, 0.0f, 0.02f, 0.0f);
    const double f = note_freq(note);
    Osc a, b, sub;
    Svf lp;
    const double release = 0.06;
    const size_t i0 = forge_music_frame_at(t),
                 n = static_cast<size_t>((length + release) * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        if (k % 16 == 0) lp.set(150.0 + 1700.0 * vel * std::exp(-tau * 9.0), 1.9);
        lp.tick(a.saw(f) + 0.6f * b.saw(f * 1.006));
        const float s = lp.low + 0.55f * sub.sine(f * 0.5);
        out.put(i0 + k, vel * 0.36f * s * gate_env(tau, length, 0.004, release));
    }
}

struct Chord {
    // Both fields hold note numbers as note_freq() takes them. bass is the root played by the bass
    // line; notes are the three voices for pads and arpeggios.
    int bass;
    int notes[3];
};
// The upper voices are inverted to stay between 55 and 65, so they move by small steps from chord
// to chord while the roots leap.
constexpr Chord Am{45, {57, 60, 64}}, F{41, {57, 60, 65}}, C{36, {55, 60, 64}}, G{43, {55, 59, 62}},
    Dm{38, {57, 62, 65}}, Em{40, {55, 59, 64}}, E{40, {56, 59, 64}};

// Renders three chord notes, each as three slightly detuned saws spread from left to right. The
// one-second release runs past length and overlaps the next chord's attack, so successive chords
// blend.
void pad(ForgeMix& m, double t, double length, const Chord& chord, float vel,
         double attack = 0.35) {
    const double release = 1.0;
    const double detune[3] = {-0.11, 0.0, 0.12};
    const float pans[3] = {-0.7f, 0.0f, 0.7f};
    for (int v = 0; v < 3; ++v) {
        // Staggered start phases keep the detuned saws from beginning in step, which would sound
        // as a click or a hollow sweep.
        Osc osc[3];
        for (int d = 0; d < 3; ++d)
            osc[d].phase = 0.31 * d + 0.17 * v;
        Svf fl, fr;
        Out out(m, true, 0.0f, 0.45f, 0.0f);
        const size_t i0 = forge_music_frame_at(t),
                     n = static_cast<size_t>((length + release) * FORGE_MUSIC_RATE);
        for (size_t k = 0; k < n; ++k) {
            const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
            if (k % 32 == 0) {
                // The sweep follows time in the piece, not in the note, so the filter's slow
                // motion carries on across chord changes.
                const double sweep =
                    0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.13 * (t + tau));
                fl.set(650.0 + 650.0 * sweep, 0.9);
                fr.set(700.0 + 600.0 * sweep, 0.9);
            }
            float l = 0, r = 0;
            for (int d = 0; d < 3; ++d) {
                const float s = osc[d].saw(note_freq(chord.notes[v] + detune[d]));
                // Plain linear shares: the copy at -0.7 puts 0.85 in the left channel and 0.15 in
                // the right.
                const float pl = 0.5f - 0.5f * pans[d], pr = 0.5f + 0.5f * pans[d];
                l += s * pl;
                r += s * pr;
            }
            fl.tick(l);
            fr.tick(r);
            const float env = vel * 0.07f * gate_env(tau, length, attack, release);
            out.put(i0 + k, fl.low * env, fr.low * env);
        }
    }
}

// shape 0: bright pulse lead; shape 1: soft saw for counter-melodies.
void lead(ForgeMix& m, double t, double length, double note, float vel, float pan, int shape) {
    Out out(m, false, pan, 0.2f, 0.28f);
    const double f = note_freq(note);
    Osc a, b;
    Svf lp;
    const double release = 0.15;
    const size_t i0 = forge_music_frame_at(t),
                 n = static_cast<size_t>((length + release) * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        // Vibrato waits 0.18 s and grows over the next third of a second to 0.13 semitones, so
        // short notes stay steady.
        const double depth = std::min(1.0, std::max(0.0, tau - 0.18) * 3.0) * 0.13;
        const double fv =
            f * std::pow(2.0, depth * std::sin(2.0 * std::numbers::pi * 5.4 * tau) / 12.0);
        // Shape 0 opens brightly and closes with time, while shape 1 keeps a fixed cutoff that
        // depends on velocity alone.
        if (k % 16 == 0)
            lp.set(shape == 0 ? 1300.0 + 3200.0 * vel * std::exp(-tau * 5.0) : 900.0 + 900.0 * vel,
                   1.2);
        const float s = shape == 0 ? 0.6f * a.pulse(fv, 0.36) + 0.4f * b.saw(fv * 1.003)
                                   : 0.5f * a.saw(fv) + 0.5f * b.saw(fv * 0.996);
        lp.tick(s);
        const float decay = static_cast<float>(0.75 + 0.25 * std::exp(-tau * 6.0));
        out.put(i0 + k, vel * 0.24f * lp.low * decay * gate_env(tau, length, 0.008, release));
    }
}

// Takes no length: the exponential decay shapes the note and leaves about 4 percent when it stops
// at 0.6 s. The filter closes faster than the level falls, which makes the sound percussive.
void pluck(ForgeMix& m, double t, int note, float vel, float pan) {
    Out out(m, true, pan, 0.2f, 0.3f);
    const double f = note_freq(note);
    Osc a, b;
    Svf lp;
    const size_t i0 = forge_music_frame_at(t), n = static_cast<size_t>(0.6 * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        if (k % 16 == 0) lp.set(350.0 + 4500.0 * std::exp(-tau * 16.0), 1.6);
        lp.tick(0.6f * a.saw(f) + 0.4f * b.pulse(f * 2.0, 0.5));
        out.put(i0 + k, vel * 0.13f * lp.low * static_cast<float>(std::exp(-tau * 5.5)));
    }
}

void bell(ForgeMix& m, double t, int note, float vel, float pan) {
    Out out(m, false, pan, 0.45f, 0.22f);
    const double f = note_freq(note);
    Osc car, mod, part;
    const size_t i0 = forge_music_frame_at(t), n = static_cast<size_t>(3.0 * FORGE_MUSIC_RATE);
    for (size_t k = 0; k < n; ++k) {
        const double tau = static_cast<double>(k) / FORGE_MUSIC_RATE;
        // The modulation depth fades, so a bright metallic strike settles into an almost pure
        // tone. The modulator's ratio of 3.5 gives overtones that do not fit the harmonic series,
        // as in a real bell.
        const double index = 2.2 * std::exp(-tau * 2.5);
        const double phase_mod = index * mod.sine(f * 3.5);
        const float c =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * car.phase + phase_mod));
        // The carrier is advanced by hand because Osc::sine() cannot add a phase offset to its
        // argument.
        car.advance(f / FORGE_MUSIC_RATE);
        const float s = c * static_cast<float>(std::exp(-tau * 1.7)) +
                        0.2f * part.sine(f * 2.0) * static_cast<float>(std::exp(-tau * 3.0));
        // A 2 ms fade-in avoids a click at the strike.
        out.put(i0 + k, vel * 0.2f * s * std::min(1.0f, static_cast<float>(tau * 500.0)));
    }
}

// ---------------------------------------------------------------------------
// The score.

double step_length(int section) {
    return forge_music_step_s(section, 1) - forge_music_step_s(section, 0);
}

struct Note {
    // bar counts from the bar the phrase is placed at, step is a sixteenth from 0 to 15, length is
    // in steps, and note is a note number.
    int bar, step, length, note;
};

// The theme over Am F C G, its answer ending high, and the second phrase
// over Dm Am F E.
const Note FORGE_SCORE_THEME[] = {
    {0, 0, 2, 69},  {0, 2, 2, 72}, {0, 4, 4, 76}, {0, 8, 2, 74}, {0, 10, 2, 72},
    {0, 12, 4, 74}, {1, 0, 6, 72}, {1, 6, 2, 69}, {1, 8, 2, 72}, {1, 10, 2, 74},
    {1, 12, 4, 76}, {2, 0, 4, 79}, {2, 4, 4, 76}, {2, 8, 2, 72}, {2, 10, 2, 74},
    {2, 12, 4, 76}, {3, 0, 6, 74}, {3, 6, 2, 71}, {3, 8, 4, 74}, {3, 12, 4, 67},
};
// Numbered as bar 3 so that it slots in after a theme cut off by a bar_limit of 3, at the same
// first_bar.
const Note FORGE_SCORE_THEME_END_HIGH[] = {
    {3, 0, 4, 74}, {3, 4, 2, 76}, {3, 6, 2, 79}, {3, 8, 8, 81}};
const Note FORGE_SCORE_SECOND[] = {
    {0, 0, 4, 77}, {0, 4, 2, 76},  {0, 6, 2, 74}, {0, 8, 8, 69}, {1, 0, 4, 72},
    {1, 4, 4, 76}, {1, 8, 8, 81},  {2, 0, 4, 81}, {2, 4, 2, 79}, {2, 6, 2, 77},
    {2, 8, 4, 76}, {2, 12, 4, 72}, {3, 0, 8, 71}, {3, 8, 4, 68}, {3, 12, 4, 71},
};
// The finale's closing phrase over F-G, Am, F-G, E.
const Note FORGE_SCORE_CLOSING[] = {
    {0, 0, 4, 77},  {0, 4, 4, 76}, {0, 8, 4, 74},  {0, 12, 4, 71}, {1, 0, 2, 72}, {1, 2, 2, 76},
    {1, 4, 4, 81},  {1, 8, 4, 79}, {1, 12, 4, 76}, {2, 0, 4, 77},  {2, 4, 4, 81}, {2, 8, 4, 79},
    {2, 12, 4, 74}, {3, 0, 6, 76}, {3, 6, 2, 80},  {3, 8, 8, 83},
};
// Breakdown: a soft counter-melody over F G C E, then a call over F G Am.
const Note FORGE_SCORE_COUNTER[] = {
    {0, 0, 8, 72},  {0, 8, 8, 69},  {1, 0, 8, 71}, {1, 8, 4, 74}, {1, 12, 4, 79},
    {2, 0, 12, 76}, {2, 12, 4, 74}, {3, 0, 8, 71}, {3, 8, 8, 68},
};
// Fills three bars only, which leaves the last bar of the breakdown to the snare roll and the
// riser.
const Note FORGE_SCORE_CALL[] = {{0, 0, 4, 69}, {0, 4, 4, 72}, {0, 8, 8, 77}, {1, 0, 4, 74},
                                 {1, 4, 4, 71}, {1, 8, 8, 67}, {2, 0, 16, 76}};
// Bell figures: the title over Am F G, the breakdown over F G Em Am.
const Note FORGE_SCORE_TITLE_BELLS[] = {{0, 0, 6, 81}, {0, 6, 2, 76}, {0, 8, 8, 72}, {1, 0, 6, 77},
                                        {1, 6, 2, 72}, {1, 8, 8, 69}, {2, 0, 6, 79}, {2, 6, 2, 74},
                                        {2, 8, 4, 71}, {2, 12, 4, 74}};
const Note FORGE_SCORE_BREAK_BELLS[] = {{0, 0, 8, 81}, {0, 8, 8, 77}, {1, 0, 8, 79}, {1, 8, 8, 74},
                                        {2, 0, 8, 79}, {2, 8, 8, 76}, {3, 0, 16, 76}};

// A natural minor degree walk: the scale note `degrees` steps below `note`.
int scale_below(int note, int degrees) {
    // Indexed by note number modulo 12, with 0 as C, so note must not be negative.
    static const bool in_scale[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}; // C D E F G A B
    int n = note;
    while (degrees > 0) {
        // From 69 two degrees down: 68 is outside the scale, 67 counts one, 66 is outside and 65
        // counts two, so the result is 65.
        --n;
        if (in_scale[n % 12]) --degrees;
    }
    return n;
}

// Places a phrase at first_bar of a section and plays it on lead(). bar_limit leaves out phrase
// bars from that number on, so 3 plays bars 0 to 2. The table's size is deduced from the array.
template <size_t N>
void play_melody(ForgeMix& m, int section, int first_bar, const Note (&notes)[N], double transpose,
                 float vel, float pan, int shape, bool harmony = false, int bar_limit = 99) {
    const double sl = step_length(section);
    for (const Note& n : notes) {
        if (n.bar >= bar_limit) continue;
        const double t = forge_music_step_s(section, (first_bar + n.bar) * 16 + n.step);
        // Closing the gate at 92 percent separates repeated or neighbouring notes.
        const double len = n.length * sl * 0.92;
        lead(m, t, len, n.note + transpose, vel, pan, shape);
        // Remainder 8 is G sharp, the raised note of the E chord. It is outside the scale that
        // scale_below() walks, so it sounds without added voices.
        if (harmony && n.note % 12 != 8) {
            // The third below goes to the opposite side and an octave above sits quietly in the
            // centre, so the melody still leads.
            lead(m, t, len, scale_below(n.note, 2) + transpose, vel * 0.55f, -pan, shape);
            lead(m, t, len, n.note + transpose + 12, vel * 0.3f, 0.0f, shape);
        }
    }
}

// Only the start of a table note is used; bell() lets the tone ring for its own fixed time.
template <size_t N>
void play_bells(ForgeMix& m, int section, int first_bar, const Note (&notes)[N], float vel) {
    float pan = -0.4f;
    for (const Note& n : notes) {
        bell(m, forge_music_step_s(section, (first_bar + n.bar) * 16 + n.step), n.note, vel, pan);
        // Alternates the strikes between left and right.
        pan = -pan;
    }
}

// Sixteenth arpeggio through the chord over two octaves, up and down.
void arpeggio(ForgeMix& m, int section, int bar, const Chord& c, float vel, int from_step = 0) {
    // Values 0 to 2 pick the chord's notes and 3 to 5 the same notes an octave higher. For the
    // chord 57, 60, 64, index 4 gives 60 + 12 * 2 = 84.
    static const int order[8] = {0, 1, 2, 3, 4, 5, 4, 2};
    for (int s = from_step; s < 16; ++s) {
        const int i = order[s % 8];
        const int note = c.notes[i % 3] + 12 * (1 + i / 3);
        const float accent = s % 4 == 0 ? 1.0f : 0.7f;
        // Even steps sound on the left and odd steps on the right.
        pluck(m, forge_music_step_s(section, bar * 16 + s), note, vel * accent,
              s % 2 ? 0.45f : -0.45f);
    }
}

// One chord per bar, or two (first half, second half) when `second` is set.
struct Bar {
    const Chord* first;
    const Chord* second = nullptr;
    // Steps 0 to 7 belong to the first chord. Without a second chord the first one covers the
    // whole bar.
    const Chord& at(int step) const { return second && step >= 8 ? *second : *first; }
};

// Element b of bars is bar b of the section, so the vector must follow the same bar numbering as
// the drum and bass loops.
void pads(ForgeMix& m, int section, const std::vector<Bar>& bars, float vel, double attack = 0.35) {
    const double sl = step_length(section);
    for (size_t b = 0; b < bars.size(); ++b) {
        const double t = forge_music_step_s(section, static_cast<double>(b) * 16);
        if (bars[b].second) {
            pad(m, t, 8 * sl, *bars[b].first, vel, attack);
            pad(m, t + 8 * sl, 8 * sl, *bars[b].second, vel, attack);
        } else
            pad(m, t, 16 * sl, *bars[b].first, vel, attack);
    }
}

// Bass patterns: 0 long notes, 1 quarters, 2 driving eighths with octaves.
void bassline(ForgeMix& m, int section, int bar, const Bar& chords, int pattern, float vel) {
    const double sl = step_length(section);
    // Semitones above the root for the eight eighths: 12 is an octave and the closing 7 a fifth
    // that leads into the next bar.
    static const int eighths[8] = {0, 0, 12, 0, 0, 12, 0, 7};
    if (pattern == 0) {
        // A split bar gets one long note per chord, an undivided bar a single one.
        const int steps = chords.second ? 8 : 16;
        for (int s = 0; s < 16; s += steps)
            bass(m, forge_music_step_s(section, bar * 16 + s), steps * sl * 0.95, chords.at(s).bass,
                 vel * 0.6f);
        return;
    }
    for (int s = 0; s < 16; s += pattern == 1 ? 4 : 2) {
        // In a bar split between roots 41 and 43, step 14 reads the last entry and plays 43 + 7 =
        // 50.
        const int offset = pattern == 1 ? 0 : eighths[s / 2];
        const double len = (pattern == 1 ? 3.0 : 1.5) * sl;
        bass(m, forge_music_step_s(section, bar * 16 + s), len, chords.at(s).bass + offset, vel);
    }
}

// Drum patterns for one bar.
struct Groove {
    // This flag also selects which steps the snare uses, so it changes the feel of the whole bar
    // and not just the kick.
    bool kick4 = true;     // kick on every beat (else half-time: steps 0 and 10)
    bool snare = true;     // snare on 2 and 4 (half-time: on 3)
    // Has an effect only while snare is set.
    bool clap = false;     // clap layered on the snare
    // Other values give no hats.
    int hats = 8;          // 0, 8 (offbeat eighths) or 16 (sixteenths)
    bool open_hat = false; // open hat on the last offbeat
};

void drums(ForgeMix& m, int section, int bar, const Groove& g, float vel) {
    // Turns a step of this bar into seconds on the timeline.
    auto at = [&](int s) { return forge_music_step_s(section, bar * 16 + s); };
    if (g.kick4)
        for (int s = 0; s < 16; s += 4)
            kick(m, at(s), vel);
    else {
        kick(m, at(0), vel);
        kick(m, at(10), vel * 0.8f);
    }
    if (g.snare) {
        // Steps 4 and 12 are beats 2 and 4; step 8 is beat 3.
        for (int s : g.kick4 ? std::vector<int>{4, 12} : std::vector<int>{8}) {
            snare(m, at(s), vel * 0.9f);
            if (g.clap) clap(m, at(s), vel * 0.7f);
        }
    }
    if (g.hats == 8)
        for (int s = 2; s < 16; s += 4)
            hat(m, at(s), vel, g.open_hat && s == 14);
    else if (g.hats == 16)
        for (int s = 0; s < 16; ++s)
            hat(m, at(s), vel * (s % 4 == 2 ? 1.0f : 0.55f), g.open_hat && s == 14);
}

// Snare sixteenths on the last beat of a bar, rising.
void fill(ForgeMix& m, int section, int bar, float vel) {
    // Velocity climbs from 0.55 to 1.0 of vel over four hits. They add to whatever drums() already
    // placed in the bar.
    for (int s = 12; s < 16; ++s)
        snare(m, forge_music_step_s(section, bar * 16 + s), vel * (0.55f + 0.15f * (s - 12)));
}

// Intro: title bells over a swelling pad, an arpeggio entering, a riser
// into the first downbeat of the groove.
void play_intro(ForgeMix& m) {
    const int S = 0;
    const std::vector<Bar> bars{{&Am}, {&F}, {&G}};
    kick(m, 0.0, 0.8f);
    crash(m, 0.0, 0.6f);
    // The attack of 1.2 s, against the default 0.35, makes the opening chords swell.
    pads(m, S, bars, 0.9f, 1.2);
    play_bells(m, S, 0, FORGE_SCORE_TITLE_BELLS, 0.9f);
    arpeggio(m, S, 1, F, 0.5f);
    arpeggio(m, S, 2, G, 0.7f);
    // Step 16 starts the second bar, so the first bar has no bass. The notes are placed directly
    // to give each bar its own level.
    bass(m, forge_music_step_s(S, 16), 16 * step_length(S), F.bass, 0.4f);
    bass(m, forge_music_step_s(S, 32), 16 * step_length(S), G.bass, 0.5f);
    // Step 48 is the end of the third bar, where the next section's crash lands.
    riser(m, forge_music_step_s(S, 16), forge_music_step_s(S, 48), 0.8f);
}

// Groove enters.
void play_groove(ForgeMix& m) {
    const int S = 1;
    const std::vector<Bar> bars{{&Am}, {&F}, {&C}, {&G}, {&Am}, {&F, &G}};
    crash(m, forge_music_step_s(S, 0), 0.9f);
    pads(m, S, bars, 0.8f);
    // Layers enter in pairs of bars: quarter-note bass and offbeat hats first, then sixteenth hats
    // with driving bass from bar 2, then the snare from bar 4. The loop must not run past the bars
    // vector, which is indexed unchecked.
    for (int b = 0; b < 6; ++b) {
        Groove g;
        g.snare = b >= 4;
        g.hats = b >= 2 ? 16 : 8;
        drums(m, S, b, g, 0.9f);
        bassline(m, S, b, bars[b], b < 2 ? 1 : 2, 0.9f);
        // at(0) takes the first chord only, so in the split last bar the arpeggio stays on it
        // while pad and bass change.
        arpeggio(m, S, b, bars[b].at(0), 0.35f);
    }
    fill(m, S, 5, 0.9f);
}

// Main theme.
void play_main_theme(ForgeMix& m) {
    const int S = 2;
    const std::vector<Bar> bars{{&Am}, {&F}, {&C},  {&G},  {&Am}, {&F},
                                {&C},  {&G}, {&Dm}, {&Am}, {&F},  {&E}};
    crash(m, forge_music_step_s(S, 0), 1.0f);
    // Marks bar 8, where the second phrase takes over from the theme.
    crash(m, forge_music_step_s(S, 8 * 16), 0.8f);
    pads(m, S, bars, 0.6f);
    for (int b = 0; b < 12; ++b) {
        Groove g;
        g.hats = 16;
        g.open_hat = b % 2 == 1;
        drums(m, S, b, g, 1.0f);
        // An extra, softer kick on the last eighth of odd bars pushes into the next bar.
        if (b % 2 == 1) kick(m, forge_music_step_s(S, b * 16 + 14), 0.6f);
        bassline(m, S, b, bars[b], 2, 1.0f);
    }
    play_melody(m, S, 0, FORGE_SCORE_THEME, 0, 0.9f, -0.15f, 0);
    // The second pass ends on the rising answer instead of its last bar.
    play_melody(m, S, 4, FORGE_SCORE_THEME, 0, 0.95f, -0.15f, 0, false, 3);
    // Supplies bar 7 of the section, which the bar_limit of 3 above left empty.
    play_melody(m, S, 4, FORGE_SCORE_THEME_END_HIGH, 0, 0.95f, -0.15f, 0);
    play_melody(m, S, 8, FORGE_SCORE_SECOND, 0, 1.0f, -0.15f, 0);
    fill(m, S, 11, 1.0f);
}

// Breakdown and build.
void play_breakdown(ForgeMix& m) {
    const int S = 3;
    const std::vector<Bar> bars{{&F}, {&G}, {&Em}, {&Am}, {&F},  {&G},
                                {&C}, {&E}, {&F},  {&G},  {&Am}, {&Am}};
    crash(m, forge_music_step_s(S, 0), 0.9f);
    // Full level and a slower attack bring the pads forward while the drums are sparse.
    pads(m, S, bars, 1.0f, 0.6);
    play_bells(m, S, 0, FORGE_SCORE_BREAK_BELLS, 0.8f);
    for (int b = 0; b < 12; ++b) {
        // Three stages of four bars: a single kick per bar with bells, then a half-time groove
        // under the counter-melody, then four-on-the-floor building towards the finale.
        if (b < 4) {
            kick(m, forge_music_step_s(S, b * 16), 0.6f);
            arpeggio(m, S, b, bars[b].at(0), 0.45f);
            bassline(m, S, b, bars[b], 0, 0.8f);
        } else if (b < 8) {
            Groove g;
            g.kick4 = false;
            drums(m, S, b, g, 0.8f);
            bassline(m, S, b, bars[b], 0, 1.0f);
            arpeggio(m, S, b, bars[b].at(0), 0.3f);
        } else {
            Groove g;
            // The groove's own snare is off because the roll after this loop fills bars 9 to 11
            // instead.
            g.snare = false;
            g.hats = b >= 10 ? 16 : 8;
            drums(m, S, b, g, 0.9f);
            bassline(m, S, b, bars[b], 2, 0.9f);
            arpeggio(m, S, b, bars[b].at(0), 0.4f);
        }
    }
    play_melody(m, S, 4, FORGE_SCORE_COUNTER, 0, 0.8f, 0.2f, 1);
    play_melody(m, S, 8, FORGE_SCORE_CALL, 0, 0.85f, -0.15f, 0);
    // Snare build: quarters, eighths, then sixteenths rising.
    for (int s = 0; s < 16; s += 4)
        snare(m, forge_music_step_s(S, 9 * 16 + s), 0.5f);
    // Rises from 0.55 to 0.83 over the bar; the sixteenths that follow go from 0.6 to 0.975.
    for (int s = 0; s < 16; s += 2)
        snare(m, forge_music_step_s(S, 10 * 16 + s), 0.55f + 0.02f * s);
    for (int s = 0; s < 16; ++s)
        snare(m, forge_music_step_s(S, 11 * 16 + s), 0.6f + 0.025f * s);
    // Ends at step 192, the close of the twelfth bar, so the noise stops as the finale's first
    // crash hits.
    riser(m, forge_music_step_s(S, 10 * 16), forge_music_step_s(S, 12 * 16), 1.0f);
}

// Finale.
void play_finale(ForgeMix& m) {
    const int S = 4;
    const std::vector<Bar> bars{{&Am}, {&F}, {&C},     {&G},  {&Am},    {&F},
                                {&C},  {&G}, {&F, &G}, {&Am}, {&F, &G}, {&E}};
    // Crashes mark the starts of the theme, its repeat and the closing phrase.
    for (int b : {0, 4, 8})
        crash(m, forge_music_step_s(S, b * 16), 1.0f);
    pads(m, S, bars, 0.7f);
    for (int b = 0; b < 12; ++b) {
        Groove g;
        g.clap = true;
        g.hats = 16;
        g.open_hat = true;
        drums(m, S, b, g, 1.0f);
        if (b % 2 == 1) kick(m, forge_music_step_s(S, b * 16 + 14), 0.6f);
        bassline(m, S, b, bars[b], 2, 1.0f);
        arpeggio(m, S, b, bars[b].at(0), 0.3f);
    }
    // The theme is laid out as in the main section, now with the harmony voices switched on.
    play_melody(m, S, 0, FORGE_SCORE_THEME, 0, 0.9f, -0.2f, 0, true);
    play_melody(m, S, 4, FORGE_SCORE_THEME, 0, 0.95f, -0.2f, 0, true, 3);
    play_melody(m, S, 4, FORGE_SCORE_THEME_END_HIGH, 0, 0.95f, -0.2f, 0, true);
    play_melody(m, S, 8, FORGE_SCORE_CLOSING, 0, 1.0f, -0.2f, 0, true);
    fill(m, S, 11, 1.0f);
}

// Outro: the last chord rings out.
void play_outro(ForgeMix& m) {
    const int S = 5;
    const double t = forge_music_step_s(S, 0);
    kick(m, t, 1.0f);
    crash(m, t, 1.0f);
    // The lengths here are in seconds, not steps, since nothing follows that must line up with a
    // beat. The short attack lets the chord strike together with the kick.
    pad(m, t, 1.6, Am, 1.0f, 0.02);
    bass(m, t, 1.8, Am.bass - 12, 0.9f);
    bass(m, t, 1.8, Am.bass, 0.6f);
    // The three bells spell A, E and A from the top down, with the highest loudest and in the
    // centre.
    bell(m, t, 81, 1.0f, 0.0f);
    bell(m, t, 76, 0.6f, -0.4f);
    bell(m, t, 69, 0.6f, 0.4f);
    lead(m, t, 1.4, 81, 0.8f, 0.0f, 0);
}

} // namespace

// Rounds to the nearest frame and treats negative times as 0. Instruments all convert through this
// function, so voices given the same time start on the same frame.
size_t forge_music_frame_at(double seconds) {
    return static_cast<size_t>(std::llround(std::max(0.0, seconds) * FORGE_MUSIC_RATE));
}

// Voices add into the mix, so it should start out silent and be scored once, before the effects
// read the buses. The order of these calls also fixes the order in which instruments draw from
// m.noise(), so moving one can change the noise in others.
void forge_music_score(ForgeMix& m) {
    play_intro(m);
    play_groove(m);
    play_main_theme(m);
    play_breakdown(m);
    play_finale(m);
    play_outro(m);
}
