// Frame evaluation on a real offscreen context: every operator kind once
// against the pixels or GL state it leaves, key overlap and random values,
// and out-of-range indices skipped with one log line per operator. The
// projects, scenes and layer sets are written with the project's own
// writers into a temporary data folder and loaded by the real loader.
#include "render_scenes.h"
#include "support.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rs = render_scenes;

namespace {

// Tests build operators in memory, and the fixture's load() saves them as a project file and reads
// it back, so a frame runs on what the loader made of them. A frame is then rendered at a chosen
// time, and the test reads back pixels, GL state or the loaded project. GL state outlives a frame,
// so tests first set states that the operator has to change, and reset_state() gives a common
// start. The 256 x 192 screen is a quarter of the 1024 x 768 design units in both directions,
// which keeps expected positions whole: 64 units become 16 pixels.
constexpr int W = 256, H = 192;
constexpr double PI = 3.14159265358979323846;

using Op = ZepFile::Operator;

// A key with one value over [start, end].
ZEP_Key key(int32_t start, int32_t end, int32_t value) {
    return {start, end, 0, {}, value, value, value};
}

// An operator of `kind` with the parameter record of its kind.
template <typename P>
Op op(int32_t kind, int32_t target, const P& params, std::vector<ZEP_Key> keys,
      std::string label = "") {
    Op o;
    o.kind = kind;
    o.target = target;
    // The encoder is picked by the type of `params`, while `kind` is a separate argument. The
    // caller has to pair them, as nothing here compares the two.
    zep_params_encode(params, o.params);
    o.keys = std::move(keys);
    o.label = std::move(label);
    return o;
}

GLint get_int(GLenum name) {
    // GL writes as many integers as the queried name has, so the buffer has room for four-part
    // values although just the first is returned.
    GLint v[4] = {};
    gl.GetIntegerv(name, v);
    return v[0];
}

std::array<float, 4> get_floats(GLenum name) {
    // Sixteen slots leave room for a whole matrix. The four that are returned are enough for the
    // clear colour.
    float v[16] = {};
    gl.GetFloatv(name, v);
    return {v[0], v[1], v[2], v[3]};
}

// This leaves `texture` bound on the active unit. Tests that check which texture an operator left
// bound must do so before calling it, and fill_target and the grab test then go on working with
// the binding.
GLint tex_level(uint32_t texture, GLenum what) {
    gl.BindTexture(GL_TEXTURE_2D, texture);
    GLint v = 0;
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
}

// Fills render target r (at its current size) with one colour.
void fill_target(int r, std::array<uint8_t, 4> rgba) {
    // The size is read from GL and not taken from W and H, because a grab operator can give a
    // target another size.
    const GLint w = tex_level(rt.render_targets[r], GL_TEXTURE_WIDTH);
    const GLint h = tex_level(rt.render_targets[r], GL_TEXTURE_HEIGHT);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = rgba[i % 4];
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[r]);
    // Rows of RGBA bytes are a multiple of four long, so GL's default unpack alignment fits
    // whatever the width is.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
}

// A layer set file: one layer, its key count, blend 0, the given keys.
std::string layer_set(const std::string& name, const std::vector<std::string>& keys) {
    // The format is plain text with one entry per line. The key count has to match the key lines
    // that follow, so it comes from the vector and not from the caller.
    std::string s = "1\n0\n" + name + "\na\nb\n" + std::to_string(keys.size()) + "\n0\n";
    for (const std::string& k : keys)
        s += k + "\n";
    return s;
}

// The stage: a white floor, a red box above it casting a shadow away from
// light 0, and an emitter (object 2) without faces; the camera looks down
// at the floor from the -Y side.
void write_stage(const std::string& path) {
    _VXL_SCENE s{};
    // Two materials and three objects: the indices used below stay within that, and the
    // out-of-range test relies on object 3 being the first that does not exist.
    rs::begin(s, 2, 3, {0, -7, 9}, {0, 0, 0});
    s.name.set("stage");
    rs::set_mesh(s.objects[0], rs::grid_xy(-6, 6, -6, 6, 0, 1));
    s.objects[0].receives_shadow = 1;
    rs::set_mesh(s.objects[1], rs::box({-1, -1, 1}, {1, 1, 2}));
    s.objects[1].material = 1;
    s.objects[1].casts_shadow = 1;
    // Ambient and diffuse are both pure red, so the box shows no green or blue however the light
    // falls on it. That is how the shadow test recognises it.
    s.materials[1].ambient = s.materials[1].diffuse = {1, 0, 0};
    _VXL_PARTICLEDATA& e = s.objects[2].particle;
    e.particleenabled = 1;
    // Four particles per emission is the unit that the particle test counts in: 4 for one in
    // place, 8 for the two scattered ones.
    e.newparticle = 4;
    e.power = 10;
    e.deltapower = 1;
    e.size = 0.5f;
    e.color = {1, 1, 1};
    s.materials[0].receivelight = 1; // lit floor: the shadow dims its diffuse light
    // Without an ambient part the floor's brightness is all diffuse, so a shadowed point is simply
    // shadow_dim times its lit value. The shadow test compares against that product.
    s.materials[0].ambient = {0, 0, 0};
    // The light's place decides which floor points are in shadow. The ray from (8, 0, 10) to the
    // floor at (-1.8, 0, 0) is at x 0.16 where z is 2 and at x -0.82 where z is 1, so it passes
    // through the box. The ray to (2.5, -1.5, 0) is still at x 3.05 at z 1 and misses it.
    rs::light(s, 0, {8, 0, 10}, {1, 1, 1});
    // The tests work on what the loader reads from this file, so the scene built in memory can be
    // dropped right after saving.
    vxl_save_scene(s, path);
    vxl_discard_scene(s);
}

// A one-object scene (no emitter object 2).
void write_small(const std::string& path) {
    _VXL_SCENE s{};
    rs::begin(s, 1, 1, {0, -10, 0}, {0, 0, 0});
    s.name.set("small");
    rs::set_mesh(s.objects[0], rs::quad_xz(-1, 1, -1, 1));
    vxl_save_scene(s, path);
    vxl_discard_scene(s);
}

