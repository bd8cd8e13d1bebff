// The 3DS camera reader. A 3DS file is a tree of chunks (a 16-bit id and a
// 32-bit length that counts the 6-byte header): the main chunk holds the
// editor section, whose named objects may be cameras (position, target,
// roll and lens), and the keyframer, whose camera and target nodes carry the
// tracks that animate them (position, field of view, roll). Only those
// chunks are read; every other one is stepped over by its length. A length
// that runs past its parent, a name without its end or a track whose keys
// do not fit end the reading of that part.
#include "import_3ds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

constexpr uint16_t IMPORT_3DS_EDITOR = 0x3D3D;
constexpr uint16_t IMPORT_3DS_NAMED_OBJECT = 0x4000;
constexpr uint16_t IMPORT_3DS_CAMERA = 0x4700;
constexpr uint16_t IMPORT_3DS_KEYFRAMER = 0xB000;
constexpr uint16_t IMPORT_3DS_CAMERA_NODE = 0xB003;
constexpr uint16_t IMPORT_3DS_TARGET_NODE = 0xB004;
constexpr uint16_t IMPORT_3DS_NODE_HEADER = 0xB010;
constexpr uint16_t IMPORT_3DS_POSITION_TRACK = 0xB020;
constexpr uint16_t IMPORT_3DS_FOV_TRACK = 0xB023;
constexpr uint16_t IMPORT_3DS_ROLL_TRACK = 0xB024;
constexpr uint16_t IMPORT_3DS_NO_PARENT = 0xFFFF;

// A bounded view of bytes with a sticky failure flag: a read past the end
// yields zero and sets it.
struct Cursor {
    const unsigned char* p = nullptr;
    size_t size = 0, at = 0;
    bool failed = false;

