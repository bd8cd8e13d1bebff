// The bitmap font: its glyph image, its texture, the cells that character
// codes select and the placement of text, read back from a real offscreen
// GL context.
#include "support.h"

#include "runtime/gl_api.h"
#include "shell/font.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

namespace {

// The viewport divides evenly into a 4 x 6 glyph: each glyph pixel becomes 64 x 32 screen pixels
// when one character fills it, so the tests can sample at pixel centres.
constexpr int W = 256, H = 192;

// The image is 64 pixels wide, 8 bytes a row, with 16 cells of 4 x 6 pixels across, and the lowest
// bit of a byte is its leftmost pixel. Cell 33 starts at row 12, column 4, which is bit 4 of byte
// 96. The caller must keep x in 0-3 and y in 0-5, or a neighbouring cell is read.
bool glyph_pixel(int cell, int x, int y) {
    const int row = (cell / 16) * 6 + y, column = (cell % 16) * 4 + x;
    return (font_bits[row * 8 + column / 8] >> (column % 8)) & 1;
}

std::string glyph(int cell) {
    std::string s;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x)
            s += glyph_pixel(cell, x, y) ? '#' : '.';
    return s;
}

// Plain drawing of the bound texture as it is: no blending, white colour,
// projection identity, and a modelview that stretches the character quad
// at (0, 0)-(0.01 x chars, -0.02) over the whole viewport.
void setup_draw(int chars) {
    test_start_gl(W, H);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.Color3f(1, 1, 1);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    // The scale reaches the vertices before this shift. For one character, 0.01 x 200 and 0.02 x
    // 100 both give 2, the full width and height of clip space, and the shift then puts the quad's
    // corner at the top left.
    gl.Translatef(-1, 1, 0);
    gl.Scalef(200.0f / chars, 100, 1);
    // The clear colour has no red, so an undrawn pixel gives cell_at (0 - 10) / 2 = -5, which
    // matches no cell. The later clears in the tests reuse it.
    gl.ClearColor(0, 0, 0.5f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

// A 64 x 64 luminance texture whose cell c is filled with 10 + 2c, so the
// drawn value names the cell.
uint32_t numbered_cells() {
    std::vector<uint8_t> px(64 * 64, 255);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            px[y * 64 + x] = static_cast<uint8_t>(10 + 2 * ((y / 6) * 16 + x / 4));
    uint32_t t = 0;
    gl.GenTextures(1, &t);
    gl.BindTexture(GL_TEXTURE_2D, t);
    // Only level 0 is uploaded, and the default minifying filter expects mipmaps. Nearest sampling
    // also keeps neighbouring cell values from mixing into a false number.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 64, 64, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                  px.data());
    return t;
}

int cell_at(int x, int y) {
    const auto px = test_read_pixels(x, y, 1, 1);
    return (px[0] - 10) / 2;
}

} // namespace

TEST(Font, GlyphImage) {
    // The blank, a checkerboard for 127, and 95 distinct printable glyphs.
    EXPECT_EQ(glyph(0), std::string(24, '.'));
    EXPECT_EQ(glyph(95), "#.#..#.##.#..#.##.#..#.#");
    std::set<std::string> shapes;
    for (int c = 1; c < 95; ++c) {
        EXPECT_NE(glyph(c), std::string(24, '.')) << "code " << 32 + c;
        shapes.insert(glyph(c));
    }
    // The set drops duplicates, so two codes sharing one shape would lower the count.
    EXPECT_EQ(shapes.size(), 94u);
    EXPECT_EQ(glyph('A' - 32), ".#..#.#.###.#.#.#.#.....");
}

TEST(Font, Texture) {
    test_start_gl(W, H);
    font_build_texture();
    ASSERT_TRUE(gl.IsTexture(font.font_texture));
    GLint bound = 0;
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), font.font_texture);
    EXPECT_TRUE(gl.IsEnabled(GL_TEXTURE_2D));
    GLint v = 0;
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &v);
    EXPECT_EQ(v, 64);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_LUMINANCE_SIZE, &v);
    EXPECT_EQ(v, 8);
    for (GLenum p : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER}) {
        gl.GetTexParameteriv(GL_TEXTURE_2D, p, &v);
        EXPECT_EQ(v, GL_NEAREST);
    }
    for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) {
        gl.GetTexParameteriv(GL_TEXTURE_2D, p, &v);
        EXPECT_EQ(v, GL_CLAMP_TO_EDGE);
    }
    std::vector<uint8_t> px(64 * 64);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, px.data());
    // Texel (5, 13) belongs to cell 2 * 16 + 1 = 33, at pixel (1, 1) inside it.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(px[y * 64 + x], glyph_pixel((y / 6) * 16 + x / 4, x % 4, y % 6) ? 255 : 0)
                << x << "," << y;
}

