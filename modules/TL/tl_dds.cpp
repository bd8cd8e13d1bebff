// DDS files: DXT1/DXT3/DXT5 (also through the DX10 extension header) with
// their stored mip levels, and uncompressed RGB/RGBA described by bit masks.
//
// DXT data is handed over compressed when the options say OpenGL accepts
// that format; otherwise, and when its rows cannot be reordered block-wise
// for the bottom-up row order, it is decoded to pixels here. DXT1 is
// treated as an RGB format (GL_COMPRESSED_RGB_S3TC_DXT1_EXT): its
// "transparent" code decodes to opaque black, both ways.
//
// Every size comes from the header, so everything is checked before use:
// dimensions against the caps, the level count against the mip chain of
// those dimensions and the record's 13 levels, and the bytes of every kept
// level against the bytes present (64-bit arithmetic throughout).
#include "tl_codec.h"
#include "tl_cursor.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Turns the bytes of a DDS file into an image record, either compressed or as pixels. The decoder
// reads the headers through one cursor and reduces whatever format they describe to a Layout,
// which then decides how levels are sized and which of two paths builds the record. On the DXT
// path the data is copied whole and, if it cannot be handed over that way, expanded by the block
// decoders through tlc_decompress. On the mask path each pixel is assembled from its bytes and
// split by the four channels. Failures go through one helper that fills the result and yields
// null.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
           static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
}

// The 124 bytes do not count the four magic bytes before them, and they include the 32 bytes of
// the pixel format block.
constexpr uint32_t DDS_HEADER_SIZE = 124;
constexpr uint32_t DDS_PIXELFORMAT_SIZE = 32;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;
constexpr uint32_t DX10_DIMENSION_TEXTURE2D = 3;
constexpr uint32_t DX10_MISC_TEXTURECUBE = 0x4;

// One channel of a bit-mask pixel format.
struct Channel {
    uint32_t mask = 0, shift = 0, max = 0;
    // Accepts a zero mask as an absent channel and otherwise wants one unbroken run of bits. For
    // 0xF800 the shift is 11 and max is 31. A full 32-bit mask also passes, because bits + 1 wraps
    // to zero.
    bool set(uint32_t m) {
        mask = m;
        if (!m) return true;
        shift = static_cast<uint32_t>(std::countr_zero(m));
        const uint32_t bits = m >> shift;
        // A run of ones plus one shares no bit with the run: 31 & 32 is 0. A mask with a gap, such
        // as binary 101, gives 5 & 6 = 4 and is refused.
        if ((bits & (bits + 1)) != 0) return false; // not contiguous
        max = bits;
        return true;
    }
    // Scales the channel to 0..255 with rounding. With max 31, a value of 16 gives (4080 + 15) /
    // 31 = 132. The product is 64-bit because a wide mask could overflow 32 bits, and an absent
    // channel returns early, before the division by a max of 0.
    uint8_t get(uint32_t pixel, uint8_t missing) const {
        if (!mask) return missing;
        const uint32_t v = (pixel & mask) >> shift;
        if (max == 255) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
    }
};

// Either dxt_format is set and the rest stays at its defaults, or dxt_format is 0 and bits and the
// channels describe the pixel. Code that sizes or decodes levels branches on dxt_format alone.
struct Layout {
    int32_t dxt_format = 0; // GL format of DXT data, 0 for masks
    uint32_t bits = 0;      // bits per pixel of uncompressed data
    Channel r, g, b, a;
};

// Widens each field by repeating its top bits in the freed low bits, so the ends map exactly: 31
// becomes 248 | 7 = 255 and 0 stays 0. A red of 16 becomes 128 | 4 = 132.
void expand565(uint16_t c, int* rgb) {
    const int r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
    rgb[0] = r << 3 | r >> 2;
    rgb[1] = g << 2 | g >> 4;
    rgb[2] = b << 3 | b >> 2;
}

// The colour part of a DXT block; `four_colour` forces the four-colour mode
// (DXT3 and DXT5 always use it).
void colour_block(const uint8_t* block, uint8_t* rgba, bool four_colour) {
    // The order of the two stored colours selects the mode, so they are compared as raw 16-bit
    // values, before expansion.
    const uint16_t c0 = static_cast<uint16_t>(block[0] | block[1] << 8);
    const uint16_t c1 = static_cast<uint16_t>(block[2] | block[3] << 8);
    int palette[4][3];
    expand565(c0, palette[0]);
    expand565(c1, palette[1]);
    for (int c = 0; c < 3; ++c) {
        if (four_colour || c0 > c1) {
            // The two extra colours lie at one and two thirds between the stored ones. For channel
            // values 255 and 0 they are 170 and 85.
            palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
            palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
        } else {
            // In the other mode there is one midpoint, and index 3 is black.
            palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
            palette[3][c] = 0;
        }
    }
    for (int y = 0; y < 4; ++y) {
        // Each of the last four bytes holds one row, two bits per pixel with the leftmost pixel
        // lowest. The byte 0xE4 therefore selects palette entries 0, 1, 2, 3 from left to right.
        const uint8_t row = block[4 + y];
        for (int x = 0; x < 4; ++x) {
            const int* p = palette[row >> (2 * x) & 3];
            // Only three of the four output bytes are written; the calling block decoder fills in
            // the alpha.
            uint8_t* out = rgba + (y * 4 + x) * 4;
            out[0] = static_cast<uint8_t>(p[0]);
            out[1] = static_cast<uint8_t>(p[1]);
            out[2] = static_cast<uint8_t>(p[2]);
        }
    }
}

