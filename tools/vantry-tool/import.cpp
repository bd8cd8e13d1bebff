// vantry-tool import: a modelling program's file (glTF 2.0, OBJ with MTL,
// FBX, COLLADA, 3DS, PLY, STL, through Assimp) becomes a version 1.2 scene
// file.
//
// How the model maps onto the engine's scene:
//   - Axes: Assimp hands every format over Y-up (right-handed); the engine's
//     world is Z-up, so every point goes through (x, y, z) -> (x, -z, y), a
//     quarter turn about X that keeps handedness and face winding.
//   - Objects: one per mesh instance of a node. The node's world transform
//     is baked into the vertices and normals; its world origin becomes the
//     pivot. Mirroring transforms flip the face winding back.
//   - Animation: clips that animate different nodes play together (one
//     that animates a node an earlier one does is an alternative, picked
//     with --clip). Each animated node's origin is sampled at every key
//     time of its own and its ancestors' channels into position keys
//     (milliseconds); a node that also turns or grows gets rotation and
//     scale keys of its world transform relative to its rest (turn_keys).
//     Scaling along turned axes cannot be expressed and is reported.
//   - Files: the importer library and the textures read only from below
//     the model's folder, through its descriptor (import_files.h); a
//     file the model names elsewhere is refused and reported.
//   - Shadows: the neighbour search works on `source_faces`, which come from
//     meshoptimizer's shadow index buffer: vertices welded by position only,
//     so the UV and normal seams that split vertices do not split the
//     silhouette of a closed mesh.
//   - Camera: the first camera, sampled like an object into eye and target
//     keys; a 3DS camera from the file's own position and target tracks
//     (import_3ds.cpp), since the library keeps neither its target nor its
//     aim. The engine draws at 4/3 with a vertical field of view: glTF's
//     vertical angle is kept, the other formats' horizontal one, as the
//     modelling programs keep them at any picture shape. With no camera the
//     import places one that sees the whole scene.
//   - Lights: point and spot lights become the engine's (point) lights, at
//     most eight; colours brighter than 1 are scaled down to keep their hue.
#include "import.h"
#include "exit_codes.h"
#include "import_3ds.h"
#include "import_bounds.h"
#include "import_files.h"
#include "runtime/runtime.h"
#include "tool_output.h"

#include <assimp/GltfMaterial.h>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <meshoptimizer.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <functional>
#include <unordered_map>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VANTRY_IMPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTRY_IMPORT_SANITIZED 1
#endif
#endif
#ifndef VANTRY_IMPORT_SANITIZED
#define VANTRY_IMPORT_SANITIZED 0
#endif

namespace fs = std::filesystem;

