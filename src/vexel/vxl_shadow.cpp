// Stencil shadow volumes from light 0 (depth pass).
//
// Design note. For every visible object that casts shadows, each face is
// classified against the point light: a face whose centre-to-light vector
// makes a positive dot product with its stored normal is "lit back"
// (preparation's normals point to the back of a counter-clockwise face, so
// for such meshes these are the faces turned towards the light); a face
// exactly edge-on counts as lit. An edge of a lit-back face is a silhouette
// edge when the face across it is not lit back, or when there is none
// (border edges; an object without a neighbour table behaves as if every
// entry were -1, and so does an entry that names no face of the object).
// Each silhouette edge A->C becomes the quad (A, A', C', C) with
// X' = X + (X - L) * shadow_extrusion, i.e. pushed 1001 times the vertex's
// distance away from the light, normally past the far plane. Drawing the
// quads into the stencil buffer, front faces incrementing and back faces
// decrementing where they pass the depth test, leaves a non-zero stencil
// exactly where the visible surface lies inside a volume.
//
// Per frame, the quads of all casters are built into one array, uploaded
// once and drawn with one indexed draw: both faces at once with separate
// wrapping stencil operations where the context has them, else a pass per
// face with culling as before. The index buffer is static.
//
// Limits: the volumes are open (no caps), so a camera inside a volume sees
// the shadow inverted; an object casts the shadow of its unturned shape,
// moved only by its position track; with an 8-bit stencil many overlapping
// volumes saturate.
//
// The per-object work (classification, silhouette, extrusion) is one free
// function over a parameter record with no GL calls, so it can be tested
// and measured without a context. It writes into arrays that preparation
// already allocated and allocates nothing itself. Arithmetic follows the
// engine's vector operations: every sum, difference and scaling of floats
// is rounded to float, the dot product is taken in double.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/gl_api.h"

#include <cmath>

