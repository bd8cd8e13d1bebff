// The scene file: chunk layout, every chunk id, the writer's order, round
// trips, packing, block labels, and what damaged files produce.
#include "support.h"
#include "vexel_fixture.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <type_traits>

using namespace vxl_fixture;

namespace {

struct Start {
    Start() {
        test_start_runtime();
        test_catch_exits();
    }
};

// The label the base library keeps in front of each of its blocks.
std::string block_label(const void* block) {
    struct Header {
        size_t size;
        const std::string* label;
        size_t magic;
        size_t pad;
    };
    const Header* h = static_cast<const Header*>(block) - 1;
    if (h->magic != 0x56414e5452594d45ull) return "(not a labelled block)";
    return *h->label;
}

// Kept for drawing (visible, not damaged); `shadow`: still a caster.
void expect_drawn(const _VXL_OBJECT& o, bool shadow) {
    EXPECT_FALSE(o.damaged);
    EXPECT_TRUE(o.visible);
    EXPECT_EQ(bool(o.casts_shadow), shadow);
}

bool read(_VXL_SCENE& s, const std::string& bytes) {
    return vxl_read_scene(s, as_bytes(bytes));
}

} // namespace

TEST(VexelFile, CamerafovChunkByteForByte) {
    Start start;
    const unsigned char expected[24] = {0x51, 0x56, 0x04, 0x07, 1, 0, 0, 0, 4,    0,    0,    0,
                                        0,    0,    0,    0,    0, 0, 0, 0, 0xDB, 0x0F, 0x49, 0x3F};
    const std::string want(reinterpret_cast<const char*>(expected), 24);

    std::vector<std::byte> out;
    const float fov = 0.7853982f;
    vxl_write_chunk(out, 4, 7, false, 1, 0, &fov);
    EXPECT_EQ(as_string(out), want);

    _VXL_SCENE s{};
    ASSERT_TRUE(read(s, want));
    EXPECT_EQ(s.camerafov, 0.7853982f);

    // The same bytes inside a whole written scene.
    Scene fs;
    fs.scene.camerafov = fov;
    EXPECT_NE(as_string(vxl_write_scene(fs.scene)).find(want), std::string::npos);
    vxl_discard_scene(s);
}

