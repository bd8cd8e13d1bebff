// Interface-layer sets: the .ife text loader and the layer renderer.
//
// The loader reads the whole file first and builds nothing until every
// expected line has been found and every count checked, so a bad file is
// reported (file, line and what was expected) without having loaded
// textures or allocated blocks. Only then are the textures resolved and the
// blocks filled, layer by layer in file order.
#include "ife/ife.h"

#include "runtime/gl_api.h"
#include "runtime/gl_state.h"
#include "runtime/runtime.h"
#include "texture/texture.h"
#include "vexel/vexel.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

IfeState ife = {{}, {tex_load, tex_release}, {}};

void ife_use_render_targets(const uint32_t (&targets)[IFE_RENDER_TARGET_SLOTS]) {
    std::copy(std::begin(targets), std::end(targets), ife.render_target_slots);
}

IfeSpace ife_space_for(int32_t width, int32_t height) {
    IfeSpace space;
    if (width <= 0 || height <= 0) return space;
    // Compared and divided as whole numbers first, so 4:3 (and 8:6, ...)
    // gives the 1024 x 768 space exactly.
    const int64_t wide = int64_t{width} * 768, tall = int64_t{height} * 1024;
    if (wide > tall) {
        const double span = static_cast<double>(wide) / height;
        space.left = (1024.0 - span) / 2;
        space.right = 1024.0 - space.left;
    } else if (wide < tall) {
        const double span = static_cast<double>(tall) / width;
        space.bottom = (768.0 - span) / 2;
        space.top = 768.0 - space.bottom;
    }
    return space;
}

void ife_use_aspect(int32_t width, int32_t height) {
    ife.space = ife_space_for(width, height);
}

void ife_text::assign(std::string_view s) {
    if (s.size() > sizeof(text)) s = s.substr(0, sizeof(text));
    length = static_cast<uint8_t>(s.size());
    std::memset(text, 0, sizeof(text));
    std::memcpy(text, s.data(), s.size());
}

namespace {

constexpr int32_t TEXTURE_TYPE_LINEAR = 1;
constexpr int KEY_FIELDS = 11;

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The lines of a set file, with a sticky failure: once a line is missing
// or a count is wrong, `error` says so and every later read yields an empty
// line or 0, so the parser checks once per layer. Lines end at a line feed;
// a carriage return before it is trimmed away with the other blanks.
struct LineReader {
    std::string_view data;
    std::string_view file_name;
    size_t pos = 0;
    int line_number = 0;
    int column = 0; // of the last line's first character after the blanks
    const char* raw_begin = nullptr; // the last line's first character in `data`
    std::string_view last;           // the last line returned, trimmed
    bool cut = false;                // the last line lost text past IFE_LINE_MAX
    LoadError error;

    LineReader(std::string_view data, std::string_view file_name) : data(data), file_name(file_name) {}

    bool failed() const { return static_cast<bool>(error); }

    void fail(int code, std::string detail) {
        if (failed()) return;
        error.code = code;
        error.file = std::string(file_name);
        error.line = code == RUNTIME_ERROR_INVALID_NUMBER ? line_number : 0;
        error.column = code == RUNTIME_ERROR_INVALID_NUMBER ? column : 0;
        error.detail = std::move(detail);
    }

    // The next line that is not a comment ('#' as its first character),
    // cut to 255 characters and trimmed; empty when it holds only blanks.
    // A file that has no such line left is read past its end.
    std::string_view next_text() { return next(true); }

    // The next line that is neither a comment nor empty after trimming.
    std::string_view next() { return next(false); }

    std::string_view next(bool empty_allowed) {
        while (!failed() && pos < data.size()) {
            size_t end = data.find('\n', pos);
            if (end == std::string_view::npos) end = data.size();
            std::string_view raw = data.substr(pos, end - pos);
            pos = end + 1;
            ++line_number;
            cut = raw.size() > IFE_LINE_MAX && !trim(raw.substr(IFE_LINE_MAX)).empty();
            if (raw.size() > IFE_LINE_MAX) raw = raw.substr(0, IFE_LINE_MAX);
            if (!raw.empty() && raw[0] == '#') continue;
            const std::string_view line = trim(raw);
            if (line.empty() && !empty_allowed) continue;
            raw_begin = raw.data();
            column = line.empty() ? 1 : static_cast<int>(line.data() - raw.data()) + 1;
            last = line;
            return line;
        }
        // The end of the file: reported as the run-time error of a read
        // past the end, which names no line.
        fail(RUNTIME_ERROR_READ_PAST_END, {});
        return {};
    }

