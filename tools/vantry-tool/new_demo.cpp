// vantry-tool new DIR: a starter demo folder that plays at once.
//
// The folder is laid out like the program's own tree, with a manifest of
// one part, so `vantry --demo DIR` plays it and every file in it is one a
// demo maker replaces with their own:
//
//   DIR/demo.manifest            the music, the length, the shape (with
//                                  --aspect) and the one part
//   DIR/model/starter.gltf       the model (glTF 2.0 text, .bin buffer and
//   DIR/model/starter.bin          its picture), written here; a modelling
//   DIR/model/starter.png          program opens and saves it
//   DIR/data/starter.vxl         the model imported by `vantry-tool import`
//   DIR/data/starter.zept        the project as project text: clear, spin,
//                                  scene, layers
//   DIR/data/starter.zep         the text compiled by `vantry-tool
//                                  project-build`, the file the manifest names
//   DIR/data/starter.ife         the layer set: fade in and fade out
//   DIR/data/h_blur.ife ...      the three blur sets every demo folder has
//   DIR/data/music.ogg           twelve seconds of the content tool's score
//   DIR/textures/                the model's picture and the layers' white
//
// The model: a ring standing on a floor, textured, casting a shadow from a
// point light, bobbing on a slow path while the camera swings round it.
// The camera and light go into the glTF text in its standard form (a
// perspective camera, a punctual point light), which the importer reads.
// The project spins the ring about the vertical with the rotate operator
// and draws the scene with stencil shadows.
//
// With --aspect W:H the demo has that shape: the manifest says so, the
// camera's lens in the glTF text has it, and the layers cover the layer
// space of that shape (wider or taller than the 1024 x 768 box).
#include "new_demo.h"
#include "exit_codes.h"

#include "forge.h"
#include "ife/ife.h"
#include "import_command.h"
#include "project_text.h"
#include "runtime/runtime.h"
#include "shell/manifest.h"
#include "zep/zep.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* NEW_DEMO_HELP =
    "usage: vantry-tool new DIR [--aspect W:H]\n"
    "\n"
    "Writes a starter demo into DIR (created when it does not exist; an\n"
    "existing DIR must be empty): a model written as glTF and imported into\n"
    "data/starter.vxl, a layer set, the project text data/starter.zept\n"
    "compiled into data/starter.zep, twelve seconds of generated music and a\n"
    "demo.manifest with one part. Play it with `vantry --demo DIR`.\n"
    "\n"
    "--aspect W:H  the demo's shape (default 4:3), e.g. 16:9: the manifest\n"
    "              declares it, the camera and the layers are made for it.\n"
    "\n"
    "Exit codes: 0 done, 1 a file could not be written, 2 wrong usage or a\n"
    "DIR that is not an empty folder.\n";

// Seconds of the score the starter's music is cut from: the groove section,
// which starts on a downbeat.
constexpr double NEW_DEMO_MUSIC_FROM_S = 6.4;
constexpr double NEW_DEMO_MUSIC_FADE_S = 1.5;

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

bool write_bytes(const fs::path& path, const void* data, size_t size) {
    LoadError error;
    if (sys_write_file(path.string(), data, size, &error)) return true;
    std::fprintf(stderr, "vantry-tool: new: %s\n", error.message().c_str());
    return false;
}
bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    return write_bytes(path, bytes.data(), bytes.size());
}
bool write_text(const fs::path& path, const std::string& text) {
    return write_bytes(path, text.data(), text.size());
}
bool write_picture(const fs::path& path, const ForgeImage& image) {
    if (forge_write_png(path.string(), image, false)) return true;
    std::fprintf(stderr, "vantry-tool: new: cannot write %s\n", path.string().c_str());
    return false;
}

// ---------------------------------------------------------------------------
// The model as glTF 2.0: JSON text, one binary buffer beside it.

struct Gltf {
    std::vector<uint8_t> bin;
    std::vector<std::string> views, accessors;

