// The progress frames shown while the projects load. loading_step belongs to
// the shell (it presents the frame in the window); the project loader reaches
// it only through the hook that the shell sets when its window opens, so the
// loader links without the shell and loads with no window at all.
#include "support.h"

#include "ife/ife.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

int custom_steps = 0;
void custom_step() {
    ++custom_steps;
}

class Loading : public ::testing::Test {
  protected:
    std::optional<TestWorkFolder> work;

    void SetUp() override {
        test_start_gl(); // opens the window as the program's start-up does
        test_catch_exits();
        work.emplace("loading");
        ASSERT_EQ(test_run("mkdir -p data"), 0);
        test_write_file("data/empty.ife", "0\n0\n");
        // Three layer sets (one file named three times), no scene.
        ZepFile f;
        f.name = "loading";
        f.interface_paths = {"C:\\sets\\empty.ife", "empty.ife", "D:\\empty.ife"};
        ASSERT_TRUE(zep_save(f, "data/three.zep"));
        zep_set_load_hooks(nullptr);
        zep_cache_reset();
        custom_steps = 0;
    }
    void TearDown() override {
        zep_set_loading_step(loading_step);
        work.reset();
    }
    // Progress frames drawn by the shell's loading_step during one load.
    int counted_frames_of_one_load() {
        const int32_t before = ife.loading_counter;
        static ZEP_Project project; // the layer sets stay referenced
        project = ZEP_Project{};
        LoadError error;
        EXPECT_TRUE(zep_load_project(project, "data\\three.zep", &error)) << error.message();
        EXPECT_EQ(project.interface_count, 3);
        return ife.loading_counter - before;
    }
};

TEST_F(Loading, TheWindowMakesLoadingStepTheProgressFrameOfEveryLoad) {
    EXPECT_EQ(counted_frames_of_one_load(), 3);
    EXPECT_EQ(counted_frames_of_one_load(), 3);
}

TEST_F(Loading, TheLoaderCallsWhicheverStepTheShellSets) {
    zep_set_loading_step(custom_step);
    EXPECT_EQ(counted_frames_of_one_load(), 0);
    EXPECT_EQ(custom_steps, 3);
}

TEST_F(Loading, WithoutAStepProjectsLoadWithNoProgressFrame) {
    zep_set_loading_step(nullptr);
    EXPECT_EQ(counted_frames_of_one_load(), 0);
    EXPECT_EQ(custom_steps, 0);
}

} // namespace
