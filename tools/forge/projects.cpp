// The six effect projects of the timeline and their layer sets. Keys are
// authored in each project's own time, 0 to 1000 across its window.
//
// Storyboard:
//   1  title      the tunnel behind the fading logo, a flare sweep, grain
//   2  hall       stencil-shadowed pillars, torus and knot, glow from a grab
//   3  valley     fog, a cloud dome, fountains and scattered sparks, zoom
//   4  tunnel     echo trails, mirror knot with the ring, layer blurs, glitch
//   5  finale     letterboxed valley and shadowed hall with sparks, spinning room, blur climax
//   6  credits    scrolling credits fading to black
#include "forge.h"

#include "zep/zep.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Layer sets.

struct Key {
    int time;
    float x, y;
    int kind;
    float angle, w, h, r, g, b, a;
};

struct Layer {
    std::string name;
    int blend;
    std::vector<Key> keys;
};

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

bool write_layer_set(const std::string& path, const char* title, const std::vector<Layer>& layers) {
    std::string text = std::string("# ") + title + "\n" + std::to_string(layers.size()) + "\n0\n";
    for (const Layer& l : layers) {
        text += l.name + "\n-\n-\n" + std::to_string(l.keys.size()) + "\n" + std::to_string(l.blend) + "\n";
        for (const Key& k : l.keys) {
            text += std::to_string(k.time) + " " + number(k.x) + " " + number(k.y) + " " + std::to_string(k.kind) +
                    " " + number(k.angle) + " " + number(k.w) + " " + number(k.h) + " " + number(k.r) + " " +
                    number(k.g) + " " + number(k.b) + " " + number(k.a) + "\n";
        }
    }
    std::printf("forge: %s (%zu layers)\n", path.c_str(), layers.size());
    return forge_write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A full-screen layer that stays the same.
Layer full_screen(const std::string& name, int blend, float r, float g, float b, float a) {
    return {name, blend, {{0, 512, 384, 0, 0, 1024, 768, r, g, b, a}}};
}

// Project time (0..1000 across the window [from_ms, to_ms)) of a demo time.
double project_time_of(double ms, double from_ms, double to_ms) { return (ms - from_ms) / (to_ms - from_ms) * 1000.0; }

// A white flash on every `every`-th beat of a music section, keyed in the
// time of the project that spans [from_ms, to_ms).
Layer beat_flashes(int section, int beats, int every, double from_ms, double to_ms, float strength) {
    Layer l{"white.tga", 1, {}};
    l.keys.push_back({0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255});
    for (int beat = 0; beat < beats; beat += every) {
        const double t = project_time_of(forge_music_step_ms(section, beat * 4.0), from_ms, to_ms);
        const int start = static_cast<int>(std::lround(t));
        if (start <= 1 || start >= 995) continue;
        l.keys.push_back({start - 1, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255});
        l.keys.push_back({start, 512, 384, 1, 0, 1024, 768, strength, strength, strength, 255});
        l.keys.push_back({start + 4, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255});
    }
    return l;
}

// Screen target 0 drawn `taps` times, offset by `step` pixels along (dx, dy),
// each with 1 / taps of its brightness, added together.
std::vector<Layer> blur_taps(int taps, float step, float dx, float dy) {
    std::vector<Layer> layers;
    const float share = 255.0f / static_cast<float>(taps);
    for (int i = 0; i < taps; ++i) {
        const float o = (static_cast<float>(i) - (taps - 1) / 2.0f) * step;
        layers.push_back(full_screen("BUF0.JPG", 1, share, share, share, 255));
        layers.back().keys[0].x += o * dx;
        layers.back().keys[0].y += o * dy;
    }
    return layers;
}

bool layer_sets(const std::string& dir) {
    const std::string d = dir + "/data/";
    bool ok = true;
    // The three blur sets (texture folder "data").
    ok &= write_layer_set(d + "h_blur.ife", "horizontal blur: five taps of screen target 0", blur_taps(5, 2.0f, 1, 0));
    ok &= write_layer_set(d + "h1_blur.ife", "wide horizontal blur: seven taps", blur_taps(7, 4.0f, 1, 0));
    ok &= write_layer_set(d + "v_blur.ife", "vertical blur: five taps", blur_taps(5, 2.0f, 0, 1));

    // Title: dim the tunnel, fade the logo in, sweep a flare, flash.
    ok &= write_layer_set(d + "title.ife", "title",
        {{"white.tga", 2, {{0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255}, {400, 512, 384, 2, 0, 1024, 768, 0, 0, 0, 150},
                           {1000, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 110}}},
         {FORGE_TEX_GRADIENT, 4, {{0, 512, 384, 0, 0, 1024, 768, 40, 40, 60, 255}, {1000, 512, 384, 0, 0, 1024, 768, 90, 70, 110, 255}}},
         {FORGE_TEX_LOGO, 2, {{0, 512, 400, 1, -8, 200, 50, 255, 255, 255, 0}, {320, 512, 400, 1, 0, 820, 205, 255, 255, 255, 255},
                              {850, 512, 410, 2, 0, 860, 215, 255, 255, 255, 255}, {1000, 512, 430, 0, 0, 900, 225, 255, 255, 255, 0}}},
         {FORGE_TEX_FLARE, 1, {{250, -200, 420, 0, 0, 420, 420, 255, 220, 180, 255}, {560, 1250, 400, 0, 90, 420, 420, 255, 220, 180, 255}}},
         {"white.tga", 1, {{0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255}, {318, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255},
                           {320, 512, 384, 2, 0, 1024, 768, 255, 255, 255, 255}, {420, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255}}},
         {FORGE_TEX_VIGNETTE, 2, {{0, 512, 384, 0, 0, 1024, 768, 255, 255, 255, 255}}}});

    // Overlay of every scene part: vignette and grain.
    ok &= write_layer_set(d + "overlay.ife", "vignette and film grain",
        {{FORGE_TEX_VIGNETTE, 2, {{0, 512, 384, 0, 0, 1024, 768, 255, 255, 255, 220}}},
         {FORGE_TEX_NOISE, 4, {{0, 512, 384, 0, 0, 1024, 768, 40, 40, 40, 255}, {1000, 530, 370, 0, 180, 1100, 820, 40, 40, 40, 255}}}});

    // The ring's texture is layer 0 of a project's second set; never drawn.
    ok &= write_layer_set(d + "ring.ife", "texture of the ring operator", {{FORGE_TEX_PLASMA, 0, {}}});

    // Zooming echo of screen target 1 (layers show render targets upside
    // down, so a negative height turns it upright).
    ok &= write_layer_set(d + "echo.ife", "zooming echo of target 1",
        {{"BUF1.JPG", 2, {{0, 512, 384, 0, 0, 1064, -798, 255, 255, 255, 200}, {1000, 512, 384, 0, 4, 1100, -825, 255, 230, 255, 200}}}});

    // Beat flashes of parts 2 to 5.
    ok &= write_layer_set(d + "flash2.ife", "beat flashes of part 2", {beat_flashes(1, 24, 4, 6400, 18500, 90)});
    ok &= write_layer_set(d + "flash3.ife", "beat flashes of part 3", {beat_flashes(2, 48, 8, 18500, 43500, 70)});
    ok &= write_layer_set(d + "flash4.ife", "beat flashes of part 4", {beat_flashes(3, 48, 4, 43500, 68000, 60)});
    ok &= write_layer_set(d + "flash5.ife", "beat flashes of part 5", {beat_flashes(4, 48, 2, 68000, 93000, 80)});

    // Credits: lettering scrolls up, the logo settles, all fades to black.
    ok &= write_layer_set(d + "credits.ife", "credits",
        {{FORGE_TEX_GRADIENT, 0, {{0, 512, 384, 0, 0, 1024, 768, 60, 50, 80, 255}}},
         {FORGE_TEX_CREDITS, 2, {{0, 512, 200, 1, 0, 900, 450, 255, 255, 255, 0}, {300, 512, 330, 0, 0, 900, 450, 255, 255, 255, 255},
                                 {1000, 512, 520, 0, 0, 900, 450, 255, 255, 255, 255}}},
         {FORGE_TEX_LOGO, 1, {{0, 512, 660, 0, 0, 600, 150, 120, 120, 120, 255}, {1000, 512, 680, 0, 0, 620, 155, 200, 200, 200, 255}}},
         {"white.tga", 2, {{0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0}, {700, 512, 384, 2, 0, 1024, 768, 0, 0, 0, 0},
                           {1000, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255}}}});
    return ok;
}

// ---------------------------------------------------------------------------
// Projects.

struct Project {
    ZepFile f;
    ZepFile::Operator& op(int32_t kind, int32_t target, const char* label, std::vector<uint8_t> params = {}) {
        ZepFile::Operator o;
        o.kind = kind;
        o.target = target;
        o.label = label;
        for (size_t i = 0; i < params.size() && i < 32; ++i) o.params[i] = params[i];
        f.operators.push_back(o);
        return f.operators.back();
    }
};

void key(ZepFile::Operator& o, int start, int end, int from, int mid, int to, uint8_t curve = 0) {
    o.keys.push_back({start, end, curve, {}, from, mid, to});
}
// A value held over [start, end].
void hold(ZepFile::Operator& o, int start, int end, int v) { key(o, start, end, v, v, v); }
// A linear ramp over [start, end].
void ramp(ZepFile::Operator& o, int start, int end, int from, int to, uint8_t curve = 0) {
    key(o, start, end, from, (from + to) / 2, to, curve);
}

std::vector<uint8_t> rect(int x, int y, int w, int h) {
    return {static_cast<uint8_t>(x & 255), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y & 255),
            static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(w & 255), static_cast<uint8_t>(w >> 8),
            static_cast<uint8_t>(h & 255), static_cast<uint8_t>(h >> 8)};
}
std::vector<uint8_t> grab_params(int target) {
    std::vector<uint8_t> p = rect(0, 0, 1024, 768);
    p.push_back(static_cast<uint8_t>(target));
    return p;
}

