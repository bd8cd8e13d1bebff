// Interface-layer sets: the text rules of the loader, the special names,
// failures, the key search and interpolation, the blend table and the state
// that drawing leaves, the driver's blur sets and the
// shader program loader, all on a real offscreen GL context.
#include "support.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "vexel/vexel.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The layer space is 1024 x 768, so 1024 / 256 = 768 / 192 = 4 units per pixel and layer x 512
// falls on column 128. The pixel numbers written out in the drawing tests depend on this size.
constexpr int W = 256, H = 192; // 4 layer units per pixel both ways

// The texture look-up seen from the loader: which files it asks for.
struct TextureRequests {
    // Full name and type number of each request, in the order the loader made them; that order
    // also decides the texture name handed back.
    std::vector<std::pair<std::string, int32_t>> loads;
    // Every released name is kept, including 0 and the render-target slots, so a test can compare
    // the list layer by layer.
    std::vector<uint32_t> releases;
};
// Shared by the two recording functions and read directly by the tests. It is emptied when a
// RecordTextures is made, not when one ends.
TextureRequests requests;

// The request is stored before the size is read, so the first load returns 901 and the second 902.
// These values stay clear of the slot names 70 to 77 used below, which shows where a layer's
// texture came from.
uint32_t record_load(std::string_view name, int32_t type) {
    requests.loads.emplace_back(std::string(name), type);
    return 900 + static_cast<uint32_t>(requests.loads.size());
}
// Nothing is deleted in GL here, because the recorded names are invented numbers and not textures
// of the context.
void record_release(uint32_t gl_name) {
    requests.releases.push_back(gl_name);
}

// While alive, texture files are not decoded; their requests are recorded.
struct RecordTextures {
    // Member initialisers run before the constructor's body, so this copy holds the earlier hooks
    // and not the recording ones.
    IfeTextureHooks saved = ife.textures;
    RecordTextures() {
        // Requests of an earlier test must go first, or the counts and the names starting at 901
        // would be shifted.
        requests = {};
        ife.textures = {record_load, record_release};
    }
    // Being a destructor, this also runs when an ASSERT leaves the test early, so later tests get
    // the earlier hooks back.
    ~RecordTextures() { ife.textures = saved; }
};

// Every GL test here begins with this call. The viewport is set again because a test may leave
// another one, and the pixel positions assume the full W x H area.
void start() {
    test_start_gl(W, H);
    gl.Viewport(0, 0, W, H);
}

// Returns the path and not the folder, because the failure tests compare it with the file named in
// the error.
std::string write_set(const std::string& name, const std::string& text) {
    const std::string dir = test_temp_folder("ife-" + name);
    test_write_file(dir + "/set.ife", text);
    return dir + "/set.ife";
}

// Writes the text to a file and loads that, so the whole path through the file system is tested. A
// failure is recorded without stopping the test, since ASSERT cannot be used in a function that
// returns a value. The caller releases the set with ife_free; `folder` is put before ordinary
// texture names, as in "tex/white.tga".
ife_interface load_text(const std::string& name, const std::string& text,
                        const std::string& folder = "tex") {
    ife_interface set;
    LoadError error;
    EXPECT_TRUE(ife_load(set, write_set(name, text), folder, &error)) << error.message();
    return set;
}

// A set of one layer with the given name, blend mode and key lines.
std::string one_layer(const std::string& name, int blend, const std::vector<std::string>& keys) {
    // The order is fixed by the format: layer count, second number, name, two texts, key count,
    // blend mode, then the keys. An empty key list with blend 1 gives "1, 0, name, x, y, 0, 1",
    // one value per line.
    std::string text = "1\n0\n" + name + "\nx\ny\n" + std::to_string(keys.size()) + "\n" +
                       std::to_string(blend) + "\n";
    for (const std::string& k : keys)
        text += k + "\n";
    return text;
}

// A key line of the given leading fields, every later one of the eleven 0.
std::string key_of(const std::string& leading) {
    std::string line = leading;
    size_t fields = 0;
    // A field starts at a character that is not a space and is either first or follows a space. "0
    // 512 384 0" has four such starts, so the loop below adds seven zeros. Tabs do not separate
    // fields here, so callers use spaces.
    for (size_t i = 0; i < leading.size(); ++i)
        if (leading[i] != ' ' && (i == 0 || leading[i - 1] == ' ')) ++fields;
    for (; fields < 11; ++fields)
        line += " 0";
    return line;
}

// Layer x, y and angle read back from the projection matrix that drawing
// leaves: the 1024 x 768 orthographic matrix times the layer's translation
// and rotation.
struct Placement {
    double x, y, angle;
};
// Undoes the 4:3 projection: a translation to x leaves m[12] = x / 512 - 1, so x 300 is stored as
// -0.4140625 and comes back as 300. The result is the last placed layer's, and holds only while
// the aspect is 4:3.
Placement placement() {
    float m[16];
    gl.GetFloatv(GL_PROJECTION_MATRIX, m);
    // Both matrix entries are divided by their axis scale before atan2, because 2 / 768 and 2 /
    // 1024 differ. Without that a layer turned by 45 degrees would read as about 53.
    return {(m[12] + 1.0) * 512.0, (m[13] + 1.0) * 384.0,
            std::atan2(m[1] / (2.0 / 768.0), m[0] / (2.0 / 1024.0)) * 180.0 / M_PI};
}

// Blending stays off after this call, so a test that wants another starting blend state has to set
// it afterwards.
void clear_to(float r, float g, float b) {
    gl.Disable(GL_BLEND);
    gl.ClearColor(r, g, b, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Columns of row `y` whose red channel exceeds 128: first and one past last.
std::pair<int, int> lit_columns(int y) {
    // One row of RGBA pixels, four bytes each, which is why red is found at index 4 * x.
    const auto px = test_read_pixels(0, y, W, 1);
    // Both stay -1 when no column is bright enough, which the aspect test uses to show that a row
    // was left dark.
    int first = -1, last = -1;
    for (int x = 0; x < W; ++x)
        if (px[4 * x] > 128) {
            // `first` is set once while `last` moves with every lit column. Dark gaps between lit
            // columns are therefore not noticed, and {32, 224} means 192 columns if the span is
            // solid.
            if (first < 0) first = x;
            last = x + 1;
        }
    return {first, last};
}

// Under the tests the program's exit arrives as a thrown TestExit, which is caught here for its
// code. A function that returns normally gives -1, and any other exception passes through.
int exit_code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const TestExit& e) {
        return e.code;
    }
    return -1;
}

} // namespace

