// The layer sets of the six effect projects and of the driver's blur
// passes. The projects themselves are project texts in content/projects,
// compiled by vantry-tool project-build when the demo is built; keys of the
// layer sets here are in the time of the project that draws them, 0 to
// 1000 across its window.
//
// Storyboard:
//   1  title      the tunnel behind the fading logo, a flare sweep, grain
//   2  hall       stencil-shadowed pillars, torus and knot, glow from a grab
//   3  valley     fog, a cloud dome, fountains and scattered sparks, zoom
//   4  tunnel     echo trails, mirror knot with the ring, layer blurs, glitch
//   5  finale     letterboxed valley and shadowed hall with sparks, spinning room, blur climax
//   6  credits    scrolling credits fading to black
#include "forge.h"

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
        text += l.name + "\n-\n-\n" + std::to_string(l.keys.size()) + "\n" +
                std::to_string(l.blend) + "\n";
        for (const Key& k : l.keys) {
            text += std::to_string(k.time) + " " + number(k.x) + " " + number(k.y) + " " +
                    std::to_string(k.kind) + " " + number(k.angle) + " " + number(k.w) + " " +
                    number(k.h) + " " + number(k.r) + " " + number(k.g) + " " + number(k.b) + " " +
                    number(k.a) + "\n";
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
double project_time_of(double ms, double from_ms, double to_ms) {
    return (ms - from_ms) / (to_ms - from_ms) * 1000.0;
}

// A white flash on every `every`-th beat of a music section, keyed in the
// time of the project that spans [from_ms, to_ms).
Layer beat_flashes(int section, int beats, int every, double from_ms, double to_ms,
                   float strength) {
    Layer l{"white.tga", 1, {}};
    l.keys.push_back({0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0});
    for (int beat = 0; beat < beats; beat += every) {
        const double t = project_time_of(forge_music_step_ms(section, beat * 4.0), from_ms, to_ms);
        const int start = static_cast<int>(std::lround(t));
        if (start <= 1 || start >= 995) continue;
        l.keys.push_back({start - 1, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0});
        l.keys.push_back({start, 512, 384, 1, 0, 1024, 768, strength, strength, strength, 255});
        l.keys.push_back({start + 4, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0});
    }
    return l;
}

// Screen target 0 drawn `taps` times, offset by `step` units along (dx, dy),
// each with 1 / taps of its brightness, added together. `quad` is where
// the target is drawn (centre x, y, width, height in layer units).
std::vector<Layer> blur_taps(int taps, float step, float dx, float dy, const float (&quad)[4]) {
    std::vector<Layer> layers;
    const float share = 255.0f / static_cast<float>(taps);
    for (int i = 0; i < taps; ++i) {
        const float o = (static_cast<float>(i) - (taps - 1) / 2.0f) * step;
        layers.push_back(full_screen("BUF0.JPG", 1, share, share, share, 255));
        Key& k = layers.back().keys[0];
        k.x = quad[0] + o * dx;
        k.y = quad[1] + o * dy;
        k.w = quad[2];
        k.h = quad[3];
    }
    return layers;
}

// The vignette with film grain (one texture, see vignette_grain in
// textures.cpp): a layer 32 units larger than the screen on every side
// that jumps to a new place within 24 units of its rest every 4 units of
// project time, gliding between them, so that the grain never stands
// still; the smooth vignette moves too little to be seen.
Layer vignette_with_grain() {
    Layer l{FORGE_TEX_VIGNETTE_GRAIN, 2, {}};
    uint32_t state = 0x9e3779b9u; // fixed: two runs of forge write the same bytes
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state % 4801) / 100.0f - 24.0f; // -24 .. 24
    };
    for (int t = 0; t <= 1000; t += 4) {
        const float dx = next(), dy = next();
        l.keys.push_back({t, 512 + dx, 384 + dy, 0, 0, 1088, 832, 255, 255, 255, 255});
    }
    return l;
}

// The three blur sets (texture folder "data").
bool blur_sets(const std::string& d) {
    bool ok = true;
    // Every tap is a blended pass over the viewport (milliseconds each at
    // full size on a software renderer), so the blurs use few taps spread
    // wider: three taps 3 units apart look like five 2 apart, and five
    // taps 5 units apart like seven 4 apart. The projects run the blur in
    // a 256 x 192 viewport in the lower-left corner (a sixteenth of the
    // pixels of every tap) and draw that corner back over the whole
    // screen, which a blurred picture survives. The horizontal taps draw
    // the grabbed screen into that viewport; the blur copies the screen
    // into target 0, whose lower-left sixteenth then holds them, and the
    // vertical taps draw target 0 at four times the size, placed so that
    // this corner fills the viewport. In layer units (1024 x 768 over the
    // viewport) a step of 3 is then 3 pixels of the full-size screen in
    // both passes.
    constexpr float whole[4] = {512, 384, 1024, 768};
    constexpr float lower_left_corner[4] = {2048, -768, 4096, 3072};
    ok &= write_layer_set(d + "h_blur.ife", "horizontal blur: three taps of screen target 0",
                          blur_taps(3, 3.0f, 1, 0, whole));
    ok &= write_layer_set(d + "h1_blur.ife", "wide horizontal blur: five taps",
                          blur_taps(5, 5.0f, 1, 0, whole));
    ok &= write_layer_set(d + "v_blur.ife",
                          "vertical blur: three taps of the corner that the horizontal taps left",
                          blur_taps(3, 3.0f, 0, 1, lower_left_corner));
    return ok;
}

