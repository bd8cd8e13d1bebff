// Loading the timeline's projects, driven from the shell: the project
// loader does one step at a time (a project file, a scene, a layer set, the
// operators) and never draws or reads input; between two steps the shell
// shows its progress frame and reads the window's events. A quit request
// (Esc, the window's close) stops the load before its next step, while the
// GL context still exists, and everything loaded so far is given back.
#include "shell/manifest.h"
#include "shell/shell.h"

#include "ife/ife.h"
#include "runtime/runtime.h"
#include "zep/zep.h"

DemoLoading demo_loading;

void demo_loading_frame() {
    ++demo_loading.counter;
    ife_draw(demo_loading.set, static_cast<float>(demo_loading.counter * 14.0845));
    win_present();
}

bool demo_load_projects() {
    zep_use_blur_sets(&demo_assets.blur_h, &demo_assets.blur_h1, &demo_assets.blur_v);
    // One project per distinct file, in the order the parts first name them.
    // A record may move; its scene records (a block of their own) may not:
    // the scene cache reaches every project through them.
    const int parts = demo_part_count();
    std::vector<std::string> files;
    demo_assets.part_project.assign(static_cast<size_t>(parts), 0);
    for (int i = 0; i < parts; ++i) {
        const std::string& file = demo_part_project(i);
        size_t k = 0;
        while (k < files.size() && files[k] != file)
            ++k;
        if (k == files.size()) files.push_back(file);
        demo_assets.part_project[static_cast<size_t>(i)] = static_cast<int>(k);
    }
    demo_assets.project_files = files;
    ZepLoader loader;
    zep_load_begin(loader, demo_assets.projects, std::move(files));
    while (loader.next != ZepLoadStep::done) {
        if (loader.next == ZepLoadStep::scene || loader.next == ZepLoadStep::layer_set)
            demo_loading_frame();
        if (win.quit_requested || demo_interrupted()) {
            zep_load_cancel(loader);
            log_line(demo_interrupted() ? "[demo] loading stopped: interrupted"
                                        : "[demo] loading stopped: quit requested");
            return false;
        }
        if (LoadError error; !zep_load_step(loader, &error)) demo_file_error(error);
    }
    for (size_t k = 0; k < demo_assets.projects.size(); ++k)
        if (LoadError error;
            !demo_check_blur_sets(demo_assets.projects[k], demo_assets.project_files[k], &error))
            demo_file_error(error);
    if (const DemoManifest* manifest = demo_active_manifest()) demo_load_shader_slots(*manifest);
    return true;
}
