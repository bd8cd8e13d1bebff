// Loading a project: the whole file is read and its layout checked before
// anything is allocated, then every scene it names is loaded through the
// scene cache shared by all projects, and every layer set it names is
// loaded, one step each, so that whoever drives the load can show progress,
// read its input or stop between two steps.
#include "zep/zep.h"

#include "ife/ife.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"

#include <sys/stat.h>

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

const ZepLoadHooks engine_hooks = {zep_engine_load_scene, engine_load_interface};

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
};
ZepState zs;

// The whole file (a regular file only); the error names `path` as given.
bool read_whole_file(std::string_view path, std::string& bytes, LoadError* error) {
    if (sys_read_file(sys_resolve_path(path), bytes, error)) return true;
    if (error) error->file = std::string(path);
    return false;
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

namespace {

// The modification time of a file, false when it does not exist.
bool modified_at(const std::string& path, struct timespec& when) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    when = st.st_mtim;
    return true;
}

// A project file with project text beside it (the same name + "t") that was
// saved after it: the text was edited and not compiled again. The file
// still plays, as it is, and the log says which two files differ.
void warn_if_older_than_text(std::string_view path) {
    const std::string text_path = std::string(path) + "t";
    struct timespec binary = {}, text = {};
    if (!modified_at(sys_resolve_path(path), binary) ||
        !modified_at(sys_resolve_path(text_path), text))
        return;
    if (text.tv_sec < binary.tv_sec ||
        (text.tv_sec == binary.tv_sec && text.tv_nsec <= binary.tv_nsec))
        return;
    const std::string shown = sys_shown_path(path), shown_text = sys_shown_path(text_path);
    log_line("[zep] warning: " + shown + " is older than " + shown_text + " beside it; playing " +
             shown + " as it is (compile the text with vantry-tool build, or name " + shown_text +
             " in the manifest)");
}

// A project file read whole and its layout decoded, nothing built yet.
// A name ending in ".zept" is project text, compiled in memory.
bool read_project_file(std::string_view path, ZepFile& layout, LoadError* error) {
    std::string bytes;
    if (!read_whole_file(path, bytes, error)) return false;
    if (zep_is_project_text(path)) return zep_text_read(bytes, std::string(path), layout, error);
    warn_if_older_than_text(path);
    std::string problem;
    if (!zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), layout,
                    problem)) {
        if (error)
            *error = LoadError{RUNTIME_ERROR_READ_PAST_END, std::string(path), 0, 0, problem};
        return false;
    }
    return true;
}

// The first step of building `project` from the loader's layout: every
// stored path is checked before anything is built, then the records and
// the scene and layer-set arrays are made. The next step is the first
// scene, else the first layer set, else the operators.
bool build_begin(ZepLoader& loader, ZEP_Project& project, LoadError* error) {
    const ZepFile& layout = loader.layout;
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
    project.operator_count = 0; // counted once the operators are built
    project.scenes = new_array<_VXL_SCENE>(project.scene_count);
    project.interfaces = new_array<ife_interface>(project.interface_count);
    project.scene_files = std::move(scene_files);
    project.interface_files = std::move(interface_files);
    loader.building = &project;
    loader.item = 0;
    loader.next = project.scene_count > 0       ? ZepLoadStep::scene
                  : project.interface_count > 0 ? ZepLoadStep::layer_set
                                                : ZepLoadStep::operators;
    return true;
}

// The scenes and layer sets that the project being built holds so far.
void held_so_far(const ZepLoader& loader, int32_t& scenes, int32_t& sets) {
    const ZEP_Project& project = *loader.building;
    scenes = loader.next == ZepLoadStep::scene ? loader.item : project.scene_count;
    sets = loader.next == ZepLoadStep::scene       ? 0
           : loader.next == ZepLoadStep::layer_set ? loader.item
                                                   : project.interface_count;
}

// A load that stops in the middle of a project leaves nothing of it behind:
// the project's records leave the cache, and a scene this load brought into
// the cache is unloaded and leaves it again, so the next load reads the
// file anew.
void build_abandon(ZepLoader& loader) {
    int32_t scenes = 0, sets = 0;
    held_so_far(loader, scenes, sets);
    release_project(*loader.building, scenes, sets);
    loader.building = nullptr;
    loader.next = ZepLoadStep::done;
}

// Scene `i` of the project: a copy of the cached record when the cache
// holds the file, else loaded and cached.
bool build_scene(ZEP_Project& project, int32_t i, LoadError* error) {
    const std::string& scene_path = project.scene_files[static_cast<size_t>(i)];
    const std::string name = scene_path.substr(std::strlen("data\\"));
    bool cached = false;
    for (int c = 0; c < zs.cache_count; ++c) {
        if (zs.cache[c].name != name) continue;
        project.scenes[i] = *zs.cache[c].scene; // shares the cached scene's arrays
        zs.cache[c].users.push_back(&project.scenes[i]);
        log_line("[CACHE] cached load " + name);
        cached = true;
    }
    if (cached) return true;
    if (!zs.hooks->load_scene(project.scenes[i], scene_path, error)) {
        vxl_discard_scene(
            project.scenes[i]); // what the failed read left: no texture or GL buffer yet
        project.scenes[i] = _VXL_SCENE{};
        return false;
    }
    if (zs.cache_count < ZEP_SCENE_CACHE_SIZE) {
        zs.cache[zs.cache_count++] =
            SceneCacheEntry{name, new _VXL_SCENE(project.scenes[i]), {&project.scenes[i]}};
    } else {
        log_line("[CACHE] cache full (" + std::to_string(ZEP_SCENE_CACHE_SIZE) +
                 " scenes), not cached: " + name);
    }
    return true;
}

