// The demo's scenes, built in code and written with the engine's scene
// writer: a shadowed hall, a foggy valley full of particles and a tunnel.
// World is Z-up; scene time runs 0..1000 across a part (the projects key
// scene time from their own 0..1000 time).
#include "forge.h"
#include "mesh.h"
#include "tool_scene.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Owns every array a scene record points at until the scene is written.
struct SceneBuilder : ToolScene {
    explicit SceneBuilder(const char* name) {
        materials.reserve(64); // records are filled through references while building
        objects.reserve(64);
        scene.name.set(name);
        scene.camerafov = static_cast<float>(60.0 * std::numbers::pi / 180.0);
        scene.cameranear = 1.0f;
        scene.camerafar = 2000.0f;
        scene.view_distance = 400.0f;
        scene.shadow_dim = 0.35f;
    }

    _VXL_MATERIAL& material(const char* name, const char* texture) {
        _VXL_MATERIAL m{};
        m.name.set(name);
        if (texture && *texture) {
            m.texturename.set(texture);
            m.textured = 1;
        }
        tool_material_defaults(m);
        m.ambient = {0.35f, 0.35f, 0.38f};
        m.diffuse = {0.85f, 0.85f, 0.85f};
        m.specular = {0.4f, 0.4f, 0.4f};
        m.shine = 24;
        materials.push_back(m);
        return materials.back();
    }
    int32_t last_material() const { return static_cast<int32_t>(materials.size()) - 1; }

    _VXL_OBJECT& object(const char* name, const ForgeMesh& mesh, int32_t material) {
        _VXL_OBJECT o{};
        o.name.set(name);
        o.visible = 1;
        o.material = material;
        o.backfacecull = 1;
        if (!mesh.vertices.empty()) {
            vectors.push_back(mesh.vertices);
            o.vertices = vectors.back().data();
            vectors.push_back(mesh.normals);
            o.normals = vectors.back().data();
            uvs.push_back(mesh.uvs);
            o.uvs = uvs.back().data();
            faces.push_back(mesh.faces);
            o.faces = faces.back().data();
            faces.push_back(mesh.source_faces);
            o.source_faces = faces.back().data();
            o.vertex_count = static_cast<int32_t>(mesh.vertices.size());
            o.face_count = static_cast<int32_t>(mesh.faces.size());
            o.has_normals = 1;
            o.has_uvs = 1;
        }
        o.fog_color = {0, 0, 0, 1};
        objects.push_back(o);
        return objects.back();
    }

    _VXL_KEYVECTOR* track(const std::vector<_VXL_KEYVECTOR>& k) {
        keys.push_back(k);
        return keys.back().data();
    }

    void camera(const std::vector<_VXL_KEYVECTOR>& eye, const std::vector<_VXL_KEYVECTOR>& target) {
        scene.camera_pos_keys = track(eye);
        scene.camera_pos_count = static_cast<int32_t>(eye.size());
        scene.camera_target_keys = track(target);
        scene.camera_target_count = static_cast<int32_t>(target.size());
    }

    _VXL_LIGHT& light(int i, const char* name, _VXL_VECTOR pos, _VXL_RGB diffuse,
                      _VXL_RGB ambient) {
        _VXL_LIGHT& l = scene.lights[i];
        l.name.set(name);
        l.pos = pos;
        l.diffuse = diffuse;
        l.ambient = ambient;
        l.specular = {0.6f, 0.6f, 0.6f};
        l.enabled = 1;
        return l;
    }

    bool save(const std::string& path) {
        scene.materials = materials.data();
        scene.material_count = static_cast<int32_t>(materials.size());
        scene.objects = objects.data();
        scene.object_count = static_cast<int32_t>(objects.size());
        LoadError error;
        if (!vxl_save_scene(scene, path, false, &error)) {
            std::fprintf(stderr, "forge: %s\n", error.message().c_str());
            return false;
        }
        std::printf("forge: %s (%d objects, %d materials)\n", path.c_str(), scene.object_count,
                    scene.material_count);
        return true;
    }
};

