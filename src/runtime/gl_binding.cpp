// Fills the GL and GLU entry-point tables by name and probes the
// extensions of the rendering context.
#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

// Two tables of function pointers start out null and are filled in two stages: the init-list
// procedures load the GL and GLU libraries and resolve names from them, then gl_probe_extensions,
// which needs a current context, resolves the rest through SDL. The same probe reads the extension
// string into the flags behind `gl_ext`, installs the debug callback when it is wanted, and ends
// by checking for required entries that are still null. A failed library load therefore surfaces
// at that check, not in the init list. Once installed, the callback reads the scope chain that
// GlScopeLabel objects maintain.
GlApi gl{};
GluApi glu{};
namespace {
GlExtensions probed{}; // written by the probe only
} // namespace
// Bound to the object itself, so a new probe shows through every use of `gl_ext` while other files
// cannot write the flags.
const GlExtensions& gl_ext = probed;
const GlScope* gl_scope_current = nullptr;

namespace {

struct BindingState {
    void* gl_handle = nullptr;
    void* glu_handle = nullptr;
};
BindingState state;

// Ties an entry point's full name to the address of its pointer in `gl` or `glu`, so one loop can
// fill or check functions of differing signatures.
struct EntryName {
    const char* name;
    void** slot;
    bool required;
};

// The include expands once per entry: an entry named Enable would give the name "glEnable" and the
// address of gl.Enable. GL_EXT is defined empty so that those entries drop out here.
std::vector<EntryName> core_entries() {
    std::vector<EntryName> list;
#define GL_CORE(ret, name, args) list.push_back({"gl" #name, reinterpret_cast<void**>(&gl.name), true});
#define GL_EXT(ret, name, args)
#include "runtime/gl_entry.inc"
    return list;
}

// GL_EXT entries may stay null and must be tested before use; GL_EXTR entries make
// gl_probe_extensions fail when they are null.
std::vector<EntryName> ext_entries() {
    std::vector<EntryName> list;
#define GL_CORE(ret, name, args)
#define GL_EXT(ret, name, args) list.push_back({"gl" #name, reinterpret_cast<void**>(&gl.name), false});
#define GL_EXTR(ret, name, args) list.push_back({"gl" #name, reinterpret_cast<void**>(&gl.name), true});
#include "runtime/gl_entry.inc"
    return list;
}

std::vector<EntryName> glu_entries() {
    std::vector<EntryName> list;
#define GLU_FN(ret, name, args) list.push_back({"glu" #name, reinterpret_cast<void**>(&glu.name), true});
#include "runtime/glu_entry.inc"
    return list;
}

void resolve(void* handle, const std::vector<EntryName>& entries) {
    for (const EntryName& e : entries)
        *e.slot = sys_dl_get_proc(handle, e.name);
}

struct Probe {
    const char* name;
    uint8_t GlExtensions::*flag;
};

// Rows are applied in order and each assigns its flag, so where two rows share one the later row
// decides: `compression` ends up following the s3tc row, which is what the DXT listing depends on.
const Probe probes[] = {
    {"GL_EXT_compiled_vertex_array", &GlExtensions::compiled_vertex_array},
    {"GL_EXT_texture_cube_map", &GlExtensions::cube_map},
    {"GL_ARB_multitexture", &GlExtensions::multitexture},
    {"GL_ARB_texture_env_combine", &GlExtensions::env_combine},
    {"GL_ARB_texture_env_dot3", &GlExtensions::env_dot3},
    {"GL_ARB_texture_compression", &GlExtensions::compression},
    {"GL_EXT_texture_filter_anisotropic", &GlExtensions::anisotropic},
    {"GL_ARB_multisample", &GlExtensions::multisample},
    {"GL_EXT_texture_compression_s3tc", &GlExtensions::compression},
    {"GL_ARB_shading_language_100", &GlExtensions::glsl},
    {"GL_ARB_fragment_shader", &GlExtensions::glsl},
    {"GL_ARB_vertex_shader", &GlExtensions::vertex_shader},
};

// Distinct errors logged at most; a driver that fails every frame in a new
// way must not fill the log or the memory.
constexpr size_t GL_DEBUG_LOGGED_MAX = 256;

// Debug output: off unless asked for; all of it lives here.
struct DebugState {
    bool requested = false;
    bool active = false;
    uint64_t error_count = 0;
    std::set<std::string> logged; // distinct "scope: message" texts already logged
    bool log_full = false;        // GL_DEBUG_LOGGED_MAX reached, said once
    GlErrorObserver observer = nullptr;
};
DebugState debug;

// GL errors are the API's errors: a shader that does not compile is reported
// by the shader loader with its own message, not here.
void APIENTRY on_debug_message(GLenum source, GLenum type, GLuint, GLenum, GLsizei length,
                               const GLchar* message, const void*) {
    // Repeats the filter set through glDebugMessageControl, so the count covers API errors
    // whatever else is delivered.
    if (source != GL_DEBUG_SOURCE_API || type != GL_DEBUG_TYPE_ERROR) return;
    ++debug.error_count;
    // A negative length means the message is null-terminated; otherwise exactly `length`
    // characters are taken.
    std::string text = message ? (length >= 0 ? std::string(message, static_cast<size_t>(length)) : message) : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::string line = "GL error in " + gl_scope_text() + ": " + text;
    // The scope is part of the stored text, so the same message from two scopes is logged twice.
    // Once 256 texts are stored nothing more is inserted; the next unknown one triggers the single
    // closing notice, while repeats of stored ones stay silent.
    if (debug.logged.size() < GL_DEBUG_LOGGED_MAX) {
        if (debug.logged.insert(line).second) log_line("[gl] " + line);
    } else if (!debug.log_full && !debug.logged.count(line)) {
        debug.log_full = true;
        log_line("[gl] more than " + std::to_string(GL_DEBUG_LOGGED_MAX) +
                 " distinct GL errors; further ones are counted, not logged");
    }
    if (debug.observer) debug.observer(line);
}

// Installs the callback on the current context: errors only, delivered
// synchronously inside the failing call so that the scope is the right one.
void install_debug_output() {
    // Returning here leaves `active` false, so gl_debug_report stays silent as well.
    if (!gl.DebugMessageCallback || !gl.DebugMessageControl) {
        log_line("[gl] debug output: not available (no glDebugMessageCallback); GL errors are not reported");
        return;
    }
    GLint flags = 0;
    gl.GetIntegerv(GL_CONTEXT_FLAGS, &flags);
    gl.Enable(GL_DEBUG_OUTPUT);
    // Without synchronous delivery the driver could report after the failing call has returned,
    // when the scope labels, which live on the caller's stack, have already changed or gone.
    gl.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // Everything is muted first and API errors are then let through; in the reverse order this
    // call would mute them too.
    gl.DebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    gl.DebugMessageControl(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    gl.DebugMessageCallback(on_debug_message, nullptr);
    debug.active = true;
    log_line(std::string("[gl] debug output on") + ((flags & GL_CONTEXT_FLAG_DEBUG_BIT) ? " (debug context)" : "") +
             ": every GL error is logged once with its scope");
}

} // namespace

void gl_debug_request() { debug.requested = true; }

bool gl_debug_wanted() {
    if (debug.requested) return true;
    const char* v = std::getenv("VANTRY_GL_DEBUG");
    return v && std::strcmp(v, "1") == 0;
}

bool gl_debug_active() { return debug.active; }

uint64_t gl_debug_error_count() { return debug.error_count; }

void gl_debug_set_observer(GlErrorObserver observer) { debug.observer = observer; }

void gl_debug_report() {
    if (debug.active) log_line("[gl] GL errors reported: " + std::to_string(debug.error_count));
}

// The list links run from the innermost scope outward, so they are collected and then walked
// backwards. A scope {"op", "blur", 3} around {"vxl_render_scene", null, -1} gives: op 3 "blur" >
// vxl_render_scene.
std::string gl_scope_text() {
    std::vector<const GlScope*> chain;
    for (const GlScope* s = gl_scope_current; s; s = s->outer) chain.push_back(s);
    if (chain.empty()) return "-";
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const GlScope& s = **it;
        if (!text.empty()) text += " > ";
        text += s.what ? s.what : "?";
        if (s.code >= 0) text += " " + std::to_string(s.code);
        if (s.name && *s.name) text += std::string(" \"") + s.name + "\"";
    }
    return text;
}