    // Appends the floats or indices as one buffer view and one accessor;
    // returns the accessor's index. `type` is "SCALAR", "VEC2", ...
    template <typename T>
    int add(const std::vector<T>& values, int components, const char* type, int component_type,
            const char* target, bool bounds = false) {
        while (bin.size() % 4 != 0)
            bin.push_back(0);
        const size_t offset = bin.size();
        const size_t bytes = values.size() * sizeof(T);
        bin.resize(offset + bytes);
        std::memcpy(bin.data() + offset, values.data(), bytes);
        std::string view = "{\"buffer\": 0, \"byteOffset\": " + std::to_string(offset) +
                           ", \"byteLength\": " + std::to_string(bytes);
        if (target) view += std::string(", \"target\": ") + target;
        views.push_back(view + "}");
        std::string a = "{\"bufferView\": " + std::to_string(views.size() - 1) +
                        ", \"componentType\": " + std::to_string(component_type) +
                        ", \"count\": " + std::to_string(values.size() / size_t(components)) +
                        ", \"type\": \"" + type + "\"";
        if (bounds) {
            // Positions and key times carry their range, as glTF asks.
            std::vector<double> lo(size_t(components), 1e30), hi(size_t(components), -1e30);
            for (size_t i = 0; i < values.size(); ++i) {
                lo[i % size_t(components)] =
                    std::min(lo[i % size_t(components)], double(values[i]));
                hi[i % size_t(components)] =
                    std::max(hi[i % size_t(components)], double(values[i]));
            }
            std::string min = "[", max = "[";
            for (int c = 0; c < components; ++c) {
                min += (c ? ", " : "") + number(lo[size_t(c)]);
                max += (c ? ", " : "") + number(hi[size_t(c)]);
            }
            a += ", \"min\": " + min + "], \"max\": " + max + "]";
        }
        accessors.push_back(a + "}");
        return int(accessors.size() - 1);
    }
};

struct Vec3 {
    float x, y, z;
};
// A rotation as glTF stores it.
struct Quat {
    float x, y, z, w;
};

constexpr int NEW_DEMO_GLTF_FLOAT = 5126;
constexpr int NEW_DEMO_GLTF_UNSIGNED_SHORT = 5123;
constexpr const char* NEW_DEMO_GLTF_ARRAY_BUFFER = "34962";
constexpr const char* NEW_DEMO_GLTF_ELEMENT_ARRAY_BUFFER = "34963";

struct MeshArrays {
    std::vector<float> positions, normals, uvs;
    std::vector<uint16_t> indices;
};

// A ring standing upright about the model's Z axis: `segments` around the
// ring, `sides` around its tube. The seam columns repeat their vertices with
// the other end of the picture, so the picture wraps once each way.
MeshArrays ring_mesh(float radius, float tube, int segments, int sides) {
    MeshArrays m;
    for (int i = 0; i <= segments; ++i) {
        const double a = 2 * std::numbers::pi * i / segments;
        for (int j = 0; j <= sides; ++j) {
            const double b = 2 * std::numbers::pi * j / sides;
            const double nx = std::cos(b) * std::cos(a), ny = std::cos(b) * std::sin(a),
                         nz = std::sin(b);
            m.positions.insert(m.positions.end(),
                               {float(radius * std::cos(a) + tube * nx),
                                float(radius * std::sin(a) + tube * ny), float(tube * nz)});
            m.normals.insert(m.normals.end(), {float(nx), float(ny), float(nz)});
            m.uvs.insert(m.uvs.end(), {float(i) / float(segments), float(j) / float(sides)});
        }
    }
    const auto at = [&](int i, int j) { return uint16_t(i * (sides + 1) + j); };
    for (int i = 0; i < segments; ++i)
        for (int j = 0; j < sides; ++j)
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                               at(i + 1, j + 1), at(i, j + 1)});
    return m;
}

