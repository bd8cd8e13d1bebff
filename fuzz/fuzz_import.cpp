// libFuzzer target for model import: any bytes as a model (the first byte
// picks the format hint, the rest is the file) are read through Assimp from
// memory and converted into a scene, which is then written with the engine's
// writer and read back with its reader. The converted scene must satisfy
// the data model: the read-back succeeds, no object is marked damaged, and
// every face and welded face index lies below its object's vertex count.
// Seeds are small models from Assimp's own exporter (no texture files are
// written while fuzzing).
#include "import.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char* const hints[] = {"", "glb", "gltf", "obj", "ply", "dae", "3ds", "fbx"};
constexpr size_t hint_count = sizeof hints / sizeof hints[0];

// A textured quad on a node that slides, with a camera and a point light.
std::unique_ptr<aiScene> seed_model() {
    auto s = std::make_unique<aiScene>();
    s->mNumMaterials = 1;
    s->mMaterials = new aiMaterial* [1] { new aiMaterial };
    const aiColor4D red(1, 0, 0, 1);
    s->mMaterials[0]->AddProperty(&red, 1, AI_MATKEY_COLOR_DIFFUSE);
    aiString texture("quad.png");
    s->mMaterials[0]->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
    auto* m = new aiMesh;
    m->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    m->mNumVertices = 4;
    m->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m->mNormals = new aiVector3D[4]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    m->mTextureCoords[0] = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m->mNumUVComponents[0] = 2;
    m->mNumFaces = 2;
    m->mFaces = new aiFace[2];
    for (unsigned f = 0; f < 2; ++f) {
        m->mFaces[f].mNumIndices = 3;
        m->mFaces[f].mIndices = f ? new unsigned[3]{0, 2, 3} : new unsigned[3]{0, 1, 2};
    }
    s->mNumMeshes = 1;
    s->mMeshes = new aiMesh* [1] { m };
    auto* quad = new aiNode("quad");
    quad->mNumMeshes = 1;
    quad->mMeshes = new unsigned[1]{0};
    aiMatrix4x4 at;
    aiMatrix4x4::Translation(aiVector3D(0, 2, 5), at);
    aiNode* children[] = {quad, new aiNode("eye"), new aiNode("lamp")};
    children[1]->mTransformation = at;
    s->mRootNode = new aiNode("root");
    s->mRootNode->addChildren(3, children);
    s->mNumCameras = 1;
    s->mCameras = new aiCamera* [1] { new aiCamera };
    s->mCameras[0]->mName.Set("eye");
    s->mNumLights = 1;
    s->mLights = new aiLight* [1] { new aiLight };
    s->mLights[0]->mName.Set("lamp");
    s->mLights[0]->mType = aiLightSource_POINT;
    auto* anim = new aiAnimation;
    anim->mTicksPerSecond = 1000;
    anim->mNumChannels = 1;
    anim->mChannels = new aiNodeAnim* [1] { new aiNodeAnim };
    aiNodeAnim* ch = anim->mChannels[0];
    ch->mNodeName.Set("quad");
    ch->mNumPositionKeys = 2;
    ch->mPositionKeys = new aiVectorKey[2]{{0.0, aiVector3D()}, {500.0, aiVector3D(1, 0, 0)}};
    ch->mNumRotationKeys = 1;
    ch->mRotationKeys = new aiQuatKey[1]{{0.0, aiQuaternion()}};
    ch->mNumScalingKeys = 1;
    ch->mScalingKeys = new aiVectorKey[1]{{0.0, aiVector3D(1, 1, 1)}};
    s->mNumAnimations = 1;
    s->mAnimations = new aiAnimation* [1] { anim };
    return s;
}

void write_seeds(const char* dir) {
    const std::unique_ptr<aiScene> model = seed_model();
    const struct {
        const char* format;
        uint8_t hint;
    } formats[] = {{"glb2", 1}, {"obj", 3}, {"ply", 4}, {"collada", 5}, {"3ds", 6}, {"fbxa", 7}};
    for (const auto& f : formats) {
        Assimp::Exporter exporter;
        const aiExportDataBlob* blob = exporter.ExportToBlob(model.get(), f.format);
        if (!blob) continue;
        const std::string path = std::string(dir) + "/" + f.format + ".seed";
        if (FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fputc(f.hint, out);
            std::fwrite(blob->data, 1, blob->size, out);
            std::fclose(out);
        }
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
    if (size < 1) return 0;
    const char* hint = hints[data[0] % hint_count];
    import_options options; // no texture folder: nothing is written
    options.casters = data[0] & 0x80 ? "all" : "none";
    import_scene converted;
    import_report report;
    std::string error;
    if (!import_from_memory(data + 1, size - 1, hint, options, converted, report, error)) return 0;
    const std::vector<std::byte> bytes = vxl_write_scene(converted.scene);
    _VXL_SCENE back{};
    if (!vxl_read_scene(back, bytes)) __builtin_trap();
    check(back);
    if (back.object_count != report.objects) __builtin_trap();
    vxl_discard_scene(back);
    return 0;
}
