// The demo's textures, drawn procedurally.
//
// Each texture is a small function of pixel coordinates: lattice value
// noise summed into fractal noise (tileable by wrapping the lattice), sines,
// distances and a 5 x 7 bitmap font scaled up for lettering. All noise is
// hashed from integer coordinates and a fixed seed, so every run draws the
// same pixels.
#include "forge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Noise and colour helpers.

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    // Three products, one per input, are folded with xor, and the shifts and multiplications then
    // spread each input bit over the whole word, so neighbouring pixels give unrelated values. All
    // the arithmetic is unsigned, so overflow wraps modulo 2^32 by definition.
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

float hash01(int x, int y, uint32_t seed) {
    // The shift leaves 24 bits, which a float holds exactly, so the result lies in 0 up to but
    // excluding 1; the largest is 16777215 / 16777216. Dividing all 32 bits could round up to 1.
    // Negative coordinates are fine, as the cast to unsigned wraps them.
    return static_cast<float>(hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) >> 8) /
           16777216.0f;
}

// The cubic 3t^2 - 2t^3 has zero slope at 0 and at 1, which hides the lattice lines when
// value_noise blends from cell to cell. It expects t in 0..1; smoothstep clamps before calling it.
float smooth(float t) {
    return t * t * (3.0f - 2.0f * t);
}

int wrap(int v, int period) {
    // In C++ the remainder takes the sign of the dividend, hence the second step: wrap(-1, 8) is
    // (-1 + 8) % 8 = 7. The period must be positive.
    return ((v % period) + period) % period;
}

// Value noise on a lattice that repeats every `px` cells across and `py`
// cells down.
float value_noise(float x, float y, int px, int py, uint32_t seed) {
    // floor, unlike a plain cast, rounds toward minus infinity, so the fraction stays in 0..1 for
    // negative positions too. sky() relies on this, since its cloud coordinates can drop below 0.
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const float fx = smooth(x - static_cast<float>(ix)), fy = smooth(y - static_cast<float>(iy));
    // Both corners are wrapped, which joins the last cell to the first: at x = 7.25 with px = 8
    // the corners are 7 and wrap(8, 8) = 0, and the weight is smooth(0.25) = 0.156.
    const int x0 = wrap(ix, px), x1 = wrap(ix + 1, px);
    const int y0 = wrap(iy, py), y1 = wrap(iy + 1, py);
    const float a = hash01(x0, y0, seed), b = hash01(x1, y0, seed);
    const float c = hash01(x0, y1, seed), d = hash01(x1, y1, seed);
    // Blends along x on the upper and lower edge of the cell, then along y between the two
    // results. It is a weighted mean of four values in 0..1, so it stays in that range.
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Fractal noise in 0..1 over u, v in 0..1, tileable: `cells` lattice cells
// across at the first octave, doubling per octave.
float fbm(float u, float v, int cells, int octaves, uint32_t seed) {
    // norm collects the weights actually used, so the result fills the same 0..1 range for any
    // octave count: four octaves weigh 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375. At least one octave
    // is needed, or the final division is 0 / 0.
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // The sampling frequency and the wrap period are the same number, so u = 0 and u = 1 land
        // on the same lattice point in each octave. With 4 cells and 6 octaves the periods run 4,
        // 8, 16, 32, 64, 128. The seed changes per octave to keep the finer layers from echoing
        // the coarse one.
        const int period = cells << o;
        sum += amp * value_noise(u * static_cast<float>(period), v * static_cast<float>(period),
                                 period, period, seed + static_cast<uint32_t>(o) * 101u);
        norm += amp;
        amp *= 0.5f;
    }
    return sum / norm;
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
float smoothstep(float a, float b, float v) {
    // a and b must differ, because their difference is the divisor. Callers that want a falling
    // edge write 1 - smoothstep(a, b, v).
    return smooth(clamp01((v - a) / (b - a)));
}

struct Rgb {
    float r, g, b;
};
// t is not clamped here; 0 gives a, 1 gives b, and values outside that range extrapolate.
Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(Rgb a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}

uint8_t byte(float v) {
    // Clamping comes first because several images pass sums above 1, such as the centre of the
    // flare or the sun in the sky, and these must saturate at 255 instead of wrapping round.
    // lround picks the nearest level, so 0.5 becomes 128.
    return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f));
}

// Overwrites the pixel without blending, so an image has to work out its final colour and alpha
// beforehand. Leaving out the alpha makes the pixel opaque.
void set(ForgeImage& img, int x, int y, Rgb c, float a = 1.0f) {
    uint8_t* p = img.at(x, y);
    p[0] = byte(c.r);
    p[1] = byte(c.g);
    p[2] = byte(c.b);
    p[3] = byte(a);
}

