// libFuzzer target for model import, over the import's own code. The fuzz
// bytes describe a model file's bytes and an importer scene as the importer
// library could hand it over: meshes of any primitive types with any face
// sizes and indices, any floats (NaN and infinities included), node trees of
// any shape and depth, materials with any of the properties the import
// reads, embedded textures, cameras, lights and animations whose channels
// name any node. The file's bytes go through the checks made before the
// library reads a file (declared sizes, 3DS chunks, the cameras and glTF
// triangles read from the file itself); the scene goes through the
// conversion, the engine's writer and its reader. The converted scene must
// satisfy the data model: the read-back succeeds, no object is marked
// damaged, and every face and welded face index lies below its object's
// vertex count.
//
// The importer library's parsers are not run here: the tool runs them in a
// child process under a time and memory limit (import_command), where a
// fault of theirs ends that child with an error, and those inputs are
// tests of the tool.
//
// Seeds: a small hand-made model, the same naming files outside its folder
// (textures, glTF buffers) in every way a name can lead out, and real models
// of the Debian test set read through the importer library, each with its
// file's bytes.
#include "import.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <assimp/GltfMaterial.h>
#include <assimp/Importer.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// The description a fuzz input holds, field by field in this order.

struct VecKey {
    double time = 0;
    float v[3] = {0, 0, 0};
};

struct QuatKey {
    double time = 0;
    float q[4] = {1, 0, 0, 0}; // w, x, y, z
};

struct Channel {
    std::string node;
    std::vector<VecKey> positions, scalings;
    std::vector<QuatKey> rotations;
};

struct Animation {
    std::string name;
    double ticks_per_second = 0, duration = 0;
    std::vector<Channel> channels;
    uint8_t mesh_channels = 0, morph_channels = 0;
};

struct Mesh {
    std::string name;
    uint32_t types = aiPrimitiveType_TRIANGLE; // the primitive type bits
    uint32_t material = 0;
    uint8_t parts = 0; // what it has beside positions: Parts bits
    uint8_t anim_meshes = 0;
    std::vector<float> positions; // three per vertex
    std::vector<float> normals, uvs, colours, uvs2, colours2;
    std::vector<uint8_t> face_sizes;
    std::vector<uint32_t> indices; // the faces' indices, one face after another
};

enum Parts : uint8_t {
    NORMALS = 1,
    UVS = 2,
    COLOURS = 4,
    UVS2 = 8,
    COLOURS2 = 16,
    BONE = 32,
};

struct Node {
    uint16_t parent = 0; // an earlier node (taken modulo its index)
    std::string name;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<uint32_t> meshes;
};

struct Material {
    uint16_t has = 0; // which properties are set: bit i for field i below
    float diffuse[4] = {}, ambient[4] = {}, specular[4] = {}, base[4] = {};
    float opacity = 1, shininess = 0, strength = 1, cutoff = 0.5f;
    int32_t two_sided = 0, shading = 0, map_u = 0, map_v = 0;
    std::string name, diffuse_texture, base_texture, alpha_mode;
};

struct Texture {
    std::string hint, file;
    uint16_t width = 0, height = 0; // height 0: `bytes` is an encoded image
    std::vector<uint8_t> bytes;
};

struct Camera {
    std::string name;
    float f[14] = {}; // position, up, look-at, fov, near, far, aspect, ortho width
};

struct Light {
    std::string name;
    uint8_t type = aiLightSource_POINT;
    float f[25] = {}; // position, direction, up, three colours, attenuation, cones, size
};

struct Model {
    std::string format; // the scene's source format metadata (empty: none)
    std::string hint;   // the file's extension for the checks
    std::vector<uint8_t> file;
    // Bit 0 casters none, bit 1 a list, bit 2 no default light, bit 3 the
    // model lies in the fuzz's model folder (model_folder()).
    uint8_t flags = 0;
    std::string casters, clip;
    double time_scale = 1;
    std::vector<Material> materials;
    std::vector<Texture> textures;
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<Camera> cameras;
    std::vector<Light> lights;
    std::vector<Animation> animations;
};

// Reads the description from fuzz bytes: a count is read as a 16-bit number
// and bounded, a string as a length and its bytes; past the end every field
// reads as zero.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}

    template <typename T> void io(T& v) {
        if (left_ < sizeof v) {
            v = T{};
            left_ = 0;
            return;
        }
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        left_ -= sizeof v;
    }
    template <typename T, size_t N> void io(T (&v)[N]) {
        for (T& x : v)
            io(x);
    }
    template <typename... T> void fields(T&... v) { (io(v), ...); }
    void io(std::string& s) {
        uint16_t n = 0;
        io(n);
        const size_t take = std::min<size_t>({n, left_, 1000});
        s.assign(reinterpret_cast<const char*>(p_), take);
        p_ += take;
        left_ -= take;
    }
    // A vector of numbers: no more than the bytes left hold.
    template <typename T> void numbers(std::vector<T>& v, size_t max) {
        uint16_t n = 0;
        io(n);
        v.resize(std::min({size_t(n), max, left_ / sizeof(T)}));
        for (T& x : v)
            io(x);
    }
    // A vector of records: each costs at least one byte.
    template <typename T, typename F> void records(std::vector<T>& v, size_t max, F&& each) {
        uint16_t n = 0;
        io(n);
        v.resize(std::min({size_t(n), max, left_}));
        for (T& x : v)
            each(*this, x);
    }

