// Vexel, the 3D scene engine: scene records, the chunked scene file reader
// and writer, preparation for drawing, keyframe animation, vector math, and
// the engine state shared by the renders. This is the interface the shell,
// the effect player, the tools and the tests call; what only the engine's
// own files share (heap blocks, reader steps, job records) is in
// vxl_local.h.
//
// Records are plain data. The value records below have exactly the byte
// layout of the scene file (checked at compile time); the scene, object,
// material and light records hold native pointers and are not file layouts.
//
// Ownership of a loaded scene's blocks (what a release step must give back):
//   - from sys_mem_get (release with sys_mem_free), labelled as noted:
//       scene  materials          "<scene> materials"
//       scene  objects            "<scene> objects"
//       scene  camera_pos_keys    "<scene> camera positions"
//       scene  camera_target_keys "<scene> camera target positions"
//       light  pos_keys           "<scene> <light> light positions"
//       object strip_indices      "<scene> <object> triangle strip"
//       object vertices           "<scene> <object> vertex vectors"
//       object faces              "<scene> <object> face list"
//       object source_faces       "<scene> <object> orignal face list"
//       object neighbours         "<scene> <object> connectivity list"  (when read from the file)
//       object vertex_colors      "<scene> <object> vertex color list"
//       object uvs                "<scene> <object> UV coordinates"
//       object normals            "<scene> <object> vertex normals"
//       object pos_keys           "<scene> <object> position vectors"
//       object rot_keys           "<scene> <object> rotation quats"
//       object scale_keys         "<scene> <object> scale vectors"
//   - from vxl_alloc (release with vxl_release, both in vxl_local.h): camera_pos_tangents,
//     camera_target_tangents, shadow_quads, shadow_indices, draw_order, and per object
//     face_lit_back, silhouette_edges, face_centres, face_normals, and
//     neighbours when preparation computed them (objects record which in
//     `neighbours_computed`).
//   - the particle pool `particles` comes from sys_mem_get (particle code).
// Any of these pointers may be null (an array the file never held).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct LoadError; // runtime/runtime.h

// ---------------------------------------------------------------------------
// Limits of the data model.

constexpr int32_t VXL_MAX_ELEMENTS = 500001; // elements per mesh or key array
constexpr int32_t VXL_MAX_MATERIALS = 5001;
constexpr int32_t VXL_MAX_OBJECTS = 8001;
constexpr int VXL_LIGHT_COUNT = 8;

// Format version the writer stores.
constexpr uint8_t VXL_VERSION_MAJOR = 1;
constexpr uint8_t VXL_VERSION_MINOR = 2;

// A short string: a length byte and up to 255 characters in a fixed field.
struct vxl_string {
    uint8_t length;
    char text[255];

    std::string_view view() const { return {text, length}; }
    std::string str() const { return std::string(view()); }
    void set(std::string_view s); // cut to 255 characters, rest zeroed
};

// Flags are one byte: 0 false, any other value true.
using vxl_flag = uint8_t;

// ---------------------------------------------------------------------------
// Value records (file layout).

struct _VXL_VECTOR {
    float x, y, z;
};
struct _VXL_RGB {
    float r, g, b;
};
struct _VXL_RGBA {
    float r, g, b, a;
};
struct _VXL_TEXTCOORD {
    float u, v;
};
struct _VXL_FACE {
    int32_t a, b, c;
};
struct _VXL_KEYVECTOR {
    int32_t time;
    float x, y, z;
};
// A rotation key: q0 is the quaternion's scalar part, q1..q3 its x, y, z.
struct _VXL_KEYQUAT {
    int32_t time;
    float q0, q1, q2, q3;
};
struct _VXL_FOGPARAM {
    float density, start, end;
};
struct _VXL_MATRIX {
    float m[4][4];
};

static_assert(sizeof(vxl_string) == 256 && sizeof(_VXL_VECTOR) == 12 && sizeof(_VXL_RGB) == 12 &&
                  sizeof(_VXL_RGBA) == 16 && sizeof(_VXL_TEXTCOORD) == 8 &&
                  sizeof(_VXL_FACE) == 12 && sizeof(_VXL_KEYVECTOR) == 16 &&
                  sizeof(_VXL_KEYQUAT) == 20 && sizeof(_VXL_FOGPARAM) == 12 &&
                  sizeof(_VXL_MATRIX) == 64,
              "value records have the byte layout of the scene file");

// Array types: a pointer to a block of consecutive elements, as many as the
// matching count field says (at most VXL_MAX_ELEMENTS, VXL_MAX_MATERIALS or
// VXL_MAX_OBJECTS).
struct _VXL_MATERIAL;
struct _VXL_OBJECT;
struct _VXL_PARTICLE;
using _VXL_VECTOR_ARRAY = _VXL_VECTOR*;
using _VXL_RGB_ARRAY = _VXL_RGB*;
using _VXL_TEXTCOORD_ARRAY = _VXL_TEXTCOORD*;
using _VXL_FACE_ARRAY = _VXL_FACE*;
using _VXL_KEYVECTOR_ARRAY = _VXL_KEYVECTOR*;
using _VXL_KEYQUAT_ARRAY = _VXL_KEYQUAT*;
using _VXL_PARTICLE_ARRAY = _VXL_PARTICLE*;
using wordARRAY = uint16_t*;
using booleanARRAY = vxl_flag*;
using _VXL_MATERIAL_ARRAY = _VXL_MATERIAL*;
using _VXL_OBJECT_ARRAY = _VXL_OBJECT*;

// ---------------------------------------------------------------------------
// Scene records.

struct _VXL_PARTICLEDATA {
    vxl_flag particleenabled;
    _VXL_VECTOR deltavector;
    _VXL_VECTOR deltavectorspread;
    _VXL_RGB color;
    _VXL_RGB colorspread;
    uint8_t colorattrib; // 1 fade out, 2 shrink, 4 fade in, 8 grow
    float power;
    float deltapower;
    int32_t newparticle;
    vxl_string particletexture;
    int32_t texture_id;
    float size;
};

struct _VXL_PARTICLE {
    vxl_flag free;
    _VXL_VECTOR position;
    _VXL_RGB color;
    _VXL_VECTOR velocity;
    uint8_t colorattrib;
    float power;
    float deltapower;
    int32_t owner;
};

struct _VXL_LIGHT {
    vxl_string name;
    _VXL_VECTOR pos;
    int32_t pos_key_count;
    _VXL_RGB ambient;
    _VXL_RGB diffuse;
    _VXL_RGB specular;
    vxl_flag enabled;
    _VXL_KEYVECTOR_ARRAY pos_keys;
    // In memory only: set by preparation when the key times never decrease.
    vxl_flag pos_keys_sorted;
};

