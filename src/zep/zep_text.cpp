// Project text: a line-based form of a project file that a person can read
// and write by hand, compiled back into the same bytes.
//
//   # a comment runs to the end of the line
//   project "hall"                    the project's name
//   reserved 0 0 7 0                  the four reserved words (when not 0)
//   scene "C:\work\hall.vxl"          scene paths, in order: scene 0, 1, ...
//   layers "overlay.ife"              layer-set paths, in order
//   operator clear "clear all"        an operator: kind word (or code), label
//       colour 10 12 22               its named parameters, one per line
//       mask colour depth stencil
//       key 0 1000 linear 1000 1000 1000
//
// A key line is `key START END CURVE FROM MID TO`; the curve is linear,
// settle-mid, smooth-ends or a number, and FROM may be `random`: a new
// number from 0 to 999 every frame, stored as the start value -303, so a
// FROM of -303 is random too.
//
// Every byte of the file can be written, so that text written from a file
// compiles back into exactly that file: `raw OFFSET BYTE...` sets parameter
// bytes that no name covers (applied over the named ones), `target N`,
// `keys-word N` (the ignored keys pointer), `pad A B C` at the end of a key
// line, `rest "..."` after a string (the bytes after it in its 256-byte
// field) and `trailing BYTE...` for bytes after the last key. Strings are
// quoted; a byte outside printable ASCII, '"' and '%' are written %HH.
#include "zep/zep.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

namespace {

// ---------------------------------------------------------------------------
// Parameters: a kind's named fields as its row of the kinds table lists
// them (zep_kinds.cpp), read and written straight in the 32 bytes.

const char* const curve_words[] = {"linear", "settle-mid", "smooth-ends"};

// What the start value ZEP_RANDOM_MARK means, said where a message gives
// the start value's range.
const char* const RANDOM_NOTE =
    "; random is the start value -303, a new number from 0 to 999 every frame";

std::span<const ZepParamField> fields_of(int32_t kind) {
    const ZepKind* k = zep_kind(kind);
    return k ? k->params : std::span<const ZepParamField>{};
}

uint16_t get_u16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

void put_u16(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v & 0xff);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// True when the field is left unread by these bytes: the flag it names in
// `unused_when` is 1.
bool unused(const ZepParamField& f, std::span<const ZepParamField> fields, const uint8_t* params) {
    if (!f.unused_when) return false;
    for (const ZepParamField& other : fields)
        if (other.type == ZepParamType::flag && std::strcmp(other.name, f.unused_when) == 0)
            return params[other.offset] == 1;
    return false;
}

// ---------------------------------------------------------------------------
// Writing.

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '%') {
            out += ch;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof(buf), "%%%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// A string with its `rest` clause when it has one.
std::string quoted(const std::string& s, const std::string& rest) {
    return rest.empty() ? quoted(s) : quoted(s) + " rest " + quoted(rest);
}

std::string numbers(const uint8_t* b, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += " " + std::to_string(b[i]);
    return out;
}

// The line of one field, if it has one, and into `given` the bytes that
// line gives back: a flag is named when its byte is 1 and a choice when its
// byte has a word; any other value is left to `raw`, as is a field that
// another one leaves unread while it is 0.
void name_line(const ZepParamField& f, std::span<const ZepParamField> fields, const uint8_t* params,
               std::vector<std::string>& lines, uint8_t* given) {
    const uint8_t* b = params + f.offset;
    if (unused(f, fields, params) && std::all_of(b, b + f.size, [](uint8_t x) { return x == 0; }))
        return;
    std::string line = f.name;
    switch (f.type) {
    case ZepParamType::byte:
        line += " " + std::to_string(b[0]);
        break;
    case ZepParamType::word:
    case ZepParamType::rect:
        for (size_t i = 0; i < f.size; i += 2)
            line += " " + std::to_string(get_u16(b + i));
        break;
    case ZepParamType::colour:
        line += numbers(b, f.size);
        break;
    case ZepParamType::flag:
        if (b[0] != 1) return;
        break;
    case ZepParamType::choice:
        if (b[0] >= f.words.size()) return;
        line += std::string(" ") + f.words[b[0]];
        break;
    case ZepParamType::flags:
        for (size_t i = 0; i < f.words.size(); ++i)
            if (b[i] == 1) {
                line += std::string(" ") + f.words[i];
                given[f.offset + i] = 1;
            }
        lines.push_back(line);
        return;
    }
    std::memcpy(given + f.offset, b, f.size);
    lines.push_back(line);
}

} // namespace

