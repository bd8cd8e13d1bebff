// Text as a layer: the renderer on Debian's DejaVu Sans (sizes, lines,
// alignment, shaping of right-to-left text, ligatures and combining marks,
// characters the font lacks, outline and shadow), damaged fonts and texts
// that cannot be drawn, the layer that places and times the picture, and
// the picture written as a PNG with alpha. No GL: the renderer needs none.
#include "support.h"

#include "ife/ife.h"
#include "ife/ife_text.h"
#include "runtime/runtime.h"
#include "texture/texture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string& dejavu() {
    static const std::string font = test_read_file(IFE_TEXT_DEFAULT_FONT);
    return font;
}

IfeTextImage render(const std::vector<std::string>& lines, const IfeTextStyle& style = {}) {
    IfeTextImage image;
    LoadError error;
    EXPECT_TRUE(ife_text_render(dejavu(), "DejaVuSans.ttf", lines, style, image, &error))
        << error.message();
    return image;
}

IfeTextStyle plain(float size = 32) {
    IfeTextStyle style;
    style.size = size;
    style.detail = 1;
    return style;
}

const uint8_t* texel(const IfeTextImage& image, int x, int y) {
    return &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                        static_cast<size_t>(x)) *
                       4];
}

// The columns from the first to the last that hold a texel with alpha in
// rows [top, bottom); {-1, -1} when none does.
std::pair<int, int> ink_columns(const IfeTextImage& image, int top, int bottom) {
    int first = -1, last = -1;
    for (int y = std::max(0, top); y < std::min(image.height, bottom); ++y)
        for (int x = 0; x < image.width; ++x)
            if (texel(image, x, y)[3] > 64) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

std::vector<uint32_t> glyph_ids(const IfeTextImage& image) {
    std::vector<uint32_t> ids;
    for (const IfeTextGlyph& g : image.glyphs)
        ids.push_back(g.glyph);
    return ids;
}

} // namespace

// The font's size sets the picture's: twice the size, about twice the
// width and height; twice the detail, twice the texels for the same units.
// Each further line adds the same distance, the font's own line distance
// times the spacing.
TEST(IfeText, SizeDetailAndLinesSetThePicture) {
    const IfeTextImage small = render({"Title"}, plain(24));
    const IfeTextImage large = render({"Title"}, plain(48));
    EXPECT_NEAR(large.block_width / small.block_width, 2.0, 0.05);
    EXPECT_NEAR(large.block_height / small.block_height, 2.0, 0.05);
    EXPECT_GT(large.width, small.width * 3 / 2);
    EXPECT_EQ(small.detail, 1);

    IfeTextStyle fine = plain(24);
    fine.detail = 2;
    const IfeTextImage sharp = render({"Title"}, fine);
    EXPECT_NEAR(sharp.block_width, 2 * small.block_width, 1.0);
    EXPECT_EQ(sharp.width % 2, 0) << "whole layer units";
    EXPECT_EQ(sharp.height % 2, 0);
    EXPECT_EQ(sharp.rgba.size(), size_t(sharp.width) * size_t(sharp.height) * 4);

    struct Case {
        std::vector<std::string> lines;
        float spacing;
    } cases[] = {{{"one"}, 1},
                 {{"one", "two"}, 1},
                 {{"one", "two", "three"}, 1},
                 {{"one", "two", "three"}, 1.5f},
                 {{"one", "", "three"}, 1}};
    const double one_line = render({"one"}, plain(24)).block_height;
    double step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.size());
        IfeTextStyle style = plain(24);
        style.line_spacing = c.spacing;
        const IfeTextImage image = render(c.lines, style);
        const double added = image.block_height - one_line;
        if (c.lines.size() == 2) step = added;
        if (c.lines.size() == 3) {
            EXPECT_NEAR(added, 2 * step * c.spacing, 0.01);
        }
        // Every line's glyphs share its baseline, a step below the last.
        for (const IfeTextGlyph& g : image.glyphs)
            EXPECT_NEAR(g.y - image.glyphs.front().y, g.line * step * c.spacing, 0.01);
    }
    EXPECT_GT(step, 24 * 0.9) << "about the size";
}

