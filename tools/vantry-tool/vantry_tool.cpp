// vantry-tool: the file inspector and converter that ships beside vantry.
// This is its `main`: the table of commands, each with its usage line, and
// the dispatch to the file that runs it. A command is one file (info.cpp,
// scene_commands.cpp, import_command.cpp, project_text.cpp, new_demo.cpp)
// and one row of `TOOL_COMMANDS`.
//
// The tool never trusts its input: scenes are read with the engine's reader
// over bytes in memory (which reports a short file instead of ending the
// program), projects with the project decoder, layer sets with the layer-set
// reader, all of which return their error, as the engine's writers and its
// start-up do; each becomes the command's failure with the error's message.
// The tool hands the engine its own host record (logging as the program
// does; running out of memory ends the tool with exit code 1). Exit codes:
// exit_codes.h.
#include "import_command.h"
#include "info.h"
#include "new_demo.h"
#include "project_text.h"
#include "scene_commands.h"
#include "text.h"
#include "tool_common.h"

#include "runtime/runtime.h"
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The tool's host record: the engine logs as in the program (the base
// library's log, standard error by default); a block it cannot go on
// without ends the tool with the report and exit code 1. The engine asks
// for no other end: its errors come back to the commands.
[[noreturn]] void tool_out_of_memory(const LoadError& error) {
    tool_fail("out of memory: " + error.message());
    std::fflush(stdout);
    std::exit(TOOL_EXIT_FAILED);
}
const RuntimeHost tool_host{nullptr, tool_out_of_memory, nullptr};

// One command: its word, its arguments and its line in the command list,
// and what runs it: a function that reads the arguments after the command
// word itself, or the record of a command over file arguments and options.
struct ToolCommand {
    const char* name;
    const char* args;
    const char* summary;
    int (*run)(int argc, char** argv);
    const ToolFileCommand* file_command;
};

// clang-format off
const ToolCommand TOOL_COMMANDS[] = {
    {"info", "FILE", "a scene, project or layer set as plain text", nullptr, &TOOL_INFO},
    {"config-write", "SCENE OUT", "the scene's configuration text", nullptr, &TOOL_CONFIG_WRITE},
    {"config-read", "SCENE CFG OUT", "a configuration applied, the scene saved", nullptr, &TOOL_CONFIG_READ},
    {"export-mesh", "SCENE BASE", "vertices and faces as two text files", nullptr, &TOOL_EXPORT_MESH},
    {"textures", "SCENE OUT", "the texture listing after loading the scene", nullptr, &TOOL_TEXTURES},
    {"import", "MODEL OUT.vxl", "a model file as a scene file", import_command, nullptr},
    {"project-text", "FILE.zep [-o TEXT]", "a project file as project text", project_text_command, nullptr},
    {"project-build", "TEXT OUT.zep", "project text compiled into a project file", project_build_command, nullptr},
    {"build", "DIR", "every project text of a demo folder compiled", project_build_folder_command, nullptr},
    {"new", "DIR [--aspect W:H]", "a starter demo folder that plays", new_demo_command, nullptr},
    {"text", "SET.ife LINE...", "lines of text as a layer of a layer set", text_command, nullptr},
};
// clang-format on

void print_usage(FILE* to) {
    std::fprintf(to, "usage: vantry-tool COMMAND ARGS...\n\ncommands:\n");
    for (const ToolCommand& c : TOOL_COMMANDS)
        std::fprintf(to, "  %-28s %s\n", (std::string(c.name) + " " + c.args).c_str(), c.summary);
    std::fprintf(to, "\n'vantry-tool COMMAND --help' describes one command;\n"
                     "'vantry-tool --version' prints the version.\n"
                     "Exit codes: 0 done, 1 failure, 2 wrong usage.\n");
}

} // namespace

int main(int argc, char** argv) {
    tool_set_program(argv[0]);
    runtime_set_host(tool_host);
    // Ended by Ctrl-C or SIGTERM in the middle of a write, the tool leaves
    // the target as it was and no temporary file beside it.
    sys_remove_temporaries_on_signals();
    if (argc < 2) {
        print_usage(stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return TOOL_EXIT_DONE;
    }
    if (name == "--version") {
        std::printf("vantry-tool %s\n", demo_version());
        return TOOL_EXIT_DONE;
    }
    for (const ToolCommand& c : TOOL_COMMANDS) {
        if (name != c.name) continue;
        if (c.file_command)
            return tool_run_file_command(c.name, c.args, *c.file_command, argc - 2, argv + 2);
        return c.run(argc - 2, argv + 2);
    }
    tool_fail("unknown command '" + name + "'");
    print_usage(stderr);
    return TOOL_EXIT_USAGE;
}