// A closed orbit of `n` keys around `centre` at radius r and height z.
std::vector<_VXL_KEYVECTOR> orbit(int n, double r0, double r1, double z0, double z1, double turns,
                                  double phase, _VXL_VECTOR centre) {
    std::vector<_VXL_KEYVECTOR> k;
    for (int i = 0; i < n; ++i) {
        const double f = static_cast<double>(i) / (n - 1);
        const double a = phase + 2 * std::numbers::pi * turns * f, r = r0 + (r1 - r0) * f;
        k.push_back({static_cast<int32_t>(std::lround(1000.0 * f)),
                     static_cast<float>(centre.x + r * std::cos(a)),
                     static_cast<float>(centre.y + r * std::sin(a)),
                     static_cast<float>(z0 + (z1 - z0) * f)});
    }
    return k;
}

std::vector<_VXL_KEYVECTOR> still(_VXL_VECTOR p) {
    return {{0, p.x, p.y, p.z}, {1000, p.x, p.y, p.z}};
}

void emitter(_VXL_OBJECT& o, _VXL_VECTOR velocity, _VXL_VECTOR spread, _VXL_RGB colour,
             uint8_t attrib, float power, float deltapower, int32_t per_update, float size,
             const char* texture) {
    _VXL_PARTICLEDATA& p = o.particle;
    p.particleenabled = 1;
    p.deltavector = velocity;
    p.deltavectorspread = spread;
    p.color = colour;
    p.colorspread = {0.1f, 0.1f, 0.1f};
    p.colorattrib = attrib;
    p.power = power;
    p.deltapower = deltapower;
    p.newparticle = per_update;
    p.particletexture.set(texture);
    p.size = size;
}

// A lit material with the sky blended over its texture at `weight`.
_VXL_MATERIAL& mirror(_VXL_MATERIAL& m, float weight) {
    m.envmap = 1;
    m.envmaptexture.set(FORGE_TEX_SKY);
    m.envmap_alpha_blend = 1;
    m.envmap_alpha = weight;
    m.constantalpha = weight;
    return m;
}

