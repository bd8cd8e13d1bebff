// The README's "Your first demo" and the guide's walk-through (docs/guide.md),
// run as a reader would run them: every shell block marked for them is
// taken from the text in order and run in a new folder with the build's
// programs on the PATH, headless (the offscreen video driver, the option
// word instead of the setup dialog, and the screenshot hook ending each
// windowed play after one picture). Then what the commands left behind is
// checked: the starter, the re-imported scene, the edited and compiled
// project text, the titles, the -debug frames, the looped frames and the captured
// video with its music.
#include "support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The shell blocks that follow a "<!-- test: NAME -->" line, in the text's order.
std::vector<std::string> marked_blocks(const std::string& text, const std::string& name) {
    const std::string marker = "<!-- test: " + name + " -->";
    std::vector<std::string> blocks;
    std::istringstream in(text);
    std::string line;
    bool marked = false, inside = false;
    std::string block;
    while (std::getline(in, line)) {
        if (inside) {
            if (line == "```") {
                blocks.push_back(block);
                block.clear();
                inside = false;
            } else {
                block += line + "\n";
            }
        } else if (marked) {
            EXPECT_EQ(line, "```sh") << "a marked block is a shell block right after its marker";
            inside = line == "```sh";
            marked = false;
        } else {
            marked = line == marker;
        }
    }
    EXPECT_FALSE(inside) << "the last marked block is not closed";
    return blocks;
}

std::vector<int> png_size(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    const std::vector<int> size{int(png.width), int(png.height)};
    png_image_free(&png);
    return size;
}

// A document's source text.
std::string source_file(const std::string& name) {
    const char* source = std::getenv("VANTRY_SOURCE");
    EXPECT_NE(source, nullptr);
    return test_read_file(std::string(source ? source : ".") + "/" + name);
}

// Runs the script made of `blocks` in the new folder `work` as a reader
// would, headless; its exit code, with its output in `output`.
int run_walk_through(const std::vector<std::string>& blocks, const std::string& work,
                     std::string& output) {
    std::string script;
    for (const std::string& b : blocks)
        script += b;
    // A play in a window (no --frames, no --capture) writes its picture
    // after 3 seconds and ends; the screenshot hook would end the headless
    // runs too, so only those plays get it.
    const std::string windowed_play =
        "vantry() {\n"
        "  case \" $* \" in\n"
        "  *' --frames '* | *' --capture '*) command vantry \"$@\" ;;\n"
        "  *) VANTRY_SCREENSHOT=\"$PWD/shot-$((plays += 1)).png\" VANTRY_SCREENSHOT_AT=3000 "
        "command vantry \"$@\" ;;\n"
        "  esac\n"
        "}\n";
    test_write_file(work + "/walk-through.sh", "set -ex\nplays=0\n" + windowed_play + script);
    return test_run("cd '" + work + "' && env PATH='" + test_stage_folder() +
                        "':\"$PATH\" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "
                        "VANTRY_SETUP=0x08 sh walk-through.sh",
                    &output);
}

std::string join(const std::vector<std::string>& blocks) {
    std::string all;
    for (const std::string& b : blocks)
        all += b;
    return all;
}

// The video's streams as ffprobe reports them, and the loudness of its
// sound (root mean square of 16-bit samples).
void expect_video_with_music(const std::string& work, const std::string& file,
                             const std::string& video) {
    std::string probe;
    ASSERT_EQ(test_run("ffprobe -v error -show_entries stream=codec_type,width,height,nb_frames "
                       "-of default=nw=1 '" +
                           work + "/" + file + "'",
                       &probe),
              0)
        << probe;
    EXPECT_NE(probe.find(video), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
    std::string output;
    ASSERT_EQ(test_run("ffmpeg -v error -i '" + work + "/" + file + "' -f s16le -ac 1 -ar 8000 '" +
                           work + "/sound.pcm'",
                       &output),
              0)
        << output;
    const std::string pcm = test_read_file(work + "/sound.pcm");
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    double energy = 0;
    for (size_t i = 0; i < pcm.size() / 2; ++i)
        energy += double(s[i]) * s[i];
    EXPECT_GT(std::sqrt(energy / double(std::max<size_t>(1, pcm.size() / 2))), 300.0);
}

// The project text that the starter's project file holds now.
std::string project_text_of(const std::string& work) {
    std::string project;
    EXPECT_EQ(test_run("'" + test_stage_folder() + "/vantry-tool' project-text '" + work +
                           "/my-demo/data/starter.zep'",
                       &project),
              0)
        << project;
    return project;
}

} // namespace

TEST(Readme, FirstDemoRunsAsWritten) {
    const std::string readme = source_file("README.md");
    const std::vector<std::string> blocks = marked_blocks(readme, "first-demo");
    const std::string script = join(blocks);
    // The four steps it promises: new, play, edit while it plays, capture.
    for (const char* step : {"vantry-tool new my-demo\n", "vantry -debug --demo my-demo\n",
                             "my-demo/data/starter.zept\n", "vantry-tool build my-demo\n",
                             "vantry --demo my-demo --capture my-demo.mp4"})
        EXPECT_NE(script.find(step), std::string::npos) << step << "\n" << script;

    const std::string work = test_temp_folder("readme-first");
    std::string output;
    ASSERT_EQ(run_walk_through(blocks, work, output), 0) << output;
    EXPECT_NE(output.find("wrote a starter demo into my-demo"), std::string::npos) << output;
    EXPECT_EQ(png_size(work + "/shot-1.png"), (std::vector<int>{640, 480}))
        << "the play in a window";
    // The edit is in the project file the manifest names.
    EXPECT_NE(project_text_of(work).find("    colour 60 24 40\n"), std::string::npos);
    // The starter's twelve seconds at 30 frames a second, with the music.
    expect_video_with_music(work, "my-demo.mp4",
                            "codec_type=video\nwidth=640\nheight=480\nnb_frames=361");
    test_run("rm -rf '" + work + "'");
}

