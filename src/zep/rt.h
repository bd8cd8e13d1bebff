// Render targets and full-screen passes: the eight textures that the effect
// operators copy the screen into and draw back, the 32 noise textures, the
// scales from the 1024 x 768 design resolution to the screen, the noise
// overlay and the two shader-program slots.
#pragma once

#include <cstdint>

constexpr int RT_TARGET_COUNT = 8; // 0-3 screen size, 4-7 small
constexpr int RT_SCREEN_TARGETS = 4;
constexpr int RT_SMALL_SIZE = 256;
constexpr int RT_NOISE_COUNT = 32;
constexpr int RT_NOISE_SIZE = 256; // one byte per texel
constexpr int RT_NOISE_PICKS = 31; // the overlay picks among the first 31

struct RenderTargetState {
    // Index r < 4: screen target r; r >= 4: small target r - 4.
    uint32_t render_targets[RT_TARGET_COUNT] = {};
    uint32_t noise_textures[RT_NOISE_COUNT] = {};
    float rt_scale_x = 1.0f; // screen_width / 1024
    float rt_scale_y = 1.0f; // screen_height / 768
    // Programs of the two shader passes; 0 is no program.
    uint32_t shader_program_a = 0;
    uint32_t shader_program_b = 0;
};
extern RenderTargetState rt;

// Sets the scales and creates the noise textures (from the process-wide
// random generator) and the render targets of a width x height screen.
// Leaves 2D texturing on and the last small target bound. Emptying the
// project loader's scene cache, which belongs to the same start-up step,
// is the caller's.
void rt_create_targets(int32_t width, int32_t height);
// Deletes the render targets and noise textures; every name is 0 after.
void rt_release_targets();

// Adds one randomly picked noise texture over the whole screen at
// brightness v / 1000. Leaves additive blending on, culling and depth test
// off, lighting off, the noise texture bound, all three matrices identity
// and the texture matrix selected.
void rt_noise_overlay(float v);
