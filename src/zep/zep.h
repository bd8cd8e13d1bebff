// Effect projects: the project file, its loader with the shared scene
// cache, and the per-frame evaluation of operators and keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct _VXL_SCENE;
struct ife_interface;
struct LoadError;
struct ZepFile;

// One key: acts from `start` to `end` (whole project-time units, both
// inclusive) with a three-point curve from_value -> mid_value -> to_value.
struct ZEP_Key {
    int32_t start;
    int32_t end;
    uint8_t curve;
    uint8_t padding[3];
    int32_t from_value;
    int32_t mid_value;
    int32_t to_value;
};

struct ZEP_Operator {
    int32_t kind;
    int32_t target; // index into scenes or interfaces, by kind
    uint8_t params[32];
    ZEP_Key* keys;  // key_count keys (the file's 32-bit value is ignored)
    int32_t key_count;
    std::string label;
    bool range_logged = false; // an out-of-range index was logged once
};

struct ZEP_Project {
    std::string name;
    int32_t reserved[4] = {};
    int32_t scene_count = 0;
    int32_t interface_count = 0;
    int32_t operator_count = 0;
    ZEP_Operator* operators = nullptr;
    _VXL_SCENE* scenes = nullptr;
    ife_interface* interfaces = nullptr;
    // In memory only: the files the scenes and layer sets came from
    // ("data\\" + file name), for reloading them.
    std::vector<std::string> scene_files;
    std::vector<std::string> interface_files;
};

// File layout sizes.
constexpr size_t ZEP_HEADER_SIZE = 284;
constexpr size_t ZEP_PATH_SIZE = 256;
constexpr size_t ZEP_OPERATOR_SIZE = 304;
constexpr size_t ZEP_KEY_SIZE = 24;
constexpr int ZEP_SCENE_CACHE_SIZE = 256;
constexpr int32_t ZEP_RANDOM_MARK = -303;
constexpr int32_t ZEP_PARTICLE_POOL_SIZE = 5000; // particles of every newly loaded scene

// Curve types.
constexpr uint8_t ZEP_CURVE_LINEAR = 0;
constexpr uint8_t ZEP_CURVE_SETTLE_MID = 1;
constexpr uint8_t ZEP_CURVE_SMOOTH_ENDS = 2;

// Operator kinds.
constexpr int32_t ZEP_OP_VIEWPORT = 1;
constexpr int32_t ZEP_OP_OBJECT_ROTATE = 6;
constexpr int32_t ZEP_OP_FIELD_OF_VIEW = 7;
constexpr int32_t ZEP_OP_CLEAR = 1000;
constexpr int32_t ZEP_OP_SCENE = 1001;
constexpr int32_t ZEP_OP_LAYERS = 1002;
constexpr int32_t ZEP_OP_NOISE = 1004;
constexpr int32_t ZEP_OP_TARGET_QUAD = 1005;
constexpr int32_t ZEP_OP_SHADER_PASS_A = 2001;
constexpr int32_t ZEP_OP_SHADER_PASS_B = 2002;
constexpr int32_t ZEP_OP_LAYER_BLUR = 2003;
constexpr int32_t ZEP_OP_GRAB = 3000;
constexpr int32_t ZEP_OP_RING = 4002;

// ---------------------------------------------------------------------------
// Operator parameters: what each kind reads from its 32 parameter bytes.
// zep_params_decode reads a kind's record from the bytes and
// zep_params_encode writes it back, both field by field as the kind's row of
// zep_kinds() lists the fields (below). `rest` holds the bytes that no field
// covers, at their own offsets (zero where a field lies), so encoding a
// decoded record gives back the same 32 bytes for every byte pattern.
// Fields keep whole bytes: a flag acts when its byte is 1, and any other
// value is kept as it was read.

constexpr size_t ZEP_PARAM_SIZE = 32;
using ZepParamBytes = std::array<uint8_t, ZEP_PARAM_SIZE>;

