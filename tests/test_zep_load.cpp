// Loading effect projects from a data set that the test writes with the
// project's own writers (project files, small scene files, layer sets) into
// a temporary folder used as the working folder: stored folders are ignored,
// the shared scene cache, its limit, and the run-time errors of bad files.
#include "render_scenes.h"
#include "support.h"

#include "ife/ife.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "vexel/vexel.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rs = render_scenes;

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A one-quad scene named `name`, written as a scene file.
void write_scene(const std::string& path, const std::string& name) {
    _VXL_SCENE s{};
    rs::begin(s, 1, 1, {0, -10, 0}, {0, 0, 0});
    s.name.set(name);
    rs::set_mesh(s.objects[0], rs::quad_xz(-1, 1, -1, 1));
    vxl_save_scene(s, path);
    vxl_discard_scene(s);
}

ZepFile project(std::vector<std::string> scenes, std::vector<std::string> sets = {}) {
    ZepFile f;
    f.name = "test project";
    f.scene_paths = std::move(scenes);
    f.interface_paths = std::move(sets);
    return f;
}

// The stub hooks: scenes and layer sets are not read, only noted.
std::vector<std::string> stub_loaded;
bool stub_scene(_VXL_SCENE& scene, const std::string& path, LoadError*) {
    stub_loaded.push_back(path);
    scene.name.set(path);
    return true;
}
bool stub_interface(ife_interface& set, const std::string& path, LoadError*) {
    stub_loaded.push_back(path);
    set.extra_value = 42;
    return true;
}
const ZepLoadHooks stub_hooks = {stub_scene, stub_interface};

class ZepLoad : public ::testing::Test {
  protected:
    std::optional<TestWorkFolder> work;

    void SetUp() override {
        test_start_gl();
        work.emplace("zep-load");
        ASSERT_EQ(test_run("mkdir -p data"), 0);
        zep_cache_reset();
        zep_set_load_hooks(nullptr);
        stub_loaded.clear();
    }
    void TearDown() override {
        zep_set_load_hooks(nullptr);
        zep_cache_reset();
        work.reset();
    }

    void save(const ZepFile& f, const std::string& name) {
        ASSERT_TRUE(zep_save(f, "data/" + name));
    }
    // The exit code of loading data\<name> as the program does (a file the
    // loader refuses ends the run with its error), or -1 when it loads.
    int exit_code_of(ZEP_Project& p, const std::string& name) {
        LoadError error;
        if (zep_load_project(p, "data\\" + name, &error)) return -1;
        EXPECT_TRUE(error) << name;
        try {
            demo_file_error(error);
        } catch (const TestExit& e) {
            return e.code;
        }
        return -2;
    }
};

} // namespace

TEST_F(ZepLoad, StoredFoldersAreIgnoredAndEverythingLoadsFromData) {
    write_scene("data/city.vxl", "city");
    test_write_file("data/title.ife",
                    "1\n7\nBUF0.JPG\na\nb\n1\n0\n0 512 384 0 0 64 64 255 255 255 255\n");
    ZepFile f = project({"C:\\work\\scenes\\city.vxl"}, {"D:\\layers\\title.ife"});
    ZepFile::Operator op;
    op.kind = ZEP_OP_SCENE;
    op.target = 0;
    zep_params_encode(ZepSceneParams{.shadows = 1}, op.params);
    op.label = "city";
    op.keys = {{0, 1000, 2, {}, 0, 500, 1000}, {10, 20, 0, {}, -303, 0, 0}};
    f.operators = {op};
    save(f, "part.zep");

    LogCapture log;
    ZEP_Project p;
    ASSERT_TRUE(zep_load_project(p, "data\\part.zep", nullptr));
    const std::string text = log.text();
    EXPECT_NE(text.find("[vxl] load: data\\city.vxl\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ife] load: data\\title.ife\n"), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "[CACHE]"), 0);

    EXPECT_EQ(p.name, "test project");
    ASSERT_EQ(p.scene_count, 1);
    EXPECT_EQ(p.scenes[0].name.str(), "city");
    ASSERT_EQ(p.scenes[0].object_count, 1);
    EXPECT_EQ(p.scenes[0].objects[0].face_count, 2);
    EXPECT_EQ(p.scenes[0].particle_capacity, ZEP_PARTICLE_POOL_SIZE);
    EXPECT_NE(p.scenes[0].shadow_quads, nullptr); // prepared for drawing
    ASSERT_EQ(p.interface_count, 1);
    ASSERT_EQ(p.interfaces[0].layer_count, 1);
    EXPECT_EQ(p.interfaces[0].layers[0].key_count, 1);
    EXPECT_EQ(p.interfaces[0].extra_value, 7);
    ASSERT_EQ(p.operator_count, 1);
    const ZEP_Operator& o = p.operators[0];
    EXPECT_EQ(o.kind, ZEP_OP_SCENE);
    EXPECT_EQ(zep_params<ZepSceneParams>(o.params).shadows, 1);
    EXPECT_EQ(o.label, "city");
    ASSERT_EQ(o.key_count, 2);
    EXPECT_EQ(o.keys[0].curve, 2);
    EXPECT_EQ(o.keys[0].to_value, 1000);
    EXPECT_EQ(o.keys[1].from_value, ZEP_RANDOM_MARK);
    EXPECT_EQ(zep_cache_count(), 1);
}

