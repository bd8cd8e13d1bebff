// The texture loader module "TL" (modules/TL.so): its image record, its C
// interface, and the binding that loads it in init slot 4.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int TX_MAX_LEVELS = 13;
constexpr int32_t TX_KIND_COMPRESSED = 5;

// The decoded image. Owned by the module; released with txFree.
// Field order is fixed; pointers are native.
struct txBitmap {
    int32_t kind;   // 5: compressed with its own levels; else uncompressed pixels
    int32_t format; // compressed: GL internal format; else 0 = RGB, non-zero = RGBA
    int32_t aux1;
    int32_t aux2;
    int32_t width;  // level 0
    int32_t height; // level 0
    int32_t depth;  // bits per pixel
    int32_t levels; // stored levels, 1 for a base level only
    const char* aux_text;
    int32_t level_sizes[TX_MAX_LEVELS];
    uint8_t* level_data[TX_MAX_LEVELS];
};

// Options of txOptions.
// Row order: 0 (default) bottom row first, OpenGL's order (t = 0 at the
// picture's bottom edge); 1 top row first (t = 0 at the top edge, where the
// interface layers put it). The driver sets 1.
constexpr int32_t TX_OPT_FLIP_ROWS = 3;
constexpr int32_t TX_OPT_DXT1 = 0x83F0;
constexpr int32_t TX_OPT_DXT3 = 0x83F2;
constexpr int32_t TX_OPT_DXT5 = 0x83F3;

extern "C" {
using txGetResult_fn = int32_t (*)();
using txGetVersion_fn = int32_t (*)();
using txFree_fn = void (*)(txBitmap** image);
using txGetDepth_fn = int32_t (*)(const txBitmap* image);
using txDup_fn = txBitmap* (*)(const txBitmap* image);
using tx24to32_fn = txBitmap* (*)(const txBitmap* image);
using tx24to8_fn = txBitmap* (*)(const txBitmap* image);
using txIntensity_fn = txBitmap* (*)(const txBitmap* image);
using txScale_fn = txBitmap* (*)(const txBitmap* image, int32_t width, int32_t height);
using txOptions_fn = int32_t (*)(int32_t option, int32_t value);
using txBGR2RGB_fn = void (*)(txBitmap* image);
using txGetImage_fn = uint8_t* (*)(const txBitmap* image, int32_t level);
using txGetImageSize_fn = int32_t (*)(const txBitmap* image, int32_t level);
using txInit_fn = int32_t (*)(int32_t flags);
using txLoad_fn = txBitmap* (*)(const char* file_name);
using txSave_fn = int32_t (*)(int32_t format, const char* file_name, txBitmap* image);
}

// The resolved exports (null while the module is not loaded).
struct TlApi {
    txGetResult_fn txGetResult;
    txGetVersion_fn txGetVersion;
    txFree_fn txFree;
    txGetDepth_fn txGetDepth;
    txDup_fn txDup;
    tx24to32_fn tx24to32;
    tx24to8_fn tx24to8;
    txIntensity_fn txIntensity;
    txScale_fn txScale;
    txOptions_fn txOptions;
    txBGR2RGB_fn txBGR2RGB;
    txGetImage_fn txGetImage;
    txGetImageSize_fn txGetImageSize;
    txInit_fn txInit;
    txLoad_fn txLoad;
    txSave_fn txSave;
};
extern TlApi tl;

void tl_bind();   // init slot 4: loads "TL"; missing: logged, SYS_InitFailed
void tl_unbind(); // exit slot 4
void tl_register();
bool tl_loaded();

// txLoad / txSave with the file name as a short string.
txBitmap* tl_load_file(std::string_view name);
int32_t tl_save_file(int32_t format, std::string_view name, txBitmap* image);
// txOptions when the module is loaded; 0 otherwise.
int32_t tl_options(int32_t option, int32_t value);