private:
    const uint8_t* p_;
    size_t left_;
};

// Writes a description as the reader reads it (the seeds).
class Writer {
public:
    template <typename T> void io(T& v) {
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T, size_t N> void io(T (&v)[N]) {
        for (T& x : v)
            io(x);
    }
    template <typename... T> void fields(T&... v) { (io(v), ...); }
    void io(std::string& s) {
        s.resize(std::min<size_t>(s.size(), 1000));
        uint16_t n = uint16_t(s.size());
        io(n);
        out += s;
    }
    template <typename T> void numbers(std::vector<T>& v, size_t max) {
        v.resize(std::min(v.size(), max));
        uint16_t n = uint16_t(v.size());
        io(n);
        for (T& x : v)
            io(x);
    }
    template <typename T, typename F> void records(std::vector<T>& v, size_t max, F&& each) {
        v.resize(std::min(v.size(), max));
        uint16_t n = uint16_t(v.size());
        io(n);
        for (T& x : v)
            each(*this, x);
    }

    std::string out;
};

constexpr size_t MAX_FILE = 1 << 16, MAX_VERTICES = 2048, MAX_FACES = 4096, MAX_NODES = 1200,
                 MAX_KEYS = 512;

template <typename IO> void describe(IO& io, Mesh& m) {
    io.fields(m.name, m.types, m.material, m.parts, m.anim_meshes);
    io.numbers(m.positions, 3 * MAX_VERTICES);
    io.numbers(m.normals, 3 * MAX_VERTICES);
    io.numbers(m.uvs, 3 * MAX_VERTICES);
    io.numbers(m.colours, 4 * MAX_VERTICES);
    io.numbers(m.uvs2, 3 * MAX_VERTICES);
    io.numbers(m.colours2, 4 * MAX_VERTICES);
    io.numbers(m.face_sizes, MAX_FACES);
    io.numbers(m.indices, 4 * MAX_FACES);
}

template <typename IO> void describe(IO& io, Model& m) {
    io.fields(m.format, m.hint);
    io.numbers(m.file, MAX_FILE);
    io.fields(m.flags, m.casters, m.clip, m.time_scale);
    io.records(m.materials, 64, [](IO& io, Material& x) {
        io.fields(x.has, x.diffuse, x.ambient, x.specular, x.base, x.opacity, x.shininess,
                  x.strength, x.cutoff, x.two_sided, x.shading, x.map_u, x.map_v, x.name,
                  x.diffuse_texture, x.base_texture, x.alpha_mode);
    });
    io.records(m.textures, 8, [](IO& io, Texture& x) {
        io.fields(x.hint, x.file, x.width, x.height);
        io.numbers(x.bytes, 1 << 15);
    });
    io.records(m.meshes, 64, [](IO& io, Mesh& x) { describe(io, x); });
    io.records(m.nodes, MAX_NODES, [](IO& io, Node& x) {
        io.fields(x.parent, x.name, x.matrix);
        io.numbers(x.meshes, 16);
    });
    io.records(m.cameras, 8, [](IO& io, Camera& x) { io.fields(x.name, x.f); });
    io.records(m.lights, 16, [](IO& io, Light& x) { io.fields(x.name, x.type, x.f); });
    io.records(m.animations, 8, [](IO& io, Animation& x) {
        io.fields(x.name, x.ticks_per_second, x.duration, x.mesh_channels, x.morph_channels);
        io.records(x.channels, 64, [](IO& io, Channel& c) {
            io.io(c.node);
            io.records(c.positions, MAX_KEYS, [](IO& io, VecKey& k) { io.fields(k.time, k.v); });
            io.records(c.rotations, MAX_KEYS, [](IO& io, QuatKey& k) { io.fields(k.time, k.q); });
            io.records(c.scalings, MAX_KEYS, [](IO& io, VecKey& k) { io.fields(k.time, k.v); });
        });
    });
}

// ---------------------------------------------------------------------------
// The importer scene a description stands for. It keeps what the importer
// library guarantees of every scene it hands over after its validation:
// every array as long as its count says, a vertex or more per mesh, a face
// or more and an index or more per face, a material or more, a tree of
// nodes with their parents set, names within the library's length, a
// light's type defined, a key or more per animation channel. Everything
// else is the fuzz input's: indices and material numbers out of range,
// faces of any size, numbers that are not finite, any names.

aiString name_of(const std::string& s) {
    aiString out;
    out.Set(s.substr(0, MAXLEN - 1));
    return out;
}

// `count` vectors or colours (T) of `width` floats each from `values`,
// zeros past its end.
template <typename T, int width = sizeof(T) / sizeof(float)>
T* elements(const std::vector<float>& values, size_t count) {
    auto* out = new T[count];
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < width; ++c)
            if (width * i + c < values.size()) out[i][c] = values[width * i + c];
    return out;
}

