// Procedural meshes for the demo's scenes. Every mesh carries two face
// lists: `faces` indexes the drawn vertices (seams duplicated for their
// texture coordinates), `source_faces` indexes welded positions, so faces
// on either side of a seam are neighbours and closed meshes are closed.
#pragma once

#include "vexel/vexel.h"

#include <functional>
#include <vector>

struct ForgeMesh {
    std::vector<_VXL_VECTOR> vertices;
    std::vector<_VXL_VECTOR> normals;
    std::vector<_VXL_TEXTCOORD> uvs;
    std::vector<_VXL_FACE> faces;
    std::vector<_VXL_FACE> source_faces;
};

// A (nu x nv)-cell grid over u, v in [0, 1]: `at` gives position and outward
// normal. Faces are wound counter-clockwise seen from the normal's side;
// faces whose welded corners coincide are dropped.
ForgeMesh
forge_grid(int nu, int nv,
           const std::function<void(double u, double v, _VXL_VECTOR& p, _VXL_VECTOR& n)>& at,
           double u_repeat = 1.0, double v_repeat = 1.0);

ForgeMesh forge_plane(float sx, float sy, int cells, float z, double tiles);
ForgeMesh forge_box(float sx, float sy, float sz, _VXL_VECTOR centre);
ForgeMesh forge_sphere(float r, int nu, int nv, _VXL_VECTOR centre, bool inside = false);
ForgeMesh forge_torus(float major, float minor, int nu, int nv, _VXL_VECTOR centre);
// A tube around the (p, q) knot on a torus.
ForgeMesh forge_knot(float scale, float tube, int p, int q, int nu, int nv, _VXL_VECTOR centre);
ForgeMesh forge_terrain(float size, int cells, float height, uint32_t seed);
// A cylinder along Y seen from inside, open at both ends.
ForgeMesh forge_tunnel(float radius, float length, int nu, int nv, double u_repeat,
                       double v_repeat);
// Appends b to a.
void forge_merge(ForgeMesh& a, const ForgeMesh& b);
