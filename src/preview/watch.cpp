#include "preview/preview.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_MOVE_SELF | IN_ONLYDIR;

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
    if (relative.empty()) watch.root_wd = wd;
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

// Drops the watches of the folder `relative` and of every folder below it
// (it was moved away: what happens there is no longer inside the root).
void unwatch_tree(PrvWatch& watch, const std::string& relative) {
    for (auto it = watch.folders.begin(); it != watch.folders.end();) {
        if (it->second == relative || it->second.starts_with(relative + "/")) {
            inotify_rm_watch(watch.fd, it->first);
            it = watch.folders.erase(it);
        } else {
            ++it;
        }
    }
}

// Watches the folder at the root and all below it on a new descriptor;
// the files found there go to `found` when it is given. False, with the
// watch stopped and `error` set, when it cannot be watched.
bool watch_afresh(PrvWatch& watch, std::vector<std::string>* found, std::string* error) {
    if (watch.fd >= 0) close(watch.fd);
    watch.folders.clear();
    watch.root_wd = -1;
    std::error_code ec;
    if (!fs::is_directory(watch.root, ec)) {
        watch.fd = -1;
        if (error) *error = watch.root + ": not a folder";
        return false;
    }
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) {
        if (error) *error = std::string("no file watch: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (stat(watch.root.c_str(), &st) == 0) {
        watch.root_device = st.st_dev;
        watch.root_inode = st.st_ino;
    }
    if (!watch_tree(watch, "", found, error)) {
        prv_watch_stop(watch);
        return false;
    }
    return true;
}

// Whether the folder at the root is still the one watched.
bool same_root(const PrvWatch& watch) {
    struct stat st {};
    return stat(watch.root.c_str(), &st) == 0 && st.st_dev == watch.root_device &&
           st.st_ino == watch.root_inode;
}

// Takes up the folder now at the root in place of the one that went away.
void take_up_new_root(PrvWatch& watch, std::vector<std::string>& changed) {
    std::error_code ec;
    watch.root_gone = !fs::is_directory(watch.root, ec);
    if (watch.root_gone) return;
    std::vector<std::string> all;
    if (!watch_afresh(watch, &all, &watch.error)) return;
    ++watch.replaced;
    for (const std::string& path : all)
        add_unique(changed, path);
}

} // namespace

bool prv_watch_start(PrvWatch& watch, const std::string& root, std::string* error) {
    prv_watch_stop(watch);
    std::error_code ec;
    watch.root = fs::absolute(root, ec).string();
    if (ec) watch.root = root;
    watch.root_gone = false;
    watch.replaced = 0;
    watch.error.clear();
    if (!fs::is_directory(watch.root, ec)) {
        if (error) *error = root + ": not a folder";
        return false;
    }
    return watch_afresh(watch, nullptr, error);
}

std::vector<std::string> prv_watch_poll(PrvWatch& watch) {
    std::vector<std::string> changed;
    if (watch.root_gone) {
        take_up_new_root(watch, changed);
        return changed;
    }
    if (watch.fd < 0) return changed;
    alignas(inotify_event) char buffer[16384];
    bool overflow = false, root_lost = false;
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
            // The folder itself deleted (its watch ends) or moved away.
            if (event->wd == watch.root_wd && event->mask & (IN_IGNORED | IN_MOVE_SELF)) {
                root_lost = true;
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
                if (event->mask & IN_MOVED_FROM) unwatch_tree(watch, name);
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    watch_tree(watch, name, &changed, nullptr);
            } else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                add_unique(changed, name);
            }
        }
    }
    if (!root_lost && !same_root(watch)) root_lost = true;
    if (root_lost) {
        // What changed in the old folder went with it; a folder already at
        // the root is taken up now, else the next polls look for one.
        changed.clear();
        prv_watch_stop(watch);
        watch.root_gone = true;
        take_up_new_root(watch, changed);
    } else if (overflow) {
        // The kernel dropped events: which files changed is unknown, so every
        // file counts as changed and the folder list is built afresh.
        std::vector<std::string> all;
        watch_afresh(watch, &all, &watch.error);
        for (const std::string& path : all)
            add_unique(changed, path);
    }
    return changed;
}

void prv_watch_stop(PrvWatch& watch) {
    if (watch.fd >= 0) close(watch.fd);
    watch.fd = -1;
    watch.folders.clear();
    watch.root_wd = -1;
    watch.root_gone = false;
}
