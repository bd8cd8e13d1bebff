// The further render variants on a real offscreen context: flare probe and
// sprites, picking, the mirrored render, the scaled render and the render
// through another scene's camera, silhouette and wireframe draws, name-based
// visibility, the camera-only set-ups and the camera checks.
#include "render_scenes.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace rs = render_scenes;

namespace {

constexpr int W = 256, H = 192;
constexpr const char* CAMERA_UPPER =
    "VEXEL: Scene not renderable without camera animation target and position track\n";
constexpr const char* CAMERA_MIXED =
    "Vexel: Scene not renderable without camera animation target and position track\n";

// Colours within 2 unless a test says otherwise.
void expect_rgb(const std::array<int, 4>& got, std::array<int, 3> want, const std::string& what,
                int tolerance = 2) {
    test_expect_rgb(got, want, tolerance, what);
}

class VariantTest : public ::testing::Test {
  protected:
    _VXL_SCENE scene{};

    void SetUp() override {
        test_start_gl(W, H);
        vxl_engine_reset();
        gl.Viewport(0, 0, W, H);
        gl.Disable(GL_STENCIL_TEST);
        gl.Disable(GL_LIGHTING);
        gl.DepthFunc(GL_LESS);
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    void TearDown() override { vxl_discard_scene(scene); }

    // Object i gets the mesh and material i; the camera looks from
    // (0, -10, 0) at the origin.
    void objects(const std::vector<rs::Mesh>& meshes) {
        const int n = int(meshes.size());
        rs::begin(scene, n, n, {0, -10, 0}, {0, 0, 0});
        for (int i = 0; i < n; ++i) {
            rs::set_mesh(scene.objects[i], meshes[i]);
            scene.objects[i].material = i;
        }
    }
    // Where a world point lands with the current matrices: column and row
    // from the bottom.
    std::array<int, 2> on_screen(const _VXL_VECTOR& p) {
        std::array<int, 2> xy{};
        rs::Screen::current(W, H).pixel(p, xy[0], xy[1]);
        return xy;
    }
    std::array<int, 4> pixel_of(const _VXL_VECTOR& p) {
        const auto xy = on_screen(p);
        return test_pixel(xy[0], xy[1]);
    }
};

// A small quad around `centre` in the plane y = centre.y, facing the camera.
rs::Mesh quad_at(const _VXL_VECTOR& c, float half = 0.3f) {
    return rs::quad_xz(c.x - half, c.x + half, c.z - half, c.z + half, c.y);
}

TEST_F(VariantTest, FlareProbeSeesUnhiddenFlaresAndHidesThemAsMeshes) {
    // An occluder on the right; one flare beside it, one behind it. The
    // open flare's mesh and pivot sit one unit to the left of where its
    // position track moves them. The camera looks slightly down (a camera
    // along the Y axis has no sprite basis).
    const _VXL_VECTOR open{-2, 2, 0}, hidden{2, 2, 0}, stored{-3, 2, 0};
    objects({rs::quad_xz(0.5f, 3.5f, -1.5f, 1.5f), quad_at(stored), quad_at(hidden)});
    scene.camera_pos_keys[0] = {0, 0, -10, 1};
    scene.materials[0].ambient = {0, 0, 1};
    for (int i : {1, 2}) {
        scene.objects[i].name.set("flare");
        scene.materials[i].flaresize = 0.5f;
        scene.materials[i].ambient = {1, 0.5f, 0.25f};
        scene.materials[i].textured = 1;
        scene.materials[i].texture_id = int32_t(rs::make_texture(1, 1, {255, 255, 255, 255}));
    }
    scene.objects[1].pivot = stored;
    rs::set_offset(scene.objects[1], {1, 0, 0});
    scene.objects[2].pivot = hidden;
    vxl_prepare_scene(scene);

    vxl_flare_probe(scene, 0);
    const _VXL_RGB& seen = scene.objects[1].flare_color;
    EXPECT_NEAR(seen.r, 1.0f, 0.01f);
    EXPECT_NEAR(seen.g, 0.5f, 0.01f);
    EXPECT_NEAR(seen.b, 0.25f, 0.01f);
    const _VXL_RGB& dark = scene.objects[2].flare_color;
    EXPECT_EQ(dark.r + dark.g + dark.b, 0.0f);
    expect_rgb(pixel_of(hidden), {0, 0, 0}, "the occluder is drawn black");
    EXPECT_FALSE(scene.objects[1].visible);
    EXPECT_FALSE(scene.objects[2].visible);
    EXPECT_TRUE(scene.objects[0].visible);

    // Later renders leave the flares' meshes out; the sprites add the open
    // flare's colour and nothing over the hidden one.
    vxl_clear_frame();
    vxl_render_scene(scene, 0);
    expect_rgb(pixel_of(open), {0, 0, 0}, "flare mesh not drawn");
    vxl_flare_sprites(scene, 0);
    expect_rgb(pixel_of(open), {255, 128, 64}, "open flare sprite");
    expect_rgb(pixel_of(hidden), {0, 0, 255}, "hidden flare adds nothing");

    // Shown again by name, the meshes draw.
    vxl_show_objects(scene, "flare");
    vxl_clear_frame();
    vxl_render_scene(scene, 0);
    expect_rgb(pixel_of(open), {255, 128, 64}, "flare mesh shown again");
    vxl_hide_objects(scene, "flare");
    EXPECT_FALSE(scene.objects[1].visible || scene.objects[2].visible);
}

TEST_F(VariantTest, FlareProbeSetsTheStateItsColoursDependOn) {
    // One open flare, one behind an occluder: the colours a probe reads
    // from a clean state are the ones it reads after state that an earlier
    // render left behind (lighting on, another depth function).
    const _VXL_VECTOR open{-2, 2, 0}, hidden{2, 2, 0};
    objects({rs::quad_xz(0.5f, 3.5f, -1.5f, 1.5f), quad_at(open), quad_at(hidden)});
    scene.camera_pos_keys[0] = {0, 0, -10, 1};
    scene.materials[0].ambient = {0, 0, 1};
    for (int i : {1, 2}) {
        scene.materials[i].flaresize = 0.5f;
        scene.materials[i].ambient = {1, 0.5f, 0.25f};
        scene.objects[i].pivot = i == 1 ? open : hidden;
    }
    vxl_prepare_scene(scene);

    const auto probe = [&] {
        vxl_clear_frame();
        vxl_flare_probe(scene, 0);
        return std::array<_VXL_RGB, 2>{scene.objects[1].flare_color, scene.objects[2].flare_color};
    };
    const std::array<_VXL_RGB, 2> clean = probe();
    ASSERT_NEAR(clean[0].g, 0.5f, 0.01f) << "the open flare is seen";
    ASSERT_EQ(clean[1].r + clean[1].g + clean[1].b, 0.0f) << "the hidden one is not";

    const struct {
        const char* name;
        std::function<void()> leave_state;
    } cases[] = {
        {"lighting left on",
         [] {
             gl.Enable(GL_LIGHTING);
             gl.Enable(GL_LIGHT0);
         }},
        {"depth function left at greater", [] { gl.DepthFunc(GL_GREATER); }},
        {"a render whose last material is lit with depth function greater",
         [&] {
             scene.materials[0].receivelight = 1;
             scene.materials[0].depthfunc = 3;
             scene.lights[0].enabled = 1;
             scene.lights[0].diffuse = {1, 1, 1};
             vxl_render_scene(scene, 0);
             scene.materials[0].receivelight = 0;
             scene.materials[0].depthfunc = 0;
             scene.lights[0].enabled = 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxl_clear_frame();
        c.leave_state();
        const std::array<_VXL_RGB, 2> got = probe();
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(got[k].r, clean[k].r, 0.01f) << "flare " << k;
            EXPECT_NEAR(got[k].g, clean[k].g, 0.01f) << "flare " << k;
            EXPECT_NEAR(got[k].b, clean[k].b, 0.01f) << "flare " << k;
        }
        gl.Disable(GL_LIGHTING);
        gl.Disable(GL_LIGHT0);
        gl.DepthFunc(GL_LESS);
        gl.Enable(GL_DEPTH_TEST);
    }
}

TEST_F(VariantTest, PassLoopsVisitEachObjectOnceWhateverItsPassNumber) {
    // One quad on the highest pass number there is, one on pass 0 beside
    // it, one that is never drawn: every pass loop examines the two drawn
    // ones once and draws the high one.
    objects({quad_at({0, 0, 0}, 1), quad_at({-2.5f, 0, 0}, 0.5f), quad_at({2.5f, 0, 0}, 0.5f)});
    scene.objects[0].passno = 2147483647;
    scene.objects[2].passno = -2147483647 - 1;
    scene.materials[0].ambient = {1, 0, 0};
    vxl_prepare_scene(scene);
    vxl_render_scene(scene, 0); // for the matrices of on_screen
    const auto centre = on_screen({0, 0, 0});
    vxl_engine().pick_x = centre[0];
    vxl_engine().pick_y = H - 1 - centre[1];
    _VXL_SCENE& lens = scene;
    const struct {
        const char* name;
        std::function<void()> run;
        bool draws; // false: picking, which draws nothing
    } loops[] = {
        {"standard render", [&] { vxl_render_scene(scene, 0); }, true},
        {"base render", [&] { vxl_render_scene_base(scene, 0); }, true},
        {"scaled render", [&] { vxl_render_scene_scaled(scene, 0); }, true},
        {"render with a camera", [&] { vxl_render_scene_with_camera(scene, lens, 0, 0); }, true},
        {"pick", [&] { EXPECT_EQ(vxl_pick_object(scene, 0), 1); }, false},
    };
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.name);
        vxl_clear_frame();
        const int64_t before = vxl_engine().pass_entries_visited;
        loop.run();
        EXPECT_EQ(vxl_engine().pass_entries_visited - before, 2);
        if (loop.draws) expect_rgb(pixel_of({0, 0, 0}), {255, 0, 0}, "the pass 2147483647 quad");
    }
}

TEST_F(VariantTest, PickReturnsTheNearestObjectNumberUnderThePoint) {
    // Left: object 1 in front of object 2; middle: object 2 alone; right:
    // object 3 in front of object 2 (which comes earlier in the array).
    objects({rs::quad_xz(-3, -1, -1, 1), rs::quad_xz(-3, 3, -1, 1, 3), rs::quad_xz(1, 3, -1, 1)});
    vxl_prepare_scene(scene);
    vxl_render_scene(scene, 0); // for the matrices of on_screen
    struct Case {
        _VXL_VECTOR at;
        int32_t picked;
    };
    const Case cases[] = {{{-2, 0, 0}, 1}, {{0, 3, 0}, 2}, {{2, 0, 0}, 3}, {{0, 0, 3}, 0}};
    std::vector<std::array<int, 2>> points; // before picking changes the matrices
    for (const Case& c : cases)
        points.push_back(on_screen(c.at));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const auto xy = points[k];
        vxl_engine().pick_x = xy[0];
        vxl_engine().pick_y = H - 1 - xy[1]; // counted from the top
        EXPECT_EQ(vxl_pick_object(scene, 0), c.picked) << "at x " << c.at.x << " z " << c.at.z;
        GLint mode = 0;
        gl.GetIntegerv(GL_RENDER_MODE, &mode);
        EXPECT_EQ(mode, GL_RENDER);
    }
}

