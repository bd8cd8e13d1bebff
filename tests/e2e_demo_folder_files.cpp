// What a demo folder needs and what the program says about its files: a
// part may name project text, which is compiled when it loads; a project
// file older than the text beside it plays with a warning; a folder without
// blur sets plays the program's own, and a blur pass with no set anywhere
// names the file and the operator; a missing file or texture says "not
// found" and where it was looked for. Each test plays a starter folder
// (vantry-tool new) headless, with the real program.
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string program(const char* name) {
    return "'" + test_stage_folder() + "/" + name + "'";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A new starter folder "DIR/my demo" for one test.
std::string new_starter(const std::string& name) {
    const std::string dir = test_temp_folder(name) + "/my demo";
    std::string output;
    EXPECT_EQ(test_run(program("vantry-tool") + " new '" + dir + "'", &output), 0) << output;
    return dir;
}

void write_manifest(const std::string& dir, const std::string& part_file) {
    test_write_file(dir + "/demo.manifest", "music   data/music.ogg\n"
                                            "length  2000\n"
                                            "part    " +
                                                part_file + "  0 2000  Starter\n");
}

// Plays `dir` headless into `frames` (5 frames, 0 to 2000 ms); the exit
// code, with standard output, error and the log in `output`.
int play(const std::string& dir, const std::string& frames, std::string& output,
         const std::string& vantry = program("vantry")) {
    return test_run("cd / && " + vantry + " --demo '" + dir + "' --frames '" + frames +
                        "' --fps 2 --size 160x120",
                    &output);
}

std::vector<std::vector<uint8_t>> pictures(const std::string& frames) {
    std::vector<std::vector<uint8_t>> all;
    for (const std::string& f : test_list_folder(frames))
        all.push_back(test_read_png(frames + "/" + f).rgb);
    return all;
}

// The starter's project text with a layer-blur pass appended (a soft one,
// drawn from the start to the end of the part).
void add_blur_pass(const std::string& dir) {
    const std::string text = test_read_file(dir + "/data/starter.zept");
    test_write_file(dir + "/data/starter.zept", text + "\noperator layer-blur \"soft blur\"\n"
                                                       "    key 0 1000 linear 1000 1000 1000\n");
}

} // namespace

TEST(DemoFolderFiles, APartNamesProjectTextThatIsCompiledWhenItLoads) {
    const std::string dir = new_starter("files-text-part");
    const std::string base = test_temp_folder("files-text-part-frames");
    std::string output;
    write_manifest(dir, "data/starter.zep");
    ASSERT_EQ(play(dir, base + "/zep", output), 0) << output;
    write_manifest(dir, "data/starter.zept");
    ASSERT_EQ(play(dir, base + "/text", output), 0) << output;
    const auto from_zep = pictures(base + "/zep"), from_text = pictures(base + "/text");
    ASSERT_EQ(from_zep.size(), 5u);
    EXPECT_TRUE(from_text == from_zep)
        << "the text the .zep was compiled from draws the same frames";

    // The text is what plays: an edit shows without compiling it again.
    ASSERT_EQ(
        test_run("sed -i 's/colour 16 20 34/colour 200 20 34/' '" + dir + "/data/starter.zept'"),
        0);
    ASSERT_EQ(play(dir, base + "/edited", output), 0) << output;
    const auto edited = pictures(base + "/edited");
    ASSERT_EQ(edited.size(), 5u);
    EXPECT_FALSE(edited == from_zep) << "the edited clear colour plays";

    // A mistake in the text ends the run as a bad data file does, naming
    // the line and column.
    ASSERT_EQ(
        test_run("sed -i 's/colour 200 20 34/colour 200 20/' '" + dir + "/data/starter.zept'"), 0);
    EXPECT_EQ(play(dir, base + "/bad", output), 106) << output;
    EXPECT_TRUE(has(output, "Runtime error 106\ndata/starter.zept\n")) << output;
    EXPECT_TRUE(has(output, "expected the blue byte")) << output;
}

TEST(DemoFolderFiles, AProjectFileOlderThanItsTextPlaysWithAWarningNamingBoth) {
    const std::string dir = new_starter("files-stale");
    const std::string base = test_temp_folder("files-stale-frames");
    write_manifest(dir, "data/starter.zep");
    const std::string warning =
        "[zep] warning: data/starter.zep is older than data/starter.zept beside it";
    std::string output;

    // As written by `vantry-tool new`: the project file is the newer one.
    ASSERT_EQ(play(dir, base + "/fresh", output), 0) << output;
    EXPECT_FALSE(has(output, warning)) << output;

    // The text saved after the project file: played as it is, with the warning.
    ASSERT_EQ(test_run("touch -d '2020-01-01 00:00' '" + dir + "/data/starter.zep'"), 0);
    ASSERT_EQ(play(dir, base + "/stale", output), 0) << output;
    EXPECT_TRUE(has(output, warning)) << output;
    EXPECT_TRUE(has(output, "vantry-tool build")) << output;
    EXPECT_TRUE(pictures(base + "/stale") == pictures(base + "/fresh"));

    // `vantry-tool build` compiles the folder's text: the warning goes.
    ASSERT_EQ(test_run(program("vantry-tool") + " build '" + dir + "'", &output), 0) << output;
    EXPECT_TRUE(
        has(output, "built " + dir + "/data/starter.zep from " + dir + "/data/starter.zept"))
        << output;
    ASSERT_EQ(play(dir, base + "/built", output), 0) << output;
    EXPECT_FALSE(has(output, warning)) << output;
}

