// The time of each frame under the loop range and the -debug keys, and the
// -debug overlay drawn over the finished frame.
//
// The timeline runs on the clock: demo time = clock - start_time. A seek or
// a jump moves start_time (and the music with it); a pause holds the demo
// time still by moving start_time along with the clock each frame. The loop
// range only catches play: a frame whose time reaches the loop's end after
// a frame before it goes back to the start, while seeks and jumps land where
// they land, inside or outside the range.
//
// The overlay draws three things into the picture: the corner text (time,
// part, frame rate, draw counters), the standing load error under it, and
// the timeline strip along the bottom (the parts as segments with their
// names, the loop range, markers for the files reloaded or failed lately and
// the current position). It saves every GL state it touches first and puts
// it back after, so the frames that follow are drawn exactly as without it.
#include "shell/font.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include "preview/preview.h"
#include "runtime/gl_api.h"
#include "runtime/gl_state.h"
#include "vexel/vexel.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The -debug pause: the timeline holds still at `time` while the clock runs
// on; the music output stops and is put back in step on resume.
struct PauseState {
    bool paused = false;
    uint32_t time = 0;
};

struct TimeControl {
    PauseState pause;
    LoopRange loop;
    bool has_previous = false; // false right after a seek or a jump: no play to wrap
    uint32_t previous = 0;     // demo time of the frame before
};
TimeControl ctl;

constexpr int VK_SPACE = 32;
constexpr int VK_PERIOD = 190;
constexpr uint32_t STEP_MS = 17;            // one frame at 60 frames per second
constexpr uint32_t MARKER_WINDOW_MS = 5000; // reloads marked on the strip for this long

void seek_music(int32_t position) {
    snd_set_position(position);
}

// Moves the timeline from the frame's time t to `target`, music along.
void jump_to(SeekState& seek, uint32_t t, uint32_t target) {
    seek_music(demo_ms_to_bytes(target));
    seek.start_time += static_cast<int32_t>(static_cast<int64_t>(t) - target);
}

// ---------------------------------------------------------------------------
// Drawing. All coordinates are clip coordinates of the whole picture
// (-1..1), the matrices identity unless said otherwise.

struct Rgba {
    float r, g, b, a;
};

void fill(float x0, float y0, float x1, float y1, Rgba c) {
    gl.Color4f(c.r, c.g, c.b, c.a);
    gl.Begin(GL_QUADS);
    gl.Vertex2f(x0, y0);
    gl.Vertex2f(x1, y0);
    gl.Vertex2f(x1, y1);
    gl.Vertex2f(x0, y1);
    gl.End();
}

// Text of the bitmap font at twice its grid size (one character 0.02 wide
// and 0.04 high), top-left corner at (x, y), added to the picture.
void text_at(const std::string& text, float x, float y, Rgba c) {
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, font.font_texture);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
    gl.Color3f(c.r, c.g, c.b);
    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    gl.Scalef(2, 2, 1);
    font_draw_text(text, true, x / 2, y / 2);
    gl.PopMatrix();
    gl.Disable(GL_TEXTURE_2D);
    gl.Disable(GL_BLEND);
}

constexpr float TEXT_W = 0.02f, TEXT_H = 0.04f;

// The corner rows: row r (from 1) has its top at 1 - 0.04 r.
float corner_row_top(int row) {
    return 1.0f - TEXT_H * static_cast<float>(row);
}

void corner_text(uint32_t t, const FpsCounter& fps) {
    const vxl_engine_state& e = vxl_engine();
    char lines[3][96];
    std::snprintf(lines[0], sizeof(lines[0]), "T %u MS  PART %d  TIME %.1f%s", t,
                  demo_project_index(t) + 1, static_cast<double>(demo_project_time(t)),
                  ctl.pause.paused ? "  PAUSED" : "");
    std::snprintf(lines[1], sizeof(lines[1]), "FPS %s", fps.text.c_str());
    std::snprintf(lines[2], sizeof(lines[2]), "FACES %d  OBJECTS %d  PARTICLES %d", e.faces_drawn,
                  e.objects_drawn, e.particles_drawn);
    for (int i = 0; i < 3; ++i)
        text_at(lines[i], -1.0f + TEXT_W, corner_row_top(1 + i), {1, 1, 0.6f, 1});
}

