// Scene preparation on a real offscreen GL context, the neighbour rules per
// format version, and the fast neighbour search against the pairwise one.
#include "support.h"
#include "vexel_fixture.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"
// The neighbour search is tested through its job record.
#include "vexel/vxl_local.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

using namespace vxl_fixture;

namespace {

void start() {
    test_start_gl();
}

// Contents of a GL buffer (the test reads them back through the driver).
std::string buffer_bytes(GLenum target, GLuint name) {
    static auto get_param = reinterpret_cast<PFNGLGETBUFFERPARAMETERIVARBPROC>(
        SDL_GL_GetProcAddress("glGetBufferParameterivARB"));
    static auto get_data = reinterpret_cast<PFNGLGETBUFFERSUBDATAARBPROC>(
        SDL_GL_GetProcAddress("glGetBufferSubDataARB"));
    gl.BindBufferARB(target, name);
    GLint size = -1;
    get_param(target, GL_BUFFER_SIZE_ARB, &size);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) get_data(target, 0, size, out.data());
    return out;
}

template <class T> std::string bytes_of(const T* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n * sizeof(T));
}

// Loads bytes through the file path, with preparation and GL buffers.
void load_bytes(_VXL_SCENE& s, const std::string& bytes, const std::string& name) {
    const std::string path = test_temp_folder("vexel-prep") + "/" + name;
    test_write_file(path, bytes);
    ASSERT_TRUE(vxl_load_scene(s, path, nullptr));
}

// The file of the fixture scene with its version chunks replaced (or gone
// when major is negative).
std::string with_version(const std::string& file, int major, int minor) {
    auto chunks = split(file);
    std::vector<RawChunk> out;
    for (auto& c : chunks) {
        if (c.id == VXL_CHUNK_VERSION_MAJOR || c.id == VXL_CHUNK_VERSION_MINOR) {
            if (major < 0) continue;
            c.bytes[20] = static_cast<char>(c.id == VXL_CHUNK_VERSION_MAJOR ? major : minor);
        }
        out.push_back(c);
    }
    return join(out);
}

} // namespace

