// What a model file declares, checked against what it holds before the
// importer library reads it. The library trusts declared lengths and
// counts (a 46 KB binary glTF whose JSON chunk claims 4 GB makes it reserve
// 4 GB) and walks node hierarchies by recursion (100 000 nested nodes
// overflow its stack), so both are refused here with a reason instead.
//
// The glTF check reads the JSON text with a small parser of its own that
// stops at IMPORT_MAX_JSON_NESTING levels, keeps the few members it needs
// (buffers, buffer views, accessors, nodes, scenes) and drops the rest.
#include "import_bounds.h"
#include "import_3ds.h"
#include "import_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// JSON.

struct JsonField;

struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    double num = 0;
    std::string str;
    std::vector<Json> items;       // array
    std::vector<JsonField> fields; // object

    const Json* get(std::string_view key) const;
    // A whole number member, or `fallback` when it is missing or no number.
    double number_of(std::string_view key, double fallback) const {
        const Json* v = get(key);
        return v && v->kind == number ? v->num : fallback;
    }
};

// An object's member (a pair would need Json complete inside Json).
struct JsonField {
    std::string key;
    Json value;
};

const Json* Json::get(std::string_view key) const {
    for (const JsonField& f : fields)
        if (f.key == key) return &f.value;
    return nullptr;
}

struct JsonReader {
    std::string_view text;
    size_t at = 0;
    std::string error;

    bool fail(const std::string& what) {
        if (error.empty()) error = "the JSON text " + what + " at byte " + std::to_string(at);
        return false;
    }
    void space() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool string(std::string& out) {
        ++at; // the opening quote
        while (at < text.size() && text[at] != '"') {
            if (text[at] == '\\') {
                if (++at >= text.size()) break;
                switch (text[at]) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    // Names the check compares are plain ASCII; any other
                    // character only has to be stepped over.
                    if (at + 4 >= text.size()) return fail("ends inside a string");
                    out += '?';
                    at += 4;
                    break;
                default:
                    out += text[at];
                }
                ++at;
                continue;
            }
            out += text[at++];
        }
        if (at >= text.size()) return fail("ends inside a string");
        ++at;
        return true;
    }
    // A value; with `keep`, an object keeps only the members it names (the
    // others are read and dropped at once).
    bool value(Json& out, int depth, bool (*keep)(std::string_view) = nullptr) {
        if (depth > IMPORT_MAX_JSON_NESTING)
            return fail("nests deeper than " + std::to_string(IMPORT_MAX_JSON_NESTING) + " levels");
        space();
        if (at >= text.size()) return fail("ends early");
        const char c = text[at];
        if (c == '{') {
            out.kind = Json::object;
            ++at;
            space();
            if (at < text.size() && text[at] == '}') return ++at, true;
            for (;;) {
                space();
                if (at >= text.size() || text[at] != '"') return fail("expects a member name");
                std::string key;
                if (!string(key)) return false;
                space();
                if (at >= text.size() || text[at] != ':') return fail("expects ':'");
                ++at;
                Json member;
                if (!value(member, depth + 1)) return false;
                if (!keep || keep(key)) out.fields.push_back({std::move(key), std::move(member)});
                space();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == '}') return ++at, true;
                return fail("expects ',' or '}'");
            }
        }
        if (c == '[') {
            out.kind = Json::array;
            ++at;
            space();
            if (at < text.size() && text[at] == ']') return ++at, true;
            for (;;) {
                out.items.emplace_back();
                if (!value(out.items.back(), depth + 1)) return false;
                space();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == ']') return ++at, true;
                return fail("expects ',' or ']'");
            }
        }
        if (c == '"') {
            out.kind = Json::string;
            return string(out.str);
        }
        if (text.compare(at, 4, "true") == 0 || text.compare(at, 5, "false") == 0) {
            out.kind = Json::boolean;
            at += text[at] == 't' ? 4 : 5;
            return true;
        }
        if (text.compare(at, 4, "null") == 0) {
            at += 4;
            return true;
        }
        const size_t start = at;
        while (at < text.size() && std::strchr("+-0123456789.eE", text[at]))
            ++at;
        if (at == start) return fail("holds an unexpected character");
        out.kind = Json::number;
        out.num = std::strtod(std::string(text.substr(start, at - start)).c_str(), nullptr);
        return true;
    }
};

