// The texture loader module (modules/TL.so) through its real exports:
// decoding against independent encoders, row order, stored levels, DXT
// hand-over, malformed and truncated files, saving, and the helper exports.
#include "support.h"
#include "tl_images.h"

#include "runtime/runtime.h"
#include "runtime/tl.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tl_images;

namespace {

// Result codes and source kinds of the module.
constexpr int32_t OK = 0, ERR_OPEN = 1, ERR_FORMAT = 2, ERR_CORRUPT = 3, ERR_UNSUPPORTED = 4,
                  ERR_TOO_LARGE = 5, ERR_WRITE = 7, ERR_ARGUMENT = 8;
// These are the format arguments of tl_save_file. The save test also passes 5, which is neither of
// them, and expects ERR_ARGUMENT.
constexpr int32_t SAVE_PNG = 0, SAVE_TGA = 1;

// Hands a bitmap back to the module that made it. unique_ptr calls its deleter for non-null
// pointers only, so an empty Bitmap costs no call.
struct Freer {
    // txFree takes the address of a pointer and sets that pointer to null. Here it clears the
    // by-value parameter p, which ends with the call.
    void operator()(txBitmap* p) const { tl.txFree(&p); }
};
using Bitmap = std::unique_ptr<txBitmap, Freer>;

// The module keeps its options between calls, so a test that switches them would affect the next
// one. SetUp therefore puts them back before each test, and a test may return with options
// changed, or stop at a failed ASSERT, without a clean-up of its own.
class Loader : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_start_runtime();
        // Runs once for the whole suite, and binds only when the module is not loaded yet.
        if (!tl_loaded()) tl_bind();
    }
    void SetUp() override {
        // The calls below go through the function table tl, so they need the module loaded. A
        // fatal failure in SetUp makes gtest skip the test body as well.
        ASSERT_TRUE(tl_loaded());
        // txInit puts the options back to their defaults, which include bottom row first. The row
        // order must be set after it, or the setting would be lost.
        tl.txInit(0);
        bottom_first(false); // as the demo sets it
        dir = test_temp_folder("tl");
    }
    // Option 3: 0 stores the bottom row first, 1 the top row.
    static void bottom_first(bool yes) { tl.txOptions(TX_OPT_FLIP_ROWS, yes ? 0 : 1); }
    // Writes the bytes to a file and decodes that file, so the module's own file reading is
    // covered too. The default name has no extension, which leaves the content to tell the format.
    // A second call with the same name overwrites the file. A refused file gives an empty Bitmap,
    // and txGetResult then holds the reason.
    Bitmap load(const std::string& bytes, const std::string& name = "image") {
        test_write_file(dir + "/" + name, bytes);
        return Bitmap(tl_load_file(dir + "/" + name));
    }
    std::string dir;
};

// The module's text for its last failure (an export the engine does not bind).
const char* last_error() {
    // The export is looked up once, at the first call, and the pointer is kept for later calls.
    static auto fn =
        reinterpret_cast<const char* (*)()>(sys_dl_get_proc(sys_dl_open("TL"), "txGetError"));
    // If the export cannot be found the result is null instead of a call through a null pointer.
    return fn ? fn() : nullptr;
}

// Rows are padded to a multiple of four bytes. 13 pixels of 3 channels take 39 bytes and become
// 40, 5 pixels of 1 channel become 8, and 13 pixels of 4 channels stay at 52.
size_t stride_of(int w, int comps) {
    return (static_cast<size_t>(w) * comps + 3) & ~size_t{3};
}

// Largest and mean channel difference between a level of the bitmap and
// the expected picture (top row first); bottom_up says how the bitmap
// stores its rows.
struct Diff {
    // A single wrong channel anywhere raises this, so lossless formats are held to 0.
    int max = 0;
    // Averaged over each channel of each pixel; the lossy formats are judged by this together with
    // max.
    double mean = 0;
};
// The channel count comes from the bitmap and the size from the expected picture. The caller must
// pass a non-null, uncompressed bitmap whose level has the expected size, and a picture that is
// not empty and has at least as many channels; otherwise the loops read outside the buffers.
Diff compare(const txBitmap* bm, int level, const Image& expected, bool bottom_up) {
    Diff d;
    const int comps = bm->depth / 8;
    const size_t stride = stride_of(expected.w, comps);
    double sum = 0;
    for (int y = 0; y < expected.h; ++y) {
        // Picture row y lies at stored row h - 1 - y when the bottom row comes first: for 7 rows,
        // picture row 0 is read from stored row 6.
        const uint8_t* row = bm->level_data[level] +
                             static_cast<size_t>(bottom_up ? expected.h - 1 - y : y) * stride;
        for (int x = 0; x < expected.w; ++x)
            for (int c = 0; c < comps; ++c) {
                // Both bytes are promoted to int before the subtraction, so a negative difference
                // does not wrap.
                const int e = std::abs(row[x * comps + c] - expected.at(x, y)[c]);
                d.max = std::max(d.max, e);
                sum += e;
            }
    }
    // The cast makes the whole product a double, so it cannot overflow an int for a large picture.
    d.mean = sum / (static_cast<double>(expected.w) * expected.h * comps);
    return d;
}

