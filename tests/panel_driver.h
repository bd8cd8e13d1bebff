// Driving the program's -debug run in this process as a user drives it:
// a starter demo folder written by vantry-tool, the run started with
// demo_run_begin, and real SDL key and mouse events pushed into SDL's
// queue, which the window's event pump hands to the program.
#pragma once

#include "support.h"

#include "shell/shell.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// A starter demo folder written by the tool.
inline std::string starter(const std::string& name) {
    const std::string dir = test_temp_folder(name) + "/demo";
    std::string out;
    EXPECT_EQ(test_run(quoted(test_stage_folder() + "/vantry-tool") + " new " + quoted(dir), &out),
              0)
        << out;
    return dir;
}

class Player {
  public:
    Player(std::vector<std::string> args, const std::string& frames) : frames(frames) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        int exit_code = -1;
        run = demo_run_begin(static_cast<int>(argv.size()), argv.data(), exit_code);
        EXPECT_NE(run, nullptr) << "exit code " << exit_code;
    }
    bool started() const { return run != nullptr; }
    int end() {
        const int code = demo_run_end(run);
        run = nullptr;
        return code;
    }
    // The next frame; its demo time.
    uint32_t frame() {
        EXPECT_TRUE(demo_run_frame(*run));
        return win.frame_time;
    }
    // The picture of the latest frame, as written, and its file.
    std::string picture_file() const {
        char name[32];
        std::snprintf(name, sizeof(name), "/frame-%08u.png", win.frame_time);
        return frames + name;
    }
    TestImage picture() const { return test_read_png(picture_file()); }
    // A key pressed: its event is drained by the next frame's present and
    // acted on by the frame after it.
    void press(SDL_Keycode sym, uint16_t mods = KMOD_NONE) { key(sym, mods, true); }
    // A key let go, as press() presses it.
    void release(SDL_Keycode sym) { key(sym, KMOD_NONE, false); }
    // Two seconds into the demo (its fade-in done), paused there: every
    // frame from now on has one demo time.
    void pause_two_seconds_in() {
        frame();
        press(SDLK_RIGHT);
        press(SDLK_RIGHT);
        press(SDLK_SPACE);
    }
    // Text typed, as SDL hands it over (at most 31 bytes an event).
    void type(const std::string& text) {
        for (size_t at = 0; at < text.size(); at += 31) {
            SDL_Event e{};
            e.type = SDL_TEXTINPUT;
            const std::string part = text.substr(at, 31);
            std::memcpy(e.text.text, part.c_str(), part.size() + 1);
            push(e);
        }
        frame();
        frame();
    }
    // The mouse: a press, a move, a release at picture pixels, each acted
    // on by the frame after the one that drains it. `clicks` is SDL's count
    // of a press (2: the second press of a double click).
    void mouse(Uint32 type, float x, float y, int clicks = 1) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = static_cast<Sint32>(x);
            e.motion.y = static_cast<Sint32>(y);
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = static_cast<Uint8>(clicks);
            e.button.x = static_cast<Sint32>(x);
            e.button.y = static_cast<Sint32>(y);
        }
        push(e);
        frame();
        frame();
    }
    void click(float x, float y) {
        mouse(SDL_MOUSEMOTION, x, y);
        mouse(SDL_MOUSEBUTTONDOWN, x, y);
        mouse(SDL_MOUSEBUTTONUP, x, y);
    }
    // Two clicks, the second one SDL's double click.
    void double_click(float x, float y) {
        click(x, y);
        mouse(SDL_MOUSEBUTTONDOWN, x, y, 2);
        mouse(SDL_MOUSEBUTTONUP, x, y);
    }
    // A drag from (x, y) by dx in steps.
    void drag(float x, float y, const std::vector<float>& steps) {
        mouse(SDL_MOUSEMOTION, x, y);
        mouse(SDL_MOUSEBUTTONDOWN, x, y);
        for (float dx : steps) {
            x += dx;
            mouse(SDL_MOUSEMOTION, x, y);
        }
        mouse(SDL_MOUSEBUTTONUP, x, y);
    }

  private:
    static void push(SDL_Event& e) { EXPECT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    void key(SDL_Keycode sym, uint16_t mods, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mods;
        push(e);
        frame();
        frame();
    }
    DemoRun* run = nullptr;
    std::string frames;
};

inline std::vector<std::string> panel_debug_args(const std::string& dir,
                                                 const std::string& frames) {
    return {"vantry", "-debug", "--demo", dir,      "--frames",
            frames,   "--fps",  "10",     "--size", "800x600"};
}
