// The project text commands of vantry-tool (project-text, project-build).
#pragma once

#include <cstdio>
#include <string>

// True for the command words this file runs.
bool project_text_is_command(const std::string& name);
// Runs `name` with the arguments after the command word; returns the exit
// code (0 done, 1 failure, 2 usage).
int project_text_command(const std::string& name, int argc, char** argv);
// The commands' lines of the tool's usage text.
void project_text_usage(FILE* to);