// Every chunk id lands in its own field: a file holding just that chunk (and
// what its record needs) is read, and the field must hold the payload.
TEST(VexelFile, EveryChunkIdFillsItsField) {
    Start start;
    struct Ref {
        const void* at;
        size_t size;
    };
    using Get = std::function<Ref(const _VXL_SCENE&)>;
    struct Row {
        uint8_t id, type;
        Get field;
        std::string needs = {}; // chunks a count needs to stay within its arrays
        int32_t index = 0;
        bool count = false; // payload is the count 1
    };
#define S(n, t, f)                                                                                 \
    Row {                                                                                          \
        n, t, [](const _VXL_SCENE& s) { return Ref{&s.f, sizeof(s.f)}; }                           \
    }
#define M(n, t, f)                                                                                 \
    Row {                                                                                          \
        n, t, [](const _VXL_SCENE& s) { return Ref{&s.materials[0].f, sizeof(s.materials[0].f)}; } \
    }
#define O(n, t, f)                                                                                 \
    Row {                                                                                          \
        n, t, [](const _VXL_SCENE& s) { return Ref{&s.objects[0].f, sizeof(s.objects[0].f)}; }     \
    }
#define L(n, t, f)                                                                                 \
    Row {                                                                                          \
        n, t,                                                                                      \
            [](const _VXL_SCENE& s) {                                                              \
                return Ref{&s.lights[1].f, sizeof(s.lights[1].f)};                                 \
            },                                                                                     \
            {}, 1                                                                                  \
    }
    const std::string one_vertex = array_chunk(6, 51, std::vector<_VXL_VECTOR>{{1, 2, 3}}, 0);
    const std::string tri = array_chunk(6, 51, std::vector<_VXL_VECTOR>(3, {1, 2, 3}), 0) +
                            field_chunk(3, 34, int32_t{3}) +
                            array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
                            array_chunk(9, 99, std::vector<_VXL_FACE>{{0, 1, 2}}, 0);
    const auto counted = [](Row r, std::string needs) {
        r.needs = std::move(needs);
        r.count = true;
        return r;
    };
    std::vector<Row> rows = {
        S(1, 1, version_major),
        S(2, 1, version_minor),
        S(3, 8, name),
        S(4, 3, reserved),
        S(7, 4, camerafov),
        S(8, 4, cameranear),
        S(9, 4, camerafar),
        S(84, 4, view_distance),
        S(87, 3, chunk_count),
        S(90, 4, shadow_dim),
        counted(S(10, 3, camera_pos_count), array_chunk(10, 70, keys({{1, 1, 1, 1}}), 0)),
        counted(S(11, 3, camera_target_count), array_chunk(10, 71, keys({{1, 1, 1, 1}}), 0)),
        M(12, 8, name),
        M(13, 8, texturename),
        M(14, 8, envmaptexture),
        M(15, 4, transparency),
        M(16, 4, utile),
        M(17, 4, vtile),
        M(18, 4, alphatest),
        M(19, 4, constantalpha),
        M(20, 4, flaresize),
        M(21, 3, magtype),
        M(22, 3, shine),
        M(23, 13, envmap),
        M(24, 13, receivelight),
        M(25, 13, textured),
        M(26, 1, depthtest),
        M(27, 1, blend),
        M(28, 1, texturewrap),
        M(29, 1, texture_bits),
        M(30, 6, ambient),
        M(31, 6, diffuse),
        M(32, 6, specular),
        M(82, 1, depthfunc),
        M(92, 4, envmap_alpha),
        M(93, 6, envmap_color),
        M(94, 13, envmap_alpha_blend),
        O(33, 8, name),
        counted(O(34, 3, vertex_count), one_vertex),
        counted(O(35, 3, face_count), tri),
        counted(O(36, 3, material), ""),
        counted(O(37, 3, pos_key_count), array_chunk(10, 56, keys({{1, 1, 1, 1}}), 0)),
        counted(O(38, 3, rot_key_count),
                array_chunk(11, 57, std::vector<_VXL_KEYQUAT>{{1, 1, 1, 1, 1}}, 0)),
        counted(O(39, 3, scale_key_count), array_chunk(10, 58, keys({{1, 1, 1, 1}}), 0)),
        counted(O(40, 3, strip_count), one_vertex + field_chunk(3, 34, int32_t{1}) +
                                           array_chunk(2, 50, std::vector<uint16_t>{0}, 0)),
        O(41, 3, passno),
        O(42, 13, has_uvs),
        O(43, 13, has_colors),
        O(44, 13, has_normals),
        O(45, 13, visible),
        O(46, 13, backfacecull),
        O(47, 1, rendermode),
        O(48, 12, matrix),
        O(49, 6, pivot),
        O(80, 13, spare_flag1),
        O(81, 13, spare_flag2),
        O(83, 1, distance_mode),
        O(88, 13, casts_shadow),
        O(89, 13, receives_shadow),
        O(91, 6, uv_scroll),
        O(95, 13, fog_enabled),
        O(96, 1, fog_mode),
        O(97, 6, fog),
        O(98, 7, fog_color),
        O(59, 8, particle.particletexture),
        O(60, 3, particle.newparticle),
        O(61, 4, particle.power),
        O(62, 4, particle.deltapower),
        O(63, 4, particle.size),
        O(64, 13, particle.particleenabled),
        O(65, 1, particle.colorattrib),
        O(66, 6, particle.deltavector),
        O(67, 6, particle.deltavectorspread),
        O(68, 6, particle.color),
        O(69, 6, particle.colorspread),
        L(72, 8, name),
        L(74, 13, enabled),
        L(75, 6, pos),
        L(76, 6, ambient),
        L(77, 6, diffuse),
        L(78, 6, specular),
        counted(L(73, 3, pos_key_count), array_chunk(10, 79, keys({{1, 1, 1, 1}}), 1)),
    };
#undef S
#undef M
#undef O
#undef L
    // Whole-field arrays: the block holds the payload.
    struct ArrayRow {
        uint8_t id, type;
        std::function<const void*(const _VXL_SCENE&)> block;
        int32_t index = 0;
    };
#define A(n, t, f)                                                                                 \
    ArrayRow {                                                                                     \
        n, t, [](const _VXL_SCENE& s) -> const void* { return s.f; }                               \
    }
    std::vector<ArrayRow> arrays = {
        A(50, 2, objects[0].strip_indices),
        A(51, 6, objects[0].vertices),
        A(52, 9, objects[0].faces),
        A(99, 9, objects[0].source_faces),
        A(86, 9, objects[0].neighbours),
        A(53, 6, objects[0].vertex_colors),
        A(54, 5, objects[0].uvs),
        A(55, 6, objects[0].normals),
        A(56, 10, objects[0].pos_keys),
        A(57, 11, objects[0].rot_keys),
        A(58, 10, objects[0].scale_keys),
        A(70, 10, camera_pos_keys),
        A(71, 10, camera_target_keys),
        ArrayRow{79, 10, [](const _VXL_SCENE& s) -> const void* { return s.lights[1].pos_keys; },
                 1},
    };
#undef A
    const std::string lists = field_chunk(3, 5, int32_t{2}) + field_chunk(3, 6, int32_t{1});
    const auto pattern = [](size_t n, uint8_t id) {
        std::string p(n, '\0');
        for (size_t k = 0; k < n; ++k)
            p[k] = static_cast<char>(1 + (k * 7 + id) % 250);
        return p;
    };

    std::set<int> covered;
    for (const Row& r : rows) {
        SCOPED_TRACE("chunk " + std::to_string(r.id));
        const size_t size = vxl_element_size[r.type];
        const std::string payload = r.count ? raw(int32_t{1}) : pattern(size, r.id);
        _VXL_SCENE s{};
        LogCapture log;
        ASSERT_TRUE(
            read(s, lists + r.needs +
                        chunk(r.type, r.id, 1, static_cast<int32_t>(size), 0, r.index, payload)));
        EXPECT_EQ(log.text(), "");
        const Ref f = r.field(s);
        ASSERT_EQ(f.size, size);
        EXPECT_EQ(std::string(static_cast<const char*>(f.at), size), payload);
        covered.insert(r.id);
        vxl_discard_scene(s);
    }
    for (const ArrayRow& r : arrays) {
        SCOPED_TRACE("array chunk " + std::to_string(r.id));
        const size_t size = 2 * vxl_element_size[r.type];
        const std::string payload = pattern(size, r.id);
        _VXL_SCENE s{};
        ASSERT_TRUE(read(
            s, lists + chunk(r.type, r.id, 2, static_cast<int32_t>(size), 0, r.index, payload)));
        const void* block = r.block(s);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(block), size), payload);
        covered.insert(r.id);
        vxl_discard_scene(s);
    }
    // Chunks 5 and 6 are the lists themselves.
    covered.insert(5);
    covered.insert(6);
    for (int id = 1; id <= 99; ++id) {
        if (id == 85) continue;
        EXPECT_TRUE(covered.count(id)) << "chunk id " << id << " has no row";
    }
}

