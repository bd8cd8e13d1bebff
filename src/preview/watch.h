// Live preview's file watcher: tells which files of a demo folder were
// written since the last look, so the driver can reload them in place.
//
// The watcher uses inotify on the folder and every sub-folder (new
// sub-folders are watched as they appear). A file counts as changed when a
// writer closes it after writing (IN_CLOSE_WRITE) or when a finished file is
// moved or renamed into place (IN_MOVED_TO), which is how most editors and
// tools save. The driver polls once a frame; a poll never blocks, and with
// no change it costs one read() that returns EAGAIN.
#pragma once

#include <map>
#include <string>
#include <vector>

struct PrvWatch {
    int fd = -1;                        // inotify descriptor, -1 when not watching
    std::string root;                   // the watched folder, as given
    std::map<int, std::string> folders; // watch descriptor -> folder relative to root ("" = root)
};

// Starts watching `root` and its sub-folders. False with a one-line reason
// in `error` when the folder cannot be watched (missing, not a folder, no
// inotify instance or watch left).
bool prv_watch_start(PrvWatch& watch, const std::string& root, std::string* error);

// The files written or moved into place since the last poll, as paths
// relative to the root with '/' between components, each once, in the
// order of their first change. Empty when nothing changed or when not
// watching.
std::vector<std::string> prv_watch_poll(PrvWatch& watch);

// Stops watching and releases the descriptor; safe to call twice.
void prv_watch_stop(PrvWatch& watch);
