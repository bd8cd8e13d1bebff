// The program's host record (RuntimeHost in runtime/runtime.h): what the
// engine's layers may call upward. They log through it and, when memory
// runs out, hand over; every other failure comes back to the shell as an
// error, and the shell decides here how the program ends: with the report
// of a run-time error on the console and its code, or with the code of a
// fatal start-up path after the exit list ran.
#include "shell/shell.h"

#include "runtime/runtime.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Every end through the host, a run-time error or memory running out in a
// labelled block included, takes what a capture or a write under way left
// with it: the encoder and the temporary files.
[[noreturn]] void end_process(int code) {
    demo_remove_leftovers();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

// The block's label, what happened and the code, reported as any run-time
// error the program ends with.
void out_of_memory(const LoadError& error) {
    demo_file_error(error);
}

} // namespace

std::string demo_not_found_line(const std::string& file) {
    return "vantry: " + sys_shown_path(file) + " not found (looked for as " +
           sys_shown_absolute_path(sys_resolve_path(file)) + ")";
}

const RuntimeHost& demo_host() {
    static const RuntimeHost host{base_library_log, out_of_memory, end_process};
    return host;
}

void demo_end(int code) {
    if (runtime_host().end) runtime_host().end(code);
    end_process(code);
}

void demo_file_error(const LoadError& error) {
    // The file's name and what was found may quote outside bytes: escaped.
    const std::string detail = sys_escape(
        error.line > 0 ? "line " + std::to_string(error.line) + ": " + error.detail : error.detail);
    std::fprintf(stderr, "Runtime error %d\n%s\n", error.code, sys_escape(error.file).c_str());
    // Beside the report's number, a line that says what to do about it:
    // the file that is missing, as written here, and where it was looked for.
    // A file that is there but cannot be read has its reason in the detail.
    struct stat st {};
    const bool missing = stat(sys_resolve_path(error.file).c_str(), &st) != 0 && errno == ENOENT;
    if (error.code == RUNTIME_ERROR_FILE_NOT_FOUND && missing)
        std::fprintf(stderr, "%s\n", sys_escape(demo_not_found_line(error.file)).c_str());
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
    demo_end(error.code);
}
