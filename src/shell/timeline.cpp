// The timeline of project windows (the fixed six-part run, or the parts of
// a demo folder's manifest), the option word, the frame-rate text and the
// debug seek arithmetic.
#include "shell/manifest.h"
#include "shell/shell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the one active timeline, either the built-in run or one made from a manifest, and answers
// from it which part a demo time falls in and what project time that part sees. Around it stands
// the arithmetic that must agree with it: when frames fall, how debug seeks move clock and music
// together, and where a loop wraps. demo_parse_args fills the run options, and the check functions
// then test them against the run's length. The timeline is plain shared state without a lock, so
// it has to be chosen before the questions that depend on it are asked.
const char* const demo_project_files[DEMO_PROJECT_COUNT] = {
    "data\\part1.zep", "data\\part2.zep", "data\\part3.zep",
    "data\\part4.zep", "data\\part5.zep", "data\\part6.zep",
};

namespace {

// One window of the timeline: project time runs from 0 to 1000 across
// [start, end), cut to whole numbers when `whole` is set.
struct TimelinePart {
    // A project file's name, from demo_project_files or from the manifest's part.
    std::string project;
    uint32_t start;
    uint32_t end;
    bool whole;
};

// The defaults are those of the built-in run. The manifest is kept whole beside the parts because
// the aspect and the part names are read from it later; it means something only while
// from_manifest is set.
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
    // One more bound than there are windows: each window ends where the next begins, so the second
    // one covers 6400 up to but not including 18500.
    const uint32_t bounds[DEMO_PROJECT_COUNT + 1] = {0, 6400, 18500, 43500, 68000, 93000, DEMO_LENGTH_MS};
    const bool whole[DEMO_PROJECT_COUNT] = {true, true, false, true, false, false};
    for (int i = 0; i < DEMO_PROJECT_COUNT; ++i)
        t.parts.push_back({demo_project_files[i], bounds[i], bounds[i + 1], whole[i]});
    return t;
}

// Filled before main runs, so each question has an answer even when no manifest is ever loaded.
Timeline timeline = default_timeline();

} // namespace

// The new timeline is built completely before it replaces the old one, so the argument may even be
// the manifest demo_active_manifest points to. References from demo_part_project do not survive
// the call, since the parts are replaced.
void demo_use_manifest(const DemoManifest& manifest) {
    Timeline t;
    // Manifest parts receive fractional project time; cutting to whole numbers belongs to the
    // built-in run alone.
    for (const ManifestPart& p : manifest.parts)
        t.parts.push_back({p.project, p.start, p.end, false});
    t.length = manifest.length;
    t.music = manifest.music;
    t.from_manifest = true;
    t.manifest = manifest;
    timeline = std::move(t);
}

void demo_use_default_timeline() { timeline = default_timeline(); }

// Null tells the caller that the built-in run is active. The pointer leads into the shared
// timeline, so its contents change with the next switch.
const DemoManifest* demo_active_manifest() { return timeline.from_manifest ? &timeline.manifest : nullptr; }

uint32_t demo_length_ms() { return timeline.length; }

const std::string& demo_music_file() { return timeline.music; }

int demo_part_count() { return static_cast<int>(timeline.parts.size()); }

// at() throws std::out_of_range for a bad index. A negative one turns into a huge size_t and is
// caught the same way.
const std::string& demo_part_project(int index) { return timeline.parts.at(static_cast<size_t>(index)).project; }

// The tests run in order and a later one overwrites an earlier one: with the 800x600 and 1024x768
// bits both set the result is 1024x768, and 640x480 wins over all others. With no size bit the
// defaults of DisplayChoice remain.
DisplayChoice demo_display_choice(uint32_t option_flags) {
    DisplayChoice c;
    c.fullscreen = (option_flags & OPT_FULLSCREEN) != 0;
    if (option_flags & OPT_800X600) c.width = 800, c.height = 600;
    if (option_flags & OPT_1024X768) c.width = 1024, c.height = 768;
    if (option_flags & OPT_1280X1024) c.width = 1280, c.height = 1024;
    if (option_flags & OPT_640X480) c.width = 640, c.height = 480;
    return c;
}

DemoAspect demo_aspect() {
    return timeline.from_manifest ? timeline.manifest.aspect : DemoAspect{};
}

