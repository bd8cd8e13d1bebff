// The engine's own scene loading for projects: read and prepare the scene
// file, bind its textures and give it a particle pool. The demo cannot play
// without the scene, so a file that cannot be read ends the program with its
// run-time error.
#include "zep/zep.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

void zep_engine_load_scene(_VXL_SCENE& scene, const std::string& path) {
    LoadError error;
    if (!vxl_load_scene(scene, path, &error)) runtime_error(error);
    vxl_load_textures(scene, "textures");
    vxl_particles_alloc(scene, ZEP_PARTICLE_POOL_SIZE);
}
