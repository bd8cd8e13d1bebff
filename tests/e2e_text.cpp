// Titles and credits: `vantry-tool text` on a demo folder that `vantry-tool
// new` wrote, then the real player rendering it with --frames. Each picture
// is compared with the same frame of the folder without the text (a
// rendered run is exactly repeatable): the text changes the pixels of its
// box and no others, at the times it shows, faded where it fades, with its
// outline's colour, each line aligned in its box; a second and third text
// extend the same set. A font that is missing, damaged or lacks a glyph is
// a clear error with nothing written.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int W = 256, H = 192; // 4 layer units per pixel
constexpr int FROM_MS = 3000, TO_MS = 9000;

std::string tool() {
    return "'" + test_stage_folder() + "/vantry-tool'";
}

// The frames FROM_MS to TO_MS of the demo folder at one per second.
void render(const std::string& dir, const std::string& frames) {
    std::string log;
    ASSERT_EQ(test_run("cd / && '" + test_stage_folder() + "/vantry' --demo '" + dir +
                           "' --frames '" + frames + "' --fps 1 --from " + std::to_string(FROM_MS) +
                           " --to " + std::to_string(TO_MS) + " --size " + std::to_string(W) + "x" +
                           std::to_string(H),
                       &log),
              0)
        << log;
}

TestImage frame(const std::string& frames, int ms) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%08d.png", ms);
    TestImage image = test_read_png(frames + name);
    EXPECT_EQ(image.w, W) << name;
    return image;
}

// What a text changed in a frame against the frame without it.
struct Change {
    int count = 0;                                  // pixels that differ clearly
    int left = W, right = -1, top = H, bottom = -1; // their box
    long sum = 0;                                   // the differences added up
    int outside = 0;                                // changed pixels outside `band`
    int coloured = 0;                               // changed to the colour asked for
};

// The pixels of `with` that differ from `without`; rows [band_top,
// band_bottom) are where the text may be; `colour` tells the pixels of the
// colour looked for.
template <typename Colour>
Change change(const TestImage& without, const TestImage& with, int band_top, int band_bottom,
              Colour colour) {
    Change c;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t *a = without.at(x, y), *b = with.at(x, y);
            const int d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            if (d == 0) continue;
            c.sum += d;
            if (d < 48) continue;
            ++c.count;
            c.left = std::min(c.left, x), c.right = std::max(c.right, x);
            c.top = std::min(c.top, y), c.bottom = std::max(c.bottom, y);
            if (y < band_top || y >= band_bottom) ++c.outside;
            if (colour(b)) ++c.coloured;
        }
    return c;
}

// The folder a test works on: a copy of the starter written once.
class TextOnScreen : public ::testing::Test {
  protected:
    static std::string base, baseline;

    static void SetUpTestSuite() {
        base = test_temp_folder("text-starter") + "/starter";
        std::string out;
        ASSERT_EQ(test_run(tool() + " new '" + base + "'", &out), 0) << out;
        baseline = test_temp_folder("text-baseline");
        render(base, baseline);
    }
    static void TearDownTestSuite() { test_run("rm -rf '" + base + "/..' '" + baseline + "'"); }

    std::string dir, frames;
    void SetUp() override {
        ASSERT_FALSE(test_read_file(base + "/demo.manifest").empty());
        const std::string work = test_temp_folder("text-work");
        dir = work + "/demo";
        frames = work + "/frames";
        ASSERT_EQ(test_run("cp -a '" + base + "' '" + dir + "'"), 0);
    }

    int text(const std::string& args, std::string* out) {
        return test_run(tool() + " text " + args + " 2>&1", out);
    }
};
std::string TextOnScreen::base, TextOnScreen::baseline;

// Everything under a folder: each file's path and bytes.
std::string snapshot(const std::string& dir) {
    std::string listing;
    test_run("cd '" + dir + "' && find . -type f | sort | xargs md5sum", &listing);
    return listing;
}

} // namespace

