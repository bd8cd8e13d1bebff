// Operator parameter records: each kind's fields read from and written to
// the operator's 32 parameter bytes. A record keeps every byte that no field
// covers in `rest`, so a record decoded and encoded again gives back the
// bytes it came from, whatever they were.
#include "zep/zep.h"

#include <cstring>

namespace {

// Low byte first, whatever the byte order of the machine: bytes 0x80 0x02 give 0x80 + 0x02 * 256 =
// 640. Reading byte by byte also lets `at` be odd.
uint16_t get_u16(const uint8_t* b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

void put_u16(uint8_t* b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v & 0xff);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The bytes outside [0, covered): the fields of every record lie at the
// start of the 32 bytes.
ZepParamBytes rest_after(const uint8_t* b, size_t covered) {
    // The kept bytes stay at their own offsets and the covered ones are zero, so the record can go
    // back with one copy. `covered` must equal the bytes the kind's fields take: a larger count
    // would zero a byte that no field writes back, and that byte would be lost.
    ZepParamBytes rest{};
    std::memcpy(rest.data() + covered, b + covered, ZEP_PARAM_SIZE - covered);
    return rest;
}

// Writes all 32 bytes, so each encoder calls it before it puts its fields: called after them, it
// would overwrite them with the zeros `rest` holds there.
void start(const ZepParamBytes& rest, uint8_t* b) {
    std::memcpy(b, rest.data(), ZEP_PARAM_SIZE);
}

ZepRect get_rect(const uint8_t* b) {
    return {get_u16(b, 0), get_u16(b, 2), get_u16(b, 4), get_u16(b, 6)};
}

void put_rect(uint8_t* b, const ZepRect& r) {
    put_u16(b, 0, r.x);
    put_u16(b, 2, r.y);
    put_u16(b, 4, r.w);
    put_u16(b, 6, r.h);
}

} // namespace

void zep_params_decode(const uint8_t* b, ZepViewportParams& out) {
    // Four words of two bytes each make the 8 covered bytes.
    out = {get_rect(b), rest_after(b, 8)};
}
void zep_params_encode(const ZepViewportParams& in, uint8_t* b) {
    start(in.rest, b);
    put_rect(b, in.rect);
}

void zep_params_decode(const uint8_t* b, ZepRotateParams& out) {
    out = {get_u16(b, 0), b[2], b[3], rest_after(b, 4)};
}
void zep_params_encode(const ZepRotateParams& in, uint8_t* b) {
    start(in.rest, b);
    put_u16(b, 0, in.object);
    b[2] = in.axis;
    b[3] = in.all;
}

void zep_params_decode(const uint8_t* b, ZepClearParams& out) {
    // Three bytes of `rgb` and four single bytes, 7 in all. The single bytes are kept as numbers,
    // not reduced to 0 or 1, so a stored 2 is written back as 2.
    out = {{b[0], b[1], b[2]}, b[3], b[4], b[5], b[6], rest_after(b, 7)};
}
void zep_params_encode(const ZepClearParams& in, uint8_t* b) {
    start(in.rest, b);
    std::memcpy(b, in.rgb, 3);
    b[3] = in.colour;
    b[4] = in.depth;
    b[5] = in.accum;
    b[6] = in.stencil;
}

void zep_params_decode(const uint8_t* b, ZepSceneParams& out) {
    out = {b[0], b[1], b[2], rest_after(b, 3)};
}
void zep_params_encode(const ZepSceneParams& in, uint8_t* b) {
    start(in.rest, b);
    b[0] = in.scattered;
    b[1] = in.particles;
    b[2] = in.shadows;
}

void zep_params_decode(const uint8_t* b, ZepTargetQuadParams& out) {
    out = {{b[0], b[1], b[2]}, b[3], b[4], rest_after(b, 5)};
}
void zep_params_encode(const ZepTargetQuadParams& in, uint8_t* b) {
    start(in.rest, b);
    std::memcpy(b, in.tint, 3);
    b[3] = in.source;
    b[4] = in.blend;
}

void zep_params_decode(const uint8_t* b, ZepShaderPassParams& out) {
    out = {b[0], rest_after(b, 1)};
}
void zep_params_encode(const ZepShaderPassParams& in, uint8_t* b) {
    start(in.rest, b);
    b[0] = in.source;
}

void zep_params_decode(const uint8_t* b, ZepLayerBlurParams& out) {
    out = {b[0], rest_after(b, 1)};
}
void zep_params_encode(const ZepLayerBlurParams& in, uint8_t* b) {
    start(in.rest, b);
    b[0] = in.wide;
}

void zep_params_decode(const uint8_t* b, ZepGrabParams& out) {
    // The rectangle takes bytes 0 to 7 and `into` byte 8, so the rest starts at 9.
    out = {get_rect(b), b[8], rest_after(b, 9)};
}
void zep_params_encode(const ZepGrabParams& in, uint8_t* b) {
    start(in.rest, b);
    put_rect(b, in.rect);
    b[8] = in.into;
}

void zep_params_decode(const uint8_t* b, ZepNoParams& out) {
    // With nothing covered, all 32 bytes go into `rest`, and encoding is the plain copy back.
    out = {rest_after(b, 0)};
}
void zep_params_encode(const ZepNoParams& in, uint8_t* b) {
    start(in.rest, b);
}
