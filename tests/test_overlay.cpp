// The -debug overlay on a real offscreen context: the timeline strip along
// the bottom of the picture (parts, position, loop range, markers of recent
// reloads), the standing load error under the corner text, and every GL
// state the overlay changes put back.
#include "support.h"

#include "shell/font.h"
#include "shell/shell.h"

#include "preview/preview.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 256, H = 192;

// GL rows are counted from the bottom; the strip takes the lowest rows.
using Pixels = std::vector<uint8_t>;

const uint8_t* at(const Pixels& p, int x, int gl_row) {
    return &p[(static_cast<size_t>(gl_row) * W + x) * 4];
}

bool same(const Pixels& a, const Pixels& b, int x, int gl_row) {
    const uint8_t *p = at(a, x, gl_row), *q = at(b, x, gl_row);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// Pixels of a rectangle (x0..x1, GL rows r0..r1, ends excluded) that differ.
int differing(const Pixels& a, const Pixels& b, int x0, int r0, int x1, int r1) {
    int n = 0;
    for (int r = r0; r < r1; ++r)
        for (int x = x0; x < x1; ++x)
            n += !same(a, b, x, r);
    return n;
}

// A stand-in for a demo frame: a colour gradient over the whole picture,
// drawn from the state every frame starts from.
Pixels plain_frame() {
    demo_reset_frame_state();
    gl.Viewport(0, 0, W, H);
    gl.ClearColor(0.1f, 0.1f, 0.1f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Disable(GL_TEXTURE_2D);
    gl.Begin(GL_QUADS);
    gl.Color3f(0.8f, 0.2f, 0.1f);
    gl.Vertex2f(-1, -1);
    gl.Color3f(0.1f, 0.7f, 0.2f);
    gl.Vertex2f(1, -1);
    gl.Color3f(0.2f, 0.3f, 0.9f);
    gl.Vertex2f(1, 1);
    gl.Color3f(0.6f, 0.6f, 0.6f);
    gl.Vertex2f(-1, 1);
    gl.End();
    return test_read_pixels(0, 0, W, H);
}

Pixels with_overlay(uint32_t t) {
    plain_frame();
    FpsCounter fps;
    fps.text = "60.00";
    demo_debug_overlay(t, fps, W, H);
    return test_read_pixels(0, 0, W, H);
}

int x_of(uint32_t ms) {
    return static_cast<int>(static_cast<double>(ms) / DEMO_LENGTH_MS * W);
}

struct OverlayTest : ::testing::Test {
    void SetUp() override {
        test_start_runtime();
        test_start_gl(W, H);
        static bool font_built = false;
        if (!font_built) font_build_texture();
        font_built = true;
        demo_use_default_timeline();
        prv_status_clear();
        SeekState seek;
        demo_time_start(seek, RunOptions{}); // no loop, not paused
    }
};

} // namespace

TEST_F(OverlayTest, StripAlongTheBottomAndTheRestUntouched) {
    const int strip = demo_strip_height(H);
    ASSERT_GE(strip, 4);
    ASSERT_LT(strip, H / 10) << "a thin bar";
    const Pixels plain = plain_frame();
    const Pixels debug = with_overlay(10000);
    // The strip covers the picture along the whole bottom.
    EXPECT_GT(differing(plain, debug, 0, 0, W, strip), W * strip * 9 / 10);
    // Between the strip (and the position line just above it) and the
    // corner text, the picture is the plain one.
    const int corner_rows = H * 12 / 100 + 1;
    EXPECT_EQ(differing(plain, debug, 0, strip + 4, W, H - corner_rows), 0);
    // The corner text is there.
    EXPECT_GT(differing(plain, debug, 0, H - corner_rows, W / 2, H), 50);
    // The position at 10 s: a white line through the strip.
    const uint8_t* p = at(debug, x_of(10000), strip / 2);
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{255, 255, 255}));
    // The parts alternate in shade: parts 1 and 2 differ, parts 1 and 3 match.
    const int row = 1;
    const uint8_t *a = at(debug, x_of(1000), row), *b = at(debug, x_of(8000), row),
                  *c = at(debug, x_of(30000), row);
    EXPECT_NE(a[0], b[0]);
    EXPECT_EQ(a[0], c[0]);
}

