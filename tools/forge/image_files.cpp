// Image file writers for forge: PNG (libpng), JPEG (TurboJPEG), TGA and DDS
// (our own, field by field in little-endian order; DXT blocks by stb_dxt).
// Every writer takes a top-row-first RGBA image and stores it in the
// format's usual top-down orientation. Nothing time- or host-dependent goes
// into any file, so the bytes depend on the pixels alone.
#include "forge.h"

#include "runtime/runtime.h"

#include <png.h>
#include <turbojpeg.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace {

// Stores the low byte first, so 0x0180 becomes 80 01. The casts keep only the low 16 bits of v.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Splits v into two halves, low half first, so both levels of the split give little-endian order
// on a host of either byte order.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// libpng calls this repeatedly with successive pieces of the stream; the io pointer is the byte
// vector that forge_write_png registers with png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A real function is needed here: given a null flush callback, libpng may fall back to its own,
// which treats the io pointer as a FILE*.
void png_no_flush(png_structp) {}

// Half-size box filter; a side of 1 stays 1.
ForgeImage half_size(const ForgeImage& src) {
    const int w = std::max(1, src.width / 2), h = std::max(1, src.height / 2);
    ForgeImage dst(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The clamps matter when a side is 1: x0 and x1 then both name column 0, so that pixel
            // counts twice and the divisor stays 4. With an odd side above 1 the last column or
            // row is left out, as 5 halves to 2.
            const int x0 = std::min(2 * x, src.width - 1), x1 = std::min(2 * x + 1, src.width - 1);
            const int y0 = std::min(2 * y, src.height - 1),
                      y1 = std::min(2 * y + 1, src.height - 1);
            for (int c = 0; c < 4; ++c) {
                const int sum =
                    src.at(x0, y0)[c] + src.at(x1, y0)[c] + src.at(x0, y1)[c] + src.at(x1, y1)[c];
                // Adding 2 rounds to nearest: a sum of 2 gives 1, not 0. The largest sum, 4 x 255,
                // still gives 255, so the cast loses nothing.
                dst.at(x, y)[c] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    return dst;
}

// One mip level as DXT blocks, rows of blocks top first. Levels smaller than
// a block repeat their edge pixels to fill it.
void compress_level(std::vector<uint8_t>& out, const ForgeImage& level, ForgeDxt format) {
    const bool alpha = format == ForgeDxt::dxt5;
    uint8_t block[64];
    uint8_t packed[16];
    // Block counts round up, so a 2x2 or 1x1 level still yields one whole block.
    for (int by = 0; by < (level.height + 3) / 4; ++by)
        for (int bx = 0; bx < (level.width + 3) / 4; ++bx) {
            for (int py = 0; py < 4; ++py)
                for (int px = 0; px < 4; ++px) {
                    // For a level 2 pixels wide the four block columns read source columns 0, 1,
                    // 1, 1.
                    const int x = std::min(bx * 4 + px, level.width - 1);
                    const int y = std::min(by * 4 + py, level.height - 1);
                    std::memcpy(block + (py * 4 + px) * 4, level.at(x, y), 4);
                }
            // A DXT1 block takes 8 bytes and a DXT5 block 16; packed has room for the larger, and
            // only the bytes in use are appended.
            stb_compress_dxt_block(packed, block, alpha ? 1 : 0, STB_DXT_HIGHQUAL);
            out.insert(out.end(), packed, packed + (alpha ? 16 : 8));
        }
}

} // namespace

// Creates only the last component of path, so its parent must exist already. An existing entry
// counts as success, which lets forge run again over the same output folder.
bool forge_make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "forge: cannot create folder %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
}

bool forge_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    LoadError error;
    if (sys_write_file(path, bytes.data(), bytes.size(), &error)) return true;
    std::fprintf(stderr, "forge: %s\n", error.message().c_str());
    return false;
}