    // The next line as a decimal integer (optional sign, digits only) that
    // fits 32 bits; anything else fails naming the line.
    int32_t next_integer(const char* what) {
        const std::string_view line = next();
        if (failed()) return 0;
        std::string_view digits = line;
        const bool negative = digits[0] == '-';
        if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
        bool valid = !digits.empty();
        int64_t magnitude = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || magnitude > INT64_C(2147483648)) {
                valid = false;
                break;
            }
            magnitude = magnitude * 10 + (c - '0');
        }
        const int64_t value = negative ? -magnitude : magnitude;
        if (!valid || value < INT32_MIN || value > INT32_MAX) {
            fail(RUNTIME_ERROR_INVALID_NUMBER, std::string("the ") + what + " \"" +
                                                   sys_shown_word(line) +
                                                   "\" is not a whole number");
            return 0;
        }
        return static_cast<int32_t>(value);
    }

    int32_t next_count(const char* what, int32_t limit) {
        const int32_t value = next_integer(what);
        if (!failed() && (value < 0 || value > limit)) {
            fail(RUNTIME_ERROR_INVALID_NUMBER, std::string("the ") + what + " " + std::to_string(value) +
                                                   " is outside 0 to " + std::to_string(limit));
            return 0;
        }
        return value;
    }

    // Fails naming the column of `at`, a part of the last line.
    void fail_at(std::string_view at, std::string detail) {
        fail(RUNTIME_ERROR_INVALID_NUMBER, std::move(detail));
        if (raw_begin && at.data() >= raw_begin)
            error.column = static_cast<int>(at.data() - raw_begin) + 1;
    }
};

// A complete decimal number: optional sign, digits with an optional
// fraction (at least one digit in all), optional exponent.
bool parse_number(std::string_view s, double& value) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t mantissa_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    if (i != s.size()) return false;
    if (s[0] == '+') s.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && ptr == s.data() + s.size();
}

// A key line's fields in their order and what each is called in messages.
constexpr const char* KEY_FIELD_NAMES[KEY_FIELDS] = {
    "time", "x", "y", "kind", "angle", "width", "height", "red", "green", "blue", "alpha"};

// The fields of a key line (trimmed already): runs of characters between
// runs of spaces and tabs, however many of those there are.
std::vector<std::string_view> key_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// One key line: exactly eleven numbers, each complete and held by its field
// (a float, or for the time a whole number of 32 bits once rounded); any
// other line fails naming its line and the column of what is wrong.
ife_keys parse_key(LineReader& in, std::string_view line) {
    ife_keys k{};
    if (in.failed()) return k;
    if (in.cut) {
        in.fail_at(std::string_view(in.raw_begin + IFE_LINE_MAX, 0),
                   "the key line is longer than " + std::to_string(IFE_LINE_MAX) + " characters");
        return k;
    }
    const std::vector<std::string_view> fields = key_fields(line);
    if (fields.size() != KEY_FIELDS) {
        const std::string_view at =
            fields.size() > KEY_FIELDS ? fields[KEY_FIELDS] : line.substr(line.size());
        in.fail_at(at, "the key line has " + std::to_string(fields.size()) +
                           (fields.size() == 1 ? " field" : " fields") +
                           ": expected 11 numbers (time x y kind angle width height red green blue "
                           "alpha) separated by spaces or tabs");
        return k;
    }
    double v[KEY_FIELDS] = {};
    for (int n = 0; n < KEY_FIELDS; ++n) {
        const std::string_view field = fields[static_cast<size_t>(n)];
        const std::string what =
            std::string("the key's ") + KEY_FIELD_NAMES[n] + " \"" + sys_shown_word(field) + "\"";
        if (!parse_number(field, v[n])) {
            in.fail_at(field, what + " is not a number");
            return k;
        }
        if (!(std::fabs(v[n]) <= FLT_MAX)) {
            in.fail_at(field, what + " is too large for a float (at most 3.4e38)");
            return k;
        }
    }
    const double time = std::nearbyint(v[0]);
    if (time < INT32_MIN || time > INT32_MAX) {
        in.fail_at(fields[0], "the key's time \"" + sys_shown_word(fields[0]) + "\" is outside " +
                                  std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX));
        return k;
    }
    k.time = static_cast<int32_t>(time);
    // The kind keeps the low 8 bits of its whole number (256 is kind 0).
    const double kind = std::nearbyint(v[3]);
    k.kind = std::fabs(kind) < 9.2e18 ? static_cast<uint8_t>(static_cast<int64_t>(kind)) : 0;
    const auto f = [&](int n) { return static_cast<float>(v[n]); };
    k.x = f(1), k.y = f(2), k.angle = f(4), k.width = f(5), k.height = f(6);
    k.red = f(7), k.green = f(8), k.blue = f(9), k.alpha = f(10);
    static_assert(KEY_FIELDS == 11);
    return k;
}