struct _VXL_MATERIAL {
    vxl_string name;
    vxl_string texturename; // "$framebuffer$.jpg" selects capture texture 0
    float transparency;
    int32_t texture_id;
    float utile;
    float vtile;
    uint8_t texture_bits; // 24 or 32
    vxl_flag textured;
    _VXL_RGB ambient;
    _VXL_RGB diffuse;
    _VXL_RGB specular;
    int32_t shine;
    vxl_string envmaptexture;
    vxl_flag envmap;
    int32_t envmap_texture_id;
    int32_t magtype; // 0 nearest, 1 linear, 2 mipmap nearest, 3 mipmap linear
    vxl_flag receivelight;
    float alphatest;     // 0 = alpha test off
    uint8_t depthtest;   // 0 rw, 1 read only, 2 write only, 3 neither
    uint8_t blend;       // 0 off, 1 one/one, 2 a/1-a, 3 1-a/a, 4 c/1-c
    uint8_t texturewrap; // 1 clamp to edge, other values repeat
    float constantalpha;
    float flaresize;   // > 0: the object is a flare
    uint8_t depthfunc; // 0 less, 1 lequal, 2 equal, 3 greater, 4 gequal
    _VXL_RGB envmap_color;
    float envmap_alpha;
    vxl_flag envmap_alpha_blend;
};

struct _VXL_OBJECT {
    uint8_t rendermode; // 0 triangle list from faces, 1 strip from strip_indices
    vxl_flag has_normals;
    vxl_flag has_uvs;
    vxl_flag has_colors;
    vxl_flag visible;
    vxl_string name;
    int32_t vertex_count;
    int32_t face_count;
    int32_t material; // index into the scene's materials
    int32_t pos_key_count;
    int32_t rot_key_count;
    int32_t scale_key_count;
    int32_t strip_count;
    vxl_flag backfacecull;
    int32_t passno;
    uint8_t distance_mode; // 0 always, 1 within view_distance, other never
    uint32_t index_vbo;
    uint32_t vertex_vbo;
    uint32_t normal_vbo;
    uint32_t uv_vbo;
    _VXL_MATRIX matrix;
    _VXL_VECTOR pivot;
    _VXL_RGB flare_color;
    _VXL_PARTICLEDATA particle;
    vxl_flag spare_flag1;
    vxl_flag spare_flag2;
    _VXL_VECTOR rotation; // degrees about X, Y, Z
    _VXL_VECTOR uv_scroll;
    wordARRAY strip_indices;
    _VXL_FACE_ARRAY faces;
    _VXL_FACE_ARRAY source_faces;
    _VXL_VECTOR_ARRAY vertices;
    _VXL_RGB_ARRAY vertex_colors;
    _VXL_TEXTCOORD_ARRAY uvs;
    _VXL_VECTOR_ARRAY normals;
    _VXL_VECTOR_ARRAY face_normals;
    _VXL_KEYVECTOR_ARRAY pos_keys;
    _VXL_KEYQUAT_ARRAY rot_keys;
    _VXL_KEYVECTOR_ARRAY scale_keys;
    _VXL_FACE_ARRAY neighbours; // per face and edge k (corner k to k+1): face across, or -1
    booleanARRAY face_lit_back;
    uint8_t* silhouette_edges; // three flags per face
    _VXL_VECTOR_ARRAY face_centres;
    vxl_flag casts_shadow;
    vxl_flag receives_shadow;
    vxl_flag fog_enabled;
    uint8_t fog_mode; // 0 linear, 1 exp, 2 exp2
    _VXL_FOGPARAM fog;
    _VXL_RGBA fog_color;

    // In memory only, not in the file.
    // Set by the loader when the data that drawing reads broke the data
    // model for this object (one log line names it). Its counts are clamped
    // so that nothing reads past its arrays, `visible` and `casts_shadow`
    // are cleared, and every draw and the shadow code skip it even if
    // `visible` is set again; an enabled emitter still emits particles.
    vxl_flag damaged;
    // Set when preparation computed `neighbours` (then from vxl_alloc).
    vxl_flag neighbours_computed;
    // Set by preparation when the position keys' times never decrease: the
    // track's segment is then found by binary search (see vxl_linear_at).
    vxl_flag pos_keys_sorted;
};

struct _VXL_SCENE {
    int32_t chunk_count;
    uint8_t version_major;
    uint8_t version_minor;
    vxl_string name;
    int32_t reserved; // VXL_SCENE_* opt-in bits under their mark (vxl_scene_options)
    int32_t material_count;
    int32_t object_count;
    int32_t max_passno;
    float camerafov; // radians
    float cameranear;
    float camerafar;
    int32_t camera_pos_count;
    int32_t camera_target_count;
    int32_t shadow_quad_count; // quads of all casters of the latest shadowed frame
    _VXL_MATERIAL_ARRAY materials;
    _VXL_OBJECT_ARRAY objects;
    _VXL_KEYVECTOR_ARRAY camera_pos_keys;
    _VXL_KEYVECTOR_ARRAY camera_target_keys;
    _VXL_VECTOR_ARRAY camera_pos_tangents;
    _VXL_VECTOR_ARRAY camera_target_tangents;
    _VXL_PARTICLE_ARRAY particles;
    _VXL_VECTOR_ARRAY shadow_quads; // 12 vertices per face of the whole scene
    _VXL_FACE_ARRAY shadow_indices; // 6 triangles per face of the whole scene
    uint32_t shadow_vbo;
    uint32_t shadow_ibo;
    _VXL_LIGHT lights[VXL_LIGHT_COUNT];
    int32_t particle_capacity;
    float view_distance;
    float shadow_extrusion;
    float shadow_dim;

    // In memory only: faces of all objects, the size of the shadow arrays
    // (shadow_quads holds 12 x total_faces vertices, shadow_indices
    // 6 x total_faces triangles). Set by preparation.
    int64_t total_faces;
    // In memory only: the order of the pass loops, the indices of the
    // objects whose passno is 0 or more, by passno ascending and by index
    // within a pass (draw_order_count entries in a block of object_count
    // entries from vxl_alloc). Built by preparation, rebuilt in place by
    // vxl_build_draw_order; null until the scene is prepared.
    int32_t* draw_order;
    int32_t draw_order_count;
    // In memory only: set by preparation when the camera tracks' key times
    // never decrease.
    vxl_flag camera_pos_sorted;
    vxl_flag camera_target_sorted;
};

// ---------------------------------------------------------------------------
// Engine state: one record for the whole engine.

