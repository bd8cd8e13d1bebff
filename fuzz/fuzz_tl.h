// Shared body of the texture loader's fuzz targets (fuzz_tl_<format>.cpp):
// each input is decoded in-process by one decoder with both row orders and
// with DXT handed over or decoded, and the image's levels are walked and
// freed. Level 0 is capped at 1M pixels so one input stays small.
#pragma once

#include "tl_codec.h"

#include "../tests/tl_images.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_tl {

using Decoder = txBitmap* (*)(std::span<const uint8_t>, const TlOptions&, TlResult&);

inline void write_seed(const char* dir, const std::string& name, const std::string& bytes) {
    const std::string path = std::string(dir) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Writes the seeds into $VANTRY_FUZZ_SEED_DIR when it is set.
inline void write_seeds(const std::vector<std::pair<std::string, std::string>>& seeds) {
    const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR");
    if (!dir) return;
    for (const auto& [name, bytes] : seeds)
        write_seed(dir, name, bytes);
}

inline void run(Decoder decode, const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    for (int variant = 0; variant < 2; ++variant) {
        TlOptions options;
        options.bottom_up = variant == 1;
        options.dxt1 = options.dxt3 = options.dxt5 = variant == 1;
        options.max_pixels = 1u << 20;
        TlResult result;
        txBitmap* image = decode(bytes, options, result);
        if (!image) {
            if (result.code == TL_OK) std::abort(); // a failure must say why
            continue;
        }
        // Touch every byte of every level, so a short level is an overrun.
        unsigned sum = 0;
        for (int i = 0; i < image->levels; ++i)
            for (int32_t b = 0; b < image->level_sizes[i]; ++b)
                sum += image->level_data[i][b];
        if (image->kind == TX_KIND_COMPRESSED) {
            txBitmap* pixels = tlc_decompress(image);
            tlc_free(pixels);
        }
        tlc_free(image);
        if (sum == 0xFFFFFFFFu) std::printf("%u\n", sum); // keep the walk
    }
}

} // namespace fuzz_tl