void vxl_shadow_build(vxl_shadow_job& job) {
    job.quad_count = 0;
    const int32_t count = job.face_count;
    if (count <= 0) return;

    // Everything in locals: the flag stores are byte stores, which the
    // compiler must otherwise assume to change the record.
    const _VXL_VECTOR L = job.light;
    const _VXL_VECTOR D = job.displacement;
    const float k = job.extrusion;
    const _VXL_VECTOR* const centres = job.face_centres;
    const _VXL_VECTOR* const normals = job.face_normals;
    const _VXL_FACE* const faces = job.faces;
    const _VXL_FACE* const nb = job.neighbours;
    const _VXL_VECTOR* const v = job.vertices;
    vxl_flag* const lit = job.face_lit_back;
    uint8_t* const edges = job.silhouette_edges;
    _VXL_VECTOR* const out = job.quads;
    const int64_t capacity = job.quad_capacity;

    // A turned object is classified in its own stored coordinates, against
    // the light brought back into them; its quads are placed as drawn.
    const bool turned = job.turned;
    const float* const m = job.turn;
    const _VXL_VECTOR P = job.pivot;
    _VXL_VECTOR Lc = L, Dc = D;
    bool flip = false; // a mirroring turn swaps the faces' sides
    if (turned) {
        const double det = double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
                           double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
                           double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
        if (det == 0.0 || !std::isfinite(det)) return; // flattened: no volume
        const double r[3] = {double(L.x) - D.x - P.x, double(L.y) - D.y - P.y,
                             double(L.z) - D.z - P.z};
        // Cramer's rule for turn * q = r.
        const auto solve = [&](int col) {
            double a[9];
            for (int i = 0; i < 9; ++i)
                a[i] = i % 3 == col ? r[i / 3] : m[i];
            return (a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                    a[2] * (a[3] * a[7] - a[4] * a[6])) /
                   det;
        };
        Lc = {float(P.x + solve(0)), float(P.y + solve(1)), float(P.z + solve(2))};
        Dc = {0, 0, 0};
        flip = det < 0;
    }
    const auto place = [&](const _VXL_VECTOR& p) -> _VXL_VECTOR {
        if (!turned) return {p.x + D.x, p.y + D.y, p.z + D.z};
        const float x = p.x - P.x, y = p.y - P.y, z = p.z - P.z;
        return {m[0] * x + m[1] * y + m[2] * z + P.x + D.x,
                m[3] * x + m[4] * y + m[5] * z + P.y + D.y,
                m[6] * x + m[7] * y + m[8] * z + P.z + D.z};
    };

    // Classification: face f points away from the light.
    for (int32_t f = 0; f < count; ++f) {
        const _VXL_VECTOR c = centres[f];
        const _VXL_VECTOR n = normals[f];
        const float x = (c.x + Dc.x) - Lc.x;
        const float y = (c.y + Dc.y) - Lc.y;
        const float z = (c.z + Dc.z) - Lc.z;
        lit[f] = ((double(x) * n.x + double(y) * n.y + double(z) * n.z) > 0.0) != flip;
    }

    // Silhouette and quads, face by face and edge by edge.
    const auto limit = static_cast<uint32_t>(count);
    int64_t quads = 0;
    for (int32_t f = 0; f < count; ++f) {
        uint8_t* const edge = edges + 3 * static_cast<size_t>(f);
        if (!lit[f]) {
            edge[0] = edge[1] = edge[2] = 0;
            continue;
        }
        uint8_t flag[3];
        if (nb) {
            const _VXL_FACE across = nb[f];
            const auto n0 = static_cast<uint32_t>(across.a);
            const auto n1 = static_cast<uint32_t>(across.b);
            const auto n2 = static_cast<uint32_t>(across.c);
            flag[0] = n0 >= limit || !lit[n0];
            flag[1] = n1 >= limit || !lit[n1];
            flag[2] = n2 >= limit || !lit[n2];
        } else {
            flag[0] = flag[1] = flag[2] = 1;
        }
        edge[0] = flag[0];
        edge[1] = flag[1];
        edge[2] = flag[2];
        if (!(flag[0] | flag[1] | flag[2])) continue;

        const _VXL_FACE face = faces[f];
        const int32_t corner[4] = {face.a, face.b, face.c, face.a};
        for (int e = 0; e < 3; ++e) {
            if (!flag[e] || quads >= capacity) continue;
            const _VXL_VECTOR pa = v[corner[e]];
            const _VXL_VECTOR pc = v[corner[e + 1]];
            const _VXL_VECTOR A = place(pa);
            const _VXL_VECTOR C = place(pc);
            _VXL_VECTOR* q = out + 4 * quads;
            q[0] = A;
            q[1] = {A.x + (A.x - L.x) * k, A.y + (A.y - L.y) * k, A.z + (A.z - L.z) * k};
            q[2] = {C.x + (C.x - L.x) * k, C.y + (C.y - L.y) * k, C.z + (C.z - L.z) * k};
            q[3] = C;
            ++quads;
        }
    }
    job.quad_count = static_cast<int32_t>(quads);
}

namespace {

// Both faces of a volume in one draw: stencil operations per face with
// wrapping increments and decrements (OpenGL 2.0). Wrapping makes the
// order of front and back fragments irrelevant; the count at a pixel is
// the same modulo 256 as with two saturating passes, so it is non-zero
// at the same pixels while fewer than 256 volume faces overlap there.
bool two_sided_stencil() {
    if (!gl.StencilOpSeparate || !gl.GetString) return false;
    const auto* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    return version && version[0] >= '2' && version[0] <= '9' && version[1] == '.';
}

} // namespace