TEST(VexelFile, WriterOrderCountsAndIndices) {
    Start start;
    Scene fs;
    fill_full(fs);
    const std::string file = as_string(vxl_write_scene(fs.scene));
    const auto chunks = split(file);

    std::vector<std::pair<int, int>> want; // id, index
    for (int id : {87, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 84, 90})
        want.push_back({id, 0});
    for (int i = 0; i < 2; ++i)
        for (int id : {12, 13, 14, 15, 16, 17, 18, 19, 20, 92, 93, 94, 21,
                       22, 23, 24, 25, 26, 82, 27, 28, 29, 30, 31, 32})
            want.push_back({id, i});
    for (int i = 0; i < 3; ++i) {
        for (int id : {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 88,
                       89, 83, 47, 48, 49, 91, 95, 96, 97, 98, 80, 81, 59, 60, 61,
                       62, 63, 64, 65, 66, 67, 68, 69, 50, 51, 52, 99, 86})
            want.push_back({id, i});
        if (i == 0)
            for (int id : {53, 54, 55, 56, 57, 58})
                want.push_back({id, i});
    }
    want.push_back({70, 0});
    want.push_back({71, 0});
    for (int i = 0; i < 8; ++i) {
        for (int id : {72, 73, 74, 75, 76, 77, 78})
            want.push_back({id, i});
        if (i < 2) want.push_back({79, i});
    }

    ASSERT_EQ(join(chunks), file);
    ASSERT_EQ(chunks.size(), want.size());
    for (size_t k = 0; k < chunks.size(); ++k) {
        int32_t count, size, packed, index;
        const std::string& b = chunks[k].bytes;
        std::memcpy(&count, b.data() + 4, 4);
        std::memcpy(&size, b.data() + 8, 4);
        std::memcpy(&packed, b.data() + 12, 4);
        std::memcpy(&index, b.data() + 16, 4);
        SCOPED_TRACE("chunk " + std::to_string(k) + " id " + std::to_string(chunks[k].id));
        EXPECT_EQ(chunks[k].id, want[k].first);
        EXPECT_EQ(index, want[k].second);
        EXPECT_EQ(packed, 0);
        EXPECT_EQ(size, count * vxl_element_size[static_cast<uint8_t>(b[2])]);
        const int id = chunks[k].id;
        const int expected_count = id == 50 ? (want[k].second == 2 ? 5 : 0)
                                   : id == 51 || id == 53 || id == 54 || id == 55 ? 5
                                   : id == 52 || id == 99 || id == 86             ? 4
                                   : id == 56 || id == 79                         ? 2
                                   : id == 57                                     ? 3
                                   : id == 70                                     ? 3
                                   : id == 71                                     ? 2
                                                                                  : 1;
        EXPECT_EQ(count, expected_count);
    }
    // Chunk 87 counts every chunk, itself included; the version is 1.2.
    int32_t stated;
    std::memcpy(&stated, chunks[0].bytes.data() + 20, 4);
    EXPECT_EQ(stated, static_cast<int32_t>(chunks.size()));
    EXPECT_EQ(chunks[1].bytes[20], 1);
    EXPECT_EQ(chunks[2].bytes[20], 2);
}