// The standing load error under the corner text, on a dark band so it
// reads over any picture, cut to the picture's width.
void error_line() {
    std::string line = prv_status_error_line();
    if (line.empty()) return;
    constexpr size_t fits = 98;
    if (line.size() > fits) line = line.substr(0, fits - 3) + "...";
    const float top = corner_row_top(4) + 0.01f,
                width = TEXT_W * static_cast<float>(line.size() + 2);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    fill(-1.0f, top - TEXT_H - 0.01f, -1.0f + width, top, {0, 0, 0, 0.7f});
    gl.Disable(GL_BLEND);
    text_at(line, -1.0f + TEXT_W, top - 0.005f, {1.0f, 0.45f, 0.2f, 1});
}

// The timeline strip along the bottom: parts in alternating shades with
// their names (or numbers) where they fit, the loop range, the recent
// reloads (green) and failed loads (red), and the position in white.
void timeline_strip(uint32_t t, int width, int height) {
    const uint32_t length = std::max<uint32_t>(1, demo_length_ms());
    auto x_of = [&](uint32_t ms) {
        return -1.0f + 2.0f * static_cast<float>(std::min(ms, length)) / length;
    };
    const float px = 2.0f / static_cast<float>(width), py = 2.0f / static_cast<float>(height);
    const float bottom = -1.0f, top = -1.0f + py * static_cast<float>(demo_strip_height(height));

    fill(-1, bottom, 1, top, {0.06f, 0.06f, 0.08f, 1});
    for (int i = 0; i < demo_part_count(); ++i) {
        const float x0 = x_of(demo_part_start(i)), x1 = x_of(demo_part_end(i));
        fill(x0, bottom, x1, top,
             i % 2 ? Rgba{0.34f, 0.36f, 0.44f, 1} : Rgba{0.2f, 0.22f, 0.28f, 1});
    }

    const LoopRange& loop = ctl.loop;
    if (loop.active()) {
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        fill(x_of(loop.start), bottom, x_of(loop.end), top, {0.2f, 0.55f, 1.0f, 0.45f});
        gl.Disable(GL_BLEND);
    }
    if (loop.has_start)
        fill(x_of(loop.start), bottom, x_of(loop.start) + px, top, {0.4f, 0.85f, 1, 1});
    if (loop.has_end) fill(x_of(loop.end) - px, bottom, x_of(loop.end), top, {0.4f, 0.85f, 1, 1});

    // Names between the segments' edges, centred in height.
    const float text_top = top - (top - bottom - TEXT_H) / 2;
    for (int i = 0; i < demo_part_count(); ++i) {
        const float x0 = x_of(demo_part_start(i)), x1 = x_of(demo_part_end(i));
        std::string label = demo_part_name(i);
        auto fits = [&](const std::string& s) {
            return TEXT_W * static_cast<float>(s.size() + 1) <= x1 - x0;
        };
        if (label.empty() || !fits(label)) label = std::to_string(i + 1);
        if (fits(label)) text_at(label, x0 + TEXT_W / 2, text_top, {0.85f, 0.85f, 0.85f, 1});
    }

    // Reloads of the last seconds, at the demo time they happened.
    const float marker_top = top + 3 * py;
    for (const PrvEvent& ev : prv_status_recent(clock_now(), MARKER_WINDOW_MS)) {
        const float x = x_of(ev.demo_time);
        fill(x - px, (bottom + top) / 2, x + 2 * px, marker_top,
             ev.ok ? Rgba{0.3f, 1.0f, 0.35f, 1} : Rgba{1.0f, 0.25f, 0.2f, 1});
    }

    const float x = x_of(t);
    fill(x - px, bottom, x + px, marker_top, {1, 1, 1, 1});
}

} // namespace

