// Image records of the texture loader: allocation, copies, row order and
// the conversions behind the module's helper exports.
#include "tl_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Creates, copies, frees and converts image records whose levels all live in one heap block, with
// level_data[0] as its start. The allocators fix the geometry and level sizes; the other functions
// walk the levels using the same width, height and row size helpers, so those must agree with the
// allocators. Converters leave their source alone and return a new record for the caller to free,
// while the row flip and the red/blue swap work in place. Compressed input is first expanded by
// tlc_decompress where a conversion needs pixels.
constexpr uint64_t MAX_LEVEL_BYTES = 0x7fffffff; // level_sizes are 32-bit

bool valid_size(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= TL_MAX_DIMENSION && height <= TL_MAX_DIMENSION;
}

// The zeroed record has null level pointers and no aux values. Until attach_levels succeeds it
// owns nothing else, which is why the error paths release it with a plain free.
txBitmap* new_record() {
    return static_cast<txBitmap*>(std::calloc(1, sizeof(txBitmap)));
}

// Points level_data at consecutive parts of one block of `total` bytes.
bool attach_levels(txBitmap* image, uint64_t total) {
    // Needs levels and level_sizes to be set already, and total to be the sum of those sizes. On
    // failure the record stays with the caller. The bytes are left uninitialised.
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    if (!block) return false;
    size_t offset = 0;
    for (int i = 0; i < image->levels; ++i) {
        image->level_data[i] = block + offset;
        offset += static_cast<size_t>(image->level_sizes[i]);
    }
    return true;
}

// The weights add up to 1000 and the 500 rounds, so white stays 255 and pure red gives 76745 /
// 1000 = 76.
uint8_t luminance(const uint8_t* p) {
    return static_cast<uint8_t>((p[0] * 299u + p[1] * 587u + p[2] * 114u + 500u) / 1000u);
}

// Reverses the rows of one 4x4 DXT block whose first `rows` rows are in the
// image (1 to 4).
void flip_block(uint8_t* block, int32_t format, int rows) {
    // Swaps rows from the outside in. With one row nothing moves, with three the middle one stays,
    // and rows outside the image are not touched.
    auto flip_bytes = [rows](uint8_t* p, int stride) {
        for (int r = 0; r < rows / 2; ++r)
            for (int b = 0; b < stride; ++b)
                std::swap(p[r * stride + b], p[(rows - 1 - r) * stride + b]);
    };
    uint8_t* colour = block;
    if (format == TX_OPT_DXT3) {
        flip_bytes(block, 2); // 4 rows of 16 bits of explicit alpha
        colour = block + 8;
    } else if (format == TX_OPT_DXT5) {
        // Each row of alpha codes takes 12 bits, one and a half bytes, so rows cannot be swapped
        // bytewise. The two end values in bytes 0 and 1 apply to the whole block and stay.
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
        // Starting from the old bits keeps the rows past the image edge as they were.
        uint64_t out = bits;
        for (int r = 0; r < rows; ++r) {
            // Reads from the untouched original while writing to the copy, so no row is
            // overwritten before use. With four rows, row 0 receives bits 36 to 47.
            const uint64_t row = (bits >> (12 * (rows - 1 - r))) & 0xfff;
            out = (out & ~(0xfffull << (12 * r))) | row << (12 * r);
        }
        for (int i = 0; i < 6; ++i)
            block[2 + i] = static_cast<uint8_t>(out >> (8 * i));
        colour = block + 8;
    }
    // Bytes 4 to 7 hold one row of colour indices each. The two colours before them are left
    // alone, since their order also selects the DXT1 mode.
    flip_bytes(colour + 4, 1);
}

// Must agree with the function of the same name in tl_dds.cpp, which determines the level sizes
// that the block walks here rely on.
int block_bytes(int32_t format) {
    return format == TX_OPT_DXT1 ? 8 : 16;
}

} // namespace

// Also works for compressed records, whose depth of 24 or 32 gives the component count they decode
// to.
int32_t tlc_components(const txBitmap* image) {
    return image->depth / 8;
}

// Rounds a row up to a multiple of four bytes: 5 pixels of 3 components take 15 bytes and occupy
// 16.
size_t tlc_row_bytes(int32_t width, int32_t components) {
    return (static_cast<size_t>(width) * static_cast<size_t>(components) + 3) & ~size_t{3};
}