aiMesh* build(const Mesh& d, unsigned material_count) {
    auto* m = new aiMesh;
    m->mName = name_of(d.name);
    m->mPrimitiveTypes = d.types;
    m->mMaterialIndex = d.material % (material_count + 1); // one past the end too
    const size_t n = std::max<size_t>(1, d.positions.size() / 3);
    m->mNumVertices = unsigned(n);
    m->mVertices = elements<aiVector3D>(d.positions, n);
    if (d.parts & NORMALS) m->mNormals = elements<aiVector3D>(d.normals, n);
    if (d.parts & UVS) {
        m->mTextureCoords[0] = elements<aiVector3D>(d.uvs, n);
        m->mNumUVComponents[0] = 2;
    }
    if (d.parts & COLOURS) m->mColors[0] = elements<aiColor4D>(d.colours, n);
    if (d.parts & UVS2) {
        m->mTextureCoords[1] = elements<aiVector3D>(d.uvs2, n);
        m->mNumUVComponents[1] = 2;
    }
    if (d.parts & COLOURS2) m->mColors[1] = elements<aiColor4D>(d.colours2, n);
    const size_t faces = std::max<size_t>(1, d.face_sizes.size());
    m->mNumFaces = unsigned(faces);
    m->mFaces = new aiFace[faces];
    size_t next = 0;
    for (size_t f = 0; f < faces; ++f) {
        const unsigned size = f < d.face_sizes.size() ? d.face_sizes[f] % 4 + 1 : 3;
        aiFace& face = m->mFaces[f];
        face.mNumIndices = size;
        face.mIndices = new unsigned[size];
        for (unsigned i = 0; i < size; ++i, ++next)
            face.mIndices[i] = next < d.indices.size() ? d.indices[next] : 0;
    }
    if (d.parts & BONE) {
        m->mNumBones = 1;
        m->mBones = new aiBone* [1] { new aiBone };
        m->mBones[0]->mName = name_of("bone");
        m->mBones[0]->mNumWeights = 1;
        m->mBones[0]->mWeights = new aiVertexWeight[1]{{0, 1.0f}};
    }
    const unsigned anim_meshes = d.anim_meshes % 4;
    if (anim_meshes) {
        m->mNumAnimMeshes = anim_meshes;
        m->mAnimMeshes = new aiAnimMesh*[anim_meshes];
        for (unsigned i = 0; i < anim_meshes; ++i) {
            m->mAnimMeshes[i] = new aiAnimMesh;
            m->mAnimMeshes[i]->mNumVertices = unsigned(n);
            m->mAnimMeshes[i]->mVertices = elements<aiVector3D>(d.positions, n);
        }
    }
    return m;
}

