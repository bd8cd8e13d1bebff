// TGA files: true-colour 24 and 32 bit, uncompressed (type 2) and
// run-length encoded (type 10), any origin corner. 32-bit files keep their
// alpha channel.
//
// TGA has no signature, so the header is checked strictly; the pixel bytes
// that the header implies are checked against the bytes present before the
// image is allocated (for RLE data the least bytes that can encode it).
#include "tl_codec.h"
#include "tl_cursor.h"

#include <algorithm>

namespace {

constexpr uint8_t TGA_TRUECOLOUR = 2;
constexpr uint8_t TGA_TRUECOLOUR_RLE = 10;
constexpr uint8_t TGA_ORIGIN_TOP = 0x20;
constexpr uint8_t TGA_ORIGIN_RIGHT = 0x10;
constexpr uint64_t TGA_RLE_MAX_RUN = 128;

txBitmap* fail(TlResult& result, int32_t code, const char* text) {
    result.code = code;
    result.text = text;
    return nullptr;
}

// Where file pixel p (in file order) goes in the image.
struct Placement {
    uint8_t* base;
    size_t stride;
    int32_t width, height, comps;
    bool flip_y, flip_x;
    uint8_t* row(int32_t file_row) const {
        const int32_t y = flip_y ? height - 1 - file_row : file_row;
        return base + static_cast<size_t>(y) * stride;
    }
    uint8_t* at(uint64_t p) const {
        const int32_t r = static_cast<int32_t>(p / static_cast<uint64_t>(width));
        int32_t x = static_cast<int32_t>(p % static_cast<uint64_t>(width));
        if (flip_x) x = width - 1 - x;
        return row(r) + static_cast<size_t>(x) * comps;
    }
};

inline void put(uint8_t* dst, const uint8_t* bgr, int32_t comps) {
    dst[0] = bgr[2];
    dst[1] = bgr[1];
    dst[2] = bgr[0];
    if (comps == 4) dst[3] = bgr[3];
}

} // namespace

txBitmap* tlc_decode_tga(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result) {
    TlCursor in(bytes);
    const uint8_t id_length = in.u8();
    const uint8_t map_type = in.u8();
    const uint8_t image_type = in.u8();
    in.u16(); // first colour map entry
    const uint16_t map_length = in.u16();
    const uint8_t map_entry_bits = in.u8();
    in.u16(); // x origin
    in.u16(); // y origin
    const uint16_t width = in.u16();
    const uint16_t height = in.u16();
    const uint8_t bits = in.u8();
    const uint8_t descriptor = in.u8();
    if (in.failed) return fail(result, TL_ERR_FORMAT, "unknown file format");
    if (map_type > 1 || (image_type != TGA_TRUECOLOUR && image_type != TGA_TRUECOLOUR_RLE &&
                         image_type != 1 && image_type != 3 && image_type != 9 && image_type != 11))
        return fail(result, TL_ERR_FORMAT, "unknown file format");
    if (image_type != TGA_TRUECOLOUR && image_type != TGA_TRUECOLOUR_RLE)
        return fail(result, TL_ERR_UNSUPPORTED, "TGA: only true-colour images are supported");
    if (bits != 24 && bits != 32)
        return fail(result, TL_ERR_UNSUPPORTED, "TGA: only 24 and 32 bit are supported");
    if (width < 1 || height < 1 || width > TL_MAX_DIMENSION || height > TL_MAX_DIMENSION ||
        static_cast<uint64_t>(width) * height > options.max_pixels)
        return fail(result, TL_ERR_TOO_LARGE, "TGA dimensions out of range");
    in.skip(id_length);
    if (map_type == 1) in.skip(static_cast<size_t>(map_length) * ((map_entry_bits + 7u) / 8u));
    if (in.failed) return fail(result, TL_ERR_CORRUPT, "TGA header truncated");

    const int32_t comps = bits / 8;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    const bool rle = image_type == TGA_TRUECOLOUR_RLE;
    const uint64_t least =
        rle ? (pixels + TGA_RLE_MAX_RUN - 1) / TGA_RLE_MAX_RUN * (1 + comps) : pixels * comps;
    if (least > in.left()) return fail(result, TL_ERR_CORRUPT, "TGA data shorter than its image");

    txBitmap* image = tlc_alloc_pixels(width, height, comps, 1);
    if (!image) return fail(result, TL_ERR_MEMORY, "out of memory");
    image->aux1 = TL_SOURCE_TGA;
    image->aux2 = options.bottom_up ? 1 : 0;
    image->aux_text = "TGA";
    // File rows run bottom-up unless the top-origin bit is set.
    const bool file_top_first = descriptor & TGA_ORIGIN_TOP;
    const Placement place{image->level_data[0],
                          tlc_row_bytes(width, comps),
                          width,
                          height,
                          comps,
                          file_top_first == options.bottom_up,
                          (descriptor & TGA_ORIGIN_RIGHT) != 0};

    if (!rle) {
        const uint8_t* src = in.take(static_cast<size_t>(pixels) * comps);
        for (int32_t r = 0; r < height; ++r) {
            uint8_t* dst = place.row(r);
            if (place.flip_x) {
                for (int32_t x = width - 1; x >= 0; --x, src += comps)
                    put(dst + x * comps, src, comps);
            } else {
                for (int32_t x = 0; x < width; ++x, src += comps, dst += comps)
                    put(dst, src, comps);
            }
        }
        return image;
    }

    // Runs may cross row ends; a run past the last pixel is cut off.
    uint64_t p = 0;
    while (p < pixels) {
        const uint8_t packet = in.u8();
        const uint64_t count = std::min<uint64_t>((packet & 0x7f) + 1u, pixels - p);
        if (packet & 0x80) {
            const uint8_t* src = in.take(static_cast<size_t>(comps));
            if (!src) break;
            for (uint64_t i = 0; i < count; ++i)
                put(place.at(p++), src, comps);
        } else {
            const uint8_t* src = in.take(static_cast<size_t>(((packet & 0x7f) + 1u) * comps));
            if (!src) break;
            for (uint64_t i = 0; i < count; ++i, src += comps)
                put(place.at(p++), src, comps);
        }
    }
    if (in.failed) {
        tlc_free(image);
        return fail(result, TL_ERR_CORRUPT, "TGA run-length data truncated");
    }
    return image;
}