// Each line is aligned against the widest one: the short line's letters
// start at the box's left edge, end at its right edge or sit in its middle.
TEST(IfeText, AlignmentPlacesEachLineAgainstTheWidest) {
    struct Case {
        IfeTextAlign align;
        const char* name;
    } cases[] = {{IfeTextAlign::left, "left"},
                 {IfeTextAlign::centre, "centre"},
                 {IfeTextAlign::right, "right"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IfeTextStyle style = plain(32);
        style.align = c.align;
        const IfeTextImage image = render({"HHHHHHHH", "HH"}, style);
        EXPECT_EQ(image.align, c.align);
        // The second line's rows: its baseline up by a capital's height.
        const IfeTextGlyph& second = image.glyphs.back();
        ASSERT_EQ(second.line, 1);
        const auto [first, last] =
            ink_columns(image, static_cast<int>(second.y) - 20, static_cast<int>(second.y));
        ASSERT_GE(first, 0);
        const double block_right = image.block_left + image.block_width;
        const double block_middle = image.block_left + image.block_width / 2;
        const auto [wide_first, wide_last] =
            ink_columns(image, static_cast<int>(image.glyphs.front().y) - 20,
                        static_cast<int>(image.glyphs.front().y));
        // The wide line spans the box, its letters' side bearings apart.
        EXPECT_NEAR(wide_first, image.block_left, 4);
        EXPECT_NEAR(wide_last, block_right, 4);
        const double short_width = last - first;
        EXPECT_LT(short_width, image.block_width / 3);
        switch (c.align) {
        case IfeTextAlign::left:
            EXPECT_NEAR(first, wide_first, 1);
            break;
        case IfeTextAlign::right:
            EXPECT_NEAR(last, wide_last, 1);
            break;
        case IfeTextAlign::centre:
            EXPECT_NEAR((first + last) / 2.0, block_middle, 1.5);
            break;
        }
    }
}

// Shaping: a Hebrew line runs right to left (its first character is drawn
// rightmost), Arabic letters join (a letter between two others takes
// another form than alone), "fi" becomes the font's ligature, and e with a
// combining acute is drawn as the font's é, texel for texel.
TEST(IfeText, ShapingRunsRightToLeftJoinsAndCombines) {
    const IfeTextImage hebrew = render({"אב"});
    ASSERT_EQ(hebrew.glyphs.size(), 2u);
    const auto by_cluster = [&](uint32_t cluster) {
        for (const IfeTextGlyph& g : hebrew.glyphs)
            if (g.cluster == cluster) return g.x;
        ADD_FAILURE() << "no glyph for byte " << cluster;
        return 0.0;
    };
    EXPECT_GT(by_cluster(0), by_cluster(2)) << "alef, the first letter, stands right of bet";

    const IfeTextImage alone = render({"ب"}), joined = render({"ببب"});
    ASSERT_EQ(alone.glyphs.size(), 1u);
    ASSERT_EQ(joined.glyphs.size(), 3u);
    EXPECT_NE(joined.glyphs[1].glyph, alone.glyphs[0].glyph) << "the middle form";
    EXPECT_NE(joined.glyphs[0].glyph, joined.glyphs[1].glyph);

    EXPECT_EQ(render({"fi"}).glyphs.size(), 1u) << "the ligature";
    EXPECT_EQ(render({"f i"}).glyphs.size(), 3u);

    const IfeTextImage combined = render({"e\xcc\x81"}), precomposed = render({"\xc3\xa9"});
    EXPECT_EQ(glyph_ids(combined), glyph_ids(precomposed));
    EXPECT_EQ(combined.width, precomposed.width);
    EXPECT_EQ(combined.rgba, precomposed.rgba);
    EXPECT_TRUE(combined.missing.empty());
}

// A character the font has no glyph for is listed with its line, in the
// text's order, once per line; right to left and combining marks keep the
// right character. The rest renders.
TEST(IfeText, CharactersTheFontLacksAreListedWithTheirLines) {
    const IfeTextImage image =
        render({"a\xe4\xb8\xad"
                "b",
                "fine", "\xea\xb0\x80x\xe4\xb8\xad\xea\xb0\x80", "\xd7\x90\xe4\xb8\xad\xd7\x91"});
    struct Want {
        char32_t cp;
        int32_t line;
    } const want[] = {{0x4e2d, 1}, {0xac00, 3}, {0x4e2d, 3}, {0x4e2d, 4}};
    ASSERT_EQ(image.missing.size(), std::size(want));
    for (size_t i = 0; i < image.missing.size(); ++i) {
        EXPECT_EQ(image.missing[i].code_point, want[i].cp) << i;
        EXPECT_EQ(image.missing[i].line, want[i].line) << i;
    }
    EXPECT_GT(image.width, 0);
    EXPECT_TRUE(render({"Ünïcödé ΑΒΓ Жж"}).missing.empty()) << "what DejaVu Sans covers";
}

// The outline is a border of its colour round the letters, the shadow the
// letters and border again in its colour, moved right and down; a texel
// nothing covers has the lowest plane's colour, so filtering at the edges
// blends towards it.
TEST(IfeText, OutlineAndShadowSurroundTheLetters) {
    IfeTextStyle style = plain(64);
    style.colour = {255, 255, 255, 255};
    style.outline = 4;
    style.outline_colour = {220, 0, 0, 255};
    style.shadow = 8;
    style.shadow_colour = {0, 0, 200, 128};
    const IfeTextImage image = render({"H"}, style);
    // The ink (texels with alpha) reaches past the bare letter's by the
    // border on each side, and by the shadow right and down.
    const auto ink = [](const IfeTextImage& i) {
        int left = i.width, top = i.height, right = -1, bottom = -1;
        for (int y = 0; y < i.height; ++y)
            for (int x = 0; x < i.width; ++x)
                if (texel(i, x, y)[3] > 0) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        return std::array<int, 2>{right - left + 1, bottom - top + 1};
    };
    const std::array<int, 2> bare = ink(render({"H"}, plain(64))), grown = ink(image);
    for (int axis : {0, 1})
        EXPECT_NEAR(grown[axis] - bare[axis], 2 * 4 + 8, 2) << axis;

    double letters_x = 0, letters_y = 0, shadow_x = 0, shadow_y = 0;
    int letters = 0, border = 0, shadow = 0, clear = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = texel(image, x, y);
            if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) {
                ++letters, letters_x += x, letters_y += y;
            } else if (p[3] == 255 && p[0] == 220 && p[1] == 0 && p[2] == 0) {
                ++border;
            } else if (p[3] == 128 && p[0] == 0 && p[1] == 0 && p[2] == 200) {
                ++shadow, shadow_x += x, shadow_y += y;
            } else if (p[3] == 0) {
                ++clear;
                EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 200) << x << "," << y;
            }
        }
    ASSERT_GT(letters, 200);
    ASSERT_GT(border, 200);
    ASSERT_GT(shadow, 200);
    EXPECT_GT(clear, 0);
    // The shadow's visible part lies right of and below the letters.
    EXPECT_GT(shadow_x / shadow - letters_x / letters, 2);
    EXPECT_GT(shadow_y / shadow - letters_y / letters, 2);
    // Across the H's left stem from the left: clear, border, letters.
    const int row = static_cast<int>(image.glyphs[0].y) - 20;
    std::string seen;
    for (int x = 0; x < image.width; ++x) {
        const uint8_t* p = texel(image, x, row);
        const char kind = p[3] == 0                    ? '.'
                          : p[0] == 220 && p[1] == 0   ? 'o'
                          : p[0] == 255 && p[2] == 255 ? 'H'
                                                       : '~';
        if (kind != '~' && (seen.empty() || seen.back() != kind)) seen += kind;
    }
    EXPECT_EQ(seen.substr(0, 3), ".oH") << seen;
}

