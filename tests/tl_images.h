// Small image files for the texture loader's tests, benchmarks and fuzz
// seeds, made by encoders that do not share code with the loader: libpng,
// TurboJPEG, stb_image_write and stb_dxt, plus short hand-written TGA, BMP
// and DDS writers for the variants those encoders do not produce.
// Header-only; include it from one source file per program.
#pragma once

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#pragma GCC diagnostic pop

namespace tl_images {

// Pixels, top row first, rows tightly packed.
struct Image {
    int w = 0, h = 0, comps = 0;
    std::vector<uint8_t> px;
    // The index is (y * w + x) * comps, with y widened to size_t before multiplying so a large
    // image does not overflow int. In an image 8 wide with 3 channels, at(2, 1) is byte (8 + 2) *
    // 3 = 30. Nothing is range-checked, so callers keep x below w and y below h.
    const uint8_t* at(int x, int y) const {
        return px.data() + (static_cast<size_t>(y) * w + x) * comps;
    }
    uint8_t* at(int x, int y) { return px.data() + (static_cast<size_t>(y) * w + x) * comps; }
};

// Every channel differs from its neighbours: shows swapped channels, rows
// and columns at once.
inline Image busy_image(int w, int h, int comps, unsigned seed = 1) {
    Image im{w, h, comps, std::vector<uint8_t>(static_cast<size_t>(w) * h * comps)};
    // The value depends on position, channel and seed alone, so a test can rebuild the expected
    // picture. With seed 1, pixel (1, 1) holds 158 in channel 0, 217 in channel 1 and 276 & 255 =
    // 20 in channel 2.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c)
                im.at(x, y)[c] =
                    static_cast<uint8_t>((x * 37 + y * 101 + c * 59 + seed * 13 + x * y * 7) & 255);
    return im;
}

// A smooth picture, which lossy encoders keep well.
inline Image smooth_image(int w, int h, int comps) {
    // Three channels are written for each pixel whatever comps says, so comps must be 3 or 4.
    Image im{w, h, comps, std::vector<uint8_t>(static_cast<size_t>(w) * h * comps)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = im.at(x, y);
            // Dividing by w - 1 makes the ramp end at exactly 255 in the last column: a width of 5
            // gives 0, 63, 127, 191, 255. The max keeps a one-pixel-wide image from dividing by
            // zero.
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<uint8_t>(128 + (x - y) / 4);
            // Alpha falls along the diagonal, from 255 at the top left to 0 at the bottom right,
            // where x + y equals w + h - 2.
            if (comps == 4)
                p[3] = static_cast<uint8_t>(255 - (x + y) * 255 / std::max(1, w + h - 2));
        }
    return im;
}

// Half size by 2x2 averages (the usual mip chain).
inline Image half(const Image& im) {
    // Odd sizes round down and no side goes below 1: a 5x3 image becomes 2x1, and its last column
    // and last row contribute nothing.
    Image out{std::max(1, im.w / 2), std::max(1, im.h / 2), im.comps, {}};
    out.px.resize(static_cast<size_t>(out.w) * out.h * out.comps);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int c = 0; c < im.comps; ++c) {
                // The clamps matter when a side is already 1: both samples then come from the same
                // column or row, so a 1x4 image still averages four values per channel.
                const int x0 = std::min(2 * x, im.w - 1), x1 = std::min(2 * x + 1, im.w - 1);
                const int y0 = std::min(2 * y, im.h - 1), y1 = std::min(2 * y + 1, im.h - 1);
                // The sum is taken in int, and adding 2 before the division rounds to nearest: 10,
                // 10, 11, 11 gives 44 / 4 = 11, where plain truncation would give 10.
                out.at(x, y)[c] = static_cast<uint8_t>((im.at(x0, y0)[c] + im.at(x1, y0)[c] +
                                                        im.at(x0, y1)[c] + im.at(x1, y1)[c] + 2) /
                                                       4);
            }
    return out;
}

