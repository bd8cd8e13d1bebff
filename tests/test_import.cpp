// Model import: models written by Assimp's own exporter (a textured crate
// with UV and normal seams on a floor, a camera, a point light, a moving
// node) go through `vantry-tool import`, and the scene it writes is loaded
// and drawn headless: the crate must stand where the model puts it, seen
// through the model's camera, with its texture, move with the animation and
// cast a closed stencil shadow. The report's counts, the shadow casters
// option, the other model formats and the command's errors are checked on
// the same model.
#include "import.h"
#include "import_bounds.h"
#include "import_files.h"
#include "support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "texture/texture.h"
#include "vexel/vexel.h"
// The shadow job of an imported mesh is driven directly, as the renderer runs it.
#include "vexel/vxl_local.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int W = 256, H = 192;
constexpr double pi = 3.14159265358979323846;

// The model, in its own Y-up axes.
const aiVector3D crate_at{0.5f, 0.5f, -1.0f}; // unit cube standing on the floor y = 0
constexpr float crate_move = 1.5f;            // along +X over the first second
constexpr float grow = 2.0f;                  // the growing crate's size at the end
const aiVector3D eye_at{0, 2.5f, 6};
const float eye_pitch = -std::atan2(2.0f, 7.0f); // looks down at the crate
const aiVector3D lamp_at{-3, 4, 2};
constexpr float yfov = 0.8f;
constexpr float floor_x = 4, floor_z0 = -5, floor_z1 = 3;

aiVector3D* copy_vectors(const std::vector<aiVector3D>& v) {
    auto* out = new aiVector3D[v.size()];
    std::copy(v.begin(), v.end(), out);
    return out;
}

aiMesh* make_mesh(const std::vector<aiVector3D>& pos, const std::vector<aiVector3D>& normals,
                  const std::vector<aiVector3D>& uvs, const std::vector<unsigned>& indices,
                  unsigned material, bool second_uvs) {
    auto* m = new aiMesh;
    m->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    m->mNumVertices = unsigned(pos.size());
    m->mVertices = copy_vectors(pos);
    m->mNormals = copy_vectors(normals);
    if (!uvs.empty()) {
        m->mTextureCoords[0] = copy_vectors(uvs);
        m->mNumUVComponents[0] = 2;
        if (second_uvs) {
            m->mTextureCoords[1] = copy_vectors(uvs);
            m->mNumUVComponents[1] = 2;
        }
    }
    m->mNumFaces = unsigned(indices.size() / 3);
    m->mFaces = new aiFace[m->mNumFaces];
    for (unsigned f = 0; f < m->mNumFaces; ++f) {
        m->mFaces[f].mNumIndices = 3;
        m->mFaces[f].mIndices =
            new unsigned[3]{indices[3 * f], indices[3 * f + 1], indices[3 * f + 2]};
    }
    m->mMaterialIndex = material;
    return m;
}

// A unit cube about the origin with four vertices per side: every edge is
// a UV and normal seam. UV v = 1 is the top edge of the picture on the
// sides.
aiMesh* cube_mesh(bool second_uvs) {
    std::vector<aiVector3D> pos, normals, uvs;
    std::vector<unsigned> idx;
    const aiVector3D sides[6][2] = {{{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}},
                                    {{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}},
                                    {{0, 1, 0}, {0, 0, -1}}, {{0, -1, 0}, {0, 0, 1}}};
    for (const auto& side : sides) {
        const aiVector3D n = side[0], u = side[1], r = u ^ n;
        const unsigned base = unsigned(pos.size());
        const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corner) {
            pos.push_back((n + r * c[0] + u * c[1]) * 0.5f);
            normals.push_back(n);
            uvs.push_back({(c[0] + 1) / 2, (c[1] + 1) / 2, 0});
        }
        for (unsigned k : {0u, 1u, 2u, 0u, 2u, 3u})
            idx.push_back(base + k);
    }
    return make_mesh(pos, normals, uvs, idx, 0, second_uvs);
}

aiMesh* floor_mesh() {
    return make_mesh({{-floor_x, 0, floor_z1},
                      {floor_x, 0, floor_z1},
                      {floor_x, 0, floor_z0},
                      {-floor_x, 0, floor_z0}},
                     std::vector<aiVector3D>(4, {0, 1, 0}), {}, {0, 1, 2, 0, 2, 3}, 1, false);
}

aiNode* node(const char* name, const aiMatrix4x4& m, std::vector<unsigned> meshes = {}) {
    auto* n = new aiNode(name);
    n->mTransformation = m;
    if (!meshes.empty()) {
        n->mNumMeshes = unsigned(meshes.size());
        n->mMeshes = new unsigned[meshes.size()];
        std::copy(meshes.begin(), meshes.end(), n->mMeshes);
    }
    return n;
}

aiMatrix4x4 translation(const aiVector3D& v) {
    aiMatrix4x4 m;
    return aiMatrix4x4::Translation(v, m);
}

aiMatrix4x4 camera_matrix() {
    aiMatrix4x4 r;
    aiMatrix4x4::RotationX(eye_pitch, r);
    return translation(eye_at) * r;
}

struct ModelExtras {
    int point_lights = 1;
    bool directional_light = false;
    bool second_uvs = false;
    // Assimp's COLLADA reader cannot read back the animation its writer
    // writes, so the COLLADA models stand still.
    bool animated = true;
    // The crate also turns a quarter about the vertical while it slides.
    bool turning = false;
    // And grows to twice its size.
    bool growing = false;
    // The crate's picture as the material names it.
    std::string texture = "checker.png";
};

// The crate, the floor, the camera, the lights and the crate's movement.
std::unique_ptr<aiScene> make_model(const ModelExtras& extras = {}) {
    auto s = std::make_unique<aiScene>();
    s->mNumMaterials = 2;
    s->mMaterials = new aiMaterial*[2];
    s->mMaterials[0] = new aiMaterial;
    s->mMaterials[1] = new aiMaterial;
    aiString name("painted");
    s->mMaterials[0]->AddProperty(&name, AI_MATKEY_NAME);
    const aiColor4D white(1, 1, 1, 1), brass(1, 1, 0, 1);
    s->mMaterials[0]->AddProperty(&white, 1, AI_MATKEY_COLOR_DIFFUSE);
    aiString texture(extras.texture);
    s->mMaterials[0]->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
    name.Set("brass");
    s->mMaterials[1]->AddProperty(&name, AI_MATKEY_NAME);
    s->mMaterials[1]->AddProperty(&brass, 1, AI_MATKEY_COLOR_DIFFUSE);

    s->mNumMeshes = 2;
    s->mMeshes = new aiMesh* [2] { cube_mesh(extras.second_uvs), floor_mesh() };

    const int lights = extras.point_lights + (extras.directional_light ? 1 : 0);
    std::vector<aiNode*> children{node("crate", translation(crate_at), {0}),
                                  node("floor", aiMatrix4x4(), {1}), node("eye", camera_matrix())};
    s->mNumLights = unsigned(lights);
    s->mLights = new aiLight*[lights];
    for (int i = 0; i < lights; ++i) {
        auto* l = new aiLight;
        l->mName.Set(i == 0 ? std::string("lamp") : "lamp" + std::to_string(i));
        l->mType = i < extras.point_lights ? aiLightSource_POINT : aiLightSource_DIRECTIONAL;
        l->mColorDiffuse = l->mColorSpecular = aiColor3D(1, 1, 1);
        l->mDirection = aiVector3D(0, -1, 0);
        children.push_back(
            node(l->mName.C_Str(), translation(lamp_at + aiVector3D(float(i), 0, 0))));
        s->mLights[i] = l;
    }
    s->mRootNode = new aiNode("root");
    s->mRootNode->addChildren(unsigned(children.size()), children.data());

    s->mNumCameras = 1;
    s->mCameras = new aiCamera* [1] { new aiCamera };
    s->mCameras[0]->mName.Set("eye");
    s->mCameras[0]->mAspect = 4.0f / 3.0f;
    s->mCameras[0]->mHorizontalFOV = 2 * std::atan(std::tan(yfov / 2) * 4.0f / 3.0f);
    s->mCameras[0]->mClipPlaneNear = 0.1f;
    s->mCameras[0]->mClipPlaneFar = 100;

    if (!extras.animated) return s;
    auto* anim = new aiAnimation;
    anim->mName.Set("slide");
    anim->mTicksPerSecond = 1000;
    anim->mDuration = 1000;
    anim->mNumChannels = 1;
    anim->mChannels = new aiNodeAnim* [1] { new aiNodeAnim };
    aiNodeAnim* ch = anim->mChannels[0];
    ch->mNodeName.Set("crate");
    ch->mNumPositionKeys = 2;
    ch->mPositionKeys =
        new aiVectorKey[2]{{0.0, crate_at}, {1000.0, crate_at + aiVector3D(crate_move, 0, 0)}};
    ch->mNumRotationKeys = extras.turning ? 2 : 1;
    ch->mRotationKeys = new aiQuatKey[2]{{0.0, aiQuaternion()},
                                         {1000.0, aiQuaternion(aiVector3D(0, 1, 0), 1.5708f)}};
    ch->mNumScalingKeys = extras.growing ? 2 : 1;
    ch->mScalingKeys =
        new aiVectorKey[2]{{0.0, aiVector3D(1, 1, 1)}, {1000.0, aiVector3D(grow, grow, grow)}};
    s->mNumAnimations = 1;
    s->mAnimations = new aiAnimation* [1] { anim };
    return s;
}