bool save(Project& p, const std::string& dir, const char* file) {
    const std::string path = dir + "/data/" + file;
    std::printf("forge: %s (%zu operators)\n", path.c_str(), p.f.operators.size());
    return zep_save(p.f, path);
}

// Operator kinds: CLEAR 1000, SCENE 1001 (p0 scattered emitter, p1
// particles, p2 shadows), LAYERS 1002, NOISE 1004, TARGET_QUAD 1005 (p0..2
// tint, p3 target, p4 blend), SHADER A/B 2001/2002 (p0 target), LAYER_BLUR
// 2003 (p0 wide), GRAB 3000 (rect, p8 target), RING 4002, VIEWPORT 1,
// OBJECT_ROTATE 6 (u16 object, p2 axis, p3 all), FIELD_OF_VIEW 7.

bool part1(const std::string& dir) {
    Project p;
    p.f.name = "title";
    p.f.scene_paths = {"scenes\\tunnel.vxl"};
    p.f.interface_paths = {"layers\\title.ife", "layers\\ring.ife", "layers\\overlay.ife"};
    hold(p.op(ZEP_OP_CLEAR, 0, "clear", {0, 0, 0, 1, 1, 0, 0}), 0, 1000, 1000);
    ramp(p.op(ZEP_OP_SCENE, 0, "tunnel"), 0, 1000, 0, 180);
    ramp(p.op(ZEP_OP_LAYERS, 0, "title"), 0, 1000, 0, 1000);
    hold(p.op(ZEP_OP_NOISE, 0, "grain"), 0, 1000, 90);
    // Leaves the title in screen target 1 for the echo of part 4.
    hold(p.op(ZEP_OP_GRAB, 0, "keep for the echo", grab_params(1)), 0, 1000, 1000);
    return save(p, dir, "part1.zep");
}