inline Image to_rgba(const Image& im) {
    Image out{im.w, im.h, 4, std::vector<uint8_t>(static_cast<size_t>(im.w) * im.h * 4)};
    for (int i = 0; i < im.w * im.h; ++i) {
        const uint8_t* s = im.px.data() + static_cast<size_t>(i) * im.comps;
        uint8_t* d = out.px.data() + static_cast<size_t>(i) * 4;
        d[0] = s[0];
        // With fewer than three channels the first one is copied to red, green and blue. A second
        // channel is not taken as alpha; alpha is 255 unless the image has four channels.
        d[1] = im.comps >= 3 ? s[1] : s[0];
        d[2] = im.comps >= 3 ? s[2] : s[0];
        d[3] = im.comps == 4 ? s[3] : 255;
    }
    return out;
}

inline Image to_rgb(const Image& im) {
    Image out{im.w, im.h, 3, {}};
    for (int i = 0; i < im.w * im.h; ++i) {
        const uint8_t* s = im.px.data() + static_cast<size_t>(i) * im.comps;
        // Alpha is dropped without blending, so the colour under a transparent pixel comes through
        // unchanged. The vector starts empty and grows by three bytes a pixel.
        out.px.insert(out.px.end(),
                      {s[0], im.comps >= 3 ? s[1] : s[0], im.comps >= 3 ? s[2] : s[0]});
    }
    return out;
}

// Write callback for the stb encoders below. The context is the address of their output string,
// and stb may call this many times for one file, so the bytes are appended in call order.
inline void stb_append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
}

inline std::string stb_png(const Image& im) {
    std::string out;
    stbi_write_png_to_func(stb_append, &out, im.w, im.h, im.comps, im.px.data(), im.w * im.comps);
    return out;
}

inline std::string stb_bmp(const Image& im) {
    std::string out;
    stbi_write_bmp_to_func(stb_append, &out, im.w, im.h, im.comps, im.px.data());
    return out;
}

// stb writes bottom-left origin TGA, run-length encoded or not.
inline std::string stb_tga(const Image& im, bool rle) {
    std::string out;
    // The switch is a global of stb, not an argument, so it is set just before the call and put
    // back to 1, stb's default, to keep a raw request from affecting later writes.
    stbi_write_tga_with_rle = rle ? 1 : 0;
    stbi_write_tga_to_func(stb_append, &out, im.w, im.h, im.comps, im.px.data());
    stbi_write_tga_with_rle = 1;
    return out;
}

// Counterpart of stb_append for libpng: the string is found through the io pointer that
// libpng_file registers with png_set_write_fn.
inline void png_append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), size);
}

