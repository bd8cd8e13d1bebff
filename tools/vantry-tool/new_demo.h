// vantry-tool new DIR: writes a small starter demo folder that plays as it
// is (`vantry --demo DIR`) and that a demo maker edits into their own.
#pragma once

#include <cstdint>

// Length of the starter demo's one part, in milliseconds.
constexpr uint32_t NEW_DEMO_LENGTH_MS = 12000;

// The "new" command: arguments after the command word. Returns the exit
// code (0 done, 1 failure, 2 usage or a folder that is not empty).
int new_demo_command(int argc, char** argv);