// The hall: a tiled floor, six pillars, a torus and a knot casting hard
// shadows from a circling light; sparks from the knot for the finale.
bool hall(const std::string& dir) {
    SceneBuilder b("hall");
    b.material("floor", FORGE_TEX_TILES).utile = 6;
    b.materials.back().vtile = 6;
    // Bilinear without mip levels on the surfaces that fill the screen
    // (here and the valley's ground and sky, the tunnel's walls):
    // trilinear filtering reads two mip levels for every pixel, a large
    // share of a software renderer's frame, and nearness or fog hides
    // the difference.
    b.materials.back().magtype = 1;
    b.material("stone", FORGE_TEX_ROCK).magtype = 2;
    // A lit material's reflection pass is lit as well: its colour is the
    // material's lit colour and its alpha the constant alpha, not the
    // environment-map colour and alpha (which only an unlit material uses).
    // So the mirrors blend their sky in by alpha, with the weight given as
    // constant alpha (the opaque first pass does not read it) and the tint
    // in the diffuse colour; an additive reflection of the full lit colour
    // would wash the plates out.
    _VXL_MATERIAL& chrome = mirror(b.material("chrome", FORGE_TEX_METAL), 0.5f);
    chrome.diffuse = chrome.envmap_color = {0.8f, 0.85f, 1.0f};
    chrome.shine = 64;
    _VXL_MATERIAL& gold = mirror(b.material("gold", FORGE_TEX_PLASMA), 0.45f);
    gold.diffuse = {1.0f, 0.8f, 0.35f};
    gold.magtype = 1;
    _VXL_MATERIAL& glow = b.material("glow ring", FORGE_TEX_FLARE);
    glow.blend = 1;
    glow.depthtest = 1; // read only
    glow.receivelight = 0;
    glow.ambient = {0.6f, 0.5f, 1.0f};
    glow.texturewrap = 1;
    glow.magtype = 0;

    _VXL_OBJECT& floor = b.object("floor", forge_plane(260, 260, 24, 0, 1), 0);
    floor.receives_shadow = 1;
    for (int i = 0; i < 6; ++i) {
        const double a = 2 * std::numbers::pi * i / 6 + 0.3;
        const _VXL_VECTOR c{static_cast<float>(70 * std::cos(a)),
                            static_cast<float>(70 * std::sin(a)), 30};
        _VXL_OBJECT& p =
            b.object(("pillar " + std::to_string(i)).c_str(), forge_box(12, 12, 60, c), 1);
        p.casts_shadow = 1;
        p.receives_shadow = 1;
        p.pivot = c;
    }
    _VXL_OBJECT& torus = b.object("torus", forge_torus(22, 7, 48, 20, {0, 0, 38}), 2);
    torus.casts_shadow = 1;
    torus.pivot = {0, 0, 38};
    // 96 x 10 segments (segments about as long as they are wide): the knot
    // is drawn three times in a shadowed frame and most of the silhouette
    // quads are its own, and 160 x 12 looked the same at 1024x768.
    _VXL_OBJECT& knot = b.object("knot", forge_knot(5, 2.2f, 2, 3, 96, 10, {0, 0, 0}), 3);
    knot.casts_shadow = 1;
    knot.pivot = {0, 0, 0};
    knot.pos_keys = b.track(orbit(9, 40, 40, 22, 22, 1, 0, {0, 0, 0}));
    knot.pos_key_count = 9;
    emitter(knot, {0, 0, 0.25f}, {0.6f, 0.6f, 0.5f}, {1.0f, 0.7f, 0.3f}, 1, 60, 1, 4, 1.6f,
            FORGE_TEX_PARTICLE);
    knot.particle.particleenabled = 1;
    _VXL_OBJECT& ring = b.object("glow ring", forge_torus(90, 1.5f, 96, 6, {0, 0, 2}), 4);
    ring.passno = 1;
    ring.backfacecull = 0;
    ring.uv_scroll = {0.002f, 0, 0};

    b.camera(orbit(13, 170, 120, 70, 55, 1.0, 0.2, {0, 0, 0}), still({0, 0, 25}));
    _VXL_LIGHT& sun = b.light(0, "sun", {0, 0, 160}, {1.0f, 0.95f, 0.85f}, {0.15f, 0.15f, 0.2f});
    sun.pos_keys = b.track(orbit(9, 60, 60, 150, 150, 2, 0, {0, 0, 0}));
    sun.pos_key_count = 9;
    b.light(1, "fill", {-150, 80, 90}, {0.25f, 0.3f, 0.45f}, {0.05f, 0.05f, 0.08f});
    return b.save(dir + "/data/hall.vxl");
}

