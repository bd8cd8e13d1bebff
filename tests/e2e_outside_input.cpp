// What users bring, run through the real programs: a FIFO, a device or a
// folder in place of a file the program or the tool reads is refused at once
// with the reason (an open of a FIFO with no writer would wait for ever), a
// file that cannot be read says why instead of looking missing, and names
// and words taken from files reach the terminal and the log with their
// control bytes escaped.
#include "support.h"

#include "zep/zep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string program(const char* name) {
    return "'" + test_stage_folder() + "/" + name + "'";
}

// A copy of the runnable tree: the program, links to the modules and the
// textures, and a data folder of links to the staged data except `own`,
// which the caller puts in place.
std::string tree_without(const std::string& name, const std::string& own) {
    const std::string dir = test_temp_folder(name);
    const std::string stage = test_stage_folder();
    EXPECT_EQ(test_run("cp '" + stage + "/vantry' '" + dir + "/' && ln -s '" + stage +
                       "/modules' '" + dir + "/modules' && ln -s '" + stage + "/textures' '" + dir +
                       "/textures' && mkdir '" + dir + "/data' && for f in '" + stage +
                       "'/data/*; do ln -s \"$f\" '" + dir + "/data/'; done; rm -f '" + dir +
                       "/data/" + own + "' && chmod 755 '" + dir + "' '" + dir + "/data'"),
              0);
    return dir;
}

// Every byte of `text` is printable or a line feed.
bool no_control_bytes(const std::string& text) {
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7f) return false;
    }
    return true;
}

} // namespace

TEST(OutsideInput, SpecialFilesAreRefusedWithoutBlocking) {
    const std::string base = test_temp_folder("outside-special");
    ASSERT_EQ(test_run("mkdir -p '" + base + "/config/vantry' '" + base +
                       "/folder.vxl' && mkfifo '" + base + "/pipe.vxl' '" + base +
                       "/config/vantry/setup'"),
              0);
    const std::string part = tree_without("outside-part-fifo", "part3.zep");
    ASSERT_EQ(test_run("mkfifo '" + part + "/data/part3.zep'"), 0);
    const std::string textured = test_temp_folder("outside-texture-fifo") + "/demo";
    ASSERT_EQ(test_run(program("vantry-tool") + " new '" + textured + "' > /dev/null && rm '" +
                       textured + "/textures/starter.png' && mkfifo '" + textured +
                       "/textures/starter.png'"),
              0);
    const std::string demo = test_temp_folder("outside-demo-fifo");
    ASSERT_EQ(test_run("mkdir '" + demo + "/data' && mkfifo '" + demo + "/demo.manifest'"), 0);
    struct Case {
        const char* name;
        std::string command;
        int code;
        std::string says;
    } cases[] = {
        {"a project",
         "'" + part + "/vantry' --frames '" + part + "/png' --size 64x48 --fps 1 --to 0", 2,
         "Runtime error 2\ndata\\part3.zep\nnot a regular file: a FIFO\n"},
        {"a manifest",
         program("vantry") + " --demo '" + demo + "' --frames '" + base + "/png' --to 0", 1,
         "vantry: " + demo + "/demo.manifest: cannot be read: not a regular file: a FIFO\n"},
        // The setup file is read when there is a display to ask on; the
        // dialog then finds no video driver by that name and cancels.
        // A texture is no data file the run needs: drawn without it.
        {"a texture",
         program("vantry") + " --demo '" + textured + "' --frames '" + base +
             "/png' --size 64x48 --fps 1 --to 0",
         0,
         "[tex] textures/starter.png cannot be read (not a regular file: a FIFO): drawn without "
         "its texture, the run goes on\n"},
        {"the setup file",
         "env -u VANTRY_SETUP SDL_VIDEODRIVER=no-such-driver DISPLAY=:97 XDG_CONFIG_HOME='" + base +
             "/config' " + program("vantry"),
         0,
         "vantry: the setup file " + base +
             "/config/vantry/setup cannot be read (not a regular file); it is not used.\n"},
        {"info of a FIFO", program("vantry-tool") + " info '" + base + "/pipe.vxl'", 1,
         "vantry-tool: cannot open " + base + "/pipe.vxl: not a regular file: a FIFO\n"},
        {"info of a device", program("vantry-tool") + " info /dev/zero", 1,
         "vantry-tool: cannot open /dev/zero: not a regular file: a character device\n"},
        {"info of a folder", program("vantry-tool") + " info '" + base + "/folder.vxl'", 1,
         "vantry-tool: cannot open " + base + "/folder.vxl: not a regular file: a folder\n"},
        {"project text of a FIFO", program("vantry-tool") + " project-text '" + base + "/pipe.vxl'",
         1, "vantry-tool: cannot read " + base + "/pipe.vxl: not a regular file: a FIFO\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        // `timeout` only turns a run that would block for ever into a failure.
        const int code = test_run("cd '" + base + "' && SDL_AUDIODRIVER=dummy timeout 300 " +
                                      c.command + " 2>&1",
                                  &output);
        EXPECT_NE(code, 124) << "blocked: " << output;
        EXPECT_EQ(code, c.code) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

// A project that the run needs and may not read: the report of a run-time
// error stays, and the reason stands beside it. Run as an ordinary user, as
// root reads every file.
TEST(OutsideInput, PermissionDeniedIsSaidBesideTheRuntimeError) {
    const std::string dir = tree_without("outside-denied", "part2.zep");
    ASSERT_EQ(test_run("cp '" + test_stage_folder() + "/data/part2.zep' '" + dir +
                       "/data/' && chmod 600 '" + dir + "/data/part2.zep' && mkdir -m 777 '" + dir +
                       "/png'"),
              0);
    std::string output;
    const int code =
        test_run("cd '" + dir +
                     "' && HOME=/nonexistent setpriv --reuid=65534 --regid=65534 --clear-groups "
                     "./vantry --frames png --size 64x48 --fps 1 --to 0 2>&1",
                 &output);
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(
        output.find("Runtime error 2\ndata\\part2.zep\ncannot open the file: Permission denied\n"),
        std::string::npos)
        << output;
}

// A project that names its scene with terminal control sequences: the run
// ends with the missing scene's report, and neither the terminal nor the
// log receives a control byte.
TEST(OutsideInput, ControlBytesFromFilesAreShownEscaped) {
    const std::string dir = tree_without("outside-escape", "part1.zep");
    ZepFile project;
    project.name = "title\x1b]0;owned\x07";
    project.scene_paths = {"scenes\\\x1b[2J\x1b[31mred\r.vxl"};
    const std::vector<uint8_t> bytes = zep_encode(project);
    test_write_file(dir + "/data/part1.zep", std::string(bytes.begin(), bytes.end()));
    std::string output;
    const int code = test_run(
        "cd '" + dir +
            "' && VANTRY_LOG=run.log ./vantry --frames png --size 64x48 --fps 1 --to 0 2>&1",
        &output);
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("Runtime error 2\ndata\\\\e[2J\\e[31mred\\r.vxl\n"), std::string::npos)
        << output;
    EXPECT_TRUE(no_control_bytes(output)) << output;
    const std::string log = test_read_file(dir + "/run.log");
    EXPECT_NE(log.find("[vxl] load: data\\\\e[2J\\e[31mred\\r.vxl\n"), std::string::npos) << log;
    EXPECT_TRUE(no_control_bytes(log)) << log;
}