// The crate's picture: the upper half red, the lower half blue; PNG through
// stb's encoder, or binary PPM (a format the texture loader does not read).
std::vector<unsigned char> checker_pixels() {
    std::vector<unsigned char> rgb(16 * 16 * 3, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            rgb[size_t(y * 16 + x) * 3 + (y < 8 ? 0 : 2)] = 255;
    return rgb;
}
void write_checker(const std::string& dir, const std::string& name) {
    const std::vector<unsigned char> rgb = checker_pixels();
    const std::string path = dir + "/" + name;
    if (fs::path(name).extension() == ".ppm") {
        test_write_file(path, "P6\n16 16\n255\n" + std::string(rgb.begin(), rgb.end()));
    } else {
        ASSERT_TRUE(stbi_write_png(path.c_str(), 16, 16, 3, rgb.data(), 16 * 3));
    }
}

// This Assimp's glTF writer leaves cameras and lights out; they go into its
// text in the standard form (a perspective camera, a punctual point light).
void add_camera_and_light(const std::string& path) {
    std::string text = test_read_file(path);
    const auto insert_before = [&](const std::string& what, const std::string& add) {
        const size_t at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.insert(at, add);
    };
    insert_before("\"name\": \"eye\"", "\"camera\": 0, ");
    insert_before("\"name\": \"lamp\"",
                  "\"extensions\": {\"KHR_lights_punctual\": {\"light\": 0}}, ");
    const size_t open = text.find('{');
    ASSERT_NE(open, std::string::npos);
    char cameras[200];
    std::snprintf(cameras, sizeof cameras,
                  "\"cameras\": [{\"type\": \"perspective\", \"perspective\": {\"yfov\": %.9g, "
                  "\"aspectRatio\": %.9g, \"znear\": 0.1, \"zfar\": 100}}],",
                  double(yfov), 4.0 / 3.0);
    text.insert(open + 1,
                std::string(cameras) +
                    "\"extensions\": {\"KHR_lights_punctual\": {\"lights\": [{\"type\": "
                    "\"point\", \"name\": \"lamp\", \"color\": [1, 1, 1], \"intensity\": 4}]}},");
    const std::string used = "\"extensionsUsed\": [";
    if (const size_t at = text.find(used); at != std::string::npos)
        text.insert(at + used.size(), "\"KHR_lights_punctual\", ");
    else
        text.insert(open + 1, used + "\"KHR_lights_punctual\"],");
    test_write_file(path, text);
}

std::string tool() {
    return test_stage_folder() + "/vantry-tool";
}

// A folder with the model as FILE (written by Assimp's exporter for the
// given format) and its texture.
struct ModelFolder {
    std::string dir, model;

    ModelFolder(const std::string& name, const char* format, const char* ext,
                const ModelExtras& extras = {}) {
        dir = test_temp_folder(name);
        fs::create_directory(dir + "/data");
        if (extras.texture.rfind("data:", 0) != 0) {
            fs::create_directories(fs::path(dir + "/" + extras.texture).parent_path());
            write_checker(dir, extras.texture);
        }
        model = dir + "/crate" + ext;
        const std::unique_ptr<aiScene> scene = make_model(extras);
        Assimp::Exporter exporter;
        EXPECT_EQ(exporter.Export(scene.get(), format, model), AI_SUCCESS)
            << exporter.GetErrorString();
        if (std::string(format) == "gltf2") add_camera_and_light(model);
    }
};

int run_import(const std::string& args, std::string* out) {
    return test_run(tool() + " import " + args + " 2>&1", out);
}

// The scene file an import wrote, read without GL.
struct ReadScene {
    _VXL_SCENE scene{};
    explicit ReadScene(const std::string& path) {
        const std::string bytes = test_read_file(path);
        EXPECT_TRUE(vxl_read_scene(
            scene, std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())));
    }
    ~ReadScene() { vxl_discard_scene(scene); }
    const _VXL_OBJECT* object(const std::string& name) const {
        for (int32_t i = 0; i < scene.object_count; ++i)
            if (scene.objects[i].name.view() == name) return &scene.objects[i];
        return nullptr;
    }
};

// Where the model's camera shows a point of the model (its own axes):
// pixel column and row, row 0 at the bottom.
void model_pixel(const aiVector3D& p, double& x, double& y) {
    aiMatrix4x4 view = camera_matrix();
    view.Inverse();
    const aiVector3D q = view * p;
    const double t = std::tan(yfov / 2.0);
    x = (q.x / -q.z / (t * 4.0 / 3.0) * 0.5 + 0.5) * W;
    y = (q.y / -q.z / t * 0.5 + 0.5) * H;
}

// The floor point (model axes, y = 0) seen through the centre of a pixel.
bool floor_at_pixel(double px, double py, aiVector3D& out) {
    const double t = std::tan(yfov / 2.0);
    aiVector3D dir(float((2 * px / W - 1) * t * 4.0 / 3.0), float((2 * py / H - 1) * t), -1);
    aiMatrix3x3 turn(camera_matrix());
    dir = turn * dir;
    if (dir.y >= 0) return false;
    const float s = -eye_at.y / dir.y;
    out = eye_at + dir * s;
    return true;
}

// Does the segment a-b pass through the crate's box grown by `grow`?
bool segment_hits_crate(const aiVector3D& a, const aiVector3D& b, float grow, double at_time) {
    const aiVector3D c = crate_at + aiVector3D(crate_move * float(at_time), 0, 0);
    double t0 = 0, t1 = 1;
    for (int k = 0; k < 3; ++k) {
        const double lo = c[k] - 0.5 - grow, hi = c[k] + 0.5 + grow, d = b[k] - a[k];
        if (std::fabs(d) < 1e-12) {
            if (a[k] < lo || a[k] > hi) return false;
            continue;
        }
        double u0 = (lo - a[k]) / d, u1 = (hi - a[k]) / d;
        if (u0 > u1) std::swap(u0, u1);
        t0 = std::max(t0, u0);
        t1 = std::min(t1, u1);
        if (t0 > t1) return false;
    }
    return true;
}

bool reddish(const std::array<int, 4>& p) {
    return p[0] > 40 && p[0] > 2 * p[1] + 10 && p[0] > 2 * p[2] + 10;
}
bool bluish(const std::array<int, 4>& p) {
    return p[2] > 40 && p[2] > 2 * p[0] + 10 && p[2] > 2 * p[1] + 10;
}

