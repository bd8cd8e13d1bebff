// The programs as a user meets them: the command line of both programs on a
// machine without display or modules, the tree installed under a prefix and
// run from elsewhere, and the Debian package's contents.
#include "support.h"

#include "shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

namespace {

// The parent of the stage folder serves as the build tree: both `cmake --install` and `cpack` are
// run against it.
std::string build_folder() {
    return test_stage_folder() + "/..";
}

std::string shell_word(const std::string& s) {
    return "'" + s + "'";
}

// The project version as the top CMakeLists.txt states it.
std::string project_version() {
    // VANTRY_SOURCE names the source tree; without it the path is taken relative to the current
    // folder, two levels up.
    const char* source = std::getenv("VANTRY_SOURCE");
    const std::string text =
        test_read_file(std::string(source ? source : "../..") + "/CMakeLists.txt");
    std::smatch m;
    // The group takes digits and dots alone, so `project(vantry VERSION 1.2.3 LANGUAGES CXX)`
    // gives `1.2.3`. Without a match the result is empty, which the command line test rules out
    // before it uses the version.
    if (!std::regex_search(text, m, std::regex(R"(project\(vantry VERSION ([0-9.]+))"))) return "";
    return m[1];
}

struct Outcome {
    int code;
    std::string out, err;
};

// Runs `command` with standard output and standard error kept apart.
Outcome run_split(const std::string& command, const std::string& folder) {
    // Each run truncates these two files, so one folder can serve many runs in turn, but not two
    // at the same time.
    const std::string out = folder + "/stdout", err = folder + "/stderr";
    Outcome o;
    // The parentheses bind the redirections to the command as one unit, and the status that comes
    // back is the command's own.
    o.code = test_run("(" + command + " >" + shell_word(out) + " 2>" + shell_word(err) + ")");
    o.out = test_read_file(out);
    o.err = test_read_file(err);
    return o;
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

} // namespace

TEST(CommandLine, HelpVersionAndUnknownOptionsOnAMachineWithoutDisplayOrModules) {
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    // Ties the version linked into this test to the one in CMakeLists.txt, so a build made before
    // a version change fails here.
    EXPECT_EQ(version, demo_version());
    // The programs alone, without their modules or data, and no display at
    // all: --help and --version must not need either.
    const std::string dir = test_temp_folder("cli");
    ASSERT_EQ(test_run("cp " + shell_word(test_stage_folder() + "/vantry") + " " +
                       shell_word(test_stage_folder() + "/vantry-tool") + " " + shell_word(dir)),
              0);
    // `env -u` drops the variables for the started program alone; the test's own environment stays
    // as it is.
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ";
    struct Case {
        std::string program, args;
        int code;
        std::vector<std::string> out, err; // texts each stream holds; empty: the stream is empty
    } cases[] = {
        {"vantry",
         "--help",
         0,
         {"usage: vantry [-debug]", "--frames DIR", "--capture FILE", "--version", "VANTRY_SETUP",
          "VANTRY_LOG", "VANTRY_SCREENSHOT", "Exit codes:"},
         {}},
        {"vantry", "-debug -h", 0, {"usage: vantry [-debug]"}, {}},
        {"vantry", "--version", 0, {"vantry " + version + "\n"}, {}},
        {"vantry",
         "--bogus",
         2,
         {},
         {"vantry: unknown option --bogus\n", "usage: vantry [-debug]", "Exit codes:"}},
        {"vantry", "--frames", 2, {}, {"--frames needs a value", "usage: vantry"}},
        {"vantry-tool",
         "--help",
         0,
         {"usage: vantry-tool COMMAND", "--version", "Exit codes:"},
         {}},
        {"vantry-tool", "--version", 0, {"vantry-tool " + version + "\n"}, {}},
        {"vantry-tool", "--bogus", 2, {}, {"unknown command '--bogus'", "usage: vantry-tool"}},
    };
    for (const Case& c : cases) {
        const std::string what = c.program + " " + c.args;
        // The program path is quoted but the arguments are not, so that the shell splits `-debug
        // -h` into two options.
        const Outcome o = run_split(env + shell_word(dir + "/" + c.program) + " " + c.args, dir);
        EXPECT_EQ(o.code, c.code) << what << "\n" << o.out << o.err;
        for (const std::string& s : c.out)
            EXPECT_TRUE(contains(o.out, s)) << what << " lacks " << s << ":\n" << o.out;
        for (const std::string& s : c.err)
            EXPECT_TRUE(contains(o.err, s)) << what << " lacks " << s << ":\n" << o.err;
        // With an empty list the loop above checks nothing, so silence is checked here: a usage
        // error must leave standard output empty, and help must leave standard error empty.
        if (c.out.empty()) {
            EXPECT_EQ(o.out, "") << what;
        }
        if (c.err.empty()) {
            EXPECT_EQ(o.err, "") << what;
        }
    }
    // The version line is the whole output.
    EXPECT_EQ(run_split(shell_word(dir + "/vantry") + " --version", dir).out,
              "vantry " + version + "\n");
}

TEST(Install, InstalledProgramRendersTheSameFirstFrameFromAnyFolder) {
    const std::string prefix = test_temp_folder("prefix");
    std::string output;
    ASSERT_EQ(test_run("cmake --install " + shell_word(build_folder()) + " --prefix " +
                           shell_word(prefix),
                       &output),
              0)
        << output;
    // `test -s` holds for a file that exists and is not empty. EXPECT rather than ASSERT lets one
    // run report every missing file.
    for (const char* file :
         {"bin/vantry", "bin/vantry-tool", "lib/vantry/modules/base.so", "lib/vantry/modules/TL.so",
          "lib/vantry/modules/WM.so", "lib/vantry/modules/kwdcfg.so", "share/vantry/data/part1.zep",
          "share/vantry/data/music.ogg", "share/applications/vantry.desktop",
          "share/icons/hicolor/256x256/apps/vantry.png", "share/man/man6/vantry.6.gz",
          "share/man/man1/vantry-tool.1.gz"})
        EXPECT_EQ(test_run("test -s " + shell_word(prefix + "/" + file)), 0) << file;

    // Both runs get the same rate, size and end time, otherwise their frames could not be compared
    // byte for byte. Ending at time 0 keeps the run to the first frame.
    const std::string args = " --fps 10 --size 256x192 --to 0";
    const std::string built = test_temp_folder("built-frames");
    ASSERT_EQ(test_run(shell_word(test_stage_folder() + "/vantry") + " --frames " +
                           shell_word(built) + args,
                       &output),
              0)
        << output;
    // From a folder that holds nothing of the tree, with a relative output
    // folder, the way a user runs an installed program.
    TestWorkFolder work("install-run");
    const std::string log = work.path() + "/run.log";
    ASSERT_EQ(test_run("VANTRY_LOG=" + shell_word(log) + " " + shell_word(prefix + "/bin/vantry") +
                           " --frames out" + args,
                       &output),
              0)
        << output;
    const std::string frame = "/frame-00000000.png";
    const std::string want = test_read_file(built + frame),
                      got = test_read_file(work.path() + "/out" + frame);
    // Two empty strings would compare equal, so the size check has to come before the comparison.
    ASSERT_GT(want.size(), 100u);
    // EXPECT_TRUE on the comparison keeps the raw PNG bytes out of the failure message, where
    // EXPECT_EQ would print them.
    EXPECT_TRUE(got == want) << "the installed program's first frame differs from the build tree's";
    // The texture loader came from the installed module folder.
    EXPECT_TRUE(contains(test_read_file(log), "[tl] ...loaded.")) << test_read_file(log);

    // vantry-tool installed beside it finds the same modules.
    ASSERT_EQ(test_run(shell_word(prefix + "/bin/vantry-tool") + " textures " +
                           shell_word(prefix + "/share/vantry/data/hall.vxl") + " listing.txt",
                       &output),
              0)
        << output;
    EXPECT_GT(test_read_file(work.path() + "/listing.txt").size(), 0u);
}

TEST(Package, DebianPackageHoldsTheProgramModulesDataDesktopEntryAndManPages) {
    const std::string out = test_temp_folder("package");
    std::string output;
    ASSERT_EQ(
        test_run("cd " + shell_word(build_folder()) + " && cpack -G DEB -B " + shell_word(out),
                 &output),
        0)
        << output;
    std::string deb;
    ASSERT_EQ(test_run("ls " + shell_word(out) + "/*.deb", &deb), 0) << deb;
    // Cuts the newline that `ls` prints, since the name is quoted as one word below. If nothing
    // but newlines came back, npos + 1 wraps to 0 and the string becomes empty.
    deb.erase(deb.find_last_not_of('\n') + 1);
    // The underscores on both sides pin the whole version: `_1.2.3_` does not match a package of
    // version 1.2.30.
    EXPECT_TRUE(contains(deb, "vantry_" + project_version() + "_")) << deb;

    std::string listing;
    ASSERT_EQ(test_run("dpkg-deb -c " + shell_word(deb), &listing), 0) << listing;
    std::vector<std::string> files;
    std::istringstream lines(listing);
    // Each line starts with the file mode, so a leading `-` picks regular files and passes over
    // directories (`d`) and symbolic links (`l`).
    for (std::string line; std::getline(lines, line);)
        if (line.rfind('-', 0) == 0)
            files.push_back(line.substr(line.find("./") + 1)); // regular files
    for (const char* file :
         {"/usr/bin/vantry", "/usr/bin/vantry-tool", "/usr/lib/vantry/modules/base.so",
          "/usr/lib/vantry/modules/TL.so", "/usr/lib/vantry/modules/WM.so",
          "/usr/lib/vantry/modules/kwdcfg.so", "/usr/share/vantry/data/part1.zep",
          "/usr/share/vantry/data/part6.zep", "/usr/share/vantry/data/music.ogg",
          "/usr/share/applications/vantry.desktop",
          "/usr/share/icons/hicolor/256x256/apps/vantry.png", "/usr/share/man/man6/vantry.6.gz",
          "/usr/share/man/man1/vantry-tool.1.gz"})
        EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file << " not in\n"
                                                                            << listing;
    // Textures are counted by their folder prefix rather than named, so adding or renaming one
    // needs no change here.
    EXPECT_GT(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) {
                                return f.rfind("/usr/share/vantry/textures/", 0) == 0;
                            }),
              10);

    std::string depends;
    ASSERT_EQ(test_run("dpkg-deb -f " + shell_word(deb) + " Depends", &depends), 0) << depends;
    // A substring is enough, so a version bound after the name, or a longer name such as
    // `libpng16-16t64`, passes too.
    for (const char* lib :
         {"libsdl2-2.0-0", "libgl1", "libglu1-mesa", "libvorbisfile3", "libpng16-16"})
        EXPECT_TRUE(contains(depends, lib)) << lib << " not in " << depends;

    // The desktop entry starts the program on the PATH with the packaged icon.
    std::string entry;
    // The member name needs its leading `./` as stored in the archive. A pipeline returns the
    // status of its last command, here that of `tar`.
    ASSERT_EQ(test_run("dpkg-deb --fsys-tarfile " + shell_word(deb) +
                           " | tar -xOf - ./usr/share/applications/vantry.desktop",
                       &entry),
              0);
    // The newline closes each value: `Exec=vantry -debug` would fail.
    for (const char* line :
         {"[Desktop Entry]\n", "Type=Application\n", "Exec=vantry\n", "Icon=vantry\n"})
        EXPECT_TRUE(contains(entry, line)) << line;
    std::string page;
    // The status is that of `zcat` alone, so an earlier failure in the pipeline may show up first
    // in the text check below.
    ASSERT_EQ(test_run("dpkg-deb --fsys-tarfile " + shell_word(deb) +
                           " | tar -xOf - ./usr/share/man/man6/vantry.6.gz | zcat",
                       &page),
              0);
    EXPECT_TRUE(contains(page, ".TH \"VANTRY\" \"6\" \"\" \"vantry " + project_version() + "\""))
        << page.substr(0, 200);
}

