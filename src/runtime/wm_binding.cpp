// Binding of the window manager module "WM" (init slot 1). Nothing else in
// the program calls it, but a missing module or a failed start stops the
// init list (SYS_InitFailed), and the program ends.
#include "runtime/runtime.h"

extern "C" {
using wm_fn = int (*)();
using wm_void_fn = void (*)();
}

namespace {
struct WmBinding {
    void* handle = nullptr;
    wm_fn wmInit = nullptr;
    wm_void_fn wmDone = nullptr;
    void* others[8] = {};
};
WmBinding wm;

void wm_bind() {
    wm.handle = sys_dl_open("WM");
    if (!wm.handle) {
        log_line("WM not loaded, please reinstall this software.");
        SYS_InitFailed();
        return;
    }
    wm.wmInit = reinterpret_cast<wm_fn>(sys_dl_get_proc(wm.handle, "wmInit"));
    wm.wmDone = reinterpret_cast<wm_void_fn>(sys_dl_get_proc(wm.handle, "wmDone"));
    const char* names[] = {"wmGetVideoModes", "wmSetVideoMode", "wmCreateWindow", "wmDestroyWindow",
                           "wmOptions",       "wmShowWindow",   "wmDestroyWindow", "wmUpdate"};
    for (size_t i = 0; i < 8; ++i) wm.others[i] = sys_dl_get_proc(wm.handle, names[i]);
    if (wm.wmInit && wm.wmInit() == 1) {
        sys_dbg_printf("WM initialization error.\n");
        SYS_InitFailed();
    }
}

void wm_unbind() {
    if (!wm.handle) return;
    if (wm.wmDone) wm.wmDone();
    sys_dl_close(wm.handle);
    wm.handle = nullptr;
}
} // namespace

void wm_register() {
    SYS_AddInitProc("Window manager ...", 1, wm_bind);
    SYS_AddExitProc("Uninit window manager ...", 1, wm_unbind);
}
