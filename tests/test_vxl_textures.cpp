// Scene textures through the real texture manager and loader module, the
// scene release step against the real allocators, the mesh text export and
// the capture textures, on a real offscreen GL context.
#include "support.h"
#include "tl_images.h"
#include "vexel_fixture.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "texture/texture.h"
#include "vexel/vexel.h"

#include <gtest/gtest.h>

namespace {

// The GL context is made once for the suite, while the texture table and the engine state are
// reset before each case. The exact entry counts and the id 0 expected for a capture texture that
// was not created depend on those resets.
class SceneTextures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test_start_gl(); }
    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no case runs against a
        // loader that did not load.
        ASSERT_TRUE(tl_loaded());
        tl_options(TX_OPT_FLIP_ROWS, 1);
        tex_reset();
        vxl_engine_reset();
        dir = test_temp_folder("vxltex");
    }
    // gtest runs this even when an ASSERT ends the body early, so the table's textures do not pile
    // up in the shared context.
    void TearDown() override { tex_delete_all(); }
    void file(const std::string& name, const std::string& bytes) {
        test_write_file(dir + "/" + name, bytes);
    }
    std::string dir;
};

// Leaves the texture bound. If the query fails, v stays -1, which is no GL filter value and so
// matches no expectation. Name 0 would read GL's default texture instead of failing, so a caller
// should rule out 0 first.
GLint min_filter(int32_t name) {
    GLint v = -1;
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
    gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    return v;
}

// Walks the whole table instead of stopping at the first free slot, so gaps left by released
// entries do not change the count.
int entries_in_use() {
    int n = 0;
    for (int i = 0; i < TEX_TABLE_SIZE; ++i)
        n += tex_entry(i).free ? 0 : 1;
    return n;
}

// Fills one material and returns it. A null envmap clears the flag as well as the name, so the
// flag always agrees with the argument.
_VXL_MATERIAL& material(_VXL_MATERIAL& m, const char* texture, int32_t magtype, bool textured,
                        const char* envmap) {
    m.texturename.set(texture);
    m.magtype = magtype;
    m.textured = textured;
    m.envmaptexture.set(envmap ? envmap : "");
    m.envmap = envmap != nullptr;
    m.texture_bits = 24; // as preparation leaves it
    // 77 and 78 are markers: finding them after the load proves that the loader did not write that
    // field.
    m.texture_id = 77;
    m.envmap_texture_id = 78;
    return m;
}

} // namespace

