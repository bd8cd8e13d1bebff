// vantry-tool text: titles and credits as layers. The engine renders the
// lines into a PNG picture with alpha in the demo folder's textures and
// adds the layer that shows it to a layer set, changing only the set's
// layer count and adding the layer's lines (ife_text_prepare and
// ife_text_write, src/ife/ife_text.cpp). With --project the set is also
// added to a project text, drawn by a layers operator after all the
// others, and the project file beside the text is built from it.
//
// Everything is read and checked first (the font, the lines, the set, the
// project); only then is anything written: the picture, the set, the
// project. A write that fails takes back the ones before it, so a failed
// command leaves the folder as it was.
#include "text.h"
#include "exit_codes.h"

#include "ife/ife.h"
#include "ife/ife_text.h"
#include "runtime/runtime.h"
#include "zep/zep.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Printed to stdout by --help. The limits and defaults are written out here by hand, so a change
// to one of the engine's constants, such as IFE_TEXT_MAX_DETAIL behind the "1 to 4" of --detail,
// needs the same change in this text.
constexpr const char* TEXT_HELP =
    "usage: vantry-tool text SET.ife LINE... [options]\n"
    "\n"
    "Renders the lines (each argument one line, UTF-8) with a TrueType or OpenType\n"
    "font into a PNG picture with alpha in the demo folder's textures, and adds a\n"
    "layer that shows it to the layer set SET: a new set, or the last layer of an\n"
    "existing one, whose other lines stay as they are. Lines are shaped as their\n"
    "script asks (right to left for Arabic or Hebrew, combining marks placed); a\n"
    "character the font has no glyph for is an error, and nothing is written.\n"
    "Sizes and places are in layer units: the 1024 x 768 screen, y up from the\n"
    "bottom. Times are the layer set's own: the key value of the layers operator\n"
    "that draws it, 0 to 1000 across the part for the starter's and for one that\n"
    "--project adds.\n"
    "Options:\n"
    "  --lines FILE        the lines of a UTF-8 text file instead of LINE...\n"
    "  --font FILE         a .ttf or .otf font (default: DejaVu Sans,\n"
    "                      /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)\n"
    "  --size N            the font's size (default 48)\n"
    "  --align left|centre|right  the lines against each other and in the box\n"
    "                      (default centre)\n"
    "  --line-spacing F    times the font's own line distance (default 1)\n"
    "  --colour C          the letters' colour: R,G,B or R,G,B,A (0 to 255) or\n"
    "                      #RRGGBB[AA] (default 255,255,255)\n"
    "  --outline W         a border W units wide round the letters (default none)\n"
    "  --outline-colour C  its colour (default 0,0,0)\n"
    "  --shadow D          a shadow D units right of and below the letters\n"
    "  --shadow-colour C   its colour (default 0,0,0,160)\n"
    "  --box X,Y,W,H       the box the text sits in: its left and bottom edges, width\n"
    "                      and height (default 0,0,1024,768: the screen's middle)\n"
    "  --from T            the set's time the text appears (default: from the start)\n"
    "  --to T              the set's time it is gone (default: it stays)\n"
    "  --fade T[,T]        fades in over T after --from and out over T (the second\n"
    "                      T when given) before --to (default 0)\n"
    "  --texture NAME      the picture's file name, one no file has (default: SET's\n"
    "                      name, '-', the layer's number and .png, the first free)\n"
    "  --textures DIR      the textures folder (default: \"textures\" beside SET's\n"
    "                      \"data\" folder)\n"
    "  --detail N          texels per unit, 1 to 4 (default 2: sharp on pictures up\n"
    "                      to 1536 pixels high)\n"
    "  --project TEXT.zept also add SET to that project text, drawn over the rest,\n"
    "                      and build the project file beside it (X.zept into X.zep)\n"
    "Exit codes: 0 done, 1 failure (a font or file that cannot be read or written,\n"
    "a text that cannot be drawn), 2 wrong usage.\n";

