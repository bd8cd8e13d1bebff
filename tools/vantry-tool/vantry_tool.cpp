// vantry-tool: the file inspector and converter that ships beside vantry.
//
//   info FILE                  a summary of a scene, project or layer set
//                              (--records, --chunks, --arrays: every field)
//   config-write SCENE OUT     the scene's configuration text
//   config-read SCENE CFG OUT  a configuration applied, the scene saved
//   export-mesh SCENE BASE     vertices and faces as two text files
//   textures SCENE OUT         the texture listing after loading the scene
//   import MODEL OUT.vxl       a model file as a scene file (import.cpp)
//   new DIR [--aspect W:H]     a starter demo folder (new_demo.cpp)
//   text SET.ife LINE...       lines of text as a layer (text.cpp)
//   project-text, project-build, build DIR   project text (project_text.cpp)
//
// Commands that need textures (textures, config-write --textures) open an
// offscreen GL context and the texture loader module beside the program.
//
// The tool never trusts its input: scenes are read with the engine's reader
// over bytes in memory (which reports a short file instead of ending the
// program), projects with the project decoder, layer sets with the layer-set
// reader, all of which return their error, as the engine's writers and its
// start-up do; each becomes the command's failure with the error's message.
// The tool hands the engine its own host record (logging as the program
// does; running out of memory ends the tool with exit code 1). Exit codes:
// exit_codes.h.
#include "ife/ife.h"
#include "exit_codes.h"
#include "import.h"
#include "new_demo.h"
#include "project_text.h"
#include "text.h"
#include "tool_output.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "vexel/vexel.h"
#include "zep/zep.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

void fail_message(const std::string& text) {
    std::fprintf(stderr, "vantry-tool: %s\n",
                 sys_escape(text).c_str()); // names and words from files
}

// The tool's host record: the engine logs as in the program (the base
// library's log, standard error by default); a block it cannot go on
// without ends the tool with the report and exit code 1. The engine asks
// for no other end: its errors come back to the commands.
[[noreturn]] void tool_out_of_memory(const LoadError& error) {
    fail_message("out of memory: " + error.message());
    std::fflush(stdout);
    std::exit(EXIT_FAILED);
}
const RuntimeHost tool_host{nullptr, tool_out_of_memory, nullptr};

bool read_file(const std::string& path, std::vector<std::byte>& bytes) {
    std::string text;
    LoadError error;
    if (!sys_read_file(path, text, &error)) {
        fail_message(
            (error.code == RUNTIME_ERROR_FILE_NOT_FOUND ? "cannot open " : "cannot read ") + path +
            ": " + sys_open_failure(error));
        return false;
    }
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    bytes.assign(first, first + text.size());
    return true;
}

// A file the command writes could not be written (the earlier file at its
// path, if any, is as it was): the command fails with the writer's error.
int write_failed(const char* command, const LoadError& error) {
    fail_message(std::string(command) + " failed (run-time error " + std::to_string(error.code) +
                 "): " + error.message());
    return EXIT_FAILED;
}

// Writes a command's output whole (sys_write_file).
int write_output(const char* command, const std::string& path, const void* data, size_t size) {
    LoadError error;
    return sys_write_file(path, data, size, &error) ? EXIT_DONE : write_failed(command, error);
}

// True, with the message, when `output` is one of the command's `inputs`
// (tool_output.h): the command then writes nothing and ends with EXIT_USAGE.
bool output_over_input(const char* command, const std::string& output,
                       const std::vector<std::string>& inputs) {
    const std::string why = tool_output_over_input(output, inputs);
    if (!why.empty()) fail_message(std::string(command) + ": " + why);
    return !why.empty();
}

// A scene read with the engine's reader. The record's blocks go back when
// the holder ends.
struct SceneFile {
    _VXL_SCENE scene{};
    size_t size = 0;
    std::vector<std::byte> bytes;
    ~SceneFile() { vxl_discard_scene(scene); }
};

