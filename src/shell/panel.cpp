// The editor panel of -debug, an immediate-mode GUI over the picture.
//
// Input: the window hands every event to panel_event while -debug runs.
// Tab flips the panel; while it is open the mouse, the Ctrl keys and
// typed text are the panel's, gathered until the next frame. panel_frame
// then runs one GUI frame before the picture is drawn: the widgets see
// the input, and a change made through them goes at once into the project
// text document (zep_doc_set_operator: only the changed lines rewritten)
// and into the loaded project (zep_doc_apply), so the frame drawn next
// shows it at its own demo time. panel_draw draws the GUI's triangles over
// the finished frame through the GL entry points, fixed-function with
// client arrays, one scissor box per command, the font atlas as the one
// texture, and puts back every GL state it touches.
//
// Documents: one per project shown, opened from the project text beside
// the project file ("data/part1.zep" -> "data/part1.zept"; a part that
// names the text plays that text, with its project file beside it) or,
// when there is none, from the project file as zep_text_write writes it.
// The panel remembers the bytes of both files as it read or saved them: a
// file that differs from them at a save, or that live preview reports
// changed while the document has unsaved changes, is a conflict that the
// user settles (take the files from the disk, or keep the panel's
// version); nothing is overwritten silently in either direction.
#include "shell/panel.h"

#include "shell/live.h"
#include "shell/shell.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "zep/zep.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <span>

namespace {

// A project as the panel edits it.
struct PanelDoc {
    std::string project_file;            // as the timeline names it ("data\\part1.zep")
    std::string text_path, project_path; // the files a save writes
    ZepTextDoc doc;
    bool has_text = false;               // the text existed when opened
    std::string disk_text, disk_project; // the files' bytes as last read or saved
    std::string problem;                 // why it cannot be edited ("" when it can)
    bool conflict = false;               // a file changed on disk under unsaved changes
};

struct MouseButton {
    int button; // 0 left, 1 right, 2 middle
    bool down;
    int clicks; // SDL's count of a press: 2 for the second press of a double click
};

struct Panel {
    bool listening = false, open = false, started = false, flip = false;
    int width = 0, height = 0;
    ImGuiContext* context = nullptr;
    GLuint font_texture = 0;
    uint32_t last_ticks = 0;
    // Input gathered since the last frame.
    float mouse_x = -FLT_MAX, mouse_y = -FLT_MAX;
    std::deque<MouseButton> buttons;
    bool down[3] = {};
    float wheel = 0;
    std::string typed;
    std::vector<std::pair<int, bool>> keys; // GUI key index, down
    int undo = 0, redo = 0;
    bool save = false;
    // What the panel shows.
    std::vector<PanelDoc> docs;
    int shown = -1; // index into docs
    int selected_op = -1, selected_key = -1;
    std::string gesture; // the field changed by the mouse press going on
    ZEP_Key grabbed{};   // a key bar drag: the key as the press found it
    float grab_x = 0;    // and where the press began
    std::string message;
    bool message_bad = false;
    bool double_click = false; // the left button's press this frame is a double click
    // Typing into a number field: the field (its GUI id), whether its text
    // entry still waits for the keyboard focus, whether it was drawn this
    // frame (a field no longer shown drops what was typed) and the text.
    ImGuiID typing = 0;
    bool typing_focus = false, typing_seen = false;
    char typed_number[256] = {};
    bool take_disk = false, keep_mine = false; // the conflict's answer, acted on after the widgets
    PanelView view;
};
Panel pan;

const char* const curve_names[] = {"linear", "settle-mid", "smooth-ends"};

// The whole file when it is a regular one (sys_read_file: a FIFO in its
// place is not waited for).
bool read_file(const std::string& path, std::string& out) {
    return sys_read_file(path, out, nullptr);
}

PanelBox last_item() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}

void say(const std::string& text, bool bad) {
    pan.message = text;
    pan.message_bad = bad;
    log_line("[panel] " + text);
}

// ---------------------------------------------------------------------------
// Documents.

// The loaded project a document edits, or null when it is no longer loaded.
ZEP_Project* project_of(const PanelDoc& d) {
    for (size_t k = 0; k < demo_assets.project_files.size(); ++k)
        if (sys_same_path(demo_assets.project_files[k], d.project_file) &&
            k < demo_assets.projects.size())
            return &demo_assets.projects[k];
    return nullptr;
}

bool same_shape(const ZepFile& layout, const ZEP_Project& project) {
    if (project.operator_count < 0 ||
        static_cast<size_t>(project.operator_count) != layout.operators.size())
        return false;
    for (size_t i = 0; i < layout.operators.size(); ++i)
        if (project.operators[i].kind != layout.operators[i].kind ||
            static_cast<size_t>(std::max(0, project.operators[i].key_count)) !=
                layout.operators[i].keys.size())
            return false;
    return true;
}

