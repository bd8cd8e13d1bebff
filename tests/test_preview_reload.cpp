// Reloading in place, kind by kind, with real files in a temporary working
// folder: a good reload shows the new data and keeps GL names and record
// addresses; a broken file keeps the old version and returns the error with
// its file and line. Also: a project whose load fails leaves nothing in the
// scene cache, and which changed files the running program reloads.
#include "render_scenes.h"
#include "support.h"
#include "tl_images.h"

#include "ife/ife.h"
#include "preview/preview.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/live.h"
#include "shell/manifest.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "vexel/vexel.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rs = render_scenes;

namespace {

// A one-quad scene whose material has the diffuse colour `red` (green and
// blue 0.5), textured with `texture` when one is named.
void write_scene(const std::string& path, float red, const std::string& texture = {}) {
    // Value-initialising the scene leaves the material untextured, so the texture fields below are
    // set only when a name was given.
    _VXL_SCENE s{};
    rs::begin(s, 1, 1, {0, -10, 0}, {0, 0, 0});
    s.name.set("reloaded");
    s.materials[0].diffuse = {red, 0.5f, 0.5f};
    if (!texture.empty()) {
        s.materials[0].textured = 1;
        s.materials[0].texturename.set(texture);
        s.materials[0].magtype = 1;
    }
    s.objects[0].material = 0;
    rs::set_mesh(s.objects[0], rs::quad_xz(-1, 1, -1, 1));
    vxl_save_scene(s, path);
    // The scene exists in memory only to be written. The tests read it back from the file through
    // the project loader, as a real reload does.
    vxl_discard_scene(s);
}

// A 4 x 4 RGB picture of one colour, as PNG.
std::string png_of(uint8_t r, uint8_t g, uint8_t b) {
    // Three channels without padding: 16 pixels of 3 bytes give 48 bytes, the whole 4 x 4 picture.
    tl_images::Image im{4, 4, 3, {}};
    for (int i = 0; i < 16; ++i)
        im.px.insert(im.px.end(), {r, g, b});
    return tl_images::stb_png(im);
}

// The first pixel of a texture's base level.
std::array<int, 3> texel(uint32_t name) {
    // The texture stays bound afterwards, so a caller that depends on the current binding must set
    // it again.
    gl.BindTexture(GL_TEXTURE_2D, name);
    GLint w = 0, h = 0;
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    // A texture without a base level reports size 0. Counting that as 1 keeps the buffer at four
    // bytes or more, so the three reads in the return stay in bounds. Reading as RGBA also makes
    // each row a multiple of four bytes, which means GL's default pack alignment adds no padding.
    std::vector<uint8_t> px(static_cast<size_t>(w > 0 ? w : 1) * (h > 0 ? h : 1) * 4);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return {px[0], px[1], px[2]};
}

// A layer set of one layer whose single key has the colour (r, g, b).
std::string layer_set(int r, int g, int b, const std::string& texture = "BUF0.JPG") {
    // The format goes by lines: the texture name is the third line and a number stands on the
    // sixth. The broken sets in the tests below put the word "many" on that sixth line and expect
    // the error there.
    return "1\n0\n" + texture + "\na\nb\n1\n0\n0 512 384 0 0 64 64 " + std::to_string(r) + " " +
           std::to_string(g) + " " + std::to_string(b) + " 255\n";
}

// A project of one clear operator with the colour (r, g, b), naming the
// given scenes and layer sets.
ZepFile clear_project(uint8_t r, uint8_t g, uint8_t b, std::vector<std::string> scenes = {},
                      std::vector<std::string> sets = {}) {
    ZepFile f;
    f.name = "reload test";
    f.scene_paths = std::move(scenes);
    f.interface_paths = std::move(sets);
    ZepFile::Operator op;
    op.kind = ZEP_OP_CLEAR;
    // The colour goes into the encoded parameter block, which clear_red decodes again with the
    // same parameter type. Both must name ZepClearParams for the tests to compare the right byte.
    zep_params_encode(ZepClearParams{.rgb = {r, g, b}, .colour = 1}, op.params);
    op.keys = {{0, 1000, 0, {}, 1000, 1000, 1000}};
    f.operators = {op};
    return f;
}

// The red value serves as a version mark: each test gives its project files different reds and
// reads back which one is loaded. A project without operators gives 0, which differs from the reds
// the tests expect, so an emptied project does not pass for a kept one.
uint8_t clear_red(const ZEP_Project& p) {
    return p.operator_count > 0 ? zep_params<ZepClearParams>(p.operators[0].params).rgb[0] : 0;
}

// Gives each test a GL context, its own working folder with the asset subfolders, and an empty
// scene cache. The tests use relative paths and check exact cache counts, so both the folder and
// the cache must start fresh.
class Reload : public ::testing::Test {
  protected:
    // Optional so that the folder can be made in SetUp after GL has started, and removed in
    // TearDown at a chosen point instead of when the fixture object is destroyed.
    std::optional<TestWorkFolder> work;

