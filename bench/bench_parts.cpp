// Every part of the default demo rendered in-process at 1024x768: every
// 20th project-time step of each of the six projects, each frame finished
// with glFinish and timed, the faster of two tries counting (so that other
// programs on a shared machine disturb the figures less). Reported per
// part: the median and 95th-percentile frame time. This isolates the GL
// work of the projects (no sound mix, no present) for before/after
// comparisons of content: run it against two staged data folders with
// VANTRY_STAGE. VANTRY_BENCH_FRAMES=1 prints every frame's times on stderr.
#include "bench_support.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process (the renderer's threads included).
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct FrameCost {
    double wall_ms, cpu_ms;
};

FrameCost frame_cost(ZEP_Project& p, float time) {
    gl.Viewport(0, 0, 1024, 768);
    const double c0 = cpu_ms();
    const auto t0 = Clock::now();
    demo_reset_frame_state();
    zep_render_frame(p, time);
    gl.Finish();
    return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), cpu_ms() - c0};
}

void BM_PartFrames(benchmark::State& state) {
    const int part = static_cast<int>(state.range(0));
    if (part >= static_cast<int>(demo_assets.projects.size())) {
        state.SkipWithError("no such part");
        return;
    }
    ZEP_Project& p = demo_assets.projects[static_cast<size_t>(part)];
    const bool verbose = std::getenv("VANTRY_BENCH_FRAMES") != nullptr;
    std::vector<double> ms, cpu;
    for (auto _ : state) {
        ms.clear();
        cpu.clear();
        for (int t = 0; t <= 1000; t += 20) {
            const float time = static_cast<float>(t) + 0.5f;
            FrameCost best{1e30, 1e30};
            for (int k = 0; k < 2; ++k) {
                const FrameCost c = frame_cost(p, time);
                best = {std::min(best.wall_ms, c.wall_ms), std::min(best.cpu_ms, c.cpu_ms)};
            }
            if (verbose)
                std::fprintf(stderr, "part %d time %d: %.2f ms, %.2f ms CPU\n", part + 1, t,
                             best.wall_ms, best.cpu_ms);
            ms.push_back(best.wall_ms);
            cpu.push_back(best.cpu_ms);
        }
    }
    state.counters["median_ms"] = bench_percentile(ms, 0.5);
    state.counters["p95_ms"] = bench_percentile(ms, 0.95);
    state.counters["median_cpu_ms"] = bench_percentile(cpu, 0.5);
    state.counters["p95_cpu_ms"] = bench_percentile(cpu, 0.95);
}
BENCHMARK(BM_PartFrames)
    ->DenseRange(0, 5)
    ->ArgName("part")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0);
    if (!bench_start_gl(argc, argv, 1024, 768, "bench_parts")) return 1;
    if (!bench_load_demo(1024, 768)) {
        std::fprintf(stderr, "bench_parts: no staged demo data (set VANTRY_STAGE)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