TEST(VexelPrepare, DerivedArraysAndBuffers) {
    start();
    Scene fs;
    fill_full(fs);
    fs.scene.objects[2].passno = 7;
    fs.scene.lights[1].pos_keys[1].time = -5; // a light track whose times go back
    _VXL_SCENE s{};
    load_bytes(s, as_string(vxl_write_scene(fs.scene)), "full.vxl");

    // Tracks whose times never decrease are marked for binary search.
    EXPECT_TRUE(s.camera_pos_sorted);
    EXPECT_TRUE(s.camera_target_sorted);
    EXPECT_TRUE(s.objects[0].pos_keys_sorted);
    EXPECT_TRUE(s.lights[0].pos_keys_sorted);
    EXPECT_FALSE(s.lights[1].pos_keys_sorted);

    EXPECT_EQ(s.max_passno, 7);
    EXPECT_EQ(s.shadow_extrusion, 1000.0f);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s.materials[i].texture_bits, 24); // file said 32
    EXPECT_EQ(s.total_faces, 12);

    // Tangents: (P[i+1] - P[i-1]) / 6 inside, one-sided at the ends.
    ASSERT_NE(s.camera_pos_tangents, nullptr);
    EXPECT_FLOAT_EQ(s.camera_pos_tangents[0].x, (4.0f - 1.0f) / 6.0f);
    EXPECT_FLOAT_EQ(s.camera_pos_tangents[1].x, (-1.0f - 1.0f) / 6.0f);
    EXPECT_FLOAT_EQ(s.camera_pos_tangents[2].z, (2.0f - 6.0f) / 6.0f);
    EXPECT_FLOAT_EQ(s.camera_target_tangents[1].y, 1.0f / 6.0f);

    // Face normals and centres of object 1 (shifted by x + 1).
    const _VXL_OBJECT& o = s.objects[1];
    EXPECT_EQ(o.face_normals[0].x, 0.0f);
    EXPECT_EQ(o.face_normals[0].y, 0.0f);
    EXPECT_EQ(o.face_normals[0].z, -1.0f); // (v0 - v1) x (v2 - v1) for (0,1,2)
    EXPECT_FLOAT_EQ(o.face_centres[0].x, (1.0f + 2.0f + 2.0f) / 3.0f);
    EXPECT_FLOAT_EQ(o.face_centres[0].y, 1.0f / 3.0f);
    EXPECT_NE(o.face_lit_back, nullptr);
    EXPECT_NE(o.silhouette_edges, nullptr);
    EXPECT_EQ(o.rotation.x, 0.0f);

    // Shadow indices: two triangles per quad over its four vertices.
    EXPECT_EQ(s.shadow_indices[0].a, 0);
    EXPECT_EQ(s.shadow_indices[1].a, 2);
    EXPECT_EQ(s.shadow_indices[1].c, 0);
    EXPECT_EQ(s.shadow_indices[2 * 35 + 1].b, 4 * 35 + 3);
    EXPECT_EQ(buffer_bytes(GL_ELEMENT_ARRAY_BUFFER_ARB, s.shadow_ibo),
              bytes_of(s.shadow_indices, 72));
    EXPECT_NE(s.shadow_vbo, 0u);
    EXPECT_EQ(buffer_bytes(GL_ARRAY_BUFFER_ARB, s.shadow_vbo), "");

    for (int i = 0; i < 3; ++i) {
        const _VXL_OBJECT& ob = s.objects[i];
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_NE(ob.vertex_vbo, 0u);
        EXPECT_NE(ob.index_vbo, 0u);
        EXPECT_NE(ob.normal_vbo, 0u);
        EXPECT_NE(ob.uv_vbo, 0u);
        EXPECT_EQ(buffer_bytes(GL_ARRAY_BUFFER_ARB, ob.vertex_vbo), bytes_of(ob.vertices, 5));
        EXPECT_EQ(buffer_bytes(GL_ELEMENT_ARRAY_BUFFER_ARB, ob.index_vbo), bytes_of(ob.faces, 4));
        EXPECT_EQ(buffer_bytes(GL_ARRAY_BUFFER_ARB, ob.normal_vbo),
                  ob.has_normals ? bytes_of(ob.normals, 5) : "");
    }
    // Object 0 has UVs and a textured material; the uvs are loaded.
    EXPECT_EQ(buffer_bytes(GL_ARRAY_BUFFER_ARB, s.objects[0].uv_vbo),
              bytes_of(s.objects[0].uvs, 5));
    vxl_discard_scene(s);
}

TEST(VexelPrepare, UvsOfAnUntexturedMaterialStayOutOfTheBuffer) {
    start();
    Scene fs;
    fill_full(fs);
    fs.scene.objects[0].material = 1; // not textured
    _VXL_SCENE s{};
    load_bytes(s, as_string(vxl_write_scene(fs.scene)), "untextured.vxl");
    EXPECT_NE(s.objects[0].uv_vbo, 0u);
    EXPECT_EQ(buffer_bytes(GL_ARRAY_BUFFER_ARB, s.objects[0].uv_vbo), "");
    vxl_discard_scene(s);
}