bool report(const LoadError& found, LoadError* error) {
    if (error) *error = found;
    return false;
}

} // namespace

namespace {

// Where the parts of a set's text stand: the layer count's digits and the
// end of the last line the reader takes (the last layer's last key).
struct SetTextLayout {
    size_t count_begin = 0, count_end = 0;
    size_t end = 0;
};

bool read_set(std::string_view data, std::string_view file_name, IfeFile& set, LoadError* error,
              SetTextLayout* layout) {
    set = IfeFile{};
    LineReader in(data, file_name);
    set.layer_count = in.next_count("layer count", IFE_MAX_LAYERS);
    if (layout && !in.failed()) {
        layout->count_begin = static_cast<size_t>(in.last.data() - data.data());
        layout->count_end = layout->count_begin + in.last.size();
    }
    set.extra_value = in.next_integer("second number");
    // Every layer needs five lines: a count the file cannot hold ends at the
    // file's end before anything large is built.
    for (int32_t i = 0; i < set.layer_count && !in.failed(); ++i) {
        IfeFile::Layer& layer = set.layers.emplace_back();
        layer.name = in.next();
        // The two free text lines may be empty: a writer with nothing to
        // say there leaves them so, and the counts still follow them.
        layer.extra1 = in.next_text();
        layer.extra2 = in.next_text();
        layer.key_count = in.next_count("key count", IFE_MAX_KEYS);
        layer.blend = static_cast<uint8_t>(in.next_integer("blend mode"));
        for (int32_t k = 0; k < layer.key_count && !in.failed(); ++k) {
            const std::string_view line = in.next();
            layer.keys.push_back(parse_key(in, line));
        }
    }
    if (in.failed()) {
        set = IfeFile{};
        return report(in.error, error);
    }
    if (layout) layout->end = std::min(in.pos, data.size());
    return true;
}

} // namespace

bool ife_read(std::string_view data, std::string_view file_name, IfeFile& set, LoadError* error) {
    return read_set(data, file_name, set, error, nullptr);
}

bool ife_read_file(std::string_view file_name, IfeFile& set, LoadError* error) {
    set = IfeFile{};
    std::string bytes;
    LoadError read_error;
    if (!sys_read_file(sys_resolve_path(file_name), bytes, &read_error)) {
        read_error.file = std::string(file_name);
        return report(read_error, error);
    }
    return ife_read(bytes, file_name, set, error);
}

