// The built-in 4 x 6 bitmap font for overlay text: 96 glyphs of the
// printable ASCII codes 32 to 126 plus code 127, one textured quad per
// character.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int FONT_BITS_SIZE = 288; // 64 x 36 pixels, 8 bytes per row
constexpr int FONT_TEXTURE_SIZE = 64;
constexpr int FONT_CELL_COUNT = 96;

// The glyph image row by row, top row first; the least significant bit of a
// byte is the leftmost of its 8 pixels. Cell c (16 per row) shows code 32 + c.
extern const std::array<uint8_t, FONT_BITS_SIZE> font_bits;

struct FontState {
    uint32_t font_texture = 0;
};
extern FontState font;

// Builds font_texture: 64 x 64 luminance, rows 0-35 the glyph image (255 for
// a set bit), the rest black; nearest filters, edge clamping. Leaves 2D
// texturing on and the font texture bound.
void font_build_texture();
// One character quad with the bound texture. With screen_coords, (x, y) is
// the top-left corner in clip coordinates; otherwise a cell of a 200 x 100
// grid with y growing downward. Codes outside 32 to 127 draw the blank cell.
void font_draw_char(uint8_t code, bool screen_coords, float x, float y);
// The characters of `text` left to right, one grid cell (0.01 in clip
// coordinates) apart.
void font_draw_text(std::string_view text, bool screen_coords, float x, float y);
// The decimal form of `value`, without padding.
void font_int_to_text(int32_t value, std::string& text);