namespace {

constexpr double pi = 3.14159265358979323846;

constexpr const char* library_dropped_faces =
    "faces with vertex indices out of range (left out by the importer library)";

// The importer library's reason for refusing a model, with what the file
// declares where the library's words leave the cause out.
std::string library_error(const std::string& why, const import_source& source) {
    if (why.find("has no faces") != std::string::npos && source.gltf_triangles > 0)
        return why + " (the file declares " + std::to_string(source.gltf_triangles) +
               " triangles; the importer library leaves out every face whose vertex indices "
               "lie outside its mesh)";
    return why;
}

// Model space (Y-up) to the engine's world (Z-up).
_VXL_VECTOR to_world(const aiVector3D& v) {
    _VXL_VECTOR w{v.x, -v.z, v.y};
    // -0 and 0 must weld to one vertex: the shadow index buffer compares bytes.
    if (w.x == 0) w.x = 0;
    if (w.y == 0) w.y = 0;
    if (w.z == 0) w.z = 0;
    return w;
}

float clamp01(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// ---------------------------------------------------------------------------
// Node transforms at rest and at a time of the animation clip.

// The animation the import plays: the channels of every clip it keeps, by
// node, each with its clip's ticks per second. Times here are seconds.
struct Clip {
    struct Channel {
        const aiNodeAnim* keys = nullptr;
        double ticks_per_second = 25.0;
    };
    std::unordered_map<const aiNode*, Channel> channels;
    std::vector<std::string> kept; // names of the clips played
};

// The last key at or before t (0 when t lies before every key); keys come
// in time order.
template <class Key> size_t key_before(const Key* keys, unsigned count, double t) {
    size_t lo = 0, hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (keys[mid].mTime <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? 0 : lo - 1;
}

aiVector3D lerp_keys(const aiVectorKey* keys, unsigned count, double t, const aiVector3D& none) {
    if (count == 0) return none;
    const size_t i = key_before(keys, count, t);
    if (t <= keys[0].mTime || i + 1 >= count) return keys[t <= keys[0].mTime ? 0 : i].mValue;
    const double span = keys[i + 1].mTime - keys[i].mTime;
    const float u = span > 0 ? static_cast<float>((t - keys[i].mTime) / span) : 0.0f;
    return keys[i].mValue + (keys[i + 1].mValue - keys[i].mValue) * u;
}

aiQuaternion slerp_keys(const aiQuatKey* keys, unsigned count, double t, const aiQuaternion& none) {
    if (count == 0) return none;
    const size_t i = key_before(keys, count, t);
    if (t <= keys[0].mTime || i + 1 >= count) return keys[t <= keys[0].mTime ? 0 : i].mValue;
    const double span = keys[i + 1].mTime - keys[i].mTime;
    const float u = span > 0 ? static_cast<float>((t - keys[i].mTime) / span) : 0.0f;
    aiQuaternion q;
    aiQuaternion::Interpolate(q, keys[i].mValue, keys[i + 1].mValue, u);
    return q.Normalize();
}

aiMatrix4x4 local_at(const aiNode* node, const Clip& clip, const double* t) {
    if (!t) return node->mTransformation;
    const auto it = clip.channels.find(node);
    if (it == clip.channels.end()) return node->mTransformation;
    const aiNodeAnim* ch = it->second.keys;
    const double ticks = *t * it->second.ticks_per_second;
    aiVector3D scale, pos;
    aiQuaternion rot;
    node->mTransformation.Decompose(scale, rot, pos);
    pos = lerp_keys(ch->mPositionKeys, ch->mNumPositionKeys, ticks, pos);
    rot = slerp_keys(ch->mRotationKeys, ch->mNumRotationKeys, ticks, rot);
    scale = lerp_keys(ch->mScalingKeys, ch->mNumScalingKeys, ticks, scale);
    return aiMatrix4x4(scale, rot, pos);
}

// World transform of a node: at rest when t is null, else at *t seconds.
aiMatrix4x4 world_at(const aiNode* node, const Clip& clip, const double* t) {
    aiMatrix4x4 m;
    for (const aiNode* n = node; n; n = n->mParent)
        m = local_at(n, clip, t) * m;
    return m;
}

// Every key time (seconds) of the channels on the node and its ancestors.
std::vector<double> chain_key_times(const aiNode* node, const Clip& clip) {
    std::set<double> times;
    for (const aiNode* n = node; n; n = n->mParent) {
        const auto it = clip.channels.find(n);
        if (it == clip.channels.end()) continue;
        const aiNodeAnim* ch = it->second.keys;
        const double tps = it->second.ticks_per_second;
        for (unsigned i = 0; i < ch->mNumPositionKeys; ++i)
            times.insert(ch->mPositionKeys[i].mTime / tps);
        for (unsigned i = 0; i < ch->mNumRotationKeys; ++i)
            times.insert(ch->mRotationKeys[i].mTime / tps);
        for (unsigned i = 0; i < ch->mNumScalingKeys; ++i)
            times.insert(ch->mScalingKeys[i].mTime / tps);
    }
    std::vector<double> out;
    for (double t : times)
        if (std::isfinite(t)) out.push_back(t);
    if (out.size() > static_cast<size_t>(VXL_MAX_ELEMENTS)) out.resize(VXL_MAX_ELEMENTS);
    return out;
}

int32_t key_time(double seconds, const import_options& options) {
    const double ms = seconds * 1000.0 * options.time_scale;
    if (!std::isfinite(ms)) return 0;
    return static_cast<int32_t>(std::nearbyint(std::clamp(ms, -2.0e9, 2.0e9)));
}

// True when the 3x3 parts differ: a turn or a scale the keys cannot carry.
bool linear_part_differs(const aiMatrix4x4& a, const aiMatrix4x4& b) {
    double size = 0, diff = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            size = std::max(size, std::fabs(double(a[r][c])));
            diff = std::max(diff, std::fabs(double(a[r][c]) - b[r][c]));
        }
    return diff > 1e-4 * std::max(size, 1.0);
}

const aiNode* find_node(const aiScene& model, const aiString& name) {
    return model.mRootNode ? model.mRootNode->FindNode(name) : nullptr;
}

// ---------------------------------------------------------------------------
// Textures.

bool engine_reads(const std::string& ext) {
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tga" || ext == ".bmp" ||
           ext == ".dds";
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes the textures the materials name into the output folder: files the
// texture loader reads are copied as they are, other pictures (and raw
// embedded texels) are decoded and written as PNG.
struct TextureWriter {
    const aiScene& model;
    const import_options& options;
    import_report& report;
    std::map<std::string, std::string> done;                  // source -> file name written
    std::set<std::string> used;                               // file names taken
    std::vector<std::pair<std::string, std::string>> pending; // name, bytes to write
    std::string error;

    // True when the file holds exactly these bytes.
    static bool same_file(const fs::path& path, const void* data, size_t size) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != size) return false;
        std::string bytes;
        return sys_read_file(path.string(), bytes, nullptr, size) && bytes.size() == size &&
               (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
    }

    // Writes the picture under a free name with the given stem and
    // extension and returns the name (empty when it cannot be written). A
    // name that another picture of this import or a different file in the
    // texture folder has is not taken: the next "stem_N" is, so an import
    // never replaces another model's texture. A file there with the same
    // bytes is used as it is.
    std::string store(std::string stem, const std::string& ext, const void* data, size_t size) {
        for (char& c : stem)
            if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) c = '_';
        if (stem.empty()) stem = "texture";
        if (stem.size() > 200) stem.resize(200);
        for (int n = 1;; ++n) {
            const std::string name = n == 1 ? stem + ext : stem + "_" + std::to_string(n) + ext;
            if (used.count(lower(name))) continue;
            if (!options.texture_folder.empty()) {
                const fs::path path = fs::path(options.texture_folder) / name;
                std::error_code ec;
                if (fs::exists(fs::symlink_status(path, ec))) {
                    if (!same_file(path, data, size)) continue;
                    used.insert(lower(name));
                    return name;
                }
            }
            used.insert(lower(name));
            return write_bytes(name, data, size) ? name : std::string{};
        }
    }

    // Pictures are written once every texture is read (commit), so an
    // import that fails on a texture writes none.
    bool write_bytes(const std::string& name, const void* data, size_t size) {
        if (options.texture_folder.empty()) return true;
        pending.push_back({name, std::string(static_cast<const char*>(data), size)});
        return true;
    }

    // Writes the pictures taken so far, each with the runtime's writer (a
    // new file gets the mode every written file gets, whatever the source
    // file's was).
    bool commit() {
        if (pending.empty()) return true;
        std::error_code ec;
        fs::create_directories(options.texture_folder, ec);
        for (const auto& [name, bytes] : pending) {
            const std::string path = (fs::path(options.texture_folder) / name).string();
            if (!sys_write_file(path, bytes.data(), bytes.size(), nullptr)) {
                error = "cannot write the texture " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        pending.clear();
        return true;
    }

    std::string store_png(const std::string& stem, int w, int h, int comp,
                          const unsigned char* pixels) {
        std::vector<unsigned char> png;
        const auto sink = [](void* ctx, void* data, int size) {
            auto* out = static_cast<std::vector<unsigned char>*>(ctx);
            const auto* p = static_cast<const unsigned char*>(data);
            out->insert(out->end(), p, p + size);
        };
        if (!stbi_write_png_to_func(sink, &png, w, h, comp, pixels, w * comp)) return {};
        return store(stem, ".png", png.data(), png.size());
    }

    // Encoded picture bytes: kept when the loader reads the format, else
    // converted. Returns the file name, or empty when the picture does not
    // decode (then `error` stays empty) or cannot be written.
    std::string from_encoded(const std::string& stem, std::string ext, const unsigned char* data,
                             size_t size) {
        ext = lower(ext);
        if (ext == ".jpeg") ext = ".jpg";
        if (engine_reads(ext)) return store(stem, ext, data, size);
        if (size > static_cast<size_t>(INT32_MAX)) return {};
        int w = 0, h = 0, comp = 0;
        unsigned char* pixels =
            stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 0);
        if (!pixels) return {};
        std::string name;
        if (comp == 1 || comp == 2) {
            // Grey pictures become RGB(A) so the loader's output matches.
            const int out_comp = comp + 2;
            std::vector<unsigned char> rgb(size_t(w) * h * out_comp);
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                for (int c = 0; c < 3; ++c)
                    rgb[i * out_comp + c] = pixels[i * comp];
                if (comp == 2) rgb[i * out_comp + 3] = pixels[i * comp + 1];
            }
            name = store_png(stem, w, h, out_comp, rgb.data());
        } else {
            name = store_png(stem, w, h, comp, pixels);
        }
        stbi_image_free(pixels);
        return name;
    }

    // The file name for a material's texture path, or empty (reported).
    std::string texture(const std::string& path) {
        const auto it = done.find(path);
        if (it != done.end()) return it->second;
        std::string name;
        if (const aiTexture* tex = model.GetEmbeddedTexture(path.c_str())) {
            std::string stem = fs::path(tex->mFilename.C_Str()).stem().string();
            if (stem.empty()) stem = "embedded";
            if (tex->mHeight == 0) {
                std::string hint(tex->achFormatHint, strnlen(tex->achFormatHint, 9));
                name =
                    from_encoded(stem, "." + hint,
                                 reinterpret_cast<const unsigned char*>(tex->pcData), tex->mWidth);
            } else if (tex->mWidth <= 16384 && tex->mHeight <= 16384) {
                std::vector<unsigned char> rgba(size_t(tex->mWidth) * tex->mHeight * 4);
                for (size_t i = 0; i < size_t(tex->mWidth) * tex->mHeight; ++i) {
                    const aiTexel& t = tex->pcData[i];
                    rgba[4 * i] = t.r;
                    rgba[4 * i + 1] = t.g;
                    rgba[4 * i + 2] = t.b;
                    rgba[4 * i + 3] = t.a;
                }
                name = store_png(stem, int(tex->mWidth), int(tex->mHeight), 4, rgba.data());
            }
        } else if (path.rfind("data:", 0) == 0) {
            std::string bytes, media;
            if (import_decode_data_uri(path, bytes, media)) {
                const std::string ext = media == "image/jpeg"           ? ".jpg"
                                        : media.rfind("image/", 0) == 0 ? "." + media.substr(6)
                                                                        : ".png";
                name = from_encoded("embedded", ext,
                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size());
            }
        } else {
            std::string rel = path;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            if (rel.rfind("file://", 0) == 0) rel = rel.substr(7);
            // Only files below the model's folder are read, as the kernel
            // resolves the name from the folder: a model names no file
            // elsewhere on the system, by ".." or through a link.
            std::string bytes, why;
            const import_open_result read = options.folder ? options.folder->read(rel, bytes, why)
                                                           : import_open_result::outside;
            if (read == import_open_result::output) {
                error = "the texture " + sys_escape(path) + " is the scene file the import writes";
                return {};
            }
            if (read != import_open_result::opened) {
                const auto [what, note] =
                    read == import_open_result::outside
                        ? std::pair{"texture paths outside the model's folder",
                                    "texture outside the model's folder: "}
                    : read == import_open_result::missing
                        ? std::pair{"texture files not found", "texture not found: "}
                        : std::pair{"texture files that cannot be read", "texture not read: "};
                report.dropped[what] += 1;
                report.notes.push_back(note + sys_escape(path) +
                                       (why.empty() ? "" : " (" + why + ")"));
                done[path] = {};
                return {};
            }
            const fs::path file(rel);
            name = from_encoded(file.stem().string(), file.extension().string(),
                                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        }
        if (name.empty() && error.empty()) {
            report.dropped["textures that do not decode"] += 1;
            report.notes.push_back("texture does not decode: " + path);
        }
        if (!name.empty()) report.texture_files.push_back(name);
        done[path] = name;
        return name;
    }
};

// ---------------------------------------------------------------------------
// Materials.

void set_defaults(_VXL_MATERIAL& m) {
    m.utile = m.vtile = 1.0f;
    m.texture_bits = 24;
    m.magtype = 3;
    m.receivelight = 1;
    m.constantalpha = 1.0f;
    m.depthfunc = 1;
    m.envmap_color = {1, 1, 1};
    m.envmap_alpha = 0.5f;
}

_VXL_RGB rgb(const aiColor4D& c) {
    return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}

// How a material's opacity is written in its file.
enum class OpacityRule {
    plain,            // the opacity value and the diffuse alpha, the smaller one
    gltf,             // glTF's alphaMode: OPAQUE ignores alpha, MASK tests it, BLEND blends
    collada_inverted, // a COLLADA file whose transparency values mean transparency
};

// What a material brings besides its record: blending, sides, its diffuse
// texture path (empty when it has none; the caller writes only the
// textures of materials in use) and the texture's wrap.
struct MaterialInfo {
    bool transparent = false;
    bool two_sided = false;
    std::string texture;
    bool clamp = false;
};

float material_opacity(const aiMaterial& src) {
    float opacity = 1.0f;
    if (src.Get(AI_MATKEY_OPACITY, opacity) != AI_SUCCESS || !std::isfinite(opacity))
        opacity = 1.0f;
    return opacity;
}

void convert_material(const aiMaterial& src, _VXL_MATERIAL& m, MaterialInfo& info, OpacityRule rule,
                      import_report& report) {
    set_defaults(m);
    aiString name;
    if (src.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) m.name.set(name.C_Str());
    aiColor4D diffuse(0.8f, 0.8f, 0.8f, 1.0f), c;
    if (aiGetMaterialColor(&src, AI_MATKEY_COLOR_DIFFUSE, &c) == AI_SUCCESS)
        diffuse = c;
    else if (aiGetMaterialColor(&src, AI_MATKEY_BASE_COLOR, &c) == AI_SUCCESS)
        diffuse = c;
    m.diffuse = rgb(diffuse);
    // Without an ambient colour the surface takes its diffuse colour in
    // ambient light too, as most modelling programs show it.
    m.ambient = aiGetMaterialColor(&src, AI_MATKEY_COLOR_AMBIENT, &c) == AI_SUCCESS &&
                        (c.r > 0 || c.g > 0 || c.b > 0)
                    ? rgb(c)
                    : m.diffuse;
    float shine = 0;
    if (src.Get(AI_MATKEY_SHININESS, shine) == AI_SUCCESS && std::isfinite(shine))
        m.shine = static_cast<int32_t>(std::nearbyint(std::clamp(shine, 0.0f, 128.0f)));
    // A highlight needs an exponent: the importer library gives shininess 0
    // (or none) and flat, Gouraud and unlit shading for surfaces without
    // one, where its readers still fill in a specular colour (PLY's white).
    // Drawn with exponent 0 that colour would lie evenly over every lit
    // pixel, so such a surface gets none.
    int shading = aiShadingMode_Phong;
    src.Get(AI_MATKEY_SHADING_MODEL, shading);
    const bool highlight = m.shine > 0 && shading != aiShadingMode_Flat &&
                           shading != aiShadingMode_Gouraud && shading != aiShadingMode_NoShading;
    float strength = 1.0f;
    if (src.Get(AI_MATKEY_SHININESS_STRENGTH, strength) != AI_SUCCESS || !std::isfinite(strength))
        strength = 1.0f;
    if (highlight && aiGetMaterialColor(&src, AI_MATKEY_COLOR_SPECULAR, &c) == AI_SUCCESS)
        m.specular = rgb(aiColor4D(c.r * strength, c.g * strength, c.b * strength, 1.0f));
    // An unlit surface shows its colour as it is.
    if (shading == aiShadingMode_NoShading) m.receivelight = 0;
    float opacity = 1.0f;
    aiString mode;
    switch (rule) {
    case OpacityRule::plain:
        opacity = std::min(clamp01(material_opacity(src)), clamp01(diffuse.a));
        break;
    case OpacityRule::collada_inverted:
        opacity = 1.0f - clamp01(material_opacity(src));
        break;
    case OpacityRule::gltf:
        if (src.Get(AI_MATKEY_GLTF_ALPHAMODE, mode) == AI_SUCCESS &&
            std::string_view(mode.C_Str()) == "BLEND") {
            opacity = std::min(clamp01(material_opacity(src)), clamp01(diffuse.a));
            info.transparent = true; // the texture's alpha blends too
        } else if (std::string_view(mode.C_Str()) == "MASK") {
            float cutoff = 0.5f;
            if (src.Get(AI_MATKEY_GLTF_ALPHACUTOFF, cutoff) != AI_SUCCESS || !std::isfinite(cutoff))
                cutoff = 0.5f;
            // Fragments whose alpha is below the cutoff are dropped; the
            // engine's test passes alpha above its reference.
            m.alphatest = std::max(clamp01(cutoff) - 1.0f / 512.0f, 1.0f / 512.0f);
        }
        break;
    }
    m.transparency = 1.0f - opacity;
    info.transparent = info.transparent || opacity < 0.999f;
    if (info.transparent) {
        // Alpha blending over what is already drawn, without hiding it in depth.
        m.blend = 2;
        m.constantalpha = opacity;
        m.depthtest = 1;
    }
    int sides = 0;
    info.two_sided = src.Get(AI_MATKEY_TWOSIDED, sides) == AI_SUCCESS && sides != 0;

    aiString path;
    info.texture.clear();
    info.clamp = false;
    for (const aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR}) {
        if (src.GetTexture(type, 0, &path) != AI_SUCCESS) continue;
        info.texture = path.C_Str();
        int u = aiTextureMapMode_Wrap, v = aiTextureMapMode_Wrap;
        src.Get(AI_MATKEY_MAPPINGMODE_U(type, 0), u);
        src.Get(AI_MATKEY_MAPPINGMODE_V(type, 0), v);
        // The engine clamps or repeats both directions alike.
        info.clamp = u == aiTextureMapMode_Clamp && v == aiTextureMapMode_Clamp;
        if (u == aiTextureMapMode_Mirror || v == aiTextureMapMode_Mirror)
            report.dropped["mirrored texture wrap (drawn repeated)"] += 1;
        else if (u == aiTextureMapMode_Decal || v == aiTextureMapMode_Decal)
            report.dropped["decal texture wrap (drawn repeated)"] += 1;
        else if (u != v)
            report.dropped["texture wraps that differ between u and v (drawn repeated)"] += 1;
        break;
    }
}

// ---------------------------------------------------------------------------
// The conversion.

struct Converter {
    Converter(const aiScene& m, const import_options& o, const import_source& src, import_scene& s,
              import_report& r)
        : model(m), options(o), source(src), out(s), report(r) {}