// Halves once per level, rounding down, but never below 1. A 16x4 image has a level 3 of 2x1.
int32_t tlc_level_width(const txBitmap* image, int level) {
    return std::max(1, image->width >> level);
}

int32_t tlc_level_height(const txBitmap* image, int level) {
    return std::max(1, image->height >> level);
}

// Returns null for dimensions, component counts or level counts out of range, as well as when
// memory runs out. Only the padding is initialised, so the caller has to write every pixel.
txBitmap* tlc_alloc_pixels(int32_t width, int32_t height, int32_t components, int32_t levels) {
    if (!valid_size(width, height) || levels < 1 || levels > TX_MAX_LEVELS) return nullptr;
    if (components != 1 && components != 3 && components != 4) return nullptr;
    txBitmap* image = new_record();
    if (!image) return nullptr;
    image->kind = TX_KIND_PIXELS;
    image->format = components == 4 ? 1 : 0;
    image->width = width;
    image->height = height;
    image->depth = components * 8;
    image->levels = levels;
    uint64_t total = 0;
    for (int i = 0; i < levels; ++i) {
        // Computed in 64 bits so that an oversized level is noticed before it is narrowed to the
        // 32-bit field.
        const uint64_t size =
            static_cast<uint64_t>(tlc_row_bytes(tlc_level_width(image, i), components)) *
            static_cast<uint64_t>(tlc_level_height(image, i));
        if (size > MAX_LEVEL_BYTES) {
            std::free(image);
            return nullptr;
        }
        image->level_sizes[i] = static_cast<int32_t>(size);
        total += size;
    }
    if (!attach_levels(image, total)) {
        std::free(image);
        return nullptr;
    }
    // Row padding is never written by the decoders; keep it defined.
    for (int i = 0; i < levels; ++i) {
        const int32_t w = tlc_level_width(image, i), h = tlc_level_height(image, i);
        const size_t used = static_cast<size_t>(w) * components, row = tlc_row_bytes(w, components);
        // Widths that fill their rows exactly, as four-component images always do, have no padding
        // to clear.
        if (used == row) continue;
        for (int32_t y = 0; y < h; ++y)
            std::memset(image->level_data[i] + y * row + used, 0, row - used);
    }
    return image;
}

// Takes the level sizes as given, so the caller must have derived them from the dimensions and the
// format. The array is copied into the record; the data itself is for the caller to fill in.
txBitmap* tlc_alloc_compressed(int32_t width, int32_t height, int32_t format, int32_t levels,
                               const int32_t* level_sizes) {
    if (!valid_size(width, height) || levels < 1 || levels > TX_MAX_LEVELS) return nullptr;
    txBitmap* image = new_record();
    if (!image) return nullptr;
    image->kind = TX_KIND_COMPRESSED;
    image->format = format;
    image->width = width;
    image->height = height;
    image->depth = format == TX_OPT_DXT1 ? 24 : 32;
    image->levels = levels;
    uint64_t total = 0;
    for (int i = 0; i < levels; ++i) {
        if (level_sizes[i] <= 0) {
            std::free(image);
            return nullptr;
        }
        image->level_sizes[i] = level_sizes[i];
        total += static_cast<uint64_t>(level_sizes[i]);
    }
    if (!attach_levels(image, total)) {
        std::free(image);
        return nullptr;
    }
    return image;
}

// Freeing the first level pointer releases all levels, as they share one block. aux_text is not
// freed, so it must point to text the record does not own, such as a literal.
void tlc_free(txBitmap* image) {
    if (!image) return;
    std::free(image->level_data[0]);
    std::free(image);
}

txBitmap* tlc_dup(const txBitmap* image) {
    if (!image || image->levels < 1 || image->levels > TX_MAX_LEVELS) return nullptr;
    // The whole record is copied first, then attach_levels replaces the borrowed level pointers
    // with the copy's own. If that fails only the record is freed, because the pointers in it
    // still belong to the source.
    txBitmap* copy = new_record();
    if (!copy) return nullptr;
    *copy = *image;
    uint64_t total = 0;
    for (int i = 0; i < image->levels; ++i)
        total += static_cast<uint64_t>(std::max(0, image->level_sizes[i]));
    if (!attach_levels(copy, total)) {
        std::free(copy);
        return nullptr;
    }
    for (int i = 0; i < image->levels; ++i)
        if (image->level_sizes[i] > 0)
            std::memcpy(copy->level_data[i], image->level_data[i],
                        static_cast<size_t>(image->level_sizes[i]));
    return copy;
}

