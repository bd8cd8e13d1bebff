// Keyframe tracks, the camera, object placement and vector math.
#include "support.h"
#include "vexel_fixture.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>

using namespace vxl_fixture;

namespace {

std::vector<_VXL_VECTOR> tangents_of(const std::vector<_VXL_KEYVECTOR>& k) {
    std::vector<_VXL_VECTOR> t(k.size());
    vxl_track_tangents(k.data(), static_cast<int32_t>(k.size()), t.data());
    return t;
}

_VXL_VECTOR spline(const std::vector<_VXL_KEYVECTOR>& k, float t) {
    const auto tan = tangents_of(k);
    return vxl_spline_at(k.data(), tan.data(), static_cast<int32_t>(k.size()), t);
}

_VXL_VECTOR linear(const std::vector<_VXL_KEYVECTOR>& k, float t) {
    return vxl_linear_at(k.data(), static_cast<int32_t>(k.size()), t);
}

} // namespace

TEST(VexelAnim, TracksAtTheEdgeTimes) {
    // Keys at 0, 100, 100 (a pair with equal times) and 300.
    const auto k = keys({{0, 0, 0, 0}, {100, 10, 20, 30}, {100, 50, 50, 50}, {300, 90, 0, -9}});
    struct Case {
        float t;
        float linear_x; // expected x of the linear track
        bool exact;     // the spline must give a key exactly
        float key_x;
    } cases[] = {
        {-1e9f, 0, true, 0},      // before the first key: first key
        {0, 0, true, 0},          // at the first key
        {50, 5, false, 0},        // inside the first segment
        {99.5f, 9.95f, false, 0}, // just before the pair: segment ending at it
        {100, 50, true, 50},      // at the pair: the segment starting at the second key
        {200, 70, false, 0},      {300, 90, true, 90}, // at the last key
        {5e9f, 90, true, 90},                          // after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("t = " + std::to_string(c.t));
        EXPECT_NEAR(linear(k, c.t).x, c.linear_x, 1e-4f);
        if (c.exact) {
            EXPECT_EQ(spline(k, c.t).x, c.key_x);
        }
    }
    // The linear track at an interior key is that key exactly.
    EXPECT_EQ(linear(k, 100).y, 50.0f);
    // One key: that key at every time.
    const auto one = keys({{40, 1, 2, 3}});
    for (float t : {-5.0f, 40.0f, 99.0f}) {
        EXPECT_EQ(spline(one, t).z, 3.0f);
        EXPECT_EQ(linear(one, t).y, 2.0f);
    }
}

TEST(VexelAnim, SplineThroughTwoKeysIsAStraightLineWithEasedSpeed) {
    const auto k = keys({{0, 0, 0, 0}, {600, 6, 12, 0}});
    // Inner control points at 1/6 and 5/6: positions at u of a cubic Bezier.
    for (float u : {0.25f, 0.5f, 0.75f}) {
        const _VXL_VECTOR p = spline(k, 600 * u);
        const double v = 1 - u;
        const double x = 3 * v * v * u * 1 + 3 * v * u * u * 5 + u * u * u * 6;
        EXPECT_NEAR(p.x, x, 1e-5);
        EXPECT_NEAR(p.y, 2 * p.x, 1e-5); // on the line
    }
    // Speed at the keys is half the average: 1/2 of 6 units per 600.
    const float d = spline(k, 1).x - spline(k, 0).x;
    EXPECT_NEAR(d, 0.5 * 6 / 600, 1e-4);
    EXPECT_GT(spline(k, 301).x - spline(k, 300).x, 6.0f / 600);
}

TEST(VexelAnim, DecreasingTimesUseTheLastSegmentStartingAtOrBeforeT) {
    const auto k = keys({{0, 0, 0, 0}, {100, 100, 0, 0}, {50, 200, 0, 0}, {200, 500, 0, 0}});
    // t = 75: segment 2 (50 -> 200), a quarter of its 150 units... 25 / 150.
    EXPECT_NEAR(linear(k, 75).x, 200 + 300 * (25.0 / 150), 1e-3);
    // t = 40: only segment 0 starts at or before it.
    EXPECT_NEAR(linear(k, 40).x, 40, 1e-4);
    // t = 150: segment 2 again (its start 50 is the last at or before 150).
    EXPECT_NEAR(linear(k, 150).x, 200 + 300 * (100.0 / 150), 1e-3);
    // The spline picks the same segment and stays between its keys.
    const float x = spline(k, 75).x;
    EXPECT_GE(x, 100.0f);
    EXPECT_LE(x, 500.0f);
}

