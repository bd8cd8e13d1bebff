// The demo's shadowed views against the same frames without shadows, at
// sizes from 64x48 to 1280x1024: every sampled frame of the two projects
// whose scene operator draws stencil shadows (the hall of part 2 and of
// the finale) is rendered whole, once as it is and once with that
// operator's shadow flag cleared, each finished with glFinish and timed;
// the fastest of seven tries of each counts (a frame of a few milliseconds
// is often held up by the rasteriser threads' wake-ups, and the worst of
// 86 ratios picks those out). Reported per size: the worst
// shadowed frame and the same frame without shadows (goal: at most twice
// as long), the worst ratio of the two over all frames and the median
// ratio.
//
// VANTRY_BENCH_FRAMES=1 prints every frame's pair of times on stderr.
// The demo data is the forge-generated tree in $VANTRY_STAGE or ../demo.
#include "bench_support.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "vexel/vexel.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MAX_W = 1280, MAX_H = 1024;

// A project of the demo and the project times at which its scene operator
// with shadows is active.
struct View {
    int project;
    int from, to;
};
// Part 2 (the hall) and part 5 (the finale's hall after the valley).
constexpr View views[] = {{1, 0, 1000}, {4, 301, 1000}};
constexpr int STEP = 20; // project-time units between sampled frames
constexpr int TRIES = 7; // the fastest of these counts, with and without shadows

// The scene operators with shadows of a project.
std::vector<ZEP_Operator*> shadowed_ops(ZEP_Project& p) {
    std::vector<ZEP_Operator*> ops;
    for (int32_t i = 0; i < p.operator_count; ++i)
        if (p.operators[i].kind == ZEP_OP_SCENE && p.operators[i].params[2] == 1)
            ops.push_back(&p.operators[i]);
    return ops;
}

// The shadow flag of those operators, on or off.
void use_shadows(const std::vector<ZEP_Operator*>& ops, bool on) {
    for (ZEP_Operator* op : ops)
        op->params[2] = on ? 1 : 0;
}

// A framebuffer of one size with the window's formats (8-bit RGBA colour,
// 24-bit depth with 8 stencil bits), bound while it lives: the program
// draws into one like it whenever its render size differs from the
// window's. Every size is measured in a framebuffer of its own size, so
// operations over the whole framebuffer (the clears, the shadowed frame's
// depth clear between its two renders) cost what they cost at that size
// and not at the window's 1280x1024.
struct SizedFramebuffer {
    GLuint framebuffer = 0, colour = 0, depth_stencil = 0;
    bool complete = false;

    SizedFramebuffer(int w, int h) {
        if (!gl.GenFramebuffers || !gl.GenRenderbuffers) return;
        gl.GenRenderbuffers(1, &colour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        gl.GenRenderbuffers(1, &depth_stencil);
        gl.BindRenderbuffer(GL_RENDERBUFFER, depth_stencil);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.GenFramebuffers(1, &framebuffer);
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                   depth_stencil);
        complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // The demo relies on the viewport and scissor box of what it draws
        // into.
        gl.Viewport(0, 0, w, h);
        gl.Scissor(0, 0, w, h);
    }
    ~SizedFramebuffer() {
        if (!framebuffer) return;
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.DeleteFramebuffers(1, &framebuffer);
        gl.DeleteRenderbuffers(1, &colour);
        gl.DeleteRenderbuffers(1, &depth_stencil);
        gl.Viewport(0, 0, MAX_W, MAX_H);
        gl.Scissor(0, 0, MAX_W, MAX_H);
    }
};