bool read_scene(const std::string& path, SceneFile& file) {
    if (!read_file(path, file.bytes)) return false;
    file.size = file.bytes.size();
    if (!vxl_read_scene(file.scene, file.bytes)) {
        fail_message(path + ": not a complete scene file (it ends inside a chunk or is empty)");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Text output.

std::string num(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, r.ptr);
}
std::string num(int64_t v) {
    return std::to_string(v);
}

// A text in double quotes; quotes, backslashes and bytes outside printable
// ASCII as escapes, so every name reads on one line and diffs exactly.
std::string quote_text(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 32 && c < 127) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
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
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    char buf[24];
    std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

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
        if (!data || count <= 0) {
            field(name, "none");
            return;
        }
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
    const vxl_chunk_info* row = vxl_chunk(id);
    return row ? row->text : "no field";
}

// One line per chunk, walked the way the reader walks the file: 4-byte
// steps until a "QV" marker, then the header and the payload.
void print_chunks(Printer& p, std::span<const std::byte> bytes) {
    vxl_cursor cur{bytes};
    int64_t chunks = 0, stray = 0;
    std::string lines;
    while (!cur.at_end()) {
        const size_t at = cur.pos;
        const auto marker = cur.bytes(4);
        if (cur.failed) {
            lines += "  @" + std::to_string(at) + ": " + std::to_string(bytes.size() - at) +
                     " bytes left, too few for a chunk marker\n";
            break;
        }
        if (marker[0] != std::byte{'Q'} || marker[1] != std::byte{'V'}) {
            ++stray;
            continue;
        }
        const uint8_t type = static_cast<uint8_t>(marker[2]);
        const uint8_t id = static_cast<uint8_t>(marker[3]);
        const int32_t count = cur.i32(), size = cur.i32(), packed = cur.i32(), index = cur.i32();
        std::string l = "  @" + std::to_string(at) + ": id " + std::to_string(id) + " " +
                        chunk_name(id) + ", type " + std::to_string(type) + ", index " +
                        std::to_string(index) + ", count " + std::to_string(count) + ", size " +
                        std::to_string(size);
        if (packed != 0) l += ", packed " + std::to_string(packed);
        if (type < VXL_ELEMENT_TYPE_COUNT && int64_t{vxl_element_size[type]} * count != size)
            l += " (size mismatch)";
        const int32_t payload = packed != 0 ? packed : size;
        if (cur.failed || payload < 0) {
            lines += l + " - the header runs past the end of the file or is invalid\n";
            break;
        }
        cur.bytes(static_cast<size_t>(payload));
        if (cur.failed) {
            lines += l + " - the payload runs past the end of the file\n";
            break;
        }
        lines += l + "\n";
        ++chunks;
    }
    p.line("chunks: " + std::to_string(chunks) +
           (stray ? ", " + std::to_string(stray) + " stray 4-byte steps skipped" : ""));
    p.out += lines;
}

