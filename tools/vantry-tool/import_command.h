// The "import" command of vantry-tool (import_command.cpp): a model file as
// a scene file, read in a child process under a time and memory limit.
#pragma once

// Runs the command with the arguments after the command word. Returns the
// exit code (0 done, 1 failure, 2 usage).
int import_command(int argc, char** argv);