// Separable box blur, three passes (close to a Gaussian); outside is 0.
std::vector<float> blur(const std::vector<float>& src, int w, int h, int radius) {
    // The horizontal sweep reads a and writes b, the vertical one reads b and writes a, so no
    // sweep reads values it has already changed and each pass ends with its result back in a.
    // Three passes spread a pixel up to 3 * radius away: 15 pixels for radius 5.
    std::vector<float> a = src, b(src.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0;
                // The bounds test is done on ints, where x + k can go negative. In the index, a
                // negative k turns into a huge size_t, but unsigned addition wraps back to the
                // intended element.
                for (int k = -radius; k <= radius; ++k)
                    if (x + k >= 0 && x + k < w) s += a[static_cast<size_t>(y) * w + x + k];
                // The divisor is the full window even where part of it falls outside the mask,
                // which is what makes the outside count as 0 and lets shapes fade near the border.
                b[static_cast<size_t>(y) * w + x] = s / static_cast<float>(2 * radius + 1);
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k)
                    if (y + k >= 0 && y + k < h) s += b[static_cast<size_t>(y + k) * w + x];
                a[static_cast<size_t>(y) * w + x] = s / static_cast<float>(2 * radius + 1);
            }
    }
    return a;
}

// ---------------------------------------------------------------------------
// Lettering: a 5 x 7 font of capitals, digits and a little punctuation.

struct Glyph {
    char code;
    // Top row first, with '#' for a lit pixel. Each string must have five characters, because
    // draw_text indexes columns 0 to 4 without checking the length.
    const char* rows[7];
};