TEST(VexelFile, WriteThenReadRestoresEveryField) {
    Start start;
    Scene fs;
    fill_full(fs);
    const std::string file = as_string(vxl_write_scene(fs.scene));
    _VXL_SCENE s{};
    LogCapture log;
    ASSERT_TRUE(read(s, file));
    EXPECT_EQ(log.text(), "");

    // The writer writes every field that has a chunk: the same bytes again
    // mean every such field came back.
    EXPECT_EQ(as_string(vxl_write_scene(s)), file);

    // And the values are the ones of the source record.
    const _VXL_SCENE& src = fs.scene;
    EXPECT_EQ(s.name.str(), "fixture");
    EXPECT_EQ(s.chunk_count, static_cast<int32_t>(split(file).size()));
    EXPECT_EQ(s.version_major, 1);
    EXPECT_EQ(s.version_minor, 2);
    EXPECT_EQ(s.reserved, 77);
    EXPECT_EQ(s.shadow_dim, src.shadow_dim);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s.materials[i].texturename.str(), src.materials[i].texturename.str());
        EXPECT_EQ(s.materials[i].envmap_alpha, src.materials[i].envmap_alpha);
        EXPECT_EQ(s.materials[i].specular.b, src.materials[i].specular.b);
        EXPECT_EQ(s.materials[i].depthfunc, src.materials[i].depthfunc);
    }
    for (int i = 0; i < 3; ++i) {
        const _VXL_OBJECT& a = s.objects[i];
        const _VXL_OBJECT& b = src.objects[i];
        EXPECT_EQ(a.name.str(), b.name.str());
        EXPECT_EQ(0, std::memcmp(&a.matrix, &b.matrix, sizeof a.matrix));
        EXPECT_EQ(a.particle.particletexture.str(), b.particle.particletexture.str());
        EXPECT_EQ(a.particle.colorspread.g, b.particle.colorspread.g);
        EXPECT_EQ(a.fog_color.a, b.fog_color.a);
        EXPECT_EQ(0, std::memcmp(a.vertices, b.vertices, 5 * sizeof(_VXL_VECTOR)));
        EXPECT_EQ(0, std::memcmp(a.neighbours, b.neighbours, 4 * sizeof(_VXL_FACE)));
        EXPECT_EQ(a.has_normals, b.has_normals);
        EXPECT_EQ(a.normals != nullptr, b.normals != nullptr);
        EXPECT_EQ(a.strip_count, b.strip_count);
        EXPECT_FALSE(a.damaged);
    }
    EXPECT_EQ(
        0, std::memcmp(s.objects[0].rot_keys, src.objects[0].rot_keys, 3 * sizeof(_VXL_KEYQUAT)));
    EXPECT_EQ(0, std::memcmp(s.objects[2].strip_indices, src.objects[2].strip_indices, 10));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.lights[i].name.str(), src.lights[i].name.str());
        EXPECT_EQ(s.lights[i].pos_key_count, src.lights[i].pos_key_count);
        EXPECT_EQ(s.lights[i].pos.y, src.lights[i].pos.y);
        EXPECT_EQ(s.lights[i].specular.r, src.lights[i].specular.r);
        EXPECT_EQ(s.lights[i].enabled, src.lights[i].enabled);
    }
    EXPECT_EQ(
        0, std::memcmp(s.lights[1].pos_keys, src.lights[1].pos_keys, 2 * sizeof(_VXL_KEYVECTOR)));
    EXPECT_EQ(0, std::memcmp(s.camera_pos_keys, src.camera_pos_keys, 3 * sizeof(_VXL_KEYVECTOR)));

    // Labels of the blocks.
    EXPECT_EQ(block_label(s.materials), "fixture materials");
    EXPECT_EQ(block_label(s.objects), "fixture objects");
    EXPECT_EQ(block_label(s.camera_pos_keys), "fixture camera positions");
    EXPECT_EQ(block_label(s.camera_target_keys), "fixture camera target positions");
    EXPECT_EQ(block_label(s.lights[1].pos_keys), "fixture light1 light positions");
    const _VXL_OBJECT& o = s.objects[0];
    EXPECT_EQ(block_label(o.vertices), "fixture obj0 vertex vectors");
    EXPECT_EQ(block_label(o.faces), "fixture obj0 face list");
    EXPECT_EQ(block_label(o.source_faces), "fixture obj0 orignal face list");
    EXPECT_EQ(block_label(o.neighbours), "fixture obj0 connectivity list");
    EXPECT_EQ(block_label(o.vertex_colors), "fixture obj0 vertex color list");
    EXPECT_EQ(block_label(o.uvs), "fixture obj0 UV coordinates");
    EXPECT_EQ(block_label(o.normals), "fixture obj0 vertex normals");
    EXPECT_EQ(block_label(o.pos_keys), "fixture obj0 position vectors");
    EXPECT_EQ(block_label(o.rot_keys), "fixture obj0 rotation quats");
    EXPECT_EQ(block_label(o.scale_keys), "fixture obj0 scale vectors");
    EXPECT_EQ(block_label(s.objects[2].strip_indices), "fixture obj2 triangle strip");
    vxl_discard_scene(s);
}

