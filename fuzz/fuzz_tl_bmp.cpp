// libFuzzer target: BMP files through the texture loader's BMP decoder.
#include "fuzz_tl.h"

using namespace tl_images;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_tl::write_seeds({
        {"rgb24.bmp", stb_bmp(busy_image(5, 3, 3))},
        {"rgba32.bmp", stb_bmp(busy_image(3, 3, 4))},
        {"pal8-top-down.bmp", bmp8_file(busy_image(5, 2, 1), true)},
        // Headers that declare far more than the bytes hold (within the
        // targets' 1M pixels): the checks before allocation.
        {"claims-1024.bmp", claimed_size_file(Claim::bmp_24bit, 1024, 1024)},
        {"claims-1024-1bit.bmp", claimed_size_file(Claim::bmp_1bit, 1024, 1024)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_tl::run(tlc_decode_bmp, data, size);
    return 0;
}
