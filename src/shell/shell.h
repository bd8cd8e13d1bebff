// The demo shell: the driver and its timeline, the window and rendering
// context, the millisecond clock and rendering to files.
#pragma once

#include "ife/ife.h"
#include "shell/manifest.h"
#include "shell/sound.h"
#include "zep/zep.h"

#include <cstdint>
#include <string>
#include <vector>

struct RuntimeHost;
union SDL_Event;

// ---------------------------------------------------------------------------
// Window and rendering context (SDL2 window with an OpenGL context).

constexpr uint32_t WIN_NO_FRAME_YET = UINT32_MAX;
struct WindowState {
    bool quit_requested = false; // Esc, the window's close or a quit event came in
    bool key_pressed[256] = {}; // virtual-key codes pressed during the latest win_present
    uint32_t frame_time = 0;    // demo time of the frame being presented (the screenshot hook);
                                // WIN_NO_FRAME_YET from win_create to the demo's first frame
    // Sees every event win_present drains before the window does; an event
    // it returns true for is the listener's alone (a key it takes is not
    // recorded). None by default; -debug's editor panel listens.
    bool (*event_listener)(const SDL_Event& event) = nullptr;
};
extern WindowState win;

// Creates the window (centred borderless top-most of width x height, or full
// screen at the desktop's size) and its GL context with double buffering,
// depth 24 and an 8-bit stencil. The demo renders at render_width x
// render_height (0: the window's size), straight into the window while its
// drawable has that size, else offscreen, shown scaled between black bars.
// False at the first failing step.
bool win_create(int width, int height, bool fullscreen, int render_width = 0,
                int render_height = 0);
// Releases context and window (restoring the desktop mode) when they exist;
// always sets quit_requested.
void win_destroy();
// Clears key_pressed, swaps buffers and drains events; returns quit_requested.
// Esc and the window's close request only set quit_requested: the window
// and its context stay until the shell, having stopped what it was doing,
// calls win_destroy.
bool win_present();
// The frame as the window shows it, for whoever reads it back: when the
// demo draws offscreen, its picture is scaled into the window's back buffer
// between black bars now (once a frame; win_present then only swaps), and
// the window's back buffer is the read buffer until the present. Nothing
// to do while the demo draws straight into the window.
void win_compose();
void win_set_caption(const char* text);
// Shows or hides the mouse pointer over the window (hidden from win_create on).
void win_show_cursor(bool shown);
// A point of the window (its pixels, top-left origin) in the pixels of the
// picture drawn (top-left origin), through the scaling between bars.
void win_point_in_picture(int x, int y, float& picture_x, float& picture_y);
// Windows virtual-key code for an SDL key (0 when it has none).
int win_virtual_key(int sdl_keycode);

// Where a picture of the given size is shown in a window: scaled to fit,
// aspect kept, centred (bars above and below, or at the sides).
struct WinRect {
    int x = 0, y = 0, width = 0, height = 0;
};
WinRect win_letterbox(int picture_width, int picture_height, int window_width, int window_height);
struct DisplayChoice;
// Full screen on a desktop of the demo's shape renders at the desktop's
// size; otherwise the chosen size stays, shown scaled between bars.
void win_fit_display(DisplayChoice& display, const DemoAspect& aspect);
// Whether a window run has a display to show its window on. SDL falls back
// to its offscreen driver when no X server or Wayland compositor answers,
// and the run would play unseen: false then, with `why` naming the display
// variables and what became of them. A driver named in SDL_VIDEODRIVER
// (offscreen included) is the user's choice and passes.
bool win_display_check(std::string& why);
// VANTRY_SCREENSHOT names a file: the run uses the virtual clock at --fps, and the
// window's picture at VANTRY_SCREENSHOT_AT ms is written there as PNG.
bool win_screenshot_wanted();
// False when the screenshot asked for could not be written or the run
// ended before its frame (said on standard error): the run fails.
bool win_screenshot_done();

// ---------------------------------------------------------------------------
// The progress frames shown while the projects load (loading.cpp).

struct DemoLoading {
    int32_t counter = 0; // progress frames presented (start-up step 10 sets 0)
    ife_interface set;   // drawn by every progress frame; empty unless a set is loaded into it
};
extern DemoLoading demo_loading;
// One progress frame: counter + 1, the loading set drawn at counter x
// 14.0845, then the frame presented (which reads the window's events).
void demo_loading_frame();

