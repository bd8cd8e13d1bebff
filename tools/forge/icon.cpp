// The program's icon for desktop menus: a gold "V" inside a glowing ring on
// a dark rounded square, 256x256 RGBA, written as OUTDIR/icons/vantry.png.
#include "forge.h"

#include <algorithm>
#include <cmath>

namespace {

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Coverage of an edge at signed distance d (inside negative), one pixel soft.
float cover(float d) {
    return std::clamp(0.5f - d, 0.0f, 1.0f);
}

// Distance outside a rounded square of half size h and corner radius r,
// centred on (c, c).
float rounded_square(float x, float y, float c, float h, float r) {
    const float qx = std::fabs(x - c) - (h - r), qy = std::fabs(y - c) - (h - r);
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
           r;
}

uint8_t byte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

} // namespace

bool forge_icon(const std::string& outdir) {
    constexpr int size = 256;
    constexpr float c = size / 2.0f;
    ForgeImage img(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float back = cover(rounded_square(px, py, c, 120, 36));
            // Background: night blue darkening toward the bottom.
            const float shade = 1.0f - py / size * 0.6f;
            float r = 0.05f * shade, g = 0.07f * shade, b = 0.16f * shade;
            // A ring with a soft glow around it.
            const float ring_d = std::fabs(std::hypot(px - c, py - c) - 92.0f);
            const float ring = cover(ring_d - 5.0f),
                        glow = std::exp(-ring_d * ring_d / 200.0f) * 0.5f;
            r += (0.95f * ring + 0.9f * glow);
            g += (0.55f * ring + 0.4f * glow);
            b += (0.15f * ring + 0.1f * glow);
            // The letter: two strokes meeting at the bottom, gold to red.
            const float v = std::min(segment_distance(px, py, 78, 72, 128, 190),
                                     segment_distance(px, py, 178, 72, 128, 190));
            const float letter = cover(v - 15.0f);
            const float t = (py - 60.0f) / 140.0f;
            r = r * (1 - letter) + letter * 1.0f;
            g = g * (1 - letter) + letter * (0.85f - 0.5f * t);
            b = b * (1 - letter) + letter * (0.3f - 0.25f * t);
            uint8_t* p = img.at(x, y);
            p[0] = byte(r);
            p[1] = byte(g);
            p[2] = byte(b);
            p[3] = byte(back);
        }
    }
    return forge_make_folder(outdir + "/icons") &&
           forge_write_png(outdir + "/icons/vantry.png", img, true);
}
