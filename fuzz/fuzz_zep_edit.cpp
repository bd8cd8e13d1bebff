// libFuzzer target for editing project text in place: the input's first
// 48 bytes say the changes, the rest is read as project text. Every
// operator of a text that compiles gets its parameter bytes and keys
// changed; a change must be taken, the new lines must compile into the
// edited layout, and undoing every change must give back the exact text.
// A change of the operator's shape (its key count) must be refused and
// leave the text alone. Seeds are hand-written texts with comments, odd
// spacing, raw bytes over named ones and carriage returns.
#include "runtime/runtime.h"
#include "zep/zep.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr size_t SCRIPT = 48;

void write_seed(const char* dir, int n, const std::string& text) {
    const std::string path = std::string(dir) + "/seed-" + std::to_string(n) + ".zept";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        const std::string script(SCRIPT, static_cast<char>(n * 37 + 5));
        std::fwrite(script.data(), 1, script.size(), f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR");
    if (!dir) return 0;
    write_seed(dir, 0,
               "# title\nproject \"p\"\nscene \"a.vxl\"\n\noperator clear \"c\"  # all\n"
               "    mask colour depth\n    colour 1 2 3\n    key 0 500 linear 1 2 3  # first\n"
               "operator scene \"s\"\n  target 0\n  key 0 1000 smooth-ends 0 5 9 pad 1 0 0\n");
    write_seed(dir, 1,
               "project \"p\"\r\noperator target-quad \"q\"\r\n  tint 1 2 3\r\n  raw 0 9 8\r\n"
               "  blend colour\r\n  # note\r\n  key 0 10 settle-mid random 2 3\r\n"
               "operator rotate \"r\"\r\n  all\r\n  object 4\r\n  axis 7\r\n");
    write_seed(dir, 2,
               "project \"g\"\noperator grab \"g\"\n rect 0 0 1024 768\n into 2\n into 3\n"
               " key 1 2 3 4 5 6\noperator 4242 \"odd\"\n raw 31 9\n keys-word 7\ntrailing 1 2\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SCRIPT) return 0;
    const uint8_t* script = data;
    const std::string_view text(reinterpret_cast<const char*>(data + SCRIPT), size - SCRIPT);
    ZepTextDoc doc;
    LoadError error;
    if (!zep_doc_open(doc, text, "fuzz.zept", &error)) return 0;
    const std::string original = zep_doc_text(doc);
    if (original != text) __builtin_trap(); // opening keeps every byte

    size_t changes = 0;
    for (size_t i = 0; i < doc.layout.operators.size() && i < 8; ++i) {
        ZepFile::Operator op = doc.layout.operators[i];
        const uint8_t* s = script + (i * 6) % (SCRIPT - 6);
        op.params[s[0] % ZEP_PARAM_SIZE] = s[1];
        op.params[s[2] % ZEP_PARAM_SIZE] = s[3] & 1;
        if (!op.keys.empty()) {
            ZEP_Key& k = op.keys[s[4] % op.keys.size()];
            k.start = static_cast<int32_t>(static_cast<uint32_t>(k.start) + s[5] - 128u);
            k.curve = s[5] % 4;
            k.to_value = static_cast<int32_t>(s[1]) * 1000 - 3;
        }
        std::string why;
        if (!zep_doc_set_operator(doc, i, op, (s[4] & 1) != 0, &why)) __builtin_trap();
        ++changes;
        ZepFile compiled;
        if (!zep_text_read(zep_doc_text(doc), "edited.zept", compiled, &error)) __builtin_trap();
        if (zep_encode(compiled) != zep_encode(doc.layout)) __builtin_trap();
        ZepFile::Operator grown = doc.layout.operators[i];
        grown.keys.push_back(ZEP_Key{});
        const std::string before = zep_doc_text(doc);
        if (zep_doc_set_operator(doc, i, grown, false, &why) || zep_doc_text(doc) != before)
            __builtin_trap();
    }
    while (zep_doc_undo(doc)) {
    }
    if (changes > 0 && zep_doc_text(doc) != original) __builtin_trap();
    if (zep_doc_modified(doc)) __builtin_trap();
    return 0;
}
