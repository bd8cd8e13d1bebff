// vantry-tool run as a program on files made by the engine's writers: the
// info text of a scene, a project and a layer set, the configuration
// commands, and the exit codes of bad calls and bad files.
#include "support.h"
#include "tl_images.h"

#include "vexel/vexel.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The program is taken from the stage folder, so these tests run the staged copy.
std::string tool() {
    return test_stage_folder() + "/vantry-tool";
}

// The arguments go to a shell as they stand. Callers put paths in single quotes themselves, so a
// path must not contain that character. The result is the exit code, and out, if given, receives
// the printed text that the tests search.
int run_tool(const std::string& args, std::string* out = nullptr) {
    return test_run("'" + tool() + "' " + args, out);
}

// A plain, case-sensitive substring search; an empty part is found in every text.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A one-triangle scene with one material, held in the fixture.
struct TriangleScene {
    // The scene built below points at these members instead of owning copies. A copied
    // TriangleScene would still point into the first one, so it has to be used in place and
    // outlive the scene.
    _VXL_MATERIAL material{};
    _VXL_OBJECT object{};
    // Three vertices of three floats are the 36 bytes that the chunk list must show.
    _VXL_VECTOR vertices[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}};
    _VXL_FACE faces[1] = {{0, 1, 2}};
    // A lone triangle has no other face to border on, so its three entries are -1.
    _VXL_FACE neighbours[1] = {{-1, -1, -1}};
    // The first number of a key is its time and the other three are the position: the second key
    // reads as time 100 at 5 -10 2. That last time is also the 100 ms animation length in the
    // summary.
    _VXL_KEYVECTOR camera[2] = {{0, 0, -10, 2}, {100, 5, -10, 2}};
    _VXL_SCENE scene{};

    // Many of these values recur as text in the expected output, so a change here has to be made
    // there too. The counts must match the arrays they describe.
    TriangleScene() {
        scene.name.set("tri scene");
        // In radians. The full listing prints it as stored, and the summary shows it as 45
        // degrees.
        scene.camerafov = 0.7853982f;
        scene.cameranear = 1.0f;
        scene.camerafar = 500.0f;
        scene.camera_pos_count = 2;
        scene.camera_pos_keys = camera;
        material.name.set("wood");
        material.texturename.set("rock.jpg");
        material.textured = 1;
        material.transparency = 0.25f;
        material.shine = 40;
        material.diffuse = {1.0f, 0.5f, 0.25f};
        object.name.set("tri");
        object.visible = 1;
        object.vertex_count = 3;
        object.face_count = 1;
        object.vertices = vertices;
        object.faces = faces;
        object.source_faces = faces;
        object.neighbours = neighbours;
        object.passno = 4;
        scene.materials = &material;
        scene.material_count = 1;
        scene.objects = &object;
        scene.object_count = 1;
        // Just the first light has a name and is enabled, so the summary counts 1 of 8, and the
        // other slots appear with an empty name.
        scene.lights[0].name.set("sun");
        scene.lights[0].enabled = 1;
        scene.lights[0].pos = {10, -20, 3.5f};
    }
};

// After the comment line come the layer count and an extra value. Each layer then has its texture,
// two extra strings, the key count and the blend mode, followed by its keys. A key line is time,
// position, kind, angle, size and colour: the second reads time 1000 at 512 384, kind 1, angle 90,
// size 512 x 384, rgba 0 128 255 64. The second layer has 0 keys and blend 2.
const char* LAYER_SET = "# two layers\n2\n0\nwhite.tga\nfirst\nsecond\n2\n1\n"
                        "0 512 384 0 0 1024 768 255 255 255 255\n"
                        "1000 512 384 1 90 512 384 0 128 255 64\n"
                        "BUF4.JPG\n-\n-\n0\n2\n";

} // namespace

