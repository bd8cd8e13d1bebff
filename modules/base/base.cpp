// The base library module: the debug log, labelled memory blocks with
// per-label accounting, program paths, and loading of further modules by
// short name.
//
// Log: standard error, or the file named by VANTRY_LOG (appended to, one
// write per call, the text unchanged). The file is opened at SYS_BaseInit;
// one that cannot be opened, or that stops taking lines (a full disk), is
// a failure that SYS_LogFailure reports, and the log's lines go to
// standard error instead of being lost.
// Memory: every block carries a small header with its size and label; the
// live bytes per label are logged by SYS_BaseDone, and at process end when
// VANTRY_MEMREPORT=1.
// Modules: "TL" and "WM" are TL.so and WM.so in the folder that holds this
// module (modules/ beside the executable in the runnable tree, or the
// installed module folder); "OpenGL32.dll" and "glu32.dll" are libGL.so.1 and
// libGLU.so.1.
#include "runtime/base_abi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <string>

namespace {

struct BlockHeader {
    size_t size;
    const std::string* label;
    size_t magic;
    size_t pad; // keeps the payload 16-byte aligned
};
constexpr size_t BLOCK_MAGIC = 0x56414e5452594d45ull;

struct LabelUsage {
    size_t live_bytes = 0;
    size_t live_blocks = 0;
    size_t peak_bytes = 0;
};

struct BaseState {
    std::mutex lock;
    FILE* log = nullptr;
    bool log_opened = false;
    std::string log_failure; // why VANTRY_LOG's file does not take the log
    std::map<std::string, LabelUsage> usage;
    std::string exe_folder;
    std::string alt_folder;
    bool report_at_exit = false;
};

BaseState& st() {
    static BaseState* s = new BaseState; // lives until the process ends
    return *s;
}

// Called with the lock held.
FILE* log_file() {
    BaseState& s = st();
    if (!s.log_opened) {
        s.log_opened = true;
        const char* name = std::getenv("VANTRY_LOG");
        if (name && *name) {
            s.log = std::fopen(name, "ab");
            if (!s.log)
                s.log_failure = std::string("the log file ") + name +
                                " (VANTRY_LOG) cannot be opened: " + std::strerror(errno);
        }
    }
    return s.log ? s.log : stderr;
}

void write_log(const char* text) {
    std::lock_guard<std::mutex> g(st().lock);
    BaseState& s = st();
    FILE* f = log_file();
    if (std::fputs(text, f) >= 0 && std::fflush(f) == 0) return;
    if (f == stderr) return;
    // The file stopped taking lines: said once, and the log goes on on
    // standard error, this line first.
    const int why = errno;
    const char* name = std::getenv("VANTRY_LOG");
    s.log_failure = std::string("the log file ") + (name ? name : "") +
                    " (VANTRY_LOG) cannot be written: " + std::strerror(why);
    std::fclose(f);
    s.log = nullptr;
    std::fprintf(stderr, "vantry: %s; the log goes to standard error from here on\n",
                 s.log_failure.c_str());
    std::fputs(text, stderr);
}

const std::string& folder_of_executable() {
    BaseState& s = st();
    if (s.exe_folder.empty()) {
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./x");
        s.exe_folder = path.substr(0, path.find_last_of('/') + 1);
    }
    return s.exe_folder;
}

// The folder this module was loaded from, with a trailing '/'.
const std::string& folder_of_modules() {
    static const std::string folder = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&folder_of_executable), &info) && info.dli_fname &&
            std::strchr(info.dli_fname, '/')) {
            const std::string path = info.dli_fname;
            return path.substr(0, path.find_last_of('/') + 1);
        }
        return folder_of_executable() + "modules/";
    }();
    return folder;
}

