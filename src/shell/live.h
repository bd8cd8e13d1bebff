// Live preview in the running program (-debug): the demo folder watched,
// every changed file that the run uses loaded again in place, and every
// reload and failure recorded in the preview status and the log. A file
// that fails to load keeps its previous version playing; nothing here ends
// the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DemoManifest;
struct LoadError;

// Starts watching `root` (the working folder) and its sub-folders; false,
// logged, when it cannot be watched (the run plays on without reloading).
bool live_start(const std::string& root);
// Starts the run's music (demo_music_file) from memory, as live preview
// plays it: the file read whole, so the music that plays stays as it was
// when the file changes on the disk. False with `error` when it cannot be
// read or does not decode.
bool live_start_music(LoadError* error);
// Once a frame, before it is drawn: holds at the test hook's times (see
// live_hold_from_env), polls the watcher and reloads what changed.
// `demo_time` is the frame's time, `paused` whether the debug pause holds
// the timeline (a restarted music stream then stays paused).
void live_frame(uint32_t demo_time, bool paused);
// Stops watching.
void live_stop();

// What one changed file (relative to the working folder, '/' between
// components) is to the run, as the reloads use it.
enum class LiveKind { manifest, project, project_text, scene, layer_set, texture, shader, music };
struct LiveChange {
    LiveKind kind;
    std::string file; // as the watcher reported it
};
// The reloads that a poll's changed files ask for: each file that the run
// uses, once per use, the manifest first; files that nothing uses are left
// out.
std::vector<LiveChange> live_changes(const std::vector<std::string>& files);
// Performs one reload; false with `error` when the new version does not
// load (the previous one stays).
bool live_reload(const LiveChange& change, uint32_t demo_time, bool paused, LoadError* error);
// Reloads every changed file, records each result (prv_status_reloaded,
// prv_status_failed) and logs it; returns the number that failed.
int live_apply(const std::vector<std::string>& files, uint32_t demo_time, bool paused);

// Reload primitives of the shell's own assets.
// Every loaded instance of the layer set `file` (the projects' sets and the
// three blur sets) loaded again in place.
bool live_reload_layer_set(const std::string& file, LoadError* error);
// The two shader-pass slots built again from the manifest's sources; a slot
// whose sources do not build keeps its program and the first failure is
// returned (its source file, the driver's first message line).
bool live_reload_shader_slots(const DemoManifest& manifest, LoadError* error);
// The manifest read again: parts, names, windows, length, music and shader
// slots. Projects that the new parts name and that are not loaded yet load
// now, projects no part names any more are freed; a changed music file
// restarts the stream at `demo_time`. A manifest that does not read, names
// a missing file or a project that does not load keeps the old timeline.
bool live_reload_manifest(uint32_t demo_time, bool paused, LoadError* error);

// The test hook of a run under -debug: VANTRY_HOLD_AT lists demo times in
// milliseconds ("500,1500"), VANTRY_HOLD_DIR a folder. At the first frame
// whose time reaches each listed time the run writes DIR/held-T (T as
// listed) and waits, before it polls the watcher, until DIR/go-T exists
// (at most 120 seconds, then it goes on and logs it). A test edits the
// demo's files while the run holds, then lets it go on: the frame at T
// shows the edit.
void live_hold_from_env();
