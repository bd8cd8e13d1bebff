// The project text commands of vantry-tool: `project-text` writes a project
// file as project text, `project-build` compiles project text into a
// project file. Both go through the engine's own reader and writer (src/zep),
// so text written from a file builds back into exactly that file.
#include "project_text.h"
#include "exit_codes.h"
#include "tool_output.h"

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

const char* const text_help =
    "usage: vantry-tool project-text FILE.zep [-o TEXT]\n\n"
    "Writes a project file as project text: its name, scene and layer-set paths, and\n"
    "each operator with its kind, label, named parameters and keys, one per line.\n"
    "Bytes no name covers are written in a raw form, so project-build makes the same\n"
    "file again. The text goes to standard output, or to TEXT with -o.\n";

const char* const build_help =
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

const char* const folder_help =
    "usage: vantry-tool build DIR\n\n"
    "Compiles every project text (.zept) in the demo folder DIR and its sub-folders\n"
    "into the project file beside it (X.zept into X.zep), as project-build does for\n"
    "one file: each file is written whole, so a failed build leaves the old project\n"
    "file as it was. A text with a mistake is reported as FILE:LINE:COLUMN: what was\n"
    "expected, and the others are built all the same. Exit code 1 when any failed.\n";

// A command's --help: its text, then the kinds its files hold.
std::string help_of(bool build) {
    return std::string(build ? build_help : text_help) + kinds_help();
}

int usage(const char* help, const std::string& problem) {
    std::fprintf(stderr, "vantry-tool: %s\n%s", problem.c_str(), help);
    return EXIT_USAGE;
}

// An output that is one of the command's inputs (tool_output.h).
int refused(const char* command, const std::string& why) {
    std::fprintf(stderr, "vantry-tool: %s: %s\n", command, why.c_str());
    return EXIT_USAGE;
}

int failed(const std::string& text) {
    std::fprintf(stderr, "vantry-tool: %s\n",
                 sys_escape(text).c_str()); // names and words from files
    return EXIT_FAILED;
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
            if (i + 1 >= args.size()) return usage(text_help, "-o needs a file name");
            out = args[++i];
        } else if (in.empty()) {
            in = args[i];
        } else {
            return usage(text_help, "too many arguments");
        }
    }
    if (in.empty()) return usage(text_help, "FILE.zep is needed");
    if (!out.empty()) {
        if (const std::string why = tool_output_over_input(out, {in}); !why.empty())
            return refused("project-text", why);
    }
    std::string bytes;
    if (std::string problem; !read_all(in, bytes, problem)) return failed(problem);
    ZepFile file;
    std::string error;
    if (!zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file, error))
        return failed(in + ": not a project file: " + error);
    const std::string text = zep_text_write(file);
    if (out.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return EXIT_DONE;
    }
    LoadError write_error;
    if (!sys_write_file(out, text.data(), text.size(), &write_error))
        return failed(write_error.message());
    return EXIT_DONE;
}

int project_build(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return usage(build_help,
                     args.size() < 2 ? "TEXT and OUT.zep are needed" : "too many arguments");
    if (const std::string why = tool_output_over_input(args[1], {args[0]}); !why.empty())
        return refused("project-build", why);
    std::string text;
    if (std::string problem; !read_all(args[0], text, problem)) return failed(problem);
    ZepFile file;
    LoadError error;
    if (!zep_text_read(text, args[0], file, &error)) return failed(error.message());
    if (!zep_save(file, args[1], &error)) return failed(error.message());
    return EXIT_DONE;
}

bool is_project_text_file(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".zept";
}

// Every .zept below DIR, built into the .zep beside it.
int build_folder(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return usage(folder_help, args.empty() ? "DIR is needed" : "too many arguments");
    namespace fs = std::filesystem;
    const fs::path folder = args[0];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return failed(args[0] + ": no such folder");
    std::vector<fs::path> texts;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && is_project_text_file(it->path()))
            texts.push_back(it->path());
    if (ec) return failed(args[0] + ": cannot list the folder: " + ec.message());
    std::sort(texts.begin(), texts.end());
    if (texts.empty()) {
        std::printf("no project text (.zept) in %s: nothing to build\n", args[0].c_str());
        return EXIT_DONE;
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
        std::string text;
        ZepFile file;
        LoadError error;
        if (const std::string why = tool_output_over_input(out, inputs); !why.empty()) {
            std::fprintf(stderr, "vantry-tool: build: %s\n", why.c_str());
        } else if (std::string problem; !read_all(in, text, problem)) {
            std::fprintf(stderr, "vantry-tool: %s\n", problem.c_str());
        } else if (!zep_text_read(text, in, file, &error) || !zep_save(file, out, &error)) {
            std::fprintf(stderr, "vantry-tool: %s\n", error.message().c_str());
        } else {
            std::printf("built %s from %s\n", out.c_str(), in.c_str());
            continue;
        }
        ++failures;
    }
    if (failures > 0) {
        std::fprintf(stderr, "vantry-tool: build: %d of %zu project texts failed\n", failures,
                     texts.size());
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

} // namespace

bool project_text_is_command(const std::string& name) {
    return name == "project-text" || name == "project-build" || name == "build";
}

int project_text_command(const std::string& name, int argc, char** argv) {
    const bool build = name == "project-build";
    const bool folder = name == "build";
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(folder ? folder_help : help_of(build).c_str(), stdout);
            return EXIT_DONE;
        }
        args.push_back(a);
    }
    return folder ? build_folder(args) : build ? project_build(args) : project_text(args);
}

void project_text_usage(FILE* to) {
    std::fprintf(to, "  %-28s %s\n", "project-text FILE.zep [-o TEXT]",
                 "a project file as project text");
    std::fprintf(to, "  %-28s %s\n", "project-build TEXT OUT.zep",
                 "project text compiled into a project file");
    std::fprintf(to, "  %-28s %s\n", "build DIR", "every project text of a demo folder compiled");
}