    static constexpr double engine_aspect = 4.0 / 3.0;

    const aiScene& model;
    const import_options& options;
    const import_source& source;
    import_scene& out;
    import_report& report;
    Clip clip;
    std::vector<uint8_t> transparent, two_sided; // per candidate material
    bool any_vertex = false;
    _VXL_VECTOR lo{}, hi{};
    std::vector<std::string> caster_names;
    bool all_cast = false;
    bool lit = false; // a light that shines came from the model

    std::vector<_VXL_KEYVECTOR>& new_keys() {
        out.keys.emplace_back();
        return out.keys.back();
    }

    // Position keys of a node's origin relative to `rest`, sampled at every
    // key of its chain; sets `turned` when the node also turns or scales.
    std::vector<_VXL_KEYVECTOR>* origin_keys(const aiNode* node, const aiVector3D& local,
                                             const _VXL_VECTOR& rest, bool* turned) {
        const std::vector<double> times = chain_key_times(node, clip);
        if (times.empty()) return nullptr;
        const aiMatrix4x4 at_rest = world_at(node, clip, nullptr);
        std::vector<_VXL_KEYVECTOR>& keys = new_keys();
        for (double t : times) {
            const aiMatrix4x4 m = world_at(node, clip, &t);
            const _VXL_VECTOR p = to_world(m * local);
            keys.push_back({key_time(t, options), p.x - rest.x, p.y - rest.y, p.z - rest.z});
            if (turned && linear_part_differs(m, at_rest)) *turned = true;
        }
        return &keys;
    }

    // Rotation and scale keys of a node that turns or grows: its world
    // transform's linear part at each key relative to the one at rest, in
    // the engine's axes, which the stored geometry already carries. The
    // scene is marked to evaluate them.
    void turn_keys(const aiNode* node, _VXL_OBJECT& o) {
        const std::vector<double> times = chain_key_times(node, clip);
        const aiMatrix3x3 to_engine(1, 0, 0, 0, 0, -1, 0, 1, 0);
        aiMatrix3x3 from_engine = to_engine;
        from_engine.Transpose();
        aiMatrix3x3 rest(world_at(node, clip, nullptr));
        if (!(std::fabs(rest.Determinant()) > 0)) return;
        rest.Inverse();
        out.quats.emplace_back();
        std::vector<_VXL_KEYQUAT>& turns = out.quats.back();
        std::vector<_VXL_KEYVECTOR>& growth = new_keys();
        bool skewed = false;
        for (double t : times) {
            const aiMatrix3x3 a =
                to_engine * aiMatrix3x3(world_at(node, clip, &t)) * rest * from_engine;
            aiVector3D scale, pos;
            aiQuaternion q;
            aiMatrix4x4(a).Decompose(scale, q, pos);
            const aiMatrix3x3 back(aiMatrix4x4(scale, q, aiVector3D()));
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    skewed = skewed || std::fabs(back[r][c] - a[r][c]) > 1e-3f;
            const int32_t ms = key_time(t, options);
            turns.push_back({ms, q.w, q.x, q.y, q.z});
            growth.push_back({ms, scale.x, scale.y, scale.z});
        }
        o.rot_keys = turns.data();
        o.rot_key_count = int32_t(turns.size());
        o.scale_keys = growth.data();
        o.scale_key_count = int32_t(growth.size());
        out.scene.reserved |= VXL_SCENE_OPTIONS_MARK | VXL_SCENE_TURNING_TRACKS;
        report.turning += 1;
        if (skewed) report.dropped["scaling along turned axes (drawn along the world's)"] += 1;
    }

    void grow_bounds(const _VXL_VECTOR& v) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return;
        if (!any_vertex) lo = hi = v;
        any_vertex = true;
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }

    bool casts(const std::string& node_name) const {
        if (all_cast) return true;
        return std::find(caster_names.begin(), caster_names.end(), node_name) != caster_names.end();
    }

    void add_mesh(const aiNode* node, const aiMesh& mesh, unsigned nth) {
        if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || mesh.mNumFaces == 0) {
            report.dropped["meshes of points or lines"] += 1;
            return;
        }
        if (mesh.mNumVertices > static_cast<unsigned>(VXL_MAX_ELEMENTS) ||
            mesh.mNumFaces > static_cast<unsigned>(VXL_MAX_ELEMENTS)) {
            report.dropped[over_limit] += 1;
            return;
        }
        if (out.objects.size() >= static_cast<size_t>(VXL_MAX_OBJECTS)) {
            report.dropped["objects past 8001"] += 1;
            return;
        }
        if (mesh.HasBones()) report.dropped["skinning (meshes with bones)"] += 1;
        if (mesh.mNumAnimMeshes > 0) report.dropped["morph targets"] += int(mesh.mNumAnimMeshes);
        if (mesh.HasTextureCoords(1)) report.dropped["second UV sets"] += 1;
        if (mesh.HasVertexColors(1)) report.dropped["second vertex colour sets"] += 1;

        const aiMatrix4x4 world = world_at(node, clip, nullptr);
        const aiMatrix3x3 normal_matrix = aiMatrix3x3(world).Inverse().Transpose();
        const bool mirrored = aiMatrix3x3(world).Determinant() < 0;
        const size_t n = mesh.mNumVertices;

