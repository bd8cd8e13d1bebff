// Effect-project benchmarks, each against a baseline measured in the same
// run:
//   - the evaluator's own cost for a project of 200 operators with 10 keys
//     each: per operator and per key scanned, with every key active (2000
//     evaluations of operators of a kind that does no GL work) and with none
//     active (the scan alone), against the GL time of a frame of the same
//     size whose three active operators clear the screen, add noise and
//     draw a render target at 1024 x 768 (finished with glFinish);
//   - start-up loading of the six projects of the staged demo data (render
//     targets and blur sets, textures, scenes, layer sets, as the driver does
//     it) against reading all the files that it loads (goal: at most 2x).
// The demo data is the forge-generated tree in $VANTRY_STAGE or ../demo.
#include "bench_support.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

constexpr int OPERATORS = 200, KEYS = 10;
constexpr int32_t NO_GL_KIND = 9999; // a kind that does nothing

std::string temp_file(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/vantry-bench-" + std::to_string(getpid()) +
           "-" + name;
}

// 200 operators of 10 keys over three curves. `active`: every key spans the
// frame time 500; else none does. `gl_ops`: the first three operators clear,
// add noise and draw target 1, one key of each active.
ZEP_Project& project(bool active, bool gl_ops) {
    ZepFile f;
    for (int i = 0; i < OPERATORS; ++i) {
        ZepFile::Operator op;
        op.kind = NO_GL_KIND;
        for (int k = 0; k < KEYS; ++k) {
            const int32_t start = active ? k * 10 : 600 + k * 10;
            op.keys.push_back({start, start + 900, uint8_t(k % 3), {}, 0, 1000, 200});
        }
        f.operators.push_back(op);
    }
    if (gl_ops) {
        const int32_t kinds[3] = {ZEP_OP_CLEAR, ZEP_OP_NOISE, ZEP_OP_TARGET_QUAD};
        for (int i = 0; i < 3; ++i) {
            ZepFile::Operator& op = f.operators[static_cast<size_t>(i)];
            op.kind = kinds[i];
            for (int k = 0; k < KEYS; ++k) // one key active at 500
                op.keys[static_cast<size_t>(k)] = {
                    k == 0 ? 0 : 600 + k, k == 0 ? 1000 : 700 + k, 0, {}, 600, 600, 600};
        }
        f.operators[0].params[0] = 40, f.operators[0].params[3] = 1, f.operators[0].params[4] = 1;
        f.operators[2].params[0] = f.operators[2].params[1] = f.operators[2].params[2] = 255;
        f.operators[2].params[3] = 1, f.operators[2].params[4] = 1;
    }
    const std::string path = temp_file("frame.zep");
    zep_save(f, path);
    static std::vector<ZEP_Project*> kept;
    kept.push_back(new ZEP_Project);
    zep_load_project(*kept.back(), path, nullptr);
    std::remove(path.c_str());
    return *kept.back();
}

void BM_EvaluatorAgainstGlFrame(benchmark::State& state) {
    const bool active = state.range(0) != 0;
    ZEP_Project& scan = project(active, false);
    ZEP_Project& frame = project(active, true);
    double scan_us = 0, frame_us = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        zep_render_frame(scan, 500.25f);
        scan_us += us_since(t0);

        t0 = Clock::now();
        zep_render_frame(frame, 500.25f);
        gl.Finish();
        frame_us += us_since(t0);
    }
    const double n = static_cast<double>(state.iterations());
    scan_us /= n;
    frame_us /= n;
    state.counters["eval_us"] = scan_us;
    state.counters["ns_per_operator"] = scan_us * 1000.0 / OPERATORS;
    state.counters["ns_per_key"] = scan_us * 1000.0 / (OPERATORS * KEYS);
    state.counters["gl_frame_us"] = frame_us;
    state.counters["eval_vs_gl_frame"] = scan_us / frame_us;
}
BENCHMARK(BM_EvaluatorAgainstGlFrame)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"keys_active"})
    ->Unit(benchmark::kMicrosecond);

// Every file that start-up loads: data/ (without the music, which the sound
// layer streams later) and textures/.
std::vector<std::string> loaded_files() {
    std::vector<std::string> files;
    for (const char* folder : {"data", "textures"}) {
        DIR* d = opendir(folder);
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "music.ogg") continue;
            files.push_back(std::string(folder) + "/" + name);
        }
        closedir(d);
    }
    return files;
}

size_t read_all(const std::vector<std::string>& files) {
    size_t total = 0;
    std::vector<char> buf;
    for (const std::string& path : files) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) continue;
        std::fseek(f, 0, SEEK_END);
        buf.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        total += std::fread(buf.data(), 1, buf.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(buf.data());
    }
    return total;
}

void BM_StartupLoadAgainstReading(benchmark::State& state) {
    const std::string dir = bench_demo_folder();
    if (dir.empty()) {
        state.SkipWithError("no staged demo data (build forge_data, or set VANTRY_STAGE)");
        return;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) {
        state.SkipWithError("cannot enter the demo folder");
        return;
    }
    const std::vector<std::string> files = loaded_files();
    double read_ms = 0, load_ms = 0, targets_ms = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bytes = read_all(files);
        read_ms += us_since(t0) / 1000.0;

        tex_delete_all(); // every texture is decoded again, as at start-up
        t0 = Clock::now();
        demo_load_targets(1024, 768);
        gl.Finish();
        targets_ms += us_since(t0) / 1000.0;
        demo_engine_load_projects();
        gl.Finish();
        load_ms += us_since(t0) / 1000.0;
    }
    if (chdir(cwd) != 0) state.SkipWithError("cannot return to the bench folder");
    const double n = static_cast<double>(state.iterations());
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["read_ms"] = read_ms / n;
    state.counters["load_ms"] = load_ms / n;
    // Of which: render targets, noise and the blur sets (steps 7 to 10).
    state.counters["targets_ms"] = targets_ms / n;
    state.counters["load_vs_read"] = load_ms / read_ms;
}
BENCHMARK(BM_StartupLoadAgainstReading)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // loading logs every file
    if (!bench_start_gl(argc, argv, 1024, 768, "bench_zep")) return 1;
    rt_create_targets(1024, 768);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
