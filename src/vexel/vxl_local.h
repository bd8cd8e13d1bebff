// Vexel internals: what the scene engine's own files share beyond the public
// interface in vexel.h. The heap for derived arrays, the scene reader's and
// writer's chunk steps, the preparation steps, and the job records of the
// hot paths (neighbour search, shadow-volume construction, particle step):
// plain records with input, temp and output sections and one GL-free
// function over each, which the tests and benchmarks also drive directly.
//
// Code outside src/vexel includes this only to reach those jobs, and says why.
#pragma once

#include "vexel/vexel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Heap blocks for temporary and derived arrays.

// The run-time error a failed allocation of the engine ends the program with.
constexpr int VXL_RUNTIME_ERROR_OUT_OF_MEMORY = 203;

// A zeroed block of `size` bytes from the general heap; the label is not
// used. Ends the program with an out-of-memory run-time error on failure.
void* vxl_alloc(size_t size, const char* label);
// Gives a block from vxl_alloc back (null is ignored).
void vxl_release(void* block);

// ---------------------------------------------------------------------------
// Scene file steps.

// Internal state of one read (array lengths seen so far, for the checks).
struct vxl_load_context;
// Reads the rest of one chunk whose four marker bytes were already read
// (type and id are bytes 2 and 3). Returns false on a short read.
bool vxl_read_chunk(vxl_load_context& ctx, _VXL_SCENE& scene, uint8_t type, uint8_t id);

// Appends one chunk: size = count x vxl_element_size[type]. With `pack` and
// `packable`, the payload is zstd-packed when that makes it smaller; a
// failed packing logs "Packing error! <code> <size> <id> <index>" and the
// chunk is written raw.
void vxl_write_chunk(std::vector<std::byte>& out, uint8_t type, uint8_t id, bool packable,
                     int32_t count, int32_t index, const void* data, bool pack = false);

// ---------------------------------------------------------------------------
// Preparation steps.

// Fills draw_order again from the objects' passno (after a change of
// passno); allocates nothing, and does nothing before preparation.
void vxl_build_draw_order(_VXL_SCENE& scene);
// The GL buffers: shadow_ibo (loaded with shadow_indices), shadow_vbo
// (empty), and per object vertex_vbo, index_vbo, normal_vbo, uv_vbo. Leaves
// the last buffers bound.
void vxl_create_scene_buffers(_VXL_SCENE& scene);

// Neighbour search over one face list (see vxl_neighbours.cpp).
struct vxl_neighbour_job {
    // input
    const _VXL_FACE* source_faces = nullptr;
    int32_t face_count = 0;
    // temp: kept between calls to save allocations
    std::vector<uint32_t> bucket_start;
    std::vector<uint64_t> edges;
    std::vector<uint32_t> order;
    // output: face_count entries
    _VXL_FACE* neighbours = nullptr;
};
void vxl_find_neighbours_job(vxl_neighbour_job& job);
// Fills obj.neighbours (face_count entries, already allocated) from
// obj.source_faces.
void vxl_find_neighbours(_VXL_OBJECT& obj);

// ---------------------------------------------------------------------------
// Rendering, shadows and particles.

// The object of draw_order entry k if a pass loop draws it (visible, not
// damaged, passno 0..max_passno), else -1; counts the entry as visited.
int32_t vxl_pass_object(const _VXL_SCENE& scene, int32_t k);

// Shadow-volume construction for one object (no GL): classification,
// silhouette and extrusion into quads.
struct vxl_shadow_job {
    // input
    const _VXL_VECTOR* vertices = nullptr;
    const _VXL_FACE* faces = nullptr;
    const _VXL_FACE* neighbours = nullptr; // null: every entry counts as -1
    const _VXL_VECTOR* face_centres = nullptr;
    const _VXL_VECTOR* face_normals = nullptr;
    int32_t face_count = 0;
    _VXL_VECTOR light{0, 0, 0};        // point light, world coordinates
    _VXL_VECTOR displacement{0, 0, 0}; // the object's track offset
    // With `turned`, the geometry also turns and grows about `pivot` by the
    // row-major `turn` (vxl_object_turn_at) before the displacement.
    bool turned = false;
    float turn[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    _VXL_VECTOR pivot{0, 0, 0};
    float extrusion = 1000.0f;
    // temp (left filled for inspection)
    vxl_flag* face_lit_back = nullptr;   // face_count flags
    uint8_t* silhouette_edges = nullptr; // 3 flags per face
    // output
    _VXL_VECTOR* quads = nullptr; // 4 vertices per quad: A, A', C', C
    int64_t quad_capacity = 0;    // quads that fit; further ones are dropped
    int32_t quad_count = 0;
};
void vxl_shadow_build(vxl_shadow_job& job);

// Camera-facing basis: right in the world XZ plane and up, both unit and
// perpendicular to eye - target. False when the camera looks along Y.
bool vxl_particles_basis(const _VXL_VECTOR& eye, const _VXL_VECTOR& target, _VXL_VECTOR& right,
                         _VXL_VECTOR& up);

// One corner of a particle square.
struct vxl_sprite_vertex {
    float x, y, z;
    float u, v;
    float r, g, b;
};
// Sprites first .. first + count - 1, all with one texture.
struct vxl_sprite_batch {
    int32_t texture;
    int32_t first;
    int32_t count;
};
// The particle step (no GL): spawn, build the squares grouped by texture,
// age.
struct vxl_particle_job {
    // input
    _VXL_SCENE* scene = nullptr;
    float time = 0.0f;
    _VXL_VECTOR right{0, 0, 0}, up{0, 0, 0}; // from vxl_particles_basis
    // temp, kept between calls
    std::vector<uint64_t> free_bits;   // one bit per free record
    std::vector<int32_t> object_batch; // per object: its batch or -1
    // output
    std::vector<vxl_sprite_vertex> vertices; // 4 per sprite, by batch
    std::vector<uint32_t> sprite_order;      // sprite of each drawn record, pool order
    std::vector<vxl_sprite_batch> batches;   // one per texture
    int32_t sprites = 0; // particles drawn (records live at the start of the draw)
    int64_t spawned = 0; // records the spawns of this step wrote
};
void vxl_particles_step(vxl_particle_job& job);
// One indexed triangle draw per texture (squares from client memory,
// indices from a static buffer); leaves no buffer object bound.
void vxl_particles_draw(const vxl_particle_job& job);
// Reference form: every sprite as its own four-vertex strip in immediate
// mode, in pool order (tests and benchmarks compare against it).
void vxl_particles_draw_immediate(const vxl_particle_job& job);
// The record vxl_particles_run steps (its output describes the last call).
vxl_particle_job& vxl_particles_state();