// One text packs the reading rules together, and a rule that fails shifts the lines after it, so a
// single mistake tends to show in several checks. Textures are recorded, so none of the named
// image files has to exist.
TEST(IfeLoad, TextRules) {
    start();
    RecordTextures recorded;
    // Slot i holds 70 + i, so a layer's texture number tells which slot it took: "BUF3.JPG" must
    // give 73.
    ife_use_render_targets({70, 71, 72, 73, 74, 75, 76, 77});
    // A long field within the 255 characters of a line.
    const std::string long_key = "7 8 " + std::string(200, '0') + "5 0 0 0 0 0 0 0 0";
    // The first value lines give 8 layers (ended by CR LF) and the second number -7 between tabs.
    // Then come a name, two texts, 5 keys and blend 5. A '#' starts a comment only in the first
    // column, so the indented "# not a comment" is kept as a text.
    const std::string text = "# header comment\n"
                             "8\r\n"
                             "\n"
                             "\t-7\t\n"
                             "#comment\n"
                             "BUF3.JPG\n"
                             "first extra\n"
                             "  # not a comment\t\n"
                             "5\n"
                             "5\n"
                             "10  20 30\t\t1  45 100   50 1 2 3 4\n"
                             "# a comment between key lines\n"
                             "2.5 1 2 1.5 45 100 50 255 128 0 3e2\n"
                             "3.5 +.5 -6. 257.4 1.5e-1 7 0 0 0 0 0\n"
                             "\t-0.5 \t 6 0 0 0 0 0 0 0 0 0\r\n" +
                             long_key + "\n" + "buf3.jpg\n" + std::string(300, 'e') + "\n" +
                             "e2\n0\n260\n"
                             "RT\na\nb\n0\n0\n"
                             "GLOW\na\nb\n0\n0\n"
                             "white.tga\na\nb\n0\n0\n"
                             "BUF7.JPG\na\nb\n0\n0\n"
                             "BUF8.JPG\na\nb\n0\n0\n"
                             "BUFFER\na\nb\n0\n0"; // no line feed at the end
    LogCapture log;
    const ife_interface set = load_text("rules", text, "/textures here");
    // Only the first 13 characters are compared, up to the slash, because the rest of the path
    // depends on the temporary folder.
    EXPECT_EQ(log.text().substr(0, 13), "[ife] load: /");
    ASSERT_EQ(set.layer_count, 8);
    EXPECT_EQ(set.extra_value, -7);

    const ife_layer& first = set.layers[0];
    EXPECT_EQ(first.name.view(), "BUF3.JPG");
    EXPECT_EQ(first.extra1.view(), "first extra");
    EXPECT_EQ(first.extra2.view(), "# not a comment");
    EXPECT_EQ(first.texture, 73u);
    EXPECT_EQ(first.blend, 5);
    ASSERT_EQ(first.key_count, 5);
    // Whole-number fields written with a fraction are rounded, halves to the even neighbour: time
    // 2.5 becomes 2, 3.5 becomes 4 and -0.5 becomes 0. The kind is rounded and then kept to its
    // low 8 bits, so 257.4 becomes 257 and then 1, and 1.5 becomes 2.
    struct Key {
        int32_t time;
        float x, y;
        int kind;
        float angle, width, height, red, green, blue, alpha;
    } expected[] = {
        {10, 20, 30, 1, 45, 100, 50, 1, 2, 3, 4},  {2, 1, 2, 2, 45, 100, 50, 255, 128, 0, 300},
        {4, 0.5f, -6, 1, 0.15f, 7, 0, 0, 0, 0, 0}, {0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {7, 8, 5, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (int k = 0; k < 5; ++k) {
        const ife_keys& got = first.keys[k];
        const Key& want = expected[k];
        EXPECT_EQ(got.time, want.time) << k;
        EXPECT_EQ(got.x, want.x) << k;
        EXPECT_EQ(got.y, want.y) << k;
        EXPECT_EQ(got.kind, want.kind) << k;
        EXPECT_EQ(got.angle, want.angle) << k;
        EXPECT_EQ(got.width, want.width) << k;
        EXPECT_EQ(got.height, want.height) << k;
        EXPECT_EQ(got.red, want.red) << k;
        EXPECT_EQ(got.green, want.green) << k;
        EXPECT_EQ(got.blue, want.blue) << k;
        EXPECT_EQ(got.alpha, want.alpha) << k;
    }

    const ife_layer& second = set.layers[1];
    // The line has 300 characters and is cut to 255. The other 45 are dropped and not read as the
    // next line; otherwise "e2" would land in the key count and the load would fail.
    EXPECT_EQ(second.extra1.view(), std::string(255, 'e'));
    EXPECT_EQ(second.blend, 4); // 260, low 8 bits
    EXPECT_EQ(second.key_count, 0);

    // Only ordinary names are asked of the texture manager, with linear
    // filters; render-target names take their slot, other "BUF" names,
    // "RT" and "GLOW" none.
    ASSERT_EQ(requests.loads.size(), 2u);
    // Names are compared with their case: "BUF3.JPG" took slot 3, while "buf3.jpg" is an ordinary
    // file and is requested. The 1 is the type passed for linear filters.
    EXPECT_EQ(requests.loads[0], std::make_pair(std::string("/textures here/buf3.jpg"), 1));
    EXPECT_EQ(requests.loads[1], std::make_pair(std::string("/textures here/white.tga"), 1));
    // By layer: slot 3, first load, "RT", "GLOW", second load, slot 7, then two names that match
    // no slot. Slot numbers end at 7, so "BUF8.JPG" gets 0 and is not requested as a file either.
    const uint32_t textures[] = {73, 901, 0, 0, 902, 77, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(set.layers[i].texture, textures[i]) << i;

    ife_interface freed = set;
    ife_free(freed);
    EXPECT_EQ(freed.layer_count, 0);
    EXPECT_EQ(freed.layers, nullptr);
    // The release hook is called once per layer in layer order, even for texture 0 and for
    // render-target names. Telling those apart from owned textures is left to the hook's side.
    EXPECT_EQ(requests.releases, std::vector<uint32_t>(std::begin(textures), std::end(textures)));
}

// An empty line has two meanings: where one of a layer's two texts is due it is that text, and
// where a number is due it is skipped. Reading it the wrong way in either place would shift every
// later value.
TEST(IfeLoad, EmptyTextLinesAreEmptyTexts) {
    start();
    RecordTextures recorded;
    // extra1 empty, a comment, extra2 only blanks; an empty line before a
    // count is still passed over.
    const std::string text =
        "2\n0\nRT\n\n# comment\n \t\n\n1\n2\n" + key_of("10 1 2") + "\nGLOW\n\n\n0\n0\n";
    // After "RT" the empty line is extra1, the comment is skipped, and the blank-and-tab line is
    // trimmed to an empty extra2. The next empty line stands before a count and is passed over,
    // which leaves 1 key and blend 2.
    ife_interface set = load_text("empty-text", text);
    ASSERT_EQ(set.layer_count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(set.layers[i].extra1.view(), "") << i;
        EXPECT_EQ(set.layers[i].extra2.view(), "") << i;
    }
    EXPECT_EQ(set.layers[0].key_count, 1);
    EXPECT_EQ(set.layers[0].blend, 2);
    EXPECT_EQ(set.layers[0].keys[0].time, 10);
    EXPECT_EQ(set.layers[0].keys[0].y, 2.0f);
    EXPECT_EQ(set.layers[1].name.view(), "GLOW");
    EXPECT_EQ(set.layers[1].key_count, 0);
    ife_free(set);
}

TEST(IfeLoad, ZeroLayers) {
    start();
    RecordTextures recorded;
    ife_interface set = load_text("zero", "0\n3\n");
    EXPECT_EQ(set.layer_count, 0);
    EXPECT_EQ(set.extra_value, 3);
    // A valid set of zero layers still has a non-null pointer, which tells it apart from a failed
    // load, where the pointer is null.
    EXPECT_NE(set.layers, nullptr);

    // Drawing only turns the four capabilities off and selects the
    // modelview matrix; no matrix is touched.
    for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_CULL_FACE})
        gl.Enable(cap);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    // The offset of 0.5 is a marker: it would be lost if drawing an empty set loaded any
    // projection of its own.
    gl.Translatef(0.5f, 0, 0);
    GLint depth_before = 0, depth_after = 0;
    // The depth is compared before and after, so a push without its pop would show even though the
    // matrix values look right.
    gl.GetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_before);
    ife_draw(set, 10);
    for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_CULL_FACE})
        EXPECT_FALSE(gl.IsEnabled(cap));
    GLint mode = 0;
    gl.GetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    gl.GetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_after);
    EXPECT_EQ(depth_after, depth_before);
    float m[16];
    gl.GetFloatv(GL_PROJECTION_MATRIX, m);
    EXPECT_EQ(m[12], 0.5f);

    ife_free(set); // a set without layers stays as it is
    EXPECT_NE(set.layers, nullptr);
}

