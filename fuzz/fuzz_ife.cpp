// libFuzzer target for the layer-set loader: any bytes as an .ife file are
// read, loaded, drawn at a few times on a real offscreen GL context, and
// freed. A bad file must come back as a LoadError with nothing built: the
// loader never ends the process. Texture files are not decoded: the
// loader's texture hook answers 0.
#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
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
