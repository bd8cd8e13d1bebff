// The scene file writer: the reader's chunks, in a fixed order, version 1.2,
// with the chunk count first.
//
// Every field is written from its record with count 1; every array with the
// count of its owner's count field. An array whose pointer is null is
// written with count 0, so a record built in code never makes the writer read
// through a null pointer; a missing neighbour table is computed, since a
// file of this version carries one. With packing on, the packable chunks are
// zstd-packed when that makes them smaller.
#include "vexel/vexel.h"

#include "runtime/runtime.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void put_i32(std::vector<std::byte>& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>((u >> (8 * i)) & 0xFF));
}

struct Writer {
    std::vector<std::byte> out;
    bool pack;
    int32_t chunks = 0;

    template <class T>
    void field(uint8_t type, uint8_t id, bool packable, int32_t index, const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        vxl_write_chunk(out, type, id, packable, 1, index, &v, pack);
        ++chunks;
    }
    void array(uint8_t type, uint8_t id, int32_t count, int32_t index, const void* data) {
        if (!data || count < 0) count = 0;
        vxl_write_chunk(out, type, id, true, count, index, data, pack);
        ++chunks;
    }
};

} // namespace

void vxl_write_chunk(std::vector<std::byte>& out, uint8_t type, uint8_t id, bool packable,
                     int32_t count, int32_t index, const void* data, bool pack) {
    const size_t elem = type < 14 ? vxl_element_size[type] : 0;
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
    // The chunk count goes first; its value is patched in at the end.
    w.field(3, 87, false, 0, int32_t{0});
    w.field(1, 1, false, 0, VXL_VERSION_MAJOR);
    w.field(1, 2, false, 0, VXL_VERSION_MINOR);
    w.field(8, 3, true, 0, s.name);
    w.field(3, 4, false, 0, s.reserved);
    const int32_t material_count = s.materials ? s.material_count : 0;
    const int32_t object_count = s.objects ? s.object_count : 0;
    w.field(3, 5, false, 0, material_count);
    w.field(3, 6, false, 0, object_count);
    w.field(4, 7, false, 0, s.camerafov);
    w.field(4, 8, false, 0, s.cameranear);
    w.field(4, 9, false, 0, s.camerafar);
    w.field(3, 10, false, 0, s.camera_pos_count);
    w.field(3, 11, false, 0, s.camera_target_count);
    w.field(4, 84, false, 0, s.view_distance);
    w.field(4, 90, false, 0, s.shadow_dim);

    for (int32_t i = 0; i < material_count; ++i) {
        const _VXL_MATERIAL& m = s.materials[i];
        w.field(8, 12, true, i, m.name);
        w.field(8, 13, true, i, m.texturename);
        w.field(8, 14, true, i, m.envmaptexture);
        w.field(4, 15, false, i, m.transparency);
        w.field(4, 16, false, i, m.utile);
        w.field(4, 17, false, i, m.vtile);
        w.field(4, 18, false, i, m.alphatest);
        w.field(4, 19, false, i, m.constantalpha);
        w.field(4, 20, false, i, m.flaresize);
        w.field(4, 92, false, i, m.envmap_alpha);
        w.field(6, 93, false, i, m.envmap_color);
        w.field(13, 94, false, i, m.envmap_alpha_blend);
        w.field(3, 21, false, i, m.magtype);
        w.field(3, 22, false, i, m.shine);
        w.field(13, 23, false, i, m.envmap);
        w.field(13, 24, false, i, m.receivelight);
        w.field(13, 25, false, i, m.textured);
        w.field(1, 26, false, i, m.depthtest);
        w.field(1, 82, false, i, m.depthfunc);
        w.field(1, 27, false, i, m.blend);
        w.field(1, 28, false, i, m.texturewrap);
        w.field(1, 29, false, i, m.texture_bits);
        w.field(6, 30, false, i, m.ambient);
        w.field(6, 31, false, i, m.diffuse);
        w.field(6, 32, false, i, m.specular);
    }

    for (int32_t i = 0; i < object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        const _VXL_PARTICLEDATA& p = o.particle;
        w.field(8, 33, true, i, o.name);
        w.field(3, 34, false, i, o.vertex_count);
        w.field(3, 35, false, i, o.face_count);
        w.field(3, 36, false, i, o.material);
        w.field(3, 37, false, i, o.pos_key_count);
        w.field(3, 38, false, i, o.rot_key_count);
        w.field(3, 39, false, i, o.scale_key_count);
        w.field(3, 40, false, i, o.strip_count);
        w.field(3, 41, false, i, o.passno);
        w.field(13, 42, false, i, o.has_uvs);
        w.field(13, 43, false, i, o.has_colors);
        w.field(13, 44, false, i, o.has_normals);
        w.field(13, 45, false, i, o.visible);
        w.field(13, 46, false, i, o.backfacecull);
        w.field(13, 88, false, i, o.casts_shadow);
        w.field(13, 89, false, i, o.receives_shadow);
        w.field(1, 83, false, i, o.distance_mode);
        w.field(1, 47, false, i, o.rendermode);
        w.field(12, 48, true, i, o.matrix);
        w.field(6, 49, false, i, o.pivot);
        w.field(6, 91, false, i, o.uv_scroll);
        w.field(13, 95, false, i, o.fog_enabled);
        w.field(1, 96, false, i, o.fog_mode);
        w.field(6, 97, false, i, o.fog);
        w.field(7, 98, false, i, o.fog_color);
        w.field(13, 80, false, i, o.spare_flag1);
        w.field(13, 81, false, i, o.spare_flag2);
        w.field(8, 59, true, i, p.particletexture);
        w.field(3, 60, false, i, p.newparticle);
        w.field(4, 61, false, i, p.power);
        w.field(4, 62, false, i, p.deltapower);
        w.field(4, 63, false, i, p.size);
        w.field(13, 64, false, i, p.particleenabled);
        w.field(1, 65, false, i, p.colorattrib);
        w.field(6, 66, false, i, p.deltavector);
        w.field(6, 67, false, i, p.deltavectorspread);
        w.field(6, 68, false, i, p.color);
        w.field(6, 69, false, i, p.colorspread);
        w.array(2, 50, o.strip_count, i, o.strip_indices);
        w.array(6, 51, o.vertex_count, i, o.vertices);
        w.array(9, 52, o.face_count, i, o.faces);
        w.array(9, 99, o.face_count, i, o.source_faces);
        if (o.neighbours || o.face_count <= 0 || !o.source_faces) {
            w.array(9, 86, o.face_count, i, o.neighbours);
        } else {
            // A version 1.2 file carries the table: compute it for a scene
            // whose file had none.
            std::vector<_VXL_FACE> table(static_cast<size_t>(o.face_count));
            vxl_neighbour_job job;
            job.source_faces = o.source_faces;
            job.face_count = o.face_count;
            job.neighbours = table.data();
            vxl_find_neighbours_job(job);
            w.array(9, 86, o.face_count, i, table.data());
        }
        if (o.has_colors) w.array(6, 53, o.vertex_count, i, o.vertex_colors);
        if (o.has_uvs) w.array(5, 54, o.vertex_count, i, o.uvs);
        if (o.has_normals) w.array(6, 55, o.vertex_count, i, o.normals);
        if (o.pos_key_count > 0) w.array(10, 56, o.pos_key_count, i, o.pos_keys);
        if (o.rot_key_count > 0) w.array(11, 57, o.rot_key_count, i, o.rot_keys);
        if (o.scale_key_count > 0) w.array(10, 58, o.scale_key_count, i, o.scale_keys);
    }

    if (s.camera_pos_count > 0) w.array(10, 70, s.camera_pos_count, 0, s.camera_pos_keys);
    if (s.camera_target_count > 0) w.array(10, 71, s.camera_target_count, 0, s.camera_target_keys);

    for (int32_t i = 0; i < VXL_LIGHT_COUNT; ++i) {
        const _VXL_LIGHT& l = s.lights[i];
        w.field(8, 72, true, i, l.name);
        w.field(3, 73, false, i, l.pos_key_count);
        w.field(13, 74, false, i, l.enabled);
        w.field(6, 75, false, i, l.pos);
        w.field(6, 76, false, i, l.ambient);
        w.field(6, 77, false, i, l.diffuse);
        w.field(6, 78, false, i, l.specular);
        if (l.pos_key_count > 0) w.array(10, 79, l.pos_key_count, i, l.pos_keys);
    }

    // Chunk 87 is the first chunk, its payload at offset 20.
    const uint32_t n = static_cast<uint32_t>(w.chunks);
    for (int i = 0; i < 4; ++i)
        w.out[20 + i] = static_cast<std::byte>((n >> (8 * i)) & 0xFF);
    return std::move(w.out);
}

void vxl_save_scene(const _VXL_SCENE& scene, std::string_view path, bool pack) {
    const std::vector<std::byte> bytes = vxl_write_scene(scene, pack);
    const std::string file = sys_resolve_path(path);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) runtime_error(RUNTIME_ERROR_FILE_NOT_FOUND, path, "cannot create the file");
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok)
        runtime_error(RUNTIME_ERROR_FILE_NOT_FOUND, path, "cannot write the file");
}
