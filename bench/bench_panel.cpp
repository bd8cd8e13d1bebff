// The cost of the -debug editor panel: a frame of the staged demo with the
// panel open (its GUI frame built, a key selected, its triangles drawn over
// the picture) against the same frame with the panel closed, measured
// alternately in the same run. Goal: the closed panel costs nothing (it
// draws nothing), and the open one a small fraction of a frame.
#include "bench_support.h"

#include "shell/panel.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

constexpr int WIDTH = 800, HEIGHT = 600;

// Tab, as the window hands it to the panel.
void press_tab() {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_TAB;
    panel_event(e);
}

// One frame as the driver draws it under -debug, finished.
void frame(uint32_t t) {
    panel_frame(t);
    demo_reset_frame_state();
    demo_render_project(demo_project_index(t), demo_project_time(t));
    demo_debug_overlay(t, FpsCounter{}, WIDTH, HEIGHT);
    panel_draw(WIDTH, HEIGHT);
    gl.Finish();
}

void BM_FramePanelOpenAgainstClosed(benchmark::State& state) {
    if (!bench_load_demo(WIDTH, HEIGHT))
        return state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
    const uint32_t t = 3000; // part 1
    panel_start(WIDTH, HEIGHT);
    press_tab();
    frame(t); // the GUI starts, its font texture is made
    if (panel_view().keys.empty() || panel_view().keys[0].empty())
        return state.SkipWithError("the panel shows no keys");
    // A click on the first key: the key's and the operator's fields show too.
    const PanelBox key = panel_view().keys[0][0];
    for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = static_cast<Sint32>(key.cx());
        e.button.y = static_cast<Sint32>(key.cy());
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = e.button.x;
            e.motion.y = e.button.y;
        }
        panel_event(e);
        frame(t);
    }
    press_tab();
    frame(t);
    double closed_us = 0, open_us = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        frame(t);
        closed_us += us_since(t0);
        press_tab();
        t0 = Clock::now();
        frame(t);
        open_us += us_since(t0);
        press_tab();
    }
    panel_stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["closed_ms"] = closed_us / n / 1000.0;
    state.counters["open_ms"] = open_us / n / 1000.0;
    state.counters["open_vs_closed"] = open_us / closed_us;
}
BENCHMARK(BM_FramePanelOpenAgainstClosed)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // loading logs every file
    if (!bench_start_gl(argc, argv, WIDTH, HEIGHT, "bench_panel")) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
