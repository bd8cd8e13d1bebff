// Live preview in the running program: which loaded asset a changed file
// is, loading it again in place, and the record of what reloaded or failed.
//
// Every reload builds the new version completely before it gives the old
// one back, so a file that does not load leaves the previous version
// playing and its error standing in the preview status until the file
// loads again. Demo time and music position are the driver's and are never
// touched, except that a changed music file restarts the stream at the
// frame's time. The music plays from memory (the file read whole), so the
// bytes that play stay as they were while the file changes on the disk, and
// a new version replaces them only once it decodes.
#include "shell/live.h"

#include "shell/manifest.h"
#include "shell/panel.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include "ife/ife.h"
#include "preview/preview.h"
#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "texture/texture.h"
#include "zep/rt.h"
#include "zep/zep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

struct LiveState {
    PrvWatch watch;
    uint32_t replaced = 0;     // the watcher's count of new folders taken up, as followed
    bool said_gone = false;    // the folder's going away was said
    bool said_stopped = false; // watching's end was said
    std::vector<std::pair<uint32_t, std::string>> holds; // the test hook's times, ascending, as listed
    std::string hold_dir;
    size_t next_hold = 0;
    std::unique_ptr<std::string> music; // the bytes of the music that plays
};
LiveState live;

// The longest music file read into memory.
constexpr size_t LIVE_MUSIC_BYTES_MAX = size_t(1) << 30;

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && sys_same_path(s.substr(s.size() - end.size()), end);
}

// The blur sets that the demo folder's own files gave (start-up step 9);
// one from the program's own data is not watched.
struct BlurSet {
    ife_interface* set;
    const char* file;
};
std::vector<BlurSet> blur_sets() {
    std::vector<BlurSet> own;
    for (const DemoBlurSet& b : demo_blur_sets())
        if (*b.loaded_from == b.file) own.push_back({b.set, b.file});
    return own;
}

bool layer_set_in_use(const std::string& file) {
    for (const BlurSet& b : blur_sets())
        if (sys_same_path(b.file, file)) return true;
    for (const ZEP_Project& p : demo_assets.projects)
        for (const std::string& f : p.interface_files)
            if (sys_same_path(f, file)) return true;
    return false;
}

// The project loaded from `file` (binary), or -1.
int project_of(const std::string& file) {
    for (size_t k = 0; k < demo_assets.project_files.size(); ++k)
        if (sys_same_path(demo_assets.project_files[k], file)) return static_cast<int>(k);
    return -1;
}

bool names_shader_source(const ManifestShader& slot, const std::string& file) {
    return slot.named() && (sys_same_path(slot.vertex, file) || sys_same_path(slot.fragment, file));
}

// The one-line form of a manifest reader's message "FILE:LINE:COLUMN: ...".
LoadError manifest_error(const std::string& message) {
    LoadError error{1, MANIFEST_FILE_NAME, 0, 0, message};
    int line = 0, column = 0;
    const size_t colon = message.find(':');
    if (colon != std::string::npos &&
        std::sscanf(message.c_str() + colon + 1, "%d:%d:", &line, &column) == 2) {
        error.file = message.substr(0, colon);
        error.line = line;
        error.column = column;
        const size_t rest = message.find(": ", colon + 1);
        error.detail = rest == std::string::npos ? message : message.substr(rest + 2);
    }
    return error;
}

// The music file `file` read whole, once it decodes; null with `error`
// (naming the file) otherwise.
std::unique_ptr<std::string> read_music(const std::string& file, LoadError* error) {
    auto bytes = std::make_unique<std::string>();
    if (!sys_read_file(sys_resolve_path(file), *bytes, error, LIVE_MUSIC_BYTES_MAX)) {
        if (error) error->file = file;
        return nullptr;
    }
    std::string why = "the file is empty";
    if (bytes->empty() || !snd_music_plays(true, bytes->data(), bytes->size(), why)) {
        if (error) *error = LoadError{1, file, 0, 0, "the music cannot be played: " + why};
        return nullptr;
    }
    return bytes;
}

// Plays `bytes` (the music file `file`) from `demo_time` on, in place of the
// music that played.
void play_music(std::unique_ptr<std::string> bytes, const std::string& file, uint32_t demo_time,
                bool paused, bool logged) {
    snd_clear_streams();
    snd_play_stream(snd_add_stream_memory(bytes->data(), static_cast<uint32_t>(bytes->size())));
    live.music = std::move(bytes); // the old block is played no more
    snd_set_position(demo_ms_to_bytes(demo_time));
    if (paused) snd_pause(true);
    if (logged) log_line("[live] music " + file + " from " + std::to_string(demo_time) + " ms");
}

