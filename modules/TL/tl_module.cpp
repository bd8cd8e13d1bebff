// The texture loader module "TL": the C exports that the engine's binding
// resolves by name, over the decoders of tl_codec.
//
// Options (txOptions):
//   3       row order: 0 (default) stores the picture's bottom row first,
//           OpenGL's own order, which puts texture coordinate t = 0 at the
//           picture's bottom edge; 1 stores the top row first, so t = 0 is
//           the top edge. The demo sets 1: its interface layers give their
//           rectangles' top edges t = 0, and its scenes' texture
//           coordinates follow the same convention.
//   0x83F0  1: OpenGL accepts DXT1 data, hand it over compressed; 0: decode
//   0x83F2  the same for DXT3
//   0x83F3  the same for DXT5
// txOptions returns the option's previous value, -1 for an unknown option.
//
// txLoad returns null when the file cannot be read or decoded; txGetResult
// then gives the reason (TL_ERR_* in tl_codec.h) and txGetError its text.
// txSave(format, name, image) writes level 0 as PNG (format 0) or TGA (1)
// and returns 0 or an error code.
//
// The module keeps one state record (options and the last result); it is
// meant for one thread at a time.
#include "tl_codec.h"

#include <string>

#define TL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t TL_VERSION = 0x0100; // 1.0

struct TlState {
    TlOptions options;
    TlResult last;
};
TlState state;

txBitmap* note(txBitmap* image, const char* failure) {
    state.last = image ? TlResult{} : TlResult{TL_ERR_MEMORY, failure};
    return image;
}

bool valid(const txBitmap* image) {
    return image && image->levels >= 1 && image->levels <= TX_MAX_LEVELS && image->level_data[0];
}

} // namespace

TL_EXPORT int32_t txInit(int32_t) {
    state = TlState{};
    return 0;
}

TL_EXPORT int32_t txGetResult() {
    return state.last.code;
}

// The text of the last failure ("" after a success).
TL_EXPORT const char* txGetError() {
    return state.last.text.c_str();
}

TL_EXPORT int32_t txGetVersion() {
    return TL_VERSION;
}

TL_EXPORT int32_t txOptions(int32_t option, int32_t value) {
    bool* flag = nullptr;
    switch (option) {
    case TX_OPT_FLIP_ROWS: {
        const int32_t previous = state.options.bottom_up ? 0 : 1;
        state.options.bottom_up = value == 0;
        return previous;
    }
    case TX_OPT_DXT1:
        flag = &state.options.dxt1;
        break;
    case TX_OPT_DXT3:
        flag = &state.options.dxt3;
        break;
    case TX_OPT_DXT5:
        flag = &state.options.dxt5;
        break;
    default:
        return -1;
    }
    const int32_t previous = *flag ? 1 : 0;
    *flag = value != 0;
    return previous;
}

TL_EXPORT txBitmap* txLoad(const char* file_name) {
    std::string bytes;
    if (!tlc_read_file(file_name, bytes, state.last)) return nullptr;
    return tlc_decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                      state.options, state.last);
}

TL_EXPORT int32_t txSave(int32_t format, const char* file_name, txBitmap* image) {
    if (!valid(image)) {
        state.last = {TL_ERR_ARGUMENT, "nothing to save"};
        return TL_ERR_ARGUMENT;
    }
    return tlc_save(format, file_name, image, state.last);
}

TL_EXPORT void txFree(txBitmap** image) {
    if (!image) return;
    tlc_free(*image);
    *image = nullptr;
}

TL_EXPORT int32_t txGetDepth(const txBitmap* image) {
    return image ? image->depth : 0;
}

TL_EXPORT txBitmap* txDup(const txBitmap* image) {
    return valid(image) ? note(tlc_dup(image), "cannot copy the image") : nullptr;
}

// A 32-bit RGBA copy (alpha 255 where the image has none).
TL_EXPORT txBitmap* tx24to32(const txBitmap* image) {
    return valid(image) ? note(tlc_to_rgba(image), "cannot convert the image") : nullptr;
}

// An 8-bit luminance copy (one component per pixel).
TL_EXPORT txBitmap* tx24to8(const txBitmap* image) {
    return valid(image) ? note(tlc_to_luminance(image), "cannot convert the image") : nullptr;
}

// A copy whose colour is replaced by its luminance (alpha kept).
TL_EXPORT txBitmap* txIntensity(const txBitmap* image) {
    return valid(image) ? note(tlc_intensity(image), "cannot convert the image") : nullptr;
}

// A bilinear copy of level 0 at the given size.
TL_EXPORT txBitmap* txScale(const txBitmap* image, int32_t width, int32_t height) {
    return valid(image) ? note(tlc_scale(image, width, height), "cannot scale the image") : nullptr;
}

// Swaps the first and third component of every pixel in place.
TL_EXPORT void txBGR2RGB(txBitmap* image) {
    if (valid(image)) tlc_swap_red_blue(image);
}

TL_EXPORT uint8_t* txGetImage(const txBitmap* image, int32_t level) {
    if (!valid(image) || level < 0 || level >= image->levels) return nullptr;
    return image->level_data[level];
}

TL_EXPORT int32_t txGetImageSize(const txBitmap* image, int32_t level) {
    if (!valid(image) || level < 0 || level >= image->levels) return 0;
    return image->level_sizes[level];
}