// Members of a glTF's top level that the check reads; the others (images,
// materials, extensions, ...) are parsed and dropped at once, so a large
// JSON text costs little memory.
const char* const IMPORT_GLTF_KEPT_MEMBERS[] = {"buffers", "bufferViews", "accessors",
                                                "nodes",   "scenes",      "meshes"};

bool parse_gltf(std::string_view text, Json& root, std::string& error) {
    JsonReader r{text, 0, {}};
    r.space();
    if (r.at >= text.size() || text[r.at] != '{') {
        error = "the glTF file holds no JSON object";
        return false;
    }
    const auto kept = [](std::string_view key) {
        return std::find(std::begin(IMPORT_GLTF_KEPT_MEMBERS), std::end(IMPORT_GLTF_KEPT_MEMBERS),
                         key) != std::end(IMPORT_GLTF_KEPT_MEMBERS);
    };
    if (r.value(root, 0, kept)) return true;
    error = r.error;
    return false;
}

// ---------------------------------------------------------------------------
// glTF.

uint32_t u32_at(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A count a file declares, as a message shows it: whole below 10^15, in
// powers of ten above (a declared count may be any number, infinity too).
std::string count_text(double n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, std::fabs(n) < 1e15 ? "%.0f" : "%.3g", n);
    return buf;
}

std::string bytes_text(double n) {
    return count_text(n) + " bytes";
}

const Json* array_member(const Json& root, std::string_view key) {
    const Json* v = root.get(key);
    return v && v->kind == Json::array ? v : nullptr;
}

// A word of a model's text as it may be shown in a message: bytes outside
// printable ASCII become '?'.
std::string keyword(std::string_view word) {
    std::string shown(word);
    for (char& c : shown)
        if (c < 0x21 || c > 0x7E) c = '?';
    return shown;
}

// The bytes a buffer's data really holds: the binary chunk, a data: URI or
// a file below the model's folder; negative when unknown (the importer
// reports a missing file itself). A file the buffer names outside the
// folder, or one that cannot be read, leaves `error` with the reason.
double buffer_bytes(const Json& buffer, size_t index, double bin_chunk, const ImportFolder* folder,
                    std::string& error) {
    const Json* uri = buffer.get("uri");
    if (!uri || uri->kind != Json::string) return index == 0 ? bin_chunk : -1;
    if (uri->str.rfind("data:", 0) == 0) {
        const size_t comma = uri->str.find(',');
        if (comma == std::string::npos) return 0;
        const bool base64 = comma >= 7 && uri->str.compare(comma - 7, 7, ";base64") == 0;
        const double payload = double(uri->str.size() - comma - 1);
        return base64 ? payload * 3 / 4 : payload;
    }
    const std::string named =
        "buffer " + std::to_string(index) + "'s file \"" + keyword(uri->str.substr(0, 200)) + "\"";
    if (import_name_leaves_folder(uri->str)) {
        error = named + " lies outside the model's folder; only files below it are read";
        return -1;
    }
    if (!folder) return -1;
    uint64_t size = 0;
    std::string why;
    switch (folder->size_of(uri->str, size, why)) {
    case ImportOpenResult::opened:
        return double(size);
    case ImportOpenResult::missing:
        return -1;
    case ImportOpenResult::outside:
        error =
            named + " lies outside the model's folder (" + why + "); only files below it are read";
        return -1;
    case ImportOpenResult::output:
    case ImportOpenResult::failed:
        error = named + " cannot be read: " + why;
        return -1;
    }
    return -1;
}

int component_bytes(double type) {
    switch (int(type)) {
    case 5120:
    case 5121:
        return 1;
    case 5122:
    case 5123:
        return 2;
    case 5125:
    case 5126:
        return 4;
    default:
        return 0;
    }
}

int component_count(const Json* type) {
    if (!type || type->kind != Json::string) return 0;
    static const std::pair<const char*, int> types[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3},
                                                        {"VEC4", 4},   {"MAT2", 4}, {"MAT3", 9},
                                                        {"MAT4", 16}};
    for (const auto& [name, n] : types)
        if (type->str == name) return n;
    return 0;
}

// The most elements an accessor without a buffer view (read as zeros) may
// declare: the engine's own limit per array, four times over.
constexpr double IMPORT_MAX_ZERO_ELEMENTS = 4.0 * 500001;