// The music file played from `demo_time`; false with `error` when it does
// not decode (the music that played goes on).
bool restart_music(const std::string& file, uint32_t demo_time, bool paused, LoadError* error) {
    std::unique_ptr<std::string> bytes = read_music(file, error);
    if (!bytes) return false;
    play_music(std::move(bytes), file, demo_time, paused, true);
    return true;
}

void hold(uint32_t demo_time) {
    while (live.next_hold < live.holds.size() && demo_time >= live.holds[live.next_hold].first) {
        const std::string& name = live.holds[live.next_hold++].second;
        if (FILE* f = std::fopen((live.hold_dir + "/held-" + name).c_str(), "w")) std::fclose(f);
        const std::string go = live.hold_dir + "/go-" + name;
        struct stat st;
        int waited_ms = 0;
        while (stat(go.c_str(), &st) != 0 && waited_ms < 120000) {
            usleep(5000);
            waited_ms += 5;
        }
        if (waited_ms >= 120000) log_line("[live] " + go + " did not appear in 120 s: going on");
    }
}

// The demo folder is the run's working folder. When it is replaced under
// the run (deleted and made again, or another moved into its place, as a
// checkout or a fresh copy does), the run moves into the new one, so the
// files that the watcher now reports, all of the new folder's, load from
// there. While no folder is there, and when watching stops, the log and the
// overlay's error line say so.
void follow_folder(uint32_t demo_time) {
    const PrvWatch& watch = live.watch;
    const uint32_t now = clock_now();
    const auto trouble = [&](const std::string& what) {
        const LoadError error{1, watch.root, 0, 0, what};
        prv_status_failed(watch.root, error, now, demo_time);
        log_line("[live] " + error.message());
    };
    if (watch.replaced != live.replaced) {
        live.replaced = watch.replaced;
        live.said_gone = false;
        if (chdir(watch.root.c_str()) != 0)
            return trouble(std::string("cannot enter the new folder: ") + std::strerror(errno));
        prv_status_reloaded(watch.root, now, demo_time);
        log_line("[live] " + watch.root +
                 " was replaced: watching the new folder, its files load again");
    }
    if (watch.root_gone && !live.said_gone) {
        live.said_gone = true;
        trouble("the folder went away: its files load again once it is back");
    }
    if (watch.fd < 0 && !watch.root_gone && !watch.error.empty() && !live.said_stopped) {
        live.said_stopped = true;
        trouble("not watched any more: " + watch.error);
    }
}

} // namespace

bool live_start_music(LoadError* error) {
    std::unique_ptr<std::string> bytes = read_music(demo_music_file(), error);
    if (!bytes) return false;
    play_music(std::move(bytes), demo_music_file(), 0, false, false);
    return true;
}

bool live_start(const std::string& root) {
    std::string error;
    live.replaced = 0;
    live.said_gone = live.said_stopped = false;
    if (!prv_watch_start(live.watch, root, &error)) {
        log_line("[live] not watching " + root + ": " + error);
        return false;
    }
    log_line("[live] watching " + root);
    return true;
}

void live_stop() {
    prv_watch_stop(live.watch);
}

void live_hold_from_env() {
    live.holds.clear();
    live.hold_dir.clear();
    live.next_hold = 0;
    const char* at = std::getenv("VANTRY_HOLD_AT");
    const char* dir = std::getenv("VANTRY_HOLD_DIR");
    if (!at || !*at || !dir || !*dir) return;
    live.hold_dir = dir;
    std::string_view rest(at);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string word(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        char* end = nullptr;
        const unsigned long t = std::strtoul(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || t > UINT32_MAX) {
            log_line("[live] VANTRY_HOLD_AT: not a time in milliseconds: " + word);
            continue;
        }
        live.holds.emplace_back(static_cast<uint32_t>(t), word);
    }
    std::sort(live.holds.begin(), live.holds.end());
}

