// The demo driver: start-up in a fixed order, the timed main loop over the
// six project windows of the 96-second timeline, and shut-down.
#include "shell/capture.h"
#include "shell/font.h"
#include "shell/frames.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "vexel/vexel.h"
#include "texture/texture.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct DriverState {
    uint32_t option_flags = 0;
    DisplayChoice display;
    SeekState seek;
    uint32_t demo_time = 0;
    FpsCounter fps;
};
DriverState drv;

extern "C" {
using Configuration_fn = uint32_t (*)();
}

void usage(const char* error) { std::fprintf(stderr, "vantry: %s\n%s", error, demo_usage_text()); }

uint32_t ask_setup() {
    void* lib = sys_dl_open("kwdcfg");
    auto configuration = reinterpret_cast<Configuration_fn>(sys_dl_get_proc(lib, "Configuration"));
    if (!configuration) {
        std::fprintf(stderr, "vantry: modules/kwdcfg.so not found or incomplete; please reinstall this software.\n");
        std::exit(1);
    }
    return configuration();
}

void seek_music(int32_t position) { snd_set_position(position); }

// The debug overlay's pause: the timeline holds still at `time` while the
// clock runs on; the music output stops and is put back in step on resume.
struct PauseState {
    bool paused = false;
    uint32_t time = 0;
};
PauseState debug_pause;

constexpr int VK_SPACE = 32;
constexpr int VK_PERIOD = 190;
constexpr uint32_t STEP_MS = 17; // one frame at 60 frames per second

// Space pauses and resumes, '.' steps one frame while paused.
void debug_pause_keys(const bool* key) {
    if (key[VK_SPACE]) {
        debug_pause.paused = !debug_pause.paused;
        if (debug_pause.paused) {
            debug_pause.time = drv.demo_time;
            snd_pause(true);
        } else {
            snd_set_position(demo_ms_to_bytes(debug_pause.time));
            snd_pause(false);
        }
    }
    if (debug_pause.paused && key[VK_PERIOD]) debug_pause.time += STEP_MS;
}

// Demo time, project, frame rate and the draw counters in the top-left
// corner, drawn with the bitmap font at twice its grid size.
void debug_overlay_text(uint32_t t) {
    const vxl_engine_state& e = vxl_engine();
    char lines[4][96];
    std::snprintf(lines[0], sizeof(lines[0]), "T %u MS  PART %d  TIME %.1f%s", t, demo_project_index(t) + 1,
                  static_cast<double>(demo_project_time(t)), debug_pause.paused ? "  PAUSED" : "");
    std::snprintf(lines[1], sizeof(lines[1]), "FPS %s", drv.fps.text.c_str());
    std::snprintf(lines[2], sizeof(lines[2]), "FACES %d  OBJECTS %d  PARTICLES %d", e.faces_drawn, e.objects_drawn,
                  e.particles_drawn);
    gl.Viewport(0, 0, drv.display.width, drv.display.height);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Translatef(-1, 1, 0);
    gl.Scalef(2, 2, 1);
    gl.Translatef(1, -1, 0);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_FOG);
    gl.Disable(GL_STENCIL_TEST);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, font.font_texture);
    gl.Color3f(1, 1, 0.6f);
    for (int i = 0; i < 3; ++i) font_draw_text(lines[i], false, 1, static_cast<float>(1 + i));
}

// The overlay over the finished frame. Every GL state
// it changes (capabilities, blending, viewport, colour, texture binding and
// the three matrices) is saved first and restored after, so the frames that
// follow are drawn exactly as without the overlay.
void debug_overlay(uint32_t t) {
    gl.PushAttrib(GL_ALL_ATTRIB_BITS);
    for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
        gl.MatrixMode(mode);
        gl.PushMatrix();
    }
    debug_overlay_text(t);
    for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}) {
        gl.MatrixMode(mode);
        gl.PopMatrix();
    }
    gl.PopAttrib();
}