// The short form that follows each usage error on stderr. An option lives in three places that
// have to agree: this line, TEXT_HELP and the chain of keys in take_option.
constexpr const char* text_synopsis =
    "usage: vantry-tool text SET.ife LINE... [--lines FILE] [--font FILE] [--size N] "
    "[--align left|centre|right] [--line-spacing F] [--colour C] [--outline W] "
    "[--outline-colour C] [--shadow D] [--shadow-colour C] [--box X,Y,W,H] [--from T] "
    "[--to T] [--fade T[,T]] [--texture NAME] [--textures DIR] [--detail N] "
    "[--project TEXT.zept]\n";

// Fonts and line files larger than this are refused before they are read.
constexpr size_t FONT_FILE_LIMIT = size_t{64} << 20;
// 1048576 bytes. Both limits are handed to sys_read_file through read_input, so a larger file is
// reported like one that cannot be read; the project text is read with SIZE_MAX instead, which
// leaves it without a limit of its own.
constexpr size_t LINES_FILE_LIMIT = size_t{1} << 20;

// For a command line that is wrong in itself, where failed() is for files and contents. Only the
// message is escaped, since it can repeat arguments as they were typed.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "vantry-tool: text: %s\n%s", sys_escape(what).c_str(), text_synopsis);
    return TOOL_EXIT_USAGE;
}

// A failure in as many lines as it has, each shown escaped.
int failed(const std::string& what) {
    std::string shown;
    // Each line is escaped alone, because escaping the whole text could turn its line feeds into
    // visible escapes. The test is <= so that a text ending in a line feed still gives its last,
    // empty piece: "a\n" has size 2, the second round starts at 2, adds "\n" and nothing more, and
    // moves on to 3, which ends the loop.
    for (size_t at = 0; at <= what.size();) {
        size_t end = what.find('\n', at);
        if (end == std::string::npos) end = what.size();
        shown += (at == 0 ? "" : "\n") + sys_escape(std::string_view(what).substr(at, end - at));
        at = end + 1;
    }
    std::fprintf(stderr, "vantry-tool: text: %s\n", shown.c_str());
    return TOOL_EXIT_FAILED;
}

// ---------------------------------------------------------------------------
// Option values.