// A bad set is reported as a LoadError (file, line and column of the value,
// what was wrong) with nothing built; the shell turns it into the run-time
// error exit, whose code and console report are those of a bad file.
TEST(IfeLoad, Failures) {
    start();
    RecordTextures recorded;
    const std::string layer_head = "1\n0\nname\na\nb\n";
    struct Case {
        const char* name;
        std::string text;
        // 100 where the text ends before the set is complete, 106 where a value is there but is
        // malformed or out of range.
        int code;
        const char* detail; // expected in the console report
        int line, column;   // of the LoadError (0: not named)
    } cases[] = {
        {"empty", "", 100, nullptr, 0, 0},
        {"comments only", "# one\n#two\n\n", 100, nullptr, 0, 0},
        {"ends in the keys", layer_head + "2\n0\n1 2 3 0 0 0 0 0 0 0 0\n", 100, nullptr, 0, 0},
        {"ends in a layer", "2\n0\nname\na\nb\n0\n0\nsecond\n", 100, nullptr, 0, 0},
        {"more layers than lines", "1001\n0\nx\n", 100, nullptr, 0, 0},
        {"count not a number", "abc\n0\n", 106,
         "line 1: the layer count \"abc\" is not a whole number", 1, 1},
        {"count with a fraction", "# c\n1.0\n0\n", 106,
         "line 2: the layer count \"1.0\" is not a whole number", 2, 1},
        {"second number", "0\n 9999999999\n", 106,
         "line 2: the second number \"9999999999\" is not a whole number", 2, 2},
        {"blend with a fraction", layer_head + "1\n1.5\n0\n", 106,
         "line 7: the blend mode \"1.5\" is not a whole number", 7, 1},
        {"key count sign only", layer_head + "-\n0\n", 106,
         "line 6: the key count \"-\" is not a whole number", 6, 1},
        {"too many layers", "1002\n0\n", 106, "line 1: the layer count 1002 is outside 0 to 1001",
         1, 1},
        {"negative keys", layer_head + "-1\n0\n", 106,
         "line 6: the key count -1 is outside 0 to 10001", 6, 1},
        {"count after blanks", layer_head + " \t+10002\n0\n", 106,
         "line 6: the key count 10002 is outside 0 to 10001", 6, 3},
        {"too many keys", layer_head + "10002\n0\n", 106,
         "line 6: the key count 10002 is outside 0 to 10001", 6, 1},
    };
    // Each bad text goes three ways: loaded from a file, read from memory, and reported by the
    // shell. All three must tell the same story.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write_set("fail", c.text);
        ife_interface set;
        LoadError error;
        EXPECT_FALSE(ife_load(set, file, "tex", &error));
        EXPECT_EQ(set.layers, nullptr); // nothing is built from a bad file
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.file, file);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.column, c.column);
        if (c.detail) {
            const std::string detail = c.detail;
            // The loader's detail has no line number in it, so the number is put in front before
            // comparing with the console wording of the table.
            EXPECT_EQ("line " + std::to_string(error.line) + ": " + error.detail, detail);
            // The table's "line N: " prefix is cut off by skipping past the first ": ". The
            // message puts file, line and column there instead, as in "set.ife:7:1: the blend mode
            // ...".
            EXPECT_EQ(error.message(), file + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                                           ": " + detail.substr(detail.find(": ") + 2));
        } else {
            EXPECT_EQ(error.detail, "");
        }

        // The same text read without a file, GL or textures.
        IfeFile parsed;
        LoadError read_error;
        // The file name is passed along for the error text only, which is why both messages can be
        // compared as equal.
        EXPECT_FALSE(ife_read(c.text, file, parsed, &read_error));
        EXPECT_EQ(read_error.message(), error.message());
        EXPECT_EQ(parsed.layers.size(), 0u);

        // The shell's exit for a file the run needs.
        testing::internal::CaptureStderr();
        const int code = exit_code_of([&] { demo_file_error(error); });
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        // A text that ends too early has no detail, so its report is two lines, the code and the
        // file. A bad value adds a third.
        const std::string expected = "Runtime error " + std::to_string(c.code) + "\n" + file + "\n" +
                                     (c.detail ? std::string(c.detail) + "\n" : "");
        EXPECT_EQ(report, expected);
    }
    // No texture was requested for any of the bad texts, so a set is checked to its end before its
    // textures are loaded.
    EXPECT_TRUE(requests.loads.empty());
    ife_interface set;
    LoadError error;
    EXPECT_FALSE(ife_load(set, "/no/such/folder/x.ife", "tex", &error));
    EXPECT_EQ(error.code, 2);
    // With no line and no detail, the message is just the path.
    EXPECT_EQ(error.message(), "/no/such/folder/x.ife");
    EXPECT_EQ(exit_code_of([&] { demo_file_error(error); }), 2);
    // A folder is no layer set either.
    EXPECT_FALSE(ife_load(set, test_temp_folder("ife-folder"), "tex", &error));
    EXPECT_EQ(error.code, 2);
    // A caller that cannot go on without the set ends the program the same way.
    EXPECT_FALSE(ife_load(set, write_set("fail", "abc\n0\n"), "tex", &error));
    EXPECT_EQ(exit_code_of([&] { demo_file_error(error); }), 106);
}

// A key line's eleven numbers are read between any runs of spaces and
// tabs; a line aligned in columns or written with tabs holds the same key as
// one written with single spaces.
TEST(IfeLoad, KeyLinesAreReadWithAnyRunOfSpacesOrTabs) {
    // Every line must give the same key. The last one ends in a tab and a carriage return, as a
    // line from a file with CR LF endings would, and these must not count as a twelfth field.
    const char* const lines[] = {
        "0 512 560 1 45 1024 768 255 128 64 32",
        "0   512 560 1 45 1024 768 255 128 64 32",
        "  0   512   560   1   45   1024   768   255   128   64   32  ",
        "0\t512\t560\t1\t45\t1024\t768\t255\t128\t64\t32",
        "0 \t 512\t\t560 1 45 1024 768 255 128 64 32\t\r",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // ife_read works on text alone, so this test needs neither a GL context nor texture hooks.
        IfeFile set;
        LoadError error;
        ASSERT_TRUE(ife_read("1\n0\nx.png\na\nb\n1\n0\n" + std::string(line) + "\n", "set.ife", set,
                             &error))
            << error.message();
        const ife_keys& k = set.layers[0].keys[0];
        EXPECT_EQ(k.time, 0);
        EXPECT_EQ(k.x, 512.0f);
        EXPECT_EQ(k.y, 560.0f);
        EXPECT_EQ(k.kind, 1);
        EXPECT_EQ(k.angle, 45.0f);
        EXPECT_EQ(k.width, 1024.0f);
        EXPECT_EQ(k.height, 768.0f);
        EXPECT_EQ(k.red, 255.0f);
        EXPECT_EQ(k.green, 128.0f);
        EXPECT_EQ(k.blue, 64.0f);
        EXPECT_EQ(k.alpha, 32.0f);
    }
}

