// Scene configuration text: the editable settings of a loaded scene (camera
// lens, materials, object drawing and particles, lights) as lines of
// "key=value" text addressed by record name, so a demo maker can tune a
// scene without rewriting its scene file.
//
// Writing: comment lines explain the codes; blend and pass numbers are not
// copied but suggested from the bound texture's depth and the material's
// transparency. Floats have exactly 4 decimals, lines end with CR LF. A
// record is written under its name, or as "#N" where its name would not
// lead back to it (no name, or a name a later record also has), so the
// text reads back into the records it came from.
//
// Reading: a line is a camera setting (camerafov=NUMBER) or
// KIND(NAME).KEY=VALUE, the name running to the first ")." so that names
// holding '.' read back. A line addresses the last record of that name, or
// record N when the name is "#N" and no record has that name (unnamed light
// slots have no other address). Every value is read strictly: a number is
// the whole value, a colour or vector exactly three numbers, a flag 0 or 1.
// A line that would change nothing (an unknown setting, record name or key,
// a value that is no number) is an error naming the line, and a text with
// an error changes nothing at all.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Writing.

struct ConfigWriter {
    std::string out;

    void line(std::string_view text) {
        out.append(text);
        out.append("\r\n");
    }
    // "head=value" with the value already formatted.
    void entry(std::string_view head, std::string_view value) {
        out.append(head);
        out.push_back('=');
        out.append(value);
        out.append("\r\n");
    }
};

std::string fixed4(float value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof(buf), static_cast<double>(value),
                                      std::chars_format::fixed, 4);
    return std::string(buf, result.ptr);
}

std::string rgb(float r, float g, float b) {
    return fixed4(r) + "," + fixed4(g) + "," + fixed4(b);
}
std::string rgb(const _VXL_RGB& c) {
    return rgb(c.r, c.g, c.b);
}
std::string xyz(const _VXL_VECTOR& v) {
    return rgb(v.x, v.y, v.z);
}

// Flags are written as 0 or 1 so that any true byte reads back as true.
std::string flag(vxl_flag f) {
    return f ? "1" : "0";
}

std::string whole(int64_t value) {
    return std::to_string(value);
}

// The suggested settings of a material: 0 for an opaque RGB texture
// (transparency exactly 0), 1 for a transparent RGB one (transparency above
// 0), 2 for an RGBA texture; -1 for none, which includes an RGB texture
// whose transparency is negative or not a number.
int suggestion(const _VXL_MATERIAL& m) {
    if (m.texture_bits == 24) {
        if (m.transparency == 0.0f) return 0;
        return m.transparency > 0.0f ? 1 : -1;
    }
    if (m.texture_bits == 32) return 2;
    return -1;
}

void write_material(ConfigWriter& w, const _VXL_MATERIAL& m, const std::string& address) {
    const std::string p = "material(" + address + ").";
    w.entry(p + "texturename", m.texturename.view());
    w.entry(p + "transparency", fixed4(m.transparency));
    w.entry(p + "utile", fixed4(m.utile));
    w.entry(p + "vtile", fixed4(m.vtile));
    w.entry(p + "textured", flag(m.textured));
    w.entry(p + "ambient", rgb(m.ambient));
    w.entry(p + "diffuse", rgb(m.diffuse));
    w.entry(p + "specular", rgb(m.specular));
    w.entry(p + "shine", whole(m.shine));
    w.entry(p + "envmap", flag(m.envmap));
    w.entry(p + "envmaptexture", m.envmaptexture.view());
    w.entry(p + "magtype", whole(m.magtype));
    w.entry(p + "receivelight", flag(m.receivelight));
    w.entry(p + "depthtest", whole(m.depthtest));
    w.entry(p + "alphatest", fixed4(m.alphatest));
    w.entry(p + "texturewrap", whole(m.texturewrap));
    w.entry(p + "constantalpha", fixed4(m.constantalpha));
    w.entry(p + "flaresize", fixed4(m.flaresize));
    const int blend = suggestion(m);
    if (blend >= 0) w.entry(p + "blend", whole(blend));
    w.line("#");
}

