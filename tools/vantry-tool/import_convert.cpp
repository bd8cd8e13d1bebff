// Model import's conversion: a model read through Assimp becomes a version
// 1.2 scene record of the engine. This file walks the node tree into
// objects and holds the entry points; the animation, the materials and the
// camera and lights are converted in files of their own (import_local.h).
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
#include "import_local.h"

#include <assimp/Importer.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/postprocess.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

// ---------------------------------------------------------------------------
// Axes, values and names.

_VXL_VECTOR import_to_world(const aiVector3D& v) {
    _VXL_VECTOR w{v.x, -v.z, v.y};
    // -0 and 0 must weld to one vertex: the shadow index buffer compares bytes.
    if (w.x == 0) w.x = 0;
    if (w.y == 0) w.y = 0;
    if (w.z == 0) w.z = 0;
    return w;
}

float import_clamp01(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

std::string import_lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string import_library_error(const std::string& why, const ImportSource& source) {
    if (why.find("has no faces") != std::string::npos && source.gltf_triangles > 0)
        return why + " (the file declares " + std::to_string(source.gltf_triangles) +
               " triangles; the importer library leaves out every face whose vertex indices "
               "lie outside its mesh)";
    return why;
}

// ---------------------------------------------------------------------------
// Objects from the meshes of the node tree.

namespace {

// What the importer library's dropped faces are reported as.
constexpr const char* IMPORT_LIBRARY_DROPPED_FACES =
    "faces with vertex indices out of range (left out by the importer library)";
// What a mesh over the engine's limits is reported as.
constexpr const char* IMPORT_OVER_LIMIT = "meshes over the limit of 500001 vertices or faces";

// The mesh's normals through `normal_matrix`, in the engine's axes; a normal
// that is not finite points up (and is counted in `bad`).
void convert_normals(const aiMesh& mesh, const aiMatrix3x3& normal_matrix,
                     std::vector<_VXL_VECTOR>& normals, int& bad) {
    for (size_t i = 0; i < normals.size(); ++i) {
        aiVector3D v = normal_matrix * mesh.mNormals[i];
        const float len = v.Length();
        bad += !std::isfinite(len);
        v = len > 0 && std::isfinite(len) ? v / len : aiVector3D(0, 1, 0);
        normals[i] = import_to_world(v);
    }
}

// The mesh's triangles as vertex indices, wound back where the transform
// mirrors; faces that are no triangles, that index outside the mesh or
// that stand on a position that is not finite are left out and reported.
std::vector<unsigned> triangle_indices(const aiMesh& mesh, const std::vector<uint8_t>& broken,
                                       bool mirrored, ImportReport& report) {
    const size_t n = mesh.mNumVertices;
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
    if (indices.empty() && other > 0 && outside == 0 && non_finite == 0)
        report.dropped["meshes of points or lines"] += 1;
    return indices;
}

} // namespace

// The mesh is one the engine takes; what it carries that the engine does
// not is reported.
bool ImportConverter::mesh_fits(const aiMesh& mesh) {
    if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || mesh.mNumFaces == 0) {
        report.dropped["meshes of points or lines"] += 1;
        return false;
    }
    if (mesh.mNumVertices > static_cast<unsigned>(VXL_MAX_ELEMENTS) ||
        mesh.mNumFaces > static_cast<unsigned>(VXL_MAX_ELEMENTS)) {
        report.dropped[IMPORT_OVER_LIMIT] += 1;
        return false;
    }
    if (out.objects.size() >= static_cast<size_t>(VXL_MAX_OBJECTS)) {
        report.dropped["objects past 8001"] += 1;
        return false;
    }
    if (mesh.HasBones()) report.dropped["skinning (meshes with bones)"] += 1;
    if (mesh.mNumAnimMeshes > 0) report.dropped["morph targets"] += int(mesh.mNumAnimMeshes);
    if (mesh.HasTextureCoords(1)) report.dropped["second UV sets"] += 1;
    if (mesh.HasVertexColors(1)) report.dropped["second vertex colour sets"] += 1;
    return true;
}

void ImportConverter::grow_bounds(const _VXL_VECTOR& v) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return;
    if (!any_vertex) lo = hi = v;
    any_vertex = true;
    lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
    hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
}

