// BMP files: 1, 4 and 8 bit with a palette, 16, 24 and 32 bit, plain or
// with bit-field masks (an alpha mask gives an RGBA image); rows bottom-up
// or, with a negative height, top-down. Run-length compressed BMPs are not
// decoded.
#include "tl_codec.h"
#include "tl_cursor.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// The decoder reads the header through a cursor whose failure flag sticks, so one test after the
// header covers its fields. It then settles size, compression, bit count, channel masks, palette
// and pixel data length, in that order, and allocates only once all have passed. That is why the
// pixel loop at the end can index the file without further bounds checks. A refusal at any stage
// goes through one helper that fills in the result and yields null.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;
constexpr uint32_t BMP_CORE_HEADER = 12;
constexpr uint32_t BMP_INFO_HEADER = 40;
constexpr uint32_t BMP_MAX_HEADER = 124;
constexpr uint32_t BMP_MAX_PALETTE = 256;

txBitmap* fail(TlResult& result, int32_t code, const char* text) {
    result.code = code;
    result.text = text;
    return nullptr;
}

// One colour channel cut out of a packed pixel and scaled to 0..255. Mask 0x7c00 gives shift 10
// and max 31, so a stored 16 becomes (16 * 255 + 15) / 31 = 132.
struct Channel {
    uint32_t mask = 0, shift = 0, max = 0;
    bool set(uint32_t m) {
        mask = m;
        // An absent channel is accepted with max left at 0; get() must therefore return before it
        // divides by max.
        if (!m) return true;
        shift = static_cast<uint32_t>(std::countr_zero(m));
        const uint32_t bits = m >> shift;
        // Only an unbroken run of ones passes: 11111 & 100000 is 0, but 101 & 110 is not. A full
        // 32-bit mask passes too, as the addition wraps to 0.
        if ((bits & (bits + 1)) != 0) return false;
        max = bits;
        return true;
    }
    uint8_t get(uint32_t pixel) const {
        if (!mask) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (max == 255) return static_cast<uint8_t>(v);
        // Adding max / 2 rounds to nearest. The product needs 64 bits because a wide mask can make
        // v * 255 overflow 32.
        return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
    }
};

} // namespace

