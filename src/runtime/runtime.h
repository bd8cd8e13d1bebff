// Runtime services: the host record (what the layers call upward), the
// init/exit registry, the base library binding (logging, labelled memory,
// paths, module loading), run-time I/O errors, the process-wide random
// generator and writing files whole.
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

struct LoadError;

// ---------------------------------------------------------------------------
// The host: everything the runtime and the subsystems above it may call
// upward, in one record that whoever starts the engine (the program's shell,
// the tool, a test) builds and hands down once, before runtime_start. No
// layer below the shell reaches up in any other way, and none of them ends
// the process: they return their errors, and the host decides. The one
// exception is running out of memory, which goes through `out_of_memory`.

struct RuntimeHost {
    // Receives every logged text (log_line, log_text, sys_dbg_printf).
    // Null: the base library's debug log (base_library_log).
    void (*log)(std::string_view text) = nullptr;
    // A block the run cannot go on without could not be had: `error` says
    // for what (its code is the exit code the program ends with, its file
    // names the block, its detail what happened). Must not return. Null: the
    // process stops at once (std::abort), as for any fault with no one to
    // tell.
    void (*out_of_memory)(const LoadError& error) = nullptr;
    // Ends the process with `code`, after SYS_RunExitList released the
    // bindings. Must not return. Null: SYS_RunExitList returns.
    void (*end)(int code) = nullptr;
};
// Hands the host down; later calls replace it. The record is copied.
void runtime_set_host(const RuntimeHost& host);
const RuntimeHost& runtime_host();
// The out-of-memory path: the host's out_of_memory with `error`. Does not
// return.
[[noreturn]] void runtime_out_of_memory(const LoadError& error);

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
// False when an entry reported a failure (SYS_InitFailed): the list stops
// after that entry, without its end line, and the caller decides what
// follows (the program runs the exit list and ends with exit code 1).
bool SYS_RunInitList();
// Called by an init procedure that failed, after logging why.
void SYS_InitFailed();
// Runs every active exit entry in descending slot order, then hands `code`
// to the host's end, which ends the process. Returns only when the host has
// no end.
void SYS_RunExitList(uint8_t code);
// Read access for tests and tools.
const SYS_TExitListEntry& sys_init_entry(int slot);
const SYS_TExitListEntry& sys_exit_entry(int slot);
// Clears both tables (tests only; the program registers once).
void sys_registry_reset();

// Registers every binding of the program in the order the modules
// initialise: base library (binding it), GL, GLU, window manager, texture
// loader. Called once at the very start of the program and of each test
// process that needs the engine. Safe to call again: later calls do nothing.
// False with `error` set when the base library cannot be bound (see
// base_library_bind); nothing is registered then.
bool runtime_start(int argc, char** argv, LoadError* error = nullptr);

// ---------------------------------------------------------------------------
// Base library binding (modules/base.so).

// The message of a missing base library module, as the program shows it.
constexpr const char* RUNTIME_BASE_LIBRARY_MISSING = "modules/base.so not found ...";
// Binds the base library and makes the working folder current. False with
// `error` set when the module is missing (code 1, file: the module's path,
// detail RUNTIME_BASE_LIBRARY_MISSING) or the folder cannot be made current
// (code 3, file: the folder, detail "cannot change to the program folder").
bool base_library_bind(int argc, char** argv, LoadError* error);
bool base_library_bound();

void log_line(std::string_view text); // text + "\n" to the host's log
void log_text(std::string_view text); // text as it is
void sys_dbg_printf(const char* text); // one text through the host's log
// The base library's debug log (VANTRY_LOG or standard error), or standard
// error before the library is bound: where the program's host logs.
void base_library_log(std::string_view text);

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
// Why the log file named by VANTRY_LOG does not take the log (it could not
// be opened at runtime_start, or a line could not be written; the base
// library said so and logs to standard error instead); empty while it does.
std::string runtime_log_failure();

// ---------------------------------------------------------------------------
// Errors.

// Run-time I/O errors of the system's own file formats.
constexpr int RUNTIME_ERROR_FILE_NOT_FOUND = 2;
constexpr int RUNTIME_ERROR_READ_PAST_END = 100;
constexpr int RUNTIME_ERROR_DISK_WRITE = 101;
constexpr int RUNTIME_ERROR_INVALID_NUMBER = 106;