std::string check_gltf(const Json& root, double bin_chunk, const ImportFolder* folder) {
    std::vector<double> buffer_lengths;
    if (const Json* buffers = array_member(root, "buffers")) {
        for (size_t i = 0; i < buffers->items.size(); ++i) {
            const Json& b = buffers->items[i];
            const double declared = b.number_of("byteLength", 0);
            std::string refused;
            const double real = buffer_bytes(b, i, bin_chunk, folder, refused);
            if (!refused.empty()) return refused;
            if (!(declared >= 0) || (real >= 0 && declared > real + 3))
                return "buffer " + std::to_string(i) + " declares " + bytes_text(declared) +
                       ", its data holds " + bytes_text(std::max(real, 0.0));
            buffer_lengths.push_back(declared);
        }
    }
    std::vector<double> view_lengths;
    if (const Json* views = array_member(root, "bufferViews")) {
        for (size_t i = 0; i < views->items.size(); ++i) {
            const Json& v = views->items[i];
            const double buffer = v.number_of("buffer", -1);
            const double offset = v.number_of("byteOffset", 0);
            const double length = v.number_of("byteLength", 0);
            if (!(buffer >= 0 && buffer < double(buffer_lengths.size())))
                return "buffer view " + std::to_string(i) + " names no buffer";
            if (!(offset >= 0 && length >= 0) || offset + length > buffer_lengths[size_t(buffer)])
                return "buffer view " + std::to_string(i) + " declares " +
                       bytes_text(offset + length) + " of buffer " +
                       std::to_string(size_t(buffer)) + ", which holds " +
                       bytes_text(buffer_lengths[size_t(buffer)]);
            view_lengths.push_back(length);
        }
    }
    if (const Json* accessors = array_member(root, "accessors")) {
        for (size_t i = 0; i < accessors->items.size(); ++i) {
            const Json& a = accessors->items[i];
            const double count = a.number_of("count", 0);
            const double element =
                component_bytes(a.number_of("componentType", 0)) * component_count(a.get("type"));
            const double view = a.number_of("bufferView", -1);
            const std::string name = "accessor " + std::to_string(i);
            if (!(count >= 0)) return name + " declares a negative count";
            if (view < 0) {
                if (count > IMPORT_MAX_ZERO_ELEMENTS)
                    return name + " declares " + count_text(count) +
                           " elements without data, more than the limit of " +
                           std::to_string(uint64_t(IMPORT_MAX_ZERO_ELEMENTS));
                continue;
            }
            if (view >= double(view_lengths.size())) return name + " names no buffer view";
            const double offset = a.number_of("byteOffset", 0);
            const double stride =
                root.get("bufferViews")->items[size_t(view)].number_of("byteStride", 0);
            const double needed =
                count == 0 ? 0 : offset + (count - 1) * std::max(stride, element) + element;
            if (!(offset >= 0) || needed > view_lengths[size_t(view)])
                return name + " declares " + bytes_text(needed) + " of buffer view " +
                       std::to_string(size_t(view)) + ", which holds " +
                       bytes_text(view_lengths[size_t(view)]);
        }
    }
    // The node hierarchy: one parent per node, no cycle, bounded depth.
    const Json* nodes = array_member(root, "nodes");
    if (!nodes) return {};
    const size_t n = nodes->items.size();
    std::vector<int64_t> parent(n, -1);
    std::vector<std::vector<size_t>> children(n);
    for (size_t i = 0; i < n; ++i) {
        const Json* list = nodes->items[i].get("children");
        if (!list || list->kind != Json::array) continue;
        for (const Json& c : list->items) {
            if (c.kind != Json::number || !(c.num >= 0) || c.num >= double(n))
                return "node " + std::to_string(i) + " names a child that is no node";
            const size_t child = size_t(c.num);
            if (parent[child] >= 0 || child == i)
                return "node " + std::to_string(child) + " has more than one parent";
            parent[child] = int64_t(i);
            children[i].push_back(child);
        }
    }
    std::vector<int> depth(n, 0);
    std::vector<size_t> stack;
    size_t reached = 0;
    for (size_t i = 0; i < n; ++i) {
        if (parent[i] >= 0) continue;
        depth[i] = 1;
        stack.push_back(i);
        while (!stack.empty()) {
            const size_t at = stack.back();
            stack.pop_back();
            ++reached;
            if (depth[at] > IMPORT_MAX_NODE_DEPTH)
                return "the node hierarchy is deeper than the limit of " +
                       std::to_string(IMPORT_MAX_NODE_DEPTH) + " levels";
            for (size_t c : children[at]) {
                depth[c] = depth[at] + 1;
                stack.push_back(c);
            }
        }
    }
    if (reached < n) return "the node hierarchy holds a cycle";
    return {};
}

