// Texture decoding and loading speed, each against a baseline measured in
// the same run:
//   txLoad of a 2048x2048 JPEG   vs TurboJPEG's own decode of the file (goal <= 1.1x)
//   txLoad of a 2048x2048 PNG    vs libpng's own decode of the file    (goal <= 1.2x)
//   tex_load of the JPEG, type 3 (decode, GLU mipmaps, upload) beside the decode alone.
// Baselines read the file and decode it into a fresh buffer of the same
// layout, as txLoad does. Ratios are printed for real and CPU time (the
// main thread's; GL's own threads are not in it): on a busy machine the
// CPU figure is the steadier one for the decoders.
#include "../tests/tl_images.h"
#include "bench_support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

using namespace tl_images;

namespace {

constexpr int SIZE = 2048;
std::string jpeg_path, png_path;

std::string read_file(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        std::fclose(f);
    }
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// A photo-like picture: smooth shading with fine detail on top.
Image picture() {
    Image smooth = smooth_image(SIZE, SIZE, 3);
    const Image detail = busy_image(SIZE, SIZE, 3);
    for (size_t i = 0; i < smooth.px.size(); ++i)
        smooth.px[i] = static_cast<uint8_t>(smooth.px[i] * 7 / 8 + (detail.px[i] & 31));
    return smooth;
}

size_t stride(int w, int comps) {
    return (static_cast<size_t>(w) * comps + 3) & ~size_t{3};
}

void BM_JpegTurboJpeg(benchmark::State& state) {
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
        const std::string bytes = read_file(jpeg_path);
        int w = 0, h = 0, sub = 0, cs = 0;
        tjDecompressHeader3(tj, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w,
                            &h, &sub, &cs);
        auto* out = static_cast<uint8_t*>(std::malloc(stride(w, 3) * h));
        tjDecompress2(tj, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, w,
                      static_cast<int>(stride(w, 3)), h, TJPF_RGB, 0);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    tjDestroy(tj);
}

void BM_JpegTxLoad(benchmark::State& state) {
    for (auto _ : state) {
        txBitmap* image = tl.txLoad(jpeg_path.c_str());
        if (!image) state.SkipWithError("txLoad failed");
        benchmark::DoNotOptimize(image);
        tl.txFree(&image);
    }
}

void png_read(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<std::pair<const std::string*, size_t>*>(png_get_io_ptr(png));
    std::memcpy(out, src->first->data() + src->second, count);
    src->second += count;
}

void BM_PngLibpng(benchmark::State& state) {
    for (auto _ : state) {
        const std::string bytes = read_file(png_path);
        std::pair<const std::string*, size_t> src{&bytes, 8};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &src, png_read);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        auto* out = static_cast<uint8_t*>(std::malloc(stride(static_cast<int>(w), 3) * h));
        std::vector<png_bytep> rows(h);
        for (png_uint_32 y = 0; y < h; ++y)
            rows[y] = out + y * stride(static_cast<int>(w), 3);
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
}

void BM_PngTxLoad(benchmark::State& state) {
    for (auto _ : state) {
        txBitmap* image = tl.txLoad(png_path.c_str());
        if (!image) state.SkipWithError("txLoad failed");
        benchmark::DoNotOptimize(image);
        tl.txFree(&image);
    }
}

void BM_JpegTexLoadType3(benchmark::State& state) {
    for (auto _ : state) {
        const uint32_t name = tex_load(jpeg_path, 3);
        if (!name) state.SkipWithError("tex_load failed");
        gl.Finish();
        tex_release(name); // deleted: the next round decodes and uploads again
    }
}

BENCHMARK(BM_JpegTurboJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegTxLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngTxLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegTexLoadType3)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios printed last.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    void ratio(const char* label, const std::string& a, const std::string& b,
               const char* goal) const {
        if (!times.count(a) || !times.count(b)) return;
        std::printf("%-38s real %.3fx  cpu %.3fx  %s\n", label,
                    times.at(a).first / times.at(b).first, times.at(a).second / times.at(b).second,
                    goal);
    }
    std::map<std::string, std::pair<double, double>> times; // real, cpu
};

} // namespace

int main(int argc, char** argv) {
    if (!bench_start_gl(argc, argv, 256, 192, "bench_textures")) return 1;

    const std::string dir = "/tmp/vantry-bench-textures-" + std::to_string(getpid());
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
    jpeg_path = dir + "/picture.jpg";
    png_path = dir + "/picture.png";
    const Image image = picture();
    write_file(jpeg_path, jpeg_file(image, 90));
    write_file(png_path, libpng_file(image, 8, false, false));

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (same run):\n");
    reporter.ratio("txLoad JPEG / TurboJPEG decode", "BM_JpegTxLoad", "BM_JpegTurboJpeg",
                   "(goal <= 1.1x)");
    reporter.ratio("txLoad PNG / libpng decode", "BM_PngTxLoad", "BM_PngLibpng", "(goal <= 1.2x)");
    reporter.ratio("tex_load JPEG type 3 / txLoad JPEG", "BM_JpegTexLoadType3", "BM_JpegTxLoad",
                   "(decode + mipmaps + upload vs decode)");
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) return 1;
    return 0;
}
