// The demo window and its OpenGL context over SDL2. The window is a
// borderless, always-on-top popup, centred and resizable when windowed; full
// screen covers the desktop at its own resolution, without a mode change.
//
// The demo always draws at its render size. While the window's drawable has
// exactly that size it draws straight into the window. Otherwise it draws
// into an offscreen framebuffer of the render size, and every present scales
// that into the window, centred with black bars and the aspect kept. A
// headless run is a window too (SDL's offscreen driver) of the picture's
// size, so files and videos show the same bars.
#include "shell/frames.h"
#include "shell/shell.h"
#include "shell/sound.h"
#include "shell/window_x11.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

WindowState win;

namespace {
struct WindowHandles {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool cursor_hidden = false;
};
WindowHandles handles;

struct Presentation {
    int render_width = 0, render_height = 0; // what the demo draws
    int window_width = 0, window_height = 0; // the window's drawable
    GLuint framebuffer = 0, colour = 0, depth_stencil = 0;
    bool scaled = false;      // the demo draws into `framebuffer`
    bool composed = false;    // this frame is in the window's back buffer already
    bool unavailable = false; // no framebuffer objects: draws straight, unscaled
    std::string screenshot;   // VANTRY_SCREENSHOT
    uint32_t screenshot_at = 0;
    bool screenshot_failed = false; // it could not be written (said on standard error)
};
Presentation pres;

// An offscreen framebuffer of the render size with 8-bit RGBA colour and a
// 24-bit depth buffer with 8 stencil bits, as the window has.
bool make_framebuffer() {
    if (!gl.GenFramebuffers || !gl.BindFramebuffer || !gl.GenRenderbuffers || !gl.BindRenderbuffer ||
        !gl.RenderbufferStorage || !gl.FramebufferRenderbuffer || !gl.CheckFramebufferStatus ||
        !gl.BlitFramebuffer)
        return false;
    gl.GenRenderbuffers(1, &pres.colour);
    gl.BindRenderbuffer(GL_RENDERBUFFER, pres.colour);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, pres.render_width, pres.render_height);
    gl.GenRenderbuffers(1, &pres.depth_stencil);
    gl.BindRenderbuffer(GL_RENDERBUFFER, pres.depth_stencil);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, pres.render_width, pres.render_height);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.GenFramebuffers(1, &pres.framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, pres.framebuffer);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pres.colour);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, pres.depth_stencil);
    const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

void release_framebuffer() {
    if (pres.framebuffer && gl.DeleteFramebuffers) gl.DeleteFramebuffers(1, &pres.framebuffer);
    if (gl.DeleteRenderbuffers) {
        if (pres.colour) gl.DeleteRenderbuffers(1, &pres.colour);
        if (pres.depth_stencil) gl.DeleteRenderbuffers(1, &pres.depth_stencil);
    }
    pres.framebuffer = pres.colour = pres.depth_stencil = 0;
    pres.scaled = false;
}

// Chooses where the next frame is drawn from the window's drawable size:
// straight into the window when it has the render size, else offscreen.
void update_presentation() {
    if (!handles.window || !handles.context) return;
    SDL_GL_GetDrawableSize(handles.window, &pres.window_width, &pres.window_height);
    bool scale = pres.window_width > 0 && pres.window_height > 0 &&
                 (pres.window_width != pres.render_width || pres.window_height != pres.render_height);
    if (scale && !pres.framebuffer && !pres.unavailable) {
        if (!gl.GenFramebuffers) return; // entry points not resolved yet: decided at the next present
        if (!make_framebuffer()) {
            release_framebuffer();
            pres.unavailable = true;
            log_line("[win] no offscreen framebuffer: the picture is drawn unscaled");
        }
    }
    scale = scale && pres.framebuffer;
    if (scale == pres.scaled) return;
    pres.scaled = scale;
    gl.BindFramebuffer(GL_FRAMEBUFFER, scale ? pres.framebuffer : 0);
    // The demo relies on the viewport and scissor box a new context starts
    // with, the size of what it draws into.
    gl.Viewport(0, 0, pres.render_width, pres.render_height);
    gl.Scissor(0, 0, pres.render_width, pres.render_height);
    char line[160];
    if (scale)
        std::snprintf(line, sizeof(line), "[win] window %dx%d: the %dx%d picture is scaled into it with its aspect kept",
                      pres.window_width, pres.window_height, pres.render_width, pres.render_height);
    else
        std::snprintf(line, sizeof(line), "[win] window %dx%d: the picture is drawn straight into it",
                      pres.window_width, pres.window_height);
    log_line(line);
}

