// The texture loader's decoders and image operations as plain functions,
// shared by the module (TL.so), its fuzz targets and its tests.
//
// Images come out as txBitmap records (src/runtime/tl.h):
// - uncompressed pixels: kind TX_KIND_PIXELS, format 0 = RGB (depth 24) or
//   1 = RGBA (depth 32); every row of every level starts on a 4-byte
//   boundary (OpenGL's default unpack alignment), so an RGB row of width w
//   takes (3w + 3) & ~3 bytes;
// - DXT data handed over as it is: kind TX_KIND_COMPRESSED, format the GL
//   internal format (0x83F0 DXT1 as RGB, 0x83F2 DXT3, 0x83F3 DXT5), depth
//   24 for DXT1 and 32 for DXT3/DXT5, one entry per stored level.
// Row order: by default rows are stored bottom row first, OpenGL's order
// (texture coordinate t = 0 at the picture's bottom edge); with option 3 set
// to 1 the top row comes first (t = 0 at the top edge, as the interface
// layers map their rectangles). aux2 records which (1 = bottom first).
// aux1 holds the source format (TL_SOURCE_*), aux_text its name.
#pragma once

#include "runtime/tl.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr int32_t TX_KIND_PIXELS = 1;

// Caps on what a file may ask for; anything larger is refused before any
// allocation. TL_MAX_PIXELS is the pixel budget of a picture's first level
// (the reference states it); each decoder also checks the size it reads
// against the bytes of the file before it allocates the picture.
constexpr int32_t TL_MAX_DIMENSION = 16384;
constexpr uint64_t TL_MAX_PIXELS = 8192ull * 8192ull;
constexpr uint64_t TL_MAX_FILE_BYTES = 512ull << 20;

// Results (txGetResult): 0 is success.
enum : int32_t {
    TL_OK = 0,
    TL_ERR_OPEN = 1,        // file missing or unreadable
    TL_ERR_FORMAT = 2,      // not a format the loader knows
    TL_ERR_CORRUPT = 3,     // truncated or inconsistent data
    TL_ERR_UNSUPPORTED = 4, // a known format in a variant the loader does not decode
    TL_ERR_TOO_LARGE = 5,   // beyond the dimension, pixel or file caps
    TL_ERR_MEMORY = 6,
    TL_ERR_WRITE = 7, // txSave could not write the file
    TL_ERR_ARGUMENT = 8,
};

enum : int32_t {
    TL_SOURCE_NONE = 0,
    TL_SOURCE_JPEG = 1,
    TL_SOURCE_PNG = 2,
    TL_SOURCE_TGA = 3,
    TL_SOURCE_BMP = 4,
    TL_SOURCE_DDS = 5,
};

// txSave formats.
enum : int32_t {
    TL_SAVE_PNG = 0,
    TL_SAVE_TGA = 1,
};

struct TlOptions {
    bool dxt1 = false, dxt3 = false, dxt5 = false; // GL accepts this DXT data
    bool bottom_up = true;                         // option 3 = 0
    uint64_t max_pixels = TL_MAX_PIXELS;           // per level 0
};

struct TlResult {
    int32_t code = TL_OK;
    std::string text; // what went wrong, for txGetError
};

// Decoding. Null on failure with `result` filled in.
txBitmap* tlc_decode(std::span<const uint8_t> bytes, const TlOptions& options, TlResult& result);
txBitmap* tlc_decode_jpeg(std::span<const uint8_t> bytes, const TlOptions& options,
                          TlResult& result);
txBitmap* tlc_decode_png(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result);
txBitmap* tlc_decode_tga(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result);
txBitmap* tlc_decode_bmp(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result);
txBitmap* tlc_decode_dds(std::span<const uint8_t> bytes, const TlOptions& options,
                         TlResult& result);

// Reads a whole file (exact name first, then with '\' as '/' and each
// component matched without regard to case). False with `result` set.
bool tlc_read_file(const char* name, std::string& bytes, TlResult& result);

// One 4x4 block of DXT data to RGBA (16 pixels, row by row).
void tlc_dxt1_block(const uint8_t* block, uint8_t* rgba);
void tlc_dxt3_block(const uint8_t* block, uint8_t* rgba);
void tlc_dxt5_block(const uint8_t* block, uint8_t* rgba);

// Image records. The record and all its levels are freed by tlc_free.
// Allocates an uncompressed image with `levels` levels halving from w x h
// (components 1, 3 or 4), rows padded to 4 bytes, pixels zeroed. Null when
// out of memory.
txBitmap* tlc_alloc_pixels(int32_t width, int32_t height, int32_t components, int32_t levels);
// Allocates a compressed image whose level sizes are given.
txBitmap* tlc_alloc_compressed(int32_t width, int32_t height, int32_t format, int32_t levels,
                               const int32_t* level_sizes);
void tlc_free(txBitmap* image);
txBitmap* tlc_dup(const txBitmap* image);

// Helpers over uncompressed images.
int32_t tlc_components(const txBitmap* image); // depth / 8
size_t tlc_row_bytes(int32_t width, int32_t components);
int32_t tlc_level_width(const txBitmap* image, int level);
int32_t tlc_level_height(const txBitmap* image, int level);
// Reverses the row order of every level in place and toggles aux2. False
// (image unchanged) for DXT data whose level heights are not whole blocks.
bool tlc_flip_rows(txBitmap* image);
// Decodes a compressed image to uncompressed pixels (all its levels), in
// the same row order. Null when out of memory or not compressed.
txBitmap* tlc_decompress(const txBitmap* image);

// Conversions (new images; null on failure).
txBitmap* tlc_to_rgba(const txBitmap* image);      // adds alpha 255
txBitmap* tlc_to_luminance(const txBitmap* image); // one channel
txBitmap* tlc_intensity(const txBitmap* image);    // colour -> luminance, same layout
txBitmap* tlc_scale(const txBitmap* image, int32_t width, int32_t height); // base level, bilinear
void tlc_swap_red_blue(txBitmap* image);

// Writes level 0 as PNG or TGA, top row first in the file whatever the
// image's row order. Returns TL_OK or an error.
int32_t tlc_save(int32_t format, const char* name, const txBitmap* image, TlResult& result);
