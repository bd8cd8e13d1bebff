// OpenGL and GLU bindings: every GL and GLU call of the engine goes through
// the entry-point tables `gl` and `glu`, filled by name at run time (core
// and GLU names when the init list runs, extension names once a context
// exists). The system headers are included for types and constants only.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <string>
#include <vector>

struct GlApi {
#define GL_CORE(ret, name, args) ret(APIENTRY* name) args;
#include "gl_entry.inc"
};

struct GluApi {
#define GLU_FN(ret, name, args) ret(APIENTRY* name) args;
#include "glu_entry.inc"
};

extern GlApi gl;
extern GluApi glu;

// What the context offers, each flag 1 or 0. The probe (gl_probe_extensions)
// fills the record once the context exists and nothing changes it
// afterwards: what a run chooses to use of it is a setting the shell hands
// to the subsystems (tex_configure, vxl_configure).
struct GlExtensions {
    uint8_t compiled_vertex_array, cube_map, multitexture, env_combine, env_dot3, compression,
        anisotropic, multisample, glsl, vertex_shader;
    uint8_t dxt1, dxt3, dxt5;
    bool operator==(const GlExtensions&) const = default;
};
extern const GlExtensions& gl_ext;

// Init-list procedures (slots 2 and 3) and their release procedures.
void gl_bind_core();
void gl_unbind();
void glu_bind();
void glu_unbind();
// Registers the four procedures above in the registry.
void gl_register();

// Logs and probes the extensions of the current context, sets the flags,
// resolves the extension entry points and installs the debug output when it
// is wanted (below). False when a required entry point is missing, with the
// reason logged and in `error` ("OpenGL entry point glX is missing ...;
// this OpenGL driver cannot run vantry."): the caller ends the run.
bool gl_probe_extensions(std::string* error = nullptr);

// The probe proper on a given extension string and compressed-format list
// (what gl_probe_extensions reads from the context): logs, and fills gl_ext
// anew from them.
void gl_probe_extension_string(const char* extensions, const std::vector<int32_t>& formats);

// Names of required entry points that are still null.
std::vector<std::string> gl_missing_entry_points();

// ---------------------------------------------------------------------------
// GL debug output. When it is wanted (VANTRY_GL_DEBUG=1 in the environment,
// or gl_debug_request before the window opens), the window asks for a debug
// context and gl_probe_extensions installs a synchronous debug-output
// callback: every GL error is counted, and each distinct one is logged once
// with the GL scope that was current when the driver raised it. Otherwise
// nothing is installed and a scope label is two pointer stores.

// A label of what is drawing now (an operator, a scene render, a layer
// set); scopes nest, so an error names the operator and the draw call.
// Nothing is formatted unless an error arrives.
struct GlScope {
    const char* what;   // static text, e.g. "vxl_render_scene"
    const char* name;   // optional detail (an operator's label), or null
    int32_t code;       // optional number (an operator's kind), or -1
    const GlScope* outer;
};
extern const GlScope* gl_scope_current;

// Makes a scope current for the lifetime of the object.
struct GlScopeLabel {
    GlScope scope;
    explicit GlScopeLabel(const char* what, const char* name = nullptr, int32_t code = -1)
        : scope{what, name, code, gl_scope_current} {
        gl_scope_current = &scope;
    }
    ~GlScopeLabel() { gl_scope_current = scope.outer; }
    GlScopeLabel(const GlScopeLabel&) = delete;
    GlScopeLabel& operator=(const GlScopeLabel&) = delete;
};

// Asks for debug output in this process, as VANTRY_GL_DEBUG=1 does (tests).
void gl_debug_request();
// True when debug output is wanted: the window then asks for a debug context.
bool gl_debug_wanted();
// True once the callback is installed on the current context.
bool gl_debug_active();
// Number of GL errors reported since the program started.
uint64_t gl_debug_error_count();
// Logs that number ("[gl] GL errors reported: N") when the debug output is on.
void gl_debug_report();
// The current scope chain as text, outermost first ("-" when none).
std::string gl_scope_text();
// Called with the logged text ("GL error in SCOPE: MESSAGE") of every error,
// repeated ones included, on the thread that made the failing call.
using GlErrorObserver = void (*)(const std::string& text);
void gl_debug_set_observer(GlErrorObserver observer);
