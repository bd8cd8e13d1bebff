// Operator kinds: the one table of every kind the evaluator knows, and the
// parameter records its rows list. A row gives a kind's code (in project
// files), its one word (project text, vantry-tool, the operator timing),
// what its target indexes, its named parameters, its evaluator entry
// (zep_frame.cpp) and a line of help.
//
// A parameter field says where it sits among the 32 parameter bytes, which
// member of the kind's record it fills and how project text writes it; the
// records are decoded and encoded field by field from these lists, so each
// place is written down once. A record keeps every byte that no field
// covers in `rest`, so a record decoded and encoded again gives back the
// bytes it came from, whatever they were.
#include "zep/zep.h"
#include "zep/zep_local.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

using enum ZepParamType;

// A word's position in these lists is the value stored in the file, so reordering one changes what
// existing projects mean. For the axis, 0 is x, 1 is y and 2 is z, as zep_eval_rotate tests them.
constexpr const char* const axis_words[] = {"x", "y", "z"};
// "keep" is 3, one past the evaluator's table of three blend codes, which is how it comes to leave
// the blend state alone.
constexpr const char* const blend_words[] = {"off", "add", "colour", "keep"};
constexpr const char* const mask_words[] = {"colour", "depth", "accum", "stencil"};

// The bytes a field takes in the file: a rectangle is four 16-bit words, and flags take one byte
// per word of their list, so the clear mask takes 4.
constexpr uint8_t type_size(ZepParamType type, size_t words) {
    switch (type) {
    case word:
        return 2;
    case rect:
        return 8;
    case colour:
        return 3;
    case flags:
        return static_cast<uint8_t>(words);
    default:
        return 1;
    }
}

// A field, checked while compiling: its member has the size its type
// stores (for flags, the first of one byte member per word), and its bytes
// lie inside the 32.
consteval ZepParamField field(const char* name, ZepParamType type, uint8_t offset, size_t member,
                              size_t member_size, const char* what,
                              std::span<const char* const> words = {},
                              const char* unused_when = nullptr) {
    // The function is consteval, so reaching one of the throws below stops the build and none can
    // happen at run time.
    const uint8_t size = type_size(type, words.size());
    // For flags only the first member is named, so its size must be 1 although the field spans
    // several. The remaining members have to follow it directly, which this test cannot see.
    if (member_size != (type == flags ? 1u : size)) throw "the member's size does not fit the type";
    if (offset + size > ZEP_PARAM_SIZE) throw "the field runs past the parameter bytes";
    // Fails both ways: for a choice or flags without words, and for another type given some.
    if ((type == choice || type == flags) != !words.empty())
        throw "words belong to choices and flags";
    return {name, type, offset, size, what, words, unused_when, static_cast<uint16_t>(member)};
}
// Expands to two arguments of field(), the member's offset and its size, so both come from the
// same member.
#define ZEP_MEMBER(RECORD_, MEMBER_) offsetof(RECORD_, MEMBER_), sizeof(RECORD_::MEMBER_)

constexpr ZepParamField viewport_params[] = {
    field("rect", rect, 0, ZEP_MEMBER(ZepViewportParams, rect),
          "the viewport, its width and height times the value / 1000"),
};
// "all" names the field that makes the object index unused: with it set to 1, zep_eval_rotate
// turns every object and never looks at the index.
constexpr ZepParamField rotate_params[] = {
    field("object", word, 0, ZEP_MEMBER(ZepRotateParams, object), "an object index", {}, "all"),
    field("axis", choice, 2, ZEP_MEMBER(ZepRotateParams, axis), "axis", axis_words),
    field("all", flag, 3, ZEP_MEMBER(ZepRotateParams, all), "every object of the scene"),
};
// The names cross over here: the field "colour" fills the member rgb, while the member colour is
// the first of the four mask flags, at parameter bytes 3 to 6.
constexpr ZepParamField clear_params[] = {
    field("colour", colour, 0, ZEP_MEMBER(ZepClearParams, rgb),
          "the clear colour, times the value / 1000"),
    field("mask", flags, 3, ZEP_MEMBER(ZepClearParams, colour), "buffer", mask_words),
};
static_assert(offsetof(ZepClearParams, stencil) == offsetof(ZepClearParams, colour) + 3,
              "the mask's four flags are neighbours, in the order of its words");
