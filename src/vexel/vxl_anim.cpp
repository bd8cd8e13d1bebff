// Keyframe tracks and the camera.
//
// Every animated value is evaluated afresh from its keys at the time the
// caller passes, so time may jump or run backwards. Camera tracks are
// uniform Catmull-Rom splines written as cubic Bezier segments (tangents
// (P[i+1] - P[i-1]) / 6, computed once at load); light and object tracks are
// straight lines from key to key. Both clamp to the first and last key and
// pick the segment the same way: the last segment whose start time is at or
// before t. With non-decreasing key times that is the one segment holding t
// (keys with equal times form empty segments that are never picked); with
// times that decrease somewhere it is still a segment whose start is at or
// before t and whose end is after it, so u stays in [0, 1).
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <cmath>

namespace {

inline _VXL_VECTOR key_vector(const _VXL_KEYVECTOR& k) {
    return {k.x, k.y, k.z};
}

// Index of the segment for t, or -1 / count-1 when t clamps to the first or
// last key. `u` is the position inside the segment. With `sorted`, the
// first key after t is found by binary search (keys[0].time <= t <
// keys[count - 1].time here, so it lies in 1..count-1): the same segment as
// the scan for non-decreasing times, in log(count) steps. Tracks shorter
// than 64 keys keep the scan, which is as fast or faster there (bench_vexel:
// the search took 1.5 times the scan's time at 13 keys, 0.8 at 64 and a
// tenth at 1800).
constexpr int32_t SEARCH_FROM_KEYS = 64;

template <typename Key>
int32_t segment(const Key* keys, int32_t count, float t, double& u, bool sorted) {
    const double at = t; // key times compare exactly, whatever their size
    if (count == 1 || at <= keys[0].time) return -1;
    if (at >= keys[count - 1].time) return count - 1;
    int32_t j;
    if (sorted && count >= SEARCH_FROM_KEYS) {
        int32_t lo = 0, hi = count - 1; // keys[lo].time <= at < keys[hi].time
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            (keys[mid].time <= at ? lo : hi) = mid;
        }
        j = lo;
    } else {
        j = count - 2;
        while (j > 0 && keys[j].time > at)
            --j;
    }
    const double span = static_cast<double>(keys[j + 1].time) - keys[j].time;
    u = (at - keys[j].time) / span;
    return j;
}

} // namespace

void vxl_track_tangents(const _VXL_KEYVECTOR* keys, int32_t count, _VXL_VECTOR* tangents) {
    if (count < 2) return;
    const auto sixth = [](const _VXL_KEYVECTOR& to, const _VXL_KEYVECTOR& from) {
        return _VXL_VECTOR{(to.x - from.x) / 6.0f, (to.y - from.y) / 6.0f, (to.z - from.z) / 6.0f};
    };
    tangents[0] = sixth(keys[1], keys[0]);
    tangents[count - 1] = sixth(keys[count - 1], keys[count - 2]);
    for (int32_t i = 1; i < count - 1; ++i)
        tangents[i] = sixth(keys[i + 1], keys[i - 1]);
}

bool vxl_keys_sorted(const _VXL_KEYVECTOR* keys, int32_t count) {
    if (!keys) return false;
    for (int32_t i = 1; i < count; ++i)
        if (keys[i].time < keys[i - 1].time) return false;
    return true;
}

_VXL_VECTOR vxl_spline_at(const _VXL_KEYVECTOR* keys, const _VXL_VECTOR* tangents, int32_t count,
                          float t, bool sorted) {
    double u = 0;
    const int32_t j = segment(keys, count, t, u, sorted);
    if (j < 0) return key_vector(keys[0]);
    if (j == count - 1) return key_vector(keys[count - 1]);
    const double v = 1.0 - u;
    const double b0 = v * v * v, b1 = 3 * v * v * u, b2 = 3 * v * u * u, b3 = u * u * u;
    const _VXL_KEYVECTOR& p = keys[j];
    const _VXL_KEYVECTOR& q = keys[j + 1];
    const _VXL_VECTOR& tp = tangents[j];
    const _VXL_VECTOR& tq = tangents[j + 1];
    const auto mix = [&](double p0, double tp0, double q0, double tq0) {
        return static_cast<float>(b0 * p0 + b1 * (p0 + tp0) + b2 * (q0 - tq0) + b3 * q0);
    };
    return {mix(p.x, tp.x, q.x, tq.x), mix(p.y, tp.y, q.y, tq.y), mix(p.z, tp.z, q.z, tq.z)};
}

_VXL_VECTOR vxl_linear_at(const _VXL_KEYVECTOR* keys, int32_t count, float t, bool sorted) {
    double u = 0;
    const int32_t j = segment(keys, count, t, u, sorted);
    if (j < 0) return key_vector(keys[0]);
    if (j == count - 1) return key_vector(keys[count - 1]);
    const _VXL_KEYVECTOR& p = keys[j];
    const _VXL_KEYVECTOR& q = keys[j + 1];
    const auto mix = [&](double a, double b) { return static_cast<float>(a + (b - a) * u); };
    return {mix(p.x, q.x), mix(p.y, q.y), mix(p.z, q.z)};
}

