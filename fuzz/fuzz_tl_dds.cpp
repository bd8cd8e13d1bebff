// libFuzzer target: DDS files through the texture loader's DDS decoder.
#include "fuzz_tl.h"

using namespace tl_images;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Image rgba = smooth_image(8, 8, 4);
    fuzz_tl::write_seeds({
        {"dxt1.dds", dxt_dds(rgba, DDS_FOURCC_DXT1, 4)},
        {"dxt3.dds", dxt_dds(rgba, DDS_FOURCC_DXT3, 4)},
        {"dxt5.dds", dxt_dds(smooth_image(8, 6, 4), DDS_FOURCC_DXT5, 3)},
        {"bgra.dds", bgra_dds(busy_image(4, 4, 4), 3)},
        {"bgr.dds", bgra_dds(busy_image(3, 2, 3), 1)},
        // Headers that declare far more than the bytes hold (within the
        // targets' 1M pixels): the checks before allocation.
        {"claims-1024-dxt1.dds", claimed_size_file(Claim::dds_dxt1, 1024, 1024)},
        {"claims-1024-bgra.dds", claimed_size_file(Claim::dds_bgra, 1024, 1024)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_tl::run(tlc_decode_dds, data, size);
    return 0;
}
