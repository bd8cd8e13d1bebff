// The shared blend-code table and matrix resets.
#include "runtime/gl_state.h"

void gl_set_blend(uint8_t code) {
    struct Factors {
        GLenum source, destination;
    };
    static constexpr Factors factors[] = {
        {GL_ZERO, GL_ZERO}, // code 0: blending off, no factors
        {GL_ONE, GL_ONE},
        {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
        {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
    };
    if (code == GL_BLEND_CODE_OFF) {
        gl.Disable(GL_BLEND);
        return;
    }
    if (code >= sizeof(factors) / sizeof(factors[0])) return; // the blend state stays as it is
    gl.Enable(GL_BLEND);
    gl.BlendFunc(factors[code].source, factors[code].destination);
}

void gl_load_identity(std::initializer_list<GLenum> modes) {
    for (GLenum mode : modes) {
        gl.MatrixMode(mode);
        gl.LoadIdentity();
    }
}