DemoSize demo_render_size(int picture_width, int picture_height, const DemoAspect& aspect) {
    const DemoSize picture{picture_width, picture_height};
    // Sizes or shapes that are not positive are handed back unchanged, which also keeps the
    // divisions below from dividing by zero.
    if (picture_width <= 0 || picture_height <= 0 || aspect.width <= 0 || aspect.height <= 0)
        return picture;
    // A picture of exactly one of the setup's sizes is kept when the shape is the default one;
    // 1280x1024, for instance, is not cut to fit it.
    if (aspect == DemoAspect{}) {
        for (const uint32_t mode : {OPT_640X480, OPT_800X600, OPT_1024X768, OPT_1280X1024}) {
            const DisplayChoice c = demo_display_choice(mode);
            if (c.width == picture_width && c.height == picture_height) return picture;
        }
    }
    // The largest size of the shape inside the picture, rounded to whole
    // pixels (halves up), at least one pixel.
    const int64_t w = picture_width, h = picture_height, aw = aspect.width, ah = aspect.height;
    DemoSize fit = picture;
    // Compares the two shapes by cross-multiplying, in 64 bits and without fractions. 1920x1080
    // for 4:3 is too wide (5760 > 4320), so its width becomes 8643 / 6 = 1440. 1920x1200 for 16:9
    // is too high, so its height becomes 34576 / 32 = 1080. Adding half the divisor is what
    // rounds.
    if (w * ah > h * aw)
        fit.width = static_cast<int>(std::max<int64_t>(1, (2 * h * aw + ah) / (2 * ah)));
    else
        fit.height = static_cast<int>(std::max<int64_t>(1, (2 * w * ah + aw) / (2 * aw)));
    // A pixel short (1366 x 768 for 16:9) is the picture's own shape.
    if (std::abs(fit.width - picture_width) <= 1 && std::abs(fit.height - picture_height) <= 1)
        return picture;
    return fit;
}

// Windows include their start and exclude their end, so 6400 ms in the built-in run already
// belongs to index 1. Where windows overlap, the first in the list wins.
int demo_project_index(uint32_t t) {
    const std::vector<TimelinePart>& parts = timeline.parts;
    for (size_t i = 0; i < parts.size(); ++i)
        if (t >= parts[i].start && t < parts[i].end) return static_cast<int>(i);
    // The part that ends with the run also draws the final frame, the first
    // at or past the end.
    if (!parts.empty() && t >= parts.back().start && parts.back().end == timeline.length)
        return static_cast<int>(parts.size()) - 1;
    // The time lies in a gap between parts, or after a last part that ends before the run does.
    return -1;
}

float demo_project_time(uint32_t t) {
    const int index = demo_project_index(t);
    // 0 is also the time at the start of a part, so a caller that must tell the two apart asks
    // demo_project_index.
    if (index < 0) return 0.0f;
    const TimelinePart& p = timeline.parts[static_cast<size_t>(index)];
    // Computed in double before the conversion: (t - start) / (window / 1000).
    const double time = (static_cast<double>(t) - p.start) / (static_cast<double>(p.end - p.start) / 1000.0);
    // In the built-in run's first window, 6400 ms long, 3200 ms gives 500, while 100 ms gives
    // 15.625, cut to 15. For the final frame, at or past the end, the result is 1000 or a little
    // more.
    return static_cast<float>(p.whole ? std::trunc(time) : time);
}

// Counts the frames from 0 up to and including last_ms, or up to the first one at or past the
// run's end. At 60 fps the frames fall at 0, 17, 33 and 50 ms, so last_ms 40 gives 3. fps must be
// above 0, or the loop finds no end.
uint64_t demo_frame_count(double fps, uint32_t last_ms) {
    uint64_t k = 0;
    for (;;) {
        // Each time is computed from k, not added up, so rounding errors do not gather over a long
        // run.
        const double t = std::nearbyint(static_cast<double>(k) * 1000.0 / fps);
        if (t >= timeline.length) return k + 1; // the first frame at or past the end is drawn
        if (t > last_ms) return k;
        ++k;
    }
}

// 12 frames in 200 ms give "60.00". The elapsed time is the divisor and must not be 0;
// demo_fps_frame passes 200 or more.
std::string demo_fps_text(int32_t frames, int64_t elapsed_ms) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%2.2f", static_cast<double>(frames) / static_cast<double>(elapsed_ms) * 1000.0);
    return buf;
}