// Scales the offscreen picture into the window's back buffer between black
// bars. The state the blit and the clear depend on is saved and restored,
// so the demo's next frame starts from the state it left.
void draw_scaled() {
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, pres.framebuffer);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.PushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    const WinRect r = win_letterbox(pres.render_width, pres.render_height, pres.window_width, pres.window_height);
    // A picture shown at its own size (bars around a render of the demo's
    // shape) is copied pixel for pixel; filtering would shift it a little.
    const bool same_size = r.width == pres.render_width && r.height == pres.render_height;
    gl.BlitFramebuffer(0, 0, pres.render_width, pres.render_height, r.x, r.y, r.x + r.width, r.y + r.height,
                       GL_COLOR_BUFFER_BIT, same_size ? GL_NEAREST : GL_LINEAR);
    gl.PopAttrib();
}

// The test hook: the window's back buffer, as shown, written as a PNG file
// once the frame of the chosen demo time has been drawn; the program ends.
// A link at its name is replaced, not followed (frame_write_png); a file
// that cannot be written is said and fails the run.
void take_screenshot() {
    // The loading's progress frames come before the demo's first frame.
    if (pres.screenshot.empty() || win.frame_time == WIN_NO_FRAME_YET ||
        win.frame_time < pres.screenshot_at || !gl.ReadPixels)
        return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(handles.window, &w, &h);
    if (pres.scaled) gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<uint8_t> pixels;
    frame_read_back(w, h, pixels);
    if (pres.scaled) gl.BindFramebuffer(GL_READ_FRAMEBUFFER, pres.framebuffer);
    if (LoadError error; !frame_write_png(pres.screenshot, w, h, pixels.data(), &error)) {
        std::fprintf(stderr, "vantry: cannot write the screenshot %s\n", error.message().c_str());
        pres.screenshot_failed = true;
    }
    pres.screenshot.clear();
    win.quit_requested = true;
}

// The X connection lost or the window destroyed from outside
// (window_x11.cpp): the run ends here, inside the Xlib call that found it
// out, as a failure with the reason. The sound's threads stop first; the
// window, the context and what they hold cannot be given back without them
// and go with the process.
[[noreturn]] void x_failure(const std::string& why) {
    std::fprintf(stderr, "vantry: %s; the run ends\n", why.c_str());
    log_line("[win] " + why);
    snd_shutdown();
    demo_end(1);
}

bool parse_size(const char* text, int& w, int& h) {
    char tail = 0;
    return text && std::sscanf(text, "%dx%d%c", &w, &h, &tail) == 2 && w >= 16 && h >= 16 && w <= 16384 &&
           h <= 16384;
}
} // namespace

WinRect win_letterbox(int picture_width, int picture_height, int window_width, int window_height) {
    if (picture_width <= 0 || picture_height <= 0 || window_width <= 0 || window_height <= 0) return {};
    const double scale = std::min(static_cast<double>(window_width) / picture_width,
                                  static_cast<double>(window_height) / picture_height);
    WinRect r;
    r.width = std::clamp(static_cast<int>(std::lround(picture_width * scale)), 1, window_width);
    r.height = std::clamp(static_cast<int>(std::lround(picture_height * scale)), 1, window_height);
    r.x = (window_width - r.width) / 2;
    r.y = (window_height - r.height) / 2;
    return r;
}

void win_fit_display(DisplayChoice& display, const DemoAspect& aspect) {
    if (!display.fullscreen) return;
    const bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0 &&
        aspect.fits(desktop.w, desktop.h) && desktop.w <= 8192 && desktop.h <= 8192) {
        display.width = static_cast<uint16_t>(desktop.w);
        display.height = static_cast<uint16_t>(desktop.h);
    }
    if (!started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool win_display_check(std::string& why) {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked && *asked) return true;
    const bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    if (!started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!name.empty() && name != "offscreen" && name != "dummy" && name != "evdev") return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    why =
        (x && *x ? std::string("the X display ") + x + " cannot be opened"
                 : std::string("DISPLAY is not set")) +
        (wayland && *wayland ? std::string(", the Wayland display ") + wayland + " cannot be opened"
                             : std::string(", WAYLAND_DISPLAY is not set"));
    return false;
}

bool win_screenshot_wanted() {
    const char* file = std::getenv("VANTRY_SCREENSHOT");
    return file && *file;
}