std::string key_vector(const _VXL_KEYVECTOR& k) {
    return "time " + num(int64_t{k.time}) + " " + num(k.x) + " " + num(k.y) + " " + num(k.z);
}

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

    for (int32_t i = 0; s.objects && i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        const _VXL_PARTICLEDATA& pd = o.particle;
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
        p.array<_VXL_VECTOR>("vertices", o.vertices, o.vertex_count,
                             [](const _VXL_VECTOR& v) { return vec(v); });
        p.array<_VXL_FACE>("faces", o.faces, o.face_count, face);
        p.array<_VXL_FACE>("source_faces", o.source_faces, o.face_count, face);
        if (!(s.version_major == 1 && s.version_minor < 2))
            p.array<_VXL_FACE>("neighbours", o.neighbours, o.face_count, face);
        else
            p.field("neighbours", "computed when the scene is prepared");
        p.array<uint16_t>("strip_indices", o.strip_indices, o.strip_count,
                          [](const uint16_t& v) { return num(int64_t{v}); });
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

// ---------------------------------------------------------------------------
// Projects.

// The kind's word, as project text writes it.
const char* operator_name(int32_t kind) {
    const ZepKind* entry = zep_kind(kind);
    return entry ? entry->name : "no operation";
}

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

void print_project(Printer& p, const ZepFile& f) {
    p.line("name: " + quote_text(f.name));
    p.line("reserved: " + std::to_string(f.reserved[0]) + " " + std::to_string(f.reserved[1]) +
           " " + std::to_string(f.reserved[2]) + " " + std::to_string(f.reserved[3]));
    p.line("scenes: " + std::to_string(f.scene_paths.size()));
    for (size_t i = 0; i < f.scene_paths.size(); ++i)
        p.line("  " + std::to_string(i) + ": " + quote_text(f.scene_paths[i]));
    p.line("layer sets: " + std::to_string(f.interface_paths.size()));
    for (size_t i = 0; i < f.interface_paths.size(); ++i)
        p.line("  " + std::to_string(i) + ": " + quote_text(f.interface_paths[i]));
    p.line("operators: " + std::to_string(f.operators.size()));
    for (size_t i = 0; i < f.operators.size(); ++i) {
        const ZepFile::Operator& op = f.operators[i];
        p.line("operator " + std::to_string(i) + ": " + operator_name(op.kind) + " (" +
               std::to_string(op.kind) + "), target " + std::to_string(op.target) + ", label " +
               quote_text(op.label));
        // The parameter record's named fields, as project text writes them.
        std::string params;
        for (const std::string& line : zep_param_lines(op.kind, op.params))
            params += (params.empty() ? "" : "; ") + line;
        p.field("params", params.empty() ? "none" : params);
        p.field("keys", std::to_string(op.keys.size()));
        for (size_t k = 0; k < op.keys.size(); ++k) {
            const ZEP_Key& key = op.keys[k];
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
    int64_t last = -1;
    for (int32_t i = 0; keys && i < count; ++i)
        last = std::max<int64_t>(last, keys[i].time);
    return last;
}

std::string degrees(float radians) {
    return num(std::round(radians * 180.0f / 3.14159265f * 10.0f) / 10.0f);
}

void print_scene_summary(Printer& p, const _VXL_SCENE& s) {
    p.line("scene " + quote_text(s.name.view()) + ", version " + std::to_string(s.version_major) +
           "." + std::to_string(s.version_minor));
    int64_t faces = 0, vertices = 0, drawn = 0, animation = -1;
    const auto animated = [&](int64_t last) { animation = std::max(animation, last); };
    for (int32_t i = 0; s.objects && i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        faces += o.face_count;
        vertices += o.vertex_count;
        if (o.visible && !o.damaged && o.passno >= 0) ++drawn;
        animated(last_time(o.pos_keys, o.pos_key_count));
        animated(last_time(o.rot_keys, o.rot_key_count));
        animated(last_time(o.scale_keys, o.scale_key_count));
    }
    p.line("objects: " + std::to_string(s.object_count) + " (" + std::to_string(drawn) +
           " drawn), " + std::to_string(faces) + " faces, " + std::to_string(vertices) +
           " vertices");
    for (int32_t i = 0; s.objects && i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        std::string l = "  " + std::to_string(i) + " " + quote_text(o.name.view()) + ": " +
                        std::to_string(o.face_count) + " faces, material " +
                        std::to_string(o.material);
        if (!o.visible) l += ", hidden";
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
    for (const _VXL_LIGHT& l : s.lights)
        lights += l.enabled ? 1 : 0;
    p.line("lights: " + std::to_string(lights) + " of " + std::to_string(VXL_LIGHT_COUNT) +
           " enabled");
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        const _VXL_LIGHT& l = s.lights[i];
        if (!l.enabled) continue;
        std::string line = "  " + std::to_string(i) + " " + quote_text(l.name.view()) + ": at " +
                           vec(l.pos) + ", diffuse " + vec(l.diffuse);
        if (l.pos_key_count > 0) line += ", " + std::to_string(l.pos_key_count) + " keys";
        p.line(line);
        animated(last_time(l.pos_keys, l.pos_key_count));
    }
    std::string camera = "camera: field of view " + degrees(s.camerafov) + " degrees, near " +
                         num(s.cameranear) + ", far " + num(s.camerafar);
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
    animated(last_time(s.camera_pos_keys, s.camera_pos_count));
    animated(last_time(s.camera_target_keys, s.camera_target_count));
    if (animation <= 0) {
        p.line("animation: none (no key after 0 ms)");
    } else {
        p.line("animation: " + std::to_string(animation) + " ms");
        // The scene operator's key that plays the whole animation once
        // across its part (project time 0 to 1000, scene time in ms).
        p.line("scene key: key 0 1000 linear 0 " + std::to_string(animation / 2) + " " +
               std::to_string(animation));
    }
}

void print_project_summary(Printer& p, const ZepFile& f) {
    p.line("project " + quote_text(f.name));
    p.line("scenes: " + std::to_string(f.scene_paths.size()));
    for (size_t i = 0; i < f.scene_paths.size(); ++i)
        p.line("  " + std::to_string(i) + ": data/" + zep_file_name_of(f.scene_paths[i]));
    p.line("layer sets: " + std::to_string(f.interface_paths.size()));
    for (size_t i = 0; i < f.interface_paths.size(); ++i)
        p.line("  " + std::to_string(i) + ": data/" + zep_file_name_of(f.interface_paths[i]));
    p.line("operators: " + std::to_string(f.operators.size()));
    for (size_t i = 0; i < f.operators.size(); ++i) {
        const ZepFile::Operator& op = f.operators[i];
        const ZepKind* kind = zep_kind(op.kind);
        std::string l = "  " + std::to_string(i) + " " +
                        (kind ? kind->name : std::to_string(op.kind)) + " " + quote_text(op.label);
        if (kind && kind->target != ZepTarget::none) {
            const bool scene = kind->target == ZepTarget::scene;
            const auto& paths = scene ? f.scene_paths : f.interface_paths;
            l += std::string(scene ? ": scene " : ": layer set ") + std::to_string(op.target);
            if (op.target >= 0 && static_cast<size_t>(op.target) < paths.size())
                l += " (" + zep_file_name_of(paths[static_cast<size_t>(op.target)]) + ")";
            else
                l += " (none: draws nothing)";
        }
        std::string params;
        for (const std::string& line : zep_param_lines(op.kind, op.params))
            params += (params.empty() ? "" : "; ") + line;
        if (!params.empty()) l += (l.find(": ") == std::string::npos ? ": " : "; ") + params;
        int32_t first = 0, last = 0;
        for (size_t k = 0; k < op.keys.size(); ++k) {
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
            int32_t first = l.keys[0].time, last = l.keys[0].time;
            for (const ife_keys& k : l.keys) {
                first = std::min(first, k.time);
                last = std::max(last, k.time);
            }
            line += ", " + std::to_string(l.keys.size()) + (l.keys.size() == 1 ? " key" : " keys") +
                    " from " + std::to_string(first) + " to " + std::to_string(last);
        }
        p.line(line);
        if (names_a_texture_file(l.name) &&
            std::find(textures.begin(), textures.end(), l.name) == textures.end())
            textures.push_back(l.name);
    }
    std::string list;
    for (const std::string& t : textures)
        list += (list.empty() ? "" : ", ") + quote_text(t);
    p.line("textures: " + std::to_string(textures.size()) + (list.empty() ? "" : ": " + list));
}

// ---------------------------------------------------------------------------
// Commands.

struct Command {
    const char* name;
    const char* args;
    const char* summary;
    const char* help;
    int min_args, max_args;
    int (*run)(const std::vector<std::string>& args, const std::vector<std::string>& options);
    std::vector<std::string> options; // accepted "--name" or "--name=VALUE" prefixes
};

std::string option_value(const std::vector<std::string>& options, const std::string& name) {
    for (const std::string& o : options)
        if (o.rfind(name + "=", 0) == 0) return o.substr(name.size() + 1);
    return {};
}
bool has_option(const std::vector<std::string>& options, const std::string& name) {
    for (const std::string& o : options)
        if (o == name || o.rfind(name + "=", 0) == 0) return true;
    return false;
}

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Which kind of file: by extension, else by content (a scene starts with a
// chunk marker, a layer set's first line that is not a comment is a whole
// number, a project decodes).
std::string file_kind(const std::string& path, const std::vector<std::byte>& bytes) {
    const std::string ext = lower_extension(path);
    if (ext == ".zep") return "project";
    if (ext == ".ife") return "layers";
    if (ext == ".vxl") return "scene";
    if (bytes.size() >= 2 && bytes[0] == std::byte{'Q'} && bytes[1] == std::byte{'V'})
        return "scene";
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line.size() < 12 && line.find_first_not_of("+-0123456789") == std::string_view::npos)
            return "layers";
        break;
    }
    ZepFile project;
    std::string error;
    if (zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), project, error))
        return "project";
    return {};
}