// Searched from the start by find_glyph, so the order does not matter and a new character needs
// just a new entry. There are no lower-case letters; they would come out as gaps.
const Glyph FORGE_FONT[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'-', {"     ", "     ", "     ", " ### ", "     ", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'\'', {"  #  ", "  #  ", " #   ", "     ", "     ", "     ", "     "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {'&', {" ##  ", "#  # ", "# #  ", " #   ", "# # #", "#  # ", " ## #"}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
};

// The advance is the glyph width plus one blank column, measured in font pixels before scaling.
constexpr int FORGE_GLYPH_W = 5, FORGE_GLYPH_H = 7, FORGE_GLYPH_ADVANCE = 6;

const Glyph* find_glyph(char c) {
    for (const Glyph& g : FORGE_FONT)
        if (g.code == c) return &g;
    return nullptr; // space and anything unknown draw nothing
}

int text_width(const std::string& text, int scale) {
    // The blank column after the last glyph is dropped, so centred text is truly centred: "VANTRY"
    // at scale 13 is (6 * 6 - 1) * 13 = 455 pixels. Without the empty case the formula would give
    // -scale. Spaces count like any other character.
    return text.empty() ? 0 : (static_cast<int>(text.size()) * FORGE_GLYPH_ADVANCE - 1) * scale;
}

// Draws text into a coverage mask: each font pixel becomes a scale x scale
// block with slightly rounded corners (`round` pixels), so large lettering
// reads as a mosaic of soft tiles.
void draw_text(std::vector<float>& mask, int w, int h, const std::string& text, int x0, int y0,
               int scale, float round) {
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph* g = find_glyph(text[i]);
        // The position is computed from i, so a skipped character still takes up its full advance;
        // this is how spaces work.
        if (!g) continue;
        for (int gy = 0; gy < FORGE_GLYPH_H; ++gy)
            for (int gx = 0; gx < FORGE_GLYPH_W; ++gx) {
                if (g->rows[gy][gx] != '#') continue;
                const int bx = x0 + (static_cast<int>(i) * FORGE_GLYPH_ADVANCE + gx) * scale,
                          by = y0 + gy * scale;
                for (int py = 0; py < scale; ++py)
                    for (int px = 0; px < scale; ++px) {
                        const int x = bx + px, y = by + py;
                        // Text that runs past the mask is cropped here, so callers may pass any
                        // origin, including a negative one.
                        if (x < 0 || y < 0 || x >= w || y >= h) continue;
                        // Distance into the block from its nearest corner region.
                        const float half = static_cast<float>(scale) * 0.5f;
                        // dx and dy are zero in the block's inner part and grow only within
                        // `round` pixels of an edge. For scale 13 and round 3, the middle of an
                        // edge has dx = 6 - 3.5 = 2.5 and dy = 0, giving full cover 3.5 - 2.5 = 1;
                        // the corner pixel has 2.5 in both, a distance of 3.54 and cover 0.
                        const float dx =
                            std::max(0.0f, std::fabs(px + 0.5f - half) - (half - round));
                        const float dy =
                            std::max(0.0f, std::fabs(py + 0.5f - half) - (half - round));
                        const float cover = clamp01(round + 0.5f - std::sqrt(dx * dx + dy * dy));
                        float& m = mask[static_cast<size_t>(y) * w + x];
                        // Taking the maximum keeps the mask in 0..1 where blocks overlap. With
                        // round 0 the cover formula yields 0.5 for the whole block, so square
                        // blocks are given 1 directly.
                        m = std::max(m, round > 0 ? cover : 1.0f);
                    }
            }
    }
}

// ---------------------------------------------------------------------------
// The images.

ForgeImage logo() {
    const int w = 512, h = 128;
    const std::string text = "VANTRY";
    const int cell = 13;
    const int tw = text_width(text, cell), th = FORGE_GLYPH_H * cell;
    // The lettering is 455 x 91, which puts it at (28, 18) and leaves 18 rows above and 19 below.
    // The glow reaches 15 pixels, so it just fits; a larger cell or blur radius would cut it off
    // at the image border.
    const int x0 = (w - tw) / 2, y0 = (h - th) / 2;
    std::vector<float> mask(static_cast<size_t>(w) * h, 0.0f);
    draw_text(mask, w, h, text, x0, y0, cell, 3.0f);
    const std::vector<float> glow = blur(mask, w, h, 5);
    ForgeImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // Runs from 0 at the top of the lettering to 1 at its bottom, for the yellow to red
            // ramp. The clamp covers the rows of glow above and below.
            const float t = clamp01(static_cast<float>(y - y0) / static_cast<float>(th));
            Rgb fill = mix({1.0f, 0.9f, 0.45f}, {0.92f, 0.28f, 0.12f}, t);
            // Bevel: lighter toward each tile's top-left, darker bottom-right.
            const float u = static_cast<float>((x - x0) % cell) / cell;
            // Left of or above the lettering the remainder is negative, but the mask is 0 there,
            // so the fill these values shade carries no weight.
            const float v = static_cast<float>((y - y0) % cell) / cell;
            // The factor goes from 1.15 in a tile's top-left pixel to about 0.87 in its
            // bottom-right one, where u and v are both 12/13.
            fill = scale(fill, 1.15f - 0.3f * (u + v) * 0.5f);
            const Rgb halo{1.0f, 0.55f, 0.2f};
            const float g = clamp01(glow[i] * 1.6f);
            const float m = mask[i];
            // Inside a tile the fill wins and outside it the halo colour does, with the soft
            // corners passing from one to the other. The alpha set next is the larger of the
            // letter mask and three quarters of the glow, so the halo stays translucent while the
            // letters are opaque.
            const Rgb c = mix(halo, fill, m);
            set(img, x, y, m > 0 || g > 0 ? c : Rgb{0, 0, 0}, std::max(m, g * 0.75f));
        }
    return img;
}

ForgeImage credits() {
    const int w = 512, h = 256;
    struct Line {
        std::string text;
        int scale;
    };
    // An empty text is a 10-pixel spacer and its scale is ignored. Any other line takes 7 * scale
    // + 8 rows. The widest one here, the last, needs (20 * 6 - 1) * 3 = 357 of the 512 columns; a
    // line that is too wide would be cropped on both sides.
    const Line lines[] = {
        {"VANTRY", 5},
        {"A REAL-TIME DEMO", 2},
        {"", 1},
        {"CODE  MUSIC  GRAPHICS", 2},
        {"ALL MADE BY THE FORGE TOOL", 2},
        {"NOT A PIXEL OR NOTE STORED", 2},
        {"", 1},
        {"THANKS FOR WATCHING!", 3},
    };
    // This sum must follow the same height rules as the drawing loop below, or the block is no
    // longer centred. Here it comes to 180, so the first line starts at y = 38.
    int total = 0;
    for (const Line& l : lines)
        total += l.text.empty() ? 10 : FORGE_GLYPH_H * l.scale + 8;
    std::vector<float> mask(static_cast<size_t>(w) * h, 0.0f);
    int y = (h - total) / 2;
    for (const Line& l : lines) {
        if (l.text.empty()) {
            y += 10;
            continue;
        }
        // Rounding is kept for scale 3 and up. At scale 2 each pixel of a block is a corner, and a
        // radius of 1 would lower them all to about 0.79, leaving the small text grey.
        draw_text(mask, w, h, l.text, (w - text_width(l.text, l.scale)) / 2, y, l.scale,
                  l.scale >= 3 ? 1.0f : 0.0f);
        y += FORGE_GLYPH_H * l.scale + 8;
    }
    // A soft dark shadow down and to the right makes the white readable on
    // any background.
    std::vector<float> shifted(mask.size(), 0.0f);
    // Starting at 2 keeps the source index two rows up and two columns left inside the mask; the
    // first two rows and columns keep their 0.
    for (int yy = 2; yy < h; ++yy)
        for (int xx = 2; xx < w; ++xx)
            shifted[static_cast<size_t>(yy) * w + xx] =
                mask[static_cast<size_t>(yy - 2) * w + xx - 2];
    const std::vector<float> shadow = blur(shifted, w, h, 2);
    ForgeImage img(w, h);
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const size_t i = static_cast<size_t>(yy) * w + xx;
            const float m = mask[i], s = clamp01(shadow[i] * 1.5f) * 0.7f;
            // White text of cover m laid over a black shadow of cover s. The stored colour is m /
            // a because alpha blending multiplies it by a again: m = 0.5 and s = 0.7 give a = 0.85
            // and grey 0.59, which adds back 0.5 of white. Where a is 0 the division is skipped.
            const float a = m + s * (1.0f - m);
            set(img, xx, yy, a > 0 ? Rgb{m / a, m / a, m / a} : Rgb{0, 0, 0}, a);
        }
    return img;
}