std::vector<LiveChange> live_changes(const std::vector<std::string>& files) {
    std::vector<LiveChange> changes;
    const DemoManifest* manifest = demo_active_manifest();
    for (const std::string& file : files)
        if (sys_same_path(file, MANIFEST_FILE_NAME)) changes.push_back({LiveKind::manifest, file});
    for (const std::string& file : files) {
        if (sys_same_path(file, MANIFEST_FILE_NAME)) continue;
        if (project_of(file) >= 0) changes.push_back({LiveKind::project, file});
        if (ends_with(file, ".zept") && project_of(file.substr(0, file.size() - 1)) >= 0)
            changes.push_back({LiveKind::project_text, file});
        if (file.size() > 5 && sys_same_path(std::string_view(file).substr(0, 5), "data/") &&
            zep_scene_in_use(file.substr(5)))
            changes.push_back({LiveKind::scene, file});
        if (layer_set_in_use(file)) changes.push_back({LiveKind::layer_set, file});
        if (tex_is_loaded(file)) changes.push_back({LiveKind::texture, file});
        if (manifest && (names_shader_source(manifest->shader_a, file) ||
                         names_shader_source(manifest->shader_b, file)))
            changes.push_back({LiveKind::shader, file});
        if (sys_same_path(file, demo_music_file())) changes.push_back({LiveKind::music, file});
    }
    return changes;
}

bool live_reload_layer_set(const std::string& file, LoadError* error) {
    // Every instance is read from the same file: the first failure stops,
    // and no instance has changed then.
    for (const BlurSet& b : blur_sets())
        if (sys_same_path(b.file, file) && !ife_reload(*b.set, b.file, "data", error)) return false;
    for (ZEP_Project& p : demo_assets.projects)
        for (size_t i = 0; i < p.interface_files.size(); ++i)
            if (sys_same_path(p.interface_files[i], file) &&
                !ife_reload(p.interfaces[i], p.interface_files[i], "textures", error))
                return false;
    return true;
}

bool live_reload_shader_slots(const DemoManifest& manifest, LoadError* error) {
    bool ok = true;
    const std::pair<const ManifestShader*, uint32_t*> slots[] = {
        {&manifest.shader_a, &rt.shader_program_a}, {&manifest.shader_b, &rt.shader_program_b}};
    for (int slot = 0; slot < 2; ++slot) {
        const auto& [source, program] = slots[slot];
        uint32_t built[3] = {};
        if (source->named()) {
            LoadError failed;
            if (!shader_program_build(source->vertex, source->fragment, built[0], built[1],
                                      built[2], &failed)) {
                if (ok && error) *error = failed;
                ok = false;
                continue; // the slot keeps the program it has
            }
        }
        // Reloads run before the frame is drawn: no pass uses the old
        // program any more.
        for (uint32_t& object : demo_assets.shader_objects[slot]) {
            if (object != 0) gl.DeleteObjectARB(object);
            object = 0;
        }
        std::copy(std::begin(built), std::end(built), demo_assets.shader_objects[slot]);
        *program = built[2];
    }
    return ok;
}

bool live_reload_manifest(uint32_t demo_time, bool paused, LoadError* error) {
    DemoManifest manifest;
    std::string problem;
    if (!manifest_load(MANIFEST_FILE_NAME, manifest, problem, MANIFEST_FILE_NAME) ||
        !manifest_check_files(manifest, problem)) {
        if (error) *error = manifest_error(problem);
        return false;
    }
    // Another music file must decode before anything changes.
    std::unique_ptr<std::string> music;
    if (!sys_same_path(demo_music_file(), manifest.music)) {
        LoadError music_error;
        if (!(music = read_music(manifest.music, &music_error))) {
            if (error)
                *error = LoadError{
                    1, MANIFEST_FILE_NAME, manifest.music_at.line, manifest.music_at.column,
                    "the music " + manifest.music + ": " + sys_open_failure(music_error)};
            return false;
        }
    }
    // The projects of the new parts: those loaded already are kept, the
    // others load now; one that does not load keeps the old timeline.
    std::vector<std::string> files;
    std::vector<int> part_project;
    for (const ManifestPart& part : manifest.parts) {
        size_t k = 0;
        while (k < files.size() && !sys_same_path(files[k], part.project))
            ++k;
        if (k == files.size()) files.push_back(part.project);
        part_project.push_back(static_cast<int>(k));
    }
    std::vector<ZEP_Project> projects(files.size());
    std::vector<bool> kept(demo_assets.projects.size(), false);
    std::vector<int> origin(files.size(), -1); // the old index of a kept project
    for (size_t k = 0; k < files.size(); ++k) {
        const int old = project_of(files[k]);
        if (old >= 0 && !kept[static_cast<size_t>(old)]) {
            kept[static_cast<size_t>(old)] = true;
            origin[k] = old;
            projects[k] = std::move(demo_assets.projects[static_cast<size_t>(old)]);
            demo_assets.projects[static_cast<size_t>(old)] = ZEP_Project{};
            continue;
        }
        if (!zep_load_project(projects[k], files[k], error)) {
            // Back as it was: the kept projects return to their places, the
            // new ones are given back.
            for (size_t j = 0; j < k; ++j) {
                if (origin[j] >= 0)
                    demo_assets.projects[static_cast<size_t>(origin[j])] = std::move(projects[j]);
                else
                    zep_free_project(projects[j]);
            }
            return false;
        }
    }
    for (size_t k = 0; k < kept.size(); ++k)
        if (!kept[k]) zep_free_project(demo_assets.projects[k]);
    const DemoManifest* before = demo_active_manifest();
    const bool shaders_changed = !before || before->shader_a.vertex != manifest.shader_a.vertex ||
                                 before->shader_a.fragment != manifest.shader_a.fragment ||
                                 before->shader_b.vertex != manifest.shader_b.vertex ||
                                 before->shader_b.fragment != manifest.shader_b.fragment;
    demo_assets.projects = std::move(projects);
    demo_assets.part_project = std::move(part_project);
    demo_assets.project_files = std::move(files);
    const DemoAspect shape_in_use = demo_aspect();
    demo_use_manifest(manifest);
    if (!(manifest.aspect == shape_in_use)) // the render size, targets and window were made for it
        log_line("[live] " + std::string(MANIFEST_FILE_NAME) + ": the shape " +
                 std::to_string(manifest.aspect.width) + ":" +
                 std::to_string(manifest.aspect.height) + " applies from the next start");
    if (music) play_music(std::move(music), manifest.music, demo_time, paused, true);
    if (shaders_changed) {
        LoadError shader_error;
        if (!live_reload_shader_slots(manifest, &shader_error))
            log_line("[live] " + shader_error.message());
    }
    return true;
}

