// The texture manager on a real offscreen GL context with the real texture
// loader module: sharing and reference counts, filter types and uploads
// read back from GL, stored DXT levels, failures, the full table, the
// listing text, reset and reload.
#include "support.h"
#include "tl_images.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "texture/texture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tl_images;

namespace {

class Textures : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test_start_gl(); }
    void SetUp() override {
        ASSERT_TRUE(tl_loaded());
        tl.txInit(0);
        tl_options(TX_OPT_FLIP_ROWS, 1); // as the driver sets it
        tex_reset();
        dir = test_temp_folder("tex");
    }
    void TearDown() override { tex_delete_all(); }
    std::string file(const std::string& name, const std::string& bytes) {
        test_write_file(dir + "/" + name, bytes);
        return dir + "/" + name;
    }
    int index_of(uint32_t gl_name) const {
        for (int i = 0; i < TEX_TABLE_SIZE; ++i)
            if (!tex_entry(i).free && static_cast<uint32_t>(tex_entry(i).gl_ref) == gl_name)
                return i;
        return -1;
    }
    std::string dir;
};

GLint tex_param(uint32_t name, GLenum what) {
    GLint v = -1;
    gl.BindTexture(GL_TEXTURE_2D, name);
    gl.GetTexParameteriv(GL_TEXTURE_2D, what, &v);
    return v;
}

GLint level_param(uint32_t name, int level, GLenum what) {
    GLint v = -1;
    gl.BindTexture(GL_TEXTURE_2D, name);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &v);
    return v;
}

std::vector<uint8_t> texels(uint32_t name, int level, GLenum format, size_t bytes) {
    std::vector<uint8_t> px(bytes);
    gl.BindTexture(GL_TEXTURE_2D, name);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, px.data());
    return px;
}

} // namespace

TEST_F(Textures, SharesByExactNameAndTypeAndCountsReferences) {
    const std::string logo = file("logo.png", stb_png(busy_image(8, 8, 3)));
    const uint32_t a = tex_load(logo, 1);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(tex_load(logo, 1), a);
    EXPECT_EQ(tex_entry(index_of(a)).reqs, 2);
    EXPECT_EQ(tex_references(a), 2);

    const uint32_t other_type = tex_load(logo, 3);
    EXPECT_NE(other_type, a);
    // "Logo.png" finds the same file but is a name of its own.
    const uint32_t other_case = tex_load(dir + "/Logo.png", 1);
    ASSERT_NE(other_case, 0u);
    EXPECT_NE(other_case, a);
    EXPECT_EQ(tex_entry(index_of(other_case)).reqs, 1);

    tex_release(a);
    EXPECT_TRUE(gl.IsTexture(a));
    EXPECT_EQ(tex_entry(index_of(a)).reqs, 1);
    const int index = index_of(a);
    tex_release(a);
    EXPECT_FALSE(gl.IsTexture(a));
    const txNode& e = tex_entry(index);
    EXPECT_TRUE(e.free);
    EXPECT_FALSE(e.uploaded);
    EXPECT_EQ(e.name, logo); // kept until the entry is reused
    EXPECT_EQ(tex_depth_of(a), 0);
    EXPECT_EQ(tex_references(a), 0);
}

TEST_F(Textures, FilterTypesSetFiltersAndLevels) {
    const std::string path = file("t.png", stb_png(busy_image(16, 8, 3)));
    const struct {
        int32_t type;
        GLint mag, min;
        bool image, mipmaps;
    } cases[] = {
        {0, GL_NEAREST, GL_NEAREST, true, false},
        {1, GL_LINEAR, GL_LINEAR, true, false},
        {2, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, true, true},
        {3, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, true, true},
        // Outside 0..3: a bound texture with GL's default filters and no image.
        {7, GL_LINEAR, GL_NEAREST_MIPMAP_LINEAR, false, false},
        {-1, GL_LINEAR, GL_NEAREST_MIPMAP_LINEAR, false, false},
    };
    for (const auto& c : cases) {
        const uint32_t name = tex_load(path, c.type);
        ASSERT_NE(name, 0u) << c.type;
        EXPECT_TRUE(tex_entry(index_of(name)).uploaded) << c.type;
        EXPECT_EQ(tex_param(name, GL_TEXTURE_MAG_FILTER), c.mag) << c.type;
        EXPECT_EQ(tex_param(name, GL_TEXTURE_MIN_FILTER), c.min) << c.type;
        EXPECT_EQ(level_param(name, 0, GL_TEXTURE_WIDTH), c.image ? 16 : 0) << c.type;
        // GLU's mipmaps of a single stored level run down to 1x1.
        EXPECT_EQ(level_param(name, 1, GL_TEXTURE_WIDTH), c.mipmaps ? 8 : 0) << c.type;
        EXPECT_EQ(level_param(name, 4, GL_TEXTURE_WIDTH), c.mipmaps ? 1 : 0) << c.type;
        EXPECT_EQ(level_param(name, 4, GL_TEXTURE_HEIGHT), c.mipmaps ? 1 : 0) << c.type;
    }
}