void gl_bind_core() {
    state.gl_handle = sys_dl_open("OpenGL32.dll");
    if (state.gl_handle) resolve(state.gl_handle, core_entries());
}

// The pointers in `gl` are not cleared, so no GL call may follow. Resetting the handle makes a
// second call do nothing.
void gl_unbind() {
    if (state.gl_handle) sys_dl_close(state.gl_handle);
    state.gl_handle = nullptr;
}

void glu_bind() {
    state.glu_handle = sys_dl_open("glu32.dll");
    if (state.glu_handle) resolve(state.glu_handle, glu_entries());
}

void glu_unbind() {
    if (state.glu_handle) sys_dl_close(state.glu_handle);
    state.glu_handle = nullptr;
}

// Init runs in ascending and exit in descending slot order, so GL is bound before GLU and released
// after it.
void gl_register() {
    SYS_AddInitProc("GL unit ...", 2, gl_bind_core);
    SYS_AddExitProc("Uninit GL unit ...", 2, gl_unbind);
    SYS_AddInitProc("GLU unit ...", 3, glu_bind);
    SYS_AddExitProc("Uninit GLU unit ...", 3, glu_unbind);
}

void gl_probe_extension_string(const char* extensions, const std::vector<int32_t>& formats) {
    const char* ext = extensions ? extensions : "";
    // The dxt flags have no row in `probes` and are only ever set to 1 below, so this reset is
    // what clears them.
    probed = GlExtensions{};
    log_line("[gl] --- check extensions:");
    for (const Probe& p : probes) {
        log_text(std::string("[gl] - ") + p.name + " : ");
        const uint8_t found = std::strstr(ext, p.name) ? 1 : 0;
        probed.*p.flag = found;
        if (!found) log_text("not ");
        log_line("available");
    }
    if (probed.compression) {
        // The number counts every format in the list, not just the DXT ones named after it: three
        // codes of which two are DXT1 and DXT5 give "(3): DXT1 DXT5".
        std::string line = "[gl]   - supported DXTC modes (" + std::to_string(formats.size()) + "):";
        for (int32_t code : formats) {
            if (code == GL_COMPRESSED_RGB_S3TC_DXT1_EXT) {
                line += " DXT1";
                probed.dxt1 = 1;
            } else if (code == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT) {
                line += " DXT3";
                probed.dxt3 = 1;
            } else if (code == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT) {
                line += " DXT5";
                probed.dxt5 = 1;
            }
        }
        log_text(line);
        log_line("");
    } else {
        log_line("[gl] DXTC : not available.");
    }
}