// A key line that does not hold exactly eleven numbers, each held by its
// field, is an error naming the file, the line and the column of what is
// wrong: the loader, and vantry-tool reading the same file, say so.
TEST(IfeLoad, AKeyLineWithoutElevenNumbersIsAnErrorWithItsLine) {
    const std::string head = "1\n0\nx.png\na\nb\n2\n0\n0 512 384 0 0 1024 768 255 255 255 255\n";
    const std::string count = ": expected 11 numbers (time x y kind angle width height red green "
                              "blue alpha) separated by spaces or tabs";
    struct Case {
        std::string line;
        // Counted from 1. With too few fields it points just past the end of the line (34
        // characters give 35), with too many at the twelfth field, and for a bad value at that
        // value's first character. For an overlong line it is 256, the first character beyond the
        // limit.
        int column;
        // A quoted value is cut to 64 characters followed by "...", so the 200 digits of one case
        // do not fill the report.
        std::string detail;
    } cases[] = {
        {"0 512 384 0 0 1024 768 255 255 255", 35, "the key line has 10 fields" + count},
        {"  0 512 384 0 0 1024 768 255 255 255 255 9", 42, "the key line has 12 fields" + count},
        {"0,512,384,0,0,1024,768,255,255,255,255", 39, "the key line has 1 field" + count},
        {"0 512 384 0 0 1024 768 255 255 255 255 # a fade", 40,
         "the key line has 14 fields" + count},
        {"0 512 abc 0 0 1024 768 255 255 255 255", 7, "the key's y \"abc\" is not a number"},
        {"0 512 384 0 0 1024 768 255 255 255 -", 36, "the key's alpha \"-\" is not a number"},
        {"0 512 384 x1 0 1024 768 255 255 255 255", 11, "the key's kind \"x1\" is not a number"},
        {"0 512 384 0 0 1e40 768 255 255 255 255", 15,
         "the key's width \"1e40\" is too large for a float (at most 3.4e38)"},
        {"3e9 512 384 0 0 1024 768 255 255 255 255", 1,
         "the key's time \"3e9\" is outside -2147483648 to 2147483647"},
        {"0 512 384 0 0 1024 768 255 255 255 " + std::string(200, '9'), 36,
         "the key's alpha \"" + std::string(64, '9') +
             "...\" is too large for a float (at most 3.4e38)"},
        {"0 512 384 0 0 1024 768 255 255 255 255" + std::string(250, ' ') + "1", 256,
         "the key line is longer than 255 characters"},
    };
    const std::string folder = test_temp_folder("ife-key-lines");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string file = folder + "/set.ife";
        const std::string text = head + c.line + "\n";
        test_write_file(file, text);
        IfeFile set;
        LoadError error;
        EXPECT_FALSE(ife_read_file(file, set, &error));
        EXPECT_TRUE(set.layers.empty());
        EXPECT_EQ(error.code, RUNTIME_ERROR_INVALID_NUMBER);
        EXPECT_EQ(error.file, file);
        EXPECT_EQ(error.line, 9);
        EXPECT_EQ(error.column, c.column);
        EXPECT_EQ(error.detail, c.detail);
        std::string out;
        // The tool is run as a separate process on the same file; exit status 1 is its answer to a
        // set it cannot read.
        EXPECT_EQ(test_run("'" + test_stage_folder() + "/vantry-tool' info '" + file + "'", &out),
                  1);
        // The text is searched for and not compared whole, so the tool may print more around it.
        // Position and wording must match the loader's exactly.
        EXPECT_NE(out.find(file + ":9:" + std::to_string(c.column) +
                           ": not a valid layer set (run-time error 106): " + c.detail),
                  std::string::npos)
            << out;
    }
}

// The curves are checked first as plain numbers and then on the screen, so a mistake in the
// function can be told from one in the drawing.
TEST(IfeDraw, InterpolationKinds) {
    start();
    EXPECT_FLOAT_EQ(ife_interpolate(0, 0, 1024, 0.25f), 256.0f);
    // Kind 1 follows a sine and starts fast: 1024 * sin(45 degrees) = 724.077 at the half. Kind 2
    // follows 1 - cosine and starts slowly: 1024 * (1 - cos(45 degrees)) = 299.923.
    EXPECT_NEAR(ife_interpolate(1, 0, 1024, 0.5f), 724.077f, 1e-3);
    EXPECT_NEAR(ife_interpolate(2, 0, 1024, 0.5f), 299.923f, 1e-3);
    EXPECT_FLOAT_EQ(ife_interpolate(2, 10, 20, 1), 20.0f);
    EXPECT_FLOAT_EQ(ife_interpolate(7, 10, 20, 0.5f), 15.0f); // unknown kinds are linear

    RecordTextures recorded;
    // A two-unit-wide white bar across the screen, keyed from x 0 to 1024.
    struct Case {
        int kind;
        double x;
    } cases[] = {{0, 256.0}, {1, 724.077}, {2, 299.923}};
    for (const Case& c : cases) {
        const std::string k = std::to_string(c.kind);
        // The bar is 8 layer units wide, which is 2 pixels here. The kind is set on the first key,
        // because a span takes its curve from the key it starts at.
        ife_interface set =
            load_text("kind", one_layer("white.tga", 0,
                                        {"0 0 384 " + k + " 0 8 768 255 255 255 255",
                                         "1000 1024 384 0 0 8 768 255 255 255 255"}));
        clear_to(0, 0, 0);
        // The keys are 1000 apart, so time 250 is a quarter of the span (x 256 for the linear
        // kind) and 500 is half of it.
        ife_draw(set, c.kind == 0 ? 250 : 500);
        EXPECT_NEAR(placement().x, c.x, 1e-3) << c.kind;
        const auto [first, last] = lit_columns(H / 2);
        // The middle of the lit columns is turned back into layer units by the factor 4. The
        // tolerance of 4 units is one pixel, which is as finely as the screen can show the
        // position.
        EXPECT_NEAR((first + last) / 2.0 * 4.0, c.x, 4.0) << c.kind;
        ife_free(set);
    }
}

TEST(IfeDraw, KeySearch) {
    start();
    RecordTextures recorded;
    // Before the first key and after the last the nearest key holds. With two keys at time 100,
    // the later one counts from that moment: x is 20 at 100 and 25 at 150, halfway to 30. In the
    // last case the first key's kind 1 gives 70.7; the second key's kind 2 would give 29.3.
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        float time;
        double x;
    } cases[] = {
        {"before the first", {"100 10 0 0", "200 20 0 0", "400 40 0 0"}, 0, 10},
        {"at the first", {"100 10 0 0", "200 20 0 0", "400 40 0 0"}, 100, 10},
        {"between", {"100 10 0 0", "200 20 0 0", "400 40 0 0"}, 150, 15},
        {"at a middle key", {"100 10 0 0", "200 20 0 0", "400 40 0 0"}, 200, 20},
        {"second span", {"100 10 0 0", "200 20 0 0", "400 40 0 0"}, 300, 30},
        {"after the last", {"100 10 0 0", "200 20 0 0", "400 40 0 0"}, 5000, 40},
        {"single key", {"100 5 0 0"}, 1000, 5},
        {"single key before", {"100 5 0 0"}, -50, 5},
        {"two keys at one time", {"0 0 0 0", "100 10 0 0", "100 20 0 0", "200 30 0 0"}, 100, 20},
        {"after two keys at one time",
         {"0 0 0 0", "100 10 0 0", "100 20 0 0", "200 30 0 0"},
         150,
         25},
        {"kind of key f", {"0 0 0 1", "100 100 0 2"}, 50, 100 * std::sin(M_PI / 4)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys; // time, x, y and kind given, the rest 0
        for (const std::string& k : c.keys)
            keys.push_back(key_of(k));
        ife_interface set = load_text("keys", one_layer("white.tga", 0, keys));
        // These layers have width and height 0, so they cover no pixels. The position is still
        // found in the projection matrix, which is what gets checked.
        ife_draw(set, c.time);
        EXPECT_NEAR(placement().x, c.x, 1e-4) << c.name;
        ife_free(set);
    }

    // Every keyed value follows the same curve; colour is divided by 255.
    ife_interface set = load_text("values", one_layer("white.tga", 0,
                                                      {"0 0 100 0 0 10 10 0 51 255 255",
                                                       "100 0 300 0 90 30 30 255 153 0 0"}));
    // Time 50 is half the span: y goes from 100 to 300 and gives 200, the angle gives 45. Green
    // runs from 51 to 153, so 102 / 255 = 0.4.
    ife_draw(set, 50);
    const Placement p = placement();
    EXPECT_NEAR(p.y, 200, 1e-3);
    EXPECT_NEAR(p.angle, 45, 1e-3);
    float colour[4];
    gl.GetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_NEAR(colour[0], 0.5f, 1e-5);
    EXPECT_NEAR(colour[1], 0.4f, 1e-5);
    EXPECT_NEAR(colour[2], 0.5f, 1e-5);
    EXPECT_NEAR(colour[3], 0.5f, 1e-5);
    ife_free(set);
}