TEST(Import, GltfReportCountsWhatWasImported) {
    ModelFolder m("ImportReport", "gltf2", ".gltf");
    std::string out;
    ASSERT_EQ(run_import(m.model + " " + m.dir + "/data/crate.vxl", &out), 0) << out;
    for (const char* line :
         {"objects: 2 (2 casting shadows)\n", "faces: 14\n", "materials: 2\n", "textures: 1\n",
          "lights: 1\n", "camera: \"eye\"", "dropped: nothing\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    // The texture goes beside the data folder, where the program looks.
    EXPECT_TRUE(fs::is_regular_file(m.dir + "/textures/checker.png")) << out;
}

TEST(Import, ReportCountsWhatWasDropped) {
    ModelExtras extras;
    extras.point_lights = 10;
    extras.directional_light = true;
    extras.second_uvs = true;
    extras.animated = false;
    ModelFolder m("import_dropped", "collada", ".dae", extras);
    std::string out;
    ASSERT_EQ(run_import(m.model + " " + m.dir + "/crate.vxl", &out), 0) << out;
    for (const char* line :
         {"lights: 8\n", "dropped: lights past 8: 3\n", "dropped: second UV sets: 1\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    ReadScene read(m.dir + "/crate.vxl");
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
        EXPECT_TRUE(read.scene.lights[i].enabled) << i;
    // Outside a data folder the textures go beside the scene file.
    EXPECT_TRUE(fs::is_regular_file(m.dir + "/textures/checker.png")) << out;
}

TEST(Import, TexturesAreCopiedOrConvertedBesideTheScene) {
    const struct {
        const char* source;
        const char* written;
    } cases[] = {{"checker.png", "checker.png"}, {"checker.ppm", "checker.png"}};
    for (const auto& c : cases) {
        ModelExtras extras;
        extras.texture = c.source;
        ModelFolder m("import_texture", "gltf2", ".gltf", extras);
        std::string out;
        ASSERT_EQ(run_import(m.model + " " + m.dir + "/data/crate.vxl", &out), 0) << out;
        ReadScene read(m.dir + "/data/crate.vxl");
        ASSERT_EQ(read.scene.material_count, 2) << c.source;
        EXPECT_EQ(read.scene.materials[0].texturename.view(), c.written) << c.source;
        EXPECT_TRUE(read.scene.materials[0].textured) << c.source;
        int w = 0, h = 0, comp = 0;
        const std::string file = m.dir + "/textures/" + c.written;
        unsigned char* pixels = stbi_load(file.c_str(), &w, &h, &comp, 3);
        ASSERT_TRUE(pixels) << file;
        EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + w * h * 3), checker_pixels())
            << c.source;
        stbi_image_free(pixels);
    }
}

TEST(Import, AnimationBecomesPositionKeysInMilliseconds) {
    const struct {
        bool turning;
        const char* option;
        int32_t last_time;
        bool turns;
    } cases[] = {
        {false, "", 1000, false}, {false, "--time-scale 0.5", 500, false}, {true, "", 1000, true}};
    for (const auto& c : cases) {
        ModelExtras extras;
        extras.turning = c.turning;
        ModelFolder m("import_keys", "gltf2", ".gltf", extras);
        std::string out;
        ASSERT_EQ(run_import(m.model + " " + m.dir + "/k.vxl " + c.option, &out), 0) << out;
        ReadScene read(m.dir + "/k.vxl");
        const _VXL_OBJECT* crate = read.object("crate");
        ASSERT_TRUE(crate);
        // The pivot is the node's place (Z up); the keys move it along X.
        EXPECT_NEAR(crate->pivot.x, crate_at.x, 1e-5);
        EXPECT_NEAR(crate->pivot.y, -crate_at.z, 1e-5);
        EXPECT_NEAR(crate->pivot.z, crate_at.y, 1e-5);
        ASSERT_GE(crate->pos_key_count, 2) << c.option;
        const _VXL_KEYVECTOR& first = crate->pos_keys[0];
        const _VXL_KEYVECTOR& last = crate->pos_keys[crate->pos_key_count - 1];
        EXPECT_EQ(first.time, 0);
        EXPECT_EQ(last.time, c.last_time) << c.option;
        EXPECT_NEAR(first.x, 0, 1e-5);
        EXPECT_NEAR(last.x, crate_move, 1e-4);
        EXPECT_NEAR(last.y, 0, 1e-4);
        EXPECT_NEAR(last.z, 0, 1e-4);
        // A quarter turn about the model's up axis is one about the engine's.
        EXPECT_EQ(crate->rot_key_count > 0, c.turns) << out;
        EXPECT_EQ(out.find("turning or growing objects: 1\n") != std::string::npos, c.turns) << out;
        if (c.turns) {
            const _VXL_KEYQUAT& q = crate->rot_keys[crate->rot_key_count - 1];
            const float half = std::sqrt(0.5f);
            EXPECT_NEAR(std::fabs(q.q0), half, 1e-4);
            EXPECT_NEAR(q.q3 * (q.q0 < 0 ? -1 : 1), half, 1e-4);
            EXPECT_NEAR(q.q1, 0, 1e-4);
            EXPECT_NEAR(q.q2, 0, 1e-4);
        }
        EXPECT_NE(out.find("animation: " + std::to_string(c.last_time) + " ms"), std::string::npos)
            << out;
        EXPECT_NE(out.find("scene key: key 0 1000 linear 0 " + std::to_string(c.last_time / 2) +
                           " " + std::to_string(c.last_time) + "\n"),
                  std::string::npos)
            << out;
    }
}

TEST(Import, EveryFormatGivesTheSameMesh) {
    const struct {
        const char* format;
        const char* ext;
    } cases[] = {{"gltf2", ".gltf"}, {"glb2", ".glb"}, {"obj", ".obj"}, {"collada", ".dae"},
                 {"3ds", ".3ds"},    {"fbxa", ".fbx"}, {"ply", ".ply"}, {"stlb", ".stl"}};
    for (const auto& c : cases) {
        ModelExtras extras;
        extras.animated = std::string(c.format) != "collada";
        ModelFolder m(std::string("import_format_") + (c.ext + 1), c.format, c.ext, extras);
        std::string out;
        ASSERT_EQ(run_import(m.model + " " + m.dir + "/crate.vxl", &out), 0) << c.format << out;
        ReadScene read(m.dir + "/crate.vxl");
        int64_t faces = 0;
        int32_t closed = 0;
        for (int32_t i = 0; i < read.scene.object_count; ++i) {
            const _VXL_OBJECT& o = read.scene.objects[i];
            faces += o.face_count;
            // The cube's faces, welded over their seams, have a neighbour
            // across every edge; the floor's have borders.
            for (int32_t f = 0; f < o.face_count; ++f) {
                bool all = true;
                for (int e = 0; e < 3; ++e)
                    all = all && vxl_face_neighbour(o, f, e) >= 0;
                closed += all;
            }
        }
        EXPECT_EQ(faces, 14) << c.format << "\n" << out;
        EXPECT_EQ(closed, 12) << c.format << "\n" << out;
    }
}

TEST(Import, CastersOptionMarksCastersAndEveryObjectReceives) {
    ModelFolder m("import_casters", "gltf2", ".gltf");
    const struct {
        const char* option;
        bool crate, floor;
    } cases[] = {{"", true, true},
                 {"--casters all", true, true},
                 {"--casters none", false, false},
                 {"--casters=crate", true, false},
                 {"--casters floor,crate", true, true}};
    for (const auto& c : cases) {
        std::string out;
        ASSERT_EQ(run_import(m.model + " " + m.dir + "/c.vxl " + c.option, &out), 0) << out;
        ReadScene read(m.dir + "/c.vxl");
        const _VXL_OBJECT* crate = read.object("crate");
        const _VXL_OBJECT* floor = read.object("floor");
        ASSERT_TRUE(crate && floor) << c.option;
        EXPECT_EQ(crate->casts_shadow != 0, c.crate) << c.option;
        EXPECT_EQ(floor->casts_shadow != 0, c.floor) << c.option;
        EXPECT_TRUE(crate->receives_shadow && floor->receives_shadow) << c.option;
    }
    std::string out;
    ASSERT_EQ(run_import(m.model + " " + m.dir + "/c.vxl --casters crate,barrel", &out), 0);
    EXPECT_NE(out.find("no object is named barrel"), std::string::npos) << out;
}

TEST(Import, ErrorsAndUsage) {
    ModelFolder m("import_errors", "gltf2", ".gltf");
    test_write_file(m.dir + "/junk.gltf", "this is not a model");
    test_write_file(m.dir + "/points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n");
    // A damaged PLY (found by fuzzing) on which one of the importer's own
    // internal checks fails while it triangulates; that check used to end
    // the tool with an abort.
    static const char damaged_ply[] =
        "ply\n"
        "format ascii 1.0\n"
        "comment Created by Open Asset Import Library - http://assimp.sf.net (v5.2.0)\n"
        "comment TextureFile quad.png\n"
        "element vertex 4\n"
        "property float x\n"
        "property float y\n"
        "property float z\n"
        "property float nx\n"
        "property float ny\n"
        "property float nz\n"
        "propAerty float s\n"
        "property float t\n"
        "element face 2\n"
        "property list uchar int vertex_index\n"
        "e\001\000\177\376\212\252\367Wnd_header\n"
        "0 0 0 0 0 1 0 0\n"
        "1 0 0 0 0 1\004ply\n"
        "format ascii 1.0\n"
        "comment Created by Open Asset Import Library - http://assimp.sf.net (v5.2.0)\n"
        "comment TextureFile quad.png\n"
        "element vertex 4\n"
        "property float x\n"
        "property float y\n"
        "property float z\n"
        "property float nx\n"
        "property float ny\n"
        "property floa 1 0\n"
        "1 1 0 0 0 1 1 1\n"
        "0 1 0 0 0 1 0 1\n"
        "t nz\n"
        "propAerty float s\n"
        "property float t\n"
        "element face 2\n"
        "property list uchar int vertex_index\n"
        "end_header\n"
        "0 0 0 0 0 1 0 0\n"
        "1 0 0 0 0 1 1 0\n"
        "1 1 0 30 0 1 1 1\n"
        "0 1 0 0 0 0 1 2\n"
        "3 0  1 0 1\n"
        "3 2 30 1 2\n"
        "3 \n"
        "0 2 3\n";
    test_write_file(m.dir + "/damaged.ply", std::string(damaged_ply, sizeof damaged_ply - 1));
    const std::string out_file = m.dir + "/out.vxl";
    const struct {
        std::string args;
        int code;
        const char* message;
    } cases[] = {
        {"", 2, "usage: vantry-tool import MODEL OUT.vxl"},
        {m.model, 2, "MODEL and OUT are needed"},
        {m.model + " " + out_file + " --bogus", 2, "unknown option --bogus"},
        {m.model + " " + out_file + " --casters", 2, "--casters needs a value"},
        {m.model + " " + out_file + " --time-scale -1", 2, "--time-scale takes a number"},
        {m.dir + "/missing.gltf " + out_file, 1, "cannot read"},
        {m.dir + "/junk.gltf " + out_file, 1, "cannot read"},
        {m.dir + "/points.obj " + out_file, 1, "nothing to import"},
        {m.dir + "/damaged.ply " + out_file, 1, "the model is damaged"},
        {m.model + " " + m.dir + "/no/such/folder/out.vxl", 1, "cannot write"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(run_import(c.args, &out), c.code) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        EXPECT_FALSE(fs::exists(out_file)) << c.args;
    }
    std::string out;
    EXPECT_EQ(run_import("--help", &out), 0);
    EXPECT_NE(out.find("--casters all|none|NAME"), std::string::npos) << out;
}

// An object that moves, turns a quarter and grows: the engine places the
// imported crate's corners at the first and the last key where the model's
// own transform puts them, computed here from the model's values alone.
TEST(Import, TurningAndGrowingObjectIsPlacedAsModelled) {
    ModelExtras extras;
    extras.turning = extras.growing = true;
    ModelFolder m("import_turning", "gltf2", ".gltf", extras);
    std::string out;
    ASSERT_EQ(run_import(m.model + " " + m.dir + "/t.vxl", &out), 0) << out;
    ReadScene read(m.dir + "/t.vxl");
    ASSERT_TRUE(vxl_scene_options(read.scene) & VXL_SCENE_TURNING_TRACKS);
    int32_t index = -1;
    for (int32_t i = 0; i < read.scene.object_count; ++i)
        if (read.scene.objects[i].name.view() == "crate") index = i;
    ASSERT_GE(index, 0);
    const _VXL_OBJECT& crate = read.scene.objects[index];
    ASSERT_EQ(crate.vertex_count, 24);
    const struct {
        float t;
        float angle, size, move;
    } keys[] = {{0, 0, 1, 0}, {1000, float(pi / 2), grow, crate_move}};
    for (const auto& k : keys) {
        float turn[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        vxl_object_turn_at(read.scene, index, k.t, turn);
        const _VXL_VECTOR d = vxl_object_offset_at(read.scene, index, k.t);
        const _VXL_VECTOR& p = crate.pivot;
        for (const aiVector3D corner :
             {aiVector3D(0.5f, 0.5f, 0.5f), aiVector3D(-0.5f, 0.5f, -0.5f),
              aiVector3D(0.5f, -0.5f, -0.5f)}) {
            // The model's placement: scale, a turn about +Y, then the move.
            const float c = std::cos(k.angle), s = std::sin(k.angle);
            const aiVector3D local = corner * k.size;
            const aiVector3D turned(c * local.x + s * local.z, local.y, -s * local.x + c * local.z);
            const aiVector3D want = crate_at + aiVector3D(k.move, 0, 0) + turned;
            // The stored vertex of that corner (at rest, engine axes).
            const _VXL_VECTOR rest{crate_at.x + corner.x, -(crate_at.z + corner.z),
                                   crate_at.y + corner.y};
            int32_t found = -1;
            for (int32_t v = 0; v < crate.vertex_count && found < 0; ++v)
                if (std::fabs(crate.vertices[v].x - rest.x) < 1e-5f &&
                    std::fabs(crate.vertices[v].y - rest.y) < 1e-5f &&
                    std::fabs(crate.vertices[v].z - rest.z) < 1e-5f)
                    found = v;
            ASSERT_GE(found, 0);
            const _VXL_VECTOR q{rest.x - p.x, rest.y - p.y, rest.z - p.z};
            const _VXL_VECTOR got{p.x + d.x + turn[0] * q.x + turn[1] * q.y + turn[2] * q.z,
                                  p.y + d.y + turn[3] * q.x + turn[4] * q.y + turn[5] * q.z,
                                  p.z + d.z + turn[6] * q.x + turn[7] * q.y + turn[8] * q.z};
            EXPECT_NEAR(got.x, want.x, 1e-3) << "t " << k.t;
            EXPECT_NEAR(got.y, -want.z, 1e-3) << "t " << k.t;
            EXPECT_NEAR(got.z, want.y, 1e-3) << "t " << k.t;
        }
    }
}

// A glTF text whose nodes nest `depth` levels deep.
std::string nested_gltf(int depth) {
    std::string nodes;
    for (int i = 0; i < depth; ++i) {
        if (i) nodes += ",";
        nodes += i + 1 < depth ? "{\"children\":[" + std::to_string(i + 1) + "]}" : "{}";
    }
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
           "\"nodes\":[" +
           nodes + "]}";
}

// A binary glTF of `size` bytes whose JSON chunk claims `claimed` bytes.
std::string glb_claiming(uint32_t claimed, uint32_t size) {
    std::string b(size, ' ');
    const auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i) & 0xFF);
    };
    b.replace(0, 4, "glTF");
    put(4, 2);
    put(8, size);
    put(12, claimed);
    b.replace(16, 4, "JSON");
    b[20] = '{';
    return b;
}

// An OBJ of one mesh with `faces` triangles over three vertices.
std::string obj_with_faces(int faces) {
    std::string text = "o big\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    text.reserve(text.size() + size_t(faces) * 10);
    for (int i = 0; i < faces; ++i)
        text += "f 1 2 3\n";
    return text;
}

// Each way a model could take the importer library (and the tool with it)
// beyond its means is refused with an error that names the limit, and
// nothing is written.
TEST(Import, ImportIsBounded) {
    const std::string dir = test_temp_folder("import_bounds");
    test_write_file(dir + "/deep.gltf", nested_gltf(100000));
    test_write_file(dir + "/shallow.gltf", nested_gltf(IMPORT_MAX_NODE_DEPTH));
    test_write_file(dir + "/claims.glb", glb_claiming(0xF0000000u, 46 * 1024));
    test_write_file(dir + "/big.obj", obj_with_faces(500002));
    test_write_file(dir + "/rows.ply", "ply\nformat binary_little_endian 1.0\nelement vertex "
                                       "1000000000\nproperty float x\nproperty float y\n"
                                       "property float z\nend_header\n0000");
    // Found by fuzzing: a second vertex element with more rows than the
    // first makes the importer library's reader free what it does not own
    // (with as many rows, its own check calls the model damaged: above).
    test_write_file(dir + "/twice.ply", "ply\nformat ascii 1.0\nelement vertex 2\n"
                                        "property float x\nproperty float y\nproperty float z\n"
                                        "element vertex 3\nproperty float x\nproperty float y\n"
                                        "property float z\nend_header\n1 1 1\n2 2 2\n3 3 3\n"
                                        "4 4 4\n5 5 5\n");
    // Found by fuzzing: a count beyond any whole number type is named as
    // it is written, not converted.
    test_write_file(dir + "/huge.ply", "ply\nformat ascii 1.0\nelement vertex 1e24\n"
                                       "property float x\nend_header\n0\n");
    // Found by fuzzing: the importer library's PLY reader looks for the end
    // of a header that has none for minutes.
    test_write_file(dir + "/endless.ply", "ply\nformat ascii 1.0\nelement vertex 3\n"
                                          "property float x\nproperty float y\nproperty float z\n"
                                          "element face 1\nproperty list uchar int vertex_index\n"
                                          "endWheader\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    // Found by fuzzing: a material file's texture statement in the model
    // itself, after an mtllib line, crashes the importer library's reader.
    test_write_file(dir + "/statement.obj", "mtllib crate.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                            "  map_Kd crate.png\nf 1 2 3\n");
    test_write_file(dir + "/hidden.obj", std::string("mtllib crate.mtl\n\0\0map_Pr x\n", 28));
    // Found by fuzzing too: in memory, the importer library reads an OBJ as
    // its own material file when the one mtllib names is missing, and a
    // bump, disp or norm texture statement or a lone `a` before any newmtl
    // writes through a null material; its reader ends a line at a NUL byte.
    test_write_file(dir + "/bump.obj", "mtllib crate.mtl\nv 0 0 0\nbump crate.png\n");
    // An OBJ by its content under another name is checked as one.
    test_write_file(dir + "/named.glb", "mtllib crate.mtl\nv 0 0 0\nmap_emissive");
    test_write_file(dir + "/lone.obj", std::string("mtllib l\n# 4 vertices\0\0a\t0 0 0\n", 31));
    // Found by fuzzing too: an end_header that does not begin its line.
    test_write_file(dir + "/midline.ply", "ply\nformat ascii 1.0\nelement vertex 3\n"
                                          "property float x\nproperty float y\nproperty float z\n"
                                          "element face 1\nproperty list uchar int vertex_index "
                                          "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    // Found by fuzzing: a line that begins with end_header glued to the
    // word after it is no header end to the importer library's reader,
    // which then searches as it does without one.
    test_write_file(dir + "/glued.ply", "ply\nformat ascii 1.0\nelement vertex 3\n"
                                        "property float x\nproperty float y\nproperty float z\n"
                                        "end_headercomment\n0 0 0\n1 0 0\n0 1 0\n");
    // Found by fuzzing: a 3DS rotation track that claims 4 294 901 760 keys
    // in 42 bytes, for which the importer library reserves 96 GB.
    std::string track;
    const auto chunk = [](uint16_t id, const std::string& body) {
        const uint32_t length = uint32_t(body.size() + 6);
        std::string c{char(id & 0xFF), char(id >> 8)};
        for (int i = 0; i < 4; ++i)
            c += char(length >> (8 * i) & 0xFF);
        return c + body;
    };
    track.assign(10, '\0');
    track += std::string("\x00\x00\xFF\xFF", 4) + std::string(22, '\0');
    test_write_file(dir + "/keys.3ds",
                    chunk(0x4D4D, chunk(0xB000, chunk(0xB002, chunk(0xB021, track)))));
    test_write_file(dir + "/buffer.gltf",
                    "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":4000000000,"
                    "\"uri\":\"data:application/octet-stream;base64,AAAA\"}]}");
    const std::string out = dir + "/out.vxl";
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {dir + "/deep.gltf", "the node hierarchy is deeper than the limit of 1000 levels"},
        {dir + "/claims.glb", "JSON chunk declares 4026531840 bytes"},
        {dir + "/big.obj", "every mesh is over the limit of 500001 vertices or faces"},
        {dir + "/big.obj --time-limit 0.05", "took longer than the time limit of 0.05 s"},
        {dir + "/rows.ply", "declares 1000000000 element rows"},
        {dir + "/twice.ply", "the PLY file declares its element vertex again with 3 rows, more "
                             "than the 2 it first declared"},
        {dir + "/huge.ply", "declares 1e+24 element rows, more than its 13 bytes of data"},
        {dir + "/endless.ply", "the PLY file's header has no end_header line"},
        {dir + "/midline.ply", "the PLY file's header has no end_header line"},
        {dir + "/glued.ply", "the PLY file's header has no end_header line: line 7 begins with "
                             "end_headercomment, not the word end_header"},
        {dir + "/statement.obj", "line 5 of the OBJ file holds a texture statement of a material "
                                 "file (map_Kd)"},
        {dir + "/hidden.obj", "line 2 of the OBJ file holds a texture statement of a material "
                              "file (map_Pr)"},
        {dir + "/bump.obj", "line 3 of the OBJ file holds a texture statement of a material file "
                            "(bump)"},
        {dir + "/named.glb", "line 3 of the OBJ file holds a texture statement of a material "
                             "file (map_emissive)"},
        {dir + "/lone.obj", "line 2 of the OBJ file holds a statement of a material file (a)"},
        {dir + "/keys.3ds", "track at byte 18 declares 4294901760 keys, its 42 bytes hold fewer"},
        {dir + "/buffer.gltf", "buffer 0 declares 4000000000 bytes, its data holds 3 bytes"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(run_import(c.args + " " + out, &text), 1) << c.args << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.args << "\n" << text;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
    // At the depth limit the hierarchy is read (it holds no mesh).
    std::string text;
    EXPECT_EQ(run_import(dir + "/shallow.gltf " + out, &text), 1) << text;
    EXPECT_NE(text.find("holds no triangles"), std::string::npos) << text;
}

// A COLLADA file of a mesh and a node holding it; `p` is its triangle's
// indices, `depth` the nodes around the node.
std::string collada(const std::string& p, int depth) {
    std::string nodes;
    for (int i = 0; i < depth; ++i)
        nodes += "<node>";
    nodes += "<node><instance_geometry url=\"#m\"/></node>";
    for (int i = 0; i < depth; ++i)
        nodes += "</node>";
    return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
           "COLLADASchema\" version=\"1.4.1\">\n<library_geometries><geometry id=\"m\"><mesh>"
           "<source id=\"p\"><float_array id=\"a\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
           "<technique_common><accessor count=\"3\" source=\"#a\" stride=\"3\"><param "
           "name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
           "type=\"float\"/></accessor></technique_common></source><vertices id=\"v\"><input "
           "semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"1\"><input "
           "offset=\"0\" semantic=\"VERTEX\" source=\"#v\"/><p>" +
           p +
           "</p></triangles></mesh></geometry></library_geometries>\n<library_visual_scenes>"
           "<visual_scene id=\"s\">" +
           nodes +
           "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene "
           "url=\"#s\"/></scene>\n</COLLADA>\n";
}

// Found by fuzzing: two stray bytes among a COLLADA file's indices make the
// importer library read without end, taking memory as it goes.
std::string stray_collada() {
    return collada(std::string("0 1 \xcc\xaf") + "2", 0);
}

// Faults of the importer library itself end the child process it runs in,
// and the tool says what ended it: the memory limit, or the crash. Found by
// fuzzing: two stray bytes among a COLLADA file's indices make the library
// read without end, taking memory as it goes; a deep node tree overflows its
// stack. (The sanitizers reserve address space of their own and report a
// crash themselves, so these run in the plain build.)
TEST(Import, LibraryFaultsEndTheChildWithTheirReason) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the memory limit is not set under AddressSanitizer";
#endif
    const std::string dir = test_temp_folder("import_library_faults");
    test_write_file(dir + "/big.obj", obj_with_faces(500002));
    test_write_file(dir + "/plain.dae", collada("0 1 2", 0));
    test_write_file(dir + "/stray.dae", stray_collada());
    test_write_file(dir + "/deep.dae", collada("0 1 2", 300000));
    const std::string out = dir + "/out.vxl";
    std::string text;
    ASSERT_EQ(run_import(dir + "/plain.dae " + out + " --memory-limit 64", &text), 0) << text;
    fs::remove(out);
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"big.obj --memory-limit 16", "the importer needed more than the memory limit of 16 MB"},
        {"stray.dae --memory-limit 64", "the importer needed more than the memory limit of 64 MB"},
        {"deep.dae", "deep.dae: the importer crashed reading the model (Segmentation fault); the "
                     "file is damaged or beyond what it can read"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_import(dir + "/" + c.args + " " + out, &text), 1) << c.args << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.args << "\n" << text;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}

// The importer runs under the lower of two limits: --memory-limit, or what
// the address-space limit the tool itself runs under (ulimit -v) leaves
// beside the tool and the importer's stack. Under a limit that leaves room
// a model imports; each failure names the limit that ended it.
TEST(Import, TheLimitTheToolRunsUnderIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers need an address space without a limit";
#endif
    const std::string dir = test_temp_folder("import_tool_limit");
    test_write_file(dir + "/plain.dae", collada("0 1 2", 0));
    test_write_file(dir + "/stray.dae", stray_collada());
    const std::string out = dir + "/out.vxl";
    const struct {
        int kilobytes; // ulimit -v
        std::string model;
        int code;
        std::vector<std::string> says;
    } cases[] = {
        {300000, "plain.dae", 0, {"objects: 1 "}},
        // What the tool holds when it starts the import differs by build.
        {300000,
         "stray.dae",
         1,
         {"stray.dae: the importer needed more than the ",
          " MB that the address-space limit the tool runs under (293 MB, ulimit -v) leaves it "
          "beside the tool's "}},
        {80000,
         "plain.dae",
         1,
         {"cannot start the importer: the address-space limit the tool runs under (78 MB, ulimit "
          "-v) has no room for the importer's 64 MB stack"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kilobytes) + " KB, " + c.model);
        std::string text;
        EXPECT_EQ(test_run("ulimit -v " + std::to_string(c.kilobytes) + " && '" + tool() +
                               "' import '" + dir + "/" + c.model + "' '" + out + "'",
                           &text),
                  c.code)
            << text;
        for (const std::string& part : c.says)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
        EXPECT_EQ(text.find("--memory-limit"), std::string::npos) << text;
        EXPECT_EQ(fs::exists(out), c.code == 0);
        fs::remove(out);
    }
}

// --memory-limit counts what the importer takes: an OBJ whose import takes
// about 115 MB (this importer library's reader, measured) runs under a
// limit of 136 MB; the address space that a thread's own allocation arena
// would reserve (64 MB at a time, mostly unused) is not counted against it.
TEST(Import, TheMemoryLimitCountsWhatTheImporterTakes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the memory limit is not set under AddressSanitizer";
#endif
    const std::string dir = test_temp_folder("import_memory_counted");
    test_write_file(dir + "/mid.obj", obj_with_faces(100000));
    std::string text;
    EXPECT_EQ(run_import(dir + "/mid.obj " + dir + "/out.vxl --memory-limit 136", &text), 0)
        << text;
    EXPECT_NE(text.find("faces: 100000\n"), std::string::npos) << text;
}

// What `vantry-tool import --help` says the import takes is what the
// reference says: every format its item names, and node movement, turns
// and growth as position, rotation and scale keys (which the tests above
// read back from imported scenes).
TEST(Import, HelpSaysWhatTheReferenceSays) {
    const char* source = std::getenv("VANTRY_SOURCE");
    ASSERT_NE(source, nullptr);
    // Text with its line breaks and indents as single spaces.
    const auto flat = [](const std::string& text) {
        std::string out;
        for (const char c : text)
            if (!(c == ' ' || c == '\n') || (!out.empty() && out.back() != ' '))
                out += c == '\n' ? ' ' : c;
        return out;
    };
    const std::string reference = flat(test_read_file(std::string(source) + "/docs/reference.md"));
    std::string help;
    ASSERT_EQ(run_import("--help", &help), 0) << help;
    help = flat(help);
    const std::string head = "- `import MODEL OUT.vxl`: reads a model (";
    const size_t item = reference.find(head);
    ASSERT_NE(item, std::string::npos);
    const size_t list = item + head.size();
    const std::string formats = reference.substr(list, reference.find(')', list) - list);
    int named = 0;
    for (size_t at = 0; at < formats.size();) {
        const size_t comma = std::min(formats.find(", ", at), formats.size());
        const std::string format = formats.substr(at, comma - at);
        EXPECT_NE(help.find(format), std::string::npos) << format << " is not in\n" << help;
        ++named;
        at = comma + 2;
    }
    EXPECT_GE(named, 7) << formats;
    const std::string keys = "position, rotation and scale keys";
    const size_t item_end = reference.find(" - `", item + 1);
    EXPECT_NE(reference.substr(item, item_end - item).find(keys), std::string::npos);
    EXPECT_NE(reference.find(keys, reference.find("## Scene import")), std::string::npos);
    EXPECT_NE(help.find(keys), std::string::npos) << help;
}

// Texture files are read only beside the model or below its folder, and
// `data:` URIs only where they decode.
TEST(Import, TexturesComeOnlyFromTheModelsFolder) {
    const struct {
        const char* texture;
        const char* dropped;
    } cases[] = {
        {"../outside.png", "dropped: texture paths outside the model's folder: 1\n"},
        {"sub/../../outside.png", "dropped: texture paths outside the model's folder: 1\n"},
        {"data:image/png;base64,!!!notbase64", "dropped: textures that do not decode: 1\n"},
    };
    for (const auto& c : cases) {
        ModelExtras extras;
        extras.texture = c.texture;
        ModelFolder m("import_outside", "obj", ".obj", extras);
        std::string out;
        ASSERT_EQ(run_import(m.model + " " + m.dir + "/data/crate.vxl", &out), 0) << out;
        EXPECT_NE(out.find(c.dropped), std::string::npos) << c.texture << "\n" << out;
        EXPECT_NE(out.find("textures: 0\n"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(m.dir + "/textures")) << c.texture;
    }
    // A data: URI that decodes is a texture like a file.
    const std::vector<unsigned char> rgb = checker_pixels();
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<unsigned char>*>(ctx);
            v->insert(v->end(), static_cast<unsigned char*>(data),
                      static_cast<unsigned char*>(data) + size);
        },
        &png, 16, 16, 3, rgb.data(), 48);
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string uri = "data:image/png;base64,";
    for (size_t i = 0; i < png.size(); i += 3) {
        const uint32_t v = uint32_t(png[i]) << 16 |
                           (i + 1 < png.size() ? uint32_t(png[i + 1]) << 8 : 0) |
                           (i + 2 < png.size() ? uint32_t(png[i + 2]) : 0);
        uri += b64[v >> 18 & 63];
        uri += b64[v >> 12 & 63];
        uri += i + 1 < png.size() ? b64[v >> 6 & 63] : '=';
        uri += i + 2 < png.size() ? b64[v & 63] : '=';
    }
    ModelExtras extras;
    extras.texture = uri;
    ModelFolder m("import_data_uri", "obj", ".obj", extras);
    std::string out;
    ASSERT_EQ(run_import(m.model + " " + m.dir + "/data/crate.vxl", &out), 0) << out;
    EXPECT_NE(out.find("textures: 1\n"), std::string::npos) << out;
    int w = 0, h = 0, comp = 0;
    unsigned char* pixels = stbi_load((m.dir + "/textures/embedded.png").c_str(), &w, &h, &comp, 3);
    ASSERT_TRUE(pixels) << out;
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + w * h * 3), rgb);
    stbi_image_free(pixels);
}