TEST_F(ZepLoad, BothSlashesSeparateAndNothingLoadsFromOutsideData) {
    zep_set_load_hooks(&stub_hooks);
    const struct {
        const char* stored;
        const char* loaded; // null: the project does not load (missing file)
    } cases[] = {
        {"C:\\work\\scenes/sub/scene2.vxl", "data\\scene2.vxl"},
        {"/home/maker/demo/scenes/city.vxl", "data\\city.vxl"},
        {"../../../etc/passwd", "data\\passwd"},
        {"..\\..\\shared\\title.ife", "data\\title.ife"},
        {"plain.vxl", "data\\plain.vxl"},
        {"..", nullptr},
        {"C:\\work\\..", nullptr},
        {"scenes/./.", nullptr},
        {"scenes/sub/", nullptr},
        {"", nullptr},
    };
    for (const bool as_scene : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(as_scene ? "scene " : "layer set ") + c.stored);
            zep_cache_reset();
            stub_loaded.clear();
            save(as_scene ? project({c.stored}) : project({}, {c.stored}), "paths.zep");
            ZEP_Project p;
            testing::internal::CaptureStderr();
            const int code = exit_code_of(p, "paths.zep");
            const std::string report = testing::internal::GetCapturedStderr();
            if (c.loaded) {
                EXPECT_EQ(code, -1) << report;
                EXPECT_EQ(stub_loaded, std::vector<std::string>{c.loaded});
            } else {
                EXPECT_EQ(code, 2);
                EXPECT_NE(report.find("Runtime error 2\ndata\\"), std::string::npos) << report;
                EXPECT_TRUE(stub_loaded.empty());
                EXPECT_EQ(p.scenes, nullptr); // checked before anything is built
            }
        }
    }
    EXPECT_EQ(zep_file_name_of("a/"), "a/"); // the last character is never a cut
    EXPECT_EQ(zep_file_name_of("x\\y/z"), "z");
}

TEST_F(ZepLoad, TwoFoldersWithOneFileNameShareOneLoadedScene) {
    write_scene("data/a.vxl", "scene a");
    write_scene("data/b.vxl", "scene b");
    save(project({"x\\a.vxl", "x\\b.vxl"}), "one.zep");
    save(project({"y\\b.vxl", "y\\a.vxl"}), "two.zep");

    ZEP_Project one, two;
    {
        LogCapture log;
        ASSERT_TRUE(zep_load_project(one, "data\\one.zep", nullptr));
        EXPECT_EQ(count_of(log.text(), "[vxl] load: data\\"), 2) << log.text();
        EXPECT_EQ(count_of(log.text(), "[CACHE]"), 0) << log.text();
    }
    LogCapture log;
    ASSERT_TRUE(zep_load_project(two, "data\\two.zep", nullptr));
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "[vxl] load: "), 0) << text;
    // a.vxl, the very first scene loaded at all, is found like any other.
    EXPECT_EQ(count_of(text, "[CACHE] cached load a.vxl\n"), 1) << text;
    EXPECT_EQ(count_of(text, "[CACHE] cached load b.vxl\n"), 1) << text;
    EXPECT_EQ(zep_cache_count(), 2);

    // The second project holds copies of the first one's records, sharing
    // their arrays and particle pools.
    ASSERT_EQ(two.scene_count, 2);
    EXPECT_EQ(two.scenes[1].name.str(), "scene a");
    EXPECT_EQ(two.scenes[0].name.str(), "scene b");
    EXPECT_EQ(two.scenes[1].objects, one.scenes[0].objects);
    EXPECT_EQ(two.scenes[1].particles, one.scenes[0].particles);
    EXPECT_EQ(two.scenes[0].objects, one.scenes[1].objects);
    EXPECT_NE(&two.scenes[1], &one.scenes[0]);
}