TEST_F(Textures, UploadsOddWidthRgbWithTheTopRowAtTZero) {
    const Image picture = busy_image(13, 7, 3);
    const std::string path = file("odd.png", stb_png(picture));
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1); // someone else's setting survives the upload
    const uint32_t name = tex_load(path, 0);
    GLint alignment = 0;
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 1);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(tex_depth_of(name), 24);
    EXPECT_EQ(level_param(name, 0, GL_TEXTURE_INTERNAL_FORMAT), 3); // component count as given
    // With the driver's row order, GL's first row (t = 0, the top edge of an
    // interface layer's rectangle) is the picture's top row.
    const std::vector<uint8_t> px = texels(name, 0, GL_RGB, 13 * 7 * 3);
    EXPECT_EQ(px, picture.px);
    // The loader's default order puts the bottom row there instead.
    tex_reset();
    tl_options(TX_OPT_FLIP_ROWS, 0);
    const uint32_t other = tex_load(path, 0);
    const std::vector<uint8_t> up = texels(other, 0, GL_RGB, 13 * 7 * 3);
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(std::memcmp(up.data() + y * 13 * 3, picture.at(0, 6 - y), 13 * 3), 0) << y;
    const GLuint forgotten = name;
    gl.DeleteTextures(1, &forgotten);
}

