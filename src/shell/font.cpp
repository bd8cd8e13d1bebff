// The built-in bitmap font: the glyph image, its texture and the quads.
#include "shell/font.h"

#include "runtime/gl_api.h"

#include <vector>

// Packs a built-in glyph image into bits at compile time, expands it into a luminance texture and
// draws text from it as one textured quad per character. font_build_texture needs a current GL
// context and must run before any drawing, as it creates the texture whose name is kept in this
// shared state. The draw functions only emit vertices: they bind nothing, so the caller must have
// the font texture bound and texturing enabled. Colour and matrices are likewise taken from the
// current GL state.
FontState font;

namespace {

// The glyph image as drawn, '#' for a set pixel: 16 cells of 4 x 6 pixels
// per row of cells. Glyphs use the top-left 3 x 5 pixels of their cell and
// descenders the sixth row; code 127 is a checkerboard over its whole cell.
constexpr const char* font_art[36] = {
    ".....#..#.#.#.#..##.#....#...#....#.#.........................#.",
    ".....#..#.#.###.##....#.#.#..#...#...#..#.#..#................#.",
    ".....#......#.#..#...#...#.......#...#...#..###.....###......#..",
    "............###..##.#...#.#......#...#..#.#..#...#..........#...",
    ".....#......#.#.##....#..##.......#.#...........#........#..#...",
    "................................................................",
    "###..#..##..##..#.#.###..##.###.###.###...........#.....#...##..",
    "#.#.##....#...#.#.#.#...#.....#.#.#.#.#..#...#...#..###..#....#.",
    "#.#..#...#...#..###.##..###..#..###.###.........#.........#..#..",
    "#.#..#..#.....#...#...#.#.#..#..#.#...#..#...#...#..###..#......",
    "###.###.###.##....#.##..###..#..###.##......#.....#.....#....#..",
    "................................................................",
    ".#...#..##...##.##..###.###..##.#.#.###...#.#.#.#...#.#.##...#..",
    "#.#.#.#.#.#.#...#.#.#...#...#...#.#..#....#.#.#.#...###.#.#.#.#.",
    "###.###.##..#...#.#.##..##..#.#.###..#....#.##..#...###.#.#.#.#.",
    "#...#.#.#.#.#...#.#.#...#...#.#.#.#..#..#.#.#.#.#...#.#.#.#.#.#.",
    ".##.#.#.##...##.##..###.#....##.#.#.###..#..#.#.###.#.#.#.#..#..",
    "................................................................",
    "##...#..##...##.###.#.#.#.#.#.#.#.#.#.#.###.##..#....##..#......",
    "#.#.#.#.#.#.#....#..#.#.#.#.#.#.#.#.#.#...#.#...#.....#.#.#.....",
    "##..#.#.##...#...#..#.#.#.#.###..#...#...#..#....#....#.........",
    "#...##..#.#...#..#..#.#.#.#.###.#.#..#..#...#.....#...#.........",
    "#....##.#.#.##...#..###..#..#.#.#.#..#..###.##....#..##.....###.",
    "................................................................",
    "#.......#.........#.......#.....#....#....#.#...##..............",
    ".#...##.##...##..##..#...#...##.##..........#.#..#..###.##...#..",
    "....#.#.#.#.#...#.#.###.###.#.#.#.#..#....#.##...#..###.#.#.#.#.",
    "....#.#.#.#.#...#.#.#....#...##.#.#..#....#.##...#..#.#.#.#.#.#.",
    ".....##.##...##..##..##..#....#.#.#..#..#.#.#.#.###.#.#.#.#..#..",
    "............................##...........#......................",
    ".................#............................#..#..#.......#.#.",
    "##...##..##..##.###.#.#.#.#.#.#.#.#.#.#.###..#...#...#...##..#.#",
    "#.#.#.#.#...##...#..#.#.#.#.#.#..#..#.#...#.##...#...##.##..#.#.",
    "##...##.#.....#..#..#.#.#.#.###..#...##.#....#...#...#.......#.#",
    "#.....#.#...##....#..##..#..###.#.#...#.###...#..#..#.......#.#.",
    "#.....#.............................##.......................#.#"};

// Eight pixels go into a byte, the leftmost in the lowest bit, and eight bytes make one 64-pixel
// row. font_build_texture unpacks in the same bit order, so the two must change together.
constexpr std::array<uint8_t, FONT_BITS_SIZE> pack_font_art() {
    std::array<uint8_t, FONT_BITS_SIZE> bits{};
    // The first row starts ".....#..", so x = 5 sets bit 5 and byte 0 becomes 0x20.
    for (int row = 0; row < 36; ++row)
        for (int x = 0; x < 64; ++x)
            if (font_art[row][x] == '#')
                bits[row * 8 + x / 8] |= static_cast<uint8_t>(1u << (x % 8));
    return bits;
}

constexpr float CELL_U = 0.0625f;  // 4 / 64
constexpr float CELL_V = 0.09375f; // 6 / 64
constexpr float CHAR_W = 0.01f;    // one cell of the 200 x 100 grid
constexpr float CHAR_H = 0.02f;

} // namespace

