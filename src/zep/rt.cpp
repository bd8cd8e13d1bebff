// Render targets, noise textures and the noise overlay.
#include "zep/rt.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <iterator>
#include <vector>

// Owns the GL textures behind the full-screen effects in one global record, rt. Creation fills its
// scales, noise names and target names. The overlay then draws from those noise names, and release
// deletes the textures and zeroes the names. Creation and release both need a current GL context,
// and the overlay needs creation to have run first.
RenderTargetState rt;

namespace {

// One render target: linear filters, edge clamping, RGBA of the given size.
uint32_t create_target(int32_t width, int32_t height, const uint8_t* pixels) {
    uint32_t name = 0;
    gl.Enable(GL_TEXTURE_2D);
    gl.GenTextures(1, &name);
    gl.BindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter expects mipmaps; only level 0 is uploaded, so without a plain
    // linear filter the texture would be incomplete.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexImage2D(GL_TEXTURE_2D, 0, 4, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return name;
}

} // namespace

// New names overwrite those in rt without deleting them, so rt_release_targets has to run before a
// second call.
void rt_create_targets(int32_t width, int32_t height) {
    // The double divisor keeps the fraction: a width of 1280 gives 1.25, where integer division
    // would give 1.
    rt.rt_scale_x = static_cast<float>(width / 1024.0);
    rt.rt_scale_y = static_cast<float>(height / 768.0);

    std::vector<uint8_t> noise(static_cast<size_t>(RT_NOISE_SIZE) * RT_NOISE_SIZE);
    for (uint32_t& name : rt.noise_textures) {
        for (uint8_t& b : noise)
            b = static_cast<uint8_t>(sys_random(256));
        gl.GenTextures(1, &name);
        gl.BindTexture(GL_TEXTURE_2D, name);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.TexImage2D(GL_TEXTURE_2D, 0, 1, RT_NOISE_SIZE, RT_NOISE_SIZE, 0, GL_LUMINANCE,
                      GL_UNSIGNED_BYTE, noise.data());
    }

    // The targets start black. One buffer serves both sizes, so it holds
    // whichever is larger: a screen smaller than 256 x 256 must not have its
    // small targets read past the end.
    const int64_t screen_bytes = int64_t{std::max(width, 0)} * std::max(height, 0) * 4;
    const int64_t small_bytes = int64_t{RT_SMALL_SIZE} * RT_SMALL_SIZE * 4;
    // At 1024 x 768 this is 3,145,728 bytes; at 200 x 100 the screen needs only 80,000, so the
    // small targets' 262,144 win.
    std::vector<uint8_t> blank(static_cast<size_t>(std::max(screen_bytes, small_bytes)));
    for (int i = 0; i < RT_SCREEN_TARGETS; ++i)
        rt.render_targets[i] = create_target(width, height, blank.data());
    for (int i = RT_SCREEN_TARGETS; i < RT_TARGET_COUNT; ++i)
        rt.render_targets[i] = create_target(RT_SMALL_SIZE, RT_SMALL_SIZE, blank.data());
}

void rt_release_targets() {
    for (uint32_t& name : rt.render_targets)
        if (name) gl.DeleteTextures(1, &name);
    for (uint32_t& name : rt.noise_textures)
        if (name) gl.DeleteTextures(1, &name);
    // Zeroed names make a repeated release skip every delete.
    std::fill(std::begin(rt.render_targets), std::end(rt.render_targets), 0u);
    std::fill(std::begin(rt.noise_textures), std::end(rt.noise_textures), 0u);
}

void rt_noise_overlay(float v) {
    const GlScopeLabel scope("rt_noise_overlay");
    gl.BindTexture(GL_TEXTURE_2D, rt.noise_textures[sys_random(RT_NOISE_PICKS)]);
    gl.Enable(GL_TEXTURE_2D);
    gl.Disable(GL_LIGHTING);
    // With projection and modelview at identity, the corners at -1 and 1 span the whole viewport.
    // The matrices are not pushed, so later drawing must load its own.
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
    // A v of 250 gives a grey of 0.25, which scales the noise under GL's default modulate texture
    // environment.
    const float c = v / 1000.0f;
    gl.Color3f(c, c, c);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_DEPTH_TEST);
    // t grows downward: row 0 of the noise at the top of the screen.
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(0, 0);
    gl.Vertex2f(-1, 1);
    gl.TexCoord2f(1, 0);
    gl.Vertex2f(1, 1);
    gl.TexCoord2f(1, 1);
    gl.Vertex2f(1, -1);
    gl.TexCoord2f(0, 1);
    gl.Vertex2f(-1, -1);
    gl.End();
}
