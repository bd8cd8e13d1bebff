// The downward flow of the subsystems: cmake/layers.txt names what each
// subsystem may use, and every include in src/ names its own subsystem or one
// that it may use. The build links the libraries and lays out the include
// roots from the same table; this test reads every include, so it also
// catches what an include root cannot stop (a path that climbs out of its
// folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Subsystem name -> the subsystems it may use.
using LayerTable = std::map<std::string, std::vector<std::string>>;

// "name: use use ..." per line; lines starting with '#' and blank lines
// carry no entry.
LayerTable parse_layer_table(const std::string& text) {
    LayerTable table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
        std::vector<std::string>& uses = table[line.substr(0, colon)];
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        while (words >> word)
            uses.push_back(word);
    }
    return table;
}

std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '/'))
        parts.push_back(part);
    return parts;
}

// An include directive and the path it names.
const std::regex include_line(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");

// The subsystem that an include written in a file of subsystem `from`
// reaches: "" for a header beside the file or an outside library's header,
// "(outside src)" for a path that climbs out of the source root.
std::string included_subsystem(const LayerTable& table, const std::string& from,
                               const std::string& path) {
    std::vector<std::string> resolved;
    const std::vector<std::string> parts = split_path(path);
    // A path that starts by climbing is relative to the including file's
    // folder (src/<from>/); any other is looked up from the source root.
    if (!parts.empty() && parts[0] == "..") resolved.push_back(from);
    for (const std::string& part : parts) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            resolved.push_back(part);
        } else if (resolved.empty()) {
            return "(outside src)";
        } else {
            resolved.pop_back();
        }
    }
    if (resolved.size() < 2 || !table.count(resolved[0])) return "";
    return resolved[0];
}

// One message per include of `text` (the contents of `file`, a path such as
// "src/ife/ife.cpp") that reaches a subsystem its own may not use:
// "src/ife/ife.cpp:13: ife may not include shell/shell.h (ife may use: vexel texture runtime)".
std::vector<std::string> layer_violations(const LayerTable& table, const std::string& file,
                                          const std::string& text) {
    std::vector<std::string> found;
    const std::vector<std::string> parts = split_path(file);
    if (parts.size() < 3 || parts[0] != "src") return found;
    const std::string& from = parts[1];
    const auto entry = table.find(from);
    std::string allowed;
    if (entry != table.end())
        for (const std::string& use : entry->second)
            allowed += " " + use;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        const std::string to = included_subsystem(table, from, m[1]);
        if (to.empty() || to == from) continue;
        if (entry != table.end() &&
            std::find(entry->second.begin(), entry->second.end(), to) != entry->second.end())
            continue;
        found.push_back(file + ":" + std::to_string(number) + ": " + from + " may not include " +
                        m[1].str() + " (" + from + " may use:" + allowed + ")");
    }
    return found;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path source_root() {
    const char* root = std::getenv("VANTRY_SOURCE");
    return root ? fs::path(root) : fs::path();
}

const LayerTable example = parse_layer_table("# a comment: not an entry\n"
                                             "runtime:\n"
                                             "audio:\n"
                                             "texture: runtime\n"
                                             "vexel: texture runtime\n"
                                             "ife: vexel texture runtime\n"
                                             "\n"
                                             "zep: ife vexel texture runtime\n"
                                             "shell: zep ife vexel texture runtime audio\n");

TEST(Layers, TableReadsEveryEntryAndSkipsComments) {
    ASSERT_EQ(example.size(), 7u);
    EXPECT_TRUE(example.at("runtime").empty());
    EXPECT_EQ(example.at("ife"), (std::vector<std::string>{"vexel", "texture", "runtime"}));
    EXPECT_EQ(example.at("shell").back(), "audio");
    EXPECT_EQ(example.count("# a comment"), 0u);
}