// A flag's byte is stored as it is, not reduced to 0 or 1. zep_eval_scene compares each with 1, so
// a 2 counts as off there yet survives decoding and encoding.
constexpr ZepParamField scene_params[] = {
    field("scattered", flag, 0, ZEP_MEMBER(ZepSceneParams, scattered),
          "particles from two random points (object 2)"),
    field("particles", flag, 1, ZEP_MEMBER(ZepSceneParams, particles),
          "particles from the emitters where they are"),
    field("shadows", flag, 2, ZEP_MEMBER(ZepSceneParams, shadows), "stencil shadows from light 0"),
};
constexpr ZepParamField target_quad_params[] = {
    field("tint", colour, 0, ZEP_MEMBER(ZepTargetQuadParams, tint),
          "the tint, times the value / 1000"),
    field("source", byte, 3, ZEP_MEMBER(ZepTargetQuadParams, source), "a render target"),
    field("blend", choice, 4, ZEP_MEMBER(ZepTargetQuadParams, blend), "blend mode", blend_words),
};
// Shared by both shader kinds, which differ only in the program they run.
constexpr ZepParamField shader_pass_params[] = {
    field("source", byte, 0, ZEP_MEMBER(ZepShaderPassParams, source), "a render target"),
};
constexpr ZepParamField layer_blur_params[] = {
    field("wide", flag, 0, ZEP_MEMBER(ZepLayerBlurParams, wide), "the wide horizontal blur"),
};
// The rectangle fills bytes 0 to 7, so the target index starts at 8.
constexpr ZepParamField grab_params[] = {
    field("rect", rect, 0, ZEP_MEMBER(ZepGrabParams, rect),
          "the screen rectangle copied, its width and height times the value / 1000"),
    field("into", byte, 8, ZEP_MEMBER(ZepGrabParams, into), "a render target"),
};
#undef ZEP_MEMBER

// clang-format off
constexpr ZepKind kinds[] = {
    {ZEP_OP_VIEWPORT, "viewport", ZepTarget::none, viewport_params, zep_eval_viewport,
     "sets the viewport to a rectangle of the screen"},
    {ZEP_OP_OBJECT_ROTATE, "rotate", ZepTarget::scene, rotate_params, zep_eval_rotate,
     "sets an object's rotation about one axis to the value"},
    {ZEP_OP_FIELD_OF_VIEW, "field-of-view", ZepTarget::scene, {}, zep_eval_field_of_view,
     "sets the camera's field of view to the value in degrees"},
    {ZEP_OP_CLEAR, "clear", ZepTarget::none, clear_params, zep_eval_clear,
     "clears the buffers of the mask"},
    {ZEP_OP_SCENE, "scene", ZepTarget::scene, scene_params, zep_eval_scene,
     "draws a scene at the value as scene time"},
    {ZEP_OP_LAYERS, "layers", ZepTarget::layer_set, {}, zep_eval_layers,
     "draws a layer set at the value as its time"},
    {ZEP_OP_NOISE, "noise", ZepTarget::none, {}, zep_eval_noise,
     "adds random noise over the screen, value / 1000 bright"},
    {ZEP_OP_TARGET_QUAD, "target-quad", ZepTarget::none, target_quad_params, zep_eval_target_quad,
     "draws a render target over the screen"},
    {ZEP_OP_SHADER_PASS_A, "shader-a", ZepTarget::none, shader_pass_params, zep_eval_shader_a,
     "draws a render target through shader program A"},
    {ZEP_OP_SHADER_PASS_B, "shader-b", ZepTarget::none, shader_pass_params, zep_eval_shader_b,
     "draws a render target through shader program B"},
    {ZEP_OP_LAYER_BLUR, "layer-blur", ZepTarget::none, layer_blur_params, zep_eval_layer_blur,
     "blurs the screen through the three blur layer sets"},
    {ZEP_OP_GRAB, "grab", ZepTarget::none, grab_params, zep_eval_grab,
     "copies a rectangle of the screen into a render target"},
    {ZEP_OP_RING, "ring", ZepTarget::none, {}, zep_eval_ring,
     "draws a textured ring (layer set 1) scrolled by the value"},
};
// clang-format on