    void SetUp() override {
        test_start_gl();
        work.emplace("preview-reload");
        ASSERT_EQ(test_run("mkdir -p data textures fx"), 0);
        tl_options(TX_OPT_FLIP_ROWS, 1);
        // The cache outlives a single test. An entry left by an earlier one would break checks
        // such as a count of exactly 1, and could hand out a scene from a folder that is gone.
        zep_cache_reset();
        zep_set_load_hooks(nullptr);
    }
    void TearDown() override {
        // Runs even when an ASSERT ended the test early, before its own zep_free_project calls.
        // The cache is emptied while the working folder still exists.
        zep_cache_reset();
        work.reset();
    }
};

} // namespace

// Loads one file under two filter types, which makes two GL textures, then rewrites the file and
// checks that a single reload fills both under their old names. After that the file is spoiled and
// finally removed, and the pixels must stay.
TEST_F(Reload, TextureKeepsItsNameForEveryFilterTypeAndABrokenFileKeepsThePixels) {
    test_write_file("textures/wall.png", png_of(200, 10, 10));
    const uint32_t linear = tex_load("textures/wall.png", 1);
    const uint32_t mipmapped = tex_load("textures/wall.png", 3);
    const uint32_t other = tex_load("textures/wall.png", 1); // a second reference
    ASSERT_NE(linear, 0u);
    ASSERT_NE(mipmapped, 0u);
    ASSERT_EQ(other, linear);
    ASSERT_EQ(texel(linear)[0], 200);

    test_write_file("textures/wall.png", png_of(10, 220, 30));
    LoadError error;
    int filled = 0;
    // The path is spelled with capitals and a backslash on purpose: the lookup has to match it to
    // the name given to tex_load, because changed files and project data may spell one file
    // differently.
    ASSERT_TRUE(tex_reload_file("TEXTURES\\wall.png", &error, &filled)) << error.message();
    EXPECT_EQ(filled, 2) << "both filter types loaded from the file";
    EXPECT_EQ(texel(linear), (std::array<int, 3>{10, 220, 30}));
    EXPECT_EQ(texel(mipmapped), (std::array<int, 3>{10, 220, 30}));
    EXPECT_EQ(tex_references(linear), 2) << "the references stay as they were";

    for (const std::string& broken : {std::string("not a picture at all"), std::string()}) {
        // The empty entry stands for a deleted file, the other for a file with unreadable
        // contents. That is why the expected codes differ: not found for the first, read past the
        // end for the second.
        if (broken.empty())
            ASSERT_EQ(test_run("rm textures/wall.png"), 0);
        else
            test_write_file("textures/wall.png", broken);
        LoadError failed;
        EXPECT_FALSE(tex_reload_file("textures/wall.png", &failed));
        EXPECT_EQ(failed.code,
                  broken.empty() ? RUNTIME_ERROR_FILE_NOT_FOUND : RUNTIME_ERROR_READ_PAST_END);
        EXPECT_EQ(failed.file, "textures/wall.png");
        EXPECT_EQ(texel(linear), (std::array<int, 3>{10, 220, 30})) << "the last good pixels stay";
    }
    // The file is gone from the disk by now, yet it still counts as loaded, because the question
    // is about textures held in memory. The spelling differs in case here too.
    EXPECT_TRUE(tex_is_loaded("textures/WALL.png"));
    EXPECT_FALSE(tex_is_loaded("textures/floor.png"));
    // One release for each tex_load: the name for type 1 was handed out twice and holds two
    // references, the one for type 3 holds one.
    tex_release(linear);
    tex_release(linear);
    tex_release(mipmapped);
}

