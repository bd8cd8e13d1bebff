// What the timeline shows: the assets loaded at start-up and the project
// evaluated each frame.
#include "shell/shell.h"

#include "ife/ife.h"
#include "vexel/vexel.h"
#include "zep/rt.h"
#include "zep/zep.h"

DemoAssets demo_assets;

void demo_load_targets(int screen_width, int screen_height) {
    zep_cache_reset(); // step 7: the scene cache starts empty
    rt_create_targets(screen_width, screen_height);
    for (int i = 0; i < RT_TARGET_COUNT; ++i) // step 8
        ife.render_target_slots[i] = rt.render_targets[i];
    ife_load(demo_assets.blur_h, "data\\h_blur.ife", "data"); // step 9
    ife_load(demo_assets.blur_h1, "data\\h1_blur.ife", "data");
    ife_load(demo_assets.blur_v, "data\\v_blur.ife", "data");
    ife.loading_counter = 0; // step 10
}

void demo_load_projects() {
    zep_use_blur_sets(&demo_assets.blur_h, &demo_assets.blur_h1, &demo_assets.blur_v);
    for (int i = 0; i < DEMO_PROJECT_COUNT; ++i)
        zep_load_project(demo_assets.projects[i], demo_project_files[i]);
}

void demo_render_project(int index, float project_time) {
    if (index >= 0 && index < DEMO_PROJECT_COUNT)
        zep_render_frame(demo_assets.projects[index], project_time);
}
