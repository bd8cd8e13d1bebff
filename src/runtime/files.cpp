// Reading a file only when it is a regular one, and writing a file whole.
//
// A reader opens through sys_open_read: the path is looked at with stat, so
// a FIFO, a device, a socket or a folder is refused without being opened (an
// open of a FIFO with no writer would wait for one; a device's open may act
// on the device), then opened with O_NONBLOCK and checked again with fstat,
// as the path may have been replaced in between. Only then is the flag
// cleared, so reads behave as on any file.
//
// Writing a file whole. The bytes go to a new temporary file in the target's
// folder; once every byte is written and flushed to the disk (fsync), the
// temporary file is renamed over the target, which on one file system
// replaces it in one step. A write that fails on the way (a full disk, a
// file size limit, no permission) removes the temporary file and leaves the
// target as it was: the old file whole, or no file.
//
// The temporary file is created with the mode an ordinary create would give
// (0666 less the umask), or the mode of the file it replaces. A target that
// is a symbolic link is written through it: the link stays, the file it
// names is replaced. A target that exists and is no regular file (a device
// such as /dev/stdout, a pipe) has no contents to keep and must not be
// replaced by a file: it is written straight into. A folder is refused.
//
// A program that ends on a signal in the middle of a write (Ctrl-C during
// an import) leaves no temporary file either, when it asked for that with
// sys_remove_temporaries_on_signals: every temporary file being written is
// held in a fixed table, which the signal's handler reads without
// allocating, removes, and then ends the program by the signal as before.
//
// Names the program makes up itself (numbered frames, temporary files) are
// never followed through a symbolic link: someone who may write in the
// folder could plant a link under the name the program is about to use and
// have it write over the file the link names. Temporary files are created
// exclusively (O_EXCL, which fails on any existing name, a link included),
// and a write with SysLinks::replace puts its file in the link's place.
//
// Every regular file opened for reading is noted by device and inode
// (sys_read_as), so the player can refuse an output that is one of the
// files its run reads.
#include "runtime/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

std::atomic<unsigned> temporary_count{0};

// The files opened for reading so far: device and inode, and the name they
// were opened under.
struct FilesRead {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, std::string> names;
};
FilesRead& files_read() {
    static FilesRead read; // built on first use: readers run from static set-up too
    return read;
}

void note_read(const struct stat& st, const std::string& path) {
    FilesRead& read = files_read();
    std::lock_guard<std::mutex> hold(read.lock);
    read.names.emplace(std::pair{st.st_dev, st.st_ino}, path);
}

// The temporary files being written now, for a signal's clean-up. A slot is
// taken before the file is created and given back once it is renamed or
// removed; its path is written before it is marked in use.
struct HeldTemporary {
    std::atomic<bool> taken{false}; // the slot belongs to a write
    std::atomic<bool> ready{false}; // its path is written
    char path[PATH_MAX] = {};
};
constexpr int HELD_TEMPORARIES = 16;
HeldTemporary held[HELD_TEMPORARIES];

// A slot for `path`, or -1 when every slot is taken or the path is too long
// (the write goes on; only the clean-up on a signal misses it).
int hold_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < HELD_TEMPORARIES; ++i) {
        if (held[i].taken.exchange(true)) continue;
        std::memcpy(held[i].path, path.c_str(), path.size() + 1);
        held[i].ready.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void release_temporary(int slot) {
    if (slot < 0) return;
    held[slot].ready.store(false, std::memory_order_release);
    held[slot].taken.store(false);
}

void remove_temporaries_and_end(int sig) {
    sys_remove_held_temporaries();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The file a write to `path` replaces: the target of a symbolic link, or
// the path itself.
std::string write_target(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    return path; // a dangling link: replaced by the new file
}

// Fills `error` with the write error of `path` and the system's reason
// `code` (an errno value, 0 when the reason is unknown); keeps errno.
void report(LoadError* error, int runtime_code, const std::string& path, const char* what,
            int code) {
    if (error) {
        std::string detail = what;
        if (code != 0) detail += std::string(": ") + std::strerror(code);
        *error = LoadError{runtime_code, path, 0, 0, detail};
    }
    errno = code;
}

// The open failed for `code`: no detail for a file that does not exist (the
// code says it), the system's reason for anything else.
void report_open(LoadError* error, const std::string& path, int code) {
    if (error)
        *error =
            LoadError{RUNTIME_ERROR_FILE_NOT_FOUND, path, 0, 0,
                      code == ENOENT ? std::string()
                                     : std::string("cannot open the file: ") + std::strerror(code)};
    errno = code;
}

void report_not_regular(LoadError* error, const std::string& path, mode_t mode) {
    if (error)
        *error = LoadError{RUNTIME_ERROR_FILE_NOT_FOUND, path, 0, 0,
                           std::string("not a regular file: ") + sys_file_kind(mode)};
    errno = S_ISDIR(mode) ? EISDIR : EINVAL;
}

} // namespace

const char* sys_file_kind(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of another kind";
}

std::FILE* sys_open_read(const std::string& path, LoadError* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        report_open(error, path, errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        report_not_regular(error, path, st.st_mode);
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report_open(error, path, errno);
        return nullptr;
    }
    const auto give_up = [&](int code) {
        close(fd);
        report_open(error, path, code);
        return nullptr;
    };
    if (fstat(fd, &st) != 0) return give_up(errno);
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        report_not_regular(error, path, st.st_mode);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return give_up(errno);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) return give_up(errno);
    note_read(st, path);
    return f;
}