// A screen rectangle in 1024 x 768 units across the picture, whatever its
// size and shape (four little-endian 16-bit words).
struct ZepRect {
    uint16_t x = 0, y = 0; // the lower left corner, scaled by the screen size
    uint16_t w = 0, h = 0; // scaled by the key value and the screen size
};

// ZEP_OP_VIEWPORT: bytes 0-7.
struct ZepViewportParams {
    ZepRect rect;
    ZepParamBytes rest{};
};
// ZEP_OP_OBJECT_ROTATE: bytes 0-3.
struct ZepRotateParams {
    uint16_t object = 0; // the object turned unless `all` is 1
    uint8_t axis = 0;    // 0 x, 1 y, 2 z; any other value turns nothing
    uint8_t all = 0;     // 1: every object of the scene
    ZepParamBytes rest{};
};
// ZEP_OP_CLEAR: bytes 0-6. Each buffer byte multiplies its GL buffer bit.
struct ZepClearParams {
    uint8_t rgb[3] = {}; // clear colour, times the key value / 1000
    uint8_t colour = 0;  // x GL_COLOR_BUFFER_BIT
    uint8_t depth = 0;   // x GL_DEPTH_BUFFER_BIT
    uint8_t accum = 0;   // x GL_ACCUM_BUFFER_BIT
    uint8_t stencil = 0; // x GL_STENCIL_BUFFER_BIT
    ZepParamBytes rest{};
};
// ZEP_OP_SCENE: bytes 0-2.
struct ZepSceneParams {
    uint8_t scattered = 0; // 1: particles from two random points (object 2)
    uint8_t particles = 0; // 1: particles from the emitters where they are
    uint8_t shadows = 0;   // 1: stencil shadows from light 0
    ZepParamBytes rest{};
};
// Blend modes of ZEP_OP_TARGET_QUAD; any other value keeps the blend state.
constexpr uint8_t ZEP_BLEND_OFF = 0;
constexpr uint8_t ZEP_BLEND_ADD = 1;        // GL_ONE, GL_ONE
constexpr uint8_t ZEP_BLEND_SRC_COLOUR = 2; // GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR
constexpr uint8_t ZEP_BLEND_KEEP = 3;
// ZEP_OP_TARGET_QUAD: bytes 0-4.
struct ZepTargetQuadParams {
    uint8_t tint[3] = {}; // times the key value / 1000
    uint8_t source = 0;   // render target drawn
    uint8_t blend = 0;    // ZEP_BLEND_*
    ZepParamBytes rest{};
};
// ZEP_OP_SHADER_PASS_A and ZEP_OP_SHADER_PASS_B: byte 0.
struct ZepShaderPassParams {
    uint8_t source = 0; // render target drawn through the program
    ZepParamBytes rest{};
};
// ZEP_OP_LAYER_BLUR: byte 0.
struct ZepLayerBlurParams {
    uint8_t wide = 0; // 0: the blur_h set, any other value: blur_h1
    ZepParamBytes rest{};
};
// ZEP_OP_GRAB: bytes 0-8.
struct ZepGrabParams {
    ZepRect rect;     // the screen rectangle copied
    uint8_t into = 0; // render target written (and resized)
    ZepParamBytes rest{};
};
// Every other kind (layers, noise, field of view, ring, unknown codes):
// no field, all 32 bytes kept.
struct ZepNoParams {
    ZepParamBytes rest{};
};