int block_bytes(int32_t format) {
    return format == TX_OPT_DXT1 ? 8 : 16;
}

// Gives the stored size of one level. Partial blocks count as whole ones, so 5x5 in DXT1 takes 2 *
// 2 * 8 = 32 bytes and 1x1 still takes 8. Uncompressed rows are rounded up to bytes but not padded
// further: 3x2 at 24 bits is 9 * 2 = 18.
uint64_t level_bytes(const Layout& layout, int32_t w, int32_t h) {
    if (layout.dxt_format) {
        const uint64_t bx = (static_cast<uint64_t>(w) + 3) / 4,
                       by = (static_cast<uint64_t>(h) + 3) / 4;
        return bx * by * static_cast<uint64_t>(block_bytes(layout.dxt_format));
    }
    return (static_cast<uint64_t>(w) * layout.bits + 7) / 8 * static_cast<uint64_t>(h);
}

// Stops at the first mask that is not contiguous, leaving the layout half filled; callers must
// give up on false.
bool set_masks(Layout& layout, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    layout.bits = bits;
    return layout.r.set(r) && layout.g.set(g) && layout.b.set(b) && layout.a.set(a);
}

// The DX10 header's formats that this loader decodes.
bool dxgi_layout(uint32_t dxgi, Layout& layout) {
    switch (dxgi) {
    case 70:
    case 71:
    case 72:
        layout.dxt_format = TX_OPT_DXT1;
        return true; // BC1
    case 73:
    case 74:
    case 75:
        layout.dxt_format = TX_OPT_DXT3;
        return true; // BC2
    case 76:
    case 77:
    case 78:
        layout.dxt_format = TX_OPT_DXT5;
        return true; // BC3
    case 27:
    case 28:
    case 29: // R8G8B8A8
        return set_masks(layout, 32, 0xff, 0xff00, 0xff0000, 0xff000000);
    case 87:
    case 90:
    case 91: // B8G8R8A8
        return set_masks(layout, 32, 0xff0000, 0xff00, 0xff, 0xff000000);
    case 88:
    case 92:
    case 93: // B8G8R8X8
        // The zero alpha mask makes the decoder produce three components and ignore the fourth
        // byte.
        return set_masks(layout, 32, 0xff0000, 0xff00, 0xff, 0);
    default:
        return false;
    }
}

// Returns null so that a caller can record the error and leave in one statement. It releases
// nothing, so whatever was allocated must be freed first.
txBitmap* fail(TlResult& result, int32_t code, const char* text) {
    result.code = code;
    result.text = text;
    return nullptr;
}

} // namespace

void tlc_dxt1_block(const uint8_t* block, uint8_t* rgba) {
    colour_block(block, rgba, false);
    for (int i = 0; i < 16; ++i)
        rgba[i * 4 + 3] = 255;
}

// The first 8 bytes hold a 4-bit alpha per pixel, the low half of each byte belonging to the even
// pixel. Multiplying by 17 spreads 0..15 over 0..255 exactly: 8 becomes 136 and 15 becomes 255.
void tlc_dxt3_block(const uint8_t* block, uint8_t* rgba) {
    colour_block(block + 8, rgba, true);
    for (int i = 0; i < 16; ++i) {
        const int nibble = block[i / 2] >> (4 * (i & 1)) & 15;
        rgba[i * 4 + 3] = static_cast<uint8_t>(nibble * 17);
    }
}

