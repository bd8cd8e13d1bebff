// Stencil shadow volumes: the construction without GL (classification,
// silhouette, quads) against hand-worked cases and a straightforward
// reference, and the stencil buffer of real frames against the shadow that
// a known occluder casts on a floor.
#include "render_scenes.h"
#include "support.h"

// Shadow-volume construction is tested through its job record, without GL.
#include "vexel/vxl_local.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace rs = render_scenes;

namespace {

// The tests check shadow volumes on two levels. The ShadowBuild tests prepare one object, wrap its
// arrays in a job through job_for and run vxl_shadow_build without GL, then compare flags and
// quads with worked cases or with Reference. The ShadowFrame tests draw a floor and an occluder,
// and compare the stencil buffer with rays cast from the floor to the light. A build writes its
// flags into the object and its quads into scene.shadow_quads, so results must be read or copied
// before the next build on the same scene.
constexpr int W = 256, H = 192;

// One object's job over the scene's prepared arrays.
vxl_shadow_job job_for(_VXL_SCENE& s, int i, _VXL_VECTOR light, _VXL_VECTOR d = {0, 0, 0}) {
    // The job only borrows pointers into the scene. The scene must be prepared before this call
    // and must outlive the job, and two jobs made for the same object write to the same arrays.
    _VXL_OBJECT& o = s.objects[i];
    vxl_shadow_job job;
    job.vertices = o.vertices;
    job.faces = o.faces;
    job.neighbours = o.neighbours;
    job.face_centres = o.face_centres;
    job.face_normals = o.face_normals;
    job.face_count = o.face_count;
    job.light = light;
    job.displacement = d;
    job.extrusion = s.shadow_extrusion;
    job.face_lit_back = o.face_lit_back;
    job.silhouette_edges = o.silhouette_edges;
    job.quads = s.shadow_quads;
    // A face has three edges and an edge gives at most one quad, so this capacity holds even when
    // every edge is a border.
    job.quad_capacity = 3 * s.total_faces;
    return job;
}

// A scene of one object with the given mesh, prepared without GL.
void one_object(_VXL_SCENE& s, const rs::Mesh& m) {
    rs::begin(s, 1, 1, {0, -10, 5}, {0, 0, 0});
    rs::set_mesh(s.objects[0], m);
    s.objects[0].casts_shadow = 1;
    // Has to follow set_mesh, since the neighbours, centres and normals that the job points at are
    // derived from the mesh.
    vxl_prepare_scene_data(s);
}

// Pushes p away from the light by k times its distance from it. With the light at z 4 and k 1000,
// a point at z 0 ends at z -4000. The results are compared byte by byte, so the order of the
// operations matters.
_VXL_VECTOR extruded(const _VXL_VECTOR& p, const _VXL_VECTOR& l, float k) {
    return {p.x + (p.x - l.x) * k, p.y + (p.y - l.y) * k, p.z + (p.z - l.z) * k};
}

// Comparing bytes is stricter than ==, as it tells 0 from -0.
bool same(const _VXL_VECTOR& a, const _VXL_VECTOR& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The construction written out plainly with the engine's vector operations
// and accessors, one step after the other.
struct Reference {
    std::vector<uint8_t> lit, edges;
    std::vector<_VXL_VECTOR> quads;

    Reference(const _VXL_OBJECT& o, _VXL_VECTOR light, _VXL_VECTOR d, float extrusion) {
        const int32_t n = o.face_count;
        lit.assign(size_t(n), 0);
        edges.assign(3 * size_t(n), 0);
        for (int32_t f = 0; f < n; ++f) {
            _VXL_VECTOR c;
            vec_add(o.face_centres[f], d, c);
            vec_sub(c, light, c);
            // The flag is set when the stored normal points away from the light. The comparison is
            // strict, so a light exactly in the plane of the face gives 0 and no flag.
            lit[f] = rs::dot(c, o.face_normals[f]) > 0;
        }
        // This needs a pass of its own, because the face across an edge may have a higher index
        // and must be classified already.
        for (int32_t f = 0; f < n; ++f) {
            if (!lit[f]) continue;
            for (int e = 0; e < 3; ++e) {
                const int32_t across = o.neighbours ? vxl_face_neighbour(o, f, e) : -1;
                // An edge belongs to the silhouette when nothing lies across it or the face across
                // it is not flagged. Only flagged faces get here, so an edge is never entered from
                // both sides unless the neighbour links are missing or wrong.
                edges[3 * f + e] = across == -1 || !lit[across];
            }
        }
        for (int32_t f = 0; f < n; ++f)
            for (int e = 0; e < 3; ++e) {
                // Quads are collected face by face and edge by edge. The tests compare the whole
                // array at once, so this order is part of the expected result.
                if (!edges[3 * f + e]) continue;
                _VXL_VECTOR a, c, a2, c2, t;
                vec_add(o.vertices[vxl_face_vertex(o, f, e)], d, a);
                // For the last edge this asks for corner 3, which has to mean corner 0 again for
                // the triangle to close.
                vec_add(o.vertices[vxl_face_vertex(o, f, e + 1)], d, c);
                vec_sub(a, light, t);
                vec_scale(t, t, extrusion);
                vec_add(a, t, a2);
                vec_sub(c, light, t);
                vec_scale(t, t, extrusion);
                vec_add(c, t, c2);
                // The corners run near, far, far, near around the quad. The engine must use the
                // same order, or the byte comparison fails.
                quads.insert(quads.end(), {a, a2, c2, c});
            }
    }
};

class ShadowBuild : public ::testing::Test {
  protected:
    _VXL_SCENE scene{};
    void TearDown() override { vxl_discard_scene(scene); }
};

TEST_F(ShadowBuild, SingleTriangleGivesThreeQuadsOrNone) {
    // Counter-clockwise from +Z; the stored normal points to -Z.
    rs::Mesh tri;
    tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.faces = {{0, 1, 2}};
    one_object(scene, tri);
    ASSERT_FLOAT_EQ(scene.objects[0].face_normals[0].z, -1.0f);

    const _VXL_VECTOR behind{0.2f, 0.3f, 4}; // the normal points away from it
    // The centre minus the light has z -4 and the normal has z -1, so the product is 4 and the
    // face is flagged. It has no neighbour, so each of its three edges gives a quad.
    vxl_shadow_job job = job_for(scene, 0, behind);
    vxl_shadow_build(job);
    ASSERT_EQ(job.quad_count, 3);
    EXPECT_EQ(scene.objects[0].face_lit_back[0], 1);
    const _VXL_VECTOR* v = tri.vertices.data();
    for (int e = 0; e < 3; ++e) {
        const _VXL_VECTOR* q = scene.shadow_quads + 4 * e;
        const _VXL_VECTOR& a = v[e];
        const _VXL_VECTOR& c = v[(e + 1) % 3];
        EXPECT_TRUE(same(q[0], a)) << "edge " << e;
        EXPECT_TRUE(same(q[1], extruded(a, behind, 1000))) << "edge " << e;
        EXPECT_TRUE(same(q[2], extruded(c, behind, 1000))) << "edge " << e;
        EXPECT_TRUE(same(q[3], c)) << "edge " << e;
        EXPECT_EQ(scene.objects[0].silhouette_edges[e], 1);
    }

    const struct {
        _VXL_VECTOR light;
        const char* what;
    } none[] = {{{0.2f, 0.3f, -4}, "in front of the normal"},
                {{5, 5, 0}, "on the face plane: counts as lit"},
                {{-3, 0.5f, 0}, "on the plane, other side"}};
    // Below the face the product is 4 * -1 = -4, and in its plane it is 0. Neither is greater than
    // 0, so the build must also clear the flags that the first one set.
    for (const auto& c : none) {
        vxl_shadow_job j = job_for(scene, 0, c.light);
        vxl_shadow_build(j);
        EXPECT_EQ(j.quad_count, 0) << c.what;
        EXPECT_EQ(scene.objects[0].face_lit_back[0], 0) << c.what;
        for (int e = 0; e < 3; ++e)
            EXPECT_EQ(scene.objects[0].silhouette_edges[e], 0) << c.what;
    }

    job = job_for(scene, 0, behind);
    // The triangle wants three quads, so a capacity of 2 makes the limit take effect.
    job.quad_capacity = 2;
    vxl_shadow_build(job);
    EXPECT_EQ(job.quad_count, 2) << "never more quads than the array holds";
}

TEST_F(ShadowBuild, ClosedMeshesGiveClosedSilhouettes) {
    const struct {
        rs::Mesh mesh;
        const char* what;
    } meshes[] = {{rs::box({-1, -1, 1}, {1, 1, 2}), "box"},
                  {rs::torus({0, 0, 0}, 3, 1, 24, 12), "torus"}};
    const _VXL_VECTOR lights[] = {{0.7f, 0.4f, 10}, {8, -3, 1.5f}, {-2, 9, -6}, {0, 0, 0.2f}};
    for (const auto& m : meshes) {
        for (const _VXL_VECTOR& l : lights) {
            one_object(scene, m.mesh);
            const _VXL_OBJECT& o = scene.objects[0];
            vxl_shadow_job job = job_for(scene, 0, l);
            vxl_shadow_build(job);
            const std::string what = std::string(m.what) + " light " + std::to_string(l.x);
            // A closed loop needs at least three edges, so fewer quads would mean a broken
            // outline.
            ASSERT_GT(job.quad_count, 2) << what;
            // Directed silhouette edges a -> c: every vertex is entered as
            // often as it is left, so the edges form closed loops.
            std::map<int32_t, int> balance;
            int edges = 0;
            for (int32_t f = 0; f < o.face_count; ++f)
                for (int e = 0; e < 3; ++e)
                    if (o.silhouette_edges[3 * f + e]) {
                        // The start of an edge counts up and its end counts down. Around a closed
                        // loop each vertex is the start of one edge and the end of another, and
                        // the sum returns to 0.
                        ++balance[vxl_face_vertex(o, f, e)];
                        --balance[vxl_face_vertex(o, f, e + 1)];
                        ++edges;
                        // One side of the edge points away from the light,
                        // the other does not.
                        const int32_t n = vxl_face_neighbour(o, f, e);
                        // A closed mesh has a face across every edge. The assertion also keeps the
                        // next line from indexing the flags with -1.
                        ASSERT_GE(n, 0) << what;
                        EXPECT_TRUE(o.face_lit_back[f] && !o.face_lit_back[n]) << what;
                    }
            EXPECT_EQ(edges, job.quad_count) << what;
            for (const auto& [vertex, b] : balance)
                EXPECT_EQ(b, 0) << what << " vertex " << vertex;
            // one_object builds a new scene in each pass, so the old one is released here.
            // TearDown then discards the scene once more after the last pass.
            vxl_discard_scene(scene);
        }
    }
}

TEST_F(ShadowBuild, WithoutNeighbourTableEveryEdgeIsABorder) {
    one_object(scene, rs::box({-1, -1, 1}, {1, 1, 2}));
    _VXL_OBJECT& o = scene.objects[0];
    const _VXL_VECTOR light{0.7f, 0.4f, 10};
    vxl_shadow_job with = job_for(scene, 0, light);
    vxl_shadow_build(with);
    int lit = 0;
    for (int32_t f = 0; f < o.face_count; ++f)
        lit += o.face_lit_back[f];
    EXPECT_EQ(with.quad_count, 4) << "the top's outline";

    vxl_shadow_job without = job_for(scene, 0, light);
    // Only the job loses the table; the object keeps its own for the last part of the test. Every
    // flagged face now gives all three edges, so the edge shared by the top's two triangles is
    // counted from both sides.
    without.neighbours = nullptr;
    vxl_shadow_build(without);
    EXPECT_EQ(without.quad_count, 3 * lit);

    // An entry that names no face of the object counts as -1 too.
    int32_t top = -1, edge = -1;
    // Searches for an edge with flagged faces on both sides, the diagonal of the top, which
    // normally gives no quad. Both loops end as soon as top is set.
    for (int32_t f = 0; f < o.face_count && top < 0; ++f)
        for (int e = 0; e < 3 && top < 0; ++e) {
            const int32_t n = vxl_face_neighbour(o, f, e);
            if (o.face_lit_back[f] && n >= 0 && o.face_lit_back[n]) top = f, edge = e;
        }
    ASSERT_GE(top, 0);
    // The link is spoiled in one direction only. The triangle on the other side still finds its
    // neighbour, so one quad joins the four of the outline, which makes 5.
    vxl_set_face_neighbour(o, top, edge, o.face_count + 5);
    vxl_shadow_job broken = job_for(scene, 0, light);
    vxl_shadow_build(broken);
    EXPECT_EQ(broken.quad_count, 5);
    EXPECT_EQ(o.silhouette_edges[3 * top + edge], 1);
}

TEST_F(ShadowBuild, MatchesTheStraightforwardConstructionBitForBit) {
    one_object(scene, rs::torus({1, 2, 3}, 4, 1.5f, 40, 25));
    const _VXL_OBJECT& o = scene.objects[0];
    const _VXL_VECTOR lights[] = {{0.7f, 0.4f, 10}, {30, -3, 1.5f}, {-2, 9, -6}, {1, 2, 3.1f}};
    // The second offset moves the object away from its stored vertices and centres. Build and
    // reference must add it before they subtract the light, or the last bits could differ.
    const _VXL_VECTOR offsets[] = {{0, 0, 0}, {0.37f, -1.25f, 2.5f}};
    for (const _VXL_VECTOR& l : lights)
        for (const _VXL_VECTOR& d : offsets) {
            vxl_shadow_job job = job_for(scene, 0, l, d);
            vxl_shadow_build(job);
            const Reference ref(o, l, d, scene.shadow_extrusion);
            // The counts are asserted first, because the comparison below reads as many bytes as
            // the reference holds.
            ASSERT_EQ(size_t(job.quad_count) * 4, ref.quads.size());
            EXPECT_EQ(std::memcmp(scene.shadow_quads, ref.quads.data(),
                                  ref.quads.size() * sizeof(_VXL_VECTOR)),
                      0);
            EXPECT_EQ(std::memcmp(o.face_lit_back, ref.lit.data(), ref.lit.size()), 0);
            EXPECT_EQ(std::memcmp(o.silhouette_edges, ref.edges.data(), ref.edges.size()), 0);
        }
}

// ---------------------------------------------------------------------------
// Frames with a real stencil buffer.

// Does the segment p -> q pass through the box lo..hi?
bool segment_hits_box(_VXL_VECTOR p, _VXL_VECTOR q, _VXL_VECTOR lo, _VXL_VECTOR hi) {
    // The part of the segment inside the box is kept as the range t0..t1 and cut down axis by
    // axis. From the floor at the origin to the light at (0.7, 0.4, 10), a flat box at z 1 leaves
    // only t = 0.1, which still counts as a hit because the test below is strict.
    double t0 = 0, t1 = 1;
    const double a[3] = {p.x, p.y, p.z}, b[3] = {q.x, q.y, q.z};
    const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) {
        const double d = b[k] - a[k];
        // A segment parallel to this pair of sides would divide by zero. It misses if it lies
        // outside them; otherwise this axis sets no limit.
        if (d == 0) {
            if (a[k] < l[k] || a[k] > h[k]) return false;
            continue;
        }
        double u = (l[k] - a[k]) / d, v = (h[k] - a[k]) / d;
        // A segment running towards lower coordinates meets the high side first, so the two values
        // are put in order before they narrow the range.
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        if (t0 > t1) return false;
    }
    return true;
}

class ShadowFrame : public ::testing::Test {
  protected:
    _VXL_SCENE scene{};
    const _VXL_VECTOR light{0.7f, 0.4f, 10};