// The module delivers a grey PNG as 24-bit pixels, so the expected picture repeats each grey value
// in three channels.
Image grey_to_rgb(const Image& im) {
    Image out{im.w, im.h, 3, {}};
    for (uint8_t v : im.px)
        out.px.insert(out.px.end(), {v, v, v});
    return out;
}

// Builds what the palette PNG with transparency must decode to: each pixel's alpha equals its red
// value. The loop steps over four bytes at a time and copies byte 0 of a pixel to byte 3.
Image alpha_from_red(const Image& rgb) {
    Image out = to_rgba(rgb);
    for (size_t i = 0; i < out.px.size(); i += 4)
        out.px[i + 3] = out.px[i];
    return out;
}

// Each byte of the one-channel picture is a palette index; looking up its three channels gives the
// 24-bit picture the module must return for an 8-bit BMP.
Image palette_picture(const Image& indices) {
    Image out{indices.w, indices.h, 3, {}};
    for (uint8_t v : indices.px)
        out.px.insert(out.px.end(), {bmp8_colour(v, 0), bmp8_colour(v, 1), bmp8_colour(v, 2)});
    return out;
}

} // namespace

// The size 13 x 7 makes several mistakes visible: a 24-bit row needs one padding byte, swapped
// sides would not match, and the rows differ between the two storage orders. Each file is decoded
// in both orders and compared byte for byte.
TEST_F(Loader, LosslessFormatsDecodeExactlyInBothRowOrders) {
    const Image rgb = busy_image(13, 7, 3), rgba = busy_image(13, 7, 4, 5),
                grey = busy_image(13, 7, 1, 9);
    // The expected picture is stated top row first whatever corner the file starts from, so one
    // picture serves both passes of the loop below.
    struct Case {
        const char* name;
        std::string file;
        Image expected;
    } cases[] = {
        {"png rgb", stb_png(rgb), rgb},
        {"png rgba", stb_png(rgba), rgba},
        {"png grey", stb_png(grey), grey_to_rgb(grey)},
        {"png 16-bit interlaced", libpng_file(rgba, 16, false), rgba},
        {"png palette", libpng_file(rgb, 8, true), rgb},
        {"png palette with transparency", libpng_file(rgb, 8, true, false, true),
         alpha_from_red(rgb)},
        {"tga rle 24 bottom-left", stb_tga(rgb, true), rgb},
        {"tga raw 32 bottom-left", stb_tga(rgba, false), rgba},
        {"tga rle 32 top-right", tga_file(rgba, true, true, true), rgba},
        {"tga raw 24 top-left", tga_file(rgb, false, true, false), rgb},
        {"tga rle 24 bottom-right", tga_file(rgb, true, false, true), rgb},
        {"bmp 24", stb_bmp(rgb), rgb},
        {"bmp 32 with alpha mask", stb_bmp(rgba), rgba},
        {"bmp 8 palette top-down", bmp8_file(grey, true), palette_picture(grey)},
        {"bmp 8 palette bottom-up", bmp8_file(grey, false), palette_picture(grey)},
        {"dds bgra", bgra_dds(rgba, 1), rgba},
        {"dds bgr", bgra_dds(rgb, 1), rgb},
    };
    for (const Case& c : cases) {
        for (int bottom_up = 0; bottom_up < 2; ++bottom_up) {
            // The file stays the same in both passes; the option alone decides how the bitmap
            // stores its rows.
            bottom_first(bottom_up);
            Bitmap bm = load(c.file);
            ASSERT_TRUE(bm) << c.name << ": " << tl.txGetResult();
            EXPECT_NE(bm->kind, TX_KIND_COMPRESSED) << c.name;
            EXPECT_EQ(bm->width, 13) << c.name;
            EXPECT_EQ(bm->height, 7) << c.name;
            EXPECT_EQ(bm->levels, 1) << c.name;
            EXPECT_EQ(bm->depth, c.expected.comps * 8) << c.name;
            // format is non-zero exactly for the pictures with four channels, so it tells whether
            // the pixels carry alpha.
            EXPECT_EQ(bm->format != 0, c.expected.comps == 4) << c.name;
            // The level size counts the row padding: 40 * 7 = 280 bytes for three channels, 52 * 7
            // = 364 for four.
            EXPECT_EQ(bm->level_sizes[0], static_cast<int32_t>(stride_of(13, c.expected.comps) * 7))
                << c.name;
            EXPECT_EQ(compare(bm.get(), 0, c.expected, bottom_up).max, 0)
                << c.name << " bottom_up " << bottom_up;
        }
    }
}

