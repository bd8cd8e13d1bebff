// The scene file: chunk layout, every chunk id, the writer's order, round
// trips, packing, block labels, and what damaged files produce.
#include "support.h"
#include "vexel_fixture.h"

#include "runtime/runtime.h"
#include "shell/shell.h"
#include "vexel/vexel.h"
// One chunk is written on its own to compare its bytes.
#include "vexel/vxl_local.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <type_traits>

using namespace vxl_fixture;

namespace {

// Tests that read or write scenes declare this first, so the runtime is started before a scene is
// built or parsed. It has no destructor, so leaving the test stops nothing.
struct Start {
    Start() { test_start_runtime(); }
};

// The label the base library keeps in front of each of its blocks.
std::string block_label(const void* block) {
    // The members must match the base library's header in order and size, because the struct is
    // laid over memory that the library wrote. With 8-byte sizes and pointers it is 32 bytes long
    // and ends exactly where the block begins.
    struct Header {
        size_t size;
        const std::string* label;
        size_t magic;
        size_t pad;
    };
    // Stepping back one whole Header from the block's first byte lands on the header. The pointer
    // must therefore be the start of a block, neither null nor a pointer into its middle, since
    // this memory is read before the magic value is compared.
    const Header* h = static_cast<const Header*>(block) - 1;
    // The label pointer is followed only after the magic value matches. On a mismatch a readable
    // text comes back, so the comparison in the test fails and shows why.
    if (h->magic != 0x56414e5452594d45ull) return "(not a labelled block)";
    return *h->label;
}

// Kept for drawing (visible, not damaged); `shadow`: still a caster.
void expect_drawn(const _VXL_OBJECT& o, bool shadow) {
    EXPECT_FALSE(o.damaged);
    EXPECT_TRUE(o.visible);
    // The flag is a raw byte from the file, so the cast compares its truth value: any nonzero byte
    // counts as a caster.
    EXPECT_EQ(bool(o.casts_shadow), shadow);
}

// Parses from memory and passes no error record, so callers learn only whether the read succeeded.
// Tests that need the error code go through a file and vxl_read_scene_file instead.
bool read(_VXL_SCENE& s, const std::string& bytes) {
    return vxl_read_scene(s, as_bytes(bytes));
}

} // namespace