    void SetUp() override {
        test_start_gl(W, H);
        vxl_engine_reset();
        gl.Viewport(0, 0, W, H);
        GLint bits = 0;
        gl.GetIntegerv(GL_STENCIL_BITS, &bits);
        // stencil() reads the buffer back as one byte per pixel, and a frame without stencil bits
        // could not show a shadow.
        ASSERT_GE(bits, 8);
    }
    void TearDown() override { vxl_discard_scene(scene); }

    // A white floor and a red occluder; light 0 (switched off: it casts
    // all the same) above them.
    void floor_and(const rs::Mesh& occluder) {
        rs::begin(scene, 2, 2, {0, -7, 9}, {0, 0, 0});
        rs::set_mesh(scene.objects[0], rs::grid_xy(-6, 6, -6, 6, 0, 1));
        scene.objects[0].receives_shadow = 1;
        rs::set_mesh(scene.objects[1], occluder);
        scene.objects[1].material = 1;
        scene.objects[1].casts_shadow = 1;
        // Red has no green or blue, so the frame test can tell the occluder from the white floor
        // by its pixels alone.
        scene.materials[1].ambient = scene.materials[1].diffuse = {1, 0, 0};
        scene.lights[0].pos = light;
        vxl_prepare_scene(scene);
    }

    // Base render and volumes, as the shadowed frame starts.
    void draw() {
        // The volumes leave the stencil test switched on. Turning it off lets a second draw() in
        // the same test start as the first did.
        gl.Disable(GL_STENCIL_TEST);
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        vxl_render_scene_base(scene, 0);
        // The base render has to come first, because the volumes are tested against the depth it
        // leaves behind.
        vxl_shadow_volumes(scene, vxl_light_position(scene, 0, 0), 0);
    }