// The search goes on one character after each match, so overlapping matches count separately: "aa"
// is found twice in "aaa". The log test passes labels with their quotes, which keeps a label from
// matching inside a longer text.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The fixture owns what a test needs: the work folder, the loaded projects and the GL start state.
// SetUp writes the shared scenes and the empty layer set before a test loads anything, and
// TearDown empties the caches before the folder and the projects go away.
class ZepFrame : public ::testing::Test {
  protected:
    std::optional<TestWorkFolder> work;
    // A deque keeps its elements in place when it grows at the end, so references returned by
    // load() stay valid after further loads. The noise test holds two projects at once and depends
    // on this.
    std::deque<ZEP_Project> projects; // the scene cache points into them
    // Numbers the project files p0.zep, p1.zep and so on, so a later load in the same test does
    // not overwrite an earlier file.
    int saved = 0;

    void SetUp() override {
        test_start_gl(W, H);
        work.emplace("zep-frame");
        ASSERT_EQ(test_run("mkdir -p data"), 0);
        write_stage("data/stage.vxl");
        write_small("data/small.vxl");
        test_write_file("data/empty.ife", "0\n0\n");
        zep_set_load_hooks(nullptr);
        zep_cache_reset();
        rt_create_targets(W, H);
        // Layer sets can name a render target as their texture: "BUF4.JPG" becomes target 4 in the
        // ring test. The targets must therefore exist and be handed over before a set is loaded.
        ife_use_render_targets(rt.render_targets);
        vxl_engine_reset();
        // Starting the random sequence afresh keeps the random-value and particle tests from
        // depending on which tests ran earlier in the process.
        sys_random_reset();
        reset_state();
    }
    void TearDown() override {
        // The blur sets are local variables of the test that passes them and are gone by now, so
        // the pointers to them are cleared.
        zep_use_blur_sets(nullptr, nullptr, nullptr);
        // The scene cache points into `projects`, which is destroyed with the fixture after this
        // method, so the cache has to be emptied first.
        zep_cache_reset();
        work.reset();
    }

    // What the driver sets up before a frame, and a black screen.
    void reset_state() {
        // The blend function, the texture bindings and the choice of active texture unit are not
        // touched here. A test that depends on one of them sets it itself, after this call where
        // this call would undo it.
        gl.Viewport(0, 0, W, H);
        for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_STENCIL_TEST,
                           GL_TEXTURE_2D, GL_ALPHA_TEST, GL_FOG})
            gl.Disable(cap);
        // Modelview comes last and so stays the current matrix mode. A test that later finds
        // GL_TEXTURE or GL_PROJECTION there knows that the operator switched it.
        for (GLenum m : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
            gl.MatrixMode(m);
            gl.LoadIdentity();
        }
        gl.Color4f(1, 1, 1, 1);
        clear_to(0, 0, 0);
    }
    void clear_to(float r, float g, float b) {
        gl.ClearColor(r, g, b, 1);
        gl.ClearDepth(1);
        gl.ClearStencil(0);
        // glClear obeys the scissor box but not the viewport. The grab test uses this to paint two
        // halves of the screen in different colours.
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    // Saves the operators as a project file and loads it with a fresh cache.
    ZEP_Project& load(std::vector<Op> ops, std::vector<std::string> scenes = {},
                      std::vector<std::string> sets = {}) {
        ZepFile f;
        f.name = "frame test";
        f.scene_paths = std::move(scenes);
        f.interface_paths = std::move(sets);
        f.operators = std::move(ops);
        const std::string name = "p" + std::to_string(saved++) + ".zep";
        // These are EXPECT checks because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a reference.
        EXPECT_TRUE(zep_save(f, "data/" + name));
        // Emptying the cache makes the loader read the scenes from disk again, so changes that an
        // earlier frame made to a scene, such as its field of view, do not carry over.
        zep_cache_reset();
        projects.emplace_back();
        LoadError error;
        // The file was saved with a slash and is opened with a backslash, so the loader's handling
        // of such paths is exercised as well.
        EXPECT_TRUE(zep_load_project(projects.back(), "data\\" + name, &error)) << error.message();
        return projects.back();
    }
};

} // namespace