// `path` becomes a symbolic link to `target` (whatever was there goes).
void relink(const std::string& path, const std::string& target) {
    fs::remove_all(path);
    fs::create_symlink(target, path);
}

void replace_in_file(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = test_read_file(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    test_write_file(path, text);
}

// A model's files are read only from below its folder, as the kernel
// resolves their names from it: neither ".." nor a symbolic link (to a
// file, into /proc, a folder that climbs out) leads outside, and the
// absolute and file:// forms stay refused. A texture or a material file
// refused is dropped and reported, and no texture is written from it; a
// glTF buffer refused ends the import with the reason and nothing is
// written.
TEST(Import, FilesOutsideTheModelsFolderAreNotRead) {
    const std::string outside = test_temp_folder("import_outside_files");
    const std::string up = "../" + fs::path(outside).filename().string();
    write_checker(outside, "secret.png");
    write_checker(outside, "checker.png");
    test_write_file(outside + "/secret.mtl", "newmtl painted\nKd 0 1 0\n");
    const std::string dropped_texture = "dropped: texture paths outside the model's folder: 1\n";
    const std::string buffer_outside = "buffer 0's file \"";
    // glTF cases: the model's buffer file moves out, and the model names it
    // so that it is reached (with the library's own reading) from outside.
    const auto buffer_out = [&](const std::string& uri, const std::string& dir) {
        fs::rename(dir + "/crate.bin", outside + "/crate.bin");
        replace_in_file(dir + "/crate.gltf", "\"crate.bin\"", "\"" + uri + "\"");
    };
    const struct {
        const char* what;
        const char* format;
        const char* ext;
        std::string texture; // as the material names it
        std::function<void(const std::string& dir)> setup;
        int code;
        std::string says;
        int textures = 0; // written
    } cases[] = {
        {"a texture that links to a file outside", "obj", ".obj", "checker.png",
         [&](const std::string& dir) { relink(dir + "/checker.png", outside + "/secret.png"); }, 0,
         dropped_texture},
        {"a texture that links to a file outside, relatively", "obj", ".obj", "checker.png",
         [&](const std::string& dir) { relink(dir + "/checker.png", up + "/secret.png"); }, 0,
         dropped_texture},
        {"a texture that links into /proc", "obj", ".obj", "environ.png",
         [&](const std::string& dir) { relink(dir + "/environ.png", "/proc/self/environ"); }, 0,
         dropped_texture},
        {"a texture below a folder link that climbs out", "obj", ".obj", "maps/checker.png",
         [&](const std::string& dir) { relink(dir + "/maps", up); }, 0, dropped_texture},
        {"a texture below a folder link to an absolute path", "gltf2", ".gltf", "maps/checker.png",
         [&](const std::string& dir) { relink(dir + "/maps", outside); }, 0, dropped_texture},
        {"a texture path that climbs with ..", "obj", ".obj", up + "/secret.png",
         [](const std::string&) {}, 0, dropped_texture},
        {"a texture path that climbs with .. inside it", "obj", ".obj",
         "maps/../" + up + "/secret.png", [](const std::string&) {}, 0, dropped_texture},
        {"an absolute texture path", "obj", ".obj", outside + "/secret.png",
         [](const std::string&) {}, 0, dropped_texture},
        {"a file:// texture", "obj", ".obj", "file://" + outside + "/secret.png",
         [](const std::string&) {}, 0, dropped_texture},
        // The importer library then reads the material file named as the
        // model is, which lies inside: its texture comes through.
        {"a material file outside", "obj", ".obj", "checker.png",
         [&](const std::string& dir) {
             replace_in_file(dir + "/crate.obj", "mtllib crate.mtl",
                             "mtllib " + up + "/secret.mtl");
         },
         0, "dropped: files outside the model's folder: 1\n", 1},
        {"a glTF buffer URI that climbs with ..", "gltf2", ".gltf", "checker.png",
         [&](const std::string& dir) { buffer_out(up + "/crate.bin", dir); }, 1,
         buffer_outside + up + "/crate.bin\" lies outside the model's folder"},
        {"a glTF buffer below a folder link that climbs out", "gltf2", ".gltf", "checker.png",
         [&](const std::string& dir) {
             buffer_out("buffers/crate.bin", dir);
             relink(dir + "/buffers", up);
         },
         1,
         buffer_outside + "buffers/crate.bin\" lies outside the model's folder (a symbolic link"},
        {"a glTF buffer that links to a file outside", "gltf2", ".gltf", "checker.png",
         [&](const std::string& dir) {
             buffer_out("crate.bin", dir);
             relink(dir + "/crate.bin", outside + "/crate.bin");
         },
         1, buffer_outside + "crate.bin\" lies outside the model's folder (a symbolic link"},
        {"an absolute glTF buffer URI", "gltf2", ".gltf", "checker.png",
         [&](const std::string& dir) { buffer_out(outside + "/crate.bin", dir); }, 1,
         buffer_outside + outside + "/crate.bin\" lies outside the model's folder"},
        {"a file:// glTF buffer URI", "gltf2", ".gltf", "checker.png",
         [&](const std::string& dir) { buffer_out("file://" + outside + "/crate.bin", dir); }, 1,
         buffer_outside + "file://" + outside + "/crate.bin\" lies outside the model's folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(outside + "/crate.bin");
        ModelExtras extras;
        extras.texture = c.texture;
        ModelFolder m("import_inside", c.format, c.ext, extras);
        c.setup(m.dir);
        std::string out;
        EXPECT_EQ(run_import(m.model + " " + m.dir + "/data/crate.vxl", &out), c.code) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(fs::exists(m.dir + "/data/crate.vxl"), c.code == 0) << out;
        EXPECT_EQ(test_list_folder(m.dir + "/textures").size(), size_t(c.textures)) << out;
        if (c.code == 0) {
            EXPECT_NE(out.find("textures: " + std::to_string(c.textures) + "\n"), std::string::npos)
                << out;
        }
    }

    // A link that stays inside the folder is followed, and the texture it
    // leads to is written as every file is (the source's mode is not kept).
    ModelFolder m("import_inside", "obj", ".obj");
    fs::create_directory(m.dir + "/maps");
    fs::rename(m.dir + "/checker.png", m.dir + "/maps/real.png");
    fs::create_symlink("maps/real.png", m.dir + "/checker.png");
    fs::permissions(m.dir + "/maps/real.png", fs::perms::owner_read | fs::perms::owner_write);
    std::string out;
    ASSERT_EQ(run_import(m.model + " " + m.dir + "/data/crate.vxl", &out), 0) << out;
    EXPECT_NE(out.find("textures: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("dropped: nothing\n"), std::string::npos) << out;
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(int(fs::status(m.dir + "/textures/checker.png").permissions()), int(0666 & ~mask));
}

// The kernel's lookup below the folder and the other way, for systems
// without it (realpath, checked), come to the same verdict on every name.
TEST(Import, BothLookupsKeepToTheModelsFolder) {
    const std::string base = test_temp_folder("ImportLookup");
    const std::string folder = base + "/model", outside = base + "/outside";
    fs::create_directories(folder + "/sub");
    fs::create_directories(outside);
    test_write_file(folder + "/in.bin", "inside");
    test_write_file(folder + "/sub/deep.bin", "deeper");
    test_write_file(outside + "/secret.bin", "secret");
    fs::create_symlink("in.bin", folder + "/near");
    fs::create_symlink("../in.bin", folder + "/sub/back");
    fs::create_symlink(outside + "/secret.bin", folder + "/far");
    fs::create_symlink("../outside/secret.bin", folder + "/climb");
    fs::create_symlink("../outside", folder + "/door");
    fs::create_symlink("/proc/self/environ", folder + "/environ");
    fs::create_symlink("loop", folder + "/loop");
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
    using R = ImportOpenResult;
    const struct {
        std::string name;
        R result;
        const char* bytes;
    } cases[] = {
        {"in.bin", R::opened, "inside"},
        {"sub/deep.bin", R::opened, "deeper"},
        {"sub/../in.bin", R::opened, "inside"},
        {folder + "/in.bin", R::opened, "inside"},
        {folder + "//sub/deep.bin", R::opened, "deeper"},
        {"near", R::opened, "inside"},
        {"sub/back", R::opened, "inside"},
        {"far", R::outside, ""},
        {"climb", R::outside, ""},
        {"door/secret.bin", R::outside, ""},
        {"environ", R::outside, ""},
        {"loop", R::outside, ""},
        {"../outside/secret.bin", R::outside, ""},
        {"sub/../../outside/secret.bin", R::outside, ""},
        {outside + "/secret.bin", R::outside, ""},
        {folder + "/../outside/secret.bin", R::outside, ""},
        {"pipe", R::failed, ""},
        {"sub", R::failed, ""},
        {"none.bin", R::missing, ""},
    };
    for (const ImportLookup way : {ImportLookup::beneath, ImportLookup::resolved}) {
        const ImportFolder held(folder, {}, way);
        ASSERT_TRUE(held.is_open());
        if (way == ImportLookup::resolved) {
            EXPECT_EQ(held.lookup(), ImportLookup::resolved);
        }
        for (const auto& c : cases) {
            std::string bytes, why;
            EXPECT_EQ(int(held.read(c.name, bytes, why)), int(c.result))
                << c.name << " (" << why << "), lookup " << int(held.lookup());
            EXPECT_EQ(bytes, c.bytes) << c.name;
            EXPECT_EQ(why.empty(), c.result == R::opened || c.result == R::missing)
                << c.name << ": " << why;
        }
        // The file the import writes is no input, by whatever name.
        const ImportFolder writing(folder, folder + "/in.bin", way);
        std::string bytes, why;
        EXPECT_FALSE(writing.output_named());
        EXPECT_EQ(writing.read("near", bytes, why), R::output);
        EXPECT_TRUE(writing.output_named());
        EXPECT_EQ(writing.read("sub/deep.bin", bytes, why), R::opened);
    }
}

// The imported scene drawn as the program draws it.
class ImportedScene : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_start_gl(W, H);
    }
    void SetUp() override {
        ASSERT_TRUE(tl_loaded());
        tl_options(TX_OPT_FLIP_ROWS, 1);
        tex_reset();
        vxl_engine_reset();
        gl.Viewport(0, 0, W, H);
        model = std::make_unique<ModelFolder>("import_render", "gltf2", ".gltf");
        std::string out;
        ASSERT_EQ(run_import(model->model + " " + model->dir + "/data/crate.vxl", &out), 0) << out;
        ASSERT_TRUE(vxl_load_scene(scene, model->dir + "/data/crate.vxl", nullptr));
        vxl_load_textures(scene, model->dir + "/textures");
    }
    void TearDown() override {
        vxl_release_textures(scene);
        vxl_discard_scene(scene);
        tex_delete_all();
    }
    void draw(float t) {
        gl.Disable(GL_STENCIL_TEST);
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        vxl_render_scene(scene, t);
    }
    std::array<int, 4> pixel_of(const aiVector3D& p) {
        double x, y;
        model_pixel(p, x, y);
        EXPECT_TRUE(x >= 0 && x < W && y >= 0 && y < H);
        return test_pixel(int(x), int(y));
    }
    std::unique_ptr<ModelFolder> model;
    _VXL_SCENE scene{};
};

TEST_F(ImportedScene, CrateStandsWhereTheModelPutsItWithItsTextureAndMoves) {
    EXPECT_NEAR(scene.camerafov, yfov, 1e-5);
    // The front side faces the camera: red above, blue below.
    const aiVector3D upper(0, 0.25f, 0.5f), lower(0, -0.25f, 0.5f);
    const aiVector3D moved(crate_move, 0, 0);
    const struct {
        float t;
        aiVector3D at, away;
    } cases[] = {{0, crate_at, crate_at + moved}, {1000, crate_at + moved, crate_at}};
    for (const auto& c : cases) {
        draw(c.t);
        EXPECT_TRUE(reddish(pixel_of(c.at + upper))) << "t " << c.t;
        EXPECT_TRUE(bluish(pixel_of(c.at + lower))) << "t " << c.t;
        // Where the crate is not, the brass floor shows.
        const std::array<int, 4> p = pixel_of(c.away + lower);
        EXPECT_FALSE(reddish(p) || bluish(p)) << "t " << c.t;
        EXPECT_GT(p[1], 20) << "t " << c.t;
    }
    // Half way, the crate is half way.
    draw(500);
    EXPECT_TRUE(reddish(pixel_of(crate_at + moved * 0.5f + upper)));
}

TEST_F(ImportedScene, SeamedCrateCastsAClosedShadow) {
    const _VXL_OBJECT& crate = scene.objects[0];
    ASSERT_EQ(crate.name.view(), "crate");
    EXPECT_EQ(crate.vertex_count, 24); // seams: four vertices per side
    gl.Disable(GL_STENCIL_TEST);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    vxl_render_scene_base(scene, 0);
    vxl_shadow_volumes(scene, vxl_light_position(scene, 0, 0), 0);
    std::vector<uint8_t> sten(size_t(W) * H);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, sten.data());
    gl.Disable(GL_STENCIL_TEST);

    // Every floor pixel clearly inside the crate's shadow is marked, every
    // one clearly outside is not.
    constexpr float margin = 0.12f;
    int shaded = 0, lit = 0, wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            aiVector3D p;
            if (!floor_at_pixel(x + 0.5, y + 0.5, p)) continue;
            if (std::fabs(p.x) > floor_x - margin || p.z < floor_z0 + margin ||
                p.z > floor_z1 - margin)
                continue;
            if (segment_hits_crate(p, eye_at, margin, 0)) continue; // hidden by the crate
            const bool inner = segment_hits_crate(p, lamp_at, -margin, 0);
            const bool outer = segment_hits_crate(p, lamp_at, margin, 0);
            if (inner != outer) continue; // at the outline
            (inner ? shaded : lit) += 1;
            wrong += (sten[size_t(y) * W + x] != 0) != inner;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(shaded, 100);
    EXPECT_GT(lit, 5000);

    // The volume rises from the cube's silhouette alone (four to six edges
    // from a point light outside it): the seams, welded for the neighbour
    // search, add no edges of their own.
    for (int32_t f = 0; f < crate.face_count; ++f)
        for (int e = 0; e < 3; ++e)
            EXPECT_GE(vxl_face_neighbour(crate, f, e), 0) << "face " << f << " edge " << e;
    vxl_shadow_job job;
    job.vertices = crate.vertices;
    job.faces = crate.faces;
    job.neighbours = crate.neighbours;
    job.face_centres = crate.face_centres;
    job.face_normals = crate.face_normals;
    job.face_count = crate.face_count;
    job.light = vxl_light_position(scene, 0, 0);
    job.extrusion = scene.shadow_extrusion;
    job.face_lit_back = crate.face_lit_back;
    job.silhouette_edges = crate.silhouette_edges;
    job.quads = scene.shadow_quads;
    job.quad_capacity = 3 * scene.total_faces;
    vxl_shadow_build(job);
    EXPECT_GE(job.quad_count, 4);
    EXPECT_LE(job.quad_count, 6);
}

// Models nobody here wrote (Debian's assimp-testmodels): imported with the
// tool and drawn as the program draws them, they are visible, lit (their
// pixels about as bright as their own texture or colour), in their colours,
// and the report says what was left out.
const std::string test_models = "/usr/share/assimp/models/";

class RealModels : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_start_gl(W, H);
    }
    void SetUp() override {
        if (!fs::is_directory(test_models)) GTEST_SKIP() << "assimp-testmodels is not installed";
        ASSERT_TRUE(tl_loaded());
        tl_options(TX_OPT_FLIP_ROWS, 1);
        tex_reset();
        vxl_engine_reset();
        gl.Viewport(0, 0, W, H);
    }
    // Imports the model into a demo folder and draws its first frame (with
    // `base`, as the shadowed render's base render draws it); false when the
    // import fails (its output in `report`).
    bool draw(const std::string& model, std::string& report, bool base = false) {
        const std::string dir = test_temp_folder("import_real");
        fs::create_directories(dir + "/data");
        if (run_import(test_models + model + " " + dir + "/data/m.vxl", &report) != 0) return false;
        _VXL_SCENE scene{};
        EXPECT_TRUE(vxl_load_scene(scene, dir + "/data/m.vxl", nullptr));
        vxl_load_textures(scene, dir + "/textures");
        gl.Disable(GL_STENCIL_TEST);
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (base)
            vxl_render_scene_base(scene, 0);
        else
            vxl_render_scene(scene, 0);
        pixels.assign(size_t(W) * H * 4, 0);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        vxl_release_textures(scene);
        vxl_discard_scene(scene);
        tex_delete_all();
        return true;
    }
    // The model's pixels: every one that is not the black background.
    int covered() const {
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            n += pixels[i] + pixels[i + 1] + pixels[i + 2] > 6;
        return n;
    }
    double mean_brightness() const {
        double sum = 0;
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const int v = pixels[i] + pixels[i + 1] + pixels[i + 2];
            if (v <= 6) continue;
            sum += v / 3.0;
            ++n;
        }
        return n ? sum / n : 0;
    }
    int count(bool (*pick)(int r, int g, int b)) const {
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            n += pick(pixels[i], pixels[i + 1], pixels[i + 2]);
        return n;
    }
    std::vector<unsigned char> pixels;
};