// JPEG is lossy, so the result is held to limits instead of equality. A smooth picture at quality
// 95 stays within them, while rows in the wrong order or swapped channels would raise the
// differences.
TEST_F(Loader, JpegDecodesCloseToTheEncodedPicture) {
    const Image picture = smooth_image(64, 48, 3);
    for (int bottom_up = 0; bottom_up < 2; ++bottom_up) {
        bottom_first(bottom_up);
        Bitmap bm = load(jpeg_file(picture, 95), "p.jpg");
        ASSERT_TRUE(bm);
        EXPECT_EQ(bm->depth, 24);
        EXPECT_EQ(bm->format, 0);
        const Diff d = compare(bm.get(), 0, picture, bottom_up);
        EXPECT_LT(d.mean, 1.5);
        EXPECT_LE(d.max, 12);
    }
}

// A 16 x 8 picture has the levels 16x8, 8x4, 4x2, 2x1 and 1x1, of 512, 128, 32, 8 and 4 bytes.
// Each must come from the file with its own pixels.
TEST_F(Loader, DdsKeepsItsStoredLevels) {
    const Image base = busy_image(16, 8, 4);
    Bitmap bm = load(bgra_dds(base, 5));
    ASSERT_TRUE(bm);
    ASSERT_EQ(bm->levels, 5);
    Image level = base;
    // The picture is halved after each check, so level i is compared with the base halved i times.
    for (int i = 0; i < 5; ++i, level = half(level)) {
        EXPECT_EQ(bm->level_sizes[i], level.w * level.h * 4) << i;
        EXPECT_EQ(compare(bm.get(), i, level, false).max, 0) << i;
    }
    // A level count beyond the mip chain is cut to the chain (4x4: 3 levels).
    std::string file = bgra_dds(busy_image(4, 4, 4), 3);
    // Bytes 28 and 29 are the low half of the level count in the DDS header. Set to 0xff they
    // claim 65535 levels, while the file still holds three.
    file[28] = '\xff';
    file[29] = '\xff';
    Bitmap cut = load(file);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->levels, 3);
}

