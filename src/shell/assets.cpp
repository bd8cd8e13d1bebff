// Interim: the timeline shows nothing until the effect projects load.
#include "shell/shell.h"

void demo_load_targets(int, int) {}
void demo_load_projects() {}
void demo_render_project(int, float) {}