// Opens the document of a project file: its text when there is one, else
// the project file written as text.
PanelDoc open_doc(const std::string& project_file) {
    PanelDoc d;
    d.project_file = project_file;
    // A part may name the project text itself: the text is then that file,
    // and the project file the one beside it that a save builds.
    const bool text_part = zep_is_project_text(project_file);
    const std::string binary = text_part ? project_file.substr(0, project_file.size() - 1) : project_file;
    d.project_path = sys_resolve_path(binary);
    d.text_path = sys_resolve_path(binary + "t");
    d.has_text = read_file(d.text_path, d.disk_text);
    read_file(d.project_path, d.disk_project);
    LoadError error;
    if (d.has_text) {
        if (!zep_doc_open(d.doc, d.disk_text, d.text_path, &error)) d.problem = error.message();
    } else {
        d.disk_text.clear();
        ZepFile layout;
        std::string why;
        if (zep_decode(reinterpret_cast<const uint8_t*>(d.disk_project.data()),
                       d.disk_project.size(), layout, why)) {
            zep_doc_from_layout(d.doc, layout, d.text_path);
            d.doc.saved = d.doc.lines; // no change of the user's yet; a save writes the text
        } else
            d.problem = d.project_path + ": " + why;
    }
    const ZEP_Project* project = project_of(d);
    if (d.problem.empty() && project && !same_shape(d.doc.layout, *project))
        d.problem = d.text_path + " does not have the operators and keys of the project playing";
    return d;
}

PanelDoc* shown_doc() {
    return pan.shown >= 0 && static_cast<size_t>(pan.shown) < pan.docs.size() ? &pan.docs[pan.shown]
                                                                              : nullptr;
}

// The document of the part playing at t, opened when first shown.
void show_part_at(uint32_t t) {
    const int part = demo_project_index(t);
    const int k = part >= 0 && static_cast<size_t>(part) < demo_assets.part_project.size()
                      ? demo_assets.part_project[part]
                      : -1;
    if (k < 0 || static_cast<size_t>(k) >= demo_assets.project_files.size()) {
        pan.shown = -1;
        return;
    }
    const std::string& file = demo_assets.project_files[k];
    int found = -1;
    for (size_t i = 0; i < pan.docs.size(); ++i)
        if (sys_same_path(pan.docs[i].project_file, file)) found = static_cast<int>(i);
    if (found < 0) {
        pan.docs.push_back(open_doc(file));
        found = static_cast<int>(pan.docs.size()) - 1;
    }
    if (found != pan.shown) {
        pan.shown = found;
        pan.selected_op = pan.selected_key = -1;
    }
}

// The document's values into the project playing.
void apply(PanelDoc& d) {
    ZEP_Project* project = project_of(d);
    if (project && !zep_doc_apply(d.doc, *project))
        say("the project playing no longer has the document's operators: not applied", true);
}

// One change of operator i from the widgets: a press of the mouse that
// goes on changing the same field is one undo step.
void change(PanelDoc& d, size_t i, const ZepFile::Operator& op, const std::string& field) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool merge = pan.gesture == field && io.MouseDown[0] && !io.MouseClicked[0];
    std::string why;
    if (!zep_doc_set_operator(d.doc, i, op, merge, &why)) {
        say("not changed: " + why, true);
        return;
    }
    pan.gesture = io.MouseDown[0] ? field : std::string();
    apply(d);
}

// The files on disk as the document last saw them?
bool disk_unchanged(const PanelDoc& d) {
    std::string text, project;
    const bool has_text = read_file(d.text_path, text);
    read_file(d.project_path, project);
    return has_text == d.has_text && text == d.disk_text && project == d.disk_project;
}

void save(PanelDoc& d) {
    if (!d.problem.empty()) return;
    if (d.conflict || !disk_unchanged(d)) {
        d.conflict = true;
        say("not saved: " + d.text_path + " or " + d.project_path + " changed on disk", true);
        return;
    }
    LoadError error;
    if (!zep_doc_save(d.doc, d.text_path, d.project_path, &error)) {
        say("not saved: " + error.message(), true);
        return;
    }
    d.has_text = true;
    read_file(d.text_path, d.disk_text);
    read_file(d.project_path, d.disk_project);
    say("saved " + d.text_path + " and " + d.project_path, false);
}

// Drops document i (read again from the disk when next shown).
void forget(size_t i) {
    pan.docs.erase(pan.docs.begin() + static_cast<std::ptrdiff_t>(i));
    if (pan.shown == static_cast<int>(i))
        pan.shown = -1;
    else if (pan.shown > static_cast<int>(i))
        --pan.shown;
}

// The conflict settled for the disk: the panel's changes dropped, the
// project loaded from its files as live preview loads it.
void take_disk_version(uint32_t t) {
    PanelDoc* d = shown_doc();
    if (!d) return;
    std::string bytes;
    const bool text = d->has_text || read_file(d->text_path, bytes);
    std::string file = text ? d->project_file + "t" : d->project_file;
    std::replace(file.begin(), file.end(), '\\', '/');
    forget(static_cast<size_t>(pan.shown));
    say("took the version on disk", false);
    live_apply({file}, t, demo_paused());
    show_part_at(t); // the document read again from the disk
}

// The conflict settled for the panel: the files on disk as they are now
// become what a save may replace.
void keep_panel_version() {
    PanelDoc* d = shown_doc();
    if (!d) return;
    d->has_text = read_file(d->text_path, d->disk_text);
    if (!d->has_text) d->disk_text.clear();
    read_file(d->project_path, d->disk_project);
    d->conflict = false;
    say("kept the panel's version: a save writes it over the files on disk", false);
}

// ---------------------------------------------------------------------------
// Input.