// ---------------------------------------------------------------------------
// Writing layer sets: the reader's rules turned round, so that what is
// written reads back as the very same record.

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A text line of a layer (its name, or one of its free lines when `empty`
// is allowed) that the reader gives back as it is; empty when it does,
// else why not.
std::string unwritable_line(std::string_view line, const char* what, bool empty) {
    if (line.empty()) return empty ? std::string() : std::string(what) + " is empty";
    if (line.size() > IFE_LINE_MAX)
        return std::string(what) + " is longer than " + std::to_string(IFE_LINE_MAX) + " bytes";
    if (line.find('\n') != std::string_view::npos) return std::string(what) + " holds a line break";
    if (blank(line.front()) || blank(line.back()))
        return std::string(what) + " starts or ends with a blank";
    if (line.front() == '#') return std::string(what) + " starts with '#', which marks a comment";
    return {};
}

// A float written shortest, or with every digit its double has when the
// reader would take the shortest form otherwise: read as a double, it may
// round to another float, or lie past FLT_MAX (the largest floats'
// shortest forms do), which the reader refuses.
std::string float_text(float v) {
    char buf[48];
    const auto shortest = std::to_chars(buf, buf + sizeof(buf), v);
    std::string text(buf, shortest.ptr);
    double back = 0;
    if (!parse_number(text, back) || static_cast<float>(back) != v ||
        !(std::fabs(back) <= FLT_MAX)) {
        const auto full = std::to_chars(buf, buf + sizeof(buf), static_cast<double>(v),
                                        std::chars_format::general, 17);
        text.assign(buf, full.ptr);
    }
    return text;
}

// The lines of one layer; empty with `why` filled when it cannot be written.
std::string layer_text(const IfeFile::Layer& layer, std::string& why) {
    why = unwritable_line(layer.name, "the layer's name", false);
    if (why.empty()) why = unwritable_line(layer.extra1, "the layer's first text line", true);
    if (why.empty()) why = unwritable_line(layer.extra2, "the layer's second text line", true);
    if (why.empty() && (layer.key_count < 0 || layer.key_count > IFE_MAX_KEYS ||
                        static_cast<size_t>(layer.key_count) != layer.keys.size()))
        why = "the key count " + std::to_string(layer.key_count) + " is not the layer's " +
              std::to_string(layer.keys.size()) + " keys, or outside 0 to " +
              std::to_string(IFE_MAX_KEYS);
    if (!why.empty()) return {};
    std::string t = layer.name + "\n" + layer.extra1 + "\n" + layer.extra2 + "\n" +
                    std::to_string(layer.key_count) + "\n" + std::to_string(layer.blend) + "\n";
    for (const ife_keys& k : layer.keys) {
        const float fields[] = {k.x,   k.y,     k.angle, k.width, k.height,
                                k.red, k.green, k.blue,  k.alpha};
        for (float f : fields)
            if (!std::isfinite(f)) {
                why = "a key of time " + std::to_string(k.time) +
                      " holds a number that is not finite";
                return {};
            }
        t += std::to_string(k.time) + " " + float_text(k.x) + " " + float_text(k.y) + " " +
             std::to_string(k.kind) + " " + float_text(k.angle) + " " + float_text(k.width) + " " +
             float_text(k.height) + " " + float_text(k.red) + " " + float_text(k.green) + " " +
             float_text(k.blue) + " " + float_text(k.alpha) + "\n";
    }
    return t;
}

// `comment` as '#' lines, one per line of it.
std::string comment_lines(std::string_view comment) {
    std::string t;
    while (!comment.empty()) {
        const size_t end = comment.find('\n');
        t += "# " + std::string(comment.substr(0, end)) + "\n";
        comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    }
    return t;
}

} // namespace

bool ife_write(const IfeFile& set, std::string& text, std::string* why) {
    std::string reason;
    if (set.layer_count < 0 || set.layer_count > IFE_MAX_LAYERS ||
        static_cast<size_t>(set.layer_count) != set.layers.size())
        reason = "the layer count " + std::to_string(set.layer_count) + " is not the set's " +
                 std::to_string(set.layers.size()) + " layers, or outside 0 to " +
                 std::to_string(IFE_MAX_LAYERS);
    std::string t = std::to_string(set.layer_count) + "\n" + std::to_string(set.extra_value) + "\n";
    for (size_t i = 0; reason.empty() && i < set.layers.size(); ++i) {
        t += layer_text(set.layers[i], reason);
        if (!reason.empty()) reason = "layer " + std::to_string(i + 1) + ": " + reason;
    }
    if (!reason.empty()) {
        if (why) *why = reason;
        return false;
    }
    text = std::move(t);
    return true;
}

bool ife_append_layer(std::string& text, std::string_view file_name, const IfeFile::Layer& layer,
                      std::string_view comment, LoadError* error) {
    IfeFile set;
    SetTextLayout at;
    if (!read_set(text, file_name, set, error, &at)) return false;
    LoadError refused{IFE_WRITE_REFUSED, std::string(file_name), 0, 0, {}};
    if (set.layer_count >= IFE_MAX_LAYERS) {
        refused.detail =
            "the set holds " + std::to_string(set.layer_count) + " layers, as many as a set can";
        return report(refused, error);
    }
    const std::string lines = layer_text(layer, refused.detail);
    if (!refused.detail.empty()) return report(refused, error);
    // The new lines go right after the last line the reader takes, so
    // whatever follows it (comments, text the reader leaves alone) stays
    // after the set; the count changes last, the offsets before it hold.
    std::string added = comment_lines(comment) + lines;
    // A text of CR LF line ends (its first line's) gets its new lines so too.
    const size_t first_break = text.find('\n');
    const bool crlf =
        first_break != std::string::npos && first_break > 0 && text[first_break - 1] == '\r';
    const char* const line_end = crlf ? "\r\n" : "\n";
    if (crlf) {
        for (size_t i = added.find('\n'); i != std::string::npos; i = added.find('\n', i + 2))
            added.insert(i, 1, '\r');
    }
    // A last line the reader took without a line feed gets one first.
    if (at.end == text.size() && !text.empty() && text.back() != '\n') added.insert(0, line_end);
    text.insert(at.end, added);
    text.replace(at.count_begin, at.count_end - at.count_begin,
                 std::to_string(set.layer_count + 1));
    return true;
}

