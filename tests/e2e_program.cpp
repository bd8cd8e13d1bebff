// The real program, run as a user runs it: headless rendering to files,
// the setup word, and the fatal paths of missing or failing modules in a
// copy of the runnable tree.
#include "support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// A copy of the program and its modules (no data) in a fresh folder.
std::string copy_tree(const std::string& name) {
    const std::string dir = test_temp_folder(name);
    const std::string stage = test_stage_folder();
    test_run("cp '" + stage + "/vantry' '" + dir + "/' && cp -r '" + stage + "/modules' '" + dir + "/'");
    return dir;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

const char* exit_lines =
    "[exit] --- subsystems\n"
    "[exit] call : Uninit texture loader ...\n"
    "[exit] call : Uninit GLU unit ...\n"
    "[exit] call : Uninit GL unit ...\n"
    "[exit] call : Uninit window manager ...\n"
    "[exit] call : Release base lib ...\n";

} // namespace

TEST(Program, RendersFramesHeadlessWithItsStartUpLog) {
    const std::string out = test_temp_folder("frames");
    const std::string log = out + "/run.log", timing = out + "/timing.txt";
    std::string output;
    const int code = test_run("VANTRY_LOG='" + log + "' VANTRY_TIMING='" + timing + "' '" + test_stage_folder() +
                                  "/vantry' --frames '" + out + "/png' --fps 10 --size 256x192 --from 0 --to 1000",
                              &output);
    ASSERT_EQ(code, 0) << output;
    const auto files = test_list_folder(out + "/png");
    ASSERT_EQ(files.size(), 11u);
    EXPECT_EQ(files.front(), "frame-00000000.png");
    EXPECT_EQ(files[1], "frame-00000100.png");
    EXPECT_EQ(files.back(), "frame-00001000.png");
    // Rendering stops after the last frame written: one timing line each.
    const std::string frames = test_read_file(timing);
    EXPECT_EQ(count(frames, "\nframe "), 11u) << frames;
    EXPECT_NE(frames.find("\nframe 1000 "), std::string::npos) << frames;
    const std::string text = test_read_file(log);
    EXPECT_EQ(count(text, "[init] call : "), 4u) << text;
    EXPECT_NE(text.find("[init] call : Window manager ...\n[init] -------------------------\n"
                        "[init] call : GL unit ..."),
              std::string::npos);
    EXPECT_NE(text.find("[gl] --- check extensions:"), std::string::npos);
}

TEST(Program, LastFrameIsTheFirstAtOrPastTheEnd) {
    const std::string out = test_temp_folder("end");
    std::string output;
    ASSERT_EQ(test_run("'" + test_stage_folder() + "/vantry' --frames '" + out + "' --fps 2 --size 256x192 --from 94000",
                       &output),
              0)
        << output;
    const auto files = test_list_folder(out);
    ASSERT_EQ(files.size(), 5u); // 94000, 94500, 95000, 95500 and 96000, the first at the end
    EXPECT_EQ(files.back(), "frame-00096000.png");
}

// Environment that cannot be used is said, and the run ends: an option word
// that is none (0 chooses nothing; not a number) is wrong usage, exit code
// 2, before any window; a log file that cannot be opened is an output that
// cannot be written, exit code 1 before anything plays, and one that stops
// taking lines (a full disk) the same at the end, its lines on standard
// error from there on.
TEST(Program, EnvironmentThatCannotBeUsedIsSaid) {
    const std::string dir = test_temp_folder("environment");
    const std::string frames = " --frames '" + dir + "/frames' --size 64x48 --to 0";
    const struct {
        const char* name;
        std::string environment;
        std::string options;
        int code;
        const char* said;
        bool plays;
    } cases[] = {
        {"option word 0", "VANTRY_SETUP=0", "", 2,
         "vantry: VANTRY_SETUP=\"0\" is no option word (0 chooses nothing)", false},
        {"option word not a number", "VANTRY_SETUP=\"$(printf 'big\\001')\"", "", 2,
         "vantry: VANTRY_SETUP=\"big\\x01\" is no option word (not a number", false},
        {"log in a folder that does not exist", "VANTRY_LOG='" + dir + "/none/run.log'", frames, 1,
         "/none/run.log (VANTRY_LOG) cannot be opened: No such file or directory", false},
        {"log that is a folder", "VANTRY_LOG='" + dir + "'", frames, 1,
         "(VANTRY_LOG) cannot be opened: Is a directory", false},
        {"log on a full disk", "VANTRY_LOG=/dev/full", frames, 1,
         "vantry: the log file /dev/full (VANTRY_LOG) cannot be written: No space left on "
         "device; the log goes to standard error from here on\n",
         true},
    };
    for (const auto& c : cases) {
        test_run("rm -rf '" + dir + "/frames'");
        std::string output;
        const int code = test_run("env " + c.environment + " '" + test_stage_folder() + "/vantry'" +
                                      c.options + " 2>&1",
                                  &output);
        EXPECT_EQ(code, c.code) << c.name << "\n" << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << c.name << "\n" << output;
        EXPECT_EQ(test_list_folder(dir + "/frames").size(), c.plays ? 1u : 0u) << c.name;
    }
}

TEST(Program, FatalModulePaths) {
    struct Case {
        const char* name;
        const char* change;
        const char* message;
        int code;
    } cases[] = {
        {"no-wm", "rm modules/WM.so", "WM not loaded, please reinstall this software.\n", 1},
        {"wm-fails", "FIXTURE", "WM initialization error.\n", 1},
        {"no-tl", "rm modules/TL.so", "[tl] lib: TL...\n[tl] ...failed.\n"
                                      "Quorvane textura loader not found. Please reinstall this software.\n", 1},
    };
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    const std::string fixture = std::string(cwd) + "/fixtures/WM.so";
    for (const Case& c : cases) {
        const std::string dir = copy_tree(c.name);
        std::string change = c.change;
        if (change.find("FIXTURE") != std::string::npos) change = "cp '" + fixture + "' modules/WM.so";
        ASSERT_EQ(test_run("cd '" + dir + "' && " + change), 0) << c.name;
        std::string output;
        const int code = test_run("cd / && VANTRY_SETUP=0x20 VANTRY_LOG='" + dir + "/run.log' '" + dir + "/vantry'", &output);
        EXPECT_EQ(code, c.code) << c.name << output;
        const std::string log = test_read_file(dir + "/run.log");
        const size_t msg = log.find(c.message);
        ASSERT_NE(msg, std::string::npos) << c.name << "\n" << log;
        const size_t exits = log.find(exit_lines, msg);
        EXPECT_NE(exits, std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.substr(log.size() - 7), "[exit]\n") << c.name;
    }
}

TEST(Program, MissingBaseLibraryEndsWithCodeOne) {
    const std::string dir = copy_tree("no-base");
    ASSERT_EQ(test_run("rm '" + dir + "/modules/base.so'"), 0);
    std::string output;
    EXPECT_EQ(test_run("VANTRY_SETUP=0x20 '" + dir + "/vantry'", &output), 1);
    EXPECT_NE(output.find("modules/base.so not found ..."), std::string::npos) << output;
}