    bool has(size_t n) {
        if (failed || n > size - at) failed = true;
        return !failed;
    }
    uint16_t u16() {
        if (!has(2)) return 0;
        const uint16_t v = uint16_t(p[at] | p[at + 1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32() {
        if (!has(4)) return 0;
        const uint32_t v = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                           uint32_t(p[at + 3]) << 24;
        at += 4;
        return v;
    }
    float f32() {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return std::isfinite(v) ? v : 0.0f;
    }
    // A zero-ended name; empty and failed when the end is missing.
    std::string name() {
        const void* end = failed ? nullptr : std::memchr(p + at, 0, size - at);
        if (!end) {
            failed = true;
            return {};
        }
        const size_t n = size_t(static_cast<const unsigned char*>(end) - (p + at));
        std::string s(reinterpret_cast<const char*>(p + at), n);
        at += n + 1;
        return s;
    }
    Cursor sub(size_t n) {
        Cursor c;
        if (!has(n)) return c;
        c.p = p + at;
        c.size = n;
        at += n;
        return c;
    }
};

// Calls `visit(id, body)` for each chunk in the cursor's bytes.
template <class Visit> void each_chunk(Cursor c, Visit visit) {
    while (!c.failed && c.size - c.at >= 6) {
        const uint16_t id = c.u16();
        const uint32_t length = c.u32();
        if (length < 6) return;
        Cursor body = c.sub(length - 6);
        if (c.failed) return;
        visit(id, body);
    }
}

// A track: flags, eight bytes the format leaves unused, the key count, then
// per key its frame, its spline flags, one float per flag among the lowest
// five (tension, continuity, bias, ease in, ease out) and `width` values.
std::vector<Import3dsKey> read_track(Cursor c, int width) {
    c.u16();
    c.u32();
    c.u32();
    const uint32_t count = c.u32();
    std::vector<Import3dsKey> keys;
    const size_t smallest = 6 + 4 * size_t(width);
    if (c.failed || count > (c.size - c.at) / smallest) return keys;
    keys.reserve(count);
    for (uint32_t k = 0; k < count && !c.failed; ++k) {
        Import3dsKey key;
        key.frame = int32_t(std::min<uint32_t>(c.u32(), INT32_MAX));
        const uint16_t spline = c.u16();
        for (int bit = 0; bit < 5; ++bit)
            if (spline & (1 << bit)) c.f32();
        for (int i = 0; i < width; ++i)
            key.v[i] = c.f32();
        if (!c.failed) keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Import3dsKey& a, const Import3dsKey& b) {
        return a.frame < b.frame;
    });
    return keys;
}

struct Node {
    std::string name;
    bool parented = false;
    std::vector<Import3dsKey> position, fov, roll;
};

Node read_node(Cursor c) {
    Node n;
    each_chunk(c, [&](uint16_t id, Cursor body) {
        if (id == IMPORT_3DS_NODE_HEADER) {
            n.name = body.name();
            body.u16();
            body.u16();
            const uint16_t parent = body.u16();
            n.parented = !body.failed && parent != IMPORT_3DS_NO_PARENT;
        } else if (id == IMPORT_3DS_POSITION_TRACK) {
            n.position = read_track(body, 3);
        } else if (id == IMPORT_3DS_FOV_TRACK) {
            n.fov = read_track(body, 1);
        } else if (id == IMPORT_3DS_ROLL_TRACK) {
            n.roll = read_track(body, 1);
        }
    });
    return n;
}

// Chunks that hold further chunks (a named object after its name).
bool container(uint16_t id) {
    return id == IMPORT_3DS_MAIN || id == IMPORT_3DS_EDITOR || id == IMPORT_3DS_NAMED_OBJECT ||
           id == 0x4100 || id == IMPORT_3DS_KEYFRAMER || (id >= 0xB001 && id <= 0xB007);
}

// Every keyframer track's key count fits its chunk (a key takes at least a
// frame number and its flags). A chunk that does not fit its parent ends the
// walk there; the library reports that itself.
std::string check_chunks(Cursor c, size_t base, int depth) {
    while (c.size - c.at >= 6) {
        const size_t at = base + c.at;
        const uint16_t id = c.u16();
        const uint32_t length = c.u32();
        if (length < 6 || length - 6 > c.size - c.at) return {};
        Cursor body = c.sub(length - 6);
        if (id >= IMPORT_3DS_POSITION_TRACK && id <= 0xB029 && body.size >= 14) {
            body.at = 10;
            const uint32_t keys = body.u32();
            if (keys > (body.size - 14) / 6)
                return "the 3DS file's track at byte " + std::to_string(at) + " declares " +
                       std::to_string(keys) + " keys, its " + std::to_string(length) +
                       " bytes hold fewer";
            continue;
        }
        if (!container(id) || depth >= 16) continue;
        if (id == IMPORT_3DS_NAMED_OBJECT) body.name();
        if (body.failed) continue;
        const size_t inner_at = at + 6 + body.at;
        const std::string inner = check_chunks(body.sub(body.size - body.at), inner_at, depth + 1);
        if (!inner.empty()) return inner;
    }
    return {};
}

} // namespace

std::string import_check_3ds(const void* data, size_t size) {
    if (!import_is_3ds(data, size)) return {};
    return check_chunks(Cursor{static_cast<const unsigned char*>(data), size}, 0, 0);
}

bool import_is_3ds(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    return size >= 6 && p[0] == (IMPORT_3DS_MAIN & 0xFF) && p[1] == (IMPORT_3DS_MAIN >> 8);
}

std::vector<Import3dsCamera> import_read_3ds_cameras(const void* data, size_t size) {
    std::vector<Import3dsCamera> cameras;
    if (!import_is_3ds(data, size)) return cameras;
    Cursor file{static_cast<const unsigned char*>(data), size};
    std::vector<Node> camera_nodes, target_nodes;
    each_chunk(file, [&](uint16_t id, Cursor main) {
        if (id != IMPORT_3DS_MAIN) return;
        each_chunk(main, [&](uint16_t section_id, Cursor section) {
            if (section_id == IMPORT_3DS_EDITOR) {
                each_chunk(section, [&](uint16_t object_id, Cursor object) {
                    if (object_id != IMPORT_3DS_NAMED_OBJECT) return;
                    const std::string name = object.name();
                    if (object.failed) return;
                    each_chunk(object, [&](uint16_t kind, Cursor body) {
                        if (kind != IMPORT_3DS_CAMERA) return;
                        Import3dsCamera cam;
                        cam.name = name;
                        for (float& v : cam.position)
                            v = body.f32();
                        for (float& v : cam.target)
                            v = body.f32();
                        cam.roll = body.f32();
                        const float lens = body.f32();
                        if (body.failed) return;
                        // 3D Studio's relation of lens (mm) and field of view.
                        cam.fov = lens >= 1e-4f ? 2400.0f / lens : 45.0f;
                        cameras.push_back(cam);
                    });
                });
            } else if (section_id == IMPORT_3DS_KEYFRAMER) {
                each_chunk(section, [&](uint16_t node_id, Cursor node) {
                    if (node_id == IMPORT_3DS_CAMERA_NODE) camera_nodes.push_back(read_node(node));
                    if (node_id == IMPORT_3DS_TARGET_NODE) target_nodes.push_back(read_node(node));
                });
            }
        });
    });
    for (Import3dsCamera& cam : cameras) {
        for (const Node& n : camera_nodes)
            if (n.name == cam.name) {
                cam.position_track = n.position;
                cam.fov_track = n.fov;
                cam.roll_track = n.roll;
                cam.parented = cam.parented || n.parented;
                break;
            }
        for (const Node& n : target_nodes)
            if (n.name == cam.name) {
                cam.target_track = n.position;
                cam.parented = cam.parented || n.parented;
                break;
            }
    }
    return cameras;
}

void import_3ds_track_at(const std::vector<Import3dsKey>& track, double frame, int width,
                         const float* rest, float* out) {
    if (track.empty()) {
        std::copy(rest, rest + width, out);
        return;
    }
    const auto after =
        std::upper_bound(track.begin(), track.end(), frame,
                         [](double f, const Import3dsKey& k) { return f < double(k.frame); });
    if (after == track.begin() || after == track.end()) {
        const Import3dsKey& k = after == track.begin() ? track.front() : track.back();
        std::copy(k.v, k.v + width, out);
        return;
    }
    const Import3dsKey& a = *(after - 1);
    const Import3dsKey& b = *after;
    const double u = b.frame > a.frame ? (frame - a.frame) / double(b.frame - a.frame) : 0.0;
    for (int i = 0; i < width; ++i)
        out[i] = float(a.v[i] + (b.v[i] - a.v[i]) * u);
}
