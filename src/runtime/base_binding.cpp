// Binding of the base library module: logging, labelled memory, paths and
// module loading all go through its exports. The host record lives here
// too: logged text goes to the host's log, and the out-of-memory path to the
// host's out_of_memory.
#include "runtime/base_abi.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void wm_register();
void tl_register();

namespace {

struct BaseBinding {
    void* handle = nullptr;
    SYS_BaseInit_fn base_init = nullptr;
    SYS_BaseDone_fn base_done = nullptr;
    SYS_DbgLog_fn dbg_log = nullptr;
    SYS_DbgPrintf_fn dbg_printf = nullptr;
    SYS_MemGet_fn mem_get = nullptr;
    SYS_MemFree_fn mem_free = nullptr;
    SYS_PathGet_fn path_get = nullptr;
    SYS_DlOpen_fn dl_open = nullptr;
    SYS_DlGetProc_fn dl_get_proc = nullptr;
    SYS_DlClose_fn dl_close = nullptr;
    SYS_LogFailure_fn log_failure = nullptr;
    void* init_scratch = nullptr; // handed to SYS_BaseInit, never read
    std::string working_path;
    std::string alt_path;
    bool started = false;
    std::string working_folder_override; // a demo folder played instead of the program's own
    std::string program_tree_path;       // the program's own tree, whatever folder is played
};
BaseBinding base;
RuntimeHost host;

std::string executable_folder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1);
}

bool file_exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Where the runnable tree lies. The program's own folder holds it when
// modules/base.so is there (the staged build tree, or a copy of it);
// otherwise a program installed in PREFIX/bin finds its modules in
// PREFIX/lib/vantry/modules and its data and textures in PREFIX/share/vantry,
// the layout that `cmake --install` and the Debian package write.
struct TreeFolders {
    std::string modules; // ends with '/'
    std::string working; // ends with '/'
    bool installed = false;
};

TreeFolders tree_folders() {
    const std::string exe = executable_folder();
    if (file_exists(exe + "modules/base.so")) return {exe + "modules/", exe, false};
    char buf[PATH_MAX];
    if (realpath((exe + "..").c_str(), buf)) {
        std::string prefix = buf;
        if (prefix.back() != '/') prefix += '/';
        if (file_exists(prefix + "lib/vantry/modules/base.so"))
            return {prefix + "lib/vantry/modules/", prefix + "share/vantry/", true};
    }
    return {exe + "modules/", exe, false}; // not there: the missing-module path follows
}

template <typename Fn> void lookup(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(base.handle, name));
}

void release_base_lib() {
    if (base.handle && base.base_done) base.base_done();
}

} // namespace

bool base_library_bind(int argc, char** argv, LoadError* error) {
    if (base.handle) return true;
    const TreeFolders tree = tree_folders();
    const std::string file = tree.modules + "base.so";
    base.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!base.handle) {
        if (error) *error = LoadError{1, file, 0, 0, RUNTIME_BASE_LIBRARY_MISSING};
        return false;
    }
    lookup(base.base_init, "SYS_BaseInit");
    lookup(base.base_done, "SYS_BaseDone");
    lookup(base.dbg_log, "SYS_DbgLog");
    lookup(base.dbg_printf, "SYS_DbgPrintf");
    lookup(base.mem_get, "SYS_MemGet");
    lookup(base.mem_free, "SYS_MemFree");
    lookup(base.path_get, "SYS_PathGet");
    lookup(base.dl_open, "SYS_DlOpen");
    lookup(base.dl_get_proc, "SYS_DlGetProc");
    lookup(base.dl_close, "SYS_DlClose");
    lookup(base.log_failure, "SYS_LogFailure");
    if (base.base_init) base.base_init(base.handle, argc, argv, &base.init_scratch);
    SYS_AddExitProc("Release base lib ...", 0, release_base_lib);
    if (base.path_get) {
        const char* alt = base.path_get(2, "");
        base.alt_path = alt ? alt : "";
        const char* work = base.path_get(1, "");
        base.working_path = work ? work : "";
    }
    if (base.working_path.empty() || tree.installed) base.working_path = tree.working;
    base.program_tree_path = base.working_path;
    if (!base.working_folder_override.empty()) base.working_path = base.working_folder_override;
    if (chdir(base.working_path.c_str()) != 0) {
        if (error)
            *error = LoadError{3, base.working_path, 0, 0, "cannot change to the program folder"};
        return false;
    }
    return true;
}

bool base_library_bound() { return base.handle != nullptr; }

bool runtime_start(int argc, char** argv, LoadError* error) {
    if (base.started) return true;
    if (!base_library_bind(argc, argv, error)) return false;
    base.started = true;
    gl_register();
    wm_register();
    tl_register();
    return true;
}

void runtime_set_host(const RuntimeHost& record) {
    host = record;
}

const RuntimeHost& runtime_host() {
    return host;
}

void runtime_out_of_memory(const LoadError& error) {
    if (host.out_of_memory) host.out_of_memory(error);
    std::abort(); // a host whose out_of_memory returned, or none at all
}

void base_library_log(std::string_view text) {
    const std::string s(text);
    if (base.dbg_log)
        base.dbg_log(s.c_str());
    else
        std::fputs(s.c_str(), stderr);
}

void log_text(std::string_view text) {
    if (host.log)
        host.log(text);
    else
        base_library_log(text);
}

void log_line(std::string_view text) {
    std::string s = sys_escape(text); // one line, whatever a quoted file holds
    s.push_back('\n');
    log_text(s);
}

void sys_dbg_printf(const char* text) {
    log_text(text);
}

void* sys_mem_get(size_t size, const char* label) {
    if (base.mem_get) return base.mem_get(size, label);
    return std::calloc(1, size ? size : 1);
}

void sys_mem_free(void** block) {
    if (!block) return;
    if (base.mem_free)
        base.mem_free(block);
    else {
        std::free(*block);
        *block = nullptr;
    }
}

void* sys_dl_open(const char* name) { return base.dl_open ? base.dl_open(name) : nullptr; }

void* sys_dl_get_proc(void* handle, const char* name) {
    return base.dl_get_proc && handle ? base.dl_get_proc(handle, name) : nullptr;
}

void sys_dl_close(void* handle) {
    if (base.dl_close && handle) base.dl_close(handle);
}

const std::string& sys_working_path() { return base.working_path; }

std::string runtime_log_failure() {
    const char* why = base.handle && base.log_failure ? base.log_failure() : nullptr;
    return why ? why : "";
}

const std::string& sys_program_tree_path() {
    return base.program_tree_path;
}

void runtime_use_working_folder(const std::string& folder) {
    base.working_folder_override = folder;
}

std::string LoadError::message() const {
    std::string text = sys_escape(file);
    if (line > 0) {
        text += ':' + std::to_string(line);
        if (column > 0) text += ':' + std::to_string(column);
    }
    if (!detail.empty()) text += ": " + sys_escape(detail);
    return text;
}
