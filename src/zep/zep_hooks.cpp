// The engine's own scene loading for projects: read and prepare the scene
// file, bind its textures and give it a particle pool. A file that cannot be
// read comes back as the error; the project load stops with it.
#include "zep/zep.h"

#include "runtime/runtime.h"
#include "vexel/vexel.h"

bool zep_engine_load_scene(_VXL_SCENE& scene, const std::string& path, LoadError* error) {
    if (!vxl_load_scene(scene, path, error)) return false;
    vxl_load_textures(scene, "textures");
    vxl_particles_alloc(scene, ZEP_PARTICLE_POOL_SIZE);
    return true;
}
