// Loading the timeline's projects from the shell: the project loader does
// one step at a time and never draws; the shell shows a progress frame
// before each scene and layer set, and a quit request read at a progress
// frame stops the load before its next step, with everything loaded so far
// given back while the GL context still exists.
#include "render_scenes.h"
#include "support.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "shell/manifest.h"
#include "shell/shell.h"
#include "vexel/vexel.h"
#include "zep/zep.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Layer sets naming one texture file: a small white TGA in textures/.
const std::string white_tga = [] {
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    for (int i = 0; i < 4; ++i)
        tga += std::string("\xff\xff\xff", 3);
    return tga;
}();

// The texture that the layer set asked for, and, when set, the moment the
// texture hook types Esc into the window's event queue.
uint32_t set_texture = 0;
bool esc_with_the_texture = false;
IfeTextureHooks engine_textures;
uint32_t watched_load(std::string_view name, int32_t type) {
    const uint32_t gl_name = engine_textures.load(name, type);
    set_texture = gl_name;
    if (esc_with_the_texture) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = SDLK_ESCAPE;
        EXPECT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    return gl_name;
}

// Two projects on a three-part timeline: p1 names two scenes and a layer
// set, p2 the first scene again (from the cache) and the same set; the
// third part shows p1 again.
class Loading : public ::testing::Test {
  protected:
    std::optional<TestWorkFolder> work;

    void SetUp() override {
        test_start_gl();
        work.emplace("loading");
        ASSERT_EQ(test_run("mkdir -p data textures"), 0);
        for (const char* name : {"a", "b"}) {
            _VXL_SCENE s{};
            render_scenes::begin(s, 1, 1, {0, -10, 0}, {0, 0, 0});
            s.name.set(name);
            render_scenes::set_mesh(s.objects[0], render_scenes::quad_xz(-1, 1, -1, 1));
            vxl_save_scene(s, std::string("data/") + name + ".vxl");
            vxl_discard_scene(s);
        }
        test_write_file("textures/white.tga", white_tga);
        test_write_file("data/set.ife",
                        "1\n0\nwhite.tga\na\nb\n1\n0\n0 512 384 0 0 64 64 255 255 255 255\n");
        ZepFile p1, p2;
        p1.scene_paths = {"a.vxl", "b.vxl"};
        p1.interface_paths = {"set.ife"};
        p2.scene_paths = {"a.vxl"};
        p2.interface_paths = {"set.ife"};
        ASSERT_TRUE(zep_save(p1, "data/p1.zep"));
        ASSERT_TRUE(zep_save(p2, "data/p2.zep"));
        DemoManifest manifest;
        std::string error;
        ASSERT_TRUE(manifest_parse("part data/p1.zep 0 1000 one\npart data/p2.zep 1000 2000 two\n"
                                   "part data/p1.zep 2000 3000 three\n",
                                   "test.manifest", manifest, error))
            << error;
        demo_use_manifest(manifest);
        zep_set_load_hooks(nullptr);
        zep_cache_reset();
        engine_textures = ife.textures;
        ife.textures = {watched_load, engine_textures.release};
        set_texture = 0;
        esc_with_the_texture = false;
        win.quit_requested = false;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        demo_release_assets();
        ife.textures = engine_textures;
        win.quit_requested = false;
        demo_use_default_timeline();
        work.reset();
    }
};

} // namespace

TEST_F(Loading, AProgressFrameBeforeEverySceneAndLayerSet) {
    demo_loading.counter = 0;
    ASSERT_TRUE(demo_load_projects());
    // p1: two scenes and a set; p2: its scene (from the cache) and its set.
    EXPECT_EQ(demo_loading.counter, 5);
    ASSERT_EQ(demo_assets.projects.size(), 2u);
    EXPECT_EQ(demo_assets.part_project, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(demo_assets.projects[0].scene_count, 2);
    EXPECT_EQ(demo_assets.projects[1].interface_count, 1);
    EXPECT_EQ(zep_cache_count(), 2);
    EXPECT_TRUE(gl.IsTexture(set_texture));
    EXPECT_FALSE(win.quit_requested);
}

// Esc typed while p1's layer set loads is read at the next progress frame,
// p2's first scene: the load stops there. p1, loaded whole, and p2, begun,
// are given back: no scene is left in the cache and the set's texture is
// deleted, while the window and its context are still there.
TEST_F(Loading, AQuitRequestStopsTheLoadAndGivesEverythingBack) {
    esc_with_the_texture = true;
    demo_loading.counter = 0;
    LogCapture log;
    EXPECT_FALSE(demo_load_projects());
    EXPECT_TRUE(win.quit_requested);
    EXPECT_EQ(demo_loading.counter, 4);
    EXPECT_NE(log.text().find("[demo] loading stopped: quit requested\n"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("[CACHE]"), std::string::npos)
        << "p2's scene never loaded: " << log.text();
    ASSERT_EQ(demo_assets.projects.size(), 2u);
    for (const ZEP_Project& p : demo_assets.projects) {
        EXPECT_EQ(p.scenes, nullptr);
        EXPECT_EQ(p.interfaces, nullptr);
        EXPECT_EQ(p.operators, nullptr);
    }
    EXPECT_EQ(zep_cache_count(), 0);
    ASSERT_NE(set_texture, 0u);
    EXPECT_FALSE(gl.IsTexture(set_texture));
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
}

// A quit request before the load (from the cleared frame of start-up step
// 11) stops it before the first project file is read.
TEST_F(Loading, AQuitRequestBeforeTheLoadLoadsNothing) {
    win.quit_requested = true;
    demo_loading.counter = 0;
    EXPECT_FALSE(demo_load_projects());
    EXPECT_EQ(demo_loading.counter, 0);
    EXPECT_EQ(zep_cache_count(), 0);
    EXPECT_EQ(set_texture, 0u);
}

// The loading set is drawn at counter x 14.0845: the 71st frame draws it
// just under time 1000.
TEST_F(Loading, TheProgressFrameDrawsTheLoadingSetAtItsCount) {
    test_write_file("data/moving.ife", "1\n0\nwhite.tga\na\nb\n2\n0\n0 0 384 0 0 0 0 0 0 0 0\n"
                                       "1000 1000 384 0 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(ife_load(demo_loading.set, "data/moving.ife", "textures", nullptr));
    demo_loading.counter = 70;
    demo_loading_frame();
    EXPECT_EQ(demo_loading.counter, 71);
    // The layer's x, read back from the projection matrix drawing leaves.
    float m[16];
    gl.GetFloatv(GL_PROJECTION_MATRIX, m);
    const double x = (m[12] + 1.0) * 512.0; // 71 x 14.0845 = 999.9995
    EXPECT_GT(x, 999.99);
    EXPECT_LT(x, 1000.0);
    ife_free(demo_loading.set);
}