// ---------------------------------------------------------------------------
// Millisecond clock with 32-bit wrap-around. Reads SDL_GetTicks while
// playing; when rendering to files it is virtual: round(frame x 1000 / fps)
// after `frame` presented frames, so a rendered run repeats exactly.

uint32_t clock_now();
void clock_use_virtual(double fps);
bool clock_is_virtual();
void clock_next_frame(); // virtual clock: one more frame presented

// ---------------------------------------------------------------------------
// Driver.

constexpr uint32_t OPT_FULLSCREEN = 0x01;
constexpr uint32_t OPT_VSYNC = 0x02;
constexpr uint32_t OPT_640X480 = 0x08;
constexpr uint32_t OPT_800X600 = 0x10;
constexpr uint32_t OPT_1024X768 = 0x20;
constexpr uint32_t OPT_1280X1024 = 0x40;

constexpr uint32_t DEMO_LENGTH_MS = 96000;
constexpr int DEMO_PROJECT_COUNT = 6;

extern const char* const demo_project_files[DEMO_PROJECT_COUNT];

struct DisplayChoice {
    bool fullscreen = false;
    uint16_t width = 0;
    uint16_t height = 0;
};
// Resolution bits tested in the order 0x10, 0x20, 0x40, 0x08, each set bit
// overwriting the previous choice. A word with no resolution bit gives 0 x 0.
DisplayChoice demo_display_choice(uint32_t option_flags);

// The picture's size: what the option word, the setup dialog or --size
// asks for. The demo renders at a size of its own shape inside it:
struct DemoSize {
    int width = 0, height = 0;
    bool operator==(const DemoSize&) const = default;
};
// The picture itself when it has the demo's shape (to a pixel either way),
// or, for a 4:3 demo, when it is one of the option word's four sizes
// (1280 x 1024 is drawn stretched to 5:4, as the engine always drew it);
// otherwise the largest size of the demo's shape inside the picture, which
// is shown centred with black bars at the sides or above and below.
DemoSize demo_render_size(int picture_width, int picture_height, const DemoAspect& aspect);
// The shape of the active manifest (its aspect), 4:3 for the fixed run.
// Start-up hands it down; a manifest reloaded later by live preview does
// not change the shape the run draws at.
DemoAspect demo_aspect();
// Hands the shape down to what draws in it: the scene perspective's aspect
// (vxl_configure) and the layer space (ife_use_aspect).
void demo_use_aspect(const DemoAspect& aspect);

// The timeline is the fixed six-part, 96-second run until a demo folder's
// manifest replaces it: then its parts, length, shape and music apply.
void demo_use_manifest(const DemoManifest& manifest);
void demo_use_default_timeline();
// The manifest in use, or null for the fixed run.
const DemoManifest* demo_active_manifest();
// The end of the run in milliseconds (DEMO_LENGTH_MS for the fixed run).
uint32_t demo_length_ms();
// The music file ("data/music.ogg" for the fixed run).
const std::string& demo_music_file();
// Parts of the timeline and the project file of each, in time order.
int demo_part_count();
const std::string& demo_part_project(int index);

// Index of the part whose window [start, end) contains t, and its project
// time (0 to 1000 across the window). The part that ends with the run also
// takes every later t. A t in no window (a gap in a manifest's timeline)
// gives -1 and project time 0.
int demo_project_index(uint32_t t);
float demo_project_time(uint32_t t);

// Frames of a run on the virtual clock: up to and including the first
// frame whose time reaches the end of the timeline, or the frames whose time
// is at most `last_ms` when that comes first.
uint64_t demo_frame_count(double fps, uint32_t last_ms = UINT32_MAX);

// Software rasterisers (llvmpipe, softpipe) filter anisotropically at
// several times the cost of plain filtering (a textured surface seen nearly
// edge-on can take them seconds), and they sample DXT-compressed textures
// by decoding texels on every read. On such a renderer the run keeps plain
// filtering and has the loader decode DXT images at load time: it hands
// the scene engine and the texture manager their settings for this
// renderer (vxl_configure, tex_configure; before any texture loads),
// logged once, and leaves the probe's record as the probe found it.
// Returns true when it changed anything. `renderer` is the GL renderer
// string (may be null).
bool demo_adapt_to_renderer(const char* renderer);

// "59.87": frames / elapsed x 1000 with 2 decimals, minimum width 2.
std::string demo_fps_text(int32_t frames, int64_t elapsed_ms);