TEST_F(ZepLoad, BadFilesEndTheProgramBeforeAnythingIsBuilt) {
    ZepFile f = project({"a.vxl"}, {"l.ife"});
    ZepFile::Operator three, none;
    three.kind = ZEP_OP_CLEAR;
    three.keys = {{0, 1, 0, {}, 1, 2, 3}, {2, 3, 0, {}, 4, 5, 6}, {4, 5, 0, {}, 7, 8, 9}};
    f.operators = {three, none};
    const std::vector<uint8_t> good = zep_encode(f);
    ASSERT_EQ(good.size(), 284u + 256 * 2 + 304 * 2 + 24 * 3);
    const auto with = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return std::string(b.begin(), b.end());
    };
    const size_t op0 = 284 + 256 * 2; // the first operator record
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"one byte short of its last key", std::string(good.begin(), good.end() - 1), 100},
        {"ends inside the header", std::string(good.begin(), good.begin() + 100), 100},
        {"empty", "", 100},
        {"ends inside an operator", std::string(good.begin(), good.begin() + op0 + 10), 100},
        {"2^31-1 scenes in a tiny file", with(272, 0x7FFFFFFF), 100},
        {"2^31-1 layer sets", with(276, 0x7FFFFFFF), 100},
        {"negative layer sets", with(276, 0xFFFFFFFF), 100},
        {"2^31-1 operators", with(280, 0x7FFFFFFF), 100},
        {"2^31-1 keys", with(op0 + 44, 0x7FFFFFFF), 100},
        {"negative keys", with(op0 + 44, 0x80000000), 100},
        {"one key more than it holds", with(op0 + 44, 4), 100},
    };
    zep_set_load_hooks(&stub_hooks);
    for (const auto& c : cases) {
        test_write_file("data/bad.zep", c.bytes);
        ZEP_Project p;
        EXPECT_EQ(exit_code_of(p, "bad.zep"), c.code) << c.what;
        LoadError error;
        EXPECT_FALSE(zep_load_project(p, "data\\bad.zep", &error));
        EXPECT_EQ(error.file, "data\\bad.zep") << c.what;
        EXPECT_FALSE(error.detail.empty()) << c.what;
        // Nothing was allocated or loaded.
        EXPECT_EQ(p.scenes, nullptr) << c.what;
        EXPECT_EQ(p.interfaces, nullptr) << c.what;
        EXPECT_EQ(p.operators, nullptr) << c.what;
        EXPECT_EQ(p.scene_count, 0) << c.what;
        EXPECT_TRUE(stub_loaded.empty()) << c.what;
    }

    ZEP_Project p;
    EXPECT_EQ(exit_code_of(p, "missing.zep"), 2);
    // The intact file loads.
    test_write_file("data/good.zep", std::string(good.begin(), good.end()));
    EXPECT_EQ(exit_code_of(p, "good.zep"), -1);
    EXPECT_EQ(p.operators[0].key_count, 3);
    EXPECT_EQ(p.operators[0].keys[2].to_value, 9);
    EXPECT_EQ(p.operators[1].key_count, 0);
    EXPECT_EQ(stub_loaded, (std::vector<std::string>{"data\\a.vxl", "data\\l.ife"}));
}