bool part2(const std::string& dir) {
    Project p;
    p.f.name = "hall";
    p.f.scene_paths = {"C:\\work\\vantry\\hall.vxl"};
    p.f.interface_paths = {"overlay.ife", "ring.ife", "flash2.ife"};
    hold(p.op(ZEP_OP_CLEAR, 0, "clear all", {10, 12, 22, 1, 1, 0, 1}), 0, 1000, 1000);
    ramp(p.op(ZEP_OP_OBJECT_ROTATE, 0, "tilt torus", {7, 0, 0, 0}), 0, 1000, 0, 720, 2);
    ramp(p.op(ZEP_OP_OBJECT_ROTATE, 0, "spin glow ring", {9, 0, 2, 0}), 0, 1000, 0, -180);
    ramp(p.op(ZEP_OP_SCENE, 0, "hall with shadows", {0, 0, 1}), 0, 1000, 0, 1000);
    hold(p.op(ZEP_OP_GRAB, 0, "grab for glow", grab_params(4)), 0, 1000, 1000);
    key(p.op(ZEP_OP_TARGET_QUAD, 0, "glow", {90, 80, 70, 4, 1}), 0, 1000, 0, 700, 350, 1);
    ramp(p.op(ZEP_OP_LAYERS, 0, "overlay"), 0, 1000, 0, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 2, "flashes"), 0, 1000, 0, 1000);
    return save(p, dir, "part2.zep");
}

