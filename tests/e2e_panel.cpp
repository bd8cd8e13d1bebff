// The editor panel of -debug driven by real SDL mouse and key events: the
// program runs in this process on a starter demo folder (vantry-tool new),
// headless on the virtual clock with its frames written as PNG files, and
// events pushed into SDL's queue reach it through the window's event pump.
// Checked: Tab opens the panel and closes it again to the plain -debug
// picture; a click selects a key on its bar; a drag changes a value of it,
// and the next frame, at the same demo time, shows the change; Ctrl+Z and
// Ctrl+Shift+Z give back the pictures before and after; Ctrl+S writes the
// project text with only the edited line changed and the project file that
// vantry-tool project-build makes of it, which holds the values playing.
// A save that cannot be written (a file size limit) leaves both files as
// they were and says why in the panel. With VANTRY_PANEL_PICTURE set the
// frame after the drag is copied there (the guide's picture).
#include "panel_driver.h"
#include "support.h"

#include "shell/panel.h"
#include "shell/shell.h"
#include "zep/zep.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 800, HEIGHT = 600; // the size panel_debug_args asks for

// The part of the picture left of the panel, above the timeline strip and
// below the corner text: the demo's own picture.
std::vector<uint8_t> beside_panel(const TestImage& image) {
    std::vector<uint8_t> out;
    const int right = static_cast<int>(WIDTH * 0.38f) - 8;
    for (int y = 100; y < HEIGHT - 40; ++y)
        for (int x = 0; x < right; ++x)
            out.insert(out.end(), image.at(x, y), image.at(x, y) + 3);
    return out;
}

} // namespace