// A font that is no font or is damaged, and a text that cannot be drawn,
// are errors with the reason, and leave no picture.
TEST(IfeText, DamagedFontsAndUnusableTextsAreErrors) {
    const std::string& font = dejavu();
    // A copy of the font with one of its tables overwritten.
    const auto damaged = [&](const char* tag) {
        std::string bytes = font;
        const auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                   uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
        };
        const int tables = uint8_t(bytes[4]) << 8 | uint8_t(bytes[5]);
        for (int i = 0; i < tables; ++i) {
            const size_t record = 12 + 16 * size_t(i);
            if (bytes.compare(record, 4, tag) == 0)
                std::fill_n(bytes.begin() + be32(record + 8), be32(record + 12), char(0xff));
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::string font;
        std::vector<std::string> lines;
        IfeTextStyle style;
        int line;
        std::string detail;
    } cases[] = {
        {"empty",
         "",
         {"a"},
         plain(),
         0,
         "not a TrueType or OpenType font, or a damaged one (FreeType: "},
        {"text",
         "this is no font at all",
         {"a"},
         plain(),
         0,
         "not a TrueType or OpenType font, or a damaged one (FreeType: "},
        {"12 bytes",
         font.substr(0, 12),
         {"a"},
         plain(),
         0,
         "not a TrueType or OpenType font, or a damaged one (FreeType: "},
        {"1000 bytes",
         font.substr(0, 1000),
         {"a"},
         plain(),
         0,
         "not a TrueType or OpenType font, or a damaged one (FreeType: unknown file format"},
        {"header",
         damaged("head"),
         {"a"},
         plain(),
         0,
         "not a TrueType or OpenType font, or a damaged one (FreeType: broken table"},
        {"outlines", damaged("glyf"), {"Hello"}, plain(), 0, "the font is damaged: glyph "},
        {"no line", font, {}, plain(), 0, "there is no line of text"},
        {"no UTF-8", font, {"fine", "a\xff"}, plain(), 2, "byte 2 (0xff) is not UTF-8"},
        {"overlong", font, {"\xc0\xaf"}, plain(), 1, "byte 1 (0xc0) is not UTF-8"},
        {"control",
         font,
         {"tab\there"},
         plain(),
         1,
         "character U+0009 at byte 4 is a control character"},
        {"size", font, {"a"}, plain(0), 0, "the text's style: the size is outside 0 to 768"},
        {"too large",
         font,
         {std::string(300, 'W')},
         [] {
             IfeTextStyle s = plain(200);
             s.detail = 4;
             return s;
         }(),
         0,
         "the text is too large: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IfeTextImage image;
        image.width = 5;
        LoadError error;
        EXPECT_FALSE(ife_text_render(c.font, "font.ttf", c.lines, c.style, image, &error));
        EXPECT_EQ(error.code, IFE_TEXT_FAILED);
        EXPECT_EQ(error.line, c.line);
        const bool font_fault = c.detail.starts_with("not a") || c.detail.starts_with("the font");
        EXPECT_EQ(error.file, font_fault ? "font.ttf" : "");
        EXPECT_EQ(error.detail.substr(0, c.detail.size()), c.detail) << error.detail;
        EXPECT_EQ(image.width, 0);
        EXPECT_TRUE(image.rgba.empty());
    }
}

// The layer that shows a picture: its rectangle the picture's size in
// layer units, the lines' box at the box's left edge, centre or right edge
// and centred from top to bottom, its top left corner on whole units; its
// keys switch or fade the alpha at the times given.
TEST(IfeText, TheLayerPlacesAndTimesThePicture) {
    IfeTextStyle style = plain(40);
    style.detail = 2;
    style.outline = 2;
    struct Place {
        IfeTextAlign align;
        double edge; // where the lines' box should stand: its left, middle or right
    } places[] = {
        {IfeTextAlign::left, 40}, {IfeTextAlign::centre, 440}, {IfeTextAlign::right, 840}};
    for (const Place& p : places) {
        SCOPED_TRACE(int(p.align));
        style.align = p.align;
        const IfeTextImage image = render({"Credits", "and thanks"}, style);
        IfeTextPlacement place;
        place.left = 40, place.bottom = 100, place.width = 800, place.height = 300;
        IfeFile::Layer layer;
        std::string why;
        ASSERT_TRUE(ife_text_layer(image, "credits.png", place, layer, why)) << why;
        EXPECT_EQ(layer.name, "credits.png");
        EXPECT_EQ(layer.blend, 2);
        ASSERT_EQ(layer.key_count, 1);
        const ife_keys& k = layer.keys[0];
        EXPECT_EQ(k.width, image.width / 2.0f);
        EXPECT_EQ(k.height, image.height / 2.0f);
        const double left = k.x - k.width / 2, top = k.y + k.height / 2;
        EXPECT_EQ(left, std::round(left));
        EXPECT_EQ(top, std::round(top));
        const double block_left = left + image.block_left / 2, block_width = image.block_width / 2;
        const double at = p.align == IfeTextAlign::left    ? block_left
                          : p.align == IfeTextAlign::right ? block_left + block_width
                                                           : block_left + block_width / 2;
        EXPECT_NEAR(at, p.edge, 0.5);
        EXPECT_NEAR(top - image.block_top / 2 - image.block_height / 4, 250, 0.5)
            << "the box's middle";
        EXPECT_EQ(k.red, 255);
        EXPECT_EQ(k.alpha, 255);
    }

    const IfeTextImage image = render({"Hi"}, style);
    struct Timing {
        const char* name;
        IfeTextPlacement place;
        std::vector<std::pair<int32_t, float>> keys; // time, alpha
        std::string why;
    };
    const auto timed = [](bool has_from, int32_t from, bool has_to, int32_t to, int32_t in,
                          int32_t out) {
        IfeTextPlacement p;
        p.has_from = has_from, p.from = from, p.has_to = has_to, p.to = to;
        p.fade_in = in, p.fade_out = out;
        return p;
    };
    const Timing timings[] = {
        {"always", timed(false, 0, false, 0, 0, 0), {{0, 255}}, ""},
        {"span",
         timed(true, 100, true, 400, 0, 0),
         {{100, 0}, {100, 255}, {400, 255}, {400, 0}},
         ""},
        {"fades",
         timed(true, 100, true, 400, 50, 20),
         {{100, 0}, {150, 255}, {380, 255}, {400, 0}},
         ""},
        {"from on", timed(true, -50, false, 0, 50, 0), {{-50, 0}, {0, 255}}, ""},
        {"until", timed(false, 0, true, 400, 0, 20), {{380, 255}, {400, 0}}, ""},
        {"backwards",
         timed(true, 400, true, 100, 0, 0),
         {},
         "the text goes (100) before it appears (400)"},
        {"empty span",
         timed(true, 400, true, 400, 0, 0),
         {},
         "the text goes (400) before it appears (400)"},
        {"long fades",
         timed(true, 100, true, 400, 200, 101),
         {},
         "the fades (200 and 101) are longer than the time the text shows (300)"},
        {"fade in alone",
         timed(false, 0, true, 400, 10, 0),
         {},
         "a fade in needs the time the text appears"},
        {"fade out alone",
         timed(true, 0, false, 0, 0, 10),
         {},
         "a fade out needs the time the text goes"},
        {"past the times",
         timed(true, INT32_MAX - 5, false, 0, 10, 0),
         {},
         "a fade runs past the times"},
    };
    for (const Timing& t : timings) {
        SCOPED_TRACE(t.name);
        IfeFile::Layer layer;
        std::string why;
        EXPECT_EQ(ife_text_layer(image, "hi.png", t.place, layer, why), t.why.empty());
        EXPECT_EQ(why.substr(0, t.why.size()), t.why);
        if (!t.why.empty()) continue;
        ASSERT_EQ(layer.keys.size(), t.keys.size());
        for (size_t i = 0; i < t.keys.size(); ++i) {
            EXPECT_EQ(layer.keys[i].time, t.keys[i].first) << i;
            EXPECT_EQ(layer.keys[i].alpha, t.keys[i].second) << i;
        }
    }

    struct Refused {
        std::string texture;
        IfeTextPlacement place;
        std::string why;
    } refused[] = {
        {"BUF0.JPG", {}, "the picture's name \"BUF0.JPG\" is a special name"},
        {"RT", {}, "the picture's name \"RT\" is a special name"},
        {"white.tga", {}, "the picture's name \"white.tga\" is a special name"},
        {"sub/hi.png", {}, "the picture's name \"sub/hi.png\" is not a plain file name"},
        {"", {}, "the picture's name \"\" is not a plain file name"},
        {"hi.png", {0, 0, 20, 20, false, false, 0, 0, 0, 0}, "the text is "},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.texture);
        IfeFile::Layer layer;
        std::string why;
        EXPECT_FALSE(ife_text_layer(image, r.texture, r.place, layer, why));
        EXPECT_EQ(why.substr(0, r.why.size()), r.why);
    }
}

