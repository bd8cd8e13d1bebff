// PNG files through libpng: every colour type and bit depth becomes 8-bit
// RGB, or RGBA when the file has alpha or a transparency chunk. No gamma
// conversion is applied: the stored values are the pixels.
//
// The header's size is checked against the bytes before the image is
// allocated: deflate packs at most 1032 bytes into one (a 258-byte match in
// two bits), so the image data chunks must hold at least the picture's
// bytes (at the file's own bit depth) divided by that; fewer cannot make
// the picture, and a few hundred bytes declaring 8192 x 8192 are refused
// before 256 MB are taken for them.
#include "tl_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

// Largest single chunk libpng may allocate (text and other ancillary
// chunks); image data is streamed.
constexpr png_alloc_size_t PNG_MAX_CHUNK_BYTES = 8u << 20;
// The most bytes deflate can make of one byte of compressed data.
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

// The bytes of every image data chunk present (a chunk cut short counts
// what is there).
uint64_t image_data_bytes(std::span<const uint8_t> bytes) {
    uint64_t total = 0;
    size_t pos = 8;
    while (bytes.size() - pos >= 8) {
        const uint32_t length = static_cast<uint32_t>(bytes[pos]) << 24 |
                                static_cast<uint32_t>(bytes[pos + 1]) << 16 |
                                static_cast<uint32_t>(bytes[pos + 2]) << 8 | bytes[pos + 3];
        const uint8_t* type = bytes.data() + pos + 4;
        const size_t left = bytes.size() - pos - 8;
        if (std::memcmp(type, "IDAT", 4) == 0) total += std::min<uint64_t>(length, left);
        if (std::memcmp(type, "IEND", 4) == 0 || length > left || left - length < 4) break;
        pos += 12 + static_cast<size_t>(length);
    }
    return total;
}

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "PNG data truncated");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

void on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

} // namespace

txBitmap* tlc_decode_png(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        result.code = TL_ERR_FORMAT;
        result.text = "not a PNG file";
        return nullptr;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        result.code = TL_ERR_MEMORY;
        result.text = "out of memory";
        return nullptr;
    }
    PngSource src{bytes.data(), bytes.size(), 0};
    // Touched after setjmp, so kept where longjmp cannot lose them.
    txBitmap* volatile image = nullptr;
    std::vector<png_bytep> rows;
    volatile int32_t code = TL_ERR_CORRUPT;
    const char* volatile text = "PNG data corrupt";

    if (setjmp(png_jmpbuf(png))) {
        tlc_free(image);
        png_destroy_read_struct(&png, &info, nullptr);
        result.code = code;
        result.text = text;
        return nullptr;
    }
    png_set_read_fn(png, &src, read_bytes);
    png_set_user_limits(png, TL_MAX_DIMENSION, TL_MAX_DIMENSION);
    png_set_chunk_malloc_max(png, PNG_MAX_CHUNK_BYTES);
    // Only IHDR, PLTE, tRNS, IDAT and IEND matter; every other chunk is
    // skipped unread, so a text or palette chunk that claims gigabytes
    // costs no memory.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr,
                 nullptr);
    if (static_cast<uint64_t>(width) * height > options.max_pixels) {
        code = TL_ERR_TOO_LARGE;
        text = "PNG dimensions out of range";
        png_longjmp(png, 1);
    }
    const uint64_t picture_bits = static_cast<uint64_t>(width) * height *
                                  png_get_channels(png, info) * static_cast<uint64_t>(bit_depth);
    if ((picture_bits / 8 + DEFLATE_MAX_RATIO - 1) / DEFLATE_MAX_RATIO > image_data_bytes(bytes)) {
        text = "PNG data shorter than its image";
        png_longjmp(png, 1);
    }
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_strip_16(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    if (channels != 3 && channels != 4) png_longjmp(png, 1);
    image =
        tlc_alloc_pixels(static_cast<int32_t>(width), static_cast<int32_t>(height), channels, 1);
    if (!image) {
        code = TL_ERR_MEMORY;
        text = "out of memory";
        png_longjmp(png, 1);
    }
    image->aux1 = TL_SOURCE_PNG;
    image->aux2 = options.bottom_up ? 1 : 0;
    image->aux_text = "PNG";
    const size_t stride = tlc_row_bytes(image->width, channels);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        const png_uint_32 out_y = options.bottom_up ? height - 1 - y : y;
        rows[y] = image->level_data[0] + static_cast<size_t>(out_y) * stride;
    }
    png_read_image(png, rows.data()); // what follows the image data is not needed
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}