std::string zep_key_line(const ZEP_Key& k) {
    std::string line = "key " + std::to_string(k.start) + " " + std::to_string(k.end) + " " +
                       (k.curve < 3 ? curve_words[k.curve] : std::to_string(k.curve)) + " " +
                       (k.from_value == ZEP_RANDOM_MARK ? "random" : std::to_string(k.from_value)) +
                       " " + std::to_string(k.mid_value) + " " + std::to_string(k.to_value);
    if (k.padding[0] || k.padding[1] || k.padding[2]) line += " pad" + numbers(k.padding, 3);
    return line;
}

bool zep_whole_number(std::string_view word, int64_t lo, int64_t hi, int64_t& value) {
    int64_t v = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, v);
    if (word.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) return false;
    value = v;
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Reading: one line at a time, split into words and quoted strings, each
// with its column. The first problem is kept and everything after it is
// skipped (the failure flag is sticky).

struct Token {
    std::string text; // a string's bytes with its escapes decoded
    bool quoted = false;
    int column = 0;
};

struct Reader {
    std::string file;
    int line = 0;
    int end_column = 1; // just after the line's last word or string
    std::vector<Token> tokens;
    size_t at = 0;
    LoadError error;
    bool failed = false;

    void fail(int column, const std::string& detail) {
        if (failed) return;
        failed = true;
        error = LoadError{RUNTIME_ERROR_INVALID_NUMBER, file, line, column, detail};
    }
    bool more() const { return !failed && at < tokens.size(); }
    int column() const { return at < tokens.size() ? tokens[at].column : end_column; }

