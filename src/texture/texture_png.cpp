// Pictures for the textures folder written as PNG files with alpha: what
// the texture loader module reads back as an RGBA texture.
#include "texture/texture.h"

#include "runtime/runtime.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

// The image as an 8-bit RGBA PNG into the stream `f`.
bool write_rgba_png(std::FILE* f, int32_t width, int32_t height, const uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y)
        png_write_row(png, rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool tex_write_png(const std::string& path, int32_t width, int32_t height, const uint8_t* rgba,
                   LoadError* error) {
    if (width < 1 || height < 1) {
        if (error) *error = {RUNTIME_ERROR_DISK_WRITE, path, 0, 0, "an image with no pixels"};
        return false;
    }
    return sys_write_file_with(
        path, [&](std::FILE* f) { return write_rgba_png(f, width, height, rgba); }, error);
}