int cmd_info(const std::vector<std::string>& args, const std::vector<std::string>& options) {
    const std::string& path = args[0];
    std::vector<std::byte> bytes;
    if (!read_file(path, bytes)) return EXIT_FAILED;
    std::string kind = option_value(options, "--as");
    if (kind.empty()) kind = file_kind(path, bytes);
    Printer p;
    p.arrays = has_option(options, "--arrays");
    // A summary unless a listing of every record (or the chunks) is asked for.
    const bool chunks = has_option(options, "--chunks");
    const bool records = chunks || p.arrays || has_option(options, "--records") ||
                         has_option(options, "--no-chunks");
    if (kind == "scene") {
        p.line("scene file " + quote_text(std::filesystem::path(path).filename().string()) + ", " +
               std::to_string(bytes.size()) + " bytes");
        if (chunks) print_chunks(p, bytes);
        SceneFile file;
        if (!vxl_read_scene(file.scene, bytes)) {
            std::fputs(p.out.c_str(), stdout);
            fail_message(path + ": not a complete scene file (it ends inside a chunk or is empty)");
            return EXIT_FAILED;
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
            fail_message(path + ": not a project file: " + error);
            return EXIT_FAILED;
        }
        p.line("project file " + quote_text(std::filesystem::path(path).filename().string()) +
               ", " + std::to_string(bytes.size()) + " bytes");
        if (records)
            print_project(p, project);
        else
            print_project_summary(p, project);
    } else if (kind == "layers") {
        IfeFile set;
        LoadError error;
        if (!ife_read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path, set,
                      &error)) {
            LoadError where = error;
            where.detail.clear();
            fail_message(where.message() + ": not a valid layer set (run-time error " +
                         std::to_string(error.code) + ")" + (error.detail.empty() ? "" : ": " + error.detail));
            return EXIT_FAILED;
        }
        p.line("layer set file " + quote_text(std::filesystem::path(path).filename().string()) +
               ", " + std::to_string(bytes.size()) + " bytes");
        if (records)
            print_layers(p, set);
        else
            print_layers_summary(p, set);
    } else if (!kind.empty() && has_option(options, "--as")) {
        fail_message("--as takes scene, project or layers, not " + kind);
        return EXIT_USAGE;
    } else {
        fail_message("cannot tell whether " + path +
                     " is a scene, a project or a layer set; name it with --as=KIND");
        return EXIT_FAILED;
    }
    std::fputs(p.out.c_str(), stdout);
    return std::ferror(stdout) ? EXIT_FAILED : EXIT_DONE;
}

