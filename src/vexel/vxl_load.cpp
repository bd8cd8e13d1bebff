// The scene file reader.
//
// A scene file is a flat run of chunks: "QV", a type code, an id, then
// count, size, packed and index (int32 each) and the payload. The reader
// takes the whole file into memory and walks it with a bounds-checked
// cursor: bytes between chunks are skipped in 4-byte steps, each chunk fills
// one field or array of the scene, of a material, of an object or of a light,
// as its row of VXL_SCENE_CHUNKS (vexel.h) says.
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
//
// Reading a file returns a LoadError instead of ending the program: the
// caller that needs the scene to play turns it into the run-time error exit.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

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
// The chunk table, checked against the records at compile time: a field row
// names a member exactly as wide as one element of its type, an array row a
// pointer to such elements, and every id has one row.

namespace {

template <vxl_chunk_kind K, class F> constexpr bool row_fits(uint8_t type) {
    if constexpr (std::is_pointer_v<F>) {
        using E = std::remove_pointer_t<F>;
        return K == vxl_chunk_kind::array && std::is_trivially_copyable_v<E> &&
               sizeof(E) == vxl_element_size[type];
    } else {
        return K != vxl_chunk_kind::array && std::is_trivially_copyable_v<F> &&
               sizeof(F) == vxl_element_size[type];
    }
}

#define VXL_CHECK_ROW(NAME_, ID_, TYPE_, RECORD_, KIND_, FIELD_, LABEL_, TEXT_)                    \
    static_assert(                                                                                 \
        row_fits<vxl_chunk_kind::KIND_,                                                            \
                 decltype(std::declval<vxl_record_type<vxl_record::RECORD_>::type&>().FIELD_)>(    \
            VXL_ELEMENT_##TYPE_),                                                                  \
        #NAME_ ": the field is not one element of the chunk's type");
VXL_SCENE_CHUNKS(VXL_CHECK_ROW)
#undef VXL_CHECK_ROW

static_assert(std::is_standard_layout_v<_VXL_SCENE> && std::is_standard_layout_v<_VXL_MATERIAL> &&
                  std::is_standard_layout_v<_VXL_OBJECT> && std::is_standard_layout_v<_VXL_LIGHT>,
              "chunk destinations are found by their offset in the record");

constexpr bool ids_unique_and_labelled() {
    bool seen[256] = {};
    for (const vxl_chunk_info& c : vxl_chunks) {
        if (seen[c.id] || c.id == 0) return false;
        seen[c.id] = true;
        const bool labelled = c.label[0] != '\0';
        if (labelled != (c.kind != vxl_chunk_kind::field)) return false;
    }
    return true;
}
static_assert(ids_unique_and_labelled(),
              "each chunk id has one row; lists and arrays, and only they, have a label");

// The place of an array row among the array rows of its record: the index
// of its element count in the load context.
constexpr int array_slot(uint8_t id) {
    const vxl_chunk_info* row = vxl_chunk(id);
    int slot = 0;
    for (const vxl_chunk_info& c : vxl_chunks) {
        if (&c == row) return slot;
        if (c.record == row->record && c.kind == vxl_chunk_kind::array) ++slot;
    }
    return -1;
}
constexpr int array_rows(vxl_record record) {
    int n = 0;
    for (const vxl_chunk_info& c : vxl_chunks)
        n += c.record == record && c.kind == vxl_chunk_kind::array;
    return n;
}

// Element counts of the arrays of one record read so far, by array row.
template <vxl_record R> struct Lengths {
    int64_t n[array_rows(R)] = {};
    int64_t& operator[](vxl_chunk_id id) { return n[array_slot(id)]; }
    int64_t operator[](vxl_chunk_id id) const { return n[array_slot(id)]; }
    int64_t& slot(int i) { return n[i]; }
};
using ObjectLengths = Lengths<vxl_record::object>;

struct Chunk {
    uint8_t type, id;
    int32_t count, size, packed, index;
};

} // namespace

// Load context: the element counts of the arrays read so far, for the checks
// after the last chunk.
struct vxl_load_context {
    vxl_cursor cur;
    std::vector<ObjectLengths> objects; // object_count entries once the object list came
    Lengths<vxl_record::scene> scene;
    Lengths<vxl_record::light> lights[VXL_LIGHT_COUNT];
    int chunks = 0; // chunks of the scene format taken
};

namespace {

void drop(const Chunk& c, const std::string& why) {
    log_line("[vxl] load: chunk " + std::to_string(c.id) + " (index " + std::to_string(c.index) +
             ") dropped: " + why);
}

void* mem_get(size_t size, const std::string& label) {
    void* block = sys_mem_get(size, label.c_str());
    if (!block)
        runtime_out_of_memory({VXL_RUNTIME_ERROR_OUT_OF_MEMORY, label, 0, 0, "out of memory"});
    return block;
}

template <class T> void mem_free(T*& block) {
    if (!block) return;
    void* p = block;
    sys_mem_free(&p);
    block = nullptr;
}

// The record a chunk of `row` with this index fills (the index already
// checked by classify).
std::byte* record_at(_VXL_SCENE& s, const vxl_chunk_info& row, int32_t index) {
    switch (row.record) {
    case vxl_record::scene:
        return reinterpret_cast<std::byte*>(&s);
    case vxl_record::material:
        return reinterpret_cast<std::byte*>(&s.materials[index]);
    case vxl_record::object:
        return reinterpret_cast<std::byte*>(&s.objects[index]);
    case vxl_record::light:
        return reinterpret_cast<std::byte*>(&s.lights[index]);
    }
    return nullptr;
}

// The array pointer of an array row inside its record, read and written as
// a pointer value.
void* array_pointer(const std::byte* record, const vxl_chunk_info& row) {
    void* p = nullptr;
    std::memcpy(&p, record + row.offset, sizeof p);
    return p;
}
void set_array_pointer(std::byte* record, const vxl_chunk_info& row, void* p) {
    std::memcpy(record + row.offset, &p, sizeof p);
}
void free_array(std::byte* record, const vxl_chunk_info& row) {
    void* p = array_pointer(record, row);
    if (!p) return;
    sys_mem_free(&p);
    set_array_pointer(record, row, nullptr);
}

// Gives back an object's file arrays (a repeated object count replaces the
// list).
void free_object_arrays(_VXL_OBJECT& o) {
    for (const vxl_chunk_info& row : vxl_chunks)
        if (row.record == vxl_record::object && row.kind == vxl_chunk_kind::array)
            free_array(reinterpret_cast<std::byte*>(&o), row);
}

// Where a chunk goes, decided before its payload is unpacked or used. Empty
// `reject` means accepted; `max_bytes` bounds the payload.
struct Target {
    std::string reject;
    size_t max_bytes = 0;
};

Target classify(const vxl_load_context& ctx, const _VXL_SCENE& s, const Chunk& c) {
    Target t;
    const vxl_chunk_info* row = vxl_chunk(c.id);
    if (!row) return t; // consumed and dropped without a word
    if (c.type >= VXL_ELEMENT_TYPE_COUNT) {
        t.reject = "type " + std::to_string(c.type) + " is not an element type";
        return t;
    }
    switch (row->record) {
    case vxl_record::material:
        if (!s.materials) {
            t.reject = "material chunk before the material count (chunk " +
                       std::to_string(VXL_CHUNK_MATERIAL_COUNT) + ")";
            return t;
        }
        if (c.index < 0 || c.index >= s.material_count) {
            t.reject =
                "material index outside the " + std::to_string(s.material_count) + " materials";
            return t;
        }
        break;
    case vxl_record::object:
        if (!s.objects) {
            t.reject = "object chunk before the object count (chunk " +
                       std::to_string(VXL_CHUNK_OBJECT_COUNT) + ")";
            return t;
        }
        if (c.index < 0 || c.index >= s.object_count ||
            static_cast<size_t>(c.index) >= ctx.objects.size()) {
            t.reject = "object index outside the " + std::to_string(s.object_count) + " objects";
            return t;
        }
        break;
    case vxl_record::light:
        if (c.index < 0 || c.index >= VXL_LIGHT_COUNT) {
            t.reject = "light index outside the " + std::to_string(VXL_LIGHT_COUNT) + " lights";
            return t;
        }
        break;
    case vxl_record::scene:
        break;
    }
    const size_t width = row->width;
    if (row->kind == vxl_chunk_kind::array) {
        t.max_bytes = width * VXL_MAX_ELEMENTS + (width - 1);
        if (static_cast<size_t>(c.size) > t.max_bytes)
            t.reject = std::to_string(c.size / width) + " elements exceed the limit of " +
                       std::to_string(VXL_MAX_ELEMENTS);
        return t;
    }
    t.max_bytes = width;
    if (static_cast<size_t>(c.size) > t.max_bytes)
        t.reject = std::to_string(c.size) + " bytes do not fit the " + std::to_string(t.max_bytes) +
                   "-byte field";
    return t;
}

std::string scene_label(const _VXL_SCENE& s, std::string_view text) {
    return s.name.str() + std::string(text);
}

// The list chunks: the count, then a fresh list of cleared records.
void set_list_count(vxl_load_context& ctx, _VXL_SCENE& s, const Chunk& c, const vxl_chunk_info& row,
                    std::span<const std::byte> p) {
    const bool materials = c.id == VXL_CHUNK_MATERIAL_COUNT;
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
        s.materials = static_cast<_VXL_MATERIAL*>(mem_get(bytes, scene_label(s, row.label)));
        std::memset(static_cast<void*>(s.materials), 0, bytes);
    } else {
        if (s.objects)
            for (size_t i = 0; i < ctx.objects.size(); ++i)
                free_object_arrays(s.objects[i]);
        mem_free(s.objects);
        s.object_count = n;
        const size_t bytes = sizeof(_VXL_OBJECT) * static_cast<size_t>(n);
        s.objects = static_cast<_VXL_OBJECT*>(mem_get(bytes, scene_label(s, row.label)));
        std::memset(static_cast<void*>(s.objects), 0, bytes);
        ctx.objects.assign(static_cast<size_t>(n), ObjectLengths{});
    }
}

// An array chunk: a new labelled block holding the payload replaces the
// record's array. The label is the scene's name, then for object and light
// arrays a blank and the owner's name, then the row's label text.
void store_array(vxl_load_context& ctx, _VXL_SCENE& s, const Chunk& c, const vxl_chunk_info& row,
                 std::span<const std::byte> p) {
    std::byte* record = record_at(s, row, c.index);
    std::string label = s.name.str();
    int64_t* length = nullptr;
    const int slot = array_slot(row.id);
    switch (row.record) {
    case vxl_record::object:
        label += " " + s.objects[c.index].name.str();
        length = &ctx.objects[static_cast<size_t>(c.index)].slot(slot);
        break;
    case vxl_record::light:
        label += " " + s.lights[c.index].name.str();
        length = &ctx.lights[c.index].slot(slot);
        break;
    default:
        length = &ctx.scene.slot(slot);
        break;
    }
    label += row.label;
    free_array(record, row);
    void* block = mem_get(p.size(), label);
    if (!p.empty()) std::memcpy(block, p.data(), p.size());
    set_array_pointer(record, row, block);
    *length = static_cast<int64_t>(p.size() / row.width);
}

void apply(vxl_load_context& ctx, _VXL_SCENE& s, const Chunk& c, std::span<const std::byte> p) {
    const vxl_chunk_info* row = vxl_chunk(c.id);
    if (!row) return;
    switch (row->kind) {
    case vxl_chunk_kind::list:
        return set_list_count(ctx, s, c, *row, p);
    case vxl_chunk_kind::array:
        return store_array(ctx, s, c, *row, p);
    case vxl_chunk_kind::field:
        if (!p.empty()) std::memcpy(record_at(s, *row, c.index) + row->offset, p.data(), p.size());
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
    clamp_count(o.vertex_count, n[VXL_CHUNK_VERTICES], d, "vertex array shorter than vertex_count");
    // Optional per-vertex arrays: the flag goes when the array is short, and
    // the object is drawn without them.
    const auto optional = [&](vxl_flag& flag, int64_t length, const char* what) {
        if (flag && o.vertex_count > length) {
            flag = 0;
            mended(what);
        }
    };
    optional(o.has_normals, n[VXL_CHUNK_NORMALS],
             "normal array shorter than vertex_count; has_normals cleared, drawn without normals");
    optional(o.has_uvs, n[VXL_CHUNK_UVS],
             "UV array shorter than vertex_count; has_uvs cleared, drawn without texture "
             "coordinates");
    optional(o.has_colors, n[VXL_CHUNK_VERTEX_COLORS],
             "colour array shorter than vertex_count; has_colors cleared, drawn without vertex "
             "colours");

    clamp_count(o.face_count, n[VXL_CHUNK_FACES], d, "face list shorter than face_count");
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
    if (o.source_faces && n[VXL_CHUNK_SOURCE_FACES] < o.face_count) {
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
        const char* bad = n[VXL_CHUNK_NEIGHBOURS] < o.face_count
                              ? "neighbour list shorter than face_count"
                              : nullptr;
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
    if (o.strip_count < 0 || o.strip_count > n[VXL_CHUNK_STRIP_INDICES]) {
        bad_strip = "triangle strip shorter than strip_count";
        o.strip_count = o.strip_count < 0 ? 0 : static_cast<int32_t>(n[VXL_CHUNK_STRIP_INDICES]);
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
    clamp_count(o.pos_key_count, n[VXL_CHUNK_POS_KEYS], d,
                "position keys fewer than pos_key_count");
    // Rotation and scale keys are kept for saving only: a short track is
    // cut to its keys.
    const auto track = [&](int32_t& count, int64_t length, const char* what) {
        if (count >= 0 && count <= length) return;
        count = count < 0 ? 0 : static_cast<int32_t>(length);
        mended(std::string(what) + "; count set to " + std::to_string(count));
    };
    track(o.rot_key_count, n[VXL_CHUNK_ROT_KEYS], "rotation keys fewer than rot_key_count");
    track(o.scale_key_count, n[VXL_CHUNK_SCALE_KEYS], "scale keys fewer than scale_key_count");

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
    check_track(s.camera_pos_count, ctx.scene[VXL_CHUNK_CAMERA_POS_KEYS], "camera position track");
    check_track(s.camera_target_count, ctx.scene[VXL_CHUNK_CAMERA_TARGET_KEYS],
                "camera target track");
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
        check_track(s.lights[i].pos_key_count, ctx.lights[i][VXL_CHUNK_LIGHT_POS_KEYS],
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
    if (type < VXL_ELEMENT_TYPE_COUNT &&
        static_cast<int64_t>(vxl_element_size[type]) * c.count != c.size)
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
    if (!vxl_chunk(id)) return true;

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
    ++ctx.chunks;
    return true;
}

namespace {

bool read_scene(_VXL_SCENE& scene, std::span<const std::byte> bytes, vxl_load_context& ctx) {
    scene = _VXL_SCENE{};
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

} // namespace

bool vxl_read_scene(_VXL_SCENE& scene, std::span<const std::byte> bytes) {
    vxl_load_context ctx;
    return read_scene(scene, bytes, ctx);
}

int vxl_scene_chunk_count(std::span<const std::byte> bytes) {
    _VXL_SCENE scene;
    vxl_load_context ctx;
    read_scene(scene, bytes, ctx);
    vxl_discard_scene(scene);
    return ctx.chunks;
}

bool vxl_read_scene_file(_VXL_SCENE& scene, std::string_view path, LoadError* error) {
    log_line("[vxl] load: " + std::string(path));
    scene = _VXL_SCENE{};
    const auto fail = [&](int code) {
        if (error) *error = LoadError{code, std::string(path), 0, 0, {}};
        return false;
    };
    std::string text;
    LoadError read_error;
    if (!sys_read_file(sys_resolve_path(path), text, &read_error)) {
        if (read_error.code == RUNTIME_ERROR_FILE_NOT_FOUND && read_error.detail.empty())
            log_line("File (" + std::string(path) + ") not found.");
        else
            log_line("File (" + std::string(path) + "): " + read_error.detail);
        read_error.file = std::string(path);
        if (error) *error = read_error;
        return false;
    }
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(text.data()),
                                           text.size());
    if (!vxl_read_scene(scene, bytes)) return fail(RUNTIME_ERROR_READ_PAST_END);
    return true;
}

bool vxl_load_scene(_VXL_SCENE& scene, std::string_view path, LoadError* error) {
    if (!vxl_read_scene_file(scene, path, error)) return false;
    vxl_prepare_scene(scene);
    return true;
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