struct vxl_engine_state {
    _VXL_VECTOR camera_eye{0, 0, 0}; // camera of the latest scene render
    _VXL_VECTOR camera_target{0, 0, 0};
    _VXL_VECTOR global_offset{0, 0, 0}; // placement globals of vxl_draw_object
    _VXL_VECTOR global_scale{1, 1, 1};
    float projection_scale = 1.0f;
    // Draw counters; the driver zeroes them at the start of every frame.
    int32_t faces_drawn = 0;
    int32_t objects_drawn = 0;
    int32_t particles_drawn = 0;
    // Draw-order entries the pass loops of every render have examined (never
    // zeroed by the engine; tests read its growth).
    int64_t pass_entries_visited = 0;
    // Further render variants.
    float flare_point_size = 5.0f;
    int32_t pick_x = 0;
    int32_t pick_y = 0;
    // Capture textures (0 until created) and the glow texture.
    uint32_t capture_textures[8] = {};
    uint32_t glow_texture = 0;
    int32_t glow_size = 8;
};

// The engine state (starts at the values above).
vxl_engine_state& vxl_engine();
// Back to the start values (tests and tools); the settings below stay.
void vxl_engine_reset();

// What the run chooses for its renders, handed down by the shell once the
// context is probed. gl_ext says what GL can do; these say what the run
// wants of it.
struct vxl_settings {
    // The standard render filters textured surfaces anisotropically where
    // GL has the extension (a software renderer pays several times the
    // plain fill for it).
    bool anisotropic_filtering = true;
    // The perspective's width over height, whatever the viewport: the
    // demo's shape (4:3 unless a demo folder declares another).
    double aspect = 4.0 / 3.0;
};
// Sets the settings for every later render.
void vxl_configure(const vxl_settings& settings);
// The settings in use (the defaults above until vxl_configure).
const vxl_settings& vxl_settings_in_use();

// ---------------------------------------------------------------------------
// Vector math. Inputs are copied before computing, so out may alias an input;
// components are computed in extended precision and rounded to float.

void vec_zero(_VXL_VECTOR& v);
void vec_add(const _VXL_VECTOR& a, const _VXL_VECTOR& b, _VXL_VECTOR& out);
void vec_sub(const _VXL_VECTOR& a, const _VXL_VECTOR& b, _VXL_VECTOR& out);
void vec_scale(const _VXL_VECTOR& v, _VXL_VECTOR& out, float s);
void vec_cross(const _VXL_VECTOR& a, const _VXL_VECTOR& b, _VXL_VECTOR& out);
float vec_length(const _VXL_VECTOR& v);
// Unit vector of v; (0, 0, 0) when the length is exactly 0.
void vec_normalize(const _VXL_VECTOR& v, _VXL_VECTOR& out);

// ---------------------------------------------------------------------------
// Scene file.
//
// A scene file is a flat run of chunks: "QV", an element type code, a chunk
// id, then count, size, packed and index (int32 each) and the payload. Each
// chunk fills one field of the scene, of a material, of an object or of a
// light, or one whole array; VXL_SCENE_CHUNKS below is the one list of them
// that the reader, the writer and the inspector all follow.

// Element type codes of a chunk: what one element of its payload is.
enum vxl_element_type : uint8_t {
    VXL_ELEMENT_NONE = 0,       // 1 byte; no chunk is written with it
    VXL_ELEMENT_BYTE = 1,       // unsigned 8-bit integer
    VXL_ELEMENT_WORD = 2,       // unsigned 16-bit integer (strip indices)
    VXL_ELEMENT_INT32 = 3,      // signed 32-bit integer
    VXL_ELEMENT_FLOAT = 4,      // 32-bit float
    VXL_ELEMENT_TEXTCOORD = 5,  // _VXL_TEXTCOORD
    VXL_ELEMENT_VECTOR = 6,     // _VXL_VECTOR, _VXL_RGB or _VXL_FOGPARAM (three floats)
    VXL_ELEMENT_RGBA = 7,       // _VXL_RGBA
    VXL_ELEMENT_STRING = 8,     // vxl_string (length byte and 255 characters)
    VXL_ELEMENT_FACE = 9,       // _VXL_FACE
    VXL_ELEMENT_KEYVECTOR = 10, // _VXL_KEYVECTOR
    VXL_ELEMENT_KEYQUAT = 11,   // _VXL_KEYQUAT
    VXL_ELEMENT_MATRIX = 12,    // _VXL_MATRIX
    VXL_ELEMENT_FLAG = 13,      // vxl_flag
};
constexpr int VXL_ELEMENT_TYPE_COUNT = 14;

// Bytes per element of each type code.
inline constexpr uint16_t vxl_element_size[VXL_ELEMENT_TYPE_COUNT] = {1,  1,   2,  4,  4,  8,  12,
                                                                      16, 256, 12, 16, 20, 64, 1};