// One frame as the driver renders it: its reset states, then the project.
double frame_ms(ZEP_Project& p, float time, int w, int h) {
    gl.Viewport(0, 0, w, h);
    const auto t0 = Clock::now();
    demo_reset_frame_state();
    zep_render_frame(p, time);
    gl.Finish();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_WorstShadowedFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    if (!bench_load_demo(1024, 768)) {
        state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
        return;
    }
    const bool verbose = std::getenv("VANTRY_BENCH_FRAMES") != nullptr;
    const SizedFramebuffer target(w, h);
    if (!target.complete) {
        state.SkipWithError("no framebuffer of this size");
        return;
    }
    rt_create_targets(w, h);
    ife_use_render_targets(rt.render_targets);

    double worst = 0, worst_plain = 0, worst_ratio = 0;
    int worst_at = 0, worst_ratio_at = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        ratios.clear();
        for (const View& v : views) {
            ZEP_Project& p = demo_assets.projects[v.project];
            const std::vector<ZEP_Operator*> ops = shadowed_ops(p);
            // Warm-up: the first frames of a view at a new size pay for
            // shader variants, target storage and first uploads, with and
            // without shadows; no frame of the demo's own run does again.
            for (int k = 0; k < 2; ++k) {
                frame_ms(p, static_cast<float>(v.from) + 0.5f, w, h);
                use_shadows(ops, false);
                frame_ms(p, static_cast<float>(v.from) + 0.5f, w, h);
                use_shadows(ops, true);
            }
            for (int t = v.from; t <= v.to; t += STEP) {
                const float time = static_cast<float>(t) + 0.5f;
                double with = 1e30, without = 1e30;
                for (int k = 0; k < TRIES; ++k) {
                    with = std::min(with, frame_ms(p, time, w, h));
                    use_shadows(ops, false);
                    without = std::min(without, frame_ms(p, time, w, h));
                    use_shadows(ops, true);
                }
                const double ratio = with / without;
                ratios.push_back(ratio);
                const int at = (v.project + 1) * 10000 + t; // part and project time
                if (verbose)
                    std::fprintf(stderr,
                                 "%dx%d part %d time %d: %.2f ms, %.2f ms without shadows\n", w, h,
                                 v.project + 1, t, with, without);
                if (with > worst) worst = with, worst_plain = without, worst_at = at;
                if (ratio > worst_ratio) worst_ratio = ratio, worst_ratio_at = at;
            }
        }
    }
    state.counters["frames"] = static_cast<double>(ratios.size());
    state.counters["worst_ms"] = worst;
    state.counters["same_plain_ms"] = worst_plain;
    state.counters["worst_at"] = worst_at; // part x 10000 + project time
    state.counters["worst_ratio"] = worst_ratio;
    state.counters["worst_ratio_at"] = worst_ratio_at;
    state.counters["median_ratio"] = bench_percentile(ratios, 0.5);
}
// Where a shadowed frame's time goes: the hall alone (scene 0 of part 2)
// at scene times 10, 60, .., 960, each step of the shadowed render
// finished and timed on its own (base render, volumes, depth clear,
// second render), and the plain render of the same view. Reported per
// size: the mean of each step and of the plain render, and the ratio of
// their sums.
void BM_ShadowStages(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    if (!bench_load_demo(1024, 768)) {
        state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
        return;
    }
    const SizedFramebuffer target(w, h);
    if (!target.complete) {
        state.SkipWithError("no framebuffer of this size");
        return;
    }
    _VXL_SCENE& scene = demo_assets.projects[1].scenes[0];
    const auto start = [] {
        demo_reset_frame_state();
        gl.Disable(GL_STENCIL_TEST);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl.Finish();
        return Clock::now();
    };
    const auto lap = [](Clock::time_point& t0) {
        gl.Finish();
        const auto now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - t0).count();
        t0 = now;
        return ms;
    };
    double base = 0, volumes = 0, clear = 0, second = 0, plain = 0;
    int frames = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) // warm-up, then measured
            for (int t = 10; t <= 960; t += 50) {
                const float time = static_cast<float>(t);
                auto t0 = start();
                vxl_render_scene_base(scene, time);
                const double b = lap(t0);
                vxl_shadow_volumes(scene, vxl_light_position(scene, 0, time), time);
                const double v = lap(t0);
                gl.Clear(GL_DEPTH_BUFFER_BIT);
                gl.StencilFunc(GL_EQUAL, 0, ~0u);
                const double c = lap(t0);
                vxl_render_scene(scene, time);
                const double s = lap(t0);
                gl.Disable(GL_STENCIL_TEST);
                t0 = start();
                vxl_render_scene(scene, time);
                const double p = lap(t0);
                if (k == 0) continue;
                base += b, volumes += v, clear += c, second += s, plain += p;
                ++frames;
            }
    }
    const double n = frames > 0 ? frames : 1;
    state.counters["base_ms"] = base / n;
    state.counters["volumes_ms"] = volumes / n;
    state.counters["depth_clear_ms"] = clear / n;
    state.counters["second_ms"] = second / n;
    state.counters["plain_ms"] = plain / n;
    state.counters["ratio"] = plain > 0 ? (base + volumes + clear + second) / plain : 0;
}
// The sizes both benchmarks run at, from 64x48 to 1280x1024, once each.
void shadow_sizes(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] :
         {std::pair{64, 48}, {256, 192}, {640, 480}, {1024, 768}, {1280, 1024}})
        b->Args({w, h});
    b->ArgNames({"w", "h"})->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ShadowStages)->Apply(shadow_sizes);

BENCHMARK(BM_WorstShadowedFrame)->Apply(shadow_sizes);

} // namespace

int main(int argc, char** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // loading logs every file
    if (!bench_start_gl(argc, argv, MAX_W, MAX_H, "bench_shadow")) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