// A square floor of side `size` on y = 0, facing up.
MeshArrays floor_mesh(float size) {
    const float h = size / 2;
    MeshArrays m;
    m.positions = {-h, 0, h, h, 0, h, h, 0, -h, -h, 0, -h};
    m.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    m.uvs = {0, 1, 1, 1, 1, 0, 0, 0};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

std::string add_mesh(Gltf& g, const MeshArrays& m, int material) {
    const int pos =
        g.add(m.positions, 3, "VEC3", NEW_DEMO_GLTF_FLOAT, NEW_DEMO_GLTF_ARRAY_BUFFER, true);
    const int nrm = g.add(m.normals, 3, "VEC3", NEW_DEMO_GLTF_FLOAT, NEW_DEMO_GLTF_ARRAY_BUFFER);
    const int uv = g.add(m.uvs, 2, "VEC2", NEW_DEMO_GLTF_FLOAT, NEW_DEMO_GLTF_ARRAY_BUFFER);
    const int idx = g.add(m.indices, 1, "SCALAR", NEW_DEMO_GLTF_UNSIGNED_SHORT,
                          NEW_DEMO_GLTF_ELEMENT_ARRAY_BUFFER);
    return "{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
           ", \"NORMAL\": " + std::to_string(nrm) + ", \"TEXCOORD_0\": " + std::to_string(uv) +
           "}, \"indices\": " + std::to_string(idx) +
           ", \"material\": " + std::to_string(material) + "}]}";
}

// The scene's layout in the model's own axes (Y up, the camera looks down -Z).
constexpr float NEW_DEMO_RING_RADIUS = 1.0f, NEW_DEMO_RING_TUBE = 0.35f;
constexpr float NEW_DEMO_RING_HEIGHT = 1.6f; // centre above the floor
constexpr float NEW_DEMO_FLOOR_SIZE = 14.0f;
constexpr float NEW_DEMO_EYE_DISTANCE = 6.5f, NEW_DEMO_EYE_HEIGHT = 2.6f,
                NEW_DEMO_LOOK_HEIGHT = 1.1f;
constexpr double NEW_DEMO_EYE_SWING = 0.75; // radians either side of the front
constexpr double NEW_DEMO_CAMERA_YFOV = 0.8;
constexpr int NEW_DEMO_KEY_STEP_MS = 250;

// The ring's path: a slow sway from side to side, bobbing twice as fast.
Vec3 ring_at(double seconds) {
    const double len = NEW_DEMO_LENGTH_MS / 1000.0;
    return {float(0.9 * std::sin(2 * std::numbers::pi * seconds / len)),
            float(NEW_DEMO_RING_HEIGHT + 0.3 * std::sin(4 * std::numbers::pi * seconds / len)),
            0.0f};
}

// The camera swings from one side of the ring to the other and looks at it.
void eye_at(double seconds, Vec3& position, Quat& turn) {
    const double len = NEW_DEMO_LENGTH_MS / 1000.0;
    const double a =
        -NEW_DEMO_EYE_SWING +
        2 * NEW_DEMO_EYE_SWING * (0.5 - 0.5 * std::cos(std::numbers::pi * seconds / len));
    position = {float(NEW_DEMO_EYE_DISTANCE * std::sin(a)), NEW_DEMO_EYE_HEIGHT,
                float(NEW_DEMO_EYE_DISTANCE * std::cos(a))};
    const double pitch =
        std::atan2(NEW_DEMO_EYE_HEIGHT - NEW_DEMO_LOOK_HEIGHT, NEW_DEMO_EYE_DISTANCE);
    // A turn by `a` about Y after a tilt down by `pitch` about X.
    const double cy = std::cos(a / 2), sy = std::sin(a / 2);
    const double cx = std::cos(-pitch / 2), sx = std::sin(-pitch / 2);
    turn = {float(cy * sx), float(sy * cx), float(-sy * sx), float(cy * cx)};
}

std::string vec3(const Vec3& v) {
    return "[" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + "]";
}

std::string starter_gltf(const std::string& bin_name, const std::string& picture,
                         const DemoAspect& aspect, std::vector<uint8_t>& bin) {
    Gltf g;
    const std::string ring =
        add_mesh(g, ring_mesh(NEW_DEMO_RING_RADIUS, NEW_DEMO_RING_TUBE, 48, 20), 0);
    const std::string floor = add_mesh(g, floor_mesh(NEW_DEMO_FLOOR_SIZE), 1);

    // Key times in seconds, and the ring's and the camera's tracks.
    std::vector<float> times, ring_keys, eye_keys, eye_turns;
    for (uint32_t ms = 0; ms <= NEW_DEMO_LENGTH_MS; ms += NEW_DEMO_KEY_STEP_MS) {
        const double s = ms / 1000.0;
        times.push_back(float(s));
        const Vec3 r = ring_at(s);
        ring_keys.insert(ring_keys.end(), {r.x, r.y, r.z});
        Vec3 p;
        Quat q;
        eye_at(s, p, q);
        eye_keys.insert(eye_keys.end(), {p.x, p.y, p.z});
        eye_turns.insert(eye_turns.end(), {q.x, q.y, q.z, q.w});
    }
    const int time_acc = g.add(times, 1, "SCALAR", NEW_DEMO_GLTF_FLOAT, nullptr, true);
    const int ring_acc = g.add(ring_keys, 3, "VEC3", NEW_DEMO_GLTF_FLOAT, nullptr);
    const int eye_acc = g.add(eye_keys, 3, "VEC3", NEW_DEMO_GLTF_FLOAT, nullptr);
    const int turn_acc = g.add(eye_turns, 4, "VEC4", NEW_DEMO_GLTF_FLOAT, nullptr);

    Vec3 eye;
    Quat turn;
    eye_at(0, eye, turn);
    const auto join = [](const std::vector<std::string>& items) {
        std::string s;
        for (size_t i = 0; i < items.size(); ++i)
            s += (i ? ",\n    " : "\n    ") + items[i];
        return s + "\n  ";
    };
    const auto sampler = [&](int output) {
        return "{\"input\": " + std::to_string(time_acc) +
               ", \"interpolation\": \"LINEAR\", \"output\": " + std::to_string(output) + "}";
    };

    std::string t = "{\n";
    t += "  \"asset\": {\"version\": \"2.0\", \"generator\": \"vantry-tool new\"},\n";
    t += "  \"extensionsUsed\": [\"KHR_lights_punctual\"],\n";
    t += "  \"extensions\": {\"KHR_lights_punctual\": {\"lights\": [{\"name\": \"lamp\", "
         "\"type\": \"point\", \"color\": [1, 0.92, 0.8], \"intensity\": 1}]}},\n";
    t += "  \"scene\": 0,\n";
    t += "  \"scenes\": [{\"nodes\": [0, 1, 2, 3]}],\n";
    t += "  \"nodes\": [" +
         join({"{\"name\": \"ring\", \"mesh\": 0, \"translation\": " + vec3(ring_at(0)) + "}",
               "{\"name\": \"floor\", \"mesh\": 1}",
               "{\"name\": \"eye\", \"camera\": 0, \"translation\": " + vec3(eye) +
                   ", \"rotation\": [" + number(turn.x) + ", " + number(turn.y) + ", " +
                   number(turn.z) + ", " + number(turn.w) + "]}",
               "{\"name\": \"lamp\", \"translation\": [2.5, 5.5, 3], \"extensions\": "
               "{\"KHR_lights_punctual\": {\"light\": 0}}}"}) +
         "],\n";
    t += "  \"cameras\": [{\"name\": \"eye\", \"type\": \"perspective\", \"perspective\": "
         "{\"yfov\": " +
         number(NEW_DEMO_CAMERA_YFOV) +
         ", \"aspectRatio\": " + number(double(aspect.width) / aspect.height) +
         ", \"znear\": 0.1, \"zfar\": 100}}],\n";
    t += "  \"meshes\": [" + join({ring, floor}) + "],\n";
    t += "  \"materials\": [" +
         join({"{\"name\": \"ring\", \"pbrMetallicRoughness\": {\"baseColorFactor\": [1, 1, 1, "
               "1], \"baseColorTexture\": {\"index\": 0}, \"metallicFactor\": 0}}",
               "{\"name\": \"floor\", \"pbrMetallicRoughness\": {\"baseColorFactor\": [0.42, "
               "0.46, 0.58, 1], \"metallicFactor\": 0}}"}) +
         "],\n";
    t += "  \"textures\": [{\"source\": 0, \"sampler\": 0}],\n";
    t += "  \"samplers\": [{\"magFilter\": 9729, \"minFilter\": 9987}],\n";
    t += "  \"images\": [{\"uri\": \"" + picture + "\"}],\n";
    t += "  \"animations\": [{\"name\": \"motion\", \"samplers\": [" +
         join({sampler(ring_acc), sampler(eye_acc), sampler(turn_acc)}) + "], \"channels\": [" +
         join({"{\"sampler\": 0, \"target\": {\"node\": 0, \"path\": \"translation\"}}",
               "{\"sampler\": 1, \"target\": {\"node\": 2, \"path\": \"translation\"}}",
               "{\"sampler\": 2, \"target\": {\"node\": 2, \"path\": \"rotation\"}}"}) +
         "]}],\n";
    t += "  \"accessors\": [" + join(g.accessors) + "],\n";
    t += "  \"bufferViews\": [" + join(g.views) + "],\n";
    t += "  \"buffers\": [{\"uri\": \"" + bin_name +
         "\", \"byteLength\": " + std::to_string(g.bin.size()) + "}]\n";
    t += "}\n";
    bin = std::move(g.bin);
    return t;
}

// The ring's picture: warm and cool checks with a light band along the
// tube, so its turning reads at any size.
ForgeImage ring_picture() {
    ForgeImage image(128, 64);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = image.at(x, y);
            const bool warm = ((x / 16) + (y / 16)) % 2 == 0;
            const bool band = y >= 28 && y < 36;
            p[0] = band ? 250 : warm ? 235 : 40;
            p[1] = band ? 240 : warm ? 120 : 150;
            p[2] = band ? 210 : warm ? 40 : 200;
            p[3] = 255;
        }
    return image;
}