// The valley: a fog-bound terrain under a cloud dome, a lake, fountains of
// particles; object 2 is the emitter the scattered-sparks operator moves.
bool valley(const std::string& dir) {
    SceneBuilder b("valley");
    _VXL_MATERIAL& grass = b.material("grass", FORGE_TEX_ROCK);
    grass.diffuse = {0.55f, 0.7f, 0.45f};
    grass.magtype = 1;
    _VXL_MATERIAL& sky = b.material("sky", FORGE_TEX_CLOUDS);
    sky.magtype = 1;
    sky.receivelight = 0;
    sky.ambient = {1, 1, 1};
    sky.depthtest = 3; // neither: drawn first, behind everything
    _VXL_MATERIAL& water = b.material("water", FORGE_TEX_NOISE);
    water.blend = 2;
    water.constantalpha = 0.55f;
    water.diffuse = {0.3f, 0.5f, 0.8f};
    water.depthtest = 2; // write only
    water.depthfunc = 0;
    _VXL_MATERIAL& leaves = b.material("leaves", FORGE_TEX_GRATE);
    leaves.alphatest = 0.5f;
    leaves.depthfunc = 4;
    leaves.magtype = 1;

    _VXL_OBJECT& dome = b.object("sky dome", forge_sphere(900, 32, 16, {0, 0, 0}, true), 1);
    dome.passno = 0;
    dome.backfacecull = 0;
    dome.uv_scroll = {0.0004f, 0, 0};
    _VXL_OBJECT& ground = b.object("ground", forge_terrain(600, 48, 40, 7), 0);
    ground.passno = 1;
    ground.fog_enabled = 1;
    ground.fog_mode = 0;
    ground.fog = {0.004f, 120, 520};
    ground.fog_color = {0.62f, 0.68f, 0.78f, 1};
    // Object 2: the scattered emitter, an empty mesh.
    _VXL_OBJECT& sparks = b.object("sparks", ForgeMesh{}, 0);
    sparks.visible = 0;
    sparks.pivot = {0, 0, 40};
    emitter(sparks, {0, 0, 0.35f}, {0.5f, 0.5f, 0.3f}, {1.0f, 0.85f, 0.4f}, 2, 40, 1, 6, 2.2f,
            FORGE_TEX_PARTICLE);
    _VXL_OBJECT& lake = b.object("lake", forge_plane(240, 240, 8, 2, 3), 2);
    lake.passno = 2;
    lake.uv_scroll = {0.0008f, 0.0005f, 0};
    lake.fog_enabled = 1;
    lake.fog_mode = 1;
    lake.fog = {0.003f, 0, 0};
    lake.fog_color = {0.62f, 0.68f, 0.78f, 1};
    const float trees[][2] = {{-120, 60}, {-90, 110},  {130, -40},
                              {150, 20},  {-40, -150}, {60, 140}};
    int n = 0;
    for (const auto& t : trees) {
        _VXL_OBJECT& tree = b.object(("tree " + std::to_string(n++)).c_str(),
                                     forge_sphere(14, 12, 8, {t[0], t[1], 30}), 3);
        tree.passno = 1;
        tree.pivot = {t[0], t[1], 30};
        tree.distance_mode = 1; // only while the camera is near
    }
    _VXL_OBJECT& fountain = b.object("fountain", ForgeMesh{}, 0);
    fountain.visible = 0;
    fountain.pivot = {0, 0, 4};
    emitter(fountain, {0, 0, 0.9f}, {0.45f, 0.45f, 0.2f}, {0.5f, 0.75f, 1.0f}, 1, 70, 1, 8, 2.0f,
            FORGE_TEX_PARTICLE);
    _VXL_OBJECT& mist = b.object("mist", ForgeMesh{}, 0);
    mist.visible = 0;
    mist.pivot = {-60, 40, 10};
    emitter(mist, {0.05f, 0, 0.08f}, {0.2f, 0.2f, 0.05f}, {0.35f, 0.35f, 0.4f}, 4 | 8, 120, 1, 2,
            9.0f, FORGE_TEX_SMOKE);

    b.camera(orbit(11, 260, 160, 90, 50, 0.6, 2.2, {0, 0, 0}),
             {{0, 0, 0, 20}, {500, 0, 0, 40}, {1000, 0, 0, 30}});
    b.light(0, "sun", {200, -100, 300}, {1.0f, 0.95f, 0.8f}, {0.3f, 0.3f, 0.35f});
    return b.save(dir + "/data/valley.vxl");
}