// Reverses the rows of every level in place. It returns false only for compressed images with an
// unsuitable height, and then nothing has been changed, so the caller can decode the data and flip
// the pixels instead.
bool tlc_flip_rows(txBitmap* image) {
    if (image->kind == TX_KIND_COMPRESSED) {
        // Whole blocks can only be reordered when every level is a whole
        // number of block rows, or a single partial one.
        for (int i = 0; i < image->levels; ++i) {
            // Heights of 16, 8, 4, 2 and 1 all pass. A height of 12 with a second level fails at
            // 6, where the half-filled block row would have to move to the top.
            const int32_t h = tlc_level_height(image, i);
            if (h > 4 && h % 4 != 0) return false;
        }
        const int bytes = block_bytes(image->format);
        std::vector<uint8_t> row;
        for (int i = 0; i < image->levels; ++i) {
            const int32_t h = tlc_level_height(image, i);
            const size_t blocks_x = static_cast<size_t>(tlc_level_width(image, i) + 3) / 4;
            const size_t blocks_y = static_cast<size_t>(h + 3) / 4;
            const size_t stride = blocks_x * static_cast<size_t>(bytes);
            uint8_t* data = image->level_data[i];
            // A level lower than four rows uses only the first rows of its blocks, and only those
            // are reversed.
            const int rows = std::min(h, 4);
            // Flipping happens in two steps: first the rows inside each block, then the order of
            // the block rows. Both are needed for a full reversal.
            for (size_t b = 0; b < blocks_x * blocks_y; ++b)
                flip_block(data + b * bytes, image->format, rows);
            row.resize(stride);
            // With an odd number of block rows the middle one keeps its place.
            for (size_t y = 0; y < blocks_y / 2; ++y) {
                uint8_t* a = data + y * stride;
                uint8_t* b = data + (blocks_y - 1 - y) * stride;
                std::memcpy(row.data(), a, stride);
                std::memcpy(a, b, stride);
                std::memcpy(b, row.data(), stride);
            }
        }
    } else {
        const int32_t comps = tlc_components(image);
        std::vector<uint8_t> row;
        for (int i = 0; i < image->levels; ++i) {
            const int32_t h = tlc_level_height(image, i);
            // Whole padded rows are exchanged, so the padding moves along with its row.
            const size_t stride = tlc_row_bytes(tlc_level_width(image, i), comps);
            row.resize(stride);
            uint8_t* data = image->level_data[i];
            for (int32_t y = 0; y < h / 2; ++y) {
                uint8_t* a = data + y * stride;
                uint8_t* b = data + (h - 1 - y) * stride;
                std::memcpy(row.data(), a, stride);
                std::memcpy(a, b, stride);
                std::memcpy(b, row.data(), stride);
            }
        }
    }
    // Toggled rather than set, because a second flip restores the first order. Bottom-up images
    // carry 1.
    image->aux2 = image->aux2 ? 0 : 1;
    return true;
}

// Expands every level into a new pixel record in the same row order, which is why aux2 is carried
// over. Returns null for records that are not compressed.
txBitmap* tlc_decompress(const txBitmap* image) {
    if (!image || image->kind != TX_KIND_COMPRESSED) return nullptr;
    const int32_t comps = image->format == TX_OPT_DXT1 ? 3 : 4;
    txBitmap* out = tlc_alloc_pixels(image->width, image->height, comps, image->levels);
    if (!out) return nullptr;
    out->aux1 = image->aux1;
    out->aux2 = image->aux2;
    out->aux_text = image->aux_text;
    const int bytes = block_bytes(image->format);
    // Holds one decoded block: 16 pixels of 4 bytes, whatever the output format.
    uint8_t rgba[64];
    for (int i = 0; i < image->levels; ++i) {
        const int32_t w = tlc_level_width(image, i), h = tlc_level_height(image, i);
        const size_t stride = tlc_row_bytes(w, comps);
        const uint8_t* block = image->level_data[i];
        for (int32_t by = 0; by < h; by += 4) {
            // The block pointer simply runs on, since blocks are stored row by row and a partial
            // block at the edge takes its full size.
            for (int32_t bx = 0; bx < w; bx += 4, block += bytes) {
                if (image->format == TX_OPT_DXT1)
                    tlc_dxt1_block(block, rgba);
                else if (image->format == TX_OPT_DXT3)
                    tlc_dxt3_block(block, rgba);
                else
                    tlc_dxt5_block(block, rgba);
                // Crops blocks that reach past the image. At a width of 6 the second block of a
                // row contributes only two columns.
                for (int y = 0; y < 4 && by + y < h; ++y) {
                    uint8_t* dst = out->level_data[i] + static_cast<size_t>(by + y) * stride +
                                   static_cast<size_t>(bx) * comps;
                    // With three components the copy stops before the alpha byte, which DXT1
                    // decoding always sets to 255.
                    for (int x = 0; x < 4 && bx + x < w; ++x, dst += comps)
                        std::memcpy(dst, rgba + (y * 4 + x) * 4, static_cast<size_t>(comps));
                }
            }
        }
    }
    return out;
}