// Each format is loaded three times: accepted, which gives the stored blocks; not accepted, which
// gives pixels; and accepted with the bottom row first, which gives reordered blocks.
TEST_F(Loader, DxtIsHandedOverWhenAcceptedAndDecodedOtherwise) {
    constexpr int SIZE = 32, LEVELS = 6; // down to 2x2 and 1x1: partial blocks
    const Image picture = smooth_image(SIZE, SIZE, 4);
    // A DXT1 image is reported with 24 bits and has 8-byte blocks; the other two are reported with
    // 32 bits and have 16-byte blocks.
    const struct {
        uint32_t fourcc;
        int32_t option, depth, block;
    } formats[] = {{DDS_FOURCC_DXT1, TX_OPT_DXT1, 24, 8},
                   {DDS_FOURCC_DXT3, TX_OPT_DXT3, 32, 16},
                   {DDS_FOURCC_DXT5, TX_OPT_DXT5, 32, 16}};
    for (const auto& f : formats) {
        const std::string file = dxt_dds(picture, f.fourcc, LEVELS);
        tl.txOptions(f.option, 1);
        Bitmap packed = load(file);
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->kind, TX_KIND_COMPRESSED);
        EXPECT_EQ(packed->format, f.option);
        EXPECT_EQ(packed->depth, f.depth);
        ASSERT_EQ(packed->levels, LEVELS);
        // The pixel data follow the 4-byte signature and the 124-byte header, 128 bytes in.
        size_t offset = 128;
        for (int i = 0; i < LEVELS; ++i) {
            // A level smaller than a block still takes a whole one. The sides 32, 16, 8, 4, 2 and
            // 1 give 8, 4, 2, 1, 1 and 1 blocks, so DXT1 levels take 512, 128, 32, 8, 8 and 8
            // bytes.
            const int blocks_x = std::max(1, (SIZE >> i) / 4);
            const size_t bytes = static_cast<size_t>(blocks_x * blocks_x * f.block);
            // Fatal on purpose of the next check: the comparison reads this many bytes from the
            // level, so a wrong size must stop the test first.
            ASSERT_EQ(packed->level_sizes[i], static_cast<int32_t>(bytes)) << i;
            EXPECT_EQ(std::memcmp(packed->level_data[i], file.data() + offset, bytes), 0) << i;
            offset += bytes;
        }

        // Not accepted: decoded to pixels with all levels, close to the source.
        tl.txOptions(f.option, 0);
        Bitmap pixels = load(file);
        ASSERT_TRUE(pixels);
        EXPECT_NE(pixels->kind, TX_KIND_COMPRESSED);
        EXPECT_EQ(pixels->depth, f.depth);
        EXPECT_EQ(pixels->levels, LEVELS);
        // DXT1 pixels come back without alpha, so the picture is reduced to three channels for
        // that format. The limits allow for the loss of block compression.
        const Diff d = compare(pixels.get(), 0, f.depth == 24 ? to_rgb(picture) : picture, false);
        EXPECT_LT(d.mean, 6.0) << f.option;
        EXPECT_LE(d.max, 24) << f.option;

        // Bottom-up: the compressed blocks are reordered so that they decode
        // to the reversed rows, level by level.
        tl.txOptions(f.option, 1);
        bottom_first(true);
        Bitmap up = load(file);
        // The order is put back at once, because the next format's first load expects the top row
        // first.
        bottom_first(false);
        ASSERT_TRUE(up);
        ASSERT_EQ(up->kind, TX_KIND_COMPRESSED);
        // Both images go through the same decoder, so the loss is the same in each and the rows
        // can be compared exactly.
        Bitmap up_pixels(tl.tx24to32(up.get())), down_pixels(tl.tx24to32(packed.get()));
        ASSERT_TRUE(up_pixels && down_pixels);
        for (int i = 0; i < LEVELS; ++i) {
            // The side of level i, never below 1. At 32 bits a row takes n * 4 bytes and needs no
            // padding.
            const int n = std::max(1, SIZE >> i);
            for (int y = 0; y < n; ++y)
                EXPECT_EQ(std::memcmp(up_pixels->level_data[i] + y * n * 4,
                                      down_pixels->level_data[i] + (n - 1 - y) * n * 4,
                                      static_cast<size_t>(n) * 4),
                          0)
                    << f.option << " level " << i << " row " << y;
        }
    }
    // Heights that are not whole blocks (30) cannot be reordered compressed:
    // the image comes decoded, bottom row first.
    const std::string odd = dxt_dds(smooth_image(32, 30, 4), DDS_FOURCC_DXT5, 1);
    // With DXT5 switched off the first load gives plain pixels, top row first, as the reference.
    // 30 rows are seven whole blocks and two rows more, so turning the blocks over would move the
    // unused rows of the last block to the top.
    tl.txOptions(TX_OPT_DXT5, 0);
    Bitmap top_first = load(odd);
    tl.txOptions(TX_OPT_DXT5, 1);
    bottom_first(true);
    // From here on this variable hides the fixture's function of the same name, so the row order
    // must be set before this line.
    Bitmap bottom_first = load(odd);
    ASSERT_TRUE(top_first && bottom_first);
    EXPECT_NE(bottom_first->kind, TX_KIND_COMPRESSED);
    // A row is 32 pixels of 4 bytes, 128 in all; stored row y must equal row 29 - y of the
    // reference.
    for (int y = 0; y < 30; ++y)
        EXPECT_EQ(std::memcmp(bottom_first->level_data[0] + y * 128,
                              top_first->level_data[0] + (29 - y) * 128, 128),
                  0)
            << y;
}

