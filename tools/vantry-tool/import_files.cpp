// Reading below the model's folder. A name is first read as it is written
// (an absolute path outside the folder, or ".." components that climb
// above it, are refused without a look at the disk), then looked up from
// the folder's descriptor:
//   - openat2 with RESOLVE_BENEATH: the kernel refuses every step that
//     would leave the folder, whether by "..", by a symbolic link (an
//     absolute one always) or by a magic link of /proc
//     (RESOLVE_NO_MAGICLINKS); a race with a rename that could let ".."
//     escape makes it answer EAGAIN, and the lookup is tried again.
//   - Where the kernel has no openat2 (ENOSYS, or a filter that answers
//     EPERM), the name is resolved with realpath below the folder's own
//     resolved path, checked to stay below it, opened without following a
//     last link, and the open file's path (/proc/self/fd) checked again,
//     so a folder on the way swapped for a link in between is found.
// The open is non-blocking and checked with fstat as sys_open_read does:
// only a regular file is read. The file the import writes is refused as an
// input by device and inode.
#include "import_files.h"
#include "runtime/runtime.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int IMPORT_READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The kernel's answers that mean "no such lookup here" rather than a
// verdict on the name.
bool no_openat2(int code) {
    return code == ENOSYS || code == EPERM;
}

// `path` lexically normal, relative, and climbing above where it starts.
bool climbs(const fs::path& normal) {
    return !normal.empty() && *normal.begin() == "..";
}

} // namespace

bool import_name_leaves_folder(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A URI's scheme ("file:", "http:"): a letter, then letters, digits,
    // '+', '-' or '.', then ':'. A drive letter ("C:") is one too.
    if (std::isalpha(static_cast<unsigned char>(name[0]))) {
        size_t at = 1;
        while (at < name.size() && (std::isalnum(static_cast<unsigned char>(name[at])) ||
                                    name[at] == '+' || name[at] == '-' || name[at] == '.'))
            ++at;
        if (at < name.size() && name[at] == ':') return true;
    }
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    return climbs(fs::path(slashed).lexically_normal());
}

ImportFolder::ImportFolder(const std::string& path, const std::string& output, ImportLookup lookup)
    : folder_path(path), way(lookup) {
    folder_fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0 && way == ImportLookup::beneath) {
        // Whether the kernel has the lookup: "." always lies below.
        int code = 0;
        const int probe = open_beneath(".", code);
        if (probe >= 0) ::close(probe);
        if (probe < 0 && no_openat2(code)) way = ImportLookup::resolved;
    }
    if (way == ImportLookup::resolved) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real)) resolved_path = real;
    }
    struct stat st;
    if (!output.empty() && ::stat(output.c_str(), &st) == 0) {
        has_output = true;
        output_device = st.st_dev;
        output_inode = st.st_ino;
    }
}

ImportFolder::~ImportFolder() {
    if (folder_fd >= 0) ::close(folder_fd);
}

int ImportFolder::open_beneath(const std::string& relative, int& code) const {
    open_how how{};
    how.flags = IMPORT_READ_FLAGS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        code = errno;
        if (code != EAGAIN) break;
    }
    return -1;
}

int ImportFolder::open_resolved(const std::string& relative, int& code) const {
    if (resolved_path.empty()) {
        code = ENOENT;
        return -1;
    }
    char real[PATH_MAX];
    if (!realpath((resolved_path + "/" + relative).c_str(), real)) {
        code = errno;
        return -1;
    }
    const auto below = [&](const std::string& p) {
        return p == resolved_path || (p.size() > resolved_path.size() &&
                                      p.compare(0, resolved_path.size(), resolved_path) == 0 &&
                                      (resolved_path == "/" || p[resolved_path.size()] == '/'));
    };
    if (!below(real)) {
        code = EXDEV;
        return -1;
    }
    const int fd = ::open(real, IMPORT_READ_FLAGS | O_NOFOLLOW);
    if (fd < 0) {
        code = errno;
        return -1;
    }
    // The file opened is the one resolved: a folder on the way may have
    // been swapped for a link since.
    char opened[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), opened, sizeof opened - 1);
    if (n > 0) {
        opened[n] = '\0';
        if (!below(opened)) {
            ::close(fd);
            code = EXDEV;
            return -1;
        }
    }
    return fd;
}

