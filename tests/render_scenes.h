// Scenes built in code for the render, shadow and particle tests and the
// render benchmark: meshes (quads, grids, boxes, tori), a scene record whose
// file arrays come from the labelled allocator (so vxl_discard_scene gives
// everything back), and small matrix helpers to find a world point on the
// screen.
#pragma once

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace render_scenes {

struct Mesh {
    std::vector<_VXL_VECTOR> vertices;
    std::vector<_VXL_VECTOR> normals;
    std::vector<_VXL_TEXTCOORD> uvs;
    std::vector<_VXL_FACE> faces;
};

inline _VXL_VECTOR sub(const _VXL_VECTOR& a, const _VXL_VECTOR& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double dot(const _VXL_VECTOR& a, const _VXL_VECTOR& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
inline _VXL_VECTOR cross(const _VXL_VECTOR& a, const _VXL_VECTOR& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline _VXL_VECTOR unit(const _VXL_VECTOR& v) {
    const float l = std::sqrt(float(dot(v, v)));
    return l > 0 ? _VXL_VECTOR{v.x / l, v.y / l, v.z / l} : v;
}

// Turns every face so that it is counter-clockwise seen from `outside`
// (a direction per face, from the face centre).
template <class Outside> void orient(Mesh& m, Outside outside) {
    for (_VXL_FACE& f : m.faces) {
        const _VXL_VECTOR& a = m.vertices[f.a];
        const _VXL_VECTOR& b = m.vertices[f.b];
        const _VXL_VECTOR& c = m.vertices[f.c];
        const _VXL_VECTOR centre{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3,
                                 (a.z + b.z + c.z) / 3};
        if (dot(cross(sub(b, a), sub(c, a)), outside(centre)) < 0) std::swap(f.b, f.c);
    }
}

// Rectangle in the plane y = `y`, counter-clockwise seen from -Y (a camera
// on the -Y side looking along +Y sees it front on, X to the right, Z up).
inline Mesh quad_xz(float x0, float x1, float z0, float z1, float y = 0) {
    Mesh m;
    m.vertices = {{x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}};
    m.normals.assign(4, {0, -1, 0});
    m.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// n x n cells in the plane z = `z`, counter-clockwise seen from above.
inline Mesh grid_xy(float x0, float x1, float y0, float y1, float z, int n) {
    Mesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            m.vertices.push_back({x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * j / n, z});
            m.normals.push_back({0, 0, 1});
            m.uvs.push_back({float(i) / n, float(j) / n});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t p = j * (n + 1) + i, q = p + 1, r = p + n + 2, s = p + n + 1;
            m.faces.push_back({p, q, r});
            m.faces.push_back({p, r, s});
        }
    return m;
}

// Closed box: 8 shared corners, 12 faces turned outwards.
inline Mesh box(_VXL_VECTOR lo, _VXL_VECTOR hi) {
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    const _VXL_VECTOR mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    for (const _VXL_VECTOR& v : m.vertices)
        m.normals.push_back(unit(sub(v, mid)));
    m.uvs.assign(8, {0, 0});
    const int32_t sides[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& q : sides) {
        m.faces.push_back({q[0], q[1], q[2]});
        m.faces.push_back({q[0], q[2], q[3]});
    }
    orient(m, [&](const _VXL_VECTOR& c) { return sub(c, mid); });
    return m;
}

// Closed torus about the Z axis through `centre`: n steps around, m around
// the tube, 2 n m faces turned outwards.
inline Mesh torus(_VXL_VECTOR centre, float radius, float tube, int n, int m) {
    Mesh mesh;
    const double pi2 = 6.283185307179586;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const double u = pi2 * i / n, v = pi2 * j / m;
            const double ring = radius + tube * std::cos(v);
            mesh.vertices.push_back({float(centre.x + ring * std::cos(u)),
                                     float(centre.y + ring * std::sin(u)),
                                     float(centre.z + tube * std::sin(v))});
            mesh.normals.push_back({float(std::cos(v) * std::cos(u)),
                                    float(std::cos(v) * std::sin(u)), float(std::sin(v))});
            mesh.uvs.push_back({float(i) / n, float(j) / m});
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const int32_t p = i * m + j, q = ((i + 1) % n) * m + j;
            const int32_t r = ((i + 1) % n) * m + (j + 1) % m, s = i * m + (j + 1) % m;
            mesh.faces.push_back({p, q, r});
            mesh.faces.push_back({p, r, s});
        }
    orient(mesh, [&](const _VXL_VECTOR& c) {
        const double a = std::atan2(c.y - centre.y, c.x - centre.x);
        const _VXL_VECTOR ring{float(centre.x + radius * std::cos(a)),
                               float(centre.y + radius * std::sin(a)), centre.z};
        return sub(c, ring);
    });
    return mesh;
}

template <class T> T* copy_block(const std::vector<T>& v, const std::string& label) {
    if (v.empty()) return nullptr;
    auto* p = static_cast<T*>(sys_mem_get(v.size() * sizeof(T), label.c_str()));
    std::memcpy(static_cast<void*>(p), v.data(), v.size() * sizeof(T));
    return p;
}

inline _VXL_KEYVECTOR* one_key(const _VXL_VECTOR& v, const char* label) {
    return copy_block(std::vector<_VXL_KEYVECTOR>{{0, v.x, v.y, v.z}}, label);
}

// A scene of `materials` plain white materials and `objects` empty visible
// objects, camera from `eye` towards `target`, format 1.1 (so preparation
// computes the neighbour tables). All lights off.
inline void begin(_VXL_SCENE& s, int32_t materials, int32_t objects, _VXL_VECTOR eye,
                  _VXL_VECTOR target) {
    s = _VXL_SCENE{};
    s.name.set("render test");
    s.version_major = 1;
    s.version_minor = 1;
    s.camerafov = 0.8f;
    s.cameranear = 0.5f;
    s.camerafar = 300.0f;
    s.view_distance = 1000.0f;
    s.shadow_dim = 0.3f;
    s.camera_pos_keys = one_key(eye, "camera positions");
    s.camera_pos_count = 1;
    s.camera_target_keys = one_key(target, "camera target positions");
    s.camera_target_count = 1;
    s.material_count = materials;
    s.materials = static_cast<_VXL_MATERIAL*>(
        sys_mem_get(sizeof(_VXL_MATERIAL) * size_t(materials > 0 ? materials : 1), "materials"));
    std::memset(static_cast<void*>(s.materials), 0, sizeof(_VXL_MATERIAL) * size_t(materials));
    for (int32_t i = 0; i < materials; ++i) {
        _VXL_MATERIAL& m = s.materials[i];
        m.name.set("material " + std::to_string(i));
        m.ambient = m.diffuse = {1, 1, 1};
        m.constantalpha = 1;
        m.utile = m.vtile = 1;
        m.shine = 10;
    }
    s.object_count = objects;
    s.objects = static_cast<_VXL_OBJECT*>(
        sys_mem_get(sizeof(_VXL_OBJECT) * size_t(objects > 0 ? objects : 1), "objects"));
    std::memset(static_cast<void*>(s.objects), 0, sizeof(_VXL_OBJECT) * size_t(objects));
    for (int32_t i = 0; i < objects; ++i) {
        s.objects[i].name.set("object " + std::to_string(i));
        s.objects[i].visible = 1;
    }
}

inline void set_mesh(_VXL_OBJECT& o, const Mesh& m, bool normals = true, bool uvs = true) {
    o.vertex_count = int32_t(m.vertices.size());
    o.face_count = int32_t(m.faces.size());
    o.vertices = copy_block(m.vertices, "vertex vectors");
    o.faces = copy_block(m.faces, "face list");
    o.source_faces = copy_block(m.faces, "orignal face list");
    o.has_normals = normals && !m.normals.empty();
    if (o.has_normals) o.normals = copy_block(m.normals, "vertex normals");
    o.has_uvs = uvs && !m.uvs.empty();
    if (o.has_uvs) o.uvs = copy_block(m.uvs, "UV coordinates");
}

// A single-key position track (a constant displacement).
inline void set_offset(_VXL_OBJECT& o, const _VXL_VECTOR& d) {
    o.pos_keys = one_key(d, "position vectors");
    o.pos_key_count = 1;
}

inline void light(_VXL_SCENE& s, int i, const _VXL_VECTOR& pos, const _VXL_RGB& diffuse) {
    _VXL_LIGHT& l = s.lights[i];
    l.enabled = 1;
    l.pos = pos;
    l.diffuse = diffuse;
}

// A texture of w x h RGBA pixels, nearest filtering, repeat.
inline uint32_t make_texture(int w, int h, const std::vector<uint8_t>& rgba) {
    GLuint name = 0;
    gl.GenTextures(1, &name);
    gl.BindTexture(GL_TEXTURE_2D, name);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return name;
}

// A round soft sprite: white in the middle, black at the rim, linear filter.
inline uint32_t make_sprite_texture(int size = 32) {
    std::vector<uint8_t> px(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = (x + 0.5) / size - 0.5, dy = (y + 0.5) / size - 0.5;
            const double k = std::max(0.0, 1.0 - 2.0 * std::sqrt(dx * dx + dy * dy));
            uint8_t* p = &px[(size_t(y) * size + x) * 4];
            p[0] = p[1] = p[2] = uint8_t(255 * k);
            p[3] = 255;
        }
    const uint32_t name = make_texture(size, size, px);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return name;
}

// Column-major 4x4 matrices as GL keeps them.
struct Mat4 {
    double m[16];
};
inline Mat4 gl_matrix(GLenum which) {
    float f[16];
    gl.GetFloatv(which, f);
    Mat4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = f[i];
    return r;
}
inline Mat4 mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = s;
        }
    return r;
}
inline void apply(const Mat4& a, const double in[4], double out[4]) {
    for (int row = 0; row < 4; ++row)
        out[row] =
            a.m[row] * in[0] + a.m[4 + row] * in[1] + a.m[8 + row] * in[2] + a.m[12 + row] * in[3];
}
// Inverse by Gauss-Jordan elimination with partial pivoting.
inline Mat4 inverse(const Mat4& a) {
    double w[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            w[r][c] = a.m[c * 4 + r];
            w[r][c + 4] = r == c;
        }
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(w[r][c]) > std::fabs(w[p][c])) p = r;
        std::swap(w[c], w[p]);
        const double d = w[c][c];
        for (double& x : w[c])
            x /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double k = w[r][c];
                for (int x = 0; x < 8; ++x)
                    w[r][x] -= k * w[c][x];
            }
    }
    Mat4 r;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
            r.m[c * 4 + row] = w[row][c + 4];
    return r;
}

