// What the commands of vantry-tool share: their messages, reading the files
// they are given, writing their outputs whole, reading a scene file, and
// the command line of the commands that take file arguments and --options.
#pragma once

#include "exit_codes.h"
#include "runtime/runtime.h"
#include "tool_output.h"
#include "vexel/vexel.h"

#include <cstddef>
#include <string>
#include <vector>

// The tool's path as it was started (argv[0]), which the runtime is
// started with to find the modules beside the program: set once by main.
void tool_set_program(char* argv0);
char* tool_program();

// "vantry-tool: TEXT" on standard error; names and words from files in it
// are shown escaped. Returns TOOL_EXIT_FAILED, for a command that ends
// with the message.
int tool_fail(const std::string& text);

// Reads the whole file into `bytes`; false, after a message, when it cannot.
bool tool_read_file(const std::string& path, std::vector<std::byte>& bytes);

// A file the command writes could not be written (the earlier file at its
// path, if any, is as it was): the command fails with the writer's error.
int tool_write_failed(const char* command, const LoadError& error);
// Writes a command's output whole (sys_write_file); the command's exit code.
int tool_write_output(const char* command, const std::string& path, const void* data, size_t size);

// True, with the message, when `output` is one of the command's `inputs`
// (tool_output.h): the command then writes nothing and ends with
// TOOL_EXIT_USAGE.
bool tool_output_refused(const char* command, const std::string& output,
                         const std::vector<std::string>& inputs);

// A scene read with the engine's reader. The record's blocks go back when
// the holder ends.
struct ToolSceneFile {
    _VXL_SCENE scene{};
    size_t size = 0;
    std::vector<std::byte> bytes;
    ~ToolSceneFile() { vxl_discard_scene(scene); }
};

// Reads the scene file at `path`; false, after a message, when it cannot
// be read or is not a complete scene.
bool tool_read_scene(const std::string& path, ToolSceneFile& file);

// A command over file arguments with "--name" or "--name=VALUE" options:
// its help, how many arguments it takes, the options it knows and what runs
// it once they are sorted out.
struct ToolFileCommand {
    const char* help;
    int min_args, max_args;
    int (*run)(const std::vector<std::string>& args, const std::vector<std::string>& options);
    std::vector<std::string> options; // accepted "--name" or "--name=VALUE" prefixes
};

// Runs `command`, called `name` with the arguments `args` in its usage
// line, with the arguments after the command word: --help prints the help,
// an unknown option or a wrong count of arguments ends with TOOL_EXIT_USAGE.
int tool_run_file_command(const char* name, const char* args, const ToolFileCommand& command,
                          int argc, char** argv);

// The value of the option `name` ("--name=VALUE"), or empty.
std::string tool_option_value(const std::vector<std::string>& options, const std::string& name);
// True when the option `name` is given, with a value or without.
bool tool_has_option(const std::vector<std::string>& options, const std::string& name);

// The extension of `path` with its dot, in lower case.
std::string tool_lower_extension(const std::string& path);