bool ImportConverter::casts(const std::string& node_name) const {
    if (all_cast) return true;
    return std::find(caster_names.begin(), caster_names.end(), node_name) != caster_names.end();
}

// The mesh's vertices (and their normals, first UV set and first colour
// set) in the engine's world, held by `out`; positions that are not finite
// are put at the origin and marked broken.
ImportMeshArrays ImportConverter::mesh_arrays(const aiMesh& mesh, const aiMatrix4x4& world) {
    const aiMatrix3x3 normal_matrix = aiMatrix3x3(world).Inverse().Transpose();
    const size_t n = mesh.mNumVertices;
    ImportMeshArrays arrays;
    out.vectors.emplace_back(n);
    arrays.vertices = &out.vectors.back();
    std::vector<_VXL_VECTOR>& vertices = *arrays.vertices;
    arrays.broken.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        vertices[i] = import_to_world(world * mesh.mVertices[i]);
        const _VXL_VECTOR& v = vertices[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            arrays.broken[i] = 1;
            vertices[i] = {0, 0, 0};
            continue;
        }
        grow_bounds(vertices[i]);
    }
    if (mesh.HasNormals()) {
        out.vectors.emplace_back(n);
        arrays.normals = &out.vectors.back();
        int bad = 0;
        convert_normals(mesh, normal_matrix, *arrays.normals, bad);
        if (bad > 0) report.dropped["non-finite normals (pointed up instead)"] += bad;
    }
    if (mesh.HasTextureCoords(0)) {
        out.uvs.emplace_back(n);
        arrays.uvs = &out.uvs.back();
        for (size_t i = 0; i < n; ++i)
            (*arrays.uvs)[i] = {mesh.mTextureCoords[0][i].x, mesh.mTextureCoords[0][i].y};
    }
    if (mesh.HasVertexColors(0)) {
        out.colours.emplace_back(n);
        arrays.colours = &out.colours.back();
        for (size_t i = 0; i < n; ++i) {
            const aiColor4D& c = mesh.mColors[0][i];
            (*arrays.colours)[i] = {import_clamp01(c.r), import_clamp01(c.g), import_clamp01(c.b)};
        }
    }
    return arrays;
}

