// The engine's own scene loading for projects: read and prepare the scene
// file, bind its textures and give it a particle pool.
#include "zep/zep.h"

#include "vexel/vexel.h"

void zep_engine_load_scene(_VXL_SCENE& scene, const std::string& path) {
    vxl_load_scene(scene, path);
    vxl_load_textures(scene, "textures");
    vxl_particles_alloc(scene, ZEP_PARTICLE_POOL_SIZE);
}