void vxl_shadow_volumes(_VXL_SCENE& scene, const _VXL_VECTOR& light, float t) {
    const GlScopeLabel scope("vxl_shadow_volumes");
    // Set up: stencil only, no colour, no depth writes.
    gl.Enable(GL_CULL_FACE);
    gl.Enable(GL_DEPTH_TEST);
    gl.Enable(GL_STENCIL_TEST);
    gl.DepthMask(GL_FALSE);
    gl.DepthFunc(GL_LEQUAL);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_TEXTURE_2D);
    gl.Disable(GL_BLEND);
    gl.StencilFunc(GL_ALWAYS, 0, ~0u);
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    scene.shadow_quad_count = 0;

    // Every caster's quads go one after the other into the quad array
    // (three per face of the whole scene fit all of them), so the frame
    // has one upload and one or two draws whatever the number of casters.
    const int64_t capacity = scene.shadow_quads ? 3 * scene.total_faces : 0;
    int64_t total = 0;
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _VXL_OBJECT& obj = scene.objects[i];
        if (!obj.visible || !obj.casts_shadow || obj.damaged) continue;
        if (obj.face_count > 0 && !obj.neighbours) continue; // no neighbour table: no shadow
        if (obj.face_count > 0 &&
            (!obj.face_lit_back || !obj.silhouette_edges || !obj.face_centres ||
             !obj.face_normals || !obj.faces || !obj.vertices))
            continue; // nothing prepared to build from

        vxl_shadow_job job;
        job.vertices = obj.vertices;
        job.faces = obj.faces;
        job.neighbours = obj.neighbours;
        job.face_centres = obj.face_centres;
        job.face_normals = obj.face_normals;
        job.face_count = obj.face_count;
        job.light = light;
        job.displacement = obj.pos_key_count != 0 ? vxl_object_offset_at(scene, i, t)
                                                  : _VXL_VECTOR{0.0f, 0.0f, 0.0f};
        job.turned = vxl_object_turn_at(scene, i, t, job.turn);
        job.pivot = obj.pivot;
        job.extrusion = scene.shadow_extrusion;
        job.face_lit_back = obj.face_lit_back;
        job.silhouette_edges = obj.silhouette_edges;
        job.quads = scene.shadow_quads + 4 * total;
        job.quad_capacity = capacity - total;
        vxl_shadow_build(job);
        total += job.quad_count;
    }
    scene.shadow_quad_count = static_cast<int32_t>(total);

    if (total > 0) {
        // Upload the quads and count the volumes' faces into the stencil.
        gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, scene.shadow_vbo);
        gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB{total} * 48, scene.shadow_quads,
                         GL_DYNAMIC_DRAW_ARB);
        gl.EnableClientState(GL_VERTEX_ARRAY);
        gl.VertexPointer(3, GL_FLOAT, 12, nullptr);
        gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, scene.shadow_ibo);
        const auto indices = static_cast<GLsizei>(total * 6);
        if (two_sided_stencil()) {
            gl.Disable(GL_CULL_FACE);
            gl.StencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_INCR_WRAP);
            gl.StencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_DECR_WRAP);
            gl.DrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
            gl.Enable(GL_CULL_FACE);
        } else {
            gl.StencilOp(GL_KEEP, GL_KEEP, GL_INCR);
            gl.CullFace(GL_BACK);
            gl.DrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
            gl.StencilOp(GL_KEEP, GL_KEEP, GL_DECR);
            gl.CullFace(GL_FRONT);
            gl.DrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
        }
        gl.DisableClientState(GL_VERTEX_ARRAY);
    }

    // Restore; the stencil test stays on with function "always" for the
    // caller to change.
    gl.CullFace(GL_BACK);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    gl.DepthMask(GL_TRUE);
    gl.Enable(GL_TEXTURE_2D);
}

namespace {

// A view of at most this many pixels is handed to the driver in two halves
// (see vxl_render_shadowed): four of a tiling software rasteriser's 64x64
// tiles.
constexpr int64_t VXL_SMALL_VIEW_PIXELS = 128 * 128;

bool small_view() {
    GLint view[4] = {0, 0, 0, 0};
    gl.GetIntegerv(GL_VIEWPORT, view);
    return int64_t{view[2]} * view[3] <= VXL_SMALL_VIEW_PIXELS;
}

} // namespace

void vxl_render_shadowed(_VXL_SCENE& scene, float t) {
    vxl_render_scene_base(scene, t);
    const _VXL_VECTOR light = vxl_light_position(scene, 0, t);
    vxl_shadow_volumes(scene, light, t);
    // In a small view a tiling software rasteriser has one or a few tiles:
    // the program's thread submits the whole frame while the rasteriser
    // idles, then one rasteriser thread draws it while the program's thread
    // waits. Handing over the base render and the volumes before the second
    // render is submitted lets the two overlap (shadowed frames at 64x48
    // about a sixth faster on two cores).
    // In a larger view every rasteriser thread already has tiles of its
    // own, and splitting the frame makes each tile's buffers be fetched
    // twice: about 4% slower at 1024x768, so only small views are split.
    if (small_view()) gl.Flush();
    gl.Clear(GL_DEPTH_BUFFER_BIT);
    gl.StencilFunc(GL_EQUAL, 0, ~0u);
    vxl_render_scene(scene, t);
    gl.Disable(GL_STENCIL_TEST);
}