TEST_F(OverlayTest, PutsBackEveryStateItChanges) {
    // A state that the next frame draws with and that the overlay changes:
    // viewport, matrices, blending, colour, clear colour, a bound texture.
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto set_state = [&] {
        gl.Viewport(8, 4, W - 40, H - 30);
        gl.MatrixMode(GL_PROJECTION);
        gl.LoadIdentity();
        gl.Scalef(0.8f, 0.9f, 1);
        gl.MatrixMode(GL_MODELVIEW);
        gl.LoadIdentity();
        gl.Rotatef(20, 0, 0, 1);
        gl.MatrixMode(GL_TEXTURE);
        gl.LoadIdentity();
        gl.Scalef(2, 2, 1);
        gl.MatrixMode(GL_PROJECTION); // the mode left selected
        gl.Enable(GL_TEXTURE_2D);
        gl.BindTexture(GL_TEXTURE_2D, texture);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
        gl.Color4f(0.9f, 0.5f, 0.7f, 0.6f);
        gl.ClearColor(0.2f, 0.25f, 0.3f, 1);
    };
    // The next frame: a clear and a textured quad, with no state of its own.
    auto next_frame = [] {
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.Begin(GL_QUADS);
        gl.TexCoord2f(0, 0);
        gl.Vertex2f(-0.7f, -0.7f);
        gl.TexCoord2f(1, 0);
        gl.Vertex2f(0.7f, -0.7f);
        gl.TexCoord2f(1, 1);
        gl.Vertex2f(0.7f, 0.7f);
        gl.TexCoord2f(0, 1);
        gl.Vertex2f(-0.7f, 0.7f);
        gl.End();
        return test_read_pixels(0, 0, W, H);
    };
    plain_frame();
    set_state();
    const Pixels without = next_frame();

    // With a loop, markers and an error, so every part of the overlay draws.
    RunOptions looping;
    looping.loop = true;
    looping.loop_from = 20000;
    looping.loop_to = 40000;
    SeekState seek;
    demo_time_start(seek, looping);
    LoadError error;
    error.code = 100;
    error.file = "data/b.zep";
    error.detail = "expected a chunk";
    prv_status_failed("data/b.zep", error, clock_now(), 50000);
    prv_status_reloaded("data/a.ife", clock_now(), 30000);

    plain_frame();
    set_state();
    FpsCounter fps;
    demo_debug_overlay(25000, fps, W, H);
    GLint mode = 0, bound = 0, viewport[4] = {};
    gl.GetIntegerv(GL_MATRIX_MODE, &mode);
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(mode, GL_PROJECTION);
    EXPECT_EQ(bound, static_cast<GLint>(texture));
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4),
              (std::vector<GLint>{8, 4, W - 40, H - 30}));
    const Pixels after = next_frame();
    EXPECT_EQ(differing(without, after, 0, 0, W, H), 0)
        << "the frame after the overlay is drawn as without it";
    gl.DeleteTextures(1, &texture);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_TEXTURE_2D);
}