TEST_F(Loader, MalformedFilesAreRefusedWithTheirReason) {
    const std::string dxt = dxt_dds(smooth_image(16, 16, 4), DDS_FOURCC_DXT5, 5);
    // 256 x 256 has nine possible levels, so a header that claims nine is not cut to the mip
    // chain. The data of the last four are missing, which makes the file corrupt.
    const std::string dxt256 = dxt_dds(smooth_image(256, 256, 4), DDS_FOURCC_DXT1, 5);
    // The string is taken by value, so the base file stays whole for the other cases. The bytes
    // must fit inside it; patched does not extend the string.
    auto patched = [](std::string s, size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            s[at++] = static_cast<char>(b);
        return s;
    };
    const std::string tga = tga_file(busy_image(6, 5, 3), false, false, false);
    const std::string rle = stb_tga(busy_image(6, 5, 4), true);
    std::string bad_crc = stb_png(busy_image(6, 5, 3));
    // The end chunk takes the last 12 bytes and the checksum before it 4 more, so this byte
    // belongs to the picture data. Changing it makes the data disagree with their checksum.
    bad_crc[bad_crc.size() - 20] ^= 0x55;
    // Each file has one fault, so the code can be traced to it. A zero side counts as a bad size
    // and gives ERR_TOO_LARGE, as 100000 pixels (bytes a0 86 01 00, low byte first) do. The BMP
    // palette claims 0x0101 = 257 colours, one more than 8 bits can address.
    const struct {
        const char* name;
        std::string file;
        int32_t code;
    } cases[] = {
        {"dds last level short", dxt.substr(0, dxt.size() - 1), ERR_CORRUPT},
        {"dds nine levels, five stored", patched(dxt256, 28, {9}), ERR_CORRUPT},
        {"dds header cut", dxt.substr(0, 100), ERR_CORRUPT},
        {"dds wrong header size", patched(dxt, 4, {100}), ERR_CORRUPT},
        {"dds too wide", patched(dxt, 16, {0xa0, 0x86, 0x01, 0x00}), ERR_TOO_LARGE},
        {"dds zero height", patched(dxt, 12, {0, 0, 0, 0}), ERR_TOO_LARGE},
        {"dds cube map", patched(dxt, 112, {0x00, 0x02}), ERR_UNSUPPORTED},
        {"dds unknown fourcc", patched(dxt, 84, {'A', 'T', 'I', '2'}), ERR_UNSUPPORTED},
        {"tga colour-mapped", patched(tga, 2, {1}), ERR_UNSUPPORTED},
        {"tga 16 bit", patched(tga, 16, {16}), ERR_UNSUPPORTED},
        {"tga zero width", patched(tga, 12, {0, 0}), ERR_TOO_LARGE},
        {"tga huge", patched(tga, 12, {0xff, 0xff, 0xff, 0xff}), ERR_TOO_LARGE},
        {"tga raw short", tga.substr(0, tga.size() - 1), ERR_CORRUPT},
        {"tga rle short", rle.substr(0, rle.size() - 3), ERR_CORRUPT},
        {"tga id longer than file", patched(tga, 0, {255}), ERR_CORRUPT},
        {"bmp run-length", patched(stb_bmp(busy_image(6, 5, 3)), 30, {1}), ERR_UNSUPPORTED},
        {"bmp data offset past end", patched(stb_bmp(busy_image(6, 5, 3)), 10, {0xff, 0xff}),
         ERR_CORRUPT},
        {"bmp palette too large", patched(bmp8_file(busy_image(6, 5, 1), false), 46, {0x01, 0x01}),
         ERR_CORRUPT},
        {"png bad crc", bad_crc, ERR_CORRUPT},
        // A suggested-palette chunk claiming 2 GB after the header.
        {"png huge ancillary chunk",
         stb_png(busy_image(6, 5, 3)).substr(0, 33) + std::string("\x7a\x00\x00\xdb"
                                                                  "sPLT"
                                                                  "abc",
                                                                  11),
         ERR_CORRUPT},
        {"jpeg header only", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), ERR_CORRUPT},
        {"empty file", "", ERR_FORMAT},
        {"text file", "hello, this is not a picture at all", ERR_FORMAT},
    };
    for (const auto& c : cases) {
        Bitmap bm = load(c.file);
        EXPECT_FALSE(bm) << c.name;
        // Read straight after the load, because the module keeps the result of its last operation.
        EXPECT_EQ(tl.txGetResult(), c.code) << c.name;
        EXPECT_STRNE(last_error(), "") << c.name;
    }
    EXPECT_FALSE(tl_load_file(dir + "/no such file.png"));
    EXPECT_EQ(tl.txGetResult(), ERR_OPEN);
}