txBitmap* tlc_to_rgba(const txBitmap* image) {
    if (!image) return nullptr;
    if (image->kind == TX_KIND_COMPRESSED) {
        txBitmap* pixels = tlc_decompress(image);
        // DXT3 and DXT5 already decode to four components and are returned as they are. DXT1
        // yields three and goes through this function once more, after which the intermediate
        // image is freed.
        if (!pixels || tlc_components(pixels) == 4) return pixels;
        txBitmap* rgba = tlc_to_rgba(pixels);
        tlc_free(pixels);
        return rgba;
    }
    const int32_t comps = tlc_components(image);
    txBitmap* out = tlc_alloc_pixels(image->width, image->height, 4, image->levels);
    if (!out) return nullptr;
    out->aux1 = image->aux1;
    out->aux2 = image->aux2;
    out->aux_text = image->aux_text;
    for (int i = 0; i < image->levels; ++i) {
        const int32_t w = tlc_level_width(image, i), h = tlc_level_height(image, i);
        const size_t in_stride = tlc_row_bytes(w, comps), out_stride = tlc_row_bytes(w, 4);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* src = image->level_data[i] + y * in_stride;
            uint8_t* dst = out->level_data[i] + y * out_stride;
            for (int32_t x = 0; x < w; ++x, src += comps, dst += 4) {
                // Grey is repeated in all three colours. Images without alpha become opaque.
                if (comps == 1) {
                    dst[0] = dst[1] = dst[2] = src[0];
                    dst[3] = 255;
                } else {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    dst[3] = comps == 4 ? src[3] : 255;
                }
            }
        }
    }
    return out;
}

// Produces one component per pixel, dropping any alpha. An image that is already grey is
// duplicated, so the caller owns the result in every case.
txBitmap* tlc_to_luminance(const txBitmap* image) {
    if (!image) return nullptr;
    if (image->kind == TX_KIND_COMPRESSED) {
        txBitmap* pixels = tlc_decompress(image);
        if (!pixels) return nullptr;
        txBitmap* out = tlc_to_luminance(pixels);
        tlc_free(pixels);
        return out;
    }
    const int32_t comps = tlc_components(image);
    if (comps == 1) return tlc_dup(image);
    txBitmap* out = tlc_alloc_pixels(image->width, image->height, 1, image->levels);
    if (!out) return nullptr;
    out->aux1 = image->aux1;
    out->aux2 = image->aux2;
    out->aux_text = image->aux_text;
    for (int i = 0; i < image->levels; ++i) {
        const int32_t w = tlc_level_width(image, i), h = tlc_level_height(image, i);
        const size_t in_stride = tlc_row_bytes(w, comps), out_stride = tlc_row_bytes(w, 1);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* src = image->level_data[i] + y * in_stride;
            uint8_t* dst = out->level_data[i] + y * out_stride;
            for (int32_t x = 0; x < w; ++x, src += comps)
                dst[x] = luminance(src);
        }
    }
    return out;
}

