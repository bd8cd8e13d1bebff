// What the timeline shows: the assets loaded at start-up and the project
// evaluated each frame.
#include "shell/shell.h"

#include "ife/ife.h"
#include "zep/rt.h"

DemoAssets demo_assets;

void demo_load_targets(int screen_width, int screen_height) {
    rt_create_targets(screen_width, screen_height); // step 7
    for (int i = 0; i < RT_TARGET_COUNT; ++i)       // step 8
        ife.render_target_slots[i] = rt.render_targets[i];
    ife_load(demo_assets.blur_h, "data\\h_blur.ife", "data"); // step 9
    ife_load(demo_assets.blur_h1, "data\\h1_blur.ife", "data");
    ife_load(demo_assets.blur_v, "data\\v_blur.ife", "data");
    ife.loading_counter = 0; // step 10
}

// Interim until the effect projects load: the timeline shows nothing.
void demo_load_projects() {}
void demo_render_project(int, float) {}