// Pins the layout from three sides: the chunk writer alone must produce these bytes, the reader
// must accept them as a complete file, and the scene writer must embed the same 24 bytes. A change
// made to both writer and reader would still pass a round trip, but it fails here.
TEST(VexelFile, CamerafovChunkByteForByte) {
    Start start;
    // Bytes 0-1 are the marker, byte 2 the element type (4, float) and byte 3 the chunk id (7).
    // Four little-endian 32-bit values follow: element count 1 at offset 4, payload size 4 at
    // offset 8, packed size 0 at offset 12, meaning stored raw, and record index 0 at offset 16.
    // The payload starts at offset 20; DB 0F 49 3F is the float 0x3F490FDB, about 0.7853982.
    const unsigned char expected[24] = {0x51, 0x56, 0x04, 0x07, 1, 0, 0, 0, 4,    0,    0,    0,
                                        0,    0,    0,    0,    0, 0, 0, 0, 0xDB, 0x0F, 0x49, 0x3F};
    const std::string want(reinterpret_cast<const char*>(expected), 24);

    std::vector<std::byte> out;
    const float fov = 0.7853982f;
    vxl_write_chunk(out, VXL_ELEMENT_FLOAT, VXL_CHUNK_CAMERAFOV, false, 1, 0, &fov);
    EXPECT_EQ(as_string(out), want);

    _VXL_SCENE s{};
    ASSERT_TRUE(read(s, want));
    // Exact float comparison is right here because the payload bits are copied and never computed
    // with.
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
    // Builds a minimal file per chunk id, reads it into a zeroed scene and compares the
    // destination's raw bytes with the payload. Comparing bytes rather than values lets one loop
    // serve strings, floats, flags and vectors, even where the patterned bits make an odd float.
    // The ids seen are collected in a set, which at the end must hold all of 1 to 99 except 85.
    Start start;
    // Address and size of a destination field inside the scene. The size comes from sizeof, so a
    // field whose C++ type no longer matches its element type is caught as well.
    struct Ref {
        const void* at;
        size_t size;
    };
    using Get = std::function<Ref(const _VXL_SCENE&)>;
    // One scalar chunk and how to find its destination. The default members let the macros below
    // fill only the first three, or the first five for lights.
    struct Row {
        uint8_t id, type;
        Get field;
        std::string needs = {}; // chunks a count needs to stay within its arrays
        // Record index put in the chunk header. It stays 0 for scene, material and object rows.
        int32_t index = 0;
        bool count = false; // payload is the count 1
    };
// These macros pair a chunk id and type with a lambda that returns its field's address and size.
// The field argument is pasted in as text, so a nested path such as particle.power works too. S
// looks in the scene itself, M in material 0, O in object 0 and L in light 1.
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
// Lights use index 1, so a reader that ignored the index in the header and always filled record 0
// would fail these rows. No list chunk is needed for them, as the scene holds its eight lights
// directly.
#define L(n, t, f)                                                                                 \
    Row {                                                                                          \
        n, t,                                                                                      \
            [](const _VXL_SCENE& s) {                                                              \
                return Ref{&s.lights[1].f, sizeof(s.lights[1].f)};                                 \
            },                                                                                     \
            {}, 1                                                                                  \
    }
    // Backs a vertex_count of 1. Without the array, the check after loading would lower the count
    // and write to the log, and the row would fail.
    const std::string one_vertex =
        array_chunk(VXL_CHUNK_VERTICES, std::vector<_VXL_VECTOR>{{1, 2, 3}}, 0);
    // Backs a face_count of 1. The face {0, 1, 2} needs three vertices and a vertex_count of 3 for
    // its indices to be in range, and the source face list must be as long as face_count or the
    // loader logs that it was dropped.
    const std::string tri =
        array_chunk(VXL_CHUNK_VERTICES, std::vector<_VXL_VECTOR>(3, {1, 2, 3}), 0) +
        field_chunk(VXL_CHUNK_VERTEX_COUNT, int32_t{3}) +
        array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
        array_chunk(VXL_CHUNK_SOURCE_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0);
    // Turns a row into a count row: its payload becomes the integer 1 instead of the byte pattern,
    // and the chunks it needs are put in front. Patterned bytes would read as a huge count, which
    // the checks after loading would cut down, so the field would no longer equal its payload.
    const auto counted = [](Row r, std::string needs) {
        r.needs = std::move(needs);
        r.count = true;
        return r;
    };
    // A count that is checked after loading is wrapped in counted() together with the array that
    // backs it. The material row is wrapped with no extra chunks: its value 1 is an index, valid
    // because each file declares two materials. The strip row brings one vertex, vertex_count 1
    // and the single index 0, so that the index lies inside the vertices. Every other row takes
    // the plain pattern.
    std::vector<Row> rows = {
        S(VXL_CHUNK_VERSION_MAJOR, VXL_ELEMENT_BYTE, version_major),
        S(VXL_CHUNK_VERSION_MINOR, VXL_ELEMENT_BYTE, version_minor),
        S(VXL_CHUNK_SCENE_NAME, VXL_ELEMENT_STRING, name),
        S(VXL_CHUNK_RESERVED, VXL_ELEMENT_INT32, reserved),
        S(VXL_CHUNK_CAMERAFOV, VXL_ELEMENT_FLOAT, camerafov),
        S(VXL_CHUNK_CAMERANEAR, VXL_ELEMENT_FLOAT, cameranear),
        S(VXL_CHUNK_CAMERAFAR, VXL_ELEMENT_FLOAT, camerafar),
        S(VXL_CHUNK_VIEW_DISTANCE, VXL_ELEMENT_FLOAT, view_distance),
        S(VXL_CHUNK_CHUNK_COUNT, VXL_ELEMENT_INT32, chunk_count),
        S(VXL_CHUNK_SHADOW_DIM, VXL_ELEMENT_FLOAT, shadow_dim),
        counted(S(VXL_CHUNK_CAMERA_POS_COUNT, VXL_ELEMENT_INT32, camera_pos_count),
                array_chunk(VXL_CHUNK_CAMERA_POS_KEYS, keys({{1, 1, 1, 1}}), 0)),
        counted(S(VXL_CHUNK_CAMERA_TARGET_COUNT, VXL_ELEMENT_INT32, camera_target_count),
                array_chunk(VXL_CHUNK_CAMERA_TARGET_KEYS, keys({{1, 1, 1, 1}}), 0)),
        M(VXL_CHUNK_MATERIAL_NAME, VXL_ELEMENT_STRING, name),
        M(VXL_CHUNK_TEXTURENAME, VXL_ELEMENT_STRING, texturename),
        M(VXL_CHUNK_ENVMAPTEXTURE, VXL_ELEMENT_STRING, envmaptexture),
        M(VXL_CHUNK_TRANSPARENCY, VXL_ELEMENT_FLOAT, transparency),
        M(VXL_CHUNK_UTILE, VXL_ELEMENT_FLOAT, utile),
        M(VXL_CHUNK_VTILE, VXL_ELEMENT_FLOAT, vtile),
        M(VXL_CHUNK_ALPHATEST, VXL_ELEMENT_FLOAT, alphatest),
        M(VXL_CHUNK_CONSTANTALPHA, VXL_ELEMENT_FLOAT, constantalpha),
        M(VXL_CHUNK_FLARESIZE, VXL_ELEMENT_FLOAT, flaresize),
        M(VXL_CHUNK_MAGTYPE, VXL_ELEMENT_INT32, magtype),
        M(VXL_CHUNK_SHINE, VXL_ELEMENT_INT32, shine),
        M(VXL_CHUNK_ENVMAP, VXL_ELEMENT_FLAG, envmap),
        M(VXL_CHUNK_RECEIVELIGHT, VXL_ELEMENT_FLAG, receivelight),
        M(VXL_CHUNK_TEXTURED, VXL_ELEMENT_FLAG, textured),
        M(VXL_CHUNK_DEPTHTEST, VXL_ELEMENT_BYTE, depthtest),
        M(VXL_CHUNK_BLEND, VXL_ELEMENT_BYTE, blend),
        M(VXL_CHUNK_TEXTUREWRAP, VXL_ELEMENT_BYTE, texturewrap),
        M(VXL_CHUNK_TEXTURE_BITS, VXL_ELEMENT_BYTE, texture_bits),
        M(VXL_CHUNK_MATERIAL_AMBIENT, VXL_ELEMENT_VECTOR, ambient),
        M(VXL_CHUNK_MATERIAL_DIFFUSE, VXL_ELEMENT_VECTOR, diffuse),
        M(VXL_CHUNK_MATERIAL_SPECULAR, VXL_ELEMENT_VECTOR, specular),
        M(VXL_CHUNK_DEPTHFUNC, VXL_ELEMENT_BYTE, depthfunc),
        M(VXL_CHUNK_ENVMAP_ALPHA, VXL_ELEMENT_FLOAT, envmap_alpha),
        M(VXL_CHUNK_ENVMAP_COLOR, VXL_ELEMENT_VECTOR, envmap_color),
        M(VXL_CHUNK_ENVMAP_ALPHA_BLEND, VXL_ELEMENT_FLAG, envmap_alpha_blend),
        O(VXL_CHUNK_OBJECT_NAME, VXL_ELEMENT_STRING, name),
        counted(O(VXL_CHUNK_VERTEX_COUNT, VXL_ELEMENT_INT32, vertex_count), one_vertex),
        counted(O(VXL_CHUNK_FACE_COUNT, VXL_ELEMENT_INT32, face_count), tri),
        counted(O(VXL_CHUNK_MATERIAL, VXL_ELEMENT_INT32, material), ""),
        counted(O(VXL_CHUNK_POS_KEY_COUNT, VXL_ELEMENT_INT32, pos_key_count),
                array_chunk(VXL_CHUNK_POS_KEYS, keys({{1, 1, 1, 1}}), 0)),
        counted(O(VXL_CHUNK_ROT_KEY_COUNT, VXL_ELEMENT_INT32, rot_key_count),
                array_chunk(VXL_CHUNK_ROT_KEYS, std::vector<_VXL_KEYQUAT>{{1, 1, 1, 1, 1}}, 0)),
        counted(O(VXL_CHUNK_SCALE_KEY_COUNT, VXL_ELEMENT_INT32, scale_key_count),
                array_chunk(VXL_CHUNK_SCALE_KEYS, keys({{1, 1, 1, 1}}), 0)),
        counted(O(VXL_CHUNK_STRIP_COUNT, VXL_ELEMENT_INT32, strip_count),
                one_vertex + field_chunk(VXL_CHUNK_VERTEX_COUNT, int32_t{1}) +
                    array_chunk(VXL_CHUNK_STRIP_INDICES, std::vector<uint16_t>{0}, 0)),
        O(VXL_CHUNK_PASSNO, VXL_ELEMENT_INT32, passno),
        O(VXL_CHUNK_HAS_UVS, VXL_ELEMENT_FLAG, has_uvs),
        O(VXL_CHUNK_HAS_COLORS, VXL_ELEMENT_FLAG, has_colors),
        O(VXL_CHUNK_HAS_NORMALS, VXL_ELEMENT_FLAG, has_normals),
        O(VXL_CHUNK_VISIBLE, VXL_ELEMENT_FLAG, visible),
        O(VXL_CHUNK_BACKFACECULL, VXL_ELEMENT_FLAG, backfacecull),
        O(VXL_CHUNK_RENDERMODE, VXL_ELEMENT_BYTE, rendermode),
        O(VXL_CHUNK_MATRIX, VXL_ELEMENT_MATRIX, matrix),
        O(VXL_CHUNK_PIVOT, VXL_ELEMENT_VECTOR, pivot),
        O(VXL_CHUNK_SPARE_FLAG1, VXL_ELEMENT_FLAG, spare_flag1),
        O(VXL_CHUNK_SPARE_FLAG2, VXL_ELEMENT_FLAG, spare_flag2),
        O(VXL_CHUNK_DISTANCE_MODE, VXL_ELEMENT_BYTE, distance_mode),
        O(VXL_CHUNK_CASTS_SHADOW, VXL_ELEMENT_FLAG, casts_shadow),
        O(VXL_CHUNK_RECEIVES_SHADOW, VXL_ELEMENT_FLAG, receives_shadow),
        O(VXL_CHUNK_UV_SCROLL, VXL_ELEMENT_VECTOR, uv_scroll),
        O(VXL_CHUNK_FOG_ENABLED, VXL_ELEMENT_FLAG, fog_enabled),
        O(VXL_CHUNK_FOG_MODE, VXL_ELEMENT_BYTE, fog_mode),
        O(VXL_CHUNK_FOG, VXL_ELEMENT_VECTOR, fog),
        O(VXL_CHUNK_FOG_COLOR, VXL_ELEMENT_RGBA, fog_color),
        O(VXL_CHUNK_PARTICLETEXTURE, VXL_ELEMENT_STRING, particle.particletexture),
        O(VXL_CHUNK_NEWPARTICLE, VXL_ELEMENT_INT32, particle.newparticle),
        O(VXL_CHUNK_POWER, VXL_ELEMENT_FLOAT, particle.power),
        O(VXL_CHUNK_DELTAPOWER, VXL_ELEMENT_FLOAT, particle.deltapower),
        O(VXL_CHUNK_SIZE, VXL_ELEMENT_FLOAT, particle.size),
        O(VXL_CHUNK_PARTICLEENABLED, VXL_ELEMENT_FLAG, particle.particleenabled),
        O(VXL_CHUNK_COLORATTRIB, VXL_ELEMENT_BYTE, particle.colorattrib),
        O(VXL_CHUNK_DELTAVECTOR, VXL_ELEMENT_VECTOR, particle.deltavector),
        O(VXL_CHUNK_DELTAVECTORSPREAD, VXL_ELEMENT_VECTOR, particle.deltavectorspread),
        O(VXL_CHUNK_COLOR, VXL_ELEMENT_VECTOR, particle.color),
        O(VXL_CHUNK_COLORSPREAD, VXL_ELEMENT_VECTOR, particle.colorspread),
        L(VXL_CHUNK_LIGHT_NAME, VXL_ELEMENT_STRING, name),
        L(VXL_CHUNK_LIGHT_ENABLED, VXL_ELEMENT_FLAG, enabled),
        L(VXL_CHUNK_LIGHT_POS, VXL_ELEMENT_VECTOR, pos),
        L(VXL_CHUNK_LIGHT_AMBIENT, VXL_ELEMENT_VECTOR, ambient),
        L(VXL_CHUNK_LIGHT_DIFFUSE, VXL_ELEMENT_VECTOR, diffuse),
        L(VXL_CHUNK_LIGHT_SPECULAR, VXL_ELEMENT_VECTOR, specular),
        counted(L(VXL_CHUNK_LIGHT_POS_KEY_COUNT, VXL_ELEMENT_INT32, pos_key_count),
                array_chunk(VXL_CHUNK_LIGHT_POS_KEYS, keys({{1, 1, 1, 1}}), 1)),
    };
#undef S
#undef M
#undef O
#undef L
    // Whole-field arrays: the block holds the payload.
    struct ArrayRow {
        // Here the scene holds a pointer, so the row returns the block's address. The size is not
        // taken from the scene but worked out from two elements of the type.
        uint8_t id, type;
        std::function<const void*(const _VXL_SCENE&)> block;
        int32_t index = 0;
    };
#define A(n, t, f)                                                                                 \
    ArrayRow {                                                                                     \
        n, t, [](const _VXL_SCENE& s) -> const void* { return s.f; }                               \
    }
    // No count chunk accompanies these arrays, so the counts in the record stay 0. The patterned
    // bytes would be wild indices in a face or strip list, yet the block must still be kept
    // exactly as it was stored.
    std::vector<ArrayRow> arrays = {
        A(VXL_CHUNK_STRIP_INDICES, VXL_ELEMENT_WORD, objects[0].strip_indices),
        A(VXL_CHUNK_VERTICES, VXL_ELEMENT_VECTOR, objects[0].vertices),
        A(VXL_CHUNK_FACES, VXL_ELEMENT_FACE, objects[0].faces),
        A(VXL_CHUNK_SOURCE_FACES, VXL_ELEMENT_FACE, objects[0].source_faces),
        A(VXL_CHUNK_NEIGHBOURS, VXL_ELEMENT_FACE, objects[0].neighbours),
        A(VXL_CHUNK_VERTEX_COLORS, VXL_ELEMENT_VECTOR, objects[0].vertex_colors),
        A(VXL_CHUNK_UVS, VXL_ELEMENT_TEXTCOORD, objects[0].uvs),
        A(VXL_CHUNK_NORMALS, VXL_ELEMENT_VECTOR, objects[0].normals),
        A(VXL_CHUNK_POS_KEYS, VXL_ELEMENT_KEYVECTOR, objects[0].pos_keys),
        A(VXL_CHUNK_ROT_KEYS, VXL_ELEMENT_KEYQUAT, objects[0].rot_keys),
        A(VXL_CHUNK_SCALE_KEYS, VXL_ELEMENT_KEYVECTOR, objects[0].scale_keys),
        A(VXL_CHUNK_CAMERA_POS_KEYS, VXL_ELEMENT_KEYVECTOR, camera_pos_keys),
        A(VXL_CHUNK_CAMERA_TARGET_KEYS, VXL_ELEMENT_KEYVECTOR, camera_target_keys),
        ArrayRow{VXL_CHUNK_LIGHT_POS_KEYS, VXL_ELEMENT_KEYVECTOR,
                 [](const _VXL_SCENE& s) -> const void* { return s.lights[1].pos_keys; }, 1},
    };
#undef A
    // Put in front of each file, because a material or object chunk that comes before its list is
    // dropped. Two materials are declared so that the material row's value 1 is a valid index; one
    // object is enough.
    const std::string lists = field_chunk(VXL_CHUNK_MATERIAL_COUNT, int32_t{2}) +
                              field_chunk(VXL_CHUNK_OBJECT_COUNT, int32_t{1});
    // Fills n bytes with values from 1 to 250 that depend on position and id. For id 7 the first
    // four bytes are 8, 15, 22 and 29. No byte is 0, so a field left untouched in the zeroed scene
    // cannot match, and ids 1 to 99 each start with a different byte, so a payload that landed in
    // the wrong field is noticed.
    const auto pattern = [](size_t n, uint8_t id) {
        std::string p(n, '\0');
        for (size_t k = 0; k < n; ++k)
            p[k] = static_cast<char>(1 + (k * 7 + id) % 250);
        return p;
    };

    // Ids proved by a row. A set is enough, since order and repeats do not matter to the final
    // check.
    std::set<int> covered;
    for (const Row& r : rows) {
        SCOPED_TRACE("chunk " + std::to_string(r.id));
        const size_t size = vxl_element_size[r.type];
        // Count rows carry the 4-byte integer 1, which agrees with the element size of the int32
        // type they are declared with.
        const std::string payload = r.count ? raw(int32_t{1}) : pattern(size, r.id);
        _VXL_SCENE s{};
        LogCapture log;
        ASSERT_TRUE(
            read(s, lists + r.needs +
                        chunk(r.type, r.id, 1, static_cast<int32_t>(size), 0, r.index, payload)));
        // An empty log shows that the checks after loading mended nothing, so the value compared
        // below is what the reader stored and not a corrected one.
        EXPECT_EQ(log.text(), "");
        const Ref f = r.field(s);
        // This must stop the test on a mismatch, as the next line reads size bytes from the field
        // and would run past a smaller one.
        ASSERT_EQ(f.size, size);
        EXPECT_EQ(std::string(static_cast<const char*>(f.at), size), payload);
        covered.insert(r.id);
        vxl_discard_scene(s);
    }
    for (const ArrayRow& r : arrays) {
        SCOPED_TRACE("array chunk " + std::to_string(r.id));
        // Two elements rather than one, so that a reader that copied only the first would fail the
        // comparison.
        const size_t size = 2 * vxl_element_size[r.type];
        const std::string payload = pattern(size, r.id);
        _VXL_SCENE s{};
        ASSERT_TRUE(read(
            s, lists + chunk(r.type, r.id, 2, static_cast<int32_t>(size), 0, r.index, payload)));
        const void* block = r.block(s);
        // Stops before the comparison if no block was made, because building a string from a null
        // pointer is not allowed.
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(block), size), payload);
        covered.insert(r.id);
        vxl_discard_scene(s);
    }
    // The list chunks are the lists themselves.
    covered.insert(VXL_CHUNK_MATERIAL_COUNT);
    // Material and object counts have no row of their own, but they stand at the front of each
    // file above. Rows for records 0 could not be filled if these chunks had failed to create the
    // lists.
    covered.insert(VXL_CHUNK_OBJECT_COUNT);
    // Ids run from 1 to 99, and 85 has no destination. A new id above 99 needs this bound raised,
    // along with the condition on missing rows in the chunk table test.
    for (int id = 1; id <= 99; ++id) {
        if (id == 85) continue;
        EXPECT_TRUE(covered.count(id)) << "chunk id " << id << " has no row";
    }
}

