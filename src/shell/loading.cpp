// The progress frame shown between the loads of the projects: the layer
// subsystem keeps the counter and the loading set, the shell draws them and
// presents the frame in its window.
#include "shell/shell.h"

#include "ife/ife.h"

void loading_step() {
    ++ife.loading_counter;
    ife_draw(ife.loading_interface, static_cast<float>(ife.loading_counter * 14.0845));
    win_present();
}