ImportOpenResult ImportFolder::open(const std::string& name, int& fd, std::string& why) const {
    fd = -1;
    why.clear();
    if (name.empty()) {
        why = "an empty name";
        return ImportOpenResult::missing;
    }
    // The name as written: below the folder, relative to it.
    fs::path relative;
    if (name[0] == '/') {
        const std::string prefix = folder_path.back() == '/' ? folder_path : folder_path + "/";
        if (name.compare(0, prefix.size(), prefix) == 0) {
            relative = name.substr(prefix.size());
        } else {
            const fs::path normal = fs::path(name).lexically_normal();
            const fs::path inside =
                normal.lexically_relative(fs::path(folder_path).lexically_normal());
            if (inside.empty() || climbs(inside)) {
                why = "a path outside the model's folder";
                return ImportOpenResult::outside;
            }
            relative = inside;
        }
    } else {
        relative = name;
    }
    while (!relative.empty() && relative.native()[0] == '/')
        relative = relative.native().substr(1); // "FOLDER//x" is FOLDER/x
    if (relative.empty()) relative = ".";
    if (climbs(relative.lexically_normal())) {
        why = "its \"..\" climbs out of the model's folder";
        return ImportOpenResult::outside;
    }
    if (folder_fd < 0) {
        why = "the model's folder cannot be opened";
        return ImportOpenResult::failed;
    }
    int code = 0;
    const int opened = way == ImportLookup::beneath ? open_beneath(relative.string(), code)
                                                    : open_resolved(relative.string(), code);
    if (opened < 0) {
        switch (code) {
        case ENOENT:
            return ImportOpenResult::missing;
        case EXDEV:
            why = "a symbolic link on its way leads out of the model's folder or is an absolute "
                  "one";
            return ImportOpenResult::outside;
        case ELOOP:
            why = "a link on its way loops or leads into /proc";
            return ImportOpenResult::outside;
        default:
            why = std::string("cannot open the file: ") + std::strerror(code);
            return ImportOpenResult::failed;
        }
    }
    struct stat st;
    if (fstat(opened, &st) != 0) {
        why = std::string("cannot open the file: ") + std::strerror(errno);
        ::close(opened);
        return ImportOpenResult::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string("not a regular file: ") + sys_file_kind(st.st_mode);
        ::close(opened);
        return ImportOpenResult::failed;
    }
    if (has_output && uint64_t(st.st_dev) == output_device && uint64_t(st.st_ino) == output_inode) {
        why = "it is the file the import writes";
        output_asked = true;
        ::close(opened);
        return ImportOpenResult::output;
    }
    const int flags = fcntl(opened, F_GETFL);
    if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::string("cannot open the file: ") + std::strerror(errno);
        ::close(opened);
        return ImportOpenResult::failed;
    }
    fd = opened;
    return ImportOpenResult::opened;
}

ImportOpenResult ImportFolder::read(const std::string& name, std::string& bytes,
                                    std::string& why) const {
    bytes.clear();
    int fd = -1;
    const ImportOpenResult result = open(name, fd, why);
    if (result != ImportOpenResult::opened) return result;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::string("cannot read the file: ") + std::strerror(errno);
            ::close(fd);
            bytes.clear();
            return ImportOpenResult::failed;
        }
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    return ImportOpenResult::opened;
}

ImportOpenResult ImportFolder::size_of(const std::string& name, uint64_t& size,
                                       std::string& why) const {
    size = 0;
    int fd = -1;
    const ImportOpenResult result = open(name, fd, why);
    if (result != ImportOpenResult::opened) return result;
    struct stat st;
    if (fstat(fd, &st) == 0) size = uint64_t(st.st_size);
    ::close(fd);
    return ImportOpenResult::opened;
}
