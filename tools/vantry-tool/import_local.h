// What the files of model import share: the model's axes and animation
// sampled in the engine's terms, the converter that walks a model into a
// scene (its steps are defined in import_convert.cpp, import_animation.cpp,
// import_materials.cpp and import_camera_lights.cpp), and the writer of the
// texture files (import_textures.cpp).
//
// Index of this file:
//   - Axes, values and names
//   - Node transforms and animation clips
//   - Texture files
//   - The converter
#pragma once

#include "import.h"

#include <assimp/scene.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Axes, values and names.

// Model space (Y-up) to the engine's world (Z-up).
_VXL_VECTOR import_to_world(const aiVector3D& v);
// `v` held to 0..1; 0 when it is not finite.
float import_clamp01(float v);
// `s` in lower case (ASCII letters).
std::string import_lower(std::string s);
// The importer library's reason for refusing a model, with what the file
// declares where the library's words leave the cause out.
std::string import_library_error(const std::string& why, const ImportSource& source);

// ---------------------------------------------------------------------------
// Node transforms at rest and at a time of the animation clip.

// The animation the import plays: the channels of every clip it keeps, by
// node, each with its clip's ticks per second. Times here are seconds.
struct ImportClip {
    struct Channel {
        const aiNodeAnim* keys = nullptr;
        double ticks_per_second = 25.0;
    };
    std::unordered_map<const aiNode*, Channel> channels;
    std::vector<std::string> kept; // names of the clips played
};

// World transform of a node: at rest when t is null, else at *t seconds.
aiMatrix4x4 import_world_at(const aiNode* node, const ImportClip& clip, const double* t);
// Every key time (seconds) of the channels on the node and its ancestors.
std::vector<double> import_chain_key_times(const aiNode* node, const ImportClip& clip);
// A key time of the scene (milliseconds) for a time of the model (seconds).
int32_t import_key_time(double seconds, const ImportOptions& options);
// The node of that name, or null.
const aiNode* import_find_node(const aiScene& model, const aiString& name);

// ---------------------------------------------------------------------------
// Texture files.

// Writes the textures the materials name into the output folder: files the
// texture loader reads are copied as they are, other pictures (and raw
// embedded texels) are decoded and written as PNG.
struct ImportTextureWriter {
    const aiScene& model;
    const ImportOptions& options;
    ImportReport& report;
    std::map<std::string, std::string> done;                  // source -> file name written
    std::set<std::string> used;                               // file names taken
    std::vector<std::pair<std::string, std::string>> pending; // name, bytes to write
    std::string error;

    // The file name for a material's texture path, or empty (reported).
    std::string texture(const std::string& path);
    // Writes the pictures taken so far; false, with `error`, when one
    // cannot be written.
    bool commit();

  private:
    std::string store(std::string stem, const std::string& ext, const void* data, size_t size);
    bool write_bytes(const std::string& name, const void* data, size_t size);
    std::string store_png(const std::string& stem, int w, int h, int comp,
                          const unsigned char* pixels);
    std::string from_encoded(const std::string& stem, std::string ext, const unsigned char* data,
                             size_t size);
    std::string from_embedded(const aiTexture& tex);
    std::string from_data_uri(const std::string& path);
    std::string from_file(const std::string& path, bool& reported);
};

// ---------------------------------------------------------------------------
// The conversion.

// The arrays of one mesh in the engine's axes, held by the scene's owner.
struct ImportMeshArrays {
    std::vector<_VXL_VECTOR>* vertices = nullptr;
    std::vector<_VXL_VECTOR>* normals = nullptr;
    std::vector<_VXL_TEXTCOORD>* uvs = nullptr;
    std::vector<_VXL_RGB>* colours = nullptr;
    std::vector<uint8_t> broken; // positions that are not finite
};

// How a material's opacity is written in its file.
enum class ImportOpacityRule {
    plain,            // the opacity value and the diffuse alpha, the smaller one
    gltf,             // glTF's alphaMode: OPAQUE ignores alpha, MASK tests it, BLEND blends
    collada_inverted, // a COLLADA file whose transparency values mean transparency
};

// One conversion of a model into `out`. run() does it all, in the order
// the steps depend on each other: clips, materials, objects, textures,
// lights, camera, key light.
struct ImportConverter {
    ImportConverter(const aiScene& m, const ImportOptions& o, const ImportSource& src, ToolScene& s,
                    ImportReport& r)
        : model(m), options(o), source(src), out(s), report(r) {}

    const aiScene& model;
    const ImportOptions& options;
    const ImportSource& source;
    ToolScene& out;
    ImportReport& report;
    ImportClip clip;
    bool any_vertex = false;
    _VXL_VECTOR lo{}, hi{}; // the scene's bounds
    std::vector<std::string> caster_names;
    bool all_cast = false;
    bool lit = false;                                // a light that shines came from the model
    std::vector<_VXL_KEYVECTOR>* eye_keys = nullptr; // the camera's, once camera() runs
    std::vector<_VXL_KEYVECTOR>* target_keys = nullptr;

    // Every material of the model, before the objects pick theirs.
    std::vector<_VXL_MATERIAL> candidates;
    std::vector<uint8_t> transparent, two_sided; // per candidate material
    std::vector<std::string> texture_paths;
    std::vector<uint8_t> texture_clamp;

    bool run(std::string& error);

    // import_convert.cpp: objects from the meshes of the node tree.
    bool depth_within_limit(std::string& error) const;
    void count_library_drops();
    void walk();
    void add_mesh(const aiNode* node, const aiMesh& mesh, unsigned nth);
    ImportMeshArrays mesh_arrays(const aiMesh& mesh, const aiMatrix4x4& world);
    bool mesh_fits(const aiMesh& mesh);
    void grow_bounds(const _VXL_VECTOR& v);
    bool casts(const std::string& node_name) const;
    void report_unknown_casters();
    void finish_scene();
    bool source_is_3ds() const;
    bool gltf_source() const;
    _VXL_VECTOR scene_centre() const;
    float scene_radius() const;

    // import_animation.cpp: clips and keys.
    bool pick_clips(std::string& error);
    std::vector<_VXL_KEYVECTOR>& new_keys();
    std::vector<_VXL_KEYVECTOR>* origin_keys(const aiNode* node, const aiVector3D& local,
                                             const _VXL_VECTOR& rest, bool* turned);
    void turn_keys(const aiNode* node, _VXL_OBJECT& o);

    // import_materials.cpp: materials and their textures.
    ImportOpacityRule opacity_rule() const;
    void materials();
    bool finish_materials(std::string& error);

    // import_camera_lights.cpp: the lights, the camera and the key light.
    void lights();
    void key_light();
    void camera();
    double lens(const aiCamera& cam) const;
    const Import3dsCamera* camera_3ds(const aiCamera& cam) const;
    double set_camera_lens(const aiCamera& cam, const Import3dsCamera* own);
    void camera_tracks_3ds(const Import3dsCamera& own, bool& rolled);
    void camera_tracks_node(const aiCamera& cam, bool& rolled);
    void camera_key(const _VXL_VECTOR& eye, aiVector3D direction, int32_t time);
};
