// libFuzzer target for the project loader: any bytes as a project file are
// loaded step by step (zep_load_begin, zep_load_step) with the load hooks
// pointed at stubs (no scene file or layer set is read; the stubs note each
// call), then checked and freed. A file the program could not play (run-time error 2 or 100) comes
// back as a LoadError with nothing built. After a load, every count must fit in the
// bytes given, every stub call must match a name the file holds, and every
// key is read so that AddressSanitizer sees any array shorter than its count.
// Seeds are small projects from the project's own encoder.
#include "ife/ife.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"
#include "zep/zep.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int64_t scenes_loaded = 0, sets_loaded = 0, steps = 0;
bool stub_scene(_VXL_SCENE& scene, const std::string& path, LoadError*) {
    ++scenes_loaded;
    if (path.compare(0, 5, "data\\") != 0) __builtin_trap();
    scene.object_count = 0;
    return true;
}
bool stub_interface(ife_interface& set, const std::string& path, LoadError*) {
    ++sets_loaded;
    if (path.compare(0, 5, "data\\") != 0) __builtin_trap();
    set.layer_count = 0;
    return true;
}
const ZepLoadHooks stubs = {stub_scene, stub_interface};

std::string project_file;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

void write_seeds(const char* dir) {
    std::vector<ZepFile> seeds(4);
    seeds[1].name = "part";
    seeds[1].reserved[0] = 3;
    seeds[1].scene_paths = {"C:\\work\\scenes\\city.vxl", "x\\a.vxl", "y\\a.vxl", "plain.vxl"};
    seeds[1].interface_paths = {"d\\title.ife", "ring.ife"};
    ZepFile::Operator clear, scene, none;
    clear.kind = ZEP_OP_CLEAR;
    zep_params_encode(ZepClearParams{.rgb = {255, 0, 0}, .colour = 1}, clear.params);
    clear.label = "clear";
    clear.keys = {{0, 1000, 0, {}, 1000, 1000, 1000}};
    scene.kind = ZEP_OP_SCENE;
    scene.target = 1;
    zep_params_encode(ZepSceneParams{.shadows = 1}, scene.params);
    scene.keys = {{0, 500, 1, {}, 0, 250, 500},
                  {400, 1000, 2, {}, ZEP_RANDOM_MARK, 0, 0},
                  {1000, 1000, 7, {}, 1, 2, 3}};
    none.kind = 9999;
    seeds[1].operators = {clear, scene, none};
    // Many scene names, some of them twice.
    for (int i = 0; i < 40; ++i)
        seeds[2].scene_paths.push_back("s\\" + std::to_string(i % 25) + ".vxl");
    seeds[2].operators = {none, none};
    // Operators only.
    seeds[3].operators = {scene, clear};
    int n = 0;
    for (const ZepFile& f : seeds) {
        const std::vector<uint8_t> bytes = zep_encode(f);
        write_file(std::string(dir) + "/seed-" + std::to_string(n++) + ".zep", bytes.data(),
                   bytes.size());
    }
}

// The loader's arrays are plain new[] arrays; give them back.
void release(ZEP_Project& p) {
    for (int32_t i = 0; i < p.operator_count; ++i)
        delete[] p.operators[i].keys;
    delete[] p.operators;
    delete[] p.scenes;
    delete[] p.interfaces;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("VANTRY_LOG", "/dev/null", 0); // every cached scene is logged
    if (const char* dir = std::getenv("VANTRY_FUZZ_SEED_DIR")) write_seeds(dir);
    runtime_start(*argc, *argv);
    zep_set_load_hooks(&stubs);
    const char* tmp = std::getenv("TMPDIR");
    project_file = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantry-fuzz-zep-" +
                   std::to_string(getpid()) + ".zep";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_file(project_file, data, size);
    zep_cache_reset(); // entries would point into the last input's scenes
    scenes_loaded = sets_loaded = steps = 0;
    std::vector<ZEP_Project> projects;
    ZepLoader loader;
    zep_load_begin(loader, projects, {project_file});
    ZEP_Project& p = projects[0];
    LoadError error;
    bool loaded = true;
    while (loaded && loader.next != ZepLoadStep::done) {
        // Scene and layer-set steps come after the file's step, one per entry.
        if (loader.next == ZepLoadStep::scene || loader.next == ZepLoadStep::layer_set) ++steps;
        loaded = zep_load_step(loader, &error);
    }
    if (!loaded) {
        // A file that does not hold its records, or a stored path that names
        // no file, ends the load; nothing was built for it.
        if (error.code != RUNTIME_ERROR_READ_PAST_END && error.code != RUNTIME_ERROR_FILE_NOT_FOUND)
            __builtin_trap();
        if (p.scenes || p.interfaces || p.operators || scenes_loaded || sets_loaded || steps)
            __builtin_trap();
        return 0;
    }
    if (p.scene_count < 0 || p.interface_count < 0 || p.operator_count < 0) __builtin_trap();
    uint64_t need = ZEP_HEADER_SIZE +
                    ZEP_PATH_SIZE * (uint64_t(p.scene_count) + uint64_t(p.interface_count)) +
                    ZEP_OPERATOR_SIZE * uint64_t(p.operator_count);
    int64_t sum = 0;
    for (int32_t i = 0; i < p.operator_count; ++i) {
        const ZEP_Operator& op = p.operators[i];
        if (op.key_count < 0 || (op.key_count > 0) != (op.keys != nullptr)) __builtin_trap();
        need += ZEP_KEY_SIZE * uint64_t(op.key_count);
        for (int32_t j = 0; j < op.key_count; ++j)
            sum += op.keys[j].start ^ op.keys[j].to_value;
    }
    if (need > size) __builtin_trap();
    // One step per scene and layer set; scenes beyond the cached ones
    // loaded; every layer set loaded.
    if (steps != int64_t(p.scene_count) + p.interface_count) __builtin_trap();
    if (sets_loaded != p.interface_count) __builtin_trap();
    if (scenes_loaded > p.scene_count || (p.scene_count > 0 && scenes_loaded == 0))
        __builtin_trap();
    if (zep_cache_count() > ZEP_SCENE_CACHE_SIZE || zep_cache_count() > scenes_loaded)
        __builtin_trap();
    volatile int64_t keep = sum;
    (void)keep;
    release(p);
    return 0;
}