double picture_brightness(const std::string& file) {
    int w = 0, h = 0, comp = 0;
    unsigned char* p = stbi_load(file.c_str(), &w, &h, &comp, 3);
    EXPECT_TRUE(p) << file;
    if (!p) return 0;
    double sum = 0;
    for (int i = 0; i < w * h * 3; ++i)
        sum += p[i];
    stbi_image_free(p);
    return sum / (double(w) * h * 3);
}

TEST_F(RealModels, TexturedModelsAreVisibleAndLitLikeTheirTextures) {
    const struct {
        const char* model;
        const char* texture;
        const char* line; // a line the report must hold
    } cases[] = {
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", "glTF2/BoxTextured-glTF/CesiumLogoFlat.png",
         "dropped: mirrored texture wrap (drawn repeated): 1\n"},
        {"Collada/duck.dae", "Collada/duckCM.tga", "textures: 1\n"},
    };
    for (const auto& c : cases) {
        std::string report;
        ASSERT_TRUE(draw(c.model, report)) << report;
        EXPECT_NE(report.find(c.line), std::string::npos) << c.model << "\n" << report;
        EXPECT_GT(covered(), W * H / 50) << c.model;
        const double seen = mean_brightness(), own = picture_brightness(test_models + c.texture);
        EXPECT_GT(seen, 0.45 * own) << c.model << ": " << seen << " against " << own;
    }
}