TEST(Tool, InfoPrintsAScene) {
    TriangleScene t;
    const std::string folder = test_temp_folder("tool-scene");
    vxl_save_scene(t.scene, folder + "/tri.vxl");
    std::string out;
    // --chunks prints the list of stored chunks and then the records, so both sorts of text are
    // looked for in one output.
    ASSERT_EQ(run_tool("info --chunks '" + folder + "/tri.vxl'", &out), 0) << out;
    for (const char* part :
         {"scene file \"tri.vxl\"", "\n  @0: id 87 chunk_count, type 3, index 0, count 1, size 4\n",
          "id 51 vertices, type 6, index 0, count 3, size 36\n", "\nscene\n  name: \"tri scene\"\n",
          "  version: 1.2\n", "  camerafov: 0.7853982\n", "  camera_pos_keys: 2 [",
          "  camera_target_keys: none\n", "\nmaterial 0 \"wood\"\n  texturename: \"rock.jpg\"\n",
          "  transparency: 0.25\n", "  diffuse: 1 0.5 0.25\n", "\nobject 0 \"tri\"\n",
          "  passno: 4\n", "  vertices: 3 [", "  faces: 1 [", "\nlight 0 \"sun\"\n",
          "  pos: 10 -20 3.5\n", "\nlight 7 \"\"\n"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;
    // An array shows as a single line with its count; a line that starts with an element number
    // would mean its contents were printed.
    EXPECT_FALSE(has(out, "    0: ")) << "arrays only on request";

    // --arrays adds the elements and --records leaves out the chunk list, so the two options
    // together give the records with their elements.
    ASSERT_EQ(run_tool("info --arrays --records '" + folder + "/tri.vxl'", &out), 0) << out;
    EXPECT_TRUE(has(out, "  vertices: 3 [")) << out;
    EXPECT_TRUE(has(out, "    2: 0 1 0.5\n")) << out;
    EXPECT_TRUE(has(out, "    1: time 100 5 -10 2\n")) << out;
    EXPECT_FALSE(has(out, "chunk_count, type")) << "no chunk list with --records";

    // Without an extension the content tells.
    ASSERT_EQ(test_run("cp '" + folder + "/tri.vxl' '" + folder + "/tri'"), 0);
    ASSERT_EQ(run_tool("info --records '" + folder + "/tri'", &out), 0) << out;
    EXPECT_TRUE(has(out, "\nobject 0 \"tri\"\n")) << out;
}

// By default `info` prints a summary a person reads; every record is an option.
TEST(Tool, InfoSummarisesASceneAProjectAndALayerSet) {
    const std::string folder = test_temp_folder("tool-summary");
    TriangleScene t;
    vxl_save_scene(t.scene, folder + "/tri.vxl");
    ZepFile project;
    project.name = "part one";
    // The summary shows this path as data/tri.vxl, without the drive and folder it was written
    // with.
    project.scene_paths = {"C:\\work\\tri.vxl"};
    project.interface_paths = {"data\\title.ife"};
    ZepFile::Operator clear_op;
    clear_op.kind = ZEP_OP_CLEAR;
    clear_op.label = "dark";
    // The operator stores its parameters as a raw array; the encoder fills it from the named
    // fields, and fields not named here stay zero.
    zep_params_encode(ZepClearParams{.rgb = {10, 12, 22}, .colour = 1, .depth = 1},
                      clear_op.params);
    clear_op.keys = {{0, 1000, ZEP_CURVE_LINEAR, {}, 1000, 1000, 1000}};
    ZepFile::Operator scene_op;
    scene_op.kind = ZEP_OP_SCENE;
    scene_op.label = "tri";
    zep_params_encode(ZepSceneParams{.shadows = 1}, scene_op.params);
    // The keys leave a gap from 400 to 600. The summary gives the range from the first start to
    // the last end, 0 to 900.
    scene_op.keys = {{0, 400, ZEP_CURVE_LINEAR, {}, 0, 50, 100},
                     {600, 900, ZEP_CURVE_LINEAR, {}, 0, 0, 0}};
    ZepFile::Operator layers_op;
    layers_op.kind = ZEP_OP_LAYERS;
    // The project has one layer set, number 0, so target 3 refers to nothing. The operator also
    // has no keys. The summary must say both instead of failing.
    layers_op.target = 3;
    project.operators = {clear_op, scene_op, layers_op};
    ASSERT_TRUE(zep_save(project, folder + "/part1.zep"));
    test_write_file(folder + "/title.ife", LAYER_SET);

    // Each line is searched for on its own, so the order is not checked. In the layer set,
    // BUF4.JPG is a layer but is not counted among the textures.
    const struct {
        const char* file;
        std::vector<std::string> lines;
    } cases[] = {
        {"tri.vxl",
         {"scene file \"tri.vxl\", ", "scene \"tri scene\", version 1.2\n",
          "objects: 1 (1 drawn), 1 faces, 3 vertices\n",
          "  0 \"tri\": 1 faces, material 0, pass 4\n", "materials: 1\n",
          "  0 \"wood\": diffuse 1 0.5 0.25, texture \"rock.jpg\", transparency 0.25\n",
          "textures: 1: \"rock.jpg\"\n", "lights: 1 of 8 enabled\n",
          "  0 \"sun\": at 10 -20 3.5, diffuse ",
          "camera: field of view 45 degrees, near 1, far 500, from 0 -10 2 (2 position and 0 "
          "target keys)\n",
          "animation: 100 ms\n", "scene key: key 0 1000 linear 0 50 100\n"}},
        {"part1.zep",
         {"project file \"part1.zep\", ", "project \"part one\"\n",
          "scenes: 1\n  0: data/tri.vxl\n", "layer sets: 1\n  0: data/title.ife\n",
          "operators: 3\n",
          "  0 clear \"dark\": colour 10 12 22; mask colour depth, 1 key from 0 to 1000\n",
          "  1 scene \"tri\": scene 0 (tri.vxl); shadows, 2 keys from 0 to 900\n",
          "  2 layers \"\": layer set 3 (none: draws nothing), no keys (never runs)\n"}},
        {"title.ife",
         {"layer set file \"title.ife\", ", "layers: 2\n",
          "  0 \"white.tga\": blend 1, 2 keys from 0 to 1000\n",
          "  1 \"BUF4.JPG\": blend 2, no keys (never drawn)\n", "textures: 1: \"white.tga\"\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string out;
        ASSERT_EQ(run_tool("info '" + folder + "/" + c.file + "'", &out), 0) << out;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has(out, line)) << line << "\n" << out;
        // Keeps the default output short: a listing that printed each record would go over 20
        // lines.
        EXPECT_LT(test_lines_of(out).size(), 20u) << "a summary, not a listing:\n" << out;
        EXPECT_FALSE(has(out, "chunk_count")) << out;
    }
}

// `build DIR` compiles every project text of a folder into the project
// file beside it; one with a mistake is reported and keeps its old file,
// the others are built.
TEST(Tool, BuildCompilesEveryProjectTextOfAFolder) {
    const std::string folder = test_temp_folder("tool-build");
    ASSERT_EQ(test_run("mkdir -p '" + folder + "/data/more'"), 0);
    // A text that compiles; it is also used later to repair the bad one.
    const std::string good = "project \"one\"\noperator clear \"c\"\n    colour 1 2 3\n"
                             "    key 0 1000 linear 1000 1000 1000\n";
    test_write_file(folder + "/data/one.zept", good);
    // This one lies in a subfolder and has its extension in capitals, so the search must go down
    // the tree and ignore case. Its result keeps the capitals: Two.ZEP.
    test_write_file(folder + "/data/more/Two.ZEPT", "project \"two\"\noperator noise \"n\"\n");
    test_write_file(folder + "/data/bad.zept",
                    "project \"bad\"\noperator clear \"c\"\n    colour 1 2\n");
    // An older result that a failed build must leave as it is.
    test_write_file(folder + "/data/bad.zep", "the old file");
    test_write_file(folder + "/data/notes.txt", "not project text");

    std::string out;
    // One failure makes the exit code 1, although the other two texts are built.
    EXPECT_EQ(run_tool("build '" + folder + "'", &out), 1) << out;
    EXPECT_TRUE(has(out, "/data/bad.zept:3:") && has(out, "expected the blue byte")) << out;
    EXPECT_TRUE(has(out, "build: 1 of 3 project texts failed")) << out;
    EXPECT_EQ(test_read_file(folder + "/data/bad.zep"), "the old file");
    EXPECT_TRUE(has(out, "built " + folder + "/data/one.zep from " + folder + "/data/one.zept"))
        << out;

    // Each built file is the one project-build makes from the same text.
    ASSERT_EQ(
        run_tool("project-build '" + folder + "/data/one.zept' '" + folder + "/one.zep'", &out), 0);
    // Compared byte for byte, so the two commands cannot drift apart in what they write.
    EXPECT_EQ(test_read_file(folder + "/data/one.zep"), test_read_file(folder + "/one.zep"));
    ASSERT_EQ(run_tool("info --records '" + folder + "/data/more/Two.ZEP'", &out), 0) << out;
    EXPECT_TRUE(has(out, "name: \"two\"\n") && has(out, "operator 0: noise (1004)")) << out;
    // The six entries are one.zept, one.zep, bad.zept, bad.zep, notes.txt and the folder more. A
    // temporary file left by the failed build would make seven.
    EXPECT_EQ(test_list_folder(folder + "/data").size(), 6u) << "nothing left beside the files";

    // A folder whose texts all build: exit 0.
    test_write_file(folder + "/data/bad.zept", good);
    EXPECT_EQ(run_tool("build '" + folder + "'", &out), 0) << out;
    const std::string empty = test_temp_folder("tool-build-empty");
    // A folder without project texts is not an error.
    EXPECT_EQ(run_tool("build '" + empty + "'", &out), 0) << out;
    EXPECT_TRUE(has(out, "nothing to build")) << out;
}

TEST(Tool, SceneInfoDiffsInTheChangedFieldOnly) {
    // Two folders allow both files the same name. The listing starts with the file name, so
    // different names would add a changed line.
    const std::string a = test_temp_folder("tool-diff-a"), b = test_temp_folder("tool-diff-b");
    TriangleScene t;
    vxl_save_scene(t.scene, a + "/s.vxl");
    t.material.shine = 41;
    // No count changes, so the listing keeps its length and the array shows the change within its
    // one line.
    t.vertices[1].x = 2.0f;
    vxl_save_scene(t.scene, b + "/s.vxl");
    std::string out_a, out_b;
    ASSERT_EQ(run_tool("info --chunks '" + a + "/s.vxl'", &out_a), 0) << out_a;
    ASSERT_EQ(run_tool("info --chunks '" + b + "/s.vxl'", &out_b), 0) << out_b;
    const std::vector<std::string> la = test_lines_of(out_a), lb = test_lines_of(out_b);
    // The lines are compared by index, which works only if both listings have the same number of
    // them.
    ASSERT_EQ(la.size(), lb.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < la.size(); ++i)
        if (la[i] != lb[i]) changed.push_back(la[i] + " | " + lb[i]);
    ASSERT_EQ(changed.size(), 2u) << out_a;
    EXPECT_EQ(changed[0], "  shine: 40 |   shine: 41");
    // The text in the brackets depends on the vertex data, so the line differs although the count
    // is still 3. Just its start is checked here.
    EXPECT_EQ(changed[1].rfind("  vertices: 3 [", 0), 0u) << changed[1];
}

TEST(Tool, InfoPrintsAProject) {
    ZepFile project;
    project.name = "part one";
    // Appears as the third of four numbers, "0 0 7 0", which shows that reserved values are
    // printed and not dropped.
    project.reserved[2] = 7;
    project.scene_paths = {"C:\\work\\city.vxl"};
    project.interface_paths = {"data\\title.ife"};
    ZepFile::Operator scene_op;
    scene_op.kind = ZEP_OP_SCENE;
    scene_op.target = 0;
    zep_params_encode(ZepSceneParams{.shadows = 1}, scene_op.params);
    scene_op.label = "city";
    // The second key starts with the random mark. It is printed as its number with "(random)"
    // after the values.
    scene_op.keys = {{0, 500, ZEP_CURVE_LINEAR, {}, 0, 500, 1000},
                     {501, 1000, ZEP_CURVE_SMOOTH_ENDS, {}, ZEP_RANDOM_MARK, 0, 0}};
    ZepFile::Operator clear_op;
    clear_op.kind = ZEP_OP_CLEAR;
    // With just the colour flag set, the mask must name colour and not depth.
    zep_params_encode(ZepClearParams{.colour = 1}, clear_op.params);
    ZepFile::Operator odd_op;
    // A kind the tool has no name for is printed as "no operation" with its number.
    odd_op.kind = 55;
    // The raw form gives the first index and then the values: 5 12 7 stands for 12 at index 5 and
    // 7 at index 6.
    odd_op.params[5] = 12, odd_op.params[6] = 7; // no field covers them: shown raw
    project.operators = {scene_op, clear_op, odd_op};
    const std::string folder = test_temp_folder("tool-project");
    ASSERT_TRUE(zep_save(project, folder + "/part1.zep"));
    std::string out;
    ASSERT_EQ(run_tool("info --records '" + folder + "/part1.zep'", &out), 0) << out;
    // Backslashes in the stored paths are printed doubled, so the expected text has four of them
    // in C++ source for each one in the project.
    for (const char* part :
         {"project file \"part1.zep\"", "name: \"part one\"\n", "reserved: 0 0 7 0\n",
          "scenes: 1\n  0: \"C:\\\\work\\\\city.vxl\"\n",
          "layer sets: 1\n  0: \"data\\\\title.ife\"\n", "operators: 3\n",
          "operator 0: scene (1001), target 0, label \"city\"\n", "  params: shadows\n",
          "  keys: 2\n", "    0: 0 to 500, linear (0), 0 -> 500 -> 1000\n",
          "    1: 501 to 1000, smooth-ends (2), -303 -> 0 -> 0 (random)\n",
          "operator 1: clear (1000), target 0, label \"\"\n  params: colour 0 0 0; mask colour\n",
          "operator 2: no operation (55)", "  params: raw 5 12 7\n", "  keys: 0\n"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;
}

TEST(Tool, InfoPrintsALayerSet) {
    const std::string folder = test_temp_folder("tool-layers");
    test_write_file(folder + "/title.ife", LAYER_SET);
    std::string out;
    // --records lists each key and the extra strings, which the summary leaves out.
    ASSERT_EQ(run_tool("info --records '" + folder + "/title.ife'", &out), 0) << out;
    for (const char* part :
         {"layer set file \"title.ife\"", "layers: 2\n", "extra value: 0\n",
          "layer 0: \"white.tga\"\n  extra1: \"first\"\n  extra2: \"second\"\n  blend: 1\n  keys: "
          "2\n",
          "    0: time 0 at 512 384 kind 0 angle 0 size 1024 768 rgba 255 255 255 255\n",
          "    1: time 1000 at 512 384 kind 1 angle 90 size 512 384 rgba 0 128 255 64\n",
          "layer 1: \"BUF4.JPG\"\n", "  blend: 2\n  keys: 0\n"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;
}

// Takes a scene through its text form and back: write the configuration, edit it, read it into a
// new scene file, and load that file with the engine's own reader. Bad edits in between must leave
// no output.
TEST(Tool, ConfigurationCommands) {
    TriangleScene t;
    const std::string folder = test_temp_folder("tool-config");
    vxl_save_scene(t.scene, folder + "/tri.vxl");
    std::string out;
    ASSERT_EQ(run_tool("config-write '" + folder + "/tri.vxl' '" + folder + "/tri.cfg'", &out), 0)
        << out;
    t.material.texture_bits = 24; // as preparation leaves it before textures are bound
    const std::string text = test_read_file(folder + "/tri.cfg");
    // The command must write exactly what the engine's function returns for the same scene, so the
    // scene in memory is first brought to the same state.
    EXPECT_EQ(text, vxl_config_text(t.scene));
    // The fixture never sets blend. The value 1 is the suggestion for a material with transparency
    // 0.25.
    EXPECT_TRUE(has(text, "material(wood).blend=1\r\n")) << text;

    // The changes are appended to the written text, so they also show that a complete
    // configuration can be read back.
    test_write_file(folder + "/tri.cfg",
                    text + "material(wood).shine=77\r\nobject(tri).passno=2\r\n");
    // The arguments are the scene to read, the configuration to apply and the scene to write.
    ASSERT_EQ(run_tool("config-read '" + folder + "/tri.vxl' '" + folder + "/tri.cfg' '" + folder +
                           "/out.vxl'",
                       &out),
              0)
        << out;
    const std::string bytes = test_read_file(folder + "/out.vxl");
    _VXL_SCENE got{};
    // The span only refers to the string's bytes, so the string has to stay alive during the call.
    ASSERT_TRUE(vxl_read_scene(got, std::as_bytes(std::span(bytes.data(), bytes.size()))));
    ASSERT_EQ(got.material_count, 1);
    EXPECT_EQ(got.materials[0].shine, 77);
    EXPECT_EQ(got.materials[0].blend, 1);
    EXPECT_EQ(got.objects[0].passno, 2);
    EXPECT_EQ(got.objects[0].vertex_count, 3);
    // The reader allocates the scene's arrays, so each scene read here is given back with this
    // call once the checks are done. Nothing may use its pointers afterwards.
    vxl_discard_scene(got);

    // A bad whole number fails the command and writes nothing.
    test_write_file(folder + "/bad.cfg", "camerafov=1\r\nobject(tri).passno=two\r\n");
    EXPECT_EQ(run_tool("config-read '" + folder + "/tri.vxl' '" + folder + "/bad.cfg' '" + folder +
                           "/bad.vxl'",
                       &out),
              1);
    EXPECT_TRUE(has(out, "bad.cfg: line 2: ")) << out;
    // The shell's test -e exits with 1 when the file does not exist.
    EXPECT_EQ(test_run("test -e '" + folder + "/bad.vxl'"), 1) << "nothing written";

    // A line that would change another record than it names, or a value
    // that is no number, fails the same way.
    const struct {
        const char* line;
        const char* message;
    } cases[] = {{"material(nosuch).shine=5", "no material is named \"nosuch\""},
                 {"object(nosuch).passno=1", "no object is named \"nosuch\""},
                 {"camerafov=abc", "the value \"abc\" of camerafov is not a number"},
                 {"light(nosuch).enabled=1", "no light is named \"nosuch\""}};
    for (const auto& c : cases) {
        test_write_file(folder + "/bad.cfg", "camerafov=1\r\n" + std::string(c.line) + "\r\n");
        EXPECT_EQ(run_tool("config-read '" + folder + "/tri.vxl' '" + folder + "/bad.cfg' '" +
                               folder + "/bad.vxl'",
                           &out),
                  1)
            << c.line;
        EXPECT_TRUE(has(out, "bad.cfg: line 2: ") && has(out, c.message)) << out;
        EXPECT_EQ(test_run("test -e '" + folder + "/bad.vxl'"), 1) << "nothing written";
    }
    // An unnamed light slot is edited by its index.
    test_write_file(folder + "/slot.cfg", "light(#3).enabled=1\r\nlight(#3).pos=1,2,3\r\n");
    ASSERT_EQ(run_tool("config-read '" + folder + "/tri.vxl' '" + folder + "/slot.cfg' '" + folder +
                           "/slot.vxl'",
                       &out),
              0)
        << out;
    const std::string slot = test_read_file(folder + "/slot.vxl");
    _VXL_SCENE lit{};
    ASSERT_TRUE(vxl_read_scene(lit, std::as_bytes(std::span(slot.data(), slot.size()))));
    EXPECT_TRUE(lit.lights[3].enabled);
    EXPECT_EQ(lit.lights[3].pos.z, 3.0f);
    // The flags are copied into a plain array because the scene is discarded before they are
    // compared with the edited one.
    bool enabled[VXL_LIGHT_COUNT];
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
        enabled[i] = lit.lights[i].enabled != 0;
    vxl_discard_scene(lit);

    // config-write addresses the unnamed slots the same way, so its text,
    // edited, reads back into the slot it came from.
    ASSERT_EQ(
        run_tool("config-write '" + folder + "/slot.vxl' '" + folder + "/slot-out.cfg'", &out), 0)
        << out;
    std::string written = test_read_file(folder + "/slot-out.cfg");
    // Empty brackets would not tell which of the unnamed lights is meant.
    EXPECT_EQ(written.find("light()"), std::string::npos) << written;
    // Numbers are written with four decimals, so the search text has to use the same form.
    const std::string pos_line = "light(#3).pos=1.0000,2.0000,3.0000";
    const size_t at = written.find(pos_line);
    // Fatal, because replace throws when it is given npos as a position.
    ASSERT_NE(at, std::string::npos) << written;
    written.replace(at, pos_line.size(), "light(#3).pos=4.0000,5.0000,6.0000");
    test_write_file(folder + "/slot-edit.cfg", written);
    ASSERT_EQ(run_tool("config-read '" + folder + "/slot.vxl' '" + folder + "/slot-edit.cfg' '" +
                           folder + "/slot2.vxl'",
                       &out),
              0)
        << out;
    const std::string edited = test_read_file(folder + "/slot2.vxl");
    _VXL_SCENE back{};
    ASSERT_TRUE(vxl_read_scene(back, std::as_bytes(std::span(edited.data(), edited.size()))));
    EXPECT_TRUE(back.lights[3].enabled);
    EXPECT_EQ(back.lights[3].pos.x, 4.0f);
    EXPECT_EQ(back.lights[3].pos.z, 6.0f);
    // The edit touched one position. Every light must have kept its state through writing, editing
    // and reading.
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
        EXPECT_EQ(back.lights[i].enabled != 0, enabled[i]) << i;
    vxl_discard_scene(back);
}

TEST(Tool, ExitCodesAndMessages) {
    const std::string folder = test_temp_folder("tool-bad");
    TriangleScene t;
    vxl_save_scene(t.scene, folder + "/good.vxl");
    const std::string good = test_read_file(folder + "/good.vxl");
    // Five bytes are missing from the end, so the file starts like a valid scene and turns out
    // incomplete later.
    test_write_file(folder + "/short.vxl", good.substr(0, good.size() - 5));
    test_write_file(folder + "/empty.vxl", "");
    test_write_file(folder + "/bad.ife", "x\n0\n");
    // Promises one layer but ends after the texture name, so there is no bad value to point at and
    // the message carries no line and column.
    test_write_file(folder + "/short.ife", "1\n0\nwhite.tga\n");
    test_write_file(folder + "/bad.zep", "too short");
    test_write_file(folder + "/noise", "\x01\x02 not any kind of file");
    // Opens a single quote that each argument below closes after the file name, so a quote left
    // out there would break the shell command.
    const std::string f = "'" + folder;
    // The codes follow one rule: 2 for a call that is wrong in itself, 1 for a good call that
    // fails on its files, and 0 for help. The tables of both project and scene commands are held
    // to it.
    const struct {
        std::string args;
        int code;
        const char* says;
    } cases[] = {
        {"", 2, "usage: vantry-tool COMMAND"},
        {"--help", 0, "config-read"},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
        {"info", 2, "usage: vantry-tool info FILE"},
        {"info a b", 2, "usage: vantry-tool info FILE"},
        {"info --help", 0, "--arrays"},
        {"info --help", 0, "--chunks"},
        {"build", 2, "DIR is needed"},
        {"build a b", 2, "too many arguments"},
        {"build --help", 0, "Exit code 1 when any failed"},
        {"build " + f + "/no-such-folder'", 1, "no such folder"},
        {"config-read --help", 0, "nothing is written"},
        {"--help", 0, "project-build TEXT OUT.zep"},
        {"project-text --help", 0, "raw form"},
        {"project-build --help", 0, "FILE:LINE:COLUMN"},
        {"project-text", 2, "FILE.zep is needed"},
        {"project-text a -o", 2, "-o needs a file name"},
        {"project-build a", 2, "TEXT and OUT.zep are needed"},
        {"project-build " + f + "/none.zept' " + f + "/o.zep'", 1, "cannot read"},
        {"project-text " + f + "/bad.zep'", 1, "not a project file"},
        {"info --frob " + f + "/good.vxl'", 2, "unknown option --frob"},
        {"info --as=sound " + f + "/good.vxl'", 2, "--as takes scene, project or layers"},
        {"info " + f + "/none.vxl'", 1, "cannot open"},
        {"info " + f + "/short.vxl'", 1, "not a complete scene file"},
        {"info " + f + "/empty.vxl'", 1, "not a complete scene file"},
        {"info " + f + "/bad.ife'", 1,
         "/bad.ife:1:1: not a valid layer set (run-time error 106): the layer count \"x\" is not a "
         "whole number"},
        {"info " + f + "/short.ife'", 1,
         "/short.ife: not a valid layer set (run-time error 100)\n"},
        {"info " + f + "/bad.zep'", 1, "not a project file"},
        {"info " + f + "/noise'", 1, "name it with --as=KIND"},
        {"info --as=layers " + f + "/good.vxl'", 1, "not a valid layer set"},
        {"config-write " + f + "/short.vxl' " + f + "/x.cfg'", 1, "not a complete scene file"},
        {"config-write " + f + "/good.vxl' " + f + "/no/such/x.cfg'", 1, "cannot create"},
        {"config-read " + f + "/good.vxl' " + f + "/none.cfg' " + f + "/o.vxl'", 1, "cannot open"},
    };
    for (const auto& c : cases) {
        // Adds the arguments to a failure message, since the cases share the same two checks.
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(run_tool(c.args, &out), c.code) << out;
        EXPECT_TRUE(has(out, c.says)) << out;
    }
}

// The last argument is a prefix: tri_ becomes the files tri_v for vertices and tri_f for faces.
TEST(Tool, ExportMesh) {
    TriangleScene t;
    const std::string folder = test_temp_folder("tool-mesh");
    vxl_save_scene(t.scene, folder + "/tri.vxl");
    std::string out;
    ASSERT_EQ(run_tool("export-mesh '" + folder + "/tri.vxl' '" + folder + "/tri_'", &out), 0)
        << out;
    // The name comes first, then a line with a single space, then one line per vertex with its
    // index and four decimals, so 0.5 is written as 0.5000. Lines end with CR LF.
    EXPECT_EQ(test_read_file(folder + "/tri_v"),
              "tri\r\n \r\n0 0.0000 0.0000 0.0000\r\n"
              "1 1.0000 0.0000 0.0000\r\n2 0.0000 1.0000 0.5000\r\n");
    EXPECT_EQ(test_read_file(folder + "/tri_f"), "tri\r\n \r\n0 0 1 2\r\n");
    // The folder of the prefix does not exist, so the files cannot be created and the command
    // fails with 1.
    EXPECT_EQ(run_tool("export-mesh '" + folder + "/tri.vxl' '" + folder + "/no/such/m'", &out), 1);
    EXPECT_TRUE(has(out, "export-mesh failed (run-time error")) << out;
}

// Textures made by real encoders: an RGB JPEG and an RGBA PNG.
TEST(Tool, TexturesAndTextureDepthSuggestions) {
    const std::string folder = test_temp_folder("tool-textures");
    // The textures folder lies beside the data folder that holds the scene. The expected listing
    // names the files there, although the materials give bare file names.
    test_run("mkdir -p '" + folder + "/data' '" + folder + "/textures'");
    test_write_file(folder + "/textures/rock.jpg",
                    tl_images::jpeg_file(tl_images::busy_image(16, 16, 3), 90));
    test_write_file(folder + "/textures/grate.png",
                    tl_images::libpng_file(tl_images::busy_image(16, 16, 4), 8, false));
    TriangleScene t;
    // Both entries start as copies of the fixture's material; what differs is set below. The scene
    // is then pointed at this local array, which must outlive the writing of the file.
    _VXL_MATERIAL materials[2] = {t.material, t.material};
    // This number comes back as "type:3" in the listing, and the 1 of the second material as
    // "type:1", so each texture can be matched to its material.
    materials[0].magtype = 3;
    materials[1].name.set("grate");
    materials[1].texturename.set("grate.png");
    // Without transparency of its own, the material can get its blend mode from the texture's
    // alpha alone.
    materials[1].transparency = 0.0f;
    materials[1].magtype = 1;
    t.scene.materials = materials;
    t.scene.material_count = 2;
    const std::string scene = folder + "/data/two.vxl";
    vxl_save_scene(t.scene, scene);

    std::string out;
    ASSERT_EQ(run_tool("textures '" + scene + "' '" + folder + "/list.txt'", &out), 0) << out;
    const std::string listing = test_read_file(folder + "/list.txt");
    // A search backwards from position 0 can match only there, so this checks that the listing
    // starts with the heading.
    EXPECT_EQ(listing.rfind("quorvane texture management system\r\n \r\n", 0), 0u) << listing;
    for (const std::string& part : {folder + "/textures/rock.jpg OpenGL ref.:",
                                    std::string(" uploaded:TRUE type:3 reqs.:1\r\n"),
                                    folder + "/textures/grate.png OpenGL ref.:",
                                    std::string(" uploaded:TRUE type:1 reqs.:1\r\n")})
        EXPECT_TRUE(has(listing, part)) << part << "\n" << listing;

    // Bound textures give the suggestions their real depth: the RGBA grate
    // blends by alpha, where without textures it counts as opaque RGB.
    ASSERT_EQ(run_tool("config-write --textures '" + scene + "' '" + folder + "/t.cfg'", &out), 0)
        << out;
    std::string cfg = test_read_file(folder + "/t.cfg");
    EXPECT_TRUE(has(cfg, "material(wood).blend=1\r\n")) << cfg;
    // With textures bound the tool sees 32-bit pixels and suggests 2 for grate; wood keeps 1,
    // because its transparency decides.
    EXPECT_TRUE(has(cfg, "material(grate).blend=2\r\n")) << cfg;
    // The same file is written again without --textures, so the two results differ through that
    // option alone.
    ASSERT_EQ(run_tool("config-write '" + scene + "' '" + folder + "/t.cfg'", &out), 0) << out;
    cfg = test_read_file(folder + "/t.cfg");
    EXPECT_TRUE(has(cfg, "material(grate).blend=0\r\n")) << cfg;

    EXPECT_EQ(run_tool("textures '" + scene + "' '" + folder + "/no/such/list.txt'", &out), 1);
    EXPECT_TRUE(has(out, "cannot create")) << out;
    test_write_file(folder + "/data/short.vxl", "QV\x03\x05");
    EXPECT_EQ(run_tool("textures '" + folder + "/data/short.vxl' '" + folder + "/l2.txt'", &out),
              1);
    EXPECT_TRUE(has(out, "not a complete scene file")) << out;
    // The output must not be created before the scene has been read successfully.
    EXPECT_EQ(test_run("test -e '" + folder + "/l2.txt'"), 1) << "no listing left behind";
}

// Every file below `folder` (links as links: their target's bytes, marked),
// so that a test can tell nothing was written or created there.
std::map<std::string, std::string> files_below(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    // The iterator does not enter folders reached through a link, so a link cannot lead the walk
    // out of the folder or round in a circle.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Links must be tested first, because is_regular_file follows a link and would report its
        // target.
        if (entry.is_symlink())
            files[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = test_read_file(entry.path().string());
        else
            files[name] = "folder";
    }
    return files;
}

// No command writes over one of its own inputs: an output that is the same
// file as an input, by its name or through a link, is refused with exit
// code 2 and a message that names both (build counts the text as failed:
// exit 1), and nothing below the folder is written or created.
TEST(Tool, AnOutputThatIsAnInputIsRefused) {
    // Sets up inputs and links to them, takes a snapshot of the folder, and then runs commands
    // whose output would land on an input. After each one the folder must equal the snapshot.
    const std::string folder = test_temp_folder("tool-over-input");
    ASSERT_EQ(test_run("mkdir -p '" + folder + "/data' '" + folder + "/textures' '" + folder +
                       "/model' '" + folder + "/built'"),
              0);
    TriangleScene t;
    const std::string scene = folder + "/data/tri.vxl";
    vxl_save_scene(t.scene, scene);
    test_write_file(folder + "/textures/rock.jpg",
                    tl_images::jpeg_file(tl_images::busy_image(16, 16, 3), 90));
    test_write_file(folder + "/tri.cfg", "material(wood).shine=77\r\n");
    test_write_file(folder + "/p.zept", "project \"one\"\noperator clear \"c\"\n");
    // Stands in a folder of its own, so that build finds this text and not p.zept.
    test_write_file(folder + "/built/x.zept", "project \"x\"\n");
    std::string out;
    ASSERT_EQ(run_tool("project-build '" + folder + "/p.zept' '" + folder + "/p.zep'", &out), 0)
        << out;
    // A model whose material file names its texture.
    test_write_file(folder + "/model/tri.obj", "mtllib tri.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\n"
                                               "v 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n");
    test_write_file(folder + "/model/tri.mtl", "newmtl m\nKd 1 0 0\nmap_Kd tex.png\n");
    test_write_file(folder + "/model/tex.png", tl_images::stb_png(tl_images::busy_image(4, 4, 3)));
    // Other names for inputs.
    ASSERT_EQ(test_run("ln -s data/tri.vxl '" + folder + "/link.vxl' && ln -s data/tri.vxl '" +
                       folder + "/meshv' && ln -s p.zept '" + folder + "/link.zep' && ln -s " +
                       "x.zept '" + folder + "/built/x.zep'"),
              0);
    // The model imports into a scene of its own; nothing else changes.
    ASSERT_EQ(run_tool("import '" + folder + "/model/tri.obj' '" + folder + "/model.vxl' " +
                           "--textures '" + folder + "/model/maps'",
                       &out),
              0)
        << out;
    // Removes what the import made. The successful run shows that the model is good, so the
    // refusals below must come from the choice of output.
    ASSERT_EQ(test_run("rm -r '" + folder + "/model.vxl' '" + folder + "/model/maps'"), 0);

    // As in the exit code test, this opens a quote that the arguments close.
    const std::string f = "'" + folder;
    const std::string same = "is the same file as the input";
    // Several cases reach the input indirectly. link.vxl and meshv are links to the scene, and
    // export-mesh adds the v to its prefix mesh. link.zep leads to p.zept, and x.zep to the x.zept
    // it would be built from. The import cases also name files that the model refers to, its
    // material file and its texture.
    const struct {
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        {"config-write " + f + "/data/tri.vxl' " + f + "/data/tri.vxl'", 2, same},
        {"config-write " + f + "/data/tri.vxl' " + f + "/link.vxl'", 2, same},
        {"config-write --textures " + f + "/data/tri.vxl' " + f + "/textures/rock.jpg'", 2,
         "/textures/rock.jpg " + same},
        {"config-read " + f + "/data/tri.vxl' " + f + "/tri.cfg' " + f + "/tri.cfg'", 2, same},
        {"export-mesh " + f + "/data/tri.vxl' " + f + "/mesh'", 2, "/meshv " + same},
        {"textures " + f + "/data/tri.vxl' " + f + "/data/tri.vxl'", 2, same},
        {"textures " + f + "/data/tri.vxl' " + f + "/textures/rock.jpg'", 2,
         "/textures/rock.jpg " + same},
        {"project-text " + f + "/p.zep' -o " + f + "/p.zep'", 2, same},
        {"project-build " + f + "/p.zept' " + f + "/p.zept'", 2, same},
        {"project-build " + f + "/p.zept' " + f + "/link.zep'", 2, same},
        {"build " + f + "/built'", 1, "/built/x.zep " + same + " " + folder + "/built/x.zept"},
        {"import " + f + "/model/tri.obj' " + f + "/model/tri.obj'", 2, same},
        {"import " + f + "/model/tri.obj' " + f + "/model/tri.mtl'", 2,
         "names the output " + folder + "/model/tri.mtl as one of its files"},
        {"import " + f + "/model/tri.obj' " + f + "/model/tex.png'", 2,
         "names the output " + folder + "/model/tex.png as one of its files"},
    };
    // Taken once, which is enough because each case must leave the folder as it was.
    const std::map<std::string, std::string> before = files_below(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run_tool(c.args, &out), c.code) << out;
        EXPECT_TRUE(has(out, c.says)) << out;
        EXPECT_TRUE(has(out, "nothing is written")) << out;
        // Compares names, link targets and contents. EXPECT_TRUE on the comparison keeps the
        // binary contents out of the failure message.
        EXPECT_TRUE(files_below(folder) == before) << "something below the folder changed";
    }

    // config-read may replace the scene it reads with the scene configured.
    ASSERT_EQ(
        run_tool("config-read " + f + "/data/tri.vxl' " + f + "/tri.cfg' " + f + "/data/tri.vxl'",
                 &out),
        0)
        << out;
    // Read back from the same path, to show that the file was replaced by a complete scene with
    // the value from tri.cfg.
    const std::string bytes = test_read_file(scene);
    _VXL_SCENE got{};
    ASSERT_TRUE(vxl_read_scene(got, std::as_bytes(std::span(bytes.data(), bytes.size()))));
    EXPECT_EQ(got.materials[0].shine, 77);
    vxl_discard_scene(got);
}
