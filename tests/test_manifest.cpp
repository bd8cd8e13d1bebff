// The demo manifest: the reader's good and bad lines with their messages,
// the timeline that a manifest sets up, and the shader slots it fills,
// drawn through the shader passes on a real offscreen context.
#include "support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "shell/manifest.h"
#include "shell/shell.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Returns a value, so it can only use EXPECT checks: gtest's ASSERT macros need a void function.
// After a failed parse the caller still gets the record and goes on, with the reader's message
// already in the test output.
DemoManifest parse_ok(const std::string& text) {
    DemoManifest m;
    std::string error;
    EXPECT_TRUE(manifest_parse(text, "demo.manifest", m, error)) << error;
    EXPECT_EQ(error, "");
    return m;
}

} // namespace

// One text mixes the forms the reader must accept: CRLF ends, a blank line, a comment after a
// value, doubled blanks, a leading tab, a slot letter in either case, and a last line with no line
// end.
TEST(Manifest, ReadsEveryKindOfLine) {
    const DemoManifest m = parse_ok("# a demo\r\n"
                                    "music  sound/theme.ogg   # the score\r\n"
                                    "\r\n"
                                    "length 9000\r\n"
                                    "part data/intro.zep 0 2500 The long intro  \r\n"
                                    "\tpart data/main.zep 3000 9000\r\n"
                                    "shader A fx/inv.vert fx/inv.frag\r\n"
                                    "shader b fx/glow.vert fx/glow.frag");
    EXPECT_EQ(m.file, "demo.manifest");
    EXPECT_EQ(m.music, "sound/theme.ogg");
    EXPECT_EQ(m.music_at.line, 2);
    // Columns count from 1. "music" takes columns 1 to 5 and two blanks take 6 and 7, so the file
    // name starts at 8.
    EXPECT_EQ(m.music_at.column, 8);
    EXPECT_EQ(m.length, 9000u);
    // Must be an ASSERT, since the lines below index parts[0] and parts[1] and would read past the
    // vector if the count were wrong.
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].project, "data/intro.zep");
    EXPECT_EQ(m.parts[0].start, 0u);
    EXPECT_EQ(m.parts[0].end, 2500u);
    // A part's name runs to the end of the line with its inner blanks kept. The two blanks and the
    // carriage return after it are dropped.
    EXPECT_EQ(m.parts[0].name, "The long intro");
    EXPECT_EQ(m.parts[1].project, "data/main.zep");
    EXPECT_EQ(m.parts[1].project_at.line, 6);
    // A tab counts as one column: the tab is 1, "part" is 2 to 5, the blank is 6, and the project
    // starts at 7.
    EXPECT_EQ(m.parts[1].project_at.column, 7);
    EXPECT_EQ(m.parts[1].start, 3000u);
    EXPECT_EQ(m.parts[1].name, "");
    EXPECT_EQ(m.shader_a.vertex, "fx/inv.vert");
    EXPECT_EQ(m.shader_a.fragment, "fx/inv.frag");
    EXPECT_EQ(m.shader_b.fragment, "fx/glow.frag");

    // No music and no length: the default music, the end of the last part.
    const DemoManifest bare = parse_ok("part p.zep 100 700\n");
    EXPECT_EQ(bare.music, "data/music.ogg");
    EXPECT_EQ(bare.music_at.line, 0);
    EXPECT_EQ(bare.length, 700u);
    EXPECT_FALSE(bare.shader_a.named());
    EXPECT_FALSE(bare.shader_b.named());
    // No aspect: the engine's 4:3.
    EXPECT_EQ(bare.aspect, (DemoAspect{4, 3}));
    EXPECT_EQ(bare.aspect_at.line, 0);

    // A shape, with the extremes it may have.
    const std::tuple<const char*, int, int> shapes[] = {{"aspect 16:9", 16, 9},
                                                        {"aspect\t1920:1080 # hd", 1920, 1080},
                                                        {"aspect 1:4", 1, 4},
                                                        {"aspect 10000:2500", 10000, 2500}};
    for (const auto& [text, w, h] : shapes) {
        const DemoManifest shaped = parse_ok(std::string("part p.zep 0 10\n") + text + "\n");
        EXPECT_EQ(shaped.aspect, (DemoAspect{w, h})) << text;
        EXPECT_EQ(shaped.aspect_at.line, 2) << text;
    }
}

