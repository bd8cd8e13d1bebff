// The editor panel and files changed on disk, driven by real SDL events in
// a -debug run of a starter demo in this process (live preview watching
// its folder): while the panel holds unsaved changes, a project text
// written by another program is not reloaded over them and a save does not
// write over it; the panel says so and offers both versions. Keeping the
// panel's lets the next save write it; taking the disk's drops the panel's
// changes and plays the file. Without unsaved changes the file reloads as
// live preview reloads it and the panel follows it.
#include "panel_driver.h"
#include "support.h"

#include "shell/panel.h"
#include "shell/shell.h"
#include "zep/zep.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The starter's text with the clear's colour line replaced.
std::string with_colour(const std::string& text, const std::string& colour) {
    const std::string line = "    colour 16 20 34\n";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    std::string out = text;
    out.replace(at, line.size(), "    colour " + colour + "\n");
    return "# written by another program\n" + out;
}

const uint8_t* playing_colour() {
    return demo_assets.projects[static_cast<size_t>(panel_view().project)].operators[0].params;
}

// Frames until `done` holds, at most 30 (live preview reads the watcher
// once a frame; the change is there at the first poll after the write).
template <typename F> bool frames_until(Player& p, F done) {
    for (int n = 0; n < 30 && !done(); ++n)
        p.frame();
    return done();
}

} // namespace

TEST(PanelConflict, ChangesOnDiskAreNeverOverwrittenSilently) {
    const std::string dir = starter("panel-conflict");
    const std::string frames = test_temp_folder("panel-conflict-frames");
    const std::string text_path = dir + "/data/starter.zept";
    const std::string original = test_read_file(text_path);
    Player p(panel_debug_args(dir, frames), frames);
    ASSERT_TRUE(p.started());
    p.frame();
    p.press(SDLK_SPACE);
    p.press(SDLK_TAB);
    ASSERT_TRUE(panel_view().open);
    const PanelBox bar = panel_view().keys[0][0];
    p.click(bar.cx(), bar.cy());
    ASSERT_EQ(panel_view().selected_key, 0);

    // An unsaved change, then the text written by another program.
    const PanelBox from = panel_view().values[0];
    p.drag(from.cx(), from.cy(), {-10, -100});
    ASSERT_TRUE(panel_view().modified);
    const int32_t mine = panel_document()->layout.operators[0].keys[0].from_value;
    const std::string theirs = with_colour(original, "200 0 0");
    test_write_file(text_path, theirs);
    ASSERT_TRUE(frames_until(p, [] { return panel_view().conflict; }));
    EXPECT_NE(panel_view().message.find("changed on disk"), std::string::npos)
        << panel_view().message;
    // Not reloaded over the panel's change: the project plays the panel's values.
    EXPECT_EQ(playing_colour()[0], 16);
    EXPECT_EQ(demo_assets.projects[static_cast<size_t>(panel_view().project)]
                  .operators[0]
                  .keys[0]
                  .from_value,
              mine);
    // Nor does a save write over the other program's text.
    p.press(SDLK_s, KMOD_LCTRL);
    EXPECT_EQ(test_read_file(text_path), theirs);
    EXPECT_TRUE(panel_view().modified);

    // Keeping the panel's version: the next save writes it.
    const PanelBox keep = panel_view().keep_button;
    ASSERT_GT(keep.x1, keep.x0);
    p.click(keep.cx(), keep.cy());
    EXPECT_FALSE(panel_view().conflict);
    p.press(SDLK_s, KMOD_LCTRL);
    EXPECT_FALSE(panel_view().modified) << panel_view().message;
    const std::string saved = test_read_file(text_path);
    EXPECT_EQ(saved, zep_doc_text(*panel_document()));
    EXPECT_NE(saved.find("    colour 16 20 34\n"), std::string::npos) << saved;
    // The watcher's report of the panel's own save reloads nothing over it.
    p.frame();
    p.frame();
    EXPECT_FALSE(panel_view().conflict);

    // Another unsaved change and another write: taking the disk's version
    // drops the change and plays the file.
    const PanelBox to = panel_view().values[2];
    p.drag(to.cx(), to.cy(), {10, 60});
    ASSERT_TRUE(panel_view().modified);
    const std::string second = with_colour(saved, "0 0 200");
    test_write_file(text_path, second);
    ASSERT_TRUE(frames_until(p, [] { return panel_view().conflict; }));
    const PanelBox take = panel_view().reload_button;
    ASSERT_GT(take.x1, take.x0);
    p.click(take.cx(), take.cy());
    EXPECT_FALSE(panel_view().conflict);
    EXPECT_FALSE(panel_view().modified);
    ASSERT_NE(panel_document(), nullptr);
    EXPECT_EQ(zep_doc_text(*panel_document()), second);
    EXPECT_EQ(playing_colour()[2], 200);
    EXPECT_EQ(test_read_file(text_path), second);

    // No unsaved change: a write reloads as live preview reloads, and the
    // panel's document follows the file.
    const std::string third = with_colour(original, "0 200 0");
    test_write_file(text_path, third);
    ASSERT_TRUE(frames_until(p, [] { return playing_colour()[1] == 200; }));
    p.frame();
    ASSERT_NE(panel_document(), nullptr);
    EXPECT_EQ(zep_doc_text(*panel_document()), third);
    EXPECT_FALSE(panel_view().conflict);
    EXPECT_EQ(p.end(), 0);
}