int demo_strip_height(int picture_height) {
    return std::max(4, (picture_height * 7 + 100) / 200);
}

const LoopRange& demo_loop() {
    return ctl.loop;
}

bool demo_paused() {
    return ctl.pause.paused;
}

void demo_time_start(SeekState& seek, const RunOptions& options) {
    ctl = TimeControl{};
    uint32_t from = 0;
    if (options.loop) {
        ctl.loop = {true, true, options.loop_from, options.loop_to};
        from = options.loop_from;
        seek_music(demo_ms_to_bytes(from));
    }
    seek.start_time = static_cast<int32_t>(clock_now() - from);
}

uint32_t demo_time_frame(SeekState& seek, FpsCounter& fps) {
    const uint32_t now = clock_now();
    if (ctl.pause.paused) seek.start_time = static_cast<int32_t>(now - ctl.pause.time);
    uint32_t t = now - static_cast<uint32_t>(seek.start_time);
    if (ctl.has_previous && demo_loop_wraps(ctl.loop, ctl.previous, t)) {
        t = ctl.loop.start;
        seek.start_time = static_cast<int32_t>(now - t);
        if (ctl.pause.paused) ctl.pause.time = t;
        seek_music(demo_ms_to_bytes(t));
        demo_fps_restart(fps); // the jump back is no time spent drawing
    }
    ctl.previous = t;
    ctl.has_previous = true;
    return t;
}

void demo_debug_input(SeekState& seek, FpsCounter& fps, uint32_t t) {
    const bool* key = win.key_pressed;
    const SeekState before = seek;
    const bool was_paused = ctl.pause.paused;

    demo_debug_keys(seek, key, t, clock_now, seek_music);
    if (const int part = demo_part_key(key); part >= 0) jump_to(seek, t, demo_part_start(part));
    demo_loop_keys(ctl.loop, key, t);
    // A loop closed by its end goes back to its start at once.
    if (key[DEMO_KEY_LOOP_END] && ctl.loop.active()) jump_to(seek, t, ctl.loop.start);

    // Where the keys left the timeline: the frame's time moved by the seek.
    const int64_t moved = static_cast<int64_t>(before.start_time) - seek.start_time;
    const uint32_t now_time =
        static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(t) + moved));
    const bool jumped = moved != 0;
    // A paused timeline follows the seek; it is not read from the clock
    // again, so the time spent drawing the frame never creeps into it.
    if (ctl.pause.paused) ctl.pause.time = now_time;
    if (key[VK_SPACE]) {
        ctl.pause.paused = !ctl.pause.paused;
        if (ctl.pause.paused) {
            ctl.pause.time = now_time;
            snd_pause(true);
        } else {
            seek_music(demo_ms_to_bytes(ctl.pause.time));
            snd_pause(false);
        }
    }
    if (ctl.pause.paused && key[VK_PERIOD]) ctl.pause.time += STEP_MS;

    if (jumped) ctl.has_previous = false; // a seek or a jump is no play through the loop's end
    // A seek, a restart or a pause is no time spent drawing.
    if (jumped || ctl.pause.paused != was_paused) demo_fps_restart(fps);
}

void demo_debug_overlay(uint32_t t, const FpsCounter& fps, int width, int height) {
    gl.PushAttrib(GL_ALL_ATTRIB_BITS);
    for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
        gl.MatrixMode(mode);
        gl.PushMatrix();
    }
    gl.Viewport(0, 0, width, height);
    gl_load_identity({GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW});
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_FOG);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_TEXTURE_2D);

    timeline_strip(t, width, height);
    corner_text(t, fps);
    error_line();

    for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}) {
        gl.MatrixMode(mode);
        gl.PopMatrix();
    }
    gl.PopAttrib();
}