bool gl_probe_extensions(std::string* error) {
    // A core-profile-free context lists its extensions in one string.
    const char* ext = gl.GetString ? reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS)) : nullptr;
    std::vector<int32_t> formats;
    if (ext && std::strstr(ext, "GL_EXT_texture_compression_s3tc") && gl.GetIntegerv) {
        GLint n = 0;
        gl.GetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &n);
        // A count outside 1 to 4095 leaves the list empty, and with it all three dxt flags at 0.
        if (n > 0 && n < 4096) {
            void* block = sys_mem_get(sizeof(GLint) * static_cast<size_t>(n), "glInitExt: DDS Support");
            GLint* codes = static_cast<GLint*>(block);
            gl.GetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, codes);
            formats.assign(codes, codes + n);
            // Takes the address of the pointer and nulls it, hence the separate `block`; `codes`
            // must not be used after this.
            sys_mem_free(&block);
        }
    }
    gl_probe_extension_string(ext, formats);

    for (const EntryName& e : ext_entries())
        *e.slot = SDL_GL_GetProcAddress(e.name);
    // Has to follow the loop above, since install_debug_output tests entry points for null before
    // using them.
    if (gl_debug_wanted() && !debug.active) install_debug_output();

    const std::vector<std::string> missing = gl_missing_entry_points();
    if (!missing.empty()) {
        // Names the first missing entry and counts the others: three missing give "(and 2 more)".
        std::string message = "OpenGL entry point " + missing.front() + " is missing";
        if (missing.size() > 1) message += " (and " + std::to_string(missing.size() - 1) + " more)";
        message += "; this OpenGL driver cannot run vantry.";
        log_line("[gl] " + message);
        if (error) *error = message;
        return false;
    }
    return true;
}

// Meaningful only after gl_probe_extensions has resolved the extension names; before that,
// required extension entries are listed as missing too. The order is core, extension, GLU.
std::vector<std::string> gl_missing_entry_points() {
    std::vector<std::string> missing;
    for (const auto& list : {core_entries(), ext_entries(), glu_entries()})
        for (const EntryName& e : list)
            if (e.required && !*e.slot) missing.emplace_back(e.name);
    return missing;
}