bool part3(const std::string& dir) {
    Project p;
    p.f.name = "valley";
    p.f.scene_paths = {"valley.vxl"};
    p.f.interface_paths = {"overlay.ife", "ring.ife", "flash3.ife"};
    hold(p.op(ZEP_OP_CLEAR, 0, "sky", {158, 173, 199, 1, 1, 0, 0}), 0, 1000, 1000);
    key(p.op(ZEP_OP_FIELD_OF_VIEW, 0, "zoom"), 0, 1000, 75, 50, 38, 2);
    ramp(p.op(ZEP_OP_SCENE, 0, "valley with fountains", {0, 1, 0}), 0, 499, 0, 499);
    ramp(p.op(ZEP_OP_SCENE, 0, "valley with scattered sparks", {1, 1, 0}), 500, 1000, 500, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 0, "overlay"), 0, 1000, 0, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 2, "flashes"), 0, 1000, 0, 1000);
    hold(p.op(ZEP_OP_NOISE, 0, "grain"), 0, 1000, 60);
    return save(p, dir, "part3.zep");
}

bool part4(const std::string& dir) {
    Project p;
    p.f.name = "tunnel";
    p.f.scene_paths = {"tunnel.vxl", "space.vxl"};
    p.f.interface_paths = {"overlay.ife", "ring.ife", "echo.ife", "flash4.ife"};
    hold(p.op(ZEP_OP_CLEAR, 0, "clear", {0, 0, 0, 1, 1, 0, 0}), 0, 1000, 1000);
    // First half: the tunnel with additive echo trails.
    ramp(p.op(ZEP_OP_SCENE, 0, "tunnel"), 0, 500, 200, 1000);
    hold(p.op(ZEP_OP_TARGET_QUAD, 0, "echo trails", {255, 200, 255, 1, 1}), 0, 500, 450);
    hold(p.op(ZEP_OP_GRAB, 0, "keep the echo", grab_params(1)), 0, 500, 1000);
    // Second half: the mirror knot in space with the ring.
    key(p.op(ZEP_OP_FIELD_OF_VIEW, 1, "dolly zoom"), 501, 1000, 80, 55, 45, 1);
    ramp(p.op(ZEP_OP_OBJECT_ROTATE, 1, "turn all", {0, 0, 2, 1}), 501, 1000, 0, 360);
    ramp(p.op(ZEP_OP_SCENE, 1, "space"), 501, 1000, 0, 1000);
    ramp(p.op(ZEP_OP_RING, 0, "ring"), 501, 1000, 0, 2000);
    ramp(p.op(ZEP_OP_LAYERS, 2, "echo zoom"), 501, 750, 0, 1000);
    hold(p.op(ZEP_OP_GRAB, 0, "keep the echo", grab_params(1)), 501, 750, 1000);
    // Blurs: the screen into target 0, then the two-pass layer blur.
    hold(p.op(ZEP_OP_GRAB, 0, "grab for blur", grab_params(0)), 420, 580, 1000);
    hold(p.op(ZEP_OP_LAYER_BLUR, 0, "soft blur", {0}), 420, 500, 1000);
    hold(p.op(ZEP_OP_LAYER_BLUR, 0, "wide blur", {1}), 501, 580, 1000);
    // A pass through the first shader slot (no program: drawn as it is).
    hold(p.op(ZEP_OP_GRAB, 0, "grab for pass", grab_params(2)), 760, 1000, 1000);
    hold(p.op(ZEP_OP_SHADER_PASS_A, 0, "pass A", {2}), 760, 1000, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 0, "overlay"), 0, 1000, 0, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 3, "flashes"), 0, 1000, 0, 1000);
    key(p.op(ZEP_OP_NOISE, 0, "glitch"), 880, 900, ZEP_RANDOM_MARK, 0, 0);
    hold(p.op(ZEP_OP_NOISE, 0, "grain"), 0, 1000, 70);
    return save(p, dir, "part4.zep");
}

