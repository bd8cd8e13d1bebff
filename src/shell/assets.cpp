// What the timeline shows: the assets loaded at start-up, the project
// evaluated each frame, and the demo folder that they come from.
#include "shell/manifest.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "texture/texture.h"
#include "vexel/vexel.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <cstdlib>

DemoAssets demo_assets;

namespace {

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Where a blur set loads from: `file` in the current (demo) folder when it
// is there, else the program's own copy by its absolute path, else "".
std::string blur_set_file(const std::string& file) {
    if (is_file(sys_resolve_path(file))) return file;
    const std::string& tree = sys_program_tree_path();
    if (tree.empty() || tree.front() != '/') return {};
    const std::string own = tree + sys_shown_path(file);
    return is_file(own) ? own : std::string();
}

} // namespace

std::vector<DemoBlurSet> demo_blur_sets() {
    return {{&demo_assets.blur_h, "data\\h_blur.ife", &demo_assets.blur_files[0]},
            {&demo_assets.blur_h1, "data\\h1_blur.ife", &demo_assets.blur_files[1]},
            {&demo_assets.blur_v, "data\\v_blur.ife", &demo_assets.blur_files[2]}};
}

bool demo_check_blur_sets(const ZEP_Project& project, const std::string& file, LoadError* error) {
    const std::vector<DemoBlurSet> sets = demo_blur_sets();
    for (int32_t i = 0; i < project.operator_count; ++i) {
        const ZEP_Operator& op = project.operators[i];
        if (op.kind != ZEP_OP_LAYER_BLUR) continue;
        // A pass draws the soft or the wide horizontal set, then the vertical one.
        const bool wide = zep_params<ZepLayerBlurParams>(op.params).wide != 0;
        for (const DemoBlurSet* b : {&sets[wide ? 1 : 0], &sets[2]}) {
            if (!b->loaded_from->empty()) continue;
            if (error)
                *error = LoadError{
                    RUNTIME_ERROR_FILE_NOT_FOUND, b->file, 0, 0,
                    "the layer-blur operator " + std::to_string(i) + " \"" + op.label + "\" of " +
                        sys_shown_path(file) + " draws " + sys_shown_path(b->file) +
                        ", which neither the demo folder nor the program's data has"};
            return false;
        }
    }
    return true;
}

void demo_load_targets(int screen_width, int screen_height) {
    zep_cache_reset(); // start-up step 7, see shell.h: the scene cache starts empty
    rt_create_targets(screen_width, screen_height);
    ife_use_render_targets(rt.render_targets); // start-up step 8, see shell.h
    // Start-up step 9, see shell.h: the sets the layer-blur passes draw,
    // the demo folder's own, else the program's.
    for (const DemoBlurSet& b : demo_blur_sets()) {
        *b.loaded_from = blur_set_file(b.file);
        if (b.loaded_from->empty()) {
            log_line(
                "[demo] " + sys_shown_path(b.file) +
                ": neither the demo folder nor the program's data has it; a layer-blur pass that "
                "draws it cannot play");
            continue;
        }
        const bool own = b.loaded_from->front() != '/';
        LoadError error;
        if (!ife_load(*b.set, *b.loaded_from, own ? "data" : sys_program_tree_path() + "data",
                      &error))
            demo_file_error(error);
    }
    demo_loading.counter = 0; // start-up step 10, see shell.h
}

bool demo_engine_load(int width, int height) {
    demo_load_targets(width, height); // start-up steps 7 to 10, see shell.h
    return demo_engine_load_projects();
}

bool demo_engine_load_projects() {
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); // start-up step 11, see shell.h
    win_present();
    tl_options(TX_OPT_FLIP_ROWS, 1); // start-up step 12, see shell.h
    tex_reset();                     // start-up step 13, see shell.h
    return demo_load_projects();     // start-up step 14, see shell.h
}

void demo_release_assets() {
    for (ZEP_Project& project : demo_assets.projects)
        zep_free_project(project);
    for (auto& objects : demo_assets.shader_objects)
        for (uint32_t& object : objects)
            if (object != 0) gl.DeleteObjectARB(object);
    rt.shader_program_a = rt.shader_program_b = 0;
    zep_use_blur_sets(nullptr, nullptr, nullptr);
    for (ife_interface* set : {&demo_assets.blur_h, &demo_assets.blur_h1, &demo_assets.blur_v})
        ife_free(*set);
    demo_assets = DemoAssets{};
    zep_cache_reset();
    rt_release_targets();
    ife_use_render_targets(rt.render_targets); // no name of a deleted target stays
}

