// The window layer fed with real SDL events: each case opens the window on
// SDL's offscreen driver, pushes its events into SDL's queue and lets
// win_present drain them, then checks what the driver would see.
#include "shell/shell.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

SDL_Event key_down(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event key_up(SDL_Keycode sym) {
    SDL_Event e = key_down(sym);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    return e;
}

SDL_Event close_window() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    return e;
}

SDL_Event quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
}

std::vector<int> keys_down() {
    std::vector<int> down;
    for (int vk = 0; vk < 256; ++vk)
        if (win.key_pressed[vk]) down.push_back(vk);
    return down;
}

} // namespace

TEST(WindowEvents, EndTheRunRecordKeysForOneFrameAndIgnoreAlt) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
        bool quit;             // win_present's result and quit_requested
        std::vector<int> keys; // virtual keys flagged after that frame
    } cases[] = {
        {"nothing", {}, false, {}},
        {"escape", {key_down(SDLK_ESCAPE)}, true, {27}},
        {"close button", {close_window()}, true, {}},
        {"quit event", {quit()}, true, {}},
        {"arrows and home",
         {key_down(SDLK_RIGHT), key_up(SDLK_RIGHT), key_down(SDLK_HOME)},
         false,
         {36, 39}},
        {"letter and page down", {key_down(SDLK_a), key_down(SDLK_PAGEDOWN)}, false, {34, 65}},
        {"alt+right", {key_down(SDLK_RIGHT, KMOD_LALT)}, false, {}},
        {"alt+escape", {key_down(SDLK_ESCAPE, KMOD_RALT)}, false, {}},
        {"alt+space then space",
         {key_down(SDLK_SPACE, KMOD_LALT), key_down(SDLK_SPACE)},
         false,
         {32}},
        {"key without a code", {key_down(SDLK_CAPSLOCK)}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(win_create(64, 48, false)) << SDL_GetError();
        EXPECT_FALSE(win.quit_requested);
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); // whatever opening the window queued
        for (SDL_Event e : c.events) {
            if (e.type == SDL_WINDOWEVENT)
                e.window.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        }
        EXPECT_EQ(win_present(), c.quit);
        EXPECT_EQ(win.quit_requested, c.quit);
        EXPECT_EQ(keys_down(), c.keys);
        // The flags last one frame: the next present with no event clears them.
        EXPECT_EQ(win_present(), c.quit);
        EXPECT_TRUE(keys_down().empty());
        win_destroy();
    }
}
