// The process-wide random generator, case-insensitive path lookup, paths
// that stay inside their folder, and outside text made safe to show.
#include "runtime/runtime.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// A 32-bit linear congruential generator; every run starts from the same
// state, so noise, random keys and particle jitter repeat exactly.
uint32_t random_state = 0;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

// The state wraps modulo 2^32, and the 64-bit product's high half scales it to 0..range-1 without
// a division; range 0 gives 0. From state 0 the first state is 1, which yields 0; the second is
// 134775814, which for range 100 yields 3.
uint32_t sys_random(uint32_t range) {
    random_state = random_state * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(random_state) * range) >> 32);
}

void sys_random_reset() { random_state = 0; }

bool sys_same_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
        // tolower is undefined for negative values, which a plain char above 0x7F can be, hence
        // the casts.
        if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y)))
            return false;
    }
    return true;
}

std::string sys_shown_path(std::string_view path) {
    std::string shown(path);
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}

std::string sys_shown_absolute_path(std::string_view path) {
    std::string shown = sys_shown_path(path);
    if (!shown.empty() && shown.front() == '/') return shown;
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof(folder))) return shown;
    std::string where = folder;
    // In the root folder getcwd already ends with a slash.
    if (where.back() != '/') where += '/';
    return where + shown;
}

// On any failure the whole path comes back with its slashes turned, not the part matched so far.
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
            // An empty `out` is the first component of a relative path, so the current folder is
            // searched.
            DIR* dir = opendir(out.empty() ? "." : out.c_str());
            if (!dir) return p;
            bool found = false;
            while (dirent* d = readdir(dir)) {
                // When several names differ only by case, the first one readdir returns wins.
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
        // `pos` passes the size only after a last component without a slash. For "data/x" (size 6)
        // it is 5 after "data", so a slash follows, and 7 after "x", so none does.
        if (pos <= p.size()) out += '/';
    }
    return out;
}

bool sys_path_stays_inside(std::string_view path) {
    return !path.empty() && path[0] != '/' && path[0] != '\\' && !sys_path_climbs(path);
}

// Compares whole components between either kind of slash: "a/../b" climbs even though it ends up
// inside, while "a..b" does not.
bool sys_path_climbs(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

namespace {

// The length of the UTF-8 sequence at `i` when it is a well-formed one of a
// printable character (U+00A0 and above, no surrogate, no overlong form);
// 0 otherwise.
size_t printable_sequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t code;
    // Leads C0 and C1 could only start overlong forms, and those above F4 only codes past
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    else
        return 0;
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length. 0xA0 keeps out the control codes U+0080 to U+009F; the other two limits
    // reject overlong forms.
    const uint32_t lowest[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

// Backslashes pass unchanged, so the result is for display and cannot be reliably turned back into
// the input.
std::string sys_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7F) || c == '\t') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (const size_t n = c >= 0x80 ? printable_sequence(text, i) : 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case 0x1B:
            out += "\\e";
            break;
        default:
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        // A rejected sequence advances by one byte, so the bytes after it are examined afresh.
        ++i;
    }
    return out;
}

std::string sys_shown_word(std::string_view word) {
    if (word.size() <= SYS_SHOWN_WORD_MAX) return sys_escape(word);
    size_t cut = SYS_SHOWN_WORD_MAX;
    // Back to the first byte of a UTF-8 sequence (at most three steps).
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80; ++k)
        --cut;
    // Cutting before escaping keeps an escape such as \x9b whole; the limit therefore counts input
    // bytes, and the shown text can be longer.
    return sys_escape(word.substr(0, cut)) + "...";
}