    std::vector<uint8_t> stencil() {
        std::vector<uint8_t> s(size_t(W) * H);
        // The vector holds exactly W * H bytes, so rows must be packed without padding whatever
        // the width.
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, s.data());
        return s;
    }
};

TEST_F(ShadowFrame, StencilIsSetExactlyWhereTheOccluderShadesTheFloor) {
    const struct {
        rs::Mesh occluder;
        _VXL_VECTOR lo, hi;
        const char* what;
    } cases[] = {
        {rs::grid_xy(-1, 1, -1, 1, 1, 1), {-1, -1, 1}, {1, 1, 1}, "open square at z 1"},
        {rs::box({-1, -1, 1}, {1, 1, 2}), {-1, -1, 1}, {1, 1, 2}, "closed box"},
    };
    for (const auto& c : cases) {
        floor_and(c.occluder);
        draw();
        const rs::Screen screen = rs::Screen::current(W, H);
        const std::vector<uint8_t> sten = stencil();
        const std::vector<uint8_t> colour = test_read_pixels(0, 0, W, H);
        const auto floor_at = [&](int x, int y) {
            const uint8_t* p = &colour[(size_t(y) * W + x) * 4];
            return p[0] == 255 && p[1] == 255 && p[2] == 255;
        };
        // Takes the pixel back to its point on the floor and asks whether the occluder's box
        // blocks the way from there to the light. This uses none of the engine's shadow code.
        const auto shaded = [&](double x, double y) {
            return segment_hits_box(screen.on_plane(x, y, 0), light, c.lo, c.hi);
        };
        int in_shadow = 0, lit = 0, wrong = 0, compared = 0;
        // The outermost pixels are skipped because the checks read the neighbours on all four
        // sides. A pixel whose neighbours are not all plain floor is left out too, since an edge
        // of the occluder may cross it.
        for (int y = 1; y < H - 1; ++y)
            for (int x = 1; x < W - 1; ++x) {
                if (!floor_at(x, y) || !floor_at(x - 1, y) || !floor_at(x + 1, y) ||
                    !floor_at(x, y - 1) || !floor_at(x, y + 1))
                    continue;
                // Pixels within a pixel of the shadow's outline are left out.
                const bool expect = shaded(x + 0.5, y + 0.5);
                bool border = false;
                // Samples 25 points in steps of half a pixel around the centre. If one of them
                // disagrees with the centre, the outline passes close by and rasterisation could
                // decide either way.
                for (double dy = -1; dy <= 1; dy += 0.5)
                    for (double dx = -1; dx <= 1; dx += 0.5)
                        border |= shaded(x + 0.5 + dx, y + 0.5 + dy) != expect;
                if (border) continue;
                ++compared;
                (expect ? in_shadow : lit) += 1;
                // Only zero or nonzero counts here, since overlapping volumes may leave a value
                // other than 1.
                wrong += (sten[size_t(y) * W + x] != 0) != expect;
            }
        EXPECT_EQ(wrong, 0) << c.what;
        // The lower limits make sure that both shadow and open floor were compared, as no wrong
        // pixels out of none would prove nothing.
        EXPECT_GT(in_shadow, 300) << c.what;
        EXPECT_GT(lit, 3000) << c.what;
        EXPECT_GT(scene.shadow_quad_count, 3) << c.what;
        vxl_discard_scene(scene);
    }

    // What the volumes leave set for the rest of the frame.
    EXPECT_TRUE(gl.IsEnabled(GL_STENCIL_TEST));
    GLint v = 0;
    gl.GetIntegerv(GL_STENCIL_FUNC, &v);
    EXPECT_EQ(v, GL_ALWAYS);
    gl.GetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &v);
    EXPECT_EQ(v, GL_KEEP);
    gl.GetIntegerv(GL_CULL_FACE_MODE, &v);
    EXPECT_EQ(v, GL_BACK);
    GLboolean mask[4] = {};
    gl.GetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    gl.GetBooleanv(GL_DEPTH_WRITEMASK, mask);
    EXPECT_TRUE(mask[0]);
    EXPECT_TRUE(gl.IsEnabled(GL_TEXTURE_2D));
    gl.Disable(GL_STENCIL_TEST);
}