TEST_F(VariantTest, FindObjectReturnsTheLastOfAName) {
    objects({rs::quad_xz(-1, 1, -1, 1), rs::quad_xz(-1, 1, -1, 1), rs::quad_xz(-1, 1, -1, 1)});
    scene.objects[0].name.set("lamp");
    scene.objects[1].name.set("lamp");
    scene.objects[2].name.set("lamp post");
    EXPECT_EQ(vxl_find_object(scene, "lamp"), 1);
    EXPECT_EQ(vxl_find_object(scene, "lamp post"), 2);
    EXPECT_EQ(vxl_find_object(scene, "lam"), VXL_NO_OBJECT);
    EXPECT_EQ(VXL_NO_OBJECT, 65535);

    vxl_hide_objects(scene, "lamp");
    EXPECT_FALSE(scene.objects[0].visible || scene.objects[1].visible);
    EXPECT_TRUE(scene.objects[2].visible);
    vxl_show_objects(scene, "lamp");
    EXPECT_TRUE(scene.objects[0].visible && scene.objects[1].visible);
}

TEST_F(VariantTest, MirroredRenderDrawsTheReflectionUnderTheMirror) {
    // A red box above a dim blue floor at z = 0 (the mirror, object 0),
    // seen from above. The set-up scales the projection by 0.00001, which
    // moves the lens planes 100 000 times farther out: near and far below
    // give 1 and 1000 world units.
    rs::begin(scene, 2, 2, {0, -12, 6}, {0, 0, 0});
    rs::set_mesh(scene.objects[0], rs::grid_xy(-6, 6, -6, 6, 0, 2));
    rs::set_mesh(scene.objects[1], rs::box({-1, -1, 1}, {1, 1, 2}));
    scene.objects[1].material = 1;
    scene.materials[0].ambient = {0, 0, 0.5f};
    scene.materials[1].ambient = {1, 0, 0};
    scene.cameranear = 0.00001f;
    scene.camerafar = 0.01f;
    vxl_prepare_scene(scene);

    vxl_render_mirrored(scene, 0, 0, 1, 1, -1);
    // The two projection scales cancel: the matrices now show the world.
    expect_rgb(pixel_of({0, -1, -1.5f}), {255, 0, 128}, "reflection under the floor");
    expect_rgb(pixel_of({0, -1, 1.5f}), {255, 0, 0}, "the box itself");
    expect_rgb(pixel_of({4, -1, 0}), {0, 0, 128}, "floor without reflection");
    GLint mode = 0;
    gl.GetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_FALSE(gl.IsEnabled(GL_BLEND));
}