TEST_F(OverlayTest, LoopRangeMarkersAndErrorLine) {
    const int strip = demo_strip_height(H);
    const Pixels base = with_overlay(10000);

    // The loop range 20..40 s shades its stretch of the strip and no other.
    RunOptions looping;
    looping.loop = true;
    looping.loop_from = 20000;
    looping.loop_to = 40000;
    SeekState seek;
    demo_time_start(seek, looping);
    const Pixels looped = with_overlay(10000);
    EXPECT_GT(differing(base, looped, x_of(22000), 0, x_of(38000), strip),
              (x_of(38000) - x_of(22000)) * strip / 2);
    EXPECT_EQ(differing(base, looped, 0, 0, x_of(19000), H), 0);
    EXPECT_EQ(differing(base, looped, x_of(41000), 0, W, H), 0);
    const uint8_t* in_loop = at(looped, x_of(30000), 1);
    EXPECT_GT(in_loop[2], in_loop[0] + 30) << "the loop is shaded blue";

    // A reload at 60 s (green) and a failed load at 80 s (red): markers
    // above the strip at their demo times; the error stands under the
    // corner text.
    demo_time_start(seek, RunOptions{});
    prv_status_reloaded("data/a.ife", clock_now(), 60000);
    LoadError error;
    error.code = 100;
    error.file = "data/b.zep";
    error.line = 12;
    error.detail = "expected a chunk";
    prv_status_failed("data/b.zep", error, clock_now(), 80000);
    ASSERT_FALSE(prv_status_error_line().empty());
    const Pixels marked = with_overlay(10000);
    const uint8_t* ok = at(marked, x_of(60000), strip + 1);
    const uint8_t* failed = at(marked, x_of(80000), strip + 1);
    EXPECT_GT(ok[1], ok[0] + 100) << "reloaded: green";
    EXPECT_GT(failed[0], failed[1] + 100) << "failed: red";
    // The error line: the text rows under the three corner rows (from 7.5 %
    // to 10 % of the height from the top) change, in the warning colour.
    const int top_row = H - H * 15 / 200, bottom_row = H - H * 20 / 200;
    EXPECT_GT(differing(base, marked, 0, bottom_row, W, top_row), 100);
    int warm = 0;
    for (int r = bottom_row; r < top_row; ++r)
        for (int x = 0; x < W; ++x) {
            const uint8_t* q = at(marked, x, r);
            warm += q[0] > 200 && q[1] > 60 && q[1] < 160 && q[2] < 100;
        }
    EXPECT_GT(warm, 20) << "error text in the warning colour";
    // Apart from those, the picture is the one without the events.
    EXPECT_EQ(differing(base, marked, 0, strip + 4, W, bottom_row - 1), 0);

    // Once the file loads again the error line goes.
    prv_status_reloaded("data/b.zep", clock_now(), 80000);
    const Pixels fixed = with_overlay(10000);
    EXPECT_EQ(differing(base, fixed, 0, bottom_row, W, top_row), 0);
    prv_status_clear();
}

// A paused timeline holds its time however long each frame takes to draw on
// the wall clock (here a short sleep stands for the drawing); a seek while
// paused moves it by exactly the seek.
TEST_F(OverlayTest, PausedTimeHoldsWhileFramesTakeTime) {
    SeekState seek;
    FpsCounter fps;
    demo_time_start(seek, RunOptions{});
    const uint32_t first = demo_time_frame(seek, fps);
    std::memset(win.key_pressed, 0, sizeof(win.key_pressed));
    win.key_pressed[32] = true; // Space
    demo_debug_input(seek, fps, first);
    win.key_pressed[32] = false;
    ASSERT_TRUE(demo_paused());
    uint32_t held = first;
    for (int frame = 0; frame < 4; ++frame) {
        const uint32_t t = demo_time_frame(seek, fps);
        EXPECT_EQ(t, held) << frame;
        SDL_Delay(15); // drawing the frame
        demo_debug_input(seek, fps, t);
        SDL_Delay(5); // presenting it
        held = t;
    }
    win.key_pressed[39] = true; // Right: one second on, still paused
    const uint32_t before = demo_time_frame(seek, fps);
    SDL_Delay(15);
    demo_debug_input(seek, fps, before);
    win.key_pressed[39] = false;
    EXPECT_EQ(demo_time_frame(seek, fps), before + 1000);
    EXPECT_TRUE(demo_paused());
    win.key_pressed[32] = true; // resume
    demo_debug_input(seek, fps, before + 1000);
    win.key_pressed[32] = false;
    EXPECT_FALSE(demo_paused());
}