ForgeImage gradient() {
    ForgeImage img(256, 256);
    const Rgb top{0.03f, 0.04f, 0.16f}, mid{0.36f, 0.12f, 0.44f}, bottom{0.98f, 0.55f, 0.24f};
    for (int y = 0; y < 256; ++y) {
        // Dividing by 255 rather than 256 makes the last row exactly 1, the pure bottom colour.
        const float t = static_cast<float>(y) / 255.0f;
        // Two ramps that meet in the middle colour at t = 0.6, about row 153, so there is no step
        // between them.
        const Rgb c = t < 0.6f ? mix(top, mid, t / 0.6f) : mix(mid, bottom, (t - 0.6f) / 0.4f);
        for (int x = 0; x < 256; ++x)
            set(img, x, y, c);
    }
    return img;
}

ForgeImage grain() {
    ForgeImage img(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Two independent random values per pixel, centred on mid grey: 0.5 +- 0.225 +- 0.125,
            // so the result stays within 0.15..0.85 and is not clipped. Neighbouring pixels are
            // unrelated, so the image repeats without a seam.
            const float v =
                0.5f + 0.45f * (hash01(x, y, 77) - 0.5f) + 0.25f * (hash01(x, y, 78) - 0.5f);
            set(img, x, y, {v, v, v});
        }
    return img;
}

ForgeImage flare() {
    const int n = 128;
    ForgeImage img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Sampling at pixel centres makes the picture symmetric about the middle, and with an
            // even size no pixel falls exactly on it. The unit circle touches the sides of the
            // image, so d reaches about 1.41 in the corners.
            const float dx = (x + 0.5f) / (n / 2) - 1.0f, dy = (y + 0.5f) / (n / 2) - 1.0f;
            const float d = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
            const float core = std::exp(-d * d * 60.0f);
            const float glow = std::exp(-d * 5.5f) * 0.55f;
            // High powers of a cosine leave narrow spikes. The absolute value of cos(3a) peaks six
            // times in a turn and that of cos(2a + 0.4) four times, which gives six broader rays
            // and four thinner, fainter ones turned against them.
            const float rays = (std::pow(std::fabs(std::cos(3.0f * a)), 60.0f) * 0.5f +
                                std::pow(std::fabs(std::cos(2.0f * a + 0.4f)), 120.0f) * 0.3f) *
                               std::exp(-d * 3.2f);
            // A Gaussian in the distance from radius 0.72, which draws a thin circle there.
            const float ring = std::exp(-std::pow((d - 0.72f) / 0.035f, 2.0f)) * 0.22f;
            // Brings glow, rays and ring down to black at radius 1, so the square outline of the
            // texture does not show. The core needs no such fade, as it has died out long before.
            const float edge = 1.0f - smoothstep(0.85f, 1.0f, d);
            const Rgb warm{1.0f, 0.85f, 0.62f}, cool{0.55f, 0.75f, 1.0f};
            Rgb c = scale(warm, (glow + rays) * edge);
            c = {c.r + core + cool.r * ring * edge, c.g + core + cool.g * ring * edge,
                 c.b + core + cool.b * ring * edge};
            set(img, x, y, c);
        }
    return img;
}

ForgeImage vignette() {
    ForgeImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Black throughout, with the shape in alpha alone: clear up to distance 0.45, about
            // 0.66 at the middle of each side and 1 from distance 1.35, which the corners exceed.
            const float dx = (x + 0.5f) / 128.0f - 1.0f, dy = (y + 0.5f) / 128.0f - 1.0f;
            set(img, x, y, {0, 0, 0}, smoothstep(0.45f, 1.35f, std::sqrt(dx * dx + dy * dy)));
        }
    return img;
}

// The vignette (alpha 220 at full strength) and additive film grain in one
// texture, so that one full-screen pass blended by alpha lays both: a
// darkening by a and a grain g added over it is, for each texel,
// colour g / A at alpha A = 1 - (1 - a)(1 - g). The texture covers a layer
// 32 units larger than the screen on every side, so that the layer can
// jitter (which moves the grain) and still cover the screen; the vignette
// is drawn for the screen at the layer's resting place.
ForgeImage vignette_grain() {
    ForgeImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Converts the texel centre to screen units: 1088 is 1024 + 2 * 32 and 832 is 768 + 2
            // * 32. The first column lies at 2.125 - 32 = -29.875, outside the screen. A change of
            // the layer's margin has to be made in both formulas and both offsets.
            const float sx = (x + 0.5f) / 256.0f * 1088.0f - 32.0f,
                        sy = (y + 0.5f) / 256.0f * 832.0f - 32.0f;
            // Half the screen size in each direction, so the vignette is an ellipse fitted to the
            // 1024 x 768 screen, not to the larger layer.
            const float dx = sx / 512.0f - 1.0f, dy = sy / 384.0f - 1.0f;
            const float a =
                smoothstep(0.45f, 1.35f, std::sqrt(dx * dx + dy * dy)) * (220.0f / 255.0f);
            const float g = 0.075f * hash01(x, y, 91);
            // Blending gives dst * (1 - A) + c * A, which equals dst * (1 - a)(1 - g) + g. For a =
            // 0.5 and g = 0.05, A is 0.525 and c is 0.095, and their product is the grain 0.05
            // again. A is at least g, so c does not exceed 1; A is 0 only if both are, and then
            // the division is skipped.
            const float alpha = 1.0f - (1.0f - a) * (1.0f - g);
            const float c = alpha > 0 ? g / alpha : 0.0f;
            set(img, x, y, {c, c, c}, alpha);
        }
    return img;
}