// Each text fails on one rule, and the whole message is compared, so changing any wording or
// position in the reader means changing this table too. Something missing at a line's end is
// placed one column after the last character: "part a.zep" has 10 characters, so its message names
// column 11. Rules between two lines name both, as with a length of 500 against a part that ends
// at 600.
TEST(Manifest, BadLinesNameTheLineTheColumnAndWhatWasExpected) {
    // Some cases sit just past a limit: 86400001 ms against 86400000, 9:2 (4.5) against 4:1, and a
    // start of 999 against an end of 1000. The long number has 67 characters and is cut after 64.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"part a.zep 0 10\nsong x.ogg\n",
         "demo.manifest:2:1: expected 'music', 'length', 'aspect', 'part' or 'shader', found "
         "'song'"},
        {"aspect\npart a.zep 0 10\n", "demo.manifest:1:7: expected a shape WIDTH:HEIGHT such as "
                                      "16:9 (whole numbers from 1 to 10000), found the end of "
                                      "the line"},
        {"aspect 16x9\npart a.zep 0 10\n", "demo.manifest:1:8: expected a shape WIDTH:HEIGHT "
                                           "such as 16:9 (whole numbers from 1 to 10000), found "
                                           "'16x9'"},
        {"aspect 16:0\npart a.zep 0 10\n", "demo.manifest:1:8: expected a shape WIDTH:HEIGHT "
                                           "such as 16:9 (whole numbers from 1 to 10000), found "
                                           "'16:0'"},
        {"aspect :9\npart a.zep 0 10\n", "demo.manifest:1:8: expected a shape WIDTH:HEIGHT such "
                                         "as 16:9 (whole numbers from 1 to 10000), found ':9'"},
        {"aspect 16:9:1\npart a.zep 0 10\n", "demo.manifest:1:8: expected a shape WIDTH:HEIGHT "
                                             "such as 16:9 (whole numbers from 1 to 10000), "
                                             "found '16:9:1'"},
        {"aspect 10001:10000\npart a.zep 0 10\n",
         "demo.manifest:1:8: expected a shape WIDTH:HEIGHT such as 16:9 (whole numbers from 1 to "
         "10000), found '10001:10000'"},
        {"aspect 9:2\npart a.zep 0 10\n",
         "demo.manifest:1:8: expected a shape from 1:4 to 4:1, found '9:2'"},
        {"aspect 16:9 wide\npart a.zep 0 10\n",
         "demo.manifest:1:13: expected the end of the line, found 'wide'"},
        {"aspect 16:9\naspect 4:3\npart a.zep 0 10\n",
         "demo.manifest:2:1: expected one 'aspect' line, the first is on line 1"},
        {"music\npart a.zep 0 10\n",
         "demo.manifest:1:6: expected a music file, found the end of the line"},
        {"music a.ogg b.ogg\npart a.zep 0 10\n",
         "demo.manifest:1:13: expected the end of the line, found 'b.ogg'"},
        {"music a.ogg\nmusic b.ogg\npart a.zep 0 10\n",
         "demo.manifest:2:1: expected one 'music' line, the first is on line 1"},
        {"length 12s\npart a.zep 0 10\n",
         "demo.manifest:1:8: expected a length in milliseconds (0 to 86400000), found '12s'"},
        {"length 86400001\npart a.zep 0 10\n",
         "demo.manifest:1:8: expected a length in milliseconds (0 to 86400000), found '86400001'"},
        {"length 0\npart a.zep 0 10\n", "demo.manifest:1:8: expected a length above 0, found '0'"},
        {"length 10\nlength 20\npart a.zep 0 10\n",
         "demo.manifest:2:1: expected one 'length' line, the first is on line 1"},
        {"length 500\npart a.zep 0 400\npart b.zep 400 600 # too long\n",
         "demo.manifest:1:8: expected a length of at least 600, where the part on line 3 ends, "
         "found 500"},
        {"part\n", "demo.manifest:1:5: expected a project file, found the end of the line"},
        {"part a.zep\n", "demo.manifest:1:11: expected a start time in milliseconds (0 to "
                         "86400000), found the end of the line"},
        {"part a.zep 0 -5\n",
         "demo.manifest:1:14: expected an end time in milliseconds (0 to 86400000), found '-5'"},
        {"part a.zep 300 300\n",
         "demo.manifest:1:16: expected an end time after the start 300, found '300'"},
        {"part a.zep 0 1000\npart b.zep 999 2000\n",
         "demo.manifest:2:12: expected a start time at or after 1000, where the part on line 1 "
         "ends, found '999'"},
        {"# only a comment\n\n",
         "demo.manifest:3:1: expected a 'part' line before the end of the file"},
        {"", "demo.manifest:1:1: expected a 'part' line before the end of the file"},
        {"part a.zep 0 10\nshader c v.vert f.frag\n",
         "demo.manifest:2:8: expected a shader slot 'a' or 'b', found 'c'"},
        {"part a.zep 0 10\nshader a v.vert\n",
         "demo.manifest:2:16: expected a fragment shader file, found the end of the line"},
        {"part a.zep 0 10\nshader b v.vert f.frag\nshader B w.vert g.frag\n",
         "demo.manifest:3:8: expected one 'shader' line per slot, slot B is on line 2"},
        {"part a.zep 0 10\nmusic x\x01y.ogg\n",
         "demo.manifest:2:8: expected text, found the control byte 1"},
        // The demo folder is the boundary: no absolute path, no climb out.
        {"music /etc/passwd\npart a.zep 0 10\n",
         "demo.manifest:1:7: expected a music file inside the demo folder, found '/etc/passwd'"},
        {"part ../../x.zep 0 10\n",
         "demo.manifest:1:6: expected a project file inside the demo folder, found '../../x.zep'"},
        {"part data\\..\\..\\x.zep 0 10\n",
         "demo.manifest:1:6: expected a project file inside the demo folder, found "
         "'data\\..\\..\\x.zep'"},
        {"part a.zep 0 10\nshader a /tmp/v.vert f.frag\n",
         "demo.manifest:2:10: expected a vertex shader file inside the demo folder, found "
         "'/tmp/v.vert'"},
        {"part a.zep 0 10\nshader b v.vert fx/../../f.frag\n",
         "demo.manifest:2:17: expected a fragment shader file inside the demo folder, found "
         "'fx/../../f.frag'"},
        {"part a.zep 0 10\nlength "
         "0123456789012345678901234567890123456789012345678901234567890123xyz\n",
         "demo.manifest:2:8: expected a length in milliseconds (0 to 86400000), "
         "found '0123456789012345678901234567890123456789012345678901234567890123...'"},
    };
    for (const Case& c : cases) {
        DemoManifest m;
        // A value that no text in the table sets. If the reader wrote into the caller's record
        // before it had accepted the whole text, the check at the end of the loop would see it
        // change.
        m.length = 12345;
        std::string error;
        EXPECT_FALSE(manifest_parse(c.text, "demo.manifest", m, error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
        // A message has to stay on one line, whatever the manifest's text holds.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(m.length, 12345u) << "a manifest with an error leaves the record alone";
    }
}

// Covers two separate steps. manifest_load reads and parses the manifest itself, and
// manifest_check_files then looks for the files it names, so a manifest can load well and still
// fail the second step.
TEST(Manifest, LoadNamesTheFileAndChecksThatNamedFilesExist) {
    TestWorkFolder work("manifest-files");
    ASSERT_EQ(test_run("mkdir -p data fx && touch data/a.zep data/music.ogg fx/v.vert && mkfifo "
                       "data/pipe.ogg"),
              0);
    DemoManifest m;
    std::string error;
    // The first argument is the path that is opened and the last is the name that messages show.
    // The two differ here, which proves that errors use the shown name.
    EXPECT_FALSE(manifest_load("missing.manifest", m, error, "demo/missing.manifest"));
    EXPECT_EQ(error, "demo/missing.manifest: cannot be read: No such file or directory");
    // A FIFO in its place is refused at once (an open would wait for a writer).
    ASSERT_EQ(test_run("mkfifo fifo.manifest && mkdir folder.manifest"), 0);
    EXPECT_FALSE(manifest_load("fifo.manifest", m, error, "demo/demo.manifest"));
    EXPECT_EQ(error, "demo/demo.manifest: cannot be read: not a regular file: a FIFO");
    EXPECT_FALSE(manifest_load("folder.manifest", m, error, "demo/demo.manifest"));
    EXPECT_EQ(error, "demo/demo.manifest: cannot be read: not a regular file: a folder");

    // These texts all parse; only the files differ. The first case passes because names match
    // whatever their letter case: DATA/A.ZEP finds data/a.zep. Missing music is accepted, but
    // music that exists and is a FIFO is refused, and the message points at the name's own line
    // and column.
    struct Case {
        const char* text;
        const char* message; // "" when every file is there
    } cases[] = {
        {"part DATA/A.ZEP 0 10\nshader a fx/v.vert fx/V.VERT\n", ""},
        // Music that is missing leaves the demo silent, as without a manifest.
        {"music data/other.ogg\npart data/a.zep 0 10\n", ""},
        {"part data/a.zep 0 10\npart data\\b.zep 10 20\n",
         "demo/demo.manifest:2:6: expected a project file, found no file 'data\\b.zep'"},
        {"part data/a.zep 0 10\nshader b fx/v.vert fx/f.frag\n",
         "demo/demo.manifest:2:20: expected a fragment shader file, found no file 'fx/f.frag'"},
        {"music data/pipe.ogg\npart data/a.zep 0 10\n",
         "demo/demo.manifest:1:7: expected a music file, found 'data/pipe.ogg': not a regular "
         "file: a FIFO"},
        {"part data/a.zep 0 10\npart data 10 20\n",
         "demo/demo.manifest:2:6: expected a project file, found 'data': not a regular file: a "
         "folder"},
    };
    for (const Case& c : cases) {
        test_write_file("demo.manifest", c.text);
        // The string is shared by all the cases, and a passing case expects it to be empty, so the
        // message of the case before must go first.
        error.clear();
        ASSERT_TRUE(manifest_load("demo.manifest", m, error, "demo/demo.manifest")) << error;
        // The expected result comes from the table: an empty message means that the check must
        // succeed.
        EXPECT_EQ(manifest_check_files(m, error), std::string(c.message).empty()) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

// The active timeline is state shared by the whole program: demo_use_manifest replaces it, and the
// demo_ calls below answer from it. The test therefore ends by putting the default back, for the
// tests that run after it.
TEST(Manifest, TimelineFollowsTheManifestAndTheDefaultComesBack) {
    // Two parts with a gap, and a run that goes on past the last part.
    demo_use_manifest(parse_ok("length 5000\npart a.zep 0 2000\npart b.zep 2500 4000 second\n"));
    // A part holds its start but not its end, and its time runs from 0 to 1000 over its length. At
    // 2503 the second part (2500 to 4000) is 3 of 1500 ms in, so its time is 3 / 1500 * 1000 = 2.
    // In the gap, and from 4000 on, the index is -1 and the time 0.
    struct Case {
        uint32_t t;
        int part;
        float time;
    } cases[] = {
        {0, 0, 0.0f},    {1, 0, 0.5f},    {1999, 0, 999.5f},    {2000, -1, 0.0f}, {2499, -1, 0.0f},
        {2500, 1, 0.0f}, {2503, 1, 2.0f}, {3999, 1, 999.3333f}, {4000, -1, 0.0f}, {5000, -1, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(demo_project_index(c.t), c.part) << c.t;
        EXPECT_FLOAT_EQ(demo_project_time(c.t), c.time) << c.t;
    }
    EXPECT_EQ(demo_length_ms(), 5000u);
    EXPECT_EQ(demo_music_file(), "data/music.ogg");
    ASSERT_EQ(demo_part_count(), 2);
    EXPECT_EQ(demo_part_project(1), "b.zep");
    ASSERT_NE(demo_active_manifest(), nullptr);
    EXPECT_EQ(demo_active_manifest()->parts[1].name, "second");
    // 10 frames per second: 0, 100, ..., 5000, the last one at the end.
    EXPECT_EQ(demo_frame_count(10), 51u);
    // The second argument ends the count earlier than the run does: 0, 100, ..., 1000 is 11
    // frames.
    EXPECT_EQ(demo_frame_count(10, 1000), 11u);

    // A last part that ends with the run draws the final frame, past 1000.
    demo_use_manifest(parse_ok("music m.ogg\npart a.zep 1000 3000\n"));
    EXPECT_EQ(demo_length_ms(), 3000u);
    EXPECT_EQ(demo_music_file(), "m.ogg");
    EXPECT_EQ(demo_project_index(999), -1);
    // Past the end of the run the last part stays active, because it ends exactly where the run
    // does. In the first manifest the run went on to 5000, so time 4000 already had no part.
    EXPECT_EQ(demo_project_index(3010), 0);
    // The time is not held at 1000: (3010 - 1000) / 2000 * 1000 = 1005.
    EXPECT_FLOAT_EQ(demo_project_time(3010), 1005.0f);
    EXPECT_EQ(demo_frame_count(4), 13u); // 0 to 3000 in steps of 250

    demo_use_default_timeline();
    EXPECT_EQ(demo_active_manifest(), nullptr);
    EXPECT_EQ(demo_length_ms(), DEMO_LENGTH_MS);
    EXPECT_EQ(demo_music_file(), "data/music.ogg");
    // Checked with ASSERT because the loop below asks for every index up to this count.
    ASSERT_EQ(demo_part_count(), DEMO_PROJECT_COUNT);
    for (int i = 0; i < DEMO_PROJECT_COUNT; ++i)
        EXPECT_EQ(demo_part_project(i), demo_project_files[i]);
    EXPECT_EQ(demo_project_index(93000), 5);
    EXPECT_EQ(demo_project_time(6400 + 121 * 5 + 7), 50.0f);
}

TEST(Manifest, ParsesDemoFolderArguments) {
    // The folder name holds a blank to show that an argument is taken whole, not split. The cast
    // is there because the parser takes char** as main gets it; the strings are literals, so the
    // parser must not write to them.
    const char* args[] = {"vantry", "-debug", "--demo", "my demo", "--frames", "out"};
    RunOptions o;
    std::string error;
    ASSERT_TRUE(demo_parse_args(6, const_cast<char**>(args), o, error)) << error;
    EXPECT_TRUE(o.debug);
    EXPECT_EQ(o.demo_dir, "my demo");
    EXPECT_TRUE(o.frames);
    // The option is the last argument and the array has no null after it, so the parser has to go
    // by the count to notice that the folder is missing.
    const char* missing[] = {"vantry", "--demo"};
    RunOptions none;
    EXPECT_FALSE(demo_parse_args(2, const_cast<char**>(missing), none, error));
    EXPECT_EQ(error, "--demo needs a folder");
}

namespace {

// The viewport, the render target's image and the pixel reads share this size, so changing it here
// keeps them in step.
constexpr int W = 128, H = 96;

// Uses the fixed-function matrices and texture coordinates, so the quad lands where it would
// without a shader and any difference in the picture comes from the fragment shader.
const char* plain_vertex = "void main() {\n"
                           "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                           "    gl_Position = ftransform();\n"
                           "}\n";
// The target's colours inverted and scaled by the pass's SIZE.
const char* invert_fragment = "uniform sampler2D texture;\n"
                              "uniform float SIZE;\n"
                              "void main() {\n"
                              "    vec4 c = texture2D(texture, gl_TexCoord[0].st);\n"
                              "    gl_FragColor = vec4((1.0 - c.rgb) * SIZE, 1.0);\n"
                              "}\n";
// The vec4 call is not closed, so every driver must refuse to compile it.
const char* broken_fragment = "void main() { gl_FragColor = vec4(1.0, 0.0; }\n";

// A project of one shader pass of `kind` over render target 2, its key
// value 500 (SIZE 0.5).
void write_pass_project(const std::string& path, int32_t kind) {
    ZepFile f;
    f.name = "pass";
    ZepFile::Operator op;
    op.kind = kind;
    // Source 2 has to be the target that the test fills with fill_target below, or the pass would
    // read another texture.
    zep_params_encode(ZepShaderPassParams{.source = 2}, op.params);
    op.keys.push_back({0, 1000, 0, {}, 500, 500, 500});
    f.operators.push_back(op);
    // A failed ASSERT in a helper returns from the helper alone, and the calling test runs on.
    ASSERT_TRUE(zep_save(f, path));
}

// Gives render target r one flat colour, so the expected pixel doesn't depend on where the pass
// samples it. GL copies the pixels during the upload, so the local buffer may go afterwards. The
// target's texture stays bound.
void fill_target(int r, std::array<uint8_t, 4> rgba) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = rgba[i % 4];
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[r]);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
}

void draw_at(uint32_t t) {
    gl.Viewport(0, 0, W, H);
    // Blue is in none of the expected results, so a frame that draws nothing shows up as a wrong
    // colour instead of passing for black.
    gl.ClearColor(0, 0, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // Set after the clear, so it doesn't colour this picture. The test reads it back at the end to
    // see that the black frame, which needs another clear colour, has restored it.
    gl.ClearColor(0.25f, 0.5f, 0.75f, 1);
    demo_render_project(demo_project_index(t), demo_project_time(t));
}

} // namespace

// The order matters: the context comes first, the project and shader files are written before the
// file check, and the manifest is active before demo_load_projects, which loads both the projects
// and the shader slots from it.
TEST(ManifestShaders, SlotsLoadAtStartUpAndThePassesDrawThroughThem) {
    test_start_gl(W, H);
    // The passes need ARB shader objects. Without this entry point nothing below can work, so the
    // test stops here.
    ASSERT_TRUE(gl.CreateProgramObjectARB);
    TestWorkFolder work("manifest-shaders");
    ASSERT_EQ(test_run("mkdir -p data fx"), 0);
    write_pass_project("data/a.zep", ZEP_OP_SHADER_PASS_A);
    write_pass_project("data/b.zep", ZEP_OP_SHADER_PASS_B);
    test_write_file("fx/plain.vert", plain_vertex);
    test_write_file("fx/invert.frag", invert_fragment);
    test_write_file("fx/broken.frag", broken_fragment);
    // Parts 0 and 2 name the same project with another between them, which tests both the sharing
    // of a loaded file and the way back to slot A after a slot that failed.
    DemoManifest m = parse_ok("length 4000\n"
                              "part data/a.zep 0 1000 inverted\n"
                              "part data/b.zep 1000 2000 broken slot\n"
                              "part data/a.zep 2000 3000 inverted again\n"
                              "shader a fx/plain.vert fx/invert.frag\n"
                              "shader b fx/plain.vert fx/broken.frag\n");
    std::string error;
    ASSERT_TRUE(manifest_check_files(m, error)) << error;
    demo_use_manifest(m);
    zep_cache_reset();
    rt_create_targets(W, H);

    // The capture has to start before the load, because the slot messages are written during it.
    LogCapture log;
    demo_load_projects();
    const std::string text = log.text();
    // The file that two parts name loads once.
    EXPECT_EQ(demo_assets.projects.size(), 2u);
    // Maps each part to its loaded project: the third part points back to project 0.
    EXPECT_EQ(demo_assets.part_project, (std::vector<int>{0, 1, 0}));
    EXPECT_NE(rt.shader_program_a, 0u);
    EXPECT_EQ(rt.shader_program_b, 0u) << "a slot whose source does not compile stays empty";
    EXPECT_NE(text.find("[demo] shader slot A: fx/plain.vert + fx/invert.frag\n"),
              std::string::npos)
        << text;
    const std::string compile = "[gl] shader compile failed: fx/broken.frag: ";
    const size_t at = text.find(compile);
    ASSERT_NE(at, std::string::npos) << text;
    // The driver's wording differs between systems, so the check only asks for some text after the
    // prefix on the same line.
    EXPECT_GT(text.find('\n', at), at + compile.size()) << "the driver's message follows: " << text;
    EXPECT_NE(text.find("[demo] shader slot B stays empty: fx/plain.vert + fx/broken.frag"),
              std::string::npos)
        << text;

    // Has to come after rt_create_targets, which sets up the texture that this fills.
    fill_target(2, {200, 100, 50, 255});
    // The first three times fall at part time 500 of their parts. Slot A gives (255 - 200) * 0.5 =
    // 27.5, or 28, and likewise 78 and 103; the tolerance of 2 allows for the driver's rounding.
    // With slot B empty the target must still be drawn, only without a shader. At 3500 no part is
    // active, though the run lasts to 4000.
    struct Case {
        uint32_t t;
        std::array<int, 3> rgb;
        const char* what;
    } cases[] = {
        {500, {28, 78, 103}, "slot A: inverted, times SIZE 0.5"},
        {1500, {200, 100, 50}, "slot B empty: the target unchanged"},
        {2500, {28, 78, 103}, "slot A again"},
        {3500, {0, 0, 0}, "after the last part: black"},
    };
    for (const Case& c : cases) {
        draw_at(c.t);
        test_expect_rgb(test_pixel(W / 2, H / 2), c.rgb, 2, c.what);
        // A second point near a corner shows that the pass covers the whole picture and not just
        // its middle.
        test_expect_rgb(test_pixel(1, H - 2), c.rgb, 2, c.what);
        // Starts at -1 so that a query that writes nothing fails the check. A program left in use
        // would also act on the fixed-function drawing that follows.
        GLint program = -1;
        gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0) << c.what;
    }
    float clear[4] = {};
    gl.GetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    // The exact comparison is fine because 0.75 has an exact float value. A black clear colour
    // left behind would give 0.
    EXPECT_EQ(clear[2], 0.75f) << "the black frame keeps the clear colour";

    // The handle outlives the test in rt, so it is set to 0 after the delete; otherwise a later
    // pass could use a program that is gone. Slot B is already 0 and needs no delete.
    gl.DeleteObjectARB(rt.shader_program_a);
    rt.shader_program_a = 0;
    demo_use_default_timeline();
    zep_cache_reset();
}
