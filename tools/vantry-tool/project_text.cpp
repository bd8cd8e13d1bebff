// The project text commands of vantry-tool: `project-text` writes a project
// file as project text, `project-build` compiles project text into a
// project file. Both go through the engine's own reader and writer (src/zep),
// so text written from a file builds back into exactly that file.
#include "project_text.h"
#include "exit_codes.h"

#include "runtime/runtime.h"
#include "zep/zep.h"

#include <cstdio>
#include <string>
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

// A command's --help: its text, then the kinds its files hold.
std::string help_of(bool build) {
    return std::string(build ? build_help : text_help) + kinds_help();
}

int usage(const char* help, const std::string& problem) {
    std::fprintf(stderr, "vantry-tool: %s\n%s", problem.c_str(), help);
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
    std::string text;
    if (std::string problem; !read_all(args[0], text, problem)) return failed(problem);
    ZepFile file;
    LoadError error;
    if (!zep_text_read(text, args[0], file, &error)) return failed(error.message());
    if (!zep_save(file, args[1], &error)) return failed(error.message());
    return EXIT_DONE;
}

} // namespace

bool project_text_is_command(const std::string& name) {
    return name == "project-text" || name == "project-build";
}

int project_text_command(const std::string& name, int argc, char** argv) {
    const bool build = name == "project-build";
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help_of(build).c_str(), stdout);
            return EXIT_DONE;
        }
        args.push_back(a);
    }
    return build ? project_build(args) : project_text(args);
}

void project_text_usage(FILE* to) {
    std::fprintf(to, "  %-28s %s\n", "project-text FILE.zep [-o TEXT]",
                 "a project file as project text");
    std::fprintf(to, "  %-28s %s\n", "project-build TEXT OUT.zep",
                 "project text compiled into a project file");
}
