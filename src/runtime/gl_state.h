// GL state tables that several subsystems share: the blend codes of layer
// sets, scene materials and target quads, and the matrix resets that start
// a 2D or 3D draw. Each helper makes exactly the GL calls the subsystems made
// on their own, in the same order, so a picture does not change by going
// through it.
#pragma once

#include "runtime/gl_api.h"

#include <cstdint>
#include <initializer_list>

// Blend codes stored in layer sets (a layer's blend line) and scene files (a
// material's blend byte). Any other value keeps the blend state as it is.
enum GlBlendCode : uint8_t {
    GL_BLEND_CODE_OFF = 0,           // blending disabled
    GL_BLEND_CODE_ADD = 1,           // ONE, ONE
    GL_BLEND_CODE_ALPHA = 2,         // SRC_ALPHA, ONE_MINUS_SRC_ALPHA
    GL_BLEND_CODE_INVERSE_ALPHA = 3, // ONE_MINUS_SRC_ALPHA, SRC_ALPHA
    GL_BLEND_CODE_COLOUR = 4,        // SRC_COLOR, ONE_MINUS_SRC_COLOR
};
// A value that names no blend: gl_set_blend leaves the state alone.
constexpr uint8_t GL_BLEND_CODE_KEEP = 0xff;

// Code 0 disables GL_BLEND; codes 1 to 4 enable it and set the code's
// factors; any other code makes no call.
void gl_set_blend(uint8_t code);

// Loads the identity into each matrix in `modes` (GL_TEXTURE, GL_PROJECTION,
// GL_MODELVIEW), in the order given; the last one stays selected.
void gl_load_identity(std::initializer_list<GLenum> modes);
