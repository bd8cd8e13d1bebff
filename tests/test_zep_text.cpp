// Operator parameter records and project text: every record gives back the
// 32 bytes it was decoded from; fields sit at the bytes the evaluator reads;
// every default project and arbitrary project files survive project text
// and back byte for byte (through the functions and through vantry-tool);
// each kind of mistake in hand-written text is reported with file, line,
// column and what was expected.
#include "support.h"

#include "runtime/runtime.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Sends parameter bytes and whole project files through opposite conversions and compares the
// result with the start, first for single 32-byte records, then for project text. Expected bytes,
// messages and table rows are written out by hand, so a reader and a writer that share a mistake
// still fail. Several tests run the staged vantry-tool on files in a temporary folder and compare
// its output with that of the functions. The last group takes zep_kinds() as the centre and checks
// the evaluator's records, project text, tool help and reference document against it, so a new
// kind has to appear in all of them.
const int32_t all_kinds[] = {ZEP_OP_VIEWPORT,
                             ZEP_OP_OBJECT_ROTATE,
                             ZEP_OP_FIELD_OF_VIEW,
                             ZEP_OP_CLEAR,
                             ZEP_OP_SCENE,
                             ZEP_OP_LAYERS,
                             ZEP_OP_NOISE,
                             ZEP_OP_TARGET_QUAD,
                             ZEP_OP_SHADER_PASS_A,
                             ZEP_OP_SHADER_PASS_B,
                             ZEP_OP_LAYER_BLUR,
                             ZEP_OP_GRAB,
                             ZEP_OP_RING,
                             0,
                             55,
                             -7};

// A record of type P decoded from `bytes` and encoded again.
template <typename P> ZepParamBytes again(const ZepParamBytes& bytes) {
    // Decoding splits the bytes between named fields and `rest`, and encoding merges them again.
    // Equality therefore fails if a byte is kept by neither, or if a field tidies its value, for
    // example by turning a flag byte of 2 into 1.
    return zep_param_bytes(zep_params<P>(bytes.data()));
}

// Every record type on one byte pattern.
void expect_records_keep(const ZepParamBytes& b, const std::string& what) {
    EXPECT_EQ(again<ZepViewportParams>(b), b) << what;
    EXPECT_EQ(again<ZepRotateParams>(b), b) << what;
    EXPECT_EQ(again<ZepClearParams>(b), b) << what;
    EXPECT_EQ(again<ZepSceneParams>(b), b) << what;
    EXPECT_EQ(again<ZepTargetQuadParams>(b), b) << what;
    EXPECT_EQ(again<ZepShaderPassParams>(b), b) << what;
    EXPECT_EQ(again<ZepLayerBlurParams>(b), b) << what;
    EXPECT_EQ(again<ZepGrabParams>(b), b) << what;
    // This record has no named fields, so all 32 bytes have to travel through `rest`.
    EXPECT_EQ(again<ZepNoParams>(b), b) << what;
}

// File contents arrive as a string of char, while the encoder gives uint8_t. Both sides need one
// type before they can be compared byte for byte.
std::vector<uint8_t> bytes_of(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Project file -> text -> project file.
std::vector<uint8_t> through_text(const std::vector<uint8_t>& bytes, std::string* text = nullptr) {
    ZepFile f;
    std::string problem;
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed step is
    // recorded and the function goes on. The caller's comparison then runs on whatever was
    // decoded.
    EXPECT_TRUE(zep_decode(bytes.data(), bytes.size(), f, problem)) << problem;
    const std::string written = zep_text_write(f);
    // The text is handed out before it is read back, so a caller can print it even when the
    // reading fails.
    if (text) *text = written;
    ZepFile g;
    LoadError error;
    EXPECT_TRUE(zep_text_read(written, "written.zept", g, &error)) << error.message() << "\n"
                                                                   << written;
    return zep_encode(g);
}

std::string tool() {
    return test_stage_folder() + "/vantry-tool";
}

std::string source_folder() {
    const char* s = std::getenv("VANTRY_SOURCE");
    // Building a std::string from a null pointer is undefined, so an unset variable is turned into
    // an empty string first.
    return s ? s : "";
}

} // namespace

TEST(ZepParams, EveryBytePatternSurvivesEveryRecord) {
    // The fixed seed makes each run produce the same patterns, so the round number in a failure
    // message is enough to reproduce it.
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round) {
        ZepParamBytes b;
        for (uint8_t& x : b)
            x = static_cast<uint8_t>(random());
        expect_records_keep(b, "random pattern " + std::to_string(round));
    }
    // Every value of every byte, alone.
    for (size_t at = 0; at < ZEP_PARAM_SIZE; ++at)
        for (int v = 1; v < 256; ++v) {
            // The braces clear the other 31 bytes, so a failure points at one byte and one value.
            // The loop starts at 1 because 0 would repeat the all-zero record for each position,
            // leaving 32 * 255 = 8160 patterns.
            ZepParamBytes b{};
            b[at] = static_cast<uint8_t>(v);
            expect_records_keep(b, "byte " + std::to_string(at) + " = " + std::to_string(v));
        }
}