// The scene chunks. One row per chunk id that has a destination:
//
//   X(NAME, id, type, record, kind, field, label, text)
//
//   NAME    the id's name, VXL_CHUNK_...
//   id      the chunk id in the file
//   type    element type, VXL_ELEMENT_<type>
//   record  the record the chunk's index addresses: scene (index 0),
//           material, object or light
//   kind    field: one value copied into `field`;
//           list:  the count of the materials or objects (`field`), which
//                  creates that list of cleared records;
//           array: a whole array, stored in a new labelled block whose
//                  address goes to the pointer `field`
//   field   the member of the record (particle settings through `particle.`)
//   label   lists and arrays: the end of the block's label, after the scene
//           name (and a blank and the owner's name for light and object
//           arrays)
//   text    the chunk's name in listings
//
// Ids 0, 85 and 100..255 have no destination: their payload is dropped.
// Within each record the rows are in the order the writer writes them, its
// fields first, then its arrays.
// clang-format off
#define VXL_SCENE_CHUNKS(X) \
    X(VXL_CHUNK_CHUNK_COUNT,          87, INT32,     scene,    field, chunk_count,          "",                          "chunk_count") \
    X(VXL_CHUNK_VERSION_MAJOR,         1, BYTE,      scene,    field, version_major,        "",                          "version_major") \
    X(VXL_CHUNK_VERSION_MINOR,         2, BYTE,      scene,    field, version_minor,        "",                          "version_minor") \
    X(VXL_CHUNK_SCENE_NAME,            3, STRING,    scene,    field, name,                 "",                          "name") \
    X(VXL_CHUNK_RESERVED,              4, INT32,     scene,    field, reserved,             "",                          "reserved") \
    X(VXL_CHUNK_MATERIAL_COUNT,        5, INT32,     scene,    list,  material_count,       " materials",                "material_count") \
    X(VXL_CHUNK_OBJECT_COUNT,          6, INT32,     scene,    list,  object_count,         " objects",                  "object_count") \
    X(VXL_CHUNK_CAMERAFOV,             7, FLOAT,     scene,    field, camerafov,            "",                          "camerafov") \
    X(VXL_CHUNK_CAMERANEAR,            8, FLOAT,     scene,    field, cameranear,           "",                          "cameranear") \
    X(VXL_CHUNK_CAMERAFAR,             9, FLOAT,     scene,    field, camerafar,            "",                          "camerafar") \
    X(VXL_CHUNK_CAMERA_POS_COUNT,     10, INT32,     scene,    field, camera_pos_count,     "",                          "camera_pos_count") \
    X(VXL_CHUNK_CAMERA_TARGET_COUNT,  11, INT32,     scene,    field, camera_target_count,  "",                          "camera_target_count") \
    X(VXL_CHUNK_VIEW_DISTANCE,        84, FLOAT,     scene,    field, view_distance,        "",                          "view_distance") \
    X(VXL_CHUNK_SHADOW_DIM,           90, FLOAT,     scene,    field, shadow_dim,           "",                          "shadow_dim") \
    X(VXL_CHUNK_CAMERA_POS_KEYS,      70, KEYVECTOR, scene,    array, camera_pos_keys,      " camera positions",         "camera_pos_keys") \
    X(VXL_CHUNK_CAMERA_TARGET_KEYS,   71, KEYVECTOR, scene,    array, camera_target_keys,   " camera target positions",  "camera_target_keys") \
    \
    X(VXL_CHUNK_MATERIAL_NAME,        12, STRING,    material, field, name,                 "",                          "material name") \
    X(VXL_CHUNK_TEXTURENAME,          13, STRING,    material, field, texturename,          "",                          "texturename") \
    X(VXL_CHUNK_ENVMAPTEXTURE,        14, STRING,    material, field, envmaptexture,        "",                          "envmaptexture") \
    X(VXL_CHUNK_TRANSPARENCY,         15, FLOAT,     material, field, transparency,         "",                          "transparency") \
    X(VXL_CHUNK_UTILE,                16, FLOAT,     material, field, utile,                "",                          "utile") \
    X(VXL_CHUNK_VTILE,                17, FLOAT,     material, field, vtile,                "",                          "vtile") \
    X(VXL_CHUNK_ALPHATEST,            18, FLOAT,     material, field, alphatest,            "",                          "alphatest") \
    X(VXL_CHUNK_CONSTANTALPHA,        19, FLOAT,     material, field, constantalpha,        "",                          "constantalpha") \
    X(VXL_CHUNK_FLARESIZE,            20, FLOAT,     material, field, flaresize,            "",                          "flaresize") \
    X(VXL_CHUNK_ENVMAP_ALPHA,         92, FLOAT,     material, field, envmap_alpha,         "",                          "envmap_alpha") \
    X(VXL_CHUNK_ENVMAP_COLOR,         93, VECTOR,    material, field, envmap_color,         "",                          "envmap_color") \
    X(VXL_CHUNK_ENVMAP_ALPHA_BLEND,   94, FLAG,      material, field, envmap_alpha_blend,   "",                          "envmap_alpha_blend") \
    X(VXL_CHUNK_MAGTYPE,              21, INT32,     material, field, magtype,              "",                          "magtype") \
    X(VXL_CHUNK_SHINE,                22, INT32,     material, field, shine,                "",                          "shine") \
    X(VXL_CHUNK_ENVMAP,               23, FLAG,      material, field, envmap,               "",                          "envmap") \
    X(VXL_CHUNK_RECEIVELIGHT,         24, FLAG,      material, field, receivelight,         "",                          "receivelight") \
    X(VXL_CHUNK_TEXTURED,             25, FLAG,      material, field, textured,             "",                          "textured") \
    X(VXL_CHUNK_DEPTHTEST,            26, BYTE,      material, field, depthtest,            "",                          "depthtest") \
    X(VXL_CHUNK_DEPTHFUNC,            82, BYTE,      material, field, depthfunc,            "",                          "depthfunc") \
    X(VXL_CHUNK_BLEND,                27, BYTE,      material, field, blend,                "",                          "blend") \
    X(VXL_CHUNK_TEXTUREWRAP,          28, BYTE,      material, field, texturewrap,          "",                          "texturewrap") \
    X(VXL_CHUNK_TEXTURE_BITS,         29, BYTE,      material, field, texture_bits,         "",                          "texture_bits") \
    X(VXL_CHUNK_MATERIAL_AMBIENT,     30, VECTOR,    material, field, ambient,              "",                          "ambient") \
    X(VXL_CHUNK_MATERIAL_DIFFUSE,     31, VECTOR,    material, field, diffuse,              "",                          "diffuse") \
    X(VXL_CHUNK_MATERIAL_SPECULAR,    32, VECTOR,    material, field, specular,             "",                          "specular") \
    \
    X(VXL_CHUNK_OBJECT_NAME,          33, STRING,    object,   field, name,                 "",                          "object name") \
    X(VXL_CHUNK_VERTEX_COUNT,         34, INT32,     object,   field, vertex_count,         "",                          "vertex_count") \
    X(VXL_CHUNK_FACE_COUNT,           35, INT32,     object,   field, face_count,           "",                          "face_count") \
    X(VXL_CHUNK_MATERIAL,             36, INT32,     object,   field, material,             "",                          "material") \
    X(VXL_CHUNK_POS_KEY_COUNT,        37, INT32,     object,   field, pos_key_count,        "",                          "pos_key_count") \
    X(VXL_CHUNK_ROT_KEY_COUNT,        38, INT32,     object,   field, rot_key_count,        "",                          "rot_key_count") \
    X(VXL_CHUNK_SCALE_KEY_COUNT,      39, INT32,     object,   field, scale_key_count,      "",                          "scale_key_count") \
    X(VXL_CHUNK_STRIP_COUNT,          40, INT32,     object,   field, strip_count,          "",                          "strip_count") \
    X(VXL_CHUNK_PASSNO,               41, INT32,     object,   field, passno,               "",                          "passno") \
    X(VXL_CHUNK_HAS_UVS,              42, FLAG,      object,   field, has_uvs,              "",                          "has_uvs") \
    X(VXL_CHUNK_HAS_COLORS,           43, FLAG,      object,   field, has_colors,           "",                          "has_colors") \
    X(VXL_CHUNK_HAS_NORMALS,          44, FLAG,      object,   field, has_normals,          "",                          "has_normals") \
    X(VXL_CHUNK_VISIBLE,              45, FLAG,      object,   field, visible,              "",                          "visible") \
    X(VXL_CHUNK_BACKFACECULL,         46, FLAG,      object,   field, backfacecull,         "",                          "backfacecull") \
    X(VXL_CHUNK_CASTS_SHADOW,         88, FLAG,      object,   field, casts_shadow,         "",                          "casts_shadow") \
    X(VXL_CHUNK_RECEIVES_SHADOW,      89, FLAG,      object,   field, receives_shadow,      "",                          "receives_shadow") \
    X(VXL_CHUNK_DISTANCE_MODE,        83, BYTE,      object,   field, distance_mode,        "",                          "distance_mode") \
    X(VXL_CHUNK_RENDERMODE,           47, BYTE,      object,   field, rendermode,           "",                          "rendermode") \
    X(VXL_CHUNK_MATRIX,               48, MATRIX,    object,   field, matrix,               "",                          "matrix") \
    X(VXL_CHUNK_PIVOT,                49, VECTOR,    object,   field, pivot,                "",                          "pivot") \
    X(VXL_CHUNK_UV_SCROLL,            91, VECTOR,    object,   field, uv_scroll,            "",                          "uv_scroll") \
    X(VXL_CHUNK_FOG_ENABLED,          95, FLAG,      object,   field, fog_enabled,          "",                          "fog_enabled") \
    X(VXL_CHUNK_FOG_MODE,             96, BYTE,      object,   field, fog_mode,             "",                          "fog_mode") \
    X(VXL_CHUNK_FOG,                  97, VECTOR,    object,   field, fog,                  "",                          "fog") \
    X(VXL_CHUNK_FOG_COLOR,            98, RGBA,      object,   field, fog_color,            "",                          "fog_color") \
    X(VXL_CHUNK_SPARE_FLAG1,          80, FLAG,      object,   field, spare_flag1,          "",                          "spare_flag1") \
    X(VXL_CHUNK_SPARE_FLAG2,          81, FLAG,      object,   field, spare_flag2,          "",                          "spare_flag2") \
    X(VXL_CHUNK_PARTICLETEXTURE,      59, STRING,    object,   field, particle.particletexture, "",                      "particletexture") \
    X(VXL_CHUNK_NEWPARTICLE,          60, INT32,     object,   field, particle.newparticle, "",                          "newparticle") \
    X(VXL_CHUNK_POWER,                61, FLOAT,     object,   field, particle.power,       "",                          "power") \
    X(VXL_CHUNK_DELTAPOWER,           62, FLOAT,     object,   field, particle.deltapower,  "",                          "deltapower") \
    X(VXL_CHUNK_SIZE,                 63, FLOAT,     object,   field, particle.size,        "",                          "size") \
    X(VXL_CHUNK_PARTICLEENABLED,      64, FLAG,      object,   field, particle.particleenabled, "",                      "particleenabled") \
    X(VXL_CHUNK_COLORATTRIB,          65, BYTE,      object,   field, particle.colorattrib, "",                          "colorattrib") \
    X(VXL_CHUNK_DELTAVECTOR,          66, VECTOR,    object,   field, particle.deltavector, "",                          "deltavector") \
    X(VXL_CHUNK_DELTAVECTORSPREAD,    67, VECTOR,    object,   field, particle.deltavectorspread, "",                    "deltavectorspread") \
    X(VXL_CHUNK_COLOR,                68, VECTOR,    object,   field, particle.color,       "",                          "color") \
    X(VXL_CHUNK_COLORSPREAD,          69, VECTOR,    object,   field, particle.colorspread, "",                          "colorspread") \
    X(VXL_CHUNK_STRIP_INDICES,        50, WORD,      object,   array, strip_indices,        " triangle strip",           "strip_indices") \
    X(VXL_CHUNK_VERTICES,             51, VECTOR,    object,   array, vertices,             " vertex vectors",           "vertices") \
    X(VXL_CHUNK_FACES,                52, FACE,      object,   array, faces,                " face list",                "faces") \
    X(VXL_CHUNK_SOURCE_FACES,         99, FACE,      object,   array, source_faces,         " orignal face list",        "source_faces") \
    X(VXL_CHUNK_NEIGHBOURS,           86, FACE,      object,   array, neighbours,           " connectivity list",        "neighbours") \
    X(VXL_CHUNK_VERTEX_COLORS,        53, VECTOR,    object,   array, vertex_colors,        " vertex color list",        "vertex_colors") \
    X(VXL_CHUNK_UVS,                  54, TEXTCOORD, object,   array, uvs,                  " UV coordinates",           "uvs") \
    X(VXL_CHUNK_NORMALS,              55, VECTOR,    object,   array, normals,              " vertex normals",           "normals") \
    X(VXL_CHUNK_POS_KEYS,             56, KEYVECTOR, object,   array, pos_keys,             " position vectors",         "pos_keys") \
    X(VXL_CHUNK_ROT_KEYS,             57, KEYQUAT,   object,   array, rot_keys,             " rotation quats",           "rot_keys") \
    X(VXL_CHUNK_SCALE_KEYS,           58, KEYVECTOR, object,   array, scale_keys,           " scale vectors",            "scale_keys") \
    \
    X(VXL_CHUNK_LIGHT_NAME,           72, STRING,    light,    field, name,                 "",                          "light name") \
    X(VXL_CHUNK_LIGHT_POS_KEY_COUNT,  73, INT32,     light,    field, pos_key_count,        "",                          "light pos_key_count") \
    X(VXL_CHUNK_LIGHT_ENABLED,        74, FLAG,      light,    field, enabled,              "",                          "light enabled") \
    X(VXL_CHUNK_LIGHT_POS,            75, VECTOR,    light,    field, pos,                  "",                          "light pos") \
    X(VXL_CHUNK_LIGHT_AMBIENT,        76, VECTOR,    light,    field, ambient,              "",                          "light ambient") \
    X(VXL_CHUNK_LIGHT_DIFFUSE,        77, VECTOR,    light,    field, diffuse,              "",                          "light diffuse") \
    X(VXL_CHUNK_LIGHT_SPECULAR,       78, VECTOR,    light,    field, specular,             "",                          "light specular") \
    X(VXL_CHUNK_LIGHT_POS_KEYS,       79, KEYVECTOR, light,    array, pos_keys,             " light positions",          "light pos_keys")