// The binary search of a sorted track lands on the segment the scan from
// the end picks, so both give the same values bit for bit: times at,
// between and around every key, on short tracks (which keep the scan) and
// on a long one such as an imported animation gives, with runs of equal
// times (which the search takes from 64 keys on).
TEST(VexelAnim, BinarySearchOfSortedTracksMatchesTheScan) {
    std::vector<std::vector<_VXL_KEYVECTOR>> tracks = {
        keys({{0, 0, 0, 0}, {100, 10, 20, 30}, {100, 50, 50, 50}, {300, 90, 0, -9}}),
        keys({{-50, 1, 0, 0},
              {10, 2, 0, 0},
              {10, 3, 0, 0},
              {10, 4, 0, 0},
              {20, 5, 0, 0},
              {35, 6, 0, 0},
              {35, 7, 0, 0},
              {100, 8, 0, 0}}),
        keys({{0, 1, 2, 3}, {7, 4, 5, 6}}),
    };
    std::vector<_VXL_KEYVECTOR> long_track;
    uint32_t state = 12345;
    int32_t time = -1000;
    for (int i = 0; i < 2000; ++i) {
        state = state * 1664525u + 1013904223u;
        time += static_cast<int32_t>(state >> 29); // steps of 0 to 7
        long_track.push_back({time, float(i), float(state % 97), float(-i)});
    }
    tracks.push_back(long_track);
    for (size_t n = 0; n < tracks.size(); ++n) {
        const auto& k = tracks[n];
        const auto count = static_cast<int32_t>(k.size());
        ASSERT_TRUE(vxl_keys_sorted(k.data(), count));
        const auto tan = tangents_of(k);
        std::vector<float> times = {-1e9f, 1e9f};
        for (const _VXL_KEYVECTOR& key : k)
            for (float d : {-1.0f, -0.5f, 0.0f, 0.25f, 0.5f})
                times.push_back(static_cast<float>(key.time) + d);
        for (float t : times) {
            SCOPED_TRACE("track " + std::to_string(n) + ", t = " + std::to_string(t));
            const _VXL_VECTOR a = vxl_linear_at(k.data(), count, t, false);
            const _VXL_VECTOR b = vxl_linear_at(k.data(), count, t, true);
            const _VXL_VECTOR c = vxl_spline_at(k.data(), tan.data(), count, t, false);
            const _VXL_VECTOR d = vxl_spline_at(k.data(), tan.data(), count, t, true);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0);
            ASSERT_EQ(std::memcmp(&c, &d, sizeof c), 0);
        }
    }
    // Which tracks count as sorted.
    const auto decreasing = keys({{0, 0, 0, 0}, {100, 0, 0, 0}, {50, 0, 0, 0}});
    EXPECT_FALSE(vxl_keys_sorted(decreasing.data(), 3));
    EXPECT_TRUE(vxl_keys_sorted(decreasing.data(), 2));
    EXPECT_TRUE(vxl_keys_sorted(decreasing.data(), 1));
    EXPECT_TRUE(vxl_keys_sorted(decreasing.data(), 0));
    EXPECT_FALSE(vxl_keys_sorted(nullptr, 0));
}

TEST(VexelAnim, SceneTracksAndCameraCheck) {
    test_start_runtime();
    Scene fs;
    fill_full(fs);
    _VXL_SCENE& s = fs.scene;
    s.camera_pos_tangents = fs.make<_VXL_VECTOR>(3);
    s.camera_target_tangents = fs.make<_VXL_VECTOR>(2);
    vxl_camera_tangents(s);
    _VXL_VECTOR eye, target;
    // The target's first key is at 10: before it, the target holds while
    // the eye moves already.
    vxl_camera_at(s, 5, eye, target);
    EXPECT_EQ(target.x, 0.0f);
    EXPECT_GT(eye.x, 1.0f);
    vxl_camera_at(s, 100, eye, target);
    EXPECT_EQ(eye.x, 4.0f);

    const _VXL_VECTOR off = vxl_object_offset_at(s, 0, 25);
    EXPECT_FLOAT_EQ(off.x, 1.0f);
    const _VXL_VECTOR lp = vxl_light_position_at(s, 1, 20);
    EXPECT_FLOAT_EQ(lp.x, 3.0f);
    EXPECT_EQ(vxl_light_position(s, 3, 20).x, s.lights[3].pos.x); // no keys: static pos
    EXPECT_FLOAT_EQ(vxl_light_position(s, 0, 40).z, 7.0f);

    LogCapture log;
    EXPECT_TRUE(vxl_camera_check(s));
    s.camera_target_count = 0;
    EXPECT_FALSE(vxl_camera_check(s));
    EXPECT_FALSE(vxl_camera_check(s, true));
    EXPECT_EQ(log.text(),
              "VEXEL: Scene not renderable without camera animation target and position track\n"
              "Vexel: Scene not renderable without camera animation target and position track\n");
}