// The tunnel: a wobbling tube the camera flies through, with mirror balls.
bool tunnel(const std::string& dir) {
    SceneBuilder b("tunnel");
    _VXL_MATERIAL& wall = b.material("wall", FORGE_TEX_PANEL);
    wall.magtype = 1;
    wall.receivelight = 0;
    wall.ambient = {1, 1, 1};
    _VXL_MATERIAL& ghost = b.material("ghost", FORGE_TEX_GRADIENT);
    ghost.blend = 3;
    ghost.constantalpha = 0.35f;
    ghost.depthtest = 1;
    ghost.depthfunc = 3; // greater: seen only behind the walls' depth
    mirror(b.material("ball", FORGE_TEX_METAL), 0.7f);
    _VXL_MATERIAL& smear = b.material("smear", FORGE_TEX_CHECKER);
    smear.blend = 4;
    smear.depthfunc = 2;
    smear.receivelight = 0;
    smear.texturewrap = 1;

    _VXL_OBJECT& tube = b.object("tube", forge_tunnel(40, 1200, 48, 96, 3, 24), 0);
    tube.backfacecull = 1;
    tube.uv_scroll = {0, 0.01f, 0};
    tube.fog_enabled = 1;
    tube.fog_mode = 2;
    tube.fog = {0.0055f, 0, 0};
    tube.fog_color = {0, 0, 0, 1};
    _VXL_OBJECT& inner = b.object("ghost tube", forge_tunnel(30, 1200, 24, 48, 2, 12), 1);
    inner.passno = 1;
    inner.backfacecull = 0;
    for (int i = 0; i < 8; ++i) {
        const double a = i * 2.1;
        const _VXL_VECTOR c{static_cast<float>(18 * std::cos(a)),
                            static_cast<float>(-500 + i * 140.0),
                            static_cast<float>(18 * std::sin(a))};
        _VXL_OBJECT& s =
            b.object(("ball " + std::to_string(i)).c_str(), forge_sphere(6, 20, 12, c), 2);
        s.pivot = c;
    }
    _VXL_OBJECT& band = b.object("band", forge_tunnel(39, 1200, 24, 24, 1, 40), 3);
    band.passno = 2;
    band.uv_scroll = {0.004f, 0, 0};
    band.backfacecull = 0;

    b.camera({{0, 0, -560, 0}, {500, 6, 0, -5}, {1000, 0, 560, 0}},
             {{0, 0, -460, 0}, {500, -6, 100, 5}, {1000, 0, 660, 0}});
    b.light(0, "head lamp", {0, -300, 0}, {1, 1, 1}, {0.2f, 0.2f, 0.2f});
    b.scene.lights[0].pos_keys = b.track({{0, 0, -540, 0}, {1000, 0, 580, 0}});
    b.scene.lights[0].pos_key_count = 2;
    return b.save(dir + "/data/tunnel.vxl");
}

// Space: a knot and orbiting mirror balls seen from above, for the ring
// operator, which draws around the view axis at z = -10.
bool space(const std::string& dir) {
    SceneBuilder b("space");
    _VXL_MATERIAL& chrome = mirror(b.material("chrome", FORGE_TEX_METAL), 0.5f);
    chrome.diffuse = chrome.envmap_color = {0.7f, 0.8f, 1.0f};
    _VXL_MATERIAL& grid = b.material("grid", FORGE_TEX_GRATE);
    grid.alphatest = 0.5f;
    grid.receivelight = 0;
    grid.ambient = {0.4f, 0.9f, 1.0f};
    _VXL_OBJECT& knot = b.object("knot", forge_knot(7, 3.0f, 3, 5, 220, 14, {0, 0, 0}), 0);
    knot.pivot = {0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const double a = 2 * std::numbers::pi * i / 5;
        const _VXL_VECTOR c{static_cast<float>(45 * std::cos(a)),
                            static_cast<float>(45 * std::sin(a)), 0};
        _VXL_OBJECT& s =
            b.object(("orb " + std::to_string(i)).c_str(), forge_sphere(5, 16, 10, c), 0);
        s.pivot = {0, 0, 0};
    }
    _VXL_OBJECT& floor = b.object("grid", forge_plane(400, 400, 4, -30, 8), 1);
    floor.backfacecull = 0;
    b.camera({{0, 0, -60, 170}, {500, 30, -40, 150}, {1000, 0, -60, 170}}, still({0, 0, -10}));
    b.light(0, "key", {80, -60, 120}, {1, 0.95f, 0.9f}, {0.2f, 0.2f, 0.25f});
    b.light(1, "rim", {-90, 90, 40}, {0.3f, 0.4f, 1.0f}, {0, 0, 0});
    return b.save(dir + "/data/space.vxl");
}

} // namespace

bool forge_scenes(const std::string& outdir) {
    return hall(outdir) && valley(outdir) && tunnel(outdir) && space(outdir);
}
