// libFuzzer target: TGA files through the texture loader's TGA decoder.
#include "fuzz_tl.h"

using namespace tl_images;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Image rgb = busy_image(5, 3, 3), rgba = busy_image(4, 4, 4);
    fuzz_tl::write_seeds({
        {"raw24.tga", tga_file(rgb, false, false, false)},
        {"rle32-top-right.tga", tga_file(rgba, true, true, true)},
        {"rle24.tga", stb_tga(smooth_image(16, 2, 3), true)},
        {"raw32.tga", stb_tga(rgba, false)},
        // Headers that declare far more than the bytes hold (within the
        // targets' 1M pixels): the checks before allocation.
        {"claims-1024.tga", claimed_size_file(Claim::tga, 1024, 1024)},
        {"claims-1024-rle.tga", claimed_size_file(Claim::tga_rle, 1024, 1024)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_tl::run(tlc_decode_tga, data, size);
    return 0;
}
