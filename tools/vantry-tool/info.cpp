// The "info" command of vantry-tool: a scene, project or layer set as
// plain text. By default a summary a person reads (objects, materials,
// textures, lights, camera and the animation's length of a scene; the
// scenes, layer sets and operators of a project; the layers of a layer
// set); with --records every record and field, one value a line, for
// diffing, and for scenes the chunk list (--chunks) and every element of
// the arrays (--arrays). Files are read with the engine's own readers over
// bytes in memory, which report a damaged file instead of ending the
// program.
#include "info.h"

#include "ife/ife.h"
#include "tool_common.h"
#include "vexel/vexel.h"
#include "zep/zep.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Text output.

std::string num(float v) {
    // to_chars without a precision gives the shortest text that reads back to the same float, so
    // 0.1f prints as 0.1 and not 0.100000001. The output does not depend on the locale, which
    // keeps listings comparable between machines.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, r.ptr);
}
// Callers widen integer fields with int64_t{...} because an int32_t or uint8_t argument converts
// equally well to float and to int64_t, and the call would be ambiguous. The braces also refuse a
// float passed by mistake.
std::string num(int64_t v) {
    return std::to_string(v);
}

// A text in double quotes; quotes, backslashes and bytes outside printable
// ASCII as escapes, so every name reads on one line and diffs exactly.
std::string quote_text(std::string_view s) {
    std::string out = "\"";
    // Taken as unsigned char so that a byte of 0x80 or more stays positive. As a negative value it
    // would be widened with leading ff digits by the %02x below and no longer fit the two-digit
    // form.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 32 && c < 127) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            // Always two hex digits, so a newline becomes \x0a. With the terminator that is 5 of
            // the 8 bytes.
            std::snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string vec(const _VXL_VECTOR& v) {
    return num(v.x) + " " + num(v.y) + " " + num(v.z);
}
std::string vec(const _VXL_RGB& c) {
    return num(c.r) + " " + num(c.g) + " " + num(c.b);
}

// FNV-1a over a block: a short fingerprint of an array for diffs.
std::string fingerprint(const void* data, size_t size) {
    // The 64-bit offset basis, followed for each byte by an xor and then a multiply by the 64-bit
    // prime. That order makes it the 1a variant, and the unsigned product wraps modulo 2^64 by
    // design. The bytes are hashed as they lie in memory, so the value also depends on the
    // element's layout and byte order.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    char buf[24];
    // Zero-padded to 16 digits, so fingerprints line up and the text with its terminator takes 17
    // of the 24 bytes. The cast makes the argument match %llx on platforms where uint64_t is
    // unsigned long.
    std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Collects the listing in memory. info_run writes it to stdout in one go, so a project or layer
// set that turns out to be invalid leaves no half-printed listing behind.
struct Printer {
    std::string out;
    bool arrays = false; // every element, not only count and fingerprint

    void line(const std::string& text) { out += text + "\n"; }
    void field(const char* name, const std::string& value) {
        out += "  ";
        out += name;
        out += ": " + value + "\n";
    }
    // An array of `count` elements; `element(i)` formats one of them.
    template <typename T>
    void array(const char* name, const T* data, int64_t count,
               const std::function<std::string(const T&)>& element) {
        // Tested before the cast to size_t below, where a negative count would become a huge
        // length to hash. Callers also pass a null pointer on purpose to have an array shown as
        // "none".
        if (!data || count <= 0) {
            field(name, "none");
            return;
        }
        // Eight elements print as "8 [" plus 16 hex digits and "]". A changed element therefore
        // shows in a diff even when the elements themselves are not listed.
        field(name, std::to_string(count) + " [" +
                        fingerprint(data, sizeof(T) * static_cast<size_t>(count)) + "]");
        if (!arrays) return;
        for (int64_t i = 0; i < count; ++i)
            out += "    " + std::to_string(i) + ": " + element(data[i]) + "\n";
    }
};

// ---------------------------------------------------------------------------
// Scenes.

const char* chunk_name(uint8_t id) {
    // The lookup gives null for an id it has no row for. The chunk is still listed then, with its
    // number beside this text.
    const vxl_chunk_info* row = vxl_chunk(id);
    return row ? row->text : "no field";
}

// One line per chunk, walked the way the reader walks the file: 4-byte
// steps until a "QV" marker, then the header and the payload.
void print_chunks(Printer& p, std::span<const std::byte> bytes) {
    // The lines are gathered apart from p.out because the totals that head the list are known only
    // after the walk.
    vxl_cursor cur{bytes};
    int64_t chunks = 0, stray = 0;
    std::string lines;
    while (!cur.at_end()) {
        // Taken before the marker is read, so the offsets printed are those of the marker and not
        // of the data after it.
        const size_t at = cur.pos;
        const auto marker = cur.bytes(4);
        // Fewer than four bytes remain. A 10-byte file without markers takes stray steps at 0 and
        // 4, then stops at 8 and reports 2 bytes left.
        if (cur.failed) {
            lines += "  @" + std::to_string(at) + ": " + std::to_string(bytes.size() - at) +
                     " bytes left, too few for a chunk marker\n";
            break;
        }
        // The step stays four bytes after a miss, so a marker is found only at a multiple of four
        // from where the search began. One at offset 6 is passed over by the windows at 4 and 8.
        // Searching byte by byte would list chunks that the reader does not see.
        if (marker[0] != std::byte{'Q'} || marker[1] != std::byte{'V'}) {
            ++stray;
            continue;
        }
        const uint8_t type = static_cast<uint8_t>(marker[2]);
        const uint8_t id = static_cast<uint8_t>(marker[3]);
        // Declarators are initialised from left to right, so these reads follow the order of the
        // header. Reordering the names would assign the values to the wrong fields.
        const int32_t count = cur.i32(), size = cur.i32(), packed = cur.i32(), index = cur.i32();
        std::string l = "  @" + std::to_string(at) + ": id " + std::to_string(id) + " " +
                        chunk_name(id) + ", type " + std::to_string(type) + ", index " +
                        std::to_string(index) + ", count " + std::to_string(count) + ", size " +
                        std::to_string(size);
        // A packed value other than 0 is the payload's length in the file, while size is the
        // length the elements take once unpacked.
        if (packed != 0) l += ", packed " + std::to_string(packed);
        // The bound on type must come first, since it guards the table lookup; a type beyond the
        // table gets no size check. The product is 64-bit because an element size of 12 and a
        // count of 200000000 give 2400000000, more than an int32_t holds. A mismatch is only noted
        // and the walk goes on.
        if (type < VXL_ELEMENT_TYPE_COUNT && int64_t{vxl_element_size[type]} * count != size)
            l += " (size mismatch)";
        const int32_t payload = packed != 0 ? packed : size;
        // Checked before the skip below, where a negative length cast to size_t would become
        // enormous. The line is still listed with the values read so far, but the walk ends
        // because the next chunk's position is unknown.
        if (cur.failed || payload < 0) {
            lines += l + " - the header runs past the end of the file or is invalid\n";
            break;
        }
        // Only moves the cursor on. The bytes returned are not needed, and the failed flag tells
        // whether the payload was all there.
        cur.bytes(static_cast<size_t>(payload));
        if (cur.failed) {
            lines += l + " - the payload runs past the end of the file\n";
            break;
        }
        lines += l + "\n";
        // Reached only when header and payload are complete, so a truncated last chunk appears in
        // the list but is not part of the total.
        ++chunks;
    }
    p.line("chunks: " + std::to_string(chunks) +
           (stray ? ", " + std::to_string(stray) + " stray 4-byte steps skipped" : ""));
    p.out += lines;
}

std::string key_vector(const _VXL_KEYVECTOR& k) {
    return "time " + num(int64_t{k.time}) + " " + num(k.x) + " " + num(k.y) + " " + num(k.z);
}

// The material records, one field a line.
void print_material_records(Printer& p, const _VXL_SCENE& s) {
    // The null test in the loop condition means that a scene without a material array lists none,
    // whatever its count says. The object loops use the same guard.
    for (int32_t i = 0; s.materials && i < s.material_count; ++i) {
        const _VXL_MATERIAL& m = s.materials[i];
        p.line("material " + std::to_string(i) + " " + quote_text(m.name.view()));
        p.field("texturename", quote_text(m.texturename.view()));
        p.field("textured", num(int64_t{m.textured}));
        p.field("transparency", num(m.transparency));
        p.field("utile", num(m.utile));
        p.field("vtile", num(m.vtile));
        p.field("texture_bits", num(int64_t{m.texture_bits}));
        p.field("ambient", vec(m.ambient));
        p.field("diffuse", vec(m.diffuse));
        p.field("specular", vec(m.specular));
        p.field("shine", num(int64_t{m.shine}));
        p.field("envmap", num(int64_t{m.envmap}));
        p.field("envmaptexture", quote_text(m.envmaptexture.view()));
        p.field("envmap_color", vec(m.envmap_color));
        p.field("envmap_alpha", num(m.envmap_alpha));
        p.field("envmap_alpha_blend", num(int64_t{m.envmap_alpha_blend}));
        p.field("magtype", num(int64_t{m.magtype}));
        p.field("receivelight", num(int64_t{m.receivelight}));
        p.field("alphatest", num(m.alphatest));
        p.field("depthtest", num(int64_t{m.depthtest}));
        p.field("depthfunc", num(int64_t{m.depthfunc}));
        p.field("blend", num(int64_t{m.blend}));
        p.field("texturewrap", num(int64_t{m.texturewrap}));
        p.field("constantalpha", num(m.constantalpha));
        p.field("flaresize", num(m.flaresize));
    }
}

// The object records, one field a line, with their arrays.
void print_object_records(Printer& p, const _VXL_SCENE& s) {
    for (int32_t i = 0; s.objects && i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        const _VXL_PARTICLEDATA& pd = o.particle;
        // A damaged object is still printed in full, since its fields are what a reader of this
        // listing wants to compare.
        p.line("object " + std::to_string(i) + " " + quote_text(o.name.view()) +
               (o.damaged ? " (damaged: not drawn)" : ""));
        p.field("material", num(int64_t{o.material}));
        p.field("visible", num(int64_t{o.visible}));
        p.field("rendermode", num(int64_t{o.rendermode}));
        p.field("passno", num(int64_t{o.passno}));
        p.field("backfacecull", num(int64_t{o.backfacecull}));
        p.field("distance_mode", num(int64_t{o.distance_mode}));
        p.field("casts_shadow", num(int64_t{o.casts_shadow}));
        p.field("receives_shadow", num(int64_t{o.receives_shadow}));
        p.field("pivot", vec(o.pivot));
        p.field("uv_scroll", vec(o.uv_scroll));
        // The matrix goes on one line, row after row in storage order, with a blank before every
        // value but the first.
        std::string m;
        for (const auto& row : o.matrix.m)
            for (float v : row)
                m += (m.empty() ? "" : " ") + num(v);
        p.field("matrix", m);
        p.field("fog", num(int64_t{o.fog_enabled}) + " mode " + num(int64_t{o.fog_mode}) +
                           " density " + num(o.fog.density) + " start " + num(o.fog.start) +
                           " end " + num(o.fog.end) + " colour " + num(o.fog_color.r) + " " +
                           num(o.fog_color.g) + " " + num(o.fog_color.b) + " " +
                           num(o.fog_color.a));
        p.field("spare_flags", num(int64_t{o.spare_flag1}) + " " + num(int64_t{o.spare_flag2}));
        p.field("particleenabled", num(int64_t{pd.particleenabled}));
        p.field("deltavector", vec(pd.deltavector));
        p.field("deltavectorspread", vec(pd.deltavectorspread));
        p.field("color", vec(pd.color));
        p.field("colorspread", vec(pd.colorspread));
        p.field("colorattrib", num(int64_t{pd.colorattrib}));
        p.field("power", num(pd.power));
        p.field("deltapower", num(pd.deltapower));
        p.field("newparticle", num(int64_t{pd.newparticle}));
        p.field("particletexture", quote_text(pd.particletexture.view()));
        p.field("size", num(pd.size));
        p.field("has", std::string("normals ") + num(int64_t{o.has_normals}) + " uvs " +
                           num(int64_t{o.has_uvs}) + " colors " + num(int64_t{o.has_colors}));
        // The reader has held every count to the array it counts.
        const auto face = [](const _VXL_FACE& f) {
            return num(int64_t{f.a}) + " " + num(int64_t{f.b}) + " " + num(int64_t{f.c});
        };
        // The element type is named explicitly because it cannot be deduced from a lambda that
        // still has to convert to std::function.
        p.array<_VXL_VECTOR>("vertices", o.vertices, o.vertex_count,
                             [](const _VXL_VECTOR& v) { return vec(v); });
        p.array<_VXL_FACE>("faces", o.faces, o.face_count, face);
        // Shares face_count with the faces array, as neighbours does below; there is no separate
        // count for either.
        p.array<_VXL_FACE>("source_faces", o.source_faces, o.face_count, face);
        // Only versions 1.0 and 1.1 take the other branch. Version 1.2 and any other major
        // version, such as 2.0, list the array.
        if (!(s.version_major == 1 && s.version_minor < 2))
            p.array<_VXL_FACE>("neighbours", o.neighbours, o.face_count, face);
        else
            p.field("neighbours", "computed when the scene is prepared");
        p.array<uint16_t>("strip_indices", o.strip_indices, o.strip_count,
                          [](const uint16_t& v) { return num(int64_t{v}); });
        // When the flag is off a null pointer is passed, so the field reads "none" although
        // vertex_count is positive. The uvs and vertex colours below work the same way.
        p.array<_VXL_VECTOR>("normals", o.has_normals ? o.normals : nullptr, o.vertex_count,
                             [](const _VXL_VECTOR& v) { return vec(v); });
        p.array<_VXL_TEXTCOORD>("uvs", o.has_uvs ? o.uvs : nullptr, o.vertex_count,
                                [](const _VXL_TEXTCOORD& t) { return num(t.u) + " " + num(t.v); });
        p.array<_VXL_RGB>("vertex_colors", o.has_colors ? o.vertex_colors : nullptr, o.vertex_count,
                          [](const _VXL_RGB& c) { return vec(c); });
        p.array<_VXL_KEYVECTOR>("pos_keys", o.pos_keys, o.pos_key_count, key_vector);
        p.array<_VXL_KEYQUAT>("rot_keys", o.rot_keys, o.rot_key_count, [](const _VXL_KEYQUAT& k) {
            return "time " + num(int64_t{k.time}) + " " + num(k.q0) + " " + num(k.q1) + " " +
                   num(k.q2) + " " + num(k.q3);
        });
        p.array<_VXL_KEYVECTOR>("scale_keys", o.scale_keys, o.scale_key_count, key_vector);
    }
}

// The eight light records, one field a line.
void print_light_records(Printer& p, const _VXL_SCENE& s) {
    // The lights are a fixed array inside the scene, so there is no pointer or count to test.
    // Disabled ones are printed too, unlike in the summary.
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        const _VXL_LIGHT& l = s.lights[i];
        p.line("light " + std::to_string(i) + " " + quote_text(l.name.view()));
        p.field("enabled", num(int64_t{l.enabled}));
        p.field("pos", vec(l.pos));
        p.field("ambient", vec(l.ambient));
        p.field("diffuse", vec(l.diffuse));
        p.field("specular", vec(l.specular));
        p.array<_VXL_KEYVECTOR>("pos_keys", l.pos_keys, l.pos_key_count, key_vector);
    }
}

// The scene's own fields and camera tracks come first, then materials, objects and lights. Index
// numbers restart in each group, and an object's material field refers to the material numbering.
void print_scene_records(Printer& p, const _VXL_SCENE& s) {
    p.line("scene");
    p.field("name", quote_text(s.name.view()));
    p.field("version", std::to_string(s.version_major) + "." + std::to_string(s.version_minor));
    p.field("chunk_count", num(int64_t{s.chunk_count}));
    p.field("reserved", num(int64_t{s.reserved}));
    p.field("material_count", num(int64_t{s.material_count}));
    p.field("object_count", num(int64_t{s.object_count}));
    p.field("camerafov", num(s.camerafov));
    p.field("cameranear", num(s.cameranear));
    p.field("camerafar", num(s.camerafar));
    p.field("view_distance", num(s.view_distance));
    p.field("shadow_dim", num(s.shadow_dim));
    p.array<_VXL_KEYVECTOR>("camera_pos_keys", s.camera_pos_keys, s.camera_pos_count, key_vector);
    p.array<_VXL_KEYVECTOR>("camera_target_keys", s.camera_target_keys, s.camera_target_count,
                            key_vector);

    print_material_records(p, s);
    print_object_records(p, s);
    print_light_records(p, s);
}

// ---------------------------------------------------------------------------
// Projects.

// The kind's word, as project text writes it.
const char* operator_name(int32_t kind) {
    // An unknown kind yields a null entry. The project listing prints the kind's number next to
    // this text, so two unknown kinds can still be told apart.
    const ZepKind* entry = zep_kind(kind);
    return entry ? entry->name : "no operation";
}

// The default case keeps a curve number outside the three known ones printable, and the caller
// adds the raw number in brackets.
const char* curve_name(uint8_t curve) {
    switch (curve) {
    case ZEP_CURVE_LINEAR:
        return "linear";
    case ZEP_CURVE_SETTLE_MID:
        return "settle-mid";
    case ZEP_CURVE_SMOOTH_ENDS:
        return "smooth-ends";
    default:
        return "unknown";
    }
}

// The parameter record's named fields, as project text writes them.
std::string param_text(const ZepFile::Operator& op) {
    // Joins the lines with "; ". The result is empty when the kind has no named fields to show;
    // the full listing then writes "none" and the summary leaves the part out.
    std::string params;
    for (const std::string& line : zep_param_lines(op.kind, op.params))
        params += (params.empty() ? "" : "; ") + line;
    return params;
}

// A project's path as its file holds it, and as the program finds it.
std::string quoted_path(const std::string& path) {
    // Has the same signature as data_path, because print_paths takes a plain function pointer to
    // choose between the two forms.
    return quote_text(path);
}
std::string data_path(const std::string& path) {
    return "data/" + zep_file_name_of(path);
}

// "HEADING: N", then one line a path, as `shown` writes it.
void print_paths(Printer& p, const char* heading, const std::vector<std::string>& paths,
                 std::string (*shown)(const std::string&)) {
    // The index printed before a path is the number an operator's target uses to refer to it, so
    // the order of the list must be kept.
    p.line(std::string(heading) + ": " + std::to_string(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i)
        p.line("  " + std::to_string(i) + ": " + shown(paths[i]));
}

// Paths are shown here exactly as the file stores them, quoted and escaped, while the summary
// shows where the program looks for them.
void print_project(Printer& p, const ZepFile& f) {
    p.line("name: " + quote_text(f.name));
    p.line("reserved: " + std::to_string(f.reserved[0]) + " " + std::to_string(f.reserved[1]) +
           " " + std::to_string(f.reserved[2]) + " " + std::to_string(f.reserved[3]));
    print_paths(p, "scenes", f.scene_paths, quoted_path);
    print_paths(p, "layer sets", f.interface_paths, quoted_path);
    p.line("operators: " + std::to_string(f.operators.size()));
    for (size_t i = 0; i < f.operators.size(); ++i) {
        const ZepFile::Operator& op = f.operators[i];
        p.line("operator " + std::to_string(i) + ": " + operator_name(op.kind) + " (" +
               std::to_string(op.kind) + "), target " + std::to_string(op.target) + ", label " +
               quote_text(op.label));
        const std::string params = param_text(op);
        p.field("params", params.empty() ? "none" : params);
        p.field("keys", std::to_string(op.keys.size()));
        for (size_t k = 0; k < op.keys.size(); ++k) {
            const ZEP_Key& key = op.keys[k];
            // Written with line and its own four-space indent, so the keys sit below the "keys"
            // field. A start value equal to the random mark is flagged, and the three stored
            // numbers are printed all the same.
            p.line("    " + std::to_string(k) + ": " + std::to_string(key.start) + " to " +
                   std::to_string(key.end) + ", " + curve_name(key.curve) + " (" +
                   std::to_string(key.curve) + "), " + std::to_string(key.from_value) + " -> " +
                   std::to_string(key.mid_value) + " -> " + std::to_string(key.to_value) +
                   (key.from_value == ZEP_RANDOM_MARK ? " (random)" : ""));
        }
    }
}

// ---------------------------------------------------------------------------
// Layer sets: read by the engine's reader as the file states them, before
// any texture is resolved, so no GL context and no texture file is needed.

void print_layers(Printer& p, const IfeFile& set) {
    // The loops run by layer_count and key_count and not by the vectors' own sizes, so layers and
    // keys must hold at least that many entries.
    p.line("layers: " + std::to_string(set.layer_count));
    p.line("extra value: " + std::to_string(set.extra_value));
    for (int32_t i = 0; i < set.layer_count; ++i) {
        const IfeFile::Layer& l = set.layers[static_cast<size_t>(i)];
        p.line("layer " + std::to_string(i) + ": " + quote_text(l.name));
        p.field("extra1", quote_text(l.extra1));
        p.field("extra2", quote_text(l.extra2));
        p.field("blend", std::to_string(l.blend));
        p.field("keys", std::to_string(l.key_count));
        for (int32_t k = 0; k < l.key_count; ++k) {
            const ife_keys& key = l.keys[static_cast<size_t>(k)];
            p.line("    " + std::to_string(k) + ": time " + std::to_string(key.time) + " at " +
                   num(key.x) + " " + num(key.y) + " kind " + std::to_string(key.kind) + " angle " +
                   num(key.angle) + " size " + num(key.width) + " " + num(key.height) + " rgba " +
                   num(key.red) + " " + num(key.green) + " " + num(key.blue) + " " +
                   num(key.alpha));
        }
    }
}

// ---------------------------------------------------------------------------
// Summaries: what `info` prints by default, a few lines a person reads.

// The last key time of a track, or -1 when it has no key.
template <typename K> int64_t last_time(const K* keys, int32_t count) {
    // Looks at all keys and does not rely on them being sorted: times 0, 500 and 200 give 500.
    // Starting at -1 keeps a track without keys distinct from one whose only key is at time 0. A
    // null array counts as no key.
    int64_t last = -1;
    for (int32_t i = 0; keys && i < count; ++i)
        last = std::max<int64_t>(last, keys[i].time);
    return last;
}

std::string degrees(float radians) {
    // Rounds to one decimal by scaling with 10 before and after. One radian is 57.29578 degrees,
    // becomes 572.9578, rounds to 573 and prints as 57.3; a quarter of pi prints as 45.
    return num(std::round(radians * 180.0f / std::numbers::pi_v<float> * 10.0f) / 10.0f);
}

void print_scene_summary(Printer& p, const _VXL_SCENE& s) {
    p.line("scene " + quote_text(s.name.view()) + ", version " + std::to_string(s.version_major) +
           "." + std::to_string(s.version_minor));
    // The sums are 64-bit because many 32-bit counts are added up. The animation starts at -1, the
    // same value last_time gives for a track without keys.
    int64_t faces = 0, vertices = 0, drawn = 0, animation = -1;
    // Raises the animation's length as objects, enabled lights and the camera are visited. All of
    // these calls must come before the length is printed at the end.
    const auto animated = [&](int64_t last) { animation = std::max(animation, last); };
    for (int32_t i = 0; s.objects && i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        faces += o.face_count;
        vertices += o.vertex_count;
        // An object counts as drawn only if it is visible, undamaged and has a pass of 0 or more.
        // One with pass -1 is still listed below, but is not in this number.
        if (o.visible && !o.damaged && o.passno >= 0) ++drawn;
        animated(last_time(o.pos_keys, o.pos_key_count));
        animated(last_time(o.rot_keys, o.rot_key_count));
        animated(last_time(o.scale_keys, o.scale_key_count));
    }
    p.line("objects: " + std::to_string(s.object_count) + " (" + std::to_string(drawn) +
           " drawn), " + std::to_string(faces) + " faces, " + std::to_string(vertices) +
           " vertices");
    // A second pass over the objects, because the totals line above needs the first one finished.
    for (int32_t i = 0; s.objects && i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        std::string l = "  " + std::to_string(i) + " " + quote_text(o.name.view()) + ": " +
                        std::to_string(o.face_count) + " faces, material " +
                        std::to_string(o.material);
        if (!o.visible) l += ", hidden";
        // Pass 0 is left unsaid. Like the other remarks here, the number appears only when it
        // differs from the plain case, which keeps most lines short.
        if (o.passno != 0) l += ", pass " + std::to_string(o.passno);
        if (o.casts_shadow) l += ", casts shadows";
        if (o.receives_shadow) l += ", receives shadows";
        if (o.particle.particleenabled) l += ", emits particles";
        if (o.fog_enabled) l += ", fog";
        const int32_t keys = o.pos_key_count + o.rot_key_count + o.scale_key_count;
        if (keys > 0) l += ", " + std::to_string(keys) + " keys";
        if (o.damaged) l += " (damaged: not drawn)";
        p.line(l);
    }
    std::vector<std::string> textures;
    // Duplicates are judged by quoted name and use together. A picture used by three materials is
    // listed once, but one that serves as both a texture and an environment map appears twice and
    // counts as 2.
    const auto texture = [&](std::string_view name, const char* use) {
        if (name.empty()) return;
        const std::string t = quote_text(name) + use;
        if (std::find(textures.begin(), textures.end(), t) == textures.end()) textures.push_back(t);
    };
    p.line("materials: " + std::to_string(s.material_count));
    for (int32_t i = 0; s.materials && i < s.material_count; ++i) {
        const _VXL_MATERIAL& m = s.materials[i];
        std::string l = "  " + std::to_string(i) + " " + quote_text(m.name.view()) + ": diffuse " +
                        vec(m.diffuse);
        if (m.textured && !m.texturename.view().empty())
            l += ", texture " + quote_text(m.texturename.view());
        if (m.envmap) l += ", environment map " + quote_text(m.envmaptexture.view());
        if (m.transparency != 0) l += ", transparency " + num(m.transparency);
        p.line(l);
        // The flags decide whether a name counts, so a name left in a material whose texturing is
        // off is not listed. Empty names are dropped inside the lambda.
        if (m.textured) texture(m.texturename.view(), "");
        if (m.envmap) texture(m.envmaptexture.view(), " (environment map)");
    }
    for (int32_t i = 0; s.objects && i < s.object_count; ++i)
        if (s.objects[i].particle.particleenabled)
            texture(s.objects[i].particle.particletexture.view(), " (particles)");
    std::string list;
    for (const std::string& t : textures)
        list += (list.empty() ? "" : ", ") + t;
    p.line("textures: " + std::to_string(textures.size()) + (list.empty() ? "" : ": " + list));
    int lights = 0;
    // Counted ahead of the listing loop, since the heading states the number.
    for (const _VXL_LIGHT& l : s.lights)
        lights += l.enabled ? 1 : 0;
    p.line("lights: " + std::to_string(lights) + " of " + std::to_string(VXL_LIGHT_COUNT) +
           " enabled");
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        const _VXL_LIGHT& l = s.lights[i];
        // Skipping here also keeps a disabled light's keys out of the animation's length. The
        // printed index stays the light's place in the array, so the numbers may have gaps.
        if (!l.enabled) continue;
        std::string line = "  " + std::to_string(i) + " " + quote_text(l.name.view()) + ": at " +
                           vec(l.pos) + ", diffuse " + vec(l.diffuse);
        if (l.pos_key_count > 0) line += ", " + std::to_string(l.pos_key_count) + " keys";
        p.line(line);
        animated(last_time(l.pos_keys, l.pos_key_count));
    }
    std::string camera = "camera: field of view " + degrees(s.camerafov) + " degrees, near " +
                         num(s.cameranear) + ", far " + num(s.camerafar);
    // Only the first key is shown, as the camera's starting point. Its coordinates are copied into
    // a plain vector because a key is a different type that also carries a time.
    if (s.camera_pos_keys && s.camera_pos_count > 0)
        camera += ", from " + vec(_VXL_VECTOR{s.camera_pos_keys[0].x, s.camera_pos_keys[0].y,
                                              s.camera_pos_keys[0].z});
    if (s.camera_target_keys && s.camera_target_count > 0)
        camera +=
            " towards " + vec(_VXL_VECTOR{s.camera_target_keys[0].x, s.camera_target_keys[0].y,
                                          s.camera_target_keys[0].z});
    camera += " (" + std::to_string(s.camera_pos_count) + " position and " +
              std::to_string(s.camera_target_count) + " target keys)";
    p.line(camera);
    // The camera tracks are the last to be taken into account, and must be before the test below.
    animated(last_time(s.camera_pos_keys, s.camera_pos_count));
    animated(last_time(s.camera_target_keys, s.camera_target_count));
    // Covers both -1, when no track has a key, and 0, when keys exist but all of them lie at time
    // 0 or before, so nothing moves after the start.
    if (animation <= 0) {
        p.line("animation: none (no key after 0 ms)");
    } else {
        // The length also ends the scene key printed next, whose middle value is half of it by
        // integer division. An animation of 5001 ms gives the values 0, 2500 and 5001.
        p.line("animation: " + std::to_string(animation) + " ms");
        // The scene operator's key that plays the whole animation once
        // across its part (project time 0 to 1000, scene time in ms).
        p.line("scene key: key 0 1000 linear 0 " + std::to_string(animation / 2) + " " +
               std::to_string(animation));
    }
}

void print_project_summary(Printer& p, const ZepFile& f) {
    p.line("project " + quote_text(f.name));
    print_paths(p, "scenes", f.scene_paths, data_path);
    print_paths(p, "layer sets", f.interface_paths, data_path);
    p.line("operators: " + std::to_string(f.operators.size()));
    for (size_t i = 0; i < f.operators.size(); ++i) {
        const ZepFile::Operator& op = f.operators[i];
        // Null for an unknown kind. The line then shows the kind's number instead of a name, skips
        // the target and ends with a remark, so the pointer must be tested before each use.
        const ZepKind* kind = zep_kind(op.kind);
        std::string l = "  " + std::to_string(i) + " " +
                        (kind ? kind->name : std::to_string(op.kind)) + " " + quote_text(op.label);
        if (kind && kind->target != ZepTarget::none) {
            const bool scene = kind->target == ZepTarget::scene;
            // Both choices are vectors of the same type, so this binds to the project's own list
            // without copying it.
            const auto& paths = scene ? f.scene_paths : f.interface_paths;
            l += std::string(scene ? ": scene " : ": layer set ") + std::to_string(op.target);
            // The sign is tested before the cast, which would turn -1 into a huge index. With
            // three paths, targets 0 to 2 are named and 3 is reported as drawing nothing.
            if (op.target >= 0 && static_cast<size_t>(op.target) < paths.size())
                l += " (" + zep_file_name_of(paths[static_cast<size_t>(op.target)]) + ")";
            else
                l += " (none: draws nothing)";
        }
        const std::string params = param_text(op);
        // The parameters open with a colon unless the line already holds one, such as the one
        // before a target; then they follow a semicolon.
        if (!params.empty()) l += (l.find(": ") == std::string::npos ? ": " : "; ") + params;
        int32_t first = 0, last = 0;
        for (size_t k = 0; k < op.keys.size(); ++k) {
            // The first key sets both ends, since starting from 0 would pull the span down to 0.
            // Later keys widen it in any order: 200 to 400 and then 100 to 300 give 100 to 400.
            first = k == 0 ? op.keys[k].start : std::min(first, op.keys[k].start);
            last = k == 0 ? op.keys[k].end : std::max(last, op.keys[k].end);
        }
        l += op.keys.empty() ? ", no keys (never runs)"
                             : ", " + std::to_string(op.keys.size()) +
                                   (op.keys.size() == 1 ? " key" : " keys") + " from " +
                                   std::to_string(first) + " to " + std::to_string(last);
        if (!kind) l += " (no such kind: does nothing)";
        p.line(l);
    }
}

// A layer's name that stands for a texture file of the demo's textures/
// folder: not a render target ("BUF0.JPG" to "BUF7.JPG", any "BUF" name) nor
// the scene engine's capture ("RT") or glow ("GLOW") texture.
bool names_a_texture_file(std::string_view name) {
    // The comparison is case-sensitive, and "RT" and "GLOW" must match the whole name while "BUF"
    // need only begin it. substr shortens itself to the text, so names under three characters are
    // handled too.
    return name != "RT" && name != "GLOW" && name.substr(0, 3) != "BUF" && !name.empty();
}

void print_layers_summary(Printer& p, const IfeFile& set) {
    p.line("layers: " + std::to_string(set.layer_count));
    std::vector<std::string> textures;
    for (int32_t i = 0; i < set.layer_count; ++i) {
        const IfeFile::Layer& l = set.layers[static_cast<size_t>(i)];
        std::string line = "  " + std::to_string(i) + " " + quote_text(l.name) + ": blend " +
                           std::to_string(l.blend);
        if (l.keys.empty()) {
            line += ", no keys (never drawn)";
        } else {
            // Reading the first key is allowed only because the empty case was taken above. As
            // with operators, the span comes from the smallest and largest time and not from the
            // key order.
            int32_t first = l.keys[0].time, last = l.keys[0].time;
            for (const ife_keys& k : l.keys) {
                first = std::min(first, k.time);
                last = std::max(last, k.time);
            }
            line += ", " + std::to_string(l.keys.size()) + (l.keys.size() == 1 ? " key" : " keys") +
                    " from " + std::to_string(first) + " to " + std::to_string(last);
        }
        p.line(line);
        // Two layers with the same picture add it once. A layer without keys still adds its name,
        // because the list tells what the set names and not what is drawn.
        if (names_a_texture_file(l.name) &&
            std::find(textures.begin(), textures.end(), l.name) == textures.end())
            textures.push_back(l.name);
    }
    std::string list;
    for (const std::string& t : textures)
        list += (list.empty() ? "" : ", ") + quote_text(t);
    p.line("textures: " + std::to_string(textures.size()) + (list.empty() ? "" : ": " + list));
}

// Which kind of file: by extension, else by content (a scene starts with a
// chunk marker, a layer set's first line that is not a comment is a whole
// number, a project decodes).
std::string file_kind(const std::string& path, const std::vector<std::byte>& bytes) {
    // A known extension settles the kind without a look at the content. A damaged .zep file
    // therefore gets the project decoder's error message instead of being taken for something
    // else.
    const std::string ext = tool_lower_extension(path);
    if (ext == ".zep") return "project";
    if (ext == ".ife") return "layers";
    if (ext == ".vxl") return "scene";
    if (bytes.size() >= 2 && bytes[0] == std::byte{'Q'} && bytes[1] == std::byte{'V'})
        return "scene";
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        // Without a newline, find gives npos: substr then takes the whole rest and the text
        // becomes empty, which ends the loop after this last line.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Trimming also removes the carriage return of CRLF files. The cast is needed because
        // isspace is undefined for negative char values.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        if (line.empty() || line[0] == '#') continue;
        // At most 11 characters, the length of -2147483648, and nothing but signs and digits. "12"
        // passes, while "12 34" fails because of the blank.
        if (line.size() < 12 && line.find_first_not_of("+-0123456789") == std::string_view::npos)
            return "layers";
        // Only the first line that is neither blank nor a comment decides. Going on would let a
        // number further down some other text pass for a layer set.
        break;
    }
    // Tried last because it decodes the whole file. The result is discarded, and info_run decodes
    // again when it gets "project" back.
    ZepFile project;
    std::string error;
    if (zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), project, error))
        return "project";
    // An empty kind makes info_run ask for --as.
    return {};
}