std::string check_glb(const unsigned char* p, size_t size, const ImportFolder* folder) {
    if (size < 20) return "the binary glTF file ends inside its header";
    const uint32_t declared = u32_at(p + 8);
    if (declared > size)
        return "the binary glTF file declares " + bytes_text(declared) + ", it holds " +
               bytes_text(double(size));
    const uint32_t json_length = u32_at(p + 12);
    if (u32_at(p + 16) != 0x4E4F534Au) return "the binary glTF file's first chunk is not JSON";
    if (json_length > size - 20)
        return "the binary glTF file's JSON chunk declares " + bytes_text(json_length) +
               ", the file holds " + bytes_text(double(size - 20)) + " after its header";
    double bin = -1;
    const size_t next = 20 + size_t(json_length) + (4 - json_length % 4) % 4;
    if (next + 8 <= size) {
        const uint32_t bin_length = u32_at(p + next);
        if (bin_length > size - next - 8)
            return "the binary glTF file's binary chunk declares " + bytes_text(bin_length) +
                   ", the file holds " + bytes_text(double(size - next - 8)) + " after its header";
        bin = bin_length;
    }
    Json root;
    std::string error;
    if (!parse_gltf(std::string_view(reinterpret_cast<const char*>(p + 20), json_length), root,
                    error))
        return error;
    return check_gltf(root, bin, folder);
}

// ---------------------------------------------------------------------------
// PLY: every element row takes at least one byte (binary) or two (text).

// Whether the word at `at` is end_header itself: the importer library's
// reader takes it only when a space, a tab, a line's end, a form feed or a
// NUL byte follows (or the file ends there).
bool is_end_header(std::string_view text, size_t at) {
    if (text.compare(at, 10, "end_header") != 0) return false;
    if (at + 10 == text.size()) return true;
    const char next = text[at + 10];
    return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '\f' ||
           next == '\0';
}

// Where the header's end_header line starts: the first line whose first word
// (after spaces or tabs) is end_header; npos when no line holds it. `glued`
// gets where the first line whose first word only begins with it starts
// (npos when none does).
size_t ply_header_end(std::string_view text, size_t& glued) {
    glued = std::string_view::npos;
    // Lines end at a line feed or a carriage return: files written with
    // carriage returns alone are read by the importer library too.
    for (size_t line = text.find_first_of("\r\n"); line != std::string_view::npos;
         line = text.find_first_of("\r\n", line + 1)) {
        const size_t word = text.find_first_not_of(" \t", line + 1);
        if (word == std::string_view::npos) break;
        if (is_end_header(text, word)) return word;
        if (glued == std::string_view::npos && text.compare(word, 10, "end_header") == 0)
            glued = word;
    }
    return std::string_view::npos;
}

std::string check_ply(const char* p, size_t size) {
    const std::string_view text(p, size);
    if (text.rfind("ply", 0) != 0) return {};
    // The importer library's reader never stops looking for the header's
    // end in a file that lacks it, and it finds the end only as a line's
    // first word: an end_header in the middle of a line, or glued to the
    // word after it (end_headercomment), keeps it looking.
    size_t glued;
    const size_t end = ply_header_end(text, glued);
    if (end == std::string_view::npos && glued != std::string_view::npos) {
        const size_t word_end = std::min(text.find_first_of(" \t\r\n", glued), text.size());
        const size_t line =
            size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(glued), '\n')) + 1;
        return "the PLY file's header has no end_header line: line " + std::to_string(line) +
               " begins with " +
               keyword(text.substr(glued, std::min<size_t>(word_end - glued, 40))) +
               ", not the word end_header";
    }
    if (end == std::string_view::npos) return "the PLY file's header has no end_header line";
    const bool ascii = text.substr(0, end).find("format ascii") != std::string_view::npos;
    const double room = double(size - end);
    size_t at = 0;
    double rows = 0;
    // An element declared again with more rows than the first time is
    // refused: the importer library's reader then frees memory it does not
    // own (found by fuzzing), and no writer repeats an element.
    std::vector<std::pair<std::string_view, double>> declared;
    while ((at = text.find("element ", at)) != std::string_view::npos && at < end) {
        at += 8;
        if (text[at - 9] != '\n' && text[at - 9] != '\r') continue; // not a line's first word
        const size_t space = text.find(' ', at);
        if (space == std::string_view::npos || space > end) break;
        const std::string_view name = text.substr(at, space - at);
        const double count = std::strtod(std::string(text.substr(space + 1, 24)).c_str(), nullptr);
        for (const auto& [first_name, first_count] : declared)
            if (first_name == name && count > first_count)
                return "the PLY file declares its element " + keyword(name.substr(0, 40)) +
                       " again with " + count_text(count) + " rows, more than the " +
                       count_text(first_count) + " it first declared";
        declared.emplace_back(name, count);
        rows += count;
    }
    if (rows * (ascii ? 2 : 1) > room)
        return "the PLY file declares " + count_text(rows) + " element rows, more than its " +
               bytes_text(room) + " of data can hold";
    return {};
}