// clang-format on

// The chunk ids by name.
enum vxl_chunk_id : uint8_t {
#define VXL_CHUNK_ENUM(NAME_, ID_, ...) NAME_ = ID_,
    VXL_SCENE_CHUNKS(VXL_CHUNK_ENUM)
#undef VXL_CHUNK_ENUM
};

// The record a chunk's index addresses, and what the chunk does there.
enum class vxl_record : uint8_t { scene, material, object, light };
enum class vxl_chunk_kind : uint8_t { field, list, array };

template <vxl_record R> struct vxl_record_type;
template <> struct vxl_record_type<vxl_record::scene> { using type = _VXL_SCENE; };
template <> struct vxl_record_type<vxl_record::material> { using type = _VXL_MATERIAL; };
template <> struct vxl_record_type<vxl_record::object> { using type = _VXL_OBJECT; };
template <> struct vxl_record_type<vxl_record::light> { using type = _VXL_LIGHT; };

// One row of VXL_SCENE_CHUNKS as data.
struct vxl_chunk_info {
    uint8_t id;
    uint8_t type; // vxl_element_type
    vxl_record record;
    vxl_chunk_kind kind;
    uint32_t offset; // of the field in its record
    uint32_t width;  // bytes of the field; for arrays, of one element
    const char* label;
    const char* text;
};

