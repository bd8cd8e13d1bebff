// Live preview: the demo folder's file watcher, and the record of reloads
// and load errors that the debug overlay shows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct LoadError; // runtime/runtime.h

// ---------------------------------------------------------------------------
// Live preview's file watcher: tells which files of a demo folder were
// written since the last look, so the driver can reload them in place.
//
// The watcher uses inotify on the folder and every sub-folder (new
// sub-folders are watched as they appear, one moved away is no longer). A
// file counts as changed when a writer closes it after writing
// (IN_CLOSE_WRITE) or when a finished file is moved or renamed into place
// (IN_MOVED_TO), which is how most editors and tools save. The driver polls
// once a frame; a poll never blocks, and with no change it costs one read()
// that returns EAGAIN.
//
// The folder itself may be replaced: deleted and made again, or moved away
// and another moved into its place, as a checkout or unpacking a fresh copy
// does. Its watches then go with the old folder, so the watcher follows the
// path: each poll checks that the folder at it is still the one watched (a
// folder that is a process's current folder, as the demo folder is the
// program's, tells inotify nothing of its deletion), while nothing is there
// each poll looks for a folder at it, and the folder found there is watched
// afresh, every file in it counting as changed (which ones differ from the
// old folder cannot be known).

struct PrvWatch {
    int fd = -1;                        // inotify descriptor, -1 when not watching
    std::string root;                   // the watched folder, made absolute
    std::map<int, std::string> folders; // watch descriptor -> folder relative to root ("" = root)
    int root_wd = -1;                   // the watch on the folder itself
    uint64_t root_device = 0, root_inode = 0; // which folder that is
    bool root_gone = false; // the folder went away; polls look for a new one at `root`
    uint32_t replaced = 0;  // how many times a new folder at `root` was taken up
    std::string error;      // why watching stopped, when it stopped on its own
};

// Starts watching `root` and its sub-folders. False with a one-line reason
// in `error` when the folder cannot be watched (missing, not a folder, no
// inotify instance or watch left).
bool prv_watch_start(PrvWatch& watch, const std::string& root, std::string* error);

// The files written or moved into place since the last poll, as paths
// relative to the root with '/' between components, each once, in the
// order of their first change. Empty when nothing changed or when not
// watching. When the folder went away, `root_gone` is set and nothing is
// reported until a folder is at `root` again; the poll that takes it up
// counts `replaced` once more and reports all of its files. When it cannot
// be watched, watching stops (fd -1) and `error` says why.
std::vector<std::string> prv_watch_poll(PrvWatch& watch);

// Stops watching and releases the descriptor; safe to call twice.
void prv_watch_stop(PrvWatch& watch);

// ---------------------------------------------------------------------------
// The record of reloads: live preview.s report to the screen: which files reloaded or failed and
// when, and the load error that stands until the file loads again. The
// reloading code records here; the debug overlay reads it for its error
// line and the timeline strip's markers. Times are passed in, so the record
// works on the wall clock and on the virtual clock alike.

struct PrvEvent {
    std::string file;       // the file as shown, relative to the demo folder
    bool ok = true;         // reloaded, or failed to load
    std::string message;    // failed: the error's "file:line:column: detail"
    uint32_t at_ms = 0;     // clock time of the event
    uint32_t demo_time = 0; // demo time when it happened (where the strip marks it)
};

// Records a good load of `file`: its standing error, if any, is cleared.
void prv_status_reloaded(const std::string& file, uint32_t now_ms, uint32_t demo_time);
// Records a failed load; the error stands until `file` loads again. A
// LoadError without a file name stands under `file`.
void prv_status_failed(const std::string& file, const LoadError& error, uint32_t now_ms,
                       uint32_t demo_time);

// The standing errors, oldest first (one per file).
std::vector<PrvEvent> prv_status_errors();
// The overlay's error line: the newest standing error's message, followed
// by "  (+N MORE)" when other files also fail; empty when every file loaded.
std::string prv_status_error_line();
// The events of the last `window_ms` before `now_ms`, oldest first (the
// record keeps the latest PRV_STATUS_KEPT events).
std::vector<PrvEvent> prv_status_recent(uint32_t now_ms, uint32_t window_ms);
constexpr size_t PRV_STATUS_KEPT = 64;

// Forgets every event and error (a new run, tests).
void prv_status_clear();
