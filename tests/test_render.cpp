// Scene rendering on a real offscreen context: pass order, material state,
// fog, texture scrolling, the environment-map pass, lighting, distance
// culling, the camera check, the projection and the base render's draw.
#include "render_scenes.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>

namespace rs = render_scenes;

namespace {

// 256 by 192 is a 4:3 shape, the same as the projection under default settings, so a square in the
// scene stays square in pixels.
constexpr int W = 256, H = 192;

GLint get_int(GLenum name) {
    GLint v = 0;
    gl.GetIntegerv(name, &v);
    return v;
}
// A float query can write up to sixteen values, as for a matrix, so the buffer has room for the
// largest; only the first is returned. Vector states such as the fog colour are read directly by
// the tests instead.
float get_float(GLenum name) {
    float v[16] = {};
    gl.GetFloatv(name, v);
    return v[0];
}

// Gives each test an empty scene and a known GL state. The order of a test is to build with
// quads(), change objects and materials, call vxl_prepare_scene, render, then read pixels or GL
// state. Tests that loop over cases discard the scene at the end of each round and build it again.
class RenderTest : public ::testing::Test {
  protected:
    _VXL_SCENE scene{};

    void SetUp() override {
        // The context has to exist before any call through gl below.
        test_start_gl(W, H);
        // Several tests read objects_drawn after their first render without clearing it, so they
        // depend on this reset.
        vxl_engine_reset();
        // Default settings again: a test may leave its own behind, as the texture scrolling test
        // does with anisotropic filtering off.
        vxl_configure({});
        gl.Viewport(0, 0, W, H);
        gl.Disable(GL_STENCIL_TEST);
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // Also runs after tests whose loop has already discarded the scene, so a second discard of the
    // same scene has to be harmless.
    void TearDown() override { vxl_discard_scene(scene); }

    // `objects` unit quads facing a camera at (0, -10, 0), one material
    // each.
    void quads(int objects) {
        // The quads lie in the plane y = 0, 10 units from the eye. With a vertical scale of
        // 1/tan(0.4), about 2.37, a half size of 1 becomes 0.237 of the half height of 96, about
        // 23 pixels, so every quad covers the centre pixel.
        rs::begin(scene, objects, objects, {0, -10, 0}, {0, 0, 0});
        for (int i = 0; i < objects; ++i) {
            rs::set_mesh(scene.objects[i], rs::quad_xz(-1, 1, -1, 1));
            // A material per object lets a test give each quad its own colour and state through
            // the same index.
            scene.objects[i].material = i;
        }
    }
    void centre_is(std::array<int, 3> rgb, const std::string& what, int tolerance = 2) {
        test_expect_rgb(test_pixel(W / 2, H / 2), rgb, tolerance, what);
    }
};

TEST_F(RenderTest, PassesRunFromZeroToMaxPassnoAndSkipOthers) {
    // Half-transparent quads over each other: the last drawn weighs 1/2,
    // the one before 1/4, the first 1/8, so the colour tells the order.
    quads(5);
    const int pass[5] = {2, 1, 0, 3, -1};
    // The two objects that must be skipped are white, so drawing either would raise all three
    // channels at once.
    const _VXL_RGB colour[5] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 1, 1}, {1, 1, 1}};
    for (int i = 0; i < 5; ++i) {
        scene.objects[i].passno = pass[i];
        _VXL_MATERIAL& m = scene.materials[i];
        m.ambient = colour[i];
        m.constantalpha = 0.5f;
        m.blend = 2;
        // Depth test and depth writes are both off; the quads share one plane, and the blend
        // weights count on none being rejected by depth.
        m.depthtest = 3;
    }
    vxl_prepare_scene(scene);
    // Set after the preparation, which works out max_passno from the objects and would otherwise
    // leave 3 here. With 2, the object in pass 3 is cut off.
    scene.max_passno = 2;
    vxl_render_scene(scene, 0);
    // green (pass 0), then blue (pass 1), then red (pass 2)
    centre_is({128, 32, 64}, "pass order");
    EXPECT_EQ(vxl_engine().objects_drawn, 3);
    // Three quads of two triangles each.
    EXPECT_EQ(vxl_engine().faces_drawn, 6);
}

