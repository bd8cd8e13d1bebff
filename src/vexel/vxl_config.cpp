// Scene configuration text: the editable settings of a loaded scene (camera
// lens, materials, object drawing and particles, lights) as lines of
// "key=value" text addressed by record name, so a demo maker can tune a
// scene without rewriting its scene file.
//
// Writing: comment lines explain the codes; blend and pass numbers are not
// copied but suggested from the bound texture's depth and the material's
// transparency. Floats have exactly 4 decimals, lines end with CR LF.
//
// Reading: every line is split by the first '=', '(' , ')' and '.' it
// holds, never by position, so a record name with a '.' in it leaves the key
// unreadable and the line does nothing. A line addresses the last record of
// that name, or record 0 when no name matches. Numbers are read leniently
// (the longest number at the start of the value, 0 when there is none)
// except the whole-number object keys, which must be exact integers.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/runtime.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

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

void write_material(ConfigWriter& w, const _VXL_MATERIAL& m) {
    const std::string p = "material(" + m.name.str() + ").";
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

void write_object(ConfigWriter& w, const _VXL_SCENE& scene, const _VXL_OBJECT& o) {
    const std::string p = "object(" + o.name.str() + ").";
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

void write_light(ConfigWriter& w, const _VXL_LIGHT& l) {
    const std::string p = "light(" + l.name.str() + ").";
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

// Lenient float: the number at the start of the text; 0 when there is none
// or when it does not fit a float.
float lenient_float(std::string_view s) {
    std::string_view n = number_prefix(s);
    if (n.empty()) return 0.0f;
    if (n[0] == '+') n.remove_prefix(1);
    float value = 0.0f;
    const auto result = std::from_chars(n.data(), n.data() + n.size(), value);
    if (result.ec != std::errc()) return 0.0f;
    return value;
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

// Lenient integer: the sign and digits at the start of the text; 0 when
// there are none or when they do not fit 32 bits.
int32_t lenient_int(std::string_view s) {
    size_t start = 0;
    while (start < s.size() && blank(s[start]))
        ++start;
    size_t i = start;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    int32_t value = 0;
    return parse_int32(s.substr(start, i - start), value) ? value : 0;
}

// Strict integer: the whole value, blanks around it allowed.
bool strict_int(std::string_view s, int32_t& value) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return parse_int32(s, value);
}

bool flag_value(std::string_view s) {
    return s == "1";
}

// The three parts of a colour or vector: before the first comma, between
// the first and the second, after the second.
void triple(std::string_view s, float& a, float& b, float& c) {
    const size_t c1 = s.find(',');
    const size_t c2 = c1 == std::string_view::npos ? c1 : s.find(',', c1 + 1);
    a = lenient_float(s.substr(0, c1));
    b = c1 == std::string_view::npos
            ? 0.0f
            : lenient_float(s.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos
                                                                          : c2 - c1 - 1));
    c = c2 == std::string_view::npos ? 0.0f : lenient_float(s.substr(c2 + 1));
}
void rgb_value(std::string_view s, _VXL_RGB& out) {
    triple(s, out.r, out.g, out.b);
}
void xyz_value(std::string_view s, _VXL_VECTOR& out) {
    triple(s, out.x, out.y, out.z);
}

// The text between the first `open` and the first `close` of the line;
// empty when either is missing or the close comes first.
std::string_view between(std::string_view line, char open, char close) {
    const size_t a = line.find(open);
    const size_t b = line.find(close);
    if (a == std::string_view::npos || b == std::string_view::npos || b <= a) return {};
    return line.substr(a + 1, b - a - 1);
}

// The parts of one record line.
struct RecordLine {
    std::string_view name;
    std::string_view key;
    std::string_view value;
};

// The last index in 0..count-1 whose record has this name, else 0.
template <typename Record>
int32_t find_record(const Record* records, int32_t count, std::string_view name) {
    for (int32_t i = count - 1; i >= 0; --i)
        if (records[i].name.view() == name) return i;
    return 0;
}

void apply_material(_VXL_MATERIAL& m, const RecordLine& r) {
    const std::string_view k = r.key, v = r.value;
    if (k == "texturename")
        m.texturename.set(v);
    else if (k == "transparency")
        m.transparency = lenient_float(v);
    else if (k == "utile")
        m.utile = lenient_float(v);
    else if (k == "vtile")
        m.vtile = lenient_float(v);
    else if (k == "textured")
        m.textured = flag_value(v);
    else if (k == "ambient")
        rgb_value(v, m.ambient);
    else if (k == "diffuse")
        rgb_value(v, m.diffuse);
    else if (k == "specular")
        rgb_value(v, m.specular);
    else if (k == "shine")
        m.shine = lenient_int(v);
    else if (k == "envmap")
        m.envmap = flag_value(v);
    else if (k == "envmaptexture")
        m.envmaptexture.set(v);
    else if (k == "magtype")
        m.magtype = lenient_int(v);
    else if (k == "receivelight")
        m.receivelight = flag_value(v);
    else if (k == "depthtest")
        m.depthtest = static_cast<uint8_t>(lenient_int(v));
    else if (k == "alphatest")
        m.alphatest = lenient_float(v);
    else if (k == "texturewrap")
        m.texturewrap = static_cast<uint8_t>(lenient_int(v));
    else if (k == "constantalpha")
        m.constantalpha = lenient_float(v);
    else if (k == "flaresize")
        m.flaresize = lenient_float(v);
    else if (k == "blend")
        m.blend = static_cast<uint8_t>(lenient_int(v));
}

void apply_light(_VXL_LIGHT& l, const RecordLine& r) {
    const std::string_view k = r.key, v = r.value;
    if (k == "enabled")
        l.enabled = flag_value(v);
    else if (k == "pos")
        xyz_value(v, l.pos);
    else if (k == "ambient")
        rgb_value(v, l.ambient);
    else if (k == "diffuse")
        rgb_value(v, l.diffuse);
    else if (k == "specular")
        rgb_value(v, l.specular);
}

// Object keys whose values must be whole numbers.
enum class WholeKey { none, material, rendermode, passno, colorattrib, newparticle };

WholeKey whole_key(std::string_view k) {
    if (k == "material") return WholeKey::material;
    if (k == "rendermode") return WholeKey::rendermode;
    if (k == "passno") return WholeKey::passno;
    if (k == "colorattrib") return WholeKey::colorattrib;
    if (k == "newparticle") return WholeKey::newparticle;
    return WholeKey::none;
}

struct ApplyState {
    _VXL_SCENE& scene;
    int line_number = 0;
    LoadError* error = nullptr;
};

// False when a whole-number value is not an integer (error set).
bool apply_object(ApplyState& st, _VXL_OBJECT& o, const RecordLine& r) {
    const std::string_view k = r.key, v = r.value;
    _VXL_PARTICLEDATA& pd = o.particle;
    const WholeKey wk = whole_key(k);
    if (wk != WholeKey::none) {
        int32_t value = 0;
        if (!strict_int(v, value)) {
            if (st.error)
                *st.error = LoadError{RUNTIME_ERROR_INVALID_NUMBER,
                                      {},
                                      st.line_number,
                                      0,
                                      "the value \"" + std::string(v) + "\" of object(" +
                                          std::string(r.name) + ")." + std::string(k) +
                                          " is not a whole number"};
            return false;
        }
        switch (wk) {
        case WholeKey::material:
            // Drawing indexes the materials with this value: an index the
            // scene does not have is refused.
            if (value < 0 || value >= st.scene.material_count) {
                log_line("[vxl] config: line " + std::to_string(st.line_number) + ": object(" +
                         std::string(r.name) + ").material " + std::to_string(value) +
                         " is not a material of the scene, ignored");
            } else {
                o.material = value;
            }
            break;
        case WholeKey::rendermode:
            o.rendermode = static_cast<uint8_t>(value);
            break;
        case WholeKey::passno:
            o.passno = value;
            break;
        case WholeKey::colorattrib:
            pd.colorattrib = static_cast<uint8_t>(value);
            break;
        case WholeKey::newparticle:
            pd.newparticle = value;
            break;
        case WholeKey::none:
            break;
        }
        return true;
    }
    if (k == "visible")
        o.visible = flag_value(v);
    else if (k == "backfacecull")
        o.backfacecull = flag_value(v);
    else if (k == "particleenabled")
        pd.particleenabled = flag_value(v);
    else if (k == "deltavector")
        xyz_value(v, pd.deltavector);
    else if (k == "deltavectorspread")
        xyz_value(v, pd.deltavectorspread);
    else if (k == "color")
        rgb_value(v, pd.color);
    else if (k == "colorspread")
        rgb_value(v, pd.colorspread);
    else if (k == "power")
        pd.power = lenient_float(v);
    else if (k == "deltapower")
        pd.deltapower = lenient_float(v);
    else if (k == "particletexture")
        pd.particletexture.set(v);
    else if (k == "size")
        pd.size = lenient_float(v);
    return true;
}

// False when the line ends the reading (error set).
bool apply_line(ApplyState& st, std::string_view line) {
    if (line.empty() || line[0] == '#') return true;
    const size_t head_end = line.find_first_of("=(.");
    const std::string_view head = line.substr(0, head_end);
    const size_t eq = line.find('=');
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
    _VXL_SCENE& scene = st.scene;
    if (head == "camerafov")
        scene.camerafov = lenient_float(value);
    else if (head == "cameranear")
        scene.cameranear = lenient_float(value);
    else if (head == "camerafar")
        scene.camerafar = lenient_float(value);
    else if (head == "material" || head == "object" || head == "light") {
        const RecordLine r{between(line, '(', ')'), between(line, '.', '='), value};
        if (head == "material") {
            if (!scene.materials || scene.material_count <= 0) return true;
            apply_material(
                scene.materials[find_record(scene.materials, scene.material_count, r.name)], r);
        } else if (head == "object") {
            if (!scene.objects || scene.object_count <= 0) return true;
            return apply_object(
                st, scene.objects[find_record(scene.objects, scene.object_count, r.name)], r);
        } else {
            apply_light(scene.lights[find_record(scene.lights, VXL_LIGHT_COUNT, r.name)], r);
        }
    }
    return true;
}

// As preparation counts it: from 0 up to the highest passno.
void update_max_passno(_VXL_SCENE& scene) {
    int32_t highest = 0;
    if (scene.objects)
        for (int32_t i = 0; i < scene.object_count; ++i)
            if (scene.objects[i].passno > highest) highest = scene.objects[i].passno;
    scene.max_passno = highest;
}

// The whole file; false when it cannot be opened or read (`found` tells
// which).
bool read_text_file(const std::string& path, std::string& text, bool& found) {
    FILE* f = std::fopen(path.c_str(), "rb");
    found = f != nullptr;
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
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
            write_material(w, scene.materials[i]);
    w.line("# Object Info");
    if (scene.objects)
        for (int32_t i = 0; i < scene.object_count; ++i)
            write_object(w, scene, scene.objects[i]);
    w.line("# Light Info");
    for (const _VXL_LIGHT& light : scene.lights)
        write_light(w, light);
    return std::move(w.out);
}

bool vxl_write_config(const _VXL_SCENE& scene, std::string_view path, LoadError* error) {
    const std::string text = vxl_config_text(scene);
    if (sys_write_file(sys_resolve_path(path), text.data(), text.size(), error)) return true;
    if (error) error->file = std::string(path);
    return false;
}

bool vxl_apply_config(_VXL_SCENE& scene, std::string_view text, LoadError* error) {
    ApplyState st{scene, 0, error};
    bool ok = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++st.line_number;
        if (!apply_line(st, line)) {
            ok = false;
            break;
        }
    }
    update_max_passno(scene);
    vxl_build_draw_order(scene);
    return ok;
}

bool vxl_read_config(_VXL_SCENE& scene, std::string_view path, LoadError* error) {
    const auto fail = [&](int code, std::string_view name) {
        if (error) *error = LoadError{code, std::string(name), 0, 0, {}};
        return false;
    };
    const std::string file = sys_resolve_path(path);
    std::string text;
    bool found = false;
    if (!read_text_file(file, text, found)) {
        // A read that fails part way names the file as it was opened.
        if (found) return fail(RUNTIME_ERROR_READ_PAST_END, file);
        log_line("Config file (" + std::string(path) + ") not found.");
        return fail(RUNTIME_ERROR_FILE_NOT_FOUND, path);
    }
    LoadError bad;
    if (vxl_apply_config(scene, text, &bad)) return true;
    bad.file = std::string(path);
    if (error) *error = std::move(bad);
    return false;
}
