// The scene file reader.
//
// A scene file is a flat run of chunks: "QV", a type code, an id, then
// count, size, packed and index (int32 each) and the payload. The reader
// takes the whole file into memory and walks it with a bounds-checked
// cursor: bytes between chunks are skipped in 4-byte steps, each chunk fills
// one field or array of the scene, of a material, of an object or of a light.
//
// Nothing the file says is trusted: a payload must lie inside the file before
// anything is allocated for it (a short file is a read error), counts are
// held to the data model's limits, and a chunk that would write outside its
// record (field wider than its chunk's destination, unknown type code, record
// index out of range, material or object chunk before the list exists) is
// dropped with one log line. After the last chunk the loaded data is checked
// against the data model, and each inconsistency blocks only the use that
// reads the data, with one log line naming the object and that use: bad
// vertices, faces, position keys, material, or the strip of an object drawn
// as a strip mark the object `damaged` (counts clamped, kept from drawing
// and shadow casting; an emitter still emits); a short normal, UV or colour
// array clears its flag; a short or bad neighbour table or source face list
// is dropped and the object casts no shadow; short rotation or scale tracks
// and a bad strip of an object not drawn as one are cut.
//
// The value records have the file's byte layout and the host is
// little-endian (both checked at compile time), so a payload is copied
// straight into its field or array in one move.
#include "vexel/vexel.h"

#include "runtime/runtime.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "the scene file is copied straight into little-endian records");

const uint16_t vxl_element_size[14] = {1, 1, 2, 4, 4, 8, 12, 16, 256, 12, 16, 20, 64, 1};

// ---------------------------------------------------------------------------
// Cursor.

uint8_t vxl_cursor::u8() {
    auto b = bytes(1);
    return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}

int32_t vxl_cursor::i32() {
    auto b = bytes(4);
    if (b.empty()) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[i]);
    return static_cast<int32_t>(v);
}

std::span<const std::byte> vxl_cursor::bytes(size_t n) {
    if (failed || n > left()) {
        failed = true;
        pos = data.size();
        return {};
    }
    auto b = data.subspan(pos, n);
    pos += n;
    return b;
}

// ---------------------------------------------------------------------------
// Load context: the element counts of the arrays read so far, for the checks
// after the last chunk.

namespace {

struct ObjectLengths {
    int64_t strip = 0, vertices = 0, faces = 0, source_faces = 0, neighbours = 0, colors = 0,
            uvs = 0, normals = 0, pos_keys = 0, rot_keys = 0, scale_keys = 0;
};

struct Chunk {
    uint8_t type, id;
    int32_t count, size, packed, index;
};

} // namespace

struct vxl_load_context {
    vxl_cursor cur;
    std::vector<ObjectLengths> objects; // object_count entries once chunk 6 came
    int64_t camera_pos = 0, camera_target = 0;
    int64_t light_keys[VXL_LIGHT_COUNT] = {};
};