    // Splits one line; false (with the error set) for a broken string.
    bool split(std::string_view text) {
        tokens.clear();
        at = 0;
        end_column = 1;
        size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            if (c == '#') break;
            Token t;
            t.column = static_cast<int>(i) + 1;
            if (c != '"') {
                const size_t end = text.find_first_of(" \t\r#\"", i);
                t.text = std::string(
                    text.substr(i, end == std::string_view::npos ? text.size() - i : end - i));
                i = end == std::string_view::npos ? text.size() : end;
                end_column = static_cast<int>(i) + 1;
                tokens.push_back(std::move(t));
                continue;
            }
            t.quoted = true;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    fail(t.column, "unterminated string: expected a closing '\"'");
                    return false;
                }
                if (text[i] == '"') break;
                if (text[i] != '%') {
                    t.text += text[i++];
                    continue;
                }
                const auto hex = [](char h) {
                    return h >= '0' && h <= '9'   ? h - '0'
                           : h >= 'a' && h <= 'f' ? h - 'a' + 10
                           : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                  : -1;
                };
                const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
                const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    fail(static_cast<int>(i) + 1,
                         "bad escape in a string: expected % and two hex digits");
                    return false;
                }
                t.text += static_cast<char>(hi * 16 + lo);
                i += 3;
            }
            ++i;
            end_column = static_cast<int>(i) + 1;
            tokens.push_back(std::move(t));
        }
        return true;
    }

    // The next word, or empty with a "missing field" error naming `what`.
    std::string word(const std::string& what) {
        if (!more()) {
            fail(column(), "missing field: expected " + what);
            return {};
        }
        if (tokens[at].quoted) {
            fail(column(), "expected " + what + ", found a string");
            return {};
        }
        return tokens[at++].text;
    }

    // A whole number from lo to hi; `note` follows the range in the message
    // of one that is not.
    int64_t number(const std::string& what, int64_t lo, int64_t hi, const char* note = "") {
        const int col = column();
        const std::string w = word(what);
        if (failed) return 0;
        int64_t v = 0;
        if (!zep_whole_number(w, lo, hi, v)) {
            fail(col, "bad number '" + sys_shown_word(w) + "': expected " + what + " from " +
                          std::to_string(lo) + " to " + std::to_string(hi) + note);
            return 0;
        }
        return v;
    }
    uint8_t byte(const std::string& what) { return static_cast<uint8_t>(number(what, 0, 255)); }
    uint16_t u16(const std::string& what) { return static_cast<uint16_t>(number(what, 0, 65535)); }
    int32_t i32(const std::string& what) {
        return static_cast<int32_t>(number(what, INT32_MIN, INT32_MAX));
    }

    // A word of `words` (its index) or a byte.
    uint8_t choice(const std::string& what, std::span<const char* const> words) {
        if (more() && !tokens[at].quoted) {
            for (size_t i = 0; i < words.size(); ++i)
                if (tokens[at].text == words[i]) {
                    ++at;
                    return static_cast<uint8_t>(i);
                }
        }
        std::string list;
        for (const char* w : words)
            list += std::string(w) + ", ";
        if (more() && !tokens[at].quoted && !tokens[at].text.empty() &&
            !std::isdigit(static_cast<unsigned char>(tokens[at].text[0]))) {
            fail(column(), "unknown " + what + " '" + sys_shown_word(tokens[at].text) +
                               "': expected " + list + "or a number");
            return 0;
        }
        return byte(what + " (" + list + "or a number)");
    }

    // A quoted string of at most `room` bytes, with its optional `rest`.
    std::string string(const std::string& what, std::string* rest) {
        if (!more() || !tokens[at].quoted) {
            if (more())
                fail(column(), "expected " + what + " in quotes, found '" +
                                   sys_shown_word(tokens[at].text) + "'");
            else
                fail(column(), "missing field: expected " + what + " in quotes");
            return {};
        }
        const int col = column();
        std::string s = tokens[at++].text;
        if (s.size() > 255)
            fail(col, what + " is " + std::to_string(s.size()) + " bytes long: at most 255 fit");
        if (rest && more() && !tokens[at].quoted && tokens[at].text == "rest") {
            ++at;
            const int rest_col = column();
            *rest = string("the bytes after " + what, nullptr);
            if (s.size() + rest->size() > 255)
                fail(rest_col, "the string and its rest take more than 255 bytes");
        }
        return s;
    }

    void end_of_line() {
        if (more())
            fail(column(), "unexpected '" + sys_shown_word(tokens[at].text) +
                               "': expected the end of the line");
    }
};

// The words of a list joined as a sentence says them: "a, b or c".
std::string spoken_list(std::span<const char* const> words) {
    std::string list;
    for (size_t i = 0; i < words.size(); ++i)
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i]);
    return list;
}

// The rest of a field's line, into the field's bytes of `params`.
void read_param(Reader& r, const ZepParamField& f, uint8_t* params) {
    uint8_t* b = params + f.offset;
    switch (f.type) {
    case ZepParamType::byte:
        b[0] = r.byte(f.what);
        break;
    case ZepParamType::word:
        put_u16(b, r.u16(f.what));
        break;
    case ZepParamType::rect: {
        const char* const parts[] = {"x", "y", "width", "height"};
        for (size_t i = 0; i < 4; ++i)
            put_u16(b + 2 * i, r.u16(parts[i]));
        break;
    }
    case ZepParamType::colour:
        b[0] = r.byte("the red byte");
        b[1] = r.byte("the green byte");
        b[2] = r.byte("the blue byte");
        break;
    case ZepParamType::flag:
        b[0] = 1;
        break;
    case ZepParamType::choice:
        b[0] = r.choice(f.what, f.words);
        break;
    case ZepParamType::flags:
        while (r.more()) {
            const int col = r.column();
            const std::string w = r.word(std::string("a ") + f.what);
            size_t i = 0;
            while (i < f.words.size() && w != f.words[i])
                ++i;
            if (i == f.words.size()) {
                r.fail(col, "unknown " + std::string(f.what) + " '" + sys_shown_word(w) +
                                "': expected " + spoken_list(f.words));
                break;
            }
            b[i] = 1;
        }
        break;
    }
}

// The operator being read, its named parameters in its bytes, and the raw
// bytes set over them.
struct PendingOperator {
    ZepFile::Operator op;
    std::vector<std::pair<size_t, uint8_t>> raw;
};

