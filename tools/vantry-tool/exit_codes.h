// The exit codes every vantry-tool command ends with.
#pragma once

constexpr int TOOL_EXIT_DONE = 0;   // the command did its job
constexpr int TOOL_EXIT_FAILED = 1; // it could not: a file could not be read or written
constexpr int TOOL_EXIT_USAGE = 2;  // the command line was wrong