void zep_params_decode(const uint8_t* bytes, ZepViewportParams& out);
void zep_params_decode(const uint8_t* bytes, ZepRotateParams& out);
void zep_params_decode(const uint8_t* bytes, ZepClearParams& out);
void zep_params_decode(const uint8_t* bytes, ZepSceneParams& out);
void zep_params_decode(const uint8_t* bytes, ZepTargetQuadParams& out);
void zep_params_decode(const uint8_t* bytes, ZepShaderPassParams& out);
void zep_params_decode(const uint8_t* bytes, ZepLayerBlurParams& out);
void zep_params_decode(const uint8_t* bytes, ZepGrabParams& out);
void zep_params_decode(const uint8_t* bytes, ZepNoParams& out);
void zep_params_encode(const ZepViewportParams& in, uint8_t* bytes);
void zep_params_encode(const ZepRotateParams& in, uint8_t* bytes);
void zep_params_encode(const ZepClearParams& in, uint8_t* bytes);
void zep_params_encode(const ZepSceneParams& in, uint8_t* bytes);
void zep_params_encode(const ZepTargetQuadParams& in, uint8_t* bytes);
void zep_params_encode(const ZepShaderPassParams& in, uint8_t* bytes);
void zep_params_encode(const ZepLayerBlurParams& in, uint8_t* bytes);
void zep_params_encode(const ZepGrabParams& in, uint8_t* bytes);
void zep_params_encode(const ZepNoParams& in, uint8_t* bytes);
// The record of type P decoded from 32 parameter bytes.
template <typename P> P zep_params(const uint8_t* bytes) {
    P p;
    zep_params_decode(bytes, p);
    return p;
}
// The 32 bytes of a record.
template <typename P> ZepParamBytes zep_param_bytes(const P& params) {
    ZepParamBytes bytes{};
    zep_params_encode(params, bytes.data());
    return bytes;
}

// ---------------------------------------------------------------------------
// Operator kinds: one table, zep_kinds(), with a row for every kind the
// evaluator knows: its code in project files, its one word (project text,
// vantry-tool, the operator timing), what its target indexes, its named
// parameters and its evaluator entry. The evaluator, project text and
// vantry-tool all read it. A code without a row does nothing and is written
// as its number.

// What an operator's `target` indexes.
enum class ZepTarget : uint8_t { none, scene, layer_set };

// How a named parameter sits among the 32 parameter bytes, and its form in
// project text.
enum class ZepParamType : uint8_t {
    byte,   // one byte, 0 to 255: "source 4"
    word,   // two bytes, little-endian: "object 7"
    rect,   // a ZepRect, four words: "rect 0 96 1024 576"
    colour, // three bytes, red, green and blue: "colour 10 12 22"
    flag,   // one byte that acts when it is 1: "shadows"
    choice, // one byte, the index of one of `words`: "axis y"
    flags,  // one byte per word of `words`, each a flag, in one line: "mask colour depth"
};

// One named parameter of a kind. Its member in the kind's record
// (ZepClearParams, ...) is what zep_params_decode fills from its bytes.
struct ZepParamField {
    const char* name; // the word of its line in project text
    ZepParamType type;
    uint8_t offset; // its first byte among the 32
    uint8_t size;   // the bytes it covers
    // What it is, as messages name it: "a render target", "an object
    // index"; for a choice and for flags, what one value is ("blend mode",
    // "buffer").
    const char* what;
    std::span<const char* const> words; // choice: the word of each value; flags: of each byte
    // The name of a flag of the same kind that, when it is 1, leaves this
    // field unread (null: none). Project text leaves such a field out while
    // it is 0.
    const char* unused_when;
    uint16_t member; // offset of its member in the kind's record
};

struct ZepKind {
    int32_t code;
    const char* name;
    ZepTarget target;
    std::span<const ZepParamField> params; // in the order project text writes them
    // Runs one operator once with the value of one of its active keys.
    void (*evaluate)(ZEP_Project& project, ZEP_Operator& op, float value);
    const char* description; // one line, for help texts
};

// Every kind, in code order.
std::span<const ZepKind> zep_kinds();
// The row of a code, or null when no kind has it.
const ZepKind* zep_kind(int32_t code);
// The row whose word is `name`, or null.
const ZepKind* zep_kind_named(std::string_view name);
// A parameter's line in project text as help shows it: "rect X Y W H",
// "axis x|y|z", "mask colour depth accum stencil", "shadows".
std::string zep_param_syntax(const ZepParamField& field);

// ---------------------------------------------------------------------------
// Loading.