bool title_set(const std::string& d) {
    bool ok = true;
    // Title: dim the tunnel, fade the logo in, sweep a flare, flash; vignette
    // and grain.
    ok &= write_layer_set(d + "title.ife", "title",
                          {{"white.tga",
                            2,
                            {{0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255},
                             {400, 512, 384, 2, 0, 1024, 768, 0, 0, 0, 150},
                             {1000, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 110}}},
                           {FORGE_TEX_GRADIENT,
                            4,
                            {{0, 512, 384, 0, 0, 1024, 768, 40, 40, 60, 255},
                             {1000, 512, 384, 0, 0, 1024, 768, 90, 70, 110, 255}}},
                           {FORGE_TEX_LOGO,
                            2,
                            {{0, 512, 400, 1, -8, 200, 50, 255, 255, 255, 0},
                             {320, 512, 400, 1, 0, 820, 205, 255, 255, 255, 255},
                             {850, 512, 410, 2, 0, 860, 215, 255, 255, 255, 255},
                             {1000, 512, 430, 0, 0, 900, 225, 255, 255, 255, 0}}},
                           {FORGE_TEX_FLARE,
                            1,
                            {{250, -200, 420, 0, 0, 420, 420, 255, 220, 180, 255},
                             {560, 1250, 400, 0, 90, 420, 420, 255, 220, 180, 255}}},
                           {"white.tga",
                            1,
                            {{0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0},
                             {318, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0},
                             {320, 512, 384, 2, 0, 1024, 768, 255, 255, 255, 255},
                             {420, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0}}},
                           vignette_with_grain()});
    return ok;
}

// The layer sets drawn over the scene parts.
bool overlay_sets(const std::string& d) {
    bool ok = true;
    // Overlay of every scene part: vignette and grain.
    ok &= write_layer_set(
        d + "overlay.ife", "vignette and film grain",
        {{FORGE_TEX_VIGNETTE, 2, {{0, 512, 384, 0, 0, 1024, 768, 255, 255, 255, 220}}},
         {FORGE_TEX_NOISE,
          4,
          {{0, 512, 384, 0, 0, 1024, 768, 40, 40, 40, 255},
           {1000, 530, 370, 0, 180, 1100, 820, 40, 40, 40, 255}}}});

    // The vignette alone.
    ok &= write_layer_set(
        d + "vignette.ife", "vignette",
        {{FORGE_TEX_VIGNETTE, 2, {{0, 512, 384, 0, 0, 1024, 768, 255, 255, 255, 220}}}});

    // Vignette and film grain in one full-screen pass, over the scenes of
    // parts 2 to 5 (the title has it as its last layer): the two as
    // separate passes, or the grain as a noise operator, cost one
    // full-screen pass more, milliseconds on a software renderer.
    ok &= write_layer_set(d + "vgrain.ife", "vignette and film grain in one layer",
                          {vignette_with_grain()});

    // The ring's texture is layer 0 of a project's second set; never drawn.
    ok &= write_layer_set(d + "ring.ife", "texture of the ring operator",
                          {{FORGE_TEX_PLASMA, 0, {}}});

    // Zooming echo of screen target 1 (layers show render targets upside
    // down, so a negative height turns it upright).
    ok &= write_layer_set(d + "echo.ife", "zooming echo of target 1",
                          {{"BUF1.JPG",
                            2,
                            {{0, 512, 384, 0, 0, 1064, -798, 255, 255, 255, 200},
                             {1000, 512, 384, 0, 4, 1100, -825, 255, 230, 255, 200}}}});

    // Beat flashes of parts 2 to 5.
    ok &= write_layer_set(d + "flash2.ife", "beat flashes of part 2",
                          {beat_flashes(1, 24, 4, 6400, 18500, 90)});
    ok &= write_layer_set(d + "flash3.ife", "beat flashes of part 3",
                          {beat_flashes(2, 48, 8, 18500, 43500, 70)});
    ok &= write_layer_set(d + "flash4.ife", "beat flashes of part 4",
                          {beat_flashes(3, 48, 4, 43500, 68000, 60)});
    ok &= write_layer_set(d + "flash5.ife", "beat flashes of part 5",
                          {beat_flashes(4, 48, 2, 68000, 93000, 80)});
    return ok;
}

bool credits_set(const std::string& d) {
    bool ok = true;
    // Credits: lettering scrolls up, the logo settles, all fades to black.
    ok &=
        write_layer_set(d + "credits.ife", "credits",
                        {{FORGE_TEX_GRADIENT, 0, {{0, 512, 384, 0, 0, 1024, 768, 60, 50, 80, 255}}},
                         {FORGE_TEX_CREDITS,
                          2,
                          {{0, 512, 200, 1, 0, 900, 450, 255, 255, 255, 0},
                           {300, 512, 330, 0, 0, 900, 450, 255, 255, 255, 255},
                           {1000, 512, 520, 0, 0, 900, 450, 255, 255, 255, 255}}},
                         {FORGE_TEX_LOGO,
                          1,
                          {{0, 512, 660, 0, 0, 600, 150, 120, 120, 120, 255},
                           {1000, 512, 680, 0, 0, 620, 155, 200, 200, 200, 255}}},
                         {"white.tga",
                          2,
                          {{0, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 0},
                           {700, 512, 384, 2, 0, 1024, 768, 0, 0, 0, 0},
                           {1000, 512, 384, 0, 0, 1024, 768, 0, 0, 0, 255}}}});
    return ok;
}

bool layer_sets(const std::string& dir) {
    const std::string d = dir + "/data/";
    bool ok = true;
    ok &= blur_sets(d);
    ok &= title_set(d);
    ok &= overlay_sets(d);
    ok &= credits_set(d);
    return ok;
}

} // namespace

bool forge_layer_sets(const std::string& outdir) {
    return layer_sets(outdir);
}