TEST(ZepParams, FieldsSitWhereTheEvaluatorReadsThem) {
    // Two-byte fields are stored low byte first: 1024 is 0x0400 and becomes 0, 4; 576 is 0x0240
    // and becomes 64, 2; object 0x0109 becomes 9, 1. Changing a field's order or width breaks
    // these rows even when the round trip above still passes.
    const struct {
        const char* what;
        ZepParamBytes bytes;
        std::vector<uint8_t> want; // the first bytes; the rest are 0
    } cases[] = {
        {"clear",
         zep_param_bytes(ZepClearParams{
             .rgb = {10, 12, 22}, .colour = 1, .depth = 1, .accum = 0, .stencil = 1}),
         {10, 12, 22, 1, 1, 0, 1}},
        {"viewport",
         zep_param_bytes(ZepViewportParams{.rect = {0, 96, 1024, 576}}),
         {0, 0, 96, 0, 0, 4, 64, 2}},
        {"rotate",
         zep_param_bytes(ZepRotateParams{.object = 0x0109, .axis = 2, .all = 1}),
         {9, 1, 2, 1}},
        {"scene",
         zep_param_bytes(ZepSceneParams{.scattered = 1, .particles = 1, .shadows = 1}),
         {1, 1, 1}},
        {"target quad",
         zep_param_bytes(
             ZepTargetQuadParams{.tint = {90, 80, 70}, .source = 4, .blend = ZEP_BLEND_ADD}),
         {90, 80, 70, 4, 1}},
        {"shader pass", zep_param_bytes(ZepShaderPassParams{.source = 3}), {3}},
        {"layer blur", zep_param_bytes(ZepLayerBlurParams{.wide = 1}), {1}},
        {"grab",
         zep_param_bytes(ZepGrabParams{.rect = {16, 8, 512, 384}, .into = 5}),
         {16, 0, 8, 0, 0, 2, 128, 1, 5}},
    };
    for (const auto& c : cases) {
        // Starting from zeros makes the comparison cover all 32 bytes, so a record that writes
        // beyond its listed fields fails too.
        ZepParamBytes want{};
        std::copy(c.want.begin(), c.want.end(), want.begin());
        EXPECT_EQ(c.bytes, want) << c.what;
    }
    // What lies outside the fields stays in `rest`, and nothing else does.
    ZepParamBytes b{};
    // Byte 3 tells the two records apart. A scene's fields end at byte 2, so the 7 goes to
    // rest[3]; a clear has its colour flag there, so rest[3] stays 0. `rest` is indexed by the
    // byte's place in the parameters, not by its distance from the last field.
    b[3] = 7, b[7] = 9, b[31] = 1;
    const ZepSceneParams scene = zep_params<ZepSceneParams>(b.data());
    EXPECT_EQ(scene.rest[3], 7);
    EXPECT_EQ(scene.rest[31], 1);
    const ZepClearParams clear = zep_params<ZepClearParams>(b.data());
    EXPECT_EQ(clear.colour, 7);
    EXPECT_EQ(clear.rest[3], 0);
    EXPECT_EQ(clear.rest[7], 9);
}

TEST(ZepText, ParamLinesNameTheFieldsAndShowTheRestRaw) {
    // A value that a field has no word for is written as `raw`, followed by its byte position and
    // value: mask byte 3 holding 2 gives `raw 3 2`, and blend 9 gives `raw 4 9`. Flags at zero are
    // left out, but a tint, a source or an axis is written even when zero. A rotation with `all`
    // set drops its object line. Neighbouring raw bytes share one line, as in `raw 2 5 6` for
    // bytes 2 and 3.
    const struct {
        int32_t kind;
        std::vector<uint8_t> bytes;
        std::vector<std::string> want;
    } cases[] = {
        {ZEP_OP_CLEAR, {10, 12, 22, 1, 1, 0, 1}, {"colour 10 12 22", "mask colour depth stencil"}},
        {ZEP_OP_CLEAR, {0, 0, 0, 2, 1}, {"colour 0 0 0", "mask depth", "raw 3 2"}},
        {ZEP_OP_SCENE, {0, 1, 1}, {"particles", "shadows"}},
        {ZEP_OP_SCENE, {}, {}},
        {ZEP_OP_TARGET_QUAD, {90, 80, 70, 4, 1}, {"tint 90 80 70", "source 4", "blend add"}},
        {ZEP_OP_TARGET_QUAD, {0, 0, 0, 0, 9}, {"tint 0 0 0", "source 0", "raw 4 9"}},
        {ZEP_OP_VIEWPORT, {0, 0, 96, 0, 0, 4, 64, 2}, {"rect 0 96 1024 576"}},
        {ZEP_OP_OBJECT_ROTATE, {7, 0, 0, 0}, {"object 7", "axis x"}},
        {ZEP_OP_OBJECT_ROTATE, {0, 0, 2, 1}, {"axis z", "all"}},
        {ZEP_OP_GRAB, {0, 0, 0, 0, 0, 4, 0, 3, 1}, {"rect 0 0 1024 768", "into 1"}},
        {ZEP_OP_LAYER_BLUR, {1}, {"wide"}},
        {ZEP_OP_SHADER_PASS_B, {3, 0, 5, 6}, {"source 3", "raw 2 5 6"}},
        {ZEP_OP_NOISE, {0, 1}, {"raw 1 1"}},
    };
    for (const auto& c : cases) {
        // Bytes that a case does not list are zero, and zero bytes outside the fields must add no
        // raw line.
        uint8_t p[32] = {};
        std::copy(c.bytes.begin(), c.bytes.end(), p);
        EXPECT_EQ(zep_param_lines(c.kind, p), c.want) << c.kind;
    }
}