        out.vectors.emplace_back(n);
        std::vector<_VXL_VECTOR>& vertices = out.vectors.back();
        std::vector<uint8_t> broken(n, 0); // positions that are not finite
        for (size_t i = 0; i < n; ++i) {
            vertices[i] = to_world(world * mesh.mVertices[i]);
            const _VXL_VECTOR& v = vertices[i];
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
                broken[i] = 1;
                vertices[i] = {0, 0, 0};
                continue;
            }
            grow_bounds(vertices[i]);
        }
        std::vector<_VXL_VECTOR>* normals = nullptr;
        if (mesh.HasNormals()) {
            out.vectors.emplace_back(n);
            normals = &out.vectors.back();
            int bad = 0;
            for (size_t i = 0; i < n; ++i) {
                aiVector3D v = normal_matrix * mesh.mNormals[i];
                const float len = v.Length();
                bad += !std::isfinite(len);
                v = len > 0 && std::isfinite(len) ? v / len : aiVector3D(0, 1, 0);
                (*normals)[i] = to_world(v);
            }
            if (bad > 0) report.dropped["non-finite normals (pointed up instead)"] += bad;
        }
        std::vector<_VXL_TEXTCOORD>* uvs = nullptr;
        if (mesh.HasTextureCoords(0)) {
            out.uvs.emplace_back(n);
            uvs = &out.uvs.back();
            for (size_t i = 0; i < n; ++i)
                (*uvs)[i] = {mesh.mTextureCoords[0][i].x, mesh.mTextureCoords[0][i].y};
        }
        std::vector<_VXL_RGB>* colours = nullptr;
        if (mesh.HasVertexColors(0)) {
            out.colours.emplace_back(n);
            colours = &out.colours.back();
            for (size_t i = 0; i < n; ++i) {
                const aiColor4D& c = mesh.mColors[0][i];
                (*colours)[i] = {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
            }
        }

        std::vector<unsigned> indices;
        indices.reserve(size_t(mesh.mNumFaces) * 3);
        int other = 0, outside = 0, non_finite = 0;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) {
                ++other;
                continue;
            }
            if (face.mIndices[0] >= n || face.mIndices[1] >= n || face.mIndices[2] >= n) {
                ++outside;
                continue;
            }
            if (broken[face.mIndices[0]] || broken[face.mIndices[1]] || broken[face.mIndices[2]]) {
                ++non_finite;
                continue;
            }
            indices.push_back(face.mIndices[0]);
            indices.push_back(face.mIndices[mirrored ? 2 : 1]);
            indices.push_back(face.mIndices[mirrored ? 1 : 2]);
        }
        if (other > 0) report.dropped["points and lines inside meshes"] += other;
        if (outside > 0) report.dropped["faces with vertex indices out of range"] += outside;
        if (non_finite > 0) report.dropped["faces on non-finite vertex positions"] += non_finite;
        if (indices.empty()) {
            if (other > 0 && outside == 0 && non_finite == 0)
                report.dropped["meshes of points or lines"] += 1;
            return;
        }
        // Faces over vertices welded by position alone, for the neighbour
        // search of the shadow volumes.
        std::vector<unsigned> welded(indices.size());
        meshopt_generateShadowIndexBuffer(welded.data(), indices.data(), indices.size(),
                                          vertices.data(), n, sizeof(_VXL_VECTOR),
                                          sizeof(_VXL_VECTOR));
        const size_t face_count = indices.size() / 3;
        out.faces.emplace_back(face_count);
        std::vector<_VXL_FACE>& faces = out.faces.back();
        out.faces.emplace_back(face_count);
        std::vector<_VXL_FACE>& source = out.faces.back();
        for (size_t f = 0; f < face_count; ++f) {
            faces[f] = {int32_t(indices[3 * f]), int32_t(indices[3 * f + 1]),
                        int32_t(indices[3 * f + 2])};
            source[f] = {int32_t(welded[3 * f]), int32_t(welded[3 * f + 1]),
                         int32_t(welded[3 * f + 2])};
        }

        _VXL_OBJECT o{};
        std::string name = node->mName.C_Str();
        if (name.empty()) name = mesh.mName.length ? mesh.mName.C_Str() : "object";
        if (node->mNumMeshes > 1) name += "." + std::to_string(nth);
        o.name.set(name);
        o.visible = 1;
        o.vertex_count = int32_t(n);
        o.face_count = int32_t(face_count);
        o.vertices = vertices.data();
        o.faces = faces.data();
        o.source_faces = source.data();
        if (normals) {
            o.normals = normals->data();
            o.has_normals = 1;
        }
        if (uvs) {
            o.uvs = uvs->data();
            o.has_uvs = 1;
        }
        if (colours) {
            o.vertex_colors = colours->data();
            o.has_colors = 1;
            out.scene.reserved |= VXL_SCENE_OPTIONS_MARK | VXL_SCENE_VERTEX_COLOURS;
        }
        const size_t mat =
            mesh.mMaterialIndex < model.mNumMaterials ? mesh.mMaterialIndex : candidates.size() - 1;
        o.material = int32_t(mat);
        o.backfacecull = two_sided[mat] ? 0 : 1;
        o.passno = transparent[mat] ? 1 : 0; // blended surfaces after the solid ones
        for (int r = 0; r < 4; ++r)
            o.matrix.m[r][r] = 1.0f;
        o.pivot = to_world(world * aiVector3D(0, 0, 0));
        o.receives_shadow = 1;
        o.casts_shadow = casts(node->mName.C_Str()) || casts(name) ? 1 : 0;
        bool turned = false;
        if (auto* keys = origin_keys(node, aiVector3D(0, 0, 0), o.pivot, &turned)) {
            o.pos_keys = keys->data();
            o.pos_key_count = int32_t(keys->size());
        }
        if (turned) turn_keys(node, o);
        out.objects.push_back(o);
        report.faces += o.face_count;
        report.casters += o.casts_shadow ? 1 : 0;
    }

    // Clips that animate different nodes play together on the scene's one
    // timeline (exporters write one clip per animated object); a clip that
    // animates a node an earlier one already does is an alternative, left
    // out unless `--clip` names it, which then comes first.
    bool pick_clips(std::string& error) {
        std::vector<const aiAnimation*> order;
        for (unsigned i = 0; i < model.mNumAnimations; ++i)
            if (model.mAnimations[i]) order.push_back(model.mAnimations[i]);
        if (!options.clip.empty()) {
            const auto named = std::find_if(order.begin(), order.end(), [&](const aiAnimation* a) {
                return options.clip == a->mName.C_Str();
            });
            if (named == order.end()) {
                error = "no animation clip is named \"" + options.clip + "\"";
                if (!order.empty()) {
                    error += "; the clips are:";
                    for (const aiAnimation* a : order)
                        error += std::string(" \"") + a->mName.C_Str() + "\"";
                }
                return false;
            }
            std::rotate(order.begin(), named, named + 1);
        }
        for (const aiAnimation* anim : order) {
            // A clip without a rate is in frames: 3D Studio's 30 a second for
            // a 3DS file, else the importer library's customary 25.
            const double tps = anim->mTicksPerSecond > 0 && std::isfinite(anim->mTicksPerSecond)
                                   ? anim->mTicksPerSecond
                               : source_is_3ds() ? IMPORT_3DS_FRAMES_PER_SECOND
                                                 : 25.0;
            std::vector<std::pair<const aiNode*, const aiNodeAnim*>> mine;
            bool overlaps = false;
            for (unsigned i = 0; i < anim->mNumChannels; ++i) {
                const aiNodeAnim* ch = anim->mChannels[i];
                const aiNode* node = ch ? find_node(model, ch->mNodeName) : nullptr;
                if (!node) continue;
                overlaps = overlaps || clip.channels.count(node) > 0;
                mine.push_back({node, ch});
            }
            if (overlaps) {
                report.dropped["animation clips for nodes another clip animates (--clip NAME "
                               "picks one)"] += 1;
                report.notes.push_back(std::string("animation clip left out: \"") +
                                       anim->mName.C_Str() + "\"");
                continue;
            }
            for (const auto& [node, ch] : mine)
                clip.channels[node] = {ch, tps};
            clip.kept.push_back(anim->mName.C_Str());
            if (anim->mNumMorphMeshChannels > 0 || anim->mNumMeshChannels > 0)
                report.dropped["morph target animation channels"] +=
                    int(anim->mNumMorphMeshChannels + anim->mNumMeshChannels);
        }
        return true;
    }

    // The importer library leaves out the faces of a glTF whose vertex
    // indices lie outside their mesh, without a word: the faces it hands
    // over are counted against those the file declares.
    void count_library_drops() {
        if (source.gltf_triangles < 0 || !gltf_source()) return;
        int64_t received = 0;
        for (unsigned i = 0; i < model.mNumMeshes; ++i)
            if (model.mMeshes[i] && (model.mMeshes[i]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
                received += model.mMeshes[i]->mNumFaces;
        if (received < source.gltf_triangles)
            report.dropped[library_dropped_faces] +=
                int(std::min<int64_t>(source.gltf_triangles - received, INT32_MAX));
    }

    static constexpr const char* over_limit = "meshes over the limit of 500001 vertices or faces";

    // The conversion and the importer library's own steps walk the tree;
    // one deeper than the limit is refused (the declared-size check refuses
    // it for glTF before the library reads it).
    bool depth_within_limit(std::string& error) const {
        std::vector<std::pair<const aiNode*, int>> stack{{model.mRootNode, 1}};
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            if (!node) continue;
            if (depth > IMPORT_MAX_NODE_DEPTH) {
                error = "the node hierarchy is deeper than the limit of " +
                        std::to_string(IMPORT_MAX_NODE_DEPTH) + " levels";
                return false;
            }
            for (unsigned i = 0; i < node->mNumChildren; ++i)
                stack.push_back({node->mChildren[i], depth + 1});
        }
        return true;
    }

    void walk() {
        std::vector<const aiNode*> stack{model.mRootNode};
        std::vector<const aiNode*> order;
        while (!stack.empty()) {
            const aiNode* node = stack.back();
            stack.pop_back();
            if (!node) continue;
            order.push_back(node);
            for (unsigned i = node->mNumChildren; i-- > 0;)
                stack.push_back(node->mChildren[i]);
        }
        for (const aiNode* node : order)
            for (unsigned i = 0; i < node->mNumMeshes; ++i)
                if (node->mMeshes[i] < model.mNumMeshes && model.mMeshes[node->mMeshes[i]])
                    add_mesh(node, *model.mMeshes[node->mMeshes[i]], i);
    }

    // Every material of the model, before the objects pick theirs.
    std::vector<_VXL_MATERIAL> candidates;
    std::vector<std::string> texture_paths;
    std::vector<uint8_t> texture_clamp;

    // How the model's file writes opacity. COLLADA's transparent colour and
    // transparency value multiply to the opacity, but some exporters write
    // the transparency value the other way round (0 for opaque); a file in
    // which a material would be fully transparent is read that way.
    OpacityRule opacity_rule() const {
        if (gltf_source()) return OpacityRule::gltf;
        aiString format;
        if (!model.mMetaData || !model.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format) ||
            lower(format.C_Str()).find("collada") == std::string::npos)
            return OpacityRule::plain;
        for (unsigned i = 0; i < model.mNumMaterials; ++i)
            if (model.mMaterials[i] && material_opacity(*model.mMaterials[i]) <= 0.0f)
                return OpacityRule::collada_inverted;
        return OpacityRule::plain;
    }

    void materials() {
        const OpacityRule rule = opacity_rule();
        if (rule == OpacityRule::collada_inverted)
            report.notes.push_back("transparency values read as 0 = opaque (a material would be "
                                   "fully transparent otherwise)");
        for (unsigned i = 0; i < model.mNumMaterials; ++i) {
            _VXL_MATERIAL m{};
            MaterialInfo info;
            if (model.mMaterials[i])
                convert_material(*model.mMaterials[i], m, info, rule, report);
            else
                set_defaults(m);
            if (m.name.length == 0) m.name.set("material" + std::to_string(i));
            candidates.push_back(m);
            transparent.push_back(info.transparent);
            two_sided.push_back(info.two_sided);
            texture_paths.push_back(info.texture);
            texture_clamp.push_back(info.clamp);
        }
        // Meshes without a (valid) material take a plain grey one.
        _VXL_MATERIAL m{};
        set_defaults(m);
        m.name.set("default");
        m.ambient = m.diffuse = {0.8f, 0.8f, 0.8f};
        candidates.push_back(m);
        transparent.push_back(0);
        two_sided.push_back(0);
        texture_paths.emplace_back();
        texture_clamp.push_back(0);
    }

    // Keeps the materials that objects use, in the model's order, and
    // writes their textures.
    bool finish_materials(std::string& error) {
        std::vector<int32_t> remap(candidates.size(), -1);
        for (const _VXL_OBJECT& o : out.objects)
            remap[size_t(o.material)] = 0;
        TextureWriter textures{model, options, report, {}, {}, {}, {}};
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (remap[i] < 0) continue;
            if (out.materials.size() >= static_cast<size_t>(VXL_MAX_MATERIALS)) {
                report.dropped["materials past 5001"] += 1;
                remap[i] = 0;
                continue;
            }
            _VXL_MATERIAL m = candidates[i];
            if (!texture_paths[i].empty()) {
                const std::string file = textures.texture(texture_paths[i]);
                if (!textures.error.empty()) {
                    error = textures.error;
                    return false;
                }
                if (!file.empty()) {
                    m.texturename.set(file);
                    m.textured = 1;
                    m.texturewrap = texture_clamp[i] ? 1 : 0;
                }
            }
            remap[i] = int32_t(out.materials.size());
            out.materials.push_back(m);
        }
        if (!textures.commit()) {
            error = textures.error;
            return false;
        }
        for (_VXL_OBJECT& o : out.objects)
            o.material = remap[size_t(o.material)];
        report.textures = int(report.texture_files.size());
        return true;
    }

    // Colours keep their hue but no component above 1.
    static _VXL_RGB light_colour(const aiColor3D& c) {
        _VXL_RGB v{std::isfinite(c.r) ? std::max(c.r, 0.0f) : 0.0f,
                   std::isfinite(c.g) ? std::max(c.g, 0.0f) : 0.0f,
                   std::isfinite(c.b) ? std::max(c.b, 0.0f) : 0.0f};
        const float top = std::max({v.r, v.g, v.b});
        if (top > 1) v = {v.r / top, v.g / top, v.b / top};
        return v;
    }

    _VXL_VECTOR scene_centre() const {
        return {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    }
    float scene_radius() const {
        const float r =
            0.5f * std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) +
                             (hi.z - lo.z) * (hi.z - lo.z));
        return r > 0 && std::isfinite(r) ? r : 1.0f;
    }

    // The engine lights every light as a point light. A directional light
    // becomes one far out against its direction (a hundred scene radii: its
    // rays then cross the scene within a degree of parallel); an ambient
    // light becomes a slot with only an ambient colour, which the scene's
    // ambient is made of.
    void lights() {
        int kept = 0, shining = 0;
        for (unsigned i = 0; i < model.mNumLights; ++i) {
            const aiLight* src = model.mLights[i];
            if (!src) continue;
            if (src->mType != aiLightSource_POINT && src->mType != aiLightSource_SPOT &&
                src->mType != aiLightSource_DIRECTIONAL && src->mType != aiLightSource_AMBIENT) {
                report.dropped["area and other lights"] += 1;
                continue;
            }
            if (kept == VXL_LIGHT_COUNT) {
                report.dropped["lights past 8"] += 1;
                continue;
            }
            if (src->mType == aiLightSource_SPOT) report.dropped["spot light cones"] += 1;
            _VXL_LIGHT& l = out.scene.lights[kept++];
            l.name.set(src->mName.C_Str());
            l.enabled = 1;
            const aiNode* node = find_node(model, src->mName);
            const aiMatrix4x4 world = node ? world_at(node, clip, nullptr) : aiMatrix4x4();
            if (src->mType == aiLightSource_AMBIENT) {
                // The readers keep an ambient light's colour in any of the three.
                const aiColor3D& c =
                    !src->mColorAmbient.IsBlack() ? src->mColorAmbient : src->mColorDiffuse;
                l.ambient = light_colour(c);
                l.pos = scene_centre();
                continue;
            }
            ++shining;
            l.diffuse = light_colour(src->mColorDiffuse);
            l.specular = light_colour(src->mColorSpecular);
            // Point, spot and directional lights have no ambient term in
            // the formats the importer reads; its readers copy the light's
            // colour into the ambient one, which would wash the scene out.
            // An ambient colour of its own is kept.
            if (!(src->mColorAmbient == src->mColorDiffuse))
                l.ambient = light_colour(src->mColorAmbient);
            if (src->mType == aiLightSource_DIRECTIONAL) {
                aiVector3D d = aiMatrix3x3(world) * src->mDirection;
                const float len = d.Length();
                d = len > 0 && std::isfinite(len) ? d / len : aiVector3D(0, -1, 0);
                const _VXL_VECTOR w = to_world(d), c = scene_centre();
                const float far = 100.0f * scene_radius();
                l.pos = {c.x - w.x * far, c.y - w.y * far, c.z - w.z * far};
                continue;
            }
            l.pos = to_world(world * src->mPosition);
            if (node) {
                if (auto* keys = origin_keys(node, src->mPosition, {0, 0, 0}, nullptr)) {
                    l.pos_keys = keys->data();
                    l.pos_key_count = int32_t(keys->size());
                }
            }
        }
        report.lights = kept;
        lit = shining > 0;
    }

    // A model without a light that shines gets a key light: above the
    // camera's first place and to its left, at the camera's distance from
    // the scene's centre, white, so the model shows its own colours.
    void key_light() {
        if (lit || !options.default_light) return;
        int slot = 0;
        while (slot < VXL_LIGHT_COUNT && out.scene.lights[slot].enabled)
            ++slot;
        if (slot == VXL_LIGHT_COUNT) return;
        const _VXL_SCENE& s = out.scene;
        const _VXL_KEYVECTOR& e = s.camera_pos_keys[0];
        const _VXL_KEYVECTOR& t = s.camera_target_keys[0];
        const _VXL_VECTOR c = scene_centre();
        aiVector3D forward(t.x - e.x, t.y - e.y, t.z - e.z);
        float distance = aiVector3D(c.x - e.x, c.y - e.y, c.z - e.z).Length();
        if (!(distance > 0) || !std::isfinite(distance)) distance = 2 * scene_radius();
        if (!(forward.Length() > 0)) forward = aiVector3D(0, 1, 0);
        forward.Normalize();
        aiVector3D right = forward ^ aiVector3D(0, 0, 1);
        if (!(right.Length() > 1e-3f)) right = aiVector3D(1, 0, 0);
        right.Normalize();
        const aiVector3D up = right ^ forward;
        const aiVector3D at = aiVector3D(e.x, e.y, e.z) + (up * 0.8f - right * 0.6f) * distance;
        _VXL_LIGHT& l = out.scene.lights[slot];
        l.name.set("key light");
        l.enabled = 1;
        l.pos = {at.x, at.y, at.z};
        l.diffuse = {1, 1, 1};
        l.specular = {0.5f, 0.5f, 0.5f};
        report.lights += 1;
        report.added.push_back(
            "a key light (the model has none; --no-default-light leaves it out)");
    }

    bool source_is_3ds() const {
        aiString format;
        return model.mMetaData && model.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format) &&
               std::string_view(format.C_Str()).find("3DS") != std::string_view::npos;
    }

    bool gltf_source() const {
        aiString format;
        return model.mMetaData && model.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format) &&
               std::string_view(format.C_Str()).rfind("glTF", 0) == 0;
    }

    // The engine's vertical field of view for a horizontal one: the
    // modelling programs keep a camera's horizontal angle whatever the
    // picture's shape, and the engine draws at 4:3.
    static double vertical_fov(double horizontal) {
        return 2.0 * std::atan(std::tan(horizontal / 2.0) / engine_aspect);
    }

    // The camera's lens in the engine's terms (vertical angle, radians);
    // 0 when the importer library could not read it.
    double lens(const aiCamera& cam) const {
        const double aspect = cam.mAspect > 0 ? cam.mAspect : engine_aspect;
        // glTF's angle is the vertical one, which its reader hands over
        // times the aspect; the other readers give the whole horizontal
        // angle.
        const double fov =
            gltf_source() ? cam.mHorizontalFOV / aspect : vertical_fov(cam.mHorizontalFOV);
        // Below a degree is a lens the reader did not find (its default in
        // degrees read as radians).
        return std::isfinite(fov) && fov > pi / 180.0 && fov < pi ? fov : 0.0;
    }

    // The 3DS file's own record of the camera, where the import has it and
    // it stands in the world (not below another node).
    const import_3ds_camera* camera_3ds(const aiCamera& cam) const {
        for (const import_3ds_camera& c : source.cameras_3ds)
            if (c.name == cam.mName.C_Str()) return c.parented ? nullptr : &c;
        return nullptr;
    }

    void camera() {
        _VXL_SCENE& s = out.scene;
        const _VXL_VECTOR centre = scene_centre();
        const float radius = scene_radius();
        auto& eye = new_keys();
        auto& target = new_keys();
        const aiCamera* cam = model.mNumCameras > 0 ? model.mCameras[0] : nullptr;
        if (model.mNumCameras > 1)
            report.dropped["cameras past the first"] += int(model.mNumCameras - 1);
        if (!cam) {
            // A view of the whole scene from the front and a little above.
            s.camerafov = float(60.0 * pi / 180.0);
            s.cameranear = radius * 0.01f;
            s.camerafar = radius * 20.0f;
            eye.push_back({0, centre.x, centre.y - 2.2f * radius, centre.z + 0.8f * radius});
            target.push_back({0, centre.x, centre.y, centre.z});
            report.camera = "none in the model: a view of the whole scene";
        } else {
            const import_3ds_camera* own = camera_3ds(*cam);
            double fov = lens(*cam);
            if (own) {
                const float rest = own->fov;
                float first = rest;
                import_3ds_track_at(own->fov_track, 0, 1, &rest, &first);
                fov = vertical_fov(std::clamp(double(first), 0.1, 179.0) * pi / 180.0);
                for (const import_3ds_key& k : own->fov_track)
                    if (std::fabs(k.v[0] - first) > 0.01f) {
                        report.dropped["camera zoom (the first key's field of view kept)"] += 1;
                        break;
                    }
            }
            if (fov == 0.0) {
                report.dropped["camera lens the importer could not read (60 degrees used)"] += 1;
                fov = 60.0 * pi / 180.0;
            }
            if (cam->mOrthographicWidth > 0) report.dropped["orthographic projection"] += 1;
            s.camerafov = float(fov);
            s.cameranear = cam->mClipPlaneNear > 0 && std::isfinite(cam->mClipPlaneNear)
                               ? cam->mClipPlaneNear
                               : 0.1f;
            s.camerafar = cam->mClipPlaneFar > s.cameranear && std::isfinite(cam->mClipPlaneFar)
                              ? cam->mClipPlaneFar
                              : std::max(1000.0f, s.cameranear * 10000.0f);
            bool rolled = false;
            // The target lies one scene radius ahead, so both tracks stay in
            // the same range of numbers.
            const auto add = [&](const _VXL_VECTOR& e, aiVector3D d, int32_t time) {
                const float len = d.Length();
                d = len > 0 && std::isfinite(len) ? d / len : aiVector3D(0, 1, 0);
                eye.push_back({time, e.x, e.y, e.z});
                target.push_back(
                    {time, e.x + d.x * radius, e.y + d.y * radius, e.z + d.z * radius});
            };
            if (own) {
                // The file's own tracks, in its coordinates, which the root
                // node takes into the model's.
                const aiMatrix4x4& root = model.mRootNode->mTransformation;
                std::set<int32_t> frames{0};
                for (const auto* track : {&own->position_track, &own->target_track})
                    for (const import_3ds_key& k : *track)
                        frames.insert(k.frame);
                for (const int32_t frame : frames) {
                    float e[3], t[3];
                    import_3ds_track_at(own->position_track, frame, 3, own->position, e);
                    import_3ds_track_at(own->target_track, frame, 3, own->target, t);
                    const _VXL_VECTOR we = to_world(root * aiVector3D(e[0], e[1], e[2]));
                    const _VXL_VECTOR wt = to_world(root * aiVector3D(t[0], t[1], t[2]));
                    add(we, aiVector3D(wt.x - we.x, wt.y - we.y, wt.z - we.z),
                        key_time(frame / IMPORT_3DS_FRAMES_PER_SECOND, options));
                }
                rolled = std::fabs(own->roll) > 1.0f;
                for (const import_3ds_key& k : own->roll_track)
                    rolled = rolled || std::fabs(k.v[0]) > 1.0f;
            } else {
                const aiNode* node = find_node(model, cam->mName);
                // The glTF and 3DS readers copy the camera node's
                // translation into the camera's own position as well; the
                // node alone places it then.
                aiVector3D position = cam->mPosition;
                if (gltf_source() ||
                    (node && (aiVector3D(node->mTransformation.a4, node->mTransformation.b4,
                                         node->mTransformation.c4) -
                              position)
                                     .Length() <= 1e-4f * (1.0f + position.Length())))
                    position = aiVector3D();
                aiVector3D up = cam->mUp;
                if (!(up.Length() > 0)) up = aiVector3D(0, 1, 0);
                aiVector3D look = cam->mLookAt;
                if (!(look.Length() > 0)) look = aiVector3D(0, 0, -1);
                look.Normalize();
                const auto place = [&](const aiMatrix4x4& m, int32_t time) {
                    const _VXL_VECTOR w = to_world(aiMatrix3x3(m) * look);
                    // The engine's camera keeps Z up: an up direction that
                    // leaves the plane of the view direction and Z is a roll.
                    aiVector3D u = aiMatrix3x3(m) * up;
                    const _VXL_VECTOR uw = to_world(u.Length() > 0 ? u.Normalize() : u);
                    aiVector3D side(w.y, -w.x, 0); // view direction x Z
                    if (side.Length() > 1e-3f) {
                        side.Normalize();
                        rolled = rolled || std::fabs(uw.x * side.x + uw.y * side.y) > 0.02f;
                    }
                    add(to_world(m * position), aiVector3D(w.x, w.y, w.z), time);
                };
                const std::vector<double> times =
                    node ? chain_key_times(node, clip) : std::vector<double>{};
                if (times.empty()) {
                    place(node ? world_at(node, clip, nullptr) : aiMatrix4x4(), 0);
                } else {
                    for (double t : times)
                        place(world_at(node, clip, &t), key_time(t, options));
                }
            }
            if (rolled) report.dropped["camera roll (the engine's camera keeps Z up)"] += 1;
            char text[120];
            std::snprintf(text, sizeof text,
                          " (field of view %.1f degrees, near %g, far %g, %zu keys)",
                          fov * 180.0 / pi, double(s.cameranear), double(s.camerafar), eye.size());
            report.camera = "\"" + std::string(cam->mName.C_Str()) + "\"" + text;
        }
        s.camera_pos_keys = eye.data();
        s.camera_pos_count = int32_t(eye.size());
        s.camera_target_keys = target.data();
        s.camera_target_count = int32_t(target.size());
    }

    bool run(std::string& error) {
        if (!model.mRootNode) {
            error = "the model has no node hierarchy";
            return false;
        }
        if (!pick_clips(error)) return false;

        if (options.casters == "all") {
            all_cast = true;
        } else if (options.casters != "none") {
            std::stringstream list(options.casters);
            for (std::string name; std::getline(list, name, ',');)
                if (!name.empty()) caster_names.push_back(name);
        }

        if (!depth_within_limit(error)) return false;
        count_library_drops();
        materials();
        walk();
        if (out.objects.empty()) {
            error = report.dropped.count(over_limit)
                        ? "nothing to import: every mesh is over the limit of 500001 vertices "
                          "or faces per object"
                        : "nothing to import: the model holds no triangles";
            for (const auto& [what, count] : report.dropped)
                error += "; dropped: " + what + ": " + std::to_string(count);
            return false;
        }
        if (!finish_materials(error)) return false;
        for (const std::string& name : caster_names) {
            bool found = false;
            for (const _VXL_OBJECT& o : out.objects)
                found = found || o.name.view() == name ||
                        o.name.view().substr(0, o.name.view().rfind('.')) == name;
            if (!found) report.notes.push_back("--casters: no object is named " + name);
        }
        lights();
        camera();
        key_light();

        _VXL_SCENE& s = out.scene;
        s.material_count = int32_t(out.materials.size());
        s.materials = out.materials.data();
        s.object_count = int32_t(out.objects.size());
        s.objects = out.objects.data();
        s.view_distance = s.camerafar;
        s.shadow_dim = 0.35f;
        report.objects = s.object_count;
        report.materials = s.material_count;
        int32_t last = 0;
        for (const auto& track : out.keys)
            for (const _VXL_KEYVECTOR& k : track)
                last = std::max(last, k.time);
        for (const auto& track : out.quats)
            for (const _VXL_KEYQUAT& k : track)
                last = std::max(last, k.time);
        if (last > 0) report.animation_ms = last;
        report.clips = clip.kept;
        return true;
    }
};

} // namespace