TEST_F(Textures, CompressedImagesUploadAllStoredLevelsWhateverTheType) {
    ASSERT_TRUE(gl_ext.dxt1 && gl_ext.dxt3 && gl_ext.dxt5 && gl.CompressedTexImage2DARB);
    const Image picture = smooth_image(256, 256, 4);
    const struct {
        uint32_t fourcc;
        GLint format;
        int32_t depth;
    } formats[] = {{DDS_FOURCC_DXT1, 0x83F0, 24},
                   {DDS_FOURCC_DXT3, 0x83F2, 32},
                   {DDS_FOURCC_DXT5, 0x83F3, 32}};
    for (const auto& f : formats) {
        const std::string path = file("nine.dds", dxt_dds(picture, f.fourcc, 9));
        const uint32_t name = tex_load(path, 1);
        ASSERT_NE(name, 0u);
        EXPECT_EQ(tex_depth_of(name), f.depth);
        EXPECT_EQ(tex_param(name, GL_TEXTURE_MAX_LEVEL), 8);
        EXPECT_EQ(tex_param(name, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(level_param(name, 0, GL_TEXTURE_COMPRESSED), GL_TRUE);
        EXPECT_EQ(level_param(name, 0, GL_TEXTURE_INTERNAL_FORMAT), f.format);
        EXPECT_EQ(level_param(name, 8, GL_TEXTURE_WIDTH), 1);
        EXPECT_EQ(level_param(name, 8, GL_TEXTURE_HEIGHT), 1);

        // GL's decoding of the handed-over blocks agrees with the loader's
        // own decoder (used when GL does not take the format).
        tl_options(f.format, 0);
        txBitmap* own = tl_load_file(path);
        ASSERT_TRUE(own);
        ASSERT_EQ(own->levels, 9);
        for (int level : {0, 3, 8}) {
            const int size = 256 >> level;
            const int comps = f.depth / 8;
            const std::vector<uint8_t> px = texels(name, level, comps == 4 ? GL_RGBA : GL_RGB,
                                                   static_cast<size_t>(size) * size * comps);
            int worst = 0;
            const size_t stride = (static_cast<size_t>(size) * comps + 3) & ~size_t{3};
            for (int y = 0; y < size; ++y)
                for (int i = 0; i < size * comps; ++i)
                    worst = std::max(
                        worst,
                        std::abs(px[static_cast<size_t>(y * size * comps + i)] -
                                 own->level_data[level][y * stride + static_cast<size_t>(i)]));
            EXPECT_LE(worst, 2) << f.format << " level " << level;
        }
        tl.txFree(&own);
        tex_release(name);
    }
}

TEST_F(Textures, DepthFollowsTheImageAndIsZeroForUnknownNames) {
    const uint32_t rgb = tex_load(file("rgb.png", stb_png(busy_image(4, 4, 3))), 1);
    const uint32_t rgba = tex_load(file("rgba.tga", stb_tga(busy_image(4, 4, 4), true)), 1);
    EXPECT_EQ(tex_depth_of(rgb), 24);
    EXPECT_EQ(tex_depth_of(rgba), 32);
    EXPECT_EQ(tex_depth_of(987654), 0);
}

TEST_F(Textures, DecoderFailureLogsAndFreesTheEntry) {
    const std::string missing = dir + "/missing.png";
    LogCapture log;
    EXPECT_EQ(tex_load(missing, 1), 0u);
    // The loader's error, then which file and where it was looked for.
    EXPECT_EQ(log.text(), "Error occoured ! Texture Loader Error. ( " + missing + " )\n[tex] " + missing +
                              " not found (looked for as " + missing +
                              "): drawn without its texture, the run goes on\n");
    EXPECT_TRUE(tex_entry(0).free);
    EXPECT_FALSE(tex_entry(0).uploaded);
    // The entry is taken by the next load; a second failure logs again.
    const uint32_t name = tex_load(file("ok.png", stb_png(busy_image(2, 2, 3))), 1);
    EXPECT_EQ(index_of(name), 0);
    EXPECT_EQ(tex_load(missing, 1), 0u);
    EXPECT_TRUE(tex_entry(1).free);
}

TEST_F(Textures, NamesThatClimbOutOfTheirFolderAreNotLoaded) {
    // The picture exists at dir/up.png; asked for through "..", it is refused.
    file("up.png", stb_png(busy_image(2, 2, 3)));
    test_run("mkdir -p '" + dir + "/textures'");
    for (const std::string& name : {dir + "/textures/../up.png", dir + "/textures/..\\up.png",
                                    dir + "/textures/sub/../../up.png"}) {
        LogCapture log;
        EXPECT_EQ(tex_load(name, 1), 0u) << name;
        std::string shown = name;
        std::replace(shown.begin(), shown.end(), '\\', '/');
        EXPECT_EQ(log.text(), "Error occoured ! Texture Loader Error. ( " + name + " )\n[tex] " + shown +
                                  " is outside the demo folder (a '..' in its name): drawn without its "
                                  "texture\n");
        EXPECT_TRUE(tex_entry(0).free) << name;
    }
    // Names that only look alike load.
    file("textures/..up.png", stb_png(busy_image(2, 2, 3)));
    EXPECT_NE(tex_load(dir + "/textures/..up.png", 1), 0u);
    EXPECT_NE(tex_load(dir + "/./up.png", 1), 0u);
}

TEST_F(Textures, FullTableLogsOnceAndGivesZero) {
    const std::string pixel = tga_file(busy_image(1, 1, 3), false, false, false);
    std::vector<uint32_t> names;
    for (int i = 0; i < TEX_TABLE_SIZE; ++i) {
        names.push_back(tex_load(file("p" + std::to_string(i) + ".tga", pixel), 0));
        ASSERT_NE(names.back(), 0u) << i;
    }
    const std::string extra = file("extra.tga", pixel);
    LogCapture log;
    EXPECT_EQ(tex_load(extra, 0), 0u);
    EXPECT_EQ(log.text(), "Error occoured ! Texture table full. ( " + extra + " )\n");
    // Already loaded names are still shared.
    EXPECT_EQ(tex_load(dir + "/p5.tga", 0), names[5]);

    tex_delete_all();
    for (uint32_t n : {names.front(), names[500], names.back()})
        EXPECT_FALSE(gl.IsTexture(n));
    for (int i = 0; i < TEX_TABLE_SIZE; ++i)
        ASSERT_TRUE(tex_entry(i).free) << i;
    EXPECT_EQ(tex_entry(1000).name, "empty");
}

TEST_F(Textures, ListingText) {
    const std::string a = file("a.png", stb_png(busy_image(2, 2, 3)));
    const std::string b = file("b.png", stb_png(busy_image(2, 2, 4)));
    const uint32_t na = tex_load(a, 1);
    tex_load(a, 1);
    const uint32_t nb = tex_load(b, 3);
    tex_load(dir + "/none.png", 2); // fails: no line
    const uint32_t nodata = tex_load(b, 9);
    const std::string listing = dir + "/textures.txt";
    tex_write_listing(listing);
    EXPECT_EQ(test_read_file(listing),
              "quorvane texture management system\r\n \r\n" + a +
                  " OpenGL ref.:" + std::to_string(na) + " uploaded:TRUE type:1 reqs.:2\r\n" + b +
                  " OpenGL ref.:" + std::to_string(nb) + " uploaded:TRUE type:3 reqs.:1\r\n" + b +
                  " OpenGL ref.:" + std::to_string(nodata) + " uploaded:TRUE type:9 reqs.:1\r\n");

    // A file that cannot be created: nothing written, nothing said; the
    // caller gets the error.
    LogCapture log;
    LoadError error;
    EXPECT_FALSE(tex_write_listing(dir + "/no/such/folder/t.txt", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.file, dir + "/no/such/folder/t.txt");
    EXPECT_EQ(log.text(), "");
    EXPECT_NE(test_run("test -e '" + dir + "/no/such/folder/t.txt'"), 0);
    // A write that fails once the file is open is an I/O error (101).
    EXPECT_FALSE(tex_write_listing("/dev/full", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_DISK_WRITE);
    EXPECT_EQ(error.detail, "cannot write the file: No space left on device");
}

TEST_F(Textures, ResetForgetsWithoutDeletingAndReloadDecodesAgain) {
    const std::string path = file("r.png", stb_png(busy_image(4, 4, 3)));
    const uint32_t first = tex_load(path, 1);
    tex_reset();
    EXPECT_TRUE(gl.IsTexture(first));
    const uint32_t second = tex_load(path, 1);
    EXPECT_NE(second, first);
    EXPECT_EQ(tex_entry(0).gl_ref, static_cast<int32_t>(second));
    const GLuint forgotten = first;
    gl.DeleteTextures(1, &forgotten);

    // Reload after the file changed to an RGBA picture: new image and depth
    // in the same GL name (a material holding it shows the new pixels),
    // same reference count.
    const uint32_t held = tex_load(path, 1);
    const Image changed = busy_image(4, 4, 4, 7);
    file("r.png", stb_png(changed));
    tex_reload_all();
    const txNode& e = tex_entry(0);
    EXPECT_EQ(static_cast<uint32_t>(e.gl_ref), held);
    EXPECT_EQ(texels(held, 0, GL_RGBA, 64), changed.px);
    EXPECT_TRUE(e.uploaded);
    EXPECT_EQ(e.reqs, 2);
    EXPECT_EQ(e.depth, 32);
    EXPECT_EQ(tex_depth_of(static_cast<uint32_t>(e.gl_ref)), 32);
    EXPECT_EQ(texels(static_cast<uint32_t>(e.gl_ref), 0, GL_RGBA, 64), changed.px);

    // A file that no longer decodes: logged, the texture stays as it was.
    test_run("rm '" + path + "'");
    const int32_t kept = e.gl_ref;
    LogCapture log;
    tex_reload_all();
    EXPECT_EQ(log.text(), "Error occoured ! Texture Loader Error. (NIL RETURN VALUE)\n");
    EXPECT_EQ(e.gl_ref, kept);
    EXPECT_TRUE(gl.IsTexture(static_cast<GLuint>(kept)));
    EXPECT_EQ(texels(static_cast<uint32_t>(kept), 0, GL_RGBA, 64), changed.px);
}