// The row of every code below the limit, -1 for a code without one: the
// evaluator looks a kind up once per operator run.
constexpr int32_t CODE_LIMIT = 4096;
// Built while compiling from the kinds table, so a new kind needs only its row there. An entry is
// a row number in a signed byte, which leaves room for rows 0 to 127.
constexpr std::array<int8_t, CODE_LIMIT> rows = [] {
    std::array<int8_t, CODE_LIMIT> r{};
    // 0 is a real row, the first, so empty entries need -1.
    r.fill(-1);
    for (size_t i = 0; i < std::size(kinds); ++i) {
        // The range tests come first because they guard the index in the last one. A code used
        // twice finds its entry already filled and stops the build.
        if (kinds[i].code < 0 || kinds[i].code >= CODE_LIMIT || r[kinds[i].code] >= 0)
            throw "every code is below the limit and has one row";
        r[kinds[i].code] = static_cast<int8_t>(i);
    }
    return r;
}();

// Field by field, as the lists above place them; words little-endian.
void decode_fields(std::span<const ZepParamField> fields, const uint8_t* b, void* record,
                   ZepParamBytes& rest) {
    // Members are reached as raw bytes at their offsets, which lets one loop serve every record
    // type. The record must be of the type the field list was written for; ZEP_RECORD pairs them.
    auto* out = static_cast<unsigned char*>(record);
    // `rest` starts as a copy of all 32 bytes, and each field then blanks its own place, so only
    // uncovered bytes remain. For a grab, bytes 0 to 8 become zero and 9 to 31 are kept.
    std::memcpy(rest.data(), b, ZEP_PARAM_SIZE);
    for (const ZepParamField& f : fields) {
        unsigned char* member = out + f.member;
        if (f.type == word || f.type == rect) {
            // Runs once for a word and four times for a rectangle, whose members must therefore be
            // adjacent 16-bit values.
            for (size_t i = 0; i < f.size; i += 2) {
                // Combined by value, so the host's byte order does not matter: the bytes 00 04
                // give 0x0400, which is 1024.
                const auto v = static_cast<uint16_t>(b[f.offset + i] | b[f.offset + i + 1] << 8);
                std::memcpy(member + i, &v, 2);
            }
        } else {
            // Single bytes need no swapping. For flags this one copy fills several neighbouring
            // members, which is why the clear record asserts their layout.
            std::memcpy(member, b + f.offset, f.size);
        }
        std::memset(rest.data() + f.offset, 0, f.size);
    }
}

// The inverse of decode_fields. `b` must have room for all 32 parameter bytes, as every one of
// them is written.
void encode_fields(std::span<const ZepParamField> fields, const void* record,
                   const ZepParamBytes& rest, uint8_t* b) {
    const auto* in = static_cast<const unsigned char*>(record);
    // `rest` goes in first and the fields over it; the other way round, its blanked places would
    // wipe the fields out.
    std::memcpy(b, rest.data(), ZEP_PARAM_SIZE);
    for (const ZepParamField& f : fields) {
        const unsigned char* member = in + f.member;
        if (f.type == word || f.type == rect) {
            for (size_t i = 0; i < f.size; i += 2) {
                uint16_t v;
                std::memcpy(&v, member + i, 2);
                // Low byte first, so 1024 becomes 00 04 again.
                b[f.offset + i] = static_cast<uint8_t>(v & 0xff);
                b[f.offset + i + 1] = static_cast<uint8_t>(v >> 8);
            }
        } else {
            std::memcpy(b + f.offset, member, f.size);
        }
    }
}

} // namespace