void demo_fps_frame(FpsCounter& fps, uint32_t t) {
    // The first frame after a restart only sets the starting time and is not counted, since the
    // count covers the intervals between frames.
    if (fps.restart) {
        fps.restart = false;
        fps.frames = 0;
        fps.last_time = static_cast<int32_t>(t);
        return;
    }
    fps.frames++;
    // The text is renewed after at least 200 ms, so it stays readable. The difference is taken in
    // 64 bits: a time before last_time gives a negative number and just waits.
    if (static_cast<int64_t>(t) - fps.last_time >= 200) {
        fps.text = demo_fps_text(fps.frames, static_cast<int64_t>(t) - fps.last_time);
        fps.last_time = static_cast<int32_t>(t);
        fps.frames = 0;
    }
}

// Only leaves a note; the next frame's own time becomes the new base, so a jump in time is not
// measured as frame rate. The old text stays until then.
void demo_fps_restart(FpsCounter& fps) { fps.restart = true; }

// 44.1 frames a millisecond at 4 bytes a frame make 176.4 bytes, so 1000 ms is byte 176400. The
// result fits 32 bits up to 12173943 ms.
int32_t demo_ms_to_bytes(int64_t ms) {
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(ms) * 44.1 * 4.0));
}

// start_time is the clock reading at which demo time was 0, so going forward lowers it and going
// back raises it. Each step moves the sound by the same amount, which keeps music and picture
// together.
void demo_debug_keys(SeekState& s, const bool* key, uint32_t t, ClockFn now, SoundSeekFn seek) {
    auto forward = [&](int32_t d) {
        seek(demo_ms_to_bytes(static_cast<int64_t>(t) + d));
        s.start_time -= d;
    };
    auto backward = [&](int32_t d) {
        seek(demo_ms_to_bytes(static_cast<int64_t>(t) - d));
        s.start_time += d;
        // The clock is read afresh, and a start later than now would mean negative demo time. At t
        // 400, going back 1000 puts the start about 600 ms ahead; it is then set to now and the
        // music to byte 0.
        const uint32_t reading = now();
        if (static_cast<int64_t>(s.start_time) > static_cast<int64_t>(reading)) {
            s.start_time = static_cast<int32_t>(reading);
            seek(0);
        }
    };
    if (key[39]) forward(1000);
    if (key[37]) backward(1000);
    // Restarts the demo: music to its first byte, and the current clock reading becomes time 0.
    if (key[36]) {
        seek(0);
        s.start_time = static_cast<int32_t>(now());
    }
    if (key[34]) forward(5000);
    if (key[33]) backward(5000);
}

// Keeps the start before the end whenever both are set, by dropping the older mark that no longer
// fits.
void demo_loop_keys(LoopRange& loop, const bool* key, uint32_t t) {
    if (key[DEMO_KEY_LOOP_START]) {
        loop.start = t;
        loop.has_start = true;
        // With the end at 5000, a start set at 6000 removes the end; no range is left until a new
        // end is marked.
        if (loop.has_end && loop.end <= t) loop.has_end = false;
    }
    if (key[DEMO_KEY_LOOP_END]) {
        loop.end = t;
        loop.has_end = true;
        // With both keys down in one call the start has just been set to t, so it is dropped here
        // and only the end remains.
        if (loop.has_start && loop.start >= t) loop.has_start = false;
    }
    if (key[DEMO_KEY_LOOP_CLEAR]) loop = LoopRange{};
}

// True only for the step that crosses the end. With the end at 5000, going from 4990 to 5007
// wraps, but from 5007 to 5023 does not, so a position already past the loop is not pulled back.
bool demo_loop_wraps(const LoopRange& loop, uint32_t previous, uint32_t t) {
    return loop.active() && previous < loop.end && t >= loop.end;
}

// The lowest digit held decides. A digit beyond the number of parts gives -1, the same as no digit
// at all, so the result can be tested before it is used as an index.
int demo_part_key(const bool* key) {
    for (int n = 1; n <= 9; ++n)
        if (key['0' + n]) return n <= demo_part_count() ? n - 1 : -1;
    return -1;
}

uint32_t demo_part_start(int index) { return timeline.parts.at(static_cast<size_t>(index)).start; }

uint32_t demo_part_end(int index) { return timeline.parts.at(static_cast<size_t>(index)).end; }

// A name given in the manifest comes first, then the name of the project loaded for this part.
// Both lookups in demo_assets are bounded, so a part with nothing loaded gets an empty name.
std::string demo_part_name(int index) {
    if (timeline.from_manifest) {
        const std::string& name = timeline.manifest.parts.at(static_cast<size_t>(index)).name;
        if (!name.empty()) return name;
    }
    const size_t part = static_cast<size_t>(index);
    if (part < demo_assets.part_project.size()) {
        const size_t project = static_cast<size_t>(demo_assets.part_project[part]);
        if (project < demo_assets.projects.size()) return demo_assets.projects[project].name;
    }
    return {};
}