// The package as Debian's own checker judges it: no error and no warning
// (a copyright file, a changelog, a maintainer with a real mail domain, a
// section and a desktop category that fit the program).
TEST(Package, LintianReportsNoErrorAndNoWarning) {
    // Where lintian is missing the test counts as skipped, not failed, and no package is built.
    if (test_run("command -v lintian") != 0) GTEST_SKIP() << "lintian is not installed";
    // A folder apart from the other package test's, so that the `*.deb` pattern finds this test's
    // package alone.
    const std::string out = test_temp_folder("package-lintian");
    std::string output;
    ASSERT_EQ(
        test_run("cd " + shell_word(build_folder()) + " && cpack -G DEB -B " + shell_word(out),
                 &output),
        0)
        << output;
    std::string deb;
    ASSERT_EQ(test_run("ls " + shell_word(out) + "/*.deb", &deb), 0) << deb;
    deb.erase(deb.find_last_not_of('\n') + 1);
    std::string report;
    // `--fail-on` turns errors and warnings into a failing status, and a display limit of 0 lists
    // every occurrence of a tag instead of cutting off repeats.
    const int code = test_run(
        "lintian --fail-on error,warning --tag-display-limit 0 " + shell_word(deb), &report);
    EXPECT_EQ(code, 0) << report;
    std::istringstream lines(report);
    // Gives each error or warning line a failure of its own; lines with other prefixes, such as
    // `I: `, pass.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
}
