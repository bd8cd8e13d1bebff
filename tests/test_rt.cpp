// Render targets, noise textures and the noise overlay on a real offscreen
// GL context.
#include "support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "zep/rt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The overlay test compares screen column x with noise texel x one to one, so W has to stay equal
// to the 256-texel width of the noise textures.
constexpr int W = 256, H = 192;

void start() {
    test_start_gl(W, H);
    gl.Viewport(0, 0, W, H);
}

// Reads level 0 only. The texture stays bound afterwards, and v starts at 0 so that a query GL
// rejects gives 0 instead of a stray value.
GLint tex_level(uint32_t texture, GLenum what) {
    gl.BindTexture(GL_TEXTURE_2D, texture);
    GLint v = 0;
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
}

GLint tex_param(uint32_t texture, GLenum what) {
    gl.BindTexture(GL_TEXTURE_2D, texture);
    GLint v = 0;
    gl.GetTexParameteriv(GL_TEXTURE_2D, what, &v);
    return v;
}

// Texel (x, y) ends up at px[y * RT_NOISE_SIZE + x], with row 0 at t = 0. This also changes the
// current binding, so a test that wants to know what was bound has to ask first.
std::vector<uint8_t> luminance_of(uint32_t texture) {
    std::vector<uint8_t> px(RT_NOISE_SIZE * RT_NOISE_SIZE);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, px.data());
    return px;
}

} // namespace