// A title in the top band of the screen with a red outline, shown from
// 200 to 500 of the starter's time (0 to 1000 across its 12 seconds) with
// fades of 100: at 4 s (333) it shows whole, at 3 s (250) half faded in,
// at 5 s (417) fading out, from 6 s (500) on it is gone. --project added the set and its operator
// to the project text, changing nothing else, and built the project file.
TEST_F(TextOnScreen, ATitleShowsInItsBoxAtItsTimesWithItsOutline) {
    const std::string project_before = test_read_file(dir + "/data/starter.zept");
    std::string out;
    ASSERT_EQ(text("'" + dir +
                       "/data/title.ife' VANTRY --size 120 --box 0,560,1024,160 "
                       "--outline 8 --outline-colour 255,0,0 --from 200 --to 500 --fade 100 "
                       "--detail 1 --project '" +
                       dir + "/data/starter.zept'",
                   &out),
              0)
        << out;
    EXPECT_NE(out.find("added layer 1 to " + dir + "/data/title.ife"), std::string::npos) << out;
    EXPECT_NE(out.find("shown from 200 to 500 of the set's time"), std::string::npos) << out;

    // The project text: the set's line after the starter's, the operator last.
    std::string expected = project_before;
    const std::string set_line = "layers \"starter.ife\"  # layer set 0\n";
    ASSERT_NE(expected.find(set_line), std::string::npos);
    expected.insert(expected.find(set_line) + set_line.size(),
                    "layers \"title.ife\"  # layer set 1\n");
    expected +=
        "\noperator layers \"text title\"\n    target 1\n    key 0 1000 linear 0 500 1000\n";
    EXPECT_EQ(test_read_file(dir + "/data/starter.zept"), expected);
    std::string built;
    ASSERT_EQ(test_run(tool() + " project-text '" + dir + "/data/starter.zep'", &built), 0)
        << built;
    EXPECT_NE(built.find("operator layers \"text title\"\n    target 1\n"), std::string::npos)
        << built;

    render(dir, frames);
    // Units 560 to 720 up: rows 12 to 52 from the top.
    const auto red = [](const uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; };
    const auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    const Change whole = change(frame(baseline, 4000), frame(frames, 4000), 12, 52, white);
    const Change outline = change(frame(baseline, 4000), frame(frames, 4000), 12, 52, red);
    EXPECT_GT(whole.count, 800);
    EXPECT_EQ(whole.outside, 0) << "rows " << whole.top << " to " << whole.bottom;
    EXPECT_GT(whole.coloured, 200) << "white letters";
    EXPECT_GT(outline.coloured, 200) << "a red outline";
    EXPECT_NEAR((whole.left + whole.right) / 2.0, W / 2.0, 3) << "centred";
    const Change half = change(frame(baseline, 3000), frame(frames, 3000), 12, 52, white);
    EXPECT_EQ(half.outside, 0);
    EXPECT_GT(half.sum, whole.sum * 3 / 10) << "half faded in";
    EXPECT_LT(half.sum, whole.sum * 7 / 10) << "half faded in";
    // Fading out at 5 s (417), gone from 6 s (500) on.
    const Change fading = change(frame(baseline, 5000), frame(frames, 5000), 12, 52, white);
    EXPECT_GT(fading.sum, half.sum);
    EXPECT_LT(fading.sum, whole.sum);
    for (int ms : {6000, 7000, 8000, 9000})
        EXPECT_EQ(frame(frames, ms).rgb, frame(baseline, ms).rgb) << ms;
}