TEST(ZepText, EveryDefaultProjectSurvivesTextAndBack) {
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "part" + std::to_string(i);
        const std::string staged = test_stage_folder() + "/data/" + name + ".zep";
        const std::vector<uint8_t> bytes = bytes_of(test_read_file(staged));
        // A file of header size or less holds no path and no operator, so a matching round trip
        // would prove very little. The test stops here instead.
        ASSERT_GT(bytes.size(), ZEP_HEADER_SIZE) << staged;
        // The bytes are compared, not the decoded values, so padding and the tails of fixed-size
        // strings count as well.
        EXPECT_EQ(through_text(bytes), bytes) << name;

        // The staged file is the repository's text compiled.
        const std::string text =
            test_read_file(source_folder() + "/content/projects/" + name + ".zept");
        // The text is compiled here in the test process and must equal the staged bytes. Editing a
        // .zept file without staging the project again makes this comparison fail.
        ZepFile f;
        LoadError error;
        ASSERT_TRUE(zep_text_read(text, name + ".zept", f, &error)) << error.message();
        EXPECT_EQ(zep_encode(f), bytes) << name;

        // And through the tool's two commands.
        const std::string dir = test_temp_folder("zep-text-" + name);
        std::string out;
        // The quotes keep each path a single shell argument even if the folder name contains
        // spaces. The text file written here is the input of the build command below, so the order
        // matters.
        ASSERT_EQ(test_run("'" + tool() + "' project-text '" + staged + "' -o '" + dir + "/p.zept'",
                           &out),
                  0)
            << out;
        ASSERT_EQ(
            test_run("'" + tool() + "' project-build '" + dir + "/p.zept' '" + dir + "/p.zep'",
                     &out),
            0)
            << out;
        EXPECT_EQ(bytes_of(test_read_file(dir + "/p.zep")), bytes) << name;
        // Without -o the text goes to standard output.
        ASSERT_EQ(test_run("'" + tool() + "' project-text '" + staged + "'", &out), 0) << out;
        // Equality with the file also means that the command prints nothing but the text on
        // standard output.
        EXPECT_EQ(out, test_read_file(dir + "/p.zept"));
    }
}