// Opaque quads over each other with the depth test off: the last one drawn
// shows. Hiding the one that shows, again and again, reads the whole draw
// order back from the frame.
TEST_F(RenderTest, PassesAscendWhateverTheirNumbersAndKeepIndexOrderInside) {
    // Two pairs share a pass number to show the order inside a pass, and one number is negative.
    // The largest 32-bit value would make a loop counting through every pass number run two
    // billion times, or overflow when stepping past it.
    const int32_t pass[7] = {5, 2147483647, 0, 5, -3, 1000000, 0};
    quads(7);
    for (int i = 0; i < 7; ++i) {
        _VXL_OBJECT& o = scene.objects[i];
        // The configuration text further down finds the objects by these names.
        o.name.set("q" + std::to_string(i));
        o.passno = pass[i];
        o.visible = 1;
        // Starts at 1 because code 0 is black, the cleared frame. Object 4 gets code 5, bits 1 and
        // 4, so red and blue; reading that colour back gives 5 again, and 5 - 1 is the index.
        const int code = i + 1; // a colour of its own: bits red, green, blue
        scene.materials[i].ambient = {float(code & 1), float(code >> 1 & 1), float(code >> 2 & 1)};
        scene.materials[i].depthtest = 3;
    }
    vxl_prepare_scene(scene);
    EXPECT_EQ(scene.max_passno, 2147483647);

    // Indices in the order they are drawn, read from the frame.
    const auto drawn_order = [&] {
        // The visible flags are saved because the loop below hides objects one by one; they are
        // put back so that later renders and counts see every object.
        std::vector<vxl_flag> was(7);
        for (int i = 0; i < 7; ++i)
            was[size_t(i)] = scene.objects[i].visible;
        std::vector<int> last_first;
        // Each round draws the scene, takes the object on top and hides it, so the one drawn just
        // before it shows in the next round. The list therefore grows from last drawn to first.
        for (;;) {
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            vxl_render_scene(scene, 0);
            const auto px = test_pixel(W / 2, H / 2);
            const int code = (px[0] > 127) + 2 * (px[1] > 127) + 4 * (px[2] > 127);
            // Black means nothing is left to draw. The size limit ends the loop if hiding an
            // object has no effect and the same colour keeps coming back.
            if (code == 0 || last_first.size() > 7) break;
            last_first.push_back(code - 1);
            scene.objects[code - 1].visible = 0;
        }
        for (int i = 0; i < 7; ++i)
            scene.objects[i].visible = was[size_t(i)];
        return std::vector<int>(last_first.rbegin(), last_first.rend());
    };
    // Pass 0 holds 2 and 6, pass 5 holds 0 and 3, then come 5 in pass 1000000 and 1 in the largest
    // pass. Object 4, with pass -3, never shows.
    EXPECT_EQ(drawn_order(), (std::vector<int>{2, 6, 0, 3, 5, 1}));

    // One visit per object with a pass number of 0 or more, per render.
    vxl_engine().objects_drawn = 0;
    // The counter has been adding up over the renders inside drawn_order, so only the difference
    // across one render is checked.
    const int64_t before = vxl_engine().pass_entries_visited;
    vxl_render_scene(scene, 0);
    // Seven objects less the one with a negative pass. The work follows the number of objects, not
    // the size of the pass numbers.
    EXPECT_EQ(vxl_engine().pass_entries_visited - before, 6);
    EXPECT_EQ(vxl_engine().objects_drawn, 6);

    // Objects above max_passno stay undrawn.
    scene.max_passno = 1000000;
    EXPECT_EQ(drawn_order(), (std::vector<int>{2, 6, 0, 3, 5}));

    // Pass numbers changed through the configuration text take effect.
    LoadError error;
    // No new preparation follows, so applying the text must itself bring the draw order up to
    // date. Object 4 joins in pass 6, object 6 moves from pass 0 to 7, after the pair in pass 5,
    // and object 1 drops out.
    ASSERT_TRUE(vxl_apply_config(
        scene, "object(q6).passno=7\r\nobject(q4).passno=6\r\nobject(q1).passno=-1\r\n", &error))
        << error.message();
    EXPECT_EQ(scene.max_passno, 1000000);
    EXPECT_EQ(drawn_order(), (std::vector<int>{2, 0, 3, 4, 6, 5}));
}

