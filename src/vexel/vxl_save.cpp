// The scene file writer: the reader's chunks, in a fixed order, version 1.2,
// with the chunk count first. The order is that of VXL_SCENE_CHUNKS
// (vexel.h): the scene's fields, each material's, each object's fields then
// its arrays, the camera tracks, each light's fields then its track.
//
// Every field is written from its record with count 1; every array with the
// count of its owner's count field. An array whose pointer is null is
// written with count 0, so a record built in code never makes the writer read
// through a null pointer; a missing neighbour table is computed, since a
// file of this version carries one. With packing on, the packable chunks are
// zstd-packed when that makes them smaller.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/runtime.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

void put_i32(std::vector<std::byte>& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>((u >> (8 * i)) & 0xFF));
}

// Strings, the matrix and every array are marked packable.
bool packable(const vxl_chunk_info& row) {
    return row.kind == vxl_chunk_kind::array || row.type == VXL_ELEMENT_STRING ||
           row.type == VXL_ELEMENT_MATRIX;
}

// The elements the writer stores for an array row, or nothing when it
// leaves the array out: an object always carries its strip, vertices, faces,
// source faces and neighbours, its colours, UVs and normals go with their
// flags, and every key track goes when it has keys.
std::optional<int32_t> array_count(const vxl_chunk_info& row, const void* record) {
    const auto keys = [](int32_t count) -> std::optional<int32_t> {
        if (count > 0) return count;
        return std::nullopt;
    };
    const auto with = [](vxl_flag flag, int32_t count) -> std::optional<int32_t> {
        if (flag) return count;
        return std::nullopt;
    };
    if (row.record == vxl_record::scene) {
        const auto& s = *static_cast<const _VXL_SCENE*>(record);
        return keys(row.id == VXL_CHUNK_CAMERA_POS_KEYS ? s.camera_pos_count
                                                        : s.camera_target_count);
    }
    if (row.record == vxl_record::light)
        return keys(static_cast<const _VXL_LIGHT*>(record)->pos_key_count);
    const auto& o = *static_cast<const _VXL_OBJECT*>(record);
    switch (row.id) {
    case VXL_CHUNK_STRIP_INDICES:
        return o.strip_count;
    case VXL_CHUNK_VERTICES:
        return o.vertex_count;
    case VXL_CHUNK_VERTEX_COLORS:
        return with(o.has_colors, o.vertex_count);
    case VXL_CHUNK_UVS:
        return with(o.has_uvs, o.vertex_count);
    case VXL_CHUNK_NORMALS:
        return with(o.has_normals, o.vertex_count);
    case VXL_CHUNK_POS_KEYS:
        return keys(o.pos_key_count);
    case VXL_CHUNK_ROT_KEYS:
        return keys(o.rot_key_count);
    case VXL_CHUNK_SCALE_KEYS:
        return keys(o.scale_key_count);
    default:
        return o.face_count; // faces, source faces, neighbours
    }
}

struct Writer {
    std::vector<std::byte> out;
    bool pack;
    int32_t chunks = 0;

    void chunk(const vxl_chunk_info& row, int32_t count, int32_t index, const void* data) {
        vxl_write_chunk(out, row.type, row.id, packable(row), count, index, data, pack);
        ++chunks;
    }
    // The field and list chunks of one record, in table order, each with
    // count 1.
    void fields(vxl_record record, const void* r, int32_t index) {
        for (const vxl_chunk_info& row : vxl_chunks)
            if (row.record == record && row.kind != vxl_chunk_kind::array)
                chunk(row, 1, index, static_cast<const std::byte*>(r) + row.offset);
    }
    // The array chunks of one record, in table order. An array whose pointer
    // is null is written with count 0.
    void arrays(vxl_record record, const void* r, int32_t index) {
        for (const vxl_chunk_info& row : vxl_chunks) {
            if (row.record != record || row.kind != vxl_chunk_kind::array) continue;
            const std::optional<int32_t> written = array_count(row, r);
            if (!written) continue;
            const void* data = nullptr;
            std::memcpy(&data, static_cast<const std::byte*>(r) + row.offset, sizeof data);
            int32_t count = *written;
            std::vector<_VXL_FACE> table;
            if (row.id == VXL_CHUNK_NEIGHBOURS && !data) {
                // A version 1.2 file carries the table: compute it for a
                // scene whose file had none.
                const auto& o = *static_cast<const _VXL_OBJECT*>(r);
                if (o.face_count > 0 && o.source_faces) {
                    table.resize(static_cast<size_t>(o.face_count));
                    vxl_neighbour_job job;
                    job.source_faces = o.source_faces;
                    job.face_count = o.face_count;
                    job.neighbours = table.data();
                    vxl_find_neighbours_job(job);
                    data = table.data();
                }
            }
            if (!data || count < 0) count = 0;
            chunk(row, count, index, data);
        }
    }
};

} // namespace