TEST(Layers, EachIncludeIsJudgedByTheTable) {
    struct Case {
        const char* file;
        const char* line;
        bool allowed;
    };
    const Case cases[] = {
        {"src/ife/ife.cpp", "#include \"shell/shell.h\"", false}, // upward
        {"src/ife/ife.cpp", "#include \"vexel/vexel.h\"", true},  // ife may read the scene engine
        {"src/vexel/vxl_render.cpp", "#include \"ife/ife.h\"", false}, // never the reverse
        {"src/runtime/util.cpp", "#include \"audio/audio.h\"", false}, // side by side at the bottom
        {"src/texture/texture.cpp", "#include \"zep/rt.h\"", false},   // two layers up
        {"src/zep/zep_load.cpp", "  #  include   \"shell/shell.h\"", false}, // spaced directive
        {"src/zep/zep_load.cpp", "#include <shell/shell.h>", false},         // angle brackets
        {"src/ife/ife.cpp", "#include \"../shell/shell.h\"", false}, // climbing to a sibling
        {"src/ife/ife.cpp", "#include \"./../shell/shell.h\"", false},
        {"src/ife/ife.cpp", "#include \"../../tools/forge/forge.h\"",
         false},                                                    // out of the source root
        {"src/ife/ife.cpp", "#include \"../vexel/vexel.h\"", true}, // climbing, but downward
        {"src/shell/sound.cpp", "#include \"audio/audio.h\"", true},
        {"src/shell/driver.cpp", "#include \"zep/zep.h\"", true},
        {"src/zep/zep_frame.cpp", "#include \"zep/zep.h\"", true},   // its own subsystem
        {"src/runtime/gl_api.h", "#include \"gl_entry.inc\"", true}, // a file beside it
        {"src/vexel/vxl_load.cpp", "#include <zstd.h>", true},       // an outside library
        {"src/audio/mixer.cpp", "#include <vorbis/vorbisfile.h>", true},
        {"src/texture/texture.cpp", "// #include \"shell/shell.h\"", true}, // a comment
        {"tools/forge/main.cpp", "#include \"shell/shell.h\"", true},       // tools call the engine
    };
    for (const Case& c : cases) {
        const std::vector<std::string> found = layer_violations(example, c.file, c.line);
        EXPECT_EQ(found.empty(), c.allowed) << c.file << ": " << c.line;
    }
}

TEST(Layers, MessageNamesFileLineAndWhatIsAllowed) {
    const std::vector<std::string> found =
        layer_violations(example, "src/ife/ife.cpp",
                         "#include \"ife/ife.h\"\n\n#include \"runtime/gl_api.h\"\n"
                         "#include \"shell/shell.h\"\n#include \"zep/zep.h\"\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "src/ife/ife.cpp:4: ife may not include shell/shell.h (ife may use: vexel "
                        "texture runtime)");
    EXPECT_EQ(
        found[1],
        "src/ife/ife.cpp:5: ife may not include zep/zep.h (ife may use: vexel texture runtime)");
}

// The table itself keeps the flow downward: shell, preview, zep, ife /
// vexel, texture, runtime / audio, where of the two in a row only ife uses
// vexel.
TEST(Layers, TheTableOfTheTreeFlowsDownward) {
    const LayerTable table = parse_layer_table(read_file(source_root() / "cmake/layers.txt"));
    const std::map<std::string, int> rank = {{"shell", 6},   {"preview", 5}, {"zep", 4},
                                             {"ife", 3},     {"vexel", 3},   {"texture", 2},
                                             {"runtime", 1}, {"audio", 1}};
    ASSERT_EQ(table.size(), rank.size());
    for (const auto& [name, uses] : table) {
        ASSERT_TRUE(rank.count(name)) << name;
        for (const std::string& use : uses) {
            ASSERT_TRUE(rank.count(use)) << name << " uses " << use;
            const bool same_row_allowed = name == "ife" && use == "vexel";
            EXPECT_TRUE(rank.at(use) < rank.at(name) || same_row_allowed)
                << name << " uses " << use;
        }
    }
}

// Every file of src/ includes only what its subsystem may use.
TEST(Layers, EveryIncludeOfTheSourcesFlowsDownward) {
    const fs::path root = source_root();
    ASSERT_FALSE(root.empty()) << "VANTRY_SOURCE names the source tree";
    const LayerTable table = parse_layer_table(read_file(root / "cmake/layers.txt"));
    ASSERT_FALSE(table.empty());
    std::map<std::string, int> files_seen;
    int includes_across = 0;
    for (const auto& item : fs::recursive_directory_iterator(root / "src")) {
        if (!item.is_regular_file()) continue;
        const std::string ext = item.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".inc") continue;
        const std::string file = fs::relative(item.path(), root).generic_string();
        const std::string text = read_file(item.path());
        for (const std::string& message : layer_violations(table, file, text))
            ADD_FAILURE() << message;
        const std::string from = split_path(file)[1];
        ++files_seen[from];
        std::istringstream lines(text);
        std::string line;
        std::smatch m;
        while (std::getline(lines, line)) {
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string to = included_subsystem(table, from, m[1]);
            if (!to.empty() && to != from) ++includes_across;
        }
    }
    // Every subsystem of the table has sources, and the scan saw the
    // includes that cross from one subsystem into another.
    for (const auto& [name, uses] : table)
        EXPECT_GT(files_seen[name], 0) << "no sources in src/" << name;
    EXPECT_GT(includes_across, 40);
}

} // namespace