bool read_number(std::string_view text, double& value) {
    // from_chars is used because it ignores the locale, so the decimal sign stays a point. It
    // stops quietly at the first character it cannot use, hence the test that it reached the end
    // ("12px" is refused), and it accepts "inf" and "nan", hence isfinite. The value may have been
    // changed even when the result is false.
    if (text.empty() || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// The whole-number form of read_number, with the same rule that the text must be used up: "10.5"
// stops at the point and is refused. A number outside 32 bits gives a range error from from_chars
// and is refused, not wrapped.
bool read_whole(std::string_view text, int32_t& value) {
    if (text.empty() || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Returns at least one part, so callers may read parts[0] unchecked, and keeps empty parts: "1,2,"
// gives "1", "2" and "", and the last then fails in read_number or read_whole. The parts are views
// into the argument, which has to outlive them.
std::vector<std::string_view> comma_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        parts.push_back(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
        if (comma == std::string_view::npos) return parts;
        at = comma + 1;
    }
}

// R,G,B or R,G,B,A (0 to 255 each), or #RRGGBB or #RRGGBBAA.
bool read_colour(std::string_view text, IfeColour& colour) {
    // Alpha starts at 255, so a colour given without it is opaque: #FF8000 becomes 255, 128, 0,
    // 255. The result is collected here and copied to the caller's colour only at the end, so a
    // refused text leaves that colour as it was.
    uint8_t v[4] = {0, 0, 0, 255};
    if (!text.empty() && text.front() == '#') {
        text.remove_prefix(1);
        if (text.size() != 6 && text.size() != 8) return false;
        for (size_t i = 0; i < text.size() / 2; ++i) {
            // Exactly two hex digits make one channel. The end is compared as well because
            // from_chars would accept "1g" as 1 after a single digit.
            const auto [end, ec] =
                std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, v[i], 16);
            if (ec != std::errc() || end != text.data() + 2 * i + 2) return false;
        }
    } else {
        const std::vector<std::string_view> parts = comma_parts(text);
        if (parts.size() != 3 && parts.size() != 4) return false;
        for (size_t i = 0; i < parts.size(); ++i) {
            // Read as 32 bits first, so that 300 is seen as out of range and refused before the
            // narrowing cast could turn it into 44.
            int32_t n = 0;
            if (!read_whole(parts[i], n) || n < 0 || n > 255) return false;
            v[i] = static_cast<uint8_t>(n);
        }
    }
    colour = {v[0], v[1], v[2], v[3]};
    return true;
}

// ---------------------------------------------------------------------------
// The command's inputs.

struct Request {
    std::string set;                // SET as given
    std::vector<std::string> lines; // LINE... or the --lines file's
    std::string lines_file;         // --lines
    std::string font = IFE_TEXT_DEFAULT_FONT;
    IfeTextStyle style;
    IfeTextPlacement place;
    // Unset means that --fade was not given. The values wait here and not in the placement,
    // because --from and --to decide whether they apply and may come later on the command line.
    std::optional<int32_t> fade_in, fade_out;
    std::string texture;  // --texture
    std::string textures; // --textures
    std::string project;  // --project
};

// Reads one option and its value into the request; empty when it fits,
// else the usage error.
std::string take_option(Request& r, const std::string& key, const std::string& value) {
    // Each option simply assigns its field, so a repeated option takes its last value. Rules
    // between options are left to text_command, which checks them once all arguments are known.
    double number = 0;
    int32_t whole = 0;
    const auto bad = [&](const std::string& expected) {
        return key + " takes " + expected + ", not '" + value + "'";
    };
    if (key == "--lines") {
        r.lines_file = value;
    } else if (key == "--font") {
        r.font = value;
    } else if (key == "--size") {
        if (!read_number(value, number) || !(number > 0) || number > IFE_TEXT_MAX_SIZE)
            return bad("a size above 0 up to " + std::to_string(int(IFE_TEXT_MAX_SIZE)));
        r.style.size = static_cast<float>(number);
    } else if (key == "--align") {
        if (value == "left")
            r.style.align = IfeTextAlign::left;
        else if (value == "centre" || value == "center")
            r.style.align = IfeTextAlign::centre;
        else if (value == "right")
            r.style.align = IfeTextAlign::right;
        else
            return bad("left, centre or right");
    } else if (key == "--line-spacing") {
        if (!read_number(value, number) || !(number > 0) || number > 10)
            return bad("a number above 0 up to 10");
        r.style.line_spacing = static_cast<float>(number);
    } else if (key == "--colour" || key == "--outline-colour" || key == "--shadow-colour") {
        // A reference to the one of the three colours that the key names, so that read_colour
        // writes straight into the style.
        IfeColour& c = key == "--colour"           ? r.style.colour
                       : key == "--outline-colour" ? r.style.outline_colour
                                                   : r.style.shadow_colour;
        if (!read_colour(value, c))
            return bad("a colour R,G,B or R,G,B,A (0 to 255) or #RRGGBB[AA]");
    } else if (key == "--outline" || key == "--shadow") {
        if (!read_number(value, number) || number < 0 || number > IFE_TEXT_MAX_EFFECT)
            return bad("units from 0 to " + std::to_string(int(IFE_TEXT_MAX_EFFECT)));
        (key == "--outline" ? r.style.outline : r.style.shadow) = static_cast<float>(number);
    } else if (key == "--box") {
        // The loop stops at the first part that fails. Left and bottom may be negative, so
        // -50,100,400,200 is a box that begins 50 units left of the screen; width and height have
        // to be above 0, and no number may be further than 100000 from 0.
        const std::vector<std::string_view> parts = comma_parts(value);
        double v[4] = {};
        bool ok = parts.size() == 4;
        for (size_t i = 0; ok && i < 4; ++i)
            ok = read_number(parts[i], v[i]) && std::fabs(v[i]) <= 100000;
        if (!ok || !(v[2] > 0) || !(v[3] > 0))
            return bad("X,Y,W,H: four numbers, the width and height above 0");
        r.place.left = v[0], r.place.bottom = v[1], r.place.width = v[2], r.place.height = v[3];
    } else if (key == "--from" || key == "--to") {
        if (!read_whole(value, whole)) return bad("a whole number of the set's time");
        (key == "--from" ? r.place.has_from : r.place.has_to) = true;
        (key == "--from" ? r.place.from : r.place.to) = whole;
    } else if (key == "--fade") {
        const std::vector<std::string_view> parts = comma_parts(value);
        int32_t in = 0, out = 0;
        // parts[0] exists even for an empty value, which read_whole then refuses. One number
        // serves both ends: "200" fades in and out over 200, while "200,0" only fades in.
        if (parts.size() > 2 || !read_whole(parts[0], in) || in < 0 ||
            (parts.size() == 2 && (!read_whole(parts[1], out) || out < 0)))
            return bad("T or IN,OUT: whole numbers of the set's time from 0");
        r.fade_in = in;
        r.fade_out = parts.size() == 2 ? out : in;
    } else if (key == "--texture") {
        r.texture = value;
    } else if (key == "--textures") {
        r.textures = value;
    } else if (key == "--detail") {
        if (!read_whole(value, whole) || whole < 1 || whole > IFE_TEXT_MAX_DETAIL)
            return bad("1 to " + std::to_string(IFE_TEXT_MAX_DETAIL));
        r.style.detail = whole;
    } else if (key == "--project") {
        r.project = value;
    } else {
        return "unknown option " + key;
    }
    return {};
}

// The lines of a text file: split at line feeds, a carriage return before
// one dropped, a byte order mark at the start dropped, no empty line made
// after a last line feed.
std::vector<std::string> lines_of(std::string text) {
    // rfind with position 0 tests only the start of the text. As examples, "a\r\nb\n" gives "a"
    // and "b", "a\n\nb" keeps its empty middle line, and an empty text, or one with only the byte
    // order mark, gives no lines at all, which the caller has to handle.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// On failure the whole message is left in problem, with `what` naming the kind of file, and the
// caller only adds what became of the command. A file that could not be opened is explained by
// sys_open_failure; other failures, such as a file above the limit, bring their own detail.
bool read_input(const std::string& path, const char* what, size_t limit, std::string& bytes,
                std::string& problem) {
    LoadError error;
    if (sys_read_file(path, bytes, &error, limit)) return true;
    problem = std::string("cannot read the ") + what + " " + path + ": " +
              (error.code == RUNTIME_ERROR_FILE_NOT_FOUND ? sys_open_failure(error) : error.detail);
    return false;
}

// A file name made only of letters, digits, '.', '-' and '_' (a project
// text names it as it is, a texture name is made from it).
bool plain_name(std::string_view name) {
    // The letters are compared as ASCII ranges, so the locale has no say. With quotes and blanks
    // ruled out, a name that passes can be put between quotes in the project text without
    // escaping; the layers line and the operator's label depend on that. A leading dot is refused.
    return !name.empty() && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
           });
}

// Uses the form of fs::exists that reports through an error code, so a path that cannot be
// examined counts as absent instead of throwing.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// ---------------------------------------------------------------------------
// The project: the set's line and the operator that draws it.

struct ProjectChange {
    // The project file is rebuilt only if it is already there; otherwise the text alone is
    // written.
    std::string text_path, zep_path; // zep_path empty: no project file beside the text
    std::string text;                // the new text; empty when nothing changes
    // The set's place among the project's layer sets, counted from 0: the one it has already, or
    // the one it gets when its line is added.
    int32_t set_index = 0;
    // listed says that the project names the set already, drawn that a layers operator shows it. A
    // set can be drawn only when it is listed, and when it is drawn the text and the label stay
    // empty.
    bool listed = false, drawn = false;
    std::string label;
};

// Makes both the operator added to a project and the one shown as advice for a new set, so the two
// cannot differ. Its single linear key gives the set's time of 0 to 1000 across the part that the
// help text promises for --project.
ZepFile::Operator drawing_operator(int32_t set_index, const std::string& label) {
    ZepFile::Operator op;
    op.kind = ZEP_OP_LAYERS;
    op.target = set_index;
    op.label = label;
    op.keys.push_back({0, 1000, ZEP_CURVE_LINEAR, {}, 0, 500, 1000});
    return op;
}

// The operator as project text. It writes keys[0] only, so the operator needs at least one key,
// and a second one would be lost. The label goes between the quotes as it is, which works because
// it is built from a name that passed plain_name.
std::string operator_lines(const ZepFile::Operator& op) {
    return "operator layers \"" + op.label + "\"\n    target " + std::to_string(op.target) +
           "\n    " + zep_key_line(op.keys[0]) + "\n";
}

// The first word of a line, after its blanks.
std::string_view first_word(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    // A carriage return ends the word too, so a text with CRLF line ends gives the same words.
    // When nothing follows the word, end is npos and substr takes the rest of the line.
    const size_t end = line.find_first_of(" \t\r", start);
    return line.substr(start, end == std::string_view::npos ? end : end - start);
}

// Where the project text gets its new `layers` line: after its last
// `layers` line, else its last `scene` line, else its `project` line,
// before its first operator (the byte offset of the line after).
size_t set_line_place(const std::string& text) {
    size_t after_layers = std::string::npos, after_scene = std::string::npos,
           after_project = std::string::npos;
    // Each mark holds the offset just after its line, so later lines of the same kind replace
    // earlier ones. In a text of a 12-byte project line and a 10-byte scene line, with an operator
    // after them, the marks are 12 and 22, the loop stops at the operator, and the new line goes
    // in at 22.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        const std::string_view word = first_word(std::string_view(text).substr(at, next - at));
        if (word == "operator") break;
        if (word == "layers") after_layers = next;
        if (word == "scene") after_scene = next;
        if (word == "project") after_project = next;
        at = next;
    }
    for (size_t place : {after_layers, after_scene, after_project})
        if (place != std::string::npos) return place;
    // None of the three was found before the first operator, so the line goes at the very start.
    // plan_project compiles the result, and a text that does not accept it there is refused.
    return 0;
}