// Sphere environment map: each pixel is the colour a mirror ball shows
// there, seen along -z. OpenGL's sphere mapping sends upward reflections to
// t > 0.5, and the program's row order puts the file's top row at t = 0, so
// the ball is stored upside down: ground in the top half of the file, sky in
// the bottom half.
ForgeImage sky() {
    const int n = 256;
    ForgeImage img(n, n);
    // The sun direction is brought to unit length so that its dot product with a reflected ray
    // peaks at 1; otherwise the high powers below would change the size and strength of the sun.
    const float sun_len = std::sqrt(0.35f * 0.35f + 0.28f * 0.28f + 0.9f * 0.9f);
    const float sx = 0.35f / sun_len, sy = 0.28f / sun_len, sz = 0.9f / sun_len;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float nx = (x + 0.5f) / (n / 2) - 1.0f, ny = (y + 0.5f) / (n / 2) - 1.0f;
            float r2 = nx * nx + ny * ny;
            // Past the rim 1 - r2 would turn negative and its square root would not be a number.
            // Pulling the point back along its radius fills the corners with the rim colour.
            if (r2 > 0.999f) { // outside the ball: the colour at its rim
                const float s = std::sqrt(0.999f / r2);
                nx *= s;
                ny *= s;
                r2 = 0.999f;
            }
            // Completes the unit normal of the ball. The reflection built from it is a unit vector
            // too: the centre of the ball looks straight back along +z, and the rim looks almost
            // straight ahead along -z.
            const float nz = std::sqrt(1.0f - r2);
            // Reflection of the view ray (0, 0, -1) about the normal.
            const float rx = 2 * nz * nx, ry = 2 * nz * ny, rz = 2 * nz * nz - 1;
            Rgb c;
            // Splits sky from ground, and also keeps the base of the power in each branch from
            // being negative, which would give NaN with a fractional exponent.
            if (ry >= 0) {
                const Rgb horizon{1.0f, 0.62f, 0.38f}, zenith{0.12f, 0.2f, 0.5f};
                c = mix(horizon, zenith, std::pow(ry, 0.55f));
                // Clouds on a plane above, thinning toward the horizon.
                const float px = rx / (ry + 0.15f), pz = rz / (ry + 0.15f);
                // The 0.15 added to ry bounds the plane coordinates near the horizon, where a
                // plain division would blow up. The lookup can still leave 0..1, which the wrapped
                // lattice allows.
                const float cl = fbm(px * 0.12f + 0.5f, pz * 0.12f + 0.5f, 4, 5, 11);
                const float cover =
                    smoothstep(0.5f, 0.72f, cl) * smoothstep(0.0f, 0.25f, ry) * 0.8f;
                c = mix(c, {1.0f, 0.88f, 0.8f}, cover);
                // Rays pointing away from the sun are cut to 0, as an even power such as 12 would
                // otherwise raise a second glow opposite the sun.
                const float sun = std::max(0.0f, rx * sx + ry * sy + rz * sz);
                // A tight lobe for the disc and a wide one for the haze around it. Together they
                // reach 2.45 in the centre, which saturates when stored.
                const float s = std::pow(sun, 300.0f) * 2.0f + std::pow(sun, 12.0f) * 0.45f;
                c = {c.r + s, c.g + s * 0.85f, c.b + s * 0.6f};
            } else {
                const float down = std::pow(-ry, 0.5f);
                c = mix({0.3f, 0.2f, 0.22f}, {0.05f, 0.05f, 0.08f}, down);
            }
            set(img, x, y, c);
        }
    return img;
}

ForgeImage clouds() {
    ForgeImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // x / 256 stops just short of 1, and the next copy of the tile continues at 0 on the
            // same lattice, so the clouds repeat without a seam. Noise below 0.38 is plain blue
            // and above 0.75 plain white.
            const float v = fbm(x / 256.0f, y / 256.0f, 4, 6, 21);
            set(img, x, y,
                mix({0.22f, 0.42f, 0.8f}, {1.0f, 1.0f, 1.0f}, smoothstep(0.38f, 0.75f, v)));
        }
    return img;
}

ForgeImage rock() {
    ForgeImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const float u = x / 256.0f, v = y / 256.0f;
            const float base = fbm(u, v, 4, 6, 31);
            // Folds the noise about its middle: a value of 0.5 gives 1, while 0 and 1 give 0. This
            // draws ridge lines along the contour where the noise crosses 0.5.
            const float ridge = 1.0f - std::fabs(2.0f * fbm(u, v, 8, 3, 32) - 1.0f);
            const float moss = smoothstep(0.55f, 0.7f, fbm(u, v, 2, 4, 33));
            Rgb c = mix({0.32f, 0.28f, 0.24f}, {0.62f, 0.58f, 0.52f}, base);
            c = mix(c, {0.24f, 0.36f, 0.14f}, moss * 0.8f);
            // Cubing the ridge narrows it, and the brightness then ranges from 0.55 between ridges
            // to 1.1 on them. It is applied after the moss so that both share the same relief.
            c = scale(c, 0.55f + 0.55f * std::pow(ridge, 3.0f));
            set(img, x, y, c);
        }
    return img;
}