#define VXL_CHUNK_INFO(NAME_, ID_, TYPE_, RECORD_, KIND_, FIELD_, LABEL_, TEXT_)                   \
    vxl_chunk_info{                                                                                \
        ID_,                                                                                       \
        VXL_ELEMENT_##TYPE_,                                                                       \
        vxl_record::RECORD_,                                                                       \
        vxl_chunk_kind::KIND_,                                                                     \
        static_cast<uint32_t>(offsetof(vxl_record_type<vxl_record::RECORD_>::type, FIELD_)),       \
        static_cast<uint32_t>(sizeof(                                                              \
            std::remove_pointer_t<                                                                 \
                decltype(std::declval<vxl_record_type<vxl_record::RECORD_>::type&>().FIELD_)>)),   \
        LABEL_,                                                                                    \
        TEXT_},
inline constexpr vxl_chunk_info vxl_chunks[] = {VXL_SCENE_CHUNKS(VXL_CHUNK_INFO)};
#undef VXL_CHUNK_INFO
constexpr int VXL_CHUNK_COUNT = static_cast<int>(std::size(vxl_chunks));

// Row of vxl_chunks for each id, -1 for an id without a destination.
inline constexpr std::array<int16_t, 256> vxl_chunk_rows = [] {
    std::array<int16_t, 256> rows{};
    rows.fill(-1);
    for (int i = 0; i < VXL_CHUNK_COUNT; ++i)
        rows[vxl_chunks[i].id] = static_cast<int16_t>(i);
    return rows;
}();

// The row of a chunk id, or null for an id without a destination.
constexpr const vxl_chunk_info* vxl_chunk(uint8_t id) {
    const int row = vxl_chunk_rows[id];
    return row < 0 ? nullptr : &vxl_chunks[row];
}

// Little-endian cursor over a byte span with a sticky failure flag: a read
// past the end yields zero bytes and sets `failed`. The scene reader and the
// inspector's chunk listing walk files with it.
struct vxl_cursor {
    std::span<const std::byte> data;
    size_t pos = 0;
    bool failed = false;

    size_t left() const { return data.size() - pos; }
    bool at_end() const { return pos >= data.size(); }
    uint8_t u8();
    int32_t i32();
    // The next n bytes, or an empty span (and `failed`) when fewer are left.
    std::span<const std::byte> bytes(size_t n);
};

// Reads a whole scene file and prepares the scene for drawing (GL context
// current): logs "[vxl] load: <path>", clears the record, reads and checks
// every chunk. False when the file cannot be read, with `error` (may be
// null) holding the run-time error the program ends with when it needs the
// file: a missing file logs "File (<path>) not found." and gives code 2
// (RUNTIME_ERROR_FILE_NOT_FOUND), as does one that cannot be opened or is
// no regular file (the detail says why), a short read code 100
// (RUNTIME_ERROR_READ_PAST_END), both naming the path. The record then
// holds what was read so far, unprepared (vxl_discard_scene gives it back).
bool vxl_load_scene(_VXL_SCENE& scene, std::string_view path, LoadError* error);
// vxl_load_scene without the preparation (tools, benchmarks).
bool vxl_read_scene_file(_VXL_SCENE& scene, std::string_view path, LoadError* error);
// The reader proper over bytes in memory: clears the record, reads every
// chunk, then checks the loaded data. Returns false on a short read (the
// record then holds what was read so far). Never ends the program and calls
// no GL.
bool vxl_read_scene(_VXL_SCENE& scene, std::span<const std::byte> bytes);
// The chunks of the scene format that the reader would take from `bytes`
// (0 for bytes that hold none, such as text or noise, which read as an
// empty scene). Live preview refuses such a file rather than show nothing.
int vxl_scene_chunk_count(std::span<const std::byte> bytes);

// Writes the scene in the format version VXL_VERSION_MAJOR.VXL_VERSION_MINOR,
// replacing any file at path only once it is written whole (sys_write_file).
// False with `error` filled when the file cannot be created (run-time error
// 2) or written (101); an earlier file at path is then left as it was.
// `pack`: zstd-pack the packable chunks.
bool vxl_save_scene(const _VXL_SCENE& scene, std::string_view path, bool pack = false,
                    LoadError* error = nullptr);
// The writer proper, into memory.
std::vector<std::byte> vxl_write_scene(const _VXL_SCENE& scene, bool pack = false);

// Gives back every block the scene holds (file arrays with sys_mem_free,
// derived arrays with vxl_release) and clears the record. Touches no GL
// object and no texture; the particle pool is released too. For tools,
// tests and the fuzz target: the demo frees no scene.
void vxl_discard_scene(_VXL_SCENE& scene);

// ---------------------------------------------------------------------------
// Preparation.

// Everything the per-frame code needs (tangents, texture_bits 24, max_passno,
// per-face arrays, normals and centres, neighbours for 1.0 and 1.1 files,
// shadow arrays, shadow_extrusion), then vxl_create_scene_buffers.
void vxl_prepare_scene(_VXL_SCENE& scene);
// The part of preparation without GL.
void vxl_prepare_scene_data(_VXL_SCENE& scene);

// Face accessors; corner and edge numbers are taken modulo 3.
int32_t vxl_face_vertex(const _VXL_OBJECT& obj, int32_t face, int32_t corner);
int32_t vxl_source_face_vertex(const _VXL_OBJECT& obj, int32_t face, int32_t corner);
int32_t vxl_face_neighbour(const _VXL_OBJECT& obj, int32_t face, int32_t edge);
void vxl_set_face_neighbour(_VXL_OBJECT& obj, int32_t face, int32_t edge, int32_t neighbour);

// ---------------------------------------------------------------------------
// Animation and camera.

// Opt-in bits of a scene's `reserved` field, which the scene file stores
// and the writer writes back as it is. They count only under the mark in
// the field's upper half, so a file that carries some other number there
// asks for nothing; a scene without them (the default demo's among them) is
// drawn as it always was. vxl_scene_options gives the bits in force.
constexpr int32_t VXL_SCENE_OPTIONS_MARK = 0x4F500000; // "OP" in the upper half
constexpr int32_t VXL_SCENE_OPTIONS_MASK = int32_t(0xFFFF0000u);
inline int32_t vxl_scene_options(const _VXL_SCENE& scene) {
    return (scene.reserved & VXL_SCENE_OPTIONS_MASK) == VXL_SCENE_OPTIONS_MARK
               ? scene.reserved & 0xFFFF
               : 0;
}
// Objects turn and grow by their rotation and scale tracks: about the
// pivot, inside the rotation effect operators set, and their shadow volumes
// with them.
constexpr int32_t VXL_SCENE_TURNING_TRACKS = 1;
// Objects with vertex colours are drawn in them: the colours take the
// place of the material's ambient and diffuse colours.
constexpr int32_t VXL_SCENE_VERTEX_COLOURS = 2;

