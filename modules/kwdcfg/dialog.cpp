// The setup dialog: the option word's four resolutions and the desktop's
// own sizes, full screen and vertical sync, Run and Cancel. Drawn with
// SDL's 2D renderer and a small built-in 5x7 font. Keys: Up/Down choose the
// resolution, F full screen, V vertical sync, Enter runs, Esc cancels. The
// mouse works on every row and button.
#include "kwdcfg/setup.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 5x7 glyphs, one byte per row, bit 4 is the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// Searched in order by glyph_rows. Lower-case letters need no entries, because the lookup folds
// them to capitals first.
const Glyph glyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

// Finds the 7 row bytes of a character, or null when the table has no glyph for it, as with a
// space.
const uint8_t* glyph_rows(char c) {
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : glyphs)
        if (g.c == c) return g.rows;
    return nullptr;
}

// Draws in the renderer's current colour, so callers set that first. Each lit font pixel becomes a
// square of scale by scale pixels.
void draw_text(SDL_Renderer* r, int x, int y, const char* text, int scale) {
    // A character takes 6 columns: 5 of glyph and 1 of gap. The step sits in the loop header so
    // that a character without a glyph still advances, which is how spaces appear. At scale 2 a
    // character is 12 pixels wide.
    for (; *text; ++text, x += 6 * scale) {
        const uint8_t* rows = glyph_rows(*text);
        if (!rows) continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (rows[row] & (0x10 >> col)) {
                    SDL_Rect px{x + col * scale, y + row * scale, scale, scale};
                    SDL_RenderFillRect(r, &px);
                }
    }
}

// One resolution row: a bit of the option word, or a size of the desktop
// (bit 0).
struct Resolution {
    // Decides how the row is handed back: a non-zero bit goes into the word by itself, while 0
    // makes setup_dialog return the size as well.
    uint32_t bit;
    SetupSize size;
    std::string label;
};

// The four word resolutions must stay first and in this order: setup_dialog treats rows 0 to 3 as
// bits of the word and rows from 4 on as desktop sizes.
std::vector<Resolution> resolution_rows(const std::vector<SetupSize>& desktop_sizes) {
    std::vector<Resolution> rows = {{0x08, {640, 480}, "640 X 480"},
                                    {0x10, {800, 600}, "800 X 600"},
                                    {0x20, {1024, 768}, "1024 X 768"},
                                    {0x40, {1280, 1024}, "1280 X 1024"}};
    for (const SetupSize& s : desktop_sizes) {
        // For example, 1920 by 1080 gives "1920 X 1080 (16:9)"; a size with no named shape keeps
        // the bare numbers.
        std::string label = std::to_string(s.width) + " X " + std::to_string(s.height);
        const std::string shape = setup_shape_name(s);
        if (!shape.empty()) label += " (" + shape + ")";
        rows.push_back({0, s, label});
    }
    return rows;
}

// The desktop's own size and display modes, from SDL (video started).
std::vector<SetupSize> desktop_sizes() {
    SDL_DisplayMode mode{};
    // Stays 0 x 0, meaning none, if SDL cannot tell the desktop mode.
    SetupSize desktop;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) desktop = {mode.w, mode.h};
    std::vector<SetupSize> modes;
    // Negative on failure, in which case the loop does not run and only the desktop's own size is
    // passed on. The scan stops at 256 modes. Repeated sizes, such as one size at several refresh
    // rates, are left for setup_desktop_sizes to drop.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count && i < 256; ++i)
        if (SDL_GetDisplayMode(0, i, &mode) == 0) modes.push_back({mode.w, mode.h});
    return setup_desktop_sizes(desktop, modes);
}

constexpr int W = 340, ROW_X = 30, ROW_H = 26, FIRST_ROW = 60;

