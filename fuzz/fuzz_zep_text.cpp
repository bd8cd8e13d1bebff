// libFuzzer target for the project text reader: any bytes are read as
// project text straight from the fuzzer's buffer (so AddressSanitizer sees
// a read past its end). A refused text must name a line and column inside
// it. An accepted one must encode into a project file that decodes, and the
// text written from that file must read back into the same bytes. Seeds
// are texts from the project's own writer and a small hand-written one.
#include "runtime/runtime.h"
#include "zep/zep.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void write_file(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void write_seeds(const char* dir) {
    ZepFile f;
    f.name = "part";
    f.name_rest = std::string("\0\x07", 2);
    f.reserved[1] = -5;
    f.scene_paths = {"C:\\work\\hall.vxl", "valley.vxl"};
    f.interface_paths = {"overlay.ife"};
    ZepFile::Operator clear, scene, grab, odd;
    clear.kind = ZEP_OP_CLEAR;
    zep_params_encode(ZepClearParams{.rgb = {10, 12, 22}, .colour = 1, .depth = 1}, clear.params);
    clear.keys = {{0, 1000, 0, {}, 1000, 1000, 1000}};
    scene.kind = ZEP_OP_SCENE;
    scene.target = 1;
    zep_params_encode(ZepSceneParams{.particles = 1, .shadows = 2}, scene.params);
    scene.keys = {{0, 500, 1, {1, 2, 3}, 0, 250, 500}, {400, 1000, 2, {}, ZEP_RANDOM_MARK, 0, 0}};
    grab.kind = ZEP_OP_GRAB;
    zep_params_encode(ZepGrabParams{.rect = {0, 0, 1024, 768}, .into = 4}, grab.params);
    grab.label = "grab \"quoted\" %";
    odd.kind = 4242;
    odd.params[31] = 9;
    odd.keys_word = 77;
    f.operators = {clear, scene, grab, odd};
    f.trailing = {1, 2, 3};
    write_file(std::string(dir) + "/seed-0.zept", zep_text_write(f));
    write_file(std::string(dir) + "/seed-1.zept", zep_text_write(ZepFile{}));
    write_file(std::string(dir) + "/seed-2.zept",
               "# hand-written\nproject \"p\"\nscene \"a.vxl\" rest \"%01\"\n"
               "operator target-quad \"q\"\n  tint 1 2 3\n  source 4\n"
               "  blend colour\n  raw 10 5 6\n  key 0 10 smooth-ends 1 2 3 pad 0 0 1\n"
               "operator rotate \"r\"\n  axis z\n  all\ntrailing 9\n");
    // The start value -303 (random), numbers at and past their fields'
    // ranges, and a long word in a message.
    write_file(std::string(dir) + "/seed-3.zept",
               "project \"n\"\noperator clear \"c\"\n  colour 255 0 256\n"
               "  key -2147483648 2147483647 linear -303 -2147483649 007\n"
               "operator noise \"n\"\n  key 0 1000 2 random 99999999999999999999999 1e309\n" +
                   std::string(200, 'w') + "\n");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ZepFile f;
    LoadError error;
    if (!zep_text_read(text, "fuzz.zept", f, &error)) {
        size_t lines = 1;
        for (const char c : text)
            lines += c == '\n';
        if (!error || error.line < 1 || static_cast<size_t>(error.line) > lines || error.column < 1)
            __builtin_trap();
        if (!f.operators.empty() || !f.scene_paths.empty()) __builtin_trap();
        return 0;
    }
    const std::vector<uint8_t> bytes = zep_encode(f);
    ZepFile decoded;
    std::string problem;
    if (!zep_decode(bytes.data(), bytes.size(), decoded, problem)) __builtin_trap();
    ZepFile again;
    if (!zep_text_read(zep_text_write(decoded), "again.zept", again, &error)) __builtin_trap();
    if (zep_encode(again) != bytes) __builtin_trap();
    return 0;
}