// The outputs are written as each side passes, so `from` may already have changed when the answer
// is false.
bool demo_parse_loop(const std::string& text, uint32_t& from, uint32_t& to) {
    // Whole numbers of milliseconds only: digits, a colon, digits.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    auto whole = [](const std::string& digits, uint32_t& out) {
        // Nine digits always fit a uint32_t, so strtoul cannot overflow it. An empty side, as in
        // ":500", is refused here.
        if (digits.empty() || digits.size() > 9) return false; // at most 999 999 999 ms
        // strtoul alone would accept signs and leading spaces. The test also refuses a second
        // colon: in "1:2:3" the right side is "2:3".
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        out = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
        return true;
    };
    return whole(text.substr(0, colon), from) && whole(text.substr(colon + 1), to) && from < to;
}

// Runs through the frame times of a rendered loop in advance and notes where the music has to jump
// back. The moves come out in rising order, as snd_render_music_to expects.
std::vector<SndMove> demo_loop_music_moves(const RunOptions& o, uint64_t frames) {
    std::vector<SndMove> moves;
    if (!o.loop) return moves;
    // The first move brings the music to the loop's start before a single frame of it is rendered,
    // as the picture starts there too.
    moves.push_back({0, demo_ms_to_bytes(o.loop_from)});
    const LoopRange loop{true, true, o.loop_from, o.loop_to};
    int64_t start = -static_cast<int64_t>(o.loop_from); // demo time = clock - start
    uint32_t previous = o.loop_from;
    for (uint64_t k = 1; k < frames; ++k) {
        // Frame times are rounded as in demo_frame_count, so a wrap falls on the same frame in
        // both.
        const auto clock = static_cast<int64_t>(std::nearbyint(static_cast<double>(k) * 1000.0 / o.fps));
        uint32_t t = static_cast<uint32_t>(clock - start);
        if (demo_loop_wraps(loop, previous, t)) {
            // For a loop from 1000 to 2000 at 50 fps, frame 50 has clock 1000 and t 2000. It wraps
            // to t 1000, start becomes 0, and the move lies at sample frame 44100, going to byte
            // 176400.
            t = o.loop_from;
            start = clock - t;
            moves.push_back({static_cast<uint64_t>(std::llround(static_cast<double>(k) * 44100.0 / o.fps)),
                             demo_ms_to_bytes(t)});
        }
        previous = t;
    }
    return moves;
}

bool demo_check_loop(const RunOptions& o, uint32_t length_ms, std::string& error) {
    // An end exactly at the run's length is allowed.
    if (!o.loop || o.loop_to <= length_ms) return true;
    error = "--loop " + std::to_string(o.loop_from) + ":" + std::to_string(o.loop_to) + " ends after the run (" +
            std::to_string(length_ms) + " ms)";
    return false;
}

// Finds before rendering starts that a range would produce no picture, and says which of three
// reasons applies.
bool demo_check_range(const RunOptions& o, uint32_t length_ms, std::string& error) {
    if (o.from_ms > o.to_ms) {
        error = "--from " + std::to_string(o.from_ms) + " is after --to " + std::to_string(o.to_ms);
        return false;
    }
    if (!o.frames || o.loop) return true; // a video always holds its first frame
    // The frames lie at round(k x 1000 / fps) up to the first at or past the end.
    double t = 0;
    for (uint64_t k = 0;; ++k) {
        t = std::nearbyint(static_cast<double>(k) * 1000.0 / o.fps);
        // The upper limit is tested before the lower one, so a time that passes both lies within
        // the range. At 10 fps, 110 to 190 ms fails: 100 is too early and 200 already too late.
        if (t > o.to_ms) break;
        if (t >= o.from_ms) return true;
        // Tested last, because the first frame at or past the end is still part of the run and may
        // satisfy the range.
        if (t >= length_ms) break;
    }
    char fps[32];
    std::snprintf(fps, sizeof(fps), "%g", o.fps);
    // The time the loop stopped at tells the cases apart: below from_ms the run ended first,
    // otherwise a frame jumped over the whole range.
    if (t < o.from_ms) {
        error = "--from " + std::to_string(o.from_ms) + " lies after the run's last frame (" +
                std::to_string(static_cast<uint64_t>(t)) + " ms at " + fps + " fps)";
    } else {
        error = "no frame lies between --from " + std::to_string(o.from_ms) + " and --to " +
                std::to_string(o.to_ms) + " at " + fps + " fps (one every " +
                std::to_string(static_cast<uint64_t>(std::nearbyint(1000.0 / o.fps))) + " ms)";
    }
    return false;
}

