// libFuzzer target: PNG files through the texture loader's PNG decoder.
#include "fuzz_tl.h"

using namespace tl_images;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_tl::write_seeds({
        {"rgb.png", stb_png(busy_image(5, 3, 3))},
        {"grey.png", stb_png(busy_image(4, 4, 1))},
        {"rgba16-interlaced.png", libpng_file(busy_image(4, 3, 4), 16, false)},
        {"palette.png", libpng_file(busy_image(3, 3, 3), 8, true)},
        // Headers that declare far more than the bytes hold (within the
        // targets' 1M pixels): the checks before allocation.
        {"claims-1024.png", claimed_size_file(Claim::png_rgb, 1024, 1024)},
        {"claims-1024-1bit.png", claimed_size_file(Claim::png_1bit, 1024, 1024)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_tl::run(tlc_decode_png, data, size);
    return 0;
}