unsigned import_read_flags() {
    return aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
           aiProcess_SortByPType | aiProcess_FlipUVs | aiProcess_ValidateDataStructure;
}

import_source import_read_source(const void* data, size_t size) {
    import_source source;
    source.cameras_3ds = import_read_3ds_cameras(data, size);
    source.gltf_triangles = import_gltf_declared_triangles(data, size);
    return source;
}

bool import_convert(const aiScene& model, const import_options& options, import_scene& out,
                    import_report& report, std::string& error, const import_source& source) {
    Converter c{model, options, source, out, report};
    return c.run(error);
}

// The importer library checks its own invariants while it reads, and on a
// damaged model a failed check ends the process. The library calls this
// function through its dynamic symbol table, so the definition here takes
// its place (the link exports it): it throws, the importer's catch around
// every read turns that into an ordinary import error, and the tool reports
// a damaged file instead of dying.
namespace Assimp {
void aiAssertViolation(const char* expression, const char* file, int line) {
    throw std::runtime_error(std::string("the model is damaged: the importer's check \"") +
                             expression + "\" failed (" + file + ":" + std::to_string(line) + ")");
}
} // namespace Assimp

bool import_from_memory(const void* data, size_t size, const char* hint,
                        const import_options& options, import_scene& out, import_report& report,
                        std::string& error) {
    error = import_check_declared(data, size, hint ? hint : "", {});
    if (!error.empty()) return false;
    Assimp::Importer importer;
    const import_source source = import_read_source(data, size);
    const aiScene* model = importer.ReadFileFromMemory(data, size, import_read_flags(), hint);
    if (!model) {
        error = library_error(importer.GetErrorString(), source);
        return false;
    }
    return import_convert(*model, options, out, report, error, source);
}

