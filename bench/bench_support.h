// What every benchmark program with OpenGL does first: the engine started
// as the program starts it, on a hidden offscreen window of the given size
// with its context, extensions probed and the viewport covering it. The
// texture loader is bound when its module is there. False (with a message)
// when no context can be made.
#pragma once

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

inline bool bench_start_gl(int argc, char** argv, int width, int height, const char* program) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    runtime_start(argc, argv);
    gl_bind_core();
    glu_bind();
    if (!win_create(width, height, false)) {
        std::fprintf(stderr, "%s: no offscreen OpenGL context\n", program);
        return false;
    }
    gl_probe_extensions();
    if (access((sys_working_path() + "modules/TL.so").c_str(), R_OK) == 0) tl_bind();
    gl.Viewport(0, 0, width, height);
    return true;
}