// The picture as a PNG file: 8-bit RGBA, read back texel for texel, alpha
// included (not premultiplied).
TEST(IfeText, ThePictureIsWrittenAsAnRgbaPng) {
    IfeTextStyle style = plain(24);
    style.colour = {250, 200, 20, 200};
    style.outline = 1;
    const IfeTextImage image = render({"PNG"}, style);
    const std::string path = test_temp_folder("ife-text-png") + "/png.png";
    LoadError error;
    ASSERT_TRUE(tex_write_png(path, image.width, image.height, image.rgba.data(), &error))
        << error.message();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str()));
    EXPECT_EQ(png.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(int(png.width), image.width);
    EXPECT_EQ(int(png.height), image.height);
    EXPECT_EQ(back, image.rgba);
    EXPECT_FALSE(tex_write_png(test_temp_folder("ife-text-png") + "/no/such/folder/x.png",
                               image.width, image.height, image.rgba.data(), &error));
    EXPECT_NE(error.code, 0);
}

// Adding a text layer to a set file: prepared without writing, written
// whole (picture, then set), a second text extends the set under the next
// free picture name, and what was written can be taken back. A character
// the font lacks, a picture that exists and a set that cannot be written
// leave nothing behind.
TEST(IfeText, ATextLayerIsPreparedWrittenAndTakenBack) {
    const std::string dir = test_temp_folder("ife-text-add");
    const std::string set = dir + "/data/titles.ife", textures = dir + "/textures";
    test_run("mkdir -p '" + dir + "/data'");
    IfeTextPlacement place;
    place.has_from = true, place.from = 100;
    IfeTextAddition first;
    LoadError error;
    ASSERT_TRUE(ife_text_prepare(dejavu(), "DejaVuSans.ttf", {"Title"}, plain(40), place, set,
                                 textures, "", first, &error))
        << error.message();
    EXPECT_TRUE(first.new_set);
    EXPECT_EQ(first.layer_number, 1);
    EXPECT_EQ(first.texture_path, textures + "/titles-1.png");
    EXPECT_EQ(test_list_folder(dir), (std::vector<std::string>{"data"})) << "nothing written yet";
    ASSERT_TRUE(ife_text_write(first, &error)) << error.message();
    EXPECT_EQ(test_read_file(set), first.set_text);
    EXPECT_EQ(test_list_folder(textures), (std::vector<std::string>{"titles-1.png"}));

    IfeTextAddition second;
    ASSERT_TRUE(ife_text_prepare(dejavu(), "DejaVuSans.ttf", {"Credits"}, plain(20), {}, set,
                                 textures, "", second, &error))
        << error.message();
    EXPECT_FALSE(second.new_set);
    EXPECT_EQ(second.layer_number, 2);
    EXPECT_EQ(second.set_before, first.set_text);
    ASSERT_TRUE(ife_text_write(second, &error)) << error.message();
    IfeFile read;
    ASSERT_TRUE(ife_read_file(set, read, &error)) << error.message();
    ASSERT_EQ(read.layer_count, 2);
    EXPECT_EQ(read.layers[0].name, "titles-1.png");
    EXPECT_EQ(read.layers[1].name, "titles-2.png");
    EXPECT_NE(
        test_read_file(set).find("# text \"Credits\": DejaVu Sans Book, size 20\ntitles-2.png\n"),
        std::string::npos);
    ife_text_take_back(second);
    EXPECT_EQ(test_read_file(set), first.set_text);
    EXPECT_EQ(test_list_folder(textures), (std::vector<std::string>{"titles-1.png"}));

    struct Refused {
        const char* name;
        std::vector<std::string> lines;
        std::string set, texture;
        std::string message;
    } refused[] = {
        {"a character the font lacks",
         {"ok", "\xe4\xb8\xad"},
         set,
         "",
         "DejaVuSans.ttf: DejaVu Sans Book has no glyph for U+4E2D \xe4\xb8\xad (line 2)"},
        {"a picture that exists",
         {"ok"},
         set,
         "titles-1.png",
         textures + "/titles-1.png: the picture exists already: name another"},
        {"a set that does not read",
         {"ok"},
         dir + "/textures/titles-1.png",
         "",
         dir + "/textures/titles-1.png:1:1: the layer count \""},
    };
    const std::string before = test_read_file(set);
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        IfeTextAddition added;
        EXPECT_FALSE(ife_text_prepare(dejavu(), "DejaVuSans.ttf", r.lines, plain(20), {}, r.set,
                                      textures, r.texture, added, &error));
        EXPECT_EQ(error.message().substr(0, r.message.size()), r.message);
        EXPECT_TRUE(added.set_text.empty());
    }
    // A set whose folder is gone by the time it is written: the picture
    // written before it is taken back.
    IfeTextAddition lost;
    ASSERT_TRUE(ife_text_prepare(dejavu(), "DejaVuSans.ttf", {"Lost"}, plain(20), {},
                                 dir + "/gone/lost.ife", textures, "", lost, &error));
    EXPECT_FALSE(ife_text_write(lost, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(test_read_file(set), before);
    EXPECT_EQ(test_list_folder(textures), (std::vector<std::string>{"titles-1.png"}));
}