int gui_key(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_LEFT:
        return ImGuiKey_LeftArrow;
    case SDLK_RIGHT:
        return ImGuiKey_RightArrow;
    case SDLK_UP:
        return ImGuiKey_UpArrow;
    case SDLK_DOWN:
        return ImGuiKey_DownArrow;
    case SDLK_HOME:
        return ImGuiKey_Home;
    case SDLK_END:
        return ImGuiKey_End;
    case SDLK_DELETE:
        return ImGuiKey_Delete;
    case SDLK_BACKSPACE:
        return ImGuiKey_Backspace;
    case SDLK_RETURN:
        return ImGuiKey_Enter;
    case SDLK_KP_ENTER:
        return ImGuiKey_KeyPadEnter;
    case SDLK_a:
        return ImGuiKey_A;
    case SDLK_c:
        return ImGuiKey_C;
    case SDLK_v:
        return ImGuiKey_V;
    case SDLK_x:
        return ImGuiKey_X;
    default:
        return -1;
    }
}

bool text_input() {
    return pan.started && ImGui::GetIO().WantTextInput;
}

void mouse_at(int x, int y) {
    win_point_in_picture(x, y, pan.mouse_x, pan.mouse_y);
}

// The gathered input into the GUI's record: every key, and at most one
// change of each mouse button per frame (a press and its release in one
// frame would go unseen).
void feed_input() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(pan.width), static_cast<float>(pan.height));
    const uint32_t now = SDL_GetTicks();
    io.DeltaTime = pan.last_ticks && now > pan.last_ticks
                       ? static_cast<float>(now - pan.last_ticks) / 1000.0f
                       : 1.0f / 60.0f;
    pan.last_ticks = now;
    io.MousePos = ImVec2(pan.mouse_x, pan.mouse_y);
    bool changed[3] = {};
    pan.double_click = false;
    while (!pan.buttons.empty() && !changed[pan.buttons.front().button]) {
        const MouseButton b = pan.buttons.front();
        pan.buttons.pop_front();
        changed[b.button] = true;
        pan.down[b.button] = b.down;
        if (b.button == 0 && b.down && b.clicks >= 2) pan.double_click = true;
    }
    for (int b = 0; b < 3; ++b)
        io.MouseDown[b] = pan.down[b];
    io.MouseWheel = pan.wheel;
    pan.wheel = 0;
    for (const auto& [key, down] : pan.keys)
        io.KeysDown[key] = down;
    pan.keys.clear();
    // Held modifiers as the keyboard has them now (a Ctrl+S seen as one
    // event leaves no Ctrl behind for the next click).
    const SDL_Keymod mods = SDL_GetModState();
    io.KeyCtrl = (mods & KMOD_CTRL) != 0;
    io.KeyShift = (mods & KMOD_SHIFT) != 0;
    if (!pan.typed.empty()) io.AddInputCharactersUTF8(pan.typed.c_str());
    pan.typed.clear();
}

void start_gui() {
    IMGUI_CHECKVERSION();
    pan.context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // nothing written beside the program
    io.LogFilename = nullptr;
    for (int k = 0; k < ImGuiKey_COUNT; ++k)
        io.KeyMap[k] = k;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0;
    style.Colors[ImGuiCol_WindowBg].w = 0.88f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w,
                                 &h); // the atlas, made now; its texture at the first draw
    pan.started = true;
}

// ---------------------------------------------------------------------------
// The widgets.

std::string operator_line(const ZepFile::Operator& op) {
    const ZepKind* kind = zep_kind(op.kind);
    std::string line = kind ? kind->name : std::to_string(op.kind);
    line += " \"" + op.label + "\"";
    if (kind && kind->target == ZepTarget::scene) line += " scene " + std::to_string(op.target);
    if (kind && kind->target == ZepTarget::layer_set)
        line += " layers " + std::to_string(op.target);
    return line;
}