// The turn and growth of an object at t (its rotation track's quaternion
// times its scale track's factors along the world axes) as a row-major 3x3
// matrix. False, leaving `m` alone, when the scene does not evaluate these
// tracks or the object has no keys in them.
bool vxl_object_turn_at(const _VXL_SCENE& scene, int32_t object, float t, float m[9]);

// Fills camera_pos_tangents and camera_target_tangents (allocated, one per
// key) from the camera keys.
void vxl_camera_tangents(_VXL_SCENE& scene);
// Spline value of both camera tracks at time t. Both counts must be > 0.
void vxl_camera_at(const _VXL_SCENE& scene, float t, _VXL_VECTOR& eye, _VXL_VECTOR& target);
// Linear value of an object's position track (pos_key_count > 0).
_VXL_VECTOR vxl_object_offset_at(const _VXL_SCENE& scene, int32_t object, float t);
// Linear value of a light's position track (pos_key_count > 0).
_VXL_VECTOR vxl_light_position_at(const _VXL_SCENE& scene, int32_t light, float t);
// Light position for lighting and shadows: the track when it has keys,
// else `pos`.
_VXL_VECTOR vxl_light_position(const _VXL_SCENE& scene, int32_t light, float t);
// Multiplies the object's placement onto the current GL matrix: track
// offset, pivot, rotations X Y Z, minus pivot, then (with `globals`)
// global_offset and global_scale.
void vxl_place_object(const _VXL_SCENE& scene, int32_t object, float t, bool globals);
// True when both camera tracks have keys; otherwise logs "VEXEL: Scene not
// renderable without camera animation target and position track" (or the
// "Vexel: " form when `mixed_case`) and returns false.
bool vxl_camera_check(const _VXL_SCENE& scene, bool mixed_case = false);

// Track evaluation on raw key arrays (count > 0). Times at or before the
// first key give the first key, at or after the last key the last key;
// otherwise the segment is the last j in 0..count-2 with time[j] <= t, which
// for non-decreasing times is the one segment that holds t. With `sorted`
// (the caller knows the times never decrease, see vxl_keys_sorted) that
// segment is found by binary search instead of a scan from the end.
_VXL_VECTOR vxl_spline_at(const _VXL_KEYVECTOR* keys, const _VXL_VECTOR* tangents, int32_t count,
                          float t, bool sorted = false);
_VXL_VECTOR vxl_linear_at(const _VXL_KEYVECTOR* keys, int32_t count, float t, bool sorted = false);
// True when no key time is smaller than the one before it.
bool vxl_keys_sorted(const _VXL_KEYVECTOR* keys, int32_t count);
// Fills tangents[0..count-1] for a spline track.
void vxl_track_tangents(const _VXL_KEYVECTOR* keys, int32_t count, _VXL_VECTOR* tangents);

// ---------------------------------------------------------------------------
// Other render variants (vxl_variants.cpp): flares, picking, renders through
// another camera, scaled or mirrored, camera-only set-ups, plain object
// draws, name-based visibility. Nothing in the demo run calls them. The
// operations that need the scene's camera log the camera line ("VEXEL: ..."
// for renders and probes, "Vexel: ..." for the set-ups and the mirrored
// render) and stop when a camera track is empty.

// vxl_find_object's answer when no object has the name.
constexpr int32_t VXL_NO_OBJECT = 65535;

// Standard render with the projection scaled by projection_scale and the
// depth function never touched.
void vxl_render_scene_scaled(const _VXL_SCENE& scene, float t);
// Standard render of `scene` at t, seen through the lens and camera tracks
// of `camera_scene` at `camera_t`, modelview scaled by global_scale after
// the look-at. The camera check applies to camera_scene.
void vxl_render_scene_with_camera(const _VXL_SCENE& scene, const _VXL_SCENE& camera_scene,
                                  float camera_t, float t);
// Flare visibility: draws every flare as a point in its ambient colour and
// every other visible object flat black, then sets each flare's flare_color
// to the brightest of the 3 x 3 pixels around its point (black when the
// point lies outside the view). Clears the flares' `visible` flags; leaves
// its drawing in the colour and depth buffers.
void vxl_flare_probe(_VXL_SCENE& scene, float t);
// Additive camera-facing flare squares (size flaresize, colour flare_color)
// with the camera of the latest render. Leaves blending one/one, culling,
// depth test and lighting off, 2D texturing on, depth writes on.
void vxl_flare_sprites(const _VXL_SCENE& scene, float t);
// Flat black draw of one object from its memory arrays (triangle strip when
// rendermode is 1), moved by its track only.
void vxl_draw_object_silhouette(const _VXL_SCENE& scene, int32_t object, float t);
// Grey wireframe of one object (2-pixel lines, depth function less-than),
// moved by its track only.
void vxl_draw_object_wire(const _VXL_SCENE& scene, int32_t object, float t, float grey);
// Object number (index + 1) under (pick_x, pick_y), y counted from the top
// of the current viewport; 0 for none (also without camera tracks).
int32_t vxl_pick_object(const _VXL_SCENE& scene, float t);
// Camera set-up that draws nothing: projection (scaled by 0.00001) and the
// scene's camera at t, all on the projection matrix, which stays selected;
// texture and modelview identity. camera_eye/camera_target are not written.
void vxl_camera_setup(const _VXL_SCENE& scene, float t);
// As vxl_camera_setup with the given eye and target; runs the camera check
// for its log line only.
void vxl_camera_setup_explicit(const _VXL_SCENE& scene, const _VXL_VECTOR& eye,
                               const _VXL_VECTOR& target);
// Every object but the mirror drawn with the projection scaled by
// (sx, sy, sz), the mirror object added one/one, every other object again.
void vxl_render_mirrored(const _VXL_SCENE& scene, int32_t mirror, float t, float sx, float sy,
                         float sz);
// Sets / clears `visible` of every object named exactly `name`.
void vxl_show_objects(_VXL_SCENE& scene, std::string_view name);
void vxl_hide_objects(_VXL_SCENE& scene, std::string_view name);
// Index of the last object named exactly `name`, or VXL_NO_OBJECT.
int32_t vxl_find_object(const _VXL_SCENE& scene, std::string_view name);
void vxl_set_global_offset(float x, float y, float z);
// Clears colour (to 0, 0, 0, 0) and depth, then stencil.
void vxl_clear_frame();

// ---------------------------------------------------------------------------
// Configuration text: the editable settings of a scene as "key=value" lines
// addressed by record name (camera lens, materials, objects, lights).