// The chunk table: a row for every id that has a destination and none for
// the ids whose payload is dropped; each row's destination is one element of
// its type wide, and each row says the record, the kind and the names.
TEST(VexelFile, ChunkTableHasARowForEveryIdWithADestination) {
    // The counter is an int because the loop must end at 256; a uint8_t would wrap from 255 to 0
    // and never finish.
    for (int id = 0; id < 256; ++id) {
        SCOPED_TRACE("id " + std::to_string(id));
        const vxl_chunk_info* row = vxl_chunk(static_cast<uint8_t>(id));
        // A row must be absent exactly for 0, for 85 and for 100 upward. The equality checks both
        // directions: a missing row and an unexpected one both fail.
        EXPECT_EQ(row == nullptr, id == 0 || id == 85 || id >= 100);
        if (!row) continue;
        EXPECT_EQ(row->id, id);
        // Asserted rather than expected, since the type indexes vxl_element_size on the next line.
        ASSERT_LT(row->type, VXL_ELEMENT_TYPE_COUNT);
        EXPECT_EQ(row->width, vxl_element_size[row->type]);
        // Only lists and arrays get a block of their own, so only they have a label for it; a
        // plain field must have an empty one. The text below is required for every kind.
        EXPECT_EQ(row->label[0] != '\0', row->kind != vxl_chunk_kind::field);
        EXPECT_NE(row->text[0], '\0');
    }
    // Samples that cover the four records (scene, material, object, light) and the three kinds
    // (field, list, array), with the ids written as numbers.
    struct Case {
        vxl_chunk_id id;
        int number;
        vxl_element_type type;
        vxl_record record;
        vxl_chunk_kind kind;
        const char* label;
        const char* text;
    };
    // The labels begin with a space because they are appended to the names of the scene and the
    // record: " objects" gives "fixture objects", and " light positions" gives "fixture light1
    // light positions". Both sides are compared exactly, so changing a label in the table means
    // changing it here and in the round trip test.
    const Case cases[] = {
        {VXL_CHUNK_CAMERAFOV, 7, VXL_ELEMENT_FLOAT, vxl_record::scene, vxl_chunk_kind::field, "",
         "camerafov"},
        {VXL_CHUNK_OBJECT_COUNT, 6, VXL_ELEMENT_INT32, vxl_record::scene, vxl_chunk_kind::list,
         " objects", "object_count"},
        {VXL_CHUNK_CAMERA_TARGET_KEYS, 71, VXL_ELEMENT_KEYVECTOR, vxl_record::scene,
         vxl_chunk_kind::array, " camera target positions", "camera_target_keys"},
        {VXL_CHUNK_MATERIAL_NAME, 12, VXL_ELEMENT_STRING, vxl_record::material,
         vxl_chunk_kind::field, "", "material name"},
        {VXL_CHUNK_DEPTHFUNC, 82, VXL_ELEMENT_BYTE, vxl_record::material, vxl_chunk_kind::field, "",
         "depthfunc"},
        {VXL_CHUNK_FOG_COLOR, 98, VXL_ELEMENT_RGBA, vxl_record::object, vxl_chunk_kind::field, "",
         "fog_color"},
        {VXL_CHUNK_PARTICLETEXTURE, 59, VXL_ELEMENT_STRING, vxl_record::object,
         vxl_chunk_kind::field, "", "particletexture"},
        {VXL_CHUNK_SOURCE_FACES, 99, VXL_ELEMENT_FACE, vxl_record::object, vxl_chunk_kind::array,
         " orignal face list", "source_faces"},
        {VXL_CHUNK_LIGHT_POS_KEY_COUNT, 73, VXL_ELEMENT_INT32, vxl_record::light,
         vxl_chunk_kind::field, "", "light pos_key_count"},
        {VXL_CHUNK_LIGHT_POS_KEYS, 79, VXL_ELEMENT_KEYVECTOR, vxl_record::light,
         vxl_chunk_kind::array, " light positions", "light pos_keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // These numbers are what stands in the files. Renumbering the enum would leave the code
        // consistent with itself but unable to read scenes written earlier, and this line catches
        // that.
        EXPECT_EQ(int{c.id}, c.number);
        const vxl_chunk_info* row = vxl_chunk(c.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->type, c.type);
        EXPECT_EQ(row->record, c.record);
        EXPECT_EQ(row->kind, c.kind);
        EXPECT_STREQ(row->label, c.label);
        EXPECT_STREQ(row->text, c.text);
    }
}

// Builds the expected list of (id, index) pairs by hand, writes the full fixture scene, splits the
// bytes into chunks and compares the two in step. Header fields are checked for each chunk along
// the way, so a reordered, missing or extra chunk shows up with its position.
TEST(VexelFile, WriterOrderCountsAndIndices) {
    Start start;
    Scene fs;
    fill_full(fs);
    const std::string file = as_string(vxl_write_scene(fs.scene));
    const auto chunks = split(file);

    std::vector<std::pair<int, int>> want; // id, index
    // Scene chunks come first, with the chunk count at the very front. The material and object
    // counts must precede the chunks of their records, because the reader drops a record chunk
    // whose list does not exist yet.
    for (int id : {VXL_CHUNK_CHUNK_COUNT, VXL_CHUNK_VERSION_MAJOR, VXL_CHUNK_VERSION_MINOR,
                   VXL_CHUNK_SCENE_NAME, VXL_CHUNK_RESERVED, VXL_CHUNK_MATERIAL_COUNT,
                   VXL_CHUNK_OBJECT_COUNT, VXL_CHUNK_CAMERAFOV, VXL_CHUNK_CAMERANEAR,
                   VXL_CHUNK_CAMERAFAR, VXL_CHUNK_CAMERA_POS_COUNT, VXL_CHUNK_CAMERA_TARGET_COUNT,
                   VXL_CHUNK_VIEW_DISTANCE, VXL_CHUNK_SHADOW_DIM})
        want.push_back({id, 0});
    // Each material is written whole before the next begins, with its position in the list as the
    // chunk index. The fixture has two materials.
    for (int i = 0; i < 2; ++i)
        for (int id : {VXL_CHUNK_MATERIAL_NAME,
                       VXL_CHUNK_TEXTURENAME,
                       VXL_CHUNK_ENVMAPTEXTURE,
                       VXL_CHUNK_TRANSPARENCY,
                       VXL_CHUNK_UTILE,
                       VXL_CHUNK_VTILE,
                       VXL_CHUNK_ALPHATEST,
                       VXL_CHUNK_CONSTANTALPHA,
                       VXL_CHUNK_FLARESIZE,
                       VXL_CHUNK_ENVMAP_ALPHA,
                       VXL_CHUNK_ENVMAP_COLOR,
                       VXL_CHUNK_ENVMAP_ALPHA_BLEND,
                       VXL_CHUNK_MAGTYPE,
                       VXL_CHUNK_SHINE,
                       VXL_CHUNK_ENVMAP,
                       VXL_CHUNK_RECEIVELIGHT,
                       VXL_CHUNK_TEXTURED,
                       VXL_CHUNK_DEPTHTEST,
                       VXL_CHUNK_DEPTHFUNC,
                       VXL_CHUNK_BLEND,
                       VXL_CHUNK_TEXTUREWRAP,
                       VXL_CHUNK_TEXTURE_BITS,
                       VXL_CHUNK_MATERIAL_AMBIENT,
                       VXL_CHUNK_MATERIAL_DIFFUSE,
                       VXL_CHUNK_MATERIAL_SPECULAR})
            want.push_back({id, i});
    // Objects follow the materials, again one complete record at a time: first the scalar fields,
    // then the arrays. The strip, vertex, face, source face and neighbour chunks appear for each
    // of the three objects, even where the array is empty.
    for (int i = 0; i < 3; ++i) {
        for (int id :
             {VXL_CHUNK_OBJECT_NAME,     VXL_CHUNK_VERTEX_COUNT,  VXL_CHUNK_FACE_COUNT,
              VXL_CHUNK_MATERIAL,        VXL_CHUNK_POS_KEY_COUNT, VXL_CHUNK_ROT_KEY_COUNT,
              VXL_CHUNK_SCALE_KEY_COUNT, VXL_CHUNK_STRIP_COUNT,   VXL_CHUNK_PASSNO,
              VXL_CHUNK_HAS_UVS,         VXL_CHUNK_HAS_COLORS,    VXL_CHUNK_HAS_NORMALS,
              VXL_CHUNK_VISIBLE,         VXL_CHUNK_BACKFACECULL,  VXL_CHUNK_CASTS_SHADOW,
              VXL_CHUNK_RECEIVES_SHADOW, VXL_CHUNK_DISTANCE_MODE, VXL_CHUNK_RENDERMODE,
              VXL_CHUNK_MATRIX,          VXL_CHUNK_PIVOT,         VXL_CHUNK_UV_SCROLL,
              VXL_CHUNK_FOG_ENABLED,     VXL_CHUNK_FOG_MODE,      VXL_CHUNK_FOG,
              VXL_CHUNK_FOG_COLOR,       VXL_CHUNK_SPARE_FLAG1,   VXL_CHUNK_SPARE_FLAG2,
              VXL_CHUNK_PARTICLETEXTURE, VXL_CHUNK_NEWPARTICLE,   VXL_CHUNK_POWER,
              VXL_CHUNK_DELTAPOWER,      VXL_CHUNK_SIZE,          VXL_CHUNK_PARTICLEENABLED,
              VXL_CHUNK_COLORATTRIB,     VXL_CHUNK_DELTAVECTOR,   VXL_CHUNK_DELTAVECTORSPREAD,
              VXL_CHUNK_COLOR,           VXL_CHUNK_COLORSPREAD,   VXL_CHUNK_STRIP_INDICES,
              VXL_CHUNK_VERTICES,        VXL_CHUNK_FACES,         VXL_CHUNK_SOURCE_FACES,
              VXL_CHUNK_NEIGHBOURS})
            want.push_back({id, i});
        // Only object 0 of the fixture has colours, UVs, normals and animation keys. For the other
        // two no chunk is expected, unlike the strip indices, which are written with a count of 0.
        if (i == 0)
            for (int id : {VXL_CHUNK_VERTEX_COLORS, VXL_CHUNK_UVS, VXL_CHUNK_NORMALS,
                           VXL_CHUNK_POS_KEYS, VXL_CHUNK_ROT_KEYS, VXL_CHUNK_SCALE_KEYS})
                want.push_back({id, i});
    }
    // The camera tracks stand after the objects, away from their two counts near the start of the
    // file.
    want.push_back({VXL_CHUNK_CAMERA_POS_KEYS, 0});
    want.push_back({VXL_CHUNK_CAMERA_TARGET_KEYS, 0});
    // All eight lights are written, used or not. Only lights 0 and 1 have position keys in the
    // fixture, so only they are followed by a key chunk.
    for (int i = 0; i < 8; ++i) {
        for (int id : {VXL_CHUNK_LIGHT_NAME, VXL_CHUNK_LIGHT_POS_KEY_COUNT, VXL_CHUNK_LIGHT_ENABLED,
                       VXL_CHUNK_LIGHT_POS, VXL_CHUNK_LIGHT_AMBIENT, VXL_CHUNK_LIGHT_DIFFUSE,
                       VXL_CHUNK_LIGHT_SPECULAR})
            want.push_back({id, i});
        if (i < 2) want.push_back({VXL_CHUNK_LIGHT_POS_KEYS, i});
    }

    // Joining the pieces must give the file back, which proves that split() lost no bytes between
    // chunks. Without this, stray bytes from the writer could go unseen in the comparisons below.
    ASSERT_EQ(join(chunks), file);
    // Asserted because want[k] is indexed by the chunk number in the loop.
    ASSERT_EQ(chunks.size(), want.size());
    for (size_t k = 0; k < chunks.size(); ++k) {
        // The header values are copied out with memcpy at offsets 4, 8, 12 and 16, as a chunk can
        // start at any byte and a direct int32_t read might be misaligned.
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
        // Byte 2 is the element type; it goes through uint8_t because a plain char may be negative
        // as an index. For four faces of 12 bytes the size must be 48, and for an empty strip
        // chunk it must be 0.
        EXPECT_EQ(size, count * vxl_element_size[static_cast<uint8_t>(b[2])]);
        const int id = chunks[k].id;
        // Expected element counts follow the fixture: five vertices and four faces per object, a
        // strip of five indices on object 2 alone, and tracks of two or three keys. Scalar chunks
        // end at the final 1, and so do the scale keys, since object 0 has a single one.
        const int expected_count =
            id == VXL_CHUNK_STRIP_INDICES ? (want[k].second == 2 ? 5 : 0)
            : id == VXL_CHUNK_VERTICES || id == VXL_CHUNK_VERTEX_COLORS || id == VXL_CHUNK_UVS ||
                    id == VXL_CHUNK_NORMALS
                ? 5
            : id == VXL_CHUNK_FACES || id == VXL_CHUNK_SOURCE_FACES || id == VXL_CHUNK_NEIGHBOURS
                ? 4
            : id == VXL_CHUNK_POS_KEYS || id == VXL_CHUNK_LIGHT_POS_KEYS ? 2
            : id == VXL_CHUNK_ROT_KEYS                                   ? 3
            : id == VXL_CHUNK_CAMERA_POS_KEYS                            ? 3
            : id == VXL_CHUNK_CAMERA_TARGET_KEYS                         ? 2
                                                                         : 1;
        EXPECT_EQ(count, expected_count);
    }
    // Chunk 87 counts every chunk, itself included; the version is 1.2.
    int32_t stated;
    // The payload starts at byte 20, right after the header. The count chunk is first in the file,
    // so its value has to cover all the chunks that are written after it.
    std::memcpy(&stated, chunks[0].bytes.data() + 20, 4);
    EXPECT_EQ(stated, static_cast<int32_t>(chunks.size()));
    // Chunks 1 and 2 are the major and minor version, each with a one-byte payload.
    EXPECT_EQ(chunks[1].bytes[20], 1);
    EXPECT_EQ(chunks[2].bytes[20], 2);
}

// Two kinds of proof: the scene that was read is written again and must give the same bytes, and
// chosen values are compared with the source record. The second is needed because a field that
// neither writer nor reader handled would pass the first.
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
    // The count comes from the file's first chunk, so it is compared with the number of chunks
    // found by split() and not with the source record.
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
        // Matrices are compared as raw memory, which demands identical bits and not just nearly
        // equal numbers.
        EXPECT_EQ(0, std::memcmp(&a.matrix, &b.matrix, sizeof a.matrix));
        EXPECT_EQ(a.particle.particletexture.str(), b.particle.particletexture.str());
        EXPECT_EQ(a.particle.colorspread.g, b.particle.colorspread.g);
        EXPECT_EQ(a.fog_color.a, b.fog_color.a);
        // The fixture gives each object five vertices and four faces, hence the fixed lengths here
        // and on the next line.
        EXPECT_EQ(0, std::memcmp(a.vertices, b.vertices, 5 * sizeof(_VXL_VECTOR)));
        EXPECT_EQ(0, std::memcmp(a.neighbours, b.neighbours, 4 * sizeof(_VXL_FACE)));
        EXPECT_EQ(a.has_normals, b.has_normals);
        // Only object 0 has normals. For the other objects the pointer must stay null after
        // reading, so a missing chunk must not create a block.
        EXPECT_EQ(a.normals != nullptr, b.normals != nullptr);
        EXPECT_EQ(a.strip_count, b.strip_count);
        EXPECT_FALSE(a.damaged);
    }
    EXPECT_EQ(
        0, std::memcmp(s.objects[0].rot_keys, src.objects[0].rot_keys, 3 * sizeof(_VXL_KEYQUAT)));
    // Ten bytes are the five 16-bit indices of object 2, the only object in the fixture with a
    // strip.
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
    // The labels must be read before this call, as they sit in front of blocks that belong to the
    // scene.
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
    // The first copy comes from the fixture and the second from the first copy. A field lost when
    // saving a loaded scene, as opposed to a hand-built one, shows only in the second.
    ASSERT_TRUE(read(once, as_string(vxl_write_scene(fs.scene))));
    ASSERT_TRUE(read(twice, as_string(vxl_write_scene(once))));

    // The bytes of a record with the given members zeroed.
    const auto blank = [](const auto& record, auto&&... members) {
        using R = std::remove_cvref_t<decltype(record)>;
        // Works on a copy so that the scenes stay intact. The whole record is copied, including
        // padding, so a comparison passes only if the padding matches too; both records have to
        // start out zeroed for that.
        std::vector<unsigned char> bytes(sizeof(R));
        std::memcpy(bytes.data(), &record, sizeof(R));
        // The buffer is viewed as a record so that pointers to members can be applied to it. The
        // fold expression below then zeroes each listed member; with none listed the bytes come
        // back unchanged, as for materials, which hold no pointers to blank.
        R* copy = reinterpret_cast<R*>(bytes.data());
        (std::memset(static_cast<void*>(&(copy->*members)), 0, sizeof(copy->*members)), ...);
        return bytes;
    };
    // Compares n elements of the given size. When n is zero or less the arrays count as equal
    // whatever their pointers are, so null matches an empty block. With elements present, a null
    // on either side is a failure and is never passed to memcmp.
    const auto same = [](const void* a, const void* b, int32_t n, size_t size) {
        if (n <= 0) return true;
        return a && b && std::memcmp(a, b, size_t(n) * size) == 0;
    };
    const _VXL_SCENE* loaded[] = {&once, &twice};
    for (const _VXL_SCENE* got : loaded) {
        const _VXL_SCENE& src = fs.scene;
        SCOPED_TRACE(got == &once ? "written, read" : "read, written, read");
        // The chunk count is tied to the written file, so it is checked here by itself and blanked
        // in the byte comparison below.
        EXPECT_EQ(got->chunk_count, int32_t(split(as_string(vxl_write_scene(src))).size()));
        const auto scene_bytes = [&](const _VXL_SCENE& s) {
            // Pointers differ between two scenes that are equal in content, so they are blanked,
            // and their arrays are compared one by one later. The lights are blanked as a whole
            // because each contains a pointer. Whatever is not listed, such as draw_order, must
            // match the source, so reading alone may not change it.
            return blank(s, &_VXL_SCENE::chunk_count, &_VXL_SCENE::materials, &_VXL_SCENE::objects,
                         &_VXL_SCENE::camera_pos_keys, &_VXL_SCENE::camera_target_keys,
                         &_VXL_SCENE::lights);
        };
        EXPECT_EQ(scene_bytes(*got), scene_bytes(src)) << "scene fields";
        // A vector key is 16 bytes: a time and three floats.
        EXPECT_TRUE(same(got->camera_pos_keys, src.camera_pos_keys, src.camera_pos_count, 16));
        EXPECT_TRUE(
            same(got->camera_target_keys, src.camera_target_keys, src.camera_target_count, 16));
        // Asserted, because the loop indexes the loaded list by the source's count.
        ASSERT_EQ(got->material_count, src.material_count);
        for (int32_t i = 0; i < src.material_count; ++i)
            EXPECT_EQ(blank(got->materials[i]), blank(src.materials[i])) << "material " << i;
        for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
            const _VXL_LIGHT &a = got->lights[i], &b = src.lights[i];
            EXPECT_EQ(blank(a, &_VXL_LIGHT::pos_keys), blank(b, &_VXL_LIGHT::pos_keys))
                << "light " << i;
            // The number of keys comes from the source; the loaded count was already compared as
            // part of the light's bytes.
            EXPECT_TRUE(same(a.pos_keys, b.pos_keys, b.pos_key_count, 16)) << "light " << i;
        }
        ASSERT_EQ(got->object_count, src.object_count);
        for (int32_t i = 0; i < src.object_count; ++i) {
            SCOPED_TRACE("object " + std::to_string(i));
            const _VXL_OBJECT &a = got->objects[i], &b = src.objects[i];
            // Besides the array pointers this blanks face_normals, face_lit_back, silhouette_edges
            // and face_centres. They have no chunk and no comparison below. A new member that is
            // not stored in the file has to be added here too, or it will be reported as a lost
            // field whenever it differs.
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
            // Element sizes in bytes: 2 for a strip index, 12 for a vector or a face, 8 for a UV
            // pair, 16 for a vector key and 20 for a quaternion key. Strips, vertices and faces
            // use the object's own counts.
            EXPECT_TRUE(same(a.strip_indices, b.strip_indices, b.strip_count, 2));
            EXPECT_TRUE(same(a.vertices, b.vertices, b.vertex_count, 12));
            EXPECT_TRUE(same(a.faces, b.faces, b.face_count, 12));
            EXPECT_TRUE(same(a.source_faces, b.source_faces, b.face_count, 12));
            EXPECT_TRUE(same(a.neighbours, b.neighbours, b.face_count, 12));
            // Optional per-vertex arrays are compared only if the source has them; otherwise a
            // length of 0 makes the comparison pass. The 5 is the fixture's vertex count.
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
    // Object 1 has no colour, UV or normal arrays, so only its vertices have to grow with the
    // count. The 4000 equal vectors take 48000 bytes unpacked.
    fs.scene.objects[1].vertices = fs.keep(many);
    fs.scene.objects[1].vertex_count = 4000;
    const std::string raw_file = as_string(vxl_write_scene(fs.scene));
    const std::string packed = as_string(vxl_write_scene(fs.scene, true));
    // Packing must bring the whole file below a quarter of its unpacked size, headers included.
    EXPECT_LT(packed.size() * 4, raw_file.size());
    bool any_packed = false;
    for (const auto& c : split(packed)) {
        int32_t p;
        std::memcpy(&p, c.bytes.data() + 12, 4);
        // Offset 12 holds the packed size and 0 means stored raw. One nonzero value is enough,
        // since not every chunk has to be packed.
        any_packed |= p != 0;
    }
    EXPECT_TRUE(any_packed);
    _VXL_SCENE s{};
    ASSERT_TRUE(read(s, packed));
    // The scene read from the packed file is written unpacked and compared with the unpacked
    // original, so packing must change the storage and nothing else, all 4000 vertices included.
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
    // The save without a packing argument gives the same bytes as the default in-memory writer, so
    // the file on disk is unpacked.
    EXPECT_EQ(file, as_string(vxl_write_scene(fs.scene)));
    _VXL_SCENE s{};
    LogCapture log;
    ASSERT_TRUE(vxl_read_scene_file(s, dir + "/SCENE.vxl", nullptr)); // found case-insensitively
    // The log repeats the path as the caller gave it, in capitals, and not the name of the file
    // that was found.
    EXPECT_EQ(log.text(), "[vxl] load: " + dir + "/SCENE.vxl\n");
    EXPECT_EQ(as_string(vxl_write_scene(s)), file);
    vxl_discard_scene(s);
}

