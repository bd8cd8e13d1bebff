// Key evaluation: a three-point curve per key. The first half runs from the
// start value to the middle value, the second from the middle to the end
// value; curve 1 settles into the middle value, curve 2 eases at both ends.
// Curve types other than 0..2 behave as linear.
#include "zep/zep.h"

#include "runtime/runtime.h"

#include <cmath>

namespace {
constexpr double half_pi = 1.5707963267948966;
}

float zep_ease_in_half(uint8_t curve, float a, float b, float u) {
    const double d = static_cast<double>(b) - a;
    switch (curve) {
    case ZEP_CURVE_SETTLE_MID: return static_cast<float>(a + d * std::sin(half_pi * u));
    case ZEP_CURVE_SMOOTH_ENDS: return static_cast<float>(a + d * (1.0 - std::cos(half_pi * u)));
    default: return static_cast<float>(a + d * u);
    }
}

float zep_ease_out_half(uint8_t curve, float a, float b, float u) {
    const double d = static_cast<double>(b) - a;
    switch (curve) {
    case ZEP_CURVE_SETTLE_MID: return static_cast<float>(a + d * (1.0 - std::cos(half_pi * u)));
    case ZEP_CURVE_SMOOTH_ENDS: return static_cast<float>(a + d * std::sin(half_pi * u));
    default: return static_cast<float>(a + d * u);
    }
}

float zep_key_value(uint8_t curve, int32_t start, int32_t end, int32_t from_value, int32_t mid_value,
                    int32_t to_value, float t) {
    const float fs = static_cast<float>(start), fe = static_cast<float>(end);
    const float from = static_cast<float>(from_value), mid = static_cast<float>(mid_value),
                to = static_cast<float>(to_value);
    const float m = (fs + fe) / 2.0f;
    float result;
    if (t < m)
        result = t < fs ? from : zep_ease_in_half(curve, from, mid, (t - fs) / (m - fs));
    else if (t > m)
        result = t > fe ? to : zep_ease_out_half(curve, mid, to, (t - m) / (fe - m));
    else
        result = mid;
    if (from_value == ZEP_RANDOM_MARK) result = static_cast<float>(sys_random(1000));
    return result;
}