bool live_reload(const LiveChange& change, uint32_t demo_time, bool paused, LoadError* error) {
    switch (change.kind) {
    case LiveKind::manifest:
        return live_reload_manifest(demo_time, paused, error);
    case LiveKind::project:
    case LiveKind::project_text: {
        const std::string binary = change.kind == LiveKind::project
                                       ? change.file
                                       : change.file.substr(0, change.file.size() - 1);
        const int k = project_of(binary);
        if (k < 0) return true;
        ZEP_Project& project = demo_assets.projects[static_cast<size_t>(k)];
        if (!zep_reload_project(project, change.file, error)) return false;
        if (LoadError blur; !demo_check_blur_sets(project, change.file, &blur))
            log_line("[live] " + blur.message()); // its layer-blur passes draw nothing
        return true;
    }
    case LiveKind::scene:
        return zep_reload_scene(change.file.substr(5), error);
    case LiveKind::layer_set:
        return live_reload_layer_set(change.file, error);
    case LiveKind::texture:
        return tex_reload_file(change.file, error);
    case LiveKind::shader:
        return !demo_active_manifest() || live_reload_shader_slots(*demo_active_manifest(), error);
    case LiveKind::music:
        return restart_music(demo_music_file(), demo_time, paused, error);
    }
    return true;
}

int live_apply(const std::vector<std::string>& files, uint32_t demo_time, bool paused) {
    int failed = 0;
    for (const LiveChange& change : live_changes(files)) {
        if (change.kind == LiveKind::project || change.kind == LiveKind::project_text) {
            // The editor panel's unsaved changes are not reloaded over.
            const std::string binary = change.kind == LiveKind::project
                                           ? change.file
                                           : change.file.substr(0, change.file.size() - 1);
            const PanelAnswer answer = panel_reload_answer(binary);
            if (answer == PanelAnswer::held)
                log_line("[live] " + change.file +
                         " not reloaded: the editor panel holds unsaved changes of it");
            if (answer != PanelAnswer::reload) continue;
        }
        LoadError error;
        const uint32_t now = clock_now();
        const bool loaded = live_reload(change, demo_time, paused, &error);
        if (!loaded && error.detail.empty()) // a reader that names the file alone
            error.detail = error.code == RUNTIME_ERROR_FILE_NOT_FOUND ? "the file is missing"
                           : error.code == RUNTIME_ERROR_READ_PAST_END
                               ? "the file ends before its data"
                               : "it does not load";
        if (loaded) {
            prv_status_reloaded(change.file, now, demo_time);
            log_line("[live] reloaded " + change.file + " at " + std::to_string(demo_time) + " ms");
        } else {
            ++failed;
            prv_status_failed(change.file, error, now, demo_time);
            log_line("[live] " + change.file + " keeps its previous version: " + error.message());
        }
    }
    return failed;
}

void live_frame(uint32_t demo_time, bool paused) {
    hold(demo_time);
    const std::vector<std::string> files = prv_watch_poll(live.watch);
    follow_folder(demo_time);
    if (!files.empty()) live_apply(files, demo_time, paused);
}