// Calls the state function directly, without a scene. Before each code the GL state is set to a
// known value, so a code that should write nothing can be told from one that writes.
TEST_F(RenderTest, MaterialCodesSetTheirGlState) {
    _VXL_MATERIAL m{};
    struct Blend {
        uint8_t code;
        bool on;
        GLint src, dst;
    };
    // Code 0 only switches blending off; the source and destination factors stay as they were.
    // Code 5 stands for unknown codes and changes neither the switch nor the factors.
    const Blend blends[] = {{0, false, GL_DST_COLOR, GL_ZERO},
                            {1, true, GL_ONE, GL_ONE},
                            {2, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                            {3, true, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
                            {4, true, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
                            {5, true, GL_DST_COLOR, GL_ZERO}}; // other: left as it was
    for (const Blend& b : blends) {
        gl.Enable(GL_BLEND);
        // None of the codes 1 to 4 sets this pair of factors, so finding it afterwards means that
        // they were not touched.
        gl.BlendFunc(GL_DST_COLOR, GL_ZERO);
        m.blend = b.code;
        vxl_set_material_state(m);
        EXPECT_EQ(gl.IsEnabled(GL_BLEND), b.on) << "blend " << int(b.code);
        EXPECT_EQ(get_int(GL_BLEND_SRC), b.src) << "blend " << int(b.code);
        EXPECT_EQ(get_int(GL_BLEND_DST), b.dst) << "blend " << int(b.code);
    }

    struct Depth {
        uint8_t code;
        bool writes, test;
    };
    const Depth depths[] = {
        {0, true, true}, {1, false, true}, {2, true, false}, {3, false, false}, {4, false, true}};
    for (const Depth& d : depths) {
        gl.DepthMask(GL_FALSE); // code 4: left as it was
        gl.Enable(GL_DEPTH_TEST);
        m.depthtest = d.code;
        vxl_set_material_state(m);
        GLboolean writes = 0;
        gl.GetBooleanv(GL_DEPTH_WRITEMASK, &writes);
        EXPECT_EQ(bool(writes), d.writes) << "depthtest " << int(d.code);
        EXPECT_EQ(bool(gl.IsEnabled(GL_DEPTH_TEST)), d.test) << "depthtest " << int(d.code);
    }

    // Codes 5 and 6 are outside the known range and fall back to GL_LESS.
    const GLint funcs[] = {GL_LESS, GL_LEQUAL, GL_EQUAL, GL_GREATER, GL_GEQUAL, GL_LESS, GL_LESS};
    for (int code = 0; code < 7; ++code) {
        // GL_ALWAYS is not among the expected results, so every code has to set the function, the
        // fallback included.
        gl.DepthFunc(GL_ALWAYS);
        m.depthfunc = uint8_t(code);
        vxl_set_material_state(m);
        EXPECT_EQ(get_int(GL_DEPTH_FUNC), funcs[code]) << "depthfunc " << code;
    }

    m.alphatest = 0.5f;
    vxl_set_material_state(m);
    EXPECT_TRUE(gl.IsEnabled(GL_ALPHA_TEST));
    EXPECT_EQ(get_int(GL_ALPHA_TEST_FUNC), GL_GREATER);
    EXPECT_FLOAT_EQ(get_float(GL_ALPHA_TEST_REF), 0.5f);
    // A reference of 0 means no alpha test at all, not a test against 0.
    m.alphatest = 0;
    vxl_set_material_state(m);
    EXPECT_FALSE(gl.IsEnabled(GL_ALPHA_TEST));
}

TEST_F(RenderTest, AlphaTestDiscardsUpToTheReference) {
    const struct {
        float alpha;
        // The test passes only alpha greater than the reference, so exactly 0.5 is discarded.
        // Blending is not asked for, so a quad that passes shows at full white whatever its alpha.
        bool drawn;
    } cases[] = {{0.5f, false}, {0.45f, false}, {0.52f, true}};
    for (const auto& c : cases) {
        quads(1);
        scene.materials[0].alphatest = 0.5f;
        scene.materials[0].constantalpha = c.alpha;
        vxl_prepare_scene(scene);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        vxl_render_scene(scene, 0);
        centre_is(c.drawn ? std::array<int, 3>{255, 255, 255} : std::array<int, 3>{0, 0, 0},
                  "alpha " + std::to_string(c.alpha));
        EXPECT_FALSE(gl.IsEnabled(GL_ALPHA_TEST)) << "the render ends with the test off";
        vxl_discard_scene(scene);
    }
}

TEST_F(RenderTest, FogModesIncludingTheUnknownOne) {
    const struct {
        uint8_t mode;
        // The mode before the draw differs from the expected one for modes 0 to 2, which proves
        // that they set it. Mode 3 is tried from two starting modes, because a fixed fallback
        // could match one of them by chance.
        GLint before, after;
    } cases[] = {{0, GL_EXP, GL_LINEAR},
                 {1, GL_LINEAR, GL_EXP},
                 {2, GL_LINEAR, GL_EXP2},
                 {3, GL_EXP, GL_EXP}, // previous mode stays
                 {3, GL_LINEAR, GL_LINEAR}};
    for (const auto& c : cases) {
        quads(1);
        scene.materials[0].ambient = {1, 0, 0};
        _VXL_OBJECT& o = scene.objects[0];
        o.fog_enabled = 1;
        o.fog_mode = c.mode;
        // At distance 10 the linear fog, which ends at 1, is complete, and the exponential one
        // leaves e to the power -10 of the object's colour, under one step of 255. All modes
        // therefore give pure green.
        o.fog = {1.0f, 0.0f, 1.0f}; // the quad, 10 away, is deep in the fog
        o.fog_color = {0, 1, 0, 0.5f};
        vxl_prepare_scene(scene);
        gl.Fogi(GL_FOG_MODE, c.before);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        vxl_render_scene(scene, 0);
        const std::string what = "fog_mode " + std::to_string(c.mode);
        EXPECT_EQ(get_int(GL_FOG_MODE), c.after) << what;
        EXPECT_FLOAT_EQ(get_float(GL_FOG_DENSITY), 1.0f) << what;
        EXPECT_FLOAT_EQ(get_float(GL_FOG_END), 1.0f) << what;
        float colour[4];
        gl.GetFloatv(GL_FOG_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[3], 0.5f) << what;
        EXPECT_FALSE(gl.IsEnabled(GL_FOG)) << what << ": fog is off after the draw";
        centre_is({0, 255, 0}, what);
        vxl_discard_scene(scene);
    }
    quads(1);
    scene.materials[0].ambient = {1, 0, 0};
    vxl_prepare_scene(scene);
    // Switched on by hand with the green fog of the last case still set. The object has no fog, so
    // the draw must turn it off or the quad would come out green.
    gl.Enable(GL_FOG);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    vxl_render_scene(scene, 0);
    centre_is({255, 0, 0}, "no fog");
}

TEST_F(RenderTest, UvScrollMovesCoordinatesBeforeTiling) {
    // Four texel columns: red, green, blue, white along u.
    const uint32_t texture = rs::make_texture(
        4, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    // Tiling before scrolling would give 2 * 0.05 + 0.25 = 0.35 in the first case, the green
    // column, so blue proves that the scroll is added first. The scroll of 0.00025 per unit of
    // time makes 0.25 at 1000.
    const struct {
        bool base;
        float t;
        std::array<int, 3> rgb;
    } cases[] = {
        {false, 1000, {0, 0, 255}}, // 2 * (0.05 + 0.25) = 0.6: blue
        {false, 0, {255, 0, 0}},    // 2 * 0.05 = 0.1: red
        {true, 1000, {255, 0, 0}},  // the base render does not scroll
    };
    // Anisotropic sampling would mix neighbouring texels.
    vxl_configure({.anisotropic_filtering = false});
    for (const auto& c : cases) {
        quads(1);
        _VXL_MATERIAL& m = scene.materials[0];
        m.textured = 1;
        m.texture_id = int32_t(texture);
        m.utile = 2;
        scene.objects[0].uv_scroll = {0.00025f, 0, 0};
        vxl_prepare_scene(scene);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (c.base)
            vxl_render_scene_base(scene, c.t);
        else
            vxl_render_scene(scene, c.t);
        int x, y;
        // The quad runs from -1 to 1 while u runs from 0 to 1, so x = -0.9 lies at 0.1 / 2 = 0.05.
        rs::Screen::current(W, H).pixel({-0.9f, 0, 0}, x, y); // u = 0.05
        test_expect_rgb(test_pixel(x, y), c.rgb, 1, c.base ? "base" : "t " + std::to_string(c.t));
        vxl_discard_scene(scene);
    }
}

TEST_F(RenderTest, EnvironmentMapPassAddsOrBlends) {
    // All texels are replaced by opaque blue below. With one colour throughout, the result does
    // not depend on where the generated coordinates fall.
    const uint32_t blue = rs::make_texture(2, 2, std::vector<uint8_t>(16, 0));
    gl.BindTexture(GL_TEXTURE_2D, blue);
    const std::vector<uint8_t> px = {0, 0, 255, 255, 0, 0, 255, 255,
                                     0, 0, 255, 255, 0, 0, 255, 255};
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    const struct {
        bool envmap, alpha_blend;
        float alpha;
        std::array<int, 3> rgb;
    } cases[] = {{false, false, 1, {255, 0, 0}},
                 {true, false, 1, {255, 0, 255}},
                 {true, true, 0.5f, {128, 0, 128}}};
    for (const auto& c : cases) {
        quads(1);
        _VXL_MATERIAL& m = scene.materials[0];
        m.ambient = {1, 0, 0};
        m.envmap = c.envmap;
        m.envmap_texture_id = int32_t(blue);
        m.envmap_color = {1, 1, 1};
        m.envmap_alpha = c.alpha;
        m.envmap_alpha_blend = c.alpha_blend;
        vxl_prepare_scene(scene);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        vxl_render_scene(scene, 0);
        centre_is(c.rgb, c.envmap ? "envmap" : "no envmap");
        if (c.envmap) {
            // The second pass draws the same surface at the same depth, which GL_LESS would
            // reject. Coordinate generation and blending must be off again afterwards, or they
            // would carry over into the next object drawn.
            EXPECT_EQ(get_int(GL_DEPTH_FUNC), GL_LEQUAL);
            EXPECT_FALSE(gl.IsEnabled(GL_TEXTURE_GEN_S));
            EXPECT_FALSE(gl.IsEnabled(GL_TEXTURE_GEN_T));
            EXPECT_FALSE(gl.IsEnabled(GL_BLEND));
        }
        vxl_discard_scene(scene);
    }
}

TEST_F(RenderTest, LightingIgnoresTheCurrentColour) {
    for (const bool lit : {true, false}) {
        quads(1);
        _VXL_MATERIAL& m = scene.materials[0];
        m.receivelight = lit;
        // If GL took material colours from the current colour, its default would replace ambient
        // and diffuse alike with red, and the green of the lit case would be lost.
        m.ambient = {1, 0, 0}; // also the current colour
        m.diffuse = {0, 1, 0};
        m.specular = {0, 0, 0};
        m.constantalpha = 0.25f;
        // The light stands at the eye and shines straight onto the quad, so the diffuse part has
        // its full weight at the centre.
        rs::light(scene, 0, {0, -10, 0}, {1, 1, 1});
        vxl_prepare_scene(scene);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        vxl_render_scene(scene, 0);
        const std::array<int, 4> p = test_pixel(W / 2, H / 2);
        if (lit) {
            // global ambient 0.2 x red, full diffuse green
            test_expect_rgb(p, {51, 255, 0}, 3, "lit");
        } else {
            test_expect_rgb(p, {255, 0, 0}, 1, "unlit");
        }
        // 0.25 * 255 is 63.75, rounded to 64. The value must be the same lit and unlit, although
        // GL takes it from the material in one case and from the current colour in the other.
        EXPECT_NEAR(p[3], 64, 1) << "alpha is constantalpha";
        vxl_discard_scene(scene);
    }
    EXPECT_TRUE(gl.IsEnabled(GL_LIGHT0));
    EXPECT_FALSE(gl.IsEnabled(GL_LIGHT1));
    float v[4];
    gl.GetLightfv(GL_LIGHT0, GL_SPOT_CUTOFF, v);
    // 180 degrees is GL's value for a light that shines in all directions rather than in a cone.
    EXPECT_FLOAT_EQ(v[0], 180.0f);
    gl.GetLightfv(GL_LIGHT0, GL_DIFFUSE, v);
    EXPECT_FLOAT_EQ(v[3], 1.0f);
}

TEST_F(RenderTest, DistanceCullingUsesTheStoredPivot) {
    // The pivot is 10 from the eye; the track moves the quad 3 closer.
    const struct {
        uint8_t mode;
        float view_distance;
        // The quad itself ends up 7 from the eye, so limits of 9.9 and 8 would let it through if
        // the moved position counted. A limit equal to the pivot's distance still draws, mode 0
        // ignores the limit and mode 2 draws at no distance.
        bool drawn;
    } cases[] = {{0, 1, true}, {1, 10, true}, {1, 9.9f, false}, {1, 8, false}, {2, 100, false}};
    for (const auto& c : cases) {
        quads(1);
        scene.objects[0].distance_mode = c.mode;
        rs::set_offset(scene.objects[0], {0, -3, 0});
        scene.view_distance = c.view_distance;
        vxl_prepare_scene(scene);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        vxl_engine().objects_drawn = 0;
        vxl_render_scene(scene, 0);
        const std::string what =
            "mode " + std::to_string(c.mode) + " distance " + std::to_string(c.view_distance);
        EXPECT_EQ(vxl_engine().objects_drawn, c.drawn ? 1 : 0) << what;
        centre_is(c.drawn ? std::array<int, 3>{255, 255, 255} : std::array<int, 3>{0, 0, 0}, what);
        vxl_discard_scene(scene);
    }
}

TEST_F(RenderTest, MissingCameraTrackLogsAndDrawsNothing) {
    quads(1);
    vxl_prepare_scene(scene);
    // Emptied only after the preparation, so it is the render's own check that has to catch it.
    scene.camera_target_count = 0;
    LogCapture log;
    vxl_render_scene(scene, 0);
    vxl_render_scene_base(scene, 0);
    EXPECT_NE(
        log.text().find(
            "VEXEL: Scene not renderable without camera animation target and position track\n"),
        std::string::npos);
    EXPECT_EQ(vxl_engine().objects_drawn, 0);
    centre_is({0, 0, 0}, "nothing drawn");
    // Put back so that TearDown discards the scene with the count its track was built with.
    scene.camera_target_count = 1;
}

TEST_F(RenderTest, ProjectionIsFourThirdsAndTheBaseRenderScalesIt) {
    quads(1);
    vxl_prepare_scene(scene);
    vxl_render_scene(scene, 0);
    const rs::Mat4 standard = rs::gl_matrix(GL_PROJECTION_MATRIX);
    // In GL's column order, elements 0 and 5 are the horizontal and vertical scales, and their
    // ratio is the aspect. 1 / tan(0.4) means a vertical angle of 0.8 radians from edge to edge.
    EXPECT_NEAR(standard.m[5] / standard.m[0], 4.0 / 3.0, 1e-6);
    EXPECT_NEAR(standard.m[5], 1.0 / std::tan(0.4), 1e-5);
    vxl_engine().projection_scale = 2.0f;
    vxl_render_scene_base(scene, 0);
    const rs::Mat4 base = rs::gl_matrix(GL_PROJECTION_MATRIX);
    // The scale acts on x, y and z alike, so the first three columns double and the fourth, which
    // holds element 14, does not.
    EXPECT_NEAR(base.m[5], 2 * standard.m[5], 1e-5);
    EXPECT_NEAR(base.m[10], 2 * standard.m[10], 1e-5);
    EXPECT_NEAR(base.m[11], 2 * standard.m[11], 1e-6);
    EXPECT_NEAR(base.m[14], standard.m[14], 1e-5) << "the translation column stays";
    // projection_scale is still 2 here, which makes this render the proof that the standard one
    // ignores it.
    vxl_render_scene(scene, 0);
    EXPECT_NEAR(rs::gl_matrix(GL_PROJECTION_MATRIX).m[5], standard.m[5], 1e-6)
        << "projection_scale is for the base render only";
}

TEST_F(RenderTest, ProjectionTakesTheAspectOfTheSettings) {
    quads(1);
    vxl_prepare_scene(scene);
    const vxl_settings saved = vxl_settings_in_use();
    for (const double aspect : {16.0 / 9.0, 16.0 / 10.0, 5.0 / 4.0, 4.0 / 3.0}) {
        // Each round starts from the saved settings, so only the aspect differs between rounds.
        vxl_settings chosen = saved;
        chosen.aspect = aspect;
        vxl_configure(chosen);
        vxl_render_scene(scene, 0);
        const rs::Mat4 standard = rs::gl_matrix(GL_PROJECTION_MATRIX);
        // The vertical angle stays; the horizontal one widens with the shape.
        EXPECT_NEAR(standard.m[5], 1.0 / std::tan(0.4), 1e-5) << aspect;
        // At 16:9 the horizontal scale is 2.37 / 1.78, about 1.33, against 1.77 at 4:3; a smaller
        // scale shows more to the sides.
        EXPECT_NEAR(standard.m[5] / standard.m[0], aspect, 1e-6) << aspect;
        vxl_render_scene_base(scene, 0);
        const rs::Mat4 base = rs::gl_matrix(GL_PROJECTION_MATRIX);
        EXPECT_NEAR(base.m[5] / base.m[0], aspect, 1e-5) << aspect << ": the base render too";
    }
    vxl_configure(saved);
}

// The context as a driver without the extension `name` would report it:
// the probe run again on the context's own list with that name taken out
// (nothing taken out for an empty name); the whole list is probed again at
// the end of the object's life.
class ProbedWithout {
  public:
    // The list and the formats are kept unchanged for the destructor; only the copy in `reported`
    // loses the name.
    explicit ProbedWithout(const std::string& name)
        : list_(reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS))) {
        GLint n = 0;
        gl.GetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &n);
        std::vector<GLint> codes(static_cast<size_t>(n));
        if (n > 0) gl.GetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, codes.data());
        formats_.assign(codes.begin(), codes.end());
        std::string reported = list_;
        // Removes every occurrence. An empty name needs the guard, because searching for it always
        // succeeds and erasing nothing would never end the loop.
        for (size_t at; !name.empty() && (at = reported.find(name)) != std::string::npos;)
            reported.erase(at, name.size());
        gl_probe_extension_string(reported.c_str(), formats_);
    }
    ~ProbedWithout() { gl_probe_extension_string(list_.c_str(), formats_); }
    // A copy would run the full probe again when it dies, possibly while the original still has
    // the extension hidden.
    ProbedWithout(const ProbedWithout&) = delete;
    ProbedWithout& operator=(const ProbedWithout&) = delete;

  private:
    // Members are built before the constructor's body and destroyed after the destructor's, so the
    // lines of both probes are caught.
    LogCapture log_; // the probe's lines stay out of the test's output
    std::string list_;
    std::vector<int32_t> formats_;
};

