// Writing level 0 of an image as PNG (libpng) or uncompressed TGA.
// Compressed images are decoded first. The file always shows the picture
// upright: rows stored bottom row first (aux2 = 1) are written reversed
// to PNG, and TGA records the row order in its origin bit.
#include "tl_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

int32_t fail(TlResult& result, int32_t code, const char* text) {
    result.code = code;
    result.text = text;
    return code;
}

// libpng requires that an error handler never returns, so this jumps back to the setjmp point in
// write_png, which cleans up and reports false.
void png_write_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void png_write_warning(png_structp, png_const_charp) {}

// Leaves `f` open in both outcomes; tlc_save closes it. The caller has already limited the image
// to 1, 3 or 4 components of plain pixels.
bool write_png(FILE* f, const txBitmap* image) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_error, png_write_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // `png` may itself be null here, which libpng's destroy call accepts.
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int32_t comps = tlc_components(image);
    const size_t stride = tlc_row_bytes(image->width, comps);
    // Built before setjmp and not changed after it, so a longjmp neither skips its destructor nor
    // leaves its contents in doubt. The entries point into the image, no pixels are copied: with
    // height 4 and aux2 set, file row 0 points at stored row 3.
    std::vector<png_bytep> rows(static_cast<size_t>(image->height));
    for (int32_t y = 0; y < image->height; ++y) {
        const int32_t src_y = image->aux2 ? image->height - 1 - y : y;
        rows[static_cast<size_t>(y)] = image->level_data[0] + static_cast<size_t>(src_y) * stride;
    }
    // An error in any libpng call below resumes here with a nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    const int colour = comps == 4   ? PNG_COLOR_TYPE_RGBA
                       : comps == 3 ? PNG_COLOR_TYPE_RGB
                                    : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width),
                 static_cast<png_uint_32>(image->height), 8, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Rows go out in stored order, unlike in write_png; the origin bit in the header tells readers
// which way up they are.
bool write_tga(FILE* f, const txBitmap* image) {
    const int32_t comps = tlc_components(image);
    uint8_t header[18] = {};
    header[2] = comps == 1 ? 3 : 2; // grey or true colour, uncompressed
    // Sizes are stored low byte first: a width of 300 (0x012C) gives 0x2C, then 0x01.
    header[12] = static_cast<uint8_t>(image->width);
    header[13] = static_cast<uint8_t>(image->width >> 8);
    header[14] = static_cast<uint8_t>(image->height);
    header[15] = static_cast<uint8_t>(image->height >> 8);
    header[16] = static_cast<uint8_t>(comps * 8);
    // The low bits count alpha bits and 0x20 marks a top-first image, so RGBA stored top row first
    // gives 0x28, and bottom row first 0x08.
    header[17] = static_cast<uint8_t>((comps == 4 ? 8 : 0) | (image->aux2 ? 0 : 0x20));
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) return false;
    const size_t stride = tlc_row_bytes(image->width, comps);
    // Holds one packed row, without any padding the stride may include.
    std::vector<uint8_t> row(static_cast<size_t>(image->width) * comps);
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* src = image->level_data[0] + static_cast<size_t>(y) * stride;
        for (size_t x = 0; x < row.size(); x += comps) {
            if (comps == 1) {
                row[x] = src[x];
                continue;
            }
            // TGA stores blue first, so red and blue change places.
            row[x] = src[x + 2];
            row[x + 1] = src[x + 1];
            row[x + 2] = src[x];
            if (comps == 4) row[x + 3] = src[x + 3];
        }
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
    }
    return true;
}

} // namespace

int32_t tlc_save(int32_t format, const char* name, const txBitmap* image, TlResult& result) {
    result = {};
    if (!name || !*name || !image || image->levels < 1 || !image->level_data[0])
        return fail(result, TL_ERR_ARGUMENT, "nothing to save");
    if (format != TL_SAVE_PNG && format != TL_SAVE_TGA)
        return fail(result, TL_ERR_ARGUMENT, "unknown save format");
    // The TGA header has only 16 bits for each dimension.
    if (format == TL_SAVE_TGA && (image->width > 0xffff || image->height > 0xffff))
        return fail(result, TL_ERR_TOO_LARGE, "image too large for TGA");
    // Owns the decoded copy, if one is made, and frees it on every return path; the caller's image
    // is left alone.
    std::unique_ptr<txBitmap, void (*)(txBitmap*)> decoded(nullptr, tlc_free);
    if (image->kind == TX_KIND_COMPRESSED) {
        decoded.reset(tlc_decompress(image));
        if (!decoded) return fail(result, TL_ERR_MEMORY, "out of memory");
        image = decoded.get();
    }
    // Checked after decoding, as it is the pixels to be written that count.
    const int32_t comps = tlc_components(image);
    if (comps != 1 && comps != 3 && comps != 4)
        return fail(result, TL_ERR_ARGUMENT, "unsupported pixel depth");
    FILE* f = std::fopen(name, "wb");
    if (!f) return fail(result, TL_ERR_WRITE, "cannot create the file");
    bool ok = format == TL_SAVE_PNG ? write_png(f, image) : write_tga(f, image);
    // fclose stands first so that it runs even after a failed write. It also flushes buffered
    // data, so a full disk may show up only here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return fail(result, TL_ERR_WRITE, "cannot write the file");
    return TL_OK;
}
