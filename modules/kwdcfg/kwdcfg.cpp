// The setup library: `Configuration` returns the option word (full screen,
// vertical sync and one of four resolutions), or 0 when the user cancels.
//
// VANTRY_SETUP (decimal, or hexadecimal with 0x) answers without asking.
// Otherwise a small dialog asks, remembering the last choice under
// $XDG_CONFIG_HOME/vantry/setup (or ~/.config/vantry/setup). With no
// display at all it explains how to run headless and returns 0.
#include "kwdcfg/setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool display_available() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

std::string config_file() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string dir = xdg && *xdg ? std::string(xdg) : std::string(home ? home : ".") + "/.config";
    return dir + "/vantry/setup";
}

void make_parent_folders(const std::string& file) {
    for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos)
        mkdir(file.substr(0, pos).c_str(), 0755);
}

} // namespace

bool setup_parse_word(const char* text, uint32_t* word) {
    if (!text) return false;
    while (*text == ' ' || *text == '\t') ++text;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (!*text) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, base);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n')) ++end;
    if (!end || *end || v > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+') return false;
    *word = static_cast<uint32_t>(v);
    return true;
}

uint32_t setup_load_remembered() {
    uint32_t word = SETUP_DEFAULT_WORD;
    if (FILE* f = std::fopen(config_file().c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof(line), f)) {
            uint32_t v = 0;
            if (setup_parse_word(line, &v) && v != 0) word = v;
        }
        std::fclose(f);
    }
    return word;
}

// The word written whole: a temporary file beside the setup file, flushed to
// the disk and renamed over it, so a full disk leaves the last choice as it
// was (the engine's writers do the same through sys_write_file; this module
// does not link the engine). Nothing is reported: the choice is only a
// default for the next dialog.
void setup_remember(uint32_t word) {
    const std::string file = config_file();
    make_parent_folders(file);
    const std::string temporary = file + "." + std::to_string(getpid()) + ".part";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char text[16];
    const int size = std::snprintf(text, sizeof(text), "0x%X\n", word);
    const bool ok = write(fd, text, static_cast<size_t>(size)) == size && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || std::rename(temporary.c_str(), file.c_str()) != 0)
        unlink(temporary.c_str());
}

extern "C" __attribute__((visibility("default"))) uint32_t Configuration() {
    if (const char* env = std::getenv("VANTRY_SETUP")) {
        uint32_t word = 0;
        if (setup_parse_word(env, &word)) return word;
        std::fprintf(stderr, "vantry: VANTRY_SETUP=\"%s\" is not a number; asking instead.\n", env);
    }
    if (!display_available()) {
        std::fprintf(stderr,
                     "vantry: there is no display to show the setup dialog or the demo on.\n"
                     "  Render the demo to files instead:   vantry --frames DIR [--fps N] [--size WxH]\n"
                     "  or to a video file:                 vantry --capture FILE.mp4\n"
                     "  or answer the setup without asking: VANTRY_SETUP=0x22 vantry (needs a display)\n");
        return 0;
    }
    uint32_t word = setup_load_remembered();
    if (!setup_dialog(&word)) return 0;
    setup_remember(word);
    return word;
}