// Geometry that depends on the row count. Drawing and mouse hits both build it from
// DialogState::rows(), so the buttons are clicked where they are shown. With 6 rows the window is
// 60 + 6 * 26 + 64 = 280 pixels high and the buttons start at y 230.
struct Layout {
    int rows = 6; // resolution rows, then full screen and vertical sync
    int height() const { return FIRST_ROW + rows * ROW_H + 64; }
    SDL_Rect run_button() const { return SDL_Rect{ROW_X, height() - 50, 120, 32}; }
    SDL_Rect cancel_button() const { return SDL_Rect{W - ROW_X - 120, height() - 50, 120, 32}; }
};

// Rows are 26 pixels apart but 22 high, so a click in the 4-pixel gap hits none. Row 2 covers y
// 112 to 133.
SDL_Rect row_rect(int row) { return SDL_Rect{ROW_X, FIRST_ROW + row * ROW_H, W - 2 * ROW_X, ROW_H - 4}; }

struct DialogState {
    std::vector<Resolution> resolutions;
    // Index into resolutions. The 1024 x 768 row stays chosen when the starting word has no
    // resolution bit.
    int resolution = 2;
    bool fullscreen = false;
    bool vsync = true;
    int focus = 0; // row under keyboard focus: the resolutions, then full screen, vsync
    int count() const { return static_cast<int>(resolutions.size()); }
    int rows() const { return count() + 2; }
};

void draw(SDL_Renderer* r, const DialogState& s) {
    SDL_SetRenderDrawColor(r, 24, 26, 34, 255);
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, 240, 190, 90, 255);
    draw_text(r, ROW_X, 20, "VANTRY SETUP", 3);
    const int n = s.count();
    for (int row = 0; row < s.rows(); ++row) {
        const SDL_Rect rc = row_rect(row);
        if (row == s.focus) {
            SDL_SetRenderDrawColor(r, 50, 56, 76, 255);
            SDL_RenderFillRect(r, &rc);
        }
        // Rows below n act as radio buttons, the two after them as check boxes; row n is full
        // screen and n + 1 vertical sync.
        const bool on = row < n ? s.resolution == row : (row == n ? s.fullscreen : s.vsync);
        SDL_Rect box{rc.x + 6, rc.y + 5, 12, 12};
        SDL_SetRenderDrawColor(r, 200, 200, 210, 255);
        SDL_RenderDrawRect(r, &box);
        if (on) {
            SDL_Rect dot{box.x + 3, box.y + 3, 6, 6};
            SDL_RenderFillRect(r, &dot);
        }
        const char* label = row < n ? s.resolutions[static_cast<size_t>(row)].label.c_str()
                                    : (row == n ? "FULL SCREEN (F)" : "VERTICAL SYNC (V)");
        draw_text(r, rc.x + 28, rc.y + 4, label, 2);
    }
    const Layout layout{s.rows()};
    const SDL_Rect run = layout.run_button(), cancel = layout.cancel_button();
    SDL_SetRenderDrawColor(r, 70, 130, 90, 255);
    SDL_RenderFillRect(r, &run);
    SDL_SetRenderDrawColor(r, 110, 60, 60, 255);
    SDL_RenderFillRect(r, &cancel);
    SDL_SetRenderDrawColor(r, 245, 245, 245, 255);
    // Centres the label: RUN is 3 * 12 = 36 pixels wide, leaving 42 on either side of the 120;
    // CANCEL is 72 wide, leaving 24.
    draw_text(r, run.x + 42, run.y + 9, "RUN", 2);
    draw_text(r, cancel.x + 24, cancel.y + 9, "CANCEL", 2);
    SDL_RenderPresent(r);
}

// The right and bottom edges are outside, so rectangles that touch never share a point.
bool inside(const SDL_Rect& rc, int x, int y) {
    return x >= rc.x && y >= rc.y && x < rc.x + rc.w && y < rc.y + rc.h;
}

// Choosing a resolution row again leaves it chosen, so exactly one resolution is always selected;
// the other two rows flip.
void toggle_row(DialogState& s, int row) {
    const int n = s.count();
    if (row < n) s.resolution = row;
    if (row == n) s.fullscreen = !s.fullscreen;
    if (row == n + 1) s.vsync = !s.vsync;
}

} // namespace

