// The project text commands of vantry-tool: `project-text` writes a project
// file as project text, `project-build` compiles project text into a
// project file, `build` compiles every project text of a demo folder. They
// go through the engine's own reader and writer (src/zep), so text written
// from a file builds back into exactly that file.
#include "project_text.h"
#include "tool_common.h"

#include "runtime/runtime.h"
#include "zep/zep.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const PROJECT_TEXT_HELP =
    "usage: vantry-tool project-text FILE.zep [-o TEXT]\n\n"
    "Writes a project file as project text: its name, scene and layer-set paths, and\n"
    "each operator with its kind, label, named parameters and keys, one per line.\n"
    "Bytes no name covers are written in a raw form, so project-build makes the same\n"
    "file again. The text goes to standard output, or to TEXT with -o.\n";

const char* const PROJECT_BUILD_HELP =
    "usage: vantry-tool project-build TEXT OUT.zep\n\n"
    "Compiles project text (as project-text writes it, or written by hand) into a\n"
    "project file. A mistake is reported as FILE:LINE:COLUMN: what was expected,\n"
    "and nothing is written.\n";

// The operator kinds as the engine's table has them: each kind's word and
// code, what it does, and its parameter lines.
std::string kinds_help() {
    std::string out = "\nOperator kinds (operator KIND \"label\"; any other kind by its code):\n";
    for (const ZepKind& k : zep_kinds()) {
        char head[96];
        std::snprintf(head, sizeof(head), "  %-14s %-5d ", k.name, k.code);
        out += std::string(head) + k.description + "\n";
        std::string params;
        if (k.target != ZepTarget::none)
            params = k.target == ZepTarget::scene ? "target N (scene)" : "target N (layer set)";
        for (const ZepParamField& f : k.params)
            params += (params.empty() ? "" : ", ") + zep_param_syntax(f);
        out += std::string(23, ' ') + (params.empty() ? "no parameters" : params) + "\n";
    }
    return out;
}

const char* const PROJECT_BUILD_FOLDER_HELP =
    "usage: vantry-tool build DIR\n\n"
    "Compiles every project text (.zept) in the demo folder DIR and its sub-folders\n"
    "into the project file beside it (X.zept into X.zep), as project-build does for\n"
    "one file: each file is written whole, so a failed build leaves the old project\n"
    "file as it was. A text with a mistake is reported as FILE:LINE:COLUMN: what was\n"
    "expected, and the others are built all the same. Exit code 1 when any failed.\n";

// A command's --help: its text, then the kinds its files hold.
std::string help_of(bool build) {
    return std::string(build ? PROJECT_BUILD_HELP : PROJECT_TEXT_HELP) + kinds_help();
}

int usage(const char* help, const std::string& problem) {
    std::fprintf(stderr, "vantry-tool: %s\n%s", problem.c_str(), help);
    return TOOL_EXIT_USAGE;
}

// The whole file, or a message that says why not.
bool read_all(const std::string& path, std::string& out, std::string& problem) {
    LoadError error;
    if (sys_read_file(path, out, &error)) return true;
    problem = "cannot read " + path + ": " + sys_open_failure(error);
    return false;
}

int project_text(const std::vector<std::string>& args) {
    std::string in, out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            if (i + 1 >= args.size()) return usage(PROJECT_TEXT_HELP, "-o needs a file name");
            out = args[++i];
        } else if (in.empty()) {
            in = args[i];
        } else {
            return usage(PROJECT_TEXT_HELP, "too many arguments");
        }
    }
    if (in.empty()) return usage(PROJECT_TEXT_HELP, "FILE.zep is needed");
    if (!out.empty()) {
        if (tool_output_refused("project-text", out, {in})) return TOOL_EXIT_USAGE;
    }
    std::string bytes;
    if (std::string problem; !read_all(in, bytes, problem)) return tool_fail(problem);
    ZepFile file;
    std::string error;
    if (!zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file, error))
        return tool_fail(in + ": not a project file: " + error);
    const std::string text = zep_text_write(file);
    if (out.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return TOOL_EXIT_DONE;
    }
    LoadError write_error;
    if (!sys_write_file(out, text.data(), text.size(), &write_error))
        return tool_fail(write_error.message());
    return TOOL_EXIT_DONE;
}