TEST_F(RealModels, ColoursAndOpacityAsTheFilesMeanThem) {
    std::string report;
    // Three opaque teapots (their file writes transparency 0 for opaque):
    // a green one and a blue one among them.
    ASSERT_TRUE(draw("Collada/teapots.DAE", report)) << report;
    EXPECT_NE(report.find("note: transparency values read as 0 = opaque"), std::string::npos)
        << report;
    EXPECT_GT(count([](int r, int g, int b) { return g > 60 && g > r + 30 && g > b + 30; }), 500)
        << report;
    EXPECT_GT(count([](int r, int g, int b) { return b > 80 && b > r + 20 && b > g; }), 100)
        << report;
}

TEST_F(RealModels, VertexColoursAreDrawn) {
    // One triangle whose corners are pure blue (stored as floats) under the
    // PLY reader's white material: drawn blue, lit by the key light and in
    // the shadowed base render dimmed as receivers are, still blue.
    std::string report;
    const auto blue = [](int r, int g, int b) { return b > 40 && r < 8 && g < 8; };
    const auto other = [](int r, int g, int b) {
        return r + g + b > 6 && !(b > 40 && r < 8 && g < 8);
    };
    ASSERT_TRUE(draw("PLY/float-color.ply", report)) << report;
    EXPECT_GT(count(blue), W * H / 50) << report;
    EXPECT_EQ(count(other), 0) << report;
    const double lit = mean_brightness();
    ASSERT_TRUE(draw("PLY/float-color.ply", report, true)) << report;
    EXPECT_GT(count(blue), W * H / 50) << report;
    EXPECT_EQ(count(other), 0) << report;
    EXPECT_LT(mean_brightness(), 0.8 * lit);
}