bool sys_read_file(const std::string& path, std::string& bytes, LoadError* error, size_t limit) {
    bytes.clear();
    std::FILE* f = sys_open_read(path, error);
    if (!f) return false;
    // `code`: the system's reason shown in the detail (0 for none); errno
    // is `reason` afterwards.
    const auto refuse = [&](const std::string& what, int code, int reason) {
        std::fclose(f);
        bytes.clear();
        report(error, RUNTIME_ERROR_READ_PAST_END, path, what.c_str(), code);
        errno = reason;
        return false;
    };
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    struct stat st;
    if (fstat(fileno(f), &st) == 0) {
        if (static_cast<uint64_t>(st.st_size) > limit) return refuse(too_large, 0, EFBIG);
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        if (n > limit - bytes.size()) return refuse(too_large, 0, EFBIG); // it grew while read
        bytes.append(buffer, n);
    }
    if (std::ferror(f)) {
        const int code = errno;
        return refuse("cannot read the file", code, code);
    }
    std::fclose(f);
    return true;
}

std::string sys_open_failure(const LoadError& error) {
    return error.detail.empty() ? std::strerror(ENOENT) : error.detail;
}

bool sys_same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string sys_read_as(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    FilesRead& read = files_read();
    std::lock_guard<std::mutex> hold(read.lock);
    const auto found = read.names.find({st.st_dev, st.st_ino});
    return found == read.names.end() ? std::string() : found->second;
}

std::string sys_temporary_path(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(getpid()) + "-" +
           std::to_string(temporary_count.fetch_add(1)) + ".part";
}

int sys_create_temporary(const std::string& path, const std::string& suffix, std::string& created,
                         LoadError* error) {
    int code = EEXIST;
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        created = sys_temporary_path(path) + suffix;
        const int fd = open(created.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) return fd;
        code = errno;
    }
    report(error, RUNTIME_ERROR_FILE_NOT_FOUND, path, "cannot create a file in the folder", code);
    created.clear();
    return -1;
}

void sys_sync_folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd); // best effort: the rename is done either way
    close(fd);
}

bool sys_write_file_with(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         LoadError* error, SysLinks links) {
    const bool follow = links == SysLinks::follow;
    const std::string target = follow ? write_target(path) : path;
    struct stat old;
    // Replacing, the name itself is looked at: a link there is no file to
    // keep the mode of; it only goes.
    bool exists = (follow ? stat(target.c_str(), &old) : lstat(target.c_str(), &old)) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        report(error, RUNTIME_ERROR_FILE_NOT_FOUND, path, "cannot create the file", EISDIR);
        return false;
    }
    if (!follow && exists && S_ISLNK(old.st_mode)) exists = false;
    if (!follow && exists && !S_ISREG(old.st_mode)) {
        report_not_regular(error, path, old.st_mode);
        return false;
    }
    const bool in_place = exists && !S_ISREG(old.st_mode);
    std::string temporary;
    int fd = -1, slot = -1;
    if (in_place) {
        fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = sys_temporary_path(target);
            slot = hold_temporary(temporary);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) break;
            const int code = errno;
            release_temporary(slot);
            slot = -1;
            errno = code;
            if (code != EEXIST) break;
        }
    }
    if (fd < 0) {
        report(error, RUNTIME_ERROR_FILE_NOT_FOUND, path, "cannot create the file", errno);
        return false;
    }
    if (exists && !in_place) fchmod(fd, old.st_mode & 07777);
    const auto take_back = [&] {
        if (!in_place) unlink(temporary.c_str());
        release_temporary(slot);
    };
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        const int code = errno;
        close(fd);
        take_back();
        report(error, RUNTIME_ERROR_DISK_WRITE, path, "cannot write the file", code);
        return false;
    }
    errno = 0;
    bool ok = write(f) && !std::ferror(f);
    int code = errno;
    if (ok && std::fflush(f) != 0) ok = false, code = errno;
    // A device or a pipe may not take a flush to the disk; a file must.
    if (ok && fsync(fileno(f)) != 0 && !in_place) ok = false, code = errno;
    if (std::fclose(f) != 0 && ok) ok = false, code = errno;
    if (ok && !in_place && std::rename(temporary.c_str(), target.c_str()) != 0)
        ok = false, code = errno;
    if (!ok) {
        take_back();
        report(error, RUNTIME_ERROR_DISK_WRITE, path, "cannot write the file", code);
        return false;
    }
    release_temporary(slot);
    if (!in_place) sys_sync_folder_of(target);
    return true;
}

void sys_remove_held_temporaries() {
    for (HeldTemporary& h : held)
        if (h.ready.load(std::memory_order_acquire)) unlink(h.path);
}

void sys_remove_temporaries_on_signals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue; // started to ignore it: it stays so
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_end;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

bool sys_write_file(const std::string& path, const void* data, size_t size, LoadError* error) {
    return sys_write_file_with(
        path, [&](std::FILE* f) { return size == 0 || std::fwrite(data, 1, size, f) == size; },
        error);
}