// Key value 500 means 0.5. It scales the colour, 255 / 255 x 0.5 = 0.5 for red, and is itself the
// clear alpha, so red and alpha both read back as about 128.
TEST_F(ZepFrame, ClearTakesItsColourFromTheParamsAndItsBuffersFromTheFlags) {
    ZEP_Project& p =
        load({op(ZEP_OP_CLEAR, 0, ZepClearParams{.rgb = {255, 0, 0}, .colour = 1, .depth = 1},
                 {key(0, 1000, 500)})});
    // The screen is filled with values the operator should not leave: green, depth 0.25 and
    // stencil 5. The clear depth then goes back to 1, so a depth of 1 at the end shows that the
    // depth buffer was cleared, and a stencil of 5 that it was not.
    gl.ClearColor(0, 1, 0, 1);
    gl.ClearDepth(0.25);
    gl.ClearStencil(5);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.ClearDepth(1);
    zep_render_frame(p, 10);
    const auto c = get_floats(GL_COLOR_CLEAR_VALUE);
    EXPECT_FLOAT_EQ(c[0], 0.5f);
    EXPECT_FLOAT_EQ(c[1], 0.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 0.5f);
    const auto px = test_pixel(W / 2, H / 2);
    EXPECT_NEAR(px[0], 128, 1);
    EXPECT_EQ(px[1], 0);
    EXPECT_NEAR(px[3], 128, 1);
    float depth = 0;
    gl.ReadPixels(W / 2, H / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(depth, 1.0f); // depth cleared (.depth)
    uint8_t stencil = 0;
    gl.ReadPixels(W / 2, H / 2, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(stencil, 5); // stencil kept (.stencil = 0)
}

TEST_F(ZepFrame, ViewportScalesItsRectangleToTheScreen) {
    // The largest viewport differs between drivers, so the overflow case takes its expected size
    // from GL.
    GLint max[2] = {};
    gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, max);
    // Corners scale by screen / 1024 and screen / 768 and are rounded: on 800 x 600, x 10 gives
    // 7.8, so 8, and y 20 gives 15.6, so 16. Sizes are also multiplied by value / 1000: 1024 units
    // at 500 give 800 x 0.5 = 400. In the last case 65535 units times 2000000 come to about 1e11,
    // far beyond an int.
    const struct {
        int screen_w, screen_h;
        uint16_t x, y, w, h;
        int32_t v;
        std::array<GLint, 4> want;
    } cases[] = {{800, 600, 0, 0, 1024, 768, 1000, {0, 0, 800, 600}},
                 // The corner scales with the screen, the size also with the value.
                 {800, 600, 10, 20, 1024, 768, 500, {8, 16, 400, 300}},
                 {800, 600, 0, 0, 512, 256, 1000, {0, 0, 400, 200}},
                 // The finale's letterbox: bars of 60 above and below at 640 x 480,
                 // 96 at 1024 x 768, as authored.
                 {640, 480, 0, 96, 1024, 576, 1000, {0, 60, 640, 360}},
                 {1024, 768, 0, 96, 1024, 576, 1000, {0, 96, 1024, 576}},
                 // Its quarter-size hall at 640 x 480: 15 above the corner.
                 {640, 480, 0, 24, 256, 144, 1000, {0, 15, 160, 90}},
                 // A wide screen: the units run across the whole picture.
                 {1280, 720, 512, 384, 512, 384, 1000, {640, 360, 640, 360}},
                 // A size past the int range: the largest viewport GL has.
                 {800, 600, 0, 0, 65535, 65535, 2000000000, {0, 0, max[0], max[1]}}};
    for (const auto& c : cases) {
        // Creating the targets again is what tells the runtime the new screen size. The GL surface
        // stays at 256 x 192, which does no harm here because the viewport state is read and no
        // pixels are.
        rt_release_targets();
        rt_create_targets(c.screen_w, c.screen_h);
        ZEP_Project& p =
            load({op(ZEP_OP_VIEWPORT, 0, ZepViewportParams{.rect = {c.x, c.y, c.w, c.h}},
                     {key(0, 1000, c.v)})});
        // A 1 x 1 viewport matches none of the expected ones, so a result left over from the
        // previous case cannot pass.
        gl.Viewport(1, 1, 1, 1);
        zep_render_frame(p, 500);
        GLint vp[4] = {};
        gl.GetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ((std::array<GLint, 4>{vp[0], vp[1], vp[2], vp[3]}), c.want)
            << c.x << " " << c.y << " " << c.w << " " << c.h << " at " << c.v << " on "
            << c.screen_w << "x" << c.screen_h;
    }
}

TEST_F(ZepFrame, TargetQuadDrawsATargetWithItsBlendMode) {
    // Over grey (128) that a multiplying blend state was left for.
    fill_target(1, {0, 128, 255, 255});
    // The source colour s is the target times tint times value / 1000, and the background d is
    // 0.5. SRC_COLOUR gives s x s + d x (1 - s): green 0.25 + 0.25 = 0.5, so 128, and blue 1 + 0,
    // so 255. ADD saturates: green 128 + 128 ends at 255. KEEP multiplies by the screen because of
    // the state set below: blue 255 x 0.5 = 128.
    const struct {
        uint8_t blend;
        int32_t v;
        bool on;
        GLint src, dst;
        std::array<int, 3> rgb;
    } cases[] = {
        {ZEP_BLEND_OFF, 1000, false, GL_DST_COLOR, GL_ZERO, {0, 128, 255}},
        {ZEP_BLEND_OFF, 500, false, GL_DST_COLOR, GL_ZERO, {0, 64, 128}}, // tint x s
        {ZEP_BLEND_ADD, 1000, true, GL_ONE, GL_ONE, {128, 255, 255}},
        {ZEP_BLEND_SRC_COLOUR, 1000, true, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, {128, 128, 255}},
        {ZEP_BLEND_KEEP, 1000, true, GL_DST_COLOR, GL_ZERO, {0, 64, 128}}, // left as it was
    };
    for (const auto& c : cases) {
        ZEP_Project& p =
            load({op(ZEP_OP_TARGET_QUAD, 0,
                     ZepTargetQuadParams{.tint = {255, 255, 255}, .source = 1, .blend = c.blend},
                     {key(0, 1000, c.v)})});
        reset_state();
        clear_to(0.5f, 0.5f, 0.5f);
        // These states must be set after reset_state(), which turns them off. The multiplying
        // blend is what KEEP has to preserve, and depth test and culling are on so that the checks
        // below can see the operator switch them off.
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_DST_COLOR, GL_ZERO);
        gl.Enable(GL_DEPTH_TEST);
        gl.Enable(GL_CULL_FACE);
        zep_render_frame(p, 0);
        const std::string what = "blend " + std::to_string(c.blend) + " at " + std::to_string(c.v);
        EXPECT_EQ(bool(gl.IsEnabled(GL_BLEND)), c.on) << what;
        EXPECT_EQ(get_int(GL_BLEND_SRC), c.src) << what;
        EXPECT_EQ(get_int(GL_BLEND_DST), c.dst) << what;
        test_expect_rgb(test_pixel(W / 3, H / 4), c.rgb, 2, what);
        test_expect_rgb(test_pixel(W - 1, H - 1), c.rgb, 2, what);
        EXPECT_FALSE(gl.IsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(gl.IsEnabled(GL_CULL_FACE));
        EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_TEXTURE);
        EXPECT_EQ(get_int(GL_TEXTURE_BINDING_2D), GLint(rt.render_targets[1]));
    }

    // Mode 3 after an additive quad stays additive: both add.
    fill_target(2, {0, 64, 128, 255});
    ZEP_Project& p =
        load({op(ZEP_OP_TARGET_QUAD, 0,
                 ZepTargetQuadParams{.tint = {255, 255, 255}, .source = 2, .blend = ZEP_BLEND_ADD},
                 {key(0, 1000, 1000)}),
              op(ZEP_OP_TARGET_QUAD, 0,
                 ZepTargetQuadParams{.tint = {255, 255, 255}, .source = 2, .blend = ZEP_BLEND_KEEP},
                 {key(0, 1000, 1000)})});
    reset_state();
    clear_to(0.25f, 0.25f, 0.25f);
    zep_render_frame(p, 0);
    // Starting from 64 and adding (0, 64, 128) twice gives 64, 192 and 320, which saturates at
    // 255. A second quad that did not add would leave green at another value.
    test_expect_rgb(test_pixel(W / 2, H / 2), {64, 192, 255}, 2, "additive, then kept");
    EXPECT_EQ(get_int(GL_BLEND_SRC), GL_ONE);
    EXPECT_EQ(get_int(GL_BLEND_DST), GL_ONE);
}