// Each file is cut at each length below the point where its picture is complete. A decoder that
// trusts a header or a packet length without checking the bytes left would accept some prefix or
// read past the end.
TEST_F(Loader, EveryTruncatedPrefixIsRefused) {
    const Image rgb = busy_image(7, 5, 3), rgba = busy_image(7, 5, 4);
    const struct {
        const char* name;
        std::string file;
        size_t tail; // bytes at the end that are not needed for the picture
    } cases[] = {
        {"tga raw", stb_tga(rgb, false), 0},
        {"tga rle", tga_file(rgba, true, true, false), 0},
        {"bmp", stb_bmp(rgba), 0},
        {"dds dxt5 levels", dxt_dds(smooth_image(8, 8, 4), DDS_FOURCC_DXT5, 4), 0},
        {"dds bgra levels", bgra_dds(rgba, 3), 0},
        {"png", stb_png(rgb), 12}, // the end chunk
    };
    for (const auto& c : cases) {
        // The whole file must decode first; otherwise the refusals below would prove nothing about
        // the cuts.
        Bitmap whole = load(c.file);
        ASSERT_TRUE(whole) << c.name;
        // The tail is added on the left because subtracting it from an unsigned size could wrap. A
        // PNG of S bytes is tried at lengths 0 to S - 13.
        for (size_t n = 0; n + c.tail < c.file.size(); ++n) {
            Bitmap bm = load(c.file.substr(0, n));
            EXPECT_FALSE(bm) << c.name << " prefix " << n;
            EXPECT_NE(tl.txGetResult(), OK) << c.name << " prefix " << n;
        }
    }
    // A cut JPEG may still decode (the missing part grey); it never decodes
    // to anything but the file's size.
    const std::string jpeg = jpeg_file(smooth_image(24, 16, 3), 90);
    for (size_t n = 0; n < jpeg.size(); n += 7) {
        Bitmap bm = load(jpeg.substr(0, n));
        if (bm) {
            EXPECT_EQ(bm->width, 24);
            EXPECT_EQ(bm->height, 16);
        }
    }
}

// A JPEG whose header is cut short leaves the decoder as it found it: the
// next file, a whole one, decodes.
TEST_F(Loader, AJpegCutInItsHeaderLeavesTheNextOneDecoding) {
    const std::string jpeg = jpeg_file(busy_image(40, 30, 3), 85);
    // FF DA marks the start of the scan, so each cut below this position falls inside the header.
    const size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    for (size_t n = 3; n < scan; n += 11) {
        EXPECT_FALSE(load(jpeg.substr(0, n), "cut.jpg")) << "cut at " << n;
        const Bitmap whole = load(jpeg, "whole.jpg");
        ASSERT_TRUE(whole) << "after a file cut at " << n << ": " << last_error();
        EXPECT_EQ(whole->width, 40);
    }
}