// Two projects share one cached scene. The test keeps the addresses of their scene records, the
// texture name and its reference count from before the reload, and compares them after a good
// reload and after several failed ones.
TEST_F(Reload, SceneReachesEveryProjectAtTheSameRecordAndKeepsSharedTextureNames) {
    test_write_file("textures/skin.png", png_of(90, 90, 90));
    write_scene("data/shared.vxl", 0.25f, "skin.png");
    ASSERT_TRUE(zep_save(clear_project(1, 2, 3, {"shared.vxl"}), "data/a.zep"));
    ASSERT_TRUE(zep_save(clear_project(4, 5, 6, {"x\\shared.vxl"}), "data/b.zep"));
    ZEP_Project a, b;
    ASSERT_TRUE(zep_load_project(a, "data\\a.zep", nullptr));
    ASSERT_TRUE(zep_load_project(b, "data\\b.zep", nullptr));
    // Project b names the scene with another folder in front, and still both projects end up with
    // one cache entry.
    ASSERT_EQ(zep_cache_count(), 1);
    const _VXL_SCENE* record_a = &a.scenes[0];
    const _VXL_SCENE* record_b = &b.scenes[0];
    const int32_t texture = a.scenes[0].materials[0].texture_id;
    ASSERT_NE(texture, 0);
    // Taken with both projects loaded, as the base for two later checks: a reload must leave the
    // count equal, so it gives back as many references as it takes, and dropping the scene must
    // lower it by one.
    const int32_t references = tex_references(static_cast<uint32_t>(texture));

    write_scene("data/shared.vxl", 0.75f, "skin.png");
    EXPECT_TRUE(zep_scene_in_use("SHARED.vxl"));
    LoadError error;
    ASSERT_TRUE(zep_reload_scene("shared.vxl", &error)) << error.message();
    for (const ZEP_Project* p : {&a, &b}) {
        EXPECT_FLOAT_EQ(p->scenes[0].materials[0].diffuse.r, 0.75f);
        EXPECT_EQ(p->scenes[0].materials[0].texture_id, texture)
            << "a shared texture keeps its name";
        EXPECT_EQ(p->scenes[0].particle_capacity, ZEP_PARTICLE_POOL_SIZE)
            << "a fresh particle pool";
        EXPECT_NE(p->scenes[0].particles, nullptr);
    }
    // The records are separate, one in each project, but they point to the same object array. A
    // reload therefore has to update both records, or one would keep pointing to the replaced
    // data.
    EXPECT_EQ(a.scenes[0].objects, b.scenes[0].objects) << "one scene for both projects";
    EXPECT_EQ(&a.scenes[0], record_a);
    EXPECT_EQ(&b.scenes[0], record_b);
    EXPECT_EQ(zep_cache_count(), 1);
    EXPECT_EQ(tex_references(static_cast<uint32_t>(texture)), references);

    // A scene file cut short: the error names it, both projects keep 0.75.
    const std::string bytes = test_read_file("data/shared.vxl");
    // Half of a valid file starts with proper chunks and then ends too soon, a different failure
    // from the files below that have no chunk at all.
    test_write_file("data/shared.vxl", bytes.substr(0, bytes.size() / 2));
    LoadError failed;
    EXPECT_FALSE(zep_reload_scene("shared.vxl", &failed));
    EXPECT_EQ(failed.code, RUNTIME_ERROR_READ_PAST_END);
    EXPECT_EQ(failed.file, "data\\shared.vxl");
    for (const ZEP_Project* p : {&a, &b})
        EXPECT_FLOAT_EQ(p->scenes[0].materials[0].diffuse.r, 0.75f);

    // Files that hold no scene at all, which would read as an empty scene,
    // and a FIFO in the scene's place: each fails, both projects keep 0.75.
    const struct {
        const char* name;
        const char* make; // shell command that puts it in place
        int code;
        const char* detail;
    } no_scene[] = {
        {"noise", "head -c 4000 /dev/urandom | tr -d Q > data/shared.vxl",
         RUNTIME_ERROR_READ_PAST_END, "holds no chunk of the scene format"},
        {"text", "printf 'not a scene, just words\\n' > data/shared.vxl",
         RUNTIME_ERROR_READ_PAST_END, "holds no chunk of the scene format"},
        {"fifo", "rm data/shared.vxl && mkfifo data/shared.vxl", RUNTIME_ERROR_FILE_NOT_FOUND,
         "not a regular file: a FIFO"},
    };
    for (const auto& c : no_scene) {
        SCOPED_TRACE(c.name);
        // The order of the table matters: the FIFO comes last, because it takes the place of the
        // regular file, and a shell redirection into a FIFO without a reader would block.
        ASSERT_EQ(test_run(c.make), 0);
        LoadError refused;
        // An ordinary open of a FIFO for reading waits until a writer appears, and there is none
        // here. The loader has to notice the file type first; otherwise the test would hang
        // instead of failing.
        EXPECT_FALSE(zep_reload_scene("shared.vxl", &refused));
        EXPECT_EQ(refused.code, c.code);
        EXPECT_EQ(refused.file, "data\\shared.vxl");
        EXPECT_EQ(refused.detail, c.detail);
        for (const ZEP_Project* p : {&a, &b}) {
            EXPECT_FLOAT_EQ(p->scenes[0].materials[0].diffuse.r, 0.75f);
            // Noise read as an empty scene would show up here as 0 objects, so the count is
            // checked beside the colour.
            EXPECT_EQ(p->scenes[0].object_count, 1);
        }
    }

    // Dropping both projects drops the scene and its texture references.
    zep_free_project(a);
    // Project b still uses the scene, so freeing a must not drop it. Only the second release
    // brings the cache to 0.
    EXPECT_EQ(zep_cache_count(), 1);
    zep_free_project(b);
    EXPECT_EQ(zep_cache_count(), 0);
    EXPECT_FALSE(zep_scene_in_use("shared.vxl"));
    // The cached scene held one texture reference for both projects together, not one for each, so
    // the count falls by exactly one.
    EXPECT_EQ(tex_references(static_cast<uint32_t>(texture)), references - 1);
}

