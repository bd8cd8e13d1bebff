// The exit codes every vantry-tool command ends with.
#pragma once

constexpr int EXIT_DONE = 0;   // the command did its job
constexpr int EXIT_FAILED = 1; // it could not: a file could not be read or written
constexpr int EXIT_USAGE = 2;  // the command line was wrong