// An offscreen GL context with the texture loader and an empty texture
// table, as the program has them when it loads its projects. The runtime
// changes to the program's folder, so paths are made absolute first.
bool start_gl(char* program) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    static char* argv[] = {program, nullptr};
    if (LoadError error; !runtime_start(1, argv, &error)) {
        fail_message(error.message());
        return false;
    }
    gl_bind_core();
    glu_bind();
    if (!win_create(64, 48, false)) {
        fail_message("no offscreen OpenGL context");
        return false;
    }
    if (std::string error; !gl_probe_extensions(&error)) {
        fail_message(error);
        return false;
    }
    tl_bind();
    if (!tl_loaded()) {
        fail_message("the texture loader module (modules/TL.so) cannot be loaded");
        return false;
    }
    tex_reset();
    return true;
}

char* program_name = nullptr;

std::string absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

// The folder the program takes textures from when it runs from the tree
// that holds the scene: "textures" beside the scene's "data" folder.
std::string default_texture_folder(const std::string& scene_path) {
    const std::filesystem::path scene = std::filesystem::path(absolute(scene_path));
    return (scene.parent_path().parent_path() / "textures").string();
}

// Reads the scene on a new GL context (the runtime is started first, so the
// scene's blocks come from the allocator that gives them back), prepares it
// and binds its textures from `folder`. Missing texture files are logged by
// the texture manager. Paths must be absolute.
bool read_scene_with_textures(const std::string& path, const std::string& folder, SceneFile& file) {
    if (!start_gl(program_name)) return false;
    if (!read_scene(path, file)) return false;
    vxl_prepare_scene(file.scene);
    vxl_load_textures(file.scene, folder);
    return true;
}