// What a reader or writer of an outside file found wrong, returned instead
// of ending the program; its caller decides (the shell ends a run that needs
// the file, the tool reports it, live preview keeps the previous version).
// `code` is the run-time error the program exits with when the file is
// needed to play (RUNTIME_ERROR_*); 0 means no error. `line` and `column`
// are 1-based where the format has lines, 0 where it has none.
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
// A path as messages show it to the user: the separators of this system
// ('/'), whatever the file or program stored.
std::string sys_shown_path(std::string_view path);
// sys_shown_path of the path, led by the current folder when it is
// relative: where a file named so is looked for.
std::string sys_shown_absolute_path(std::string_view path);
// The folder of the program's own runnable tree, the one that holds its
// data/ and textures/ (the program's folder, or PREFIX/share/vantry/ for an
// installed program), with a trailing '/'; it stays the same when a demo
// folder is played instead. Empty before the base library is bound.
const std::string& sys_program_tree_path();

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
// What a write does with a target that is a symbolic link: `follow` keeps
// the link and replaces the file it names (a file the user named, as
// above); `replace` never follows it: the new file takes the name's place
// and the link goes, and a target that exists and is no regular file (a
// FIFO, a device) is refused ("not a regular file: a FIFO"). Outputs whose
// names the program makes up (numbered frames) take `replace`, so a link
// planted under such a name cannot aim the write at another file.
enum class SysLinks { follow, replace };
// Writes the file `path` from a writer that streams into a FILE* (a PNG
// encoder, a text written line by line). `write` returns false when it
// failed; a stream error counts as a failure too.
bool sys_write_file_with(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         LoadError* error, SysLinks links = SysLinks::follow);
// A name for a temporary file beside `path`, in the same folder, unused by
// this process so far (".NAME.PID-N.part"). Whoever creates a file under
// it creates it exclusively, as sys_create_temporary does for writers that
// hand the writing to another program and rename the result themselves.
std::string sys_temporary_path(const std::string& path);
// Creates a new, empty temporary file beside `path` named sys_temporary_path
// + `suffix` (".NAME.PID-N.part.wav"), opened for writing. The create is
// exclusive (O_EXCL): a name that exists already, a symbolic link planted
// there included, is never opened, and the next name is tried. Returns the
// descriptor (close-on-exec) and the name in `created`, or -1 with `error`
// (code RUNTIME_ERROR_FILE_NOT_FOUND, "cannot create a file in the folder:
// REASON"). The caller removes the file.
int sys_create_temporary(const std::string& path, const std::string& suffix, std::string& created,
                         LoadError* error);
// Flushes the folder that holds `path` to the disk (after a rename into it).
void sys_sync_folder_of(const std::string& path);
// Makes SIGINT, SIGTERM and SIGHUP (those not ignored) remove the temporary
// files of the writes under way before the program ends by the signal as it
// would have: for programs that end on these signals (vantry-tool), not for
// one that handles them itself.
void sys_remove_temporaries_on_signals();
// Removes the temporary files of the writes under way now, from anywhere:
// it only reads a fixed table and unlinks (safe in a signal handler), for a
// program that ends at once (a second signal, memory running out, a crash).
void sys_remove_held_temporaries();

// ---------------------------------------------------------------------------
// Reading outside files (files.cpp). Only regular files are read: the path
// is looked at first and opened without blocking (a FIFO with no writer, a
// device), then checked again on the open file, so a folder, a FIFO, a
// device or a socket is refused before any byte is read. A failure has code
// RUNTIME_ERROR_FILE_NOT_FOUND and a detail that names the system's reason
// ("cannot open the file: Permission denied", "not a regular file: a
// FIFO"); a file that does not exist has an empty detail, the code saying
// it all. A read that fails half-way has code RUNTIME_ERROR_READ_PAST_END.
// errno holds the reason afterwards.

// Opens `path` for reading; null when it cannot be opened or is no regular
// file. The stream blocks on reads as any file does.
std::FILE* sys_open_read(const std::string& path, LoadError* error);
// Reads the whole file `path` into `bytes`. A file larger than `limit`
// bytes is refused (code RUNTIME_ERROR_READ_PAST_END, detail "larger than
// LIMIT bytes") before it is read.
bool sys_read_file(const std::string& path, std::string& bytes, LoadError* error,
                   size_t limit = SIZE_MAX);
// What a file that is no regular one is, in words ("a folder", "a FIFO",
// "a character device", ...); `mode` is stat's st_mode.
const char* sys_file_kind(unsigned mode);
// The reason of an open that failed, in words (the system's words for a
// file that does not exist, else the error's detail).
std::string sys_open_failure(const LoadError& error);
// True when `a` and `b` name one file (the same device and inode, links
// followed): an output that is one of a run's or a command's inputs. False
// when either does not exist.
bool sys_same_file(const std::string& a, const std::string& b);
// The name under which the file `path` names (device and inode, links
// followed) was opened by sys_open_read in this process, or "" when it was
// not: whether an output would replace one of the run's inputs.
std::string sys_read_as(const std::string& path);

// ---------------------------------------------------------------------------
// Text from outside in messages.

// `text` as a terminal and a log may show it: control bytes (all but the
// tab), DEL, bytes that are no UTF-8 and the C1 controls become "\n", "\r",
// "\e" or "\xHH". Printable text, UTF-8 letters and backslashes stay.
std::string sys_escape(std::string_view text);
// Longest word of a file shown whole in a message.
constexpr size_t SYS_SHOWN_WORD_MAX = 64;
// A word (a token, a value, a name) taken from a file as a message shows
// it: escaped as sys_escape does and, when longer than SYS_SHOWN_WORD_MAX
// bytes, cut there (never inside a UTF-8 letter) with "..." after it, so
// one huge word of a file does not flood the terminal or the log.
std::string sys_shown_word(std::string_view word);

// True when `path`, a path named inside a folder (a demo folder's manifest,
// a scene's texture), stays inside it: relative, and it does not climb.
// Symbolic links are not looked at.
bool sys_path_stays_inside(std::string_view path);
// True when a component of `path` (between '/' or '\\') is "..".
bool sys_path_climbs(std::string_view path);
