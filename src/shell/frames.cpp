// Rendering to files: reads the back buffer and writes numbered PNG files,
// with a progress line on standard error.
#include "shell/frames.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The picture as an 8-bit RGB PNG into the stream `f`.
bool write_png_stream(FILE* f, int width, int height, const uint8_t* rgba_top_first) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero and ends
    // in the cleanup below. The null tests come first because png_jmpbuf needs a valid struct; the
    // destroy call copes with null ones.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    // A low zlib level: larger files in exchange for less time per frame.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One row is reused for the whole picture. It holds three bytes per pixel, as the alpha byte
    // is dropped.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgba_top_first + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = src[x * 4 + 0];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 2];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool frame_write_png(const std::string& path, int width, int height, const uint8_t* rgba_top_first,
                     LoadError* error) {
    // The frames' names are made up here: a link planted under one is
    // replaced, never written through.
    return sys_write_file_with(
        path, [&](FILE* f) { return write_png_stream(f, width, height, rgba_top_first); }, error,
        SysLinks::replace);
}

void frame_read_raw(int width, int height, std::vector<uint8_t>& rgba_bottom_first) {
    rgba_bottom_first.resize(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
    // Keeps rows tightly packed, as the buffer is sized for. With an alignment of 8, a row of 3
    // pixels would grow from 12 to 16 bytes and run past the end.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba_bottom_first.data());
}

void frame_read_back(int width, int height, std::vector<uint8_t>& rgba_top_first) {
    const size_t stride = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottom_first;
    frame_read_raw(width, height, bottom_first);
    rgba_top_first.resize(bottom_first.size());
    // Turns the picture over: with a height of 1080, row 0 of the result is row 1079 as read.
    for (int y = 0; y < height; ++y)
        std::copy_n(bottom_first.data() + stride * static_cast<size_t>(height - 1 - y), stride,
                    rgba_top_first.data() + stride * static_cast<size_t>(y));
}

void progress_show(const char* what, uint64_t done, uint64_t total, double seconds_spent) {
    // Kept between calls and never reset, so it serves one run of progress. As -1 / 10 is 0, the
    // first line off a terminal comes at 10%, unless the work ends sooner.
    static int last_percent = -1;
    // Rounds down, so 599 of 600 is still 99%. A total of zero counts as complete.
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    const double rate = seconds_spent > 0 ? static_cast<double>(done) / seconds_spent : 0.0;
    // Assumes the average rate so far: 150 of 600 frames in 5 s is 30 fps, which leaves 15 s. done
    // must not exceed total.
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
    if (isatty(STDERR_FILENO)) {
        char bar[41];
        // Rounds down too: 37% fills 14 of the 40 places.
        const int fill = percent * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
        bar[40] = 0;
        // The carriage return draws each bar over the one before.
        std::fprintf(stderr, "\r%s [%s] %3d%%  %llu/%llu frames  %.1f fps  %.0f s left ", what, bar,
                     percent, static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total), rate, left);
        if (done >= total) std::fprintf(stderr, "\n");
    } else if (percent / 10 != last_percent / 10 || done >= total) {
        std::fprintf(stderr, "%s: %d%% (%llu/%llu frames, %.1f fps)\n", what, percent,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate);
    }
    last_percent = percent;
}
