// Text as a layer: lines of UTF-8 text shaped and rasterised with a
// TrueType or OpenType font into an RGBA picture for the textures folder,
// and the layer of a set that shows that picture where and when asked.
// Rendering needs no GL context.
#pragma once

#include "ife/ife.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The font used when none is named: DejaVu Sans, as Debian's
// fonts-dejavu-core installs it.
constexpr const char* IFE_TEXT_DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Room for a text: lines, bytes of one line, the font's size and the
// effects' widths (layer units), the picture's side and area (texels).
constexpr size_t IFE_TEXT_MAX_LINES = 256;
constexpr size_t IFE_TEXT_MAX_LINE_BYTES = 4096;
constexpr float IFE_TEXT_MAX_SIZE = 768;
constexpr float IFE_TEXT_MAX_EFFECT = 64;
constexpr int32_t IFE_TEXT_MAX_DETAIL = 4;
constexpr int32_t IFE_TEXT_MAX_SIDE = 8192;
constexpr int64_t IFE_TEXT_MAX_AREA = int64_t{4096} * 4096;

// The code of a LoadError of text that cannot be rendered: a font that
// does not open or is damaged, a text that is no UTF-8 or too large.
constexpr int IFE_TEXT_FAILED = 1;

enum class IfeTextAlign : uint8_t { left, centre, right };

struct IfeColour {
    uint8_t r = 255, g = 255, b = 255, a = 255;
};

// How the text looks. Sizes are in layer units (the 1024 x 768 space); the
// picture has `detail` texels per unit, so it stays sharp on pictures up
// to `detail` x 768 pixels high.
struct IfeTextStyle {
    float size = 48; // the font's size: its em, about a capital's height x 1.4
    IfeTextAlign align = IfeTextAlign::centre; // the lines against each other
    float line_spacing = 1;                    // times the font's own distance from line to line
    IfeColour colour;                          // the letters
    float outline = 0;                         // a border this wide round the letters (0: none)
    IfeColour outline_colour{0, 0, 0, 255};
    float shadow = 0; // the letters (and their border) again, this far right and down
    IfeColour shadow_colour{0, 0, 0, 160};
    int32_t detail = 2; // texels per layer unit, 1 to IFE_TEXT_MAX_DETAIL
};

// A character the font has no glyph for, and its line (from 1).
struct IfeTextMissing {
    char32_t code_point = 0;
    int32_t line = 0;
};

// One glyph as shaping placed it: its line (from 0), the font's glyph
// index, the byte of the line its character cluster starts at, and its
// pen position in texels from the picture's top left (the baseline's y).
struct IfeTextGlyph {
    int32_t line = 0;
    uint32_t glyph = 0;
    uint32_t cluster = 0;
    double x = 0, y = 0;
};

// A rendered text.
struct IfeTextImage {
    int32_t width = 0, height = 0; // texels, each a multiple of `detail`
    int32_t detail = 1;
    std::vector<uint8_t> rgba; // top row first; alpha not premultiplied
    // The lines' box in texels from the top left: from the first line's
    // ascent to the last line's descent, as wide as the widest line's pen
    // advance. The outline, the shadow and letters that reach past their
    // advance lie round it.
    double block_left = 0, block_top = 0, block_width = 0, block_height = 0;
    IfeTextAlign align = IfeTextAlign::centre;
    std::vector<IfeTextGlyph> glyphs;
    std::vector<IfeTextMissing> missing; // in the order of the text
    std::string font_name;               // the font's family and style
};

// Shapes `lines` with the font file's bytes `font` (HarfBuzz: ligatures,
// kerning, combining marks, Arabic joining; a line of a right-to-left
// script runs right to left) and rasterises them (FreeType) as `style`
// says, the letters over their outline over their shadow. Every line's
// direction is its first strong script's; a line that mixes directions is
// not reordered. A character the font lacks is listed in `missing` and
// drawn as the font's missing-glyph box. False, `image` empty, with
// `error` filled (code IFE_TEXT_FAILED): a font that does not open, is a
// bitmap font or is damaged (`file` is `font_name`); a style out of range,
// no line or too many, or a picture larger than IFE_TEXT_MAX_SIDE or
// IFE_TEXT_MAX_AREA (`file` empty); a line that is no UTF-8, holds a
// control character or is too long (`file` empty, `line` its number from
// 1).
bool ife_text_render(std::string_view font, std::string_view font_name,
                     const std::vector<std::string>& lines, const IfeTextStyle& style,
                     IfeTextImage& image, LoadError* error);