TEST_F(SceneTextures, MaterialsEnvironmentMapsAndEmittersFollowTheTypeRules) {
    using namespace tl_images;
    file("wall.png", stb_png(busy_image(8, 8, 3)));
    file("env.tga", stb_tga(busy_image(8, 8, 4), true));
    file("alpha.tga", stb_tga(busy_image(4, 4, 4), false));
    // The file on disk has the upper-case spelling. Materials 2 and 3 differ in the case of this
    // name, and only the exact lower-case form stands for a capture texture.
    file("$FRAMEBUFFER$.JPG", jpeg_file(smooth_image(8, 8, 3), 90));
    file("spark.png", stb_png(busy_image(4, 4, 4)));

    vxl_fixture::Scene fs;
    _VXL_SCENE& s = fs.scene;
    s.material_count = 5;
    s.materials = fs.make<_VXL_MATERIAL>(5);
    // The magtype values 1, 2 and 0 used below each lead to a different filter: GL_LINEAR,
    // GL_NEAREST_MIPMAP_NEAREST and GL_NEAREST.
    material(s.materials[0], "wall.png", 1, true, "env.tga");
    material(s.materials[1], "wall.png", 1, false, "env.tga"); // environment map only
    material(s.materials[2], "$framebuffer$.jpg", 1, true, nullptr);
    material(s.materials[3], "$FRAMEBUFFER$.JPG", 2, true, nullptr); // an ordinary file
    material(s.materials[4], "alpha.tga", 0, true, nullptr);
    s.object_count = 3;
    s.objects = fs.make<_VXL_OBJECT>(3);
    for (int i = 0; i < 3; ++i) {
        _VXL_PARTICLEDATA& p = s.objects[i].particle;
        // Object 2 has a usable texture name but its emitter is off, so its id staying at -5 shows
        // that the flag alone stops the load.
        p.particleenabled = i != 2;
        p.particletexture.set(i == 1 ? "" : "spark.png");
        p.texture_id = -5;
    }

    vxl_load_textures(s, dir);
    const _VXL_MATERIAL* m = s.materials;
    ASSERT_NE(m[0].texture_id, 0);
    EXPECT_EQ(min_filter(m[0].texture_id), GL_LINEAR);
    EXPECT_EQ(m[0].texture_bits, 24);
    ASSERT_NE(m[0].envmap_texture_id, 0);
    // The material's magtype of 1 gave GL_LINEAR for the wall, yet the environment map is
    // mipmapped: the material's type does not carry over to it.
    EXPECT_EQ(min_filter(m[0].envmap_texture_id), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(m[1].texture_id, 77); // not textured: kept
    // Both materials name env.tga and get the same GL texture, so it is loaded once and shared.
    EXPECT_EQ(m[1].envmap_texture_id, m[0].envmap_texture_id);
    // The id is still written, 77 becoming 0, while the bit depth below keeps its 24.
    EXPECT_EQ(m[2].texture_id, 0); // capture texture 0 does not exist
    EXPECT_EQ(m[2].texture_bits, 24);
    EXPECT_EQ(m[2].envmap_texture_id, 78);
    ASSERT_NE(m[3].texture_id, 0);
    EXPECT_EQ(min_filter(m[3].texture_id), GL_NEAREST_MIPMAP_NEAREST);
    // alpha.tga has a fourth channel, so the load raises the prepared 24 to 32.
    EXPECT_EQ(m[4].texture_bits, 32);
    EXPECT_EQ(min_filter(m[4].texture_id), GL_NEAREST);
    const _VXL_OBJECT* o = s.objects;
    ASSERT_NE(o[0].particle.texture_id, 0);
    EXPECT_EQ(min_filter(o[0].particle.texture_id), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(o[1].particle.texture_id, -5); // empty name: nothing bound
    EXPECT_EQ(o[2].particle.texture_id, -5); // emitter off
    // wall type 1, env type 3, $FRAMEBUFFER$.JPG, alpha, spark.
    EXPECT_EQ(entries_in_use(), 5);

    // Two materials share the env.tga entry, so the release has to cope with meeting it twice and
    // still bring the count from 5 to 0.
    vxl_release_textures(s);
    EXPECT_EQ(entries_in_use(), 0);
    EXPECT_FALSE(gl.IsTexture(static_cast<GLuint>(m[0].envmap_texture_id)));
}

// Order matters here: the textures are created first, the screen is cleared to a known colour, and
// only then do the captures copy it.
TEST_F(SceneTextures, CaptureTexturesCopyTheScreen) {
    vxl_create_capture_textures();
    vxl_create_glow_texture();
    const vxl_engine_state& e = vxl_engine();
    for (uint32_t name : e.capture_textures) {
        ASSERT_TRUE(gl.IsTexture(name));
        GLint w = 0, h = 0, wrap = 0;
        gl.BindTexture(GL_TEXTURE_2D, name);
        gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 600);
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(min_filter(static_cast<int32_t>(name)), GL_LINEAR);
    }
    ASSERT_TRUE(gl.IsTexture(e.glow_texture));

    // Three different channel values make a swapped channel order show up in the pixel checks.
    gl.ClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    vxl_capture_color(3);
    vxl_capture_glow();
    vxl_capture_depth(5);
    // The valid indices are 0 to 7, so 8 is the first one past the end and -1 covers the other
    // side.
    vxl_capture_color(8); // no such texture: nothing happens
    vxl_capture_depth(-1);
    // GL keeps an error flag set until it is read, so one check here covers all five capture
    // calls.
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::vector<uint8_t> px(800 * 600 * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.BindTexture(GL_TEXTURE_2D, e.capture_textures[3]);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Column 10 of row 10 at four bytes a texel gives offset 32040. A texel outside the copied
    // window would not hold the clear colour for certain.
    const size_t inside = (10 * 800 + 10) * 4; // within the 256 x 192 window
    EXPECT_EQ(px[inside], 255);
    // 0.5 * 255 is 127.5, which a driver may store as 127 or 128, hence the tolerance.
    EXPECT_NEAR(px[inside + 1], 128, 1);
    EXPECT_EQ(px[inside + 2], 0);
    gl.BindTexture(GL_TEXTURE_2D, e.glow_texture);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // With 8 texels a row this is offset 252, the red byte of column 7 in row 7.
    EXPECT_EQ(px[7 * 8 * 4 + 7 * 4], 255);
    GLint format = 0;
    gl.BindTexture(GL_TEXTURE_2D, e.capture_textures[5]);
    // A colour texture reports a depth size of 0, so a positive value shows that texture 5 now has
    // a depth format.
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &format);
    EXPECT_GT(format, 0);

    // Now "$framebuffer$.jpg" names capture texture 0.
    vxl_fixture::Scene fs;
    fs.scene.material_count = 1;
    fs.scene.materials = fs.make<_VXL_MATERIAL>(1);
    material(fs.scene.materials[0], "$framebuffer$.jpg", 3, true, nullptr);
    vxl_load_textures(fs.scene, dir);
    // The material gets the capture texture's own name, not a copy, so later captures show through
    // it.
    EXPECT_EQ(static_cast<uint32_t>(fs.scene.materials[0].texture_id), e.capture_textures[0]);

    // The names are read through e, so the deletion has to come before the engine state is reset.
    gl.DeleteTextures(8, e.capture_textures);
    gl.DeleteTextures(1, &e.glow_texture);
    vxl_engine_reset();
}

TEST_F(SceneTextures, ReleaseSceneGivesEveryBlockBackToItsAllocator) {
    vxl_fixture::Scene fs;
    vxl_fixture::fill_full(fs);
    // The scene is written and read back so that the blocks of s come from the reader's allocators
    // and not from the fixture, which keeps its own.
    const std::vector<std::byte> bytes = vxl_write_scene(fs.scene);
    _VXL_SCENE s{};
    ASSERT_TRUE(vxl_read_scene(s, bytes));
    vxl_prepare_scene_data(s); // derived arrays from the heap
    // Without these arrays the release would have no heap blocks to tell from the labelled ones,
    // and the test would prove little.
    ASSERT_TRUE(s.camera_pos_tangents && s.shadow_quads && s.objects[0].face_normals);

    // Capturing starts after the load and the preparation, so the text holds only what the release
    // logs.
    LogCapture log;
    vxl_release_scene(s);
    // The base library names any block that it did not hand out; under the
    // sanitizers a labelled block given to the heap would stop the test.
    EXPECT_EQ(log.text(), "");
    // Labelled blocks come back through sys_mem_free, which clears the
    // pointer it is given.
    EXPECT_EQ(s.materials, nullptr);
    EXPECT_EQ(s.objects, nullptr);
    EXPECT_EQ(s.camera_pos_keys, nullptr);
    EXPECT_EQ(s.camera_target_keys, nullptr);
    EXPECT_EQ(s.lights[0].pos_keys, nullptr);
    EXPECT_EQ(s.lights[1].pos_keys, nullptr);
}

TEST_F(SceneTextures, MeshTextExport) {
    vxl_fixture::Scene fs;
    _VXL_SCENE& s = fs.scene;
    s.object_count = 2;
    s.objects = fs.make<_VXL_OBJECT>(2);
    _VXL_OBJECT& a = s.objects[0];
    a.name.set("Box01");
    a.vertex_count = 4;
    // Two values probe the rounding to four decimals: 0.00004 falls to 0.0000, while -0.00006 goes
    // to -0.0001.
    a.vertices = fs.keep(std::vector<_VXL_VECTOR>{
        {-1.25f, 0, 0.00004f}, {10, 20, 30}, {0.5f, -0.00006f, 7}, {1, -0.5f, 2}});
    a.face_count = 2;
    a.faces = fs.keep(std::vector<_VXL_FACE>{{0, 1, 2}, {3, 2, 1}});
    // This object has no vertices or faces, yet both files must still carry its name and the
    // separator line.
    s.objects[1].name.set("Empty");

    const std::string base = dir + "/mesh.";
    ASSERT_TRUE(vxl_export_mesh_text(s, base));
    EXPECT_EQ(test_read_file(base + "v"), "Box01\r\n \r\n"
                                          "0 -1.2500 0.0000 0.0000\r\n"
                                          "1 10.0000 20.0000 30.0000\r\n"
                                          "2 0.5000 -0.0001 7.0000\r\n"
                                          "3 1.0000 -0.5000 2.0000\r\n"
                                          "Empty\r\n \r\n");
    EXPECT_EQ(test_read_file(base + "f"), "Box01\r\n \r\n0 0 1 2\r\n1 3 2 1\r\nEmpty\r\n \r\n");

    LoadError error;
    // With the folder missing, the error names the .v file, so a caller learns which of the two
    // outputs failed.
    EXPECT_FALSE(vxl_export_mesh_text(s, dir + "/no/such/folder/mesh.", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.file, dir + "/no/such/folder/mesh.v");
}