namespace {

constexpr int RUNTIME_ERROR_OUT_OF_MEMORY = 203;

// Which record a chunk id addresses.
enum class Rec : uint8_t { none, scene, material, object, light };

Rec record_of(uint8_t id) {
    if (id == 0 || id == 85 || id >= 100) return Rec::none;
    if ((id >= 1 && id <= 11) || id == 70 || id == 71 || id == 84 || id == 87 || id == 90)
        return Rec::scene;
    if ((id >= 12 && id <= 32) || id == 82 || (id >= 92 && id <= 94)) return Rec::material;
    if (id >= 72 && id <= 79) return Rec::light;
    return Rec::object;
}

void drop(const Chunk& c, const std::string& why) {
    log_line("[vxl] load: chunk " + std::to_string(c.id) + " (index " + std::to_string(c.index) +
             ") dropped: " + why);
}

void* mem_get(size_t size, const std::string& label) {
    void* block = sys_mem_get(size, label.c_str());
    if (!block) runtime_error(RUNTIME_ERROR_OUT_OF_MEMORY, label, "out of memory");
    return block;
}

template <class T> void mem_free(T*& block) {
    if (!block) return;
    void* p = block;
    sys_mem_free(&p);
    block = nullptr;
}

// A plain field: its address and width.
struct Field {
    void* at = nullptr;
    size_t width = 0;
};
#define VXL_FIELD(n, member)                                                                       \
    case n:                                                                                        \
        return {                                                                                   \
            &(member), sizeof(member)                                                              \
        }

Field scene_field(_VXL_SCENE& s, uint8_t id) {
    switch (id) {
        VXL_FIELD(1, s.version_major);
        VXL_FIELD(2, s.version_minor);
        VXL_FIELD(3, s.name);
        VXL_FIELD(4, s.reserved);
        VXL_FIELD(7, s.camerafov);
        VXL_FIELD(8, s.cameranear);
        VXL_FIELD(9, s.camerafar);
        VXL_FIELD(10, s.camera_pos_count);
        VXL_FIELD(11, s.camera_target_count);
        VXL_FIELD(84, s.view_distance);
        VXL_FIELD(87, s.chunk_count);
        VXL_FIELD(90, s.shadow_dim);
    }
    return {};
}

Field material_field(_VXL_MATERIAL& m, uint8_t id) {
    switch (id) {
        VXL_FIELD(12, m.name);
        VXL_FIELD(13, m.texturename);
        VXL_FIELD(14, m.envmaptexture);
        VXL_FIELD(15, m.transparency);
        VXL_FIELD(16, m.utile);
        VXL_FIELD(17, m.vtile);
        VXL_FIELD(18, m.alphatest);
        VXL_FIELD(19, m.constantalpha);
        VXL_FIELD(20, m.flaresize);
        VXL_FIELD(21, m.magtype);
        VXL_FIELD(22, m.shine);
        VXL_FIELD(23, m.envmap);
        VXL_FIELD(24, m.receivelight);
        VXL_FIELD(25, m.textured);
        VXL_FIELD(26, m.depthtest);
        VXL_FIELD(27, m.blend);
        VXL_FIELD(28, m.texturewrap);
        VXL_FIELD(29, m.texture_bits);
        VXL_FIELD(30, m.ambient);
        VXL_FIELD(31, m.diffuse);
        VXL_FIELD(32, m.specular);
        VXL_FIELD(82, m.depthfunc);
        VXL_FIELD(92, m.envmap_alpha);
        VXL_FIELD(93, m.envmap_color);
        VXL_FIELD(94, m.envmap_alpha_blend);
    }
    return {};
}

Field object_field(_VXL_OBJECT& o, uint8_t id) {
    _VXL_PARTICLEDATA& p = o.particle;
    switch (id) {
        VXL_FIELD(33, o.name);
        VXL_FIELD(34, o.vertex_count);
        VXL_FIELD(35, o.face_count);
        VXL_FIELD(36, o.material);
        VXL_FIELD(37, o.pos_key_count);
        VXL_FIELD(38, o.rot_key_count);
        VXL_FIELD(39, o.scale_key_count);
        VXL_FIELD(40, o.strip_count);
        VXL_FIELD(41, o.passno);
        VXL_FIELD(42, o.has_uvs);
        VXL_FIELD(43, o.has_colors);
        VXL_FIELD(44, o.has_normals);
        VXL_FIELD(45, o.visible);
        VXL_FIELD(46, o.backfacecull);
        VXL_FIELD(47, o.rendermode);
        VXL_FIELD(48, o.matrix);
        VXL_FIELD(49, o.pivot);
        VXL_FIELD(80, o.spare_flag1);
        VXL_FIELD(81, o.spare_flag2);
        VXL_FIELD(83, o.distance_mode);
        VXL_FIELD(88, o.casts_shadow);
        VXL_FIELD(89, o.receives_shadow);
        VXL_FIELD(91, o.uv_scroll);
        VXL_FIELD(95, o.fog_enabled);
        VXL_FIELD(96, o.fog_mode);
        VXL_FIELD(97, o.fog);
        VXL_FIELD(98, o.fog_color);
        VXL_FIELD(59, p.particletexture);
        VXL_FIELD(60, p.newparticle);
        VXL_FIELD(61, p.power);
        VXL_FIELD(62, p.deltapower);
        VXL_FIELD(63, p.size);
        VXL_FIELD(64, p.particleenabled);
        VXL_FIELD(65, p.colorattrib);
        VXL_FIELD(66, p.deltavector);
        VXL_FIELD(67, p.deltavectorspread);
        VXL_FIELD(68, p.color);
        VXL_FIELD(69, p.colorspread);
    }
    return {};
}

Field light_field(_VXL_LIGHT& l, uint8_t id) {
    switch (id) {
        VXL_FIELD(72, l.name);
        VXL_FIELD(73, l.pos_key_count);
        VXL_FIELD(74, l.enabled);
        VXL_FIELD(75, l.pos);
        VXL_FIELD(76, l.ambient);
        VXL_FIELD(77, l.diffuse);
        VXL_FIELD(78, l.specular);
    }
    return {};
}
#undef VXL_FIELD

// Calls f(pointer field, element count slot, label text) for an object
// array chunk id; false for any other id.
template <class F> bool object_array(_VXL_OBJECT& o, ObjectLengths& n, uint8_t id, F&& f) {
    switch (id) {
    case 50:
        f(o.strip_indices, n.strip, " triangle strip");
        return true;
    case 51:
        f(o.vertices, n.vertices, " vertex vectors");
        return true;
    case 52:
        f(o.faces, n.faces, " face list");
        return true;
    case 99:
        f(o.source_faces, n.source_faces, " orignal face list");
        return true;
    case 86:
        f(o.neighbours, n.neighbours, " connectivity list");
        return true;
    case 53:
        f(o.vertex_colors, n.colors, " vertex color list");
        return true;
    case 54:
        f(o.uvs, n.uvs, " UV coordinates");
        return true;
    case 55:
        f(o.normals, n.normals, " vertex normals");
        return true;
    case 56:
        f(o.pos_keys, n.pos_keys, " position vectors");
        return true;
    case 57:
        f(o.rot_keys, n.rot_keys, " rotation quats");
        return true;
    case 58:
        f(o.scale_keys, n.scale_keys, " scale vectors");
        return true;
    }
    return false;
}

bool is_array_id(uint8_t id) {
    return (id >= 50 && id <= 58) || id == 70 || id == 71 || id == 79 || id == 86 || id == 99;
}

// Element size of an array chunk's destination.
size_t array_element_size(uint8_t id) {
    switch (id) {
    case 50:
        return sizeof(uint16_t);
    case 51:
    case 55:
        return sizeof(_VXL_VECTOR);
    case 52:
    case 86:
    case 99:
        return sizeof(_VXL_FACE);
    case 53:
        return sizeof(_VXL_RGB);
    case 54:
        return sizeof(_VXL_TEXTCOORD);
    case 57:
        return sizeof(_VXL_KEYQUAT);
    default:
        return sizeof(_VXL_KEYVECTOR); // 56, 58, 70, 71, 79
    }
}

// Replaces an array with a new labelled block holding the payload.
template <class T>
void store_array(T*& field, int64_t& length, std::span<const std::byte> payload,
                 const std::string& label) {
    mem_free(field);
    void* block = mem_get(payload.size(), label);
    if (!payload.empty()) std::memcpy(block, payload.data(), payload.size());
    field = static_cast<T*>(block);
    length = static_cast<int64_t>(payload.size() / sizeof(T));
}

// Gives back an object's file arrays (a repeated chunk 6 replaces the list).
void free_object_arrays(_VXL_OBJECT& o) {
    ObjectLengths n;
    for (uint8_t id : {50, 51, 52, 99, 86, 53, 54, 55, 56, 57, 58})
        object_array(o, n, id, [](auto*& p, int64_t&, const char*) { mem_free(p); });
}

// Where a chunk goes, decided before its payload is unpacked or used. Empty
// `reject` means accepted; `max_bytes` bounds the payload.
struct Target {
    std::string reject;
    size_t max_bytes = 0;
};

Target classify(const vxl_load_context& ctx, const _VXL_SCENE& s, const Chunk& c) {
    Target t;
    const Rec rec = record_of(c.id);
    if (rec == Rec::none) return t; // consumed and dropped without a word
    if (c.type > 13) {
        t.reject = "type " + std::to_string(c.type) + " is not an element type";
        return t;
    }
    switch (rec) {
    case Rec::material:
        if (!s.materials) {
            t.reject = "material chunk before the material count (chunk 5)";
            return t;
        }
        if (c.index < 0 || c.index >= s.material_count) {
            t.reject =
                "material index outside the " + std::to_string(s.material_count) + " materials";
            return t;
        }
        break;
    case Rec::object:
        if (!s.objects) {
            t.reject = "object chunk before the object count (chunk 6)";
            return t;
        }
        if (c.index < 0 || c.index >= s.object_count ||
            static_cast<size_t>(c.index) >= ctx.objects.size()) {
            t.reject = "object index outside the " + std::to_string(s.object_count) + " objects";
            return t;
        }
        break;
    case Rec::light:
        if (c.index < 0 || c.index >= VXL_LIGHT_COUNT) {
            t.reject = "light index outside the 8 lights";
            return t;
        }
        break;
    default:
        break;
    }
    if (is_array_id(c.id)) {
        const size_t elem = array_element_size(c.id);
        t.max_bytes = elem * VXL_MAX_ELEMENTS + (elem - 1);
        if (static_cast<size_t>(c.size) > t.max_bytes)
            t.reject = std::to_string(c.size / elem) + " elements exceed the limit of " +
                       std::to_string(VXL_MAX_ELEMENTS);
        return t;
    }
    t.max_bytes = c.id == 5 || c.id == 6 ? sizeof(int32_t) : 0;
    if (!t.max_bytes) {
        // Field width through a scratch record: the address is not used.
        static _VXL_SCENE scene_probe;
        static _VXL_MATERIAL material_probe;
        static _VXL_OBJECT object_probe;
        static _VXL_LIGHT light_probe;
        switch (rec) {
        case Rec::scene:
            t.max_bytes = scene_field(scene_probe, c.id).width;
            break;
        case Rec::material:
            t.max_bytes = material_field(material_probe, c.id).width;
            break;
        case Rec::object:
            t.max_bytes = object_field(object_probe, c.id).width;
            break;
        case Rec::light:
            t.max_bytes = light_field(light_probe, c.id).width;
            break;
        default:
            break;
        }
    }
    if (static_cast<size_t>(c.size) > t.max_bytes)
        t.reject = std::to_string(c.size) + " bytes do not fit the " + std::to_string(t.max_bytes) +
                   "-byte field";
    return t;
}

std::string scene_label(const _VXL_SCENE& s, std::string_view text) {
    return s.name.str() + std::string(text);
}

// Chunks 5 and 6: the count, then a fresh list of cleared records.
void set_list_count(vxl_load_context& ctx, _VXL_SCENE& s, const Chunk& c,
                    std::span<const std::byte> p) {
    const bool materials = c.id == 5;
    int32_t n = materials ? s.material_count : s.object_count;
    if (!p.empty()) std::memcpy(&n, p.data(), p.size());
    const int32_t limit = materials ? VXL_MAX_MATERIALS : VXL_MAX_OBJECTS;
    if (n < 0 || n > limit) {
        drop(c, "count " + std::to_string(n) + " is outside 0.." + std::to_string(limit));
        return;
    }
    if (materials) {
        mem_free(s.materials);
        s.material_count = n;
        const size_t bytes = sizeof(_VXL_MATERIAL) * static_cast<size_t>(n);
        s.materials = static_cast<_VXL_MATERIAL*>(mem_get(bytes, scene_label(s, " materials")));
        std::memset(static_cast<void*>(s.materials), 0, bytes);
    } else {
        if (s.objects)
            for (size_t i = 0; i < ctx.objects.size(); ++i)
                free_object_arrays(s.objects[i]);
        mem_free(s.objects);
        s.object_count = n;
        const size_t bytes = sizeof(_VXL_OBJECT) * static_cast<size_t>(n);
        s.objects = static_cast<_VXL_OBJECT*>(mem_get(bytes, scene_label(s, " objects")));
        std::memset(static_cast<void*>(s.objects), 0, bytes);
        ctx.objects.assign(static_cast<size_t>(n), ObjectLengths{});
    }
}

void apply(vxl_load_context& ctx, _VXL_SCENE& s, const Chunk& c, std::span<const std::byte> p) {
    const auto copy = [&](Field f) {
        if (!p.empty()) std::memcpy(f.at, p.data(), p.size());
    };
    switch (record_of(c.id)) {
    case Rec::scene:
        if (c.id == 5 || c.id == 6) return set_list_count(ctx, s, c, p);
        if (c.id == 70)
            return store_array(s.camera_pos_keys, ctx.camera_pos, p,
                               scene_label(s, " camera positions"));
        if (c.id == 71)
            return store_array(s.camera_target_keys, ctx.camera_target, p,
                               scene_label(s, " camera target positions"));
        return copy(scene_field(s, c.id));
    case Rec::material:
        return copy(material_field(s.materials[c.index], c.id));
    case Rec::light: {
        _VXL_LIGHT& l = s.lights[c.index];
        if (c.id == 79)
            return store_array(l.pos_keys, ctx.light_keys[c.index], p,
                               s.name.str() + " " + l.name.str() + " light positions");
        return copy(light_field(l, c.id));
    }
    case Rec::object: {
        _VXL_OBJECT& o = s.objects[c.index];
        const bool array = object_array(
            o, ctx.objects[c.index], c.id, [&](auto*& field, int64_t& length, const char* text) {
                store_array(field, length, p, s.name.str() + " " + o.name.str() + text);
            });
        if (!array) copy(object_field(o, c.id));
        return;
    }
    case Rec::none:
        return;
    }
}

// ---------------------------------------------------------------------------
// Checks after the last chunk.

// What the checks found in one object. Damage is an inconsistency in data
// that drawing reads (vertices, faces, the material, a strip the object is
// drawn as): the object is kept from drawing and shadow casting. Anything
// else blocks only the use that reads it, with one log line that says which.
struct Damage {
    const char* first = nullptr;
    void note(const char* why) {
        if (!first) first = why;
    }
};

int32_t clamp_count(int32_t& count, int64_t length, Damage& d, const char* why) {
    if (count < 0) {
        d.note("negative count");
        count = 0;
    } else if (count > length) {
        d.note(why);
        count = static_cast<int32_t>(length);
    }
    return count;
}

void check_object(_VXL_SCENE& s, int32_t i, const ObjectLengths& n) {
    _VXL_OBJECT& o = s.objects[i];
    Damage d;
    const auto mended = [&](const std::string& what) {
        log_line("[vxl] load: object " + o.name.str() + " (index " + std::to_string(i) +
                 "): " + what);
    };
    clamp_count(o.vertex_count, n.vertices, d, "vertex array shorter than vertex_count");
    // Optional per-vertex arrays: the flag goes when the array is short, and
    // the object is drawn without them.
    const auto optional = [&](vxl_flag& flag, int64_t length, const char* what) {
        if (flag && o.vertex_count > length) {
            flag = 0;
            mended(what);
        }
    };
    optional(o.has_normals, n.normals,
             "normal array shorter than vertex_count; has_normals cleared, drawn without normals");
    optional(o.has_uvs, n.uvs,
             "UV array shorter than vertex_count; has_uvs cleared, drawn without texture "
             "coordinates");
    optional(o.has_colors, n.colors,
             "colour array shorter than vertex_count; has_colors cleared, drawn without vertex "
             "colours");

    clamp_count(o.face_count, n.faces, d, "face list shorter than face_count");
    for (int32_t f = 0; f < o.face_count; ++f) {
        const _VXL_FACE& face = o.faces[f];
        if (face.a < 0 || face.b < 0 || face.c < 0 || face.a >= o.vertex_count ||
            face.b >= o.vertex_count || face.c >= o.vertex_count) {
            d.note("face index outside the vertices");
            o.face_count = 0;
            break;
        }
    }

    // The source faces feed only the neighbour search of files older than
    // 1.2 (and a save); the neighbour table only the shadow. A caster
    // without a whole table casts no shadow.
    const bool old_file = s.version_major == 1 && s.version_minor < 2;
    if (o.source_faces && n.source_faces < o.face_count) {
        mem_free(o.source_faces);
        if (old_file && o.casts_shadow) {
            o.casts_shadow = 0;
            mended("source face list shorter than face_count; dropped, no neighbour table, it "
                   "casts no shadow");
        } else {
            mended("source face list shorter than face_count; dropped");
        }
    }
    if (!old_file && o.neighbours) {
        const char* bad =
            n.neighbours < o.face_count ? "neighbour list shorter than face_count" : nullptr;
        for (int32_t f = 0; !bad && f < o.face_count; ++f)
            for (int32_t e : {o.neighbours[f].a, o.neighbours[f].b, o.neighbours[f].c})
                if (e < -1 || e >= o.face_count) bad = "neighbour index outside the faces";
        if (bad) {
            mem_free(o.neighbours);
            o.casts_shadow = 0;
            mended(std::string(bad) + "; table dropped, it casts no shadow");
        }
    }

    // A triangle strip is read only when the object is drawn as one.
    const char* bad_strip = nullptr;
    if (o.strip_count < 0 || o.strip_count > n.strip) {
        bad_strip = "triangle strip shorter than strip_count";
        o.strip_count = o.strip_count < 0 ? 0 : static_cast<int32_t>(n.strip);
    }
    for (int32_t k = 0; k < o.strip_count; ++k) {
        if (o.strip_indices[k] >= o.vertex_count) {
            bad_strip = "strip index outside the vertices";
            o.strip_count = 0;
            break;
        }
    }
    if (bad_strip && o.rendermode == 1)
        d.note(bad_strip);
    else if (bad_strip)
        mended(std::string(bad_strip) + "; strip_count set to " + std::to_string(o.strip_count) +
               ", the object is not drawn as a strip");

    if (o.material < 0 || o.material >= s.material_count) d.note("material outside the list");
    clamp_count(o.pos_key_count, n.pos_keys, d, "position keys fewer than pos_key_count");
    // Rotation and scale keys are kept for saving only: a short track is
    // cut to its keys.
    const auto track = [&](int32_t& count, int64_t length, const char* what) {
        if (count >= 0 && count <= length) return;
        count = count < 0 ? 0 : static_cast<int32_t>(length);
        mended(std::string(what) + "; count set to " + std::to_string(count));
    };
    track(o.rot_key_count, n.rot_keys, "rotation keys fewer than rot_key_count");
    track(o.scale_key_count, n.scale_keys, "scale keys fewer than scale_key_count");

    if (d.first) {
        o.damaged = 1;
        o.visible = 0;
        o.casts_shadow = 0;
        log_line("[vxl] load: object " + o.name.str() + " (index " + std::to_string(i) +
                 ") is damaged: " + d.first + "; it is not drawn and casts no shadow");
    }
}

void check_track(int32_t& count, int64_t length, const std::string& what) {
    if (count >= 0 && count <= length) return;
    count = count < 0 ? 0 : static_cast<int32_t>(length);
    log_line("[vxl] load: " + what + " holds fewer keys than its count; count set to " +
             std::to_string(count));
}

void check_scene(vxl_load_context& ctx, _VXL_SCENE& s) {
    check_track(s.camera_pos_count, ctx.camera_pos, "camera position track");
    check_track(s.camera_target_count, ctx.camera_target, "camera target track");
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
        check_track(s.lights[i].pos_key_count, ctx.light_keys[i],
                    "light " + s.lights[i].name.str() + " position track");
    if (!s.materials) s.material_count = 0;
    if (!s.objects) s.object_count = 0;
    for (int32_t i = 0; i < s.object_count; ++i)
        check_object(s, i, ctx.objects[static_cast<size_t>(i)]);
}

} // namespace