TEST_F(VariantTest, ScaledRenderScalesTheProjectionAndKeepsTheDepthFunction) {
    // Two quads, the far one drawn last: with depth function "always"
    // left in force it covers the near one.
    objects({rs::quad_xz(-1, 1, -1, 1), rs::quad_xz(-1, 1, -1, 1, 2)});
    scene.materials[0].ambient = {1, 0, 0};
    scene.materials[1].ambient = {0, 1, 0};
    scene.materials[1].depthfunc = 1;
    scene.objects[1].passno = 1;
    vxl_prepare_scene(scene);

    struct Case {
        float scale;
        std::array<int, 3> centre;
    };
    // 0.5 only moves the lens planes; 0.02 puts the near plane at 25,
    // beyond both quads.
    for (const Case& c : {Case{0.5f, {0, 255, 0}}, Case{0.02f, {0, 0, 0}}}) {
        vxl_clear_frame();
        gl.DepthFunc(GL_ALWAYS);
        vxl_engine().projection_scale = c.scale;
        vxl_render_scene_scaled(scene, 0);
        expect_rgb(test_pixel(W / 2, H / 2), c.centre, "scale " + std::to_string(c.scale));
        GLint func = 0;
        gl.GetIntegerv(GL_DEPTH_FUNC, &func);
        EXPECT_EQ(func, GL_ALWAYS);
    }
}