void vxl_camera_tangents(_VXL_SCENE& s) {
    vxl_track_tangents(s.camera_pos_keys, s.camera_pos_count, s.camera_pos_tangents);
    vxl_track_tangents(s.camera_target_keys, s.camera_target_count, s.camera_target_tangents);
}

void vxl_camera_at(const _VXL_SCENE& s, float t, _VXL_VECTOR& eye, _VXL_VECTOR& target) {
    eye = vxl_spline_at(s.camera_pos_keys, s.camera_pos_tangents, s.camera_pos_count, t,
                        s.camera_pos_sorted);
    target = vxl_spline_at(s.camera_target_keys, s.camera_target_tangents, s.camera_target_count, t,
                           s.camera_target_sorted);
}

_VXL_VECTOR vxl_object_offset_at(const _VXL_SCENE& s, int32_t object, float t) {
    const _VXL_OBJECT& o = s.objects[object];
    return vxl_linear_at(o.pos_keys, o.pos_key_count, t, o.pos_keys_sorted);
}

_VXL_VECTOR vxl_light_position_at(const _VXL_SCENE& s, int32_t light, float t) {
    const _VXL_LIGHT& l = s.lights[light];
    return vxl_linear_at(l.pos_keys, l.pos_key_count, t, l.pos_keys_sorted);
}

_VXL_VECTOR vxl_light_position(const _VXL_SCENE& s, int32_t light, float t) {
    return s.lights[light].pos_key_count > 0 ? vxl_light_position_at(s, light, t)
                                             : s.lights[light].pos;
}

bool vxl_object_turn_at(const _VXL_SCENE& s, int32_t object, float t, float m[9]) {
    if (!(vxl_scene_options(s) & VXL_SCENE_TURNING_TRACKS)) return false;
    const _VXL_OBJECT& o = s.objects[object];
    const bool turns = o.rot_key_count > 0 && o.rot_keys;
    const bool grows = o.scale_key_count > 0 && o.scale_keys;
    if (!turns && !grows) return false;
    double w = 1, x = 0, y = 0, z = 0;
    if (turns) {
        double u = 0;
        const int32_t n = o.rot_key_count;
        const int32_t j = segment(o.rot_keys, n, t, u, false);
        const _VXL_KEYQUAT& a = o.rot_keys[j < 0 ? 0 : j];
        w = a.q0, x = a.q1, y = a.q2, z = a.q3;
        if (j >= 0 && j < n - 1) {
            // Normalised linear blend along the shorter arc: close to the
            // spherical one for the small steps between keys.
            const _VXL_KEYQUAT& b = o.rot_keys[j + 1];
            const double sign = a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3 < 0 ? -1 : 1;
            w += (sign * b.q0 - w) * u;
            x += (sign * b.q1 - x) * u;
            y += (sign * b.q2 - y) * u;
            z += (sign * b.q3 - z) * u;
        }
        const double len = std::sqrt(w * w + x * x + y * y + z * z);
        if (len > 0 && std::isfinite(len)) {
            w /= len, x /= len, y /= len, z /= len;
        } else {
            w = 1, x = y = z = 0;
        }
    }
    _VXL_VECTOR k{1, 1, 1};
    if (grows) {
        // Scale keys share the layout of vector keys.
        const _VXL_KEYVECTOR* keys = o.scale_keys;
        k = vxl_linear_at(keys, o.scale_key_count, t, false);
    }
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    const float f[3] = {k.x, k.y, k.z};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m[row * 3 + col] = static_cast<float>(r[row * 3 + col] * f[col]);
    return true;
}

void vxl_place_object(const _VXL_SCENE& s, int32_t object, float t, bool globals) {
    const _VXL_OBJECT& o = s.objects[object];
    if (o.pos_key_count != 0) {
        const _VXL_VECTOR d = vxl_object_offset_at(s, object, t);
        gl.Translatef(d.x, d.y, d.z);
    }
    gl.Translatef(o.pivot.x, o.pivot.y, o.pivot.z);
    gl.Rotatef(o.rotation.x, 1, 0, 0);
    gl.Rotatef(o.rotation.y, 0, 1, 0);
    gl.Rotatef(o.rotation.z, 0, 0, 1);
    float m[9];
    if (vxl_object_turn_at(s, object, t, m)) {
        // Column-major for GL.
        const float turn[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0,
                                m[2], m[5], m[8], 0, 0,    0,    0,    1};
        gl.MultMatrixf(turn);
    }
    gl.Translatef(-o.pivot.x, -o.pivot.y, -o.pivot.z);
    if (globals) {
        const vxl_engine_state& e = vxl_engine();
        gl.Translatef(e.global_offset.x, e.global_offset.y, e.global_offset.z);
        gl.Scalef(e.global_scale.x, e.global_scale.y, e.global_scale.z);
    }
}

bool vxl_camera_check(const _VXL_SCENE& s, bool mixed_case) {
    if (s.camera_pos_count > 0 && s.camera_target_count > 0) return true;
    log_line(
        mixed_case
            ? "Vexel: Scene not renderable without camera animation target and position track"
            : "VEXEL: Scene not renderable without camera animation target and position track");
    return false;
}
