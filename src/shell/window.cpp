// The demo window and its OpenGL context over SDL2. The window is a
// borderless, always-on-top popup, centred when windowed; full screen
// changes the display mode, which SDL restores when the window goes.
#include "shell/shell.h"

#include "runtime/gl_api.h"

#include <SDL.h>

#include <cstring>

WindowState win;

namespace {
struct WindowHandles {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool cursor_hidden = false;
};
WindowHandles handles;
} // namespace

bool win_create(int width, int height, bool fullscreen) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, gl_debug_wanted() ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);

    // Centre offset from the desktop size; negative on a smaller desktop.
    int x = 0, y = 0;
    SDL_DisplayMode desktop{};
    if (!fullscreen && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        x = (desktop.w - width) / 2;
        y = (desktop.h - height) / 2;
    }
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP |
                   SDL_WINDOW_SHOWN;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    handles.window = SDL_CreateWindow("vantry", x, y, width, height, flags);
    if (!handles.window) return false;
    if (fullscreen) {
        SDL_DisplayMode mode{SDL_PIXELFORMAT_RGB888, width, height, 0, nullptr};
        SDL_SetWindowDisplayMode(handles.window, &mode); // result not tested
    }
    SDL_ShowWindow(handles.window);
    SDL_RaiseWindow(handles.window);
    SDL_ShowCursor(SDL_DISABLE);
    handles.cursor_hidden = true;

    handles.context = SDL_GL_CreateContext(handles.window);
    if (!handles.context) return false;
    if (SDL_GL_MakeCurrent(handles.window, handles.context) != 0) return false;
    win.quit_requested = false;
    return true;
}

void win_destroy() {
    if (handles.window) {
        if (handles.context) {
            SDL_GL_MakeCurrent(handles.window, nullptr);
            SDL_GL_DeleteContext(handles.context);
            handles.context = nullptr;
        }
        SDL_DestroyWindow(handles.window); // leaves full screen, restoring the desktop mode
        handles.window = nullptr;
        if (handles.cursor_hidden) SDL_ShowCursor(SDL_ENABLE);
        handles.cursor_hidden = false;
    }
    win.quit_requested = true;
}

bool win_present() {
    std::memset(win.key_pressed, 0, sizeof(win.key_pressed));
    if (handles.window) SDL_GL_SwapWindow(handles.window);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            win.quit_requested = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) win_destroy();
            break;
        case SDL_KEYDOWN: {
            // Keys pressed with Alt are system keys: not recorded.
            if (e.key.keysym.mod & KMOD_ALT) break;
            const int vk = win_virtual_key(e.key.keysym.sym);
            if (vk > 0 && vk < 256) win.key_pressed[vk] = true;
            if (vk == 27) win_destroy(); // Esc closes the window
            break;
        }
        default:
            break;
        }
    }
    return win.quit_requested;
}

void win_set_caption(const char* text) {
    if (handles.window) SDL_SetWindowTitle(handles.window, text);
}

int win_virtual_key(int sym) {
    if (sym >= 'a' && sym <= 'z') return sym - 'a' + 'A';
    if (sym >= '0' && sym <= '9') return sym;
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return 112 + (sym - SDLK_F1);
    switch (sym) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN: return 13;
    case SDLK_KP_ENTER: return 13;
    case SDLK_PAUSE: return 19;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_END: return 35;
    case SDLK_HOME: return 36;
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    case SDLK_INSERT: return 45;
    case SDLK_DELETE: return 46;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return 16;
    case SDLK_LCTRL: case SDLK_RCTRL: return 17;
    case SDLK_PERIOD: return 190;
    case SDLK_COMMA: return 188;
    case SDLK_MINUS: return 189;
    case SDLK_PLUS: case SDLK_EQUALS: return 187;
    default: return 0;
    }
}
