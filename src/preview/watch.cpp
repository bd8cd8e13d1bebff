#include "preview/preview.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;

std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string absolute(const PrvWatch& watch, const std::string& relative) {
    return relative.empty() ? watch.root : watch.root + "/" + relative;
}

void add_unique(std::vector<std::string>& list, const std::string& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// Watches the folder `relative` and every folder below it. Files already
// inside go to `found` when it is given: a folder that appears while the
// demo plays may have been filled before its watch was in place.
bool watch_tree(PrvWatch& watch, const std::string& relative, std::vector<std::string>* found,
                std::string* error) {
    const int wd = inotify_add_watch(watch.fd, absolute(watch, relative).c_str(), kFolderEvents);
    if (wd < 0) {
        if (error)
            *error = absolute(watch, relative) + ": cannot watch (" + std::strerror(errno) + ")";
        return false;
    }
    watch.folders[wd] = relative;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(absolute(watch, relative), ec)) {
        const std::string name = join(relative, entry.path().filename().string());
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            if (!watch_tree(watch, name, found, error)) return false;
        } else if (found && entry.is_regular_file(ec)) {
            add_unique(*found, name);
        }
    }
    return true;
}

} // namespace

bool prv_watch_start(PrvWatch& watch, const std::string& root, std::string* error) {
    prv_watch_stop(watch);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        if (error) *error = root + ": not a folder";
        return false;
    }
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) {
        if (error) *error = std::string("no file watch: ") + std::strerror(errno);
        return false;
    }
    watch.root = root;
    if (!watch_tree(watch, "", nullptr, error)) {
        prv_watch_stop(watch);
        return false;
    }
    return true;
}

std::vector<std::string> prv_watch_poll(PrvWatch& watch) {
    std::vector<std::string> changed;
    if (watch.fd < 0) return changed;
    alignas(inotify_event) char buffer[16384];
    bool overflow = false;
    for (;;) {
        const ssize_t n = read(watch.fd, buffer, sizeof(buffer));
        if (n <= 0) break; // EAGAIN: nothing more queued
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                watch.folders.erase(event->wd); // the folder went away
                continue;
            }
            const auto folder = watch.folders.find(event->wd);
            if (folder == watch.folders.end() || event->len == 0) continue;
            const std::string name = join(folder->second, event->name);
            if (event->mask & IN_ISDIR) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    watch_tree(watch, name, &changed, nullptr);
            } else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                add_unique(changed, name);
            }
        }
    }
    if (overflow) {
        // The kernel dropped events: which files changed is unknown, so every
        // file counts as changed and the folder list is built afresh.
        const std::string root = watch.root;
        std::vector<std::string> all;
        prv_watch_stop(watch);
        watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch.root = root;
        if (watch.fd >= 0 && !watch_tree(watch, "", &all, nullptr)) prv_watch_stop(watch);
        for (const std::string& path : all)
            add_unique(changed, path);
    }
    return changed;
}

void prv_watch_stop(PrvWatch& watch) {
    if (watch.fd >= 0) close(watch.fd);
    watch.fd = -1;
    watch.folders.clear();
}