// The first line of a listing: "WHAT file "NAME", N bytes".
std::string file_heading(const char* what, const std::string& path, size_t size) {
    // Only the file name is shown, so listings of the same file in two folders have the same
    // heading and compare equal.
    return std::string(what) + " file " +
           quote_text(std::filesystem::path(path).filename().string()) + ", " +
           std::to_string(size) + " bytes";
}

// Settles the kind, then reads and prints in the branch for it. The first argument must be the
// path. Failures return from inside their branch with a message, and the successful branches meet
// at the single write at the end.
int info_run(const std::vector<std::string>& args, const std::vector<std::string>& options) {
    const std::string& path = args[0];
    std::vector<std::byte> bytes;
    if (!tool_read_file(path, bytes)) return TOOL_EXIT_FAILED;
    std::string kind = tool_option_value(options, "--as");
    // An explicit --as wins over the extension, so any file can be read as a chosen kind. An empty
    // value counts as not given.
    if (kind.empty()) kind = file_kind(path, bytes);
    Printer p;
    p.arrays = tool_has_option(options, "--arrays");
    // A summary unless a listing of every record (or the chunks) is asked for.
    const bool chunks = tool_has_option(options, "--chunks");
    // --chunks and --arrays switch to the full listing by themselves. For projects and layer sets,
    // which have no chunk list or arrays to show, they have the same effect as --records.
    const bool records = chunks || p.arrays || tool_has_option(options, "--records") ||
                         tool_has_option(options, "--no-chunks");
    if (kind == "scene") {
        p.line(file_heading("scene", path, bytes.size()));
        // Done before the scene is read, because the walk needs only the bytes and can describe a
        // file that the reader then rejects.
        if (chunks) print_chunks(p, bytes);
        ToolSceneFile file;
        if (!vxl_read_scene(file.scene, bytes)) {
            // The text gathered so far is written even on failure: with --chunks it shows at which
            // offset the file breaks off. The error message follows it.
            std::fputs(p.out.c_str(), stdout);
            tool_fail(path + ": not a complete scene file (it ends inside a chunk or is empty)");
            return TOOL_EXIT_FAILED;
        }
        if (records)
            print_scene_records(p, file.scene);
        else
            print_scene_summary(p, file.scene);
    } else if (kind == "project") {
        ZepFile project;
        std::string error;
        if (!zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), project,
                        error)) {
            tool_fail(path + ": not a project file: " + error);
            return TOOL_EXIT_FAILED;
        }
        // The heading is added only after decoding has succeeded, so a rejected file produces an
        // error message and nothing on stdout.
        p.line(file_heading("project", path, bytes.size()));
        if (records)
            print_project(p, project);
        else
            print_project_summary(p, project);
    } else if (kind == "layers") {
        IfeFile set;
        LoadError error;
        if (!ife_read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      path, set, &error)) {
            // The detail is cleared in a copy so that message() leaves it out and it can follow
            // the run-time error number instead. The original keeps it for the end of the text.
            LoadError where = error;
            where.detail.clear();
            tool_fail(where.message() + ": not a valid layer set (run-time error " +
                      std::to_string(error.code) + ")" +
                      (error.detail.empty() ? "" : ": " + error.detail));
            return TOOL_EXIT_FAILED;
        }
        p.line(file_heading("layer set", path, bytes.size()));
        if (records)
            print_layers(p, set);
        else
            print_layers_summary(p, set);
    } else if (!kind.empty() && tool_has_option(options, "--as")) {
        // file_kind returns one of the three names handled above or nothing, so any other text can
        // only have come from --as. That is a mistake in the command, hence the usage exit code.
        tool_fail("--as takes scene, project or layers, not " + kind);
        return TOOL_EXIT_USAGE;
    } else {
        tool_fail("cannot tell whether " + path +
                  " is a scene, a project or a layer set; name it with --as=KIND");
        return TOOL_EXIT_FAILED;
    }
    std::fputs(p.out.c_str(), stdout);
    // A write that stdout has recorded as failed, such as one to a full disk, turns into a failed
    // exit code, so a script does not take a cut-off listing for a complete one.
    return std::ferror(stdout) ? TOOL_EXIT_FAILED : TOOL_EXIT_DONE;
}

} // namespace

// clang-format off
const ToolFileCommand TOOL_INFO = {
    "Prints a summary of a scene file (objects, faces, materials, textures, lights,\n"
    "camera, the animation's length and the scene key that plays it), a project file\n"
    "(its scenes, layer sets, and each operator with its target, named parameters\n"
    "and key span) or a layer set (its layers with blend mode and key span, and the\n"
    "textures it names). The kind is taken from the extension (.vxl, .zep, .ife) or\n"
    "else from the content.\n"
    "Options:\n"
    "  --as=KIND     scene, project or layers, whatever the file is called\n"
    "  --records     every record and field, one value per line, for diffing\n"
    "                (projects: every key; layer sets: every key)\n"
    "  --no-chunks   the same as --records\n"
    "  --chunks      scenes: the chunk list, then every record\n"
    "  --arrays      scenes: every record with every element of the mesh and key\n"
    "                arrays, not only their counts and fingerprints\n",
    1, 1, info_run, {"--as", "--records", "--no-chunks", "--chunks", "--arrays"}};
// clang-format on