// ---------------------------------------------------------------------------
// Layer sets.

struct LayerKey {
    int time;
    float alpha;
};

// The width and height of a layer that covers the whole picture of the
// demo's shape, centred on (512, 384) as every layer space is.
std::string full_screen(const DemoAspect& aspect) {
    const IfeSpace space = ife_space_for(aspect.width, aspect.height);
    return number(space.right - space.left) + " " + number(space.top - space.bottom);
}

// One full-screen layer of `texture` in black with the given alpha keys,
// blended by its alpha (blend mode 2).
std::string black_layer(const std::string& texture, const DemoAspect& aspect,
                        const std::vector<LayerKey>& keys) {
    std::string t = texture + "\n-\n-\n" + std::to_string(keys.size()) + "\n2\n";
    for (const LayerKey& k : keys)
        t += std::to_string(k.time) + " 512 384 0 0 " + full_screen(aspect) + " 0 0 0 " +
             number(k.alpha) + "\n";
    return t;
}

// A blur set: `taps` copies of screen target 0 ("BUF0.JPG") offset by
// `step` screen units along (dx, dy), added with equal shares.
std::string blur_set(const char* title, const DemoAspect& aspect, int taps, float step, int dx,
                     int dy) {
    std::string t = std::string("# ") + title + "\n" + std::to_string(taps) + "\n0\n";
    const float share = 255.0f / float(taps);
    for (int i = 0; i < taps; ++i) {
        const float o = (float(i) - float(taps - 1) / 2) * step;
        t += "BUF0.JPG\n-\n-\n1\n1\n0 " + number(512 + o * float(dx)) + " " +
             number(384 + o * float(dy)) + " 0 0 " + full_screen(aspect) + " " + number(share) +
             " " + number(share) + " " + number(share) + " 255\n";
    }
    return t;
}

