// libFuzzer target for the demo manifest reader: any bytes as manifest
// text. A text that reads must give parts in time order inside the length,
// each window non-empty, at most MANIFEST_PART_MAX of them, names without
// line breaks and a shape inside its bounds; a text that does not must give exactly one message
// line that starts with the file name and a line and column. The bytes are
// copied to the very end of a buffer so AddressSanitizer sees any read past
// them.
#include "shell/manifest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void write_seeds(const char* dir) {
    const std::string seeds[] = {
        "# a demo\nmusic data/music.ogg\nlength 96000\npart data/part1.zep 0 6400 title\n"
        "part data\\part2.zep 6400 18500\nshader a fx/a.vert fx/a.frag\nshader B fx/b.vert "
        "fx/b.frag\n",
        "part a.zep 0 10\r\npart b.zep 10 20 two words  # comment\r\n",
        "length 500\npart a.zep 0 400\npart b.zep 399 600\n",
        "music\nshader c\npart a.zep 5 5\n",
        "aspect 16:9\npart a.zep 0 10\n",
        "aspect 1920:1080 # hd\naspect 4:1\npart a.zep 0 10\n",
    };
    int n = 0;
    for (const std::string& s : seeds) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(n++) + ".manifest";
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(s.data(), 1, s.size(), file);
            std::fclose(file);
        }
    }
}

bool single_line(const std::string& s) {
    return s.find('\n') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> buffer(new char[size + 1]);
    char* text = buffer.get() + 1;
    if (size) std::memcpy(text, data, size);
    DemoManifest m;
    std::string error;
    const bool ok = manifest_parse(std::string_view(text, size), "fuzz.manifest", m, error);
    if (!ok) {
        if (error.rfind("fuzz.manifest:", 0) != 0 || !single_line(error)) __builtin_trap();
        return 0;
    }
    if (!error.empty() || m.parts.empty() ||
        m.parts.size() > static_cast<size_t>(MANIFEST_PART_MAX))
        __builtin_trap();
    uint32_t previous_end = 0;
    for (const ManifestPart& p : m.parts) {
        if (p.end <= p.start || p.start < previous_end || p.end > m.length || p.project.empty())
            __builtin_trap();
        if (!single_line(p.name) || !single_line(p.project)) __builtin_trap();
        previous_end = p.end;
    }
    if (m.length == 0 || m.length > MANIFEST_TIME_MAX || m.music.empty()) __builtin_trap();
    for (const ManifestShader* s : {&m.shader_a, &m.shader_b})
        if (s->named() && s->fragment.empty()) __builtin_trap();
    // A shape of two whole numbers, neither side more than the limit times
    // the other.
    const int64_t aw = m.aspect.width, ah = m.aspect.height;
    if (aw < 1 || ah < 1 || aw > MANIFEST_ASPECT_TERM_MAX || ah > MANIFEST_ASPECT_TERM_MAX ||
        aw > ah * MANIFEST_ASPECT_RATIO_MAX || ah > aw * MANIFEST_ASPECT_RATIO_MAX)
        __builtin_trap();
    return 0;
}
