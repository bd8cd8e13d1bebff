// Internals of the setup library shared by the option logic and the dialog.
#pragma once

#include <cstdint>

// 1024 x 768, windowed, vertical sync.
constexpr uint32_t SETUP_DEFAULT_WORD = 0x22;

// Parses a decimal or 0x-hexadecimal option word.
bool setup_parse_word(const char* text, uint32_t* word);
uint32_t setup_load_remembered();
void setup_remember(uint32_t word);

// Shows the dialog starting from *word. Returns true with the chosen word
// when the user runs, false when the user cancels.
bool setup_dialog(uint32_t* word);