// libpng writer for what stb cannot write: 16-bit samples (each 8-bit value
// v stored as v * 257, so stripping gives v back), interlaced and palette
// images (with a transparency chunk when asked: alpha = red).
inline std::string libpng_file(const Image& im, int bit_depth, bool palette, bool interlaced = true,
                               bool palette_alpha = false) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, nullptr);
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(im.h));
    // In this branch bit_depth and interlaced have no effect: the file is 8-bit and not
    // interlaced. Three channels are read per pixel, so the image needs at least that many, and at
    // most 256 distinct colours, because each index is stored in one byte.
    if (palette) {
        // Palette of the image's distinct colours (the test images use few).
        std::vector<png_color> colours;
        for (int y = 0; y < im.h; ++y) {
            for (int x = 0; x < im.w; ++x) {
                const uint8_t* p = im.at(x, y);
                // A linear search numbers colours in order of first appearance: pixels red, blue,
                // red give the indices 0, 1, 0. If the search reaches the end, i is already the
                // index the new entry gets.
                size_t i = 0;
                while (i < colours.size() && (colours[i].red != p[0] || colours[i].green != p[1] ||
                                              colours[i].blue != p[2]))
                    ++i;
                if (i == colours.size()) colours.push_back({p[0], p[1], p[2]});
                rows[static_cast<size_t>(y)].push_back(static_cast<uint8_t>(i));
            }
        }
        png_set_IHDR(png, info, im.w, im.h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
        if (palette_alpha) {
            // Transparency by entry: each colour's alpha is its red value.
            std::vector<png_byte> alpha;
            for (const png_color& c : colours)
                alpha.push_back(c.red);
            // The transparency entries run parallel to the palette, and must be set before
            // png_write_info, which writes both chunks ahead of the pixels.
            png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    } else {
        const int type = im.comps == 4   ? PNG_COLOR_TYPE_RGBA
                         : im.comps == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png, info, im.w, im.h, bit_depth, type,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        for (int y = 0; y < im.h; ++y)
            for (int i = 0; i < im.w * im.comps; ++i) {
                const uint8_t v = im.px[static_cast<size_t>(y) * im.w * im.comps + i];
                rows[static_cast<size_t>(y)].push_back(v);
                // Writing the byte twice makes the 16-bit sample: 0x12 becomes 0x1212, which is 18
                // * 257 = 4626. Both halves are equal, so the byte order of the machine does not
                // matter.
                if (bit_depth == 16) rows[static_cast<size_t>(y)].push_back(v);
            }
    }
    // Row addresses are collected only once all rows are filled, since push_back may move a row's
    // storage. An interlaced write goes over the rows several times, so they must stay in place
    // until png_write_image returns.
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// TurboJPEG's flags: TJFLAG_PROGRESSIVE for a progressive file.
inline std::string jpeg_file(const Image& im, int quality, int flags = 0) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // A null buffer lets TurboJPEG allocate the output, which is copied into the string and then
    // released with tjFree. Anything but four channels is read as RGB, so a grey image must be
    // expanded first. 4:4:4 sampling keeps colour at full resolution.
    tjCompress2(tj, im.px.data(), im.w, im.w * im.comps, im.h, im.comps == 4 ? TJPF_RGBA : TJPF_RGB,
                &buf, &size, TJSAMP_444, quality, flags);
    std::string out(reinterpret_cast<const char*>(buf), size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

// Low byte first, as TGA, BMP and DDS store numbers: 0x1234 is written as 34 12. Bits above the
// lowest 16 are dropped.
inline void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 255);
    s += static_cast<char>(v >> 8 & 255);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// A TGA with any origin corner, raw or with runs of equal pixels.
inline std::string tga_file(const Image& im, bool rle, bool top_origin, bool right_origin) {
    std::string s;
    s += '\0';
    s += '\0';
    // Image type 2 is raw true colour and 10 is the same with run-length packets. The pixels are
    // written as blue, green, red and optional alpha, so the image must have 3 or 4 channels.
    s += static_cast<char>(rle ? 10 : 2);
    put16(s, 0);
    put16(s, 0);
    s += '\0';
    put16(s, 0);
    put16(s, 0);
    put16(s, static_cast<uint32_t>(im.w));
    put16(s, static_cast<uint32_t>(im.h));
    s += static_cast<char>(im.comps * 8);
    // The low four bits of the descriptor give the number of alpha bits, 0x20 marks the top origin
    // and 0x10 the right one. A four-channel, top-left file therefore has 0x28.
    s += static_cast<char>((im.comps == 4 ? 8 : 0) | (top_origin ? 0x20 : 0) |
                           (right_origin ? 0x10 : 0));
    // Pixels are gathered in file order first, with flips already applied, so the run search below
    // can compare whole pixels in one flat list.
    std::vector<std::string> pixels;
    for (int r = 0; r < im.h; ++r) {
        const int y = top_origin ? r : im.h - 1 - r;
        for (int c = 0; c < im.w; ++c) {
            const int x = right_origin ? im.w - 1 - c : c;
            const uint8_t* p = im.at(x, y);
            std::string px{static_cast<char>(p[2]), static_cast<char>(p[1]),
                           static_cast<char>(p[0])};
            if (im.comps == 4) px += static_cast<char>(p[3]);
            pixels.push_back(px);
        }
    }
    if (!rle) {
        for (auto& p : pixels)
            s += p;
        return s;
    }
    // Runs across row ends, as the format allows.
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        // A packet holds at most 128 pixels, because its count is stored minus one in seven bits;
        // the top bit marks a run. Five equal pixels become 0x84 and one pixel.
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run > 1) {
            s += static_cast<char>(0x80 | (run - 1));
            s += pixels[i];
        } else {
            size_t raw = 1;
            // A raw packet stops before a pixel that equals its successor, leaving that pair to
            // start a run. For A B C C this writes 0x01 A B, then 0x81 C.
            while (i + raw < pixels.size() && raw < 128 &&
                   (i + raw + 1 >= pixels.size() || pixels[i + raw] != pixels[i + raw + 1]))
                ++raw;
            s += static_cast<char>(raw - 1);
            for (size_t k = 0; k < raw; ++k)
                s += pixels[i + k];
            run = raw;
        }
        i += run;
    }
    return s;
}