// The operators' rows: a label, then the keys as bars along project time
// 0 to 1000, and the current time as a line across them.
void operator_rows(PanelDoc& d, uint32_t t, int part) {
    const ZepFile& layout = d.doc.layout;
    const float label_w = std::min(230.0f, ImGui::GetContentRegionAvail().x * 0.4f);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float bar_w = std::max(40.0f, ImGui::GetContentRegionAvail().x - label_w - spacing);
    const float row_h = ImGui::GetFrameHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();

    ImGui::TextUnformatted("");
    ImGui::SameLine(label_w + spacing);
    const float axis_x = ImGui::GetCursorScreenPos().x;
    char left[48], right[48];
    std::snprintf(left, sizeof(left), "0 = %u ms", demo_part_start(part));
    std::snprintf(right, sizeof(right), "1000 = %u ms", demo_part_end(part));
    ImGui::TextUnformatted(left);
    ImGui::SameLine(axis_x - ImGui::GetWindowPos().x + bar_w - ImGui::CalcTextSize(right).x);
    ImGui::TextUnformatted(right);

    pan.view.keys.assign(layout.operators.size(), {});
    float rows_top = FLT_MAX, rows_bottom = 0, bar_x = 0;
    for (size_t i = 0; i < layout.operators.size(); ++i) {
        const ZepFile::Operator& op = layout.operators[i];
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(operator_line(op).c_str(), pan.selected_op == static_cast<int>(i), 0,
                              ImVec2(label_w, row_h))) {
            pan.selected_op = static_cast<int>(i);
            pan.selected_key = op.keys.empty() ? -1 : 0;
        }
        ImGui::SameLine(label_w + spacing);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        bar_x = at.x;
        rows_top = std::min(rows_top, at.y);
        rows_bottom = std::max(rows_bottom, at.y + row_h);
        draw->AddRectFilled(at, ImVec2(at.x + bar_w, at.y + row_h), IM_COL32(40, 44, 56, 255));
        auto x_of = [&](double units) {
            return at.x + static_cast<float>(std::clamp(units, 0.0, 1000.0) / 1000.0) * bar_w;
        };
        for (size_t j = 0; j < op.keys.size(); ++j) {
            const ZEP_Key& key = op.keys[j];
            float x0 = x_of(key.start), x1 = x_of(static_cast<double>(key.end) + 1);
            if (x1 - x0 < 6) x1 = x0 + 6;
            const bool selected =
                pan.selected_op == static_cast<int>(i) && pan.selected_key == static_cast<int>(j);
            draw->AddRectFilled(ImVec2(x0, at.y + 2), ImVec2(x1, at.y + row_h - 2),
                                selected ? IM_COL32(240, 160, 40, 255)
                                         : IM_COL32(70, 120, 200, 255));
            pan.view.keys[i].push_back({x0, at.y, x1, at.y + row_h});
            // Three handles: the start edge, the body, the end edge.
            const float edge = std::min(5.0f, (x1 - x0) / 3);
            const struct {
                const char* id;
                float x, w;
                int moves; // 1 start, 2 both, 3 end
            } handles[] = {{"start", x0, edge, 1},
                           {"body", x0 + edge, x1 - x0 - 2 * edge, 2},
                           {"end", x1 - edge, edge, 3}};
            for (const auto& h : handles) {
                ImGui::SetCursorScreenPos(ImVec2(h.x, at.y));
                ImGui::PushID(static_cast<int>(j));
                ImGui::InvisibleButton(h.id, ImVec2(std::max(1.0f, h.w), row_h));
                ImGui::PopID();
                if (h.moves != 2 && ImGui::IsItemHovered())
                    draw->AddRectFilled(ImVec2(h.x, at.y), ImVec2(h.x + h.w, at.y + row_h),
                                        IM_COL32(255, 255, 255, 120));
                if (ImGui::IsItemActivated()) {
                    pan.selected_op = static_cast<int>(i);
                    pan.selected_key = static_cast<int>(j);
                    pan.grabbed = key;
                    pan.grab_x = ImGui::GetIO().MousePos.x;
                }
                if (!ImGui::IsItemActive() || ImGui::IsItemActivated()) continue;
                const int moved = static_cast<int>(
                    std::lround((ImGui::GetIO().MousePos.x - pan.grab_x) / bar_w * 1000));
                ZEP_Key k = pan.grabbed;
                if (h.moves <= 2) k.start += moved;
                if (h.moves >= 2) k.end += moved;
                if (h.moves == 1) k.start = std::min(k.start, k.end);
                if (h.moves == 3) k.end = std::max(k.end, k.start);
                if (k.start == key.start && k.end == key.end) continue;
                ZepFile::Operator edited = op;
                edited.keys[j] = k;
                change(d, i, edited, "bar " + std::to_string(i) + " " + std::to_string(j));
            }
        }
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x, at.y + row_h));
        ImGui::Dummy(ImVec2(1, 1));
        ImGui::PopID();
    }
    if (layout.operators.empty()) return;
    const float x = bar_x + demo_project_time(t) / 1000.0f * bar_w;
    draw->AddLine(ImVec2(x, rows_top - 2), ImVec2(x, rows_bottom + 2), IM_COL32(255, 255, 255, 255),
                  2.0f);
    pan.view.time_line = {x - 1, rows_top - 2, x + 1, rows_bottom + 2};
}

// A whole-number field. Dragged with the mouse it moves within lo..hi. A
// double click or a Ctrl+click turns it into a text entry, and Enter takes
// the text: a whole number as project text writes one, from lo to hi (or a
// word of the field, `word_value` standing for `word`). Any other text is
// refused: the field keeps its value and the panel says why; a typed number
// is never wrapped or clamped into the range. True when the value changed.
struct NumberField {
    const char* label; // beside it (its GUI id in the scope of the caller's ids)
    std::string name;  // in messages
    int64_t lo, hi;
    float speed = 1.0f;
    const char* word = nullptr; // a word the field takes besides numbers
    int64_t word_value = 0;
};

