// The millisecond clock: SDL's tick counter while playing, or a virtual
// frame clock when rendering to files.
#include "shell/shell.h"

#include <SDL.h>

#include <cmath>

namespace {
struct ClockState {
    bool virtual_clock = false;
    double fps = 60.0;
    uint64_t frame = 0;
};
ClockState clk;
} // namespace

uint32_t clock_now() {
    if (clk.virtual_clock)
        return static_cast<uint32_t>(static_cast<uint64_t>(std::nearbyint(static_cast<double>(clk.frame) * 1000.0 / clk.fps)));
    return SDL_GetTicks();
}

void clock_use_virtual(double fps) {
    clk.virtual_clock = true;
    clk.fps = fps > 0 ? fps : 60.0;
    clk.frame = 0;
}

bool clock_is_virtual() { return clk.virtual_clock; }

void clock_next_frame() { ++clk.frame; }
