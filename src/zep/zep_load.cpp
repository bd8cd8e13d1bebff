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
#include <algorithm>
#include <memory>
#include <vector>

bool zep_engine_load_scene(_VXL_SCENE& scene, const std::string& path, LoadError* error);

namespace {

bool engine_load_interface(ife_interface& iface, const std::string& path, LoadError* error) {
    return ife_load(iface, path, "textures", error);
}

void engine_loading_step();

const ZepLoadHooks engine_hooks = {zep_engine_load_scene, engine_load_interface, engine_loading_step};

// A cached scene: the cache's own record, whose arrays every project that
// names the scene shares through a copy of the record, and those copies,
// so that a scene loaded again reaches every project at once.
struct SceneCacheEntry {
    std::string name;
    _VXL_SCENE* scene = nullptr;
    std::vector<_VXL_SCENE*> users;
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
    for (SceneCacheEntry& e : zs.cache) {
        delete e.scene; // the record only: projects may still hold copies of it
        e = SceneCacheEntry{};
    }
    zs.cache_count = 0;
}

int zep_cache_count() { return zs.cache_count; }

void zep_set_load_hooks(const ZepLoadHooks* hooks) { zs.hooks = hooks ? hooks : &engine_hooks; }

void zep_set_loading_step(void (*step)()) { zs.loading_step = step; }

namespace {

SceneCacheEntry* cache_entry(std::string_view name) {
    for (int c = 0; c < zs.cache_count; ++c)
        if (sys_same_path(zs.cache[c].name, name)) return &zs.cache[c];
    return nullptr;
}

// The project record `scene` no longer shows its cached scene. An entry
// that no project shows any more is dropped when `drop_unused`, its scene
// unloaded: a scene file loads again when a project names it next.
void cache_forget_user(const _VXL_SCENE* scene, bool drop_unused) {
    for (int c = 0; c < zs.cache_count; ++c) {
        SceneCacheEntry& e = zs.cache[c];
        const size_t before = e.users.size();
        std::erase(e.users, scene);
        if (e.users.size() == before || !e.users.empty() || !drop_unused) continue;
        vxl_unload_scene(*e.scene);
        delete e.scene;
        for (int k = c; k + 1 < zs.cache_count; ++k) zs.cache[k] = std::move(zs.cache[k + 1]);
        zs.cache[--zs.cache_count] = SceneCacheEntry{};
        return;
    }
}

// Gives back what a project holds: its records leave the scene cache (a
// cached scene that no project shows any more is unloaded), its layer sets
// are freed, its arrays deleted. `scenes_held` and `sets_held` count the
// scene records and layer sets that hold something (a load stopped early).
void release_project(ZEP_Project& project, int32_t scenes_held, int32_t sets_held) {
    for (int32_t i = 0; i < scenes_held; ++i) cache_forget_user(&project.scenes[i], true);
    for (int32_t i = 0; i < sets_held; ++i) ife_free(project.interfaces[i]);
    for (int32_t i = 0; i < project.operator_count && project.operators; ++i) delete[] project.operators[i].keys;
    delete[] project.operators;
    delete[] project.scenes;
    delete[] project.interfaces;
    project = ZEP_Project{};
}

} // namespace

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
    return zep_build_project(project, layout, error);
}

bool zep_build_project(ZEP_Project& project, const ZepFile& layout, LoadError* error) {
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
    project.scene_files = scene_files;
    project.interface_files = interface_files;

    // A load that fails leaves nothing behind: the project's records leave
    // the cache, and a scene this load brought into the cache is unloaded
    // and leaves it again, so the next load reads the file anew.
    const auto fail = [&](int32_t scenes_held, int32_t sets_held) {
        project.operator_count = 0;
        release_project(project, scenes_held, sets_held);
        return false;
    };
    for (int32_t i = 0; i < project.scene_count; ++i) {
        zs.hooks->loading_step();
        const std::string& scene_path = scene_files[static_cast<size_t>(i)];
        const std::string name = scene_path.substr(std::strlen("data\\"));
        bool cached = false;
        for (int c = 0; c < zs.cache_count; ++c) {
            if (zs.cache[c].name != name) continue;
            project.scenes[i] = *zs.cache[c].scene; // shares the cached scene's arrays
            zs.cache[c].users.push_back(&project.scenes[i]);
            log_line("[CACHE] cached load " + name);
            cached = true;
        }
        if (cached) continue;
        if (!zs.hooks->load_scene(project.scenes[i], scene_path, error)) {
            vxl_discard_scene(project.scenes[i]); // what the failed read left: no texture or GL buffer yet
            return fail(i, 0);
        }
        if (zs.cache_count < ZEP_SCENE_CACHE_SIZE) {
            zs.cache[zs.cache_count++] =
                SceneCacheEntry{name, new _VXL_SCENE(project.scenes[i]), {&project.scenes[i]}};
        } else {
            log_line("[CACHE] cache full (" + std::to_string(ZEP_SCENE_CACHE_SIZE) +
                     " scenes), not cached: " + name);
        }
    }
    for (int32_t i = 0; i < project.interface_count; ++i) {
        zs.hooks->loading_step();
        if (!zs.hooks->load_interface(project.interfaces[i], interface_files[static_cast<size_t>(i)],
                                      error))
            return fail(project.scene_count, i);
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

void zep_free_project(ZEP_Project& project) {
    release_project(project, project.scenes ? project.scene_count : 0,
                    project.interfaces ? project.interface_count : 0);
}

bool zep_scene_in_use(std::string_view name) {
    const SceneCacheEntry* e = cache_entry(name);
    return e && !e->users.empty();
}

bool zep_reload_scene(std::string_view name, LoadError* error) {
    SceneCacheEntry* e = cache_entry(name);
    if (!e) return true;
    _VXL_SCENE fresh{};
    if (!zs.hooks->load_scene(fresh, "data\\" + e->name, error)) {
        vxl_discard_scene(fresh); // what the failed read left: no texture or GL buffer yet
        return false;
    }
    // The new scene takes its textures before the old one gives its own
    // back, so a texture both show keeps its GL name.
    _VXL_SCENE old = *e->scene;
    *e->scene = fresh;
    for (_VXL_SCENE* user : e->users) *user = fresh;
    vxl_unload_scene(old);
    return true;
}

bool zep_reload_project(ZEP_Project& project, std::string_view path, LoadError* error) {
    ZEP_Project fresh;
    const std::string_view text_suffix = ".zept";
    const bool text = path.size() > text_suffix.size() &&
                      sys_same_path(path.substr(path.size() - text_suffix.size()), text_suffix);
    if (text) {
        std::vector<uint8_t> bytes;
        if (!read_whole_file(sys_resolve_path(path), bytes)) {
            if (error) *error = LoadError{RUNTIME_ERROR_FILE_NOT_FOUND, std::string(path), 0, 0, {}};
            return false;
        }
        ZepFile layout;
        const std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!zep_text_read(source, std::string(path), layout, error) || !zep_build_project(fresh, layout, error))
            return false;
    } else if (!zep_load_project(fresh, path, error)) {
        return false;
    }
    // The old version gives back what the new one does not share.
    zep_free_project(project);
    project = std::move(fresh);
    return true;
}