TEST_F(ZepFrame, GrabCopiesTheScreenAndResizesTheTarget) {
    // The corner x 64, y 32 scaled by 0.25 to 16, 8; 512 x 384 design
    // units scaled by 0.25 and s.
    for (const int32_t v : {1000, 500}) {
        ZEP_Project& p =
            load({op(ZEP_OP_GRAB, 0, ZepGrabParams{.rect = {64, 32, 512, 384}, .into = 5},
                     {key(0, 1000, v)})});
        // Left of x = 128 red, right of it green.
        gl.Enable(GL_SCISSOR_TEST);
        // Clearing under a scissor box paints the two halves without drawing geometry. The box is
        // switched off again so that it does not limit the frame.
        gl.Scissor(0, 0, 128, H);
        clear_to(1, 0, 0);
        gl.Scissor(128, 0, W - 128, H);
        clear_to(0, 1, 0);
        gl.Disable(GL_SCISSOR_TEST);
        gl.Disable(GL_TEXTURE_2D);
        zep_render_frame(p, 0);
        const uint32_t target = rt.render_targets[5];
        EXPECT_TRUE(gl.IsEnabled(GL_TEXTURE_2D));
        // The binding is checked before tex_level() is called, because that function binds the
        // texture itself.
        EXPECT_EQ(get_int(GL_TEXTURE_BINDING_2D), GLint(target));
        // 512 x 384 units at a quarter are 128 x 96 pixels. Value 500 halves that to 64 x 48.
        const int w = 128 * v / 1000, h = 96 * v / 1000;
        ASSERT_EQ(tex_level(target, GL_TEXTURE_WIDTH), w) << v;
        ASSERT_EQ(tex_level(target, GL_TEXTURE_HEIGHT), h) << v;
        std::vector<uint8_t> px(size_t(w) * h * 4);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        // Column c of the target is screen column 16 + c.
        for (int c : {0, 111, 112, w - 1}) {
            // At value 500 the target is 64 wide, so columns 111 and 112 do not exist and the
            // remaining two are both red. At 1000, column 111 is screen column 127, the last red
            // one, and 112 is screen column 128, the first green one.
            if (c >= w) continue;
            const uint8_t* q = &px[(size_t(h - 1) * w + c) * 4];
            const bool red = 16 + c < 128;
            EXPECT_EQ(q[0], red ? 255 : 0) << v << " column " << c;
            EXPECT_EQ(q[1], red ? 0 : 255) << v << " column " << c;
        }
    }
}

TEST_F(ZepFrame, NoiseOfZeroAddsNothingAndFullNoiseAddsLight) {
    ZEP_Project& none = load({op(ZEP_OP_NOISE, 0, ZepNoParams{}, {key(0, 1000, 0)})});
    ZEP_Project& full = load({op(ZEP_OP_NOISE, 0, ZepNoParams{}, {key(0, 1000, 1000)})});
    clear_to(0.25f, 0.25f, 0.25f);
    const auto before = test_read_pixels(0, 0, W, H);
    zep_render_frame(none, 0);
    EXPECT_EQ(test_read_pixels(0, 0, W, H), before);
    EXPECT_TRUE(gl.IsEnabled(GL_BLEND)); // the overlay ran

    // The zero-noise frame left the pixels as they were, so `before` still describes the
    // background and no new clear is needed.
    zep_render_frame(full, 0);
    const auto after = test_read_pixels(0, 0, W, H);
    long long added = 0;
    // Steps of four look at the red channel alone. No pixel may get darker, since the noise is
    // added to what is there.
    for (size_t i = 0; i < after.size(); i += 4) {
        EXPECT_GE(after[i], before[i]);
        added += after[i] - before[i];
    }
    EXPECT_GT(added / (W * H), 60); // about half of full brightness on average
}

TEST_F(ZepFrame, EachActiveKeyRunsTheOperatorOnce) {
    fill_target(1, {64, 64, 64, 255});
    ZEP_Project& p = load(
        {op(ZEP_OP_TARGET_QUAD, 0,
            ZepTargetQuadParams{.tint = {255, 255, 255}, .source = 1, .blend = ZEP_BLEND_ADD},
            {key(0, 100, 1000), key(100, 200, 1000), key(300, 400, 1000), key(300, 400, 1000)})});
    // A key covers both its start and its end unit, and time counts by whole units: 100.5 falls in
    // unit 100, which ends the first key and starts the second, so the quad is added twice, 64 +
    // 64 = 128. Likewise 400.99 is still unit 400, while 201 lies past the second key.
    const struct {
        float t;
        int grey;
    } cases[] = {{50, 64},        // one key
                 {100.5f, 128},   // the shared boundary unit: both keys
                 {150, 64},       // the second key
                 {201, 0},        // none: nothing is drawn
                 {350, 128},      // two keys over the same span
                 {400.99f, 128}}; // the last unit of both
    for (const auto& c : cases) {
        reset_state();
        zep_render_frame(p, c.t);
        test_expect_rgb(test_pixel(W / 2, H / 2), {c.grey, c.grey, c.grey}, 1, "at " + std::to_string(c.t));
    }
}

TEST_F(ZepFrame, RandomMarkGivesANewWholeValueEveryFrame) {
    // This key is written out by hand because the random mark goes into the first value slot
    // alone, where key() would fill all three.
    ZEP_Project& p = load({op(ZEP_OP_CLEAR, 0, ZepClearParams{.rgb = {255, 255, 255}, .colour = 1},
                              {{0, 1000, 0, {}, ZEP_RANDOM_MARK, 0, 0}})});
    std::set<int> seen;
    // The frame time stays at 500 throughout, so differences between the values come from the
    // frames and not from the time.
    for (int frame = 0; frame < 40; ++frame) {
        zep_render_frame(p, 500);
        // The clear alpha is the key value / 1000 and the colour does not scale it, so multiplying
        // by 1000 gives the drawn value back. Values run from 0 to 999.
        const double v = get_floats(GL_COLOR_CLEAR_VALUE)[3] * 1000.0;
        EXPECT_GE(v, -1e-3);
        EXPECT_LE(v, 999 + 1e-3);
        EXPECT_NEAR(v, std::round(v), 1e-2);
        seen.insert(int(std::lround(v)));
    }
    // Among 40 draws from 1000 values less than one repeat is expected, so more than 25 different
    // ones is a loose bound.
    EXPECT_GT(seen.size(), 25u);
}