// The configuration text of a scene, with comments and the suggested blend
// modes and pass numbers; lines end with CR LF, floats have 4 decimals.
std::string vxl_config_text(const _VXL_SCENE& scene);
// Writes vxl_config_text to path, replacing any file once written whole.
// False with `error` filled when the file cannot be created (run-time error
// 2) or written (101), the earlier file left as it was.
bool vxl_write_config(const _VXL_SCENE& scene, std::string_view path, LoadError* error = nullptr);
// Applies configuration text to a loaded scene, then sets max_passno from
// the objects and rebuilds the draw order of a prepared scene. Stops at the
// first line that would change nothing (an unknown setting, record name or
// key, a value that is not a number of the key's kind) and returns false
// with `error` (may be null) holding code 106 (RUNTIME_ERROR_INVALID_NUMBER),
// the line and what was wrong (its `file` left for the caller to name); the
// scene is then left as it was. Never ends the program.
bool vxl_apply_config(_VXL_SCENE& scene, std::string_view text, LoadError* error);
// Reads the file at path and applies it. False with `error` (may be null)
// holding the run-time error the program ends with when it needs the file:
// a missing file logs "Config file (<path>) not found." and gives code 2, a
// failed read code 100, a faulty line code 106 with the line (see
// vxl_apply_config).
bool vxl_read_config(_VXL_SCENE& scene, std::string_view path, LoadError* error);

// ---------------------------------------------------------------------------
// Rendering, shadows and particles.

// Standard render at scene time t: projection (the settings' aspect), camera into
// camera_eye/camera_target, eight lights, every visible object pass by pass
// with vxl_draw_object (the objects of draw_order whose passno is at most
// max_passno; an unprepared scene draws nothing). Clears nothing; leaves the camera view on the
// modelview matrix, alpha test off and depth writes on. Without both camera
// tracks it logs the camera line and draws nothing.
void vxl_render_scene(const _VXL_SCENE& scene, float t);
// Shadowed base render: as vxl_render_scene with the projection scaled by
// projection_scale and objects drawn by vxl_draw_object_base.
void vxl_render_scene_base(const _VXL_SCENE& scene, float t);
// One object with its material state already set: fog, placement with the
// placement globals, distance culling by the stored pivot, texture (with
// anisotropy where the extension exists), scrolled and tiled texture
// matrix, one indexed draw, envmap pass. Leaves culling, lighting, texture
// and blending of the material in place; fog off. Bad indices draw nothing.
void vxl_draw_object(const _VXL_SCENE& scene, int32_t object, float t);
// Plainer draw of the shadowed base render: no fog, no globals, no
// anisotropy, alpha-1 material colours with diffuse and specular dimmed by
// shadow_dim for shadow receivers, vertex colours, no scrolling, no envmap.
void vxl_draw_object_base(const _VXL_SCENE& scene, int32_t object, float t);
// Enables and sets GL lights 0..7 from the scene (point lights at their
// position at t, given in the current modelview space); disables the
// switched-off ones.
void vxl_set_lights(const _VXL_SCENE& scene, float t);
// Alpha test, blending, depth test and writes, depth function of a material.
void vxl_set_material_state(const _VXL_MATERIAL& material);

// Writes the shadow mask of every visible casting object for a point light
// into the stencil buffer (depth pass, front faces +1, back faces -1).
// The quads of all casters lie one after the other in shadow_quads,
// shadow_quad_count of them, and are uploaded and drawn at once.
// Needs the frame's camera, the base render's depth and a zero stencil.
// Leaves the stencil test on with function "always", colour and depth
// writes on, back-face culling and 2D texturing on.
void vxl_shadow_volumes(_VXL_SCENE& scene, const _VXL_VECTOR& light, float t);
// The whole shadowed scene: base render, light 0 position, shadow volumes,
// depth clear, stencil EQUAL 0, standard render, stencil test off; in a
// view of at most 128 x 128 pixels the base render and the volumes are
// flushed to the driver before the rest. The scene operator with shadows,
// the tests and the benchmarks all call it.
void vxl_render_shadowed(_VXL_SCENE& scene, float t);

// Particle pool size the project loader gives every scene.
constexpr int32_t PARTICLE_POOL_SIZE = 5000;

// Gets the pool ("<scene> particle info", capacity records, all free).
// When the block cannot be had (also for a capacity outside
// 0..VXL_MAX_ELEMENTS) the line "[vxl] no memory for a pool of N particles"
// is logged and the out-of-memory path taken (runtime_out_of_memory, exit
// code 1).
void vxl_particles_alloc(_VXL_SCENE& scene, int32_t capacity);
// Gives the pool back.
void vxl_particles_free(_VXL_SCENE& scene);
// Spawns, draws (additive, depth writes off, one draw per texture) and
// advances the scene's particles with the camera of the latest scene
// render. Leaves culling off, blending one/one on, 2D texturing on, depth
// writes on, no buffer object bound. A camera looking along world Y stops
// everything for the call.
void vxl_particles_run(_VXL_SCENE& scene, float t);

// ---------------------------------------------------------------------------
// Scene textures, release and mesh text export (vxl_textures.cpp).

// Binds the textures of the scene's materials (own texture with the
// material's `magtype`, environment map with type 3) and particle emitters
// (type 3) through the texture manager, from folder + "/" + file name. A
// material named exactly "$framebuffer$.jpg" takes capture texture 0.
// `texture_bits` := the bound texture's bits per pixel.
void vxl_load_textures(_VXL_SCENE& scene, std::string_view folder);
// Releases every texture that vxl_load_textures bound (same conditions).
void vxl_release_textures(_VXL_SCENE& scene);
// Everything a loaded, prepared scene holds, given back: its textures
// released (vxl_release_textures), its GL buffers deleted, its blocks and
// particle pool freed (vxl_discard_scene); the record is cleared. For a
// scene that is replaced or dropped while the program goes on.
void vxl_unload_scene(_VXL_SCENE& scene);
// Returns the scene's blocks to the allocators they came from (file arrays
// with sys_mem_free, derived arrays with vxl_release). Touches no GL object,
// texture or particle pool; the scene is not used afterwards.
void vxl_release_scene(_VXL_SCENE& scene);
// Writes base + "v" (per object: name, a blank line, "i x y z" per vertex
// with 4 decimals) and base + "f" (name, blank line, "i a b c" per face);
// lines end with CR LF. Each file replaces an earlier one only once written
// whole. False with `error` filled at the first file that cannot be created
// (run-time error 2) or written (101).
bool vxl_export_mesh_text(const _VXL_SCENE& scene, std::string_view base,
                          LoadError* error = nullptr);

// Capture textures (nothing in the demo calls these): eight 800 x 600 RGBA
// textures with linear filters and clamped edges, and one glow texture of
// glow_size squared. The capture calls copy from the screen's corner at 0,0
// into the bound texture; an index outside 0..7 does nothing.
void vxl_create_capture_textures();
void vxl_capture_color(int index);
void vxl_capture_depth(int index); // 512 x 512, depth
void vxl_create_glow_texture();
void vxl_capture_glow();
