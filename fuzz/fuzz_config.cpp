// libFuzzer target for the scene configuration reader: any bytes as
// configuration text are applied to a fixed small scene (two materials of
// the same name, a material whose name holds a '.', objects, eight lights),
// then the configuration text of the result is written. The reader must
// keep every object's material index inside the scene and set max_passno
// from the objects.
#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct FixedScene {
    std::vector<_VXL_MATERIAL> materials;
    std::vector<_VXL_OBJECT> objects;
    _VXL_SCENE scene{};
};

void make_scene(FixedScene& f) {
    const char* material_names[] = {"wood", "wood.01", "glass", "wood"};
    const char* object_names[] = {"box", "pane", "lamp"};
    f.materials.assign(4, _VXL_MATERIAL{});
    f.objects.assign(3, _VXL_OBJECT{});
    for (size_t i = 0; i < f.materials.size(); ++i) {
        _VXL_MATERIAL& m = f.materials[i];
        m.name.set(material_names[i]);
        m.texturename.set("tex" + std::to_string(i) + ".jpg");
        m.texture_bits = i == 2 ? 32 : 24;
        m.transparency = i == 1 ? 0.5f : 0.0f;
        m.diffuse = {1.0f, 0.5f, 0.25f};
    }
    for (size_t i = 0; i < f.objects.size(); ++i) {
        _VXL_OBJECT& o = f.objects[i];
        o.name.set(object_names[i]);
        o.material = static_cast<int32_t>(i);
        o.passno = static_cast<int32_t>(i);
        o.visible = 1;
        o.particle.particletexture.set("spark.tga");
    }
    _VXL_SCENE& s = f.scene;
    s = _VXL_SCENE{};
    s.materials = f.materials.data();
    s.material_count = static_cast<int32_t>(f.materials.size());
    s.objects = f.objects.data();
    s.object_count = static_cast<int32_t>(f.objects.size());
    s.camerafov = 0.7854f;
    s.cameranear = 1.0f;
    s.camerafar = 1000.0f;
    s.max_passno = static_cast<int32_t>(f.objects.size()) - 1; // as a loaded scene has it
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
        s.lights[i].name.set("light" + std::to_string(i));
    s.lights[3].name.set("lamp");
}

void write_seeds(const char* dir) {
    FixedScene f;
    make_scene(f);
    const std::string seeds[] = {
        vxl_config_text(f.scene),
        "camerafov=0.5\r\ncamerafov.x=1\r\ncamerafov (new)=2\r\n"
        "light(lamp).pos=1.0000,-20.0000,3.5000\r\nmaterial(wood.01).shine=3\r\n"
        "material(wood).blend=2\r\nobject(pane).passno=7\r\nobject(box).material=2\r\n",
        "object(lamp).newparticle=12a\n",
        "material(x).ambient=1,,2,3\nlight(.pos=1e40,-1e-40,nan\nobject().rendermode=-257\n",
    };
    int n = 0;
    for (const std::string& s : seeds) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(n++) + ".cfg";
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(s.data(), 1, s.size(), file);
            std::fclose(file);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FixedScene f;
    make_scene(f);
    LoadError error;
    vxl_apply_config(f.scene, std::string_view(reinterpret_cast<const char*>(data), size), &error);
    int32_t highest = 0;
    for (const _VXL_OBJECT& o : f.objects) {
        if (o.material < 0 || o.material >= f.scene.material_count) __builtin_trap();
        if (o.passno > highest) highest = o.passno;
    }
    if (f.scene.max_passno != highest) __builtin_trap();
    const std::string text = vxl_config_text(f.scene);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) __builtin_trap();
    return 0;
}