// Reads a project file (or project text, compiled in memory, when the name
// ends in ".zept") completely and loads every scene (through the scene
// cache) and layer set that it names from the folder "data". False with
// `error` set when the file cannot be opened (RUNTIME_ERROR_FILE_NOT_FOUND),
// ends before its records (RUNTIME_ERROR_READ_PAST_END) or a stored path
// names no file (RUNTIME_ERROR_FILE_NOT_FOUND, for "data\\" + that name);
// nothing is loaded then. A scene or layer set that fails to load stops the
// load with that loader's error; the project is then left empty, and the
// scenes this load brought into the cache leave it again.
bool zep_load_project(ZEP_Project& project, std::string_view path, LoadError* error);
// zep_load_project's second half: builds the project from a layout read
// already (a project file or project text), loading its scenes and layer
// sets. A load that fails leaves nothing behind: the project is empty, and
// a scene that it brought into the cache is unloaded and leaves the cache.
bool zep_build_project(ZEP_Project& project, const ZepFile& layout, LoadError* error);
// Gives back what a loaded project holds: its layer sets and arrays, and
// its place in the scene cache (a cached scene that no project shows any
// more is unloaded and leaves the cache). The record is empty afterwards.
void zep_free_project(ZEP_Project& project);
// Loads `project` again from `path`, in place: a project file, or project
// text when the name ends in ".zept" (compiled in memory). The new version
// is built first, its scenes from the cache, then the old one is freed. On
// failure returns false with the loader's error and `project` unchanged; an
// empty project text and a project without operators fail too.
bool zep_reload_project(ZEP_Project& project, std::string_view path, LoadError* error);
// True when the name ends in ".zept" (any case): project text, which the
// loaders compile in memory wherever a project file may be named.
bool zep_is_project_text(std::string_view path);
// True when a loaded project shows the cached scene with this file name.
bool zep_scene_in_use(std::string_view name);
// Loads the cached scene with this file name again from "data\\" + name
// and puts it into every project record that shows it (the records keep
// their addresses); textures are taken by reference before the old scene
// gives its own back, and the particle pool is a fresh one. On failure
// returns false with the loader's error, every record unchanged; a file
// that holds no chunk of the scene format fails too. A name the cache does
// not hold does nothing.
bool zep_reload_scene(std::string_view name, LoadError* error);
// The characters after the last '\\' or '/' (searching backward from the
// second-to-last character); the whole path when there is none. Stored
// paths come from tools on either kind of system, so both separate.
std::string zep_file_name_of(std::string_view path);
// True when `name` is one file's name: not empty, not "." or "..", and
// without a separator (a stored path that ends in one names a folder).
bool zep_is_plain_file_name(std::string_view name);
// Empties the scene cache (called when the render targets are created).
void zep_cache_reset();
int zep_cache_count();

// What loading a project calls to load its scenes and layer sets; the
// program uses the engine's loaders, a fuzz target can use stubs. A loader
// that fails fills `error` and returns false, and the project load stops
// with that error.
struct ZepLoadHooks {
    bool (*load_scene)(_VXL_SCENE& scene, const std::string& path, LoadError* error);
    bool (*load_interface)(ife_interface& iface, const std::string& path, LoadError* error);
};
void zep_set_load_hooks(const ZepLoadHooks* hooks); // null: the engine's own

// The layout of a project file without its scenes and layer sets, as
// written by tools and read by inspectors.
//
// The `*_rest` fields, `keys_word`, the keys' padding and `trailing` hold
// the bytes that the player ignores, so that a file read and written again
// is byte-identical: what follows a short string's characters in its 256
// bytes (trailing zero bytes dropped), the keys pointer value of the
// program that wrote the file, and whatever follows the last key. A new
// file leaves them empty, which writes zeros.
struct ZepFile {
    std::string name;
    std::string name_rest;
    int32_t reserved[4] = {};
    std::vector<std::string> scene_paths;
    std::vector<std::string> interface_paths;
    std::vector<std::string> scene_path_rests;     // none, or one per scene path
    std::vector<std::string> interface_path_rests; // none, or one per layer-set path
    struct Operator {
        int32_t kind = 0;
        int32_t target = 0;
        uint8_t params[32] = {};
        std::string label;
        std::string label_rest;
        int32_t keys_word = 0;
        std::vector<ZEP_Key> keys;
    };
    std::vector<Operator> operators;
    std::vector<uint8_t> trailing;
};
// Serialises a project file.
std::vector<uint8_t> zep_encode(const ZepFile& file);
// Parses a project file; false with `error` set when it is short or its
// counts cannot fit in the bytes present.
bool zep_decode(const uint8_t* data, size_t size, ZepFile& file, std::string& error);
// Writes the project file, replacing an earlier file at path only once it
// is written whole (sys_write_file); false with `error` filled otherwise.
bool zep_save(const ZepFile& file, const std::string& path, LoadError* error = nullptr);

