// Words taken from files in messages: every reader that shows a word of its
// file back (project text, the manifest, configuration texts, layer sets)
// shows a huge one cut, escaped, with "..." after it, through one helper
// (sys_shown_word), so a file of one 30 MB word gives a message of one line,
// from the readers and from the tool that prints them.
#include "support.h"

#include "ife/ife.h"
#include "runtime/runtime.h"
#include "shell/manifest.h"
#include "vexel/vexel.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <string>

TEST(Messages, AWordIsShownWholeUpToItsLimitAndCutAfterIt) {
    const size_t max = SYS_SHOWN_WORD_MAX;
    const auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const struct {
        std::string word, shown;
    } cases[] = {
        {"", ""},
        {"colour", "colour"},
        {std::string(max, 'w'), std::string(max, 'w')},
        {std::string(max + 1, 'w'), std::string(max, 'w') + "..."},
        // Escaped as every outside text is; the cut counts the file's bytes.
        {"a\x1b[2Jb", "a\\e[2Jb"},
        {std::string(max, '\x01') + "x", times("\\x01", max) + "..."},
        // A UTF-8 letter across the limit is left out whole, not cut in two.
        {std::string(max - 1, 'w') + "\xc3\xa9xyz", std::string(max - 1, 'w') + "..."},
        {std::string(max - 2, 'w') + "\xe2\x82\xac" + "xyz", std::string(max - 2, 'w') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sys_shown_word(c.word), c.shown) << sys_escape(c.word.substr(0, 80));
}

namespace {

// The message of a reader that refuses `text`.
std::string project_text_message(const std::string& text) {
    ZepFile f;
    LoadError e;
    EXPECT_FALSE(zep_text_read(text, "huge.zept", f, &e));
    return e.message();
}
std::string manifest_message(const std::string& text) {
    DemoManifest m;
    std::string error;
    EXPECT_FALSE(manifest_parse(text, "demo.manifest", m, error));
    return error;
}
std::string configuration_message(const std::string& text) {
    _VXL_SCENE scene{};
    LoadError e;
    EXPECT_FALSE(vxl_apply_config(scene, text, &e));
    return e.message();
}
std::string layer_set_message(const std::string& text) {
    IfeFile set;
    LoadError e;
    EXPECT_FALSE(ife_read(text, "huge.ife", set, &e));
    return e.message();
}

} // namespace

TEST(Messages, EveryReaderShowsAHugeWordOfItsFileCut) {
    const std::string huge(30 << 20, 'x'); // 30 MB of one word
    const std::string shown = std::string(SYS_SHOWN_WORD_MAX, 'x') + "...";
    const struct {
        const char* what;
        std::string (*message)(const std::string& text);
        std::string text;
    } cases[] = {
        {"project text, an unknown line", project_text_message, huge + "\n"},
        {"project text, a bad number", project_text_message,
         "operator clear \"c\"\n  key 0 1000 linear " + huge + "\n"},
        {"project text, a word after a line's end", project_text_message,
         "project \"p\" " + huge + "\n"},
        {"the manifest", manifest_message, "part data/a.zep 0 " + huge + "\n"},
        {"a configuration text, a record's name", configuration_message,
         "material(" + huge + ").shine=3\n"},
        {"a configuration text, a value", configuration_message, "camerafov=" + huge + "\n"},
        {"a configuration text, no setting", configuration_message, huge + "\n"},
        {"a layer set, a count", layer_set_message, huge + "\n0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = c.message(c.text);
        EXPECT_NE(message.find(shown), std::string::npos) << message.substr(0, 400);
        EXPECT_LT(message.size(), 400u) << message.substr(0, 400);
    }
}

// The tool prints the readers' messages: one line, the word cut.
TEST(Messages, TheToolPrintsAHugeWordCut) {
    const std::string dir = test_temp_folder("messages-tool");
    const std::string huge(30 << 20, 'x');
    test_write_file(dir + "/huge.zept", "project \"p\"\n" + huge + "\n");
    std::string out;
    EXPECT_EQ(test_run("'" + test_stage_folder() + "/vantry-tool' project-build '" + dir +
                           "/huge.zept' '" + dir + "/huge.zep' 2>&1",
                       &out),
              1);
    EXPECT_NE(out.find(dir + "/huge.zept:2:1: unknown line '" +
                       std::string(SYS_SHOWN_WORD_MAX, 'x') + "...': expected project"),
              std::string::npos)
        << out.substr(0, 400);
    EXPECT_LT(out.size(), 400u + dir.size()) << out.substr(0, 400);
    test_run("rm -rf '" + dir + "'");
}