void demo_engine_stop() {
    demo_release_assets();
    win_destroy();
}

void demo_render_project(int index, float project_time) {
    if (index >= 0 && static_cast<size_t>(index) < demo_assets.part_project.size()) {
        zep_render_frame(demo_assets.projects[static_cast<size_t>(demo_assets.part_project[static_cast<size_t>(index)])],
                         project_time);
        return;
    }
    // Between a manifest's parts: a black frame, the projects' clear colour kept.
    float colour[4] = {};
    gl.GetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.ClearColor(colour[0], colour[1], colour[2], colour[3]);
}

namespace {

// One slot: the program when it compiled and linked, else 0 with a log line.
uint32_t load_shader_slot(const ManifestShader& source, char slot, uint32_t (&objects)[3]) {
    if (!source.named()) return 0;
    uint32_t& vertex = objects[0];
    uint32_t& fragment = objects[1];
    uint32_t& program = objects[2];
    LoadError error;
    if (!shader_program_load(source.vertex, source.fragment, vertex, fragment, program, &error))
        demo_file_error(error);
    GLint linked = 0;
    if (program != 0) gl.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (linked) {
        log_line(std::string("[demo] shader slot ") + slot + ": " + source.vertex + " + " + source.fragment);
        return program;
    }
    if (program != 0) {
        gl.DeleteObjectARB(vertex);
        gl.DeleteObjectARB(fragment);
        gl.DeleteObjectARB(program);
    }
    objects[0] = objects[1] = objects[2] = 0;
    log_line(std::string("[demo] shader slot ") + slot + " stays empty: " + source.vertex + " + " +
             source.fragment + " did not build; its passes draw the target unchanged");
    return 0;
}

} // namespace

void demo_load_shader_slots(const DemoManifest& manifest) {
    rt.shader_program_a = load_shader_slot(manifest.shader_a, 'A', demo_assets.shader_objects[0]);
    rt.shader_program_b = load_shader_slot(manifest.shader_b, 'B', demo_assets.shader_objects[1]);
}

bool demo_folder_check(const std::string& dir, std::string& absolute, std::string& error) {
    // The name as typed may hold any byte: shown escaped.
    const std::string shown = sys_escape(dir);
    struct stat st;
    if (dir.empty() || (stat(dir.c_str(), &st) != 0 && errno == ENOENT)) {
        error = "the demo folder " + shown + " does not exist";
        return false;
    }
    // Looked at, it is there but cannot be used: the system's reason (a
    // name too long, no permission, a file in the way).
    const int code = stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    char resolved[PATH_MAX];
    if (code != 0 || !realpath(dir.c_str(), resolved)) {
        error =
            "the demo folder " + shown + " cannot be opened: " + std::strerror(code ? code : errno);
        return false;
    }
    absolute = resolved;
    if (absolute.back() != '/') absolute += '/';
    const std::string data = sys_resolve_path(absolute + "data");
    if (stat(data.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = shown + " is not a demo folder: it has no data/ folder (a demo folder holds data/ "
                        "and textures/, "
                        "laid out like build/demo)";
        return false;
    }
    return true;
}

bool demo_folder_use_manifest(const std::string& shown_folder, std::string& error) {
    struct stat st;
    if (stat(MANIFEST_FILE_NAME, &st) != 0) return true; // no manifest: the fixed run
    std::string shown = shown_folder;
    if (!shown.empty() && shown.back() != '/') shown += '/';
    DemoManifest manifest;
    if (!manifest_load(MANIFEST_FILE_NAME, manifest, error, shown + MANIFEST_FILE_NAME) || !manifest_check_files(manifest, error))
        return false;
    demo_use_manifest(manifest);
    log_line("[demo] " + std::string(MANIFEST_FILE_NAME) + ": " + std::to_string(manifest.parts.size()) +
             " parts, " + std::to_string(manifest.length) + " ms, music " + manifest.music);
    return true;
}

bool demo_check_music(std::string& error, std::string& warning) {
    const std::string& name = demo_music_file();
    const std::string path = sys_resolve_path(name);
    LoadError open_error;
    std::FILE* f = sys_open_read(path, &open_error);
    if (!f && open_error.detail.empty()) {
        warning = sys_escape(name) + ": not found; the demo plays without music";
        return true;
    }
    if (!f) {
        error = sys_escape(name) + ": " + open_error.detail;
        return false;
    }
    std::fclose(f);
    if (std::string why; !snd_music_plays(false, path.c_str(), 0, why)) {
        error = sys_escape(name) + ": the music cannot be played: " + sys_escape(why);
        return false;
    }
    return true;
}