// Three texts in one set, the second and third extending it: each line
// aligned in its box as asked, the first text's lines kept as they were
// and the project drawing the set once.
TEST_F(TextOnScreen, TextsAlignInTheirBoxesAndLaterTextsExtendTheSet) {
    struct Row {
        const char* align;
        const char* box; // x 40 to 984: pixels 10 to 246
        int top, bottom; // its rows
    } rows[] = {{"left", "40,620,944,100", 12, 37},
                {"centre", "40,420,944,100", 62, 87},
                {"right", "40,220,944,100", 112, 137}};
    const std::string project = "'" + dir + "/data/starter.zept'";
    std::string first_set, project_after_first;
    for (size_t i = 0; i < std::size(rows); ++i) {
        std::string out;
        ASSERT_EQ(text("'" + dir +
                           "/data/credits.ife' Credits --size 64 --colour 0,255,0 --align " +
                           rows[i].align + " --box " + rows[i].box + " --project " + project,
                       &out),
                  0)
            << out;
        EXPECT_NE(out.find("added layer " + std::to_string(i + 1)), std::string::npos) << out;
        if (i == 0) {
            first_set = test_read_file(dir + "/data/credits.ife");
            project_after_first = test_read_file(dir + "/data/starter.zept");
        } else {
            EXPECT_NE(out.find("draws it already (layer set 1)"), std::string::npos) << out;
            EXPECT_EQ(test_read_file(dir + "/data/starter.zept"), project_after_first);
        }
    }
    // The set: the first text's lines with the count 3, then the others.
    std::string kept = first_set;
    ASSERT_NE(kept.find("\n1\n0\n"), std::string::npos) << kept;
    kept.replace(kept.find("\n1\n0\n"), 5, "\n3\n0\n");
    const std::string set = test_read_file(dir + "/data/credits.ife");
    EXPECT_EQ(set.substr(0, kept.size()), kept);
    for (const char* picture : {"credits-1.png", "credits-2.png", "credits-3.png"})
        EXPECT_NE(set.find(std::string("\n") + picture + "\n"), std::string::npos) << picture;

    render(dir, frames);
    const auto green = [](const uint8_t* p) { return p[1] > 200 && p[0] < 120 && p[2] < 120; };
    const TestImage without = frame(baseline, 4000), with = frame(frames, 4000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.align);
        // Only this row's changes: the other rows' pixels are left out.
        TestImage row = without;
        for (int y = r.top - 4; y < r.bottom + 4; ++y)
            for (int x = 0; x < W; ++x)
                std::copy_n(with.at(x, y), 3, const_cast<uint8_t*>(row.at(x, y)));
        const Change c = change(without, row, r.top - 4, r.bottom + 4, green);
        ASSERT_GT(c.coloured, 100);
        const std::string align = r.align;
        const double at = align == "left"    ? c.left
                          : align == "right" ? c.right
                                             : (c.left + c.right) / 2.0;
        EXPECT_NEAR(at, align == "left" ? 10 : align == "right" ? 245 : 128, 2);
        EXPECT_LT(c.right - c.left, 100) << "one word";
    }
    // Nothing changed outside the three rows.
    TestImage rest = with;
    for (const Row& r : rows)
        for (int y = r.top - 4; y < r.bottom + 4; ++y)
            for (int x = 0; x < W; ++x)
                std::copy_n(without.at(x, y), 3, const_cast<uint8_t*>(rest.at(x, y)));
    EXPECT_EQ(rest.rgb, without.rgb);
}

// A font that is missing, damaged or lacks a character, a text that does
// not fit its box, an output over an input and wrong usage: one clear
// line, the exit code, and the folder as it was.
TEST_F(TextOnScreen, FontsThatCannotDrawTheTextAreClearErrorsWithNothingWritten) {
    const std::string damaged = dir + "/../damaged.ttf";
    const std::string box =
        "larger than its box of 100 x 40: a smaller size, shorter lines or a larger box";
    test_write_file(
        damaged, test_read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").substr(0, 1000));
    const std::string set = "'" + dir + "/data/title.ife' ";
    struct Case {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {set + "Title --font /no/such/font.ttf", 1,
         "vantry-tool: text: cannot read the font /no/such/font.ttf: No such file or directory; "
         "nothing was written"},
        {set + "Title --font '" + damaged + "'", 1,
         "vantry-tool: text: " + damaged +
             ": not a TrueType or OpenType font, or a damaged one (FreeType: unknown file format, "
             "error 0x02); nothing was written"},
        {set + "'Title \xe4\xb8\xad' --project '" + dir + "/data/starter.zept'", 1,
         "vantry-tool: text: /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf: DejaVu Sans Book has "
         "no glyph for U+4E2D \xe4\xb8\xad (line 1); nothing was written (--font names a font "
         "that has them)"},
        {set + "Title --texture starter.png", 1,
         "vantry-tool: text: " + dir +
             "/textures/starter.png: the picture exists already: name "
             "another; nothing was written"},
        {set + "'A long title' --box 0,0,100,40", 1, "vantry-tool: text: the text is "},
        {"'" + dir + "/data/starter.ife' --lines '" + dir + "/data/starter.ife'", 2,
         "vantry-tool: text: " + dir + "/data/starter.ife would be written over " + dir +
             "/data/starter.ife, which the command reads"},
        {set + "Title --textures '" + dir + "/data' --texture title.ife", 1,
         "vantry-tool: text: " + dir +
             "/data/title.ife: the picture would be the layer set's own file; nothing was written"},
        {set + "Title --align middle", 2,
         "vantry-tool: text: --align takes left, centre or right, not 'middle'"},
        {set, 2, "vantry-tool: text: no line of text: LINE... or --lines FILE"},
    };
    const std::string before = snapshot(dir);
    ASSERT_FALSE(before.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(text(c.args, &out), c.code);
        EXPECT_EQ(out.substr(0, c.message.size()), c.message) << out;
        EXPECT_NE(
            out.find(c.code == 1 ? "; nothing was written" : "\nusage: vantry-tool text SET.ife"),
            std::string::npos)
            << out;
        if (c.message.ends_with("the text is ")) {
            EXPECT_NE(out.find(box), std::string::npos) << out;
        }
        EXPECT_EQ(snapshot(dir), before) << "nothing written";
    }
}