std::string texture_folder_option(const std::vector<std::string>& options, const char* name,
                                  const std::string& scene_path) {
    const std::string folder = option_value(options, name);
    return folder.empty() ? default_texture_folder(scene_path) : absolute(folder);
}

// The files the texture manager has loaded: inputs of the commands that
// bind a scene's textures.
std::vector<std::string> loaded_texture_files() {
    std::vector<std::string> files;
    for (int i = 0; i < TEX_TABLE_SIZE; ++i)
        if (!tex_entry(i).free) files.push_back(sys_resolve_path(tex_entry(i).name));
    return files;
}

int cmd_config_write(const std::vector<std::string>& args,
                     const std::vector<std::string>& options) {
    if (output_over_input("config-write", args[1], {args[0]})) return EXIT_USAGE;
    const std::string scene = absolute(args[0]), out = absolute(args[1]);
    SceneFile file;
    if (has_option(options, "--textures")) {
        if (!read_scene_with_textures(scene, texture_folder_option(options, "--textures", scene),
                                      file))
            return EXIT_FAILED;
        if (output_over_input("config-write", out, loaded_texture_files())) return EXIT_USAGE;
    } else {
        if (!read_scene(scene, file)) return EXIT_FAILED;
        // Preparation sets every depth to 24 before textures are bound.
        for (int32_t i = 0; file.scene.materials && i < file.scene.material_count; ++i)
            file.scene.materials[i].texture_bits = 24;
    }
    const std::string text = vxl_config_text(file.scene);
    return write_output("config-write", out, text.data(), text.size());
}

int cmd_config_read(const std::vector<std::string>& args, const std::vector<std::string>&) {
    // OUT may be SCENE: the scene is read whole and replaced by itself with
    // the configuration applied. The configuration text is no output.
    if (output_over_input("config-read", args[2], {args[1]})) return EXIT_USAGE;
    SceneFile file;
    if (!read_scene(args[0], file)) return EXIT_FAILED;
    std::vector<std::byte> cfg;
    if (!read_file(args[1], cfg)) return EXIT_FAILED;
    LoadError error;
    if (!vxl_apply_config(file.scene,
                          std::string_view(reinterpret_cast<const char*>(cfg.data()), cfg.size()),
                          &error)) {
        fail_message(args[1] + ": line " + std::to_string(error.line) + ": " + error.detail +
                     "; nothing written");
        return EXIT_FAILED;
    }
    const std::vector<std::byte> out = vxl_write_scene(file.scene);
    return write_output("config-read", args[2], out.data(), out.size());
}

int cmd_export_mesh(const std::vector<std::string>& args, const std::vector<std::string>&) {
    for (const char* part : {"v", "f"})
        if (output_over_input("export-mesh", args[1] + part, {args[0]})) return EXIT_USAGE;
    SceneFile file;
    if (!read_scene(args[0], file)) return EXIT_FAILED;
    LoadError error;
    return vxl_export_mesh_text(file.scene, args[1], &error) ? EXIT_DONE
                                                             : write_failed("export-mesh", error);
}

int cmd_textures(const std::vector<std::string>& args, const std::vector<std::string>& options) {
    if (output_over_input("textures", args[1], {args[0]})) return EXIT_USAGE;
    const std::string scene = absolute(args[0]), out = absolute(args[1]);
    SceneFile file;
    if (!read_scene_with_textures(scene, texture_folder_option(options, "--folder", scene), file))
        return EXIT_FAILED;
    if (output_over_input("textures", out, loaded_texture_files())) return EXIT_USAGE;
    LoadError error;
    return tex_write_listing(out, &error) ? EXIT_DONE : write_failed("textures", error);
}