bool write_layer_sets(const fs::path& dir, const DemoAspect& aspect) {
    const std::string fades =
        "# The starter's layers, drawn over the scene. Keys: time x y kind angle\n"
        "# width height red green blue alpha, in a 1024 x 768 screen (widened or\n"
        "# heightened about its centre 512 384 to the demo's shape); the layer\n"
        "# time is the project's LAYERS key value (0 to 1000 across the part).\n"
        "# Fade in from black, hold, fade out to black.\n"
        "1\n0\n" +
        black_layer("white.png", aspect, {{0, 255}, {90, 0}, {900, 0}, {1000, 255}});
    return write_text(dir / "data/starter.ife", fades) &&
           write_text(dir / "data/h_blur.ife", blur_set("horizontal blur", aspect, 5, 2, 1, 0)) &&
           write_text(dir / "data/h1_blur.ife",
                      blur_set("wide horizontal blur", aspect, 7, 4, 1, 0)) &&
           write_text(dir / "data/v_blur.ife", blur_set("vertical blur", aspect, 5, 2, 0, 1));
}

// ---------------------------------------------------------------------------
// The project: one part of NEW_DEMO_LENGTH_MS, keys in project time (0 to
// 1000 across the part).

ZepFile::Operator& add_op(ZepFile& f, int32_t kind, int32_t target, const char* label,
                          std::vector<uint8_t> params = {}) {
    ZepFile::Operator o;
    o.kind = kind;
    o.target = target;
    o.label = label;
    std::copy_n(params.begin(), std::min<size_t>(params.size(), sizeof(o.params)), o.params);
    f.operators.push_back(o);
    return f.operators.back();
}