TEST(RenderTargets, SizesScalesAndParameters) {
    start();
    struct Case {
        int w, h;
        // The expected scales are the size over 1024 x 768: 800 / 1024 = 0.78125 and 80 / 768 =
        // 0.104166664. They are compared exactly, as floats.
        float sx, sy;
    } cases[] = {{800, 600, 0.78125f, 0.78125f},
                 {1280, 1024, 1.25f, 1.3333334f},
                 {100, 80, 0.09765625f, 0.104166664f}};
    for (const Case& c : cases) {
        // Called for three sizes in the same context, so each call has to replace the sizes and
        // scales of the one before.
        rt_create_targets(c.w, c.h);
        EXPECT_EQ(rt.rt_scale_x, c.sx) << c.w;
        EXPECT_EQ(rt.rt_scale_y, c.sy) << c.w;
        for (int i = 0; i < RT_TARGET_COUNT; ++i) {
            const uint32_t t = rt.render_targets[i];
            // Checked before tex_level binds the name, since binding an unused name would itself
            // make it a texture.
            ASSERT_TRUE(gl.IsTexture(t)) << i;
            // Targets 0 to 3 follow the screen; the ones after them are 256 x 256 whatever the
            // screen size.
            EXPECT_EQ(tex_level(t, GL_TEXTURE_WIDTH), i < 4 ? c.w : 256) << c.w << " target " << i;
            EXPECT_EQ(tex_level(t, GL_TEXTURE_HEIGHT), i < 4 ? c.h : 256) << c.w << " target " << i;
            EXPECT_EQ(tex_level(t, GL_TEXTURE_ALPHA_SIZE), 8) << i;
            EXPECT_EQ(tex_param(t, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
            EXPECT_EQ(tex_param(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
            EXPECT_EQ(tex_param(t, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
            EXPECT_EQ(tex_param(t, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        }
        // On a screen smaller than 256 x 256 the small targets still get
        // their full size, filled like the others.
        std::vector<uint8_t> small(256 * 256 * 4, 7);
        gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[7]);
        gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, small.data());
        // The buffer was filled with 7, so a read that wrote nothing fails here too. A maximum of
        // 0 means that all four channels, alpha included, are zero.
        EXPECT_EQ(*std::max_element(small.begin(), small.end()), 0) << c.w;
        for (uint32_t n : rt.noise_textures) {
            EXPECT_EQ(tex_level(n, GL_TEXTURE_WIDTH), 256);
            EXPECT_EQ(tex_level(n, GL_TEXTURE_LUMINANCE_SIZE), 8);
            EXPECT_EQ(tex_param(n, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
            EXPECT_EQ(tex_param(n, GL_TEXTURE_WRAP_S), GL_REPEAT);
        }
    }
    EXPECT_EQ(rt.shader_program_a, 0u);
    EXPECT_EQ(rt.shader_program_b, 0u);
}

TEST(RenderTargets, NoiseComesFromTheOneGenerator) {
    start();
    // The noise textures hold the generator's first 32 x 65536 draws in
    // order, so two runs from the start state make the same noise.
    sys_random_reset();
    std::vector<uint8_t> draws(static_cast<size_t>(RT_NOISE_COUNT) * 65536);
    for (uint8_t& b : draws)
        b = static_cast<uint8_t>(sys_random(256));
    // Drawing the reference bytes moved the generator on, so it goes back to the start before the
    // textures draw from it.
    sys_random_reset();
    rt_create_targets(W, H);
    const std::vector<uint8_t> first = luminance_of(rt.noise_textures[0]);
    const std::vector<uint8_t> last = luminance_of(rt.noise_textures[31]);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), draws.begin()));
    // Texture 31 begins after 31 * 65536 = 2031616 draws, so a single extra or skipped draw in any
    // earlier texture would shift it and fail.
    EXPECT_TRUE(std::equal(last.begin(), last.end(), draws.begin() + 31 * 65536));
    EXPECT_NE(first, last);

    sys_random_reset();
    rt_create_targets(W, H);
    EXPECT_EQ(luminance_of(rt.noise_textures[0]), first);
}

TEST(RenderTargets, NoiseOverlay) {
    start();
    rt_create_targets(W, H);
    // A clear value of 0.25 is stored as 64 (0.25 * 255 = 63.75), the base the expected sums below
    // start from.
    auto clear = [] {
        gl.Disable(GL_BLEND);
        gl.ClearColor(0.25f, 0.25f, 0.25f, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    };
    clear();
    const auto before = test_read_pixels(0, 0, W, H);
    // Switched on first, so that finding them off afterwards shows the overlay did it.
    for (GLenum cap : {GL_CULL_FACE, GL_DEPTH_TEST, GL_LIGHTING})
        gl.Enable(cap);
    rt_noise_overlay(0);
    EXPECT_EQ(test_read_pixels(0, 0, W, H), before); // additive black

    // State left: additive blending, the texture matrix selected, a noise
    // texture among the first 31 bound.
    EXPECT_TRUE(gl.IsEnabled(GL_BLEND));
    for (GLenum cap : {GL_CULL_FACE, GL_DEPTH_TEST, GL_LIGHTING})
        EXPECT_FALSE(gl.IsEnabled(cap));
    GLint src = 0, dst = 0, mode = 0, bound = 0;
    gl.GetIntegerv(GL_BLEND_SRC, &src);
    gl.GetIntegerv(GL_BLEND_DST, &dst);
    gl.GetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ONE);
    EXPECT_EQ(mode, GL_TEXTURE);

    // Full and half brightness add the noise and half of it: the top row of
    // the screen shows row 0 of the picked texture (t grows downward).
    for (float v : {1000.0f, 500.0f}) {
        // The overlay adds to what is on screen, so each brightness needs a fresh background.
        // Blending is off again here, and the overlay has to turn it back on.
        clear();
        rt_noise_overlay(v);
        // Asked before luminance_of, which binds a texture of its own.
        gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        const auto it = std::find(std::begin(rt.noise_textures), std::end(rt.noise_textures),
                                  static_cast<uint32_t>(bound));
        ASSERT_NE(it, std::end(rt.noise_textures));
        const int index = static_cast<int>(it - std::begin(rt.noise_textures));
        EXPECT_LT(index, RT_NOISE_PICKS);
        const std::vector<uint8_t> noise = luminance_of(rt.noise_textures[index]);
        const auto row = test_read_pixels(
            0, H - 1, W, 1); // the top row shows noise row 0 (blended toward row 1)
        int close = 0;
        for (int x = 0; x < W; ++x) {
            // A noise value of 200 gives 64 + 100 = 164 at v = 500; at v = 1000 the sum 264 stops
            // at 255.
            const double expected = std::min(255.0, 64 + noise[x] * v / 1000.0);
            EXPECT_EQ(row[4 * x], row[4 * x + 1]);
            // Filtering may mix row 0 with up to half of row 1, so the allowance is half their
            // difference, scaled by the brightness, plus 2 for rounding. With texels 100 and 140
            // at v = 500 that is 0.5 * 40 * 0.5 + 2 = 12.
            if (std::abs(row[4 * x] - expected) <=
                0.5 * std::abs(noise[x] - noise[256 + x]) * v / 1000.0 + 2)
                ++close;
        }
        EXPECT_EQ(close, W) << v;
    }
}