// Options are written into `o` as they are read, so after a false return it may be partly filled.
// When an option is given twice, the later value holds.
bool demo_parse_args(int argc, char** argv, RunOptions& o, std::string& error) {
    bool from_or_to = false; // --from or --to given
    auto number = [&](const char* text, double& out) {
        char* end = nullptr;
        out = std::strtod(text, &end);
        // The whole text must be used up, so "60x" and an empty value fail. A number too large
        // becomes infinity and is refused by the range tests.
        return end && *end == '\0' && end != text;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Only says that another word follows; whatever it is becomes the value, even if it looks
        // like an option.
        const bool has_value = i + 1 < argc;
        if (a == "--demo") {
            if (!has_value) {
                error = "--demo needs a folder";
                return false;
            }
            o.demo_dir = argv[++i];
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "-debug") {
            o.debug = true;
        } else if (a == "--loop") {
            // has_value is tested first, since argv[i + 1] is not an argument otherwise. i moves
            // on only after the text was accepted.
            if (!has_value || !demo_parse_loop(argv[i + 1], o.loop_from, o.loop_to)) {
                error = "--loop takes FROM:TO, two times in milliseconds with FROM before TO";
                return false;
            }
            o.loop = true;
            ++i;
        } else if (a == "--frames" || a == "--capture" || a == "--fps" || a == "--size" || a == "--from" ||
                   a == "--to") {
            if (!has_value) {
                error = a + " needs a value";
                return false;
            }
            const char* v = argv[++i];
            double x = 0;
            if (a == "--frames" || a == "--capture") {
                (a == "--frames" ? o.frames : o.capture) = true;
                o.out = v;
                // Both options share o.out, so together the second would replace the first one's
                // target. Testing after each catches either order.
                if (o.frames && o.capture) {
                    error = "--frames and --capture cannot be combined";
                    return false;
                }
            } else if (a == "--fps") {
                if (!number(v, x) || !(x >= 1 && x <= 1000)) { // NaN fails both comparisons
                    error = "--fps takes a number of frames per second from 1 to 1000";
                    return false;
                }
                o.fps = x;
            } else if (a == "--size") {
                int w = 0, h = 0;
                char tail = 0;
                // The %c catches anything after the height: "640x480" converts two fields,
                // "640x480p" three, and only two are accepted.
                if (std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
                    error = "--size takes WIDTHxHEIGHT, each from 16 to 8192";
                    return false;
                }
                o.width = w;
                o.height = h;
            } else {
                // 4e9 lies below the largest uint32_t, 4294967295, so the conversion is defined; a
                // fraction is cut off, and 16.9 becomes 16.
                if (!number(v, x) || !(x >= 0 && x <= 4e9)) {
                    error = a + " takes a time in milliseconds";
                    return false;
                }
                (a == "--from" ? o.from_ms : o.to_ms) = static_cast<uint32_t>(x);
                from_or_to = true;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here; it counts as an ordinary word.
            error = "unknown option " + a;
            return false;
        }
        // A word that is not an option is ignored, as it always was (a
        // desktop launcher may pass one).
    }
    // Tested after the loop, so the order of the options makes no difference. The flag is needed
    // because the stored times alone do not show whether the user gave them.
    if (o.loop && from_or_to) {
        error = "--loop cannot be combined with --from or --to";
        return false;
    }
    return true;
}

#ifndef VANTRY_VERSION
// Used when the build does not define a version itself.
#define VANTRY_VERSION "0.0.0"
#endif

const char* demo_version() { return VANTRY_VERSION; }

// One string literal joined from its lines, so the pointer stays valid for the whole run. The
// limits it names, 1 to 1000 for --fps and 16 to 8192 for --size, are written again in
// demo_parse_args and have to change together.
const char* demo_usage_text() {
    return "usage: vantry [-debug] [--loop FROM:TO]\n"
           "       vantry --frames DIR [--fps N] [--size WxH] [--from MS] [--to MS]\n"
           "       vantry --capture FILE.mp4|FILE.webm [--fps N] [--size WxH] [--to MS]\n"
           "       vantry --frames DIR | --capture FILE ... --loop FROM:TO\n"
           "       any of these with --demo DIR: play the demo folder DIR\n"
           "       vantry --help | --version\n"
           "\n"
           "Plays the 96-second demo with its music. Without --frames or --capture it asks\n"
           "for the display (setup dialog, or VANTRY_SETUP) and plays in a window or full\n"
           "screen; Esc ends it. Full screen keeps the desktop's resolution and shows the\n"
           "picture centred with black bars; a window can be resized the same way.\n"
           "\n"
           "Options:\n"
           "  -debug            seek with Left/Right (1 s), Page Up/Down (5 s), Home\n"
           "                    restarts; overlay with time, part and frame rate; Space\n"
           "                    pauses, '.' steps one frame while paused; I and O set the\n"
           "                    loop's start and end at the current time, C clears it;\n"
           "                    1 to 9 jump to the start of part 1 to 9; a strip along\n"
           "                    the bottom shows the parts, the position, the loop and\n"
           "                    the files reloaded lately, and a load error stands\n"
           "                    under the corner text; the demo's files are watched, and\n"
           "                    one that is saved loads again in place, time and music\n"
           "                    kept (a file that does not load keeps the old version);\n"
           "                    Tab opens the editor panel: keys and parameters changed\n"
           "                    with the mouse, Ctrl+Z undoes, Ctrl+S saves\n"
           "  --loop FROM:TO    start at FROM and play FROM..TO over and over (times in\n"
           "                    ms, TO within the run); --frames and --capture render as\n"
           "                    many frames as the whole run has, looping; not with\n"
           "                    --from or --to\n"
           "  --frames DIR      render headless on a virtual clock and write the frames\n"
           "                    as DIR/frame-TTTTTTTT.png (T: demo time in milliseconds)\n"
           "  --capture FILE    render headless into a video (.mp4 or .webm) with ffmpeg\n"
           "  --fps N           frames per second of --frames, --capture or the\n"
           "                    VANTRY_SCREENSHOT clock, 1 to 1000 (default 60)\n"
           "  --size WxH        picture size of --frames or --capture, each side from 16\n"
           "                    to 8192 (default 1024x768); a video of odd width or height\n"
           "                    is padded to even\n"
           "  --from MS         first demo time written by --frames (default 0)\n"
           "  --to MS           last demo time written (--frames) or rendered (--capture);\n"
           "                    a range that holds no frame is wrong usage\n"
           "  --demo DIR        play the demo folder DIR (its data/, textures/ and an\n"
           "                    optional demo.manifest) instead of the installed demo\n"
           "  --help, -h        print this text and end\n"
           "  --version         print the version and end\n"
           "\n"
           "Environment:\n"
           "  VANTRY_SETUP      the option word, decimal or 0x hex, instead of the dialog:\n"
           "                    0x01 full screen, 0x02 vertical sync, 0x08 640x480,\n"
           "                    0x10 800x600, 0x20 1024x768, 0x40 1280x1024 (0 or not a\n"
           "                    number is wrong usage)\n"
           "  VANTRY_LOG        file the log is appended to (default: standard error);\n"
           "                    one that cannot be written is a failure\n"
           "  VANTRY_MEMREPORT  1: log the live memory per label at the end\n"
           "  VANTRY_TIMING     file that receives the load time and every frame's time\n"
           "  VANTRY_GL_DEBUG   1: a debug OpenGL context; every distinct GL error is logged\n"
           "  VANTRY_WINDOW     WxH: the window is resized to this once it opens (the\n"
           "                    picture keeps its size and is scaled into it)\n"
           "  VANTRY_SCREENSHOT file that receives the window's picture, as PNG, after\n"
           "                    the frame at VANTRY_SCREENSHOT_AT milliseconds is shown\n"
           "                    (default 0); the program ends after it. The run steps a\n"
           "                    virtual clock at --fps, so the frames are those of --frames\n"
           "  SDL_VIDEODRIVER, SDL_AUDIODRIVER  SDL's own; --frames and --capture use\n"
           "                    offscreen and dummy\n"
           "\n"
           "SIGINT, SIGTERM or SIGHUP ends a run as Esc does; --frames and --capture keep\n"
           "what they rendered (the video finished up to there). A second one ends at once.\n"
           "\n"
           "Exit codes: 0 done (or the setup cancelled), 1 failure (no display or window,\n"
           "no module, output not written), 2 wrong usage or a missing data file, N other\n"
           "\"Runtime error N\" (100: a data file ends early), 128+N --frames or --capture\n"
           "ended by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP).\n";
}
