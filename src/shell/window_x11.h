// The window's X connection: what happens when the X server goes away, a
// client kills ours, or the window is destroyed from outside (window_x11.cpp).
#pragma once

#include <string>

struct SDL_Window;

// Called from inside the Xlib call that found the X connection lost or a
// request failed, with what happened in plain words; it ends the process.
using WinXFailure = void (*)(const std::string& why);

// Watches the X connection of `window` when it is an X11 window (nothing
// otherwise): Xlib's handlers, which end the process on their own, hand
// over to `failure` instead.
void win_x11_watch(SDL_Window* window, WinXFailure failure);
// The window is being closed: a request on it that fails from now on is
// of no matter and passed over (a lost connection still ends the process).
void win_x11_closing();
