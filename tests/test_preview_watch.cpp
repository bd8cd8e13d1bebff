// The preview's file watcher on a real folder: each case changes files the
// way an editor or a tool does and checks which paths one poll reports.
#include "support.h"

#include "preview/preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

// A demo-like folder: data/ with a project and a layer set, textures/.
std::string make_demo_folder(const std::string& name) {
    const std::string root = test_temp_folder(name);
    fs::create_directories(root + "/data");
    fs::create_directories(root + "/textures");
    test_write_file(root + "/data/intro.zep", "old");
    test_write_file(root + "/data/flash.ife", "old");
    test_write_file(root + "/textures/wall.png", "old");
    return root;
}

TEST(PreviewWatch, ReportsWhatWasWrittenOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> change;
        Paths expected;
    } cases[] = {
        {"nothing", [](const std::string&) {}, {}},
        {"rewrite",
         [](const std::string& r) { test_write_file(r + "/data/flash.ife", "new"); },
         {"data/flash.ife"}},
        {"twice, reported once",
         [](const std::string& r) {
             test_write_file(r + "/data/flash.ife", "new");
             test_write_file(r + "/textures/wall.png", "new");
             test_write_file(r + "/data/flash.ife", "newer");
         },
         {"data/flash.ife", "textures/wall.png"}},
        {"saved by rename from outside",
         [](const std::string& r) {
             const std::string temp = test_temp_folder("watch-outside") + "/intro.zep";
             test_write_file(temp, "new");
             fs::rename(temp, r + "/data/intro.zep");
         },
         {"data/intro.zep"}},
        {"read only: no change",
         [](const std::string& r) { EXPECT_EQ(test_read_file(r + "/data/intro.zep"), "old"); },
         {}},
        {"new folder filled before the poll",
         [](const std::string& r) {
             fs::create_directories(r + "/data/more/deeper");
             test_write_file(r + "/data/more/deeper/scene.vxl", "new");
         },
         {"data/more/deeper/scene.vxl"}},
        {"removed folder",
         [](const std::string& r) {
             fs::remove_all(r + "/textures");
             test_write_file(r + "/data/intro.zep", "new");
         },
         {"data/intro.zep"}},
    };
    for (const Case& c : cases) {
        const std::string root = make_demo_folder("watch");
        PrvWatch watch;
        std::string error;
        ASSERT_TRUE(prv_watch_start(watch, root, &error)) << error;
        c.change(root);
        EXPECT_EQ(prv_watch_poll(watch), c.expected) << c.name;
        EXPECT_EQ(prv_watch_poll(watch), Paths{})
            << c.name << ": a second poll reports nothing new";
        prv_watch_stop(watch);
    }
}

TEST(PreviewWatch, FolderCreatedAfterStartIsWatched) {
    const std::string root = make_demo_folder("watch-later");
    PrvWatch watch;
    ASSERT_TRUE(prv_watch_start(watch, root, nullptr));
    fs::create_directories(root + "/shaders");
    EXPECT_EQ(prv_watch_poll(watch), Paths{});
    test_write_file(root + "/shaders/glow.frag", "void main() {}");
    EXPECT_EQ(prv_watch_poll(watch), Paths{"shaders/glow.frag"});
    prv_watch_stop(watch);
    prv_watch_stop(watch);
    EXPECT_EQ(prv_watch_poll(watch), Paths{}) << "a stopped watch reports nothing";
}

// The folder itself replaced under the watcher, as a checkout or a fresh
// copy does: the poll that finds a folder at the path again reports all of
// its files, counts the replacement, and the new folder's later changes are
// reported; the old folder's are not.
TEST(PreviewWatch, FollowsItsFolderWhenItIsReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> replace;
        bool gone_first; // a poll finds nothing at the path before the new folder comes
    } cases[] = {
        {"deleted and made again",
         [](const std::string& r) {
             fs::remove_all(r);
             fs::create_directories(r + "/data");
             test_write_file(r + "/data/fresh.zep", "new");
         },
         false},
        {"moved away, another moved in",
         [](const std::string& r) {
             fs::rename(r, r + ".old");
             const std::string other = test_temp_folder("watch-other");
             fs::create_directories(other + "/data");
             test_write_file(other + "/data/fresh.zep", "new");
             fs::rename(other, r);
         },
         false},
        {"deleted, then made again after a poll", [](const std::string& r) { fs::remove_all(r); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = make_demo_folder("watch-replaced");
        fs::remove_all(root + ".old");
        PrvWatch watch;
        ASSERT_TRUE(prv_watch_start(watch, root, nullptr));
        test_write_file(root + "/data/flash.ife", "written before");
        c.replace(root);
        if (c.gone_first) {
            EXPECT_EQ(prv_watch_poll(watch), Paths{});
            EXPECT_TRUE(watch.root_gone);
            EXPECT_EQ(prv_watch_poll(watch), Paths{}) << "still nothing there";
            fs::create_directories(root + "/data");
            test_write_file(root + "/data/fresh.zep", "new");
        }
        EXPECT_EQ(prv_watch_poll(watch), Paths{"data/fresh.zep"});
        EXPECT_FALSE(watch.root_gone);
        EXPECT_EQ(watch.replaced, 1u);
        EXPECT_GE(watch.fd, 0);
        // The new folder is the one watched, sub-folders and all.
        test_write_file(root + "/data/fresh.zep", "newer");
        fs::create_directories(root + "/textures");
        test_write_file(root + "/textures/wall.png", "new");
        if (fs::exists(root + ".old")) test_write_file(root + ".old/data/intro.zep", "moved away");
        EXPECT_EQ(prv_watch_poll(watch), (Paths{"data/fresh.zep", "textures/wall.png"}));
        EXPECT_EQ(watch.replaced, 1u);
        prv_watch_stop(watch);
    }
}

// A sub-folder moved out of the watched folder is no longer watched: its
// files' changes are not reported under its old name.
TEST(PreviewWatch, FolderMovedOutIsNotWatched) {
    const std::string root = make_demo_folder("watch-moved-out");
    const std::string outside = test_temp_folder("watch-outside-folder") + "/data";
    PrvWatch watch;
    ASSERT_TRUE(prv_watch_start(watch, root, nullptr));
    fs::rename(root + "/data", outside);
    EXPECT_EQ(prv_watch_poll(watch), Paths{});
    test_write_file(outside + "/flash.ife", "new");
    test_write_file(root + "/textures/wall.png", "new");
    EXPECT_EQ(prv_watch_poll(watch), Paths{"textures/wall.png"});
    prv_watch_stop(watch);
}

TEST(PreviewWatch, MissingFolderIsAnError) {
    PrvWatch watch;
    std::string error;
    const std::string missing = test_temp_folder("watch-missing") + "/nowhere";
    EXPECT_FALSE(prv_watch_start(watch, missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_EQ(watch.fd, -1);
    test_write_file(missing + "-file", "x");
    EXPECT_FALSE(prv_watch_start(watch, missing + "-file", &error)) << "a file is not a folder";
}

} // namespace
