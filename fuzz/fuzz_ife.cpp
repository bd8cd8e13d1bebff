// libFuzzer target for the layer-set loader: any bytes as an .ife file are
// read, loaded, drawn at a few times on a real offscreen GL context, and
// freed. A bad file must come back as a LoadError with nothing built: the
// loader never ends the process. Texture files are not decoded: the
// loader's texture hook answers 0. The writers run on every text that
// reads: a set written reads back as the same record, and a layer added to
// the text reads back as the set with that layer last.
#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

uint32_t no_texture(std::string_view, int32_t) {
    return 0;
}
void no_release(uint32_t) {}

std::string set_file;

void write_file(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void write_seeds(const char* dir) {
    const char* seeds[] = {
        "0\n0\n",
        "1\n0\nwhite.tga\na\nb\n2\n2\n0 0 384 0 0 8 768 255 255 255 255\n"
        "1000 1024 384 1 90 8 768 255 0 0 128\n",
        "# blur\n2\n0\nBUF0.JPG\n\n#\nx\ny\n1\n1\n10  20\nRT\na\nb\n3\n5\n"
        "0 1 2 2\n# between\n0 3 4 0\n-5 1e3 +.5 7 x\t1\n",
        "3\n-7\nBUF9.JPG\na\nb\n0\n260\nGLOW\na\nb\n1\n4\n2.5\nbuf3.jpg\na\nb\n1\n3\n3.5 1 1 257\n",
        // Key lines aligned with runs of spaces and tabs, and lines of the
        // wrong count, with fields that are no number or too large.
        "1\n0\nwhite.tga\n-\n-\n3\n2\n  0   512   384  0  0 1024  768 255 255 255   0\n"
        "500\t512\t400\t1\t15\t512\t384\t255\t255\t255\t255\r\n"
        "1000 \t 512 384 2 -15 +.5 3e2 1.5e-1 255 255 255\n",
        "1\n0\nx.png\n-\n-\n2\n0\n0 512 384 0 0 1024 768 255 255 255\n"
        "0 512 384 0 0 1024 768 255 255 255 255 9\n",
        "1\n0\nx.png\n-\n-\n3\n0\n0 512 abc 0 0 1024 768 255 255 255 255\n"
        "3e9 512 384 0 0 1e40 768 255 255 255 255\n"
        "0 512 384 0 0 1024 768 255 255 255 99999999999999999999999999999999999999999\n",
    };
    int n = 0;
    for (const char* s : seeds)
        write_file(std::string(dir) + "/seed-" + std::to_string(n++) + ".ife", s);
}

bool same_layers(const IfeFile& a, const IfeFile& b, size_t count) {
    if (a.layers.size() < count || b.layers.size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
        const IfeFile::Layer &x = a.layers[i], &y = b.layers[i];
        if (x.name != y.name || x.extra1 != y.extra1 || x.extra2 != y.extra2 ||
            x.key_count != y.key_count || x.blend != y.blend || x.keys.size() != y.keys.size())
            return false;
        for (size_t k = 0; k < x.keys.size(); ++k) {
            const ife_keys &p = x.keys[k], &q = y.keys[k];
            const float pf[] = {p.x,   p.y,     p.angle, p.width, p.height,
                                p.red, p.green, p.blue,  p.alpha};
            const float qf[] = {q.x,   q.y,     q.angle, q.width, q.height,
                                q.red, q.green, q.blue,  q.alpha};
            if (p.time != q.time || p.kind != q.kind || std::memcmp(pf, qf, sizeof(pf)) != 0)
                return false;
        }
    }
    return true;
}

// The writers on a text that reads as `parsed`.
void check_writers(const std::string& text, const IfeFile& parsed) {
    std::string written;
    if (ife_write(parsed, written)) {
        IfeFile back;
        if (!ife_read(written, "written.ife", back, nullptr) ||
            back.layer_count != parsed.layer_count || back.extra_value != parsed.extra_value ||
            !same_layers(back, parsed, parsed.layers.size()))
            std::abort();
    }
    IfeFile::Layer added;
    added.name = "added.png";
    added.extra1 = "-";
    added.keys.push_back({100, 512, 384, 0, 0, 64, 32, 255, 255, 255, 255});
    added.key_count = 1;
    added.blend = 2;
    std::string grown = text;
    LoadError error;
    const bool appended = ife_append_layer(grown, "grown.ife", added, "added", &error);
    if (appended != (parsed.layer_count < IFE_MAX_LAYERS)) std::abort();
    if (!appended) {
        if (grown != text || error.code != IFE_WRITE_REFUSED) std::abort();
        return;
    }
    IfeFile now, expected = parsed;
    expected.layers.push_back(added);
    if (!ife_read(grown, "grown.ife", now, nullptr) || now.layer_count != parsed.layer_count + 1 ||
        now.extra_value != parsed.extra_value ||
        !same_layers(now, expected, expected.layers.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    runtime_start(*argc, *argv);
    gl_bind_core();
    glu_bind();
    if (!win_create(64, 48, false)) {
        std::fprintf(stderr, "fuzz_ife: no offscreen OpenGL context\n");
        std::abort();
    }
    gl_probe_extensions();
    ife.textures = {no_texture, no_release};
    const char* tmp = std::getenv("TMPDIR");
    set_file = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantry-fuzz-ife-" +
               std::to_string(getpid()) + ".ife";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    write_file(set_file, text);
    IfeFile parsed;
    LoadError read_error;
    const bool read = ife_read(text, set_file, parsed, &read_error);
    if (read != !read_error || (!read && !parsed.layers.empty())) std::abort();
    if (read) check_writers(text, parsed);
    ife_interface set;
    LoadError error;
    const bool loaded = ife_load(set, set_file, "data", &error);
    if (loaded != read || error.message() != read_error.message()) std::abort(); // the file and the text agree
    if (!loaded) {
        if (set.layers) std::abort(); // nothing is built from a bad file
        return 0;
    }
    for (float time : {-1.0f, 0.0f, 2.5f, 500.0f, 1e9f})
        ife_draw(set, time);
    if (set.layer_count > 0)
        ife_free(set);
    else
        sys_mem_free(reinterpret_cast<void**>(&set.layers)); // ife_free keeps empty sets
    return 0;
}