void write_object(ConfigWriter& w, const _VXL_SCENE& scene, const _VXL_OBJECT& o,
                  const std::string& address) {
    const std::string p = "object(" + address + ").";
    const _VXL_PARTICLEDATA& pd = o.particle;
    w.entry(p + "material", whole(o.material));
    w.entry(p + "rendermode", whole(o.rendermode));
    w.entry(p + "visible", flag(o.visible));
    w.entry(p + "particleenabled", flag(pd.particleenabled));
    w.entry(p + "deltavector", xyz(pd.deltavector));
    w.entry(p + "deltavectorspread", xyz(pd.deltavectorspread));
    w.entry(p + "color", rgb(pd.color));
    w.entry(p + "colorspread", rgb(pd.colorspread));
    w.entry(p + "colorattrib", whole(pd.colorattrib));
    w.entry(p + "power", fixed4(pd.power));
    w.entry(p + "deltapower", fixed4(pd.deltapower));
    w.entry(p + "newparticle", whole(pd.newparticle));
    w.entry(p + "particletexture", pd.particletexture.view());
    w.entry(p + "size", fixed4(pd.size));
    // The pass suggestion needs the object's material; an index outside the
    // scene's materials gets none.
    if (scene.materials && o.material >= 0 && o.material < scene.material_count) {
        const _VXL_MATERIAL& m = scene.materials[o.material];
        static const char* const notes[] = {
            "#standard texture :", "#transparent material :", "#alpha channel texture :"};
        const int pass = suggestion(m);
        if (pass >= 0) {
            w.entry(p + "passno", whole(pass));
            w.line(notes[pass] + m.texturename.str());
        }
    }
    w.entry(p + "backfacecull", flag(o.backfacecull));
    w.line("#");
}

void write_light(ConfigWriter& w, const _VXL_LIGHT& l, const std::string& address) {
    const std::string p = "light(" + address + ").";
    w.entry(p + "enabled", flag(l.enabled));
    w.entry(p + "pos", xyz(l.pos));
    w.entry(p + "ambient", rgb(l.ambient));
    w.entry(p + "diffuse", rgb(l.diffuse));
    w.entry(p + "specular", rgb(l.specular));
    w.line("#");
}

// ---------------------------------------------------------------------------
// Reading.

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The longest decimal number at the start of `s` (after blanks): optional
// sign, digits with an optional fraction, optional exponent. Empty when
// there is none.
std::string_view number_prefix(std::string_view s) {
    size_t start = 0;
    while (start < s.size() && blank(s[start]))
        ++start;
    size_t i = start;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return {};
    size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                ++j;
            end = j;
        }
    }
    return s.substr(start, end - start);
}

// Parses optional sign and decimal digits filling all of `s`, into a 32-bit
// value. False when `s` holds anything else or the value does not fit.
bool parse_int32(std::string_view s, int32_t& value) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    int64_t magnitude = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > INT64_C(2147483648)) return false;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Strict integer: the whole value, blanks around it allowed.
bool strict_int(std::string_view s, int32_t& value) {
    return parse_int32(trimmed(s), value);
}