// ---------------------------------------------------------------------------
// Loading a list of projects one step at a time. The loader never draws,
// presents or reads input: whoever drives it asks for one step after the
// other and may show progress, read its input or stop between two steps.
// zep_load_project and zep_build_project run the same steps to the end.

// What a step does: read a project file (its layout and stored paths
// checked, its arrays made), load one scene (through the scene cache) or one
// layer set, or build the operators, which ends that project.
enum class ZepLoadStep { done, project_file, scene, layer_set, operators };

struct ZepLoader {
    ZepLoadStep next = ZepLoadStep::done; // what zep_load_step does next
    size_t project = 0;                   // the file that step belongs to
    int32_t item = 0;                     // the scene or layer set of that step
    // The load's own state.
    std::vector<ZEP_Project>* projects = nullptr;
    std::vector<std::string> files;
    ZEP_Project* building = nullptr; // the project whose scenes and sets are loading
    ZepFile layout;                  // its file's layout
};
// Starts loading `files` in order, one record of `projects` each (emptied
// and sized to the files first). Nothing is read yet.
void zep_load_begin(ZepLoader& loader, std::vector<ZEP_Project>& projects,
                    std::vector<std::string> files);
// Does the step `loader.next`, then names the one after it (done after the
// last file's operators). False with `error` set as zep_load_project sets
// it: that file's project is left empty, the ones before stay loaded, and
// the load is done.
bool zep_load_step(ZepLoader& loader, LoadError* error);
// Stops the load and gives back everything it loaded, the project half
// loaded included (zep_free_project); every record is left empty. The
// GL context must still exist.
void zep_load_cancel(ZepLoader& loader);

// ---------------------------------------------------------------------------
// Project text: a line-based form of a project file, written by hand or by
// zep_text_write, that zep_text_read compiles into the same layout. Every
// byte of a project file can be written in it, so text written from a file
// reads back into a layout that encodes to that very file.

// The parameter lines of an operator in project text, e.g. "colour 10 12 22"
// and "mask colour depth" for a clear: its record's named fields, then a
// "raw OFFSET BYTE..." line for each run of bytes that no name gives back.
std::vector<std::string> zep_param_lines(int32_t kind, const uint8_t* params);
// A key's line in project text: "key 0 1000 linear 0 500 1000".
std::string zep_key_line(const ZEP_Key& key);
// A whole number as project text writes one: decimal digits after an
// optional '-', from lo to hi. False, `value` unchanged, for anything else
// (a sign '+', blanks, a fraction, an exponent, a number out of the range).
// The editor panel takes typed numbers by the same rule.
bool zep_whole_number(std::string_view word, int64_t lo, int64_t hi, int64_t& value);
// The project text of a project file.
std::string zep_text_write(const ZepFile& file);
// Reads project text (`file_name` names it in errors). False with `error`
// set (file, line, column and what was expected) at the first problem;
// `file` is left empty then.
bool zep_text_read(std::string_view text, const std::string& file_name, ZepFile& file,
                   LoadError* error);

// ---------------------------------------------------------------------------
// Editing project text in place (zep_edit.cpp): a document of project text
// lines and the layout they compile into, changed one operator at a time.
// A change rewrites only the lines of what changed (a key's line, a
// parameter's line, the raw lines when their bytes changed), so comments,
// blank lines, the order of lines and the way the rest is written stay as
// they were. Every change is checked by compiling the new lines: the layout
// they give is the edited layout, byte for byte. Changes can be undone and
// redone; saving writes the text and the project file it builds (the bytes
// `vantry-tool project-build` makes) together.

