// The window's X connection. Xlib ends the process from inside the call
// that found the trouble: a lost connection (the server ended, or a client
// such as xkill closed ours) reaches its I/O error handler, and a request
// on a window destroyed from outside its protocol error handler; the
// defaults of both print a line and exit on the spot, in the middle of a
// frame with the audio running.
//
// The watch replaces both handlers with one that hands the trouble to the
// shell, which ends the process from there too, but in order. Going on
// instead is no choice: with the connection lost every later Xlib call
// returns at once, and SDL waits for events in several places (closing the
// window waits for its unmap, among others), waits that would spin for
// ever; with the window destroyed, closing it waits for an unmap that never
// comes.
//
// libX11 is the one SDL loaded for its X11 video driver: its functions are
// looked up there, so nothing of X is loaded for other video drivers.
#include "shell/window_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdio>

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IOErrorHandler = int (*)(Display*);

struct X11Watch {
    Window window = 0;
    bool closing = false; // failed requests no longer matter
    WinXFailure failure = nullptr;
    int (*get_error_text)(Display*, int, char*, int) = nullptr;
};
X11Watch watch;

int on_io_error(Display* display) {
    const char* name = display ? DisplayString(display) : nullptr;
    watch.failure(std::string("the connection to the X display ") + (name ? name : "") +
                  " was lost (the X server ended, or a client closed the connection)");
    return 0; // not reached
}

int on_error(Display* display, XErrorEvent* error) {
    if (watch.closing) return 0;
    if (watch.window && error->resourceid == watch.window)
        watch.failure("the window was destroyed from outside the program");
    char text[160] = "";
    if (watch.get_error_text)
        watch.get_error_text(display, error->error_code, text, static_cast<int>(sizeof(text)));
    char line[256];
    std::snprintf(line, sizeof(line), "an X request failed: %s (request %d.%d)",
                  text[0] ? text : "unknown error", error->request_code, error->minor_code);
    watch.failure(line);
    return 0; // not reached
}

} // namespace

void win_x11_watch(SDL_Window* window, WinXFailure failure) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !failure || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    auto set_error_handler =
        reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
    auto set_io_error_handler =
        reinterpret_cast<IOErrorHandler (*)(IOErrorHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    watch.get_error_text =
        reinterpret_cast<int (*)(Display*, int, char*, int)>(dlsym(x11, "XGetErrorText"));
    // SDL's driver keeps the library loaded; this handle only counted once more.
    dlclose(x11);
    if (!set_error_handler || !set_io_error_handler) return;
    watch.window = info.info.x11.window;
    watch.closing = false;
    watch.failure = failure;
    set_error_handler(on_error);
    set_io_error_handler(on_io_error);
}

void win_x11_closing() {
    watch.closing = true;
}