txBitmap* tlc_decode_bmp(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result) {
    TlCursor in(bytes);
    if (in.u8() != 'B' || in.u8() != 'M') return fail(result, TL_ERR_FORMAT, "not a BMP file");
    in.u32(); // file size: often wrong, not needed
    in.u32();
    const uint32_t data_offset = in.u32();
    const size_t header_start = in.pos;
    const uint32_t header_size = in.u32();
    // 64 bits wide so that negating a height of -2147483648 below cannot overflow.
    int64_t width = 0, height = 0;
    uint32_t planes = 0, bits = 0, compression = BI_RGB, colours_used = 0;
    uint32_t masks[4] = {};
    if (header_size == BMP_CORE_HEADER) {
        width = in.u16();
        height = static_cast<int16_t>(in.u16());
        planes = in.u16();
        bits = in.u16();
    } else if (header_size >= BMP_INFO_HEADER && header_size <= BMP_MAX_HEADER) {
        width = in.i32();
        height = in.i32();
        planes = in.u16();
        bits = in.u16();
        compression = in.u32();
        in.skip(12); // image size, resolution
        colours_used = in.u32();
        in.u32();
        if (header_size >= 52 || compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
            // Masks follow the 40-byte header, inside a larger one or after it.
            masks[0] = in.u32();
            masks[1] = in.u32();
            masks[2] = in.u32();
            if (header_size >= 56 || compression == BI_ALPHABITFIELDS) masks[3] = in.u32();
        }
    } else
        return fail(result, TL_ERR_UNSUPPORTED, "BMP: unknown header size");
    if (in.failed) return fail(result, TL_ERR_CORRUPT, "BMP header truncated");
    // The palette follows the header and any masks stored after a 40-byte one.
    const size_t palette_start = std::max(in.pos, header_start + header_size);

    const bool top_down = height < 0;
    if (top_down) height = -height;
    if (planes != 1) return fail(result, TL_ERR_CORRUPT, "BMP: bad plane count");
    // The sides are limited first, so the casts see positive values and the product cannot
    // overflow.
    if (width < 1 || height < 1 || width > TL_MAX_DIMENSION || height > TL_MAX_DIMENSION ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > options.max_pixels)
        return fail(result, TL_ERR_TOO_LARGE, "BMP dimensions out of range");
    if (compression != BI_RGB && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS)
        return fail(result, TL_ERR_UNSUPPORTED, "BMP: compressed bitmaps are not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(result, TL_ERR_UNSUPPORTED, "BMP: unsupported bit count");

    Channel r, g, b, a;
    if (bits == 16 || bits == 32) {
        if (compression == BI_RGB) {
            if (bits == 16) {
                masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
            } else {
                masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
            }
            masks[3] = 0; // the fourth byte of plain 32-bit pixels is unused
        }
        if (!r.set(masks[0]) || !g.set(masks[1]) || !b.set(masks[2]) || !a.set(masks[3]))
            return fail(result, TL_ERR_UNSUPPORTED, "BMP: unsupported channel masks");
    }

    // Palette: 3 bytes per entry in core headers, 4 otherwise.
    uint8_t palette[BMP_MAX_PALETTE][3] = {};
    if (bits <= 8) {
        // A count of 0 means the full palette for the depth, 16 entries at 4 bits.
        const uint32_t entries = colours_used ? colours_used : 1u << bits;
        if (entries > BMP_MAX_PALETTE)
            return fail(result, TL_ERR_CORRUPT, "BMP: palette too large");
        const size_t entry_bytes = header_size == BMP_CORE_HEADER ? 3 : 4;
        // A seek past the end makes take() return null, so the one test below covers both.
        in.seek(palette_start);
        const uint8_t* p = in.take(entries * entry_bytes);
        if (!p) return fail(result, TL_ERR_CORRUPT, "BMP palette truncated");
        for (uint32_t i = 0; i < entries; ++i, p += entry_bytes) {
            palette[i][0] = p[2];
            palette[i][1] = p[1];
            palette[i][2] = p[0];
        }
    }

    // File rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, giving 16 bytes.
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    // The offset is tested first because the subtraction would otherwise wrap.
    if (data_offset > bytes.size() ||
        stride * static_cast<uint64_t>(height) > bytes.size() - data_offset)
        return fail(result, TL_ERR_CORRUPT, "BMP data shorter than its image");
    const uint8_t* data = bytes.data() + data_offset;

    // Channel a is set only for 16 and 32 bits, so other depths give RGB.
    const int32_t comps = a.mask ? 4 : 3;
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    txBitmap* image = tlc_alloc_pixels(w, h, comps, 1);
    if (!image) return fail(result, TL_ERR_MEMORY, "out of memory");
    image->aux1 = TL_SOURCE_BMP;
    image->aux2 = options.bottom_up ? 1 : 0;
    image->aux_text = "BMP";
    const size_t out_stride = tlc_row_bytes(w, comps);
    const uint32_t index_mask = (1u << (bits < 8 ? bits : 8)) - 1;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = data + static_cast<size_t>(y) * stride;
        // File row y is image row y counted from the top when top-down,
        // from the bottom otherwise.
        const bool file_bottom_first = !top_down;
        // Equal orders copy straight; otherwise rows are mirrored, so with h = 4 file row 0 lands
        // in row 3.
        const int32_t out_y = file_bottom_first == options.bottom_up ? y : h - 1 - y;
        uint8_t* dst = image->level_data[0] + static_cast<size_t>(out_y) * out_stride;
        for (int32_t x = 0; x < w; ++x, dst += comps) {
            if (bits <= 8) {
                const size_t bit = static_cast<size_t>(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0.
                const uint32_t index = src[bit / 8] >> (8 - bits - bit % 8) & index_mask;
                dst[0] = palette[index][0];
                dst[1] = palette[index][1];
                dst[2] = palette[index][2];
            } else if (bits == 24) {
                const uint8_t* p = src + static_cast<size_t>(x) * 3;
                dst[0] = p[2];
                dst[1] = p[1];
                dst[2] = p[0];
            } else {
                const uint8_t* p = src + static_cast<size_t>(x) * (bits / 8);
                uint32_t pixel = p[0] | static_cast<uint32_t>(p[1]) << 8;
                // A 16-bit pixel has only two bytes; reading four would run past the data at the
                // last pixel.
                if (bits == 32)
                    pixel |= static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
                dst[0] = r.get(pixel);
                dst[1] = g.get(pixel);
                dst[2] = b.get(pixel);
                if (comps == 4) dst[3] = a.get(pixel);
            }
        }
    }
    return image;
}