std::string import_report_text(const import_report& r) {
    std::string t;
    t += "objects: " + std::to_string(r.objects) + " (" + std::to_string(r.casters) +
         " casting shadows)\n";
    t += "faces: " + std::to_string(r.faces) + "\n";
    t += "materials: " + std::to_string(r.materials) + "\n";
    t += "textures: " + std::to_string(r.textures) + "\n";
    t += "lights: " + std::to_string(r.lights) + "\n";
    t += "camera: " + r.camera + "\n";
    if (r.animation_ms > 0) {
        std::string clips;
        for (const std::string& name : r.clips)
            clips += (clips.empty() ? " (clips: \"" : ", \"") + name + "\"";
        t += "animation: " + std::to_string(r.animation_ms) + " ms" + clips +
             (clips.empty() ? "" : ")") + "\n";
        if (r.turning > 0) t += "turning or growing objects: " + std::to_string(r.turning) + "\n";
        // The scene operator's key that plays the whole animation once
        // across its part (project time 0 to 1000, scene time in ms).
        t += "scene key: key 0 1000 linear 0 " + std::to_string(r.animation_ms / 2) + " " +
             std::to_string(r.animation_ms) + "\n";
    }
    if (r.dropped.empty()) {
        t += "dropped: nothing\n";
    } else {
        for (const auto& [what, count] : r.dropped)
            t += "dropped: " + what + ": " + std::to_string(count) + "\n";
    }
    for (const std::string& what : r.added)
        t += "added: " + what + "\n";
    for (const std::string& note : r.notes)
        t += "note: " + note + "\n";
    return t;
}

