// JPEG files through libjpeg-turbo's TurboJPEG interface, decoded straight
// into the image in the wanted row order. Warnings (for example a file cut
// short, whose missing part decodes grey) keep the image; errors drop it.
//
// The header's size is checked against the bytes before anything is
// allocated: a few hundred bytes may declare 8192 x 8192, which libjpeg
// would decode, mostly grey, into 200 MB. The frame and first scan headers
// are read here (libjpeg does not report them) and the entropy-coded data
// that follows must hold at least the least bits that scan can take for
// every 8x8 block of its components: a Huffman code of one bit or more for
// each coefficient run, so 2 bits a block in a sequential scan (the DC
// difference and the end of block) and 1 in a progressive DC scan. A file
// shorter than that is truncated beyond use and refused. Arithmetic coding
// has no such floor (a flat block costs a small fraction of a bit), so
// arithmetic-coded files are refused; a progressive file must open with a
// DC scan, as the format has it (an AC scan first has no floor either).
#include "tl_codec.h"
#include "tl_cursor.h"

#include <turbojpeg.h>

#include <algorithm>

namespace {

constexpr int JPEG_MAX_COMPONENTS = 4;

txBitmap* fail(TlResult& result, int32_t code, const char* text) {
    result.code = code;
    result.text = text;
    return nullptr;
}

struct JpegComponent {
    uint8_t id = 0, h = 1, v = 1;
};

// What the frame and the first scan header say; `data` is where the first
// scan's entropy-coded data starts.
struct JpegLayout {
    uint8_t frame = 0; // the SOFn marker
    uint32_t width = 0, height = 0;
    int components = 0;
    JpegComponent component[JPEG_MAX_COMPONENTS];
    int scan_components = 0;
    uint8_t scan_id[JPEG_MAX_COMPONENTS] = {};
    uint8_t spectral_start = 0;
    size_t data = 0;
};

bool is_frame_marker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the markers up to the first scan's data, skipping stray bytes and
// fill bytes as libjpeg does. False when no frame and scan header are found.
bool read_layout(std::span<const uint8_t> bytes, JpegLayout& out) {
    TlCursor in(bytes);
    in.skip(2); // SOI
    while (!in.failed) {
        while (in.left() > 0 && bytes[in.pos] != 0xFF)
            in.skip(1);
        while (in.left() > 1 && bytes[in.pos + 1] == 0xFF)
            in.skip(1);
        in.skip(1);
        const uint8_t marker = in.u8();
        if (in.failed || marker == 0xD9) return false;                      // EOI before any scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue; // no length
        const size_t start = in.pos;
        const uint32_t length = static_cast<uint32_t>(in.u8()) << 8 | in.u8();
        if (length < 2 || !in.has(length - 2)) return false;
        if (is_frame_marker(marker)) {
            out.frame = marker;
            in.u8(); // precision
            out.height = static_cast<uint32_t>(in.u8()) << 8 | in.u8();
            out.width = static_cast<uint32_t>(in.u8()) << 8 | in.u8();
            out.components = in.u8();
            if (out.components < 1 || out.components > JPEG_MAX_COMPONENTS) return false;
            for (int i = 0; i < out.components; ++i) {
                out.component[i].id = in.u8();
                const uint8_t sampling = in.u8();
                out.component[i].h = static_cast<uint8_t>(std::max(1, sampling >> 4));
                out.component[i].v = static_cast<uint8_t>(std::max(1, sampling & 15));
                in.u8(); // quantisation table
            }
        } else if (marker == 0xDA) {
            if (!out.frame) return false;
            out.scan_components = in.u8();
            if (out.scan_components < 1 || out.scan_components > JPEG_MAX_COMPONENTS) return false;
            for (int i = 0; i < out.scan_components; ++i) {
                out.scan_id[i] = in.u8();
                in.u8(); // tables
            }
            out.spectral_start = in.u8();
            in.seek(start + length);
            out.data = in.pos;
            return !in.failed;
        }
        in.seek(start + length);
    }
    return false;
}

// The least bytes the first scan's data can take for the whole picture.
uint64_t least_scan_bytes(const JpegLayout& jpeg) {
    int h_max = 1, v_max = 1;
    for (int i = 0; i < jpeg.components; ++i) {
        h_max = std::max<int>(h_max, jpeg.component[i].h);
        v_max = std::max<int>(v_max, jpeg.component[i].v);
    }
    const bool progressive = jpeg.frame == 0xC2;
    const uint64_t bits_per_block = progressive ? 1 : 2;
    uint64_t bits = 0;
    for (int s = 0; s < jpeg.scan_components; ++s)
        for (int i = 0; i < jpeg.components; ++i) {
            const JpegComponent& c = jpeg.component[i];
            if (c.id != jpeg.scan_id[s]) continue;
            const uint64_t w = (static_cast<uint64_t>(jpeg.width) * c.h + h_max - 1) / h_max;
            const uint64_t h = (static_cast<uint64_t>(jpeg.height) * c.v + v_max - 1) / v_max;
            bits += (w + 7) / 8 * ((h + 7) / 8) * bits_per_block;
            break;
        }
    return (bits + 7) / 8;
}

// A decompressor for one file. TurboJPEG leaves a handle whose header
// could not be read in the middle of that header, and the next file read
// with it fails too, so no handle outlives its file.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

} // namespace

