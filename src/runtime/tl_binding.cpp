// Binding of the texture loader module "TL" (init slot 4).
#include "runtime/runtime.h"
#include "runtime/tl.h"

#include <string>

// Opens the module, looks up its exports by name into one shared table, and clears handle and
// table when the exit slot runs. tl_register puts tl_bind and tl_unbind on the init and exit
// lists. The file and option wrappers test their own table entry before calling, so before
// binding, after unbinding, or while that entry is null they give null or 0.
TlApi tl{};

namespace {
void* tl_handle = nullptr;

// Fn comes from the table field, so nothing checks that the export called `name` really has that
// signature.
template <typename Fn> void resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(sys_dl_get_proc(tl_handle, name));
}
} // namespace

void tl_bind() {
    sys_dbg_printf("[tl] lib: TL...\n");
    tl_handle = sys_dl_open("TL");
    if (!tl_handle) {
        sys_dbg_printf("[tl] ...failed.\n");
        log_line("Quorvane textura loader not found. Please reinstall this software.");
        SYS_InitFailed();
        return;
    }
    sys_dbg_printf("[tl] ...loaded.\n");
    resolve(tl.txGetResult, "txGetResult");
    resolve(tl.txGetVersion, "txGetVersion");
    resolve(tl.txFree, "txFree");
    resolve(tl.txGetDepth, "txGetDepth");
    resolve(tl.txDup, "txDup");
    resolve(tl.tx24to32, "tx24to32");
    resolve(tl.tx24to8, "tx24to8");
    resolve(tl.txIntensity, "txIntensity");
    resolve(tl.txScale, "txScale");
    resolve(tl.txOptions, "txOptions");
    resolve(tl.txBGR2RGB, "txBGR2RGB");
    resolve(tl.txGetImage, "txGetImage");
    resolve(tl.txGetImageSize, "txGetImageSize");
    resolve(tl.txInit, "txInit");
    resolve(tl.txLoad, "txLoad");
    resolve(tl.txSave, "txSave");
    if (tl.txInit) tl.txInit(0);
}

void tl_unbind() {
    if (tl_handle) sys_dl_close(tl_handle);
    tl_handle = nullptr;
    // The pointers lead into the closed module; nulling them sends the wrappers to their default
    // results.
    tl = TlApi{};
}

void tl_register() {
    SYS_AddInitProc("Texture loader ...", 4, tl_bind);
    SYS_AddExitProc("Uninit texture loader ...", 4, tl_unbind);
}

bool tl_loaded() { return tl_handle != nullptr; }

txBitmap* tl_load_file(std::string_view name) {
    if (!tl.txLoad) return nullptr;
    // A string_view need not end in a zero byte; this copy does, and it lives until txLoad
    // returns.
    const std::string text(name);
    return tl.txLoad(text.c_str());
}

int32_t tl_save_file(int32_t format, std::string_view name, txBitmap* image) {
    if (!tl.txSave) return 0;
    const std::string text(name);
    return tl.txSave(format, text.c_str(), image);
}

int32_t tl_options(int32_t option, int32_t value) {
    return tl.txOptions ? tl.txOptions(option, value) : 0;
}
