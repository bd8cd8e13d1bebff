// What the two files of the demo's music share: the mix the score is
// played into (music.cpp) and whose buses the effects and the master
// finish (music_mix.cpp).
#pragma once

#include "forge.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames of the whole score.
constexpr size_t FORGE_MUSIC_FRAMES = static_cast<size_t>(FORGE_MUSIC_SECONDS * FORGE_MUSIC_RATE);

// Noise: a xorshift generator started from a seed.
struct ForgeRng {
    uint32_t s;
    float next() { // -1..1
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<float>(s >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
};

// One stereo bus of the whole score.
struct ForgeBus {
    std::vector<float> l = std::vector<float>(FORGE_MUSIC_FRAMES, 0.0f);
    std::vector<float> r = std::vector<float>(FORGE_MUSIC_FRAMES, 0.0f);
};

// The mix: a dry bus, a bus that the kick ducks, a reverb send and an echo
// send, the kicks' onsets, and the seed each noise voice is drawn from in
// the order the score plays them.
struct ForgeMix {
    ForgeBus dry, ducked;
    std::vector<float> reverb = std::vector<float>(FORGE_MUSIC_FRAMES, 0.0f);
    std::vector<float> echo = std::vector<float>(FORGE_MUSIC_FRAMES, 0.0f);
    std::vector<double> kicks; // onsets, for the ducking envelope
    uint32_t seed = 0x9e3779b9u;
    ForgeRng noise() {
        seed = seed * 1664525u + 1013904223u;
        return ForgeRng{seed | 1u};
    }
};

// The frame at `seconds` (0 before the start).
size_t forge_music_frame_at(double seconds);

// Plays the whole score into the mix.
void forge_music_score(ForgeMix& m);
