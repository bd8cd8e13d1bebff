// Shader programs from a vertex and a fragment source file, through the ARB
// shader-object entry points. Compile and link failures are logged with the
// driver's own message; the handles are returned either way. A source file
// that cannot be read is reported to the caller.
#include "ife/ife.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

// Room for the text of one source and its terminating zero byte.
constexpr size_t SHADER_SOURCE_MAX = 65536;

// A file that cannot be opened or read: the error names the file alone.
LoadError file_error(int code, std::string_view file_name) {
    LoadError error;
    error.code = code;
    error.file = std::string(file_name);
    return error;
}

// What reading a source found.
enum class SourceRead { ok, too_large, failed };

// The whole file. Too large (65536 bytes or more) is logged; a file that is
// missing or cannot be read fills `error`.
SourceRead read_source(std::string_view file_name, std::string& text, LoadError* error) {
    // The open fills a local error because the caller's `error` may be null.
    LoadError open_error;
    FILE* f = sys_open_read(sys_resolve_path(file_name), &open_error);
    if (!f) {
        // Names the file as the caller wrote it, not by the path that sys_resolve_path made of it.
        open_error.file = std::string(file_name);
        if (error) *error = open_error;
        return SourceRead::failed;
    }
    // The buffer is one byte larger than the longest source accepted, so a single read also
    // settles the size: a file of 65535 bytes gives n = 65535 and passes, while one of 65536 or
    // more fills the buffer and is refused.
    text.assign(SHADER_SOURCE_MAX, '\0');
    const size_t n = std::fread(text.data(), 1, SHADER_SOURCE_MAX, f);
    // Asked before fclose, after which the stream may no longer be used. A read error also gives a
    // short count, so without this check a partly read file would pass as a shorter source.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        if (error) *error = file_error(RUNTIME_ERROR_READ_PAST_END, file_name);
        return SourceRead::failed;
    }
    // `error` stays untouched here and `text` keeps the whole buffer, so a caller must go by the
    // result and make its own report.
    if (n >= SHADER_SOURCE_MAX) {
        log_line("[gl] shader source too large (65536 bytes or more, at most 65535): " +
                 std::string(file_name));
        return SourceRead::too_large;
    }
    // Cuts off the zero padding, so that the text ends where the file did.
    text.resize(n);
    return SourceRead::ok;
}

// The object's compile or link log without its trailing line breaks, empty when there is none. The
// length GL reports counts the terminating zero and `written` does not: for "ab\n" they are 4 and
// 3, and the result is "ab".
std::string info_log(uint32_t object) {
    GLint length = 0;
    gl.GetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    gl.GetInfoLogARB(object, length, &written, text.data());
    // A written count outside 0 to `length` gives an empty log instead of a wrong size.
    text.resize(static_cast<size_t>(written > 0 && written <= length ? written : 0));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Compiles a shader whose source is already set. A failure is only logged, so shader_program_load
// goes on to attach and link.
void compile(uint32_t shader, std::string_view file_name) {
    gl.CompileShaderARB(shader);
    GLint ok = 0;
    gl.GetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    if (!ok)
        log_line("[gl] shader compile failed: " + std::string(file_name) + ": " + info_log(shader));
}

} // namespace

// False only when a source cannot be read. True does not promise a usable program: without the
// entry points, or with a source too large, all three handles are 0, and after a failed compile or
// link they are still handed out.
bool shader_program_load(std::string_view vertex_file, std::string_view fragment_file, uint32_t& vertex_shader,
                         uint32_t& fragment_shader, uint32_t& program, LoadError* error) {
    vertex_shader = fragment_shader = program = 0;
    if (!gl.CreateProgramObjectARB || !gl.CreateShaderObjectARB) {
        log_line("[gl] shader programs are not available");
        return true;
    }
    // Both sources are read, the fragment source first, before any object
    // is made: a missing file leaves nothing behind.
    std::string fragment_text, vertex_text;
    const SourceRead fragment_read = read_source(fragment_file, fragment_text, error);
    if (fragment_read == SourceRead::failed) return false;
    const SourceRead vertex_read = read_source(vertex_file, vertex_text, error);
    if (vertex_read == SourceRead::failed) return false;
    // Tested only after both reads, so a vertex file that cannot be read is still reported when
    // the fragment source is too large. read_source has logged the size already.
    if (fragment_read != SourceRead::ok || vertex_read != SourceRead::ok) return true;

    program = gl.CreateProgramObjectARB();
    vertex_shader = gl.CreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    fragment_shader = gl.CreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    const GLcharARB* vertex_source = vertex_text.c_str();
    const GLcharARB* fragment_source = fragment_text.c_str();
    // The null length array tells GL that the string ends at a zero byte, which c_str() supplies.
    gl.ShaderSourceARB(vertex_shader, 1, &vertex_source, nullptr);
    gl.ShaderSourceARB(fragment_shader, 1, &fragment_source, nullptr);
    compile(vertex_shader, vertex_file);
    compile(fragment_shader, fragment_file);

    gl.AttachObjectARB(program, vertex_shader);
    gl.AttachObjectARB(program, fragment_shader);
    gl.LinkProgramARB(program);
    GLint linked = 0;
    gl.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (!linked)
        log_line("[gl] shader link failed: " + std::string(vertex_file) + " + " +
                 std::string(fragment_file) + ": " + info_log(program));
    return true;
}

