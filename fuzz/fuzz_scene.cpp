// libFuzzer target for the scene file reader and the GL-free part of scene
// preparation: any bytes as a scene file are read, checked, prepared and
// freed. After a successful read every object that is not marked damaged
// must satisfy the data model (face indices below vertex_count, material in
// the list, neighbour entries in range), and a damaged object must be kept
// from drawing and shadow casting; the draw order holds every object with
// a pass number of 0 or more once, sorted. Reads outside an array show up
// under AddressSanitizer, since every array is a block of exactly its size.
// Seeds are small files from the writer.
#include "../tests/vexel_fixture.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vxl_fixture;

namespace {

void write_seed(const char* dir, const std::string& name, const std::string& bytes) {
    const std::string path = std::string(dir) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void write_seeds(const char* dir) {
    Scene fs;
    fill_full(fs);
    const std::string full = as_string(vxl_write_scene(fs.scene));
    write_seed(dir, "full.vxl", full);
    write_seed(dir, "packed.vxl", as_string(vxl_write_scene(fs.scene, true)));
    // Version 1.1: neighbours computed at preparation.
    auto chunks = split(full);
    for (auto& c : chunks)
        if (c.id == VXL_CHUNK_VERSION_MINOR) c.bytes[20] = 1;
    write_seed(dir, "v11.vxl", join(chunks));
    // A lone object with a face outside its vertices.
    const std::string lists = field_chunk(VXL_CHUNK_MATERIAL_COUNT, int32_t{1}) +
                              field_chunk(VXL_CHUNK_OBJECT_COUNT, int32_t{1});
    write_seed(
        dir, "damaged.vxl",
        lists + array_chunk(VXL_CHUNK_VERTICES, std::vector<_VXL_VECTOR>{{0, 0, 0}, {1, 0, 0}}, 0) +
            field_chunk(VXL_CHUNK_VERTEX_COUNT, int32_t{2}) +
            field_chunk(VXL_CHUNK_FACE_COUNT, int32_t{1}) +
            array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
            array_chunk(VXL_CHUNK_SOURCE_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0));
    write_seed(dir, "empty.vxl", lists);
}

void check(const _VXL_SCENE& s) {
    int64_t faces = 0;
    for (int32_t i = 0; i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        faces += o.face_count;
        if (o.damaged) {
            if (o.visible || o.casts_shadow) __builtin_trap();
            continue;
        }
        if (o.material < 0 || o.material >= s.material_count) __builtin_trap();
        for (int32_t f = 0; f < o.face_count; ++f) {
            const _VXL_FACE& face = o.faces[f];
            for (int32_t v : {face.a, face.b, face.c})
                if (v < 0 || v >= o.vertex_count) __builtin_trap();
            if (o.neighbours)
                for (int32_t n : {o.neighbours[f].a, o.neighbours[f].b, o.neighbours[f].c})
                    if (n < -1 || n >= o.face_count) __builtin_trap();
        }
        if (o.casts_shadow && o.face_count > 0 && !o.neighbours) __builtin_trap();
        for (int32_t k = 0; k < o.strip_count; ++k)
            if (o.strip_indices[k] >= o.vertex_count) __builtin_trap();
    }
    if (faces != s.total_faces) __builtin_trap();
    // The draw order: every object with a passno of 0 or more once, passes
    // ascending, index order inside a pass.
    int32_t drawn = 0;
    for (int32_t i = 0; i < s.object_count; ++i)
        drawn += s.objects[i].passno >= 0;
    if (s.draw_order_count != drawn) __builtin_trap();
    for (int32_t k = 0; k < s.draw_order_count; ++k) {
        const int32_t i = s.draw_order[k];
        if (i < 0 || i >= s.object_count || s.objects[i].passno < 0) __builtin_trap();
        if (k == 0) continue;
        const int32_t before = s.draw_order[k - 1];
        const int32_t p = s.objects[before].passno, q = s.objects[i].passno;
        if (p > q || (p == q && before >= i)) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // the reader logs what it drops
    runtime_start(*argc, *argv);
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _VXL_SCENE s{};
    if (vxl_read_scene(s, {reinterpret_cast<const std::byte*>(data), size})) {
        vxl_prepare_scene_data(s);
        check(s);
    }
    vxl_discard_scene(s);
    return 0;
}