bool make_folder(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool demo_adapt_to_renderer(const char* renderer) {
    if (!renderer || (!std::strstr(renderer, "llvmpipe") && !std::strstr(renderer, "softpipe"))) return false;
    const bool changed = vxl_engine().anisotropic_filtering || gl_ext.dxt1 || gl_ext.dxt3 || gl_ext.dxt5;
    if (!changed) return false;
    vxl_engine().anisotropic_filtering = false;
    gl_ext.dxt1 = gl_ext.dxt3 = gl_ext.dxt5 = 0; // the texture manager asks the loader to decode DXT
    log_line(std::string("[init] software renderer (") + renderer +
             "): anisotropic filtering off, DXT textures decoded at load");
    return true;
}

void demo_reset_frame_state() {
    gl.Disable(GL_DEPTH_TEST);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Enable(GL_TEXTURE_2D);
    gl.Disable(GL_LIGHTING);
    gl.Color3f(1, 1, 1);
    vxl_engine().faces_drawn = 0;
    vxl_engine().objects_drawn = 0;
    vxl_engine().particles_drawn = 0;
}

int demo_main(int argc, char** argv) {
    RunOptions opt;
    std::string error;
    if (!demo_parse_args(argc, argv, opt, error)) {
        usage(error.c_str());
        return 2;
    }
    if (opt.help || opt.version) { // before any module or display is touched
        std::fputs(opt.help ? demo_usage_text() : (std::string("vantry ") + demo_version() + "\n").c_str(), stdout);
        return 0;
    }
    const bool headless = opt.headless();
    std::string out_path;
    if (headless) {
        // Resolve the output before the program folder becomes current.
        out_path = opt.out;
        if (!out_path.empty() && out_path[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof(cwd))) out_path = std::string(cwd) + "/" + out_path;
        }
        const std::string folder = opt.frames ? out_path : out_path.substr(0, out_path.find_last_of('/'));
        if (!make_folder(folder)) {
            std::fprintf(stderr, "vantry: cannot create the folder %s\n", folder.c_str());
            return 1;
        }
        if (opt.capture && capture_find_ffmpeg().empty()) {
            std::fprintf(stderr, "vantry: --capture needs ffmpeg, which is not installed.\n"
                                 "  Install it with: apt-get install ffmpeg\n");
            return 1;
        }
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        clock_use_virtual(opt.fps);
    }

    // --demo DIR: its files are read instead of the program folder's.
    if (!opt.demo_dir.empty()) {
        std::string folder;
        if (!demo_folder_check(opt.demo_dir, folder, error)) {
            std::fprintf(stderr, "vantry: %s\n", error.c_str());
            return 1;
        }
        runtime_use_working_folder(folder);
    }

    // VANTRY_TIMING names a file that receives the load time and the wall
    // time of every frame (benchmarks and profiling).
    const auto program_start = std::chrono::steady_clock::now();
    FILE* timing = nullptr;
    if (const char* name = std::getenv("VANTRY_TIMING"); name && *name) timing = std::fopen(name, "w");
    if (timing) setvbuf(timing, nullptr, _IOLBF, 0); // each line readable while the run goes on

    // Step 1: the modules initialise and register their bindings.
    runtime_start(argc, argv);
    if (!opt.demo_dir.empty() && !demo_folder_use_manifest(opt.demo_dir, error)) {
        std::fprintf(stderr, "vantry: %s\n", error.c_str());
        return 1;
    }

    // Steps 2 and 3: the option word.
    if (headless) {
        drv.option_flags = OPT_1024X768;
        drv.display = {false, static_cast<uint16_t>(opt.width), static_cast<uint16_t>(opt.height)};
    } else {
        drv.option_flags = ask_setup();
        if (drv.option_flags == 0) return 0;
        drv.display = demo_display_choice(drv.option_flags);
        if (drv.display.width == 0 || drv.display.height == 0) {
            // No resolution bit: the design resolution.
            log_line("[init] no resolution in the option word: 1024 x 768");
            drv.display.width = 1024;
            drv.display.height = 768;
        }
    }
    if (!headless) win_fit_display(drv.display); // full screen on a 4:3 desktop: its own size
    const int width = drv.display.width, height = drv.display.height;

    SYS_RunInitList(); // step 4

    if (!win_create(width, height, drv.display.fullscreen)) { // step 5
        std::fprintf(stderr, "vantry: cannot open a %dx%d OpenGL window: %s\n", width, height, SDL_GetError());
        log_line(std::string("[init] window or OpenGL context failed: ") + SDL_GetError());
        win_destroy();
        return 1;
    }
    gl_probe_extensions();            // step 6
    demo_adapt_to_renderer(reinterpret_cast<const char*>(gl.GetString(GL_RENDERER)));
    demo_load_targets(width, height); // steps 7 to 10
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); // step 11
    win_present();
    tl_options(TX_OPT_FLIP_ROWS, 1); // step 12
    tex_reset();                     // step 13
    demo_load_projects();            // step 14

    // Step 15. Rendering to files mixes offline and needs no device; a
    // window without sound plays on silently on its clock.
    if (!snd_start(headless) && headless) {
        win_destroy();
        return 1;
    }
    font_build_texture();                                         // step 16
    const int32_t music = snd_add_stream_file(demo_music_file()); // step 17
    snd_play_stream(music);

    const bool screenshot = !headless && win_screenshot_wanted();
    if (screenshot) clock_use_virtual(opt.fps); // the hook's frames are those of --frames at --fps
    drv.seek.start_time = static_cast<int32_t>(clock_now()); // step 18
    drv.fps = FpsCounter{}; // the caption shows "0" until the first renewal
    drv.demo_time = 0;

    std::vector<uint8_t> pixels;
    const auto wall_start = std::chrono::steady_clock::now();
    if (timing)
        std::fprintf(timing, "load %.3f\n", std::chrono::duration<double, std::milli>(wall_start - program_start).count());
    auto frame_start = wall_start;
    const uint64_t total_frames = headless ? demo_frame_count(opt.fps, opt.to_ms) : 0;
    uint64_t frames_done = 0;
    bool write_failed = false;
    std::string audio_file;
    if (opt.capture) {
        audio_file = out_path + ".music.wav";
        const uint64_t samples = static_cast<uint64_t>(std::llround(static_cast<double>(total_frames) * 44100.0 / opt.fps));
        if (!snd_render_music_wav(audio_file, samples)) audio_file.clear();
        std::string capture_error;
        if (!capture_open(out_path, width, height, opt.fps, audio_file, capture_error)) {
            std::fprintf(stderr, "vantry: %s\n", capture_error.c_str());
            snd_shutdown();
            win_destroy();
            return 1;
        }
    }

    while (!win.quit_requested && drv.demo_time < demo_length_ms()) {
        if (debug_pause.paused) drv.seek.start_time = static_cast<int32_t>(clock_now() - debug_pause.time);
        drv.demo_time = clock_now() - static_cast<uint32_t>(drv.seek.start_time);
        const uint32_t t = drv.demo_time;
        if (headless && t > opt.to_ms) break; // nothing after the last frame asked for is rendered
        const GlScopeLabel frame_scope("driver frame");

        demo_reset_frame_state(); // steps 2 and 3

        demo_render_project(demo_project_index(t), demo_project_time(t));
        // The overlay belongs to the picture, in files too.
        if (opt.debug) debug_overlay(t);

        if (opt.frames && t >= opt.from_ms && t <= opt.to_ms && !write_failed) {
            frame_read_back(width, height, pixels);
            char name[32];
            std::snprintf(name, sizeof(name), "/frame-%08u.png", t);
            if (!frame_write_png(out_path + name, width, height, pixels.data())) {
                std::fprintf(stderr, "vantry: cannot write %s%s\n", out_path.c_str(), name);
                write_failed = true;
            }
        }
        if (opt.capture && !write_failed) {
            if (!capture_grab()) {
                std::fprintf(stderr, "vantry: ffmpeg stopped taking frames\n");
                write_failed = true;
            }
        }

        demo_fps_frame(drv.fps, t);
        win_set_caption(("FPS : [" + drv.fps.text + "]").c_str());
        SDL_GL_SetSwapInterval((drv.option_flags & OPT_VSYNC) ? 1 : 0);

        if (opt.debug) {
            const SeekState before = drv.seek;
            const bool was_paused = debug_pause.paused;
            demo_debug_keys(drv.seek, win.key_pressed, t, clock_now, seek_music);
            const bool jumped = drv.seek.start_time != before.start_time;
            if (debug_pause.paused) debug_pause.time = clock_now() - static_cast<uint32_t>(drv.seek.start_time);
            debug_pause_keys(win.key_pressed);
            // A seek, a restart or a pause is no time spent drawing.
            if (jumped || debug_pause.paused != was_paused) demo_fps_restart(drv.fps);
        }

        win.frame_time = t;
        win_present();
        if (screenshot) clock_next_frame();
        if (timing) {
            gl.Finish(); // an offscreen swap does not wait for the frame to be drawn
            const auto now = std::chrono::steady_clock::now();
            std::fprintf(timing, "frame %u %.3f\n", t, std::chrono::duration<double, std::milli>(now - frame_start).count());
            frame_start = now;
        }
        if (headless) {
            clock_next_frame();
            ++frames_done;
            const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            progress_show("vantry: rendering", std::min(frames_done, total_frames), total_frames, spent);
        }
    }

    if (timing) std::fclose(timing);
    if (opt.capture && !capture_finish() && !write_failed) {
        std::fprintf(stderr, "vantry: ffmpeg stopped taking frames\n");
        write_failed = true;
    }
    gl_debug_report();
    snd_shutdown();
    win_destroy();
    if (opt.capture) {
        const bool ok = capture_close() && !write_failed;
        if (!audio_file.empty()) std::remove(audio_file.c_str());
        if (!ok) {
            std::fprintf(stderr, "vantry: ffmpeg could not write %s\n", out_path.c_str());
            return 1;
        }
        std::fprintf(stderr, "vantry: wrote %s\n", out_path.c_str());
    }
    return write_failed ? 1 : 0;
}