namespace {

// The driver's first message line, and the line and column it names when
// it starts "0:LINE(COLUMN):" or "0:LINE:" as Mesa and most drivers write.
void first_message(const std::string& log, LoadError& error) {
    // Without a line break `end` is npos and substr takes the whole log.
    const size_t end = log.find('\n');
    error.detail = log.substr(0, end);
    while (!error.detail.empty() && error.detail.back() == '\r')
        error.detail.pop_back();
    int source = 0, line = 0, column = 0;
    if (std::sscanf(error.detail.c_str(), "%d:%d(%d)", &source, &line, &column) >= 2 && line > 0) {
        error.line = line;
        error.column = column > 0 ? column : 0;
    }
}

// Always false, so a caller can return it directly. `log` may be a driver's log or a fixed phrase;
// a phrase that starts with no number passes through first_message as the detail alone.
bool build_failed(LoadError* error, std::string_view file, const std::string& log) {
    if (error) {
        *error = LoadError{SHADER_BUILD_FAILED, std::string(file), 0, 0, {}};
        first_message(log, *error);
        if (error->detail.empty()) error->detail = "a shader that compiles and links";
    }
    return false;
}

} // namespace

// The strict counterpart of shader_program_load: it stops at the first failure, reports it in
// `error`, deletes what it made and leaves all three handles 0. True means that both shaders
// compiled and the program linked.
bool shader_program_build(std::string_view vertex_file, std::string_view fragment_file, uint32_t& vertex_shader,
                          uint32_t& fragment_shader, uint32_t& program, LoadError* error) {
    vertex_shader = fragment_shader = program = 0;
    if (!gl.CreateProgramObjectARB || !gl.CreateShaderObjectARB)
        return build_failed(error, vertex_file, "shader programs are not available");
    std::string fragment_text, vertex_text;
    const SourceRead fragment_read = read_source(fragment_file, fragment_text, error);
    if (fragment_read == SourceRead::failed) return false;
    if (fragment_read == SourceRead::too_large)
        return build_failed(error, fragment_file, "a source under 65536 bytes");
    const SourceRead vertex_read = read_source(vertex_file, vertex_text, error);
    if (vertex_read == SourceRead::failed) return false;
    if (vertex_read == SourceRead::too_large) return build_failed(error, vertex_file, "a source under 65536 bytes");

    const uint32_t vertex = gl.CreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    const uint32_t fragment = gl.CreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    const uint32_t made = gl.CreateProgramObjectARB();
    // After a failed link the shaders are still attached, so GL only marks them for deletion and
    // frees them when the program goes.
    const auto give_back = [&] {
        gl.DeleteObjectARB(vertex);
        gl.DeleteObjectARB(fragment);
        gl.DeleteObjectARB(made);
    };
    // The vertex shader compiles first, so its error is the one reported when both are faulty; for
    // unreadable files it is the fragment's.
    const std::pair<uint32_t, const std::string*> sources[] = {{vertex, &vertex_text}, {fragment, &fragment_text}};
    for (const auto& [shader, text] : sources) {
        const GLcharARB* source = text->c_str();
        gl.ShaderSourceARB(shader, 1, &source, nullptr);
        gl.CompileShaderARB(shader);
        GLint ok = 0;
        gl.GetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
        if (!ok) {
            const std::string_view file = shader == vertex ? vertex_file : fragment_file;
            // The log is fetched before give_back, which deletes the object that holds it.
            const std::string log = info_log(shader);
            log_line("[gl] shader compile failed: " + std::string(file) + ": " + log);
            give_back();
            return build_failed(error, file, log);
        }
    }
    gl.AttachObjectARB(made, vertex);
    gl.AttachObjectARB(made, fragment);
    gl.LinkProgramARB(made);
    GLint linked = 0;
    gl.GetObjectParameterivARB(made, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (!linked) {
        const std::string log = info_log(made);
        log_line("[gl] shader link failed: " + std::string(vertex_file) + " + " + std::string(fragment_file) +
                 ": " + log);
        give_back();
        // A link concerns both files but the error names one, the fragment file; the log line
        // above names both.
        return build_failed(error, fragment_file, log);
    }
    // The caller's handles are set only now, once nothing can fail any more.
    vertex_shader = vertex;
    fragment_shader = fragment;
    program = made;
    return true;
}