TEST_F(ZepFrame, OutOfRangeIndicesAreSkippedWithOneLogLinePerOperator) {
    // The project has scenes 0 and 1 and layer set 0. Most entries use an index just past a limit,
    // others one far past it or below zero. The ring needs set 1, and scattered emission needs
    // object 2, which the small scene lacks. That entry has two active keys to show that the log
    // line is per operator and not per run.
    const std::vector<Op> ops = {
        op(ZEP_OP_SCENE, 2, ZepSceneParams{}, {key(0, 1000, 0)}, "scene two"),
        op(ZEP_OP_FIELD_OF_VIEW, -1, ZepNoParams{}, {key(0, 1000, 90)}, "fov minus one"),
        op(ZEP_OP_LAYERS, 1, ZepNoParams{}, {key(0, 1000, 0)}, "layers one"),
        op(ZEP_OP_OBJECT_ROTATE, 0, ZepRotateParams{.object = 3}, {key(0, 1000, 45)},
           "object three"),
        op(ZEP_OP_OBJECT_ROTATE, 7, ZepRotateParams{.all = 1}, {key(0, 1000, 45)},
           "rotate scene seven"),
        op(ZEP_OP_GRAB, 0, ZepGrabParams{.rect = {0, 0, 1024, 768}, .into = 8},
           {key(0, 1000, 1000)}, "grab eight"),
        op(ZEP_OP_TARGET_QUAD, 0, ZepTargetQuadParams{.tint = {255, 255, 255}, .source = 9},
           {key(0, 1000, 1000)}, "quad nine"),
        op(ZEP_OP_SHADER_PASS_A, 0, ZepShaderPassParams{.source = 8}, {key(0, 1000, 1000)},
           "pass eight"),
        op(ZEP_OP_SHADER_PASS_B, 0, ZepShaderPassParams{.source = 255}, {key(0, 1000, 1000)},
           "pass 255"),
        op(ZEP_OP_RING, 0, ZepNoParams{}, {key(0, 1000, 1000)}, "ring without set one"),
        op(ZEP_OP_SCENE, 1, ZepSceneParams{.scattered = 1}, {key(0, 1000, 0), key(0, 1000, 0)},
           "emitter of small"),
        op(ZEP_OP_CLEAR, 0, ZepClearParams{.rgb = {0, 0, 255}, .colour = 1}, {key(0, 1000, 1000)},
           "clear"),
    };
    ZEP_Project& p = load(ops, {"stage.vxl", "small.vxl"}, {"empty.ife"});
    const float fov = p.scenes[0].camerafov;
    LogCapture log;
    // The times run from 0 to 960, inside the span of the keys, so the bad operators come up in
    // all 25 frames and must still log once. Eleven lines are the twelve operators less the valid
    // clear.
    for (int frame = 0; frame < 25; ++frame)
        zep_render_frame(p, float(frame * 40));
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "[zep] operator"), 11) << text;
    for (const Op& o : ops) {
        if (o.label == "clear") continue;
        EXPECT_EQ(count_of(text, "\"" + o.label + "\""), 1) << o.label << "\n" << text;
    }
    EXPECT_EQ(count_of(text, "\"clear\""), 0);
    // Nothing was touched; the operator after them ran.
    EXPECT_EQ(p.scenes[0].camerafov, fov);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.scenes[0].objects[i].rotation.x, 0.0f);
    // Target 0 must keep its size, so the index 8 of the skipped grab has not wrapped round to the
    // first target.
    EXPECT_EQ(tex_level(rt.render_targets[0], GL_TEXTURE_WIDTH), W);
    test_expect_rgb(test_pixel(W / 2, H / 2), {0, 0, 255}, 0, "clear after the skipped operators");
}

TEST_F(ZepFrame, FieldOfViewIsStoredInRadiansAndRendered) {
    for (const int32_t degrees : {90, 60}) {
        // Operators run in file order, so the angle has to be set before the scene operator for
        // the same frame to be drawn with it.
        ZEP_Project& p = load({op(ZEP_OP_FIELD_OF_VIEW, 0, ZepNoParams{}, {key(0, 1000, degrees)}),
                               op(ZEP_OP_SCENE, 0, ZepSceneParams{}, {key(0, 1000, 0)})},
                              {"stage.vxl"});
        zep_render_frame(p, 0);
        EXPECT_FLOAT_EQ(p.scenes[0].camerafov, float(degrees * PI / 180.0));
        float m[16] = {};
        gl.GetFloatv(GL_PROJECTION_MATRIX, m);
        // Element 5 of the column-major projection matrix is the vertical scale, 1 / tan(half the
        // angle): 1 for 90 degrees and about 1.732 for 60.
        EXPECT_NEAR(m[5], 1.0 / std::tan(degrees * PI / 360.0), 1e-4) << degrees;
    }
}

TEST_F(ZepFrame, ObjectRotateSetsOneAngleOfOneOrAllObjects) {
    ZEP_Project& p = load({op(ZEP_OP_OBJECT_ROTATE, 0, ZepRotateParams{.object = 1, .axis = 1},
                              {key(0, 1000, 30)}), // object 1, y
                           op(ZEP_OP_OBJECT_ROTATE, 0, ZepRotateParams{.axis = 2, .all = 1},
                              {key(0, 1000, 45)}), // all, z
                           op(ZEP_OP_OBJECT_ROTATE, 0, ZepRotateParams{.axis = 3, .all = 1},
                              {key(0, 1000, 99)}), // axis 3: none
                           op(ZEP_OP_OBJECT_ROTATE, 0, ZepRotateParams{.object = 2, .axis = 7},
                              {key(0, 1000, 99)})}, // axis 7: none
                          {"stage.vxl"});
    zep_render_frame(p, 0);
    // Angles are stored in degrees as they stand in the key. Object 1 gets y 30 from the first
    // operator and z 45 from the second, the others z 45 alone. The value 99 appears nowhere
    // because axes 3 and 7 do not exist.
    const _VXL_VECTOR want[3] = {{0, 0, 45}, {0, 30, 45}, {0, 0, 45}};
    for (int i = 0; i < 3; ++i) {
        const _VXL_VECTOR& r = p.scenes[0].objects[i].rotation;
        EXPECT_EQ(r.x, want[i].x) << i;
        EXPECT_EQ(r.y, want[i].y) << i;
        EXPECT_EQ(r.z, want[i].z) << i;
    }
}