// The frame-rate readout: frames counted since `last_time`, the text
// renewed once at least 200 ms of demo time have passed.
struct FpsCounter {
    int32_t frames = 0;
    int32_t last_time = 0; // demo time of the last renewal
    std::string text = "0";
    bool restart = false; // the next frame begins a new measurement
};
// Counts the frame drawn at demo time t. After demo_fps_restart the frame
// only sets the start of the measurement, so a seek, a restart or a pause
// never turns the time jump into a rate; the text stays until renewed.
void demo_fps_frame(FpsCounter& fps, uint32_t t);
void demo_fps_restart(FpsCounter& fps);

// The debug seek arithmetic of one frame, apart from the window and the
// sound layer so it can be driven by a fake clock.
struct SeekState {
    int32_t start_time = 0;
};
using SoundSeekFn = void (*)(int32_t byte_position);
using ClockFn = uint32_t (*)();
void demo_debug_keys(SeekState& state, const bool* key_pressed, uint32_t t, ClockFn now,
                     SoundSeekFn seek);
// Byte offset of the decoded 16-bit stereo stream at `ms` milliseconds.
int32_t demo_ms_to_bytes(int64_t ms);

// The loop range: while both ends are set (start < end), play that reaches
// the end goes back to the start. Set by --loop or by the -debug keys.
struct LoopRange {
    bool has_start = false, has_end = false;
    uint32_t start = 0, end = 0;
    bool active() const { return has_start && has_end; }
};
constexpr int DEMO_KEY_LOOP_START = 'I'; // -debug: loop start at the current time
constexpr int DEMO_KEY_LOOP_END = 'O';   // -debug: loop end at the current time
constexpr int DEMO_KEY_LOOP_CLEAR = 'C'; // -debug: no loop
// The loop keys of one frame at demo time t: start, end or clear. An end
// set at or before the start drops the start, and a start set at or after
// the end drops the end, so an active range always has start < end.
void demo_loop_keys(LoopRange& loop, const bool* key_pressed, uint32_t t);
// Whether play that went on from the frame at `previous` to the frame at
// `t` reached the end of the active loop (a seek is no play: the caller
// passes no previous frame after one).
bool demo_loop_wraps(const LoopRange& loop, uint32_t previous, uint32_t t);
// The part whose number key (1 to 9) is pressed, the lowest first; -1 when
// none is, or when the timeline has no such part.
int demo_part_key(const bool* key_pressed);
// Where part `index` starts, and its name: the manifest's name, or the
// name stored in the part's project when the manifest gives none (the
// fixed run), or "" before the projects are loaded.
uint32_t demo_part_start(int index);
uint32_t demo_part_end(int index);
std::string demo_part_name(int index);

// Options of the program beyond the first argument "-debug".
struct RunOptions {
    bool debug = false;
    bool frames = false;  // render to PNG files
    bool capture = false; // render to a video file
    std::string demo_dir; // --demo: the folder whose data/ and textures/ play
    std::string out;      // folder (frames) or file (capture)
    bool headless() const { return frames || capture; }
    double fps = 60.0;
    int width = 1024;
    int height = 768;
    uint32_t from_ms = 0;
    uint32_t to_ms = UINT32_MAX; // last frame rendered (and, for --frames, written)
    bool loop = false;           // --loop FROM:TO: start at FROM and loop FROM..TO
    uint32_t loop_from = 0, loop_to = 0;
    bool help = false;           // --help: print the usage and end
    bool version = false;        // --version: print the version and end
};
// Parses argv; false with `error` set when the command line is wrong.
bool demo_parse_args(int argc, char** argv, RunOptions& options, std::string& error);
// "FROM:TO" of --loop: two whole numbers of milliseconds, FROM < TO.
bool demo_parse_loop(const std::string& text, uint32_t& from, uint32_t& to);
// The music of a headless --loop run as its frames play it, frame k at
// round(k x 1000 / fps) on the virtual clock: to FROM at the start, and back
// to FROM with every frame that wraps, in sample frames at 44.1 kHz. Empty
// without --loop.
std::vector<SndMove> demo_loop_music_moves(const RunOptions& options, uint64_t frames);
// A --loop range against the run's length (known once a manifest is read):
// false with `error` set when it ends after the run.
bool demo_check_loop(const RunOptions& options, uint32_t length_ms, std::string& error);
// --from and --to against the run's length: false with `error` set when FROM
// lies after TO, or when --frames would write no frame (FROM after the run's
// last frame, or no frame time at --fps between FROM and TO).
bool demo_check_range(const RunOptions& options, uint32_t length_ms, std::string& error);
// The full usage text: modes, options, environment and exit codes.
const char* demo_usage_text();
// The program's version ("MAJOR.MINOR.PATCH"), set by the build.
const char* demo_version();