TEST_F(ZepLoad, SceneAfterTheCacheIsFullIsLoadedUncachedAndLogged) {
    zep_set_load_hooks(&stub_hooks);
    std::vector<std::string> names;
    for (int i = 0; i <= ZEP_SCENE_CACHE_SIZE; ++i)
        names.push_back("dir\\s" + std::to_string(i) + ".vxl");
    save(project(names, {"q\\l.ife"}), "many.zep");
    save(project({"s256.vxl", "s0.vxl", "s255.vxl"}), "again.zep");

    ZEP_Project many, again;
    {
        LogCapture log;
        ASSERT_TRUE(zep_load_project(many, "data\\many.zep", nullptr));
        const std::string text = log.text();
        EXPECT_EQ(count_of(text, "[CACHE]"), 1) << text;
        const size_t line = text.find("[CACHE]");
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(text.substr(line, text.find('\n', line) - line).find("s256.vxl"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(zep_cache_count(), ZEP_SCENE_CACHE_SIZE);
    ASSERT_EQ(stub_loaded.size(), 258u);
    EXPECT_EQ(stub_loaded[256], "data\\s256.vxl");
    EXPECT_EQ(stub_loaded[257], "data\\l.ife");
    EXPECT_EQ(many.interfaces[0].extra_value, 42);

    // The uncached scene loads again; cached ones, the first and the last
    // that fitted, come from the cache.
    stub_loaded.clear();
    LogCapture log;
    ASSERT_TRUE(zep_load_project(again, "data\\again.zep", nullptr));
    EXPECT_EQ(stub_loaded, (std::vector<std::string>{"data\\s256.vxl"}));
    EXPECT_EQ(count_of(log.text(), "[CACHE] cached load s0.vxl\n"), 1) << log.text();
    EXPECT_EQ(count_of(log.text(), "[CACHE] cached load s255.vxl\n"), 1) << log.text();
    EXPECT_EQ(again.scenes[1].name.str(), "data\\s0.vxl");
    EXPECT_EQ(zep_cache_count(), ZEP_SCENE_CACHE_SIZE);
}

// The engine's own scene load: a scene file that cannot be read comes back
// from the scene reader as an error, and the engine's scene hook, since the
// demo cannot play without the scene, ends the program with that run-time
// error and its report.
// The scene's error stops the project load and comes back to the caller,
// which ends the program with the scene's run-time error and report.
TEST_F(ZepLoad, AnUnreadableSceneEndsTheProgramWithItsRunTimeError) {
    test_write_file("data/short.vxl", "QV");
    const struct {
        const char* scene;
        int code;
    } cases[] = {{"gone.vxl", 2}, {"short.vxl", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        zep_cache_reset();
        save(project({c.scene}), "one.zep");
        ZEP_Project p;
        testing::internal::CaptureStderr();
        int code = -1;
        LoadError error;
        EXPECT_FALSE(zep_load_project(p, "data\\one.zep", &error));
        EXPECT_EQ(error.file, std::string("data\\") + c.scene);
        try {
            demo_file_error(error);
        } catch (const TestExit& e) {
            code = e.code;
        }
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        // The log lines of the read come first, the exit's report last.
        // A missing file adds the line that says where it was looked for.
        const std::string exit_report =
            "Runtime error " + std::to_string(c.code) + "\ndata\\" + c.scene + "\n" +
            (c.code == RUNTIME_ERROR_FILE_NOT_FOUND ? "vantry: data/" + std::string(c.scene) +
                                                          " not found (looked for as " +
                                                          std::filesystem::current_path().string() +
                                                          "/data/" + c.scene + ")\n"
                                                    : std::string());
        EXPECT_TRUE(report.ends_with("\n" + exit_report)) << report;
    }
}

namespace {

std::string step_name(const ZepLoader& loader) {
    static const char* const names[] = {"done", "file", "scene", "set", "operators"};
    return std::string(names[static_cast<int>(loader.next)]) + " " +
           std::to_string(loader.project) + ":" + std::to_string(loader.item);
}

} // namespace

// A list of projects loads one step at a time: each file, then its scenes
// and layer sets one by one (each step loads exactly one), then its
// operators. Nothing is read before the first step.
TEST_F(ZepLoad, ProjectsLoadOneStepAtATime) {
    zep_set_load_hooks(&stub_hooks);
    ZepFile::Operator op;
    op.kind = ZEP_OP_CLEAR;
    op.keys = {{0, 1000, 0, {}, 1, 2, 3}};
    ZepFile one = project({"a.vxl", "b.vxl"}, {"l.ife"});
    one.operators = {op};
    save(one, "one.zep");
    save(project({}), "two.zep"); // no scene, no layer set, no operator
    std::vector<ZEP_Project> projects(5);
    ZepLoader loader;
    zep_load_begin(loader, projects, {"data\\one.zep", "data\\two.zep"});
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].scenes, nullptr);
    std::vector<std::string> steps;
    std::vector<size_t> loaded;
    while (loader.next != ZepLoadStep::done) {
        steps.push_back(step_name(loader));
        LoadError error;
        ASSERT_TRUE(zep_load_step(loader, &error)) << error.message();
        loaded.push_back(stub_loaded.size());
        ASSERT_LE(steps.size(), 20u);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"file 0:0", "scene 0:0", "scene 0:1", "set 0:0",
                                               "operators 0:0", "file 1:0", "operators 1:0"}));
    EXPECT_EQ(loaded, (std::vector<size_t>{0, 1, 2, 3, 3, 3, 3}));
    EXPECT_EQ(projects[0].scene_count, 2);
    ASSERT_EQ(projects[0].operator_count, 1);
    EXPECT_EQ(projects[0].operators[0].keys[0].to_value, 3);
    EXPECT_EQ(projects[1].operator_count, 0);
    EXPECT_TRUE(zep_load_step(loader, nullptr)) << "a step after the end does nothing";
    EXPECT_EQ(stub_loaded.size(), 3u);
    for (ZEP_Project& p : projects)
        zep_free_project(p);
}

