// The options are described once, in the reference (docs/reference.md),
// and the manual pages are made from it at build time. Here the programs'
// own usage texts are read as a user sees them, and every option,
// environment variable and command they name must be described in the
// reference and in the manual page the build made.
#include "support.h"

#include <gtest/gtest.h>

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