// Load then save keeps every field: each record compared byte for byte
// after its pointers and its in-memory members are blanked, each array by
// its content, so a field the writer leaves out shows whatever it is.
TEST(VexelFile, LoadThenSaveKeepsEveryField) {
    Start start;
    Scene fs;
    fill_full(fs);
    _VXL_SCENE once{}, twice{};
    ASSERT_TRUE(read(once, as_string(vxl_write_scene(fs.scene))));
    ASSERT_TRUE(read(twice, as_string(vxl_write_scene(once))));

    // The bytes of a record with the given members zeroed.
    const auto blank = [](const auto& record, auto&&... members) {
        using R = std::remove_cvref_t<decltype(record)>;
        std::vector<unsigned char> bytes(sizeof(R));
        std::memcpy(bytes.data(), &record, sizeof(R));
        R* copy = reinterpret_cast<R*>(bytes.data());
        (std::memset(static_cast<void*>(&(copy->*members)), 0, sizeof(copy->*members)), ...);
        return bytes;
    };
    const auto same = [](const void* a, const void* b, int32_t n, size_t size) {
        if (n <= 0) return true;
        return a && b && std::memcmp(a, b, size_t(n) * size) == 0;
    };
    const _VXL_SCENE* loaded[] = {&once, &twice};
    for (const _VXL_SCENE* got : loaded) {
        const _VXL_SCENE& src = fs.scene;
        SCOPED_TRACE(got == &once ? "written, read" : "read, written, read");
        EXPECT_EQ(got->chunk_count, int32_t(split(as_string(vxl_write_scene(src))).size()));
        const auto scene_bytes = [&](const _VXL_SCENE& s) {
            return blank(s, &_VXL_SCENE::chunk_count, &_VXL_SCENE::materials, &_VXL_SCENE::objects,
                         &_VXL_SCENE::camera_pos_keys, &_VXL_SCENE::camera_target_keys,
                         &_VXL_SCENE::lights);
        };
        EXPECT_EQ(scene_bytes(*got), scene_bytes(src)) << "scene fields";
        EXPECT_TRUE(same(got->camera_pos_keys, src.camera_pos_keys, src.camera_pos_count, 16));
        EXPECT_TRUE(
            same(got->camera_target_keys, src.camera_target_keys, src.camera_target_count, 16));
        ASSERT_EQ(got->material_count, src.material_count);
        for (int32_t i = 0; i < src.material_count; ++i)
            EXPECT_EQ(blank(got->materials[i]), blank(src.materials[i])) << "material " << i;
        for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
            const _VXL_LIGHT &a = got->lights[i], &b = src.lights[i];
            EXPECT_EQ(blank(a, &_VXL_LIGHT::pos_keys), blank(b, &_VXL_LIGHT::pos_keys))
                << "light " << i;
            EXPECT_TRUE(same(a.pos_keys, b.pos_keys, b.pos_key_count, 16)) << "light " << i;
        }
        ASSERT_EQ(got->object_count, src.object_count);
        for (int32_t i = 0; i < src.object_count; ++i) {
            SCOPED_TRACE("object " + std::to_string(i));
            const _VXL_OBJECT &a = got->objects[i], &b = src.objects[i];
            const auto object_bytes = [&](const _VXL_OBJECT& o) {
                using O = _VXL_OBJECT;
                return blank(o, &O::strip_indices, &O::faces, &O::source_faces, &O::vertices,
                             &O::vertex_colors, &O::uvs, &O::normals, &O::face_normals,
                             &O::pos_keys, &O::rot_keys, &O::scale_keys, &O::neighbours,
                             &O::face_lit_back, &O::silhouette_edges, &O::face_centres);
            };
            EXPECT_EQ(object_bytes(a), object_bytes(b)) << "object fields";
            EXPECT_EQ(a.spare_flag1, b.spare_flag1);
            EXPECT_EQ(a.spare_flag2, b.spare_flag2);
            EXPECT_TRUE(same(a.strip_indices, b.strip_indices, b.strip_count, 2));
            EXPECT_TRUE(same(a.vertices, b.vertices, b.vertex_count, 12));
            EXPECT_TRUE(same(a.faces, b.faces, b.face_count, 12));
            EXPECT_TRUE(same(a.source_faces, b.source_faces, b.face_count, 12));
            EXPECT_TRUE(same(a.neighbours, b.neighbours, b.face_count, 12));
            EXPECT_TRUE(same(a.vertex_colors, b.vertex_colors, b.has_colors ? 5 : 0, 12));
            EXPECT_TRUE(same(a.uvs, b.uvs, b.has_uvs ? 5 : 0, 8));
            EXPECT_TRUE(same(a.normals, b.normals, b.has_normals ? 5 : 0, 12));
            EXPECT_TRUE(same(a.pos_keys, b.pos_keys, b.pos_key_count, 16));
            EXPECT_TRUE(same(a.rot_keys, b.rot_keys, b.rot_key_count, 20));
            EXPECT_TRUE(same(a.scale_keys, b.scale_keys, b.scale_key_count, 16));
        }
    }
    vxl_discard_scene(once);
    vxl_discard_scene(twice);
}

TEST(VexelFile, PackedChunksRoundTrip) {
    Start start;
    Scene fs;
    fill_full(fs);
    // A large, compressible vertex array packs well.
    std::vector<_VXL_VECTOR> many(4000, _VXL_VECTOR{1, 2, 3});
    fs.scene.objects[1].vertices = fs.keep(many);
    fs.scene.objects[1].vertex_count = 4000;
    const std::string raw_file = as_string(vxl_write_scene(fs.scene));
    const std::string packed = as_string(vxl_write_scene(fs.scene, true));
    EXPECT_LT(packed.size() * 4, raw_file.size());
    bool any_packed = false;
    for (const auto& c : split(packed)) {
        int32_t p;
        std::memcpy(&p, c.bytes.data() + 12, 4);
        any_packed |= p != 0;
    }
    EXPECT_TRUE(any_packed);
    _VXL_SCENE s{};
    ASSERT_TRUE(read(s, packed));
    EXPECT_EQ(as_string(vxl_write_scene(s)), raw_file);
    vxl_discard_scene(s);
}

TEST(VexelFile, SaveAndLoadThroughFiles) {
    Start start;
    Scene fs;
    fill_full(fs);
    const std::string dir = test_temp_folder("vexel-save");
    vxl_save_scene(fs.scene, dir + "\\scene.vxl"); // backslashes read as '/'
    const std::string file = test_read_file(dir + "/scene.vxl");
    EXPECT_EQ(file, as_string(vxl_write_scene(fs.scene)));
    _VXL_SCENE s{};
    LogCapture log;
    vxl_read_scene_file(s, dir + "/SCENE.vxl"); // found case-insensitively
    EXPECT_EQ(log.text(), "[vxl] load: " + dir + "/SCENE.vxl\n");
    EXPECT_EQ(as_string(vxl_write_scene(s)), file);
    vxl_discard_scene(s);
}

// ---------------------------------------------------------------------------
// Damaged files: one table, each case with its log and its outcome.