// The GL state every frame starts from (depth test off, projection and
// model-view identity, 2D texturing on, lighting off, colour white) and the
// scene engine's draw counters at 0.
void demo_reset_frame_state();

// ---------------------------------------------------------------------------
// The time of each frame under the loop range and the -debug keys, and the
// -debug overlay (overlay.cpp).

// Start-up step 18's start of the timeline: demo time 0, or with --loop the
// range set and the timeline and the music at its start; not paused.
void demo_time_start(SeekState& seek, const RunOptions& options);
// The demo time of the frame about to be drawn: a paused timeline holds
// still, and play that reaches the end of the loop goes back to its start
// (the music put back in step, the frame rate measured anew).
uint32_t demo_time_frame(SeekState& seek, FpsCounter& fps);
// -debug: the keys pressed with the frame at t: seeks and restart, pause and
// step, the loop range's keys and the part jumps (number keys 1 to 9).
void demo_debug_input(SeekState& seek, FpsCounter& fps, uint32_t t);
// -debug: the overlay drawn over the finished frame at t of a picture of
// width x height: the corner text (time, part, frame rate, draw counters),
// the standing load error under it, and the timeline strip along the bottom
// (parts, position, loop range, recent reloads). Every GL state it changes
// is put back.
void demo_debug_overlay(uint32_t t, const FpsCounter& fps, int width, int height);
// The loop range in use, and whether the -debug pause holds the timeline.
const LoopRange& demo_loop();
bool demo_paused();
// The timeline strip's place: the bottom rows of the picture, in pixels.
int demo_strip_height(int picture_height);

// The run one step at a time, as demo_main takes it: demo_run_begin (null
// when the program ends before it plays, `exit_code` set), demo_run_frame
// until it returns false, demo_run_end (frees the run, returns the exit
// code). Tests drive it to act between frames.
struct DemoRun;
DemoRun* demo_run_begin(int argc, char** argv, int& exit_code);
bool demo_run_frame(DemoRun& run);
int demo_run_end(DemoRun* run);

// The whole life of the program; returns the exit code. It is three named
// steps in driver.cpp: demo_start, then demo_frame while demo_running, then
// demo_shutdown.
//
// Start-up, in this order (the "start-up step N" comments in the shell refer
// to this list). Before step 1 the command line is read (--help, --version
// and a wrong option end here), a --frames or --capture output folder is
// made, a --demo folder becomes the working folder, and the VANTRY_TIMING
// file is opened.
//   1. runtime_start: the modules initialise and register their bindings;
//      then a demo folder's manifest, if any, becomes the timeline.
//   2. The option word: the setup library's Configuration (0 ends the
//      program with exit code 0) and the size its dialog chose beyond the
//      word's four (ConfigurationSize), or 1024 x 768 when rendering to files.
//      A window run checks first that it has a display (win_display_check:
//      none ends the program with a message and exit code 1).
//   3. Full screen and the picture's size from the option word (1024 x 768
//      when it has no resolution bit), the dialog or --size; win_fit_display
//      in a window; the render size of the demo's shape inside the picture
//      (demo_render_size).
//   From here on SIGINT, SIGTERM and SIGHUP are caught (demo_catch_signals).
//   Steps 4 to 6 are demo_engine_start:
//   4. SYS_RunInitList: window manager, GL, GLU and texture loader bindings.
//   5. win_create: window and GL context (failure: message, exit code 1).
//   6. gl_probe_extensions, then demo_adapt_to_renderer and demo_use_aspect.
//   Steps 7 to 14 are demo_engine_load:
//   7. The scene cache emptied, rt_create_targets at the render size.
//   8. The render targets handed to the layer loader (ife_use_render_targets).
//   9. The three blur layer sets loaded (data\h_blur.ife, h1_blur, v_blur;
//      from the program's own data where the demo folder has none).
//  10. demo_loading.counter = 0.
//  11. The colour and depth buffers cleared and presented.
//  12. tl_options(TX_OPT_FLIP_ROWS, 1): images load top row first.
//  13. tex_reset: the texture table starts empty.
//  14. demo_load_projects: the parts' projects one step at a time (a
//      progress frame before each scene and layer set), then a manifest's
//      shaders. A quit request (Esc, the window's close) read at a present
//      stops the load at the next step: everything loaded is given back
//      while the GL context exists (demo_engine_stop), the window closes
//      and the program ends with exit code 0. A signal stops it the same
//      way (rendering to files: exit code 128 + its number).
//  15. snd_start (rendering to files: offline, and a failure ends the run).
//  16. font_build_texture.
//  17. The music stream added and played.
//  18. The clock's start (demo_time_start: demo time 0, or --loop's start
//      with the music there), the frame-rate readout "0"; then the
//      frame outputs of the run are chosen (debug overlay, PNG files,
//      timing, video capture, progress), in the order they act on a frame.
//
// One frame (demo_frame): 1. demo time from the clock (demo_time_frame:
// held while paused, back to the loop's start when play reaches its end; a
// frame after --to, or after as many frames as the whole run has in a
// headless --loop run, ends the run); 2. and 3. demo_reset_frame_state; 4. the part's
// project evaluated; the outputs get the drawn frame; 5. frame rate;
// 6. caption; 7. swap interval; 8. -debug keys; 9. win_present, the
// virtual clock's next frame, the outputs get the presented frame.
//
// A signal ends the run before its next frame, and an output that failed
// (its message printed) after the frame that found it.
//
// Shut-down (demo_shutdown): the outputs finish, sound and window close,
// the outputs close; exit code 128 + the signal's number when a signal
// ended a run to files, 1 when an output failed, else 0.
int demo_main(int argc, char** argv);