TEST(IfeDraw, LayerWithoutKeysIsNotDrawn) {
    start();
    RecordTextures recorded;
    // Blend mode 1 would switch blending on, so finding it still off after the draw shows that the
    // layer was skipped before its blend mode was applied.
    ife_interface set = load_text("nokeys", one_layer("white.tga", 1, {}));
    clear_to(0.25f, 0.25f, 0.25f);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    ife_draw(set, 0);
    EXPECT_FALSE(gl.IsEnabled(GL_BLEND));
    float m[16];
    gl.GetFloatv(GL_PROJECTION_MATRIX, m);
    // An untouched identity has 1 here; a drawn layer would have left the scale of the
    // orthographic projection, about 0.002.
    EXPECT_EQ(m[0], 1.0f);
    const auto px = test_read_pixels(W / 2, H / 2, 1, 1);
    EXPECT_NEAR(px[0], 64, 1);
    ife_free(set);
}

TEST(IfeDraw, BlendTable) {
    start();
    RecordTextures recorded;
    // Over a 50% grey screen, a full-screen plain layer of colour S with
    // alpha a; the state before drawing is blending on with (ONE, ZERO).
    const double c = 128 / 255.0, s[3] = {0.2, 0.4, 0.6}, a = 0.25;
    // Modes 0 to 4 have an effect of their own. Mode 0 switches blending off and leaves the
    // factors, while 5 and 200 leave both the switch and the factors as they were, so the layer
    // replaces the grey through (ONE, ZERO).
    struct Case {
        int blend;
        bool enabled;
        GLenum src, dst;
        double (*result)(double s, double c, double a);
    } cases[] = {
        {0, false, GL_ONE, GL_ZERO, [](double s, double, double) { return s; }},
        {1, true, GL_ONE, GL_ONE, [](double s, double c, double) { return s + c; }},
        {2, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
         [](double s, double c, double a) { return s * a + c * (1 - a); }},
        {3, true, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
         [](double s, double c, double a) { return s * (1 - a) + c * a; }},
        {4, true, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
         [](double s, double c, double) { return s * s + c * (1 - s); }},
        {5, true, GL_ONE, GL_ZERO, [](double s, double, double) { return s; }},
        {200, true, GL_ONE, GL_ZERO, [](double s, double, double) { return s; }},
    };
    for (const Case& k : cases) {
        ife_interface set = load_text(
            "blend", one_layer("white.tga", k.blend, {"0 512 384 0 0 1024 768 51 102 153 63.75"}));
        clear_to(static_cast<float>(c), static_cast<float>(c), static_cast<float>(c));
        // This has to follow clear_to, which switches blending off.
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_ONE, GL_ZERO);
        ife_draw(set, 0);
        EXPECT_EQ(gl.IsEnabled(GL_BLEND) != 0, k.enabled) << k.blend;
        GLint src = 0, dst = 0;
        gl.GetIntegerv(GL_BLEND_SRC, &src);
        gl.GetIntegerv(GL_BLEND_DST, &dst);
        EXPECT_EQ(static_cast<GLenum>(src), k.src) << k.blend;
        EXPECT_EQ(static_cast<GLenum>(dst), k.dst) << k.blend;
        const auto px = test_read_pixels(W / 2, H / 2, 1, 1);
        // Sums are limited to 1 as the framebuffer does: in mode 1 blue is 0.6 + 0.502, stored as
        // 255. In mode 2 red is 0.2 * 0.25 + 0.502 * 0.75 = 0.4265, about 109. The tolerance of 2
        // allows for rounding in both the clear and the blend.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[i], std::min(1.0, k.result(s[i], c, a)) * 255, 2.0)
                << k.blend << " channel " << i;
        ife_free(set);
    }
}

// Layers that cannot change a pixel are left out; the ones that change
// only the alpha channel, or only by a little, still draw. The screen starts
// at 50% grey with alpha 0.5; the state afterwards is that of a drawn layer.
TEST(IfeDraw, InvisibleLayersLeaveEveryChannel) {
    start();
    RecordTextures recorded;
    struct Case {
        int blend;
        const char* colour; // red green blue alpha of the key
        // Red, green, blue and alpha as bytes. For mode 2 with alpha 2, a is 2 / 255: red goes
        // from 128 to about 129 and alpha from 128 to about 127, so such a nearly transparent
        // layer must not be left out.
        int expected[4];
    } cases[] = {
        {1, "0 0 0 0", {128, 128, 128, 128}},
        {1, "0 0 0 255", {128, 128, 128, 255}},   // alpha is still added
        {1, "1 0 0 0", {129, 128, 128, 128}},
        {2, "255 255 255 0", {128, 128, 128, 128}},
        {2, "255 255 255 2", {129, 129, 129, 127}},
        {4, "0 0 0 0", {128, 128, 128, 128}},
        {4, "0 0 0 255", {128, 128, 128, 255}},   // alpha: a * a + d * (1 - a) with a = 1
        {0, "0 0 0 0", {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        ife_interface set = load_text(
            "invisible", one_layer("white.tga", k.blend, {std::string("0 512 384 0 0 1024 768 ") + k.colour}));
        gl.Disable(GL_BLEND);
        // clear_to is not used because it sets alpha to 1; here alpha has to start at 128 so that
        // a change in either direction can be seen.
        gl.ClearColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        ife_draw(set, 0);
        const auto px = test_read_pixels(W / 2, H / 2, 1, 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(px[i], k.expected[i], 1) << k.blend << " " << k.colour << " channel " << i;
        // The blend switch, and the placement below, are checked for the invisible layers too:
        // leaving out the pixels must not leave out the state.
        EXPECT_EQ(gl.IsEnabled(GL_BLEND) != 0, k.blend != 0) << k.blend;
        EXPECT_NEAR(placement().x, 512, 0.01);
        ife_free(set);
    }
}

TEST(IfeDraw, StateLeftBehind) {
    start();
    RecordTextures recorded;
    uint32_t texture = 0;
    gl.GenTextures(1, &texture);
    // The texture sits in slot 2, the one "BUF2.JPG" refers to. It needs no image, because only
    // its binding is checked.
    ife_use_render_targets({0, 0, texture});
    // The plain layer comes first and the textured one last, so the state after drawing must be
    // the second layer's: x 300, y 200, 30 degrees, blend 2 and the bound texture.
    const std::string text = "2\n0\n"
                             "white.tga\na\nb\n1\n0\n0 100 100 0 0 10 10 255 0 0 255\n"
                             "BUF2.JPG\na\nb\n1\n2\n0 300 200 0 30 10 10 0 255 0 128\n";
    ife_interface set = load_text("state", text);

    for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_CULL_FACE})
        gl.Enable(cap);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    // The scale in the texture matrix must be gone after drawing, while the modelview translation
    // set below must survive it.
    gl.Scalef(2, 2, 2);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Translatef(1, 2, 3);
    GLint depth_before = 0, depth_after = 0;
    gl.GetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_before);
    // Drawing starts with another matrix selected, so finding the modelview matrix selected
    // afterwards is the draw's own doing.
    gl.MatrixMode(GL_PROJECTION);

    ife_draw(set, 0);

    for (GLenum cap : {GL_LIGHTING, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_CULL_FACE})
        EXPECT_FALSE(gl.IsEnabled(cap));
    GLint mode = 0, bound = 0, src = 0;
    gl.GetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    gl.GetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_after);
    EXPECT_EQ(depth_after, depth_before);
    float m[16];
    gl.GetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[13], 2.0f);
    EXPECT_EQ(m[14], 3.0f);
    gl.GetFloatv(GL_TEXTURE_MATRIX, m);
    EXPECT_EQ(m[0], 1.0f);
    const Placement p = placement();
    EXPECT_NEAR(p.x, 300, 1e-3);
    EXPECT_NEAR(p.y, 200, 1e-3);
    EXPECT_NEAR(p.angle, 30, 1e-3);
    EXPECT_TRUE(gl.IsEnabled(GL_TEXTURE_2D));
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), texture);
    EXPECT_TRUE(gl.IsEnabled(GL_BLEND));
    gl.GetIntegerv(GL_BLEND_SRC, &src);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    float colour[4];
    gl.GetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_NEAR(colour[1], 1.0f, 1e-6);
    EXPECT_NEAR(colour[3], 128 / 255.0f, 1e-6);

    // With the plain layer last, texturing is left off.
    const std::string plain_last = "1\n0\nwhite.tga\na\nb\n1\n0\n0 100 100 0 0 10 10 255 0 0 255\n";
    ife_interface plain = load_text("plain", plain_last);
    // The set drawn before left texturing on, so this draw must have switched it off itself.
    ife_draw(plain, 0);
    EXPECT_FALSE(gl.IsEnabled(GL_TEXTURE_2D));
    ife_free(plain);
    ife_free(set);
    gl.DeleteTextures(1, &texture);
}