txBitmap* tlc_decode_jpeg(std::span<const uint8_t> bytes, const TlOptions& options,
                          TlResult& result) {
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
        return fail(result, TL_ERR_FORMAT, "not a JPEG file");
    const Decompressor decompressor;
    tjhandle tj = decompressor.handle;
    if (!tj) return fail(result, TL_ERR_MEMORY, "JPEG decoder could not start");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                            &height, &subsampling, &colourspace) != 0)
        return fail(result, TL_ERR_CORRUPT, "JPEG header corrupt");
    if (width < 1 || height < 1) return fail(result, TL_ERR_CORRUPT, "JPEG header corrupt");
    if (width > TL_MAX_DIMENSION || height > TL_MAX_DIMENSION ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > options.max_pixels)
        return fail(result, TL_ERR_TOO_LARGE, "JPEG dimensions out of range");
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
        return fail(result, TL_ERR_UNSUPPORTED, "JPEG: CMYK images are not supported");
    JpegLayout layout;
    if (!read_layout(bytes, layout) || layout.width != static_cast<uint32_t>(width) ||
        layout.height != static_cast<uint32_t>(height))
        return fail(result, TL_ERR_CORRUPT, "JPEG header corrupt");
    if (layout.frame >= 0xC9)
        return fail(result, TL_ERR_UNSUPPORTED, "JPEG: arithmetic coding is not supported");
    if (layout.frame == 0xC2 && layout.spectral_start != 0)
        return fail(result, TL_ERR_CORRUPT, "JPEG: progressive data does not start with DC");
    if (least_scan_bytes(layout) > bytes.size() - layout.data)
        return fail(result, TL_ERR_CORRUPT, "JPEG data shorter than its image");

    txBitmap* image = tlc_alloc_pixels(width, height, 3, 1);
    if (!image) return fail(result, TL_ERR_MEMORY, "out of memory");
    image->aux1 = TL_SOURCE_JPEG;
    image->aux2 = options.bottom_up ? 1 : 0;
    image->aux_text = "JPEG";
    // LIMITSCANS refuses progressive files with absurd scan counts, which
    // would otherwise take minutes to decode.
    const int flags = TJFLAG_LIMITSCANS | (options.bottom_up ? TJFLAG_BOTTOMUP : 0);
    const int pitch = static_cast<int>(tlc_row_bytes(width, 3));
    if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()),
                      image->level_data[0], width, pitch, height, TJPF_RGB, flags) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING) {
        tlc_free(image);
        return fail(result, TL_ERR_CORRUPT, "JPEG data corrupt");
    }
    return image;
}