bool forge_write_png(const std::string& path, const ForgeImage& image, bool alpha) {
    std::vector<uint8_t> bytes;
    // With null error handlers libpng prints its own message and jumps to the setjmp point below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fprintf(stderr, "forge: out of memory writing %s\n", path.c_str());
        return false;
    }
    const int comps = alpha ? 4 : 3;
    std::vector<uint8_t> rows(static_cast<size_t>(image.width) * image.height * comps);
    // Copying the first comps bytes of each RGBA pixel drops alpha for RGB output.
    for (size_t p = 0; p < static_cast<size_t>(image.width) * image.height; ++p)
        std::memcpy(&rows[p * comps], &image.rgba[p * 4], comps);
    std::vector<png_bytep> row_pointers(image.height);
    for (int y = 0; y < image.height; ++y)
        row_pointers[y] = &rows[static_cast<size_t>(y) * image.width * comps];
    // Encoding errors in the calls below return here through longjmp, which runs no destructors.
    // The vectors are therefore all built before this point, and the return below destroys them
    // normally.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "forge: cannot encode %s\n", path.c_str());
        return false;
    }
    png_set_write_fn(png, &bytes, png_append, png_no_flush);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    // libpng keeps these pointers rather than copying pixels, so rows and row_pointers must live
    // until png_write_png has finished.
    png_set_rows(png, info, row_pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return forge_write_file(path, bytes);
}

