// Runtime services: the init/exit registry, the base library binding
// (logging, labelled memory, paths, module loading), run-time I/O errors,
// the process-wide random generator and the fatal exit of the bindings.
//
// The GL, GLU, window manager and texture loader bindings have headers of
// their own (gl_api.h, wm.h, tl.h); all of them register here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Registry: 32 slots each for start-up and release procedures.

constexpr int SYS_SLOT_COUNT = 32;
constexpr int SYS_NAME_MAX = 32;

using SYS_TProc = void (*)();

struct SYS_TExitListEntry {
    int32_t active = 0;
    std::string name; // at most SYS_NAME_MAX characters
    SYS_TProc proc = nullptr;
};

void SYS_AddInitProc(std::string_view name, int slot, SYS_TProc proc);
void SYS_AddExitProc(std::string_view name, int slot, SYS_TProc proc);
void SYS_RemoveInitProc(std::string_view name);
void SYS_RemoveExitProc(std::string_view name);
// Runs every active init entry in ascending slot order, with its log lines.
void SYS_RunInitList();
// Runs every active exit entry in descending slot order, then ends the
// process with `code`. Does not return.
[[noreturn]] void SYS_RunExitList(uint8_t code);
// Read access for tests and tools.
const SYS_TExitListEntry& sys_init_entry(int slot);
const SYS_TExitListEntry& sys_exit_entry(int slot);
// Clears both tables (tests only; the program registers once).
void sys_registry_reset();

// Registers every binding of the program in the order the modules
// initialise: base library (binding it), GL, GLU, window manager, texture
// loader. Called once at the very start of the program and of each test
// process that needs the engine. Safe to call again: later calls do nothing.
void runtime_start(int argc, char** argv);

// ---------------------------------------------------------------------------
// Base library binding (modules/base.so).

// Binds the base library; a missing module shows "modules/base.so not found
// ..." and ends the program with exit code 1.
void base_library_bind(int argc, char** argv);
bool base_library_bound();

void log_line(std::string_view text); // text + "\n" to the debug log
void log_text(std::string_view text); // text as it is
void sys_dbg_printf(const char* text); // SYS_DbgPrintf with one text

// Tests: while `sink` is set, every logged text is also appended to it.
void runtime_log_tap(std::string* sink);

// Labelled long-lived blocks (accounted per label by the base library).
void* sys_mem_get(size_t size, const char* label);
void sys_mem_free(void** block); // frees *block and sets it to null

// Module loading by short name ("TL", "WM") or library file name.
void* sys_dl_open(const char* name);
void* sys_dl_get_proc(void* handle, const char* name);
void sys_dl_close(void* handle);

// The folder that holds the executable, with a trailing '/' (or the one set
// by runtime_use_working_folder). It is the current folder once bound.
const std::string& sys_working_path();
// Before runtime_start: files resolve in `folder` (absolute, with a trailing
// '/') instead of the program's folder; modules still load beside the
// executable.
void runtime_use_working_folder(const std::string& folder);

// ---------------------------------------------------------------------------
// Errors.

// Run-time I/O errors of the system's own file formats.
constexpr int RUNTIME_ERROR_FILE_NOT_FOUND = 2;
constexpr int RUNTIME_ERROR_READ_PAST_END = 100;
constexpr int RUNTIME_ERROR_DISK_WRITE = 101;
constexpr int RUNTIME_ERROR_INVALID_NUMBER = 106;

// Prints "Runtime error N" and the file's name (plus an optional detail
// line) on the console and ends the process with exit code N.
[[noreturn]] void runtime_error(int code, std::string_view file, std::string_view detail = {});

// What a loader of an outside file found wrong, returned instead of ending the
// program so a caller that must keep running (the tool, live preview) can
// report it. `code` is the run-time error the program exits with when the
// file is needed to play (RUNTIME_ERROR_*); 0 means no error. `line` and
// `column` are 1-based where the format has lines, 0 where it has none.
struct LoadError {
    int code = 0;
    std::string file;
    int line = 0;
    int column = 0;
    std::string detail; // what was expected, in one line; may be empty

    explicit operator bool() const { return code != 0; }
    // "file:line:column: detail" (line and column only where known).
    std::string message() const;
};

// Ends the program with the run-time error `error` describes: the report and
// exit code of runtime_error(code, file, detail), the detail led by
// "line L: " where the line is known.
[[noreturn]] void runtime_error(const LoadError& error);

// Test hook: when set, runtime_error and SYS_RunExitList call it instead of
// ending the process (it must not return: it throws or longjmps).
using ExitHook = void (*)(int code);
void runtime_set_exit_hook(ExitHook hook);

// Logs `message`, runs the exit list and ends the program with exit code 1:
// the run could not do its job.
[[noreturn]] void fatal_exit(std::string_view message);

// ---------------------------------------------------------------------------
// Process-wide pseudo-random generator with a fixed start state.

// A uniform whole number in [0, range); 0 when range is 0.
uint32_t sys_random(uint32_t range);
// Back to the start state (tests and tools).
void sys_random_reset();

// ---------------------------------------------------------------------------
// Paths: files of the system's formats are named with backslashes and
// looked up case-insensitively when the exact name does not exist.

// Converts '\' to '/' and, when the path does not exist as written, finds
// each component case-insensitively. Returns the path to open (unchanged
// when nothing matches).
std::string sys_resolve_path(std::string_view path);
// True when the two names are the same as the loaders resolve them: '\'
// and '/' alike, letters of any case.
bool sys_same_path(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Writing files whole (files.cpp): every file the programs write goes to a
// temporary file in the target's folder, flushed to the disk and renamed
// over the target only when complete, so a write that fails (a full disk,
// no permission) leaves the old file as it was and no temporary file behind.
// A target that is a symbolic link keeps the link; the file it names is
// replaced. A target that is no regular file (a device such as /dev/stdout,
// a pipe) is written straight into; a folder is refused. The error says
// which step failed: code RUNTIME_ERROR_FILE_NOT_FOUND when the file cannot
// be created in its folder, RUNTIME_ERROR_DISK_WRITE when it cannot be
// written; the detail names the system's reason ("cannot write the file: No
// space left on device"). errno holds that reason afterwards.

// Writes `size` bytes as the file `path`.
bool sys_write_file(const std::string& path, const void* data, size_t size, LoadError* error);
// Writes the file `path` from a writer that streams into a FILE* (a PNG
// encoder, a text written line by line). `write` returns false when it
// failed; a stream error counts as a failure too.
bool sys_write_file_with(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         LoadError* error);
// A name for a temporary file beside `path`, in the same folder, unused by
// this process so far (".NAME.PID-N.part"); for writers that hand the
// writing to another program and rename the result themselves.
std::string sys_temporary_path(const std::string& path);
// Flushes the folder that holds `path` to the disk (after a rename into it).
void sys_sync_folder_of(const std::string& path);