TEST(VexelFile, DamagedFiles) {
    Start start;
    Scene fs;
    fill_full(fs);
    const std::string good = as_string(vxl_write_scene(fs.scene));
    const std::string lists = field_chunk(3, 5, int32_t{1}) + field_chunk(3, 6, int32_t{1});
    const std::string obj_name = field_chunk(8, 33, [] {
        vxl_string n{};
        n.set("box");
        return n;
    }());
    const std::string three_vertices =
        array_chunk(6, 51, std::vector<_VXL_VECTOR>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0) +
        field_chunk(3, 34, int32_t{3});
    const std::string one_face =
        field_chunk(3, 35, int32_t{1}) + array_chunk(9, 99, std::vector<_VXL_FACE>{{0, 1, 2}}, 0);
    const std::string visible_caster =
        field_chunk(13, 45, uint8_t{1}) + field_chunk(13, 88, uint8_t{1});

    struct Case {
        std::string name;
        std::string bytes;
        int exit_code;                // 0: the file loads
        std::vector<std::string> log; // lines expected in the log, in order
        std::function<void(const _VXL_SCENE&)> check = {};
    };
    const std::vector<Case> cases = {
        {"empty file", "", 100, {}},
        {"one stray byte", good + "x", 100, {}},
        {"two stray bytes", good + "xy", 100, {}},
        {"three stray bytes", good + "xyz", 100, {}},
        {"four stray bytes are skipped", good + "abcd", 0, {}},
        {"marker off the 4-byte step is not found",
         "ab" + field_chunk(4, 7, 2.0f) + "cd",
         0,
         {},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafov, 0.0f); }},
        {"marker after skipped bytes on the step",
         "abcd" + field_chunk(4, 7, 2.0f),
         0,
         {},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafov, 2.0f); }},
        {"size mismatch: 3 vertices in 24 bytes",
         lists + obj_name + field_chunk(3, 34, int32_t{3}) +
             chunk(6, 51, 3, 24, 0, 0, raw(_VXL_VECTOR{1, 2, 3}) + raw(_VXL_VECTOR{4, 5, 6})),
         0,
         {"Chunk size corruption !",
          "[vxl] load: object box (index 0) is damaged: vertex array shorter than vertex_count; "
          "it is not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].vertices[1].z, 6.0f);
             EXPECT_EQ(s.objects[0].vertex_count, 2);
             EXPECT_TRUE(s.objects[0].damaged);
         }},
        {"chunk 35 twice keeps the second",
         lists + three_vertices + array_chunk(9, 52, std::vector<_VXL_FACE>(2, {0, 1, 2}), 0) +
             array_chunk(9, 99, std::vector<_VXL_FACE>(2, {0, 1, 2}), 0) +
             field_chunk(3, 35, int32_t{1}) + field_chunk(3, 35, int32_t{2}),
         0,
         {},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].face_count, 2);
             EXPECT_FALSE(s.objects[0].damaged);
         }},
        {"type 14",
         chunk(14, 7, 1, 4, 0, 0, raw(2.0f)),
         0,
         {"[vxl] load: chunk 7 (index 0) dropped: type 14 is not an element type"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafov, 0.0f); }},
        {"type 14 on an id without a field is silent", chunk(14, 85, 1, 4, 0, 0, "abcd"), 0, {}},
        {"material index beyond the list",
         lists + field_chunk(4, 16, 2.0f, 1),
         0,
         {"[vxl] load: chunk 16 (index 1) dropped: material index outside the 1 materials"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.materials[0].utile, 0.0f); }},
        {"object index beyond the list",
         lists + field_chunk(3, 41, int32_t{4}, -1),
         0,
         {"[vxl] load: chunk 41 (index -1) dropped: object index outside the 1 objects"}},
        {"light index beyond the eight",
         field_chunk(6, 75, _VXL_VECTOR{1, 1, 1}, 8),
         0,
         {"[vxl] load: chunk 75 (index 8) dropped: light index outside the 8 lights"}},
        {"material chunk before chunk 5",
         field_chunk(4, 16, 2.0f) + lists,
         0,
         {"[vxl] load: chunk 16 (index 0) dropped: material chunk before the material count "
          "(chunk 5)"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.materials[0].utile, 0.0f); }},
        {"object chunk before chunk 6",
         field_chunk(3, 41, int32_t{4}) + lists,
         0,
         {"[vxl] load: chunk 41 (index 0) dropped: object chunk before the object count (chunk "
          "6)"}},
        {"field wider than its chunk",
         chunk(8, 7, 1, 256, 0, 0, std::string(256, 'x')),
         0,
         {"[vxl] load: chunk 7 (index 0) dropped: 256 bytes do not fit the 4-byte field"}},
        {"narrower payload fills the start of the field",
         chunk(3, 4, 1, 2, 0, 0, "\x01\x02"),
         0,
         {"Chunk size corruption !"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.reserved, 0x0201); }},
        {"stated size past the end of the file", chunk(6, 51, 1000, 12000, 0, 0, "short"), 100, {}},
        {"huge count in a tiny file",
         lists + chunk(6, 51, 100000000, 1200000000, 0, 0, ""),
         100,
         {}},
        {"huge material count",
         field_chunk(3, 5, int32_t{2147483647}),
         0,
         {"[vxl] load: chunk 5 (index 0) dropped: count 2147483647 is outside 0..5001"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.material_count, 0);
             EXPECT_EQ(s.materials, nullptr);
         }},
        {"array above the element limit",
         lists + chunk(2, 50, 500002, 1000004, 0, 0, std::string(1000004, '\0')),
         0,
         {"[vxl] load: chunk 50 (index 0) dropped: 500002 elements exceed the limit of 500001"}},
        {"negative size",
         chunk(4, 7, 1, -4, 0, 0, "") + field_chunk(4, 8, 3.0f),
         0,
         {"Chunk size corruption !", "[vxl] load: chunk 7 (index 0) dropped: negative size"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.cameranear, 3.0f); }},
        {"packed payload that does not unpack",
         chunk(4, 7, 1, 4, 0, 0, "").substr(0, 12) + raw(int32_t{3}) + raw(int32_t{0}) + "abc",
         0,
         {"[vxl] load: chunk 7 (index 0) dropped: packed payload does not unpack to 4 bytes"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafov, 0.0f); }},
        {"ids without a field are dropped silently",
         chunk(6, 0, 1, 12, 0, 0, std::string(12, 'a')) + chunk(3, 85, 1, 4, 0, 0, "abcd") +
             chunk(1, 200, 3, 3, 0, 9, "abc") + field_chunk(4, 9, 5.0f),
         0,
         {},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafar, 5.0f); }},
        // What the checks after loading mend.
        {"face index at or above vertex_count",
         lists + obj_name + three_vertices + one_face +
             array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 3}}, 0),
         0,
         {"[vxl] load: object box (index 0) is damaged: face index outside the vertices; it is "
          "not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             const _VXL_OBJECT& o = s.objects[0];
             EXPECT_TRUE(o.damaged);
             EXPECT_EQ(o.face_count, 0);
             EXPECT_FALSE(o.visible);
             EXPECT_FALSE(o.casts_shadow);
         }},
        {"material outside the list",
         lists + obj_name + field_chunk(3, 36, int32_t{1}) + field_chunk(13, 45, uint8_t{1}) +
             field_chunk(13, 88, uint8_t{1}),
         0,
         {"[vxl] load: object box (index 0) is damaged: material outside the list; it is not "
          "drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             EXPECT_TRUE(s.objects[0].damaged);
             EXPECT_FALSE(s.objects[0].visible);
             EXPECT_FALSE(s.objects[0].casts_shadow);
         }},
        {"face list shorter than face_count",
         lists + obj_name + three_vertices + one_face + field_chunk(3, 35, int32_t{5}) +
             array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 2}}, 0),
         0,
         {"[vxl] load: object box (index 0) is damaged: face list shorter than face_count; it is "
          "not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.objects[0].face_count, 1); }},
        {"normals flagged but missing",
         lists + obj_name + three_vertices + visible_caster + field_chunk(13, 44, uint8_t{1}),
         0,
         {"[vxl] load: object box (index 0): normal array shorter than vertex_count; has_normals "
          "cleared, drawn without normals"},
         [](const _VXL_SCENE& s) {
             EXPECT_FALSE(s.objects[0].has_normals);
             EXPECT_EQ(s.objects[0].vertex_count, 3);
             expect_drawn(s.objects[0], true);
         }},
        {"UVs and colours flagged, arrays short",
         lists + obj_name + three_vertices + visible_caster + field_chunk(13, 42, uint8_t{1}) +
             field_chunk(13, 43, uint8_t{1}) +
             array_chunk(6, 53, std::vector<_VXL_RGB>{{1, 0, 0}}, 0),
         0,
         {"[vxl] load: object box (index 0): UV array shorter than vertex_count; has_uvs "
          "cleared, drawn without texture coordinates",
          "[vxl] load: object box (index 0): colour array shorter than vertex_count; has_colors "
          "cleared, drawn without vertex colours"},
         [](const _VXL_SCENE& s) {
             EXPECT_FALSE(s.objects[0].has_uvs);
             EXPECT_FALSE(s.objects[0].has_colors);
             expect_drawn(s.objects[0], true);
         }},
        {"neighbour outside the faces",
         lists + obj_name + three_vertices + one_face + visible_caster +
             array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(9, 86, std::vector<_VXL_FACE>{{-1, 7, -1}}, 0),
         0,
         {"[vxl] load: object box (index 0): neighbour index outside the faces; table dropped, "
          "it casts no shadow"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].neighbours, nullptr);
             EXPECT_EQ(s.objects[0].face_count, 1);
             expect_drawn(s.objects[0], false);
         }},
        {"neighbour list shorter than face_count",
         lists + obj_name + three_vertices + visible_caster + field_chunk(3, 35, int32_t{2}) +
             array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 2}, {0, 2, 1}}, 0) +
             array_chunk(9, 99, std::vector<_VXL_FACE>{{0, 1, 2}, {0, 2, 1}}, 0) +
             array_chunk(9, 86, std::vector<_VXL_FACE>{{1, 1, 1}}, 0),
         0,
         {"[vxl] load: object box (index 0): neighbour list shorter than face_count; table "
          "dropped, it casts no shadow"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].neighbours, nullptr);
             EXPECT_EQ(s.objects[0].face_count, 2);
             expect_drawn(s.objects[0], false);
         }},
        {"source faces shorter than face_count",
         lists + obj_name + three_vertices + visible_caster + field_chunk(3, 35, int32_t{2}) +
             array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 2}, {0, 2, 1}}, 0) +
             array_chunk(9, 99, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(9, 86, std::vector<_VXL_FACE>{{1, -1, -1}, {0, -1, -1}}, 0),
         0,
         {"[vxl] load: object box (index 0): source face list shorter than face_count; dropped"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].source_faces, nullptr);
             EXPECT_NE(s.objects[0].neighbours, nullptr);
             expect_drawn(s.objects[0], true);
         }},
        {"source faces short in a version 1.1 file",
         field_chunk(1, 1, uint8_t{1}) + field_chunk(1, 2, uint8_t{1}) + lists + obj_name +
             three_vertices + visible_caster + one_face +
             array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(9, 99, std::vector<_VXL_FACE>{}, 0),
         0,
         {"[vxl] load: object box (index 0): source face list shorter than face_count; dropped, "
          "no neighbour table, it casts no shadow"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].source_faces, nullptr);
             expect_drawn(s.objects[0], false);
         }},
        {"rotation and scale keys fewer than their counts",
         lists + obj_name + three_vertices + one_face + visible_caster +
             array_chunk(9, 52, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(9, 86, std::vector<_VXL_FACE>{{-1, -1, -1}}, 0) +
             field_chunk(3, 38, int32_t{4}) +
             array_chunk(11, 57, std::vector<_VXL_KEYQUAT>{{0, 1, 0, 0, 0}}, 0) +
             field_chunk(3, 39, int32_t{-2}),
         0,
         {"[vxl] load: object box (index 0): rotation keys fewer than rot_key_count; count set "
          "to 1",
          "[vxl] load: object box (index 0): scale keys fewer than scale_key_count; count set "
          "to 0"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].rot_key_count, 1);
             EXPECT_EQ(s.objects[0].scale_key_count, 0);
             expect_drawn(s.objects[0], true);
         }},
        {"bad strip on an object drawn from its faces",
         lists + obj_name + three_vertices + visible_caster + field_chunk(3, 40, int32_t{3}) +
             array_chunk(2, 50, std::vector<uint16_t>{0, 1, 9}, 0),
         0,
         {"[vxl] load: object box (index 0): strip index outside the vertices; strip_count set "
          "to 0, the object is not drawn as a strip"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].strip_count, 0);
             expect_drawn(s.objects[0], true);
         }},
        {"short strip on an object drawn from its faces",
         lists + obj_name + three_vertices + visible_caster + field_chunk(3, 40, int32_t{5}) +
             array_chunk(2, 50, std::vector<uint16_t>{0, 1, 2}, 0),
         0,
         {"[vxl] load: object box (index 0): triangle strip shorter than strip_count; "
          "strip_count set to 3, the object is not drawn as a strip"},
         [](const _VXL_SCENE& s) {
             EXPECT_EQ(s.objects[0].strip_count, 3);
             expect_drawn(s.objects[0], true);
         }},
        {"bad strip on an object drawn as a strip",
         lists + obj_name + three_vertices + visible_caster + field_chunk(1, 47, uint8_t{1}) +
             field_chunk(3, 40, int32_t{3}) + array_chunk(2, 50, std::vector<uint16_t>{0, 1, 9}, 0),
         0,
         {"[vxl] load: object box (index 0) is damaged: strip index outside the vertices; it is "
          "not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             EXPECT_TRUE(s.objects[0].damaged);
             EXPECT_EQ(s.objects[0].strip_count, 0);
         }},
        {"camera track shorter than its count",
         field_chunk(3, 10, int32_t{4}) + array_chunk(10, 70, keys({{0, 1, 1, 1}}), 0),
         0,
         {"[vxl] load: camera position track holds fewer keys than its count; count set to 1"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camera_pos_count, 1); }},
    };

    const std::string dir = test_temp_folder("vexel-damaged");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/case.vxl";
        test_write_file(path, c.bytes);
        _VXL_SCENE s{};
        LogCapture log;
        int code = 0;
        try {
            vxl_read_scene_file(s, path);
        } catch (const TestExit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.exit_code);
        std::string want = "[vxl] load: " + path + "\n";
        for (const auto& line : c.log)
            want += line + "\n";
        EXPECT_EQ(log.text(), want);
        if (code == 0 && c.check) c.check(s);
        vxl_discard_scene(s);
    }
}