bool forge_write_jpeg(const std::string& path, const ForgeImage& image, int quality) {
    tjhandle tj = tjInitCompress();
    if (!tj) {
        std::fprintf(stderr, "forge: cannot start the JPEG encoder\n");
        return false;
    }
    // Starting from null with size 0 lets TurboJPEG allocate the output buffer, which is why
    // tjFree must release it.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // Pitch 0 means tightly packed rows. The alpha byte is skipped, and 4:2:0 subsampling stores
    // colour at half resolution both ways.
    const int rc = tjCompress2(tj, image.rgba.data(), image.width, 0, image.height, TJPF_RGBA,
                               &data, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    bool ok = false;
    if (rc == 0)
        ok = forge_write_file(path, std::vector<uint8_t>(data, data + size));
    else
        std::fprintf(stderr, "forge: cannot encode %s: %s\n", path.c_str(), tjGetErrorStr2(tj));
    // Reached on success and failure alike. By now the bytes have been copied out and the error
    // text, which needs the handle, has been printed.
    tjFree(data);
    tjDestroy(tj);
    return ok;
}

bool forge_write_tga(const std::string& path, const ForgeImage& image, bool alpha, bool rle) {
    std::vector<uint8_t> out;
    out.push_back(0);            // no image id
    out.push_back(0);            // no colour map
    out.push_back(rle ? 10 : 2); // true colour, raw or run-length encoded
    out.insert(out.end(), 5, 0); // colour map fields
    put_u16(out, 0);             // x origin
    put_u16(out, 0);             // y origin
    put_u16(out, static_cast<uint32_t>(image.width));
    put_u16(out, static_cast<uint32_t>(image.height));
    out.push_back(alpha ? 32 : 24);
    out.push_back(static_cast<uint8_t>((alpha ? 8 : 0) | 0x20)); // alpha bits, top-left origin
    const int comps = alpha ? 4 : 3;
    // TGA stores blue first. All four bytes are filled in; callers copy only comps of them.
    auto pixel = [&](int x, int y, uint8_t* bgra) {
        const uint8_t* p = image.at(x, y);
        bgra[0] = p[2];
        bgra[1] = p[1];
        bgra[2] = p[0];
        bgra[3] = p[3];
    };
    for (int y = 0; y < image.height; ++y) {
        if (!rle) {
            for (int x = 0; x < image.width; ++x) {
                uint8_t px[4];
                pixel(x, y, px);
                out.insert(out.end(), px, px + comps);
            }
            continue;
        }
        // Packets never cross a row: a run of 2 or more equal pixels becomes a
        // run packet, anything else gathers into raw packets; 128 at most each.
        int x = 0;
        while (x < image.width) {
            uint8_t first[4], next[4];
            pixel(x, y, first);
            int run = 1;
            while (x + run < image.width && run < 128) {
                pixel(x + run, y, next);
                // Comparing comps bytes lets 24-bit pixels that differ only in alpha share a run.
                if (std::memcmp(first, next, comps) != 0) break;
                ++run;
            }
            if (run >= 2) {
                // The top bit marks a run and the low seven bits hold its length less one, hence
                // the limit of 128: five equal pixels give 0x84 and one pixel.
                out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
                out.insert(out.end(), first, first + comps);
                x += run;
                continue;
            }
            // The pixel at x is known to differ from its right neighbour or to end the row, so it
            // belongs to the raw packet. The loop stops before a pair of equal pixels, leaving it
            // to the next run: A B C C C becomes 0x01 A B, then 0x82 C.
            int raw = 1;
            while (x + raw < image.width && raw < 128) {
                uint8_t a[4], b[4];
                pixel(x + raw, y, a);
                if (x + raw + 1 < image.width) {
                    pixel(x + raw + 1, y, b);
                    if (std::memcmp(a, b, comps) == 0) break;
                }
                ++raw;
            }
            out.push_back(static_cast<uint8_t>(raw - 1));
            for (int i = 0; i < raw; ++i) {
                uint8_t px[4];
                pixel(x + i, y, px);
                out.insert(out.end(), px, px + comps);
            }
            x += raw;
        }
    }
    return forge_write_file(path, out);
}

bool forge_write_dds(const std::string& path, const ForgeImage& image, ForgeDxt format) {
    std::vector<ForgeImage> levels{image};
    // Each level is filtered from the one before it. A longer side goes on halving while the other
    // stays at 1, so 512x128 gives 10 levels.
    while (levels.back().width > 1 || levels.back().height > 1)
        levels.push_back(half_size(levels.back()));

    std::vector<uint8_t> data;
    compress_level(data, levels[0], format);
    // Must be read before the smaller levels join data, as the header wants the top level alone:
    // 256x256 in DXT1 is 64 x 64 blocks of 8 bytes, 32768.
    const uint32_t top_size = static_cast<uint32_t>(data.size());
    for (size_t i = 1; i < levels.size(); ++i)
        compress_level(data, levels[i], format);

    constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4,
                       DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000,
                       DDSD_LINEARSIZE = 0x80000;
    constexpr uint32_t DDPF_FOURCC = 0x4;
    constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
    // The magic and the 124-byte header make 128 bytes; the fields below are positional, with
    // height ahead of width.
    std::vector<uint8_t> out;
    out.insert(out.end(), {'D', 'D', 'S', ' '});
    put_u32(out, 124); // header size
    put_u32(out, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT |
                     DDSD_LINEARSIZE);
    put_u32(out, static_cast<uint32_t>(image.height));
    put_u32(out, static_cast<uint32_t>(image.width));
    put_u32(out, top_size); // linear size of the top level
    put_u32(out, 0);        // depth
    put_u32(out, static_cast<uint32_t>(levels.size()));
    for (int i = 0; i < 11; ++i)
        put_u32(out, 0); // reserved
    put_u32(out, 32);    // pixel format size
    put_u32(out, DDPF_FOURCC);
    out.insert(out.end(),
               {'D', 'X', 'T', static_cast<uint8_t>(format == ForgeDxt::dxt1 ? '1' : '5')});
    for (int i = 0; i < 5; ++i)
        put_u32(out, 0); // bit count and the four masks
    put_u32(out, DDSCAPS_TEXTURE | DDSCAPS_COMPLEX | DDSCAPS_MIPMAP);
    for (int i = 0; i < 4; ++i)
        put_u32(out, 0); // caps2, caps3, caps4, reserved
    // Levels follow largest first with no offsets between them; a reader finds each one from the
    // dimensions and the block size.
    out.insert(out.end(), data.begin(), data.end());
    return forge_write_file(path, out);
}