// Strict float: the whole value (blanks around it allowed) is one decimal
// number that a float holds.
bool strict_float(std::string_view s, float& value) {
    s = trimmed(s);
    const std::string_view n = number_prefix(s);
    if (n.empty() || n.size() != s.size()) return false;
    const std::string_view digits = n[0] == '+' ? n.substr(1) : n;
    float v = 0.0f;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
        !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool strict_flag(std::string_view s, vxl_flag& value) {
    s = trimmed(s);
    if (s != "0" && s != "1") return false;
    value = s == "1";
    return true;
}

// Three numbers separated by commas: a colour or a vector.
bool strict_triple(std::string_view s, float& a, float& b, float& c) {
    const size_t c1 = s.find(',');
    if (c1 == std::string_view::npos) return false;
    const size_t c2 = s.find(',', c1 + 1);
    if (c2 == std::string_view::npos || s.find(',', c2 + 1) != std::string_view::npos) return false;
    float x, y, z;
    if (!strict_float(s.substr(0, c1), x) || !strict_float(s.substr(c1 + 1, c2 - c1 - 1), y) ||
        !strict_float(s.substr(c2 + 1), z))
        return false;
    a = x, b = y, c = z;
    return true;
}

// The parts of one record line: KIND(NAME).KEY=VALUE. The name runs to the
// first ")." so that names holding '.', '(' or '=' (which the writer writes
// as they are) read back.
struct RecordLine {
    std::string_view kind;
    std::string_view name;
    std::string_view key;
    std::string_view value;
};

// The record a name addresses: the last one with that name, else "#N" for
// record N (unnamed light slots have no other address); -1 for none.
template <typename Record>
int32_t find_record(const Record* records, int32_t count, std::string_view name) {
    for (int32_t i = count - 1; i >= 0; --i)
        if (records[i].name.view() == name) return i;
    int32_t index = -1;
    if (name.size() > 1 && name[0] == '#' && parse_int32(name.substr(1), index) && index >= 0 &&
        index < count)
        return index;
    return -1;
}

// How the text addresses record i so that reading it back finds that
// record: its name when the name leads there, else "#i" (an unnamed record,
// or one whose name a later record also has).
template <typename Record>
std::string record_address(const Record* records, int32_t count, int32_t i) {
    const std::string name = records[i].name.str();
    if (!name.empty() && find_record(records, count, name) == i) return name;
    const std::string index = "#" + std::to_string(i);
    return find_record(records, count, index) == i ? index : name;
}

struct ApplyState {
    _VXL_SCENE& scene;
    int line_number = 0;
    LoadError* error = nullptr;

    // Every faulty line ends the reading with this error.
    bool fail(const std::string& detail) {
        if (error) *error = LoadError{RUNTIME_ERROR_INVALID_NUMBER, {}, line_number, 0, detail};
        return false;
    }
};

// A value of one key, read strictly into its field.
struct FieldSetter {
    ApplyState& st;
    const RecordLine& r;

    bool bad(const char* what) {
        return st.fail("the value \"" + sys_shown_word(r.value) + "\" of " + std::string(r.kind) +
                       "(" + sys_shown_word(r.name) + ")." + sys_shown_word(r.key) + " is not " +
                       what);
    }
    bool number(float& field) { return strict_float(r.value, field) || bad("a number"); }
    bool whole(int32_t& field) { return strict_int(r.value, field) || bad("a whole number"); }
    // A byte field: a whole number, its low byte kept.
    bool byte(uint8_t& field) {
        int32_t v = 0;
        if (!strict_int(r.value, v)) return bad("a whole number");
        field = static_cast<uint8_t>(v);
        return true;
    }
    bool flag(vxl_flag& field) { return strict_flag(r.value, field) || bad("0 or 1"); }
    bool rgb(_VXL_RGB& field) {
        return strict_triple(r.value, field.r, field.g, field.b) || bad("three numbers");
    }
    bool xyz(_VXL_VECTOR& field) {
        return strict_triple(r.value, field.x, field.y, field.z) || bad("three numbers");
    }
    bool unknown_key() {
        return st.fail(std::string(r.kind) + "(" + sys_shown_word(r.name) + ") has no key \"" +
                       sys_shown_word(r.key) + "\"");
    }
};

bool apply_material(ApplyState& st, _VXL_MATERIAL& m, const RecordLine& r) {
    FieldSetter set{st, r};
    const std::string_view k = r.key;
    if (k == "texturename") {
        m.texturename.set(r.value);
        return true;
    }
    if (k == "envmaptexture") {
        m.envmaptexture.set(r.value);
        return true;
    }
    if (k == "transparency") return set.number(m.transparency);
    if (k == "utile") return set.number(m.utile);
    if (k == "vtile") return set.number(m.vtile);
    if (k == "alphatest") return set.number(m.alphatest);
    if (k == "constantalpha") return set.number(m.constantalpha);
    if (k == "flaresize") return set.number(m.flaresize);
    if (k == "textured") return set.flag(m.textured);
    if (k == "envmap") return set.flag(m.envmap);
    if (k == "receivelight") return set.flag(m.receivelight);
    if (k == "ambient") return set.rgb(m.ambient);
    if (k == "diffuse") return set.rgb(m.diffuse);
    if (k == "specular") return set.rgb(m.specular);
    if (k == "shine") return set.whole(m.shine);
    if (k == "magtype") return set.whole(m.magtype);
    if (k == "depthtest") return set.byte(m.depthtest);
    if (k == "texturewrap") return set.byte(m.texturewrap);
    if (k == "blend") return set.byte(m.blend);
    return set.unknown_key();
}

bool apply_light(ApplyState& st, _VXL_LIGHT& l, const RecordLine& r) {
    FieldSetter set{st, r};
    const std::string_view k = r.key;
    if (k == "enabled") return set.flag(l.enabled);
    if (k == "pos") return set.xyz(l.pos);
    if (k == "ambient") return set.rgb(l.ambient);
    if (k == "diffuse") return set.rgb(l.diffuse);
    if (k == "specular") return set.rgb(l.specular);
    return set.unknown_key();
}

bool apply_object(ApplyState& st, _VXL_OBJECT& o, const RecordLine& r) {
    FieldSetter set{st, r};
    const std::string_view k = r.key;
    _VXL_PARTICLEDATA& pd = o.particle;
    if (k == "material") {
        int32_t value = 0;
        if (!set.whole(value)) return false;
        // Drawing indexes the materials with this value: an index the scene
        // does not have is refused.
        if (value < 0 || value >= st.scene.material_count)
            return st.fail("object(" + sys_shown_word(r.name) + ").material " +
                           std::to_string(value) + " is not a material of the scene");
        o.material = value;
        return true;
    }
    if (k == "particletexture") {
        pd.particletexture.set(r.value);
        return true;
    }
    if (k == "rendermode") return set.byte(o.rendermode);
    if (k == "passno") return set.whole(o.passno);
    if (k == "colorattrib") return set.byte(pd.colorattrib);
    if (k == "newparticle") return set.whole(pd.newparticle);
    if (k == "visible") return set.flag(o.visible);
    if (k == "backfacecull") return set.flag(o.backfacecull);
    if (k == "particleenabled") return set.flag(pd.particleenabled);
    if (k == "deltavector") return set.xyz(pd.deltavector);
    if (k == "deltavectorspread") return set.xyz(pd.deltavectorspread);
    if (k == "color") return set.rgb(pd.color);
    if (k == "colorspread") return set.rgb(pd.colorspread);
    if (k == "power") return set.number(pd.power);
    if (k == "deltapower") return set.number(pd.deltapower);
    if (k == "size") return set.number(pd.size);
    return set.unknown_key();
}

// False when the line ends the reading (error set): every line that is not
// empty or a comment must change a setting the scene has.
bool apply_line(ApplyState& st, std::string_view line) {
    if (trimmed(line).empty() || line[0] == '#') return true;
    const size_t head_end = line.find_first_of("=(.");
    const std::string_view head = line.substr(0, head_end);
    const size_t eq = line.find('=');
    _VXL_SCENE& scene = st.scene;
    if (head == "camerafov" || head == "cameranear" || head == "camerafar") {
        float& field = head == "camerafov"    ? scene.camerafov
                       : head == "cameranear" ? scene.cameranear
                                              : scene.camerafar;
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
        if (eq == std::string_view::npos || !strict_float(value, field))
            return st.fail("the value \"" + sys_shown_word(value) + "\" of " + std::string(head) +
                           " is not a number");
        return true;
    }
    if (head != "material" && head != "object" && head != "light")
        return st.fail("\"" + sys_shown_word(line) +
                       "\" is no setting: expected camerafov, cameranear, camerafar, "
                       "material(NAME).KEY, object(NAME).KEY or light(NAME).KEY");
    const size_t close = line.find(").", head_end);
    const size_t value_at = close == std::string_view::npos ? close : line.find('=', close);
    if (head_end == std::string_view::npos || line[head_end] != '(' ||
        close == std::string_view::npos || value_at == std::string_view::npos)
        return st.fail("expected " + std::string(head) + "(NAME).KEY=VALUE");
    const RecordLine r{head, line.substr(head_end + 1, close - head_end - 1),
                       line.substr(close + 2, value_at - close - 2), line.substr(value_at + 1)};
    const auto no_record = [&](const char* what) {
        return st.fail("no " + std::string(what) + " is named \"" + sys_shown_word(r.name) +
                       "\" (#N addresses record N)");
    };
    if (head == "material") {
        const int32_t i =
            scene.materials ? find_record(scene.materials, scene.material_count, r.name) : -1;
        return i < 0 ? no_record("material") : apply_material(st, scene.materials[i], r);
    }
    if (head == "object") {
        const int32_t i =
            scene.objects ? find_record(scene.objects, scene.object_count, r.name) : -1;
        return i < 0 ? no_record("object") : apply_object(st, scene.objects[i], r);
    }
    const int32_t i = find_record(scene.lights, VXL_LIGHT_COUNT, r.name);
    return i < 0 ? no_record("light") : apply_light(st, scene.lights[i], r);
}

// As preparation counts it: from 0 up to the highest passno.
void update_max_passno(_VXL_SCENE& scene) {
    int32_t highest = 0;
    if (scene.objects)
        for (int32_t i = 0; i < scene.object_count; ++i)
            if (scene.objects[i].passno > highest) highest = scene.objects[i].passno;
    scene.max_passno = highest;
}

} // namespace

