// Vector math, the engine state and settings, heap blocks and short strings
// of the scene engine.
//
// Vector operations copy their inputs first, so a result may alias an
// input, and compute every component in extended precision (long double)
// before rounding it to float when it is stored.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/runtime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
vxl_engine_state engine;
vxl_settings settings; // set by the shell, kept across engine resets
} // namespace

vxl_engine_state& vxl_engine() {
    return engine;
}
void vxl_engine_reset() {
    engine = vxl_engine_state{};
}
void vxl_configure(const vxl_settings& chosen) {
    settings = chosen;
}
const vxl_settings& vxl_settings_in_use() {
    return settings;
}

void vxl_string::set(std::string_view s) {
    const size_t n = s.size() < sizeof(text) ? s.size() : sizeof(text);
    length = static_cast<uint8_t>(n);
    std::memset(text, 0, sizeof(text));
    if (n > 0) std::memcpy(text, s.data(), n);
}

void vec_zero(_VXL_VECTOR& v) {
    v = {0.0f, 0.0f, 0.0f};
}

void vec_add(const _VXL_VECTOR& a, const _VXL_VECTOR& b, _VXL_VECTOR& out) {
    const _VXL_VECTOR p = a, q = b;
    out.x = static_cast<float>(static_cast<long double>(p.x) + q.x);
    out.y = static_cast<float>(static_cast<long double>(p.y) + q.y);
    out.z = static_cast<float>(static_cast<long double>(p.z) + q.z);
}

void vec_sub(const _VXL_VECTOR& a, const _VXL_VECTOR& b, _VXL_VECTOR& out) {
    const _VXL_VECTOR p = a, q = b;
    out.x = static_cast<float>(static_cast<long double>(p.x) - q.x);
    out.y = static_cast<float>(static_cast<long double>(p.y) - q.y);
    out.z = static_cast<float>(static_cast<long double>(p.z) - q.z);
}

void vec_scale(const _VXL_VECTOR& v, _VXL_VECTOR& out, float s) {
    const _VXL_VECTOR p = v;
    const long double k = s;
    out.x = static_cast<float>(k * p.x);
    out.y = static_cast<float>(k * p.y);
    out.z = static_cast<float>(k * p.z);
}

void vec_cross(const _VXL_VECTOR& a, const _VXL_VECTOR& b, _VXL_VECTOR& out) {
    using L = long double;
    const _VXL_VECTOR p = a, q = b;
    out.x = static_cast<float>(L(p.y) * q.z - L(p.z) * q.y);
    out.y = static_cast<float>(L(p.z) * q.x - L(p.x) * q.z);
    out.z = static_cast<float>(L(p.x) * q.y - L(p.y) * q.x);
}

float vec_length(const _VXL_VECTOR& v) {
    using L = long double;
    return static_cast<float>(std::sqrt(L(v.x) * v.x + L(v.y) * v.y + L(v.z) * v.z));
}

void vec_normalize(const _VXL_VECTOR& v, _VXL_VECTOR& out) {
    const _VXL_VECTOR p = v;
    const float len = vec_length(p);
    if (len == 0.0f) {
        vec_zero(out);
        return;
    }
    const long double l = len;
    out.x = static_cast<float>(p.x / l);
    out.y = static_cast<float>(p.y / l);
    out.z = static_cast<float>(p.z / l);
}

void* vxl_alloc(size_t size, const char* label) {
    void* block = std::calloc(1, size ? size : 1);
    if (!block)
        runtime_out_of_memory(
            {VXL_RUNTIME_ERROR_OUT_OF_MEMORY, label ? label : "", 0, 0, "out of memory"});
    return block;
}

void vxl_release(void* block) {
    std::free(block);
}