TEST_F(VariantTest, RenderWithCameraUsesTheOtherScenesCameraAndGlobalScale) {
    objects({rs::quad_xz(-1, 1, -1, 1)});
    // The drawn scene's own camera looks away from the quad.
    scene.camera_target_keys[0] = {0, 0, -20, 0};
    vxl_prepare_scene(scene);
    _VXL_SCENE lens{};
    rs::begin(lens, 0, 0, {0, -10, 0}, {0, 0, 0});
    vxl_engine().global_scale = {2, 2, 2};

    vxl_render_scene_with_camera(scene, lens, 0, 0);
    EXPECT_EQ(vxl_engine().camera_eye.y, -10.0f);
    EXPECT_EQ(vxl_engine().camera_target.y, 0.0f);
    // The quad is scaled once after the look-at and once by its placement.
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    glu.LookAt(0, -10, 0, 0, 0, 0, 0, 0, 1);
    expect_rgb(pixel_of({0, 0, 0}), {255, 255, 255}, "centre");
    expect_rgb(pixel_of({3.5f, 0, 0}), {255, 255, 255}, "four times the size");
    expect_rgb(pixel_of({4.5f, 0, 0}), {0, 0, 0}, "not five times");
    vxl_discard_scene(lens);
}

TEST_F(VariantTest, SilhouetteAndWireDraws) {
    objects({rs::quad_xz(-1, 1, -1, 1)});
    // Strip of the first triangle only: the lower right half of the quad.
    const std::vector<uint16_t> strip{0, 1, 2};
    scene.objects[0].strip_indices = rs::copy_block(strip, "triangle strip");
    scene.objects[0].strip_count = 3;
    rs::set_offset(scene.objects[0], {1, 0, 0});
    vxl_prepare_scene(scene);
    vxl_render_scene(scene, 0); // for the matrices

    struct Case {
        uint8_t rendermode;
        bool upper_left_black;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}}) {
        gl.ClearColor(1, 1, 1, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.objects[0].rendermode = c.rendermode;
        vxl_draw_object_silhouette(scene, 0, 0);
        const std::string what = "rendermode " + std::to_string(c.rendermode);
        expect_rgb(pixel_of({1.5f, 0, -0.5f}), {0, 0, 0}, what + " lower right");
        expect_rgb(pixel_of({0.5f, 0, 0.5f}),
                   c.upper_left_black ? std::array{0, 0, 0} : std::array{255, 255, 255},
                   what + " upper left");
        expect_rgb(pixel_of({-0.5f, 0, 0}), {255, 255, 255}, what + " left of the moved quad");
    }

    vxl_clear_frame();
    gl.DepthFunc(GL_ALWAYS);
    vxl_draw_object_wire(scene, 0, 0, 0.5f);
    expect_rgb(pixel_of({1, 0, 0}), {128, 128, 128}, "diagonal edge through the centre");
    expect_rgb(pixel_of({1.5f, 0, -0.5f}), {0, 0, 0}, "inside a face");
    GLint func = 0;
    gl.GetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_LESS);

    gl.DepthFunc(GL_ALWAYS);
    vxl_draw_object_wire(scene, 7, 0, 0.5f); // out of range: state only
    gl.GetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_LESS);
}