void finish(ZepFile& file, PendingOperator& pending) {
    for (const auto& [at, value] : pending.raw)
        pending.op.params[at] = value;
    file.operators.push_back(std::move(pending.op));
}

void read_key(Reader& r, ZEP_Key& k) {
    k.start = r.i32("the start time");
    k.end = r.i32("the end time");
    k.curve = r.choice("curve", curve_words);
    if (r.more() && !r.tokens[r.at].quoted && r.tokens[r.at].text == "random") {
        ++r.at;
        k.from_value = ZEP_RANDOM_MARK;
    } else {
        k.from_value = static_cast<int32_t>(
            r.number("the start value (or random)", INT32_MIN, INT32_MAX, RANDOM_NOTE));
    }
    k.mid_value = r.i32("the middle value");
    k.to_value = r.i32("the end value");
    if (r.more() && !r.tokens[r.at].quoted && r.tokens[r.at].text == "pad") {
        ++r.at;
        for (uint8_t& b : k.padding)
            b = r.byte("a padding byte");
    }
}

void read_operator_header(Reader& r, PendingOperator& pending) {
    const int col = r.column();
    const std::string kind = r.word("an operator kind");
    if (r.failed) return;
    if (const ZepKind* entry = zep_kind_named(kind)) {
        pending.op.kind = entry->code;
    } else if (!kind.empty() &&
               (std::isdigit(static_cast<unsigned char>(kind[0])) || kind[0] == '-')) {
        r.at--;
        pending.op.kind = r.i32("an operator kind code");
    } else {
        std::string list;
        for (const ZepKind& k : zep_kinds())
            list += std::string(k.name) + ", ";
        r.fail(col, "unknown operator kind '" + sys_shown_word(kind) + "': expected one of " +
                        list + "or a kind code");
        return;
    }
    if (r.more()) pending.op.label = r.string("the label", &pending.op.label_rest);
}

void read_operator_line(Reader& r, const std::string& name, int col, PendingOperator& pending) {
    ZepFile::Operator& op = pending.op;
    if (name == "key") {
        ZEP_Key k{};
        read_key(r, k);
        op.keys.push_back(k);
    } else if (name == "target") {
        op.target = r.i32("a target index");
    } else if (name == "keys-word") {
        op.keys_word = r.i32("the keys word");
    } else if (name == "raw") {
        const size_t at = static_cast<size_t>(r.number("a parameter byte offset", 0, 31));
        size_t n = 0;
        do {
            if (at + n >= ZEP_PARAM_SIZE) {
                r.fail(r.column(), "raw bytes run past parameter byte 31");
                return;
            }
            pending.raw.emplace_back(at + n, r.byte("a byte"));
            ++n;
        } while (r.more());
    } else {
        const std::span<const ZepParamField> fields = fields_of(op.kind);
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const ZepParamField& f) { return name == f.name; });
        if (field != fields.end()) {
            read_param(r, *field, op.params);
            return;
        }
        std::string names;
        for (const ZepParamField& f : fields)
            names += std::string(f.name) + ", ";
        const ZepKind* entry = zep_kind(op.kind);
        r.fail(col,
               "unknown parameter '" + sys_shown_word(name) + "' for " +
                   (entry ? std::string("a ") + entry->name : "kind " + std::to_string(op.kind)) +
                   " operator: expected one of " + names + "target, key, raw or keys-word");
    }
}

} // namespace

std::vector<std::string> zep_param_lines(int32_t kind, const uint8_t* params) {
    std::vector<std::string> lines;
    ZepParamBytes given{};
    const std::span<const ZepParamField> fields = fields_of(kind);
    for (const ZepParamField& f : fields)
        name_line(f, fields, params, lines, given.data());
    // Every byte the named lines do not give back, in runs.
    for (size_t i = 0; i < ZEP_PARAM_SIZE;) {
        if (given[i] == params[i]) {
            ++i;
            continue;
        }
        std::string line = "raw " + std::to_string(i);
        for (; i < ZEP_PARAM_SIZE && given[i] != params[i]; ++i)
            line += " " + std::to_string(params[i]);
        lines.push_back(line);
    }
    return lines;
}

