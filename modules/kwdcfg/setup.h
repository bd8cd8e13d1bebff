// Internals of the setup library shared by the option logic, the setup
// file and the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 1024 x 768, windowed, vertical sync.
constexpr uint32_t SETUP_DEFAULT_WORD = 0x22;
// The word's bit that carries a size beyond its four: 1024 x 768, what a
// caller that reads only the word plays.
constexpr uint32_t SETUP_FALLBACK_BIT = 0x20;
// Sizes of the desktop offered beside the word's four, at most.
constexpr int SETUP_DESKTOP_SIZES_MAX = 6;
// The smallest and largest size the setup accepts for a side.
constexpr int32_t SETUP_SIDE_MIN = 16;
constexpr int32_t SETUP_SIDE_MAX = 16384;

// A picture size; 0 x 0 is none.
struct SetupSize {
    int32_t width = 0, height = 0;
    bool operator==(const SetupSize&) const = default;
    bool empty() const { return width == 0 && height == 0; }
};

// What the dialog chose and the setup file remembers: the option word and,
// when a size beyond the word's four was chosen, that size (the word then
// has SETUP_FALLBACK_BIT for its resolution).
struct SetupChoice {
    uint32_t word = SETUP_DEFAULT_WORD;
    SetupSize size;
};

// Parses a decimal or 0x-hexadecimal option word.
bool setup_parse_word(const char* text, uint32_t* word);
// Parses "WxH" (each side from SETUP_SIDE_MIN to SETUP_SIDE_MAX).
bool setup_parse_size(std::string_view text, SetupSize* size);
// The setup file's text: the word on its first line ("0x22"), and "size
// WxH" on the second when the choice has a size. A line that does not read
// keeps the default (the default word, no size); a word of 0 too.
SetupChoice setup_parse_file(std::string_view text);
std::string setup_file_text(const SetupChoice& choice);

// Where the last choice is remembered, by the XDG rules: vantry/setup in
// $XDG_CONFIG_HOME when it is an absolute path, else in $HOME/.config when
// HOME is one, else in .config of the home folder that the password
// database gives the user; empty when there is none of them, and then
// nothing is remembered. Never a path relative to the working folder (the
// program's working folder is the demo folder).
std::string setup_file_path();
// The remembered choice, or the default.
SetupChoice setup_load_remembered();
void setup_remember(const SetupChoice& choice);

// The sizes the dialog offers beside the word's four: the desktop's own
// size first, then its other display modes in their order, each once, none
// of the four, none below 640 x 480 or above the largest side, at most
// SETUP_DESKTOP_SIZES_MAX.
std::vector<SetupSize> setup_desktop_sizes(const SetupSize& desktop,
                                           const std::vector<SetupSize>& modes);
// The shape a size has, as people name it ("16:9", "16:10", "4:3", "5:4",
// "3:2", "21:9"), when it is within a hundredth of one; "" otherwise.
std::string setup_shape_name(const SetupSize& size);

// Shows the dialog starting from *choice. Returns true with the chosen word
// (and size, when one beyond the word's four was chosen) when the user
// runs, false when the user cancels.
bool setup_dialog(SetupChoice* choice);
