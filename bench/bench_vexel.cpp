// Scene engine benchmarks, each reporting a ratio against a baseline
// measured in the same run:
//   - loading a generated scene of 1 million vertices against reading the
//     same file and copying its arrays (goal: ratio at most 1.5);
//   - the neighbour search at 20 000 faces against the pairwise search on
//     the same mesh (goal: at least 300 times faster), and its rate at
//     1 million faces (goal: at least 10 million faces per second);
//   - track evaluation by binary search against the scan, at 13, 64 and
//     1800 keys (below 64 both take the scan).
#include "../tests/vexel_fixture.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"
// The neighbour search is measured through its job record.
#include "vexel/vxl_local.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

using namespace vxl_fixture;

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Four objects of 250 000 vertices (a 500 x 500 torus each, 500 000 faces),
// with normals and texture coordinates: 1 million vertices, ~105 MB.
const std::string& big_scene_path() {
    static std::string path;
    if (!path.empty()) return path;
    path = "/tmp/vantry-bench-" + std::to_string(getpid()) + "-scene.vxl";
    Scene fs;
    _VXL_SCENE& s = fs.scene;
    s.name.set("bench");
    s.material_count = 1;
    s.materials = fs.make<_VXL_MATERIAL>(1);
    s.object_count = 4;
    s.objects = fs.make<_VXL_OBJECT>(4);
    const int32_t w = 500, h = 500;
    std::vector<_VXL_VECTOR> v(static_cast<size_t>(w) * h);
    std::vector<_VXL_TEXTCOORD> uv(v.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            v[static_cast<size_t>(y) * w + x] = {float(x), float(y), float((x * y) % 7)};
            uv[static_cast<size_t>(y) * w + x] = {x / float(w), y / float(h)};
        }
    const std::vector<_VXL_FACE> faces = torus_faces(w, h);
    const std::vector<_VXL_FACE> none(faces.size(), _VXL_FACE{-1, -1, -1});
    for (int i = 0; i < 4; ++i) {
        _VXL_OBJECT& o = s.objects[i];
        o.name.set("part" + std::to_string(i));
        o.vertex_count = w * h;
        o.face_count = static_cast<int32_t>(faces.size());
        o.has_normals = o.has_uvs = 1;
        o.vertices = fs.keep(v);
        o.normals = o.vertices;
        o.uvs = fs.keep(uv);
        o.faces = fs.keep(faces);
        o.source_faces = o.faces;
        o.neighbours = fs.keep(none);
    }
    vxl_save_scene(s, path);
    std::atexit([] { std::remove(path.c_str()); });
    return path;
}

std::vector<std::byte> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::vector<std::byte> bytes(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return bytes;
}

// The baseline: the file read whole, each array chunk copied into its own
// block.
void read_and_copy(const std::string& path, std::vector<void*>& blocks) {
    const std::vector<std::byte> bytes = read_file(path);
    size_t pos = 0;
    while (pos + 20 <= bytes.size()) {
        int32_t size;
        std::memcpy(&size, bytes.data() + pos + 8, 4);
        if (size > 256) {
            void* b = std::malloc(static_cast<size_t>(size));
            std::memcpy(b, bytes.data() + pos + 20, static_cast<size_t>(size));
            blocks.push_back(b);
        }
        pos += 20 + static_cast<size_t>(size);
    }
}

void BM_LoadVsReadAndCopy(benchmark::State& state) {
    const std::string& path = big_scene_path();
    double load_ms = 0, copy_ms = 0;
    for (auto _ : state) {
        std::vector<void*> blocks;
        auto t0 = Clock::now();
        read_and_copy(path, blocks);
        copy_ms += ms_since(t0);
        for (void* b : blocks)
            std::free(b);

        _VXL_SCENE s{};
        t0 = Clock::now();
        if (!vxl_read_scene_file(s, path, nullptr))
            state.SkipWithError("the scene file cannot be read");
        load_ms += ms_since(t0);
        benchmark::DoNotOptimize(s.objects);
        vxl_discard_scene(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_copy_ms"] = copy_ms / n;
    state.counters["load_ms"] = load_ms / n;
    state.counters["load_vs_copy"] = load_ms / copy_ms;
}
BENCHMARK(BM_LoadVsReadAndCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

void run_fast(const std::vector<_VXL_FACE>& faces, std::vector<_VXL_FACE>& out,
              vxl_neighbour_job& job) {
    job.source_faces = faces.data();
    job.face_count = static_cast<int32_t>(faces.size());
    job.neighbours = out.data();
    vxl_find_neighbours_job(job);
}

void BM_NeighboursVsPairwise20k(benchmark::State& state) {
    const std::vector<_VXL_FACE> faces = torus_faces(100, 100); // 20 000 faces
    std::vector<_VXL_FACE> slow_out(faces.size()), out(faces.size());
    auto t0 = Clock::now();
    quadratic_neighbours(faces.data(), static_cast<int32_t>(faces.size()), slow_out.data());
    const double pairwise_ms = ms_since(t0);
    vxl_neighbour_job job;
    double fast_ms = 0;
    for (auto _ : state) {
        t0 = Clock::now();
        run_fast(faces, out, job);
        fast_ms += ms_since(t0);
    }
    if (std::memcmp(out.data(), slow_out.data(), out.size() * sizeof(_VXL_FACE)) != 0)
        state.SkipWithError("the tables differ");
    fast_ms /= static_cast<double>(state.iterations());
    state.counters["pairwise_ms"] = pairwise_ms;
    state.counters["fast_ms"] = fast_ms;
    state.counters["speedup"] = pairwise_ms / fast_ms;
}
BENCHMARK(BM_NeighboursVsPairwise20k)->Unit(benchmark::kMillisecond);

// 1 million faces in mesh order, and shuffled.
void BM_Neighbours1M(benchmark::State& state) {
    std::vector<_VXL_FACE> faces = torus_faces(1000, 500);
    if (state.range(0)) std::shuffle(faces.begin(), faces.end(), std::mt19937(7));
    std::vector<_VXL_FACE> out(faces.size());
    vxl_neighbour_job job;
    for (auto _ : state)
        run_fast(faces, out, job);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(faces.size()));
    state.counters["Mfaces_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                            static_cast<double>(faces.size()) / 1e6,
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Neighbours1M)->Arg(0)->Arg(1)->ArgNames({"shuffled"})->Unit(benchmark::kMillisecond);

// A position track of `keys` keys one unit of time apart (an imported
// animation at 30 keys a second holds 1800 a minute), evaluated at 1000
// times spread over it: the binary search of a sorted track against the
// scan from the end, in the same run.
void BM_TrackEvaluation(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    std::vector<_VXL_KEYVECTOR> track(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        track[static_cast<size_t>(i)] = {i, float(i), float(i % 7), 0};
    const auto run = [&](bool sorted) {
        const auto t0 = Clock::now();
        float sum = 0;
        for (int k = 0; k < 1000; ++k)
            sum += vxl_linear_at(track.data(), count, float(count) * k / 1000.0f + 0.5f, sorted).y;
        benchmark::DoNotOptimize(sum);
        return ms_since(t0);
    };
    double scan = 0, search = 0;
    for (auto _ : state) {
        scan += run(false);
        search += run(true);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["scan_us_per_1000"] = 1000 * scan / n;
    state.counters["search_us_per_1000"] = 1000 * search / n;
    state.counters["search_vs_scan"] = search / scan;
}
BENCHMARK(BM_TrackEvaluation)->Arg(13)->Arg(64)->Arg(1800)->ArgNames({"keys"});

} // namespace

int main(int argc, char** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // the loader logs every load
    runtime_start(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