bool number_field(const NumberField& f, int64_t& value, PanelBox& box) {
    const ImGuiID id = ImGui::GetID(f.label);
    if (pan.typing == id) {
        pan.typing_seen = true;
        ImGui::PushID("typed");
        if (pan.typing_focus) ImGui::SetKeyboardFocusHere();
        pan.typing_focus = false;
        const bool entered = ImGui::InputText(f.label, pan.typed_number, sizeof(pan.typed_number),
                                              ImGuiInputTextFlags_EnterReturnsTrue |
                                                  ImGuiInputTextFlags_AutoSelectAll);
        const bool left = ImGui::IsItemDeactivated();
        ImGui::PopID();
        box = last_item();
        if (!entered) {
            if (left) pan.typing = 0; // left without Enter: nothing taken
            return false;
        }
        pan.typing = 0;
        std::string_view text = pan.typed_number;
        const size_t first = text.find_first_not_of(" \t");
        text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
        text = text.substr(0, text.find_last_not_of(" \t") + 1);
        int64_t typed = 0;
        const bool full = std::strlen(pan.typed_number) + 1 >= sizeof(pan.typed_number);
        if (f.word && text == f.word) {
            typed = f.word_value;
        } else if (full || !zep_whole_number(text, f.lo, f.hi, typed)) {
            say("not changed: " + f.name + ": '" + sys_shown_word(text) +
                    "' is not a whole number from " + std::to_string(f.lo) + " to " +
                    std::to_string(f.hi) +
                    (f.word ? ", or " + std::string(f.word) + " (the value " +
                                  std::to_string(f.word_value) + ")"
                            : std::string()),
                true);
            return false;
        }
        if (typed == value) return false;
        value = typed;
        return true;
    }
    int64_t v = value;
    const std::string format = f.word && value == f.word_value ? f.word : "%lld";
    ImGui::DragScalar(f.label, ImGuiDataType_S64, &v, f.speed, &f.lo, &f.hi, format.c_str(),
                      ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp);
    box = last_item();
    if (ImGui::IsItemHovered() &&
        (pan.double_click || (ImGui::IsItemActivated() && ImGui::GetIO().KeyCtrl))) {
        pan.typing = id;
        pan.typing_focus = true;
        pan.typing_seen = true;
        const std::string now = f.word && value == f.word_value ? f.word : std::to_string(value);
        std::snprintf(pan.typed_number, sizeof(pan.typed_number), "%s", now.c_str());
        return false;
    }
    if (v == value) return false;
    value = v;
    return true;
}

// The selected key: start, end, curve and its three values.
void key_fields(PanelDoc& d) {
    const size_t i = static_cast<size_t>(pan.selected_op);
    ZepFile::Operator op = d.doc.layout.operators[i];
    if (pan.selected_key < 0 || static_cast<size_t>(pan.selected_key) >= op.keys.size()) return;
    const size_t j = static_cast<size_t>(pan.selected_key);
    ZEP_Key& k = op.keys[j];
    ImGui::Text("key %zu of %zu", j + 1, op.keys.size());
    // A field of another key is another field (and none is a bar's handle).
    ImGui::PushID("key fields");
    ImGui::PushID(static_cast<int>(i));
    ImGui::PushID(static_cast<int>(j));
    ImGui::PushItemWidth(80);
    bool changed = false;
    std::string field;
    auto number = [&](const NumberField& f, int32_t& value, PanelBox& box) {
        int64_t v = value;
        if (number_field(f, v, box)) {
            value = static_cast<int32_t>(v);
            changed = true;
            field = f.label;
        }
    };
    number({"start", "start", INT32_MIN, INT32_MAX}, k.start, pan.view.start);
    ImGui::SameLine();
    number({"end", "end", INT32_MIN, INT32_MAX}, k.end, pan.view.end);
    ImGui::SameLine();
    int curve = k.curve;
    ImGui::SetNextItemWidth(110);
    if (k.curve < 3) {
        if (ImGui::Combo("curve", &curve, curve_names, 3)) {
            k.curve = static_cast<uint8_t>(curve);
            changed = true;
            field = "curve";
        }
    } else {
        ImGui::Text("curve %d", curve);
    }
    pan.view.curve = last_item();
    // The start value -303 is the format's mark for a random value.
    number({"from", "from", INT32_MIN, INT32_MAX, 1.0f, "random", ZEP_RANDOM_MARK}, k.from_value,
           pan.view.values[0]);
    ImGui::SameLine();
    number({"mid", "mid", INT32_MIN, INT32_MAX}, k.mid_value, pan.view.values[1]);
    ImGui::SameLine();
    number({"to", "to", INT32_MIN, INT32_MAX}, k.to_value, pan.view.values[2]);
    ImGui::PopItemWidth();
    ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();
    if (changed)
        change(d, i, op, "key " + std::to_string(i) + " " + std::to_string(j) + " " + field);
}

