// The process-wide random generator and case-insensitive path lookup.
#include "runtime/runtime.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>

namespace {

// A 32-bit linear congruential generator; every run starts from the same
// state, so noise, random keys and particle jitter repeat exactly.
uint32_t random_state = 0;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

uint32_t sys_random(uint32_t range) {
    random_state = random_state * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(random_state) * range) >> 32);
}

void sys_random_reset() { random_state = 0; }

bool sys_same_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
        if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y)))
            return false;
    }
    return true;
}

std::string sys_resolve_path(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.empty() || exists(p)) return p;

    // Walk the components, matching each case-insensitively when the exact
    // name is not there.
    std::string out = p[0] == '/' ? "/" : "";
    size_t pos = p[0] == '/' ? 1 : 0;
    while (pos <= p.size()) {
        size_t next = p.find('/', pos);
        if (next == std::string::npos) next = p.size();
        const std::string part = p.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        std::string candidate = out + part;
        if (!exists(candidate)) {
            DIR* dir = opendir(out.empty() ? "." : out.c_str());
            if (!dir) return p;
            bool found = false;
            while (dirent* d = readdir(dir)) {
                if (strcasecmp(d->d_name, part.c_str()) == 0) {
                    candidate = out + d->d_name;
                    found = true;
                    break;
                }
            }
            closedir(dir);
            if (!found) return p;
        }
        out = candidate;
        if (pos <= p.size()) out += '/';
    }
    return out;
}