// ---------------------------------------------------------------------------
// The command.

namespace {

const char* import_help =
    "usage: vantry-tool import MODEL OUT.vxl [options]\n\n"
    "Reads a model (glTF 2.0 .gltf/.glb, OBJ with MTL, FBX, COLLADA .dae, 3DS, PLY,\n"
    "STL) and writes it as a scene file: meshes with normals, the first UV set and\n"
    "vertex colours, materials with their diffuse textures, node transforms baked\n"
    "into the objects, node movement, turns and growth as position, rotation and\n"
    "scale keys (milliseconds), the first camera and up to 8 lights (point, spot,\n"
    "directional and ambient). The model's Y-up axes become the engine's Z-up ones.\n"
    "Textures are copied (JPEG, PNG, TGA, BMP, DDS) or converted to PNG. Only files\n"
    "below the model's folder are read (textures, glTF buffers, material files): one\n"
    "that its name or a link leads out of is refused and reported. A report of what\n"
    "was imported and what was dropped ends the run.\n"
    "Options:\n"
    "  --casters all|none|NAME,...  objects that cast stencil shadows (default all);\n"
    "                               every object receives them\n"
    "  --textures DIR  where texture files go (default: the \"textures\" folder beside\n"
    "                  OUT's \"data\" folder when OUT is in one, else a \"textures\"\n"
    "                  folder beside OUT)\n"
    "  --time-scale F  key times are the model's milliseconds times F (default 1)\n"
    "  --clip NAME     the animation clip that plays where clips animate the same\n"
    "                  nodes (clips of different nodes always play together)\n"
    "  --no-default-light  no key light for a model without lights\n"
    "  --time-limit S  the importer library runs at most S seconds (default 120)\n"
    "  --memory-limit MB  and takes at most MB megabytes (default 4096; less where\n"
    "                  the limit the tool runs under, ulimit -v, leaves less)\n"
    "Exit codes: 0 done, 1 failure, 2 wrong usage (an OUT that is one of the files\n"
    "read included).\n";

// Internal exit code of the import's child process: it ran out of memory.
constexpr int EXIT_OUT_OF_MEMORY = 3;

int usage_error(const std::string& text) {
    std::fprintf(stderr, "vantry-tool: import: %s\n", text.c_str());
    std::fprintf(stderr, "usage: vantry-tool import MODEL OUT.vxl [--casters all|none|NAME,...] "
                         "[--textures DIR] [--time-scale F] [--clip NAME] [--no-default-light] "
                         "[--time-limit S] [--memory-limit MB]\n");
    return EXIT_USAGE;
}

// ---------------------------------------------------------------------------
// The importer library's files. It opens the model (the file the command
// names, wherever that lies) and the files the model names beside itself
// (glTF buffers, OBJ material files) through this: those only from below
// the model's folder, through its descriptor (import_folder). What it
// refuses is kept for the report.

// A file opened for the library.
class FileStream : public Assimp::IOStream {
  public:
    explicit FileStream(std::FILE* f) : file(f) {}
    ~FileStream() override { std::fclose(file); }
    size_t Read(void* buffer, size_t size, size_t count) override {
        return size == 0 ? 0 : std::fread(buffer, size, count, file);
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        const int whence = origin == aiOrigin_SET   ? SEEK_SET
                           : origin == aiOrigin_CUR ? SEEK_CUR
                                                    : SEEK_END;
        // A step back comes as a size_t that wrapped, as the library's own
        // streams take it.
        return fseeko(file, static_cast<off_t>(offset), whence) == 0 ? aiReturn_SUCCESS
                                                                     : aiReturn_FAILURE;
    }
    size_t Tell() const override {
        const off_t at = ftello(file);
        return at < 0 ? 0 : size_t(at);
    }
    size_t FileSize() const override {
        struct stat st;
        return fstat(fileno(file), &st) == 0 ? size_t(st.st_size) : 0;
    }
    void Flush() override {}

  private:
    std::FILE* file;
};

class FolderFiles : public Assimp::IOSystem {
  public:
    FolderFiles(const import_folder& f, std::string model_path)
        : folder(f), model(std::move(model_path)) {}

    // A file refused: its name as the library built it, and why.
    struct Refusal {
        std::string name, why;
        import_open_result result;
    };
    std::vector<Refusal> refused;