TEST_F(RenderTest, AnisotropyOnlyWhereTheExtensionIsAndTheSettingsAsk) {
    const uint32_t texture = rs::make_texture(2, 2, std::vector<uint8_t>(16, 255));
    const uint8_t has_extension = gl_ext.anisotropic;
    float max_anisotropy = 1;
    if (has_extension) gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
    // The filter is set only when all three agree: a standard render, the setting on and the
    // extension reported. Each other row breaks exactly one of these conditions.
    const struct {
        bool base, state, extension;
        bool set;
    } cases[] = {{false, true, true, true},
                 {true, true, true, false},
                 {false, false, true, false},
                 {false, true, false, false}};
    for (const auto& c : cases) {
        if (c.extension && !has_extension) continue; // nothing to observe on this driver
        quads(1);
        scene.materials[0].textured = 1;
        scene.materials[0].texture_id = int32_t(texture);
        vxl_prepare_scene(scene);
        gl.BindTexture(GL_TEXTURE_2D, texture);
        // The value belongs to the texture, which all cases share, so the maximum set in the first
        // case would otherwise still be there in the later ones.
        if (has_extension) gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
        vxl_configure({.anisotropic_filtering = c.state});
        {
            // Lives only for this block, so the full list is probed again before the checks below
            // read gl_ext and the texture.
            const ProbedWithout driver(c.extension ? "" : "GL_EXT_texture_filter_anisotropic");
            ASSERT_EQ(gl_ext.anisotropic, c.extension ? has_extension : 0);
            // Empties the error queue so that an error found later comes from the calls after this
            // point. Setting the filter on a driver that lacks the extension would raise one.
            while (gl.GetError() != GL_NO_ERROR) {
            }
            if (c.base)
                vxl_render_scene_base(scene, 0);
            else
                vxl_render_scene(scene, 0);
        }
        vxl_configure({});
        ASSERT_EQ(gl_ext.anisotropic, has_extension);
        EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
        if (has_extension) {
            float value = 0;
            gl.BindTexture(GL_TEXTURE_2D, texture);
            gl.GetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
            EXPECT_FLOAT_EQ(value, c.set ? max_anisotropy : 1.0f)
                << "base " << c.base << " state " << c.state << " extension " << c.extension;
        }
        vxl_discard_scene(scene);
    }
}