// *choice is written only when the user runs. False also covers video, a window or a renderer that
// could not be had.
bool setup_dialog(SetupChoice* choice) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    DialogState s;
    s.resolutions = resolution_rows(desktop_sizes());
    const uint32_t word = choice->word;
    for (int i = 0; i < 4; ++i)
        if (word & s.resolutions[static_cast<size_t>(i)].bit)
            s.resolution = i; // same priority as the driver: last set wins
    // Bit 0x08 outranks the others: a word of 0x28 leaves the loop at row 2 and ends here at row
    // 0.
    if (word & 0x08) s.resolution = 0;
    // A remembered desktop size overrides the row its fallback bit selected. If the desktop no
    // longer offers that size, the 1024 x 768 row stays.
    for (int i = 4; i < s.count(); ++i)
        if (!choice->size.empty() && s.resolutions[static_cast<size_t>(i)].size == choice->size)
            s.resolution = i;
    s.fullscreen = (word & 0x01) != 0;
    s.vsync = (word & 0x02) != 0;
    s.focus = s.resolution;

    const Layout layout{s.rows()};
    SDL_Window* window =
        SDL_CreateWindow("vantry setup", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, W,
                         layout.height(), SDL_WINDOW_SHOWN);
    SDL_Renderer* r = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!r) {
        if (window) SDL_DestroyWindow(window);
        // Balances the SDL_InitSubSystem above, as the normal way out does.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    const int rows = s.rows();
    int result = -1; // 1 run, 0 cancel
    while (result < 0) {
        draw(r, s);
        SDL_Event e;
        // A failed wait leaves result at -1, which ends as a cancel.
        if (!SDL_WaitEvent(&e)) break;
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            result = 0;
        } else if (e.type == SDL_KEYDOWN) {
            switch (e.key.keysym.sym) {
            case SDLK_ESCAPE: result = 0; break;
            case SDLK_RETURN: case SDLK_KP_ENTER: result = 1; break;
            case SDLK_UP:
                // Adding rows before the remainder keeps it from going negative: from row 0 of 6,
                // (0 + 5) % 6 wraps to row 5.
                s.focus = (s.focus + rows - 1) % rows;
                // Moving onto a resolution selects it at once; moving onto the last two rows keeps
                // the selection and waits for Space.
                if (s.focus < s.count()) s.resolution = s.focus;
                break;
            case SDLK_DOWN:
                s.focus = (s.focus + 1) % rows;
                if (s.focus < s.count()) s.resolution = s.focus;
                break;
            case SDLK_SPACE: toggle_row(s, s.focus); break;
            case SDLK_f: s.fullscreen = !s.fullscreen; break;
            case SDLK_v: s.vsync = !s.vsync; break;
            default: break;
            }
        } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
            const int x = e.button.x, y = e.button.y;
            if (inside(layout.run_button(), x, y))
                result = 1;
            else if (inside(layout.cancel_button(), x, y))
                result = 0;
            for (int row = 0; row < rows; ++row)
                if (inside(row_rect(row), x, y)) {
                    s.focus = row;
                    toggle_row(s, row);
                }
        }
    }
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (result != 1) return false;
    const Resolution& chosen = s.resolutions[static_cast<size_t>(s.resolution)];
    // The word is rebuilt from the dialog's state, so other bits of the starting word are dropped.
    // 800 x 600 with both options on gives 0x10 | 0x03 = 0x13; a desktop size with vertical sync
    // alone gives 0x22 plus the size.
    const uint32_t flags = (s.fullscreen ? 0x01u : 0u) | (s.vsync ? 0x02u : 0u);
    if (chosen.bit != 0) {
        *choice = {chosen.bit | flags, {}};
    } else {
        *choice = {SETUP_FALLBACK_BIT | flags, chosen.size};
    }
    return true;
}