TEST_F(ZepFrame, SceneRendersPlainAndWithStencilShadows) {
    // Floor points in the box's shadow and in the light.
    const _VXL_VECTOR shaded{-1.8f, 0, 0}, lit{2.5f, -1.5f, 0};
    const Op clear = op(ZEP_OP_CLEAR, 0, ZepClearParams{.colour = 1, .depth = 1, .stencil = 1},
                        {key(0, 1000, 1000)});
    std::array<int, 4> lit_px[2], shaded_px[2];
    float dim = 0;
    for (const uint8_t shadows : {0, 1}) {
        ZEP_Project& p = load(
            {clear, op(ZEP_OP_SCENE, 0, ZepSceneParams{.shadows = shadows}, {key(0, 1000, 0)})},
            {"stage.vxl"});
        // The dimming factor is read from the loaded scene, so the check below follows the scene's
        // value instead of a copied number.
        dim = p.scenes[0].shadow_dim;
        reset_state();
        zep_render_frame(p, 500);
        // The projection is taken after the frame, when the scene's own camera is set, so the
        // floor points can be turned into the pixels they were drawn at.
        const rs::Screen screen = rs::Screen::current(W, H);
        int sx, sy, lx, ly;
        screen.pixel(shaded, sx, sy);
        screen.pixel(lit, lx, ly);
        // If a point fell outside the screen, the pixels read next would mean nothing, so the test
        // stops here.
        ASSERT_TRUE(sx > 0 && sx < W && sy > 0 && sy < H && lx > 0 && lx < W && ly > 0 && ly < H);
        lit_px[shadows] = test_pixel(lx, ly);
        shaded_px[shadows] = test_pixel(sx, sy);
        const std::string what = shadows ? "shadowed" : "plain";
        EXPECT_GT(lit_px[shadows][0], 150) << what;
        EXPECT_EQ(lit_px[shadows][0], lit_px[shadows][2]) << what;
        if (shadows) {
            EXPECT_FALSE(gl.IsEnabled(GL_STENCIL_TEST));
            // GL's default stencil function is GL_ALWAYS, so finding GL_EQUAL shows that the
            // shadow passes ran, even though the stencil test is off again.
            EXPECT_EQ(get_int(GL_STENCIL_FUNC), GL_EQUAL);
        }
        // The box itself is drawn red.
        int bx, by;
        screen.pixel({0, -1, 1.5f}, bx, by);
        const auto box = test_pixel(bx, by + 1);
        EXPECT_GT(box[0], 200) << what;
        EXPECT_EQ(box[1], 0) << what;
        EXPECT_EQ(box[2], 0) << what;
    }
    // The lit floor is the same in both; in the shadow only the dimmed
    // light of the first pass is left.
    EXPECT_NEAR(lit_px[1][0], lit_px[0][0], 1);
    EXPECT_GT(shaded_px[0][0], 150) << "no shadow in the plain render";
    // The plain render gives the undimmed brightness of the same pixel, so the expected value
    // needs no lighting formula.
    EXPECT_NEAR(shaded_px[1][0], dim * shaded_px[0][0], 3) << "floor in the shadow";
}

TEST_F(ZepFrame, SceneEmitsParticlesScatteredAndInPlace) {
    const struct {
        uint8_t scattered, in_place;
        int live;
    } cases[] = {{0, 0, 0}, {1, 0, 8}, {0, 1, 4}, {1, 1, 12}};
    for (const auto& c : cases) {
        ZEP_Project& p = load(
            {op(ZEP_OP_SCENE, 0, ZepSceneParams{.scattered = c.scattered, .particles = c.in_place},
                {key(0, 1000, 0)})},
            {"stage.vxl"});
        _VXL_SCENE& s = p.scenes[0];
        // 1000 lies outside the random ranges on all three axes. The pivot therefore tells whether
        // the emitter was moved: scattering leaves it at a random point, and emission in place
        // leaves it alone.
        s.objects[2].pivot = {1000, 1000, 1000};
        zep_render_frame(p, 0);
        int live = 0;
        // Live particles are counted by their `free` flag over the whole capacity, so it does not
        // matter which slots the emitter used.
        for (int32_t k = 0; k < s.particle_capacity; ++k)
            live += !s.particles[k].free;
        const std::string what = std::to_string(c.scattered) + "/" + std::to_string(c.in_place);
        EXPECT_EQ(live, c.live) << what;
        const _VXL_VECTOR& v = s.objects[2].pivot;
        if (c.scattered) {
            // Two random points of [-40, 40) x [-45, 45) x [0, 100).
            EXPECT_TRUE(v.x >= -40 && v.x < 40 && v.y >= -45 && v.y < 45 && v.z >= 0 && v.z < 100)
                << what << ": " << v.x << " " << v.y << " " << v.z;
            EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_TEXTURE) << what;
        } else {
            EXPECT_EQ(v.x, 1000.0f) << what;
        }
    }
}

TEST_F(ZepFrame, LayersDrawTheTargetSetAtTheKeyValue) {
    // The layer covers the whole screen, and time 500 is halfway between its keys, so the colour
    // (200, 100, 50) comes out as (100, 50, 25).
    test_write_file("data/fade.ife",
                    layer_set("white.tga", {"0 512 384 0 0 1024 768 0 0 0 255",
                                            "1000 512 384 0 0 1024 768 200 100 50 255"}));
    // The set was written straight into the data folder and no folder "x" exists, so loading works
    // because the folder part of the stored path is dropped.
    ZEP_Project& p = load({op(ZEP_OP_LAYERS, 1, ZepNoParams{}, {key(0, 1000, 500)})}, {},
                          {"empty.ife", "x\\fade.ife"});
    zep_render_frame(p, 0);
    test_expect_rgb(test_pixel(W / 2, H / 2), {100, 50, 25}, 1, "layer at time 500");
    test_expect_rgb(test_pixel(1, 1), {100, 50, 25}, 1, "layer at time 500");
}