// ---------------------------------------------------------------------------
// Damaged files: one table, each case with its log and its outcome.

TEST(VexelFile, DamagedFiles) {
    // Each case is written to disk, loaded through the file reader and compared on three points:
    // the error code, the exact log text and, where given, the state of the scene. The short
    // strings below are building blocks for files with one material and one object, to which a
    // case adds the damage it is about.
    Start start;
    Scene fs;
    fill_full(fs);
    const std::string good = as_string(vxl_write_scene(fs.scene));
    const std::string lists = field_chunk(VXL_CHUNK_MATERIAL_COUNT, int32_t{1}) +
                              field_chunk(VXL_CHUNK_OBJECT_COUNT, int32_t{1});
    // The scene is zeroed before reading, so the object has an empty name unless this chunk is
    // present. The messages about a damaged object quote the name, which is why most object cases
    // include it.
    const std::string obj_name = field_chunk(VXL_CHUNK_OBJECT_NAME, [] {
        vxl_string n{};
        n.set("box");
        return n;
    }());
    // The array stands before its count on purpose or not, it makes no difference: the two are
    // compared after loading, so either order is accepted. Valid indices into these vertices are 0
    // to 2.
    const std::string three_vertices =
        array_chunk(VXL_CHUNK_VERTICES, std::vector<_VXL_VECTOR>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                    0) +
        field_chunk(VXL_CHUNK_VERTEX_COUNT, int32_t{3});
    // Holds a count of one and a source face, but no face list. Cases that use it add their own
    // VXL_CHUNK_FACES chunk, good or bad.
    const std::string one_face =
        field_chunk(VXL_CHUNK_FACE_COUNT, int32_t{1}) +
        array_chunk(VXL_CHUNK_SOURCE_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0);
    // Both flags are 0 in a zeroed object. A case must set them to show that the loader left them
    // on, or that it turned them off.
    const std::string visible_caster = field_chunk(VXL_CHUNK_VISIBLE, uint8_t{1}) +
                                       field_chunk(VXL_CHUNK_CASTS_SHADOW, uint8_t{1});

    struct Case {
        std::string name;
        // The complete file. Cases that need a false header use chunk(), which takes type, id,
        // count, size, packed size, index and payload as given and so can state a size that the
        // payload does not have. The case that does not unpack keeps the first 12 header bytes and
        // then adds its own packed size of 3 and index of 0.
        std::string bytes;
        int exit_code;                // 0: the file loads
        // The load line with the path is left out, as the loop adds it for each case.
        std::vector<std::string> log; // lines expected in the log, in order
        std::function<void(const _VXL_SCENE&)> check = {};
    };
    // The reader looks for a marker every 4 bytes, counted from the end of the last chunk. One to
    // three leftover bytes are too few for a step and give error 100, while four are skipped. In
    // the case off the step, 2 + 24 + 2 bytes make seven full steps, but the marker at offset 2 is
    // on none of them, so the field stays 0 and the load succeeds.
    const std::vector<Case> cases = {
        {"empty file", "", 100, {}},
        {"one stray byte", good + "x", 100, {}},
        {"two stray bytes", good + "xy", 100, {}},
        {"three stray bytes", good + "xyz", 100, {}},
        {"four stray bytes are skipped", good + "abcd", 0, {}},
        {"marker off the 4-byte step is not found",
         "ab" + field_chunk(VXL_CHUNK_CAMERAFOV, 2.0f) + "cd",
         0,
         {},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafov, 0.0f); }},
        {"marker after skipped bytes on the step",
         "abcd" + field_chunk(VXL_CHUNK_CAMERAFOV, 2.0f),
         0,
         {},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafov, 2.0f); }},
        {"size mismatch: 3 vertices in 24 bytes",
         lists + obj_name + field_chunk(VXL_CHUNK_VERTEX_COUNT, int32_t{3}) +
             chunk(VXL_ELEMENT_VECTOR, VXL_CHUNK_VERTICES, 3, 24, 0, 0,
                   raw(_VXL_VECTOR{1, 2, 3}) + raw(_VXL_VECTOR{4, 5, 6})),
         0,
         {"Chunk size corruption !",
          "[vxl] load: object box (index 0) is damaged: vertex array shorter than vertex_count; "
          "it is not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             // The header says three vertices, which is 36 bytes, but states a size of 24. The
             // bytes that exist are kept, so the second vertex is intact, and vertex_count falls
             // to 24 / 12 = 2. The object is still marked as damaged.
             EXPECT_EQ(s.objects[0].vertices[1].z, 6.0f);
             EXPECT_EQ(s.objects[0].vertex_count, 2);
             EXPECT_TRUE(s.objects[0].damaged);
         }},
        {"chunk 35 twice keeps the second",
         lists + three_vertices +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>(2, {0, 1, 2}), 0) +
             array_chunk(VXL_CHUNK_SOURCE_FACES, std::vector<_VXL_FACE>(2, {0, 1, 2}), 0) +
             field_chunk(VXL_CHUNK_FACE_COUNT, int32_t{1}) +
             field_chunk(VXL_CHUNK_FACE_COUNT, int32_t{2}),
         0,
         {},
         [](const _VXL_SCENE& s) {
             // Of two chunks for the same field the later one wins. Both face lists hold two
             // entries, so the final count of 2 fits and nothing is logged.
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
         lists + field_chunk(VXL_CHUNK_UTILE, 2.0f, 1),
         0,
         {"[vxl] load: chunk 16 (index 1) dropped: material index outside the 1 materials"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.materials[0].utile, 0.0f); }},
        {"object index beyond the list",
         lists + field_chunk(VXL_CHUNK_PASSNO, int32_t{4}, -1),
         0,
         {"[vxl] load: chunk 41 (index -1) dropped: object index outside the 1 objects"}},
        {"light index beyond the eight",
         field_chunk(VXL_CHUNK_LIGHT_POS, _VXL_VECTOR{1, 1, 1}, 8),
         0,
         {"[vxl] load: chunk 75 (index 8) dropped: light index outside the 8 lights"}},
        {"material chunk before chunk 5",
         field_chunk(VXL_CHUNK_UTILE, 2.0f) + lists,
         0,
         {"[vxl] load: chunk 16 (index 0) dropped: material chunk before the material count "
          "(chunk 5)"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.materials[0].utile, 0.0f); }},
        {"object chunk before chunk 6",
         field_chunk(VXL_CHUNK_PASSNO, int32_t{4}) + lists,
         0,
         {"[vxl] load: chunk 41 (index 0) dropped: object chunk before the object count (chunk "
          "6)"}},
        {"field wider than its chunk",
         chunk(VXL_ELEMENT_STRING, VXL_CHUNK_CAMERAFOV, 1, 256, 0, 0, std::string(256, 'x')),
         0,
         {"[vxl] load: chunk 7 (index 0) dropped: 256 bytes do not fit the 4-byte field"}},
        {"narrower payload fills the start of the field",
         chunk(VXL_ELEMENT_INT32, VXL_CHUNK_RESERVED, 1, 2, 0, 0, "\x01\x02"),
         0,
         {"Chunk size corruption !"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.reserved, 0x0201); }},
        {"stated size past the end of the file",
         chunk(VXL_ELEMENT_VECTOR, VXL_CHUNK_VERTICES, 1000, 12000, 0, 0, "short"),
         100,
         {}},
        {"huge count in a tiny file",
         lists + chunk(VXL_ELEMENT_VECTOR, VXL_CHUNK_VERTICES, 100000000, 1200000000, 0, 0, ""),
         100,
         {}},
        {"huge material count",
         field_chunk(VXL_CHUNK_MATERIAL_COUNT, int32_t{2147483647}),
         0,
         {"[vxl] load: chunk 5 (index 0) dropped: count 2147483647 is outside 0..5001"},
         [](const _VXL_SCENE& s) {
             // The count is refused before a list is made, so it stays at 0 and the pointer stays
             // null. The load itself goes on and succeeds.
             EXPECT_EQ(s.material_count, 0);
             EXPECT_EQ(s.materials, nullptr);
         }},
        {"array above the element limit",
         lists + chunk(VXL_ELEMENT_WORD, VXL_CHUNK_STRIP_INDICES, 500002, 1000004, 0, 0,
                       std::string(1000004, '\0')),
         0,
         {"[vxl] load: chunk 50 (index 0) dropped: 500002 elements exceed the limit of 500001"}},
        {"negative size",
         chunk(VXL_ELEMENT_FLOAT, VXL_CHUNK_CAMERAFOV, 1, -4, 0, 0, "") +
             field_chunk(VXL_CHUNK_CAMERANEAR, 3.0f),
         0,
         {"Chunk size corruption !", "[vxl] load: chunk 7 (index 0) dropped: negative size"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.cameranear, 3.0f); }},
        {"packed payload that does not unpack",
         chunk(VXL_ELEMENT_FLOAT, VXL_CHUNK_CAMERAFOV, 1, 4, 0, 0, "").substr(0, 12) +
             raw(int32_t{3}) + raw(int32_t{0}) + "abc",
         0,
         {"[vxl] load: chunk 7 (index 0) dropped: packed payload does not unpack to 4 bytes"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafov, 0.0f); }},
        {"ids without a field are dropped silently",
         chunk(VXL_ELEMENT_VECTOR, 0, 1, 12, 0, 0, std::string(12, 'a')) +
             chunk(VXL_ELEMENT_INT32, 85, 1, 4, 0, 0, "abcd") +
             chunk(VXL_ELEMENT_BYTE, 200, 3, 3, 0, 9, "abc") +
             field_chunk(VXL_CHUNK_CAMERAFAR, 5.0f),
         0,
         {},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camerafar, 5.0f); }},
        // What the checks after loading mend.
        {"face index at or above vertex_count",
         lists + obj_name + three_vertices + one_face +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 3}}, 0),
         0,
         {"[vxl] load: object box (index 0) is damaged: face index outside the vertices; it is "
          "not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             // With three vertices the highest valid index is 2, so the face {0, 1, 3} is out of
             // range. Damage of this kind also sets face_count to 0, which keeps later code from
             // walking the bad list.
             const _VXL_OBJECT& o = s.objects[0];
             EXPECT_TRUE(o.damaged);
             EXPECT_EQ(o.face_count, 0);
             EXPECT_FALSE(o.visible);
             EXPECT_FALSE(o.casts_shadow);
         }},
        {"material outside the list",
         lists + obj_name + field_chunk(VXL_CHUNK_MATERIAL, int32_t{1}) +
             field_chunk(VXL_CHUNK_VISIBLE, uint8_t{1}) +
             field_chunk(VXL_CHUNK_CASTS_SHADOW, uint8_t{1}),
         0,
         {"[vxl] load: object box (index 0) is damaged: material outside the list; it is not "
          "drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             // The only material is number 0, so index 1 is outside the list. The file sets both
             // flags to 1, which means that the false values below come from the loader.
             EXPECT_TRUE(s.objects[0].damaged);
             EXPECT_FALSE(s.objects[0].visible);
             EXPECT_FALSE(s.objects[0].casts_shadow);
         }},
        {"face list shorter than face_count",
         lists + obj_name + three_vertices + one_face +
             field_chunk(VXL_CHUNK_FACE_COUNT, int32_t{5}) +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0),
         0,
         {"[vxl] load: object box (index 0) is damaged: face list shorter than face_count; it is "
          "not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.objects[0].face_count, 1); }},
        {"normals flagged but missing",
         lists + obj_name + three_vertices + visible_caster +
             field_chunk(VXL_CHUNK_HAS_NORMALS, uint8_t{1}),
         0,
         {"[vxl] load: object box (index 0): normal array shorter than vertex_count; has_normals "
          "cleared, drawn without normals"},
         [](const _VXL_SCENE& s) {
             // Missing normals cost only the flag. The geometry is complete, so vertex_count stays
             // at 3 and the object is still drawn and still casts a shadow.
             EXPECT_FALSE(s.objects[0].has_normals);
             EXPECT_EQ(s.objects[0].vertex_count, 3);
             expect_drawn(s.objects[0], true);
         }},
        {"UVs and colours flagged, arrays short",
         lists + obj_name + three_vertices + visible_caster +
             field_chunk(VXL_CHUNK_HAS_UVS, uint8_t{1}) +
             field_chunk(VXL_CHUNK_HAS_COLORS, uint8_t{1}) +
             array_chunk(VXL_CHUNK_VERTEX_COLORS, std::vector<_VXL_RGB>{{1, 0, 0}}, 0),
         0,
         {"[vxl] load: object box (index 0): UV array shorter than vertex_count; has_uvs "
          "cleared, drawn without texture coordinates",
          "[vxl] load: object box (index 0): colour array shorter than vertex_count; has_colors "
          "cleared, drawn without vertex colours"},
         [](const _VXL_SCENE& s) {
             // There is no UV array at all, and only one colour for three vertices. Both count as
             // too short, each clears its own flag, and the UV message comes first in the log.
             EXPECT_FALSE(s.objects[0].has_uvs);
             EXPECT_FALSE(s.objects[0].has_colors);
             expect_drawn(s.objects[0], true);
         }},
        {"neighbour outside the faces",
         lists + obj_name + three_vertices + one_face + visible_caster +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(VXL_CHUNK_NEIGHBOURS, std::vector<_VXL_FACE>{{-1, 7, -1}}, 0),
         0,
         {"[vxl] load: object box (index 0): neighbour index outside the faces; table dropped, "
          "it casts no shadow"},
         [](const _VXL_SCENE& s) {
             // A neighbour entry is a face index or -1 for none. With a single face, 7 is out of
             // range, and the whole table is dropped instead of the one entry. The faces stay, so
             // the object is drawn but loses its shadow.
             EXPECT_EQ(s.objects[0].neighbours, nullptr);
             EXPECT_EQ(s.objects[0].face_count, 1);
             expect_drawn(s.objects[0], false);
         }},
        {"neighbour list shorter than face_count",
         lists + obj_name + three_vertices + visible_caster +
             field_chunk(VXL_CHUNK_FACE_COUNT, int32_t{2}) +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}, {0, 2, 1}}, 0) +
             array_chunk(VXL_CHUNK_SOURCE_FACES, std::vector<_VXL_FACE>{{0, 1, 2}, {0, 2, 1}}, 0) +
             array_chunk(VXL_CHUNK_NEIGHBOURS, std::vector<_VXL_FACE>{{1, 1, 1}}, 0),
         0,
         {"[vxl] load: object box (index 0): neighbour list shorter than face_count; table "
          "dropped, it casts no shadow"},
         [](const _VXL_SCENE& s) {
             // Two faces need two rows of neighbours and only one is stored. As with a bad index,
             // the table goes and the two faces remain.
             EXPECT_EQ(s.objects[0].neighbours, nullptr);
             EXPECT_EQ(s.objects[0].face_count, 2);
             expect_drawn(s.objects[0], false);
         }},
        {"source faces shorter than face_count",
         lists + obj_name + three_vertices + visible_caster +
             field_chunk(VXL_CHUNK_FACE_COUNT, int32_t{2}) +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}, {0, 2, 1}}, 0) +
             array_chunk(VXL_CHUNK_SOURCE_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(VXL_CHUNK_NEIGHBOURS, std::vector<_VXL_FACE>{{1, -1, -1}, {0, -1, -1}}, 0),
         0,
         {"[vxl] load: object box (index 0): source face list shorter than face_count; dropped"},
         [](const _VXL_SCENE& s) {
             // The neighbour table came with the file and is complete, so losing the source faces
             // does not cost the shadow. Compare the version 1.1 case that follows.
             EXPECT_EQ(s.objects[0].source_faces, nullptr);
             EXPECT_NE(s.objects[0].neighbours, nullptr);
             expect_drawn(s.objects[0], true);
         }},
        {"source faces short in a version 1.1 file",
         field_chunk(VXL_CHUNK_VERSION_MAJOR, uint8_t{1}) +
             field_chunk(VXL_CHUNK_VERSION_MINOR, uint8_t{1}) + lists + obj_name + three_vertices +
             visible_caster + one_face +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(VXL_CHUNK_SOURCE_FACES, std::vector<_VXL_FACE>{}, 0),
         0,
         {"[vxl] load: object box (index 0): source face list shorter than face_count; dropped, "
          "no neighbour table, it casts no shadow"},
         [](const _VXL_SCENE& s) {
             // The later, empty source list replaces the one from one_face, leaving none for a
             // face_count of 1. In a 1.1 file this also means that there is no neighbour table, so
             // the shadow goes as well, while the object is still drawn.
             EXPECT_EQ(s.objects[0].source_faces, nullptr);
             expect_drawn(s.objects[0], false);
         }},
        {"rotation and scale keys fewer than their counts",
         lists + obj_name + three_vertices + one_face + visible_caster +
             array_chunk(VXL_CHUNK_FACES, std::vector<_VXL_FACE>{{0, 1, 2}}, 0) +
             array_chunk(VXL_CHUNK_NEIGHBOURS, std::vector<_VXL_FACE>{{-1, -1, -1}}, 0) +
             field_chunk(VXL_CHUNK_ROT_KEY_COUNT, int32_t{4}) +
             array_chunk(VXL_CHUNK_ROT_KEYS, std::vector<_VXL_KEYQUAT>{{0, 1, 0, 0, 0}}, 0) +
             field_chunk(VXL_CHUNK_SCALE_KEY_COUNT, int32_t{-2}),
         0,
         {"[vxl] load: object box (index 0): rotation keys fewer than rot_key_count; count set "
          "to 1",
          "[vxl] load: object box (index 0): scale keys fewer than scale_key_count; count set "
          "to 0"},
         [](const _VXL_SCENE& s) {
             // A count is lowered to the keys that exist: 4 becomes 1. The negative scale count,
             // with no scale array at all, becomes 0. Neither makes the object damaged.
             EXPECT_EQ(s.objects[0].rot_key_count, 1);
             EXPECT_EQ(s.objects[0].scale_key_count, 0);
             expect_drawn(s.objects[0], true);
         }},
        {"bad strip on an object drawn from its faces",
         lists + obj_name + three_vertices + visible_caster +
             field_chunk(VXL_CHUNK_STRIP_COUNT, int32_t{3}) +
             array_chunk(VXL_CHUNK_STRIP_INDICES, std::vector<uint16_t>{0, 1, 9}, 0),
         0,
         {"[vxl] load: object box (index 0): strip index outside the vertices; strip_count set "
          "to 0, the object is not drawn as a strip"},
         [](const _VXL_SCENE& s) {
             // No render mode chunk is present, so the mode is 0 and the object is drawn from its
             // faces. Index 9 is beyond the three vertices, which voids the strip alone, and the
             // object stays visible.
             EXPECT_EQ(s.objects[0].strip_count, 0);
             expect_drawn(s.objects[0], true);
         }},
        {"short strip on an object drawn from its faces",
         lists + obj_name + three_vertices + visible_caster +
             field_chunk(VXL_CHUNK_STRIP_COUNT, int32_t{5}) +
             array_chunk(VXL_CHUNK_STRIP_INDICES, std::vector<uint16_t>{0, 1, 2}, 0),
         0,
         {"[vxl] load: object box (index 0): triangle strip shorter than strip_count; "
          "strip_count set to 3, the object is not drawn as a strip"},
         [](const _VXL_SCENE& s) {
             // The three stored indices are all in range, so the strip is cut to its real length
             // instead of being emptied.
             EXPECT_EQ(s.objects[0].strip_count, 3);
             expect_drawn(s.objects[0], true);
         }},
        {"bad strip on an object drawn as a strip",
         lists + obj_name + three_vertices + visible_caster +
             field_chunk(VXL_CHUNK_RENDERMODE, uint8_t{1}) +
             field_chunk(VXL_CHUNK_STRIP_COUNT, int32_t{3}) +
             array_chunk(VXL_CHUNK_STRIP_INDICES, std::vector<uint16_t>{0, 1, 9}, 0),
         0,
         {"[vxl] load: object box (index 0) is damaged: strip index outside the vertices; it is "
          "not drawn and casts no shadow"},
         [](const _VXL_SCENE& s) {
             // The same bad strip as above, but render mode 1 draws the object from it, so there
             // is nothing else to fall back on and the object is marked as damaged.
             EXPECT_TRUE(s.objects[0].damaged);
             EXPECT_EQ(s.objects[0].strip_count, 0);
         }},
        {"camera track shorter than its count",
         field_chunk(VXL_CHUNK_CAMERA_POS_COUNT, int32_t{4}) +
             array_chunk(VXL_CHUNK_CAMERA_POS_KEYS, keys({{0, 1, 1, 1}}), 0),
         0,
         {"[vxl] load: camera position track holds fewer keys than its count; count set to 1"},
         [](const _VXL_SCENE& s) { EXPECT_EQ(s.camera_pos_count, 1); }},
    };

    const std::string dir = test_temp_folder("vexel-damaged");
    // All cases share one path, each overwriting the file of the case before. The scene, the log
    // and the error record are new each time, so no case sees another's results.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/case.vxl";
        test_write_file(path, c.bytes);
        _VXL_SCENE s{};
        LogCapture log;
        LoadError error;
        const bool read = vxl_read_scene_file(s, path, &error);
        // The error code is used only after a failed read; a success counts as 0 to match the
        // table.
        const int code = read ? 0 : error.code;
        EXPECT_EQ(read, c.exit_code == 0);
        EXPECT_EQ(code, c.exit_code);
        if (!read) {
            // A damaged file is reported by code and path alone: there is no line number and no
            // further detail.
            EXPECT_EQ(error.file, path);
            EXPECT_EQ(error.line, 0);
            EXPECT_EQ(error.detail, "");
        }
        // The load line is logged before the outcome is known, so it is expected for failing cases
        // too. The full text is compared, which means that an unexpected extra message fails a
        // case just like a missing one.
        std::string want = "[vxl] load: " + path + "\n";
        for (const auto& line : c.log)
            want += line + "\n";
        EXPECT_EQ(log.text(), want);
        // Many cases have no check. Calling an empty std::function would throw, so it is tested
        // first.
        if (code == 0 && c.check) c.check(s);
        // Runs after failed reads as well, because a read that ends in an error may already have
        // filled part of the scene.
        vxl_discard_scene(s);
    }
}