TEST_F(ShadowFrame, OnlyVisibleCastersCastShadows) {
    // Each case clears one of the two flags and leaves the other set, which shows that both are
    // needed.
    const struct { bool visible, casts; } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        floor_and(rs::box({-1, -1, 1}, {1, 1, 2}));
        scene.objects[1].visible = c.visible;
        scene.objects[1].casts_shadow = c.casts;
        draw();
        const std::vector<uint8_t> s = stencil();
        // The clear in draw() sets every stencil value to 0, so a full count of zeros means that
        // no volume was drawn.
        EXPECT_EQ(std::count(s.begin(), s.end(), 0), W * H)
            << "visible " << c.visible << " casts " << c.casts;
        EXPECT_EQ(scene.shadow_quad_count, 0);
        vxl_discard_scene(scene);
    }
    gl.Disable(GL_STENCIL_TEST);
}

TEST_F(ShadowFrame, TurnedCasterCastsItsUnturnedShapeMovedByItsTrack) {
    floor_and(rs::box({-1, -1, 1}, {1, 1, 2}));
    rs::set_offset(scene.objects[1], {0.5f, -0.25f, 0});
    draw();
    // A copy is needed because the next draw() writes its quads into the same array.
    const std::vector<_VXL_VECTOR> plain(scene.shadow_quads,
                                         scene.shadow_quads + 4 * scene.shadow_quad_count);
    // The moved box spans x -0.5 to 1.5 and y -1.25 to 0.75, so the light at (0.7, 0.4) is still
    // above its top. The outline is the four edges of the top at z 2.
    ASSERT_EQ(scene.shadow_quad_count, 4);
    EXPECT_FLOAT_EQ(plain[0].z, 2.0f);
    scene.objects[1].rotation = {30, 10, 45};
    draw();
    // The quads must keep their number and bytes although the caster is now rotated. The size is
    // asserted first so that the comparison stays within both arrays.
    ASSERT_EQ(size_t(scene.shadow_quad_count) * 4, plain.size());
    EXPECT_EQ(std::memcmp(plain.data(), scene.shadow_quads, plain.size() * sizeof(_VXL_VECTOR)), 0);
    // Every near corner is a corner of the box's top moved by the track.
    for (size_t k = 0; k < plain.size(); k += 4) {
        EXPECT_FLOAT_EQ(std::fabs(plain[k].x - 0.5f), 1.0f);
        EXPECT_FLOAT_EQ(std::fabs(plain[k].y + 0.25f), 1.0f);
    }
    gl.Disable(GL_STENCIL_TEST);
}

} // namespace
