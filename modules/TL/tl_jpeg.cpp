// JPEG files through libjpeg-turbo's TurboJPEG interface, decoded straight
// into the image in the wanted row order. Warnings (for example a file cut
// short, whose missing part decodes grey) keep the image; errors drop it.
#include "tl_codec.h"

#include <turbojpeg.h>

namespace {

txBitmap* fail(TlResult& result, int32_t code, const char* text) {
    result.code = code;
    result.text = text;
    return nullptr;
}

// One decompressor per thread, made on first use.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

tjhandle decompressor() {
    thread_local Decompressor one;
    return one.handle;
}

} // namespace

txBitmap* tlc_decode_jpeg(std::span<const uint8_t> bytes, const TlOptions& options,
                          TlResult& result) {
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
        return fail(result, TL_ERR_FORMAT, "not a JPEG file");
    tjhandle tj = decompressor();
    if (!tj) return fail(result, TL_ERR_MEMORY, "JPEG decoder could not start");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                            &height, &subsampling, &colourspace) != 0)
        return fail(result, TL_ERR_CORRUPT, "JPEG header corrupt");
    if (width < 1 || height < 1) return fail(result, TL_ERR_CORRUPT, "JPEG header corrupt");
    if (width > TL_MAX_DIMENSION || height > TL_MAX_DIMENSION ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > options.max_pixels)
        return fail(result, TL_ERR_TOO_LARGE, "JPEG dimensions out of range");
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
        return fail(result, TL_ERR_UNSUPPORTED, "JPEG: CMYK images are not supported");

    txBitmap* image = tlc_alloc_pixels(width, height, 3, 1);
    if (!image) return fail(result, TL_ERR_MEMORY, "out of memory");
    image->aux1 = TL_SOURCE_JPEG;
    image->aux2 = options.bottom_up ? 1 : 0;
    image->aux_text = "JPEG";
    // LIMITSCANS refuses progressive files with absurd scan counts, which
    // would otherwise take minutes to decode.
    const int flags = TJFLAG_LIMITSCANS | (options.bottom_up ? TJFLAG_BOTTOMUP : 0);
    const int pitch = static_cast<int>(tlc_row_bytes(width, 3));
    if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()),
                      image->level_data[0], width, pitch, height, TJPF_RGB, flags) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING) {
        tlc_free(image);
        return fail(result, TL_ERR_CORRUPT, "JPEG data corrupt");
    }
    return image;
}