struct ZepTextDoc {
    std::string file_name;          // names the text in errors
    std::vector<std::string> lines; // the text's lines, without their '\n'
    bool final_newline = true;      // the text ends with a '\n'
    ZepFile layout;                 // what the lines compile into
    struct State {
        std::vector<std::string> lines;
        ZepFile layout;
    };
    std::vector<State> undo, redo;  // the states before each change / after each undone one
    std::vector<std::string> saved; // the lines as last opened or saved
};

// Opens project text; false with `error` set (as zep_text_read sets it)
// when it does not compile, `doc` left empty.
bool zep_doc_open(ZepTextDoc& doc, std::string_view text, const std::string& file_name,
                  LoadError* error);
// A document for a project file that has no text: its lines are
// zep_text_write's, and they count as changed until saved.
void zep_doc_from_layout(ZepTextDoc& doc, const ZepFile& layout, const std::string& file_name);
// The document's text as it would be saved.
std::string zep_doc_text(const ZepTextDoc& doc);
// Changes operator `index` to `op`, whose kind, label, target, keys word
// and key count must be the operator's own (parameters and keys change);
// false with `error` otherwise, nothing changed. With `merge` the change
// joins the latest undo step (one drag, one step) instead of making one.
// The redo list is emptied.
bool zep_doc_set_operator(ZepTextDoc& doc, size_t index, const ZepFile::Operator& op, bool merge,
                          std::string* error = nullptr);
// Undoes the latest change / redoes the latest undone one; false when
// there is none.
bool zep_doc_undo(ZepTextDoc& doc);
bool zep_doc_redo(ZepTextDoc& doc);
// True when the lines differ from those last opened or saved.
bool zep_doc_modified(const ZepTextDoc& doc);
// Writes the text to `text_path` and the project file it compiles into to
// `project_path`, both complete in temporary files beside their targets
// before either target is replaced: a save that fails leaves both files as
// they were (error filled, the system's reason in its detail). The lines
// count as saved afterwards.
bool zep_doc_save(ZepTextDoc& doc, const std::string& text_path, const std::string& project_path,
                  LoadError* error);
// Puts the document's parameters and keys into a loaded project made from
// the same layout (same operators and key counts); false, nothing changed,
// when the shapes differ.
bool zep_doc_apply(const ZepTextDoc& doc, ZEP_Project& project);

// ---------------------------------------------------------------------------
// Frame evaluation.

// The driver's three blur layer sets used by the layer-blur operator.
void zep_use_blur_sets(const ife_interface* h, const ife_interface* h1, const ife_interface* v);
// Runs every operator once per active key at `project_time`.
void zep_render_frame(ZEP_Project& project, float project_time);
// A listener to the evaluator (timing, profiling): `before` and `after`
// run around every operator run and `frame_end` once a project's frame is
// done. None by default; with none set the evaluator pays one branch per
// operator. The hook must outlive its use.
struct ZepOperatorHook {
    void (*before)(const ZEP_Operator& op);
    void (*after)(const ZEP_Operator& op);
    void (*frame_end)(const ZEP_Project& project);
};
void zep_set_operator_hook(const ZepOperatorHook* hook);
// The operator timing that VANTRY_OPERATOR_TIMING=FILE asks for: each
// project frame appends a line to FILE with the time of every operator kind
// (glFinish-bracketed wall time, and the GPU time of a GL_TIME_ELAPSED query
// where the context has timer queries). Null when the variable is unset.
const ZepOperatorHook* zep_operator_timing_from_env();
// A key acts while trunc(project_time) lies in [start, end].
inline bool zep_key_active(const ZEP_Key& key, float project_time) {
    const double whole = static_cast<double>(static_cast<int64_t>(project_time));
    return key.start <= whole && whole <= key.end;
}
float zep_key_value(uint8_t curve, int32_t start, int32_t end, int32_t from_value, int32_t mid_value,
                    int32_t to_value, float time);
float zep_ease_in_half(uint8_t curve, float a, float b, float u);
float zep_ease_out_half(uint8_t curve, float a, float b, float u);