void ramp(ZepFile::Operator& o, int32_t start, int32_t end, int32_t from, int32_t to) {
    o.keys.push_back({start, end, ZEP_CURVE_LINEAR, {}, from, (from + to) / 2, to});
}

ZepFile starter_project() {
    ZepFile f;
    f.name = "starter";
    f.scene_paths = {"starter.vxl"};
    f.interface_paths = {"starter.ife"};
    // Clear colour (dark blue), then colour, depth and stencil buffers.
    ramp(add_op(f, ZEP_OP_CLEAR, 0, "clear", {16, 20, 34, 1, 1, 0, 1}), 0, 1000, 1000, 1000);
    // Object 0, the ring, turns about the vertical (axis 2) twice.
    ramp(add_op(f, ZEP_OP_OBJECT_ROTATE, 0, "spin the ring", {0, 0, 2, 0}), 0, 1000, 0, 720);
    // The scene with stencil shadows, its time in milliseconds of the model's
    // animation: the whole motion across the part.
    ramp(add_op(f, ZEP_OP_SCENE, 0, "ring with shadows", {0, 0, 1}), 0, 1000, 0,
         int32_t(NEW_DEMO_LENGTH_MS));
    ramp(add_op(f, ZEP_OP_LAYERS, 0, "fades"), 0, 1000, 0, 1000);
    return f;
}

// The project text: how to use it, then the project as project-text writes
// it.
std::string starter_project_text() {
    return "# The starter's project: what each frame draws, operator by operator.\n"
           "# Keys run in project time, 0 to 1000 across the part's window in\n"
           "# demo.manifest: key START END CURVE FROM MID TO. After an edit, compile\n"
           "# it into the project file the manifest names:\n"
           "#   vantry-tool project-build data/starter.zept data/starter.zep\n" +
           zep_text_write(starter_project());
}

// Compiles project text into a project file, as `vantry-tool project-build`.
int build_project(const fs::path& text, const fs::path& project) {
    std::string a = text.string(), b = project.string();
    char* args[] = {a.data(), b.data()};
    return project_build_command(2, args);
}