// Every decoder checks the size its header declares against the bytes in
// the file and against the pixel budget (8192 x 8192) before it allocates
// the picture. The files are decoded in a child whose address space leaves
// no room for such a picture (64 MB over what it uses), so an allocation
// made before the check fails there as "out of memory" instead of passing
// unseen.
TEST_F(Loader, DeclaredSizesAreCheckedBeforeTheyAreAllocated) {
    // 8192 x 8192 is exactly the pixel budget and must not be refused for its size; there the
    // missing bytes are the reason, except for the arithmetic-coded JPEG, which is unsupported. At
    // 24 bits such a picture takes 201,326,592 bytes, about three times the spare room of the
    // child.
    const struct {
        const char* name;
        Claim kind;
        uint32_t w, h;
        int32_t code;
    } cases[] = {
        {"jpeg", Claim::jpeg, 8192, 8192, ERR_CORRUPT},
        {"progressive jpeg", Claim::jpeg_progressive, 8192, 8192, ERR_CORRUPT},
        {"arithmetic-coded jpeg", Claim::jpeg_arithmetic, 8192, 8192, ERR_UNSUPPORTED},
        {"png rgb", Claim::png_rgb, 8192, 8192, ERR_CORRUPT},
        {"png one bit grey", Claim::png_1bit, 8192, 8192, ERR_CORRUPT},
        {"tga", Claim::tga, 8192, 8192, ERR_CORRUPT},
        {"tga run-length", Claim::tga_rle, 8192, 8192, ERR_CORRUPT},
        {"bmp 24 bit", Claim::bmp_24bit, 8192, 8192, ERR_CORRUPT},
        {"bmp 1 bit", Claim::bmp_1bit, 8192, 8192, ERR_CORRUPT},
        {"dds dxt1", Claim::dds_dxt1, 8192, 8192, ERR_CORRUPT},
        {"dds bgra", Claim::dds_bgra, 8192, 8192, ERR_CORRUPT},
        // Twice the budget, each side within the loader's 16384.
        {"jpeg over the budget", Claim::jpeg, 16384, 8192, ERR_TOO_LARGE},
        {"png over the budget", Claim::png_rgb, 16384, 8192, ERR_TOO_LARGE},
        {"tga over the budget", Claim::tga, 16384, 8192, ERR_TOO_LARGE},
        {"bmp over the budget", Claim::bmp_24bit, 16384, 8192, ERR_TOO_LARGE},
        {"dds over the budget", Claim::dds_dxt1, 16384, 8192, ERR_TOO_LARGE},
    };
    constexpr size_t N = std::size(cases);
    std::string names[N];
    for (size_t i = 0; i < N; ++i) {
        names[i] = dir + "/claim" + std::to_string(i);
        const std::string file = claimed_size_file(cases[i].kind, cases[i].w, cases[i].h);
        // Keeps the cases honest: the files hold almost nothing of what their headers claim.
        ASSERT_LT(file.size(), 2048u) << cases[i].name;
        test_write_file(names[i], file);
    }
    // The child writes one code per case, in the order of the table, and the parent reads them
    // back in that order.
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    // The address space limit then applies to the child alone, and the rest of the test run keeps
    // its memory. The child leaves through _exit, so it runs none of the exit handlers it
    // inherited.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(results[0]);
        unsigned long pages = 0;
        // The first number in statm is the size of the address space in pages, measured in the
        // child itself.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // With 50000 pages of 4096 bytes the limit is 204,800,000 + 67,108,864 = 271,908,864
        // bytes.
        const rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
        const rlimit limit{room, room};
        // Without a page count the limit would lie below what the process already uses, so the
        // child gives up instead.
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        for (size_t i = 0; i < N; ++i) {
            txBitmap* image = tl_load_file(names[i]);
            const int32_t code = image ? OK : tl.txGetResult();
            // txFree accepts a null image, so a refused file needs no branch.
            tl.txFree(&image);
            if (write(results[1], &code, sizeof code) != sizeof code) _exit(3);
        }
        _exit(0);
    }
    // The parent must close its own writing end. Otherwise a read after the child has died would
    // wait for ever instead of reporting the end of the pipe.
    close(results[1]);
    for (size_t i = 0; i < N; ++i) {
        int32_t code = -1;
        // If the child dies in one case, the codes of the earlier cases still arrive and the
        // failure names the case that stopped it.
        ASSERT_EQ(read(results[0], &code, sizeof code), static_cast<ssize_t>(sizeof code))
            << "no result for " << cases[i].name;
        EXPECT_EQ(code, cases[i].code) << cases[i].name << " (6 is out of memory)";
    }
    close(results[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// A saved file must show the picture upright whichever way the bitmap stores its rows, so both
// orders are saved in both formats and compared with the same source.
TEST_F(Loader, SavesUprightPngAndTga) {
    const Image rgba = busy_image(9, 6, 4), rgb = busy_image(9, 6, 3);
    for (const Image* picture : {&rgba, &rgb}) {
        for (int bottom_up = 0; bottom_up < 2; ++bottom_up) {
            bottom_first(bottom_up);
            Bitmap bm = load(stb_png(*picture), "in.png");
            ASSERT_TRUE(bm);
            for (int32_t format : {SAVE_PNG, SAVE_TGA}) {
                const std::string out = dir + (format == SAVE_PNG ? "/out.png" : "/out.tga");
                ASSERT_EQ(tl_save_file(format, out, bm.get()), OK);
                // Read back with an independent decoder.
                int w = 0, h = 0, n = 0;
                // The last argument 0 keeps the file's own channel count, so n shows whether alpha
                // was saved or left out. The decoder returns rows from the top without padding, in
                // the same layout as the source picture.
                stbi_uc* px = stbi_load(out.c_str(), &w, &h, &n, 0);
                ASSERT_TRUE(px) << out;
                EXPECT_EQ(w, 9);
                EXPECT_EQ(h, 6);
                EXPECT_EQ(n, picture->comps);
                EXPECT_EQ(std::memcmp(px, picture->px.data(), picture->px.size()), 0)
                    << out << " " << bottom_up;
                stbi_image_free(px);
            }
        }
    }
    bottom_first(false);
    Bitmap bm = load(stb_png(rgb), "in.png");
    EXPECT_EQ(tl_save_file(5, dir + "/x.png", bm.get()), ERR_ARGUMENT);
    EXPECT_EQ(tl_save_file(SAVE_PNG, dir + "/no/such/folder/x.png", bm.get()), ERR_WRITE);
    EXPECT_EQ(tl_save_file(SAVE_PNG, dir + "/x.png", nullptr), ERR_ARGUMENT);

    // A DXT image is saved decoded.
    tl.txOptions(TX_OPT_DXT5, 1);
    Bitmap packed = load(dxt_dds(smooth_image(8, 8, 4), DDS_FOURCC_DXT5, 1));
    ASSERT_TRUE(packed && packed->kind == TX_KIND_COMPRESSED);
    ASSERT_EQ(tl_save_file(SAVE_TGA, dir + "/dxt.tga", packed.get()), OK);
    // TGA loses nothing, so the saved pixels must equal what the module's own decoder gives for
    // the same blocks.
    Bitmap decoded(tl.tx24to32(packed.get()));
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load((dir + "/dxt.tga").c_str(), &w, &h, &n, 4);
    ASSERT_TRUE(px && decoded);
    EXPECT_EQ(std::memcmp(px, decoded->level_data[0], 8 * 8 * 4), 0);
    stbi_image_free(px);
}

TEST_F(Loader, HelperExports) {
    EXPECT_EQ(tl.txGetVersion(), 0x0100);
    EXPECT_EQ(tl.txOptions(TX_OPT_DXT3, 1), 0); // previous value
    EXPECT_EQ(tl.txOptions(TX_OPT_DXT3, 0), 1);
    EXPECT_EQ(tl.txOptions(12345, 1), -1);
    // The previous value is 1 because SetUp chose the top row first.
    EXPECT_EQ(tl.txOptions(TX_OPT_FLIP_ROWS, 0), 1);
    tl.txInit(0); // options back to their defaults: bottom row first
    // This shows the default of 0 and also sets the top row first again, which the comparisons
    // below rely on.
    EXPECT_EQ(tl.txOptions(TX_OPT_FLIP_ROWS, 1), 0);

    const Image rgb = busy_image(5, 3, 3);
    Bitmap bm = load(stb_png(rgb));
    ASSERT_TRUE(bm);
    EXPECT_EQ(tl.txGetDepth(bm.get()), 24);
    EXPECT_EQ(tl.txGetImage(bm.get(), 0), bm->level_data[0]);
    EXPECT_EQ(tl.txGetImage(bm.get(), 1), nullptr);
    // A row of 5 pixels takes 15 bytes, padded to 16, and there are 3 rows.
    EXPECT_EQ(tl.txGetImageSize(bm.get(), 0), 16 * 3);
    EXPECT_EQ(tl.txGetImageSize(bm.get(), -1), 0);

    Bitmap copy(tl.txDup(bm.get()));
    ASSERT_TRUE(copy);
    // The copy must have pixels of its own, since both bitmaps are freed separately.
    EXPECT_NE(copy->level_data[0], bm->level_data[0]);
    EXPECT_EQ(compare(copy.get(), 0, rgb, false).max, 0);

    Bitmap rgba(tl.tx24to32(bm.get()));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->depth, 32);
    EXPECT_EQ(rgba->format, 1);
    EXPECT_EQ(compare(rgba.get(), 0, to_rgba(rgb), false).max, 0);

    const uint8_t* p = rgb.at(2, 1);
    // The weights add up to 1000 and the 500 rounds to the nearest value: pure red 255 gives
    // (76245 + 500) / 1000 = 76.
    const int lum = (p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000;
    Bitmap grey(tl.tx24to8(bm.get()));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->depth, 8);
    EXPECT_EQ(grey->level_data[0][1 * 8 + 2], lum); // rows of 5 padded to 8
    Bitmap intensity(tl.txIntensity(bm.get()));
    ASSERT_TRUE(intensity);
    // The intensity image stays at 24 bits, so row 1 starts at byte 16 and pixel 2 at byte 6 of
    // it; the 1 picks its middle channel.
    EXPECT_EQ(intensity->level_data[0][1 * 16 + 2 * 3 + 1], lum);

    Bitmap scaled(tl.txScale(bm.get(), 10, 6));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 10);
    EXPECT_EQ(scaled->height, 6);
    EXPECT_EQ(std::memcmp(scaled->level_data[0], rgb.at(0, 0), 3), 0); // corners keep their colour
    // A side of zero is refused with a null result.
    EXPECT_FALSE(Bitmap(tl.txScale(bm.get(), 0, 6)));

    // Works in place: the first and third channel of the same bitmap change places.
    tl.txBGR2RGB(bm.get());
    EXPECT_EQ(bm->level_data[0][0], rgb.at(0, 0)[2]);
    EXPECT_EQ(bm->level_data[0][2], rgb.at(0, 0)[0]);

    // The Bitmap gives up ownership first; otherwise its destructor would free the same image
    // again.
    txBitmap* raw = bm.release();
    tl.txFree(&raw);
    EXPECT_EQ(raw, nullptr);
    tl.txFree(&raw); // freeing null is harmless
}

// Both the folder and the file name differ in case from what is on disk, so each part of the path
// has to be matched, not just the last.
TEST_F(Loader, FindsFilesWrittenWithBackslashesOrAnotherCase) {
    test_run("mkdir -p '" + dir + "/Sub'");
    test_write_file(dir + "/Sub/Logo.PNG", stb_png(busy_image(4, 4, 3)));
    Bitmap bm(tl_load_file(dir + "\\sub\\logo.png"));
    EXPECT_TRUE(bm);
}
