// Numbers typed into the -debug editor panel's fields, driven by real SDL
// mouse, key and text events as tests/e2e_panel.cpp drives the panel: the
// program runs in this process on a starter demo folder (vantry-tool new),
// headless on the virtual clock. (A program run of its own, in a process of
// its own: a second run in one process would start in the first one's demo
// folder.)
#include "panel_driver.h"
#include "support.h"

#include "shell/panel.h"
#include "shell/shell.h"
#include "zep/zep.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

// Numbers typed into the panel's fields, after a double click or a
// Ctrl+click, as a user types them: a text that is not a whole number in
// the field's range (the range project text reads) is refused, the field
// keeps its value and the panel says why; nothing wraps round to another
// value. Taken values are saved, and vantry-tool project-build builds the
// saved text into the very project file the panel wrote.
TEST(Panel, TypedNumbersOutsideAFieldsRangeAreRefusedNeverWrapped) {
    const std::string dir = starter("panel-typed");
    const std::string frames = test_temp_folder("panel-typed-frames");
    Player p(panel_debug_args(dir, frames), frames);
    ASSERT_TRUE(p.started());
    p.pause_two_seconds_in();
    p.press(SDLK_TAB);
    ASSERT_TRUE(panel_view().open);

    const std::string int32_range = "from -2147483648 to 2147483647";
    struct Case {
        int op;            // the operator whose first key is selected
        const char* field; // start, end, from, mid, to, or a parameter's field
        std::string typed;
        bool ctrl_click; // Ctrl+click, else a double click
        bool taken;
        int64_t value;    // the field's value afterwards (taken or kept)
        std::string says; // in the panel's message when refused
    } cases[] = {
        {0, "from", "99999999999999999999999", true, false, 1000,
         "'99999999999999999999999' is not a whole number " + int32_range},
        {0, "from", "1e309", false, false, 1000, "'1e309' is not a whole number " + int32_range},
        {0, "from", "-2147483649", false, false, 1000, int32_range},
        {0, "from", "12.5", false, false, 1000, "'12.5' is not a whole number"},
        {0, "from", "+5", true, false, 1000, "'+5' is not a whole number"},
        {0, "from", "-2147483648", false, true, INT32_MIN, ""},
        {0, "from", "random", false, true, ZEP_RANDOM_MARK, ""},
        {0, "from", "700", true, true, 700, ""},
        {0, "from", "-303", false, true, ZEP_RANDOM_MARK, ""},
        {0, "from", "", false, false, ZEP_RANDOM_MARK, "'' is not a whole number"},
        {0, "from", " 650 ", false, true, 650, ""},
        {0, "start", "4294967296", true, false, 0, "'4294967296' is not a whole number"},
        {0, "end", "999", false, true, 999, ""},
        {0, "colour red", "300", false, false, 16, "'300' is not a whole number from 0 to 255"},
        {0, "colour red", "-1", true, false, 16, "from 0 to 255"},
        {0, "colour red", "4294967396", false, false, 16, "from 0 to 255"},
        {0, "colour red", "200", false, true, 200, ""},
        {1, "object", "65536", false, false, 0, "'65536' is not a whole number from 0 to 65535"},
        {1, "object", "1", true, true, 1, ""},
    };
    const auto value_of = [](const ZepFile::Operator& op, const std::string& field) -> int64_t {
        const ZEP_Key& k = op.keys[0];
        if (field == "start") return k.start;
        if (field == "end") return k.end;
        if (field == "from") return k.from_value;
        if (field == "mid") return k.mid_value;
        if (field == "to") return k.to_value;
        if (field == "colour red") return op.params[0];
        if (field == "object") return op.params[0] | op.params[1] << 8;
        ADD_FAILURE() << field;
        return -1;
    };
    const auto box_of = [](const std::string& field) {
        const PanelView& v = panel_view();
        if (field == "start") return v.start;
        if (field == "end") return v.end;
        if (field == "from") return v.values[0];
        if (field == "mid") return v.values[1];
        if (field == "to") return v.values[2];
        for (const PanelField& f : v.params)
            if (f.name == field) return f.box;
        ADD_FAILURE() << field << " is not shown";
        return PanelBox{};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.typed + "'");
        if (panel_view().selected_operator != c.op) {
            const PanelBox bar = panel_view().keys[static_cast<size_t>(c.op)][0];
            p.click(bar.cx(), bar.cy());
            ASSERT_EQ(panel_view().selected_operator, c.op);
        }
        const size_t steps = panel_document()->undo.size();
        const PanelBox box = box_of(c.field);
        ASSERT_GT(box.x1, box.x0);
        if (c.ctrl_click) {
            SDL_SetModState(KMOD_LCTRL);
            p.click(box.cx(), box.cy());
            SDL_SetModState(KMOD_NONE);
        } else {
            p.double_click(box.cx(), box.cy());
        }
        ASSERT_TRUE(panel_view().typing) << "the field takes typing";
        p.press(SDLK_BACKSPACE); // the field's text, selected whole, goes
        p.release(SDLK_BACKSPACE);
        p.type(c.typed);
        p.press(SDLK_RETURN);
        p.release(SDLK_RETURN);
        EXPECT_FALSE(panel_view().typing) << "Enter ends the typing";
        const ZepFile::Operator& op = panel_document()->layout.operators[static_cast<size_t>(c.op)];
        EXPECT_EQ(value_of(op, c.field), c.value);
        EXPECT_EQ(panel_document()->undo.size(), steps + (c.taken ? 1 : 0));
        if (!c.taken) {
            EXPECT_EQ(panel_view().message.rfind("not changed: " + std::string(c.field) + ": ", 0),
                      0u)
                << panel_view().message;
            EXPECT_NE(panel_view().message.find(c.says), std::string::npos) << panel_view().message;
        }
        // The project playing holds what the document holds.
        const ZEP_Project& playing =
            demo_assets.projects[static_cast<size_t>(panel_view().project)];
        EXPECT_EQ(std::memcmp(playing.operators[c.op].params, op.params, ZEP_PARAM_SIZE), 0);
        EXPECT_EQ(std::memcmp(&playing.operators[c.op].keys[0], &op.keys[0], sizeof(ZEP_Key)), 0);
    }

    // Saved, the text builds into the project file the panel wrote.
    p.press(SDLK_s, KMOD_LCTRL);
    EXPECT_FALSE(panel_view().modified) << panel_view().message;
    const std::string built = frames + "/../built.zep";
    std::string out;
    ASSERT_EQ(test_run(quoted(test_stage_folder() + "/vantry-tool") + " project-build " +
                           quoted(dir + "/data/starter.zept") + " " + quoted(built),
                       &out),
              0)
        << out;
    EXPECT_EQ(test_read_file(built), test_read_file(dir + "/data/starter.zep"));
    const std::string text = test_read_file(dir + "/data/starter.zept");
    for (const char* line : {"    colour 200 20 34\n", "    key 0 999 linear 650 1000 1000\n",
                             "    object 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(p.end(), 0);
}