// Reads the project text and makes the change that has it draw the set
// `set_name` over everything else: nothing when an operator draws it
// already; else the set's `layers` line (when it is not listed) and a
// layers operator after the last one. The new text is compiled and must
// give the old project with exactly these added.
bool plan_project(const std::string& path, const std::string& set_name, ProjectChange& change,
                  std::string& problem) {
    change.text_path = path;
    std::string text;
    if (!read_input(path, "project text", SIZE_MAX, text, problem)) return false;
    ZepFile layout;
    LoadError error;
    // The old text has to compile first, since the layout read here is what the changed text is
    // measured against.
    if (!zep_text_read(text, path, layout, &error)) {
        problem = "the project text does not compile: " + error.message();
        return false;
    }
    const fs::path zep = fs::path(path).replace_extension(".zep");
    if (file_exists(zep)) change.zep_path = zep.string();
    // Only file names are compared, because text_command makes sure that the project and the set
    // share a folder. The first match wins and ends the loop, so set_index points to the earliest
    // entry if a set is listed twice.
    for (size_t i = 0; i < layout.interface_paths.size() && !change.listed; ++i) {
        if (sys_same_path(zep_file_name_of(layout.interface_paths[i]), set_name)) {
            change.listed = true;
            change.set_index = static_cast<int32_t>(i);
        }
    }
    // An operator without keys does not count as drawing the set, so such a project still gets a
    // new one.
    for (const ZepFile::Operator& op : layout.operators)
        change.drawn = change.drawn || (change.listed && op.kind == ZEP_OP_LAYERS &&
                                        op.target == change.set_index && !op.keys.empty());
    if (change.drawn) return true;

    // The expected project is built in memory alongside the edits to the text, step by step, so
    // that the two can be compared at the end.
    ZepFile expected = layout;
    if (!change.listed) {
        // The new line goes after the existing layers lines, so the set takes the next free number
        // and the targets of the present operators stay right: with sets 0 and 1 listed, it
        // becomes 2.
        change.set_index = static_cast<int32_t>(layout.interface_paths.size());
        expected.interface_paths.push_back(set_name);
        // This list is either empty or grows with the paths, so it gets an empty entry only when
        // it is in use. Without that entry the encodings compared below could differ.
        if (!expected.interface_path_rests.empty()) expected.interface_path_rests.emplace_back();
        const std::string set_line =
            "layers \"" + set_name + "\"  # layer set " + std::to_string(change.set_index) + "\n";
        size_t place = set_line_place(text);
        // The line before the insertion point may be the last one and lack its line feed; without
        // this the new line would be glued to it. The place moves with the added byte.
        if (place == text.size() && !text.empty() && text.back() != '\n') {
            text += '\n';
            place = text.size();
        }
        text.insert(place, set_line);
    }
    change.label = "text " + fs::path(set_name).stem().string();
    const ZepFile::Operator op = drawing_operator(change.set_index, change.label);
    expected.operators.push_back(op);
    // The same care for the operator, which goes at the end of the text: first the last line is
    // closed, then a blank line sets the new block apart.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "\n" + operator_lines(op);

    ZepFile got;
    // The edit works on words and offsets, so its result is judged by compiling it. Equal
    // encodings mean that the new text yields the old project plus the set and the operator. If
    // they differ, the message gives the lines to add by hand, and change.text stays empty so that
    // nothing can be written from it.
    if (!zep_text_read(text, path, got, &error) || zep_encode(got) != zep_encode(expected)) {
        problem =
            "cannot add the set to the project text as written; add these lines to it:\n" +
            (change.listed ? std::string()
                           : "    layers \"" + set_name + "\"   (after its other layers lines)\n") +
            operator_lines(op);
        return false;
    }
    change.text = std::move(text);
    return true;
}

