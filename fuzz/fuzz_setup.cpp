// libFuzzer target for the setup library's reader of its setup file: any
// bytes as the file's text. The choice read must have a word that is not 0
// and either no size or one inside the accepted sides; written back and
// read again it must give the same choice. The bytes are copied to the very
// end of a buffer so AddressSanitizer sees any read past them.
#include "kwdcfg/setup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void write_seeds(const char* dir) {
    const std::string seeds[] = {
        "0x22\n",
        "0x23\nsize 1920x1080\n",
        "35\r\nsize\t2560x1440 \r\n",
        "0x0\nsize 16x16\n",
        "0x22\nsize 99999x1\nsize 1366x768\n",
    };
    int n = 0;
    for (const std::string& s : seeds) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(n++) + ".setup";
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(s.data(), 1, s.size(), file);
            std::fclose(file);
        }
    }
}

bool side_ok(int32_t side) {
    return side >= SETUP_SIDE_MIN && side <= SETUP_SIDE_MAX;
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
    const SetupChoice choice = setup_parse_file(std::string_view(text, size));
    if (choice.word == 0) __builtin_trap();
    if (!choice.size.empty() && (!side_ok(choice.size.width) || !side_ok(choice.size.height)))
        __builtin_trap();
    const SetupChoice again = setup_parse_file(setup_file_text(choice));
    if (again.word != choice.word || !(again.size == choice.size)) __builtin_trap();
    // The size words alone: what they accept is inside the sides.
    SetupSize s;
    if (setup_parse_size(std::string_view(text, size), &s) &&
        (!side_ok(s.width) || !side_ok(s.height)))
        __builtin_trap();
    return 0;
}
