// Effect projects: the project file, its loader with the shared scene
// cache, and the per-frame evaluation of operators and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct _VXL_SCENE;
struct ife_interface;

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
// Loading.

// Reads a project file completely and loads every scene (through the scene
// cache) and layer set that it names from the folder "data". A file that
// cannot be opened or read ends the program (run-time error 2 or 100).
void zep_load_project(ZEP_Project& project, std::string_view path);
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
// program uses the engine's loaders, a fuzz target can use stubs.
struct ZepLoadHooks {
    void (*load_scene)(_VXL_SCENE& scene, const std::string& path);
    void (*load_interface)(ife_interface& iface, const std::string& path);
    void (*loading_step)();
};
void zep_set_load_hooks(const ZepLoadHooks* hooks); // null: the engine's own

// The layout of a project file without its scenes and layer sets, as
// written by tools and read by inspectors.
struct ZepFile {
    std::string name;
    int32_t reserved[4] = {};
    std::vector<std::string> scene_paths;
    std::vector<std::string> interface_paths;
    struct Operator {
        int32_t kind = 0;
        int32_t target = 0;
        uint8_t params[32] = {};
        std::string label;
        std::vector<ZEP_Key> keys;
    };
    std::vector<Operator> operators;
};
// Serialises a project file.
std::vector<uint8_t> zep_encode(const ZepFile& file);
// Parses a project file; false with `error` set when it is short or its
// counts cannot fit in the bytes present.
bool zep_decode(const uint8_t* data, size_t size, ZepFile& file, std::string& error);
bool zep_save(const ZepFile& file, const std::string& path);

// ---------------------------------------------------------------------------
// Frame evaluation.

// The driver's three blur layer sets used by the layer-blur operator.
void zep_use_blur_sets(const ife_interface* h, const ife_interface* h1, const ife_interface* v);
// Runs every operator once per active key at `project_time`.
void zep_render_frame(ZEP_Project& project, float project_time);
// A key acts while trunc(project_time) lies in [start, end].
inline bool zep_key_active(const ZEP_Key& key, float project_time) {
    const double whole = static_cast<double>(static_cast<int64_t>(project_time));
    return key.start <= whole && whole <= key.end;
}
float zep_key_value(uint8_t curve, int32_t start, int32_t end, int32_t from_value, int32_t mid_value,
                    int32_t to_value, float time);
float zep_ease_in_half(uint8_t curve, float a, float b, float u);
float zep_ease_out_half(uint8_t curve, float a, float b, float u);
