// The -debug keys through real SDL key events: the program runs in this
// process (the default demo, headless on the virtual clock at 10 frames a
// second, so every frame is 100 ms of demo time), driven a frame at a time,
// and key-down events pushed into SDL's queue reach it through the window's
// event pump as a keyboard would. Checked: the demo time of the frames
// before and after part jumps, the loop range's keys, play wrapping inside
// the loop, pause and step, seeks out of and back into the range, and the
// music position following every jump.
#include "support.h"

#include "shell/shell.h"
#include "shell/sound.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t FRAME_MS = 100;

// The music's byte position as the back end keeps it (whole sample frames).
int64_t music_at(uint32_t ms) {
    return demo_ms_to_bytes(ms) / 4 * 4;
}

class Player {
  public:
    explicit Player(DemoRun* run) : run(run) {}
    // The next frame; its demo time.
    uint32_t frame() {
        EXPECT_TRUE(demo_run_frame(*run));
        return win.frame_time;
    }
    // A key pressed as a keyboard does: the event is drained by the next
    // frame's present, and the keys act on the frame after it, once drawn.
    // Returns the demo time of that frame, the time the keys act at.
    uint32_t press(SDL_Keycode sym) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        EXPECT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        frame();
        return frame();
    }

  private:
    DemoRun* run;
};

} // namespace

TEST(DebugKeys, LoopRangeAndPartJumpsThroughKeyEvents) {
    const std::string out = test_temp_folder("debug-keys");
    const std::string stage = test_stage_folder();
    std::vector<std::string> args = {"vantry", "-debug", "--demo", stage,    "--frames",
                                     out,      "--fps",  "10",     "--size", "64x48"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    int exit_code = -1;
    DemoRun* run = demo_run_begin(static_cast<int>(argv.size()), argv.data(), exit_code);
    ASSERT_NE(run, nullptr) << "exit code " << exit_code;
    Player p(run);

    EXPECT_EQ(p.frame(), 0u);
    EXPECT_EQ(p.frame(), FRAME_MS);

    // Part jumps: 3 goes to the start of part 3, 8 (no such part) nowhere.
    uint32_t at = p.press(SDLK_3);
    EXPECT_LT(at, 1000u);
    EXPECT_EQ(p.frame(), 18500 + FRAME_MS);
    EXPECT_EQ(snd_get_position(), music_at(18500));
    EXPECT_EQ(demo_project_index(18500 + FRAME_MS), 2);
    at = p.press(SDLK_8);
    EXPECT_EQ(p.frame(), at + FRAME_MS);
    at = p.press(SDLK_5);
    EXPECT_EQ(p.frame(), 68000 + FRAME_MS);
    at = p.press(SDLK_2);
    EXPECT_EQ(p.frame(), 6400 + FRAME_MS);

    // I sets the loop's start where it is pressed; the loop waits for its end.
    const uint32_t start = p.press(SDLK_i);
    EXPECT_TRUE(demo_loop().has_start);
    EXPECT_FALSE(demo_loop().active());
    EXPECT_EQ(demo_loop().start, start);
    for (uint32_t k = 1; k <= 5; ++k)
        EXPECT_EQ(p.frame(), start + k * FRAME_MS);
    // O sets the end where it is pressed and goes back to the start at once.
    const uint32_t end = p.press(SDLK_o);
    EXPECT_EQ(end, start + 7 * FRAME_MS);
    ASSERT_TRUE(demo_loop().active());
    EXPECT_EQ(demo_loop().end, end);
    EXPECT_EQ(p.frame(), start + FRAME_MS);
    EXPECT_EQ(snd_get_position(), music_at(start));

    // Play stays inside [start, end) and comes back to the start exactly,
    // the music with it.
    int wraps = 0;
    uint32_t previous = start + FRAME_MS;
    for (int k = 0; k < 20; ++k) {
        const uint32_t t = p.frame();
        EXPECT_GE(t, start);
        EXPECT_LT(t, end);
        if (t < previous) {
            ++wraps;
            EXPECT_EQ(t, start);
        } else {
            EXPECT_EQ(t, previous + FRAME_MS);
        }
        previous = t;
    }
    EXPECT_EQ(wraps, 3); // 20 frames over a loop of 7

    // Pause holds the time inside the loop; '.' steps one frame of 17 ms.
    const uint32_t paused = p.press(SDLK_SPACE);
    EXPECT_TRUE(demo_paused());
    EXPECT_EQ(p.frame(), paused);
    EXPECT_EQ(p.frame(), paused);
    EXPECT_EQ(p.press(SDLK_PERIOD), paused);
    EXPECT_EQ(p.frame(), paused + 17);
    // Right seeks out of the range while paused, and the pause holds there.
    const uint32_t before_seek = p.press(SDLK_RIGHT);
    EXPECT_EQ(before_seek, paused + 17);
    const uint32_t outside = p.frame();
    EXPECT_EQ(outside, paused + 17 + 1000);
    EXPECT_GT(outside, end);
    EXPECT_EQ(p.frame(), outside);
    // Space resumes: play goes on outside the range, without wrapping.
    EXPECT_EQ(p.press(SDLK_SPACE), outside);
    EXPECT_FALSE(demo_paused());
    for (uint32_t k = 1; k <= 3; ++k)
        EXPECT_EQ(p.frame(), outside + k * FRAME_MS);

    // Page Up lands before the range: play runs into it and goes back to the
    // start when it reaches the end.
    at = p.press(SDLK_PAGEUP);
    uint32_t t = p.frame();
    EXPECT_EQ(t, at - 5000 + FRAME_MS);
    ASSERT_LT(t, start);
    EXPECT_EQ(snd_get_position(), music_at(at - 5000));
    bool wrapped = false;
    for (int k = 0; k < 60 && !wrapped; ++k) {
        const uint32_t next = p.frame();
        wrapped = next < t;
        if (wrapped) {
            EXPECT_EQ(next, start);
            EXPECT_EQ(snd_get_position(), music_at(start));
            EXPECT_GE(t + FRAME_MS, end) << "wrapped before the end";
        } else {
            EXPECT_EQ(next, t + FRAME_MS);
            EXPECT_LT(next, end);
        }
        t = next;
    }
    EXPECT_TRUE(wrapped) << "play from before the range wrapped at its end";

    // C clears the loop: play runs on through where the end was.
    p.press(SDLK_c);
    EXPECT_FALSE(demo_loop().active());
    EXPECT_FALSE(demo_loop().has_start || demo_loop().has_end);
    uint32_t last = p.frame();
    for (int k = 0; k < 10; ++k) {
        const uint32_t next = p.frame();
        EXPECT_EQ(next, last + FRAME_MS);
        last = next;
    }
    EXPECT_GT(last, end);

    // Home restarts at 0, music too.
    p.press(SDLK_HOME);
    EXPECT_EQ(p.frame(), FRAME_MS);
    EXPECT_EQ(snd_get_position(), 0);

    EXPECT_EQ(demo_run_end(run), 0);
}