// ---------------------------------------------------------------------------
// What the timeline shows: loading every asset up front, and evaluating the
// project of a frame. Filled by the effect-project subsystem.

// The engine started as the program starts it, for the program, the tests
// and the benchmarks alike. Start-up step 1 (runtime_start) comes first.
struct DemoEngineOptions {
    int width = 1024, height = 768; // the render size
    bool fullscreen = false;
    // The window's size when it differs from the render size (0: the same);
    // the picture is then shown scaled between black bars.
    int window_width = 0, window_height = 0;
    DemoAspect aspect; // handed down at step 6 (demo_use_aspect)
    // Start-up step 6's settings for a software renderer; off, the texture
    // manager and the scene engine keep their defaults (tests choose their own).
    bool adapt_to_renderer = true;
    bool gl_debug = false; // a debug context, every GL error reported (gl_debug_request)
};
// Start-up steps 4 to 6 (see demo_main): the bindings, the window and its
// GL context, the extensions probed. False when the window cannot open;
// the message and the win_destroy that follows are the caller's.
bool demo_engine_start(const DemoEngineOptions& options);
// Start-up steps 7 to 14 (see demo_main) in the working folder: render
// targets of the given size, the blur sets, the texture table, the
// timeline's projects (demo_load_targets, then demo_engine_load_projects).
// False when a quit request stopped the load (the projects it had begun are
// given back already; demo_engine_stop gives back the rest and closes the
// window).
bool demo_engine_load(int width, int height);
// Start-up steps 11 to 14: a cleared frame presented, images read top row
// first, the texture table emptied, then demo_load_projects.
bool demo_engine_load_projects();
// Gives back everything steps 7 to 14 loaded, while the GL context exists:
// the projects with their scenes, layer sets and textures, the shader
// slots, the blur sets, the render targets and noise textures; the scene
// cache is empty afterwards.
void demo_release_assets();
// demo_release_assets, then the window closed.
void demo_engine_stop();

// Start-up steps 7 to 10 (see demo_main): render targets, their names for the layer
// loader, the three blur layer sets, the loading counter.
void demo_load_targets(int screen_width, int screen_height);
// Start-up step 14 (see demo_main): the projects of the timeline's parts, in
// order (a file named by several parts loads once), one step at a time with
// a progress frame before each scene and layer set, then the shader slots of
// a manifest. A quit request read at a progress frame stops the load before
// its next step: false then, with everything the load had made given back.
bool demo_load_projects();
// Evaluates the project of part `index` at its project time. A frame in no
// part (index -1) is cleared to black, the clear colour kept.
void demo_render_project(int index, float project_time);
// Loads the manifest's shader sources into the two shader-pass slots
// (rt.shader_program_a / _b). A pair that does not compile or link is
// logged and leaves its slot 0; an unnamed slot stays 0.
void demo_load_shader_slots(const DemoManifest& manifest);