void vxl_write_chunk(std::vector<std::byte>& out, uint8_t type, uint8_t id, bool packable,
                     int32_t count, int32_t index, const void* data, bool pack) {
    const size_t elem = type < VXL_ELEMENT_TYPE_COUNT ? vxl_element_size[type] : 0;
    const size_t size = elem * static_cast<size_t>(count < 0 ? 0 : count);
    std::vector<std::byte> packed;
    if (pack && packable && size > 0) {
        packed.resize(ZSTD_compressBound(size));
        const size_t got = ZSTD_compress(packed.data(), packed.size(), data, size, 19);
        if (ZSTD_isError(got)) {
            log_line("Packing error! " + std::to_string(static_cast<int>(ZSTD_getErrorCode(got))) +
                     " " + std::to_string(size) + " " + std::to_string(id) + " " +
                     std::to_string(index));
            packed.clear();
        } else if (got >= size) {
            packed.clear(); // no gain: stored raw
        } else {
            packed.resize(got);
        }
    }
    out.push_back(std::byte{'Q'});
    out.push_back(std::byte{'V'});
    out.push_back(static_cast<std::byte>(type));
    out.push_back(static_cast<std::byte>(id));
    put_i32(out, count);
    put_i32(out, static_cast<int32_t>(size));
    put_i32(out, static_cast<int32_t>(packed.size()));
    put_i32(out, index);
    if (!packed.empty()) {
        out.insert(out.end(), packed.begin(), packed.end());
    } else if (size > 0) {
        const auto* p = static_cast<const std::byte*>(data);
        out.insert(out.end(), p, p + size);
    }
}

std::vector<std::byte> vxl_write_scene(const _VXL_SCENE& s, bool pack) {
    Writer w{{}, pack};
    // The scene's own chunks: the chunk count first (its value is patched in
    // at the end), the writer's format version, and lists only where the
    // record has them.
    _VXL_SCENE head = s;
    head.chunk_count = 0;
    head.version_major = VXL_VERSION_MAJOR;
    head.version_minor = VXL_VERSION_MINOR;
    head.material_count = s.materials ? s.material_count : 0;
    head.object_count = s.objects ? s.object_count : 0;
    static_assert(vxl_chunks[0].id == VXL_CHUNK_CHUNK_COUNT, "the chunk count comes first");
    w.fields(vxl_record::scene, &head, 0);

    for (int32_t i = 0; i < head.material_count; ++i)
        w.fields(vxl_record::material, &s.materials[i], i);
    for (int32_t i = 0; i < head.object_count; ++i) {
        w.fields(vxl_record::object, &s.objects[i], i);
        w.arrays(vxl_record::object, &s.objects[i], i);
    }
    w.arrays(vxl_record::scene, &s, 0);
    for (int32_t i = 0; i < VXL_LIGHT_COUNT; ++i) {
        w.fields(vxl_record::light, &s.lights[i], i);
        w.arrays(vxl_record::light, &s.lights[i], i);
    }

    // The chunk count's payload follows the first chunk's 20-byte header.
    const uint32_t n = static_cast<uint32_t>(w.chunks);
    for (int i = 0; i < 4; ++i)
        w.out[20 + i] = static_cast<std::byte>((n >> (8 * i)) & 0xFF);
    return std::move(w.out);
}

bool vxl_save_scene(const _VXL_SCENE& scene, std::string_view path, bool pack, LoadError* error) {
    const std::vector<std::byte> bytes = vxl_write_scene(scene, pack);
    if (sys_write_file(sys_resolve_path(path), bytes.data(), bytes.size(), error)) return true;
    if (error) error->file = std::string(path);
    return false;
}
