// Scene fixtures shared by the scene engine's tests, benchmark and fuzz
// target: scenes built in code, raw chunks for hand-made files, and the
// pairwise neighbour search that the fast one must match.
#pragma once

#include "vexel/vexel.h"

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace vxl_fixture {

// A scene record whose arrays live in the fixture.
struct Scene {
    _VXL_SCENE scene{};
    std::deque<std::vector<unsigned char>> blocks;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    template <class T> T* keep(const std::vector<T>& v) {
        blocks.emplace_back(v.size() * sizeof(T) + 1);
        if (!v.empty()) std::memcpy(blocks.back().data(), v.data(), v.size() * sizeof(T));
        return reinterpret_cast<T*>(blocks.back().data());
    }
    template <class T> T* make(size_t n) { return keep(std::vector<T>(n, T{})); }
};

inline std::vector<_VXL_KEYVECTOR> keys(std::initializer_list<_VXL_KEYVECTOR> k) {
    return k;
}

// Distinct values for every field, so a swapped or lost field shows.
struct Counter {
    float f = 0.5f;
    float next() { return f += 1.25f; }
    _VXL_VECTOR vec() { return {next(), next(), next()}; }
    _VXL_RGB rgb() { return {next(), next(), next()}; }
};

// A small scene that uses every chunk id: two materials, three objects (one
// with every optional array, one with none, one with a triangle strip), the
// camera tracks and eight lights, two of them with position keys.
inline void fill_full(Scene& fs) {
    _VXL_SCENE& s = fs.scene;
    Counter c;
    s.version_major = VXL_VERSION_MAJOR;
    s.version_minor = VXL_VERSION_MINOR;
    s.name.set("fixture");
    s.reserved = 77;
    s.camerafov = 0.7853982f;
    s.cameranear = 0.25f;
    s.camerafar = 900.0f;
    s.view_distance = 123.5f;
    s.shadow_dim = 0.375f;
    s.camera_pos_keys = fs.keep(keys({{0, 1, 2, 3}, {100, 4, 5, 6}, {250, -1, 0, 2}}));
    s.camera_pos_count = 3;
    s.camera_target_keys = fs.keep(keys({{10, 0, 0, 0}, {200, 1, 1, 1}}));
    s.camera_target_count = 2;

    s.material_count = 2;
    s.materials = fs.make<_VXL_MATERIAL>(2);
    for (int i = 0; i < 2; ++i) {
        _VXL_MATERIAL& m = s.materials[i];
        m.name.set("mat" + std::to_string(i));
        m.texturename.set(i == 0 ? "stone.jpg" : "");
        m.envmaptexture.set("env.jpg");
        m.transparency = c.next();
        m.utile = c.next();
        m.vtile = c.next();
        m.alphatest = c.next();
        m.constantalpha = c.next();
        m.flaresize = c.next();
        m.envmap_alpha = c.next();
        m.envmap_color = c.rgb();
        m.envmap_alpha_blend = 1;
        m.magtype = 2 + i;
        m.shine = 40 + i;
        m.envmap = static_cast<vxl_flag>(i);
        m.receivelight = 1;
        m.textured = static_cast<vxl_flag>(i == 0);
        m.depthtest = static_cast<uint8_t>(1 + i);
        m.depthfunc = static_cast<uint8_t>(2 + i);
        m.blend = static_cast<uint8_t>(3 + i);
        m.texturewrap = 1;
        m.texture_bits = 32;
        m.ambient = c.rgb();
        m.diffuse = c.rgb();
        m.specular = c.rgb();
    }

    s.object_count = 3;
    s.objects = fs.make<_VXL_OBJECT>(3);
    for (int i = 0; i < 3; ++i) {
        _VXL_OBJECT& o = s.objects[i];
        o.name.set("obj" + std::to_string(i));
        o.material = i % 2;
        o.passno = i;
        o.visible = 1;
        o.backfacecull = static_cast<vxl_flag>(i != 1);
        o.casts_shadow = 1;
        o.receives_shadow = static_cast<vxl_flag>(i);
        o.distance_mode = static_cast<uint8_t>(i);
        o.rendermode = static_cast<uint8_t>(i == 2);
        for (auto& row : o.matrix.m)
            for (float& v : row)
                v = c.next();
        o.pivot = c.vec();
        o.uv_scroll = c.vec();
        o.fog_enabled = 1;
        o.fog_mode = static_cast<uint8_t>(i);
        o.fog = {c.next(), c.next(), c.next()};
        o.fog_color = {c.next(), c.next(), c.next(), c.next()};
        o.spare_flag1 = 1;
        o.spare_flag2 = 2;
        _VXL_PARTICLEDATA& p = o.particle;
        p.particletexture.set("spark.png");
        p.newparticle = 3 + i;
        p.power = c.next();
        p.deltapower = c.next();
        p.size = c.next();
        p.particleenabled = 1;
        p.colorattrib = 5;
        p.deltavector = c.vec();
        p.deltavectorspread = c.vec();
        p.color = c.rgb();
        p.colorspread = c.rgb();
        // A square of two triangles plus one apex: four faces over five
        // vertices; source faces share vertex numbers.
        std::vector<_VXL_VECTOR> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
        for (auto& p3 : v)
            p3.x += static_cast<float>(i);
        std::vector<_VXL_FACE> f = {{0, 1, 2}, {0, 2, 3}, {0, 1, 4}, {1, 2, 4}};
        o.vertex_count = 5;
        o.face_count = 4;
        o.vertices = fs.keep(v);
        o.faces = fs.keep(f);
        o.source_faces = fs.keep(f);
        o.neighbours =
            fs.keep(std::vector<_VXL_FACE>{{2, 3, 1}, {0, -1, -1}, {0, 3, -1}, {0, 3, 2}});
        if (i == 0) {
            o.has_normals = o.has_uvs = o.has_colors = 1;
            o.normals = fs.keep(std::vector<_VXL_VECTOR>(5, _VXL_VECTOR{0, 0, 1}));
            o.uvs =
                fs.keep(std::vector<_VXL_TEXTCOORD>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}});
            o.vertex_colors = fs.keep(std::vector<_VXL_RGB>(5, c.rgb()));
            o.pos_keys = fs.keep(keys({{0, 0, 0, 0}, {50, 2, 0, 0}}));
            o.pos_key_count = 2;
            o.rot_keys = fs.keep(
                std::vector<_VXL_KEYQUAT>{{0, 1, 0, 0, 0}, {9, 0, 1, 0, 0}, {20, 0, 0, 1, 0}});
            o.rot_key_count = 3;
            o.scale_keys = fs.keep(keys({{0, 1, 1, 1}}));
            o.scale_key_count = 1;
        }
        if (i == 2) {
            o.strip_indices = fs.keep(std::vector<uint16_t>{0, 1, 3, 2, 4});
            o.strip_count = 5;
        }
    }

    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        _VXL_LIGHT& l = s.lights[i];
        l.name.set("light" + std::to_string(i));
        l.enabled = static_cast<vxl_flag>(i % 2 == 0);
        l.pos = c.vec();
        l.ambient = c.rgb();
        l.diffuse = c.rgb();
        l.specular = c.rgb();
        if (i < 2) {
            l.pos_keys = fs.keep(keys({{0, 1, 2, 3}, {40, 5, 6, 7}}));
            l.pos_key_count = 2;
        }
    }
}