// Being constinit, the table is ready before any run-time initializer could read it.
constinit const std::array<uint8_t, FONT_BITS_SIZE> font_bits = pack_font_art();

void font_build_texture() {
    // Zero-filled, since the packed art covers just the top of the square texture.
    std::vector<uint8_t> pixels(FONT_TEXTURE_SIZE * FONT_TEXTURE_SIZE, 0);
    // Byte i, bit j lands at pixel 8 * i + j, which gives the right row and column only while the
    // texture is as wide as the art, 64 pixels.
    for (int i = 0; i < FONT_BITS_SIZE; ++i)
        for (int j = 0; j < 8; ++j)
            if (font_bits[i] & (1u << j)) pixels[8 * i + j] = 255;
    gl.GenTextures(1, &font.font_texture);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, font.font_texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete without this.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexImage2D(GL_TEXTURE_2D, 0, 1, FONT_TEXTURE_SIZE, FONT_TEXTURE_SIZE, 0, GL_LUMINANCE,
                  GL_UNSIGNED_BYTE, pixels.data());
}

// With screen_coords, x and y are the quad's top-left corner in the current GL coordinates;
// otherwise they are a column and row of the text grid, with row 0 at the top.
void font_draw_char(uint8_t code, bool screen_coords, float x, float y) {
    int c = code - 32;
    // Codes outside the image fall back to cell 0, the blank space glyph.
    if (c < 0 || c >= FONT_CELL_COUNT) c = 0;
    // Column 0 maps to -1 and column 100 to 0; in the next line row 0 maps to 1 and row 50 to 0.
    const float px = screen_coords ? x : 0.01f * x - 1.0f;
    const float py = screen_coords ? y : 1.0f - 0.02f * y;
    // 'A' is code 65, so c = 33: column 1, row 2, giving u = 0.0625 and v = 0.1875.
    const float u = static_cast<float>(c % 16) * CELL_U;
    const float v = static_cast<float>(c / 16) * CELL_V;
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(u, v);
    gl.Vertex2f(px, py);
    gl.TexCoord2f(u + CELL_U, v);
    gl.Vertex2f(px + CHAR_W, py);
    gl.TexCoord2f(u + CELL_U, v + CELL_V);
    // v grows while y falls, because the art's top row was uploaded first; this keeps glyphs
    // upright.
    gl.Vertex2f(px + CHAR_W, py - CHAR_H);
    gl.TexCoord2f(u, v + CELL_V);
    gl.Vertex2f(px, py - CHAR_H);
    gl.End();
}

// Draws a single line: a newline is just another blank cell, and there is no wrapping.
void font_draw_text(std::string_view text, bool screen_coords, float x, float y) {
    for (size_t k = 0; k < text.size(); ++k) {
        // Made unsigned so that bytes above 127 stay positive; each byte of a multi-byte character
        // takes a cell of its own.
        const auto code = static_cast<uint8_t>(text[k]);
        if (screen_coords)
            font_draw_char(code, true, x + static_cast<float>(k) * CHAR_W, y);
        else
            font_draw_char(code, false, x + static_cast<float>(k), y);
    }
}

void font_int_to_text(int32_t value, std::string& text) {
    text = std::to_string(value);
}