// GL state read after the render is that of object 1, the shadow receiver, as it is drawn last.
// Its material is dimmed by shadow_dim while its current colour is not.
TEST_F(RenderTest, BaseDrawDimsReceiversAndUsesVertexColours) {
    quads(2);
    scene.objects[1].receives_shadow = 1;
    for (int i = 0; i < 2; ++i) {
        _VXL_MATERIAL& m = scene.materials[i];
        m.ambient = {1, 0, 0};
        m.diffuse = {0.5f, 1, 0.25f};
        m.specular = {1, 1, 1};
        m.constantalpha = 0.75f;
    }
    scene.shadow_dim = 0.5f;
    // Object 0 carries blue vertex colours; object 1 sits to its right.
    _VXL_OBJECT& plain = scene.objects[0];
    plain.has_colors = 1;
    plain.vertex_colors = rs::copy_block(std::vector<_VXL_RGB>(4, {0, 0, 1}), "vertex color list");
    vxl_prepare_scene(scene);
    scene.objects[1].pivot = {0, 0, 0};
    // Moved 3 to the right, the receiver spans x from 2 to 4 and no longer overlaps the plain
    // quad, so each can be read at its own pixel.
    rs::set_offset(scene.objects[1], {3, 0, 0});

    vxl_render_scene_base(scene, 0);
    float v[4];
    gl.GetMaterialfv(GL_FRONT, GL_DIFFUSE, v);
    // Diffuse 0.5 times the dimming of 0.5; the green channel likewise goes from 1 to 0.5.
    EXPECT_FLOAT_EQ(v[0], 0.25f);
    EXPECT_FLOAT_EQ(v[1], 0.5f);
    EXPECT_FLOAT_EQ(v[3], 1.0f) << "alpha 1 in the base draw";
    gl.GetMaterialfv(GL_FRONT, GL_SPECULAR, v);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
    gl.GetMaterialfv(GL_FRONT, GL_AMBIENT, v);
    EXPECT_FLOAT_EQ(v[0], 1.0f) << "ambient is not dimmed";
    gl.GetFloatv(GL_CURRENT_COLOR, v);
    EXPECT_FLOAT_EQ(v[0], 0.5f) << "receiver: the undimmed diffuse colour";
    EXPECT_FLOAT_EQ(v[3], 0.75f);
    // Object 0 drew with a colour array and object 1 has none, so the array must be off again for
    // the receiver to take the current colour.
    EXPECT_FALSE(gl.IsEnabled(GL_COLOR_ARRAY));

    centre_is({0, 0, 255}, "vertex colours of the plain object");
    int x, y;
    rs::Screen::current(W, H).pixel({3, 0, 0}, x, y);
    // 0.5, 1 and 0.25 of 255. The dimmed colour would read about 64, 128, 32.
    test_expect_rgb(test_pixel(x, y), {128, 255, 64}, 1, "receiver: diffuse colour, lighting off");
    EXPECT_EQ(vxl_engine().objects_drawn, 2);
    EXPECT_EQ(vxl_engine().faces_drawn, 4);
}

