// Lower layers report, the shell decides: no code below the shell ends the
// process. This test reads every source file of the engine, the modules and
// the tools and finds each call of exit, std::exit, _exit, _Exit,
// quick_exit, abort or terminate, and of the project's own ways to end
// (demo_file_error, demo_end, SYS_RunExitList). Such calls may stand only in
// src/shell/ and in the programs' main files (a file that defines main);
// the others are the out-of-memory path, which ends through the host record
// (runtime_out_of_memory), and _exit in a function that forks, where the
// child process ends itself (the importer's child in vantry-tool). A small
// fixture of source text shows what counts as a call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::regex ending_call(
    R"((^|[^A-Za-z0-9_:.>])((std|::)?:*(exit|_exit|_Exit|quick_exit|abort|terminate)|demo_file_error|demo_end|SYS_RunExitList)\s*\()");
const std::regex main_definition(R"(^int\s+main\s*\()");
const std::regex fork_call(R"((^|[^A-Za-z0-9_])fork\s*\()");
const std::regex child_end(R"((^|[^A-Za-z0-9_:])_exit\s*\()");
// The line that opens the function a statement belongs to: a definition
// starts at the first column.
const std::regex function_start(R"(^[A-Za-z_].*\()");

// The text with comments and the contents of string and character literals
// blanked, lines kept.
std::string code_only(const std::string& text) {
    std::string out = text;
    enum { code, line_comment, block_comment, string, character } state = code;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
        case code:
            if (c == '/' && next == '/')
                state = line_comment;
            else if (c == '/' && next == '*')
                state = block_comment;
            else if (c == '"')
                state = string;
            else if (c == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(out[i - 1]))))
                state = character; // not a digit separator
            continue;
        case line_comment:
            if (c == '\n')
                state = code;
            else
                out[i] = ' ';
            continue;
        case block_comment:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                state = code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            continue;
        case string:
        case character:
            if (c == '\\') {
                out[i] = ' ';
                if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
            } else if (c == (state == string ? '"' : '\'')) {
                state = code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            continue;
        }
    }
    return out;
}

struct Ending {
    int line;
    std::string text;
    std::string function; // the line that opens the enclosing definition
    bool forks = false;   // that definition starts a child process
};

// Every call that ends the process in a source text, with the definition
// it stands in. Declarations and definitions (at the first column) are no
// calls.
std::vector<Ending> endings_in(const std::string& source) {
    std::vector<Ending> found;
    std::istringstream lines(code_only(source));
    std::string line, function;
    size_t function_begins = 0; // the first ending found in the current definition
    bool forks = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (std::regex_search(line, function_start)) {
            function = line;
            function_begins = found.size();
            forks = false;
            continue;
        }
        if (std::regex_search(line, fork_call) && !forks) {
            forks = true;
            for (size_t k = function_begins; k < found.size(); ++k) found[k].forks = true;
        }
        if (std::regex_search(line, ending_call)) found.push_back({number, line, function, forks});
    }
    return found;
}

bool allowed(const std::string& relative, const std::string& source, const Ending& ending) {
    if (relative.rfind("src/shell/", 0) == 0) return true;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, main_definition)) return true; // a program's main file
    // A child process that ends itself.
    if (ending.forks && std::regex_search(ending.text, child_end)) return true;
    // The out-of-memory path, through the host record.
    return relative == "src/runtime/base_binding.cpp" &&
           ending.function.find("runtime_out_of_memory(") != std::string::npos;
}

fs::path source_root() {
    const char* root = std::getenv("VANTRY_SOURCE");
    return root ? fs::path(root) : fs::path();
}

} // namespace

TEST(Exits, WhatCountsAsACall) {
    const std::string fixture = "// std::exit(1) in a comment\n"
                                "void fatal(const char* why);\n"
                                "void SYS_RunExitList(uint8_t code) {\n"
                                "    log_line(\"[exit] call : x (abort)\");\n"
                                "    throw std::runtime_error(\"exit(2)\");\n"
                                "    if (bad) std::exit(1);\n"
                                "    ::abort();\n"
                                "    _exit(3);\n"
                                "    demo_file_error(error);\n"
                                "    SYS_RunExitList(1);\n"
                                "    my_exit(4); obj.exit(5); p->abort();\n"
                                "}\n"
                                "int run_child() {\n"
                                "    if (fork() == 0) _exit(0);\n"
                                "}\n";
    const std::vector<Ending> found = endings_in(fixture);
    std::vector<int> lines;
    for (const Ending& e : found)
        lines.push_back(e.line);
    EXPECT_EQ(lines, (std::vector<int>{6, 7, 8, 9, 10, 14}));
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found.front().function, "void SYS_RunExitList(uint8_t code) {");
    EXPECT_FALSE(found[2].forks) << "_exit outside a function that forks";
    EXPECT_TRUE(found[5].forks) << "the child's own end";
    EXPECT_FALSE(allowed("src/vexel/x.cpp", fixture, found[2]));
    EXPECT_TRUE(allowed("src/vexel/x.cpp", fixture, found[5]));
    EXPECT_TRUE(allowed("src/shell/x.cpp", fixture, found[0]));
}

TEST(Exits, OnlyTheShellAndTheMainFilesEndTheProcess) {
    const fs::path root = source_root();
    ASSERT_FALSE(root.empty()) << "VANTRY_SOURCE names the source tree";
    int files = 0;
    for (const char* top : {"src", "modules", "tools"}) {
        ASSERT_TRUE(fs::is_directory(root / top)) << top;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() ||
                (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".inc"))
                continue;
            ++files;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            for (const Ending& ending : endings_in(text.str()))
                EXPECT_TRUE(allowed(relative, text.str(), ending))
                    << relative << ":" << ending.line << " ends the process outside the shell:\n"
                    << ending.text;
        }
    }
    EXPECT_GT(files, 100) << "the source tree was read";
}
