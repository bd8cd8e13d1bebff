// Model import's lights and camera: the model's lights as the engine's
// point lights (at most eight, colours brighter than 1 scaled down to keep
// their hue), a key light for a model without one, and the first camera
// sampled into eye and target keys, or one placed to see the whole scene.
#include "import_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>

namespace {

// The picture shape the engine draws at.
constexpr double IMPORT_ENGINE_ASPECT = 4.0 / 3.0;

// Colours keep their hue but no component above 1.
_VXL_RGB light_colour(const aiColor3D& c) {
    _VXL_RGB v{std::isfinite(c.r) ? std::max(c.r, 0.0f) : 0.0f,
               std::isfinite(c.g) ? std::max(c.g, 0.0f) : 0.0f,
               std::isfinite(c.b) ? std::max(c.b, 0.0f) : 0.0f};
    const float top = std::max({v.r, v.g, v.b});
    if (top > 1) v = {v.r / top, v.g / top, v.b / top};
    return v;
}

// The engine's vertical field of view for a horizontal one: the
// modelling programs keep a camera's horizontal angle whatever the
// picture's shape, and the engine draws at 4:3.
double vertical_fov(double horizontal) {
    return 2.0 * std::atan(std::tan(horizontal / 2.0) / IMPORT_ENGINE_ASPECT);
}

} // namespace

// The engine lights every light as a point light. A directional light
// becomes one far out against its direction (a hundred scene radii: its
// rays then cross the scene within a degree of parallel); an ambient
// light becomes a slot with only an ambient colour, which the scene's
// ambient is made of.
void ImportConverter::lights() {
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
        const aiNode* node = import_find_node(model, src->mName);
        const aiMatrix4x4 world = node ? import_world_at(node, clip, nullptr) : aiMatrix4x4();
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
            const _VXL_VECTOR w = import_to_world(d), c = scene_centre();
            const float far = 100.0f * scene_radius();
            l.pos = {c.x - w.x * far, c.y - w.y * far, c.z - w.z * far};
            continue;
        }
        l.pos = import_to_world(world * src->mPosition);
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
void ImportConverter::key_light() {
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
    report.added.push_back("a key light (the model has none; --no-default-light leaves it out)");
}

// The camera's lens in the engine's terms (vertical angle, radians);
// 0 when the importer library could not read it.
double ImportConverter::lens(const aiCamera& cam) const {
    const double aspect = cam.mAspect > 0 ? cam.mAspect : IMPORT_ENGINE_ASPECT;
    // glTF's angle is the vertical one, which its reader hands over
    // times the aspect; the other readers give the whole horizontal
    // angle.
    const double fov =
        gltf_source() ? cam.mHorizontalFOV / aspect : vertical_fov(cam.mHorizontalFOV);
    // Below a degree is a lens the reader did not find (its default in
    // degrees read as radians).
    return std::isfinite(fov) && fov > std::numbers::pi / 180.0 && fov < std::numbers::pi ? fov
                                                                                          : 0.0;
}

// it stands in the world (not below another node).
const Import3dsCamera* ImportConverter::camera_3ds(const aiCamera& cam) const {
    for (const Import3dsCamera& c : source.cameras_3ds)
        if (c.name == cam.mName.C_Str()) return c.parented ? nullptr : &c;
    return nullptr;
}

// The camera's field of view, near and far planes from the model's camera
// (a 3DS camera's from the file's own record); returns the field of view
// (radians).
double ImportConverter::set_camera_lens(const aiCamera& cam, const Import3dsCamera* own) {
    _VXL_SCENE& s = out.scene;
    double fov = lens(cam);
    if (own) {
        const float rest = own->fov;
        float first = rest;
        import_3ds_track_at(own->fov_track, 0, 1, &rest, &first);
        fov = vertical_fov(std::clamp(double(first), 0.1, 179.0) * std::numbers::pi / 180.0);
        for (const Import3dsKey& k : own->fov_track)
            if (std::fabs(k.v[0] - first) > 0.01f) {
                report.dropped["camera zoom (the first key's field of view kept)"] += 1;
                break;
            }
    }
    if (fov == 0.0) {
        report.dropped["camera lens the importer could not read (60 degrees used)"] += 1;
        fov = 60.0 * std::numbers::pi / 180.0;
    }
    if (cam.mOrthographicWidth > 0) report.dropped["orthographic projection"] += 1;
    s.camerafov = float(fov);
    s.cameranear =
        cam.mClipPlaneNear > 0 && std::isfinite(cam.mClipPlaneNear) ? cam.mClipPlaneNear : 0.1f;
    s.camerafar = cam.mClipPlaneFar > s.cameranear && std::isfinite(cam.mClipPlaneFar)
                      ? cam.mClipPlaneFar
                      : std::max(1000.0f, s.cameranear * 10000.0f);
    return fov;
}

// One key of the camera: the eye, and the target one scene radius ahead
// along `direction`, so both tracks stay in the same range of numbers.
void ImportConverter::camera_key(const _VXL_VECTOR& e, aiVector3D direction, int32_t time) {
    const float radius = scene_radius();
    const float len = direction.Length();
    const aiVector3D d = len > 0 && std::isfinite(len) ? direction / len : aiVector3D(0, 1, 0);
    eye_keys->push_back({time, e.x, e.y, e.z});
    target_keys->push_back({time, e.x + d.x * radius, e.y + d.y * radius, e.z + d.z * radius});
}

