// One whole shadowed frame with particles, headless: the seven steps of the
// shadowed scene, then the particle run, written to a PNG file and checked
// where the picture must show the shadow and the sprites.
#include "render_scenes.h"
#include "support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

namespace rs = render_scenes;

namespace {

constexpr int W = 256, H = 192;

// RGBA pixels, bottom row first as GL reads them, to an RGB PNG file.
bool write_png(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = h - 1; y >= 0; --y) {
        std::copy_n(&rgba[size_t(y) * w * 4], row.size(), row.begin());
        for (int x = 0; x < w; ++x)
            row[size_t(x) * 4 + 3] = 255;
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Reads a PNG back as RGBA rows, top row first.
std::vector<uint8_t> read_png(const std::string& path, int& w, int& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    w = int(image.width);
    h = int(image.height);
    return px;
}

int brightness(const std::vector<uint8_t>& rgba, int x, int y) {
    const uint8_t* p = &rgba[(size_t(y) * W + x) * 4];
    return p[0] + p[1] + p[2];
}

TEST(RenderFrame, ShadowedSceneWithParticlesToPng) {
    test_start_gl(W, H);
    vxl_engine_reset();
    sys_random_reset();
    gl.Viewport(0, 0, W, H);

    // A lit grey floor that receives shadows, a red box that casts one, and
    // an emitter of orange sprites above the lit part of the floor.
    _VXL_SCENE scene{};
    rs::begin(scene, 2, 3, {1, -9, 7}, {0, 0, 0.5f});
    rs::set_mesh(scene.objects[0], rs::grid_xy(-6, 6, -6, 6, 0, 12));
    scene.objects[0].receives_shadow = 1;
    scene.materials[0].receivelight = 1;
    scene.materials[0].ambient = {0.2f, 0.2f, 0.2f};
    scene.materials[0].diffuse = {0.7f, 0.7f, 0.7f};
    rs::set_mesh(scene.objects[1], rs::box({-1, -1, 0}, {1, 1, 1.5f}));
    scene.objects[1].material = 1;
    scene.objects[1].casts_shadow = 1;
    scene.objects[1].backfacecull = 1;
    scene.materials[1].receivelight = 1;
    scene.materials[1].ambient = {0.3f, 0, 0};
    scene.materials[1].diffuse = {0.9f, 0.1f, 0.1f};
    const _VXL_VECTOR light{6, 4, 6};
    rs::light(scene, 0, light, {1, 1, 1});
    scene.lights[0].ambient = {0.2f, 0.2f, 0.2f};
    scene.shadow_dim = 0.3f;
    _VXL_OBJECT& fountain = scene.objects[2];
    fountain.pivot = {3, -2.5f, 0.3f};
    _VXL_PARTICLEDATA& e = fountain.particle;
    e.particleenabled = 1;
    e.newparticle = 6;
    e.power = 40;
    e.deltapower = 1;
    e.deltavector = {0, 0, 0.06f};
    e.deltavectorspread = {0.04f, 0.04f, 0.02f};
    e.color = {0.9f, 0.5f, 0.1f};
    e.colorattrib = 1;
    e.size = 0.35f;
    e.texture_id = int32_t(rs::make_sprite_texture());
    vxl_prepare_scene(scene);
    vxl_particles_alloc(scene, PARTICLE_POOL_SIZE);

    // The particles of earlier frames.
    vxl_render_scene(scene, 0);
    for (int i = 0; i < 30; ++i)
        vxl_particles_run(scene, 0);

    // The frame: clear, the shadowed scene, particles as the evaluator
    // runs them (texture matrix identity, lighting off).
    gl.ClearColor(0.05f, 0.05f, 0.1f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    vxl_engine().objects_drawn = 0;
    vxl_render_shadowed(scene, 0);
    EXPECT_FALSE(gl.IsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(vxl_engine().objects_drawn, 6) << "base and standard render, three objects";
    const rs::Screen screen = rs::Screen::current(W, H);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.Disable(GL_LIGHTING);
    vxl_engine().particles_drawn = 0;
    vxl_particles_run(scene, 0);
    EXPECT_GT(vxl_engine().particles_drawn, 150);
    const std::vector<uint8_t> frame = test_read_pixels(0, 0, W, H);

    const std::string path = test_temp_folder("render_frame") + "/shadowed_scene.png";
    ASSERT_TRUE(write_png(path, frame, W, H)) << path;
    int w = 0, h = 0;
    const std::vector<uint8_t> png = read_png(path, w, h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    ASSERT_EQ(png.size(), frame.size());
    EXPECT_EQ(png[(size_t(H - 1 - 40) * W + 100) * 4 + 1], frame[(size_t(40) * W + 100) * 4 + 1]);
    std::printf("frame written to %s\n", path.c_str());

    // Floor behind the box as seen from the light (its ray passes through
    // (-0.5, -0.5, 1) inside the box), and open floor.
    int sx, sy, lx, ly, px, py, fx, fy;
    screen.pixel({-1.8f, -1.4f, 0}, sx, sy);
    screen.pixel({4, -4, 0}, lx, ly);
    screen.pixel(fountain.pivot, px, py);
    screen.pixel({4.5f, -1, 0}, fx, fy);
    const int shadow = brightness(frame, sx, sy), lit = brightness(frame, lx, ly);
    EXPECT_LT(shadow * 2, lit) << "shadow " << shadow << " lit floor " << lit;
    EXPECT_GT(shadow, 0) << "the shadow keeps the dimmed base image";
    const int sprite = brightness(frame, px, py), floor = brightness(frame, fx, fy);
    EXPECT_GT(sprite, floor + 90) << "sprite " << sprite << " floor " << floor;

    vxl_discard_scene(scene);
}

} // namespace