void ImportConverter::add_mesh(const aiNode* node, const aiMesh& mesh, unsigned nth) {
    if (!mesh_fits(mesh)) return;
    const aiMatrix4x4 world = import_world_at(node, clip, nullptr);
    const bool mirrored = aiMatrix3x3(world).Determinant() < 0;
    const size_t n = mesh.mNumVertices;
    const ImportMeshArrays arrays = mesh_arrays(mesh, world);
    std::vector<_VXL_VECTOR>& vertices = *arrays.vertices;

    const std::vector<unsigned> indices = triangle_indices(mesh, arrays.broken, mirrored, report);
    if (indices.empty()) return;
    // Faces over vertices welded by position alone, for the neighbour
    // search of the shadow volumes.
    std::vector<unsigned> welded(indices.size());
    meshopt_generateShadowIndexBuffer(welded.data(), indices.data(), indices.size(),
                                      vertices.data(), n, sizeof(_VXL_VECTOR), sizeof(_VXL_VECTOR));
    const size_t face_count = indices.size() / 3;
    out.faces.emplace_back(face_count);
    std::vector<_VXL_FACE>& faces = out.faces.back();
    out.faces.emplace_back(face_count);
    std::vector<_VXL_FACE>& source_faces = out.faces.back();
    for (size_t f = 0; f < face_count; ++f) {
        faces[f] = {int32_t(indices[3 * f]), int32_t(indices[3 * f + 1]),
                    int32_t(indices[3 * f + 2])};
        source_faces[f] = {int32_t(welded[3 * f]), int32_t(welded[3 * f + 1]),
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
    o.source_faces = source_faces.data();
    if (arrays.normals) {
        o.normals = arrays.normals->data();
        o.has_normals = 1;
    }
    if (arrays.uvs) {
        o.uvs = arrays.uvs->data();
        o.has_uvs = 1;
    }
    if (arrays.colours) {
        o.vertex_colors = arrays.colours->data();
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
    o.pivot = import_to_world(world * aiVector3D(0, 0, 0));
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

// The importer library leaves out the faces of a glTF whose vertex
// indices lie outside their mesh, without a word: the faces it hands
// over are counted against those the file declares.
void ImportConverter::count_library_drops() {
    if (source.gltf_triangles < 0 || !gltf_source()) return;
    int64_t received = 0;
    for (unsigned i = 0; i < model.mNumMeshes; ++i)
        if (model.mMeshes[i] && (model.mMeshes[i]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
            received += model.mMeshes[i]->mNumFaces;
    if (received < source.gltf_triangles)
        report.dropped[IMPORT_LIBRARY_DROPPED_FACES] +=
            int(std::min<int64_t>(source.gltf_triangles - received, INT32_MAX));
}

// The conversion and the importer library's own steps walk the tree;
// one deeper than the limit is refused (the declared-size check refuses
// it for glTF before the library reads it).
bool ImportConverter::depth_within_limit(std::string& error) const {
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

void ImportConverter::walk() {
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

bool ImportConverter::source_is_3ds() const {
    aiString format;
    return model.mMetaData && model.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format) &&
           std::string_view(format.C_Str()).find("3DS") != std::string_view::npos;
}

bool ImportConverter::gltf_source() const {
    aiString format;
    return model.mMetaData && model.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format) &&
           std::string_view(format.C_Str()).rfind("glTF", 0) == 0;
}

_VXL_VECTOR ImportConverter::scene_centre() const {
    return {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
}

float ImportConverter::scene_radius() const {
    const float r = 0.5f * std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) +
                                     (hi.z - lo.z) * (hi.z - lo.z));
    return r > 0 && std::isfinite(r) ? r : 1.0f;
}

// ---------------------------------------------------------------------------
// The whole conversion.

void ImportConverter::report_unknown_casters() {
    for (const std::string& name : caster_names) {
        bool found = false;
        for (const _VXL_OBJECT& o : out.objects)
            found = found || o.name.view() == name ||
                    o.name.view().substr(0, o.name.view().rfind('.')) == name;
        if (!found) report.notes.push_back("--casters: no object is named " + name);
    }
}

// The scene record over the arrays, and the report's counts.
void ImportConverter::finish_scene() {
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
}

bool ImportConverter::run(std::string& error) {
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
        error = report.dropped.count(IMPORT_OVER_LIMIT)
                    ? "nothing to import: every mesh is over the limit of 500001 vertices "
                      "or faces per object"
                    : "nothing to import: the model holds no triangles";
        for (const auto& [what, count] : report.dropped)
            error += "; dropped: " + what + ": " + std::to_string(count);
        return false;
    }
    if (!finish_materials(error)) return false;
    report_unknown_casters();
    lights();
    camera();
    key_light();
    finish_scene();
    return true;
}

// ---------------------------------------------------------------------------
// Entry points.

unsigned import_read_flags() {
    return aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
           aiProcess_SortByPType | aiProcess_FlipUVs | aiProcess_ValidateDataStructure;
}

ImportSource import_read_source(const void* data, size_t size) {
    ImportSource source;
    source.cameras_3ds = import_read_3ds_cameras(data, size);
    source.gltf_triangles = import_gltf_declared_triangles(data, size);
    return source;
}

bool import_convert(const aiScene& model, const ImportOptions& options, ToolScene& out,
                    ImportReport& report, std::string& error, const ImportSource& source) {
    ImportConverter c{model, options, source, out, report};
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
                        const ImportOptions& options, ToolScene& out, ImportReport& report,
                        std::string& error) {
    error = import_check_declared(data, size, hint ? hint : "", {});
    if (!error.empty()) return false;
    Assimp::Importer importer;
    const ImportSource source = import_read_source(data, size);
    const aiScene* model = importer.ReadFileFromMemory(data, size, import_read_flags(), hint);
    if (!model) {
        error = import_library_error(importer.GetErrorString(), source);
        return false;
    }
    return import_convert(*model, options, out, report, error, source);
}

std::string import_report_text(const ImportReport& r) {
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
