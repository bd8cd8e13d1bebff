// What the commands of vantry-tool share (tool_common.h).
#include "tool_common.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace {
// Null until tool_set_program is called.
char* tool_program_path = nullptr;
} // namespace

// Keeps the pointer without copying the string, so it has to stay valid as long as tool_program is
// used; argv[0] does so for the whole run.
void tool_set_program(char* argv0) {
    tool_program_path = argv0;
}

char* tool_program() {
    return tool_program_path;
}

// Returns the failure code, so a command can print and leave in one statement.
int tool_fail(const std::string& text) {
    std::fprintf(stderr, "vantry-tool: %s\n",
                 sys_escape(text).c_str()); // names and words from files
    return TOOL_EXIT_FAILED;
}

bool tool_read_file(const std::string& path, std::vector<std::byte>& bytes) {
    std::string text;
    LoadError error;
    if (!sys_read_file(path, text, &error)) {
        tool_fail((error.code == RUNTIME_ERROR_FILE_NOT_FOUND ? "cannot open " : "cannot read ") +
                  path + ": " + sys_open_failure(error));
        return false;
    }
    // sys_read_file fills a string, so its bytes are copied over. The caller's vector is replaced
    // only after a successful read.
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    bytes.assign(first, first + text.size());
    return true;
}

int tool_write_failed(const char* command, const LoadError& error) {
    tool_fail(std::string(command) + " failed (run-time error " + std::to_string(error.code) +
              "): " + error.message());
    return TOOL_EXIT_FAILED;
}

int tool_write_output(const char* command, const std::string& path, const void* data, size_t size) {
    LoadError error;
    return sys_write_file(path, data, size, &error) ? TOOL_EXIT_DONE
                                                    : tool_write_failed(command, error);
}

// True means stop: the reason has been printed already, and the caller only has to return.
bool tool_output_refused(const char* command, const std::string& output,
                         const std::vector<std::string>& inputs) {
    const std::string why = tool_output_over_input(output, inputs);
    if (!why.empty()) tool_fail(std::string(command) + ": " + why);
    return !why.empty();
}

bool tool_read_scene(const std::string& path, ToolSceneFile& file) {
    // The bytes are stored in the result first and the scene is read from there, so after a failed
    // parse the result is partly filled and not to be used.
    if (!tool_read_file(path, file.bytes)) return false;
    file.size = file.bytes.size();
    if (!vxl_read_scene(file.scene, file.bytes)) {
        tool_fail(path + ": not a complete scene file (it ends inside a chunk or is empty)");
        return false;
    }
    return true;
}

int tool_run_file_command(const char* name, const char* args_text, const ToolFileCommand& command,
                          int argc, char** argv) {
    std::vector<std::string> args, options;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: vantry-tool %s %s\n\n%s", name, args_text, command.help);
            return TOOL_EXIT_DONE;
        }
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            // Only the part before '=' is compared, so --out=x matches a known --out. A value has
            // to be attached: in "--out x" the x counts as a plain argument and towards min_args
            // and max_args.
            const std::string key = a.substr(0, a.find('='));
            bool known = false;
            for (const std::string& o : command.options)
                known = known || o == key;
            if (!known) {
                tool_fail(std::string(name) + ": unknown option " + a);
                return TOOL_EXIT_USAGE;
            }
            options.push_back(a);
        } else {
            args.push_back(a);
        }
    }
    if (static_cast<int>(args.size()) < command.min_args ||
        static_cast<int>(args.size()) > command.max_args) {
        std::fprintf(stderr, "usage: vantry-tool %s %s\n", name, args_text);
        return TOOL_EXIT_USAGE;
    }
    return command.run(args, options);
}

// The first match wins. An option without '=' gives the same empty string as an absent one;
// tool_has_option tells them apart.
std::string tool_option_value(const std::vector<std::string>& options, const std::string& name) {
    for (const std::string& o : options)
        if (o.rfind(name + "=", 0) == 0) return o.substr(name.size() + 1);
    return {};
}

bool tool_has_option(const std::vector<std::string>& options, const std::string& name) {
    // The '=' is part of the comparison, so asking for --out does not match --output=x.
    for (const std::string& o : options)
        if (o == name || o.rfind(name + "=", 0) == 0) return true;
    return false;
}

std::string tool_lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be. "A.PNG" gives ".png", and a name without an extension gives an empty
    // string.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}