TEST_F(ZepFrame, RingIsShadedAroundTheViewAxis) {
    fill_target(4, {255, 255, 255, 255});
    test_write_file("data/ring.ife",
                    layer_set("BUF4.JPG", {"0 512 384 0 0 10 10 255 255 255 255"}));
    ZEP_Project& p = load({op(ZEP_OP_RING, 0, ZepNoParams{}, {key(0, 1000, 300)})}, {},
                          {"empty.ife", "ring.ife"});
    ASSERT_EQ(p.interfaces[1].layers[0].texture, rt.render_targets[4]);
    clear_to(0.25f, 0.25f, 0.25f);
    // A view of [-100, 100] in x and y around the ring's plane at z -10.
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    // The near and far planes at -20 and 20 take in z from 20 to -20, so the ring's plane at -10
    // is not clipped.
    gl.Ortho(-100, 100, -100, 100, -20, 20);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    zep_render_frame(p, 0);
    // Maps view units to pixels: (0, -75) becomes x 128, y 24. Probes at distance 75 hit the ring,
    // and those at 0 and 97 miss it.
    const auto at = [](double x, double y) {
        return test_pixel(int((x + 100) / 200 * W), int((y + 100) / 200 * H));
    };
    // Brightness sin(angle / 2), the angle clockwise from +y.
    test_expect_rgb(at(0, -75), {255, 255, 255}, 2, "180 degrees");
    // sin(45 degrees) is 0.707, and 0.707 x 255 is 180.
    test_expect_rgb(at(75, 0), {180, 180, 180}, 6, "90 degrees");
    test_expect_rgb(at(-75, 0), {180, 180, 180}, 6, "270 degrees");
    // Black here means the ring was drawn opaque at zero brightness. Had it been absent, the
    // background grey of 64 would show, as it does inside and outside the ring.
    test_expect_rgb(at(0, 75), {0, 0, 0}, 6, "0 degrees");
    test_expect_rgb(at(0, 0), {64, 64, 64}, 1, "inside the ring");
    test_expect_rgb(at(0, -97), {64, 64, 64}, 1, "outside the ring");
    EXPECT_TRUE(gl.IsEnabled(GL_BLEND));
    EXPECT_EQ(get_int(GL_BLEND_SRC), GL_SRC_ALPHA);
    EXPECT_EQ(get_int(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[4]);
    GLint wrap = 0;
    gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_REPEAT);
}

TEST_F(ZepFrame, LayerBlurDrawsThroughTheBlurSets) {
    const std::string full = "0 512 384 0 0 1024 768 ";
    test_write_file("data/h.ife", layer_set("BUF1.JPG", {full + "255 255 255 255"}));
    // A green tint of 128 makes this set tell itself apart from h: 200 x 128 / 255 is about 100,
    // where h leaves 200.
    test_write_file("data/h1.ife", layer_set("BUF1.JPG", {full + "255 128 255 255"}));
    test_write_file("data/v.ife", layer_set("BUF0.JPG", {full + "255 255 255 255"}));
    ife_interface h, h1, v;
    ASSERT_TRUE(ife_load(h, "data\\h.ife", "data", nullptr));
    ASSERT_TRUE(ife_load(h1, "data\\h1.ife", "data", nullptr));
    ASSERT_TRUE(ife_load(v, "data\\v.ife", "data", nullptr));
    // The evaluator gets pointers to these local sets, so they have to stay loaded while frames
    // are rendered.
    zep_use_blur_sets(&h, &h1, &v);
    fill_target(1, {0, 200, 100, 255});
    for (const uint8_t which : {0, 1}) {
        ZEP_Project& p =
            load({op(ZEP_OP_LAYER_BLUR, 0, ZepLayerBlurParams{.wide = which}, {key(0, 1000, 0)})});
        reset_state();
        // The source has no red, so red left over from the white background would show that the
        // blur did not cover the pixel.
        clear_to(1, 1, 1);
        zep_render_frame(p, 0);
        const std::array<int, 3> want =
            which ? std::array<int, 3>{0, 100, 100} : std::array<int, 3>{0, 200, 100};
        const std::string what = which ? "blur_h1" : "blur_h";
        test_expect_rgb(test_pixel(W / 2, H / 2), want, 1, what);
        // Target 0 holds the first pass.
        std::vector<uint8_t> px(size_t(W) * H * 4);
        gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[0]);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        // The first texel is the target's lower left corner, so together with the screen's centre
        // this shows a copy of the full picture.
        test_expect_rgb({px[0], px[1], px[2], px[3]}, want, 1, what + " in target 0");
        const auto c = get_floats(GL_COLOR_CLEAR_VALUE);
        EXPECT_EQ(c, (std::array<float, 4>{0, 0, 0, 0}));
    }
    // The pointers are withdrawn before the sets they point to are freed.
    zep_use_blur_sets(nullptr, nullptr, nullptr);
    ife_free(h);
    ife_free(h1);
    ife_free(v);
}

TEST_F(ZepFrame, ShaderPassesDrawTheTargetThroughProgramZero) {
    // Program 0 means fixed-function drawing, so the target must reach the screen with its colours
    // unchanged.
    ASSERT_EQ(rt.shader_program_a, 0u);
    ASSERT_EQ(rt.shader_program_b, 0u);
    fill_target(2, {200, 100, 50, 255});
    for (const int32_t kind : {ZEP_OP_SHADER_PASS_A, ZEP_OP_SHADER_PASS_B}) {
        ZEP_Project& p =
            load({op(kind, 0, ZepShaderPassParams{.source = 2}, {key(0, 1000, 1000)})});
        reset_state();
        clear_to(0, 0, 1);
        // Under fixed-function drawing, further enabled units and lighting would alter the colour.
        // They are switched on here so that the operator has to switch them off.
        for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE2, GL_TEXTURE3}) {
            gl.ActiveTexture(unit);
            gl.Enable(GL_TEXTURE_2D);
        }
        gl.ActiveTexture(GL_TEXTURE0);
        gl.Enable(GL_LIGHTING);
        zep_render_frame(p, 0);
        const std::string what = "kind " + std::to_string(kind);
        test_expect_rgb(test_pixel(W / 2, H / 2), {200, 100, 50}, 1, what);
        test_expect_rgb(test_pixel(0, H - 1), {200, 100, 50}, 1, what);
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0) << what;
        EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
        EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_PROJECTION) << what;
        EXPECT_FALSE(gl.IsEnabled(GL_LIGHTING)) << what;
        for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE2, GL_TEXTURE3}) {
            gl.ActiveTexture(unit);
            EXPECT_FALSE(gl.IsEnabled(GL_TEXTURE_2D)) << what << " unit " << unit - GL_TEXTURE0;
        }
        // The checks moved the active unit. Unit 0 has to be active again, since reset_state() and
        // fill_target() work on whichever unit is current.
        gl.ActiveTexture(GL_TEXTURE0);
    }
}