// A file the run needs to play could not be loaded: the one place where the
// program ends for it, with the run-time error of `error` on the console
// ("Runtime error N", the file, the detail led by "line L: " where the line
// is known) and its code as the exit code (demo_end). Running out of memory
// ends the same way (the host's out_of_memory).
// A missing file (code 2) gets one more line after the file's name, the
// one demo_not_found_line makes.
[[noreturn]] void demo_file_error(const LoadError& error);
// "vantry: data/x.zep not found (looked for as /demo/folder/data/x.zep)":
// the file as it was named, with this system's separators, and where a
// relative name was looked for (the current folder).
std::string demo_not_found_line(const std::string& file);
// The program's host record (host.cpp), handed down before runtime_start:
// the log goes to the base library's debug log, running out of memory ends
// as demo_file_error does, and the host's end flushes the console and ends
// the process.
const RuntimeHost& demo_host();
// Ends the program with `code` through the host's end (a test's or the
// tool's host decides otherwise), the console flushed.
[[noreturn]] void demo_end(int code);

// SIGINT, SIGTERM and SIGHUP (signals.cpp). From demo_catch_signals on, the
// first one is recorded and ends the run as a quit request does: loading
// stops before its next step, a playing run after its frame, and what the
// run wrote is finished; a run to files then ends with 128 + the signal's
// number, a window run as on Esc.
// A second one ends the program at once, after demo_remove_leftovers.
void demo_catch_signals();
// From the start of a run: memory that runs out (operator new) ends the
// program with "vantry: out of memory" and exit code 1, and a fault
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) is said in one line and ends
// it by its signal; both after demo_remove_leftovers.
void demo_catch_failures();
// The number of the signal received, 0 while none came.
int demo_interrupted();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* demo_signal_name(int number);
// A child process (pid, or -1) and up to two files that an end at once
// kills and removes; empty names and -1 clear them.
void demo_signal_leftovers(int pid, const std::string& temporary, const std::string& other = {});
// Kills that process and removes those files and the temporary files of
// the writes under way (safe in a signal handler).
void demo_remove_leftovers();

// --demo DIR: checks that DIR is a demo folder (it has data/) and returns
// its absolute path, or false with a message in `error`.
bool demo_folder_check(const std::string& dir, std::string& absolute, std::string& error);
// Reads the demo folder's manifest when it has one (the current folder is
// the demo folder; messages name it `shown_folder`) and makes it the
// timeline; false with the reader's one-line message when it is wrong or
// names a missing file.
bool demo_folder_use_manifest(const std::string& shown_folder, std::string& error);
// Checks the run's music file (demo_music_file) before anything plays: it
// must be a regular file that opens as Ogg Vorbis or WAV and decodes. False
// with a one-line message naming the file and the reason. A music file that
// does not exist is no error (the run plays without music, as the sound
// layer has it); `warning` then says so.
bool demo_check_music(std::string& error, std::string& warning);

// The three blur sets: the set, its file in a demo folder, and the layer
// blur passes that draw it ("any": every pass, "wide": passes with `wide`,
// "soft": passes without).
struct DemoBlurSet {
    ife_interface* set;
    const char* file; // "data\h_blur.ife", ...
    std::string* loaded_from;
};
std::vector<DemoBlurSet> demo_blur_sets();
// A project whose layer-blur operators need a blur set that neither the
// demo folder nor the program's data has: false with a missing-file error
// that names the file, the operator and the project (`file`).
bool demo_check_blur_sets(const ZEP_Project& project, const std::string& file, LoadError* error);

// The assets that the driver loads and keeps for the whole run.
struct DemoAssets {
    // Layer sets of the layer-blur passes, from "data\h_blur.ife",
    // "data\h1_blur.ife" and "data\v_blur.ife" of the demo folder, or,
    // where the demo folder has none, from the program's own data folder.
    ife_interface blur_h, blur_h1, blur_v;
    // The file each blur set came from ("data\h_blur.ife", or the program's
    // own file by its absolute path), empty where neither folder has one:
    // that set stays empty, and a project with a layer-blur pass that
    // would draw it does not load (demo_check_blur_sets).
    std::string blur_files[3];
    // The GL objects (vertex shader, fragment shader, program) of shader
    // slots A and B, 0 where a slot is empty; whoever builds a slot again
    // deletes the ones it replaces.
    uint32_t shader_objects[2][3] = {};
    // The loaded projects (projects 1 to 6 of the fixed run) and, for each
    // part of the timeline, the index of its project.
    std::vector<ZEP_Project> projects;
    std::vector<int> part_project;
    std::vector<std::string> project_files; // the file of each loaded project
};
extern DemoAssets demo_assets;