std::string vxl_config_text(const _VXL_SCENE& scene) {
    ConfigWriter w;
    w.line("# Vexel config file");
    w.line("#");
    w.entry("camerafov", fixed4(scene.camerafov));
    w.entry("cameranear", fixed4(scene.cameranear));
    w.entry("camerafar", fixed4(scene.camerafar));
    w.line("#");
    w.line("# Material Info");
    w.line("# ");
    w.line("#                  Texture min/mag filters:");
    w.line("# 0 - NEAREST, 1 - LINEAR, 2 - MIPMAP_NEAREST, 3 - MIPMAP_LINEAR (default)");
    w.line("# ");
    w.line("# Depthtest : 0 -R/W ; 1 -R ; 2 -W ; 3 -N/A");
    w.line("# Alphatest : 0 -N/A ; 0..1 -alpha testing value");
    w.line("# Blend     : 0 -NO  ; 1 -ONE/ONE ; 2 -ALPHA ; 3 -1-ALPHA");
    w.line("# ");
    if (scene.materials)
        for (int32_t i = 0; i < scene.material_count; ++i)
            write_material(w, scene.materials[i],
                           record_address(scene.materials, scene.material_count, i));
    w.line("# Object Info");
    if (scene.objects)
        for (int32_t i = 0; i < scene.object_count; ++i)
            write_object(w, scene, scene.objects[i],
                         record_address(scene.objects, scene.object_count, i));
    w.line("# Light Info");
    for (int32_t i = 0; i < VXL_LIGHT_COUNT; ++i)
        write_light(w, scene.lights[i], record_address(scene.lights, VXL_LIGHT_COUNT, i));
    return std::move(w.out);
}