void memory_report() {
    std::string text;
    {
        std::lock_guard<std::mutex> g(st().lock);
        size_t total = 0;
        for (const auto& [label, u] : st().usage) total += u.live_bytes;
        text = "[mem] live blocks: " + std::to_string(total) + " bytes\n";
        for (const auto& [label, u] : st().usage) {
            if (u.live_blocks == 0) continue;
            text += "[mem]   " + label + ": " + std::to_string(u.live_bytes) + " bytes in " +
                    std::to_string(u.live_blocks) + " blocks (peak " + std::to_string(u.peak_bytes) +
                    ")\n";
        }
    }
    write_log(text.c_str());
}

void report_at_exit() { memory_report(); }

} // namespace

extern "C" {

__attribute__((visibility("default"))) void SYS_BaseInit(void* module, int argc, char** argv,
                                                         void** scratch) {
    folder_of_executable();
    {
        std::lock_guard<std::mutex> g(st().lock);
        log_file(); // a log file that cannot be opened is known from the start
    }
    const char* home = std::getenv("HOME");
    st().alt_folder = std::string(home ? home : ".") + "/";
    if (scratch) *scratch = nullptr;
    const char* report = std::getenv("VANTRY_MEMREPORT");
    if (report && std::strcmp(report, "1") == 0 && !st().report_at_exit) {
        st().report_at_exit = true;
        std::atexit(report_at_exit);
    }
}

__attribute__((visibility("default"))) void SYS_BaseDone() { memory_report(); }

__attribute__((visibility("default"))) const char* SYS_LogFailure() {
    std::lock_guard<std::mutex> g(st().lock);
    return st().log_failure.empty() ? nullptr : st().log_failure.c_str();
}

__attribute__((visibility("default"))) void SYS_DbgLog(const char* text) {
    if (text) write_log(text);
}

__attribute__((visibility("default"))) void SYS_DbgPrintf(const char* format, ...) {
    if (!format) return;
    char small[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(small, sizeof(small), format, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof(small)) {
        write_log(small);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    write_log(big.c_str());
}

__attribute__((visibility("default"))) void* SYS_MemGet(size_t size, const char* label) {
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (!h) return nullptr;
    std::lock_guard<std::mutex> g(st().lock);
    auto it = st().usage.try_emplace(label ? label : "(no label)").first;
    it->second.live_bytes += size;
    it->second.live_blocks += 1;
    if (it->second.live_bytes > it->second.peak_bytes) it->second.peak_bytes = it->second.live_bytes;
    h->size = size;
    h->label = &it->first;
    h->magic = BLOCK_MAGIC;
    return h + 1;
}

__attribute__((visibility("default"))) void SYS_MemFree(void** block) {
    if (!block || !*block) return;
    BlockHeader* h = static_cast<BlockHeader*>(*block) - 1;
    *block = nullptr;
    if (h->magic != BLOCK_MAGIC) {
        write_log("[mem] free of a block that SYS_MemGet did not hand out: ignored\n");
        return;
    }
    {
        std::lock_guard<std::mutex> g(st().lock);
        LabelUsage& u = st().usage[*h->label];
        u.live_bytes -= h->size;
        u.live_blocks -= 1;
    }
    h->magic = 0;
    std::free(h);
}

__attribute__((visibility("default"))) const char* SYS_PathGet(int kind, const char* text) {
    if (kind == 1) return folder_of_executable().c_str();
    return st().alt_folder.c_str();
}

__attribute__((visibility("default"))) void* SYS_DlOpen(const char* name) {
    if (!name || !*name) return nullptr;
    std::string file;
    if (strcasecmp(name, "OpenGL32.dll") == 0)
        file = "libGL.so.1";
    else if (strcasecmp(name, "glu32.dll") == 0)
        file = "libGLU.so.1";
    else if (std::strchr(name, '/'))
        file = name;
    else
        file = folder_of_modules() + name + ".so";
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

__attribute__((visibility("default"))) void* SYS_DlGetProc(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}

__attribute__((visibility("default"))) void SYS_DlClose(void* handle) {
    if (handle) dlclose(handle);
}

} // extern "C"
