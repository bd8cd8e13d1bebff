// The options are described once, in the reference (docs/reference.md),
// and the manual pages are made from it at build time. Here the programs'
// own usage texts are read as a user sees them, and every option,
// environment variable and command they name must be described in the
// reference and in the manual page the build made.
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <vector>
#include <string>

namespace {

std::string program(const char* name) {
    return "'" + test_stage_folder() + "/" + name + "'";
}

std::string help_of(const std::string& command) {
    std::string out;
    EXPECT_EQ(test_run(command + " --help", &out), 0) << out;
    return out;
}

// The words of `text` that `pattern`'s first group matches.
std::set<std::string> words(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.insert((*it)[1].str());
    return found;
}

// Options ("-debug", "--frames", "-o") where they start a word of a usage text.
std::set<std::string> options_of(const std::string& help) {
    return words(help, R"((?:^|[\s\[|,(])(--?[a-z][a-z0-9-]*))");
}

std::set<std::string> variables_of(const std::string& help) {
    return words(help, R"(\b((?:VANTRY|SDL)_[A-Z_]*[A-Z]))");
}

// `word` standing on its own in `text`: no letter, digit, '-' or '_' on
// either side.
bool has_word(const std::string& text, const std::string& word) {
    const auto part = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool left = at == 0 || !part(text[at - 1]);
        const bool right = at + word.size() >= text.size() || !part(text[at + word.size()]);
        if (left && right) return true;
    }
    return false;
}