TEST(ZepText, ArbitraryProjectFilesSurviveTextAndBack) {
    std::mt19937 random(99);
    const auto byte = [&] { return static_cast<uint8_t>(random()); };
    // Appends a number low byte first, the order the project format uses: 0x01020304 is stored as
    // 4, 3, 2, 1.
    const auto i32 = [&](std::vector<uint8_t>& out, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    for (int round = 0; round < 200; ++round) {
        // Small counts, every other byte random: string lengths and their
        // tails, kinds, targets, parameters, keys words, key padding and
        // bytes after the last key.
        const uint32_t scenes = random() % 3, sets = random() % 3, ops = random() % 5;
        // The keys of all operators lie together after the last operator record, in operator
        // order. Each count has to be remembered until then.
        std::vector<uint32_t> key_counts;
        std::vector<uint8_t> b;
        // The 256-byte name and 16 reserved bytes come first, which puts the three counts at
        // offsets 272, 276 and 280 and ends the header at 284.
        for (int k = 0; k < 256 + 16; ++k)
            b.push_back(byte());
        i32(b, scenes), i32(b, sets), i32(b, ops);
        // Each path fills a 256-byte slot. Random content often puts bytes after the first zero,
        // which the text must carry although they are no part of the visible string.
        for (uint32_t k = 0; k < (scenes + sets) * 256; ++k)
            b.push_back(byte());
        for (uint32_t o = 0; o < ops; ++o) {
            // Odd rounds choose from all_kinds, so the named parameter lines are used often; its
            // last three codes have no row in the kinds table. Even rounds take any 32-bit number,
            // which almost never matches a kind and so tests the raw form.
            const int32_t kind =
                round % 2 ? all_kinds[random() % std::size(all_kinds)] : int32_t(random());
            i32(b, uint32_t(kind));
            // Target, 32 parameter bytes and one more word bring the key count to offset 44. With
            // the count itself and the 256-byte label the record is 4 + 40 + 4 + 256 = 304 bytes
            // long.
            for (int k = 0; k < 4 + 32 + 4; ++k)
                b.push_back(byte());
            key_counts.push_back(random() % 4);
            i32(b, key_counts.back());
            for (int k = 0; k < 256; ++k)
                b.push_back(byte());
        }
        // Every third round writes keys of zeros only, so both clean and filled key padding are
        // covered.
        for (uint32_t keys : key_counts)
            for (uint32_t k = 0; k < keys * ZEP_KEY_SIZE; ++k)
                b.push_back(round % 3 ? byte() : 0);
        // Up to 79 bytes follow the last key. The decoder must accept them and the text must keep
        // them, or the result comes out shorter than the input.
        const uint32_t trailing = random() % 80;
        for (uint32_t k = 0; k < trailing; ++k)
            b.push_back(byte());
        std::string text;
        // Stops at the first round that differs, because one project's text is already long to
        // read.
        ASSERT_EQ(through_text(b, &text), b) << "round " << round << "\n" << text;
    }
}

TEST(ZepText, AHandWrittenProjectCompiles) {
    // Shows what the reader accepts: comments on their own line or after a value, blank lines,
    // free indentation, parameters in another order than their bytes, and numbers in place of a
    // kind or curve word. A backslash in a path is an ordinary character, since escapes start with
    // %.
    const std::string text = "# a small part\n"
                             "project \"demo\"\n"
                             "scene \"C:\\work\\hall.vxl\"   # scene 0\n"
                             "layers \"overlay.ife\"\n"
                             "\n"
                             "operator clear \"clear all\"\n"
                             "    colour 10 12 22\n"
                             "    mask colour depth stencil\n"
                             "    key 0 1000 linear 1000 1000 1000\n"
                             "operator scene \"hall\"\n"
                             "  target 0\n"
                             "  shadows\n"
                             "  particles   # both flags\n"
                             "  key 0 500 smooth-ends 0 250 500\n"
                             "  key 501 1000 7 random 0 0\n"
                             "operator 4242 \"unknown kind\"\n"
                             "  raw 30 1 2\n";
    ZepFile f;
    LoadError error;
    ASSERT_TRUE(zep_text_read(text, "demo.zept", f, &error)) << error.message();
    EXPECT_EQ(f.name, "demo");
    EXPECT_EQ(f.scene_paths, std::vector<std::string>{"C:\\work\\hall.vxl"});
    EXPECT_EQ(f.interface_paths, std::vector<std::string>{"overlay.ife"});
    // The checks below index the operators, so a wrong count has to end the test here.
    ASSERT_EQ(f.operators.size(), 3u);
    const ZepClearParams clear = zep_params<ZepClearParams>(f.operators[0].params);
    EXPECT_EQ(f.operators[0].kind, ZEP_OP_CLEAR);
    EXPECT_EQ(f.operators[0].label, "clear all");
    EXPECT_EQ(std::vector<int>(clear.rgb, clear.rgb + 3), (std::vector<int>{10, 12, 22}));
    // Gives each flag its own bit, so one comparison covers all four: colour 1, depth 2 and
    // stencil 8 make 11. A stray accum would make it 15.
    EXPECT_EQ(clear.colour + clear.depth * 2 + clear.accum * 4 + clear.stencil * 8, 1 + 2 + 8);
    const ZepSceneParams scene = zep_params<ZepSceneParams>(f.operators[1].params);
    EXPECT_EQ(scene.shadows, 1);
    EXPECT_EQ(scene.particles, 1);
    EXPECT_EQ(scene.scattered, 0);
    ASSERT_EQ(f.operators[1].keys.size(), 2u);
    const ZEP_Key& k = f.operators[1].keys[1];
    EXPECT_EQ(k.start, 501);
    EXPECT_EQ(k.curve, 7);
    EXPECT_EQ(k.from_value, ZEP_RANDOM_MARK);
    EXPECT_EQ(f.operators[1].keys[0].curve, ZEP_CURVE_SMOOTH_ENDS);
    // A number without a row in the kinds table is still accepted as a kind, and its parameters
    // can be given as raw bytes.
    EXPECT_EQ(f.operators[2].kind, 4242);
    // `raw 30 1 2` fills bytes 30 and 31, exactly up to the end of the parameters. The mistake
    // table below holds the next case, `raw 31 1 2`, which runs over.
    EXPECT_EQ(f.operators[2].params[30], 1);
    EXPECT_EQ(f.operators[2].params[31], 2);
}

// The start value -303 is the format's mark for a random value: the word
// `random` and the number -303 read as the same key, which is written back
// with the word; no other value has a meaning of its own.
TEST(ZepText, TheStartValueMinus303IsRandom) {
    // The neighbours -302 and -304 and the positive 303 show that exactly one number is special,
    // not a range or a magnitude.
    const struct {
        const char* from;
        int32_t value;
        const char* written;
    } cases[] = {
        {"random", ZEP_RANDOM_MARK, "random"},
        {"-303", ZEP_RANDOM_MARK, "random"},
        {"-302", -302, "-302"},
        {"-304", -304, "-304"},
        {"303", 303, "303"},
    };
    for (const auto& c : cases) {
        ZepFile f;
        LoadError error;
        ASSERT_TRUE(zep_text_read(std::string("operator noise \"n\"\n  key 0 1000 linear ") +
                                      c.from + " 5 5\n",
                                  "r.zept", f, &error))
            << c.from << ": " << error.message();
        const ZEP_Key& k = f.operators[0].keys[0];
        EXPECT_EQ(k.from_value, c.value) << c.from;
        // Writing the key back gives the word for both spellings, so text that used -303 changes
        // its look but not its meaning.
        EXPECT_EQ(zep_key_line(k), std::string("key 0 1000 linear ") + c.written + " 5 5")
            << c.from;
    }
}

TEST(ZepText, EachKindOfMistakeNamesFileLineAndColumn) {
    const std::string head = "project \"p\"\noperator clear \"c\"\n"; // lines 1 and 2
    const struct {
        const char* what;
        std::string text;
        // Both count from 1, and indentation counts towards the column. In `  mask colour depht`
        // the bad word starts at column 15. A missing field is reported just past the end: `
        // colour 10 12` has 14 characters, so column 15. An unterminated string is reported at its
        // opening quote, a bad escape at its %.
        int line, column;
        // Only part of the message is compared, so lists of words can grow at the end without
        // changing these rows.
        const char* detail; // a part of the message
    } cases[] = {
        {"unknown operator kind", "operator blur \"x\"\n", 1, 10,
         "unknown operator kind 'blur': expected one of"},
        {"unknown parameter word", head + "  shadows\n", 3, 3,
         "unknown parameter 'shadows' for a clear operator: expected one of colour, mask,"},
        {"unknown word in a list", head + "  mask colour depht\n", 3, 15,
         "unknown buffer 'depht': expected colour, depth, accum or stencil"},
        {"unknown choice", "operator target-quad \"q\"\n  blend over\n", 2, 9,
         "unknown blend mode 'over': expected off, add, colour, keep, or a number"},
        {"bad number", head + "  colour 10 300 0\n", 3, 13,
         "bad number '300': expected the green byte from 0 to 255"},
        {"not a number", head + "  key 0 1o00 linear 1 2 3\n", 3, 9,
         "bad number '1o00': expected the end time"},
        {"missing field", head + "  colour 10 12\n", 3, 15,
         "missing field: expected the blue byte"},
        {"key line too short", head + "  key 0 1000 linear 1 2\n", 3, 24,
         "missing field: expected the end value"},
        {"key line with an unknown curve", head + "  key 0 1000 wobbly 1 2 3\n", 3, 14,
         "unknown curve 'wobbly': expected linear, settle-mid, smooth-ends, or a number"},
        {"key line too long", head + "  key 0 1000 linear 1 2 3 4\n", 3, 27,
         "unexpected '4': expected the end of the line"},
        {"key value out of range", head + "  key 0 3000000000 linear 1 2 3\n", 3, 9,
         "bad number '3000000000': expected the end time from -2147483648 to 2147483647"},
        {"start value out of range", head + "  key 0 1000 linear 99999999999999999999999 2 3\n", 3,
         21,
         "bad number '99999999999999999999999': expected the start value (or random) from "
         "-2147483648 to 2147483647; random is the start value -303, a new number from 0 to 999 "
         "every frame"},
        {"start value with an exponent", head + "  key 0 1000 linear 1e309 2 3\n", 3, 21,
         "bad number '1e309': expected the start value (or random) from -2147483648 to "
         "2147483647; random is the start value -303"},
        {"middle value with a sign", head + "  key 0 1000 linear 1 +2 3\n", 3, 23,
         "bad number '+2': expected the middle value from -2147483648 to 2147483647"},
        {"unterminated string", "project \"title\n", 1, 9,
         "unterminated string: expected a closing '\"'"},
        {"bad escape", "project \"a%4\"\n", 1, 11,
         "bad escape in a string: expected % and two hex digits"},
        {"string where a word belongs", "project title\n", 1, 9,
         "expected the project name in quotes, found 'title'"},
        {"string too long", "scene \"" + std::string(256, 'a') + "\"\n", 1, 7,
         "is 256 bytes long: at most 255 fit"},
        {"line before any operator", "\n# nothing yet\n  colour 1 2 3\n", 3, 3,
         "unknown line 'colour': expected project, reserved, scene, layers, operator or trailing"},
        {"header after an operator", head + "scene \"late.vxl\"\n", 3, 1,
         "'scene' after an operator: the project, its scenes and layer sets come first"},
        {"raw past the parameters", head + "  raw 31 1 2\n", 3, 12,
         "raw bytes run past parameter byte 31"},
        {"raw without bytes", head + "  raw 4\n", 3, 8, "missing field: expected a byte"},
    };
    for (const auto& c : cases) {
        ZepFile f;
        LoadError error;
        ASSERT_FALSE(zep_text_read(c.text, "hand.zept", f, &error)) << c.what;
        EXPECT_EQ(error.file, "hand.zept") << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message();
        EXPECT_EQ(error.column, c.column) << c.what << ": " << error.message();
        EXPECT_NE(error.detail.find(c.detail), std::string::npos)
            << c.what << ": " << error.message();
        EXPECT_NE(error.code, 0) << c.what;
        // Many cases have a valid operator line before the mistake. A failed read must not leave
        // that operator behind in the caller's file.
        EXPECT_TRUE(f.operators.empty()) << c.what;
    }
}

TEST(ZepText, ToolReportsAMistakeAndWritesNothing) {
    const std::string dir = test_temp_folder("zep-text-tool");
    // The third line has 12 characters, so the missing blue byte is expected at column 13.
    test_write_file(dir + "/bad.zept", "project \"p\"\noperator clear \"c\"\n  colour 1 2\n");
    std::string out;
    EXPECT_EQ(
        test_run("'" + tool() + "' project-build '" + dir + "/bad.zept' '" + dir + "/bad.zep' 2>&1",
                 &out),
        1);
    EXPECT_NE(out.find(dir + "/bad.zept:3:13: missing field: expected the blue byte"),
              std::string::npos)
        << out;
    // `test -e` gives a non-zero exit code when the file is absent, which shows that the output is
    // not created before the text has been read successfully.
    EXPECT_NE(test_run("test -e '" + dir + "/bad.zep'"), 0);
    // A file that is no project is refused by project-text.
    test_write_file(dir + "/short.zep", "tiny");
    EXPECT_EQ(test_run("'" + tool() + "' project-text '" + dir + "/short.zep' 2>&1", &out), 1);
    EXPECT_NE(out.find("not a project file"), std::string::npos) << out;
    // Wrong use of the command gives exit code 2, while a file with bad content gives 1. Scripts
    // can tell the two apart.
    EXPECT_EQ(test_run("'" + tool() + "' project-build 2>&1", &out), 2);
}

// ---------------------------------------------------------------------------
// The kinds table.

namespace {

// The bytes a record's fields cover: those its `rest` does not keep.
template <typename P> ZepParamBytes covered_by_record() {
    // The filler must not be zero. A byte taken by a field shows as 0 in `rest`, and one that no
    // field takes stays 0xff; with zeros as input the two would look the same.
    ZepParamBytes ones;
    ones.fill(0xff);
    const P p = zep_params<P>(ones.data());
    ZepParamBytes covered{};
    // For a clear, rest[0] to rest[6] come out 0 and the others 0xff, so the result has seven ones
    // followed by 25 zeros.
    for (size_t i = 0; i < ZEP_PARAM_SIZE; ++i)
        covered[i] = p.rest[i] == 0 ? 1 : 0;
    return covered;
}

} // namespace

// What an editor panel reads of each kind: its word, what its target
// indexes and its named parameters with their types and places, written out
// here as the project format has them.
TEST(ZepKinds, EachKindListsItsWordTargetAndNamedParameters) {
    using enum ZepParamType;
    struct Field {
        std::string name;
        ZepParamType type;
        int offset, size;
    };
    // The rows are compared by position, so they must stand in code order like the table itself.
    // The mask shows how flags are sized: four words at offset 3 take four bytes, one for each
    // word.
    const struct {
        int32_t code;
        const char* name;
        ZepTarget target;
        std::vector<Field> fields;
    } cases[] = {
        {ZEP_OP_VIEWPORT, "viewport", ZepTarget::none, {{"rect", rect, 0, 8}}},
        {ZEP_OP_OBJECT_ROTATE,
         "rotate",
         ZepTarget::scene,
         {{"object", word, 0, 2}, {"axis", choice, 2, 1}, {"all", flag, 3, 1}}},
        {ZEP_OP_FIELD_OF_VIEW, "field-of-view", ZepTarget::scene, {}},
        {ZEP_OP_CLEAR, "clear", ZepTarget::none, {{"colour", colour, 0, 3}, {"mask", flags, 3, 4}}},
        {ZEP_OP_SCENE,
         "scene",
         ZepTarget::scene,
         {{"scattered", flag, 0, 1}, {"particles", flag, 1, 1}, {"shadows", flag, 2, 1}}},
        {ZEP_OP_LAYERS, "layers", ZepTarget::layer_set, {}},
        {ZEP_OP_NOISE, "noise", ZepTarget::none, {}},
        {ZEP_OP_TARGET_QUAD,
         "target-quad",
         ZepTarget::none,
         {{"tint", colour, 0, 3}, {"source", byte, 3, 1}, {"blend", choice, 4, 1}}},
        {ZEP_OP_SHADER_PASS_A, "shader-a", ZepTarget::none, {{"source", byte, 0, 1}}},
        {ZEP_OP_SHADER_PASS_B, "shader-b", ZepTarget::none, {{"source", byte, 0, 1}}},
        {ZEP_OP_LAYER_BLUR, "layer-blur", ZepTarget::none, {{"wide", flag, 0, 1}}},
        {ZEP_OP_GRAB, "grab", ZepTarget::none, {{"rect", rect, 0, 8}, {"into", byte, 8, 1}}},
        {ZEP_OP_RING, "ring", ZepTarget::none, {}},
    };
    // Both lists are indexed together below, so a difference in length must stop the test before
    // either is read past its end.
    ASSERT_EQ(zep_kinds().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const ZepKind& k = zep_kinds()[i];
        EXPECT_EQ(k.code, c.code) << "row " << i << ": the rows are in code order";
        EXPECT_STREQ(k.name, c.name) << c.code;
        EXPECT_EQ(k.target, c.target) << c.name;
        EXPECT_NE(k.evaluate, nullptr) << c.name;
        // The pointer is tested before its first character is read, so a missing description fails
        // the check instead of crashing the test.
        EXPECT_TRUE(k.description && *k.description) << c.name;
        // The parameter count is asserted for the same reason: the loop below uses one index for
        // both lists.
        ASSERT_EQ(k.params.size(), c.fields.size()) << c.name;
        for (size_t f = 0; f < c.fields.size(); ++f) {
            EXPECT_EQ(k.params[f].name, c.fields[f].name) << c.name;
            EXPECT_EQ(k.params[f].type, c.fields[f].type) << c.name << " " << c.fields[f].name;
            EXPECT_EQ(k.params[f].offset, c.fields[f].offset) << c.name << " " << c.fields[f].name;
            EXPECT_EQ(k.params[f].size, c.fields[f].size) << c.name << " " << c.fields[f].name;
        }
    }
}

// Codes and words find their rows and nothing else does; the tool's old
// words are no kind's.
TEST(ZepKinds, CodesAndWordsFindTheirRows) {
    std::set<int32_t> codes;
    std::set<std::string> names;
    for (const ZepKind& k : zep_kinds()) {
        // Inserting into a set reports false for a value it already holds, which is how a repeated
        // code or word is caught.
        EXPECT_TRUE(codes.insert(k.code).second) << k.code;
        EXPECT_TRUE(names.insert(k.name).second) << k.name;
        // Addresses are compared, so the lookup has to return the table's own row and not an equal
        // one kept elsewhere.
        EXPECT_EQ(zep_kind(k.code), &k) << k.name;
        EXPECT_EQ(zep_kind_named(k.name), &k) << k.name;
    }
    for (const int32_t code :
         {0, -1, 2, 55, 999, 1003, 2000, 4001, 4095, 4096, INT32_MAX, INT32_MIN})
        EXPECT_EQ(zep_kind(code), nullptr) << code;
    // The last two words show that matching is exact: a capital letter or a trailing space is
    // enough to miss.
    for (const char* word :
         {"", "object-rotate", "shader-pass-a", "shader-pass-b", "Clear", "clear "})
        EXPECT_EQ(zep_kind_named(word), nullptr) << word;
}

// A kind's fields lie inside the 32 bytes without overlapping, carry their
// words where they need them, name a flag of their own kind when another
// field leaves them unread, and cover exactly the bytes that the
// evaluator's record of the kind reads.
TEST(ZepKinds, FieldsCoverTheBytesOfTheEvaluatorsRecord) {
    // Maps each code to a function that works out its record's bytes. Kinds without parameters
    // share ZepNoParams, and the two shader passes share one record. A new kind needs an entry
    // here, or the assertion in the loop stops the test and names it.
    const std::map<int32_t, ZepParamBytes (*)()> records = {
        {ZEP_OP_VIEWPORT, covered_by_record<ZepViewportParams>},
        {ZEP_OP_OBJECT_ROTATE, covered_by_record<ZepRotateParams>},
        {ZEP_OP_FIELD_OF_VIEW, covered_by_record<ZepNoParams>},
        {ZEP_OP_CLEAR, covered_by_record<ZepClearParams>},
        {ZEP_OP_SCENE, covered_by_record<ZepSceneParams>},
        {ZEP_OP_LAYERS, covered_by_record<ZepNoParams>},
        {ZEP_OP_NOISE, covered_by_record<ZepNoParams>},
        {ZEP_OP_TARGET_QUAD, covered_by_record<ZepTargetQuadParams>},
        {ZEP_OP_SHADER_PASS_A, covered_by_record<ZepShaderPassParams>},
        {ZEP_OP_SHADER_PASS_B, covered_by_record<ZepShaderPassParams>},
        {ZEP_OP_LAYER_BLUR, covered_by_record<ZepLayerBlurParams>},
        {ZEP_OP_GRAB, covered_by_record<ZepGrabParams>},
        {ZEP_OP_RING, covered_by_record<ZepNoParams>},
    };
    for (const ZepKind& k : zep_kinds()) {
        ASSERT_EQ(records.count(k.code), 1u) << k.name << ": which record does it read?";
        ZepParamBytes by_fields{};
        std::set<std::string> names;
        for (const ZepParamField& f : k.params) {
            EXPECT_TRUE(names.insert(f.name).second) << k.name << " " << f.name;
            // Has to hold before the loop below, which writes to by_fields at these positions and
            // would otherwise run past its 32 bytes.
            ASSERT_LE(f.offset + f.size, ZEP_PARAM_SIZE) << k.name << " " << f.name;
            for (size_t i = f.offset; i < size_t(f.offset + f.size); ++i) {
                // Each field marks its bytes with 1, so a byte that is already marked belongs to
                // an earlier field too.
                EXPECT_EQ(by_fields[i], 0) << k.name << " " << f.name << " overlaps at " << i;
                by_fields[i] = 1;
            }
            const bool worded = f.type == ZepParamType::choice || f.type == ZepParamType::flags;
            // Choices and flags must have words, and the other types must have none.
            EXPECT_EQ(!f.words.empty(), worded) << k.name << " " << f.name;
            if (f.type == ZepParamType::flags) {
                // One byte is stored for each flag word, so the word count and the size in bytes
                // must agree. The clear mask has four of each.
                EXPECT_EQ(f.words.size(), f.size) << f.name;
            }
            EXPECT_TRUE(f.what && *f.what) << k.name << " " << f.name;
            if (f.unused_when) {
                const auto flag =
                    std::find_if(k.params.begin(), k.params.end(), [&](const ZepParamField& g) {
                        // The name alone is not enough: the field it refers to must also be of
                        // type flag and belong to the same kind.
                        return std::string(g.name) == f.unused_when && g.type == ZepParamType::flag;
                    });
                EXPECT_NE(flag, k.params.end()) << k.name << " " << f.name << ": " << f.unused_when;
            }
        }
        // Equality works in both directions. It fails if the evaluator's record reads a byte that
        // no field describes, and also if a field describes a byte that the record leaves in
        // `rest`.
        EXPECT_EQ(by_fields, records.at(k.code)()) << k.name;
    }
}

// A panel that edits a parameter through the table alone (its type and
// offset) changes what the evaluator's record reads and what project text
// writes: the tint of a target quad, a colour, and its blend choice.
TEST(ZepKinds, AParameterEditedThroughTheTableReachesRecordAndText) {
    const ZepKind* quad = zep_kind(ZEP_OP_TARGET_QUAD);
    ASSERT_NE(quad, nullptr);
    uint8_t params[ZEP_PARAM_SIZE] = {};
    // Goes by type and offset alone, never by parameter name, as a general panel would. That works
    // here because a target quad has exactly one field of each of the three types.
    for (const ZepParamField& f : quad->params) {
        if (f.type == ZepParamType::colour) {
            params[f.offset] = 200, params[f.offset + 1] = 100, params[f.offset + 2] = 50;
        } else if (f.type == ZepParamType::choice) {
            const auto add = std::find(f.words.begin(), f.words.end(), std::string_view("add"));
            ASSERT_NE(add, f.words.end());
            // A choice is stored as the position of its word in the list, so reordering the words
            // would change what existing files mean.
            params[f.offset] = static_cast<uint8_t>(add - f.words.begin());
        } else if (f.type == ZepParamType::byte) {
            params[f.offset] = 6;
        }
    }
    // The record is decoded from the edited bytes only now, so it sees all three edits together.
    const ZepTargetQuadParams p = zep_params<ZepTargetQuadParams>(params);
    EXPECT_EQ(std::vector<int>(p.tint, p.tint + 3), (std::vector<int>{200, 100, 50}));
    EXPECT_EQ(p.blend, ZEP_BLEND_ADD);
    EXPECT_EQ(p.source, 6);
    EXPECT_EQ(zep_param_lines(ZEP_OP_TARGET_QUAD, params),
              (std::vector<std::string>{"tint 200 100 50", "source 6", "blend add"}));
}

// Every kind is read from its word and written with it, and vantry-tool's
// info names each kind with the same word; a code without a row is written
// as its number and shown as no operation.
TEST(ZepKinds, ProjectTextAndToolInfoUseOneWordPerKind) {
    ZepFile f;
    f.name = "kinds";
    // Operators are added in table order, so operator i in the tool's output is row i of the
    // table. The checks below rely on that.
    for (const ZepKind& k : zep_kinds()) {
        ZepFile::Operator op;
        op.kind = k.code;
        op.label = std::string("a ") + k.name;
        f.operators.push_back(op);
    }
    ZepFile::Operator unknown;
    // Added last, so its index is the number of kinds, which is where the final check looks for
    // it.
    unknown.kind = 4242;
    f.operators.push_back(unknown);
    const std::string text = zep_text_write(f);

    const std::string dir = test_temp_folder("zep-kinds-words");
    ASSERT_TRUE(zep_save(f, dir + "/kinds.zep"));
    std::string info;
    ASSERT_EQ(test_run("'" + tool() + "' info --records '" + dir + "/kinds.zep'", &info), 0)
        << info;
    for (size_t i = 0; i < zep_kinds().size(); ++i) {
        const ZepKind& k = zep_kinds()[i];
        // The newlines at both ends make the match cover one whole line, so a longer word or extra
        // text after the label would not pass.
        EXPECT_NE(text.find("\noperator " + std::string(k.name) + " \"a " + k.name + "\"\n"),
                  std::string::npos)
            << k.name << "\n"
            << text;
        EXPECT_NE(info.find("operator " + std::to_string(i) + ": " + k.name + " (" +
                            std::to_string(k.code) + ")"),
                  std::string::npos)
            << k.name << "\n"
            << info;
        // One operator of the kind, from its word.
        ZepFile one;
        LoadError error;
        // A single operator line is a complete project text. The project line may be left out.
        ASSERT_TRUE(
            zep_text_read(std::string("operator ") + k.name + " \"x\"\n", "one.zept", one, &error))
            << error.message();
        ASSERT_EQ(one.operators.size(), 1u);
        EXPECT_EQ(one.operators[0].kind, k.code) << k.name;
    }
    // An operator without a label still gets its pair of quotes.
    EXPECT_NE(text.find("\noperator 4242 \"\"\n"), std::string::npos) << text;
    EXPECT_NE(info.find("operator " + std::to_string(zep_kinds().size()) + ": no operation (4242)"),
              std::string::npos)
        << info;
}

// The tool's help for project text lists every kind from the table: its
// word, its code, its line of description and its parameter lines.
TEST(ZepKinds, ToolHelpListsEveryKind) {
    for (const char* command : {"project-build", "project-text"}) {
        std::string help;
        ASSERT_EQ(test_run("'" + tool() + "' " + command + " --help", &help), 0) << help;
        for (const ZepKind& k : zep_kinds()) {
            // The newline, the two spaces and the space after the word tie the match to the start
            // of an entry, so the word is not found inside a description or as part of a longer
            // word.
            const size_t at = help.find("\n  " + std::string(k.name) + " ");
            ASSERT_NE(at, std::string::npos) << command << " " << k.name << "\n" << help;
            const size_t line_end = help.find('\n', at + 1); // the entry: two lines
            // `at` is the newline before the entry. The first search finds the end of its first
            // line and the second the end of its second, so text from the next kind cannot satisfy
            // the checks.
            const std::string entry = help.substr(at, help.find('\n', line_end + 1) - at);
            // The spaces around the code keep it from matching inside a longer number.
            EXPECT_NE(entry.find(" " + std::to_string(k.code) + " "), std::string::npos) << entry;
            EXPECT_NE(entry.find(k.description), std::string::npos) << entry;
            for (const ZepParamField& f : k.params)
                EXPECT_NE(entry.find(zep_param_syntax(f)), std::string::npos) << entry;
            if (k.target != ZepTarget::none) {
                EXPECT_NE(entry.find("target N"), std::string::npos) << entry;
            }
        }
    }
    const ZepKind* rotate = zep_kind(ZEP_OP_OBJECT_ROTATE);
    ASSERT_NE(rotate, nullptr);
    // These three pin the syntax for a choice, for flags and for a rectangle. The indexes rely on
    // the parameter order that the table test above checks.
    EXPECT_EQ(zep_param_syntax(rotate->params[1]), "axis x|y|z");
    EXPECT_EQ(zep_param_syntax(zep_kind(ZEP_OP_CLEAR)->params[1]),
              "mask colour depth accum stencil");
    EXPECT_EQ(zep_param_syntax(zep_kind(ZEP_OP_GRAB)->params[0]), "rect X Y W H");
}

// The reference's table of operator kinds (docs/reference.md, "Project
// text") lists exactly the kinds of the program's own table, each with its
// code, its target and every parameter line as project text writes it.
TEST(ZepKinds, TheReferenceTableMatchesTheKindsTable) {
    const char* source = std::getenv("VANTRY_SOURCE");
    // Stops the test when the variable is unset, before a string is built from the null pointer.
    ASSERT_NE(source, nullptr);
    const std::string reference = test_read_file(std::string(source) + "/docs/reference.md");
    const size_t section = reference.find("\n## Project text\n");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section heading, so a table with the same header earlier in the
    // document is not picked up.
    const size_t table = reference.find("\n| Kind | Code |", section);
    ASSERT_NE(table, std::string::npos);
    // A blank line ends the table, which keeps rows of later tables out of the count.
    const size_t table_end = reference.find("\n\n", table + 1);
    std::vector<std::string> rows;
    // Only rows whose first cell starts with a backquote are kinds, so the header row and the line
    // of dashes are passed over. Each row is stored without its surrounding newlines.
    for (size_t at = reference.find("\n| `", table); at != std::string::npos && at < table_end;
         at = reference.find("\n| `", at + 1))
        rows.push_back(reference.substr(at + 1, reference.find('\n', at + 1) - at - 1));
    ASSERT_EQ(rows.size(), zep_kinds().size()) << "one row per kind";
    for (const ZepKind& k : zep_kinds()) {
        // Holds the word and the code with their cell borders, so a row with the right word but a
        // wrong code is not found.
        const std::string head =
            "| `" + std::string(k.name) + "` | " + std::to_string(k.code) + " | ";
        // rfind with position 0 matches only at the start of the row, which makes it a prefix
        // test.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const std::string& r) { return r.rfind(head, 0) == 0; });
        ASSERT_NE(row, rows.end()) << head;
        if (k.target != ZepTarget::none) {
            EXPECT_NE(row->find(k.target == ZepTarget::scene ? "`target N` (scene)"
                                                             : "`target N` (layer set)"),
                      std::string::npos)
                << *row;
        }
        for (const ZepParamField& f : k.params) {
            std::string syntax = zep_param_syntax(f);
            // Turns `axis x|y|z` into `axis x\|y\|z`. After a replacement the bar stands one place
            // further on, so the search resumes two places on; from one place on it would find the
            // same bar again and never end.
            for (size_t bar = syntax.find('|'); bar != std::string::npos;
                 bar = syntax.find('|', bar + 2))
                syntax.replace(bar, 1, "\\|"); // a table cell's bar
            EXPECT_NE(row->find("`" + syntax + "`"), std::string::npos) << syntax << "\n" << *row;
        }
        // With neither a parameter nor a target there is nothing to list, and the row must say so
        // instead of leaving the cell blank.
        if (k.params.empty() && k.target == ZepTarget::none) {
            EXPECT_NE(row->find("| none |"), std::string::npos) << *row;
        }
    }
}