// Unlike tlc_to_luminance this keeps the component count and any alpha; only the colours are made
// grey. It works in place on a fresh copy or decoded image, so the source is not changed.
txBitmap* tlc_intensity(const txBitmap* image) {
    if (!image) return nullptr;
    txBitmap* out = image->kind == TX_KIND_COMPRESSED ? tlc_decompress(image) : tlc_dup(image);
    if (!out) return nullptr;
    const int32_t comps = tlc_components(out);
    if (comps < 3) return out;
    for (int i = 0; i < out->levels; ++i) {
        const int32_t w = tlc_level_width(out, i), h = tlc_level_height(out, i);
        const size_t stride = tlc_row_bytes(w, comps);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* p = out->level_data[i] + y * stride;
            // The luminance is computed from all three colours before the first of them is
            // overwritten.
            for (int32_t x = 0; x < w; ++x, p += comps)
                p[0] = p[1] = p[2] = luminance(p);
        }
    }
    return out;
}

// Samples only the largest level and returns an image with a single level, so a mip chain is not
// carried over.
txBitmap* tlc_scale(const txBitmap* image, int32_t width, int32_t height) {
    if (!image || !valid_size(width, height)) return nullptr;
    // The check above limits each side by itself; this one limits their product.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > TL_MAX_PIXELS)
        return nullptr;
    if (image->kind == TX_KIND_COMPRESSED) {
        txBitmap* pixels = tlc_decompress(image);
        if (!pixels) return nullptr;
        txBitmap* out = tlc_scale(pixels, width, height);
        tlc_free(pixels);
        return out;
    }
    const int32_t comps = tlc_components(image);
    txBitmap* out = tlc_alloc_pixels(width, height, comps, 1);
    if (!out) return nullptr;
    out->aux1 = image->aux1;
    out->aux2 = image->aux2;
    out->aux_text = image->aux_text;
    const size_t in_stride = tlc_row_bytes(image->width, comps),
                 out_stride = tlc_row_bytes(width, comps);
    // Bilinear sampling at pixel centres, clamped at the edges.
    for (int32_t y = 0; y < height; ++y) {
        // Maps the centre of an output row to a source position. Going from 4 rows to 2, row 0
        // lands at 0.5 * 4 / 2 - 0.5 = 0.5, halfway between source rows 0 and 1. Going from 2 to 4
        // it lands at -0.25 and is clamped to 0.
        const float fy =
            std::clamp((y + 0.5f) * image->height / height - 0.5f, 0.0f, float(image->height - 1));
        // The position is not negative after clamping, so the cast rounds down. On the last row
        // both indices are the same, which keeps the read inside the image.
        const int32_t y0 = static_cast<int32_t>(fy), y1 = std::min(y0 + 1, image->height - 1);
        const float ty = fy - y0;
        uint8_t* dst = out->level_data[0] + y * out_stride;
        for (int32_t x = 0; x < width; ++x) {
            const float fx =
                std::clamp((x + 0.5f) * image->width / width - 0.5f, 0.0f, float(image->width - 1));
            const int32_t x0 = static_cast<int32_t>(fx), x1 = std::min(x0 + 1, image->width - 1);
            const float tx = fx - x0;
            const uint8_t* r0 = image->level_data[0] + y0 * in_stride;
            const uint8_t* r1 = image->level_data[0] + y1 * in_stride;
            for (int c = 0; c < comps; ++c) {
                // The differences are signed ints, so falling values blend as well as rising ones.
                const float top =
                    r0[x0 * comps + c] + (r0[x1 * comps + c] - r0[x0 * comps + c]) * tx;
                const float bottom =
                    r1[x0 * comps + c] + (r1[x1 * comps + c] - r1[x0 * comps + c]) * tx;
                // The blend lies between the four samples and so within 0..255; adding 0.5 makes
                // the cast round to nearest.
                dst[x * comps + c] = static_cast<uint8_t>(top + (bottom - top) * ty + 0.5f);
            }
        }
    }
    return out;
}

// Converts between RGB and BGR order in place, and a second call undoes the first. Alpha is
// untouched, and compressed or grey images are left as they are.
void tlc_swap_red_blue(txBitmap* image) {
    if (!image || image->kind == TX_KIND_COMPRESSED) return;
    const int32_t comps = tlc_components(image);
    if (comps < 3) return;
    for (int i = 0; i < image->levels; ++i) {
        const int32_t w = tlc_level_width(image, i), h = tlc_level_height(image, i);
        const size_t stride = tlc_row_bytes(w, comps);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* p = image->level_data[i] + y * stride;
            for (int32_t x = 0; x < w; ++x, p += comps)
                std::swap(p[0], p[2]);
        }
    }
}
