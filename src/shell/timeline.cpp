// The timeline of project windows (the fixed six-part run, or the parts of
// a demo folder's manifest), the option word, the frame-rate text and the
// debug seek arithmetic.
#include "shell/manifest.h"
#include "shell/shell.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const demo_project_files[DEMO_PROJECT_COUNT] = {
    "data\\part1.zep", "data\\part2.zep", "data\\part3.zep",
    "data\\part4.zep", "data\\part5.zep", "data\\part6.zep",
};

namespace {

// One window of the timeline: project time runs from 0 to 1000 across
// [start, end), cut to whole numbers when `whole` is set.
struct TimelinePart {
    std::string project;
    uint32_t start;
    uint32_t end;
    bool whole;
};

struct Timeline {
    std::vector<TimelinePart> parts;
    uint32_t length = DEMO_LENGTH_MS;
    std::string music = MANIFEST_DEFAULT_MUSIC;
    bool from_manifest = false;
    DemoManifest manifest;
};

// The fixed run: six windows with no gap, the last one running on past the
// end for the final frame. Projects 1, 2 and 4 receive whole numbers.
Timeline default_timeline() {
    Timeline t;
    const uint32_t bounds[DEMO_PROJECT_COUNT + 1] = {0, 6400, 18500, 43500, 68000, 93000, DEMO_LENGTH_MS};
    const bool whole[DEMO_PROJECT_COUNT] = {true, true, false, true, false, false};
    for (int i = 0; i < DEMO_PROJECT_COUNT; ++i)
        t.parts.push_back({demo_project_files[i], bounds[i], bounds[i + 1], whole[i]});
    return t;
}

Timeline timeline = default_timeline();

} // namespace

void demo_use_manifest(const DemoManifest& manifest) {
    Timeline t;
    for (const ManifestPart& p : manifest.parts)
        t.parts.push_back({p.project, p.start, p.end, false});
    t.length = manifest.length;
    t.music = manifest.music;
    t.from_manifest = true;
    t.manifest = manifest;
    timeline = std::move(t);
}

void demo_use_default_timeline() { timeline = default_timeline(); }

const DemoManifest* demo_active_manifest() { return timeline.from_manifest ? &timeline.manifest : nullptr; }

uint32_t demo_length_ms() { return timeline.length; }

const std::string& demo_music_file() { return timeline.music; }

int demo_part_count() { return static_cast<int>(timeline.parts.size()); }

const std::string& demo_part_project(int index) { return timeline.parts.at(static_cast<size_t>(index)).project; }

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
    const std::vector<TimelinePart>& parts = timeline.parts;
    for (size_t i = 0; i < parts.size(); ++i)
        if (t >= parts[i].start && t < parts[i].end) return static_cast<int>(i);
    // The part that ends with the run also draws the final frame, the first
    // at or past the end.
    if (!parts.empty() && t >= parts.back().start && parts.back().end == timeline.length)
        return static_cast<int>(parts.size()) - 1;
    return -1;
}

float demo_project_time(uint32_t t) {
    const int index = demo_project_index(t);
    if (index < 0) return 0.0f;
    const TimelinePart& p = timeline.parts[static_cast<size_t>(index)];
    // Computed in double before the conversion: (t - start) / (window / 1000).
    const double time = (static_cast<double>(t) - p.start) / (static_cast<double>(p.end - p.start) / 1000.0);
    return static_cast<float>(p.whole ? std::trunc(time) : time);
}

uint64_t demo_frame_count(double fps, uint32_t last_ms) {
    uint64_t k = 0;
    for (;;) {
        const double t = std::nearbyint(static_cast<double>(k) * 1000.0 / fps);
        if (t >= timeline.length) return k + 1; // the first frame at or past the end is drawn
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
        if (a == "--demo") {
            if (!has_value) {
                error = "--demo needs a folder";
                return false;
            }
            o.demo_dir = argv[++i];
            continue;
        }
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