// ---------------------------------------------------------------------------
// The music: the groove of the content tool's score, faded out at the end.

bool write_music(const fs::path& path) {
    const std::vector<float> score = forge_music_render();
    const size_t from = size_t(NEW_DEMO_MUSIC_FROM_S * FORGE_MUSIC_RATE);
    const size_t frames = size_t(NEW_DEMO_LENGTH_MS) * FORGE_MUSIC_RATE / 1000;
    const size_t fade = size_t(NEW_DEMO_MUSIC_FADE_S * FORGE_MUSIC_RATE);
    std::vector<float> pcm(score.begin() + std::ptrdiff_t(from * 2),
                           score.begin() + std::ptrdiff_t((from + frames) * 2));
    for (size_t i = frames - fade; i < frames; ++i) {
        const float g = float(
            0.5 + 0.5 * std::cos(std::numbers::pi * double(i - (frames - fade)) / double(fade)));
        pcm[2 * i] *= g;
        pcm[2 * i + 1] *= g;
    }
    const std::vector<uint8_t> ogg = forge_encode_ogg(pcm);
    return !ogg.empty() && write_bytes(path, ogg);
}

// ---------------------------------------------------------------------------

int usage_error(const std::string& what) {
    std::fprintf(stderr, "vantry-tool: new: %s\nusage: vantry-tool new DIR [--aspect W:H]\n",
                 what.c_str());
    return TOOL_EXIT_USAGE;
}

// The folder ready to be written: created when missing, refused when it is
// anything but an empty folder.
int prepare_folder(const fs::path& dir) {
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            std::fprintf(stderr, "vantry-tool: new: %s is not a folder; nothing was written\n",
                         dir.string().c_str());
            return TOOL_EXIT_USAGE;
        }
        if (!fs::is_empty(dir, ec) || ec) {
            std::fprintf(stderr,
                         "vantry-tool: new: %s is not empty; nothing was written (name a new "
                         "or an empty folder)\n",
                         dir.string().c_str());
            return TOOL_EXIT_USAGE;
        }
    }
    for (const char* sub : {"data", "textures", "model"}) {
        fs::create_directories(dir / sub, ec);
        if (ec) {
            std::fprintf(stderr, "vantry-tool: new: cannot create %s: %s\n",
                         (dir / sub).string().c_str(), ec.message().c_str());
            return TOOL_EXIT_FAILED;
        }
    }
    return TOOL_EXIT_DONE;
}

// The outermost folder of `dir` and its parents that does not exist yet
// (the one the command creates); empty when `dir` exists.
fs::path first_missing_folder(const fs::path& dir) {
    std::error_code ec;
    fs::path missing;
    for (fs::path p = fs::absolute(dir, ec); !ec && !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
        missing = p;
        if (p == p.parent_path()) break;
    }
    return missing;
}

// Takes back what a failed command wrote: the folder it created, or the
// contents of the empty folder it was given, so that a retry starts clean.
void remove_written(const fs::path& dir, const fs::path& created) {
    std::error_code ec;
    if (!created.empty()) {
        fs::remove_all(created, ec);
    } else {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
            fs::remove_all(entry.path(), ec);
    }
    std::fprintf(stderr, "vantry-tool: new: nothing was kept; %s is as it was\n",
                 dir.string().c_str());
}

// Runs the import command on the model, as `vantry-tool import` would.
int import_model(const fs::path& model, const fs::path& scene) {
    std::string a = model.string(), b = scene.string();
    char* args[] = {a.data(), b.data()};
    return import_command(2, args);
}