TEST(VexelPrepare, EmptySceneAndEmptyObject) {
    start();
    _VXL_SCENE s{};
    load_bytes(s,
               field_chunk(VXL_CHUNK_MATERIAL_COUNT, int32_t{0}) +
                   field_chunk(VXL_CHUNK_OBJECT_COUNT, int32_t{0}),
               "empty.vxl");
    EXPECT_EQ(s.max_passno, 0);
    EXPECT_EQ(s.total_faces, 0);
    EXPECT_NE(s.shadow_ibo, 0u);
    EXPECT_EQ(buffer_bytes(GL_ELEMENT_ARRAY_BUFFER_ARB, s.shadow_ibo), "");
    EXPECT_EQ(s.camera_pos_tangents, nullptr);
    for (const auto& l : s.lights)
        EXPECT_FALSE(l.enabled);
    vxl_discard_scene(s);

    // An object without faces: all four buffers, nothing in the index buffer.
    load_bytes(s,
               field_chunk(VXL_CHUNK_MATERIAL_COUNT, int32_t{1}) +
                   field_chunk(VXL_CHUNK_OBJECT_COUNT, int32_t{1}) +
                   array_chunk(VXL_CHUNK_VERTICES, std::vector<_VXL_VECTOR>{{1, 2, 3}}, 0) +
                   field_chunk(VXL_CHUNK_VERTEX_COUNT, int32_t{1}),
               "faceless.vxl");
    const _VXL_OBJECT& o = s.objects[0];
    EXPECT_FALSE(o.damaged);
    EXPECT_NE(o.index_vbo, 0u);
    EXPECT_NE(o.uv_vbo, 0u);
    EXPECT_EQ(buffer_bytes(GL_ELEMENT_ARRAY_BUFFER_ARB, o.index_vbo), "");
    EXPECT_EQ(buffer_bytes(GL_ARRAY_BUFFER_ARB, o.vertex_vbo).size(), 12u);
    vxl_discard_scene(s);
}

// Which files get their neighbour table computed.
TEST(VexelPrepare, NeighbourRulesPerVersion) {
    start();
    Scene fs;
    fill_full(fs);
    const std::string file = as_string(vxl_write_scene(fs.scene));
    // What the pairwise search gives for the fixture's faces.
    std::vector<_VXL_FACE> computed(4);
    quadratic_neighbours(fs.scene.objects[0].source_faces, 4, computed.data());
    const std::string from_search = bytes_of(computed.data(), 4);
    const std::string from_file = bytes_of(fs.scene.objects[0].neighbours, 4);
    ASSERT_NE(from_search, from_file);

    struct Case {
        int major, minor;
        bool drop_table;
        const std::string* want; // null: no table
        bool computed;
    } cases[] = {
        {1, 0, false, &from_search, true}, // computed even with chunk 86
        {1, 1, false, &from_search, true}, {1, 1, true, &from_search, true},
        {1, 2, false, &from_file, false},  {1, 2, true, nullptr, false},
        {-1, 0, false, &from_file, false}, {-1, 0, true, nullptr, false},
        {2, 0, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) +
                     (c.drop_table ? " without the neighbour table" : ""));
        std::string bytes = with_version(file, c.major, c.minor);
        if (c.drop_table) {
            auto chunks = split(bytes);
            std::erase_if(chunks, [](const RawChunk& r) { return r.id == VXL_CHUNK_NEIGHBOURS; });
            bytes = join(chunks);
        }
        _VXL_SCENE s{};
        LogCapture log;
        load_bytes(s, bytes, "version.vxl");
        for (int i = 0; i < 3; ++i) {
            const _VXL_OBJECT& o = s.objects[i];
            if (!c.want) {
                EXPECT_EQ(o.neighbours, nullptr);
                EXPECT_FALSE(o.casts_shadow); // nothing to build a volume from
                EXPECT_NE(log.text().find("[vxl] load: object obj" + std::to_string(i) +
                                          " (index " + std::to_string(i) +
                                          ") has no neighbour table; it casts no shadow\n"),
                          std::string::npos);
            } else {
                ASSERT_NE(o.neighbours, nullptr);
                EXPECT_EQ(bytes_of(o.neighbours, 4), *c.want);
                EXPECT_EQ(o.neighbours_computed, c.computed);
                EXPECT_TRUE(o.casts_shadow);
            }
        }
        vxl_discard_scene(s);
    }
}