bool vxl_write_config(const _VXL_SCENE& scene, std::string_view path, LoadError* error) {
    const std::string text = vxl_config_text(scene);
    if (sys_write_file(sys_resolve_path(path), text.data(), text.size(), error)) return true;
    if (error) error->file = std::string(path);
    return false;
}

bool vxl_apply_config(_VXL_SCENE& scene, std::string_view text, LoadError* error) {
    // The lines change copies of the records; the scene takes them only when
    // every line applied, so a faulty text changes nothing.
    std::vector<_VXL_MATERIAL> materials;
    std::vector<_VXL_OBJECT> objects;
    if (scene.materials && scene.material_count > 0)
        materials.assign(scene.materials, scene.materials + scene.material_count);
    if (scene.objects && scene.object_count > 0)
        objects.assign(scene.objects, scene.objects + scene.object_count);
    _VXL_SCENE draft = scene;
    draft.materials = materials.empty() ? nullptr : materials.data();
    draft.objects = objects.empty() ? nullptr : objects.data();
    ApplyState st{draft, 0, error};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++st.line_number;
        if (!apply_line(st, line)) return false;
    }
    std::copy(materials.begin(), materials.end(), scene.materials);
    std::copy(objects.begin(), objects.end(), scene.objects);
    std::copy(std::begin(draft.lights), std::end(draft.lights), std::begin(scene.lights));
    scene.camerafov = draft.camerafov;
    scene.cameranear = draft.cameranear;
    scene.camerafar = draft.camerafar;
    update_max_passno(scene);
    vxl_build_draw_order(scene);
    return true;
}

bool vxl_read_config(_VXL_SCENE& scene, std::string_view path, LoadError* error) {
    const auto fail = [&](int code, std::string_view name) {
        if (error) *error = LoadError{code, std::string(name), 0, 0, {}};
        return false;
    };
    const std::string file = sys_resolve_path(path);
    std::string text;
    LoadError read_error;
    if (!sys_read_file(file, text, &read_error)) {
        // A read that fails part way names the file as it was opened.
        if (read_error.code == RUNTIME_ERROR_READ_PAST_END)
            return fail(RUNTIME_ERROR_READ_PAST_END, file);
        if (read_error.detail.empty())
            log_line("Config file (" + std::string(path) + ") not found.");
        else
            log_line("Config file (" + std::string(path) + "): " + read_error.detail);
        read_error.file = std::string(path);
        if (error) *error = read_error;
        return false;
    }
    LoadError bad;
    if (vxl_apply_config(scene, text, &bad)) return true;
    bad.file = std::string(path);
    if (error) *error = std::move(bad);
    return false;
}
