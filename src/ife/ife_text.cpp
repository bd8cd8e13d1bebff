// Text as a layer: shaping, rasterising and compositing lines of text into
// an RGBA picture, and the layer that shows it.
//
// HarfBuzz shapes each line with the font (its own direction and script
// guessed from the text, clusters kept per character so a missing glyph
// names its character); FreeType draws each glyph's outline, moved to its
// pen position to a 64th of a texel, into coverage planes: the letters,
// their border (the outline stroked with round joins, FreeType's stroker)
// and the shadow (the letters and border moved right and down). The planes
// are laid over each other into straight-alpha RGBA, the form the layers'
// alpha blend (SRC_ALPHA, ONE_MINUS_SRC_ALPHA) expects; a texel nothing
// covers takes the colour of the lowest plane, so linear filtering at the
// edges blends towards that colour and not towards black.
//
// A font is outside input: every FreeType and HarfBuzz result is checked,
// every glyph's extent is bounded before it is drawn, and the picture's
// size is checked against IFE_TEXT_MAX_SIDE and IFE_TEXT_MAX_AREA before it
// is allocated. Glyphs are measured in a first pass (control boxes, no
// drawing) and drawn one at a time in a second, so memory stays the
// picture's planes whatever the font claims.
#include "ife/ife_text.h"

#include "runtime/runtime.h"
#include "texture/texture.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// FreeType's error texts, from its own list of codes.
// clang-format off
#undef FTERRORS_H_
// These macros must be in place before FT_ERRORS_H is included below: the header then expands to
// the body of the array, one {code, text} pair per error, instead of an enum.
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
// The last entry has a null text and marks the end of the list; its code 0 must not be taken for a
// match, which is why the look-up tests the text first.
const struct FreetypeError {
    int code;
    const char* text;
} freetype_errors[] =
#include FT_ERRORS_H
    // clang-format on

    const char * freetype_error_text(FT_Error code) {
    for (const FreetypeError& e : freetype_errors)
        if (e.text && e.code == code) return e.text;
    return "unknown error";
}

// Gives text and number together, since a code that is not in the list has only its number to tell
// it by. Code 2 reads "FreeType: unknown file format, error 0x02".
std::string freetype_reason(FT_Error code) {
    char number[16];
    std::snprintf(number, sizeof(number), "0x%02x", static_cast<unsigned>(code));
    return std::string("FreeType: ") + freetype_error_text(code) + ", error " + number;
}

// ---------------------------------------------------------------------------
// UTF-8.

// The code point at `at` of `s` and its length in `size`; false for bytes
// that are no UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included).
bool utf8_at(std::string_view s, size_t at, char32_t& cp, size_t& size) {
    // Plain char may be signed; without the cast a byte such as 0xe2 would compare as negative and
    // pass for ASCII.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(at);
    if (lead < 0x80) {
        cp = lead;
        size = 1;
        return true;
    }
    // 0x80 to 0xbf are continuation bytes, 0xc0 and 0xc1 could only begin overlong forms, and a
    // lead above 0xf4 would give a value past U+10FFFF.
    if (lead < 0xc2 || lead > 0xf4) return false;
    size = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (at + size > s.size()) return false;
    // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. For e2 82 ac
    // the lead gives 2, the next byte makes it 0x82 and the last 0x20ac.
    cp = lead & (0x3f >> (size - 1));
    for (size_t i = 1; i < size; ++i) {
        if ((b(at + i) & 0xc0) != 0x80) return false;
        cp = (cp << 6) | (b(at + i) & 0x3f);
    }
    // Smallest value that needs each length, indexed by size. The bytes e0 80 80 decode to 0,
    // below the 0x800 of three bytes, and are refused as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    return cp >= least[size] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
}