// A short source face list or neighbour table blocks only the shadow: the
// object keeps drawing, with one log line that says so.
TEST(VexelPrepare, ShortTablesBlockOnlyTheShadow) {
    start();
    Scene fs;
    fill_full(fs);
    const std::string file = as_string(vxl_write_scene(fs.scene));
    // The file with the array chunk `id` of object 1 cut to two elements.
    const auto cut = [](const std::string& bytes, int id) {
        auto chunks = split(bytes);
        for (RawChunk& c : chunks) {
            int32_t index;
            std::memcpy(&index, c.bytes.data() + 16, 4);
            if (c.id != id || index != 1) continue;
            c.bytes = chunk(VXL_ELEMENT_FACE, uint8_t(id), 2, 24, 0, 1, c.bytes.substr(20, 24));
        }
        return join(chunks);
    };
    const std::string obj1 = "[vxl] load: object obj1 (index 1)";
    const struct {
        const char* name;
        std::string bytes;
        std::string log; // the one line about object 1
        bool shadow;
        bool table_computed;
    } cases[] = {
        {"1.2 file, short source faces", cut(file, VXL_CHUNK_SOURCE_FACES),
         obj1 + ": source face list shorter than face_count; dropped", true, false},
        {"1.1 file, short source faces", with_version(cut(file, VXL_CHUNK_SOURCE_FACES), 1, 1),
         obj1 + ": source face list shorter than face_count; dropped, no neighbour table, it "
                "casts no shadow",
         false, false},
        {"1.2 file, short neighbour table", cut(file, VXL_CHUNK_NEIGHBOURS),
         obj1 + ": neighbour list shorter than face_count; table dropped, it casts no shadow",
         false, false},
        {"1.1 file, short neighbour table", with_version(cut(file, VXL_CHUNK_NEIGHBOURS), 1, 1), "",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _VXL_SCENE s{};
        LogCapture log;
        load_bytes(s, c.bytes, "short.vxl");
        std::string lines;
        std::istringstream in(log.text());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(obj1)) lines += line + "\n";
        EXPECT_EQ(lines, c.log.empty() ? "" : c.log + "\n");
        const _VXL_OBJECT& o = s.objects[1];
        EXPECT_FALSE(o.damaged);
        EXPECT_TRUE(o.visible);
        EXPECT_EQ(o.face_count, 4);
        EXPECT_EQ(bool(o.casts_shadow), c.shadow);
        EXPECT_EQ(o.neighbours != nullptr, c.shadow);
        EXPECT_EQ(bool(o.neighbours_computed), c.table_computed);
        vxl_discard_scene(s);
    }
}

TEST(VexelPrepare, SavingAFileWithoutTableWritesTheComputedOne) {
    start();
    Scene fs;
    fill_full(fs);
    for (int i = 0; i < 3; ++i)
        fs.scene.objects[i].neighbours = nullptr;
    _VXL_SCENE s{};
    ASSERT_TRUE(vxl_read_scene(s, vxl_write_scene(fs.scene)));
    std::vector<_VXL_FACE> want(4);
    quadratic_neighbours(fs.scene.objects[0].source_faces, 4, want.data());
    ASSERT_NE(s.objects[0].neighbours, nullptr);
    EXPECT_EQ(bytes_of(s.objects[0].neighbours, 4), bytes_of(want.data(), 4));
    vxl_discard_scene(s);
}

// ---------------------------------------------------------------------------
// The fast search against the pairwise one.

