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

// Extension flags, 1 or 0; set by gl_probe_extensions.
struct GlExtensions {
    uint8_t compiled_vertex_array, cube_map, multitexture, env_combine, env_dot3, compression,
        anisotropic, multisample, glsl, vertex_shader;
    uint8_t dxt1, dxt3, dxt5;
};
extern GlExtensions gl_ext;

// Init-list procedures (slots 2 and 3) and their release procedures.
void gl_bind_core();
void gl_unbind();
void glu_bind();
void glu_unbind();
// Registers the four procedures above in the registry.
void gl_register();

// Logs and probes the extensions of the current context, sets the flags,
// resolves the extension entry points, and ends the program with a clear
// message when a required entry point is missing.
void gl_probe_extensions();

// The probe proper on a given extension string and compressed-format list
// (what gl_probe_extensions reads from the context): logs and sets flags.
void gl_probe_extension_string(const char* extensions, const std::vector<int32_t>& formats);

// Names of required entry points that are still null.
std::vector<std::string> gl_missing_entry_points();