// Defines the decode and encode overloads of one record type, so the type alone selects the field
// list. The assertion backs the offsets and the byte copies above, which need a plain layout.
// Decoding starts from a fresh record, so a member that no field fills has its default value.
#define ZEP_RECORD(RECORD_, FIELDS_)                                                               \
    static_assert(std::is_standard_layout_v<RECORD_> && std::is_trivially_copyable_v<RECORD_>);    \
    void zep_params_decode(const uint8_t* b, RECORD_& out) {                                       \
        out = RECORD_{};                                                                           \
        decode_fields(FIELDS_, b, &out, out.rest);                                                 \
    }                                                                                              \
    void zep_params_encode(const RECORD_& in, uint8_t* b) {                                        \
        encode_fields(FIELDS_, &in, in.rest, b);                                                   \
    }
// A new record type needs its line here as well as its field list. ZepNoParams, the last, has no
// fields, so its `rest` carries all 32 bytes through.
ZEP_RECORD(ZepViewportParams, viewport_params)
ZEP_RECORD(ZepRotateParams, rotate_params)
ZEP_RECORD(ZepClearParams, clear_params)
ZEP_RECORD(ZepSceneParams, scene_params)
ZEP_RECORD(ZepTargetQuadParams, target_quad_params)
ZEP_RECORD(ZepShaderPassParams, shader_pass_params)
ZEP_RECORD(ZepLayerBlurParams, layer_blur_params)
ZEP_RECORD(ZepGrabParams, grab_params)
ZEP_RECORD(ZepNoParams, std::span<const ZepParamField>{})
#undef ZEP_RECORD

std::span<const ZepKind> zep_kinds() {
    // The table is constant and lives as long as the program, so the span and pointers to its rows
    // may be kept.
    return kinds;
}

// Null means a code without a row, and run_operator then does nothing. Codes come from project
// files and can be any 32-bit number, so the range is tested before the array is indexed.
const ZepKind* zep_kind(int32_t code) {
    if (code < 0 || code >= CODE_LIMIT) return nullptr;
    const int row = rows[static_cast<size_t>(code)];
    return row < 0 ? nullptr : &kinds[row];
}

// An exact match, case included, by walking the table; null when no row has the word. Unlike
// codes, words are not checked for duplicates while compiling, and the first of two equal ones
// would win.
const ZepKind* zep_kind_named(std::string_view name) {
    for (const ZepKind& k : kinds)
        if (name == k.name) return &k;
    return nullptr;
}

// Capitals stand for numbers to fill in, and the other words are typed as they are, as in "rect X
// Y W H" or "source N". A flag is its name alone, since writing it is what sets it.
std::string zep_param_syntax(const ZepParamField& f) {
    std::string line = f.name;
    switch (f.type) {
    case byte:
    case word:
        return line + " N";
    case rect:
        return line + " X Y W H";
    case colour:
        return line + " R G B";
    case flag:
        return line;
    // Bars mark alternatives of which one is written: "axis x|y|z".
    case choice:
        for (size_t i = 0; i < f.words.size(); ++i)
            line += (i == 0 ? " " : "|") + std::string(f.words[i]);
        return line;
    // Spaces instead of bars, since several may be set together: "mask colour depth accum
    // stencil".
    case flags:
        for (const char* w : f.words)
            line += std::string(" ") + w;
        return line;
    }
    // Reached only by a type that has no case above, which then shows as its bare name.
    return line;
}