namespace {

std::vector<_VXL_FACE> fast(const std::vector<_VXL_FACE>& faces) {
    std::vector<_VXL_FACE> out(faces.size(), _VXL_FACE{7, 7, 7});
    vxl_neighbour_job job;
    job.source_faces = faces.data();
    job.face_count = static_cast<int32_t>(faces.size());
    job.neighbours = out.data();
    vxl_find_neighbours_job(job);
    return out;
}

std::vector<_VXL_FACE> slow(const std::vector<_VXL_FACE>& faces) {
    std::vector<_VXL_FACE> out(faces.size());
    quadratic_neighbours(faces.data(), static_cast<int32_t>(faces.size()), out.data());
    return out;
}

void expect_same(const std::vector<_VXL_FACE>& faces) {
    const auto a = fast(faces), b = slow(faces);
    ASSERT_EQ(bytes_of(a.data(), a.size()), bytes_of(b.data(), b.size()));
}

} // namespace

TEST(VexelNeighbours, TieRulesOfTheSearch) {
    // Opposite directions match; equal positions with other indices do not.
    auto n = fast({{0, 1, 2}, {2, 1, 3}, {5, 6, 7}});
    EXPECT_EQ(n[0].b, 1);
    EXPECT_EQ(n[1].a, 0);
    EXPECT_EQ(n[2].a, -1);

    // Three faces on edge {0,1}: the first pairs with the second; the third
    // keeps -1. Four: (0,1) and (2,3).
    n = fast({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {4, 1, 0}});
    EXPECT_EQ(n[0].a, 1);
    EXPECT_EQ(n[1].a, 0);
    EXPECT_EQ(n[2].a, 3);
    EXPECT_EQ(n[3].b, 2);
    n = fast({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    EXPECT_EQ(n[2].a, -1);

    // A degenerate face holding the edge twice takes its partner on both.
    n = fast({{0, 1, 0}, {1, 0, 5}});
    EXPECT_EQ(n[0].a, 1);
    EXPECT_EQ(n[0].b, 1);
    EXPECT_EQ(n[1].a, 0);
    // Empty and single lists.
    EXPECT_TRUE(fast({}).empty());
    n = fast({{3, 3, 3}});
    EXPECT_EQ(n[0].a, -1);
    EXPECT_EQ(n[0].c, -1);
}

TEST(VexelNeighbours, EqualToThePairwiseSearchOnRandomMeshes) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int kind = round % 4;
        std::vector<_VXL_FACE> faces;
        if (kind == 0) {
            // An open grid with borders, then shuffled, with some faces
            // duplicated and some flipped.
            const int w = 2 + static_cast<int>(rng() % 6), h = 2 + static_cast<int>(rng() % 6);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int a = y * (w + 1) + x, b = a + 1, c = a + w + 2, d = a + w + 1;
                    faces.push_back({a, b, c});
                    faces.push_back({a, c, d});
                }
            std::shuffle(faces.begin(), faces.end(), rng);
            for (int k = 0; k < 5; ++k)
                faces.push_back(faces[rng() % faces.size()]);
            for (auto& f : faces)
                if (rng() % 5 == 0) std::swap(f.a, f.c);
        } else if (kind == 1) {
            // Few vertices: many edges shared by three or more faces, and
            // degenerate faces.
            const int v = 3 + static_cast<int>(rng() % 5);
            const int n = 1 + static_cast<int>(rng() % 40);
            for (int k = 0; k < n; ++k)
                faces.push_back({static_cast<int32_t>(rng() % v), static_cast<int32_t>(rng() % v),
                                 static_cast<int32_t>(rng() % v)});
        } else if (kind == 2) {
            // Wide, negative and scattered vertex numbers (the sorting path).
            const int32_t pool[] = {INT32_MIN, -7, 0, 3, 1 << 30, INT32_MAX, 123456789};
            const int n = 1 + static_cast<int>(rng() % 40);
            for (int k = 0; k < n; ++k)
                faces.push_back({pool[rng() % 7], pool[rng() % 7], pool[rng() % 7]});
        } else {
            // A closed torus: every edge on exactly two faces.
            faces = torus_faces(3 + static_cast<int32_t>(rng() % 5),
                                3 + static_cast<int32_t>(rng() % 5));
            std::shuffle(faces.begin(), faces.end(), rng);
        }
        expect_same(faces);
    }
}
