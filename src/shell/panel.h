// The editor panel of -debug: Tab opens it over the picture and closes it.
// It shows the current part's operators with their keys as bars along the
// part's time, lets the mouse select a key and change it (its start and end
// on the bar, its curve and three values) and change an operator's named
// parameters (colours with a colour picker). Every change shows in the next
// frame; Ctrl+Z undoes, Ctrl+Shift+Z redoes, Ctrl+S saves to the project
// text the part comes from and builds its project file. Nothing of it
// exists without -debug, and with the panel closed the picture is the plain
// -debug picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;
struct ZepTextDoc;

// -debug: the panel listens to the window's events (win.event_listener).
// Closed until Tab; its GUI starts at the first opening.
void panel_start(int width, int height);
// Gives back what the panel made (its font texture while the GL context
// exists) and stops listening.
void panel_stop();
// The window's events: Tab opens and closes the panel; while it is open
// the mouse, Ctrl+Z, Ctrl+Shift+Z, Ctrl+S and typed text are its own. A
// number field is dragged, or typed into after a double click or a
// Ctrl+click (Enter takes the text); a typed number outside the field's
// range is refused, the field keeping its value, and the panel says why.
bool panel_event(const SDL_Event& event);
// Once a frame before it is drawn, with the frame's demo time: the panel's
// input of the last present acted on (selection, drags, undo, redo, save),
// so the frame drawn next shows every change. Nothing while closed.
void panel_frame(uint32_t t);
// Over the finished frame: the panel drawn into the picture of width x
// height, every GL state it changes put back. Nothing while closed.
void panel_draw(int width, int height);

// Live preview asks before it reloads a project file or its project text
// (`project_file` as the timeline names the project):
//   reload     the panel holds no unsaved change of it (a document it had
//              is read again from the disk once reloaded);
//   unchanged  the files are as the panel read or saved them (its own
//              save, seen by the watcher): the project playing holds them;
//   held       the panel holds unsaved changes: nothing reloads, the panel
//              shows the conflict and offers the disk's version or its own.
enum class PanelAnswer { reload, unchanged, held };
PanelAnswer panel_reload_answer(const std::string& project_file);

// Where the panel drew what, in the latest frame, in picture pixels with
// the origin at the top left: for tests and for a picture of it.
struct PanelBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float cx() const { return (x0 + x1) / 2; }
    float cy() const { return (y0 + y1) / 2; }
};
// One widget of the selected operator's parameters: its name as the
// parameter's line has it ("source", "axis"), and for the numbers of a
// rectangle or a colour with the number's own ("rect x", "colour red";
// "colour" is the colour's swatch).
struct PanelField {
    std::string name;
    PanelBox box;
};
struct PanelView {
    bool open = false;
    int project = -1;                        // the loaded project shown, or -1
    std::string text_file, project_file;     // where a save writes
    std::vector<std::vector<PanelBox>> keys; // the bar of each key, by operator
    PanelBox time_line;                      // the current time across the bars
    int selected_operator = -1, selected_key = -1;
    PanelBox start, end, curve, values[3]; // the selected key's fields
    std::vector<PanelField> params;        // the selected operator's parameter fields
    bool typing = false;                   // a number field takes typed text
    PanelBox save_button;
    std::string message;                 // the latest save's result, a refusal, a conflict
    bool modified = false;               // unsaved changes
    bool conflict = false;               // a file changed on disk under unsaved changes
    PanelBox reload_button, keep_button; // the conflict's two answers
};
const PanelView& panel_view();
// The document of the project shown (null when none).
const ZepTextDoc* panel_document();
