// Finding the program's window on an X display, for the tests that act on
// it from outside as a user, a window manager or another client would.
// Include it after every other header: Xlib's macros (None, Bool, Status,
// ...) clash with names elsewhere.
#pragma once

#include <sys/types.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The program's top-level window: viewable, its _NET_WM_PID the program's;
// 0 while there is none.
inline Window x_program_window(Display* x, pid_t pid) {
    const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data && items == 1 && format == 32 &&
            static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
            found = children[i];
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

// Errors of requests on a window that went away in between are expected.
inline int x_ignore_errors(Display*, XErrorEvent*) {
    return 0;
}
