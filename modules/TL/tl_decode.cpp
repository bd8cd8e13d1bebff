// File reading and format detection: the content decides the decoder
// (JPEG, PNG, DDS and BMP by their signatures); anything else is tried as
// TGA, whose header is checked strictly.
#include "tl_codec.h"

#include <dirent.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool starts_with(std::span<const uint8_t> bytes, const char* magic, size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

// The path with '\' as '/', each component matched without regard to case
// when it does not exist as written. Empty when nothing matches.
std::string resolve(const char* name) {
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return path;
    std::string done = path.starts_with("/") ? "/" : "";
    size_t start = done.size();
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty()) {
            std::string candidate = done + part;
            if (stat(candidate.c_str(), &st) != 0) {
                DIR* dir = opendir(done.empty() ? "." : done.c_str());
                if (!dir) return {};
                candidate.clear();
                while (dirent* e = readdir(dir)) {
                    if (strcasecmp(e->d_name, part.c_str()) == 0) {
                        candidate = done + e->d_name;
                        break;
                    }
                }
                closedir(dir);
                if (candidate.empty()) return {};
            }
            done = candidate;
            if (end < path.size()) done += '/';
        }
        start = end + 1;
    }
    return done;
}

} // namespace

bool tlc_read_file(const char* name, std::string& bytes, TlResult& result) {
    result = {};
    if (!name || !*name) {
        result = {TL_ERR_ARGUMENT, "no file name"};
        return false;
    }
    // Only a regular file is read, opened without blocking (a FIFO in its
    // place would wait for a writer) and checked again once open; the
    // engine's readers do the same through sys_open_read, which this module
    // cannot link.
    const std::string path = resolve(name);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        result = {TL_ERR_OPEN, std::string("cannot open ") + name + ": " +
                                   (path.empty() ? "not found" : std::strerror(errno))};
        return false;
    }
    const int fd =
        S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (S_ISREG(st.st_mode) && fd < 0) {
        result = {TL_ERR_OPEN, std::string("cannot open ") + name + ": " + std::strerror(errno)};
        return false;
    }
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        result = {TL_ERR_OPEN, std::string("not a regular file: ") + name};
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        result = {TL_ERR_OPEN, std::string("cannot open ") + name + ": " + std::strerror(errno)};
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > TL_MAX_FILE_BYTES) {
        std::fclose(f);
        result = {TL_ERR_TOO_LARGE, std::string("file too large: ") + name};
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) {
        result = {TL_ERR_OPEN, std::string("cannot read ") + name};
        return false;
    }
    return true;
}

txBitmap* tlc_decode(std::span<const uint8_t> bytes, const TlOptions& options, TlResult& result) {
    result = {};
    if (starts_with(bytes, "\xFF\xD8\xFF", 3)) return tlc_decode_jpeg(bytes, options, result);
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n", 8)) return tlc_decode_png(bytes, options, result);
    if (starts_with(bytes, "DDS ", 4)) return tlc_decode_dds(bytes, options, result);
    if (starts_with(bytes, "BM", 2)) return tlc_decode_bmp(bytes, options, result);
    return tlc_decode_tga(bytes, options, result);
}