ForgeImage plasma() {
    ForgeImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // u and v make one full turn over the image. The factors of u and v in the sines must
            // stay whole numbers, or the pattern would not meet itself at the edges.
            const float u = 2.0f * static_cast<float>(std::numbers::pi) * x / 256.0f;
            const float v = 2.0f * static_cast<float>(std::numbers::pi) * y / 256.0f;
            const float p = std::sin(2 * u) + std::sin(3 * v + 1.0f) + std::sin(2 * (u + v)) +
                            std::sin(u - 3 * v + 2.0f);
            // p lies within -4..4, so the angle spans up to two turns either way and the colours
            // cycle several times. The channels are offset by 2.1, about a third of a turn.
            const float a = static_cast<float>(std::numbers::pi) * p * 0.5f;
            set(img, x, y,
                {0.5f + 0.5f * std::sin(a), 0.5f + 0.5f * std::sin(a + 2.1f),
                 0.5f + 0.5f * std::sin(a + 4.2f)});
        }
    return img;
}

ForgeImage checker() {
    ForgeImage img(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Cells of 16 pixels make 8 per side. The even count matters: with an odd one, equal
            // colours would meet where the texture repeats.
            const int cx = x / 16, cy = y / 16, lx = x % 16, ly = y % 16;
            Rgb c = (cx + cy) % 2 ? Rgb{0.78f, 0.77f, 0.72f} : Rgb{0.22f, 0.23f, 0.28f};
            // Light on the top and left, dark on the bottom and right. The two tests are separate,
            // so in the two corners where the borders cross both factors apply.
            if (lx < 2 || ly < 2) c = scale(c, 1.18f);
            if (lx > 13 || ly > 13) c = scale(c, 0.78f);
            c = scale(c, 0.96f + 0.08f * hash01(x, y, 41));
            set(img, x, y, c);
        }
    return img;
}

// Flat-coloured tiles: long runs of equal pixels, which the RLE file packs.
ForgeImage tiles() {
    ForgeImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int tx = x / 64, ty = y / 64, lx = x % 64, ly = y % 64;
            // One random shade per tile, 0.55 up to 0.8, taken from the tile's number and not from
            // the pixel. Noise per pixel here would break up the runs of equal pixels.
            const float shade = 0.55f + 0.25f * hash01(tx, ty, 51);
            Rgb c{shade * 1.05f, shade, shade * 0.9f};
            // The first match wins, so the joint takes precedence over the highlight and the
            // highlight over the shadow. Each tile draws its joint on the left and top only; the
            // next tile closes the other two sides.
            if (lx < 3 || ly < 3)
                c = {0.25f, 0.24f, 0.22f};
            else if (lx < 5 || ly < 5)
                c = scale(c, 1.15f);
            else if (lx > 60 || ly > 60)
                c = scale(c, 0.8f);
            set(img, x, y, c);
        }
    return img;
}

ForgeImage grate() {
    ForgeImage img(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const int lx = x % 16, ly = y % 16;
            // A 10 x 10 hole in each 16 x 16 cell, leaving bars 6 pixels wide that run across the
            // cell border. Alpha is either 0 or 1, so an alpha test at 0.5, as the scenes set for
            // this texture, separates bars and holes cleanly.
            if (lx >= 4 && lx < 14 && ly >= 4 && ly < 14) {
                set(img, x, y, {0, 0, 0}, 0.0f); // hole
                continue;
            }
            Rgb c{0.45f, 0.48f, 0.52f};
            if (lx < 2 || ly < 2)
                c = scale(c, 1.3f);
            else if (lx == 14 || lx == 15 || ly == 14 || ly == 15)
                c = scale(c, 0.7f);
            set(img, x, y, c);
        }
    return img;
}

ForgeImage particle() {
    const int n = 64;
    ForgeImage img(n, n);
    // The Gaussian is still 0.011 at radius 1, nearly 3 of 255 levels, which would show as a faint
    // disc edge. Subtracting that value and dividing by 1 - edge brings it to 0 at the rim while
    // keeping a peak of 1.
    const float edge = std::exp(-4.5f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float dx = (x + 0.5f) / (n / 2) - 1.0f, dy = (y + 0.5f) / (n / 2) - 1.0f;
            const float d2 = dx * dx + dy * dy;
            const float v = d2 >= 1.0f ? 0.0f : (std::exp(-d2 * 4.5f) - edge) / (1.0f - edge);
            set(img, x, y, {v, v, v}, v);
        }
    return img;
}

ForgeImage white() {
    ForgeImage img(64, 64);
    // Sets each byte, so alpha becomes 255 along with the colour.
    std::fill(img.rgba.begin(), img.rgba.end(), 255);
    return img;
}

