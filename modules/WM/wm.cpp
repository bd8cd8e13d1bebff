// The window manager module: starts and stops SDL's video subsystem and
// lists the display modes. The demo opens its window itself; this module
// only has to come up, or report that video cannot start.
#include <SDL.h>

#include <cstdint>
#include <cstdio>

extern "C" {

struct wm_videomode_t {
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t refresh;
};

// 0 when video started; 1 after saying on standard error why it did not
// (the caller then reports its own start-up failure).
__attribute__((visibility("default"))) int wmInit() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return 0;
    std::fprintf(stderr, "[wm] video cannot start: %s\n", SDL_GetError());
    return 1;
}

__attribute__((visibility("default"))) void wmDone() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

// Fills up to `max` modes of display 0 and returns how many there are.
__attribute__((visibility("default"))) int wmGetVideoModes(wm_videomode_t* modes, int max) {
    const int n = SDL_GetNumDisplayModes(0);
    if (n < 0) return 0;
    for (int i = 0; i < n && i < max && modes; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        modes[i] = {m.w, m.h, static_cast<int32_t>(SDL_BITSPERPIXEL(m.format)), m.refresh_rate};
    }
    return n;
}

__attribute__((visibility("default"))) int wmSetVideoMode(const wm_videomode_t*) { return 0; }
__attribute__((visibility("default"))) void* wmCreateWindow(int, int, int) { return nullptr; }
__attribute__((visibility("default"))) void wmDestroyWindow(void*) {}
__attribute__((visibility("default"))) int wmOptions(int, int) { return 0; }
__attribute__((visibility("default"))) void wmShowWindow(void*, int) {}
__attribute__((visibility("default"))) int wmUpdate() {
    SDL_PumpEvents();
    return 0;
}
}