uint16_t word_at(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
void put_word(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v & 0xff);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// Numbers of 1 or 2 bytes among the parameter bytes of field `f`, in one
// row: one number field for each of `parts` ("x", "y", ...; one part with
// no name for a field of one number), called "rect x", "colour red", ...
bool number_row(const ZepParamField& f, std::span<const char* const> parts, uint8_t* b, size_t size,
                int64_t hi, float speed) {
    bool now = false;
    for (size_t c = 0; c < parts.size(); ++c) {
        if (c > 0) ImGui::SameLine();
        const std::string name = parts[c][0] ? f.name + std::string(" ") + parts[c] : f.name;
        uint8_t* at = b + c * size;
        int64_t v = size == 2 ? word_at(at) : at[0];
        PanelBox box;
        if (number_field({parts[c][0] ? parts[c] : f.name, name, 0, hi, speed}, v, box)) {
            if (size == 2)
                put_word(at, static_cast<uint16_t>(v));
            else
                at[0] = static_cast<uint8_t>(v);
            now = true;
        }
        pan.view.params.push_back({name, box});
    }
    return now;
}

// The operator's named parameters, one widget each as its kind's row of
// the kinds table lists them.
void param_fields(PanelDoc& d) {
    const size_t i = static_cast<size_t>(pan.selected_op);
    ZepFile::Operator op = d.doc.layout.operators[i];
    const ZepKind* kind = zep_kind(op.kind);
    pan.view.params.clear();
    if (!kind || kind->params.empty()) return;
    ImGui::TextUnformatted("parameters");
    ImGui::PushID("parameters");
    ImGui::PushID(static_cast<int>(i));
    bool changed = false;
    std::string field;
    for (const ZepParamField& f : kind->params) {
        uint8_t* b = op.params + f.offset;
        bool now = false;
        const size_t before = pan.view.params.size();
        ImGui::PushID(f.name);
        ImGui::PushItemWidth(200);
        switch (f.type) {
        case ZepParamType::byte: {
            const char* const one[] = {""};
            now = number_row(f, one, b, 1, 255, 0.25f);
            break;
        }
        case ZepParamType::word: {
            const char* const one[] = {""};
            now = number_row(f, one, b, 2, 65535, 1.0f);
            break;
        }
        case ZepParamType::rect: {
            const char* const parts[] = {"x", "y", "w", "h"};
            ImGui::PushItemWidth(60);
            now = number_row(f, parts, b, 2, 65535, 1.0f);
            ImGui::PopItemWidth();
            ImGui::SameLine();
            ImGui::TextUnformatted(f.name);
            break;
        }
        case ZepParamType::colour: {
            const char* const parts[] = {"red", "green", "blue"};
            ImGui::PushItemWidth(50);
            now = number_row(f, parts, b, 1, 255, 0.25f);
            ImGui::PopItemWidth();
            // The swatch opens a colour picker; its numbers are the fields
            // beside it, so every typed number is taken as they take it.
            ImGui::SameLine();
            const ImVec4 shown(b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, 1.0f);
            if (ImGui::ColorButton(f.name, shown)) ImGui::OpenPopup("picker");
            pan.view.params.push_back({f.name, last_item()});
            if (ImGui::BeginPopup("picker")) {
                float rgb[3] = {shown.x, shown.y, shown.z};
                if (ImGui::ColorPicker3(f.name, rgb,
                                        ImGuiColorEditFlags_Uint8 | ImGuiColorEditFlags_NoInputs |
                                            ImGuiColorEditFlags_PickerHueWheel)) {
                    for (int c = 0; c < 3; ++c)
                        b[c] = static_cast<uint8_t>(
                            std::lround(std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f));
                    now = true;
                }
                ImGui::EndPopup();
            }
            ImGui::SameLine();
            ImGui::TextUnformatted(f.name);
            break;
        }
        case ZepParamType::flag: {
            bool on = b[0] == 1;
            if (ImGui::Checkbox(f.name, &on)) {
                b[0] = on ? 1 : 0;
                now = true;
            }
            break;
        }
        case ZepParamType::choice: {
            if (b[0] < f.words.size()) {
                int v = b[0];
                if (ImGui::Combo(f.name, &v, f.words.data(), static_cast<int>(f.words.size()))) {
                    b[0] = static_cast<uint8_t>(v);
                    now = true;
                }
            } else {
                ImGui::Text("%s %d", f.name, b[0]);
            }
            break;
        }
        case ZepParamType::flags: {
            ImGui::TextUnformatted(f.name);
            for (size_t w = 0; w < f.words.size(); ++w) {
                ImGui::SameLine();
                bool on = b[w] == 1;
                ImGui::PushID(static_cast<int>(w));
                if (ImGui::Checkbox(f.words[w], &on)) {
                    b[w] = on ? 1 : 0;
                    now = true;
                }
                ImGui::PopID();
            }
            break;
        }
        }
        ImGui::PopItemWidth();
        ImGui::PopID();
        if (pan.view.params.size() == before) pan.view.params.push_back({f.name, last_item()});
        if (now) {
            changed = true;
            field = f.name;
        }
    }
    ImGui::PopID();
    ImGui::PopID();
    if (changed) change(d, i, op, "param " + std::to_string(i) + " " + field);
}

void panel_window(uint32_t t) {
    const float w = static_cast<float>(pan.width), h = static_cast<float>(pan.height);
    ImGui::SetNextWindowPos(ImVec2(w * 0.38f, 8), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(w * 0.62f - 8, h * 0.66f), ImGuiCond_Once);
    ImGui::Begin("Editor", nullptr, ImGuiWindowFlags_NoCollapse);
    PanelDoc* d = shown_doc();
    const int part = demo_project_index(t);
    if (!d) {
        ImGui::TextUnformatted("no part plays at this time");
        ImGui::End();
        return;
    }
    ImGui::Text("part %d  %s  %s%s", part + 1, demo_part_name(part).c_str(), d->text_path.c_str(),
                zep_doc_modified(d->doc) ? "  (changed)" : "");
    if (!d->problem.empty()) {
        ImGui::TextColored(ImVec4(1, 0.45f, 0.3f, 1), "cannot edit: %s", d->problem.c_str());
        ImGui::End();
        return;
    }
    if (d->conflict) {
        ImGui::TextColored(ImVec4(1, 0.45f, 0.3f, 1),
                           "changed on disk while the panel holds unsaved changes");
        if (ImGui::Button("take the disk's version")) pan.take_disk = true;
        pan.view.reload_button = last_item();
        ImGui::SameLine();
        if (ImGui::Button("keep the panel's version")) pan.keep_mine = true;
        pan.view.keep_button = last_item();
    }
    if (ImGui::Button("undo")) ++pan.undo;
    ImGui::SameLine();
    if (ImGui::Button("redo")) ++pan.redo;
    ImGui::SameLine();
    if (ImGui::Button("save")) pan.save = true;
    pan.view.save_button = last_item();
    if (!pan.message.empty()) {
        ImGui::SameLine();
        ImGui::TextColored(pan.message_bad ? ImVec4(1, 0.45f, 0.3f, 1) : ImVec4(0.5f, 1, 0.5f, 1),
                           "%s", pan.message.c_str());
    }
    ImGui::Separator();
    operator_rows(*d, t, part);
    ImGui::Separator();
    if (pan.selected_op >= 0 &&
        static_cast<size_t>(pan.selected_op) < d->doc.layout.operators.size()) {
        ImGui::TextUnformatted(operator_line(d->doc.layout.operators[pan.selected_op]).c_str());
        key_fields(*d);
        param_fields(*d);
    } else {
        ImGui::TextUnformatted("select a key on a bar, or an operator by its name");
    }
    ImGui::End();
}

// Undo, redo and save asked for by keys or buttons.
void act(PanelDoc* d) {
    const int undo = pan.undo, redo = pan.redo;
    const bool save_now = pan.save;
    pan.undo = pan.redo = 0;
    pan.save = false;
    if (!d || !d->problem.empty()) return;
    bool moved = false;
    for (int n = 0; n < undo; ++n)
        moved = zep_doc_undo(d->doc) || moved;
    for (int n = 0; n < redo; ++n)
        moved = zep_doc_redo(d->doc) || moved;
    if (moved) {
        pan.gesture.clear();
        apply(*d);
    }
    if (save_now) save(*d);
}

// ---------------------------------------------------------------------------
// Drawing the GUI's triangles through the GL entry points.

void draw_lists(ImDrawData* data, int width, int height) {
    GLint array_buffer = 0, element_buffer = 0, program = 0, active_texture = 0;
    const bool buffers = gl.BindBufferARB != nullptr, programs = gl.UseProgramObjectARB != nullptr;
    if (buffers) {
        gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
        gl.GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
        gl.BindBufferARB(GL_ARRAY_BUFFER, 0);
        gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    if (programs) {
        gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
        gl.UseProgramObjectARB(0);
    }
    if (gl.ActiveTexture) {
        gl.GetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
        gl.ActiveTexture(GL_TEXTURE0);
    }
    gl.PushAttrib(GL_ALL_ATTRIB_BITS);
    gl.PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
        gl.MatrixMode(mode);
        gl.PushMatrix();
        gl.LoadIdentity();
    }
    if (gl.ActiveTexture) { // the other units' texturing off, unit 0 active
        GLint units = 1;
        gl.GetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
        for (GLint u = std::min(units, 8) - 1; u >= 0; --u) {
            gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
            if (u > 0) gl.Disable(GL_TEXTURE_2D);
        }
    }
    gl.MatrixMode(GL_PROJECTION);
    gl.Ortho(0, width, height, 0, -1, 1);
    gl.MatrixMode(GL_MODELVIEW);
    gl.Viewport(0, 0, width, height);
    for (GLenum cap : {GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_COLOR_MATERIAL, GL_ALPHA_TEST,
                       GL_FOG, GL_STENCIL_TEST, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T,
                       GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q, GL_TEXTURE_CUBE_MAP, GL_NORMALIZE})
        gl.Disable(cap);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Enable(GL_TEXTURE_2D);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl.ShadeModel(GL_SMOOTH);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    if (!pan.font_texture) { // the font atlas, once
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        gl.GenTextures(1, &pan.font_texture);
        gl.BindTexture(GL_TEXTURE_2D, pan.font_texture);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        ImGui::GetIO().Fonts->SetTexID(
            reinterpret_cast<ImTextureID>(static_cast<intptr_t>(pan.font_texture)));
    }
    gl.BindTexture(GL_TEXTURE_2D, pan.font_texture);

    for (GLenum array : {GL_NORMAL_ARRAY, GL_INDEX_ARRAY, GL_EDGE_FLAG_ARRAY, GL_FOG_COORD_ARRAY,
                         GL_SECONDARY_COLOR_ARRAY})
        gl.DisableClientState(array);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.EnableClientState(GL_COLOR_ARRAY);
    const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        gl.VertexPointer(2, GL_FLOAT, sizeof(ImDrawVert), &vertices->pos);
        gl.TexCoordPointer(2, GL_FLOAT, sizeof(ImDrawVert), &vertices->uv);
        gl.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ImDrawVert), &vertices->col);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue; // the panel sets none
            const ImVec4 c = cmd.ClipRect;
            if (c.z <= c.x || c.w <= c.y) continue;
            gl.Scissor(static_cast<GLint>(c.x),
                       static_cast<GLint>(static_cast<float>(height) - c.w),
                       static_cast<GLsizei>(c.z - c.x), static_cast<GLsizei>(c.w - c.y));
            gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), index_type,
                            indices + cmd.IdxOffset);
        }
    }

    for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}) {
        gl.MatrixMode(mode);
        gl.PopMatrix();
    }
    gl.PopClientAttrib();
    gl.PopAttrib();
    if (gl.ActiveTexture) gl.ActiveTexture(static_cast<GLenum>(active_texture));
    if (programs) gl.UseProgramObjectARB(static_cast<GLhandleARB>(program));
    if (buffers) {
        gl.BindBufferARB(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
        gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(element_buffer));
    }
}

} // namespace