TEST(DemoFolderFiles, AFolderWithoutBlurSetsPlaysTheProgramsOwn) {
    const std::string dir = new_starter("files-no-blur");
    const std::string base = test_temp_folder("files-no-blur-frames");
    write_manifest(dir, "data/starter.zept");
    add_blur_pass(dir);
    std::string output;
    ASSERT_EQ(test_run("rm '" + dir + "/data/h_blur.ife' '" + dir + "/data/h1_blur.ife' '" + dir +
                       "/data/v_blur.ife'"),
              0);
    ASSERT_EQ(play(dir, base + "/png", output), 0) << output;
    EXPECT_EQ(test_list_folder(base + "/png").size(), 5u);
    for (const char* set : {"h_blur.ife", "h1_blur.ife", "v_blur.ife"})
        EXPECT_TRUE(has(output, "[ife] load: " + test_stage_folder() + "/data/" + set))
            << set << "\n"
            << output;
}

TEST(DemoFolderFiles, ABlurPassWithNoBlurSetAnywhereNamesTheFileAndTheOperator) {
    // A copy of the program whose own data has no blur sets.
    const std::string bare = test_temp_folder("files-bare-program");
    ASSERT_EQ(test_run("mkdir -p '" + bare + "/data' && cp " + program("vantry") + " '" + bare +
                       "/' && cp -r '" + test_stage_folder() + "/modules' '" + bare + "/'"),
              0);
    const std::string bare_vantry = "'" + bare + "/vantry'";
    const std::string dir = new_starter("files-no-blur-anywhere");
    const std::string base = test_temp_folder("files-no-blur-anywhere-frames");
    write_manifest(dir, "data/starter.zept");
    ASSERT_EQ(test_run("rm '" + dir + "/data/h_blur.ife' '" + dir + "/data/h1_blur.ife' '" + dir +
                       "/data/v_blur.ife'"),
              0);
    std::string output;
    // A project without a blur pass needs no blur set.
    ASSERT_EQ(play(dir, base + "/plain", output, bare_vantry), 0) << output;
    EXPECT_EQ(test_list_folder(base + "/plain").size(), 5u);

    add_blur_pass(dir);
    EXPECT_EQ(play(dir, base + "/blur", output, bare_vantry), 2) << output;
    EXPECT_TRUE(has(output, "Runtime error 2\ndata\\h_blur.ife\n")) << output;
    EXPECT_TRUE(has(output, "vantry: data/h_blur.ife not found (looked for as /")) << output;
    EXPECT_TRUE(has(output,
                    "the layer-blur operator 4 \"soft blur\" of data/starter.zept draws "
                    "data/h_blur.ife, which neither the demo folder nor the program's data has"))
        << output;
}

TEST(DemoFolderFiles, AMissingFileOrTextureSaysNotFoundAndWhere) {
    const std::string dir = new_starter("files-missing");
    const std::string base = test_temp_folder("files-missing-frames");
    write_manifest(dir, "data/starter.zep");
    std::string output;

    // A texture that is missing is logged, the part drawn without it; the
    // run goes on and ends as it would.
    ASSERT_EQ(test_run("rm '" + dir + "/textures/white.png'"), 0);
    ASSERT_EQ(play(dir, base + "/no-texture", output), 0) << output;
    EXPECT_TRUE(has(output, "Error occoured ! Texture Loader Error. ( textures/white.png )"))
        << output;
    EXPECT_TRUE(has(output, "[tex] textures/white.png not found (looked for as /")) << output;
    EXPECT_TRUE(
        has(output, "/my demo/textures/white.png): drawn without its texture, the run goes on"))
        << output;

    // A project file that is missing, without a manifest: the fixed run's
    // first part. The run-time error and its file stay; the line after
    // them says which file, as written, and where it was looked for.
    ASSERT_EQ(test_run("rm '" + dir + "/demo.manifest'"), 0);
    EXPECT_EQ(play(dir, base + "/no-project", output), 2) << output;
    EXPECT_TRUE(
        has(output,
            "Runtime error 2\ndata\\part1.zep\nvantry: data/part1.zep not found (looked for as /"))
        << output;
    EXPECT_TRUE(has(output, "/my demo/data/part1.zep)\n")) << output;
}

// With no display to play on, the commands the program suggests play the
// same demo folder as the one asked for.
TEST(DemoFolderFiles, WithoutADisplayTheSuggestedCommandsKeepTheDemoFolder) {
    const std::string dir = new_starter("files-no-display");
    std::string output;
    ASSERT_EQ(test_run("cd / && env -u DISPLAY -u WAYLAND_DISPLAY -u VANTRY_SETUP " +
                           program("vantry") + " --demo '" + dir + "'",
                       &output),
              0)
        << output;
    EXPECT_TRUE(has(output, "vantry: there is no display")) << output;
    const std::string quoted = "'" + dir + "'"; // the folder's name has a blank
    for (const std::string& line :
         {"vantry --demo " + quoted + " --frames DIR [--fps N] [--size WxH]\n",
          "vantry --demo " + quoted + " --capture FILE.mp4\n"})
        EXPECT_TRUE(has(output, line)) << line << "\n" << output;
}