// ---------------------------------------------------------------------------

bool vxl_read_chunk(vxl_load_context& ctx, _VXL_SCENE& scene, uint8_t type, uint8_t id) {
    vxl_cursor& cur = ctx.cur;
    Chunk c{type, id, 0, 0, 0, 0};
    c.count = cur.i32();
    c.size = cur.i32();
    c.packed = cur.i32();
    c.index = cur.i32();
    if (cur.failed) return false;
    if (type <= 13 && static_cast<int64_t>(vxl_element_size[type]) * c.count != c.size)
        log_line("Chunk size corruption !");
    if (c.size < 0 || c.packed < 0) {
        drop(c, "negative size");
        return true;
    }
    // The stored bytes must lie in the file before anything is allocated.
    const size_t stored = static_cast<size_t>(c.packed ? c.packed : c.size);
    std::span<const std::byte> payload = cur.bytes(stored);
    if (cur.failed) return false;

    const Target t = classify(ctx, scene, c);
    if (!t.reject.empty()) {
        drop(c, t.reject);
        return true;
    }
    if (record_of(id) == Rec::none) return true;

    std::vector<std::byte> unpacked;
    if (c.packed) {
        unpacked.resize(static_cast<size_t>(c.size));
        const size_t got =
            ZSTD_decompress(unpacked.data(), unpacked.size(), payload.data(), payload.size());
        if (ZSTD_isError(got) || got != unpacked.size()) {
            drop(c, "packed payload does not unpack to " + std::to_string(c.size) + " bytes");
            return true;
        }
        payload = unpacked;
    }
    apply(ctx, scene, c, payload);
    return true;
}