int project_build(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return usage(PROJECT_BUILD_HELP,
                     args.size() < 2 ? "TEXT and OUT.zep are needed" : "too many arguments");
    if (tool_output_refused("project-build", args[1], {args[0]})) return TOOL_EXIT_USAGE;
    std::string text;
    if (std::string problem; !read_all(args[0], text, problem)) return tool_fail(problem);
    ZepFile file;
    LoadError error;
    if (!zep_text_read(text, args[0], file, &error)) return tool_fail(error.message());
    if (!zep_save(file, args[1], &error)) return tool_fail(error.message());
    return TOOL_EXIT_DONE;
}

// Builds one project text of a folder into its project file; false after
// a message when it cannot be read, has a mistake or cannot be written.
bool build_one(const std::string& in, const std::string& out) {
    std::string text, problem;
    ZepFile file;
    LoadError error;
    if (!read_all(in, text, problem)) {
        std::fprintf(stderr, "vantry-tool: %s\n", problem.c_str());
        return false;
    }
    if (!zep_text_read(text, in, file, &error) || !zep_save(file, out, &error)) {
        std::fprintf(stderr, "vantry-tool: %s\n", error.message().c_str());
        return false;
    }
    return true;
}

// Every .zept below DIR, built into the .zep beside it.
int build_folder(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return usage(PROJECT_BUILD_FOLDER_HELP,
                     args.empty() ? "DIR is needed" : "too many arguments");
    namespace fs = std::filesystem;
    const fs::path folder = args[0];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return tool_fail(args[0] + ": no such folder");
    std::vector<fs::path> texts;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && tool_lower_extension(it->path().string()) == ".zept")
            texts.push_back(it->path());
    if (ec) return tool_fail(args[0] + ": cannot list the folder: " + ec.message());
    std::sort(texts.begin(), texts.end());
    if (texts.empty()) {
        std::printf("no project text (.zept) in %s: nothing to build\n", args[0].c_str());
        return TOOL_EXIT_DONE;
    }
    // No project file is written over one of the texts (a link X.zep to a
    // text, say).
    std::vector<std::string> inputs;
    for (const fs::path& text_path : texts)
        inputs.push_back(text_path.string());
    int failures = 0;
    for (const fs::path& text_path : texts) {
        const std::string in = text_path.string();
        const std::string out = in.substr(0, in.size() - 1); // X.zept -> X.zep
        if (!tool_output_refused("build", out, inputs) && build_one(in, out))
            std::printf("built %s from %s\n", out.c_str(), in.c_str());
        else
            ++failures;
    }
    if (failures > 0) {
        std::fprintf(stderr, "vantry-tool: build: %d of %zu project texts failed\n", failures,
                     texts.size());
        return TOOL_EXIT_FAILED;
    }
    return TOOL_EXIT_DONE;
}

// The command's arguments, or empty after printing its help (`helped`).
std::vector<std::string> arguments(int argc, char** argv, const std::string& help, bool& helped) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help.c_str(), stdout);
            helped = true;
            return {};
        }
        args.push_back(a);
    }
    return args;
}

} // namespace

int project_text_command(int argc, char** argv) {
    bool helped = false;
    const std::vector<std::string> args = arguments(argc, argv, help_of(false), helped);
    return helped ? TOOL_EXIT_DONE : project_text(args);
}

int project_build_command(int argc, char** argv) {
    bool helped = false;
    const std::vector<std::string> args = arguments(argc, argv, help_of(true), helped);
    return helped ? TOOL_EXIT_DONE : project_build(args);
}

int project_build_folder_command(int argc, char** argv) {
    bool helped = false;
    const std::vector<std::string> args = arguments(argc, argv, PROJECT_BUILD_FOLDER_HELP, helped);
    return helped ? TOOL_EXIT_DONE : build_folder(args);
}