// clang-format off
const Command commands[] = {
    {"info", "FILE",
     "a scene, project or layer set as plain text",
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
     1, 1, cmd_info, {"--as", "--records", "--no-chunks", "--chunks", "--arrays"}},
    {"config-write", "SCENE OUT",
     "the scene's configuration text",
     "Writes the configuration text of SCENE to OUT: camera lens, materials, objects\n"
     "and lights by name, with suggested blend modes and pass numbers. The suggestions\n"
     "depend on the depth of each material's texture: without --textures every texture\n"
     "counts as RGB (24 bits), as the engine has it before textures are bound.\n"
     "Options:\n"
     "  --textures[=DIR]  bind the textures from DIR (default: the \"textures\" folder\n"
     "                    beside the scene's folder) on an offscreen GL context, so\n"
     "                    the suggestions see RGBA textures\n",
     2, 2, cmd_config_write, {"--textures"}},
    {"config-read", "SCENE CFG OUT",
     "a configuration applied, the scene saved",
     "Applies the configuration text CFG to SCENE and saves the scene as OUT (which\n"
     "may be SCENE itself). An object value that must be a whole number and is not\n"
     "fails the command, naming the line, and nothing is written.\n",
     3, 3, cmd_config_read, {}},
    {"export-mesh", "SCENE BASE",
     "vertices and faces as two text files",
     "Writes the vertices of every object to BASE + \"v\" and its faces to BASE + \"f\",\n"
     "as numbered text lines under each object's name.\n",
     2, 2, cmd_export_mesh, {}},
    {"textures", "SCENE OUT",
     "the texture listing after loading the scene",
     "Loads SCENE and its textures as the program does (offscreen GL context, texture\n"
     "loader module) and writes the texture manager's listing to OUT: every texture\n"
     "with its GL name, upload state, filter type and reference count.\n"
     "Options:\n"
     "  --folder=DIR  the texture folder (default: the \"textures\" folder beside the\n"
     "                scene's folder, as in the runnable tree)\n",
     2, 2, cmd_textures, {"--folder"}},
};
// clang-format on

void print_usage(FILE* to) {
    std::fprintf(to, "usage: vantry-tool COMMAND ARGS...\n\ncommands:\n");
    for (const Command& c : commands)
        std::fprintf(to, "  %-28s %s\n", (std::string(c.name) + " " + c.args).c_str(), c.summary);
    std::fprintf(to, "  %-28s %s\n", "import MODEL OUT.vxl", "a model file as a scene file");
    project_text_usage(to);
    std::fprintf(to, "  %-28s %s\n", "new DIR [--aspect W:H]", "a starter demo folder that plays");
    text_usage(to);
    std::fprintf(to, "\n'vantry-tool COMMAND --help' describes one command;\n"
                     "'vantry-tool --version' prints the version.\n"
                     "Exit codes: 0 done, 1 failure, 2 wrong usage.\n");
}

} // namespace

int main(int argc, char** argv) {
    program_name = argv[0];
    runtime_set_host(tool_host);
    // Ended by Ctrl-C or SIGTERM in the middle of a write, the tool leaves
    // the target as it was and no temporary file beside it.
    sys_remove_temporaries_on_signals();
    if (argc < 2) {
        print_usage(stderr);
        return EXIT_USAGE;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return EXIT_DONE;
    }
    if (name == "--version") {
        std::printf("vantry-tool %s\n", demo_version());
        return EXIT_DONE;
    }
    if (name == "import") return import_command(argc - 2, argv + 2);
    if (project_text_is_command(name)) return project_text_command(name, argc - 2, argv + 2);
    if (name == "new") return new_demo_command(argc - 2, argv + 2);
    if (name == "text") return text_command(argc - 2, argv + 2);
    const Command* command = nullptr;
    for (const Command& c : commands)
        if (name == c.name) command = &c;
    if (!command) {
        fail_message("unknown command '" + name + "'");
        print_usage(stderr);
        return EXIT_USAGE;
    }
    std::vector<std::string> args, options;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: vantry-tool %s %s\n\n%s", command->name, command->args,
                        command->help);
            return EXIT_DONE;
        }
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            const std::string key = a.substr(0, a.find('='));
            bool known = false;
            for (const std::string& o : command->options)
                known = known || o == key;
            if (!known) {
                fail_message(std::string(command->name) + ": unknown option " + a);
                return EXIT_USAGE;
            }
            options.push_back(a);
        } else {
            args.push_back(a);
        }
    }
    if (static_cast<int>(args.size()) < command->min_args ||
        static_cast<int>(args.size()) > command->max_args) {
        std::fprintf(stderr, "usage: vantry-tool %s %s\n", command->name, command->args);
        return EXIT_USAGE;
    }
    return command->run(args, options);
}