bool win_screenshot_done() {
    if (!pres.screenshot.empty()) { // still waiting for its frame
        std::fprintf(
            stderr,
            "vantry: the run ended before the frame at %u ms; the screenshot %s is not written\n",
            pres.screenshot_at, sys_escape(pres.screenshot).c_str());
        pres.screenshot.clear();
        pres.screenshot_failed = true;
    }
    return !pres.screenshot_failed;
}

bool win_create(int width, int height, bool fullscreen, int render_width, int render_height) {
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
    // Full screen opens at the desktop's size straight away, so the window
    // has it even where no window manager applies the full-screen state.
    int x = 0, y = 0, window_width = width, window_height = height;
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        if (fullscreen) {
            window_width = desktop.w;
            window_height = desktop.h;
        } else {
            x = (desktop.w - width) / 2;
            y = (desktop.h - height) / 2;
        }
    }
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP |
                   SDL_WINDOW_SHOWN;
    flags |= fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    handles.window = SDL_CreateWindow("vantry", x, y, window_width, window_height, flags);
    if (!handles.window) return false;
    // VANTRY_WINDOW=WxH resizes the window once it is open, as a user would.
    int ww = 0, wh = 0;
    if (!fullscreen && parse_size(std::getenv("VANTRY_WINDOW"), ww, wh)) SDL_SetWindowSize(handles.window, ww, wh);
    SDL_ShowWindow(handles.window);
    SDL_RaiseWindow(handles.window);
    SDL_ShowCursor(SDL_DISABLE);
    handles.cursor_hidden = true;

    handles.context = SDL_GL_CreateContext(handles.window);
    if (!handles.context) return false;
    if (SDL_GL_MakeCurrent(handles.window, handles.context) != 0) return false;
    win_x11_watch(handles.window, x_failure);
    win.quit_requested = false;
    win.frame_time = WIN_NO_FRAME_YET;
    pres = Presentation{};
    pres.render_width = render_width > 0 ? render_width : width;
    pres.render_height = render_height > 0 ? render_height : height;
    if (win_screenshot_wanted()) {
        pres.screenshot = std::getenv("VANTRY_SCREENSHOT");
        if (const char* at = std::getenv("VANTRY_SCREENSHOT_AT")) pres.screenshot_at = static_cast<uint32_t>(std::strtoul(at, nullptr, 10));
    }
    update_presentation();
    return true;
}

void win_destroy() {
    if (handles.window) {
        win_x11_closing();
        if (handles.context) {
            release_framebuffer();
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

void win_compose() {
    if (!handles.window || !pres.scaled || pres.composed) return;
    draw_scaled();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    pres.composed = true;
}

bool win_present() {
    std::memset(win.key_pressed, 0, sizeof(win.key_pressed));
    if (handles.window) {
        win_compose();
        take_screenshot();
        SDL_GL_SwapWindow(handles.window);
        if (pres.scaled) gl.BindFramebuffer(GL_FRAMEBUFFER, pres.framebuffer);
        pres.composed = false;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (win.event_listener && win.event_listener(e)) continue;
        switch (e.type) {
        case SDL_QUIT:
            win.quit_requested = true;
            break;
        case SDL_WINDOWEVENT:
            // The close and Esc only ask: the shell stops what it does, gives
            // back what needs the GL context, then closes the window.
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) win.quit_requested = true;
            break;
        case SDL_KEYDOWN: {
            // Keys pressed with Alt are system keys: not recorded.
            if (e.key.keysym.mod & KMOD_ALT) break;
            const int vk = win_virtual_key(e.key.keysym.sym);
            if (vk > 0 && vk < 256) win.key_pressed[vk] = true;
            if (vk == 27) win.quit_requested = true; // Esc ends the run
            break;
        }
        default:
            break;
        }
    }
    update_presentation(); // a resized window takes effect with the next frame
    return win.quit_requested;
}

void win_show_cursor(bool shown) {
    if (!handles.window) return;
    SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    handles.cursor_hidden = !shown;
}

void win_point_in_picture(int x, int y, float& picture_x, float& picture_y) {
    picture_x = static_cast<float>(x);
    picture_y = static_cast<float>(y);
    if (!pres.scaled) return;
    const WinRect r =
        win_letterbox(pres.render_width, pres.render_height, pres.window_width, pres.window_height);
    if (r.width <= 0 || r.height <= 0) return;
    picture_x = static_cast<float>(x - r.x) * static_cast<float>(pres.render_width) /
                static_cast<float>(r.width);
    picture_y = static_cast<float>(y - r.y) * static_cast<float>(pres.render_height) /
                static_cast<float>(r.height);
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