// The 3DS camera reader on a real file and on every prefix of it: the
// whole file gives the camera with its tracks, a cut one what lies before
// the cut, and no read leaves the bytes.
TEST(Import3ds, CamerasAndTheirTracksFromEveryPrefix) {
    const std::string path = test_models + "3DS/TargetCameraAnim.3ds";
    if (!fs::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string bytes = test_read_file(path);
    const std::vector<Import3dsCamera> all = import_read_3ds_cameras(bytes.data(), bytes.size());
    ASSERT_EQ(all.size(), 1u);
    const Import3dsCamera& cam = all[0];
    EXPECT_EQ(cam.name, "Camera01");
    EXPECT_FALSE(cam.parented);
    EXPECT_FLOAT_EQ(cam.fov, 45.0f); // lens 53.33 mm
    ASSERT_EQ(cam.position_track.size(), 4u);
    EXPECT_EQ(cam.position_track[3].frame, 90);
    EXPECT_NEAR(cam.position_track[3].v[2], -90.26817f, 1e-4f);
    ASSERT_EQ(cam.target_track.size(), 3u);
    EXPECT_NEAR(cam.target_track[2].v[0], 100.41005f, 1e-4f);
    float at[3];
    import_3ds_track_at(cam.target_track, 45, 3, cam.target, at);
    EXPECT_NEAR(at[0], (14.429214f + 100.41005f) / 2, 1e-3f); // halfway from frame 30 to 60
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + ptrdiff_t(n));
        const auto cams = import_read_3ds_cameras(cut.data(), cut.size());
        ASSERT_LE(cams.size(), 1u);
        if (!cams.empty()) {
            EXPECT_LE(cams[0].position_track.size(), 4u);
        }
    }
}