// A manual page's text without roff's font changes and escaped hyphens.
std::string man_text(const std::string& page) {
    std::string text =
        std::regex_replace(test_read_file(page), std::regex(R"(\\f\[[A-Z]*\]|\\f[BIRPV])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The part of the reference between "## TITLE" and the next "## ".
std::string reference_section(const std::string& title) {
    const char* source = std::getenv("VANTRY_SOURCE");
    EXPECT_NE(source, nullptr);
    const std::string text =
        test_read_file(std::string(source ? source : ".") + "/docs/reference.md");
    const size_t from = text.find("\n## " + title + "\n");
    EXPECT_NE(from, std::string::npos) << title;
    if (from == std::string::npos) return {};
    const size_t to = text.find("\n## ", from + 1);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The list items of a reference section ("- `--frames DIR`: renders ..."),
// each with the lines that continue it.
std::vector<std::string> items_of(const std::string& section) {
    std::vector<std::string> items;
    std::istringstream in(section);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("- ", 0) == 0)
            items.push_back(line);
        else if (!items.empty() && line.rfind("  ", 0) == 0)
            items.back() += "\n" + line;
        else if (!line.empty() && !items.empty() && line[0] != ' ')
            items.emplace_back(); // the list ended
    }
    return items;
}

// The item that describes `name`: one whose head (the text before its first
// ": ") holds `name` as a code span of its own, "`NAME`" or "`NAME ARGS`".
const std::string* item_describing(const std::vector<std::string>& items, const std::string& name) {
    for (const std::string& item : items) {
        const std::string head = item.substr(0, item.find(": "));
        for (const char* after : {"`", " ", "=", "["})
            if (head.find("`" + name + after) != std::string::npos) return &item;
    }
    return nullptr;
}

void expect_described(const std::set<std::string>& names, const std::vector<std::string>& items,
                      const std::string& page, const std::string& from) {
    for (const std::string& name : names) {
        EXPECT_NE(item_describing(items, name), nullptr)
            << name << " (" << from << ") has no item in the reference";
        EXPECT_TRUE(has_word(page, name)) << name << " (" << from << ") is not in the manual page";
    }
}

} // namespace

TEST(UsageDocs, EveryOptionAndVariableOfTheProgramsHelpIsInTheReferenceAndTheManualPage) {
    const std::string help = help_of(program("vantry"));
    const std::set<std::string> options = options_of(help), variables = variables_of(help);
    // The usage text is read, not a list of its own: it names the options.
    for (const char* o :
         {"-debug", "--demo", "--frames", "--capture", "--loop", "--help", "--version"})
        EXPECT_TRUE(options.count(o)) << o << " not found in\n" << help;
    for (const char* v : {"VANTRY_SETUP", "VANTRY_LOG", "SDL_VIDEODRIVER"})
        EXPECT_TRUE(variables.count(v)) << v << " not found in\n" << help;

    const std::string reference = reference_section("The program: command line");
    const std::vector<std::string> items = items_of(reference);
    const std::string page = man_text(test_stage_folder() + "/../man/vantry.6");
    ASSERT_FALSE(page.empty()) << "the build makes the manual page";
    expect_described(options, items, page, "vantry --help");
    expect_described(variables, items, page, "vantry --help");
    // Described where users look, though --help leaves it out.
    expect_described({"VANTRY_OPERATOR_TIMING"}, items, page, "the environment");
}

TEST(UsageDocs, EveryCommandAndOptionOfTheToolsHelpIsInTheReferenceAndTheManualPage) {
    const std::string help = help_of(program("vantry-tool"));
    const std::set<std::string> commands = words(help, R"((?:^|\n)  ([a-z][a-z-]*) )");
    for (const char* c : {"info", "new", "import", "project-build", "build"})
        EXPECT_TRUE(commands.count(c)) << c << " not found in\n" << help;

    const std::string reference = reference_section("vantry-tool");
    const std::vector<std::string> items = items_of(reference);
    const std::string page = man_text(test_stage_folder() + "/../man/vantry-tool.1");
    ASSERT_FALSE(page.empty()) << "the build makes the manual page";
    expect_described(commands, items, page, "vantry-tool --help");
    // Each command's options are described in the command's own item; the
    // rest of the tool's options each in one of their own.
    std::set<std::string> tool_options = options_of(help);
    for (const std::string& c : commands) {
        const std::string* item = item_describing(items, c);
        ASSERT_NE(item, nullptr) << c;
        std::set<std::string> options = options_of(help_of(program("vantry-tool") + " " + c));
        options.erase("--help"); // every command's, described once
        for (const std::string& o : options) {
            tool_options.erase(o);
            EXPECT_TRUE(has_word(*item, o)) << o << " is not in the item of " << c << ":\n"
                                            << *item;
            EXPECT_TRUE(has_word(page, o))
                << o << " (vantry-tool " << c << ") is not in the manual page";
        }
    }
    for (const char* o : {"--help", "--version"})
        EXPECT_TRUE(tool_options.count(o)) << o;
    expect_described(tool_options, items, page, "vantry-tool --help");
}

namespace {

// `text` with every run of blanks and line ends as one space: a sentence
// of the usage text or the reference, wherever its lines break.
std::string flat(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = std::isspace(static_cast<unsigned char>(c));
        if (!blank)
            out += c;
        else if (out.empty() || out.back() != ' ')
            out += ' ';
    }
    return out;
}

// The part of the reference between "### TITLE" and the next heading.
std::string reference_subsection(const std::string& section, const std::string& title) {
    const std::string text = reference_section(section);
    const size_t from = text.find("\n### " + title + "\n");
    EXPECT_NE(from, std::string::npos) << title;
    if (from == std::string::npos) return {};
    const size_t to = text.find("\n#", from + 1);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

} // namespace

// The editor panel is named where the options are: --help, the reference's
// item of -debug and the manual page say that Tab opens it.
TEST(UsageDocs, TheHelpTheReferenceAndTheManualPageNameTheEditorPanelAndTab) {
    const std::string help = flat(help_of(program("vantry")));
    const std::vector<std::string> items = items_of(reference_section("The program: command line"));
    const std::string* debug = item_describing(items, "-debug");
    ASSERT_NE(debug, nullptr);
    const std::string page = flat(man_text(test_stage_folder() + "/../man/vantry.6"));
    for (const std::string& text : {help, flat(*debug), page})
        EXPECT_NE(text.find("Tab opens the editor panel"), std::string::npos) << text;
}

// The sizes --size takes are the ones --help and the reference give: the
// program's own refusal names the limits, a size just past either is
// refused, the smallest is taken.
TEST(UsageDocs, TheSizeLimitsAreThoseTheHelpAndTheReferenceGive) {
    const std::string frames = test_temp_folder("usage-size");
    const auto run = [&](const std::string& size, std::string& out) {
        return test_run(program("vantry") + " --frames '" + frames + "' --fps 2 --to 0 --size " +
                            size + " 2>&1",
                        &out);
    };
    std::string out;
    ASSERT_EQ(run("15x100", out), 2) << out;
    std::smatch limits;
    ASSERT_TRUE(std::regex_search(out, limits, std::regex(R"(from (\d+) to (\d+))"))) << out;
    const std::string lo = limits[1], hi = limits[2];
    EXPECT_EQ(lo, "16");
    EXPECT_EQ(hi, "8192");
    EXPECT_EQ(run("100x" + std::to_string(std::stoi(hi) + 1), out), 2) << out;
    EXPECT_EQ(run(lo + "x" + lo, out), 0) << out;

    const std::string said = "from " + lo + " to " + hi;
    const std::vector<std::string> items = items_of(reference_section("The program: command line"));
    const std::string* item = item_describing(items, "--size");
    ASSERT_NE(item, nullptr);
    EXPECT_NE(flat(*item).find(said), std::string::npos) << *item;
    const std::string help = flat(help_of(program("vantry")));
    const size_t size_option = help.find("--size WxH picture size");
    ASSERT_NE(size_option, std::string::npos) << help;
    EXPECT_NE(help.find(said, size_option), std::string::npos) << help;
}

// A missing music file leaves the demo silent, with the line the reference
// and the guide quote, and exit code 0: for the installed demo, for a demo
// folder without a manifest and for one whose manifest names the music.
TEST(UsageDocs, AMissingMusicFileLeavesTheDemoSilentAsTheDocsSay) {
    const std::string sound = reference_subsection("Displays, sound and install", "Sound");
    std::smatch quoted;
    ASSERT_TRUE(
        std::regex_search(sound, quoted, std::regex(R"(\n    (vantry: data/music\.ogg: .*)\n)")))
        << sound;
    const std::string said = quoted[1];
    EXPECT_NE(flat(sound).find("A music file that is missing leaves the demo silent"),
              std::string::npos)
        << sound;
    const char* source = std::getenv("VANTRY_SOURCE");
    EXPECT_NE(flat(test_read_file(std::string(source ? source : ".") + "/docs/guide.md"))
                  .find(flat(said)),
              std::string::npos);

    // The runnable tree and a demo folder of the same data, without music
    // (links to the staged files, the music left out).
    const std::string base = test_temp_folder("usage-music");
    const std::string stage = test_stage_folder();
    const std::string link_data =
        "for f in '" + stage + "'/data/*; do [ \"${f##*/}\" = music.ogg ] || ln -s \"$f\" ";
    ASSERT_EQ(test_run("mkdir -p '" + base + "/tree/data' '" + base + "/folder/data' && cp '" +
                       stage + "/vantry' '" + base + "/tree/' && ln -s '" + stage + "/modules' '" +
                       base + "/tree/modules' && ln -s '" + stage + "/textures' '" + base +
                       "/tree/textures' && ln -s '" + stage + "/textures' '" + base +
                       "/folder/textures' && " + link_data + "'" + base + "/tree/data/'; done && " +
                       link_data + "'" + base + "/folder/data/'; done"),
              0);
    const std::string starter = base + "/starter";
    ASSERT_EQ(test_run(program("vantry-tool") + " new '" + starter + "' > /dev/null && rm '" +
                       starter + "/data/music.ogg'"),
              0);
    ASSERT_NE(test_read_file(starter + "/demo.manifest").find("music   data/music.ogg"),
              std::string::npos);
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"the installed demo", "'" + base + "/tree/vantry'"},
        {"a demo folder", program("vantry") + " --demo '" + base + "/folder'"},
        {"a manifest's music", program("vantry") + " --demo '" + starter + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(test_run(c.command + " --frames '" + base + "/frames' --fps 2 --to 0 2>&1", &out),
                  0)
            << out;
        EXPECT_NE(out.find(said + "\n"), std::string::npos) << out;
        EXPECT_TRUE(test_read_png(base + "/frames/frame-00000000.png").w > 0);
    }
    test_run("rm -rf '" + base + "'");
}