ForgeImage metal() {
    ForgeImage img(256, 256);
    // Rivet centres inside one 128 x 128 plate: along its four edges.
    std::vector<std::pair<int, int>> rivets;
    for (int k = 0; k < 5; ++k) {
        // Gives 10, 37, 64, 91 and 118, spacing the rivets evenly along a plate's side. The
        // positions are relative to the plate, so the same list serves all four plates.
        const int p = 10 + 27 * k;
        rivets.insert(rivets.end(), {{p, 10}, {p, 117}, {10, p}, {117, p}});
    }
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int lx = x % 128, ly = y % 128;
            // Brushed streaks: noise stretched along x.
            float streak = 0;
            // A lattice cell is 32 pixels long and 2 high in the first octave. The periods 8 and
            // 128 are the cells that fit into 256 pixels, and both double with the frequency,
            // which keeps the streaks tileable.
            for (int o = 0; o < 3; ++o)
                streak += value_noise(x / 32.0f * (1 << o), static_cast<float>(y) * (1 << o) / 2.0f,
                                      8 << o, 128 << o, 61 + o) /
                          static_cast<float>(1 << o);
            // The weights of the three octaves add up to 1 + 0.5 + 0.25 = 1.75.
            streak /= 1.75f;
            const float tint = 0.06f * hash01(x / 128, y / 128, 62);
            Rgb c = scale({0.5f + tint, 0.52f + tint, 0.56f}, 0.78f + 0.4f * streak);
            if (lx < 2 || ly < 2)
                c = scale(c, 0.35f);
            else if (lx < 4 || ly < 4)
                c = scale(c, 1.25f);
            else if (lx > 124 || ly > 124)
                c = scale(c, 0.7f);
            // Runs after the plate edges and streaks, so the rivets lie on top of them. The dome
            // replaces the colour, while the rim just outside it darkens what is already there.
            for (const auto& [rx, ry] : rivets) {
                const float dx = lx + 0.5f - rx, dy = ly + 0.5f - ry,
                            d = std::sqrt(dx * dx + dy * dy);
                if (d < 4.0f) // a dome lit from the top left
                    c = scale({0.62f, 0.63f, 0.66f}, 1.0f - 0.12f * (dx + dy));
                else if (d < 5.2f)
                    c = scale(c, 0.55f);
            }
            set(img, x, y, c);
        }
    return img;
}

ForgeImage panel() {
    ForgeImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int px = x / 128, py = y / 64, lx = x % 128, ly = y % 64;
            // Chosen from the panel's number, so all pixels of a panel agree: each of the 2 x 4
            // panels has either a lamp or vent slots.
            const bool lamp = hash01(px, py, 71) < 0.5f;
            Rgb c =
                scale({0.18f, 0.2f, 0.26f}, 0.9f + 0.2f * fbm(x / 256.0f, y / 256.0f, 8, 3, 72));
            // The frame is tested before the lamp, so a lamp's halo stops at the panel's border.
            // The last branch, the vents, is reached only by panels without a lamp and darkens two
            // rows out of six.
            if (lx < 2 || ly < 2)
                c = {0.04f, 0.04f, 0.06f};
            else if (lx < 5 || ly < 5)
                c = scale(c, 1.45f);
            else if (lx > 123 || ly > 59)
                c = scale(c, 0.6f);
            else if (lamp) {
                // A glowing strip with a soft halo.
                const float dx = std::max({0.0f, 20.0f - lx, lx - 108.0f});
                // dx and dy are the distances to the rectangle 20..108 by 27..37 and are 0 inside
                // it, so d == 0 is an exact test for the strip itself. One pixel outside, the halo
                // weight is 0.6 * exp(-0.35), about 0.42.
                const float dy = std::max({0.0f, 27.0f - ly, ly - 37.0f});
                const float d = std::sqrt(dx * dx + dy * dy);
                const Rgb light{0.45f, 0.9f, 1.0f};
                c = d == 0 ? light : mix(c, light, std::exp(-d * 0.35f) * 0.6f);
            } else if (lx >= 18 && lx < 110 && ly >= 14 && ly < 50 && (ly - 14) % 6 < 2)
                c = scale(c, 0.35f); // vent slots
            set(img, x, y, c);
        }
    return img;
}

ForgeImage ring() {
    const int n = 128;
    ForgeImage img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float dx = (x + 0.5f) / (n / 2) - 1.0f, dy = (y + 0.5f) / (n / 2) - 1.0f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float sharp = std::exp(-std::pow((d - 0.7f) / 0.06f, 2.0f));
            const float soft = 0.45f * std::exp(-std::pow((d - 0.7f) / 0.18f, 2.0f));
            // The two profiles sum to 1.45 on the crest at radius 0.7, hence the clamp. The last
            // factor forces alpha to 0 at radius 1, so the wide profile is not cut off by the
            // image border.
            const float a = clamp01(sharp + soft) * (1.0f - smoothstep(0.9f, 1.0f, d));
            // The narrow profile is also the mixing weight, which makes the crest white and leaves
            // the soft halo blue.
            const Rgb c = mix({0.3f, 0.7f, 1.0f}, {1.0f, 1.0f, 1.0f}, sharp);
            // Colour fades with alpha, so the ring also works added on top.
            set(img, x, y, scale(c, clamp01(a * 1.4f)), a);
        }
    return img;
}

