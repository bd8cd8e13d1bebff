// The demo driver: start-up in a fixed order (the list is in shell.h), one
// frame of the timed main loop, and shut-down. What a frame leaves besides
// the window's picture goes through the frame outputs chosen at start-up.
#include "shell/capture.h"
#include "shell/font.h"
#include "shell/frame_output.h"
#include "shell/live.h"
#include "shell/panel.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include "runtime/gl_api.h"
#include "runtime/gl_state.h"
#include "runtime/runtime.h"
#include "texture/texture.h"
#include "vexel/vexel.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct DriverState {
    uint32_t option_flags = 0;
    DisplayChoice display; // full screen, and the picture's size
    DemoSize render;       // the size the demo draws at inside the picture
    SeekState seek;
    uint32_t demo_time = 0;
    FpsCounter fps;
};
DriverState drv;

extern "C" {
using Configuration_fn = uint32_t (*)();
using ConfigurationSize_fn = int32_t (*)(int32_t* width, int32_t* height);
}

void usage(const char* error) { std::fprintf(stderr, "vantry: %s\n%s", error, demo_usage_text()); }

// The option word, and in `chosen` the size the setup dialog chose beyond
// the word's four (its second export; 0 x 0 when it chose none of them, or
// when the library has no such export).
uint32_t ask_setup(DemoSize& chosen) {
    void* lib = sys_dl_open("kwdcfg");
    auto configuration = reinterpret_cast<Configuration_fn>(sys_dl_get_proc(lib, "Configuration"));
    if (!configuration) {
        std::fprintf(stderr, "vantry: modules/kwdcfg.so not found or incomplete; please reinstall this software.\n");
        std::exit(1);
    }
    const uint32_t word = configuration();
    auto size_of =
        reinterpret_cast<ConfigurationSize_fn>(sys_dl_get_proc(lib, "ConfigurationSize"));
    int32_t w = 0, h = 0;
    chosen = {};
    if (word != 0 && size_of && size_of(&w, &h) != 0 && w >= 16 && h >= 16 && w <= 16384 &&
        h <= 16384)
        chosen = {w, h};
    return word;
}

// The base library module is missing: its message on the console, and in a
// message box where there is a display to show one.
void base_library_missing() {
    std::fprintf(stderr, "%s\n", RUNTIME_BASE_LIBRARY_MISSING);
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool offscreen =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (!offscreen && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "error...", RUNTIME_BASE_LIBRARY_MISSING,
                                 nullptr);
}

// Makes the folder and those above it; false with errno saying why not.
bool make_folder(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
}

// A path named from the folder the program was started in, made absolute
// before the working folder becomes current.
std::string from_start_folder(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    return getcwd(cwd, sizeof(cwd)) ? std::string(cwd) + "/" + path : path;
}

