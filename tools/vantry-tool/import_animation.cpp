// Model import's animation: node transforms at rest and at a time of the
// clips the import plays, and the keys an object or light gets from them.
// Clips that animate different nodes play together; each animated node's
// origin is sampled at every key time of its own and its ancestors'
// channels into position keys (milliseconds), and a node that also turns
// or grows gets rotation and scale keys of its world transform relative to
// its rest.
#include "import_local.h"

#include <algorithm>
#include <cmath>
#include <set>

// ---------------------------------------------------------------------------
// Node transforms at rest and at a time of the animation clip.

namespace {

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

// Where t falls among the keys: false, with `i` the key that holds, when t
// lies at or before the first key or at or after the last; else `i` is the
// key before t and `u` how far t lies towards the next.
template <class Key> bool key_span(const Key* keys, unsigned count, double t, size_t& i, float& u) {
    i = key_before(keys, count, t);
    if (t <= keys[0].mTime || i + 1 >= count) {
        i = t <= keys[0].mTime ? 0 : i;
        return false;
    }
    const double span = keys[i + 1].mTime - keys[i].mTime;
    u = span > 0 ? static_cast<float>((t - keys[i].mTime) / span) : 0.0f;
    return true;
}

aiVector3D lerp_keys(const aiVectorKey* keys, unsigned count, double t, const aiVector3D& none) {
    if (count == 0) return none;
    size_t i = 0;
    float u = 0;
    if (!key_span(keys, count, t, i, u)) return keys[i].mValue;
    return keys[i].mValue + (keys[i + 1].mValue - keys[i].mValue) * u;
}

aiQuaternion slerp_keys(const aiQuatKey* keys, unsigned count, double t, const aiQuaternion& none) {
    if (count == 0) return none;
    size_t i = 0;
    float u = 0;
    if (!key_span(keys, count, t, i, u)) return keys[i].mValue;
    aiQuaternion q;
    aiQuaternion::Interpolate(q, keys[i].mValue, keys[i + 1].mValue, u);
    return q.Normalize();
}

aiMatrix4x4 local_at(const aiNode* node, const ImportClip& clip, const double* t) {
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

} // namespace

// World transform of a node: at rest when t is null, else at *t seconds.
aiMatrix4x4 import_world_at(const aiNode* node, const ImportClip& clip, const double* t) {
    aiMatrix4x4 m;
    for (const aiNode* n = node; n; n = n->mParent)
        m = local_at(n, clip, t) * m;
    return m;
}

// Every key time (seconds) of the channels on the node and its ancestors.
std::vector<double> import_chain_key_times(const aiNode* node, const ImportClip& clip) {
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

int32_t import_key_time(double seconds, const ImportOptions& options) {
    const double ms = seconds * 1000.0 * options.time_scale;
    if (!std::isfinite(ms)) return 0;
    return static_cast<int32_t>(std::nearbyint(std::clamp(ms, -2.0e9, 2.0e9)));
}

const aiNode* import_find_node(const aiScene& model, const aiString& name) {
    return model.mRootNode ? model.mRootNode->FindNode(name) : nullptr;
}

// ---------------------------------------------------------------------------
// Clips and keys.

std::vector<_VXL_KEYVECTOR>& ImportConverter::new_keys() {
    out.keys.emplace_back();
    return out.keys.back();
}

// Position keys of a node's origin relative to `rest`, sampled at every
// key of its chain; sets `turned` when the node also turns or scales.
std::vector<_VXL_KEYVECTOR>* ImportConverter::origin_keys(const aiNode* node,
                                                          const aiVector3D& local,
                                                          const _VXL_VECTOR& rest, bool* turned) {
    const std::vector<double> times = import_chain_key_times(node, clip);
    if (times.empty()) return nullptr;
    const aiMatrix4x4 at_rest = import_world_at(node, clip, nullptr);
    std::vector<_VXL_KEYVECTOR>& keys = new_keys();
    for (double t : times) {
        const aiMatrix4x4 m = import_world_at(node, clip, &t);
        const _VXL_VECTOR p = import_to_world(m * local);
        keys.push_back({import_key_time(t, options), p.x - rest.x, p.y - rest.y, p.z - rest.z});
        if (turned && linear_part_differs(m, at_rest)) *turned = true;
    }
    return &keys;
}

// Rotation and scale keys of a node that turns or grows: its world
// transform's linear part at each key relative to the one at rest, in
// the engine's axes, which the stored geometry already carries. The
// scene is marked to evaluate them.
void ImportConverter::turn_keys(const aiNode* node, _VXL_OBJECT& o) {
    const std::vector<double> times = import_chain_key_times(node, clip);
    const aiMatrix3x3 to_engine(1, 0, 0, 0, 0, -1, 0, 1, 0);
    aiMatrix3x3 from_engine = to_engine;
    from_engine.Transpose();
    aiMatrix3x3 rest(import_world_at(node, clip, nullptr));
    if (!(std::fabs(rest.Determinant()) > 0)) return;
    rest.Inverse();
    out.quats.emplace_back();
    std::vector<_VXL_KEYQUAT>& turns = out.quats.back();
    std::vector<_VXL_KEYVECTOR>& growth = new_keys();
    bool skewed = false;
    for (double t : times) {
        const aiMatrix3x3 a =
            to_engine * aiMatrix3x3(import_world_at(node, clip, &t)) * rest * from_engine;
        aiVector3D scale, pos;
        aiQuaternion q;
        aiMatrix4x4(a).Decompose(scale, q, pos);
        const aiMatrix3x3 back(aiMatrix4x4(scale, q, aiVector3D()));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                skewed = skewed || std::fabs(back[r][c] - a[r][c]) > 1e-3f;
        const int32_t ms = import_key_time(t, options);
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

// Clips that animate different nodes play together on the scene's one
// timeline (exporters write one clip per animated object); a clip that
// animates a node an earlier one already does is an alternative, left
// out unless `--clip` names it, which then comes first.
bool ImportConverter::pick_clips(std::string& error) {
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
            const aiNode* node = ch ? import_find_node(model, ch->mNodeName) : nullptr;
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