void panel_start(int width, int height) {
    pan = Panel{};
    pan.width = width;
    pan.height = height;
    pan.listening = true;
    win.event_listener = panel_event;
}

void panel_stop() {
    if (!pan.listening) return;
    if (win.event_listener == panel_event) win.event_listener = nullptr;
    if (pan.font_texture) gl.DeleteTextures(1, &pan.font_texture);
    if (pan.context) ImGui::DestroyContext(pan.context);
    pan = Panel{};
}

bool panel_event(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Keycode sym = e.key.keysym.sym;
        const uint16_t mods = e.key.keysym.mod;
        if (sym == SDLK_ESCAPE) return false; // Esc ends the run, panel or not
        if (down && sym == SDLK_TAB && !(mods & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT)) &&
            !text_input()) {
            pan.flip = !pan.flip;
            return true;
        }
        if (!pan.open) return false;
        const bool ctrl = (mods & KMOD_CTRL) != 0, shift = (mods & KMOD_SHIFT) != 0;
        if (const int k = gui_key(sym); k >= 0) pan.keys.emplace_back(k, down);
        if (down && ctrl && !text_input()) {
            if (sym == SDLK_z) (shift ? pan.redo : pan.undo) += 1;
            if (sym == SDLK_y) pan.redo += 1;
            if (sym == SDLK_s) pan.save = true;
        }
        // Ctrl combinations and, while a field takes typing, every key are the panel's.
        return ctrl || text_input();
    }
    case SDL_TEXTINPUT:
        if (!pan.open) return false;
        if (text_input()) pan.typed += e.text.text;
        return text_input();
    case SDL_MOUSEMOTION:
        if (!pan.open) return false;
        mouse_at(e.motion.x, e.motion.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (!pan.open) return false;
        mouse_at(e.button.x, e.button.y);
        const int b = e.button.button == SDL_BUTTON_LEFT     ? 0
                      : e.button.button == SDL_BUTTON_RIGHT  ? 1
                      : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                             : -1;
        if (b >= 0) pan.buttons.push_back({b, e.type == SDL_MOUSEBUTTONDOWN, e.button.clicks});
        return true;
    }
    case SDL_MOUSEWHEEL:
        if (!pan.open) return false;
        pan.wheel += static_cast<float>(e.wheel.y);
        return true;
    default:
        return false;
    }
}