TEST(Guide, MakingADemoRunsAsWritten) {
    const std::string guide = source_file("docs/guide.md");
    const std::vector<std::string> blocks = marked_blocks(guide, "making-a-demo");
    const std::string script = join(blocks);
    // The walk-through covers each step it promises.
    for (const char* step :
         {"vantry-tool new my-demo\n", "vantry --demo my-demo\n", "vantry-tool import ",
          "vantry-tool project-build my-demo/data/starter.zept my-demo/data/starter.zep\n",
          "my-demo/demo.manifest", "vantry-tool build my-demo\n", "vantry -debug --demo my-demo\n",
          "vantry -debug --demo my-demo --frames ",
          "vantry -debug --demo my-demo --loop 2000:4000 --frames my-loop ",
          "vantry-tool text my-demo/data/titles.ife ",
          "vantry --demo my-demo --capture my-demo.mp4"})
        EXPECT_NE(script.find(step), std::string::npos) << step << "\n" << script;

    const std::string work = test_temp_folder("readme");
    std::string output;
    ASSERT_EQ(run_walk_through(blocks, work, output), 0) << output;

    // The starter, imported again with the ring alone casting.
    EXPECT_NE(output.find("wrote a starter demo into my-demo"), std::string::npos) << output;
    EXPECT_NE(output.find("objects: 2 (1 casting shadows)"), std::string::npos) << output;
    EXPECT_EQ(output.find("no object is named"), std::string::npos) << output;
    EXPECT_NE(test_read_file(work + "/my-demo/scene.txt").find("ring"), std::string::npos);
    // The project file holds the edited text, and its summary names its operators.
    const std::string project = project_text_of(work);
    EXPECT_NE(project.find("    colour 60 24 40\n"), std::string::npos) << project;
    EXPECT_NE(project.find("    key 0 1000 linear 0 540 1080\n"), std::string::npos) << project;
    EXPECT_NE(output.find("built my-demo/data/starter.zep from my-demo/data/starter.zept"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("  1 rotate \"spin the ring\": scene 0 (starter.vxl); object 0; axis z"),
              std::string::npos)
        << output;
    // The titles: a set of two text layers, drawn by the project's last operator.
    EXPECT_NE(output.find("added layer 2 to my-demo/data/titles.ife"), std::string::npos) << output;
    EXPECT_NE(project.find("operator layers \"text titles\"\n    target 1\n"), std::string::npos)
        << project;
    for (const char* picture : {"titles-1.png", "titles-2.png"})
        EXPECT_GT(png_size(work + "/my-demo/textures/" + picture).size(), 0u) << picture;

    // Both windowed plays (plain and -debug) wrote their picture at the
    // option word's size.
    for (const char* shot : {"shot-1.png", "shot-2.png"})
        EXPECT_EQ(png_size(work + "/" + shot), (std::vector<int>{640, 480})) << shot;
    EXPECT_TRUE(test_read_file(work + "/shot-3.png").empty()) << "two plays in a window";
    // The -debug frames: 11000 to 13000 ms at two per second.
    for (const char* f : {"frame-00011000.png", "frame-00011500.png", "frame-00012000.png",
                          "frame-00012500.png", "frame-00013000.png"})
        EXPECT_EQ(png_size(work + "/my-frames/" + f), (std::vector<int>{640, 480})) << f;

    // The looped frames: only the range's times, 2000 to 3500 ms at two per
    // second, written over on each pass.
    for (const char* f : {"frame-00002000.png", "frame-00002500.png", "frame-00003000.png",
                          "frame-00003500.png"})
        EXPECT_EQ(png_size(work + "/my-loop/" + f), (std::vector<int>{640, 480})) << f;
    std::string listing;
    ASSERT_EQ(test_run("ls '" + work + "/my-loop' | wc -l", &listing), 0);
    EXPECT_EQ(std::stoi(listing), 4) << "no frame outside the loop";

    // The video runs the edited manifest's 18 seconds with the music.
    expect_video_with_music(work, "my-demo.mp4",
                            "codec_type=video\nwidth=640\nheight=480\nnb_frames=541");
    test_run("rm -rf '" + work + "'");
}

// The guide's steps are numbered in the order they come, and the editor
// panel, a way of working on a demo while it plays, comes before the
// capture that ends the walk-through.
TEST(Guide, ItsStepsComeInOrderThePanelBeforeTheCapture) {
    const std::string guide = source_file("docs/guide.md");
    std::vector<std::string> steps;
    std::istringstream in(guide);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) != 0 || line.size() < 4 ||
            !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const size_t dot = line.find(". ");
        ASSERT_NE(dot, std::string::npos) << line;
        EXPECT_EQ(line.substr(3, dot - 3), std::to_string(steps.size() + 1)) << line;
        steps.push_back(line.substr(dot + 2));
    }
    const auto at = [&](const std::string& title) {
        const auto it = std::find(steps.begin(), steps.end(), title);
        EXPECT_NE(it, steps.end()) << title;
        return it - steps.begin();
    };
    EXPECT_LT(at("Editing with the panel"), at("Capture it"));
    EXPECT_EQ(steps.back(), "Capture it");
}