// Stopping a load at any step gives back everything it loaded: the whole
// projects before, the scenes and layer sets of the one in the middle. A
// step that fails leaves its project empty and the ones before loaded.
TEST_F(ZepLoad, AStoppedOrFailedLoadLeavesNothingOfItsProject) {
    write_scene("data/a.vxl", "scene a");
    write_scene("data/b.vxl", "scene b");
    test_write_file("data/l.ife",
                    "1\n7\nBUF0.JPG\na\nb\n1\n0\n0 512 384 0 0 64 64 255 255 255 255\n");
    save(project({"a.vxl", "b.vxl"}, {"l.ife"}), "one.zep");
    save(project({"b.vxl", "c.vxl"}, {"l.ife"}), "two.zep");
    save(project({"c.vxl", "missing.vxl"}), "bad.zep");
    write_scene("data/c.vxl", "scene c");
    const std::vector<std::string> files = {"data\\one.zep", "data\\two.zep"};
    // Every place to stop: before each step of the two projects.
    for (size_t stop = 0; stop <= 10; ++stop) {
        SCOPED_TRACE("stopped before step " + std::to_string(stop));
        std::vector<ZEP_Project> projects;
        ZepLoader loader;
        zep_load_begin(loader, projects, files);
        for (size_t k = 0; k < stop && loader.next != ZepLoadStep::done; ++k)
            ASSERT_TRUE(zep_load_step(loader, nullptr));
        zep_load_cancel(loader);
        EXPECT_EQ(loader.next, ZepLoadStep::done);
        EXPECT_EQ(zep_cache_count(), 0);
        for (const ZEP_Project& p : projects) {
            EXPECT_EQ(p.scenes, nullptr);
            EXPECT_EQ(p.interfaces, nullptr);
            EXPECT_EQ(p.operators, nullptr);
            EXPECT_EQ(p.scene_count, 0);
        }
    }

    std::vector<ZEP_Project> projects;
    ZepLoader loader;
    zep_load_begin(loader, projects, {"data\\one.zep", "data\\bad.zep"});
    LoadError error;
    int steps = 0;
    while (loader.next != ZepLoadStep::done && zep_load_step(loader, &error))
        ++steps;
    EXPECT_EQ(steps, 7) << "one.zep's five steps, then bad.zep's file and its first scene";
    EXPECT_EQ(error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.file, "data\\missing.vxl");
    EXPECT_EQ(loader.next, ZepLoadStep::done);
    EXPECT_EQ(projects[0].scene_count, 2);
    EXPECT_EQ(projects[1].scenes, nullptr);
    EXPECT_EQ(zep_cache_count(), 2) << "c.vxl, loaded for the failed project, leaves the cache";
    zep_load_cancel(loader);
    EXPECT_EQ(projects[0].scenes, nullptr);
    EXPECT_EQ(zep_cache_count(), 0);
}