void panel_frame(uint32_t t) {
    if (!pan.listening) return;
    if (pan.flip) {
        pan.flip = false;
        pan.open = !pan.open;
        win_show_cursor(pan.open);
        if (!pan.open) { // what was held while open is let go
            pan.buttons.clear();
            std::fill(std::begin(pan.down), std::end(pan.down), false);
            pan.gesture.clear();
            pan.typing = 0;
            pan.view.typing = false;
        }
    }
    pan.view.open = pan.open;
    if (!pan.open) return;
    if (!pan.started) start_gui();
    feed_input();
    ImGui::NewFrame();
    if (!ImGui::GetIO().MouseDown[0]) pan.gesture.clear();
    show_part_at(t);
    act(shown_doc());
    pan.view.keys.clear();
    pan.view.params.clear();
    pan.view.start = pan.view.end = pan.view.curve = pan.view.time_line = {};
    for (PanelBox& b : pan.view.values)
        b = {};
    pan.view.reload_button = pan.view.keep_button = {};
    pan.typing_seen = false;
    panel_window(t);
    if (!pan.typing_seen) pan.typing = 0; // its field is no longer shown
    pan.view.typing = pan.typing != 0;
    ImGui::Render();
    if (pan.take_disk) take_disk_version(t);
    if (pan.keep_mine) keep_panel_version();
    pan.take_disk = pan.keep_mine = false;
    const PanelDoc* d = shown_doc();
    pan.view.project = -1;
    if (d)
        for (size_t k = 0; k < demo_assets.project_files.size(); ++k)
            if (sys_same_path(demo_assets.project_files[k], d->project_file))
                pan.view.project = static_cast<int>(k);
    pan.view.text_file = d ? d->text_path : std::string();
    pan.view.project_file = d ? d->project_path : std::string();
    pan.view.selected_operator = pan.selected_op;
    pan.view.selected_key = pan.selected_key;
    pan.view.message = pan.message;
    pan.view.modified = d && zep_doc_modified(d->doc);
    pan.view.conflict = d && d->conflict;
}

void panel_draw(int width, int height) {
    if (!pan.open || !pan.started) return;
    ImDrawData* data = ImGui::GetDrawData();
    if (!data || !data->Valid) return;
    draw_lists(data, width, height);
}

const PanelView& panel_view() {
    return pan.view;
}

const ZepTextDoc* panel_document() {
    const PanelDoc* d = shown_doc();
    return d ? &d->doc : nullptr;
}

PanelAnswer panel_reload_answer(const std::string& project_file) {
    if (!pan.listening) return PanelAnswer::reload;
    for (size_t i = 0; i < pan.docs.size(); ++i) {
        PanelDoc& d = pan.docs[i];
        if (!sys_same_path(d.project_file, project_file)) continue;
        if (disk_unchanged(d)) return PanelAnswer::unchanged;
        if (!d.problem.empty() || !zep_doc_modified(d.doc)) {
            forget(i);
            return PanelAnswer::reload;
        }
        if (!d.conflict)
            say(d.text_path + " or " + d.project_path +
                    " changed on disk while the panel holds unsaved changes: take the disk's "
                    "version or keep the panel's",
                true);
        d.conflict = true;
        return PanelAnswer::held;
    }
    return PanelAnswer::reload;
}
