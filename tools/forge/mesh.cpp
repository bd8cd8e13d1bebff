/*
 * Builds triangle meshes from formulas. The flat and curved shapes hand forge_grid a callback that
 * turns u and v into a position and a normal; forge_grid samples it and joins the samples into
 * triangles, while forge_box lays out its own corners. Both routes end in add_face, which welds
 * positions through a Welder, drops collapsed triangles and picks the winding from the normals. It
 * appends to faces and source_faces together, so one index names the same triangle in both lists,
 * and forge_merge keeps that pairing.
 */
#include "mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

namespace {

_VXL_VECTOR vec(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

_VXL_VECTOR sub(const _VXL_VECTOR& a, const _VXL_VECTOR& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

_VXL_VECTOR cross(const _VXL_VECTOR& a, const _VXL_VECTOR& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const _VXL_VECTOR& a, const _VXL_VECTOR& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

_VXL_VECTOR unit(_VXL_VECTOR v) {
    const float l = std::sqrt(dot(v, v));
    // A zero vector comes back unchanged, since dividing by its length would give NaNs.
    return l > 0 ? _VXL_VECTOR{v.x / l, v.y / l, v.z / l} : v;
}

// Welds equal positions (to 1e-4) into one index each.
struct Welder {
    std::map<std::tuple<long, long, long>, int32_t> ids;
    int32_t id(const _VXL_VECTOR& p) {
        // Coordinates are rounded to whole ten-thousandths, so 0.50001 and 0.49999 both give 5000
        // and share an index. Comparing the floats directly would split a seam whose two sides
        // differ only in their last bits.
        const auto key =
            std::make_tuple(std::lround(p.x * 1e4), std::lround(p.y * 1e4), std::lround(p.z * 1e4));
        auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        // The map's size is the next free index, so indices run 0, 1, 2 in order of first sight,
        // without gaps.
        const int32_t n = static_cast<int32_t>(ids.size());
        ids.emplace(key, n);
        return n;
    }
};

void add_face(ForgeMesh& m, Welder& w, int32_t a, int32_t b, int32_t c) {
    const _VXL_VECTOR& pa = m.vertices[static_cast<size_t>(a)];
    const _VXL_VECTOR& pb = m.vertices[static_cast<size_t>(b)];
    const _VXL_VECTOR& pc = m.vertices[static_cast<size_t>(c)];
    const int32_t wa = w.id(pa), wb = w.id(pb), wc = w.id(pc);
    // Where a grid row shrinks to a point, as at a sphere's pole, two corners share a welded index
    // and the triangle has no area, so neither list receives it.
    if (wa == wb || wb == wc || wa == wc) return;
    // Wind so the face normal agrees with the vertex normals.
    const _VXL_VECTOR fn = cross(sub(pb, pa), sub(pc, pa));
    const _VXL_VECTOR& na = m.normals[static_cast<size_t>(a)];
    const _VXL_VECTOR& nb = m.normals[static_cast<size_t>(b)];
    const _VXL_VECTOR& nc = m.normals[static_cast<size_t>(c)];
    // The sum is not normalised because only the sign of the dot product is used.
    const _VXL_VECTOR ns{na.x + nb.x + nc.x, na.y + nb.y + nc.y, na.z + nb.z + nc.z};
    if (dot(fn, ns) >= 0) {
        m.faces.push_back({a, b, c});
        m.source_faces.push_back({wa, wb, wc});
    } else {
        // Swapping the last two corners reverses the winding. Both lists must swap alike, or their
        // triangles would face opposite ways.
        m.faces.push_back({a, c, b});
        m.source_faces.push_back({wa, wc, wb});
    }
}

} // namespace

// Samples nu + 1 by nv + 1 points, so u = 0 and u = 1 get separate vertices even where they
// coincide in space, and their texture coordinates can differ. Both counts must be at least 1, as
// they are divisors.
ForgeMesh forge_grid(int nu, int nv,
                     const std::function<void(double, double, _VXL_VECTOR&, _VXL_VECTOR&)>& at,
                     double u_repeat, double v_repeat) {
    ForgeMesh m;
    for (int j = 0; j <= nv; ++j) {
        for (int i = 0; i <= nu; ++i) {
            const double u = static_cast<double>(i) / nu, v = static_cast<double>(j) / nv;
            _VXL_VECTOR p{}, n{};
            at(u, v, p, n);
            m.vertices.push_back(p);
            m.normals.push_back(unit(n));
            // v runs down the image: row 0 of the texture is its top row.
            m.uvs.push_back({static_cast<float>(u * u_repeat), static_cast<float>(v * v_repeat)});
        }
    }
    Welder w;
    const int row = nu + 1;
    for (int j = 0; j < nv; ++j) {
        for (int i = 0; i < nu; ++i) {
            // With nu = 2 a row holds 3 vertices, so cell i = 1, j = 0 has corners 1, 2, 4 and 5
            // and splits into 1-2-5 and 1-5-4.
            const int32_t a = j * row + i, b = a + 1, c = a + row, d = c + 1;
            add_face(m, w, a, b, d);
            add_face(m, w, a, d, c);
        }
    }
    return m;
}

void forge_merge(ForgeMesh& a, const ForgeMesh& b) {
    // Both offsets must be taken before anything is appended. b must not be the same mesh as a,
    // since the inserts below read b while a grows.
    const int32_t base = static_cast<int32_t>(a.vertices.size());
    int32_t source_base = 0;
    // The welded indices have no vertex list to count, so the offset is one past the highest in
    // use, or 0 when a has no faces. Positions shared by a and b stay unwelded.
    for (const _VXL_FACE& f : a.source_faces)
        source_base = std::max({source_base, f.a + 1, f.b + 1, f.c + 1});
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    a.normals.insert(a.normals.end(), b.normals.begin(), b.normals.end());
    a.uvs.insert(a.uvs.end(), b.uvs.begin(), b.uvs.end());
    for (const _VXL_FACE& f : b.faces)
        a.faces.push_back({f.a + base, f.b + base, f.c + base});
    for (const _VXL_FACE& f : b.source_faces)
        a.source_faces.push_back({f.a + source_base, f.b + source_base, f.c + source_base});
}

ForgeMesh forge_plane(float sx, float sy, int cells, float z, double tiles) {
    return forge_grid(
        cells, cells,
        [&](double u, double v, _VXL_VECTOR& p, _VXL_VECTOR& n) {
            // v = 0 lies at +sy / 2, so the top row of the texture lands on the edge with the
            // largest y.
            p = vec((u - 0.5) * sx, (0.5 - v) * sy, z);
            n = vec(0, 0, 1);
        },
        tiles, tiles);
}

// Each side has four vertices of its own, so edges keep flat normals and full texture squares; the
// shared Welder reduces those 24 vertices to 8 corners.
ForgeMesh forge_box(float sx, float sy, float sz, _VXL_VECTOR c) {
    Welder shared; // one welding over all six sides, so the box is closed
    ForgeMesh all;
    struct Side {
        _VXL_VECTOR n, du, dv;
    } sides[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Side& s : sides) {
        const int32_t base = static_cast<int32_t>(all.vertices.size());
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= 1; ++i) {
                // Corners are numbered i + 2 * j from base. For the +X side with sx = 2 and c.x =
                // 0, x is 0.5 * 2 = 1 at all four.
                const double u = i - 0.5, v = j - 0.5;
                const _VXL_VECTOR p = vec(c.x + (s.n.x * 0.5 + s.du.x * u + s.dv.x * v) * sx,
                                          c.y + (s.n.y * 0.5 + s.du.y * u + s.dv.y * v) * sy,
                                          c.z + (s.n.z * 0.5 + s.du.z * u + s.dv.z * v) * sz);
                all.vertices.push_back(p);
                all.normals.push_back(s.n);
                all.uvs.push_back({static_cast<float>(i), static_cast<float>(j)});
            }
        // The sides' du and dv need no consistent handedness, because add_face turns each triangle
        // to agree with the side's normal.
        add_face(all, shared, base, base + 1, base + 3);
        add_face(all, shared, base, base + 3, base + 2);
    }
    return all;
}

// The poles lie on the Z axis at v = 0 and v = 1. With inside set only the normals are negated,
// and the winding follows through add_face.
ForgeMesh forge_sphere(float r, int nu, int nv, _VXL_VECTOR c, bool inside) {
    return forge_grid(nu, nv, [&](double u, double v, _VXL_VECTOR& p, _VXL_VECTOR& n) {
        const double th = 2 * std::numbers::pi * u, ph = std::numbers::pi * v;
        const _VXL_VECTOR d =
            vec(std::sin(ph) * std::cos(th), std::sin(ph) * std::sin(th), std::cos(ph));
        p = vec(c.x + r * d.x, c.y + r * d.y, c.z + r * d.z);
        n = inside ? vec(-d.x, -d.y, -d.z) : d;
    });
}

ForgeMesh forge_torus(float R, float r, int nu, int nv, _VXL_VECTOR c) {
    return forge_grid(
        nu, nv,
        [&](double u, double v, _VXL_VECTOR& p, _VXL_VECTOR& n) {
            const double a = 2 * std::numbers::pi * u, b = 2 * std::numbers::pi * v;
            // Distance from the Z axis to this point of the tube: with R = 3 and r = 1 it runs
            // from 4 on the outside to 2 on the inside.
            const double ring = R + r * std::cos(b);
            p = vec(c.x + ring * std::cos(a), c.y + ring * std::sin(a), c.z + r * std::sin(b));
            n = vec(std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b));
        },
        4.0, 1.0);
}

ForgeMesh forge_knot(float scale, float tube, int p, int q, int nu, int nv, _VXL_VECTOR c) {
    // p and q are integers, so the curve returns to its start after a full turn and the tube's
    // ends can weld.
    auto curve = [&](double t) {
        const double r = 2 + std::cos(q * t);
        return std::array<double, 3>{r * std::cos(p * t) * scale, r * std::sin(p * t) * scale,
                                     -std::sin(q * t) * scale};
    };
    return forge_grid(
        nu, nv,
        [&](double u, double v, _VXL_VECTOR& pos, _VXL_VECTOR& n) {
            const double t = 2 * std::numbers::pi * u, e = 1e-4;
            // The tangent is estimated from two nearby points on the curve.
            const auto a = curve(t), b = curve(t + e);
            double tx = b[0] - a[0], ty = b[1] - a[1], tz = b[2] - a[2];
            double tl = std::sqrt(tx * tx + ty * ty + tz * tz);
            tx /= tl, ty /= tl, tz /= tl;
            // A frame around the tangent from the direction to the knot's centre.
            double nx = -a[0], ny = -a[1], nz = -a[2];
            // Taking away the part along the tangent leaves a direction square to the curve; the
            // cross product below supplies the second axis of the tube's cross-section.
            const double d = nx * tx + ny * ty + nz * tz;
            nx -= d * tx, ny -= d * ty, nz -= d * tz;
            const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= nl, ny /= nl, nz /= nl;
            const double bx = ty * nz - tz * ny, by = tz * nx - tx * nz, bz = tx * ny - ty * nx;
            const double ang = 2 * std::numbers::pi * v, cs = std::cos(ang), sn = std::sin(ang);
            const double ox = cs * nx + sn * bx, oy = cs * ny + sn * by, oz = cs * nz + sn * bz;
            pos = vec(c.x + a[0] + tube * ox, c.y + a[1] + tube * oy, c.z + a[2] + tube * oz);
            n = vec(ox, oy, oz);
        },
        8.0, 1.0);
}

ForgeMesh forge_terrain(float size, int cells, float height, uint32_t seed) {
    auto h = [&](double x, double y) {
        // The seed only shifts the phases of the first two waves. The amplitudes sum to 0.87, so
        // heights stay within 0.87 * height of zero.
        const double s = seed * 0.001;
        return height * (0.5 * std::sin(x * 0.045 + s) * std::cos(y * 0.05 - s) +
                         0.25 * std::sin(x * 0.11 + y * 0.07 + 2 * s) +
                         0.12 * std::cos(x * 0.23 - y * 0.19));
    };
    return forge_grid(
        cells, cells,
        [&](double u, double v, _VXL_VECTOR& p, _VXL_VECTOR& n) {
            const double x = (u - 0.5) * size, y = (0.5 - v) * size, e = 0.5;
            p = vec(x, y, h(x, y));
            // For a surface z = h(x, y) the upward normal is (-dh/dx, -dh/dy, 1). The slopes are
            // central differences over one unit, and forge_grid scales the result to unit length.
            n = vec(-(h(x + e, y) - h(x - e, y)) / (2 * e), -(h(x, y + e) - h(x, y - e)) / (2 * e),
                    1);
        },
        6.0, 6.0);
}

ForgeMesh forge_tunnel(float radius, float length, int nu, int nv, double u_repeat,
                       double v_repeat) {
    return forge_grid(
        nu, nv,
        [&](double u, double v, _VXL_VECTOR& p, _VXL_VECTOR& n) {
            const double a = 2 * std::numbers::pi * u;
            // The radius varies by 12 percent, with six ripples along the length. The angle's
            // factor must stay a whole number, or the wall would not meet itself at u = 1.
            const double wobble = 1.0 + 0.12 * std::sin(v * 2 * std::numbers::pi * 6 + a * 3);
            p = vec(radius * wobble * std::cos(a), (v - 0.5) * length,
                    radius * wobble * std::sin(a));
            // Points straight at the axis and leaves out the wobble's slope, which makes add_face
            // wind the wall to be seen from inside.
            n = vec(-std::cos(a), 0, -std::sin(a));
        },
        u_repeat, v_repeat);
}