bool vxl_read_scene(_VXL_SCENE& scene, std::span<const std::byte> bytes) {
    scene = _VXL_SCENE{};
    vxl_load_context ctx;
    ctx.cur.data = bytes;
    do {
        const auto marker = ctx.cur.bytes(4);
        if (ctx.cur.failed) return false;
        if (marker[0] == std::byte{'Q'} && marker[1] == std::byte{'V'}) {
            if (!vxl_read_chunk(ctx, scene, static_cast<uint8_t>(marker[2]),
                                static_cast<uint8_t>(marker[3])))
                return false;
        }
    } while (!ctx.cur.at_end());
    check_scene(ctx, scene);
    return true;
}

void vxl_read_scene_file(_VXL_SCENE& scene, std::string_view path) {
    log_line("[vxl] load: " + std::string(path));
    scene = _VXL_SCENE{};
    const std::string file = sys_resolve_path(path);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        log_line("File (" + std::string(path) + ") not found.");
        runtime_error(RUNTIME_ERROR_FILE_NOT_FOUND, path);
    }
    std::vector<std::byte> bytes;
    bool read_ok = std::fseek(f, 0, SEEK_END) == 0;
    const long length = read_ok ? std::ftell(f) : -1;
    read_ok = read_ok && length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (read_ok) {
        bytes.resize(static_cast<size_t>(length));
        read_ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!read_ok || !vxl_read_scene(scene, bytes)) runtime_error(RUNTIME_ERROR_READ_PAST_END, path);
}

void vxl_load_scene(_VXL_SCENE& scene, std::string_view path) {
    vxl_read_scene_file(scene, path);
    vxl_prepare_scene(scene);
}

void vxl_discard_scene(_VXL_SCENE& s) {
    for (auto& l : s.lights)
        mem_free(l.pos_keys);
    for (int32_t i = 0; s.objects && i < s.object_count; ++i) {
        _VXL_OBJECT& o = s.objects[i];
        if (o.neighbours_computed) {
            vxl_release(o.neighbours);
            o.neighbours = nullptr;
        }
        free_object_arrays(o);
        vxl_release(o.face_lit_back);
        vxl_release(o.silhouette_edges);
        vxl_release(o.face_centres);
        vxl_release(o.face_normals);
    }
    mem_free(s.camera_pos_keys);
    mem_free(s.camera_target_keys);
    vxl_release(s.camera_pos_tangents);
    vxl_release(s.camera_target_tangents);
    mem_free(s.materials);
    mem_free(s.objects);
    mem_free(s.particles);
    vxl_release(s.shadow_quads);
    vxl_release(s.shadow_indices);
    vxl_release(s.draw_order);
    s = _VXL_SCENE{};
}