TEST(IfeDraw, PixelsPlacementRotationAndTextureRows) {
    start();
    RecordTextures recorded;
    // A 2 x 2 texture: its first row red, its second blue.
    const uint8_t texels[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    uint32_t texture = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    // The texture has a single level. The default minifying filter expects mipmaps and would make
    // it incomplete, so it would not be sampled; nearest filtering also keeps red and blue
    // unmixed.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    ife_use_render_targets({texture});

    // Rotated by 90 degrees, a bar 400 wide and 40 high stands upright:
    // 10 pixels wide and 100 high around (512, 384) -> pixel (128, 96).
    ife_interface bar =
        load_text("bar", one_layer("white.tga", 0, {"0 512 384 0 90 400 40 255 255 255 255"}));
    clear_to(0, 0, 0);
    ife_draw(bar, 0);
    const auto [first, last] = lit_columns(H / 2);
    // 40 units are 10 pixels, centred on column 128: columns 123 up to but not including 133.
    EXPECT_EQ(first, 123);
    EXPECT_EQ(last, 133);
    const auto column = test_read_pixels(W / 2, 0, 1, H);
    int top = -1, bottom = -1;
    for (int y = 0; y < H; ++y)
        if (column[4 * y] > 128) {
            if (bottom < 0) bottom = y;
            top = y + 1;
        }
    // 400 units are 100 pixels around row 96, so rows 46 to 146. Rows are counted from the bottom
    // of the picture, hence the first lit row is the lower edge.
    EXPECT_EQ(bottom, 46);
    EXPECT_EQ(top, 146);
    ife_free(bar);

    // Texture row 0 lies at the rectangle's top edge; the key colour
    // (white) shows the texture as it is.
    ife_interface rows =
        load_text("rows", one_layer("BUF0.JPG", 0, {"0 512 384 0 0 400 400 255 255 255 255"}));
    clear_to(0, 0, 0);
    ife_draw(rows, 0);
    // The square is 100 pixels high, so 20 rows above and below its centre lie well inside the two
    // texture rows. Red above and blue below shows that the image is not drawn upside down.
    const auto upper = test_read_pixels(W / 2, H / 2 + 20, 1, 1);
    const auto lower = test_read_pixels(W / 2, H / 2 - 20, 1, 1);
    EXPECT_EQ(upper[0], 255);
    EXPECT_EQ(upper[2], 0);
    EXPECT_EQ(lower[0], 0);
    EXPECT_EQ(lower[2], 255);
    ife_free(rows);

    // "white.tga" over the same texture is drawn in plain key colour.
    ife_interface plain =
        load_text("plainover", one_layer("white.tga", 0, {"0 512 384 0 0 400 400 0 255 0 255"}));
    // The texture is bound on purpose: if the plain layer sampled it, its red times the key's
    // green would come out black.
    gl.BindTexture(GL_TEXTURE_2D, texture);
    ife_draw(plain, 0);
    const auto green = test_read_pixels(W / 2, H / 2 + 20, 1, 1);
    EXPECT_EQ(green[0], 0);
    EXPECT_EQ(green[1], 255);
    ife_free(plain);
    gl.DeleteTextures(1, &texture);
}

// The wider or taller rest is shared equally by both sides. For 16:9 the width is 768 * 16 / 9 =
// 1365.33, which is 341.33 more than 1024, so 170.67 on each side. For 5:4 the height is 1024 * 4
// / 5 = 819.2, so 25.6 above and below.
TEST(IfeDraw, TheLayerSpaceKeepsTheFourThirdsBoxCentredOnEveryShape) {
    struct Shape {
        int32_t w, h;
        double left, right, bottom, top;
    } shapes[] = {
        {4, 3, 0, 1024, 0, 768},
        {8, 6, 0, 1024, 0, 768},
        {16, 9, -512.0 / 3, 1024 + 512.0 / 3, 0, 768}, // 1365.33 wide
        {16, 10, -102.4, 1126.4, 0, 768},
        {5, 4, 0, 1024, -25.6, 793.6}, // taller: 819.2 high
        {0, 3, 0, 1024, 0, 768},       // no shape: the 4:3 space
    };
    for (const Shape& s : shapes) {
        const IfeSpace space = ife_space_for(s.w, s.h);
        const std::string what = std::to_string(s.w) + ":" + std::to_string(s.h);
        EXPECT_NEAR(space.left, s.left, 1e-9) << what;
        EXPECT_NEAR(space.right, s.right, 1e-9) << what;
        EXPECT_NEAR(space.bottom, s.bottom, 1e-9) << what;
        EXPECT_NEAR(space.top, s.top, 1e-9) << what;
    }
    // The 4:3 case is compared exactly, so that layers in the usual shape are not moved by
    // rounding.
    const IfeSpace four_thirds = ife_space_for(4, 3);
    EXPECT_EQ(four_thirds.left, 0.0);
    EXPECT_EQ(four_thirds.right, 1024.0);
    EXPECT_EQ(four_thirds.top, 768.0);

    start();
    // The aspect is shared by every later draw, so it is put back by a destructor, which also runs
    // if the test is left early.
    struct Restore {
        ~Restore() {
            ife_use_aspect(4, 3);
            gl.Viewport(0, 0, W, H);
        }
    } restore;
    // A 16:9 picture of 256 x 144 at the bottom of the context: a layer
    // authored over the whole 4:3 box covers its middle 192 columns, one
    // 1365.34 units wide covers it all; both the full height.
    ife_use_aspect(16, 9);
    gl.Viewport(0, 0, W, 144);
    // One pixel is 1365.33 / 256 = 5.33 units, so the 4:3 box takes 1024 / 5.33 = 192 columns,
    // from 32 to 224. The last layer reaches from -170.67 to -42.67, which is column 0 to 24.
    const std::pair<const char*, std::pair<int, int>> wide_cases[] = {
        {"0 512 384 0 0 1024 768 255 255 255 255", {32, 224}},
        {"0 512 384 0 0 1365.34 768 255 255 255 255", {0, 256}},
        {"0 -106.67 384 0 0 128 768 255 255 255 255", {0, 24}}, // left of the 4:3 box
    };
    for (const auto& [key, columns] : wide_cases) {
        ife_interface layer = load_text("wide", one_layer("white.tga", 0, {key}));
        clear_to(0, 0, 0);
        ife_draw(layer, 0);
        EXPECT_EQ(lit_columns(72), columns) << key;
        EXPECT_EQ(lit_columns(0), columns) << key;
        EXPECT_EQ(lit_columns(143), columns) << key;
        // Row 144 is the first above the picture; the layer's full height must end at the
        // viewport's edge.
        EXPECT_EQ(lit_columns(144), (std::pair<int, int>{-1, -1}))
            << key << ": outside the picture";
        ife_free(layer);
    }
    // A 5:4 picture of 240 x 192: the 4:3 box is 180 rows high, 6 from
    // the top and the bottom.
    ife_use_aspect(5, 4);
    gl.Viewport(0, 0, 240, 192);
    ife_interface box =
        load_text("tall", one_layer("white.tga", 0, {"0 512 384 0 0 1024 768 255 255 255 255"}));
    clear_to(0, 0, 0);
    ife_draw(box, 0);
    const auto column = test_read_pixels(120, 0, 1, H);
    int bottom = -1, top = -1;
    for (int y = 0; y < H; ++y)
        if (column[4 * y] > 128) {
            if (bottom < 0) bottom = y;
            top = y + 1;
        }
    // 819.2 units over 192 rows are 4.27 units per row, so the 25.6 units below the box are 6 rows
    // and the box is 180 rows high: 6 to 186.
    EXPECT_EQ(bottom, 6);
    EXPECT_EQ(top, 186);
    EXPECT_EQ(lit_columns(96), (std::pair<int, int>{0, 240}));
    ife_free(box);
}

// No RecordTextures here: the files are really decoded and uploaded, and the textures' owners and
// wrapping can be checked on the context.
TEST(IfeDraw, RealTextureFiles) {
    start();
    const std::string dir = test_temp_folder("ife-textures");
    // buf3.jpg: a 16 x 16 blue JPEG; white.tga: a 2 x 2 green TGA.
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i + 2] = 255;
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    ASSERT_EQ(
        tjCompress2(tj, rgb.data(), 16, 0, 16, TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_444, 95, 0), 0);
    // The length is given because JPEG data contains zero bytes, which would end a plain C string.
    // The buffer was allocated by the library and so goes back through tjFree.
    test_write_file(dir + "/buf3.jpg", std::string(reinterpret_cast<char*>(jpeg), jpeg_size));
    tjFree(jpeg);
    tjDestroy(tj);
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    // The length 3 is needed here too: the pixel begins with a zero byte, and without it nothing
    // would be appended.
    for (int i = 0; i < 4; ++i)
        tga += std::string("\x00\xff\x00", 3); // BGR green
    test_write_file(dir + "/white.tga", tga);

    // The targets must exist before their names are handed to the layer loader, which puts a
    // slot's name into a layer while loading.
    rt_create_targets(W, H);
    ife_use_render_targets(rt.render_targets);
    // Asking for the wrapping leaves the texture bound, so the test binds target 7 again before
    // each load whose effect on the bound texture it checks.
    auto wrap_of = [](uint32_t name) {
        GLint wrap_s = 0, wrap_t = 0;
        gl.BindTexture(GL_TEXTURE_2D, name);
        gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
        gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
        return std::make_pair(wrap_s, wrap_t);
    };
    const auto edge = std::make_pair(GLint(GL_CLAMP_TO_EDGE), GLint(GL_CLAMP_TO_EDGE));
    // The scene engine's capture texture 0 and glow texture exist now.
    vxl_create_capture_textures();
    vxl_create_glow_texture();
    const uint32_t capture = vxl_engine().capture_textures[0], glow = vxl_engine().glow_texture;
    ASSERT_NE(capture, 0u);
    ASSERT_NE(glow, 0u);
    // Read before the load, so the comparison afterwards shows whether loading a set changed
    // textures that belong to the scene engine.
    const auto capture_wrap = wrap_of(capture), glow_wrap = wrap_of(glow);
    // Render target 7 is bound when the set loads, as after the targets are made.
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[7]);
    // "BUF3.JPG" covers the whole screen first. The JPEG then covers the left half (x 0 to 512)
    // and the plain red layer the right half, so one pixel on each side is enough to judge them.
    const std::string text = "5\n0\n"
                             "BUF3.JPG\na\nb\n1\n0\n0 512 384 0 0 1024 768 255 255 255 255\n"
                             "buf3.jpg\na\nb\n1\n0\n0 256 384 0 0 512 768 255 255 255 255\n"
                             "white.tga\na\nb\n1\n0\n0 768 384 0 0 512 768 255 0 0 255\n"
                             "RT\na\nb\n0\n0\n"
                             "GLOW\na\nb\n0\n0\n";
    ife_interface set = load_text("real", text, dir);
    ASSERT_EQ(set.layer_count, 5);
    EXPECT_EQ(set.layers[0].texture, rt.render_targets[3]);
    // Once the engine's textures exist, "RT" and "GLOW" resolve to them; with none made they gave
    // 0 in the text-rules test.
    EXPECT_EQ(set.layers[3].texture, capture);
    EXPECT_EQ(set.layers[4].texture, glow);
    // Textures the set does not own keep their wrapping.
    for (int i = 0; i < RT_TARGET_COUNT; ++i)
        EXPECT_EQ(wrap_of(rt.render_targets[i]), edge) << "target " << i;
    EXPECT_EQ(wrap_of(capture), capture_wrap);
    EXPECT_EQ(wrap_of(glow), glow_wrap);
    // Layers 1 and 2 come from files, and they are the ones whose wrapping the loader sets to
    // GL_CLAMP.
    for (int i = 1; i < 3; ++i) {
        ASSERT_NE(set.layers[i].texture, 0u) << i;
        EXPECT_TRUE(gl.IsTexture(set.layers[i].texture)) << i;
        gl.BindTexture(GL_TEXTURE_2D, set.layers[i].texture);
        GLint wrap_s = 0, wrap_t = 0;
        gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
        gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
        EXPECT_EQ(wrap_s, GL_CLAMP) << i;
        EXPECT_EQ(wrap_t, GL_CLAMP) << i;
    }
    EXPECT_NE(set.layers[1].texture, set.layers[2].texture);

    // A second set sharing buf3.jpg from the texture manager's table leaves
    // the wrapping that its first user has now.
    gl.BindTexture(GL_TEXTURE_2D, set.layers[1].texture);
    // Repeat is a mark: if the second load set the wrapping again on a texture already in the
    // table, it would be back at GL_CLAMP.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[7]);
    ife_interface shared = load_text("shared", "1\n0\nbuf3.jpg\na\nb\n0\n0\n", dir);
    EXPECT_EQ(shared.layers[0].texture, set.layers[1].texture);
    EXPECT_EQ(wrap_of(shared.layers[0].texture), std::make_pair(GLint(GL_REPEAT), GLint(GL_REPEAT)));
    EXPECT_EQ(wrap_of(rt.render_targets[7]), edge);
    // Freeing the second set must leave the shared texture alive, since the first set is still
    // drawn with it below and has to show its blue.
    ife_free(shared);
    gl.BindTexture(GL_TEXTURE_2D, set.layers[1].texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);

    clear_to(0, 0, 0);
    ife_draw(set, 0);
    const auto left = test_read_pixels(W / 4, H / 2, 1, 1);
    const auto right = test_read_pixels(3 * W / 4, H / 2, 1, 1);
    // Limits and not exact values, because JPEG compression and colour conversion may shift the
    // colour slightly.
    EXPECT_LT(left[0], 16); // the JPEG's blue
    EXPECT_GT(left[2], 240);
    EXPECT_EQ(right[0], 255); // plain key red, not the file's green
    EXPECT_EQ(right[1], 0);
    ife_free(set);
    // The capture textures go again, so later sets find none.
    for (uint32_t& name : vxl_engine().capture_textures) {
        gl.DeleteTextures(1, &name);
        name = 0;
    }
    // These names are set back to 0 as well as deleted, as with the capture textures, so that
    // "GLOW" does not resolve to a dead texture later.
    gl.DeleteTextures(1, &vxl_engine().glow_texture);
    vxl_engine().glow_texture = 0;
}