// OBJ: material statements belong in the .mtl file. In memory, the
// importer library reads the model itself as its material file when the
// one mtllib names cannot be opened, and its material reader writes through
// a null material when a texture statement (map_Kd, bump, disp, norm, ...)
// or a lone `a` comes before any newmtl (found by fuzzing). A file written
// by a modelling program never holds one.
//
// The kind of material statement a line that begins with `word` holds, as
// that reader tells them apart: nullptr when none.
const char* material_statement(std::string_view word) {
    const auto begins = [&](std::string_view name) {
        // The first letter as written, the others in either case.
        if (word.size() < name.size() || word[0] != name[0]) return false;
        for (size_t i = 1; i < name.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(word[i])) != name[i]) return false;
        return true;
    };
    if (word.rfind("map_", 0) == 0 && word.size() > 4 && static_cast<unsigned char>(word[4]) > 0x20)
        return "a texture statement";
    if (begins("bump") || begins("disp") || begins("norm")) return "a texture statement";
    if (word[0] == 'a' && (word.size() == 1 || !std::isalpha(static_cast<unsigned char>(word[1]))))
        return "a statement";
    return nullptr;
}

// The OBJ text as the importer library reads it: a file that begins with a
// byte order mark of UTF-16 or UTF-32 is converted first (here: each unit's
// low byte, which keeps every ASCII word as it is), a UTF-8 mark is dropped.
std::string_view obj_text(std::string_view raw, std::string& storage) {
    if (raw.rfind("\xEF\xBB\xBF", 0) == 0) return raw.substr(3);
    // A mark, the bytes of a unit and where its low byte lies.
    static const struct {
        std::string_view mark;
        size_t unit, low;
    } wide[] = {{{"\xFF\xFE\0\0", 4}, 4, 0},
                {{"\0\0\xFE\xFF", 4}, 4, 3},
                {"\xFF\xFE", 2, 0},
                {"\xFE\xFF", 2, 1}};
    for (const auto& w : wide) {
        if (raw.rfind(w.mark, 0) != 0) continue;
        storage.clear();
        for (size_t i = w.unit; i + w.unit <= raw.size(); i += w.unit)
            storage += raw[i + w.low];
        return storage;
    }
    return raw;
}

std::string check_obj(std::string_view raw) {
    std::string storage;
    const std::string_view text = obj_text(raw, storage);
    // The material reader ends a line at a carriage return, a form feed or a
    // NUL byte as at a newline, and skips spaces and control bytes before a
    // statement's word.
    const auto line_end = [](char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; };
    for (size_t at = 0; at < text.size();) {
        size_t word = at;
        while (word < text.size() && static_cast<unsigned char>(text[word]) <= 0x20)
            ++word;
        if (word == text.size()) break;
        size_t end = word;
        while (end < text.size() && !line_end(text[end]))
            ++end;
        const std::string_view row = text.substr(word, end - word);
        if (const char* kind = material_statement(row)) {
            size_t shown = 0;
            while (shown < row.size() && shown < 40 &&
                   static_cast<unsigned char>(row[shown]) > 0x20)
                ++shown;
            const size_t number =
                size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(word), '\n')) + 1;
            return "line " + std::to_string(number) + " of the OBJ file holds " + kind +
                   " of a material file (" + keyword(row.substr(0, shown)) +
                   "); it belongs in the .mtl file that mtllib names";
        }
        at = end;
    }
    return {};
}