TEST_F(VariantTest, CameraChecksLogTheirFormAndStop) {
    objects({rs::quad_xz(-1, 1, -1, 1)});
    vxl_prepare_scene(scene);
    scene.camera_pos_count = 0;
    vxl_engine().pick_x = W / 2;
    vxl_engine().pick_y = H / 2;
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    const Case cases[] = {
        {"scaled", [&] { vxl_render_scene_scaled(scene, 0); }, CAMERA_UPPER},
        {"with camera", [&] { vxl_render_scene_with_camera(scene, scene, 0, 0); }, CAMERA_UPPER},
        {"flare probe", [&] { vxl_flare_probe(scene, 0); }, CAMERA_UPPER},
        {"pick", [&] { EXPECT_EQ(vxl_pick_object(scene, 0), 0); }, CAMERA_UPPER},
        {"camera setup", [&] { vxl_camera_setup(scene, 0); }, CAMERA_MIXED},
        {"mirrored", [&] { vxl_render_mirrored(scene, 0, 0, 1, 1, -1); }, CAMERA_MIXED},
    };
    for (const Case& c : cases) {
        gl.MatrixMode(GL_PROJECTION);
        gl.LoadIdentity();
        LogCapture log;
        c.run();
        EXPECT_EQ(log.text(), c.message) << c.name;
        expect_rgb(test_pixel(W / 2, H / 2), {0, 0, 0}, c.name);
        float m[16];
        gl.GetFloatv(GL_PROJECTION_MATRIX, m);
        EXPECT_EQ(m[0], 1.0f) << c.name << ": projection untouched";
    }

    // The explicit set-up logs the same line and sets the camera anyway.
    LogCapture log;
    vxl_camera_setup_explicit(scene, {0, -10, 0}, {0, 0, 0});
    EXPECT_EQ(log.text(), CAMERA_MIXED);
    GLint mode = 0;
    gl.GetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);
    // The quad at the origin sits in the middle of the set-up's view.
    gl.MatrixMode(GL_MODELVIEW);
    const auto centre = on_screen({0, 0, 0}), right = on_screen({1, 0, 0});
    EXPECT_NEAR(centre[0], W / 2, 1);
    EXPECT_NEAR(centre[1], H / 2, 1);
    EXPECT_GT(right[0], W / 2 + 10);
}

TEST_F(VariantTest, ClearFrameAndGlobalOffset) {
    gl.ClearColor(1, 1, 1, 1);
    gl.ClearStencil(0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.StencilMask(0xff);
    gl.ClearStencil(5);
    gl.Clear(GL_STENCIL_BUFFER_BIT);
    gl.ClearStencil(0);
    vxl_clear_frame();
    EXPECT_EQ(test_pixel(3, 4), (std::array{0, 0, 0, 0}));
    GLubyte stencil = 9;
    gl.ReadPixels(3, 4, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(stencil, 0);

    vxl_set_global_offset(1, -2, 3);
    const _VXL_VECTOR& o = vxl_engine().global_offset;
    EXPECT_EQ((std::array{o.x, o.y, o.z}), (std::array{1.0f, -2.0f, 3.0f}));
}

} // namespace
