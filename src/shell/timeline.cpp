// The timeline of six project windows, the option word, the frame-rate
// text and the debug seek arithmetic.
#include "shell/shell.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const demo_project_files[DEMO_PROJECT_COUNT] = {
    "data\\part1.zep", "data\\part2.zep", "data\\part3.zep",
    "data\\part4.zep", "data\\part5.zep", "data\\part6.zep",
};

DisplayChoice demo_display_choice(uint32_t option_flags) {
    DisplayChoice c;
    c.fullscreen = (option_flags & OPT_FULLSCREEN) != 0;
    if (option_flags & OPT_800X600) c.width = 800, c.height = 600;
    if (option_flags & OPT_1024X768) c.width = 1024, c.height = 768;
    if (option_flags & OPT_1280X1024) c.width = 1280, c.height = 1024;
    if (option_flags & OPT_640X480) c.width = 640, c.height = 480;
    return c;
}

int demo_project_index(uint32_t t) {
    if (t < 6400) return 0;
    if (t < 18500) return 1;
    if (t < 43500) return 2;
    if (t < 68000) return 3;
    if (t < 93000) return 4;
    return 5;
}

float demo_project_time(uint32_t t) {
    const double d = t;
    switch (demo_project_index(t)) {
    case 0: return static_cast<float>(std::trunc(d / 6.4));
    case 1: return static_cast<float>(std::trunc((d - 6400) / 12.1));
    case 2: return static_cast<float>((d - 18500) / 25.0);
    case 3: return static_cast<float>(std::trunc((d - 43500) / 24.5));
    case 4: return static_cast<float>((d - 68000) / 25.0);
    default: return static_cast<float>((d - 93000) / 3.0);
    }
}

uint64_t demo_frame_count(double fps, uint32_t last_ms) {
    uint64_t k = 0;
    for (;;) {
        const double t = std::nearbyint(static_cast<double>(k) * 1000.0 / fps);
        if (t >= DEMO_LENGTH_MS) return k + 1; // the first frame at or past the end is drawn
        if (t > last_ms) return k;
        ++k;
    }
}

std::string demo_fps_text(int32_t frames, int64_t elapsed_ms) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%2.2f", static_cast<double>(frames) / static_cast<double>(elapsed_ms) * 1000.0);
    return buf;
}

int32_t demo_ms_to_bytes(int64_t ms) {
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(ms) * 44.1 * 4.0));
}

void demo_debug_keys(SeekState& s, const bool* key, uint32_t t, ClockFn now, SoundSeekFn seek) {
    auto forward = [&](int32_t d) {
        seek(demo_ms_to_bytes(static_cast<int64_t>(t) + d));
        s.start_time -= d;
    };
    auto backward = [&](int32_t d) {
        seek(demo_ms_to_bytes(static_cast<int64_t>(t) - d));
        s.start_time += d;
        const uint32_t reading = now();
        if (static_cast<int64_t>(s.start_time) > static_cast<int64_t>(reading)) {
            s.start_time = static_cast<int32_t>(reading);
            seek(0);
        }
    };
    if (key[39]) forward(1000);
    if (key[37]) backward(1000);
    if (key[36]) {
        seek(0);
        s.start_time = static_cast<int32_t>(now());
    }
    if (key[34]) forward(5000);
    if (key[33]) backward(5000);
}

bool demo_parse_args(int argc, char** argv, RunOptions& o, std::string& error) {
    o.debug = argc > 1 && std::strcmp(argv[1], "-debug") == 0;
    auto number = [&](const char* text, double& out) {
        char* end = nullptr;
        out = std::strtod(text, &end);
        return end && *end == '\0' && end != text;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--frames" || a == "--capture" || a == "--fps" || a == "--size" || a == "--from" || a == "--to") {
            if (!has_value) {
                error = a + " needs a value";
                return false;
            }
            const char* v = argv[++i];
            double x = 0;
            if (a == "--frames" || a == "--capture") {
                (a == "--frames" ? o.frames : o.capture) = true;
                o.out = v;
                if (o.frames && o.capture) {
                    error = "--frames and --capture cannot be combined";
                    return false;
                }
            } else if (a == "--fps") {
                if (!number(v, x) || x <= 0 || x > 1000) {
                    error = "--fps takes a number of frames per second from 1 to 1000";
                    return false;
                }
                o.fps = x;
            } else if (a == "--size") {
                int w = 0, h = 0;
                char tail = 0;
                if (std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
                    error = "--size takes WIDTHxHEIGHT, each from 16 to 8192";
                    return false;
                }
                o.width = w;
                o.height = h;
            } else {
                if (!number(v, x) || x < 0 || x > 4e9) {
                    error = a + " takes a time in milliseconds";
                    return false;
                }
                (a == "--from" ? o.from_ms : o.to_ms) = static_cast<uint32_t>(x);
            }
        }
        // Any other argument is ignored, as the first one is unless it is -debug.
    }
    return true;
}