TEST(VexelFile, MissingFile) {
    Start start;
    const std::string path = test_temp_folder("vexel-missing") + "/none.vxl";
    _VXL_SCENE s{};
    LogCapture log;
    try {
        vxl_read_scene_file(s, path);
        FAIL() << "a missing file was read";
    } catch (const TestExit& e) {
        EXPECT_EQ(e.code, 2);
    }
    EXPECT_EQ(log.text(), "[vxl] load: " + path + "\nFile (" + path + ") not found.\n");
}

// Every prefix of a valid file is either read whole or refused as short,
// never read past.
TEST(VexelFile, EveryTruncatedPrefix) {
    Start start;
    Scene fs;
    fill_full(fs);
    const std::string file = as_string(vxl_write_scene(fs.scene, true));
    std::set<size_t> chunk_ends;
    size_t pos = 0;
    for (const auto& c : split(file))
        chunk_ends.insert(pos += c.bytes.size());
    for (size_t n = 0; n < file.size(); ++n) {
        // The cut copy lives at the very end of its own block.
        std::vector<std::byte> cut(n);
        if (n > 0) std::memcpy(cut.data(), file.data(), n);
        _VXL_SCENE s{};
        LogCapture log;
        const bool ok = vxl_read_scene(s, cut);
        EXPECT_EQ(ok, chunk_ends.count(n) > 0) << "prefix " << n;
        vxl_discard_scene(s);
    }
}