// Pads to four hex digits and grows beyond that: U+0041, U+1F600.
std::string code_point_name(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Empty when `line` is UTF-8 without control characters, else why not.
std::string unusable_line(std::string_view line) {
    // The bound comes first because the line's size is later passed to HarfBuzz as an int.
    if (line.size() > IFE_TEXT_MAX_LINE_BYTES)
        return "the line is longer than " + std::to_string(IFE_TEXT_MAX_LINE_BYTES) + " bytes";
    // Steps by whole characters, so byte positions in the messages are those of a character's
    // first byte, counted from 1.
    for (size_t at = 0; at < line.size();) {
        char32_t cp = 0;
        size_t size = 0;
        if (!utf8_at(line, at, cp, size)) {
            char buf[64];
            std::snprintf(buf, sizeof(buf), "byte %zu (0x%02x) is not UTF-8", at + 1,
                          static_cast<unsigned char>(line[at]));
            return buf;
        }
        // Covers tab and line breaks as well as DEL and the range 0x80 to 0x9f. A line break has
        // to arrive as a separate entry of the lines, not inside one.
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0))
            return "character " + code_point_name(cp) + " at byte " + std::to_string(at + 1) +
                   " is a control character";
        at += size;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The font's objects, given back in reverse order of making.

struct FontHandles {
    // A null member was not made yet, so the destructor also copes with an open that stopped
    // half-way. The face and the stroker belong to the library, which therefore goes last.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;
    FT_Stroker stroker = nullptr;
    ~FontHandles() {
        if (stroker) FT_Stroker_Done(stroker);
        if (buffer) hb_buffer_destroy(buffer);
        if (font) hb_font_destroy(font); // lets go of its reference to the face
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

// A glyph held by FreeType, given back when it goes.
struct GlyphHolder {
    // FT_Glyph_StrokeBorder and FT_Glyph_To_Bitmap replace this pointer in place, so what is
    // released at the end is the latest form of the glyph: outline, border or bitmap.
    FT_Glyph glyph = nullptr;
    GlyphHolder() = default;
    // A copy would release the same glyph twice.
    GlyphHolder(const GlyphHolder&) = delete;
    GlyphHolder& operator=(const GlyphHolder&) = delete;
    ~GlyphHolder() {
        if (glyph) FT_Done_Glyph(glyph);
    }
};

// A coverage plane: one byte per texel, rows top first.
struct Plane {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> cover;
    // Starts with zero cover in every texel, which blit's maximum relies on. The sides are widened
    // before they are multiplied.
    void make(int32_t w, int32_t h) {
        width = w;
        height = h;
        cover.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    }
    // Reads outside the plane count as uncovered. The compositing depends on this: the shadow
    // looks up x - shift and y - shift, which are negative near the left and top edges.
    uint8_t at(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return cover[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// A glyph's coverage added (by maximum) at texel (`x`, `y`) of the plane,
// its top left; what falls outside is left out.
void blit(Plane& plane, const FT_Bitmap& bitmap, int64_t x, int64_t y) {
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int64_t py = y + row;
        if (py < 0 || py >= plane.height) continue;
        // Rows are stepped by the bitmap's pitch, not its width, as FreeType may pad them.
        const uint8_t* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        for (unsigned col = 0; col < bitmap.width; ++col) {
            const int64_t px = x + col;
            if (px < 0 || px >= plane.width) continue;
            uint8_t& dst = plane.cover[static_cast<size_t>(py) * static_cast<size_t>(plane.width) +
                                       static_cast<size_t>(px)];
            // The maximum and not the sum, so glyphs that touch or overlap cannot overflow a byte:
            // cover 200 over 100 stays 200.
            dst = std::max(dst, src[col]);
        }
    }
}

// A box in texels, growing to hold what is added.
struct Box {
    // Starts as the single point (0, 0), so the origin is inside whatever is added.
    double left = 0, top = 0, right = 0, bottom = 0;
    void add(double l, double t, double r, double b) {
        left = std::min(left, l);
        top = std::min(top, t);
        right = std::max(right, r);
        bottom = std::max(bottom, b);
    }
};

// Holds the open font for one call of ife_text_render and turns failures into a LoadError. The
// style is a reference and the name a view, so both must outlive it. The error helpers return
// false, which lets a caller write "return fail(...)"; the error pointer may be null.
struct Renderer {
    const IfeTextStyle& style;
    std::string_view font_name;
    LoadError* error;
    FontHandles h;

    // A fault of the font: the error names it.
    bool fail(std::string detail) {
        if (error) *error = {IFE_TEXT_FAILED, std::string(font_name), 0, 0, std::move(detail)};
        return false;
    }
    // A text or style that cannot be drawn with any font: no file named,
    // the text's line (from 1) where there is one.
    bool refuse(std::string detail, int line = 0) {
        if (error) *error = {IFE_TEXT_FAILED, {}, line, 0, std::move(detail)};
        return false;
    }
    // For a FreeType call that fails on a font which did open: the message names the step and
    // carries FreeType's own reason.
    bool damaged(const std::string& what, FT_Error code) {
        return fail("the font is damaged: " + what + " (" + freetype_reason(code) + ")");
    }

    // Must succeed before outline is called. FreeType reads the face straight from these bytes
    // without copying them, so they have to stay in place until the handles are released.
    bool open(std::string_view bytes) {
        if (FT_Error e = FT_Init_FreeType(&h.library))
            return fail("FreeType does not start (" + freetype_reason(e) + ")");
        if (FT_Error e =
                FT_New_Memory_Face(h.library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                   static_cast<FT_Long>(bytes.size()), 0, &h.face)) {
            return fail("not a TrueType or OpenType font, or a damaged one (" + freetype_reason(e) +
                        ")");
        }
        // Everything after this works on outlines: moving by 64ths, stroking the border and
        // measuring control boxes.
        if (!FT_IS_SCALABLE(h.face))
            return fail("a bitmap font without outlines: name a TrueType or OpenType font");
        // The size is in layer units and the detail is texels per unit. At 72 dpi a point is a
        // pixel, so a size of 40 at detail 2 is 80 pixels, passed as 5120 in 64ths.
        const double pixels = static_cast<double>(style.size) * style.detail;
        if (FT_Error e = FT_Set_Char_Size(
                h.face, 0, static_cast<FT_F26Dot6>(std::lround(pixels * 64)), 72, 72))
            return damaged("its size cannot be set", e);
        // Made after the size is set, because HarfBuzz takes its scale from the face at this
        // moment; made earlier, its advances would not fit the drawn glyphs. It holds its own
        // reference to the face.
        h.font = hb_ft_font_create_referenced(h.face);
        // On lack of memory HarfBuzz returns an inert buffer and not null, hence the extra check
        // of the allocation below.
        h.buffer = hb_buffer_create();
        if (!h.font || !h.buffer || !hb_buffer_allocation_successful(h.buffer))
            return fail("out of memory for shaping");
        // Positions as FreeType draws the outlines: unhinted.
        hb_ft_font_set_load_flags(h.font, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        // The stroker exists only when the style has an outline, so outline may be called with
        // `border` only then. Its radius is in 64ths of a texel: an outline of 1.5 at detail 2 is
        // 3 texels, or 192.
        if (style.outline > 0) {
            if (FT_Error e = FT_Stroker_New(h.library, &h.stroker))
                return fail("FreeType's stroker does not start (" + freetype_reason(e) + ")");
            FT_Stroker_Set(h.stroker,
                           static_cast<FT_Fixed>(std::lround(style.outline * style.detail * 64)),
                           FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        }
        return true;
    }

    // The glyph `index` as an outline moved by (`dx`, `dy`) 64ths of a
    // texel (y down), stroked into its border when `border`.
    bool outline(uint32_t index, FT_Pos dx, FT_Pos dy, bool border, GlyphHolder& held) {
        // Uses the same load flags as the shaping font, so the drawn shapes match the advances
        // HarfBuzz worked with.
        if (FT_Error e = FT_Load_Glyph(h.face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
            return damaged("glyph " + std::to_string(index) + " does not load", e);
        // A scalable font can still hold single glyphs without outlines, so the check in open is
        // not enough.
        if (h.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return fail("glyph " + std::to_string(index) +
                        " has no outline (a colour or bitmap glyph): name a font with outlines");
        // Copies the glyph out of the face's one slot, which the next load overwrites.
        if (FT_Error e = FT_Get_Glyph(h.face->glyph, &held.glyph))
            return damaged("glyph " + std::to_string(index) + " does not load", e);
        // FreeType's y points up while picture rows run down, hence the minus. The move comes
        // before stroking and drawing so that the fraction of a texel shows in the antialiased
        // edges.
        FT_Outline_Translate(&reinterpret_cast<FT_OutlineGlyph>(held.glyph)->outline, dx, -dy);
        if (border) {
            // The last two arguments ask for the outer border and for the plain outline to be
            // released, with the stroked glyph put in its place in `held`.
            if (FT_Error e = FT_Glyph_StrokeBorder(&held.glyph, h.stroker, 0, 1))
                return damaged("glyph " + std::to_string(index) + " cannot be outlined", e);
        }
        return true;
    }
};

// The texel and the 64ths past it of a position.
void split(double v, int64_t& whole, FT_Pos& sixtyfourths) {
    // Rounds to a 64th first and then takes the floor, so the remainder is 0 to 63 for negative
    // positions too. For -0.25, fixed is -16, whole is -1 and the remainder 48, which is -1 +
    // 48/64.
    const int64_t fixed = std::llround(v * 64);
    whole = fixed >= 0 ? fixed / 64 : -((-fixed + 63) / 64);
    sixtyfourths = static_cast<FT_Pos>(fixed - whole * 64);
}

// Returns the first problem found, or an empty string. The floating-point ranges are tested as
// "not inside", so a NaN is refused as well.
std::string style_problem(const IfeTextStyle& s) {
    if (!(s.size > 0 && s.size <= IFE_TEXT_MAX_SIZE))
        return "the size is outside 0 to " + std::to_string(int(IFE_TEXT_MAX_SIZE)) +
               " (not included 0)";
    if (s.detail < 1 || s.detail > IFE_TEXT_MAX_DETAIL)
        return "the detail is outside 1 to " + std::to_string(IFE_TEXT_MAX_DETAIL);
    if (!(s.outline >= 0 && s.outline <= IFE_TEXT_MAX_EFFECT) ||
        !(s.shadow >= 0 && s.shadow <= IFE_TEXT_MAX_EFFECT))
        return "the outline and the shadow are each 0 to " +
               std::to_string(int(IFE_TEXT_MAX_EFFECT));
    if (!(s.line_spacing > 0 && s.line_spacing <= 10)) return "the line spacing is outside 0 to 10";
    return {};
}

} // namespace

// Works in a local picture and moves it to `image` at the very end, so a failed call leaves an
// empty image. A character the font lacks is no failure here: it is listed in `missing` and drawn
// as the font's glyph 0, and ife_text_prepare is what refuses it.
bool ife_text_render(std::string_view font, std::string_view font_name,
                     const std::vector<std::string>& lines, const IfeTextStyle& style,
                     IfeTextImage& image, LoadError* error) {
    image = IfeTextImage{};
    Renderer r{style, font_name, error, {}};
    // The checks that need no font come first and go through refuse, so their errors do not blame
    // the font file.
    if (std::string problem = style_problem(style); !problem.empty())
        return r.refuse("the text's style: " + problem);
    if (lines.empty()) return r.refuse("there is no line of text");
    if (lines.size() > IFE_TEXT_MAX_LINES)
        return r.refuse("more than " + std::to_string(IFE_TEXT_MAX_LINES) + " lines of text");
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::string problem = unusable_line(lines[i]); !problem.empty())
            return r.refuse(problem, static_cast<int>(i + 1));
    if (!r.open(font)) return false;

    IfeTextImage out;
    out.detail = style.detail;
    out.align = style.align;
    // A font may carry no names, in which case FreeType gives null.
    const char* family = r.h.face->family_name;
    const char* face_style = r.h.face->style_name;
    out.font_name = std::string(family ? family : "(no family name)") +
                    (face_style && *face_style ? std::string(" ") + face_style : std::string());

    // The lines' metrics in texels (FreeType's scaled metrics are 26.6).
    const FT_Size_Metrics& m = r.h.face->size->metrics;
    // FreeType's descender is negative below the baseline, so it is turned round: -832 becomes 13
    // texels under the line. Where the font states no usable height, the text's own size stands
    // in.
    double ascent = m.ascender / 64.0, descent = -m.descender / 64.0;
    if (!(ascent + descent > 0))
        ascent = static_cast<double>(style.size) * style.detail, descent = 0;
    // Distance from one baseline to the next, before the style's spacing scales it; a font without
    // one gets lines set directly under each other.
    double step = m.height / 64.0;
    if (!(step > 0)) step = ascent + descent;
    step *= style.line_spacing;

    // Shaping: every glyph's pen position, each line's advance, the
    // characters the font lacks.
    std::vector<double> widths;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Clearing also forgets the direction and script guessed for the line before, so each line
        // is guessed on its own.
        hb_buffer_clear_contents(r.h.buffer);
        hb_buffer_set_cluster_level(r.h.buffer, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
        hb_buffer_add_utf8(r.h.buffer, line.data(), static_cast<int>(line.size()), 0,
                           static_cast<int>(line.size()));
        hb_buffer_guess_segment_properties(r.h.buffer);
        hb_shape(r.h.font, r.h.buffer, nullptr, 0);
        // hb_shape returns nothing; lack of memory shows only in the buffer.
        if (!hb_buffer_allocation_successful(r.h.buffer))
            return r.fail("out of memory for shaping");
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(r.h.buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(r.h.buffer, &count);
        const double baseline = ascent + step * static_cast<double>(i);
        double pen = 0;
        for (unsigned g = 0; g < count; ++g) {
            // After shaping, `codepoint` holds a glyph index and no longer a character. HarfBuzz's
            // offsets are 64ths with y up, so the y offset is subtracted. x counts from the line's
            // own left edge until the alignment below.
            out.glyphs.push_back({static_cast<int32_t>(i), info[g].codepoint, info[g].cluster,
                                  pen + pos[g].x_offset / 64.0, baseline - pos[g].y_offset / 64.0});
            // HarfBuzz hands out glyphs in visual order, so the pen moves to the right for
            // right-to-left text as well.
            pen += pos[g].x_advance / 64.0;
            if (info[g].codepoint == 0 && info[g].cluster < line.size()) {
                char32_t cp = 0;
                size_t size = 0;
                utf8_at(line, info[g].cluster, cp, size);
                const IfeTextMissing missing{cp, static_cast<int32_t>(i + 1)};
                // Lists a character once per line; the same character in another line gets an
                // entry of its own.
                const bool listed = std::any_of(
                    out.missing.begin(), out.missing.end(), [&](const IfeTextMissing& k) {
                        return k.code_point == missing.code_point && k.line == missing.line;
                    });
                if (!listed) out.missing.push_back(missing);
            }
        }
        if (!std::isfinite(pen)) return r.fail("the font's advances are not numbers");
        widths.push_back(std::fabs(pen));
    }
    const double block_width = *std::max_element(widths.begin(), widths.end());
    const double block_height = ascent + descent + step * static_cast<double>(lines.size() - 1);
    // Each line against the widest.
    for (IfeTextGlyph& g : out.glyphs) {
        // With a widest line of 300 texels, a line of 200 has 100 to spare: it moves by 0, 100 or
        // 50 for left, right or centred.
        const double room = block_width - widths[static_cast<size_t>(g.line)];
        g.x += style.align == IfeTextAlign::left    ? 0
               : style.align == IfeTextAlign::right ? room
                                                    : room / 2;
    }

    // First pass: every glyph's control box, without drawing, grown by the
    // border and moved by the shadow, so the picture's size is known (and
    // bounded) before anything large is made.
    const double border = style.outline * style.detail;
    // Rounded to whole texels because the shadow is the finished planes read at an offset; the
    // border keeps its fraction, which the stroker can draw.
    const int64_t shadow = std::llround(static_cast<double>(style.shadow) * style.detail);
    Box box;
    // The block itself counts, so spaces, empty lines and side bearings keep their room even where
    // nothing is drawn.
    box.add(0, 0, block_width, block_height);
    const double limit = IFE_TEXT_MAX_SIDE;
    for (const IfeTextGlyph& g : out.glyphs) {
        int64_t x = 0, y = 0;
        FT_Pos dx = 0, dy = 0;
        split(g.x, x, dx);
        split(g.y, y, dy);
        GlyphHolder held;
        // Measures the plain outline, also when there is a border; `grow` stands for the stroke.
        if (!r.outline(g.glyph, dx, dy, false, held)) return false;
        FT_BBox cbox;
        // The box of the control points contains the curve and may be larger than it; in this mode
        // it is rounded outwards to whole texels.
        FT_Glyph_Get_CBox(held.glyph, FT_GLYPH_BBOX_PIXELS, &cbox);
        // Rounds the border up and adds a texel for its soft edge: 2.5 gives 4.
        const double grow = border > 0 ? std::ceil(border) + 1 : 0;
        const double left = static_cast<double>(x) + cbox.xMin - grow;
        const double right = static_cast<double>(x) + cbox.xMax + grow;
        // The box has y up, so its yMax is the upper edge and is subtracted from the row.
        const double top = static_cast<double>(y) - cbox.yMax - grow;
        const double bottom = static_cast<double>(y) - cbox.yMin + grow;
        // Stops a huge glyph here, before the second pass asks FreeType for a bitmap of that size.
        if (!(right - left <= limit && bottom - top <= limit))
            return r.fail("the font is damaged or the text too large: glyph " +
                          std::to_string(g.glyph) + " is more than " +
                          std::to_string(IFE_TEXT_MAX_SIDE) + " texels across");
        box.add(left, top, right, bottom);
        // Added beside the unshifted box, not in its place: the letters still need their own room.
        if (shadow > 0) box.add(left + shadow, top + shadow, right + shadow, bottom + shadow);
    }
    // A clear texel all round, so the picture's edges filter to nothing.
    const double left = std::floor(box.left) - 1, top = std::floor(box.top) - 1;
    // For a box from -3 to 200.5, left is -4 and the width 201 + 1 + 4 = 206.
    const double width = std::ceil(box.right) + 1 - left, height = std::ceil(box.bottom) + 1 - top;
    // Must come before the conversion to int32_t below, which could not hold an arbitrarily large
    // double.
    if (!(width <= limit && height <= limit))
        return r.refuse("the text is too large: " + std::to_string(std::lround(width)) + " x " +
                        std::to_string(std::lround(height)) + " texels, more than " +
                        std::to_string(IFE_TEXT_MAX_SIDE) + " across (a smaller size or detail)");
    // Sides in whole layer units.
    const int32_t d = style.detail;
    // Rounds up to a multiple of the detail, so ife_text_layer can divide without a remainder: 206
    // at detail 4 becomes 208.
    out.width = (static_cast<int32_t>(width) + d - 1) / d * d;
    out.height = (static_cast<int32_t>(height) + d - 1) / d * d;
    // The sides are tested again because rounding up can carry them past the limit; the area is
    // multiplied in 64 bits.
    if (int64_t{out.width} * out.height > IFE_TEXT_MAX_AREA || out.width > IFE_TEXT_MAX_SIDE ||
        out.height > IFE_TEXT_MAX_SIDE)
        return r.refuse("the text is too large: " + std::to_string(out.width) + " x " +
                        std::to_string(out.height) + " texels, more than " +
                        std::to_string(IFE_TEXT_MAX_AREA / 1048576) +
                        " million (a smaller size or detail)");
    // Where the block begins inside the picture: with left at -4 it is 4 texels in. ife_text_layer
    // uses this to place the text and not the picture's margin.
    out.block_left = -left;
    out.block_top = -top;
    out.block_width = block_width;
    out.block_height = block_height;
    // left and top are whole numbers, so this keeps each glyph's fraction of a texel, and the
    // boxes measured in the first pass still hold.
    for (IfeTextGlyph& g : out.glyphs) {
        g.x -= left;
        g.y -= top;
    }

    // Second pass: each glyph (and its border) drawn and added to its plane.
    Plane letters, rim;
    letters.make(out.width, out.height);
    if (border > 0) rim.make(out.width, out.height);
    for (const IfeTextGlyph& g : out.glyphs) {
        int64_t x = 0, y = 0;
        FT_Pos dx = 0, dy = 0;
        split(g.x, x, dx);
        split(g.y, y, dy);
        // The glyph is loaded afresh for letter and border, since stroking and drawing each use up
        // the outline they are given.
        for (bool stroked : {false, true}) {
            if (stroked && border <= 0) continue;
            GlyphHolder held;
            if (!r.outline(g.glyph, dx, dy, stroked, held)) return false;
            // Releases the outline and leaves the bitmap glyph in `held`, which the cast below
            // relies on.
            if (FT_Error e = FT_Glyph_To_Bitmap(&held.glyph, FT_RENDER_MODE_NORMAL, nullptr, 1))
                return r.damaged("glyph " + std::to_string(g.glyph) + " cannot be drawn", e);
            const auto* drawn = reinterpret_cast<FT_BitmapGlyph>(held.glyph);
            // blit reads one byte of cover per texel, so a bitmap in another format is left out.
            if (drawn->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
            // The bitmap's `top` counts upwards from the baseline to its first row: a baseline at
            // 60 with a top of 40 starts at row 20.
            blit(stroked ? rim : letters, drawn->bitmap, x + drawn->left, y - drawn->top);
        }
    }

    // The planes laid over each other: shadow, border, letters.
    struct Layer {
        // Points at one of the local planes above; the vector holds these entries bottom first.
        const Plane* plane;
        int64_t shift;
        IfeColour colour;
        bool shadowed; // the shadow: letters and border together
    };
    std::vector<Layer> layers;
    // The shadow needs no plane of its own: it reads the letters, and the rim with them, at an
    // offset.
    if (shadow > 0) layers.push_back({&letters, shadow, style.shadow_colour, true});
    if (border > 0) layers.push_back({&rim, 0, style.outline_colour, false});
    layers.push_back({&letters, 0, style.colour, false});
    const IfeColour clear = layers.front().colour;
    out.rgba.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            // Colours are summed premultiplied by alpha, so each plane can be laid over the result
            // with one formula; the division comes at the end.
            double red = 0, green = 0, blue = 0, alpha = 0; // premultiplied
            for (const Layer& l : layers) {
                uint8_t cover = l.plane->at(x - l.shift, y - l.shift);
                // Letters and rim make one silhouette here. Laid down separately, a
                // half-transparent shadow would come out darker where the two overlap.
                if (l.shadowed && border > 0)
                    cover = std::max(cover, rim.at(x - l.shift, y - l.shift));
                // Cover and colour alpha multiply: 128 of each gives about 0.25.
                const double a = cover / 255.0 * (l.colour.a / 255.0);
                red = l.colour.r / 255.0 * a + red * (1 - a);
                green = l.colour.g / 255.0 * a + green * (1 - a);
                blue = l.colour.b / 255.0 * a + blue * (1 - a);
                alpha = a + alpha * (1 - a);
            }
            uint8_t* p = &out.rgba[(static_cast<size_t>(y) * static_cast<size_t>(out.width) +
                                    static_cast<size_t>(x)) *
                                   4];
            const auto byte = [](double v) {
                return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            p[3] = byte(alpha);
            // Also avoids the division by alpha below; a stored alpha of 1 or more means the sum
            // is above zero. Red 0.5 at alpha 0.5 is stored as 255.
            if (p[3] == 0) {
                p[0] = clear.r, p[1] = clear.g, p[2] = clear.b;
            } else {
                p[0] = byte(red / alpha), p[1] = byte(green / alpha), p[2] = byte(blue / alpha);
            }
        }
    }
    image = std::move(out);
    return true;
}

namespace {

// Compares with case and, for "BUF", by the first three letters alone, so "BUFFET.png" is refused
// as well.
bool special_name(std::string_view name) {
    return name == "RT" || name == "GLOW" || name == "white.tga" || name.substr(0, 3) == "BUF";
}

} // namespace

// Works out the rectangle and keys that show the picture at `place`. On failure `why` says what is
// wrong and `layer` is untouched; on success `why` is empty.
bool ife_text_layer(const IfeTextImage& image, std::string_view texture,
                    const IfeTextPlacement& place, IfeFile::Layer& layer, std::string& why) {
    // Needed because the checks below take an empty `why` to mean that no problem was found.
    why.clear();
    // The name becomes a line of the set file and a path in the textures folder: a leading '#'
    // would make it a comment there, and a separator or ".." would lead out of the folder.
    if (texture.empty() || texture.size() > IFE_LINE_MAX || texture == "." || texture == ".." ||
        texture.find_first_of("/\\\n\r\t ") != std::string_view::npos || texture.front() == '#')
        why = "the picture's name \"" + sys_shown_word(texture) +
              "\" is not a plain file name (1 to 255 bytes, no blank, no '/' or '\\', not "
              "starting with '#')";
    else if (special_name(texture))
        why = "the picture's name \"" + sys_shown_word(texture) +
              "\" is a special name of layer sets (BUF..., RT, GLOW, white.tga)";
    if (!why.empty()) return false;
    if (image.width < 1 || image.height < 1 || image.detail < 1) {
        why = "there is no picture";
        return false;
    }

    // The lines' box in layer units, placed in the box as aligned.
    const double detail = image.detail;
    // From texels to layer units: 600 texels at detail 2 are 300 units.
    const double block_width = image.block_width / detail,
                 block_height = image.block_height / detail;
    // Lets a block that exactly fills its box pass in spite of rounding in the divisions.
    constexpr double slack = 1e-6;
    if (!(block_width <= place.width + slack && block_height <= place.height + slack)) {
        char buf[200];
        std::snprintf(buf, sizeof(buf),
                      "the text is %.0f units wide and %.0f high, larger than its box of %.0f x "
                      "%.0f: a smaller size, shorter lines or a larger box",
                      std::ceil(block_width), std::ceil(block_height), place.width, place.height);
        why = buf;
        return false;
    }
    const double room = place.width - block_width;
    const double block_left = place.left + (image.align == IfeTextAlign::left    ? 0
                                            : image.align == IfeTextAlign::right ? room
                                                                                 : room / 2);
    // Layer space has y up, and the block is centred in height. For a box from 100 with height 200
    // and a block of 80, the top is 100 + 140 = 240, with 60 free on either side.
    const double block_top = place.bottom + (place.height + block_height) / 2;
    // Steps back from the block's edge to the picture's, which lies further out by the margin.
    // Together with the whole-unit sides, rounding puts all four edges on whole units.
    const double left = std::round(block_left - image.block_left / detail);
    const double top = std::round(block_top + image.block_top / detail);
    const float width = static_cast<float>(image.width / detail);
    const float height = static_cast<float>(image.height / detail);
    // Keys hold the centre of the rectangle: a left of 100 and a width of 53 give x = 126.5. y
    // goes down from the top edge by half the height.
    const float x = static_cast<float>(left + width / 2.0),
                y = static_cast<float>(top - height / 2.0);

    // The keys: alpha 0 before `from` and from `to` on, 255 between, with
    // the fades as linear ramps. Two keys at one time switch at once (the
    // later one holds from that time).
    const int64_t from = place.from, to = place.to;
    // The first problem found wins. The sums are done in 64 bits so they can be compared with the
    // int32_t range of a key's time; fades that exactly fill the time shown are allowed.
    if (place.fade_in < 0 || place.fade_out < 0)
        why = "a fade is shorter than 0";
    else if (place.fade_in > 0 && !place.has_from)
        why = "a fade in needs the time the text appears";
    else if (place.fade_out > 0 && !place.has_to)
        why = "a fade out needs the time the text goes";
    else if (place.has_from && place.has_to && to <= from)
        why = "the text goes (" + std::to_string(to) + ") before it appears (" +
              std::to_string(from) + ")";
    else if (place.has_from && place.has_to && place.fade_in + int64_t{place.fade_out} > to - from)
        why = "the fades (" + std::to_string(place.fade_in) + " and " +
              std::to_string(place.fade_out) + ") are longer than the time the text shows (" +
              std::to_string(to - from) + ")";
    else if ((place.has_from && from + place.fade_in > INT32_MAX) ||
             (place.has_to && to - place.fade_out < INT32_MIN))
        why = "a fade runs past the times a layer set holds";
    if (!why.empty()) return false;
    // Built in time order. Appearing at 1000 with a fade of 500 and going at 5000 with a fade of
    // 1000 gives (1000, 0), (1500, 255), (4000, 255), (5000, 0). Without a fade in, the first two
    // both stand at 1000.
    std::vector<std::pair<int64_t, float>> keys;
    if (place.has_from) {
        keys.emplace_back(from, 0.0f);
        keys.emplace_back(from + place.fade_in, 255.0f);
    }
    if (place.has_to) {
        keys.emplace_back(to - place.fade_out, 255.0f);
        keys.emplace_back(to, 0.0f);
    }
    // With neither a start nor an end, one opaque key is enough.
    if (keys.empty()) keys.emplace_back(0, 255.0f);

    layer = IfeFile::Layer{};
    layer.name = std::string(texture);
    layer.extra1 = "-";
    layer.extra2 = "-";
    layer.blend = 2;
    // The keys differ only in time and alpha, so the text stands still; kind 0 is linear and makes
    // the fades straight ramps.
    for (const auto& [time, alpha] : keys)
        layer.keys.push_back(
            {static_cast<int32_t>(time), x, y, 0, 0, width, height, 255, 255, 255, alpha});
    // ife_write refuses a layer whose count differs from the number of its keys.
    layer.key_count = static_cast<int32_t>(layer.keys.size());
    return true;
}

// ---------------------------------------------------------------------------
// Adding a text layer to a layer set file.

namespace fs = std::filesystem;

// Gives the code and, where it can be shown alone, the character: U+00E9 is followed by the bytes
// c3 a9. Combining marks would attach themselves to the text before them, so they get the code
// only.
std::string ife_text_character_name(char32_t cp) {
    std::string name = code_point_name(cp);
    const bool combining = (cp >= 0x300 && cp < 0x370) || (cp >= 0x1ab0 && cp < 0x1b00) ||
                           (cp >= 0x1dc0 && cp < 0x1e00) || (cp >= 0x20d0 && cp < 0x2100) ||
                           (cp >= 0xfe20 && cp < 0xfe30);
    const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
    if (combining || control || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return name;
    std::string utf8;
    // The reverse of utf8_at: the lead byte takes the top bits and each further byte six more.
    if (cp < 0x80) {
        utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
        utf8 += static_cast<char>(0xc0 | (cp >> 6));
        utf8 += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        utf8 += static_cast<char>(0xe0 | (cp >> 12));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        utf8 += static_cast<char>(0xf0 | (cp >> 18));
        utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return name + " " + utf8;
}

namespace {

// Does not follow links, so a link whose target is gone still counts as a name that is taken.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// %g drops trailing zeros: 40 gives "40" and 12.5 gives "12.5".
std::string size_text(float size) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(size));
    return buf;
}

} // namespace

// Does all the work short of writing: renders, reads the set, picks the picture's name and builds
// the new set text in memory. ife_text_write then puts the result on disk and ife_text_take_back
// undoes that. On failure `addition` is left empty and no file has been changed.
bool ife_text_prepare(std::string_view font, std::string_view font_name,
                      const std::vector<std::string>& lines, const IfeTextStyle& style,
                      const IfeTextPlacement& place, const std::string& set_path,
                      const std::string& texture_folder, const std::string& texture,
                      IfeTextAddition& addition, LoadError* error) {
    addition = IfeTextAddition{};
    IfeTextAddition made;
    const auto fail = [&](std::string file, std::string detail) {
        if (error) *error = {IFE_TEXT_FAILED, std::move(file), 0, 0, std::move(detail)};
        return false;
    };
    if (!ife_text_render(font, font_name, lines, style, made.image, error)) return false;
    // A missing glyph would be drawn as the font's placeholder, so the text is refused with the
    // whole list at once.
    if (!made.image.missing.empty()) {
        std::string list;
        for (const IfeTextMissing& m : made.image.missing)
            list += (list.empty() ? "" : ", ") + ife_text_character_name(m.code_point) + " (line " +
                    std::to_string(m.line) + ")";
        return fail(std::string(font_name), made.image.font_name + " has no glyph for " + list);
    }

    // The set as it is, or a new one.
    made.set_path = set_path;
    // Decides here whether ife_text_take_back later removes the set or restores it.
    made.new_set = !file_exists(set_path);
    IfeFile set;
    if (made.new_set) {
        // The two zeros are the layer count and the second number; ife_append_layer then changes
        // the count to 1.
        made.set_text = "# Text layers: each a picture of the textures folder with the text\n"
                        "# rendered in it, shown by its keys (time x y kind angle width height\n"
                        "# red green blue alpha) in the 1024 x 768 screen, blended by its alpha.\n"
                        "0\n0\n";
    } else {
        // The bytes are kept exactly as read, so that taking the layer back can restore them.
        if (!sys_read_file(set_path, made.set_before, error)) {
            if (error) error->file = set_path;
            return false;
        }
        // Parsed for the layer count, and so that a set that does not read is refused before a
        // name is chosen.
        if (!ife_read(made.set_before, set_path, set, error)) return false;
        made.set_text = made.set_before;
    }
    made.layer_number = set.layer_count + 1;

    // The picture's file: a new one, never the set's.
    std::string name = texture;
    // Starts at the new layer's number and counts on past names in use: for intro.ife with three
    // layers it tries intro-4.png, then intro-5.png.
    if (name.empty()) {
        const std::string stem = fs::path(set_path).stem().string();
        for (int64_t n = made.layer_number;
             name.empty() || file_exists(fs::path(texture_folder) / name); ++n)
            name = stem + "-" + std::to_string(n) + ".png";
    }
    std::string why;
    if (!ife_text_layer(made.image, name, place, made.layer, why)) return fail({}, why);
    made.texture_path = (fs::path(texture_folder) / name).string();
    std::error_code ec;
    // ife_text_take_back deletes the picture, so the file must be one that this addition creates.
    if (file_exists(made.texture_path))
        return fail(made.texture_path, "the picture exists already: name another");
    // A new set does not exist yet, so the check above cannot notice that both paths are the same.
    // The comparison is made on the normalised paths alone and resolves no links.
    if (fs::absolute(made.texture_path, ec).lexically_normal() ==
        fs::absolute(set_path, ec).lexically_normal())
        return fail(made.texture_path, "the picture would be the layer set's own file");

    // Becomes the '#' line above the layer, so a reader of the set can tell which text the picture
    // holds.
    std::string comment = "text";
    for (const std::string& line : lines)
        comment += " \"" + sys_shown_word(line) + "\"";
    comment += ": " + sys_shown_word(made.image.font_name) + ", size " + size_text(style.size);
    if (!ife_append_layer(made.set_text, set_path, made.layer, comment, error)) return false;
    addition = std::move(made);
    return true;
}

// Takes an addition that ife_text_prepare filled. The picture is written before the set, so the
// set does not name a picture that is not there yet. The set text comes from the file as it was
// read then, so the set should not change in between.
bool ife_text_write(const IfeTextAddition& addition, LoadError* error) {
    std::error_code ec;
    const fs::path folder = fs::path(addition.texture_path).parent_path();
    // An empty parent means the current folder, which needs no making.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            if (error)
                *error = {RUNTIME_ERROR_FILE_NOT_FOUND, folder.string(), 0, 0,
                          "cannot make the textures folder: " + ec.message()};
            return false;
        }
    }
    const IfeTextImage& image = addition.image;
    if (!tex_write_png(addition.texture_path, image.width, image.height, image.rgba.data(), error))
        return false;
    if (!sys_write_file(addition.set_path, addition.set_text.data(), addition.set_text.size(),
                        error)) {
        // `ec` is ignored so that the error reported stays that of the failed set. A folder made
        // above is left in place.
        fs::remove(addition.texture_path, ec);
        return false;
    }
    return true;
}

// Meant for an addition that was written. Failures are ignored, as there is nothing to report them
// to. An existing set gets back the bytes read by ife_text_prepare, so edits made to it since then
// are lost.
void ife_text_take_back(const IfeTextAddition& addition) {
    std::error_code ec;
    fs::remove(addition.texture_path, ec);
    if (addition.new_set)
        fs::remove(addition.set_path, ec);
    else
        sys_write_file(addition.set_path, addition.set_before.data(), addition.set_before.size(),
                       nullptr);
}