// The triangles a glTF's mesh primitives declare: a third of a triangle
// list's indices (or vertices), two fewer than a strip's or fan's.
int64_t declared_triangles(const Json& root) {
    const Json* meshes = array_member(root, "meshes");
    const Json* accessors = array_member(root, "accessors");
    if (!meshes || !accessors) return 0;
    const auto count_of = [&](const Json* index) -> int64_t {
        if (!index || index->kind != Json::number || !(index->num >= 0) ||
            index->num >= double(accessors->items.size()))
            return 0;
        const double n = accessors->items[size_t(index->num)].number_of("count", 0);
        return n > 0 && n < 1e15 ? int64_t(n) : 0;
    };
    int64_t total = 0;
    for (const Json& mesh : meshes->items) {
        const Json* primitives = array_member(mesh, "primitives");
        if (!primitives) continue;
        for (const Json& primitive : primitives->items) {
            const double mode = primitive.number_of("mode", 4);
            const Json* attributes = primitive.get("attributes");
            const int64_t n = primitive.get("indices")
                                  ? count_of(primitive.get("indices"))
                                  : count_of(attributes ? attributes->get("POSITION") : nullptr);
            if (mode == 4) total += n / 3;
            if (mode == 5 || mode == 6) total += std::max<int64_t>(n - 2, 0);
        }
    }
    return total;
}

} // namespace

int64_t import_gltf_declared_triangles(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::string_view text(reinterpret_cast<const char*>(p), size);
    if (size >= 20 && std::memcmp(p, "glTF", 4) == 0 && u32_at(p + 16) == 0x4E4F534Au &&
        u32_at(p + 12) <= size - 20)
        text = text.substr(20, u32_at(p + 12));
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{') return -1;
    Json root;
    std::string error;
    if (!parse_gltf(text, root, error)) return -1;
    return declared_triangles(root);
}

std::string import_check_declared(const void* data, size_t size, const std::string& ext,
                                  const ImportFolder* folder) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (size >= 4 && std::memcmp(p, "glTF", 4) == 0) return check_glb(p, size, folder);
    if (ext == "gltf") {
        Json root;
        std::string error;
        if (!parse_gltf(std::string_view(reinterpret_cast<const char*>(p), size), root, error))
            return error;
        return check_gltf(root, -1, folder);
    }
    if (size >= 3 && std::memcmp(p, "ply", 3) == 0)
        return check_ply(reinterpret_cast<const char*>(p), size);
    if (import_is_3ds(p, size)) return import_check_3ds(p, size);
    // The importer library takes a file for OBJ by its content too, whatever
    // its name: one with an mtllib statement is checked as OBJ.
    const std::string_view text(reinterpret_cast<const char*>(p), size);
    if (ext == "obj" || text.find("mtllib") != std::string_view::npos) return check_obj(text);
    return {};
}

bool import_decode_data_uri(const std::string& uri, std::string& bytes, std::string& media) {
    if (uri.rfind("data:", 0) != 0) return false;
    const size_t comma = uri.find(',');
    if (comma == std::string::npos) return false;
    std::string head = uri.substr(5, comma - 5);
    const bool base64 = head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0;
    if (base64) head.resize(head.size() - 7);
    media = head.substr(0, head.find(';'));
    bytes.clear();
    if (!base64) {
        for (size_t i = comma + 1; i < uri.size(); ++i) {
            if (uri[i] == '%') {
                if (i + 2 >= uri.size() || !std::isxdigit(static_cast<unsigned char>(uri[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(uri[i + 2])))
                    return false;
                bytes += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                bytes += uri[i];
            }
        }
        return true;
    }
    static const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t acc = 0;
    int bits = 0;
    size_t padding = 0, symbols = 0;
    for (size_t i = comma + 1; i < uri.size(); ++i) {
        const char c = uri[i];
        if (c == '=') {
            ++padding;
            continue;
        }
        const size_t v = alphabet.find(c);
        if (v == std::string_view::npos || padding > 0) return false;
        ++symbols;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += char((acc >> bits) & 0xFF);
        }
    }
    return padding <= 2 && (symbols + padding) % 4 == 0 && !bytes.empty();
}