bool part5(const std::string& dir) {
    Project p;
    p.f.name = "finale";
    p.f.scene_paths = {"D:\\demo\\hall.vxl", "valley.vxl"};
    p.f.interface_paths = {"overlay.ife", "ring.ife", "flash5.ife"};
    hold(p.op(ZEP_OP_CLEAR, 0, "clear all", {0, 0, 0, 1, 1, 0, 1}), 0, 1000, 1000);
    // Letterbox for the scenes.
    std::vector<uint8_t> letterbox = rect(0, 96, 1024, 576);
    hold(p.op(ZEP_OP_VIEWPORT, 0, "letterbox", letterbox), 0, 1000, 1000);
    ramp(p.op(ZEP_OP_SCENE, 1, "valley flyover", {1, 1, 0}), 0, 300, 1000, 700);
    ramp(p.op(ZEP_OP_OBJECT_ROTATE, 0, "spin the room", {0, 0, 2, 1}), 301, 1000, 0, 90, 2);
    ramp(p.op(ZEP_OP_SCENE, 0, "hall with sparks and shadows", {0, 1, 1}), 301, 1000, 0, 1000);
    hold(p.op(ZEP_OP_VIEWPORT, 0, "full screen", rect(0, 0, 1024, 768)), 0, 1000, 1000);
    hold(p.op(ZEP_OP_GRAB, 0, "grab for pass", grab_params(3)), 0, 1000, 1000);
    hold(p.op(ZEP_OP_SHADER_PASS_B, 0, "pass B", {3}), 0, 1000, 1000);
    hold(p.op(ZEP_OP_GRAB, 0, "grab for blur", grab_params(0)), 880, 940, 1000);
    hold(p.op(ZEP_OP_LAYER_BLUR, 0, "climax blur", {1}), 880, 940, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 0, "overlay"), 0, 1000, 0, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 2, "flashes"), 0, 1000, 0, 1000);
    hold(p.op(ZEP_OP_NOISE, 0, "grain"), 0, 1000, 80);
    return save(p, dir, "part5.zep");
}

bool part6(const std::string& dir) {
    Project p;
    p.f.name = "credits";
    p.f.interface_paths = {"credits.ife"};
    hold(p.op(ZEP_OP_CLEAR, 0, "clear", {0, 0, 0, 1, 1, 0, 0}), 0, 1100, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 0, "credits"), 0, 1000, 0, 1000);
    ramp(p.op(ZEP_OP_LAYERS, 0, "credits end"), 1001, 1200, 1000, 1000);
    ramp(p.op(ZEP_OP_NOISE, 0, "grain"), 0, 1000, 80, 0);
    return save(p, dir, "part6.zep");
}

} // namespace

bool forge_projects(const std::string& outdir) {
    return layer_sets(outdir) && part1(outdir) && part2(outdir) && part3(outdir) && part4(outdir) &&
           part5(outdir) && part6(outdir);
}
