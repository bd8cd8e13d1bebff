// What every benchmark program with OpenGL does first: the engine started
// as the program starts it (demo_engine_start: the bindings, a window of the
// given size on SDL's offscreen driver with its context, the extensions
// probed, the software renderer's choices), and the viewport covering the
// window. False (with a message) when no context can be made.
#pragma once

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "zep/zep.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline bool bench_start_gl(int argc, char** argv, int width, int height, const char* program) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    runtime_start(argc, argv);
    DemoEngineOptions options;
    options.width = width;
    options.height = height;
    if (!demo_engine_start(options)) {
        std::fprintf(stderr, "%s: no offscreen OpenGL context\n", program);
        return false;
    }
    gl.Viewport(0, 0, width, height);
    return true;
}

// The value at fraction q (0.5 the median, 0.95 the 95th percentile) of
// the sorted values, the nearest rank; 0 when there are none.
inline double bench_percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// The staged demo tree: $VANTRY_STAGE, else ../demo (the build's demo
// folder seen from the benchmark folder).
inline std::string bench_stage_folder() {
    const char* stage = std::getenv("VANTRY_STAGE");
    return stage && *stage ? stage : "../demo";
}

// The staged demo tree, or "" when it holds no projects.
inline std::string bench_demo_folder() {
    const std::string dir = bench_stage_folder();
    return access((dir + "/data/part1.zep").c_str(), R_OK) == 0 ? dir : "";
}

// The staged demo loaded as start-up loads it (demo_engine_load: render
// targets of the given size, the blur sets, the textures and the projects),
// its folder the current folder from then on; once per program. False when
// no demo is staged.
inline bool bench_load_demo(int width, int height) {
    static int loaded = -1;
    if (loaded >= 0) return loaded == 1;
    const std::string dir = bench_demo_folder();
    loaded = !dir.empty() && chdir(dir.c_str()) == 0;
    if (!loaded) return false;
    return demo_engine_load(width, height);
}