// The failing project mixes a scene that another project holds with one that only it names.
// Undoing the load must drop the second and leave the first, which shows that the clean-up goes by
// use and does not empty the cache.
TEST_F(Reload, AProjectThatFailsToLoadLeavesNoSceneInTheCache) {
    write_scene("data/kept.vxl", 0.5f);
    write_scene("data/new.vxl", 0.5f);
    ASSERT_TRUE(zep_save(clear_project(1, 1, 1, {"kept.vxl"}), "data/good.zep"));
    ZEP_Project good;
    ASSERT_TRUE(zep_load_project(good, "data\\good.zep", nullptr));
    ASSERT_EQ(zep_cache_count(), 1);

    // Two scenes load (one from the cache, one new), then a layer set is missing.
    ASSERT_TRUE(
        zep_save(clear_project(2, 2, 2, {"kept.vxl", "new.vxl"}, {"missing.ife"}), "data/bad.zep"));
    ZEP_Project bad;
    LoadError error;
    EXPECT_FALSE(zep_load_project(bad, "data\\bad.zep", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.file, "data\\missing.ife");
    EXPECT_EQ(zep_cache_count(), 1) << "the scene the failed load brought in left the cache";
    EXPECT_FALSE(zep_scene_in_use("new.vxl"));
    EXPECT_TRUE(zep_scene_in_use("kept.vxl"));
    // The failed project is left without scenes, and the test does not call zep_free_project on
    // it.
    EXPECT_EQ(bad.scenes, nullptr);
    EXPECT_EQ(bad.scene_count, 0);

    // The new scene file is read again by the next load that names it.
    write_scene("data/new.vxl", 0.9f);
    ZEP_Project again;
    ASSERT_TRUE(zep_save(clear_project(2, 2, 2, {"new.vxl"}), "data/again.zep"));
    ASSERT_TRUE(zep_load_project(again, "data\\again.zep", nullptr));
    // The file held 0.5 when the failed load read it and 0.9 now. Getting 0.9 proves that no stale
    // copy was served.
    EXPECT_FLOAT_EQ(again.scenes[0].materials[0].diffuse.r, 0.9f);
    zep_free_project(again);
    zep_free_project(good);
}

// Covers layer sets in two places: two instances inside a project, both made from glow.ife, and
// the blur sets held directly in demo_assets. The good reloads change glow.ife and h_blur.ife, and
// blur_v checks that an unrelated file stays as it was.
TEST_F(Reload, LayerSetReloadsEveryInstanceAndABadLineKeepsTheOldOne) {
    test_write_file("data/glow.ife", layer_set(10, 20, 30));
    test_write_file("data/h_blur.ife", layer_set(1, 1, 1));
    test_write_file("data/h1_blur.ife", layer_set(1, 1, 1));
    test_write_file("data/v_blur.ife", layer_set(1, 1, 1));
    ASSERT_TRUE(zep_save(clear_project(1, 1, 1, {}, {"glow.ife", "glow.ife"}), "data/p.zep"));
    demo_load_targets(256, 192);
    // live_reload_layer_set takes only a file name, so the project has to sit in demo_assets to be
    // found. The reference p and the pointer taken from it below stay valid only while this vector
    // is not resized.
    demo_assets.projects.assign(1, ZEP_Project{});
    demo_assets.project_files = {"data/p.zep"};
    ASSERT_TRUE(zep_load_project(demo_assets.projects[0], "data/p.zep", nullptr));
    ZEP_Project& p = demo_assets.projects[0];
    const ife_interface* first = &p.interfaces[0];

    test_write_file("data/glow.ife", layer_set(200, 100, 50));
    test_write_file("data/h_blur.ife", layer_set(7, 8, 9));
    LoadError error;
    ASSERT_TRUE(live_reload_layer_set("data/glow.ife", &error)) << error.message();
    ASSERT_TRUE(live_reload_layer_set("DATA/h_blur.ife", &error)) << error.message();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(p.interfaces[i].layer_count, 1);
        EXPECT_FLOAT_EQ(p.interfaces[i].layers[0].keys[0].red, 200) << "instance " << i;
    }
    EXPECT_EQ(&p.interfaces[0], first);
    EXPECT_FLOAT_EQ(demo_assets.blur_h.layers[0].keys[0].red, 7);
    EXPECT_FLOAT_EQ(demo_assets.blur_v.layers[0].keys[0].red, 1) << "another file is not touched";

    test_write_file("data/glow.ife", "1\n0\nBUF0.JPG\na\nb\nmany\n0\n");
    LoadError failed;
    EXPECT_FALSE(live_reload_layer_set("data/glow.ife", &failed));
    EXPECT_EQ(failed.code, RUNTIME_ERROR_INVALID_NUMBER);
    // The error spells the path with a backslash although the call used a slash, so compare it
    // with this form.
    EXPECT_EQ(failed.file, "data\\glow.ife");
    EXPECT_EQ(failed.line, 6);
    for (int i = 0; i < 2; ++i)
        EXPECT_FLOAT_EQ(p.interfaces[i].layers[0].keys[0].red, 200);
    demo_release_assets();
}