aiMaterial* build(const Material& d) {
    auto* m = new aiMaterial;
    const auto colour = [&](int bit, const float* c, const char* key, unsigned type,
                            unsigned index) {
        if (!(d.has >> bit & 1)) return;
        const aiColor4D value(c[0], c[1], c[2], c[3]);
        m->AddProperty(&value, 1, key, type, index);
    };
    const auto number = [&](int bit, float v, const char* key, unsigned type, unsigned index) {
        if (d.has >> bit & 1) m->AddProperty(&v, 1, key, type, index);
    };
    const auto whole = [&](int bit, int32_t v, const char* key, unsigned type, unsigned index) {
        if (d.has >> bit & 1) m->AddProperty(&v, 1, key, type, index);
    };
    const auto text = [&](int bit, const std::string& v, const char* key, unsigned type,
                          unsigned index) {
        if (!(d.has >> bit & 1)) return;
        const aiString value = name_of(v);
        m->AddProperty(&value, key, type, index);
    };
    colour(0, d.diffuse, AI_MATKEY_COLOR_DIFFUSE);
    colour(1, d.ambient, AI_MATKEY_COLOR_AMBIENT);
    colour(2, d.specular, AI_MATKEY_COLOR_SPECULAR);
    colour(3, d.base, AI_MATKEY_BASE_COLOR);
    number(4, d.opacity, AI_MATKEY_OPACITY);
    number(5, d.shininess, AI_MATKEY_SHININESS);
    number(6, d.strength, AI_MATKEY_SHININESS_STRENGTH);
    number(7, d.cutoff, AI_MATKEY_GLTF_ALPHACUTOFF);
    whole(8, d.two_sided, AI_MATKEY_TWOSIDED);
    whole(9, d.shading, AI_MATKEY_SHADING_MODEL);
    text(10, d.name, AI_MATKEY_NAME);
    text(11, d.diffuse_texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
    text(12, d.base_texture, AI_MATKEY_TEXTURE(aiTextureType_BASE_COLOR, 0));
    text(13, d.alpha_mode, AI_MATKEY_GLTF_ALPHAMODE);
    whole(14, d.map_u, AI_MATKEY_MAPPINGMODE_U_DIFFUSE(0));
    whole(15, d.map_v, AI_MATKEY_MAPPINGMODE_V_DIFFUSE(0));
    return m;
}

aiTexture* build(const Texture& d) {
    auto* t = new aiTexture;
    std::strncpy(t->achFormatHint, d.hint.c_str(), HINTMAXTEXTURELEN - 1);
    t->mFilename = name_of(d.file);
    if (d.height == 0) {
        // An encoded image: its bytes (the library keeps one or more).
        t->mWidth = unsigned(std::max<size_t>(1, d.bytes.size()));
        auto* bytes = new aiTexel[(t->mWidth + sizeof(aiTexel) - 1) / sizeof(aiTexel)]{};
        if (!d.bytes.empty()) std::memcpy(bytes, d.bytes.data(), d.bytes.size());
        t->pcData = bytes;
    } else {
        t->mWidth = d.width % 64 + 1;
        t->mHeight = d.height % 64 + 1;
        const size_t texels = size_t(t->mWidth) * t->mHeight;
        t->pcData = new aiTexel[texels]{};
        if (!d.bytes.empty())
            std::memcpy(t->pcData, d.bytes.data(),
                        std::min(d.bytes.size(), texels * sizeof(aiTexel)));
    }
    return t;
}

void set_keys(const std::vector<VecKey>& from, aiVectorKey*& to, unsigned& count) {
    count = unsigned(from.size());
    to = from.empty() ? nullptr : new aiVectorKey[from.size()];
    for (size_t k = 0; k < from.size(); ++k)
        to[k] = {from[k].time, {from[k].v[0], from[k].v[1], from[k].v[2]}};
}

void set_keys(const std::vector<QuatKey>& from, aiQuatKey*& to, unsigned& count) {
    count = unsigned(from.size());
    to = from.empty() ? nullptr : new aiQuatKey[from.size()];
    for (size_t k = 0; k < from.size(); ++k) {
        const float* q = from[k].q;
        to[k] = {from[k].time, aiQuaternion(q[0], q[1], q[2], q[3])};
    }
}

aiAnimation* build(const Animation& d) {
    auto* a = new aiAnimation;
    a->mName = name_of(d.name);
    a->mTicksPerSecond = d.ticks_per_second;
    a->mDuration = d.duration;
    a->mNumChannels = unsigned(d.channels.size());
    a->mChannels = a->mNumChannels ? new aiNodeAnim*[a->mNumChannels] : nullptr;
    for (size_t i = 0; i < d.channels.size(); ++i) {
        const Channel& c = d.channels[i];
        auto* ch = a->mChannels[i] = new aiNodeAnim;
        ch->mNodeName = name_of(c.node);
        // A channel holds a key or more.
        std::vector<VecKey> positions = c.positions;
        if (positions.empty() && c.rotations.empty() && c.scalings.empty())
            positions.push_back({});
        set_keys(positions, ch->mPositionKeys, ch->mNumPositionKeys);
        set_keys(c.rotations, ch->mRotationKeys, ch->mNumRotationKeys);
        set_keys(c.scalings, ch->mScalingKeys, ch->mNumScalingKeys);
    }
    if (const unsigned n = d.mesh_channels % 3) {
        a->mNumMeshChannels = n;
        a->mMeshChannels = new aiMeshAnim*[n];
        for (unsigned i = 0; i < n; ++i)
            a->mMeshChannels[i] = new aiMeshAnim;
    }
    if (const unsigned n = d.morph_channels % 3) {
        a->mNumMorphMeshChannels = n;
        a->mMorphMeshChannels = new aiMeshMorphAnim*[n];
        for (unsigned i = 0; i < n; ++i)
            a->mMorphMeshChannels[i] = new aiMeshMorphAnim;
    }
    return a;
}

aiCamera* build(const Camera& d) {
    auto* c = new aiCamera;
    const float* f = d.f;
    c->mName = name_of(d.name);
    c->mPosition = {f[0], f[1], f[2]};
    c->mUp = {f[3], f[4], f[5]};
    c->mLookAt = {f[6], f[7], f[8]};
    c->mHorizontalFOV = f[9];
    c->mClipPlaneNear = f[10];
    c->mClipPlaneFar = f[11];
    c->mAspect = f[12];
    c->mOrthographicWidth = f[13];
    return c;
}

aiLight* build(const Light& d) {
    auto* l = new aiLight;
    const float* f = d.f;
    l->mName = name_of(d.name);
    l->mType = aiLightSourceType(d.type % 5 + 1); // a defined type
    l->mPosition = {f[0], f[1], f[2]};
    l->mDirection = {f[3], f[4], f[5]};
    l->mUp = {f[6], f[7], f[8]};
    l->mColorDiffuse = {f[9], f[10], f[11]};
    l->mColorSpecular = {f[12], f[13], f[14]};
    l->mColorAmbient = {f[15], f[16], f[17]};
    l->mAttenuationConstant = f[18];
    l->mAttenuationLinear = f[19];
    l->mAttenuationQuadratic = f[20];
    l->mAngleInnerCone = f[21];
    l->mAngleOuterCone = f[22];
    l->mSize = {f[23], f[24]};
    return l;
}

// The library's array of `items` built one by one (none when empty).
template <typename T, typename D, typename F>
void build_all(const std::vector<D>& items, T**& array, unsigned& count, F&& build_one) {
    if (items.empty()) return;
    count = unsigned(items.size());
    array = new T*[count];
    for (size_t i = 0; i < items.size(); ++i)
        array[i] = build_one(items[i]);
}

std::unique_ptr<aiScene> build(const Model& d) {
    auto s = std::make_unique<aiScene>();
    if (!d.format.empty()) {
        s->mMetaData = new aiMetadata;
        s->mMetaData->Add(AI_METADATA_SOURCE_FORMAT, name_of(d.format));
    }
    // The library gives a model without materials a default one.
    std::vector<Material> materials = d.materials;
    if (materials.empty()) materials.emplace_back();
    build_all(materials, s->mMaterials, s->mNumMaterials,
              [](const Material& m) { return build(m); });
    build_all(d.textures, s->mTextures, s->mNumTextures, [](const Texture& t) { return build(t); });
    build_all(d.meshes, s->mMeshes, s->mNumMeshes,
              [&](const Mesh& m) { return build(m, s->mNumMaterials); });
    // The nodes: the first is the root, each other hangs below an earlier
    // one, so the tree can take any shape up to a chain of every node.
    std::vector<aiNode*> nodes;
    std::vector<std::vector<aiNode*>> children(std::max<size_t>(1, d.nodes.size()));
    for (size_t i = 0; i < std::max<size_t>(1, d.nodes.size()); ++i) {
        auto* node = new aiNode;
        if (i < d.nodes.size()) {
            const Node& n = d.nodes[i];
            node->mName = name_of(n.name);
            const float* f = n.matrix;
            node->mTransformation = aiMatrix4x4(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
                                                f[8], f[9], f[10], f[11], f[12], f[13], f[14],
                                                f[15]);
            if (!n.meshes.empty()) {
                node->mNumMeshes = unsigned(n.meshes.size());
                node->mMeshes = new unsigned[n.meshes.size()];
                for (size_t k = 0; k < n.meshes.size(); ++k)
                    node->mMeshes[k] = n.meshes[k] % (s->mNumMeshes + 1); // one past the end too
            }
            if (i > 0) children[n.parent % i].push_back(node);
        }
        nodes.push_back(node);
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!children[i].empty())
            nodes[i]->addChildren(unsigned(children[i].size()), children[i].data());
    s->mRootNode = nodes[0];
    build_all(d.cameras, s->mCameras, s->mNumCameras, [](const Camera& c) { return build(c); });
    build_all(d.lights, s->mLights, s->mNumLights, [](const Light& l) { return build(l); });
    build_all(d.animations, s->mAnimations, s->mNumAnimations,
              [](const Animation& a) { return build(a); });
    return s;
}

// ---------------------------------------------------------------------------
// Seeds.

// The floats of `n` vectors or colours (none when `v` is null).
template <typename T> std::vector<float> floats(const T* v, unsigned n) {
    constexpr int width = sizeof(T) / sizeof(float);
    std::vector<float> out;
    for (unsigned i = 0; v && i < n; ++i)
        for (int c = 0; c < width; ++c)
            out.push_back(v[i][c]);
    return out;
}

// The description of an importer scene, with the bytes of its file.
Model describe(const aiScene& s, const std::string& file, const std::string& hint) {
    Model d;
    aiString format;
    if (s.mMetaData && s.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format))
        d.format = format.C_Str();
    d.hint = hint;
    d.file.assign(file.begin(), file.end());
    for (unsigned i = 0; i < s.mNumMaterials; ++i) {
        const aiMaterial& src = *s.mMaterials[i];
        Material m;
        aiColor4D c;
        const auto colour = [&](int bit, float* to, const char* key, unsigned type,
                                unsigned index) {
            if (src.Get(key, type, index, c) != AI_SUCCESS) return;
            m.has |= 1 << bit;
            to[0] = c.r, to[1] = c.g, to[2] = c.b, to[3] = c.a;
        };
        colour(0, m.diffuse, AI_MATKEY_COLOR_DIFFUSE);
        colour(1, m.ambient, AI_MATKEY_COLOR_AMBIENT);
        colour(2, m.specular, AI_MATKEY_COLOR_SPECULAR);
        colour(3, m.base, AI_MATKEY_BASE_COLOR);
        const auto number = [&](int bit, float& to, const char* key, unsigned type,
                                unsigned index) {
            if (src.Get(key, type, index, to) == AI_SUCCESS) m.has |= 1 << bit;
        };
        number(4, m.opacity, AI_MATKEY_OPACITY);
        number(5, m.shininess, AI_MATKEY_SHININESS);
        number(6, m.strength, AI_MATKEY_SHININESS_STRENGTH);
        number(7, m.cutoff, AI_MATKEY_GLTF_ALPHACUTOFF);
        const auto whole = [&](int bit, int32_t& to, const char* key, unsigned type,
                               unsigned index) {
            int v = 0;
            if (src.Get(key, type, index, v) != AI_SUCCESS) return;
            m.has |= 1 << bit;
            to = v;
        };
        whole(8, m.two_sided, AI_MATKEY_TWOSIDED);
        whole(9, m.shading, AI_MATKEY_SHADING_MODEL);
        whole(14, m.map_u, AI_MATKEY_MAPPINGMODE_U_DIFFUSE(0));
        whole(15, m.map_v, AI_MATKEY_MAPPINGMODE_V_DIFFUSE(0));
        const auto text = [&](int bit, std::string& to, const char* key, unsigned type,
                              unsigned index) {
            aiString v;
            if (src.Get(key, type, index, v) != AI_SUCCESS) return;
            m.has |= 1 << bit;
            to = v.C_Str();
        };
        text(10, m.name, AI_MATKEY_NAME);
        text(11, m.diffuse_texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
        text(12, m.base_texture, AI_MATKEY_TEXTURE(aiTextureType_BASE_COLOR, 0));
        text(13, m.alpha_mode, AI_MATKEY_GLTF_ALPHAMODE);
        d.materials.push_back(m);
    }
    for (unsigned i = 0; i < s.mNumTextures; ++i) {
        const aiTexture& t = *s.mTextures[i];
        Texture x;
        x.hint = std::string(t.achFormatHint, strnlen(t.achFormatHint, HINTMAXTEXTURELEN));
        x.file = t.mFilename.C_Str();
        x.width = uint16_t(t.mWidth);
        x.height = uint16_t(t.mHeight);
        const size_t bytes = t.mHeight ? size_t(t.mWidth) * t.mHeight * 4 : t.mWidth;
        const auto* p = reinterpret_cast<const uint8_t*>(t.pcData);
        x.bytes.assign(p, p + bytes);
        d.textures.push_back(x);
    }
    for (unsigned i = 0; i < s.mNumMeshes; ++i) {
        const aiMesh& src = *s.mMeshes[i];
        Mesh m;
        m.name = src.mName.C_Str();
        m.types = src.mPrimitiveTypes;
        m.material = src.mMaterialIndex;
        m.positions = floats(src.mVertices, src.mNumVertices);
        m.normals = floats(src.mNormals, src.mNumVertices);
        m.uvs = floats(src.mTextureCoords[0], src.mNumVertices);
        m.colours = floats(src.mColors[0], src.mNumVertices);
        m.uvs2 = floats(src.mTextureCoords[1], src.mNumVertices);
        m.colours2 = floats(src.mColors[1], src.mNumVertices);
        m.parts = uint8_t((src.mNormals ? NORMALS : 0) | (src.mTextureCoords[0] ? UVS : 0) |
                          (src.mColors[0] ? COLOURS : 0) | (src.mTextureCoords[1] ? UVS2 : 0) |
                          (src.mColors[1] ? COLOURS2 : 0) | (src.HasBones() ? BONE : 0));
        m.anim_meshes = uint8_t(src.mNumAnimMeshes);
        for (unsigned f = 0; f < src.mNumFaces; ++f) {
            const aiFace& face = src.mFaces[f];
            m.face_sizes.push_back(uint8_t(face.mNumIndices - 1));
            m.indices.insert(m.indices.end(), face.mIndices, face.mIndices + face.mNumIndices);
        }
        d.meshes.push_back(m);
    }
    // The nodes in the order of a walk from the root: parents come first.
    std::vector<std::pair<const aiNode*, uint16_t>> order{{s.mRootNode, 0}};
    for (size_t i = 0; i < order.size() && order.size() < MAX_NODES; ++i) {
        const aiNode* n = order[i].first;
        Node x;
        x.parent = order[i].second;
        x.name = n->mName.C_Str();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                x.matrix[4 * r + c] = n->mTransformation[r][c];
        x.meshes.assign(n->mMeshes, n->mMeshes + n->mNumMeshes);
        d.nodes.push_back(x);
        for (unsigned k = 0; k < n->mNumChildren; ++k)
            order.push_back({n->mChildren[k], uint16_t(i)});
    }
    for (unsigned i = 0; i < s.mNumCameras; ++i) {
        const aiCamera& c = *s.mCameras[i];
        Camera x;
        x.name = c.mName.C_Str();
        const float f[14] = {c.mPosition.x,   c.mPosition.y,     c.mPosition.z,
                             c.mUp.x,         c.mUp.y,           c.mUp.z,
                             c.mLookAt.x,     c.mLookAt.y,       c.mLookAt.z,
                             c.mHorizontalFOV, c.mClipPlaneNear, c.mClipPlaneFar,
                             c.mAspect,       c.mOrthographicWidth};
        std::copy(std::begin(f), std::end(f), x.f);
        d.cameras.push_back(x);
    }
    for (unsigned i = 0; i < s.mNumLights; ++i) {
        const aiLight& l = *s.mLights[i];
        Light x;
        x.name = l.mName.C_Str();
        x.type = uint8_t(l.mType - 1);
        const float f[25] = {l.mPosition.x,         l.mPosition.y,        l.mPosition.z,
                             l.mDirection.x,        l.mDirection.y,       l.mDirection.z,
                             l.mUp.x,               l.mUp.y,              l.mUp.z,
                             l.mColorDiffuse.r,     l.mColorDiffuse.g,    l.mColorDiffuse.b,
                             l.mColorSpecular.r,    l.mColorSpecular.g,   l.mColorSpecular.b,
                             l.mColorAmbient.r,     l.mColorAmbient.g,    l.mColorAmbient.b,
                             l.mAttenuationConstant, l.mAttenuationLinear, l.mAttenuationQuadratic,
                             l.mAngleInnerCone,     l.mAngleOuterCone,    l.mSize.x,
                             l.mSize.y};
        std::copy(std::begin(f), std::end(f), x.f);
        d.lights.push_back(x);
    }
    for (unsigned i = 0; i < s.mNumAnimations; ++i) {
        const aiAnimation& a = *s.mAnimations[i];
        Animation x;
        x.name = a.mName.C_Str();
        x.ticks_per_second = a.mTicksPerSecond;
        x.duration = a.mDuration;
        x.mesh_channels = uint8_t(a.mNumMeshChannels);
        x.morph_channels = uint8_t(a.mNumMorphMeshChannels);
        for (unsigned k = 0; k < a.mNumChannels; ++k) {
            const aiNodeAnim& src = *a.mChannels[k];
            Channel c;
            c.node = src.mNodeName.C_Str();
            for (unsigned j = 0; j < src.mNumPositionKeys; ++j) {
                const aiVectorKey& key = src.mPositionKeys[j];
                c.positions.push_back({key.mTime, {key.mValue.x, key.mValue.y, key.mValue.z}});
            }
            for (unsigned j = 0; j < src.mNumScalingKeys; ++j) {
                const aiVectorKey& key = src.mScalingKeys[j];
                c.scalings.push_back({key.mTime, {key.mValue.x, key.mValue.y, key.mValue.z}});
            }
            for (unsigned j = 0; j < src.mNumRotationKeys; ++j) {
                const aiQuatKey& key = src.mRotationKeys[j];
                c.rotations.push_back(
                    {key.mTime, {key.mValue.w, key.mValue.x, key.mValue.y, key.mValue.z}});
            }
            x.channels.push_back(c);
        }
        d.animations.push_back(x);
    }
    return d;
}

// A textured quad on a node that slides, with a camera and a point light.
Model seed_model() {
    Model d;
    Material m;
    m.has = 1 << 0 | 1 << 11;
    m.diffuse[0] = m.diffuse[3] = 1;
    m.diffuse_texture = "quad.png";
    d.materials.push_back(m);
    Mesh quad;
    quad.parts = NORMALS | UVS;
    quad.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    quad.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    quad.uvs = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    quad.face_sizes = {2, 2};
    quad.indices = {0, 1, 2, 0, 2, 3};
    d.meshes.push_back(quad);
    d.nodes.resize(4);
    d.nodes[0].name = "root";
    d.nodes[1].name = "quad";
    d.nodes[1].meshes = {0};
    d.nodes[2].name = "eye";
    d.nodes[2].matrix[7] = 2;
    d.nodes[2].matrix[11] = 5;
    d.nodes[3].name = "lamp";
    Camera eye;
    eye.name = "eye";
    eye.f[4] = 1;                       // up
    eye.f[8] = -1;                      // looking down -z
    eye.f[9] = 0.8f;                    // fov
    eye.f[10] = 0.1f, eye.f[11] = 100;  // near, far
    d.cameras.push_back(eye);
    Light lamp;
    lamp.name = "lamp";
    lamp.type = aiLightSource_POINT - 1;
    lamp.f[9] = lamp.f[10] = lamp.f[11] = 1;
    d.lights.push_back(lamp);
    Animation slide;
    slide.ticks_per_second = 1000;
    Channel c;
    c.node = "quad";
    c.positions = {{0, {0, 0, 0}}, {500, {1, 0, 0}}};
    c.rotations = {{0, {1, 0, 0, 0}}};
    c.scalings = {{0, {1, 1, 1}}};
    slide.channels.push_back(c);
    d.animations.push_back(slide);
    return d;
}

// The folder a fuzzed model lies in when its flags ask for one: a buffer
// and a picture below it, and links that lead out of it (to the root, one
// folder up, to a file outside), so the names a model holds meet the
// lookup below the folder as they would in a real one. Made once, in the
// system's temporary folder, and removed when the fuzzer ends.
const ImportFolder* model_folder() {
    static std::string path;
    static std::unique_ptr<ImportFolder> held;
    if (held) return held.get();
    char name[] = "/tmp/vantry-fuzz-import-XXXXXX";
    if (!mkdtemp(name)) return nullptr;
    path = name;
    std::ofstream(path + "/buffer.bin", std::ios::binary) << std::string(36, '\0');
    std::ofstream(path + "/texture.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
    symlink("/", (path + "/out").c_str());
    symlink("..", (path + "/up").c_str());
    symlink("/etc/passwd", (path + "/far.bin").c_str());
    std::atexit([] {
        for (const char* file : {"buffer.bin", "texture.png", "out", "up", "far.bin"})
            unlink((path + "/" + file).c_str());
        rmdir(path.c_str());
    });
    held = std::make_unique<ImportFolder>(path);
    return held.get();
}

void write_seed(const std::string& path, Model model) {
    Writer w;
    describe(w, model);
    std::ofstream(path, std::ios::binary) << w.out;
}

// Models that name files outside their folder, in every way a name can
// lead out: textures of the seed model, and glTF buffers; each in the fuzz's
// model folder.
void write_outside_seeds(const std::string& dir) {
    const char* const names[] = {
        "../secret.png",      "up/secret.png",        "out/etc/passwd", "far.bin",   "/etc/passwd",
        "file:///etc/passwd", "sub/../../secret.png", "texture.png",    "buffer.bin"};
    int n = 0;
    for (const char* name : names) {
        Model textured = seed_model();
        textured.flags |= 8;
        textured.materials[0].diffuse_texture = name;
        write_seed(dir + "/outside-texture-" + std::to_string(n) + ".seed", textured);
        Model buffered = seed_model();
        buffered.flags |= 8;
        buffered.hint = "gltf";
        const std::string gltf =
            std::string(
                "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":36,\"uri\":\"") +
            name +
            "\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"accessors\":[{"
            "\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],"
            "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],\"nodes\":[{"
            "\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0}";
        buffered.file.assign(gltf.begin(), gltf.end());
        write_seed(dir + "/outside-buffer-" + std::to_string(n) + ".seed", buffered);
        ++n;
    }
}

// Real models of the Debian test set (where installed), as the importer
// library reads them: the import's inputs as they come in practice.
void write_seeds(const char* dir) {
    write_seed(std::string(dir) + "/quad.seed", seed_model());
    write_outside_seeds(dir);
    const char* const models[] = {
        "3DS/TargetCameraAnim.3ds",
        "3DS/CameraRollAnim.3ds",
        "3DS/cubes_with_alpha.3DS",
        "Collada/cameras.dae",
        "Collada/box_nested_animation.dae",
        "glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf",
        "FBX/box.fbx",
        "OBJ/cube_with_vertexcolors.obj",
        "PLY/cube.ply",
    };
    for (const char* name : models) {
        const std::string path = std::string("/usr/share/assimp/models/") + name;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (bytes.empty()) continue;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, import_read_flags());
        if (!scene) continue;
        std::string ext = path.substr(path.rfind('.') + 1);
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string seed = name;
        std::replace(seed.begin(), seed.end(), '/', '_');
        write_seed(std::string(dir) + "/" + seed + ".seed", describe(*scene, bytes, ext));
    }
}

void check(const _VXL_SCENE& s) {
    for (int32_t i = 0; i < s.object_count; ++i) {
        const _VXL_OBJECT& o = s.objects[i];
        if (o.damaged || o.vertex_count <= 0 || o.face_count <= 0) __builtin_trap();
        for (int32_t f = 0; f < o.face_count; ++f)
            for (int c = 0; c < 3; ++c)
                if (vxl_face_vertex(o, f, c) >= o.vertex_count ||
                    vxl_source_face_vertex(o, f, c) >= o.vertex_count ||
                    vxl_face_vertex(o, f, c) < 0 || vxl_source_face_vertex(o, f, c) < 0)
                    __builtin_trap();
        if (o.material < 0 || o.material >= s.material_count) __builtin_trap();
    }
    if (s.camera_pos_count < 1 || s.camera_target_count < 1) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // the reader logs what it drops
    runtime_start(*argc, *argv);
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Model d;
    Reader r(data, size);
    describe(r, d);

    // The checks made on the file before the importer library reads it.
    const ImportFolder* folder = d.flags & 8 ? model_folder() : nullptr;
    (void)import_check_declared(d.file.data(), d.file.size(), d.hint, folder);
    const ImportSource source = import_read_source(d.file.data(), d.file.size());

    ImportOptions options; // no texture folder: nothing is written
    options.folder = folder;
    options.casters = d.flags & 1 ? "none" : d.flags & 2 ? d.casters : "all";
    if (options.casters.empty()) options.casters = "all";
    options.default_light = !(d.flags & 4);
    options.clip = d.clip;
    if (std::isfinite(d.time_scale) && d.time_scale > 0) options.time_scale = d.time_scale;

    const std::unique_ptr<aiScene> model = build(d);
    ToolScene converted;
    ImportReport report;
    std::string error;
    if (!import_convert(*model, options, converted, report, error, source)) {
        if (error.empty()) __builtin_trap(); // a failure says why
        return 0;
    }
    (void)import_report_text(report);
    const std::vector<std::byte> bytes = vxl_write_scene(converted.scene);
    _VXL_SCENE back{};
    if (!vxl_read_scene(back, bytes)) __builtin_trap();
    check(back);
    if (back.object_count != report.objects) __builtin_trap();
    vxl_discard_scene(back);
    return 0;
}