// An output of `outputs` that is one of the command's input files, said
// so; empty when there is none.
std::string written_over_input(const Request& r, const std::vector<std::string>& outputs) {
    // Files are compared with sys_same_file, not by spelling, so another path to the same file is
    // meant to be caught too. An input that was not given is an empty string and is skipped.
    for (const std::string& out : outputs)
        for (const std::string& in : {r.font, r.lines_file})
            if (!in.empty() && sys_same_file(out, in))
                return out + " would be written over " + in + ", which the command reads";
    return {};
}

// Six significant digits without trailing zeros: 48.0 prints as "48" and 0.5 as "0.5".
std::string units(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

} // namespace

// Parses and checks the arguments, works out the folders, reads and prepares everything, then
// writes and reports. Returns before ife_text_write may come anywhere without cleaning up; a
// failure after it has to call ife_text_take_back first.
int text_command(int argc, char** argv) {
    Request r;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(TEXT_HELP, stdout);
            return TOOL_EXIT_DONE;
        }
        // Anything that does not start with two dashes and at least one more character is text, so
        // "-5" and "--" can be lines. A line such as "--end--" would be read as an option and has
        // to come from a --lines file.
        if (a.rfind("--", 0) != 0 || a.size() <= 2) {
            args.push_back(a);
            continue;
        }
        std::string key = a, value;
        // Split at the first equals sign, so --font=a=b gives the value "a=b". Without one the
        // next argument is taken as it stands, even if it begins with dashes or is --help.
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            key = a.substr(0, eq);
            value = a.substr(eq + 1);
        } else {
            if (i + 1 >= argc) return usage_error(key + " needs a value");
            value = argv[++i];
        }
        if (std::string problem = take_option(r, key, value); !problem.empty())
            return usage_error(problem);
    }
    if (args.empty()) return usage_error("SET.ife is needed");
    // The first argument that is not an option is the set, wherever the options stand; the rest
    // are lines in the order given.
    r.set = args[0];
    r.lines.assign(args.begin() + 1, args.end());
    if (!r.lines_file.empty() && !r.lines.empty())
        return usage_error("the lines come from LINE... or from --lines, not both");
    if (r.lines_file.empty() && r.lines.empty())
        return usage_error("no line of text: LINE... or --lines FILE");
    // Made absolute so that a bare file name has a parent folder too, which the checks of the
    // folder and of its name below need.
    const fs::path set_path = fs::absolute(r.set);
    const std::string set_name = set_path.filename().string();
    if (set_path.extension() != ".ife" || !plain_name(set_name))
        return usage_error("SET is a layer set file NAME.ife, its name of letters, digits, '.', "
                           "'-' and '_', not '" +
                           r.set + "'");
    if (r.fade_in) {
        // A fade counts only at an end that was given: --from 100 --fade 50 fades in over 50 and
        // never out. A fade other than 0 with neither end would do nothing, so it is refused as
        // wrong usage.
        r.place.fade_in = r.place.has_from ? *r.fade_in : 0;
        r.place.fade_out = r.place.has_to ? *r.fade_out : 0;
        if (!r.place.has_from && !r.place.has_to && (*r.fade_in || *r.fade_out))
            return usage_error("--fade needs --from or --to");
    }
    std::error_code ec;
    if (!fs::is_directory(set_path.parent_path(), ec))
        return failed("cannot write " + r.set + ": no folder " + set_path.parent_path().string() +
                      "; nothing was written");
    const fs::path data_folder = set_path.parent_path();
    // The textures folder as the user would name it: beside SET's folder
    // as SET was named.
    fs::path given_folder = fs::path(r.set).parent_path();
    // The absolute path decides whether the folder is called "data", but the result follows the
    // path as typed: demo/data/a.ife leads to demo/textures, and a.ife, given from inside data, to
    // ../textures. A set in a folder with another name gets a textures folder beside the set
    // itself.
    if (given_folder.empty()) given_folder = ".";
    const fs::path textures = !r.textures.empty() ? fs::path(r.textures)
                              : data_folder.filename() == "data"
                                  ? (given_folder / ".." / "textures").lexically_normal()
                                  : given_folder / "textures";

    // No file the command may write is one it reads.
    std::vector<std::string> outputs = {r.set};
    // The project file is listed whether or not it exists yet, so the check does not depend on
    // what plan_project finds later.
    if (!r.project.empty()) {
        outputs.push_back(r.project);
        outputs.push_back(fs::path(r.project).replace_extension(".zep").string());
    }
    if (const std::string over = written_over_input(r, outputs); !over.empty())
        return usage_error(over);

    // Read and check everything before anything is written.
    std::string problem, font;
    if (!read_input(r.font, "font", FONT_FILE_LIMIT, font, problem))
        return failed(problem + "; nothing was written");
    if (!r.lines_file.empty()) {
        std::string text;
        if (!read_input(r.lines_file, "lines", LINES_FILE_LIMIT, text, problem))
            return failed(problem + "; nothing was written");
        r.lines = lines_of(std::move(text));
        if (r.lines.empty()) return failed(r.lines_file + " holds no line; nothing was written");
    }
    LoadError error;
    IfeTextAddition added;
    // `added` carries all that the later write needs, along with the layer and picture figures for
    // the report.
    if (!ife_text_prepare(font, r.font, r.lines, r.style, r.place, r.set, textures.string(),
                          r.texture, added, &error)) {
        std::string where = error.file.empty() ? std::string() : error.message();
        if (error.file.empty() && error.line > 0)
            where = (r.lines_file.empty() ? "line " + std::to_string(error.line) + " of the text"
                                          : r.lines_file + ":" + std::to_string(error.line)) +
                    ": " + error.detail;
        else if (error.file.empty())
            where = error.detail;
        // The hint about --font depends on these very words in the engine's message; if the
        // message is reworded, the hint silently disappears.
        const bool glyphs = error.detail.find(" has no glyph for ") != std::string::npos;
        return failed(where + "; nothing was written" +
                      (glyphs ? " (--font names a font that has them)" : ""));
    }

    ProjectChange project;
    if (!r.project.empty()) {
        // The ending matters because the project file's path is made by replacing it with .zep; a
        // path that already ended in .zep would name the same file for both.
        if (fs::path(r.project).extension() != ".zept")
            return usage_error("--project names a project text (.zept), not '" + r.project + "'");
        if (!plan_project(r.project, set_name, project, problem))
            return failed(r.project + ": " + problem + (problem.back() == '\n' ? "" : "; ") +
                          "nothing was written");
        // Compares the folders themselves, so different spellings of one folder pass. An error in
        // looking them up gives false and is refused as well.
        if (!fs::equivalent(fs::absolute(r.project).parent_path(), data_folder, ec))
            return failed("the project " + r.project +
                          " loads its layer sets from its own folder, and " + r.set +
                          " is not in it; nothing was written");
    }

    // The picture and the set, then the project; a project that cannot be
    // written takes the other two back.
    if (!ife_text_write(added, &error))
        return failed("cannot write " + error.message() + "; nothing was kept");
    // The text is empty when there is no --project or an operator draws the set already; then the
    // project's files are not touched.
    if (!project.text.empty()) {
        bool written = false;
        // Without a project file only the text is written. With one, the new text is opened as a
        // document, and a single save writes both the text and the project built from it.
        if (project.zep_path.empty()) {
            written =
                sys_write_file(project.text_path, project.text.data(), project.text.size(), &error);
        } else {
            ZepTextDoc doc;
            written = zep_doc_open(doc, project.text, project.text_path, &error) &&
                      zep_doc_save(doc, project.text_path, project.zep_path, &error);
        }
        if (!written) {
            // The picture and the set are on disk by now, so they are undone before the failure is
            // reported; otherwise the set would keep a layer that the user was told had failed.
            ife_text_take_back(added);
            return failed("cannot write " + error.message() + "; nothing was kept");
        }
    }

    const IfeFile::Layer& layer = added.layer;
    const IfeTextImage& image = added.image;
    const fs::path texture_path = added.texture_path;
    const int32_t layer_number = added.layer_number;
    const bool set_exists = !added.new_set;
    // The place and size in the report come from the layer's first key, so the prepared layer has
    // to hold at least one.
    const ife_keys& k = layer.keys.front();
    std::printf("wrote %s: %d x %d texels, %s at size %s\n", texture_path.string().c_str(),
                image.width, image.height, sys_escape(image.font_name).c_str(),
                units(r.style.size).c_str());
    std::string when = "always";
    if (r.place.has_from && r.place.has_to)
        when = "from " + std::to_string(r.place.from) + " to " + std::to_string(r.place.to);
    else if (r.place.has_from)
        when = "from " + std::to_string(r.place.from) + " on";
    else if (r.place.has_to)
        when = "until " + std::to_string(r.place.to);
    // "always" doubles as the mark that neither end was given. With --from 100 --to 500 the text
    // becomes "from 100 to 500 of the set's time".
    if (when != "always") when += " of the set's time";
    std::printf("added layer %d to %s: centre %s %s, %s x %s units, shown %s\n", layer_number,
                r.set.c_str(), units(k.x).c_str(), units(k.y).c_str(), units(k.width).c_str(),
                units(k.height).c_str(), when.c_str());
    if (!r.project.empty()) {
        if (project.drawn)
            std::printf("%s draws it already (layer set %d)\n", r.project.c_str(),
                        project.set_index);
        else
            std::printf("%s draws it as layer set %d with its last operator, \"%s\"%s\n",
                        r.project.c_str(), project.set_index, project.label.c_str(),
                        project.zep_path.empty() ? "" : ("; built " + project.zep_path).c_str());
    } else if (!set_exists) {
        // Only a new set without --project gets this advice, since an existing one may be drawn by
        // a project already. The label is made in the same way as in plan_project.
        const ZepFile::Operator op = drawing_operator(0, "text " + set_path.stem().string());
        std::string lines = operator_lines(op);
        // The set's number is not known here, so the target is shown as N. The search cannot hit
        // the label first: it is "text " and a name without blanks, so it has no room for "target
        // 0". The 8 is the length of that string.
        lines.replace(lines.find("target 0"), 8, "target N");
        std::string indented;
        for (const std::string& line : lines_of(lines))
            indented += "    " + line + "\n";
        std::printf(
            "%s is a new layer set; to show it, a project text needs the line\n"
            "    layers \"%s\"\n"
            "after its other layers lines (it is then layer set N, counted from 0), and the\n"
            "operator\n%s"
            "after its other operators: --project PROJECT.zept adds both\n",
            r.set.c_str(), set_name.c_str(), indented.c_str());
    }
    // The files are complete at this point; a failure here only says that the report could not be
    // printed.
    return std::ferror(stdout) ? TOOL_EXIT_FAILED : TOOL_EXIT_DONE;
}