TEST(VexelAnim, PlaceObjectOnTheModelviewMatrix) {
    test_start_gl();
    vxl_engine_reset();
    Scene fs;
    fill_full(fs);
    _VXL_SCENE& s = fs.scene;
    _VXL_OBJECT& o = s.objects[0]; // track from (0,0,0) at 0 to (2,0,0) at 50
    o.pivot = {1, 0, 0};
    o.rotation = {0, 0, 90};
    const auto place = [&](bool globals) {
        gl.MatrixMode(GL_MODELVIEW);
        gl.LoadIdentity();
        vxl_place_object(s, 0, 25, globals);
        float m[16];
        gl.GetFloatv(GL_MODELVIEW_MATRIX, m);
        // The point (2, 0, 0) through the matrix (column-major).
        return _VXL_VECTOR{m[0] * 2 + m[12], m[1] * 2 + m[13], m[2] * 2 + m[14]};
    };
    // offset (1,0,0) + pivot + rotation of (1,0,0) by 90 degrees about Z.
    _VXL_VECTOR p = place(false);
    EXPECT_NEAR(p.x, 2.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
    // The globals apply to the vertex before the placement: scale, then offset.
    vxl_engine().global_offset = {0, 0, 3};
    vxl_engine().global_scale = {2, 1, 1};
    p = place(true);
    EXPECT_NEAR(p.x, 2.0f, 1e-5f);
    EXPECT_NEAR(p.y, 3.0f, 1e-5f);
    EXPECT_NEAR(p.z, 3.0f, 1e-5f);
    vxl_configure({.anisotropic_filtering = false});
    vxl_engine_reset();
    EXPECT_EQ(vxl_engine().global_scale.y, 1.0f);
    EXPECT_EQ(vxl_engine().projection_scale, 1.0f);
    EXPECT_FALSE(vxl_settings_in_use().anisotropic_filtering)
        << "the shell's settings outlive a reset";
    vxl_configure({});
    EXPECT_TRUE(vxl_settings_in_use().anisotropic_filtering);
}

TEST(VexelMath, Operations) {
    _VXL_VECTOR out{9, 9, 9};
    std::feclearexcept(FE_ALL_EXCEPT);
    vec_normalize({0, 0, 0}, out);
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID));
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);

    vec_normalize({3, 0, 4}, out);
    EXPECT_EQ(out.x, 0.6f);
    EXPECT_EQ(out.z, 0.8f);
    EXPECT_EQ(vec_length({3, 0, 4}), 5.0f);
    // A tiny vector still becomes a unit vector.
    vec_normalize({1e-30f, 0, 0}, out);
    EXPECT_EQ(out.x, 1.0f);

    vec_cross({1, 0, 0}, {0, 1, 0}, out);
    EXPECT_EQ(out.z, 1.0f);

    // The result may be one of the inputs.
    _VXL_VECTOR a{1, 2, 3}, b{4, 5, 6};
    _VXL_VECTOR sep;
    vec_cross(a, b, sep);
    vec_cross(a, b, a);
    EXPECT_EQ(std::memcmp(&a, &sep, sizeof a), 0);
    a = {1, 2, 3};
    vec_sub(a, b, a);
    EXPECT_EQ(a.x, -3.0f);
    vec_add(b, b, b);
    EXPECT_EQ(b.z, 12.0f);
    vec_scale(b, b, 0.5f);
    EXPECT_EQ(b.y, 5.0f);
    vec_zero(b);
    EXPECT_EQ(b.x, 0.0f);

    // Products and differences in extended precision, rounded once: float
    // steps would give 8 or 16 here.
    vec_cross({1e8f, 1, 0}, {1e8f, 1.0000001f, 0}, out);
    EXPECT_EQ(out.z, static_cast<float>(1e8L * 1.0000001192092896L - 1e8L));
}