void build_operators(ZEP_Project& project, const ZepFile& layout) {
    project.operator_count = static_cast<int32_t>(layout.operators.size());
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
}

// Runs the steps of one project to its end.
bool build_to_end(ZepLoader& loader, LoadError* error) {
    while (loader.next != ZepLoadStep::done)
        if (!zep_load_step(loader, error)) return false;
    return true;
}

} // namespace

void zep_load_begin(ZepLoader& loader, std::vector<ZEP_Project>& projects,
                    std::vector<std::string> files) {
    loader = ZepLoader{};
    projects.clear();
    projects.resize(files.size());
    loader.projects = &projects;
    loader.files = std::move(files);
    loader.next = loader.files.empty() ? ZepLoadStep::done : ZepLoadStep::project_file;
}

bool zep_load_step(ZepLoader& loader, LoadError* error) {
    switch (loader.next) {
    case ZepLoadStep::done:
        return true;
    case ZepLoadStep::project_file: {
        ZEP_Project& project = (*loader.projects)[loader.project];
        loader.layout = ZepFile{};
        if (read_project_file(loader.files[loader.project], loader.layout, error) &&
            build_begin(loader, project, error))
            return true;
        loader.next = ZepLoadStep::done;
        return false;
    }
    case ZepLoadStep::scene: {
        ZEP_Project& project = *loader.building;
        if (!build_scene(project, loader.item, error)) {
            build_abandon(loader);
            return false;
        }
        if (++loader.item == project.scene_count) {
            loader.item = 0;
            loader.next =
                project.interface_count > 0 ? ZepLoadStep::layer_set : ZepLoadStep::operators;
        }
        return true;
    }
    case ZepLoadStep::layer_set: {
        ZEP_Project& project = *loader.building;
        const int32_t i = loader.item;
        if (!zs.hooks->load_interface(project.interfaces[i],
                                      project.interface_files[static_cast<size_t>(i)], error)) {
            build_abandon(loader);
            return false;
        }
        if (++loader.item == project.interface_count) {
            loader.item = 0;
            loader.next = ZepLoadStep::operators;
        }
        return true;
    }
    case ZepLoadStep::operators:
        build_operators(*loader.building, loader.layout);
        loader.building = nullptr;
        loader.next = loader.projects && ++loader.project < loader.files.size()
                          ? ZepLoadStep::project_file
                          : ZepLoadStep::done;
        return true;
    }
    return true;
}

void zep_load_cancel(ZepLoader& loader) {
    if (loader.building) build_abandon(loader);
    if (loader.projects)
        for (size_t k = 0; k < loader.project && k < loader.projects->size(); ++k)
            zep_free_project((*loader.projects)[k]);
    loader = ZepLoader{};
}

bool zep_load_project(ZEP_Project& project, std::string_view path, LoadError* error) {
    ZepLoader loader;
    return read_project_file(path, loader.layout, error) && build_begin(loader, project, error) &&
           build_to_end(loader, error);
}

bool zep_build_project(ZEP_Project& project, const ZepFile& layout, LoadError* error) {
    ZepLoader loader;
    loader.layout = layout;
    return build_begin(loader, project, error) && build_to_end(loader, error);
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
    // A file that holds no chunk of the scene format (text, noise, a file
    // cut to nothing) would read as an empty scene: refused, as the picture
    // it leaves is no edit anyone means.
    const std::string path = "data\\" + e->name;
    std::string bytes;
    if (!read_whole_file(path, bytes, error)) return false;
    if (vxl_scene_chunk_count({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}) ==
        0) {
        if (error)
            *error = LoadError{RUNTIME_ERROR_READ_PAST_END, path, 0, 0,
                               "holds no chunk of the scene format"};
        return false;
    }
    _VXL_SCENE fresh{};
    if (!zs.hooks->load_scene(fresh, path, error)) {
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
        std::string source;
        if (!read_whole_file(path, source, error)) return false;
        if (source.find_first_not_of(" \t\r\n") == std::string::npos) {
            if (error)
                *error = LoadError{RUNTIME_ERROR_READ_PAST_END, std::string(path), 0, 0,
                                   "the project text is empty"};
            return false;
        }
        ZepFile layout;
        if (!zep_text_read(source, std::string(path), layout, error) || !zep_build_project(fresh, layout, error))
            return false;
    } else if (!zep_load_project(fresh, path, error)) {
        return false;
    }
    if (fresh.operator_count <= 0) { // it would draw nothing at all
        zep_free_project(fresh);
        if (error)
            *error = LoadError{RUNTIME_ERROR_READ_PAST_END, std::string(path), 0, 0,
                               "the project holds no operator"};
        return false;
    }
    // The old version gives back what the new one does not share.
    zep_free_project(project);
    project = std::move(fresh);
    return true;
}

bool zep_is_project_text(std::string_view path) {
    const std::string_view suffix = ".zept";
    return path.size() > suffix.size() &&
           sys_same_path(path.substr(path.size() - suffix.size()), suffix);
}