TEST(Font, CodesSelectCells) {
    setup_draw(1);
    const uint32_t numbered = numbered_cells();
    struct Case {
        // Codes 32 to 127 map to code - 32; those on either side fall back to the blank cell 0.
        int code, cell;
    } cases[] = {{32, 0}, {65, 33}, {126, 94}, {127, 95}, {128, 0}, {255, 0}, {31, 0}, {0, 0}};
    for (const Case& c : cases) {
        for (bool screen : {true, false}) {
            // Without this clear, a call that drew nothing would pass on the previous draw's
            // pixels.
            gl.Clear(GL_COLOR_BUFFER_BIT);
            // Clip (0, 0) directly, or cell (100, 50) of the 200 x 100 grid.
            if (screen)
                font_draw_char(static_cast<uint8_t>(c.code), true, 0, 0);
            else
                font_draw_char(static_cast<uint8_t>(c.code), false, 100, 50);
            EXPECT_EQ(cell_at(2, 2), c.cell) << c.code << (screen ? " screen" : " grid");
            // Opposite corners agreeing shows that one cell spans the whole quad.
            EXPECT_EQ(cell_at(W - 3, H - 3), c.cell) << c.code << (screen ? " screen" : " grid");
        }
    }
    gl.DeleteTextures(1, &numbered);

    // With the font texture, code 127 shows its checkerboard upright: the
    // quad's top-left corner takes the cell's top-left pixel.
    font_build_texture();
    gl.Clear(GL_COLOR_BUFFER_BIT);
    font_draw_char(127, true, 0, 0);
    std::string drawn;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) {
            // Reading counts rows from the bottom, so glyph row 0 is sampled at y = 191 - 16 =
            // 175. A flipped or mirrored checkerboard would swap its colours and fail.
            const auto px = test_read_pixels(x * W / 4 + W / 8, H - 1 - (y * H / 6 + H / 12), 1, 1);
            drawn += px[0] > 128 ? '#' : '.';
        }
    EXPECT_EQ(drawn, glyph(95));
}

TEST(Font, TextAdvancesOneCellPerCharacter) {
    setup_draw(3);
    const uint32_t numbered = numbered_cells();
    font_draw_text("A~\x7f", true, 0, 0);
    // A third is 85 pixels, so the samples fall at x = 42, 127 and 212, well inside each
    // character.
    const int third = W / 3;
    EXPECT_EQ(cell_at(third / 2, H / 2), 'A' - 32);
    EXPECT_EQ(cell_at(third + third / 2, H / 2), '~' - 32);
    EXPECT_EQ(cell_at(2 * third + third / 2, H / 2), 95);

    gl.Clear(GL_COLOR_BUFFER_BIT);
    font_draw_text("B!", false, 100, 50);
    EXPECT_EQ(cell_at(third / 2, H / 2), 'B' - 32);
    EXPECT_EQ(cell_at(third + third / 2, H / 2), 1);
    const auto empty = test_read_pixels(2 * third + third / 2, H / 2, 1, 1);
    EXPECT_EQ(empty[2], 128); // the third cell stays the clear colour

    gl.Clear(GL_COLOR_BUFFER_BIT);
    const auto before = test_read_pixels(0, 0, W, H);
    font_draw_text("", true, 0, 0);
    EXPECT_EQ(test_read_pixels(0, 0, W, H), before);
    gl.DeleteTextures(1, &numbered);
}

TEST(Font, IntToText) {
    struct Case {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {-5, "-5"},
                 {1000, "1000"},
                 {INT32_MAX, "2147483647"},
                 {INT32_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        // The old contents must be replaced, not appended to.
        std::string text = "previous";
        font_int_to_text(c.value, text);
        EXPECT_EQ(text, c.text);
    }
}