// A file that cannot be read is a LoadError; the run-time error exit made
// from it reports the code and the file's name, nothing else.
TEST(VexelFile, MissingFile) {
    Start start;
    const std::string path = test_temp_folder("vexel-missing") + "/none.vxl";
    _VXL_SCENE s{};
    LogCapture log;
    LoadError error;
    EXPECT_FALSE(vxl_read_scene_file(s, path, &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.file, path);
    // A missing file adds a second line to the log, unlike the damaged files, whose error appears
    // only in the record.
    EXPECT_EQ(log.text(), "[vxl] load: " + path + "\nFile (" + path + ") not found.\n");

    // Loading (read and prepare) fails the same way, and prepares nothing.
    LoadError load_error;
    // The same scene is used again after the failed read. A null draw_order shows that the
    // preparing step did not run.
    EXPECT_FALSE(vxl_load_scene(s, path, &load_error));
    EXPECT_EQ(load_error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(s.draw_order, nullptr);
    EXPECT_FALSE(vxl_read_scene_file(s, path, nullptr)) << "a null error record is allowed";

    // Runs the fatal error path and returns its exit code with the text it printed. In the tests
    // the exit arrives as a TestExit exception, which is caught here; if the function returned
    // normally the code would stay 0 and the comparison would fail. Capturing must be ended before
    // the next capture starts, and fetching the text does that.
    const auto exit_of = [](const LoadError& e) {
        testing::internal::CaptureStderr();
        int code = 0;
        try {
            demo_file_error(e);
        } catch (const TestExit& x) {
            code = x.code;
        }
        return std::make_pair(code, testing::internal::GetCapturedStderr());
    };
    // A missing file, code 2, adds a line with the path that was looked for. Other codes, such as
    // the 100 below, print only the code and the file name.
    EXPECT_EQ(exit_of(error), std::make_pair(2, "Runtime error 2\n" + path + "\nvantry: " + path +
                                                    " not found (looked for as " + path + ")\n"));
    const std::string short_path = test_temp_folder("vexel-missing") + "/short.vxl";
    // Two bytes, the chunk marker by itself, are fewer than one 4-byte step, so the file is
    // refused with code 100.
    test_write_file(short_path, "QV");
    LoadError short_error;
    EXPECT_FALSE(vxl_read_scene_file(s, short_path, &short_error));
    EXPECT_EQ(exit_of(short_error), std::make_pair(100, "Runtime error 100\n" + short_path + "\n"));
    vxl_discard_scene(s);
}

// Every prefix of a valid file is either read whole or refused as short,
// never read past.
TEST(VexelFile, EveryTruncatedPrefix) {
    Start start;
    Scene fs;
    fill_full(fs);
    // Packed output is used so that cuts also fall inside packed payloads, where the stated
    // unpacked size is larger than the bytes present.
    const std::string file = as_string(vxl_write_scene(fs.scene, true));
    std::set<size_t> chunk_ends;
    size_t pos = 0;
    // Collects the running end offset of each chunk: chunk lengths of 24 and 21 would add 24 and
    // 45. Offset 0 is not in the set, so the empty prefix must be refused, in line with the empty
    // file case above.
    for (const auto& c : split(file))
        chunk_ends.insert(pos += c.bytes.size());
    for (size_t n = 0; n < file.size(); ++n) {
        // The cut copy lives at the very end of its own block.
        std::vector<std::byte> cut(n);
        // With n equal to 0 the vector's data pointer may be null, which memcpy does not allow
        // even for a length of 0.
        if (n > 0) std::memcpy(cut.data(), file.data(), n);
        _VXL_SCENE s{};
        // A cut at a chunk end can keep a count and lose its array, so the loader may have mending
        // to report. The log is captured but not compared; only the result of the read matters
        // here.
        LogCapture log;
        const bool ok = vxl_read_scene(s, cut);
        // A prefix is accepted exactly when it ends where a chunk ends. Both directions matter: a
        // cut inside a header or payload must be refused, and a shorter file made of whole chunks
        // must still load.
        EXPECT_EQ(ok, chunk_ends.count(n) > 0) << "prefix " << n;
        vxl_discard_scene(s);
    }
}
