// The setup library: `Configuration` returns the option word (full screen,
// vertical sync and one of four resolutions), or 0 when the user cancels.
// The dialog also offers the desktop's own sizes (16:9, 16:10, ...), which
// the word's bits cannot carry: for such a choice the word has the
// 1024 x 768 bit, and `ConfigurationSize` gives the size itself.
//
// VANTRY_SETUP (decimal, or hexadecimal with 0x) answers without asking;
// one that is no option word (0, which chooses nothing, or not a number) is
// said and answered with 0, which the program takes as wrong usage as it
// knows the word was given. Otherwise a small dialog asks, remembering the
// last choice under $XDG_CONFIG_HOME/vantry/setup (or ~/.config/vantry/setup,
// see setup_file_path). With no display at all it explains how to run
// headless and returns 0.
#include "kwdcfg/setup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest setup file read; it holds two short lines.
constexpr size_t SETUP_FILE_BYTES_MAX = 4096;

// The size the latest Configuration chose beyond the word's four.
SetupSize last_size;

bool display_available() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// The demo folder this run plays, as " --demo DIR" for the suggested
// commands (empty for the default demo): read from the program's own
// command line, which the module is not handed.
std::string demo_folder_words() {
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return {};
    std::string line;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        line.append(buf, n);
    std::fclose(f);
    std::string previous;
    for (size_t at = 0; at < line.size();) {
        const size_t end = line.find('\0', at);
        const std::string word =
            line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (previous == "--demo") {
            if (word.find_first_of(" \t'\"\\$`") == std::string::npos) return " --demo " + word;
            std::string quoted = " --demo '";
            for (char c : word)
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            return quoted + "'";
        }
        previous = word;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// A word of the environment as a message shows it: control bytes and bytes
// beyond ASCII as \xHH, and no more than 40 bytes of it.
std::string shown_word(const char* word) {
    constexpr size_t SHOWN_MAX = 40;
    std::string out;
    size_t n = 0;
    for (; word[n] && n < SHOWN_MAX; ++n) {
        const auto c = static_cast<unsigned char>(word[n]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    if (word[n]) out += "...";
    return out;
}

void make_parent_folders(const std::string& file) {
    for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos)
        mkdir(file.substr(0, pos).c_str(), 0755);
}

// The setup file for reading when it is a regular file, opened without
// blocking (a FIFO in its place would wait for a writer) and checked again
// once open; the engine's readers do the same through sys_open_read, which
// this module cannot link. Anything else is said once and the default used.
FILE* open_setup_file(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return nullptr; // no choice remembered yet
    int fd = -1;
    std::string why = "not a regular file";
    if (S_ISREG(st.st_mode)) {
        fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) why = std::strerror(errno);
    }
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        std::fprintf(stderr, "vantry: the setup file %s cannot be read (%s); it is not used.\n",
                     file.c_str(), why.c_str());
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

} // namespace

SetupChoice setup_load_remembered() {
    std::string text;
    const std::string file = setup_file_path();
    if (FILE* f = file.empty() ? nullptr : open_setup_file(file)) {
        char buffer[SETUP_FILE_BYTES_MAX];
        text.assign(buffer, std::fread(buffer, 1, sizeof(buffer), f));
        std::fclose(f);
    }
    return setup_parse_file(text);
}

// The choice written whole: a temporary file beside the setup file, flushed
// to the disk and renamed over it, so a full disk leaves the last choice as
// it was (the engine's writers do the same through sys_write_file; this
// module does not link the engine). Nothing is reported: the choice is only
// a default for the next dialog.
void setup_remember(const SetupChoice& choice) {
    const std::string file = setup_file_path();
    if (file.empty()) return; // no home folder to remember it in
    make_parent_folders(file);
    const std::string temporary = file + "." + std::to_string(getpid()) + ".part";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const std::string text = setup_file_text(choice);
    const bool ok =
        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || std::rename(temporary.c_str(), file.c_str()) != 0)
        unlink(temporary.c_str());
}

extern "C" __attribute__((visibility("default"))) uint32_t Configuration() {
    last_size = {};
    if (const char* env = std::getenv("VANTRY_SETUP"); env && *env) {
        uint32_t word = 0;
        const bool number = setup_parse_word(env, &word);
        if (number && word != 0) return word;
        std::fprintf(stderr,
                     "vantry: VANTRY_SETUP=\"%s\" is no option word (%s); give one such as 0x22 "
                     "(1024x768, vertical sync), or unset it to be asked.\n",
                     shown_word(env).c_str(),
                     number ? "0 chooses nothing" : "not a number, decimal or 0x hex");
        return 0;
    }
    if (!display_available()) {
        const std::string demo = demo_folder_words();
        std::fprintf(
            stderr,
            "vantry: there is no display to show the setup dialog or the demo on.\n"
            "  Render the demo to files instead:   vantry%s --frames DIR [--fps N] [--size WxH]\n"
            "  or to a video file:                 vantry%s --capture FILE.mp4\n"
            "  or answer the setup without asking: VANTRY_SETUP=0x22 vantry%s (needs a display)\n",
            demo.c_str(), demo.c_str(), demo.c_str());
        return 0;
    }
    SetupChoice choice = setup_load_remembered();
    if (!setup_dialog(&choice)) return 0;
    setup_remember(choice);
    last_size = choice.size;
    return choice.word;
}

// The size the latest Configuration chose beyond the word's four: 1 with
// it in *width and *height, or 0 when it chose one of the four (or the
// word came from VANTRY_SETUP).
extern "C" __attribute__((visibility("default"))) int32_t ConfigurationSize(int32_t* width,
                                                                            int32_t* height) {
    if (last_size.empty() || !width || !height) return 0;
    *width = last_size.width;
    *height = last_size.height;
    return 1;
}
