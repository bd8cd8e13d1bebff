// libFuzzer target for the text renderer: any bytes as a font file. The
// first byte picks the style (alignment, outline, shadow, detail, size);
// the rest is the font, copied to the very end of a buffer so
// AddressSanitizer sees any read past it. A few lines are rendered with it:
// Latin with a ligature and kerning pairs, Hebrew, Arabic, a combining mark
// and a character most fonts lack. A font that is no font or is damaged
// must come back as an error with no picture; one that renders must give a
// picture within the renderer's limits, and its layer must place.
//
// Seeds: DejaVu Sans (Debian's fonts-dejavu-core) cut down to the lines'
// characters with HarfBuzz's subsetter, a few kilobytes that keep the
// outlines, metrics and layout tables of those glyphs.
#include "ife/ife_text.h"
#include "runtime/runtime.h"

#include <hb-subset.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> lines = {
    "Fifty AVATAR office",
    "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",         // Hebrew
    "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", // Arabic
    "e\xcc\x81 \xc3\xa9",                       // a combining acute, and the composed letter
    "\xe4\xb8\xad",                             // a character most fonts lack
    "",
};

// The font `path` cut down to the characters of `lines`; empty when it
// cannot be read or cut.
std::string subset_of(const char* path) {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path);
    if (!blob) return {};
    hb_face_t* face = hb_face_create(blob, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    std::string bytes;
    if (input) {
        hb_set_t* unicodes = hb_subset_input_unicode_set(input);
        for (const std::string& line : lines) {
            // The lines' characters, decoded just enough for seeds.
            for (size_t i = 0; i < line.size();) {
                const unsigned char lead = static_cast<unsigned char>(line[i]);
                const size_t n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
                uint32_t cp = n == 1 ? lead : lead & (0x3f >> (n - 1));
                for (size_t k = 1; k < n && i + k < line.size(); ++k)
                    cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3f);
                hb_set_add(unicodes, cp);
                i += n;
            }
        }
        if (hb_face_t* cut = hb_subset_or_fail(face, input)) {
            hb_blob_t* out = hb_face_reference_blob(cut);
            unsigned size = 0;
            const char* data = hb_blob_get_data(out, &size);
            bytes.assign(data, size);
            hb_blob_destroy(out);
            hb_face_destroy(cut);
        }
        hb_subset_input_destroy(input);
    }
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return bytes;
}

void write_seeds(const char* dir) {
    const std::string font = subset_of(IFE_TEXT_DEFAULT_FONT);
    if (font.empty()) {
        std::fprintf(stderr, "fuzz_font: %s cannot be cut down for seeds\n", IFE_TEXT_DEFAULT_FONT);
        return;
    }
    // Style bytes: plain; outline and shadow, centred, detail 2; right
    // aligned with an outline; left aligned and large.
    int n = 0;
    for (const unsigned char style : {0x00, 0x1d, 0x0a, 0x60}) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(n++) + ".ttf";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputc(style, f);
            std::fwrite(font.data(), 1, font.size(), f);
            std::fclose(f);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    IfeTextStyle style;
    style.align = static_cast<IfeTextAlign>(pick % 3);
    style.outline = (pick & 0x04) ? 2.5f : 0;
    style.shadow = (pick & 0x08) ? 3 : 0;
    style.detail = (pick & 0x10) ? 2 : 1;
    style.size = (pick & 0x60) == 0x60 ? 40.0f : 12.0f + 4.0f * ((pick >> 5) & 3);
    const size_t font_size = size - 1;
    std::unique_ptr<char[]> font(new char[font_size ? font_size : 1]);
    if (font_size) std::memcpy(font.get(), data + 1, font_size);

    IfeTextImage image;
    LoadError error;
    const bool drawn = ife_text_render(std::string_view(font.get(), font_size), "fuzz.ttf", lines,
                                       style, image, &error);
    if (!drawn) {
        // An error says why, and leaves no picture.
        if (error.code != IFE_TEXT_FAILED || error.detail.empty() || image.width != 0 ||
            !image.rgba.empty())
            std::abort();
        return 0;
    }
    if (image.width < 1 || image.height < 1 || image.width > IFE_TEXT_MAX_SIDE ||
        image.height > IFE_TEXT_MAX_SIDE ||
        int64_t{image.width} * image.height > IFE_TEXT_MAX_AREA ||
        image.width % style.detail != 0 || image.height % style.detail != 0 ||
        image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
        std::abort();
    for (const IfeTextGlyph& g : image.glyphs)
        if (g.line < 0 || g.line >= static_cast<int32_t>(lines.size())) std::abort();
    for (const IfeTextMissing& m : image.missing)
        if (m.line < 1 || m.line > static_cast<int32_t>(lines.size()) || m.code_point > 0x10ffff)
            std::abort();
    IfeTextPlacement place;
    place.width = place.height = 1e6;
    IfeFile::Layer layer;
    std::string why;
    if (!ife_text_layer(image, "fuzz.png", place, layer, why) || layer.keys.size() != 1)
        std::abort();
    return 0;
}
