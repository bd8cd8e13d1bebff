// Loading a project: the whole file is read and its layout checked before
// anything is allocated, then every scene it names is loaded through the
// scene cache shared by all projects, and every layer set it names is
// loaded, each with a progress frame.
#include "zep/zep.h"

#include "ife/ife.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <cstdio>
#include <cstring>
#include <memory>

bool zep_engine_load_scene(_VXL_SCENE& scene, const std::string& path, LoadError* error);

namespace {

bool engine_load_interface(ife_interface& iface, const std::string& path, LoadError* error) {
    return ife_load(iface, path, "textures", error);
}

void engine_loading_step();

const ZepLoadHooks engine_hooks = {zep_engine_load_scene, engine_load_interface, engine_loading_step};

struct SceneCacheEntry {
    std::string name;
    _VXL_SCENE* scene = nullptr;
};

struct ZepState {
    SceneCacheEntry cache[ZEP_SCENE_CACHE_SIZE];
    int cache_count = 0;
    const ZepLoadHooks* hooks = &engine_hooks;
    bool cache_full_logged = false;
    void (*loading_step)() = nullptr;
};
ZepState zs;

void engine_loading_step() {
    if (zs.loading_step) zs.loading_step();
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// "data\" + the file name of a stored path. Whatever folders the path
// names, the file loads from the demo's data folder; a path whose last part
// is no file name (empty, "." or "..", or a trailing separator) names no
// file there and is reported as a missing file.
bool data_path_of(const std::string& stored, std::string& path, LoadError* error) {
    const std::string name = zep_file_name_of(stored);
    path = "data\\" + name;
    if (zep_is_plain_file_name(name)) return true;
    if (error)
        *error = LoadError{RUNTIME_ERROR_FILE_NOT_FOUND, path, 0, 0,
                           "the stored path \"" + stored + "\" names no file"};
    return false;
}

template <typename T> T* new_array(int32_t count) {
    return count > 0 ? new T[static_cast<size_t>(count)]() : nullptr;
}

} // namespace

void zep_cache_reset() {
    for (SceneCacheEntry& e : zs.cache) e = SceneCacheEntry{};
    zs.cache_count = 0;
}

int zep_cache_count() { return zs.cache_count; }

void zep_set_load_hooks(const ZepLoadHooks* hooks) { zs.hooks = hooks ? hooks : &engine_hooks; }

void zep_set_loading_step(void (*step)()) { zs.loading_step = step; }

bool zep_load_project(ZEP_Project& project, std::string_view path, LoadError* error) {
    const std::string file = sys_resolve_path(path);
    std::vector<uint8_t> bytes;
    if (!read_whole_file(file, bytes)) {
        if (error) *error = LoadError{RUNTIME_ERROR_FILE_NOT_FOUND, std::string(path), 0, 0, {}};
        return false;
    }
    ZepFile layout;
    std::string problem;
    if (!zep_decode(bytes.data(), bytes.size(), layout, problem)) {
        if (error)
            *error = LoadError{RUNTIME_ERROR_READ_PAST_END, std::string(path), 0, 0, problem};
        return false;
    }

    // Every stored path is checked before anything is built.
    std::vector<std::string> scene_files(layout.scene_paths.size()),
        interface_files(layout.interface_paths.size());
    for (size_t i = 0; i < scene_files.size(); ++i)
        if (!data_path_of(layout.scene_paths[i], scene_files[i], error)) return false;
    for (size_t i = 0; i < interface_files.size(); ++i)
        if (!data_path_of(layout.interface_paths[i], interface_files[i], error)) return false;

    project.name = layout.name;
    std::memcpy(project.reserved, layout.reserved, sizeof(project.reserved));
    project.scene_count = static_cast<int32_t>(layout.scene_paths.size());
    project.interface_count = static_cast<int32_t>(layout.interface_paths.size());
    project.operator_count = static_cast<int32_t>(layout.operators.size());
    project.scenes = new_array<_VXL_SCENE>(project.scene_count);
    project.interfaces = new_array<ife_interface>(project.interface_count);

    for (int32_t i = 0; i < project.scene_count; ++i) {
        zs.hooks->loading_step();
        const std::string& scene_path = scene_files[static_cast<size_t>(i)];
        const std::string name = scene_path.substr(std::strlen("data\\"));
        bool cached = false;
        for (int c = 0; c < zs.cache_count; ++c) {
            if (zs.cache[c].name != name) continue;
            project.scenes[i] = *zs.cache[c].scene; // shares the cached scene's arrays
            log_line("[CACHE] cached load " + name);
            cached = true;
        }
        if (cached) continue;
        if (!zs.hooks->load_scene(project.scenes[i], scene_path, error)) return false;
        if (zs.cache_count < ZEP_SCENE_CACHE_SIZE) {
            zs.cache[zs.cache_count++] = SceneCacheEntry{name, &project.scenes[i]};
        } else {
            log_line("[CACHE] cache full (" + std::to_string(ZEP_SCENE_CACHE_SIZE) +
                     " scenes), not cached: " + name);
        }
    }
    for (int32_t i = 0; i < project.interface_count; ++i) {
        zs.hooks->loading_step();
        if (!zs.hooks->load_interface(project.interfaces[i], interface_files[static_cast<size_t>(i)],
                                      error))
            return false;
    }

    project.operators = new_array<ZEP_Operator>(project.operator_count);
    for (int32_t i = 0; i < project.operator_count; ++i) {
        const ZepFile::Operator& src = layout.operators[static_cast<size_t>(i)];
        ZEP_Operator& op = project.operators[i];
        op.kind = src.kind;
        op.target = src.target;
        std::memcpy(op.params, src.params, sizeof(op.params));
        op.key_count = static_cast<int32_t>(src.keys.size());
        op.keys = new_array<ZEP_Key>(op.key_count);
        if (op.key_count > 0) std::memcpy(op.keys, src.keys.data(), src.keys.size() * sizeof(ZEP_Key));
        op.label = src.label;
    }
    return true;
}