    bool Exists(const char* name) const override {
        struct stat st;
        if (model == name) return stat(model.c_str(), &st) == 0;
        int fd = -1;
        std::string why;
        if (folder.open(name, fd, why) != import_open_result::opened) return false;
        ::close(fd);
        return true;
    }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* name, const char* mode) override {
        if (std::strpbrk(mode, "wa+")) return nullptr; // the library only reads
        if (model == name) {
            std::FILE* f = sys_open_read(model, nullptr);
            return f ? new FileStream(f) : nullptr;
        }
        int fd = -1;
        std::string why;
        const import_open_result result = folder.open(name, fd, why);
        if (result == import_open_result::opened) {
            if (std::FILE* f = fdopen(fd, "rb")) return new FileStream(f);
            ::close(fd);
            return nullptr;
        }
        // The library may try a file more than once: each is reported once.
        const bool known = std::any_of(refused.begin(), refused.end(),
                                       [&](const Refusal& r) { return r.name == name; });
        if (result != import_open_result::missing && !known) refused.push_back({name, why, result});
        return nullptr;
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

    // The refusals as a remark: each file and why.
    std::string refusals_text() const {
        std::string text;
        for (const Refusal& r : refused)
            text += (text.empty() ? "" : "; ") + sys_escape(r.name) + " (" + r.why + ")";
        return text;
    }

  private:
    const import_folder& folder;
    const std::string model;
};

// The model names the scene file the import writes as one of its own
// files (a buffer, its material file, a texture): nothing is written.
int output_named(const std::string& model_arg, const std::string& out_arg) {
    std::fprintf(stderr,
                 "vantry-tool: import: %s names the output %s as one of its files; nothing is "
                 "written\n",
                 sys_escape(model_arg).c_str(), sys_escape(out_arg).c_str());
    return EXIT_USAGE;
}

// The import itself, as the child process runs it: read, convert, write.
// `model_path` is absolute; the model's folder is options.folder.
int import_run(const std::string& model_path, const std::string& model_arg,
               const std::string& out_arg, const fs::path& out_path,
               const import_options& options) {
    std::string bytes;
    if (LoadError error; !sys_read_file(model_path, bytes, &error)) {
        std::fprintf(stderr, "vantry-tool: import: cannot read %s: %s\n",
                     sys_escape(model_arg).c_str(), sys_open_failure(error).c_str());
        return EXIT_FAILED;
    }
    const std::string declared = import_check_declared(
        bytes.data(), bytes.size(), lower(fs::path(model_path).extension().string()).substr(1),
        options.folder);
    if (options.folder->output_named()) return output_named(model_arg, out_arg);
    if (!declared.empty()) {
        std::fprintf(stderr, "vantry-tool: import: cannot read %s: %s\n", model_arg.c_str(),
                     declared.c_str());
        return EXIT_FAILED;
    }
    const import_source source = import_read_source(bytes.data(), bytes.size());
    bytes = {};
    Assimp::Importer importer;
    auto* files = new FolderFiles(*options.folder, model_path);
    importer.SetIOHandler(files); // the importer owns it
    const aiScene* model = importer.ReadFile(model_path, import_read_flags());
    if (options.folder->output_named()) return output_named(model_arg, out_arg);
    if (!model) {
        const std::string why = library_error(importer.GetErrorString(), source);
        if (why.find("bad_alloc") != std::string::npos) return EXIT_OUT_OF_MEMORY;
        const std::string refusals = files->refusals_text();
        std::fprintf(
            stderr, "vantry-tool: import: cannot read %s: %s%s\n", model_arg.c_str(), why.c_str(),
            refusals.empty() ? "" : ("; files it names that were not read: " + refusals).c_str());
        return EXIT_FAILED;
    }
    import_scene scene;
    import_report report;
    for (const FolderFiles::Refusal& r : files->refused) {
        report.dropped[r.result == import_open_result::outside
                           ? "files outside the model's folder"
                           : "files the model names that cannot be read"] += 1;
        report.notes.push_back("not read: " + sys_escape(r.name) + " (" + r.why + ")");
    }
    std::string error;
    if (!import_convert(*model, options, scene, report, error, source)) {
        if (options.folder->output_named()) return output_named(model_arg, out_arg);
        std::fprintf(stderr, "vantry-tool: import: %s: %s\n", model_arg.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    scene.scene.name.set(fs::path(model_path).stem().string());
    const std::vector<std::byte> out = vxl_write_scene(scene.scene);
    if (!sys_write_file(out_path.string(), out.data(), out.size(), nullptr)) {
        std::fprintf(stderr, "vantry-tool: import: cannot write %s: %s\n",
                     out_path.string().c_str(), std::strerror(errno));
        return EXIT_FAILED;
    }
    std::printf("imported %s into %s\n%s", model_arg.c_str(), out_arg.c_str(),
                import_report_text(report).c_str());
    if (report.textures > 0) std::printf("texture folder: %s\n", options.texture_folder.c_str());
    return std::ferror(stdout) ? EXIT_FAILED : EXIT_DONE;
}

// ---------------------------------------------------------------------------
// The child process.

// The importer library walks node trees by recursion: its thread's stack
// holds every tree up to the depth limit many times over (a tree of 1000
// levels takes under 2 MB in each format the library reads with one).
constexpr size_t IMPORT_STACK_BYTES = size_t(64) << 20;

constexpr uint64_t MB = uint64_t(1) << 20;

struct ImportJob {
    std::function<int()> run;
    int code = EXIT_FAILED;
};

void* import_thread(void* arg) {
    auto* job = static_cast<ImportJob*>(arg);
    try {
        job->code = job->run();
    } catch (const std::bad_alloc&) {
        job->code = EXIT_OUT_OF_MEMORY;
    }
    return nullptr;
}

// The address space the importer's process may take: what the tool holds
// when the import starts, the importer thread's stack and --memory-limit;
// less where the limit the tool itself runs under (ulimit -v) is lower,
// and then the messages name that limit, not --memory-limit.
struct AddressSpace {
    uint64_t held = 0;       // mapped when the import starts
    uint64_t tool_limit = 0; // the limit the tool runs under (0: none)
    bool tool_limit_lower = false;

    // What the importer may take beside what is held and its stack.
    uint64_t room(const import_options& options) const {
        if (!tool_limit_lower) return options.limits.memory_mb * MB;
        return tool_limit > held + IMPORT_STACK_BYTES ? tool_limit - held - IMPORT_STACK_BYTES : 0;
    }
};

// The address space the process has mapped now, in bytes (0 when unknown).
uint64_t mapped_bytes() {
    std::ifstream f("/proc/self/statm");
    uint64_t pages = 0;
    f >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Sets the child's limit (not in sanitized builds: the sanitizers reserve
// far more address space than they use, and take care of memory there).
AddressSpace limit_address_space(const import_options& options) {
    AddressSpace space;
    space.held = mapped_bytes();
    rlimit current{};
    if (getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_cur != RLIM_INFINITY)
        space.tool_limit = current.rlim_cur;
    const uint64_t wanted = space.held + IMPORT_STACK_BYTES + options.limits.memory_mb * MB;
    space.tool_limit_lower = space.tool_limit != 0 && space.tool_limit < wanted;
#if !VANTRY_IMPORT_SANITIZED
    if (!space.tool_limit_lower) {
        rlimit memory{};
        memory.rlim_cur = memory.rlim_max = rlim_t(wanted);
        setrlimit(RLIMIT_AS, &memory);
    }
    // The thread allocates from the process's one arena: an arena of its
    // own would reserve 64 MB of address space at its first allocation,
    // counted against the limit as if the importer had used it.
    mallopt(M_ARENA_MAX, 1);
#endif
    return space;
}

std::string whole_mb(uint64_t bytes) {
    return std::to_string((bytes + MB / 2) / MB) + " MB";
}

std::string memory_message(const import_options& options, const AddressSpace& space) {
    if (!space.tool_limit_lower)
        return "the importer needed more than the memory limit of " +
               std::to_string(options.limits.memory_mb) + " MB (--memory-limit)";
    return "the importer needed more than the " + whole_mb(space.room(options)) +
           " that the address-space limit the tool runs under (" + whole_mb(space.tool_limit) +
           ", ulimit -v) leaves it beside the tool's " + whole_mb(space.held) + " and its " +
           whole_mb(IMPORT_STACK_BYTES) + " stack";
}

// Why the importer's thread did not start (pthread_create's `code`).
std::string start_failure(int code, const AddressSpace& space) {
    if (space.tool_limit_lower && space.tool_limit < space.held + IMPORT_STACK_BYTES + 16 * MB)
        return "the address-space limit the tool runs under (" + whole_mb(space.tool_limit) +
               ", ulimit -v) has no room for the importer's " + whole_mb(IMPORT_STACK_BYTES) +
               " stack beside the tool's " + whole_mb(space.held) + "; allow at least " +
               whole_mb(space.held + IMPORT_STACK_BYTES + 64 * MB);
    return std::strerror(code);
}

// Runs `run` in a child process under the limits: its exit code, or a
// message and EXIT_FAILED when a limit ends it or it dies.
int run_bounded(const std::function<int()>& run, const std::string& model_arg,
                const import_options& options) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "vantry-tool: import: cannot start the importer: %s\n",
                     std::strerror(errno));
        return EXIT_FAILED;
    }
    if (child == 0) {
        // The import ends with the tool: a tool killed while the importer
        // reads writes nothing afterwards.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(EXIT_FAILED);
        signal(SIGALRM, SIG_DFL);
        itimerval timer{};
        const double seconds = options.limits.seconds;
        timer.it_value.tv_sec = time_t(seconds);
        timer.it_value.tv_usec = suseconds_t((seconds - std::floor(seconds)) * 1e6);
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
        const AddressSpace space = limit_address_space(options);
        ImportJob job{run};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, IMPORT_STACK_BYTES);
        pthread_t thread;
        setitimer(ITIMER_REAL, &timer, nullptr);
        if (const int code = pthread_create(&thread, &attr, import_thread, &job); code != 0) {
            std::fprintf(stderr, "vantry-tool: import: cannot start the importer: %s\n",
                         start_failure(code, space).c_str());
            std::fflush(stderr);
            _exit(EXIT_FAILED);
        }
        pthread_join(thread, nullptr);
        if (job.code == EXIT_OUT_OF_MEMORY) {
            std::fprintf(stderr, "vantry-tool: import: %s: %s\n", model_arg.c_str(),
                         memory_message(options, space).c_str());
            job.code = EXIT_FAILED;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(job.code);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            std::fprintf(stderr, "vantry-tool: import: lost the importer: %s\n",
                         std::strerror(errno));
            return EXIT_FAILED;
        }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    const int sig = WTERMSIG(status);
    if (sig == SIGALRM || sig == SIGXCPU) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", options.limits.seconds);
        std::fprintf(stderr,
                     "vantry-tool: import: %s: the importer took longer than the time limit of "
                     "%s s (--time-limit)\n",
                     model_arg.c_str(), limit);
    } else {
        std::fprintf(stderr,
                     "vantry-tool: import: %s: the importer crashed reading the model (%s); the "
                     "file is damaged or beyond what it can read\n",
                     model_arg.c_str(), strsignal(sig));
    }
    return EXIT_FAILED;
}

} // namespace

int import_command(int argc, char** argv) {
    std::vector<std::string> args;
    import_options options;
    std::string textures;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(import_help, stdout);
            return EXIT_DONE;
        }
        if (a == "--no-default-light") {
            options.default_light = false;
            continue;
        }
        if (a.rfind("--", 0) != 0 || a.size() <= 2) {
            args.push_back(a);
            continue;
        }
        std::string key = a, value;
        bool has_value = false;
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            key = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        if (key != "--casters" && key != "--textures" && key != "--time-scale" &&
            key != "--time-limit" && key != "--memory-limit" && key != "--clip")
            return usage_error("unknown option " + a);
        if (!has_value) {
            if (i + 1 >= argc) return usage_error(key + " needs a value");
            value = argv[++i];
        }
        if (value.empty()) return usage_error(key + " needs a value");
        if (key == "--casters") {
            options.casters = value;
        } else if (key == "--textures") {
            textures = value;
        } else if (key == "--time-scale") {
            char* end = nullptr;
            options.time_scale = std::strtod(value.c_str(), &end);
            if (*end || !(options.time_scale > 0) || !std::isfinite(options.time_scale))
                return usage_error("--time-scale takes a number above 0, not " + value);
        } else if (key == "--clip") {
            options.clip = value;
        } else if (key == "--time-limit") {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            if (*end || !(seconds > 0) || seconds > 86400)
                return usage_error("--time-limit takes seconds above 0 up to 86400, not " + value);
            options.limits.seconds = seconds;
        } else {
            char* end = nullptr;
            const unsigned long long mb = std::strtoull(value.c_str(), &end, 10);
            if (*end || value[0] == '-' || mb < 16 || mb > (uint64_t(1) << 24))
                return usage_error("--memory-limit takes megabytes from 16 up to 16777216, not " +
                                   value);
            options.limits.memory_mb = mb;
        }
    }
    if (args.size() != 2)
        return usage_error(args.size() < 2 ? "MODEL and OUT are needed" : "too many arguments");
    const fs::path model_path = args[0], out_path = fs::absolute(args[1]);
    std::error_code ec;
    if (!fs::is_regular_file(model_path, ec)) {
        std::fprintf(stderr, "vantry-tool: import: cannot read %s: no such file\n",
                     args[0].c_str());
        return EXIT_FAILED;
    }
    // Nothing is written (textures neither) unless the scene file can be.
    if (!fs::is_directory(out_path.parent_path(), ec)) {
        std::fprintf(stderr, "vantry-tool: import: cannot write %s: no folder %s\n",
                     args[1].c_str(), out_path.parent_path().string().c_str());
        return EXIT_FAILED;
    }
    if (textures.empty()) {
        const fs::path folder = out_path.parent_path();
        textures =
            (folder.filename() == "data" ? folder.parent_path() / "textures" : folder / "textures")
                .string();
    }
    options.texture_folder = textures;
    if (const std::string why = tool_output_over_input(args[1], {args[0]}); !why.empty()) {
        std::fprintf(stderr, "vantry-tool: import: %s\n", why.c_str());
        return EXIT_USAGE;
    }
    // The importer library is handed the model by its absolute path, so the
    // names it builds for the files beside it begin with the folder's.
    const fs::path model_file = fs::absolute(model_path);
    const import_folder folder(model_file.parent_path().string(), out_path.string());
    options.folder = &folder;

    const std::string model_arg = args[0], out_arg = args[1];
    return run_bounded(
        [&] { return import_run(model_file.string(), model_arg, out_arg, out_path, options); },
        model_arg, options);
}