// Where the files of --frames or --capture go, checked before anything
// loads: the folder is made and must take new files, and a video is named
// as a file with the extension that picks its format. False with the
// message printed.
bool check_output_folder(const RunOptions& opt, const std::string& out_path) {
    if (opt.capture) {
        const std::string name = out_path.substr(out_path.find_last_of('/') + 1);
        struct stat st;
        const char* problem = nullptr;
        if (name.empty() || (stat(out_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            problem = "is a folder";
        else if (name.find('.') == std::string::npos || name.back() == '.')
            problem = "has no extension";
        if (problem) {
            std::fprintf(stderr,
                         "vantry: --capture %s %s; name the video FILE.mp4 or FILE.webm (ffmpeg "
                         "picks the format by its extension)\n",
                         sys_escape(out_path).c_str(), problem);
            return false;
        }
    }
    const std::string folder =
        opt.frames ? out_path : out_path.substr(0, std::max<size_t>(out_path.find_last_of('/'), 1));
    if (!make_folder(folder)) {
        std::fprintf(stderr, "vantry: cannot create the folder %s: %s\n",
                     sys_escape(folder).c_str(), std::strerror(errno));
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "vantry: cannot write in the folder %s: %s\n",
                     sys_escape(folder).c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool demo_adapt_to_renderer(const char* renderer) {
    if (!renderer || (!std::strstr(renderer, "llvmpipe") && !std::strstr(renderer, "softpipe"))) return false;
    TexSettings textures = tex_settings_in_use();
    vxl_settings scenes = vxl_settings_in_use();
    if (textures.decode_dxt_at_load && !scenes.anisotropic_filtering) return false;
    textures.decode_dxt_at_load = true; // the loader decodes DXT images; GL gets plain pixels
    scenes.anisotropic_filtering = false;
    tex_configure(textures);
    vxl_configure(scenes);
    log_line(std::string("[init] software renderer (") + renderer +
             "): anisotropic filtering off, DXT textures decoded at load");
    return true;
}

bool demo_engine_start(const DemoEngineOptions& options) {
    if (options.gl_debug) gl_debug_request();
    if (!SYS_RunInitList()) { // start-up step 4, see shell.h: a binding logged why it failed
        SYS_RunExitList(1);   // ends through the host
        return false;
    }
    // Step 5: the window has the picture's size, the demo draws at its own
    // size inside it.
    const bool own_window = options.window_width > 0 && options.window_height > 0;
    if (!win_create(own_window ? options.window_width : options.width,
                    own_window ? options.window_height : options.height, options.fullscreen,
                    options.width, options.height))
        return false;
    if (std::string gl_error; !gl_probe_extensions(&gl_error)) { // start-up step 6, see shell.h
        std::fprintf(stderr, "vantry: %s\n", gl_error.c_str());
        win_destroy();
        demo_end(1);
    }
    if (options.adapt_to_renderer)
        demo_adapt_to_renderer(reinterpret_cast<const char*>(gl.GetString(GL_RENDERER)));
    demo_use_aspect(options.aspect);
    return true;
}

void demo_use_aspect(const DemoAspect& aspect) {
    vxl_settings scenes = vxl_settings_in_use();
    scenes.aspect = static_cast<double>(aspect.width) / aspect.height;
    vxl_configure(scenes);
    ife_use_aspect(aspect.width, aspect.height);
}

void demo_reset_frame_state() {
    gl.Disable(GL_DEPTH_TEST);
    gl_load_identity({GL_PROJECTION, GL_MODELVIEW});
    gl.Enable(GL_TEXTURE_2D);
    gl.Disable(GL_LIGHTING);
    gl.Color3f(1, 1, 1);
    vxl_engine().faces_drawn = 0;
    vxl_engine().objects_drawn = 0;
    vxl_engine().particles_drawn = 0;
}

namespace {

// -debug: the overlay drawn into every finished frame, before any other
// output reads it back, so files and videos carry it too.
class OverlayOutput final : public FrameOutput {
  public:
    void drawn(uint32_t t) override {
        demo_debug_overlay(t, drv.fps, drv.render.width, drv.render.height);
        panel_draw(drv.render.width, drv.render.height); // nothing while the panel is closed
    }
};

} // namespace

// One run of the program, from start-up to shut-down.
struct DemoRun {
    RunOptions options;
    std::string out_path;          // --frames folder or --capture file, absolute
    std::string timing_path;       // VANTRY_TIMING, absolute ("" for none)
    int timing_fd = -1;            // opened before loading, emptied when the run starts
    uint32_t last_ms = UINT32_MAX; // no frame after this time is rendered
    bool screenshot = false;       // the window's screenshot hook runs on the virtual clock
    // Chosen once at start-up, in the order they act on a frame.
    std::vector<std::unique_ptr<FrameOutput>> outputs;
    uint64_t frames = 0, frame_limit = UINT64_MAX; // a headless --loop run ends after frame_limit frames
    uint64_t total_frames = 0;                     // what a headless run renders in all
    uint64_t presented = 0;                        // frames drawn and presented so far
};

namespace {

// Start-up steps 1 to 18, listed in shell.h above demo_main. False when the
// program ends before it plays, with `exit_code` set and every message
// printed.
bool demo_start(int argc, char** argv, DemoRun& run, int& exit_code) {
    RunOptions& opt = run.options;
    std::string error;
    exit_code = 0;
    if (!demo_parse_args(argc, argv, opt, error)) {
        usage(error.c_str());
        exit_code = 2;
        return false;
    }
    if (opt.help || opt.version) { // before any module or display is touched
        std::fputs(opt.help ? demo_usage_text() : (std::string("vantry ") + demo_version() + "\n").c_str(), stdout);
        return false;
    }
    exit_code = 1;
    demo_catch_failures();
    const bool headless = opt.headless();
    if (headless) {
        // Resolve the output before the program folder becomes current.
        run.out_path = from_start_folder(opt.out);
        if (!check_output_folder(opt, run.out_path)) return false;
        if (opt.capture && (capture_find_ffmpeg().empty() ||
                            capture_find_ffprobe(capture_find_ffmpeg()).empty())) {
            std::fprintf(stderr,
                         "vantry: --capture needs ffmpeg and ffprobe, which are not installed.\n"
                         "  Install them with: apt-get install ffmpeg\n");
            return false;
        }
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        clock_use_virtual(opt.fps);
        run.last_ms = opt.to_ms; // nothing after the last frame asked for is rendered
    }

    // --demo DIR: its files are read instead of the program folder's.
    if (!opt.demo_dir.empty()) {
        std::string folder;
        if (!demo_folder_check(opt.demo_dir, folder, error)) {
            std::fprintf(stderr, "vantry: %s\n", error.c_str());
            return false;
        }
        runtime_use_working_folder(folder);
    }

    // VANTRY_TIMING names a file that receives the load time and the wall
    // time of every frame (benchmarks and profiling), named from the folder
    // the program was started in. It is opened once the run's first inputs
    // are known, and emptied once it is known to be none of them.
    const auto program_start = FrameClock::now();
    if (const char* name = std::getenv("VANTRY_TIMING"); name && *name)
        run.timing_path = from_start_folder(name);

    runtime_set_host(demo_host());
    if (LoadError start_error;
        !runtime_start(argc, argv, &start_error)) { // start-up step 1, see shell.h
        if (start_error.detail != RUNTIME_BASE_LIBRARY_MISSING) demo_file_error(start_error);
        base_library_missing();
        return false;
    }
    // A log file that cannot be opened is an output that cannot be written.
    if (const std::string log = runtime_log_failure(); !log.empty()) {
        std::fprintf(stderr, "vantry: %s\n", log.c_str());
        return false;
    }
    if (!opt.demo_dir.empty() && !demo_folder_use_manifest(opt.demo_dir, error)) {
        std::fprintf(stderr, "vantry: %s\n", error.c_str());
        return false;
    }
    // The length is known once a manifest is read.
    if (!demo_check_loop(opt, demo_length_ms(), error) ||
        !demo_check_range(opt, demo_length_ms(), error)) {
        usage(error.c_str());
        exit_code = 2;
        return false;
    }
    if (std::string warning; !demo_check_music(error, warning)) { // before a window opens
        std::fprintf(stderr, "vantry: %s\n", error.c_str());
        return false;
    } else if (!warning.empty()) {
        std::fprintf(stderr, "vantry: %s\n", warning.c_str());
    }
    // No output may replace one of the run's inputs: those known now (the
    // manifest, the music, the parts' projects) before the window opens,
    // the rest once they are loaded.
    FrameOutputNames outputs;
    if (opt.capture) outputs.capture = run.out_path;
    if (opt.frames) outputs.frames = run.out_path;
    if (!headless && win_screenshot_wanted()) outputs.screenshot = std::getenv("VANTRY_SCREENSHOT");
    outputs.timing = run.timing_path;
    if (const std::string over = frame_output_over_input(outputs); !over.empty()) {
        std::fprintf(stderr, "vantry: %s; nothing is written\n", over.c_str());
        return false;
    }
    if (!run.timing_path.empty()) {
        run.timing_fd =
            open(run.timing_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (run.timing_fd < 0) {
            std::fprintf(stderr, "vantry: VANTRY_TIMING: cannot write %s: %s\n",
                         sys_escape(run.timing_path).c_str(), std::strerror(errno));
            return false;
        }
    }

    const DemoAspect aspect = demo_aspect();
    if (headless) { // start-up steps 2 and 3, see shell.h
        drv.option_flags = OPT_1024X768;
        drv.display = {false, static_cast<uint16_t>(opt.width), static_cast<uint16_t>(opt.height)};
    } else {
        // An option word in VANTRY_SETUP is read first: the setup library
        // answers it without a display, and says why when it is no option
        // word (0 or not a number), which is wrong usage.
        const char* word_text = std::getenv("VANTRY_SETUP");
        const bool word_given = word_text && *word_text;
        DemoSize chosen;
        if (word_given && (drv.option_flags = ask_setup(chosen)) == 0) {
            exit_code = 2;
            return false;
        }
        // A window needs a display; with none the setup library explains
        // how to run headless, unless the option word is given already.
        const bool display_named = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        if (std::string why;
            (display_named || std::getenv("VANTRY_SETUP")) && !win_display_check(why)) {
            std::fprintf(stderr,
                         "vantry: no display to open a window on: %s\n"
                         "  --frames DIR and --capture FILE render without one.\n",
                         why.c_str());
            return false;
        }
        if (!word_given) drv.option_flags = ask_setup(chosen);
        if (drv.option_flags == 0) { // the dialog cancelled
            exit_code = 0;
            return false;
        }
        drv.display = demo_display_choice(drv.option_flags);
        if (chosen.width > 0) {
            drv.display.width = static_cast<uint16_t>(chosen.width);
            drv.display.height = static_cast<uint16_t>(chosen.height);
        } else if (drv.display.width == 0 || drv.display.height == 0) {
            // No resolution bit: the design resolution.
            log_line("[init] no resolution in the option word: 1024 x 768");
            drv.display.width = 1024;
            drv.display.height = 768;
        }
        // Full screen on a desktop of the demo's shape: the desktop's size.
        win_fit_display(drv.display, aspect);
    }
    const int width = drv.display.width, height = drv.display.height;
    drv.render = demo_render_size(width, height, aspect);
    if (drv.render != DemoSize{width, height}) {
        char line[160];
        std::snprintf(line, sizeof(line),
                      "[init] picture %dx%d: the demo's %d:%d picture is drawn at %dx%d inside it",
                      width, height, aspect.width, aspect.height, drv.render.width,
                      drv.render.height);
        log_line(line);
    }

    // From here on SIGINT, SIGTERM and SIGHUP end the run as a quit request does.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    demo_catch_signals();

    // Start-up steps 4 to 6, see shell.h.
    DemoEngineOptions engine;
    engine.width = drv.render.width;
    engine.height = drv.render.height;
    engine.fullscreen = drv.display.fullscreen;
    engine.window_width = width;
    engine.window_height = height;
    engine.aspect = aspect;
    if (!demo_engine_start(engine)) {
        std::fprintf(stderr, "vantry: cannot open a %dx%d OpenGL window: %s\n", width, height, SDL_GetError());
        log_line(std::string("[init] window or OpenGL context failed: ") + SDL_GetError());
        win_destroy();
        return false;
    }
    // Start-up steps 7 to 14, see shell.h.
    if (!demo_engine_load(drv.render.width, drv.render.height)) {
        demo_engine_stop(); // a quit request stopped the load: all given back, the window closed
        exit_code = 0;
        if (const int signal = demo_interrupted(); signal && headless) {
            std::fprintf(stderr, "vantry: interrupted while loading (%s)\n",
                         demo_signal_name(signal));
            exit_code = 128 + signal;
        }
        return false;
    }

    if (const std::string over = frame_output_over_input(outputs); !over.empty()) {
        std::fprintf(stderr, "vantry: %s; nothing is written\n", over.c_str());
        demo_engine_stop();
        return false;
    }
    // Start-up step 15, see shell.h. Rendering to files mixes offline and needs no device; a
    // window without sound plays on silently on its clock.
    if (!snd_start(headless) && headless) {
        win_destroy();
        return false;
    }
    font_build_texture();                                         // start-up step 16, see shell.h
    // Start-up step 17, see shell.h; live preview plays the music from memory.
    if (LoadError music_error; !opt.debug || !live_start_music(&music_error))
        snd_play_stream(snd_add_stream_file(demo_music_file()));

    run.screenshot = !headless && win_screenshot_wanted();
    if (run.screenshot) clock_use_virtual(opt.fps); // the hook's frames are those of --frames at --fps
    demo_time_start(drv.seek, opt); // start-up step 18, see shell.h
    drv.fps = FpsCounter{}; // the caption shows "0" until the first renewal
    drv.demo_time = 0;
    if (opt.debug) { // live preview: the working folder watched, changed files reloaded each frame
        live_hold_from_env();
        live_start(sys_working_path());
        panel_start(drv.render.width, drv.render.height); // the editor panel: closed until Tab
    }

    // The outputs of every frame, in the order they act on it: the overlay
    // first, as it belongs to the picture.
    const auto loaded = FrameClock::now();
    const uint64_t total_frames = headless ? demo_frame_count(opt.fps, opt.to_ms) : 0;
    run.total_frames = total_frames;
    if (opt.debug) run.outputs.push_back(std::make_unique<OverlayOutput>());
    if (opt.frames) run.outputs.push_back(frame_output_png(run.out_path, width, height, opt.from_ms, opt.to_ms));
    if (run.timing_fd >= 0) {
        // Emptied now (a FIFO or a device has nothing to empty).
        if (ftruncate(run.timing_fd, 0) != 0 && errno != EINVAL) {
            std::fprintf(stderr, "vantry: VANTRY_TIMING: cannot write %s: %s\n",
                         sys_escape(run.timing_path).c_str(), std::strerror(errno));
            snd_shutdown();
            win_destroy();
            return false;
        }
        FILE* timing = fdopen(run.timing_fd, "w");
        if (!timing) {
            std::fprintf(stderr, "vantry: VANTRY_TIMING: cannot write %s: %s\n",
                         sys_escape(run.timing_path).c_str(), std::strerror(errno));
            snd_shutdown();
            win_destroy();
            return false;
        }
        run.timing_fd = -1;                  // the stream owns it
        setvbuf(timing, nullptr, _IOLBF, 0); // each line readable while the run goes on
        run.outputs.push_back(frame_output_timing(timing, run.timing_path, program_start, loaded));
    }
    if (opt.capture) {
        std::unique_ptr<FrameOutput> capture = frame_output_capture(run.out_path, width, height, opt.fps, total_frames,
                                                                     demo_loop_music_moves(opt, total_frames));
        if (!capture) {
            snd_shutdown();
            win_destroy();
            return false;
        }
        run.outputs.push_back(std::move(capture));
    }
    if (headless) run.outputs.push_back(frame_output_progress(total_frames, loaded));
    if (headless && opt.loop) run.frame_limit = total_frames; // as many frames as the whole run
    exit_code = 0;
    return true;
}

// Whether the run goes on: the window is open and the timeline not over.
bool demo_running() {
    return !win.quit_requested && !demo_interrupted() && drv.demo_time < demo_length_ms();
}

// One frame of the main loop: the time, the picture, every output, the
// frame rate, the debug keys and the presented frame. False, with nothing
// drawn, when the frame's time lies after the last one asked for.
bool demo_frame(DemoRun& run) {
    if (++run.frames > run.frame_limit) return false;
    drv.demo_time = demo_time_frame(drv.seek, drv.fps);
    const uint32_t t = drv.demo_time;
    if (t > run.last_ms) return false;
    const GlScopeLabel frame_scope("driver frame");
    if (run.options.debug) {
        live_frame(t, demo_paused());
        panel_frame(t); // the panel's changes go into the project this frame draws
    }

    demo_reset_frame_state(); // frame steps 2 and 3, see shell.h
    demo_render_project(demo_project_index(t), demo_project_time(t));
    for (const auto& output : run.outputs) output->drawn(t);

    demo_fps_frame(drv.fps, t);
    win_set_caption(("FPS : [" + drv.fps.text + "]").c_str());
    SDL_GL_SetSwapInterval((drv.option_flags & OPT_VSYNC) ? 1 : 0);
    if (run.options.debug) demo_debug_input(drv.seek, drv.fps, t);

    win.frame_time = t;
    win_present();
    if (clock_is_virtual()) clock_next_frame(); // files and the screenshot hook: the next frame's time
    for (const auto& output : run.outputs) output->presented(t);
    ++run.presented;
    for (const auto& output : run.outputs)
        if (output->failed()) return false; // said why; nothing more is rendered
    return true;
}

// Shut-down: the outputs finish while the context exists, sound and window
// close, then the outputs close. The exit code: 128 + the signal's number
// when a signal ended a run to files, else 1 when an output failed.
int demo_shutdown(DemoRun& run) {
    for (const auto& output : run.outputs) output->finish();
    panel_stop(); // while the GL context exists
    // A window run ends on a signal as on Esc; one rendering to files says
    // where it stopped.
    const int signal = run.options.headless() ? demo_interrupted() : 0;
    if (signal)
        std::fprintf(stderr, "vantry: interrupted after %llu of %llu frames (%s)\n",
                     static_cast<unsigned long long>(run.presented),
                     static_cast<unsigned long long>(run.total_frames), demo_signal_name(signal));
    else if (demo_interrupted())
        log_line(std::string("[demo] ") + demo_signal_name(demo_interrupted()) +
                 ": the run ends as with Esc");
    gl_debug_report();
    snd_shutdown();
    win_destroy();
    // A log that stopped taking lines said so; a screenshot asked for was written.
    bool ok = runtime_log_failure().empty() && (!run.screenshot || win_screenshot_done());
    for (const auto& output : run.outputs) ok = output->close() && ok;
    if (signal) return 128 + signal;
    return ok ? 0 : 1;
}

} // namespace

DemoRun* demo_run_begin(int argc, char** argv, int& exit_code) {
    auto run = std::make_unique<DemoRun>();
    if (!demo_start(argc, argv, *run, exit_code)) return nullptr;
    return run.release();
}

bool demo_run_frame(DemoRun& run) { return demo_running() && demo_frame(run); }

int demo_run_end(DemoRun* run) {
    const std::unique_ptr<DemoRun> owned(run);
    return demo_shutdown(*owned);
}

int demo_main(int argc, char** argv) {
    int exit_code = 0;
    DemoRun* run = demo_run_begin(argc, argv, exit_code);
    if (!run) return exit_code;
    while (demo_run_frame(*run)) {
    }
    return demo_run_end(run);
}