// Where and when a text layer shows. The box is in layer units, its left
// and bottom edge and its size (y up, as layer keys have it): the lines'
// box sits in it at its left edge, centre or right edge as the text is
// aligned, centred from top to bottom. Times are the layer set's time: the
// layer shows from `from` (when `has_from`, else always before) until
// `to` (when `has_to`, else always after), its alpha rising from 0 over
// `fade_in` after `from` and falling to 0 over `fade_out` before `to`.
struct IfeTextPlacement {
    double left = 0, bottom = 0, width = 1024, height = 768;
    bool has_from = false, has_to = false;
    int32_t from = 0, to = 0;
    int32_t fade_in = 0, fade_out = 0;
};

// The layer that shows `image`, saved as the texture file `texture` (a
// file name of the textures folder), as `place` says: blended by alpha
// (blend code 2), its picture untinted, its rectangle the picture's size
// in layer units, its top left corner on whole units. False with `why`
// when the lines' box does not fit the box, the times or fades do not fit
// each other, or `texture` is not a name a layer can show as a picture
// (empty, too long, a special name such as "BUF0.JPG", "RT", "GLOW" or
// "white.tga", or not a plain file name).
bool ife_text_layer(const IfeTextImage& image, std::string_view texture,
                    const IfeTextPlacement& place, IfeFile::Layer& layer, std::string& why);

// A text layer made ready to be added to a layer set file: what
// ife_text_prepare makes and ife_text_write writes.
struct IfeTextAddition {
    IfeTextImage image;       // the picture
    IfeFile::Layer layer;     // the layer that shows it
    std::string set_path;     // the layer set file
    std::string texture_path; // the picture's file: textures folder / texture name
    std::string set_text;     // the set's text with the layer added
    std::string set_before;   // its text before (empty for a new set)
    bool new_set = false;
    int32_t layer_number = 0; // the new layer's, from 1
};

// Renders `lines` with the font (ife_text_render) and makes the layer that
// shows them (ife_text_layer) ready for the layer set file `set_path`: the
// set's text with the layer added as its last (ife_append_layer, a comment
// line before it naming the lines, the font and the size), or a new set's
// text, led by comment lines saying what it holds, when there is no such
// file. The picture is the file `texture` of `texture_folder`; an empty
// `texture` takes the set file's name without its extension, "-", the
// layer's number and ".png", counting on until no file has the name.
// Nothing is written. False with `error` filled, `addition` empty: the
// render's errors; a character the font lacks (code IFE_TEXT_FAILED,
// `file` the font's name, the detail naming the font and each character
// with its number and line); a layer that does not place (code
// IFE_TEXT_FAILED, `file` empty, ife_text_layer's reason); a set file that
// cannot be read or does not read (its reader's error), or holds as many
// layers as a set can (IFE_WRITE_REFUSED); a picture file that exists
// already or is the set file (IFE_TEXT_FAILED): a picture is never
// written over.
bool ife_text_prepare(std::string_view font, std::string_view font_name,
                      const std::vector<std::string>& lines, const IfeTextStyle& style,
                      const IfeTextPlacement& place, const std::string& set_path,
                      const std::string& texture_folder, const std::string& texture,
                      IfeTextAddition& addition, LoadError* error);
// Writes what ife_text_prepare made, each file whole: the picture as a PNG
// with alpha (the textures folder made when missing), then the set. False
// with `error` as the writers fill it and nothing left written (a set that
// cannot be written takes the picture back).
bool ife_text_write(const IfeTextAddition& addition, LoadError* error);
// Takes back what ife_text_write wrote, for a caller whose next write
// failed: the picture removed, the set as it was (removed when new).
void ife_text_take_back(const IfeTextAddition& addition);
// "U+4E2D 中": a character's number and, where it shows on its own (not a
// combining mark or a control character), the character itself.
std::string ife_text_character_name(char32_t code_point);