// The colour of palette entry i in bmp8_file.
inline uint8_t bmp8_colour(int index, int channel) {
    // Tests can compute the expected colour from the index alone. The third channel wraps at 256:
    // entry 40 is 40, 215 and 280 - 256 = 24.
    return static_cast<uint8_t>(channel == 0 ? index : channel == 1 ? 255 - index : index * 7);
}

// An 8-bit palette BMP, top-down when asked; the image's first channel
// picks the palette entry.
inline std::string bmp8_file(const Image& im, bool top_down) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives (5 + 3) & ~3 = 8, while
    // 8 stays 8.
    const uint32_t stride = (static_cast<uint32_t>(im.w) + 3) & ~3u;
    std::string s = "BM";
    // File header, info header, 256 palette entries of four bytes, then the rows. A 5x2 image
    // takes 1078 + 8 * 2 = 1094 bytes, and its pixels begin at offset 1078.
    put32(s, 14 + 40 + 1024 + stride * im.h);
    put32(s, 0);
    put32(s, 14 + 40 + 1024);
    put32(s, 40);
    put32(s, static_cast<uint32_t>(im.w));
    // A negative height is how BMP says that the first stored row is the top one; the row loop
    // below must use the same order.
    put32(s, static_cast<uint32_t>(top_down ? -im.h : im.h));
    put16(s, 1);
    put16(s, 8);
    for (int i = 0; i < 6; ++i)
        put32(s, 0);
    for (int i = 0; i < 256; ++i) {
        s += static_cast<char>(bmp8_colour(i, 2));
        s += static_cast<char>(bmp8_colour(i, 1));
        s += static_cast<char>(bmp8_colour(i, 0));
        s += '\0';
    }
    for (int r = 0; r < im.h; ++r) {
        const int y = top_down ? r : im.h - 1 - r;
        for (int x = 0; x < im.w; ++x)
            s += static_cast<char>(im.at(x, y)[0]);
        s.append(stride - im.w, '\0');
    }
    return s;
}

// The values are little-endian, so put32 writes the four letters in reading order.
constexpr uint32_t DDS_FOURCC_DXT1 = 0x31545844, DDS_FOURCC_DXT3 = 0x33545844,
                   DDS_FOURCC_DXT5 = 0x35545844;

// The 128-byte DDS preamble. `fourcc` 0 means uncompressed with the masks.
inline std::string dds_header(int w, int h, int levels, uint32_t fourcc, uint32_t bits = 0,
                              uint32_t rmask = 0, uint32_t gmask = 0, uint32_t bmask = 0,
                              uint32_t amask = 0, uint32_t caps2 = 0) {
    std::string s = "DDS ";
    put32(s, 124);
    // The mip count flag here and the mipmap caps below are set only for more than one level, in
    // step with the count field. Height comes before width in this header.
    put32(s, 0x1007 | (levels > 1 ? 0x20000 : 0));
    put32(s, static_cast<uint32_t>(h));
    put32(s, static_cast<uint32_t>(w));
    put32(s, 0);
    put32(s, 0);
    put32(s, static_cast<uint32_t>(levels));
    for (int i = 0; i < 11; ++i)
        put32(s, 0);
    put32(s, 32);
    // A fourcc selects the compressed flag alone. Otherwise the RGB flag is set, and the alpha
    // flag joins it when an alpha mask is given.
    put32(s, fourcc ? 0x4 : (0x40 | (amask ? 0x1 : 0)));
    put32(s, fourcc);
    put32(s, bits);
    put32(s, rmask);
    put32(s, gmask);
    put32(s, bmask);
    put32(s, amask);
    put32(s, 0x1000 | (levels > 1 ? 0x400008 : 0));
    put32(s, caps2);
    put32(s, 0);
    put32(s, 0);
    put32(s, 0);
    return s;
}