namespace {

void* get_block(size_t size, const char* label) {
    void* block = sys_mem_get(size, label);
    if (!block) {
        log_line(std::string("[ife] out of memory for ") + label);
        runtime_out_of_memory({1, label, 0, 0, "out of memory"});
    }
    return block;
}

// The texture of a layer name: render targets for "BUF0.JPG" to "BUF7.JPG",
// the scene engine's capture texture 0 and glow texture for "RT" and "GLOW"
// as they are now (0 when not created), any other "BUF" name none, and every
// other name a file of the folder.
uint32_t layer_texture(std::string_view name, std::string_view folder) {
    if (name == "RT") return vxl_engine().capture_textures[0];
    if (name == "GLOW") return vxl_engine().glow_texture;
    if (name.substr(0, 3) == "BUF") {
        if (name.size() == 8 && name[3] >= '0' && name[3] <= '7' && name.substr(4) == ".JPG")
            return ife.render_target_slots[name[3] - '0'];
        return 0;
    }
    return ife.textures.load(std::string(folder) + "/" + std::string(name), TEXTURE_TYPE_LINEAR);
}

} // namespace

bool ife_load(ife_interface& set, std::string_view file_name, std::string_view texture_folder, LoadError* error) {
    log_line("[ife] load: " + std::string(file_name));
    IfeFile parsed;
    if (!ife_read_file(file_name, parsed, error)) return false;

    set.layer_count = parsed.layer_count;
    set.extra_value = parsed.extra_value;
    set.layers = static_cast<ife_layer*>(
        get_block(sizeof(ife_layer) * static_cast<size_t>(parsed.layer_count), "Interface layers"));
    for (int32_t i = 0; i < parsed.layer_count; ++i) {
        const IfeFile::Layer& from = parsed.layers[static_cast<size_t>(i)];
        ife_layer& layer = set.layers[i];
        layer.name.assign(from.name);
        layer.extra1.assign(from.extra1);
        layer.texture = layer_texture(layer.name.view(), texture_folder);
        // Clamp wrapping for the layer's own texture when the texture
        // manager has just made it for this layer (its only reference). A
        // texture shared from the manager's table, a render target or a
        // capture texture belongs to someone else and keeps its wrapping.
        const bool newly_loaded = layer.texture != 0 && tex_references(layer.texture) == 1;
        if (newly_loaded) {
            gl.BindTexture(GL_TEXTURE_2D, layer.texture);
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        }
        layer.extra2.assign(from.extra2);
        layer.key_count = from.key_count;
        layer.blend = from.blend;
        layer.keys = nullptr;
        if (from.key_count > 0) {
            layer.keys = static_cast<ife_keys*>(
                get_block(sizeof(ife_keys) * static_cast<size_t>(from.key_count),
                          "Animation keys for interface"));
            std::memcpy(layer.keys, from.keys.data(), sizeof(ife_keys) * from.keys.size());
        }
    }
    return true;
}

bool ife_reload(ife_interface& set, std::string_view file_name, std::string_view texture_folder, LoadError* error) {
    ife_interface fresh;
    if (!ife_load(fresh, file_name, texture_folder, error)) return false;
    ife_free(set);
    set = fresh;
    return true;
}

void ife_free(ife_interface& set) {
    if (set.layer_count < 1) return;
    for (int32_t i = 0; i < set.layer_count; ++i) {
        ife.textures.release(set.layers[i].texture);
        sys_mem_free(reinterpret_cast<void**>(&set.layers[i].keys));
    }
    sys_mem_free(reinterpret_cast<void**>(&set.layers));
    set.layer_count = 0;
}

