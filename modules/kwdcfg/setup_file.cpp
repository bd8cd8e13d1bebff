// The setup library's texts and lists that need no display: the option
// word, the setup file that remembers the last choice, and the sizes the
// dialog offers. Kept apart from the dialog so tests and the fuzz target
// call them in-process.
#include "kwdcfg/setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace {

// Narrows the view without copying, so the result lives only as long as the caller's text.
// Carriage returns are dropped at the back, which lets setup_parse_file read lines that end in CR
// LF.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A whole number of at most nine digits (no sign), or -1.
int64_t whole(std::string_view s) {
    // The length is checked before the loop, so v stays at or below 999999999 and cannot overflow.
    if (s.empty() || s.size() > 9) return -1;
    int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// setup_desktop_sizes leaves these sizes out of its result.
const SetupSize word_sizes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};

// An absolute folder named by the environment variable, or empty.
std::string absolute_folder_of(const char* variable) {
    const char* value = std::getenv(variable);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

} // namespace

std::string setup_file_path() {
    std::string config = absolute_folder_of("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = absolute_folder_of("HOME");
        if (home.empty()) {
            // The entry belongs to the C library and a later call may overwrite it, so the folder
            // is copied into home at once.
            const passwd* user = getpwuid(getuid());
            if (user && user->pw_dir && user->pw_dir[0] == '/') home = user->pw_dir;
        }
        if (home.empty()) return {};
        config = home + "/.config";
    }
    return config + "/vantry/setup";
}

// Takes decimal or 0x hexadecimal; *word is written only on success.
bool setup_parse_word(const char* text, uint32_t* word) {
    if (!text) return false;
    while (*text == ' ' || *text == '\t')
        ++text;
    // The base is fixed here rather than detected by strtoull, so a leading zero does not mean
    // octal: "010" gives 10.
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // Stops empty text and a bare "0x", which strtoull would turn into a valid-looking 0.
    if (!*text) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, base);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
        ++end;
    // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would come
    // out as 1; hence the look at the first character. A number too long for it saturates and
    // fails the range test.
    if (!end || *end || v > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+') return false;
    *word = static_cast<uint32_t>(v);
    return true;
}

// Only the outer blanks are trimmed: "800x600" passes, while "800 x 600" fails in whole. *size is
// untouched on failure.
bool setup_parse_size(std::string_view text, SetupSize* size) {
    text = trimmed(text);
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    const int64_t w = whole(text.substr(0, x)), h = whole(text.substr(x + 1));
    // This also catches the -1 from whole, which needs SETUP_SIDE_MIN to stay above -1.
    if (w < SETUP_SIDE_MIN || h < SETUP_SIDE_MIN || w > SETUP_SIDE_MAX || h > SETUP_SIDE_MAX)
        return false;
    *size = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return true;
}

SetupChoice setup_parse_file(std::string_view text) {
    SetupChoice choice;
    size_t pos = 0;
    for (int line = 1; pos <= text.size(); ++line) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = trimmed(text.substr(pos, end - pos));
        // On the last line end equals text.size(), so pos passes it and the loop finishes.
        pos = end + 1;
        if (line == 1) {
            uint32_t word = 0;
            // The copy supplies the terminating zero that a view lacks, and the length limit keeps
            // it short. Zero counts as unreadable.
            if (item.size() <= 32 && setup_parse_word(std::string(item).c_str(), &word) &&
                word != 0)
                choice.word = word;
            else
                return choice; // an unreadable word: nothing after it is trusted
        } else if (item.substr(0, 4) == "size" && item.size() > 4 &&
                   (item[4] == ' ' || item[4] == '\t')) {
            SetupSize size;
            if (setup_parse_size(item.substr(5), &size)) choice.size = size;
        }
    }
    return choice;
}

// Writes what setup_parse_file reads: word 255 with 1024x768 gives "0xFF", then "size 1024x768". A
// zero word is written as "0x0", which reads back as no choice at all.
std::string setup_file_text(const SetupChoice& choice) {
    char word[16];
    // The longest result is 12 bytes with its terminator: "0x", eight digits and the newline.
    std::snprintf(word, sizeof(word), "0x%X\n", choice.word);
    std::string text = word;
    if (!choice.size.empty())
        text += "size " + std::to_string(choice.size.width) + "x" +
                std::to_string(choice.size.height) + "\n";
    return text;
}

std::vector<SetupSize> setup_desktop_sizes(const SetupSize& desktop,
                                           const std::vector<SetupSize>& modes) {
    std::vector<SetupSize> sizes;
    auto offer = [&](const SetupSize& s) {
        if (static_cast<int>(sizes.size()) >= SETUP_DESKTOP_SIZES_MAX) return;
        if (s.width < 640 || s.height < 480 || s.width > SETUP_SIDE_MAX ||
            s.height > SETUP_SIDE_MAX)
            return;
        if (std::find(std::begin(word_sizes), std::end(word_sizes), s) != std::end(word_sizes))
            return;
        if (std::find(sizes.begin(), sizes.end(), s) != sizes.end()) return;
        sizes.push_back(s);
    };
    // The desktop goes first so that the modes cannot use up the limit before it; the modes keep
    // their order.
    offer(desktop);
    for (const SetupSize& m : modes)
        offer(m);
    return sizes;
}

std::string setup_shape_name(const SetupSize& size) {
    if (size.width <= 0 || size.height <= 0) return "";
    struct Shape {
        int w, h;
        const char* name;
    };
    static const Shape shapes[] = {{16, 9, "16:9"}, {16, 10, "16:10"}, {4, 3, "4:3"},
                                   {5, 4, "5:4"},   {3, 2, "3:2"},     {64, 27, "21:9"}};
    const double ratio = static_cast<double>(size.width) / size.height;
    for (const Shape& s : shapes) {
        const double want = static_cast<double>(s.w) / s.h;
        // The tolerance is one percent of the wanted ratio: 1366x768 is 1.7786 against 1.7778, so
        // it is named 16:9. These bands do not overlap, so the table's order does not matter; a
        // new shape close to another would change that.
        if (std::fabs(ratio - want) <= want / 100) return s.name;
    }
    return "";
}