// Runs a table of good and broken files against one loaded project, in both the binary and the
// text form. The cases build on each other: the reds go 10, 40, 70, and then each failure must
// leave 70.
TEST_F(Reload, ProjectFromItsFileOrItsTextKeepingTheCachedScenes) {
    write_scene("data/room.vxl", 0.5f);
    ASSERT_TRUE(zep_save(clear_project(10, 0, 0, {"room.vxl"}), "data/part.zep"));
    ZEP_Project p;
    ASSERT_TRUE(zep_load_project(p, "data/part.zep", nullptr));
    // Kept to recognise the cached scene by address. Project p is the only user of room.vxl, so a
    // reload that freed the old project before loading the new one would drop the scene and read
    // it again.
    const _VXL_OBJECT* objects = p.scenes[0].objects;

    struct Case {
        std::string file, contents;
        bool loads;
        // Red expected after the step. For a failing case it is the value left by the last good
        // one, so moving a row means changing this number too.
        uint8_t red;
        int line;
        const char* detail = nullptr; // of a failure that has no line
    };
    ZepFile no_operator = clear_project(90, 0, 0, {"room.vxl"});
    // Without operators clear_red would give 0, so the 70 expected in the table shows that such a
    // project was refused and did not replace the old one.
    no_operator.operators.clear();
    const std::vector<uint8_t> empty_binary = zep_encode(no_operator);
    ZepFile text_project = clear_project(70, 0, 0, {"room.vxl"});
    const std::string text = zep_text_write(text_project);
    // One case below cuts this to its first 100 bytes, so the encoded project has to be longer
    // than that.
    const std::vector<uint8_t> binary = zep_encode(clear_project(40, 0, 0, {"room.vxl"}));
    const Case cases[] = {
        {"data/part.zep", std::string(binary.begin(), binary.end()), true, 40, 0},
        {"data/part.zept", text, true, 70, 0},
        {"data/part.zept", text + "operator clear \"late\"\n    colour 1 2\n", false, 70, 0},
        {"data/part.zep", std::string(binary.begin(), binary.begin() + 100), false, 70, 0},
        // Nothing usable: the previous version keeps playing.
        {"data/part.zept", "", false, 70, 0, "the project text is empty"},
        {"data/part.zept", "\n  \r\n\t\n", false, 70, 0, "the project text is empty"},
        {"data/part.zep", std::string(empty_binary.begin(), empty_binary.end()), false, 70, 0,
         "the project holds no operator"},
        {"data/part.zept", zep_text_write(no_operator), false, 70, 0,
         "the project holds no operator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.loads ? " good" : " broken"));
        test_write_file(c.file, c.contents);
        LoadError error;
        EXPECT_EQ(zep_reload_project(p, c.file, &error), c.loads) << error.message();
        EXPECT_EQ(clear_red(p), c.red);
        // What is checked depends on the form: a fixed message where the table gives one, a line
        // number for a mistake in the text, and only the error code for a cut binary, which has no
        // lines.
        if (!c.loads) {
            EXPECT_EQ(error.file, c.file);
            if (c.detail) {
                EXPECT_EQ(error.detail, c.detail);
            } else if (c.file.ends_with(".zept")) {
                EXPECT_GT(error.line, 0) << "the line of the mistake";
            } else {
                EXPECT_EQ(error.code, RUNTIME_ERROR_READ_PAST_END);
            }
        }
        EXPECT_EQ(p.scenes[0].objects, objects) << "the scene comes from the cache";
        EXPECT_EQ(zep_cache_count(), 1);
    }
    zep_free_project(p);
    EXPECT_EQ(zep_cache_count(), 0);
}

// Builds slot a from files, breaks the fragment shader, then repairs it with another colour. Slot
// b has no shader in the manifest and must stay 0 throughout.
TEST_F(Reload, ShaderSlotThatDoesNotBuildKeepsItsProgram) {
    ASSERT_TRUE(gl.CreateProgramObjectARB);
    test_write_file("fx/plain.vert", "void main() { gl_Position = ftransform(); }\n");
    test_write_file("fx/red.frag", "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n");
    DemoManifest m;
    std::string problem;
    ASSERT_TRUE(
        manifest_parse("length 1000\npart data/p.zep 0 1000\nshader a fx/plain.vert fx/red.frag\n",
                       "demo.manifest", m, problem))
        << problem;
    // The slots as start-up builds them; the record of their GL objects is
    // what a reload deletes when it replaces them.
    demo_load_shader_slots(m);
    const uint32_t first = rt.shader_program_a;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(rt.shader_program_b, 0u);
    // The first index is the slot, a then b, and element 2 is the linked program. This record has
    // to agree with rt.shader_program_a, as the old objects are deleted through it.
    EXPECT_EQ(demo_assets.shader_objects[0][2], first);
    LoadError error;

    // The missing bracket is on the second line, which is the line the error must report.
    test_write_file("fx/red.frag", "void main() {\n  gl_FragColor = vec4(1.0;\n}\n");
    LoadError failed;
    EXPECT_FALSE(live_reload_shader_slots(m, &failed));
    EXPECT_EQ(rt.shader_program_a, first) << "the previous program stays";
    EXPECT_EQ(failed.code, SHADER_BUILD_FAILED);
    EXPECT_EQ(failed.file, "fx/red.frag");
    EXPECT_EQ(failed.line, 2);
    EXPECT_FALSE(failed.detail.empty());
    EXPECT_EQ(failed.detail.find('\n'), std::string::npos) << "the compile log's first line";

    test_write_file("fx/red.frag", "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    ASSERT_TRUE(live_reload_shader_slots(m, &error)) << error.message();
    EXPECT_NE(rt.shader_program_a, 0u);
    // GL may hand out a deleted name again, so a different name is assured only when the new
    // program is made while the old one still exists.
    EXPECT_NE(rt.shader_program_a, first);
    EXPECT_EQ(demo_assets.shader_objects[0][2], rt.shader_program_a)
        << "the new objects replace the start-up ones";
    EXPECT_EQ(demo_assets.shader_objects[1][2], 0u);
}

// Starts with one part, then reloads a manifest that puts a new project in front of the old one.
// Project a moves from index 0 to 1 and must move as loaded, without being read again.
TEST_F(Reload, ManifestChangesThePartsAndABadOneKeepsTheTimeline) {
    ASSERT_TRUE(zep_save(clear_project(1, 0, 0), "data/a.zep"));
    ASSERT_TRUE(zep_save(clear_project(2, 0, 0), "data/b.zep"));
    test_write_file("data/music.ogg", "");
    test_write_file("demo.manifest", "length 1000\npart data/a.zep 0 1000 one\n");
    std::string problem;
    ASSERT_TRUE(demo_folder_use_manifest(".", problem)) << problem;
    demo_load_projects();
    ASSERT_EQ(demo_assets.projects.size(), 1u);
    // The address of the operator array identifies this loaded copy; a second load from the file
    // would allocate another.
    const ZEP_Operator* a_operators = demo_assets.projects[0].operators;

    test_write_file("demo.manifest",
                    "length 3000\npart data/b.zep 0 1000 two\npart data/a.zep 1000 2500 one\n");
    LoadError error;
    ASSERT_TRUE(live_reload_manifest(500, false, &error)) << error.message();
    EXPECT_EQ(demo_length_ms(), 3000u);
    ASSERT_EQ(demo_part_count(), 2);
    EXPECT_EQ(demo_part_project(0), "data/b.zep");
    // The first part covers 0 to 1000 ms and the second 1000 to 2500 ms, so 1200 falls in the
    // second, index 1.
    EXPECT_EQ(demo_project_index(1200), 1);
    ASSERT_EQ(demo_assets.projects.size(), 2u);
    EXPECT_EQ(clear_red(demo_assets.projects[0]), 2);
    EXPECT_EQ(demo_assets.projects[1].operators, a_operators)
        << "a project still named is kept as loaded";
    EXPECT_EQ(demo_assets.part_project, (std::vector<int>{0, 1}));

    struct Case {
        std::string text;
        int line;
    };
    // The first text fails in parsing, at the word "soon". The second parses but names a project
    // that is not on the disk, and its error must still point to the manifest line that names it.
    const Case broken[] = {
        {"length 3000\npart data/b.zep 0 1000 two\npart data/a.zep soon 2500\n", 3},
        {"length 3000\npart data/missing.zep 0 1000\n", 2},
    };
    for (const Case& c : broken) {
        test_write_file("demo.manifest", c.text);
        LoadError failed;
        EXPECT_FALSE(live_reload_manifest(500, false, &failed)) << c.text;
        EXPECT_EQ(failed.file, "demo.manifest");
        EXPECT_EQ(failed.line, c.line) << failed.message();
        EXPECT_EQ(demo_length_ms(), 3000u) << "the old timeline stays";
        // The second broken text has a single part, so a count of 2 shows that nothing of it was
        // taken over.
        EXPECT_EQ(demo_part_count(), 2);
        EXPECT_EQ(demo_assets.projects.size(), 2u);
    }
    demo_release_assets();
    demo_use_default_timeline();
}

TEST_F(Reload, ChangedFilesMapToWhatUsesThemTheManifestFirst) {
    write_scene("data/room.vxl", 0.5f);
    test_write_file("textures/skin.png", png_of(1, 2, 3));
    // Only this layer set names skin.png, as the scene is written without a texture. The texture
    // change below is therefore found through the layer set's use of it.
    test_write_file("data/glow.ife", layer_set(1, 1, 1, "skin.png"));
    ASSERT_TRUE(zep_save(clear_project(1, 0, 0, {"room.vxl"}, {"glow.ife"}), "data/a.zep"));
    test_write_file("fx/plain.vert", "void main() { gl_Position = ftransform(); }\n");
    test_write_file("fx/red.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
    // The manifest has no music line, yet the expected list maps this file to music: it is the one
    // used by default. It can be empty because the test never starts the sound.
    test_write_file("data/music.ogg", "");
    test_write_file("demo.manifest",
                    "length 1000\npart data/a.zep 0 1000\nshader b fx/plain.vert fx/red.frag\n");
    std::string problem;
    ASSERT_TRUE(demo_folder_use_manifest(".", problem)) << problem;
    demo_load_projects();

    // Ten files go in and eight changes come out: notes.txt and data/other.vxl are used by nothing
    // and drop out. The manifest stands near the end here, so its place at the front of the result
    // comes from live_changes, while the others keep their order.
    const std::vector<std::string> changed = {
        "data/a.zept", "data/room.vxl",  "textures/skin.png", "notes.txt",     "data/glow.ife",
        "fx/red.frag", "data/other.vxl", "data/a.zep",        "demo.manifest", "data/music.ogg"};
    const std::vector<LiveChange> changes = live_changes(changed);
    std::vector<std::pair<LiveKind, std::string>> got;
    for (const LiveChange& c : changes)
        got.emplace_back(c.kind, c.file);
    const std::vector<std::pair<LiveKind, std::string>> want = {
        {LiveKind::manifest, "demo.manifest"},  {LiveKind::project_text, "data/a.zept"},
        {LiveKind::scene, "data/room.vxl"},     {LiveKind::texture, "textures/skin.png"},
        {LiveKind::layer_set, "data/glow.ife"}, {LiveKind::shader, "fx/red.frag"},
        {LiveKind::project, "data/a.zep"},      {LiveKind::music, "data/music.ogg"},
    };
    EXPECT_EQ(got, want);
    demo_release_assets();
    demo_use_default_timeline();
}

// Sends a broken and then a repaired layer set through live_apply and checks what each leaves
// behind: the return value, the standing error line, the event list and the log.
TEST_F(Reload, EveryReloadAndFailureIsRecordedAndAnErrorStandsUntilTheFileLoads) {
    test_write_file("data/glow.ife", layer_set(1, 2, 3));
    ASSERT_TRUE(zep_save(clear_project(1, 0, 0, {}, {"glow.ife"}), "data/a.zep"));
    test_write_file("data/music.ogg", "");
    test_write_file("demo.manifest", "length 1000\npart data/a.zep 0 1000\n");
    std::string problem;
    ASSERT_TRUE(demo_folder_use_manifest(".", problem)) << problem;
    demo_load_projects();
    // Clears what earlier tests recorded, since the event count below must be exactly 2.
    prv_status_clear();

    LogCapture log;
    test_write_file("data/glow.ife", "1\n0\nBUF0.JPG\na\nb\nmany\n0\n");
    // The result counts failed reloads: 1 for the broken set, with unused.txt adding nothing, and
    // 0 after the repair.
    EXPECT_EQ(live_apply({"data/glow.ife", "unused.txt"}, 400, false), 1);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(prv_status_error_line().rfind("data\\glow.ife:6:1: ", 0), 0u)
        << prv_status_error_line();
    EXPECT_FLOAT_EQ(demo_assets.projects[0].interfaces[0].layers[0].keys[0].red, 1)
        << "the old set plays on";

    test_write_file("data/glow.ife", layer_set(9, 2, 3));
    EXPECT_EQ(live_apply({"data/glow.ife"}, 600, false), 0);
    // The failure was reported with a backslash in the path and the repair is applied with a
    // slash, and the error must still be cleared.
    EXPECT_EQ(prv_status_error_line(), "");
    EXPECT_FLOAT_EQ(demo_assets.projects[0].interfaces[0].layers[0].keys[0].red, 9);
    const std::vector<PrvEvent> events = prv_status_recent(clock_now(), 60000);
    ASSERT_EQ(events.size(), 2u) << "the unused file is no event";
    // Events come oldest first: the failure at 400, then the good reload. Each carries the demo
    // time that was passed to live_apply.
    EXPECT_FALSE(events[0].ok);
    EXPECT_EQ(events[0].demo_time, 400u);
    EXPECT_TRUE(events[1].ok);
    EXPECT_EQ(events[1].file, "data/glow.ife");
    const std::string text = log.text();
    EXPECT_NE(text.find("[live] data/glow.ife keeps its previous version: data\\glow.ife:6:1: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[live] reloaded data/glow.ife at 600 ms"), std::string::npos) << text;
    demo_release_assets();
    demo_use_default_timeline();
}