TEST(IfeDriver, BlurSetsAndRenderTargetSlots) {
    start();
    RecordTextures recorded;
    const std::string dir = test_temp_folder("ife-driver");
    // The driver looks for its sets under "data", relative to the current folder, so that folder
    // is built inside the temporary one.
    test_run("mkdir -p '" + dir + "/data'");
    const std::string key = key_of("0 512 384 0");
    test_write_file(dir + "/data/h_blur.ife", one_layer("BUF0.JPG", 1, {key}));
    test_write_file(dir + "/data/h1_blur.ife", one_layer("BUF5.JPG", 1, {key}));
    test_write_file(dir + "/data/V_BLUR.IFE", one_layer("glow.png", 2, {key}));
    // A project loaded earlier leaves a scene in the projects' cache.
    ZepFile project_file;
    project_file.scene_paths = {"C:\\scenes\\city.vxl"};
    ASSERT_TRUE(zep_save(project_file, dir + "/data/p.zep"));
    // Both hooks report success without opening anything, so the project loads and fills the cache
    // although its scene file does not exist.
    const ZepLoadHooks no_loading = {
        [](_VXL_SCENE&, const std::string&, LoadError*) { return true; },
        [](ife_interface&, const std::string&, LoadError*) { return true; }};
    zep_set_load_hooks(&no_loading);
    static ZEP_Project project;
    ASSERT_TRUE(zep_load_project(project, dir + "/data/p.zep", nullptr));
    // The hooks are taken out again before the driver runs, so they cannot affect what it loads.
    zep_set_load_hooks(nullptr);
    ASSERT_EQ(zep_cache_count(), 1);

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    // The relative "data" paths are resolved from here. The earlier folder is restored right after
    // the call, because later steps and tests rely on it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Any value other than 0 would do; it lets the check below see that the loading counter was
    // reset.
    demo_loading.counter = 9;
    LogCapture log;
    demo_load_targets(800, 600);
    ASSERT_EQ(chdir(cwd), 0);

    for (int i = 0; i < RT_TARGET_COUNT; ++i) {
        EXPECT_EQ(ife.render_target_slots[i], rt.render_targets[i]) << i;
        EXPECT_TRUE(gl.IsTexture(rt.render_targets[i])) << i;
    }
    EXPECT_EQ(demo_assets.blur_h.layers[0].texture, rt.render_targets[0]);
    EXPECT_EQ(demo_assets.blur_h1.layers[0].texture, rt.render_targets[5]);
    // Only the vertical set names an ordinary file; the two horizontal ones use render targets.
    // "data/glow.png" shows that textures are looked for beside the sets.
    ASSERT_EQ(requests.loads.size(), 1u);
    EXPECT_EQ(requests.loads[0].first, "data/glow.png");
    // Blend 2 was written to V_BLUR.IFE alone, so the file was found although the driver asks for
    // "data\v_blur.ife", with other case and a backslash.
    EXPECT_EQ(demo_assets.blur_v.layers[0].blend, 2);
    EXPECT_EQ(demo_loading.counter, 0);
    // The project loaded above had put one scene in the cache; loading the targets must empty it.
    EXPECT_EQ(zep_cache_count(), 0);
    // 800 / 1024 = 0.78125.
    EXPECT_FLOAT_EQ(rt.rt_scale_x, 0.78125f);
    EXPECT_NE(log.text().find("[ife] load: data\\h_blur.ife\n[ife] load: data\\h1_blur.ife\n"
                              "[ife] load: data\\v_blur.ife\n"),
              std::string::npos);
}