TEST_F(RenderTest, ShineIsClampedToTheExponentsOpenGlTakes) {
    quads(1);
    vxl_prepare_scene(scene);
    const struct {
        int32_t shine;
        float exponent;
    } cases[] = {{0, 0},      {77, 77}, {128, 128},     {129, 128},
                 {1000, 128}, {-5, 0},  {INT32_MIN, 0}, {INT32_MAX, 128}};
    const struct {
        const char* name;
        void (*render)(const _VXL_SCENE&, float);
    } renders[] = {{"standard render", vxl_render_scene}, {"base render", vxl_render_scene_base}};
    for (const auto& r : renders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ", shine " + std::to_string(c.shine));
            scene.materials[0].shine = c.shine;
            // No case expects 10, so a call that GL refused would show up as this value.
            gl.Materialf(GL_FRONT_AND_BACK, GL_SHININESS, 10.0f); // the previous exponent
            while (gl.GetError() != GL_NO_ERROR) {
            }
            r.render(scene, 0);
            EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
            float v[4] = {};
            gl.GetMaterialfv(GL_FRONT, GL_SHININESS, v);
            EXPECT_EQ(v[0], c.exponent);
            gl.GetMaterialfv(GL_BACK, GL_SHININESS, v);
            EXPECT_EQ(v[0], c.exponent);
        }
    }
}

TEST_F(RenderTest, ObjectIndicesOutsideTheSceneDrawNothing) {
    quads(1);
    vxl_prepare_scene(scene);
    // A full render first, so that the single draws below run with the camera and projection
    // already set.
    vxl_render_scene(scene, 0);
    vxl_engine().objects_drawn = 0;
    // Index 1 is one past the end of a scene with one object. Both draw functions must check the
    // index before they look at the object.
    vxl_draw_object(scene, 1, 0);
    vxl_draw_object(scene, -1, 0);
    vxl_draw_object_base(scene, 7, 0);
    EXPECT_EQ(vxl_engine().objects_drawn, 0);
    // A valid index is counted, which shows that the zero above came from the index check and not
    // from draws that never count.
    vxl_draw_object(scene, 0, 0);
    EXPECT_EQ(vxl_engine().objects_drawn, 1);
}

} // namespace
