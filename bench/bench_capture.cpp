// Headless capture of the staged demo against the overlap bound, all
// measured in this run with the real program and the real ffmpeg:
//   - render only: the same frames rendered without output (wall time and
//     the program's CPU time; a run shorter than the demo reads its frames
//     back into a pipe that discards them);
//   - capture: `--capture` of the same frames (wall time);
//   - encode alone: the capture's own ffmpeg command fed the decoded frames
//     of that video from memory, and its music (ffmpeg's CPU time).
// The bound is the larger of the render-only wall time and (render CPU +
// encode CPU) / cores; capture_vs_bound is the goal figure (at most 1.1).
//
// VANTRY_BENCH_CAPTURE="WxH FPS TO_MS" picks a shorter or smaller run
// (default: "1024x768 30 96000", the whole demo).
#include "bench_support.h"

#include "shell/capture.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    bool ok = false;
    int code = -1; // the exit code, -1 when it did not exit
    double wall_s = 0, cpu_s = 0;
};

double cpu_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs argv with standard input from `in` (-1: inherited) and output to
// /dev/null; the child's own CPU time from wait4.
Run spawn_and_wait(std::vector<std::string> args, int in = -1,
                   const std::vector<uint8_t>* feed = nullptr) {
    Run r;
    int fds[2] = {-1, -1};
    if (feed && pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed) {
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    } else if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const auto t0 = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (feed) {
        close(fds[0]);
        if (rc == 0) {
            const uint8_t* p = feed->data();
            size_t left = feed->size();
            while (left > 0) {
                const ssize_t n = write(fds[1], p, left);
                if (n <= 0) break;
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        close(fds[1]);
    }
    if (rc != 0) return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) return r;
    r.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu_s = cpu_of(usage);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.ok = r.code == 0;
    return r;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        std::fclose(f);
    }
    return bytes;
}

void BM_CaptureAgainstOverlapBound(benchmark::State& state) {
    int w = 1024, h = 768, fps = 30, to_ms = 96000;
    if (const char* e = std::getenv("VANTRY_BENCH_CAPTURE"))
        if (std::sscanf(e, "%dx%d %d %d", &w, &h, &fps, &to_ms) != 4) {
            state.SkipWithError("VANTRY_BENCH_CAPTURE is not \"WxH FPS TO_MS\"");
            return;
        }
    const std::string ffmpeg = capture_find_ffmpeg();
    if (ffmpeg.empty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    char dir[] = "/tmp/vantry-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string d = dir, program = bench_stage_folder() + "/vantry";
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (chdir(bench_stage_folder().c_str()) != 0) {
        state.SkipWithError("no staged demo (build the demo, or set VANTRY_STAGE)");
        return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        // Render only: the whole run without output (every frame lies
        // before --from); a shorter run is a capture into an "ffmpeg" that
        // discards its input, so it renders exactly the captured frames.
        Run render;
        if (to_ms >= 96000) {
            render = spawn_and_wait({program, "--frames", d + "/none", "--fps", std::to_string(fps),
                                     "--size", size, "--from", "4000000000"});
        } else {
            const std::string fake = d + "/discard";
            const std::string make = "mkdir -p '" + fake +
                                     "' && printf '#!/bin/sh\\nexec cat >/dev/null\\n' > '" + fake +
                                     "/ffmpeg' && chmod +x '" + fake + "/ffmpeg'";
            const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
            if (std::system(make.c_str()) == 0) {
                setenv("PATH", (fake + ":" + path).c_str(), 1);
                render = spawn_and_wait({program, "--capture", d + "/none.mp4", "--fps",
                                         std::to_string(fps), "--size", size, "--to",
                                         std::to_string(to_ms)});
                setenv("PATH", path.c_str(), 1);
                // Every frame rendered, and then no video to keep: exit code 1.
                render.ok = render.code == 1;
            }
        }
        const Run capture =
            spawn_and_wait({program, "--capture", d + "/run.mp4", "--fps", std::to_string(fps),
                            "--size", size, "--to", std::to_string(to_ms)});
        if (!render.ok || !capture.ok) {
            state.SkipWithError("the program did not run (is the demo staged?)");
            break;
        }
        // Encode alone: the captured frames decoded (bottom row first, as
        // the program sends them) and the music, into the capture's command.
        const Run frames = spawn_and_wait({ffmpeg, "-v", "error", "-y", "-i", d + "/run.mp4", "-vf",
                                           "vflip", "-f", "rawvideo", "-pix_fmt", "rgba",
                                           d + "/frames.rgba", "-map", "0:a?", d + "/music.wav"});
        const std::vector<uint8_t> raw = read_file(d + "/frames.rgba");
        std::remove((d + "/frames.rgba").c_str());
        const bool music = access((d + "/music.wav").c_str(), R_OK) == 0;
        const Run encode = spawn_and_wait(capture_arguments(ffmpeg, "pipe:0", d + "/again.mp4", w,
                                                            h, fps, music ? d + "/music.wav" : ""),
                                          -1, &raw);
        if (!frames.ok || !encode.ok || raw.empty()) {
            state.SkipWithError("ffmpeg could not decode or encode the capture");
            break;
        }
        const double bound = std::max(render.wall_s, (render.cpu_s + encode.cpu_s) / cores);
        state.SetIterationTime(capture.wall_s);
        state.counters["frames"] =
            static_cast<double>(raw.size() / (static_cast<size_t>(w) * h * 4));
        state.counters["render_wall_s"] = render.wall_s;
        state.counters["render_cpu_s"] = render.cpu_s;
        state.counters["encode_cpu_s"] = encode.cpu_s;
        state.counters["bound_s"] = bound;
        state.counters["capture_s"] = capture.wall_s;
        state.counters["capture_vs_bound"] = capture.wall_s / bound;
    }
    const std::string rm = "rm -rf '" + d + "'";
    if (std::system(rm.c_str()) != 0) state.SkipWithError("cannot remove the temporary folder");
}
BENCHMARK(BM_CaptureAgainstOverlapBound)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