TEST(ShaderProgram, CompileErrorsAreLoggedAndGoodProgramsDraw) {
    start();
    // The entry points are looked up at run time, so the test stops here with a clear failure if
    // the context lacks shader objects.
    ASSERT_TRUE(gl.CreateProgramObjectARB);
    const std::string dir = test_temp_folder("shader");
    test_write_file(dir + "/plain.vert", "void main() { gl_Position = gl_Vertex; }\n");
    test_write_file(dir + "/green.frag",
                    "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    test_write_file(dir + "/broken.frag", "void main() { gl_FragColor = vec4(0.0, 1.0; }\n");

    uint32_t vs = 0, fs = 0, program = 0;
    {
        LogCapture log;
        // A source that does not compile still counts as loaded: the result is true, the objects
        // exist and the log carries the errors. False is kept for a file that cannot be read.
        EXPECT_TRUE(shader_program_load(dir + "/plain.vert", dir + "/broken.frag", vs, fs, program, nullptr));
        const std::string text = log.text();
        const std::string head = "[gl] shader compile failed: " + dir + "/broken.frag: ";
        ASSERT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_GT(text.find('\n'), head.size()) << "the driver's message follows: " << text;
        EXPECT_NE(text.find("[gl] shader link failed: "), std::string::npos) << text;
        EXPECT_NE(program, 0u);
        // Starts at the opposite of the expected value, so a query that wrote nothing could not
        // pass.
        GLint compiled = 1;
        gl.GetObjectParameterivARB(fs, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
        EXPECT_EQ(compiled, 0);
    }

    LogCapture log;
    EXPECT_TRUE(shader_program_load(dir + "/plain.vert", dir + "/green.frag", vs, fs, program, nullptr));
    EXPECT_EQ(log.text(), "");
    ASSERT_NE(program, 0u);
    GLint linked = 0;
    gl.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    EXPECT_EQ(linked, 1);
    clear_to(0, 0, 0);
    gl.UseProgramObjectARB(program);
    // The vertex shader passes positions through unchanged, so -1 to 1 covers the viewport
    // whatever the matrices hold.
    gl.Begin(GL_QUADS);
    gl.Vertex2f(-1, -1);
    gl.Vertex2f(1, -1);
    gl.Vertex2f(1, 1);
    gl.Vertex2f(-1, 1);
    gl.End();
    // Back to fixed-function drawing; otherwise every later draw in the shared context would come
    // out green.
    gl.UseProgramObjectARB(0);
    const auto px = test_read_pixels(W / 2, H / 2, 1, 1);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
}

TEST(ShaderProgram, SourceSizeLimitAndMissingFile) {
    start();
    const std::string dir = test_temp_folder("shader-size");
    const std::string body = "void main() { gl_FragColor = vec4(1.0); }\n";
    // The 3 stands for the two slashes and the final newline, which brings the text to exactly
    // 65535 bytes, the largest size accepted.
    const std::string fits = body + "//" + std::string(65535 - body.size() - 3, 'x') + "\n";
    ASSERT_EQ(fits.size(), 65535u);
    test_write_file(dir + "/plain.vert", "void main() { gl_Position = gl_Vertex; }\n");
    test_write_file(dir + "/fits.frag", fits);
    // One byte more makes 65536, the first size refused.
    test_write_file(dir + "/large.frag", fits + " ");

    uint32_t vs = 0, fs = 0, program = 0;
    {
        LogCapture log;
        EXPECT_TRUE(shader_program_load(dir + "/plain.vert", dir + "/fits.frag", vs, fs, program, nullptr));
        EXPECT_EQ(log.text(), "");
        GLint linked = 0;
        gl.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
        EXPECT_EQ(linked, 1);
    }
    {
        LogCapture log;
        // Too large a source is not a load failure either: the result is true, but the log has the
        // reason and all three names are 0, with the vertex shader not kept.
        EXPECT_TRUE(shader_program_load(dir + "/plain.vert", dir + "/large.frag", vs, fs, program, nullptr));
        EXPECT_EQ(log.text(),
                  "[gl] shader source too large (65536 bytes or more, at most 65535): " + dir +
                      "/large.frag\n");
        EXPECT_EQ(program, 0u);
        EXPECT_EQ(vs, 0u);
        EXPECT_EQ(fs, 0u);
    }
    // A missing source: reported, nothing made; the shell ends the run with it.
    for (const auto& [vertex, fragment, missing] :
         {std::tuple{"/plain.vert", "/none.frag", "/none.frag"}, std::tuple{"/none.vert", "/fits.frag", "/none.vert"},
          std::tuple{"/none.vert", "/none.frag", "/none.frag"}}) {
        LogCapture log;
        LoadError error;
        // A leftover value that must be overwritten, which shows that the names are set to 0 on
        // this path as well.
        vs = fs = program = 7;
        EXPECT_FALSE(shader_program_load(dir + vertex, dir + fragment, vs, fs, program, &error));
        EXPECT_EQ(error.code, 2);
        // When both files are missing the fragment shader is the one reported, so a caller learns
        // of one file at a time.
        EXPECT_EQ(error.file, dir + missing);
        EXPECT_EQ(program, 0u);
        EXPECT_EQ(vs, 0u);
        EXPECT_EQ(fs, 0u);
        // A missing file is handed back in the error and not logged here; the shell prints it when
        // it ends the run.
        EXPECT_EQ(log.text(), "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(exit_code_of([&] { demo_file_error(error); }), 2);
        // The report, then the line that says the file was not found and where.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Runtime error 2\n" + dir + missing + "\nvantry: " + dir + missing +
                      " not found (looked for as " + dir + missing + ")\n");
    }
}