// With a real program in the slot the pass sets "SIZE" to the key value / 1000
// and points "texture" at unit 0, whatever the program held before.
TEST_F(ZepFrame, ShaderPassesSetSizeAndTextureOnARealProgram) {
    test_write_file("pass.vert", "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n");
    // The shader inverts the picture, so its output cannot be mistaken for a plain copy of the
    // target, and SIZE changes the result visibly.
    test_write_file("pass.frag", "uniform sampler2D texture;\nuniform float SIZE;\n"
                                 "void main() {\n"
                                 "    vec4 c = texture2D(texture, gl_TexCoord[0].xy);\n"
                                 "    gl_FragColor = vec4(1.0 - c.rgb * SIZE, 1.0);\n"
                                 "}\n");
    uint32_t vs = 0, fs = 0, program = 0;
    ASSERT_TRUE(shader_program_load("pass.vert", "pass.frag", vs, fs, program, nullptr));
    ASSERT_NE(program, 0u);
    GLint linked = 0;
    // A program object can have a name and still have failed to link, so the link status is asked
    // for separately.
    gl.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    ASSERT_EQ(linked, 1);
    fill_target(2, {200, 100, 50, 255});
    // A black target on unit 1 makes a wrong sampler visible: 1 - 0 x SIZE would give white.
    fill_target(3, {0, 0, 0, 255});
    for (const int32_t kind : {ZEP_OP_SHADER_PASS_A, ZEP_OP_SHADER_PASS_B}) {
        (kind == ZEP_OP_SHADER_PASS_A ? rt.shader_program_a : rt.shader_program_b) = program;
        ZEP_Project& p = load({op(kind, 0, ZepShaderPassParams{.source = 2}, {key(0, 1000, 500)})});
        reset_state();
        // "texture" left on unit 1, where a black target is bound.
        gl.UseProgramObjectARB(program);
        // A uniform is set on the program in use and stays with it afterwards, so the program is
        // made current for this call and released again before the frame.
        gl.Uniform1iARB(gl.GetUniformLocationARB(program, "texture"), 1);
        gl.UseProgramObjectARB(0);
        gl.ActiveTexture(GL_TEXTURE1);
        gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[3]);
        gl.ActiveTexture(GL_TEXTURE0);
        zep_render_frame(p, 0);
        const std::string what = "kind " + std::to_string(kind);
        // 255 - colour x 0.5: the target on unit 0 at SIZE 0.5.
        test_expect_rgb(test_pixel(W / 2, H / 2), {155, 205, 230}, 2, what);
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0) << what;
    }
    // `rt` outlives the test, so its slots are set to zero before the program is deleted. The test
    // for program zero relies on finding them empty.
    rt.shader_program_a = rt.shader_program_b = 0;
    for (uint32_t object : {program, vs, fs})
        gl.DeleteObjectARB(object);
}

// The evaluator's listener sees every operator run (once per active key, in
// file order, each run bracketed by before and after) and the frame's end;
// with the listener removed the frame draws the same pixels and calls none.
namespace hook_log {
// The three functions below append to this one list, which keeps the order between operator calls
// and the end of the frame.
std::vector<std::string> calls;
void before(const ZEP_Operator& op) { calls.push_back("before " + op.label); }
void after(const ZEP_Operator& op) { calls.push_back("after " + op.label); }
void frame_end(const ZEP_Project& p) { calls.push_back("end " + p.name); }
// The evaluator is given the address of this object, so it lives at namespace scope and not inside
// the test.
const ZepOperatorHook hook{before, after, frame_end};
} // namespace hook_log

TEST_F(ZepFrame, OperatorHookSeesEveryRunAndTheFrameEnd) {
    fill_target(1, {64, 64, 64, 255});
    ZEP_Project& p = load(
        {op(ZEP_OP_CLEAR, 0, ZepClearParams{.rgb = {0, 0, 0}, .colour = 1}, {key(0, 1000, 1000)}, "clear"),
         op(ZEP_OP_TARGET_QUAD, 0, ZepTargetQuadParams{.tint = {255, 255, 255}, .source = 1, .blend = ZEP_BLEND_ADD},
            {key(0, 100, 1000), key(50, 200, 1000)}, "quad"),
         op(ZEP_OP_NOISE, 0, ZepNoParams{}, {key(500, 600, 1000)}, "noise")});
    // At 60 both quad keys are active, so the quad is reported twice and adds 64 + 64 = 128. At
    // 150 one key is left, and at 300 just the clear runs. The noise key starts at 500, so the
    // noise operator is not reported, and the frames stay free of random pixels and can be
    // compared exactly.
    const struct {
        float t;
        std::vector<std::string> calls;
        int grey;
    } cases[] = {
        {60, {"before clear", "after clear", "before quad", "after quad", "before quad", "after quad", "end frame test"}, 128},
        {150, {"before clear", "after clear", "before quad", "after quad", "end frame test"}, 64},
        {300, {"before clear", "after clear", "end frame test"}, 0},
    };
    for (const auto& c : cases) {
        hook_log::calls.clear();
        reset_state();
        zep_set_operator_hook(&hook_log::hook);
        zep_render_frame(p, c.t);
        // The hook is removed straight after the frame, so the comparison frame below and later
        // tests run without it.
        zep_set_operator_hook(nullptr);
        EXPECT_EQ(hook_log::calls, c.calls) << "at " << c.t;
        const std::vector<uint8_t> with_hook = test_read_pixels(0, 0, W, H);
        test_expect_rgb(test_pixel(W / 2, H / 2), {c.grey, c.grey, c.grey}, 1, "at " + std::to_string(c.t));
        hook_log::calls.clear();
        reset_state();
        zep_render_frame(p, c.t);
        EXPECT_TRUE(hook_log::calls.empty());
        EXPECT_EQ(test_read_pixels(0, 0, W, H), with_hook) << "at " << c.t;
    }
}