// A 3DS camera's keys from the file's own tracks, in its coordinates, which
// the root node takes into the model's.
void ImportConverter::camera_tracks_3ds(const Import3dsCamera& own, bool& rolled) {
    const aiMatrix4x4& root = model.mRootNode->mTransformation;
    std::set<int32_t> frames{0};
    for (const auto* track : {&own.position_track, &own.target_track})
        for (const Import3dsKey& k : *track)
            frames.insert(k.frame);
    for (const int32_t frame : frames) {
        float e[3], t[3];
        import_3ds_track_at(own.position_track, frame, 3, own.position, e);
        import_3ds_track_at(own.target_track, frame, 3, own.target, t);
        const _VXL_VECTOR we = import_to_world(root * aiVector3D(e[0], e[1], e[2]));
        const _VXL_VECTOR wt = import_to_world(root * aiVector3D(t[0], t[1], t[2]));
        camera_key(we, aiVector3D(wt.x - we.x, wt.y - we.y, wt.z - we.z),
                   import_key_time(frame / IMPORT_3DS_FRAMES_PER_SECOND, options));
    }
    rolled = std::fabs(own.roll) > 1.0f;
    for (const Import3dsKey& k : own.roll_track)
        rolled = rolled || std::fabs(k.v[0]) > 1.0f;
}

// The camera's keys sampled like an object's from its node, at every key
// time of the node's chain (one key at rest when nothing moves it).
void ImportConverter::camera_tracks_node(const aiCamera& cam, bool& rolled) {
    const aiNode* node = import_find_node(model, cam.mName);
    // The glTF and 3DS readers copy the camera node's translation into the
    // camera's own position as well; the node alone places it then.
    aiVector3D position = cam.mPosition;
    if (gltf_source() || (node && (aiVector3D(node->mTransformation.a4, node->mTransformation.b4,
                                              node->mTransformation.c4) -
                                   position)
                                          .Length() <= 1e-4f * (1.0f + position.Length())))
        position = aiVector3D();
    aiVector3D up = cam.mUp;
    if (!(up.Length() > 0)) up = aiVector3D(0, 1, 0);
    aiVector3D look = cam.mLookAt;
    if (!(look.Length() > 0)) look = aiVector3D(0, 0, -1);
    look.Normalize();
    const auto place = [&](const aiMatrix4x4& m, int32_t time) {
        const _VXL_VECTOR w = import_to_world(aiMatrix3x3(m) * look);
        // The engine's camera keeps Z up: an up direction that leaves the
        // plane of the view direction and Z is a roll.
        aiVector3D u = aiMatrix3x3(m) * up;
        const _VXL_VECTOR uw = import_to_world(u.Length() > 0 ? u.Normalize() : u);
        aiVector3D side(w.y, -w.x, 0); // view direction x Z
        if (side.Length() > 1e-3f) {
            side.Normalize();
            rolled = rolled || std::fabs(uw.x * side.x + uw.y * side.y) > 0.02f;
        }
        camera_key(import_to_world(m * position), aiVector3D(w.x, w.y, w.z), time);
    };
    const std::vector<double> times =
        node ? import_chain_key_times(node, clip) : std::vector<double>{};
    if (times.empty()) {
        place(node ? import_world_at(node, clip, nullptr) : aiMatrix4x4(), 0);
    } else {
        for (double t : times)
            place(import_world_at(node, clip, &t), import_key_time(t, options));
    }
}

void ImportConverter::camera() {
    _VXL_SCENE& s = out.scene;
    eye_keys = &new_keys();
    target_keys = &new_keys();
    const aiCamera* cam = model.mNumCameras > 0 ? model.mCameras[0] : nullptr;
    if (model.mNumCameras > 1)
        report.dropped["cameras past the first"] += int(model.mNumCameras - 1);
    if (!cam) {
        // A view of the whole scene from the front and a little above.
        const _VXL_VECTOR centre = scene_centre();
        const float radius = scene_radius();
        s.camerafov = float(60.0 * std::numbers::pi / 180.0);
        s.cameranear = radius * 0.01f;
        s.camerafar = radius * 20.0f;
        eye_keys->push_back({0, centre.x, centre.y - 2.2f * radius, centre.z + 0.8f * radius});
        target_keys->push_back({0, centre.x, centre.y, centre.z});
        report.camera = "none in the model: a view of the whole scene";
    } else {
        const Import3dsCamera* own = camera_3ds(*cam);
        const double fov = set_camera_lens(*cam, own);
        bool rolled = false;
        if (own)
            camera_tracks_3ds(*own, rolled);
        else
            camera_tracks_node(*cam, rolled);
        if (rolled) report.dropped["camera roll (the engine's camera keeps Z up)"] += 1;
        char text[120];
        std::snprintf(text, sizeof text, " (field of view %.1f degrees, near %g, far %g, %zu keys)",
                      fov * 180.0 / std::numbers::pi, double(s.cameranear), double(s.camerafar),
                      eye_keys->size());
        report.camera = "\"" + std::string(cam->mName.C_Str()) + "\"" + text;
    }
    s.camera_pos_keys = eye_keys->data();
    s.camera_pos_count = int32_t(eye_keys->size());
    s.camera_target_keys = target_keys->data();
    s.camera_target_count = int32_t(target_keys->size());
}