// Where the current projection and modelview put a world point on a
// viewport of w x h pixels.
struct Screen {
    Mat4 to_clip;
    Mat4 from_clip;
    int w, h;

    static Screen current(int w, int h) {
        Screen s;
        s.to_clip = mul(gl_matrix(GL_PROJECTION_MATRIX), gl_matrix(GL_MODELVIEW_MATRIX));
        s.from_clip = inverse(s.to_clip);
        s.w = w;
        s.h = h;
        return s;
    }
    // Pixel column and row (row 0 at the bottom) of a world point.
    void pixel(const _VXL_VECTOR& p, int& x, int& y) const {
        const double in[4] = {p.x, p.y, p.z, 1}, *q = in;
        double c[4];
        apply(to_clip, q, c);
        x = int(std::floor((c[0] / c[3] * 0.5 + 0.5) * w));
        y = int(std::floor((c[1] / c[3] * 0.5 + 0.5) * h));
    }
    // The point of the plane z = `z` seen through the centre of pixel
    // (x + dx, y + dy).
    _VXL_VECTOR on_plane(double x, double y, double z) const {
        const double nx = 2 * x / w - 1, ny = 2 * y / h - 1;
        const double a[4] = {nx, ny, -1, 1}, b[4] = {nx, ny, 1, 1};
        double p[4], q[4];
        apply(from_clip, a, p);
        apply(from_clip, b, q);
        for (int i = 0; i < 3; ++i) {
            p[i] /= p[3];
            q[i] /= q[3];
        }
        const double s = (z - p[2]) / (q[2] - p[2]);
        return {float(p[0] + (q[0] - p[0]) * s), float(p[1] + (q[1] - p[1]) * s), float(z)};
    }
};

} // namespace render_scenes