TEST(Panel, SelectDragUndoRedoSaveAndAFailedSaveThroughMouseAndKeys) {
    const std::string dir = starter("panel-edit");
    const std::string frames = test_temp_folder("panel-edit-frames");
    const std::string text_path = dir + "/data/starter.zept",
                      project_path = dir + "/data/starter.zep";
    const std::string original_text = test_read_file(text_path);
    Player p(panel_debug_args(dir, frames), frames);
    ASSERT_TRUE(p.started());

    p.pause_two_seconds_in();
    ASSERT_TRUE(demo_paused());
    const uint32_t at = p.frame();
    EXPECT_GE(at, 2000u);
    const TestImage plain = p.picture();
    ASSERT_EQ(plain.w, WIDTH);

    // Tab opens the panel over the picture and closes it to the very same picture.
    EXPECT_FALSE(panel_view().open);
    p.press(SDLK_TAB);
    ASSERT_TRUE(panel_view().open);
    EXPECT_EQ(p.frame(), at);
    const TestImage opened = p.picture();
    EXPECT_NE(opened.rgb, plain.rgb);
    EXPECT_EQ(beside_panel(opened), beside_panel(plain));
    p.press(SDLK_TAB);
    EXPECT_FALSE(panel_view().open);
    EXPECT_EQ(p.frame(), at);
    EXPECT_EQ(p.picture().rgb, plain.rgb) << "the closed panel leaves the plain -debug picture";
    p.press(SDLK_TAB);
    ASSERT_TRUE(panel_view().open);

    // The part's operators with their keys: clear, spin, scene, fades.
    const ZepTextDoc* doc = panel_document();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(panel_view().keys.size(), 4u);
    ASSERT_EQ(panel_view().keys[0].size(), 1u);
    EXPECT_GT(panel_view().time_line.x0, panel_view().keys[0][0].x0);
    EXPECT_LT(panel_view().time_line.x0, panel_view().keys[0][0].x1);

    // A click on the clear's key bar selects it.
    const PanelBox bar = panel_view().keys[0][0];
    p.click(bar.cx(), bar.cy());
    EXPECT_EQ(panel_view().selected_operator, 0);
    EXPECT_EQ(panel_view().selected_key, 0);
    EXPECT_FALSE(panel_view().modified);
    const ZEP_Key key = doc->layout.operators[0].keys[0];
    const TestImage before = p.picture();

    // A drag to the left lowers the key's first value: one undo step.
    const PanelBox from = panel_view().values[0];
    ASSERT_GT(from.x1, from.x0);
    p.drag(from.cx(), from.cy(), {-10, -150, -240});
    doc = panel_document();
    const int32_t dragged = doc->layout.operators[0].keys[0].from_value;
    EXPECT_LT(dragged, key.from_value - 200);
    EXPECT_EQ(doc->undo.size(), 1u);
    EXPECT_TRUE(panel_view().modified);
    const ZEP_Project& project = demo_assets.projects[static_cast<size_t>(panel_view().project)];
    EXPECT_EQ(project.operators[0].keys[0].from_value, dragged);
    // The next frame, at the same demo time, shows the darker clear.
    EXPECT_EQ(p.frame(), at);
    const TestImage after = p.picture();
    EXPECT_NE(beside_panel(after), beside_panel(before));
    // scripts/guide-pictures.sh takes this frame for the guide.
    if (const char* keep = std::getenv("VANTRY_PANEL_PICTURE"); keep && *keep)
        std::filesystem::copy_file(p.picture_file(), keep,
                                   std::filesystem::copy_options::overwrite_existing);

    // Ctrl+Z gives back the value and the picture; Ctrl+Shift+Z the edit.
    p.press(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(panel_document()->layout.operators[0].keys[0].from_value, key.from_value);
    EXPECT_EQ(project.operators[0].keys[0].from_value, key.from_value);
    EXPECT_EQ(p.frame(), at);
    EXPECT_EQ(beside_panel(p.picture()), beside_panel(before));
    p.press(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT);
    EXPECT_EQ(panel_document()->layout.operators[0].keys[0].from_value, dragged);
    EXPECT_EQ(p.frame(), at);
    EXPECT_EQ(beside_panel(p.picture()), beside_panel(after));

    // Ctrl+S: the text differs from the original in the key's line alone.
    p.press(SDLK_s, KMOD_LCTRL);
    EXPECT_FALSE(panel_view().modified) << panel_view().message;
    const std::vector<std::string> was = test_lines_of(original_text),
                                   now = test_lines_of(test_read_file(text_path));
    ASSERT_EQ(was.size(), now.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < was.size(); ++i)
        if (was[i] != now[i]) changed.push_back(now[i]);
    ZEP_Key edited = key;
    edited.from_value = dragged;
    EXPECT_EQ(changed, std::vector<std::string>{"    " + zep_key_line(edited)});
    // Built by the tool, the text gives the saved project file, which holds
    // the values playing.
    const std::string built = frames + "/../built.zep";
    ASSERT_EQ(test_run(quoted(test_stage_folder() + "/vantry-tool") + " project-build " +
                       quoted(text_path) + " " + quoted(built)),
              0);
    const std::string bytes = test_read_file(project_path);
    EXPECT_EQ(test_read_file(built), bytes);
    ZepFile saved;
    std::string problem;
    ASSERT_TRUE(
        zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), saved, problem))
        << problem;
    const ZEP_Project& playing = demo_assets.projects[static_cast<size_t>(panel_view().project)];
    ASSERT_EQ(saved.operators.size(), static_cast<size_t>(playing.operator_count));
    for (size_t i = 0; i < saved.operators.size(); ++i) {
        EXPECT_EQ(
            std::memcmp(saved.operators[i].params, playing.operators[i].params, ZEP_PARAM_SIZE), 0)
            << i;
        ASSERT_EQ(saved.operators[i].keys.size(),
                  static_cast<size_t>(playing.operators[i].key_count))
            << i;
        for (size_t j = 0; j < saved.operators[i].keys.size(); ++j)
            EXPECT_EQ(std::memcmp(&saved.operators[i].keys[j], &playing.operators[i].keys[j],
                                  sizeof(ZEP_Key)),
                      0)
                << i << " " << j;
    }

    // A save that cannot be written: another change of the key, unsaved.
    const std::string old_text = test_read_file(text_path),
                      old_project = test_read_file(project_path);
    const PanelBox to = panel_view().values[2];
    p.drag(to.cx(), to.cy(), {20, 40});
    ASSERT_TRUE(panel_view().modified);

    // The save's frame may write no file past 64 bytes (the frame's own
    // picture is written by the frame after it has acted).
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_s;
    e.key.keysym.mod = KMOD_LCTRL;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    p.frame(); // drains the key
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    const rlimit small{64, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    panel_frame(win.frame_time); // the save acts
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(test_read_file(text_path), old_text);
    EXPECT_EQ(test_read_file(project_path), old_project);
    EXPECT_TRUE(panel_view().modified);
    EXPECT_NE(panel_view().message.find("not saved"), std::string::npos) << panel_view().message;
    EXPECT_NE(panel_view().message.find("File too large"), std::string::npos)
        << panel_view().message;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/data"))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path();
    // The message is drawn in the panel of the next frame, and a save that
    // can be written goes through.
    p.frame();
    p.press(SDLK_s, KMOD_LCTRL);
    EXPECT_FALSE(panel_view().modified) << panel_view().message;
    EXPECT_NE(test_read_file(text_path), old_text);
    EXPECT_EQ(p.end(), 0);
}