inline std::span<const std::byte> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}
inline std::string as_string(const std::vector<std::byte>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline void put32(std::string& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// One chunk with every header field given.
inline std::string chunk(uint8_t type, uint8_t id, int32_t count, int32_t size, int32_t packed,
                         int32_t index, const std::string& payload) {
    std::string out = {'Q', 'V', static_cast<char>(type), static_cast<char>(id)};
    put32(out, count);
    put32(out, size);
    put32(out, packed);
    put32(out, index);
    return out + payload;
}

template <class T> std::string raw(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A one-value chunk of a field row, with the row's element type; its size
// fits count 1.
template <class T> std::string field_chunk(vxl_chunk_id id, const T& v, int32_t index = 0) {
    return chunk(vxl_chunk(id)->type, id, 1, static_cast<int32_t>(sizeof(T)), 0, index, raw(v));
}

// An array chunk of n elements, with the row's element type.
template <class T>
std::string array_chunk(vxl_chunk_id id, const std::vector<T>& v, int32_t index) {
    std::string payload(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    return chunk(vxl_chunk(id)->type, id, static_cast<int32_t>(v.size()),
                 static_cast<int32_t>(payload.size()), 0, index, payload);
}

// The chunks of a file, each as its bytes (header and payload).
struct RawChunk {
    uint8_t id;
    std::string bytes;
};
inline std::vector<RawChunk> split(const std::string& file) {
    std::vector<RawChunk> out;
    size_t pos = 0;
    while (pos + 20 <= file.size()) {
        int32_t size, packed;
        std::memcpy(&size, file.data() + pos + 8, 4);
        std::memcpy(&packed, file.data() + pos + 12, 4);
        const size_t len = 20 + static_cast<size_t>(packed ? packed : size);
        out.push_back({static_cast<uint8_t>(file[pos + 3]), file.substr(pos, len)});
        pos += len;
    }
    return out;
}
inline std::string join(const std::vector<RawChunk>& chunks) {
    std::string out;
    for (const auto& c : chunks)
        out += c.bytes;
    return out;
}

// The pairwise neighbour search, the definition the fast search must match.
inline void quadratic_neighbours(const _VXL_FACE* src, int32_t n, _VXL_FACE* out) {
    const auto at = [](const _VXL_FACE& f, int k) { return k == 0 ? f.a : k == 1 ? f.b : f.c; };
    const auto set = [](_VXL_FACE& f, int k, int32_t v) {
        (k == 0 ? f.a : k == 1 ? f.b : f.c) = v;
    };
    for (int32_t i = 0; i < n; ++i)
        out[i] = {-1, -1, -1};
    for (int32_t j = 0; j + 1 < n; ++j) {
        for (int32_t k = j + 1; k < n; ++k) {
            for (int a = 0; a < 3; ++a) {
                if (at(out[j], a) != -1) continue;
                const int32_t p1 = at(src[j], a), p2 = at(src[j], (a + 1) % 3);
                for (int b = 0; b < 3; ++b) {
                    const int32_t q1 = at(src[k], b), q2 = at(src[k], (b + 1) % 3);
                    if (std::min(p1, p2) == std::min(q1, q2) &&
                        std::max(p1, p2) == std::max(q1, q2)) {
                        set(out[j], a, k);
                        set(out[k], b, j);
                    }
                }
            }
        }
    }
}

// A closed grid-like mesh (a torus of w x h quads): every edge shared by two
// faces, faces in row order, as a generated demo mesh would be.
inline std::vector<_VXL_FACE> torus_faces(int32_t w, int32_t h) {
    std::vector<_VXL_FACE> f;
    f.reserve(static_cast<size_t>(w) * h * 2);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t a = y * w + x, b = y * w + (x + 1) % w;
            const int32_t c = ((y + 1) % h) * w + (x + 1) % w, d = ((y + 1) % h) * w + x;
            f.push_back({a, b, c});
            f.push_back({a, c, d});
        }
    }
    return f;
}

} // namespace vxl_fixture
