// Live preview benchmarks, each against a baseline measured in the same
// run, on the staged demo data loaded as the driver loads it:
//   - reloading one file in place (a scene through the cache, a layer set,
//     a texture, a project) against loading that file fresh the way
//     start-up does (goal: a ratio of about 1, never much more: reloading
//     is a load plus giving the old version back);
//   - a frame with the watcher polling and nothing changed against the same
//     frame without watching (goal: a ratio of 1 within noise).
// The demo data is the forge-generated tree in $VANTRY_STAGE or ../demo.
#include "bench_support.h"

#include "ife/ife.h"
#include "preview/preview.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/live.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "vexel/vexel.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

constexpr int WIDTH = 320, HEIGHT = 240;

// The staged demo loaded as at start-up. False when there is no staged data.
bool load_demo() {
    return bench_load_demo(WIDTH, HEIGHT);
}

// The first texture file loaded with exactly one filter type, and its type.
bool single_texture(std::string& name, int32_t& type) {
    for (int i = 0; i < TEX_TABLE_SIZE; ++i) {
        const txNode& e = tex_entry(i);
        if (e.free || !e.uploaded || e.name.rfind("textures/", 0) != 0) continue;
        int entries = 0;
        for (int k = 0; k < TEX_TABLE_SIZE; ++k)
            entries += !tex_entry(k).free && tex_entry(k).name == e.name;
        if (entries != 1) continue;
        name = e.name;
        type = e.type;
        return true;
    }
    return false;
}

// Times `fresh` and `reload` alternately once per iteration; `cleanup`
// (untimed) gives back what `fresh` loaded.
void compare(benchmark::State& state, const std::function<void()>& fresh,
             const std::function<bool()>& reload, const std::function<void()>& cleanup) {
    double fresh_us = 0, reload_us = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        fresh();
        gl.Finish();
        fresh_us += us_since(t0);
        cleanup();
        t0 = Clock::now();
        if (!reload()) {
            state.SkipWithError("the reload failed");
            return;
        }
        gl.Finish();
        reload_us += us_since(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = fresh_us / n / 1000.0;
    state.counters["reload_ms"] = reload_us / n / 1000.0;
    state.counters["reload_vs_load"] = reload_us / fresh_us;
}

void BM_ReloadSceneAgainstLoad(benchmark::State& state) {
    if (!load_demo())
        return state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
    _VXL_SCENE scene{};
    compare(
        state,
        [&] { // what the project loader does for a scene it has not cached
            vxl_load_scene(scene, "data\\hall.vxl", nullptr);
            vxl_load_textures(scene, "textures");
            vxl_particles_alloc(scene, ZEP_PARTICLE_POOL_SIZE);
        },
        [] { return zep_reload_scene("hall.vxl", nullptr); }, [&] { vxl_unload_scene(scene); });
}
BENCHMARK(BM_ReloadSceneAgainstLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReloadLayerSetAgainstLoad(benchmark::State& state) {
    if (!load_demo())
        return state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
    ZEP_Project& part = demo_assets.projects[1];
    ife_interface fresh;
    compare(
        state, [&] { ife_load(fresh, part.interface_files[0], "textures", nullptr); },
        [&] {
            return ife_reload(part.interfaces[0], part.interface_files[0], "textures", nullptr);
        },
        [&] { ife_free(fresh); });
}
BENCHMARK(BM_ReloadLayerSetAgainstLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReloadTextureAgainstLoad(benchmark::State& state) {
    if (!load_demo())
        return state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
    std::string name;
    int32_t type = 0;
    if (!single_texture(name, type))
        return state.SkipWithError("no texture loaded with one filter type");
    uint32_t fresh = 0;
    // "./" + the name is another entry of the table: decoded and uploaded
    // into a new GL name, as a texture that is not loaded yet.
    compare(
        state, [&] { fresh = tex_load("./" + name, type); },
        [&] { return tex_reload_file(name, nullptr); }, [&] { tex_release(fresh); });
    state.SetLabel(name);
}
BENCHMARK(BM_ReloadTextureAgainstLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReloadProjectAgainstLoad(benchmark::State& state) {
    if (!load_demo())
        return state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
    // Both find their scenes in the cache; both load the layer sets.
    ZEP_Project fresh;
    compare(
        state, [&] { zep_load_project(fresh, demo_assets.project_files[1], nullptr); },
        [] {
            return zep_reload_project(demo_assets.projects[1], demo_assets.project_files[1],
                                      nullptr);
        },
        [&] { zep_free_project(fresh); });
}
BENCHMARK(BM_ReloadProjectAgainstLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

// One frame of part 2 as the driver draws it, finished.
void frame(uint32_t t) {
    demo_reset_frame_state();
    demo_render_project(demo_project_index(t), demo_project_time(t));
    gl.Finish();
}

void BM_FrameWatchingAgainstNot(benchmark::State& state) {
    if (!load_demo())
        return state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || !live_start(cwd))
        return state.SkipWithError("cannot watch the demo folder");
    const uint32_t t = 10000; // the hall
    double plain_us = 0, watching_us = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        frame(t);
        plain_us += us_since(t0);
        t0 = Clock::now();
        live_frame(t, false); // a poll that finds nothing
        frame(t);
        watching_us += us_since(t0);
    }
    live_stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = plain_us / n / 1000.0;
    state.counters["watching_ms"] = watching_us / n / 1000.0;
    state.counters["watching_vs_not"] = watching_us / plain_us;
}
BENCHMARK(BM_FrameWatchingAgainstNot)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // loading logs every file
    if (!bench_start_gl(argc, argv, WIDTH, HEIGHT, "bench_preview")) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