// Every file of the starter, in the order each needs the ones before it.
int write_starter(const fs::path& dir, const DemoAspect& aspect) {
    // The model and its picture, then the import into the scene file.
    std::vector<uint8_t> bin;
    const std::string gltf = starter_gltf("starter.bin", "starter.png", aspect, bin);
    if (!write_picture(dir / "model/starter.png", ring_picture()) ||
        !write_bytes(dir / "model/starter.bin", bin) ||
        !write_text(dir / "model/starter.gltf", gltf))
        return TOOL_EXIT_FAILED;
    if (const int code = import_model(dir / "model/starter.gltf", dir / "data/starter.vxl");
        code != TOOL_EXIT_DONE)
        return code;

    ForgeImage white(8, 8);
    std::fill(white.rgba.begin(), white.rgba.end(), uint8_t(255));
    if (!write_picture(dir / "textures/white.png", white) || !write_layer_sets(dir, aspect) ||
        !write_text(dir / "data/starter.zept", starter_project_text()))
        return TOOL_EXIT_FAILED;
    if (const int code = build_project(dir / "data/starter.zept", dir / "data/starter.zep");
        code != TOOL_EXIT_DONE)
        return code;
    if (!write_music(dir / "data/music.ogg")) return TOOL_EXIT_FAILED;

    const bool shaped = !(aspect == DemoAspect{});
    const std::string manifest =
        std::string(shaped ? "# The starter demo: one part, its music, its length and its shape.\n"
                           : "# The starter demo: one part, its music and its length.\n") +
        "music   data/music.ogg\n"
        "length  " +
        std::to_string(NEW_DEMO_LENGTH_MS) + "\n" +
        (shaped ? "aspect  " + std::to_string(aspect.width) + ":" + std::to_string(aspect.height) +
                      "\n"
                : std::string()) +
        "part    data/starter.zep  0 " + std::to_string(NEW_DEMO_LENGTH_MS) + "  Starter\n";
    return write_text(dir / "demo.manifest", manifest) ? TOOL_EXIT_DONE : TOOL_EXIT_FAILED;
}

} // namespace

int new_demo_command(int argc, char** argv) {
    std::vector<std::string> args;
    DemoAspect aspect;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(NEW_DEMO_HELP, stdout);
            return TOOL_EXIT_DONE;
        }
        if (a == "--aspect") {
            if (i + 1 >= argc) return usage_error("--aspect needs a shape W:H such as 16:9");
            std::string expected;
            if (!manifest_read_aspect(argv[++i], aspect, expected))
                return usage_error("--aspect: expected " + expected + ", found '" + argv[i] + "'");
            continue;
        }
        if (a.size() > 1 && a[0] == '-') return usage_error("unknown option " + a);
        args.push_back(a);
    }
    if (args.size() != 1) return usage_error(args.empty() ? "DIR is needed" : "too many arguments");
    const fs::path dir = args[0];
    const fs::path created = first_missing_folder(dir);
    // Ctrl-C or SIGTERM while the starter is written would leave half a
    // folder, which a retry refuses as not empty: the signals wait until
    // the writing ends (a few seconds at most), then what was written is
    // taken back and the signal ends the tool as it would have.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    int code = prepare_folder(dir);
    if (code == TOOL_EXIT_DONE) code = write_starter(dir, aspect);
    sigset_t pending;
    sigpending(&pending);
    int stopped = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        if (!stopped && sigismember(&pending, sig) == 1) stopped = sig;
    if (stopped) {
        std::fprintf(stderr, "vantry-tool: new: interrupted (SIG%s)\n", sigabbrev_np(stopped));
        if (code != TOOL_EXIT_USAGE) remove_written(dir, created);
        sigprocmask(SIG_SETMASK, &before, nullptr); // the signal ends the tool here
        return TOOL_EXIT_FAILED;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (code != TOOL_EXIT_DONE) {
        if (code != TOOL_EXIT_USAGE) remove_written(dir, created);
        return code;
    }
    std::printf("wrote a starter demo into %s\nplay it:  vantry --demo %s\n", dir.string().c_str(),
                dir.string().c_str());
    return std::ferror(stdout) ? TOOL_EXIT_FAILED : TOOL_EXIT_DONE;
}