std::string zep_text_write(const ZepFile& f) {
    std::string out =
        "# vantry project text; vantry-tool project-build compiles it into a project file\n";
    out += "project " + quoted(f.name, f.name_rest) + "\n";
    if (f.reserved[0] || f.reserved[1] || f.reserved[2] || f.reserved[3])
        out += "reserved " + std::to_string(f.reserved[0]) + " " + std::to_string(f.reserved[1]) +
               " " + std::to_string(f.reserved[2]) + " " + std::to_string(f.reserved[3]) + "\n";
    for (size_t i = 0; i < f.scene_paths.size(); ++i)
        out +=
            "scene " +
            quoted(f.scene_paths[i], i < f.scene_path_rests.size() ? f.scene_path_rests[i] : "") +
            "  # scene " + std::to_string(i) + "\n";
    for (size_t i = 0; i < f.interface_paths.size(); ++i)
        out += "layers " +
               quoted(f.interface_paths[i],
                      i < f.interface_path_rests.size() ? f.interface_path_rests[i] : "") +
               "  # layer set " + std::to_string(i) + "\n";
    for (const ZepFile::Operator& op : f.operators) {
        const ZepKind* entry = zep_kind(op.kind);
        out += "\noperator " + (entry ? std::string(entry->name) : std::to_string(op.kind)) + " " +
               quoted(op.label, op.label_rest) + "\n";
        if ((entry && entry->target != ZepTarget::none) || op.target != 0)
            out += "    target " + std::to_string(op.target) + "\n";
        for (const std::string& line : zep_param_lines(op.kind, op.params))
            out += "    " + line + "\n";
        if (op.keys_word != 0) out += "    keys-word " + std::to_string(op.keys_word) + "\n";
        for (const ZEP_Key& k : op.keys)
            out += "    " + zep_key_line(k) + "\n";
    }
    for (size_t i = 0; i < f.trailing.size(); i += 32) {
        out += i == 0 ? "\ntrailing" : "trailing";
        out += numbers(f.trailing.data() + i, std::min<size_t>(32, f.trailing.size() - i)) + "\n";
    }
    return out;
}

bool zep_text_read(std::string_view text, const std::string& file_name, ZepFile& f,
                   LoadError* error) {
    f = ZepFile{};
    Reader r;
    r.file = file_name;
    std::optional<PendingOperator> pending;
    size_t pos = 0;
    while (pos <= text.size() && !r.failed) {
        const size_t eol = std::min(text.find('\n', pos), text.size());
        ++r.line;
        const bool has_text = r.split(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (!has_text || r.tokens.empty()) continue;
        const int col = r.column();
        const std::string name = r.word("a line");
        const bool header =
            name == "project" || name == "reserved" || name == "scene" || name == "layers";
        if (header && pending) {
            r.fail(col,
                   "'" + name +
                       "' after an operator: the project, its scenes and layer sets come first");
        } else if (name == "project") {
            f.name = r.string("the project name", &f.name_rest);
        } else if (name == "reserved") {
            for (int32_t& v : f.reserved)
                v = r.i32("a reserved word");
        } else if (name == "scene") {
            std::string rest;
            f.scene_paths.push_back(r.string("a scene path", &rest));
            f.scene_path_rests.push_back(rest);
        } else if (name == "layers") {
            std::string rest;
            f.interface_paths.push_back(r.string("a layer-set path", &rest));
            f.interface_path_rests.push_back(rest);
        } else if (name == "operator") {
            if (pending) finish(f, *pending);
            pending.emplace();
            read_operator_header(r, *pending);
        } else if (name == "trailing") {
            do
                f.trailing.push_back(r.byte("a byte"));
            while (r.more());
        } else if (pending) {
            read_operator_line(r, name, col, *pending);
        } else {
            r.fail(col, "unknown line '" + sys_shown_word(name) +
                            "': expected project, reserved, scene, layers, operator or trailing");
        }
        r.end_of_line();
    }
    if (pending && !r.failed) finish(f, *pending);
    if (r.failed) {
        if (error) *error = r.error;
        f = ZepFile{};
        return false;
    }
    return true;
}
