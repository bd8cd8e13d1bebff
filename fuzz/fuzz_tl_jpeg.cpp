// libFuzzer target: JPEG files through the texture loader's JPEG decoder.
#include "fuzz_tl.h"

using namespace tl_images;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_tl::write_seeds({
        {"rgb.jpg", jpeg_file(smooth_image(16, 8, 3), 80)},
        {"odd.jpg", jpeg_file(busy_image(5, 3, 3), 50)},
        {"progressive.jpg", jpeg_file(smooth_image(16, 8, 3), 80, TJFLAG_PROGRESSIVE)},
        // Headers that declare far more than the bytes hold (within the
        // targets' 1M pixels): the checks before allocation.
        {"claims-1024.jpg", claimed_size_file(Claim::jpeg, 1024, 1024)},
        {"claims-1024-progressive.jpg", claimed_size_file(Claim::jpeg_progressive, 1024, 1024)},
        {"claims-1024-arithmetic.jpg", claimed_size_file(Claim::jpeg_arithmetic, 1024, 1024)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_tl::run(tlc_decode_jpeg, data, size);
    return 0;
}