// One level in DXT1 (8-byte blocks), DXT3 or DXT5 (16-byte blocks), from
// RGBA pixels; partial blocks repeat the edge pixels.
inline std::string dxt_level(const Image& rgba, uint32_t fourcc) {
    std::string out;
    for (int by = 0; by < rgba.h; by += 4)
        for (int bx = 0; bx < rgba.w; bx += 4) {
            // Blocks go left to right, then down, each gathered as 16 RGBA pixels; the copy takes
            // four bytes a pixel, so the image must have four channels. A 5x3 level needs two
            // blocks, the second made of column 4 repeated.
            uint8_t block[64];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    std::memcpy(block + (y * 4 + x) * 4,
                                rgba.at(std::min(bx + x, rgba.w - 1), std::min(by + y, rgba.h - 1)),
                                4);
            uint8_t packed[16];
            if (fourcc == DDS_FOURCC_DXT1) {
                stb_compress_dxt_block(packed, block, 0, STB_DXT_HIGHQUAL);
                out.append(reinterpret_cast<char*>(packed), 8);
            } else if (fourcc == DDS_FOURCC_DXT5) {
                stb_compress_dxt_block(packed, block, 1, STB_DXT_HIGHQUAL);
                out.append(reinterpret_cast<char*>(packed), 16);
            } else {
                // DXT3 stores alpha as four bits a pixel, the earlier pixel in the low half:
                // alphas 0xF0 and 0x80 pack into 0x8F. These eight bytes precede a colour block
                // made the same way as for DXT1.
                uint8_t alpha[8] = {};
                for (int i = 0; i < 16; ++i)
                    alpha[i / 2] |= static_cast<uint8_t>((block[i * 4 + 3] >> 4) << (4 * (i & 1)));
                out.append(reinterpret_cast<char*>(alpha), 8);
                stb_compress_dxt_block(packed, block, 0, STB_DXT_HIGHQUAL);
                out.append(reinterpret_cast<char*>(packed), 8);
            }
        }
    return out;
}

// A DXT DDS with `levels` levels halving from the image (RGBA).
inline std::string dxt_dds(const Image& rgba, uint32_t fourcc, int levels) {
    std::string s = dds_header(rgba.w, rgba.h, levels, fourcc);
    Image level = rgba;
    // Each level is halved from the previous one, not from the original. Once 1x1 is reached,
    // further levels repeat it. A 4x4 DXT1 file with 3 levels has one block in each, so 128 + 24 =
    // 152 bytes.
    for (int i = 0; i < levels; ++i) {
        s += dxt_level(level, fourcc);
        level = half(level);
    }
    return s;
}

// An uncompressed DDS: 32-bit BGRA (A8R8G8B8) or 24-bit BGR, with levels.
inline std::string bgra_dds(const Image& im, int levels) {
    const bool alpha = im.comps == 4;
    std::string s = alpha
                        ? dds_header(im.w, im.h, levels, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000)
                        : dds_header(im.w, im.h, levels, 0, 24, 0xff0000, 0xff00, 0xff, 0);
    Image level = im;
    for (int i = 0; i < levels; ++i) {
        for (int y = 0; y < level.h; ++y)
            for (int x = 0; x < level.w; ++x) {
                const uint8_t* p = level.at(x, y);
                // The masks place blue in the lowest byte, so the little-endian order is blue,
                // green, red, alpha. Rows follow each other without padding, in the 24-bit form
                // too.
                s += static_cast<char>(p[2]);
                s += static_cast<char>(p[1]);
                s += static_cast<char>(p[0]);
                if (alpha) s += static_cast<char>(p[3]);
            }
        level = half(level);
    }
    return s;
}

