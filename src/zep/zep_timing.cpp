// Operator timing for benchmarks: with VANTRY_OPERATOR_TIMING=FILE set, the
// evaluator's hook brackets every operator run with glFinish and a steady
// clock (on a software renderer that is the whole cost: the caller's thread
// and the rasteriser's both finish inside the bracket) and, where the
// context has timer queries, with a GL_TIME_ELAPSED query too. Each project
// frame then appends one line to FILE:
//
//   project NAME FRAME_MS KIND WALL_MS GPU_MS KIND WALL_MS GPU_MS ...
//
// FRAME_MS runs from the first operator's start to the last one's end; a
// kind is listed once with the sum of its runs (GPU_MS is -1 without timer
// queries). Synchronising every operator slows the frame: the figures tell
// where a frame's time goes, not how fast the demo runs.
#include "zep/zep.h"

#include "runtime/gl_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct KindTime {
    int32_t kind;
    double wall_ms;
    double gpu_ms;
};

struct OperatorTiming {
    FILE* out = nullptr;
    bool probed = false;
    bool queries = false;
    GLuint query = 0;
    std::chrono::steady_clock::time_point frame_start, op_start;
    bool in_frame = false;
    KindTime kinds[32]{};
    int kind_count = 0;
};
constinit OperatorTiming timing; // set before any dynamic initialiser reads the environment

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void before(const ZEP_Operator&) {
    if (!timing.probed) {
        timing.probed = true;
        const char* ext = reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS));
        timing.queries = gl.GenQueries && gl.BeginQuery && gl.EndQuery && gl.GetQueryObjectui64v &&
                         ext && std::strstr(ext, "GL_ARB_timer_query") != nullptr;
        if (timing.queries) gl.GenQueries(1, &timing.query);
    }
    gl.Finish();
    timing.op_start = std::chrono::steady_clock::now();
    if (!timing.in_frame) {
        timing.in_frame = true;
        timing.frame_start = timing.op_start;
    }
    if (timing.queries) gl.BeginQuery(GL_TIME_ELAPSED, timing.query);
}

void after(const ZEP_Operator& op) {
    if (timing.queries) gl.EndQuery(GL_TIME_ELAPSED);
    gl.Finish();
    const double wall = ms_since(timing.op_start);
    double gpu = -1;
    if (timing.queries) {
        GLuint64 ns = 0;
        gl.GetQueryObjectui64v(timing.query, GL_QUERY_RESULT, &ns);
        gpu = static_cast<double>(ns) / 1e6;
    }
    for (int i = 0; i < timing.kind_count; ++i)
        if (timing.kinds[i].kind == op.kind) {
            timing.kinds[i].wall_ms += wall;
            if (gpu >= 0) timing.kinds[i].gpu_ms += gpu;
            return;
        }
    if (timing.kind_count < 32) timing.kinds[timing.kind_count++] = {op.kind, wall, gpu};
}

void frame_end(const ZEP_Project& project) {
    if (!timing.in_frame) return;
    std::fprintf(timing.out, "project %s %.4f", project.name.empty() ? "-" : project.name.c_str(),
                 ms_since(timing.frame_start));
    for (int i = 0; i < timing.kind_count; ++i) {
        const ZepKind* kind = zep_kind(timing.kinds[i].kind);
        const std::string word = kind ? kind->name : std::to_string(timing.kinds[i].kind);
        std::fprintf(timing.out, " %s %.4f %.4f", word.c_str(), timing.kinds[i].wall_ms,
                     timing.kinds[i].gpu_ms);
    }
    std::fputc('\n', timing.out);
    timing.kind_count = 0;
    timing.in_frame = false;
}

const ZepOperatorHook timing_hook{before, after, frame_end};

} // namespace

const ZepOperatorHook* zep_operator_timing_from_env() {
    const char* name = std::getenv("VANTRY_OPERATOR_TIMING");
    if (!name || !*name) return nullptr;
    timing.out = std::fopen(name, "w");
    if (!timing.out) return nullptr;
    setvbuf(timing.out, nullptr, _IOLBF, 0);
    return &timing_hook;
}