float ife_interpolate(uint8_t kind, float from, float to, float t) {
    constexpr long double half_pi = 1.5707963267948966192313216916397514L;
    const long double a = from, b = to, s = t;
    switch (kind) {
    case 1:
        return static_cast<float>(a + (b - a) * std::sin(half_pi * s));
    case 2:
        return static_cast<float>(a + (1.0L - std::sin(half_pi + half_pi * s)) * (b - a));
    default:
        return static_cast<float>(a + (b - a) * s);
    }
}

namespace {

void draw_layer(const ife_layer& layer, float time) {
    gl_load_identity({GL_TEXTURE, GL_MODELVIEW, GL_PROJECTION});
    glu.Ortho2D(ife.space.left, ife.space.right, ife.space.bottom, ife.space.top);

    gl_set_blend(layer.blend);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, layer.texture);

    // f: the last key at or before the time; g: the first at or after it.
    const int32_t n = layer.key_count;
    int32_t f = 0, g = n - 1;
    for (int32_t j = 0; j < n; ++j) {
        if (time >= static_cast<float>(layer.keys[j].time)) f = j;
        if (time <= static_cast<float>(layer.keys[n - 1 - j].time)) g = n - 1 - j;
    }
    const ife_keys& a = layer.keys[f];
    const ife_keys& b = layer.keys[g];
    float t = 0;
    const int64_t span = static_cast<int64_t>(b.time) - a.time;
    // Two keys with one time (or keys out of order that meet) have no span
    // between them: the layer shows key f.
    if (f != g && span != 0) t = (time - static_cast<float>(a.time)) / static_cast<float>(span);
    const uint8_t kind = a.kind;
    auto mix = [&](float ife_keys::*field) { return ife_interpolate(kind, a.*field, b.*field, t); };
    const float x = mix(&ife_keys::x), y = mix(&ife_keys::y), angle = mix(&ife_keys::angle);
    const float width = mix(&ife_keys::width), height = mix(&ife_keys::height);
    const float red = mix(&ife_keys::red), green = mix(&ife_keys::green);
    const float blue = mix(&ife_keys::blue), alpha = mix(&ife_keys::alpha);

    gl.Color4f(red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f);
    gl.Translatef(x, y, 0);
    gl.Rotatef(angle, 0, 0, 1);

    const std::string_view name = layer.name.view();
    if (name == "white.tga")
        gl.Disable(GL_TEXTURE_2D);
    else
        gl.Enable(GL_TEXTURE_2D);

    // A layer that cannot change a pixel in any channel (adding nothing, or
    // blending in with no weight) leaves out its quad: on a software
    // renderer every full-screen quad costs milliseconds, and beat flashes
    // and fades spend most of their time invisible. The state above is set
    // all the same, so what later operators find is unchanged.
    const bool adds_nothing = red <= 0 && green <= 0 && blue <= 0 && alpha <= 0;
    if (((layer.blend == 1 || layer.blend == 4) && adds_nothing) || (layer.blend == 2 && alpha <= 0)) return;

    // Row t = 0 of the texture at the top edge, except for the scene
    // engine's capture and glow textures, which are drawn the other way up.
    const bool upright = name == "RT" || name == "GLOW";
    const float w = width / 2, h = height / 2;
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(1, upright ? 1.0f : 0.0f);
    gl.Vertex2f(w, h);
    gl.TexCoord2f(1, upright ? 0.0f : 1.0f);
    gl.Vertex2f(w, -h);
    gl.TexCoord2f(0, upright ? 0.0f : 1.0f);
    gl.Vertex2f(-w, -h);
    gl.TexCoord2f(0, upright ? 1.0f : 0.0f);
    gl.Vertex2f(-w, h);
    gl.End();
}

} // namespace

void ife_draw(const ife_interface& set, float time) {
    const GlScopeLabel scope("ife_draw");
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_CULL_FACE);
    const bool saved = set.layer_count > 0;
    if (saved) {
        gl.MatrixMode(GL_MODELVIEW);
        gl.PushMatrix();
    }
    for (int32_t i = 0; i < set.layer_count; ++i) {
        // A layer without keys has nothing to show.
        if (set.layers[i].key_count > 0) draw_layer(set.layers[i], time);
    }
    gl.MatrixMode(GL_MODELVIEW);
    if (saved) gl.PopMatrix();
}