// Files whose header declares a w x h picture over a few hundred bytes, far
// fewer than any such picture takes: a real small file of the format with
// its size fields rewritten. A loader refuses them before it allocates.
enum class Claim {
    jpeg,
    jpeg_progressive,
    jpeg_arithmetic,
    png_rgb,
    png_1bit,
    tga,
    tga_rle,
    bmp_24bit,
    bmp_1bit,
    dds_dxt1,
    dds_bgra
};

// Overwrites bytes in place, highest first, so the string must already reach at + bytes. Higher
// bits that do not fit are dropped: 70000 in two bytes is stored as 4464.
inline void put_be(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)) & 255);
}
inline void put_le(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i) & 255);
}

// Bitwise CRC-32 as PNG uses it, over n bytes from at: the register starts as all ones and is
// inverted at the end.
inline uint32_t png_crc(const std::string& s, size_t at, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = at; i < at + n; ++i) {
        crc ^= static_cast<uint8_t>(s[i]);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

inline std::string claimed_size_file(Claim kind, uint32_t w, uint32_t h) {
    const Image small = busy_image(8, 8, 3);
    std::string s;
    switch (kind) {
    case Claim::jpeg:
    case Claim::jpeg_progressive:
    case Claim::jpeg_arithmetic: {
        const bool progressive = kind == Claim::jpeg_progressive;
        s = jpeg_file(small, 80, progressive ? TJFLAG_PROGRESSIVE : 0);
        // The frame header: SOF0 (SOF2 when progressive); 9 on it
        // declares arithmetic coding.
        const size_t sof = s.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
        if (kind == Claim::jpeg_arithmetic) s[sof + 1] = '\xC9';
        // The marker is followed by a two-byte length and a one-byte precision, which puts the
        // height at 5 and the width at 7. The scan data still belongs to the 8x8 picture.
        put_be(s, sof + 5, h, 2);
        put_be(s, sof + 7, w, 2);
        return s;
    }
    case Claim::png_rgb:
    case Claim::png_1bit:
        s = stb_png(kind == Claim::png_rgb ? small : busy_image(8, 8, 1));
        put_be(s, 16, w, 4);
        put_be(s, 20, h, 4);
        if (kind == Claim::png_1bit) s[24] = 1; // grey, one bit a pixel
        // The checksum covers the chunk's type and its 13 data bytes, from offset 12, and must
        // come after the edits to size and depth. With a stale one, a reader could reject the file
        // for the checksum instead of the size.
        put_be(s, 29, png_crc(s, 12, 17), 4);
        return s;
    case Claim::tga:
    case Claim::tga_rle:
        s = tga_file(small, kind == Claim::tga_rle, false, false);
        put_le(s, 12, w, 2);
        put_le(s, 14, h, 2);
        return s;
    case Claim::bmp_24bit:
    case Claim::bmp_1bit:
        s = kind == Claim::bmp_24bit ? stb_bmp(small) : bmp8_file(busy_image(8, 8, 1), false);
        put_le(s, 18, w, 4);
        put_le(s, 22, h, 4);
        // The base is the 8-bit palette file, so a colour table is present; only the
        // bits-per-pixel field changes, while the palette and rows stay as written.
        if (kind == Claim::bmp_1bit) put_le(s, 28, 1, 2);
        return s;
    case Claim::dds_dxt1:
        // DDS needs no small picture to edit: the header takes the claimed size directly and 256
        // filler bytes stand for the data, 384 bytes in all.
        return dds_header(static_cast<int>(w), static_cast<int>(h), 1, DDS_FOURCC_DXT1) +
               std::string(256, '\x55');
    case Claim::dds_bgra:
        return dds_header(static_cast<int>(w), static_cast<int>(h), 1, 0, 32, 0xff0000, 0xff00,
                          0xff, 0xff000000) +
               std::string(256, '\x55');
    }
    return s;
}

} // namespace tl_images