void tlc_dxt5_block(const uint8_t* block, uint8_t* rgba) {
    colour_block(block + 8, rgba, true);
    int alpha[8];
    alpha[0] = block[0];
    alpha[1] = block[1];
    // The order of the two end values picks the table. If the first is larger, six values are
    // interpolated: 255 and 0 give 218 for code 2. Otherwise there are four, and codes 6 and 7
    // mean 0 and 255.
    if (alpha[0] > alpha[1]) {
        for (int i = 1; i < 7; ++i)
            alpha[i + 1] = ((7 - i) * alpha[0] + i * alpha[1]) / 7;
    } else {
        for (int i = 1; i < 5; ++i)
            alpha[i + 1] = ((5 - i) * alpha[0] + i * alpha[1]) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    // The sixteen 3-bit codes fill 48 bits and cross byte boundaries, so the six bytes are joined,
    // lowest first, before pixel i is read at bit 3 * i.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        rgba[i * 4 + 3] = static_cast<uint8_t>(alpha[bits >> (3 * i) & 7]);
}

txBitmap* tlc_decode_dds(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result) {
    TlCursor in(bytes);
    if (in.u32() != fourcc("DDS ")) return fail(result, TL_ERR_FORMAT, "not a DDS file");
    const uint32_t header_size = in.u32();
    in.u32(); // flags: the fields below are read whatever they claim
    const uint32_t height = in.u32();
    const uint32_t width = in.u32();
    in.u32(); // pitch or linear size: recomputed from the format
    const uint32_t volume_depth = in.u32();
    const uint32_t mip_count = in.u32();
    in.skip(11 * 4);
    const uint32_t pf_size = in.u32();
    const uint32_t pf_flags = in.u32();
    const uint32_t pf_fourcc = in.u32();
    const uint32_t pf_bits = in.u32();
    // A braced list is evaluated from left to right, so the four reads come in file order: red,
    // green, blue, alpha.
    const uint32_t masks[4] = {in.u32(), in.u32(), in.u32(), in.u32()};
    in.u32(); // caps
    const uint32_t caps2 = in.u32();
    in.skip(3 * 4);
    // One test covers all the header reads above, and the fields are not used before it.
    if (in.failed) return fail(result, TL_ERR_CORRUPT, "DDS header truncated");
    if (header_size != DDS_HEADER_SIZE || pf_size != DDS_PIXELFORMAT_SIZE)
        return fail(result, TL_ERR_CORRUPT, "DDS header sizes are wrong");
    if (caps2 & (DDSCAPS2_CUBEMAP | DDSCAPS2_VOLUME) || volume_depth > 1)
        return fail(result, TL_ERR_UNSUPPORTED,
                    "DDS cube maps and volume textures are not supported");
    // The product is taken in 64 bits, and the limits also make the later casts to int32_t
    // lossless.
    if (width < 1 || height < 1 || width > static_cast<uint32_t>(TL_MAX_DIMENSION) ||
        height > static_cast<uint32_t>(TL_MAX_DIMENSION) ||
        static_cast<uint64_t>(width) * height > options.max_pixels)
        return fail(result, TL_ERR_TOO_LARGE, "DDS dimensions out of range");

    Layout layout;
    // The four-character code wins when both format flags are set, so the masks are then ignored.
    if (pf_flags & DDPF_FOURCC) {
        if (pf_fourcc == fourcc("DXT1"))
            layout.dxt_format = TX_OPT_DXT1;
        else if (pf_fourcc == fourcc("DXT3"))
            layout.dxt_format = TX_OPT_DXT3;
        else if (pf_fourcc == fourcc("DXT5"))
            layout.dxt_format = TX_OPT_DXT5;
        else if (pf_fourcc == fourcc("DX10")) {
            // This second header sits between the main one and the pixel data, so all five of its
            // words must be consumed even though the last is not used.
            const uint32_t dxgi = in.u32();
            const uint32_t dimension = in.u32();
            const uint32_t misc = in.u32();
            const uint32_t array_size = in.u32();
            in.u32();
            if (in.failed) return fail(result, TL_ERR_CORRUPT, "DDS DX10 header truncated");
            if (dimension != DX10_DIMENSION_TEXTURE2D || misc & DX10_MISC_TEXTURECUBE ||
                array_size > 1)
                return fail(result, TL_ERR_UNSUPPORTED,
                            "DDS: only single 2D textures are supported");
            if (!dxgi_layout(dxgi, layout))
                return fail(result, TL_ERR_UNSUPPORTED, "DDS: unsupported DXGI format");
        } else
            return fail(result, TL_ERR_UNSUPPORTED, "DDS: unsupported compressed format");
    } else if (pf_flags & DDPF_RGB) {
        // These counts are whole bytes, which the pixel loop depends on when it divides by 8.
        if (pf_bits != 16 && pf_bits != 24 && pf_bits != 32)
            return fail(result, TL_ERR_UNSUPPORTED, "DDS: unsupported bit count");
        // Without the alpha flag the fourth mask is disregarded, and the image gets three
        // components.
        const uint32_t alpha = pf_flags & DDPF_ALPHAPIXELS ? masks[3] : 0;
        if (!set_masks(layout, pf_bits, masks[0], masks[1], masks[2], alpha) || !layout.r.mask ||
            !layout.g.mask || !layout.b.mask)
            return fail(result, TL_ERR_UNSUPPORTED, "DDS: unsupported channel masks");
    } else
        return fail(result, TL_ERR_UNSUPPORTED, "DDS: unsupported pixel format");

    // Levels: as many as stored, at most the full chain and the record's 13.
    const int chain = std::bit_width(std::max(width, height));
    // A count of 0 means one level. For 256x64 the chain is 9 levels, down to 1x1, so a header
    // claiming 20 is cut to 9.
    const int levels = static_cast<int>(std::min<uint64_t>(
        {std::max<uint32_t>(mip_count, 1), static_cast<uint64_t>(chain), TX_MAX_LEVELS}));
    int32_t sizes[TX_MAX_LEVELS] = {};
    uint64_t total = 0;
    for (int i = 0; i < levels; ++i) {
        // The shorter side reaches 0 first when shifted and is held at 1.
        const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(width) >> i);
        const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(height) >> i);
        const uint64_t size = level_bytes(layout, w, h);
        if (size > 0x7fffffff) return fail(result, TL_ERR_TOO_LARGE, "DDS level too large");
        sizes[i] = static_cast<int32_t>(size);
        total += size;
    }
    // Must come before the take, so that the pointer covers every level that is read from it.
    // Bytes beyond the total are ignored.
    if (total > in.left()) return fail(result, TL_ERR_CORRUPT, "DDS data shorter than its levels");
    const uint8_t* data = in.take(static_cast<size_t>(total));

    if (layout.dxt_format) {
        txBitmap* packed =
            tlc_alloc_compressed(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                 layout.dxt_format, levels, sizes);
        if (!packed) return fail(result, TL_ERR_MEMORY, "out of memory");
        // One copy fills all levels because the record keeps them back to back in a single block,
        // in the same order as the file.
        std::memcpy(packed->level_data[0], data, static_cast<size_t>(total));
        packed->aux1 = TL_SOURCE_DDS;
        packed->aux_text = "DDS";
        const bool accepted = (layout.dxt_format == TX_OPT_DXT1 && options.dxt1) ||
                              (layout.dxt_format == TX_OPT_DXT3 && options.dxt3) ||
                              (layout.dxt_format == TX_OPT_DXT5 && options.dxt5);
        // The flip is tried only for an accepted format. If it fails it has changed nothing, so
        // the decoding below still starts from top-down data.
        if (accepted && (!options.bottom_up || tlc_flip_rows(packed))) return packed;
        txBitmap* pixels = tlc_decompress(packed);
        tlc_free(packed);
        if (!pixels) return fail(result, TL_ERR_MEMORY, "out of memory");
        // Flipping pixel rows has no height restriction, so the return value needs no check here.
        if (options.bottom_up) tlc_flip_rows(pixels);
        return pixels;
    }

    const int32_t comps = layout.a.mask ? 4 : 3;
    txBitmap* image =
        tlc_alloc_pixels(static_cast<int32_t>(width), static_cast<int32_t>(height), comps, levels);
    if (!image) return fail(result, TL_ERR_MEMORY, "out of memory");
    image->aux1 = TL_SOURCE_DDS;
    // The loop below writes the rows in their final order, so the flag is set directly instead of
    // by a flip.
    image->aux2 = options.bottom_up ? 1 : 0;
    image->aux_text = "DDS";
    const uint32_t pixel_bytes = layout.bits / 8;
    for (int i = 0; i < levels; ++i) {
        const int32_t w = tlc_level_width(image, i), h = tlc_level_height(image, i);
        // Rows in the file are tightly packed while rows in the record are padded to four bytes,
        // so the two strides can differ.
        const size_t in_stride = static_cast<size_t>(w) * pixel_bytes,
                     out_stride = tlc_row_bytes(w, comps);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* src = data + static_cast<size_t>(y) * in_stride;
            const int32_t out_y = options.bottom_up ? h - 1 - y : y;
            uint8_t* dst = image->level_data[i] + static_cast<size_t>(out_y) * out_stride;
            for (int32_t x = 0; x < w; ++x, src += pixel_bytes, dst += comps) {
                uint32_t pixel = 0;
                // Bytes are joined lowest first, whatever the machine's byte order. With 16 or 24
                // bits the upper part of pixel stays 0.
                for (uint32_t b = 0; b < pixel_bytes; ++b)
                    pixel |= static_cast<uint32_t>(src[b]) << (8 * b);
                dst[0] = layout.r.get(pixel, 0);
                dst[1] = layout.g.get(pixel, 0);
                dst[2] = layout.b.get(pixel, 0);
                if (comps == 4) dst[3] = layout.a.get(pixel, 255);
            }
        }
        data += sizes[i];
    }
    return image;
}