ForgeImage smoke() {
    const int n = 64;
    ForgeImage img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float dx = (x + 0.5f) / (n / 2) - 1.0f, dy = (y + 0.5f) / (n / 2) - 1.0f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float puff = fbm(x / static_cast<float>(n), y / static_cast<float>(n), 4, 4, 81);
            // Stretches the noise so that values below about 0.14 turn fully clear, then fades it
            // with the distance. Alpha is 0 from radius 1 outward, so the square corners of the
            // texture stay invisible.
            const float a = clamp01((puff * 1.4f - 0.2f) * (1.0f - smoothstep(0.2f, 1.0f, d)));
            const float shade = 0.7f + 0.3f * puff;
            set(img, x, y, {shade, shade, shade * 1.04f}, a);
        }
    return img;
}

enum class Kind { png, png_alpha, jpeg, tga, tga_alpha, tga_rle, tga_rle_alpha, dxt1, dxt5 };

bool write(const std::string& folder, const char* name, const ForgeImage& img, Kind kind) {
    const std::string path = folder + "/" + name;
    // Stays false unless a writer reports success, so a kind without a case counts as a failure.
    bool ok = false;
    switch (kind) {
    case Kind::png:
        ok = forge_write_png(path, img, false);
        break;
    case Kind::png_alpha:
        ok = forge_write_png(path, img, true);
        break;
    case Kind::jpeg:
        ok = forge_write_jpeg(path, img, 90);
        break;
    case Kind::tga:
        ok = forge_write_tga(path, img, false, false);
        break;
    case Kind::tga_alpha:
        ok = forge_write_tga(path, img, true, false);
        break;
    case Kind::tga_rle:
        ok = forge_write_tga(path, img, false, true);
        break;
    case Kind::tga_rle_alpha:
        ok = forge_write_tga(path, img, true, true);
        break;
    case Kind::dxt1:
        ok = forge_write_dds(path, img, ForgeDxt::dxt1);
        break;
    case Kind::dxt5:
        ok = forge_write_dds(path, img, ForgeDxt::dxt5);
        break;
    }
    if (ok) std::printf("forge: %s\n", path.c_str());
    return ok;
}

} // namespace

bool forge_textures(const std::string& outdir) {
    const std::string tex = outdir + "/textures", data = outdir + "/data";
    // Both folders must exist before the first write. The data folder is also where forge_scenes
    // saves its scenes.
    if (!forge_make_folder(tex) || !forge_make_folder(data)) return false;
    struct Job {
        const char* name;
        ForgeImage (*draw)();
        Kind kind;
    };
    // The order has to match FORGE_TEXTURES entry by entry, since the loop below pairs the two
    // lists by index. The kind decides whether an image's alpha reaches the file, so one that
    // carries its shape in alpha needs a kind that keeps it.
    const Job jobs[] = {
        {FORGE_TEX_LOGO, logo, Kind::png_alpha},
        {FORGE_TEX_CREDITS, credits, Kind::png_alpha},
        {FORGE_TEX_GRADIENT, gradient, Kind::png},
        {FORGE_TEX_NOISE, grain, Kind::png},
        {FORGE_TEX_FLARE, flare, Kind::png},
        {FORGE_TEX_VIGNETTE, vignette, Kind::png_alpha},
        {FORGE_TEX_VIGNETTE_GRAIN, vignette_grain, Kind::png_alpha},
        {FORGE_TEX_SKY, sky, Kind::jpeg},
        {FORGE_TEX_CLOUDS, clouds, Kind::jpeg},
        {FORGE_TEX_ROCK, rock, Kind::jpeg},
        {FORGE_TEX_PLASMA, plasma, Kind::jpeg},
        {FORGE_TEX_CHECKER, checker, Kind::tga},
        {FORGE_TEX_TILES, tiles, Kind::tga_rle},
        {FORGE_TEX_GRATE, grate, Kind::tga_rle_alpha},
        {FORGE_TEX_PARTICLE, particle, Kind::tga_alpha},
        {FORGE_TEX_WHITE, white, Kind::tga_rle},
        {FORGE_TEX_METAL, metal, Kind::dxt1},
        {FORGE_TEX_PANEL, panel, Kind::dxt1},
        {FORGE_TEX_RING, ring, Kind::dxt5},
        {FORGE_TEX_SMOKE, smoke, Kind::dxt5},
    };
    // Compares just the number of entries; order, names and sizes are checked in the loop.
    static_assert(std::size(jobs) == std::size(FORGE_TEXTURES), "every listed texture is drawn");
    for (size_t i = 0; i < std::size(jobs); ++i) {
        const Job& job = jobs[i];
        const ForgeTextureInfo& info = FORGE_TEXTURES[i];
        const ForgeImage img = job.draw();
        // Checked before anything is written for this job, so a mismatched image does not reach
        // the disk. As with a failed write, the run stops here and files from earlier jobs remain.
        if (std::strcmp(info.file, job.name) != 0 || info.width != img.width ||
            info.height != img.height) {
            std::fprintf(stderr, "forge: %s does not match its entry in the texture list\n",
                         job.name);
            return false;
        }
        if (!write(tex, job.name, img, job.kind)) return false;
        // Textures listed for the data folder are written a second time from the same image, in
        // the same format, without drawing them again.
        for (const char* copy : FORGE_TEXTURES_IN_DATA)
            if (std::strcmp(copy, job.name) == 0 && !write(data, job.name, img, job.kind))
                return false;
    }
    return true;
}