// Cameras of each format land where the modelling program puts them. The
// expected numbers were measured once, outside the tests: for COLLADA, FBX
// and glTF with Blender 3.4's own importers (Debian's blender), the
// camera's world position, its view direction (local -Z) and the vertical
// field of view of its view frame in a 1024x768 render; for 3DS, which
// Debian's Blender cannot import, with lib3ds 1.3's evaluation of the
// file's keyframer (camera and target positions; its 45-degree horizontal
// field of view at 4:3). Blender converts an FBX file's centimetres into
// metres, so its FBX positions are given here times 100, in the file's
// units as the import keeps them. Blender and 3D Studio keep a camera's
// horizontal angle at any picture shape, glTF its vertical one.
TEST_F(RealModels, CamerasLandWhereTheModellingProgramPutsThem) {
    const struct {
        const char* model;
        int key;          // the camera key compared
        int32_t time;     // its time in ms
        float eye[3];     // the engine's axes (Z up), as Blender's
        float dir[3];     // unit view direction
        double fov;       // vertical, degrees
        const char* line; // a line the report must hold ("" for none)
    } cases[] = {
        {"Collada/duck.dae",
         0,
         0,
         {4.00113f, 4.31078f, 4.63264f},
         {-0.53648f, -0.57129f, -0.62115f},
         42.1846,
         "dropped: nothing\n"},
        {"Collada/COLLADA.dae",
         0,
         0,
         {-1.66392f, -6.42115f, 2.82884f},
         {0.21503f, 0.91322f, -0.34612f},
         28.8416,
         ""},
        // Its up direction is +Y: rolled a quarter turn.
        {"Collada/cameras.dae",
         0,
         0,
         {10, 0, 0},
         {-1, 0, 0},
         37.8493,
         "dropped: camera roll (the engine's camera keeps Z up): 1\n"},
        {"FBX/spider.fbx",
         0,
         0,
         {748.113f, -650.764f, 534.367f},
         {-0.65486f, 0.61067f, -0.44525f},
         37.8493,
         ""},
        {"FBX/animation_with_skeleton.fbx",
         0,
         0,
         {811.678f, -692.579f, 495.831f},
         {-0.65156f, 0.61417f, -0.44527f},
         30.2192,
         ""},
        {"glTF2/cameras/Cameras.gltf", 0, 0, {0.5f, -3, 0.5f}, {0, 1, 0}, 40.1070, ""},
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
         0,
         0,
         {1005.98743f, -953.34558f, 766.31708f},
         {-0.62470f, 0.62470f, -0.46852f},
         18.0107,
         ""},
        // Frames 0, 30 and 90 of 30 a second.
        {"3DS/TargetCameraAnim.3ds",
         0,
         0,
         {-65.86771f, 16.12131f, 0},
         {0.98885f, 0.14894f, 0},
         34.5159,
         ""},
        {"3DS/TargetCameraAnim.3ds",
         1,
         1000,
         {-65.86771f, 16.12131f, 85.41814f},
         {0.68131f, 0.10262f, -0.72476f},
         34.5159,
         ""},
        {"3DS/TargetCameraAnim.3ds",
         3,
         3000,
         {-65.86771f, 16.12131f, -90.26817f},
         {0.87706f, 0.06379f, 0.47613f},
         34.5159,
         ""},
        // Looks along +X (not up) while its roll track turns it by 77 degrees.
        {"3DS/CameraRollAnim.3ds",
         0,
         0,
         {-153.07710f, 3.27201f, 22.77762f},
         {0.99955f, -0.03013f, 0},
         34.5159,
         "dropped: camera roll (the engine's camera keeps Z up): 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string dir = test_temp_folder("import_camera");
        std::string report;
        ASSERT_EQ(run_import(test_models + c.model + " " + dir + "/m.vxl", &report), 0) << report;
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        ReadScene read(dir + "/m.vxl");
        const _VXL_SCENE& s = read.scene;
        ASSERT_GT(s.camera_pos_count, c.key);
        ASSERT_EQ(s.camera_target_count, s.camera_pos_count);
        const _VXL_KEYVECTOR& e = s.camera_pos_keys[c.key];
        const _VXL_KEYVECTOR& t = s.camera_target_keys[c.key];
        EXPECT_EQ(e.time, c.time);
        EXPECT_EQ(t.time, c.time);
        const float size =
            std::max({1.0f, std::fabs(c.eye[0]), std::fabs(c.eye[1]), std::fabs(c.eye[2])});
        EXPECT_NEAR(e.x, c.eye[0], 1e-4f * size);
        EXPECT_NEAR(e.y, c.eye[1], 1e-4f * size);
        EXPECT_NEAR(e.z, c.eye[2], 1e-4f * size);
        const aiVector3D d = aiVector3D(t.x - e.x, t.y - e.y, t.z - e.z).Normalize();
        EXPECT_NEAR(d.x, c.dir[0], 2e-4f);
        EXPECT_NEAR(d.y, c.dir[1], 2e-4f);
        EXPECT_NEAR(d.z, c.dir[2], 2e-4f);
        EXPECT_NEAR(s.camerafov * 180.0 / pi, c.fov, 0.01);
    }
}

TEST_F(RealModels, BadGeometryIsReported) {
    std::string report;
    EXPECT_FALSE(draw("glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", report));
    EXPECT_NE(report.find("nothing to import: the model holds no triangles; dropped: faces on "
                          "non-finite vertex positions: 12"),
              std::string::npos)
        << report;
    EXPECT_FALSE(draw("glTF2/RecursiveNodes/RecursiveNodes.gltf", report));
    EXPECT_NE(report.find("the node hierarchy holds a cycle"), std::string::npos) << report;
    // A box of 12 triangles, one of which names vertex 16256 of 24 (counted
    // from the file's index buffer): the importer library leaves that face
    // out without a word, and the report says so. The box is drawn.
    ASSERT_TRUE(draw("glTF2/IndexOutOfRange/IndexOutOfRange.gltf", report)) << report;
    EXPECT_NE(report.find("faces: 11\n"), std::string::npos) << report;
    EXPECT_NE(report.find("dropped: faces with vertex indices out of range (left out by the "
                          "importer library): 1\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("dropped: nothing"), std::string::npos) << report;
    EXPECT_GT(covered(), W * H / 50) << report;
    // Every one of the 12 out of range: the library refuses the mesh, and
    // the message says why.
    EXPECT_FALSE(draw("glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", report));
    EXPECT_NE(report.find("has no faces (the file declares 12 triangles; the importer library "
                          "leaves out every face whose vertex indices lie outside its mesh)"),
              std::string::npos)
        << report;
}

// The checks made before the importer library reads a model refuse none of
// the real PLY and OBJ files of Debian's assimp-testmodels (damaged ones
// aside), and an end_header followed by what the library's reader takes as
// the word's end (spaces, a tab, a carriage return, a form feed, a NUL
// byte, the file's end) is the header's end.
TEST(Import, BoundsPassRealPlyAndObjFiles) {
    if (!fs::is_directory(test_models)) GTEST_SKIP() << "assimp-testmodels is not installed";
    int files = 0;
    for (const char* kind : {"PLY", "OBJ"}) {
        const std::string folder = test_models + kind;
        const ImportFolder held(folder);
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string ext = entry.path().extension().string();
            if (ext.empty()) continue;
            ext.erase(0, 1);
            for (char& c : ext)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext != "ply" && ext != "obj") continue;
            const std::string bytes = test_read_file(entry.path().string());
            EXPECT_EQ(import_check_declared(bytes.data(), bytes.size(), ext, &held), "")
                << entry.path();
            ++files;
        }
    }
    EXPECT_GE(files, 25);
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n";
    const std::string ends[] = {"end_header  \n0\n",       "end_header\t#\n0\n",
                                "end_header\r\n0\r\n",     "end_header\f\n0\n",
                                {"end_header\0\n0\n", 14}, "  end_header"};
    // Lines that end in a carriage return alone.
    const std::string old_style =
        "ply\rformat ascii 1.0\relement vertex 1\rproperty float x\rend_header\r0\r";
    EXPECT_EQ(import_check_declared(old_style.data(), old_style.size(), "ply", nullptr), "");
    const std::string claims = "ply\rformat ascii 1.0\relement vertex 99999\rproperty float x\r"
                               "end_header\r0\r";
    EXPECT_EQ(import_check_declared(claims.data(), claims.size(), "ply", nullptr),
              "the PLY file declares 99999 element rows, more than its 13 bytes of data can hold");
    for (const std::string& end : ends) {
        const std::string text = head + end;
        EXPECT_EQ(import_check_declared(text.data(), text.size(), "ply", nullptr), "") << text;
    }
}

} // namespace
