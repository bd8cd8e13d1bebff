// Particle systems: one pool per scene, shared by every emitter object.
//
// One call of vxl_particles_run spawns the new particles of every enabled
// emitter, draws every live particle as an additive, camera-facing square
// and advances each by one step. The simulation steps once per call; the
// scene time only places the emitters.
//
// The work without GL is vxl_particles_step over a parameter record:
//   - spawning takes the lowest free record, found through a bitset of the
//     free records and find-first-set (the same record a linear scan would
//     find), or the last record when none is free; once one call has
//     spawned as many particles as the pool holds, the rest of an
//     emitter's spawns collapse into one write of the last record (the
//     only one of them that would be seen), so a call costs at most the
//     pool size plus one write per emitter whatever `newparticle` says;
//   - every live particle becomes four vertices of a square turned by 45
//     degrees (corners on the right and up axes of the camera), stored
//     grouped by texture, so the draw is one indexed triangle draw per
//     texture. Each square is the two triangles (v0, v1, v2) and
//     (v2, v1, v3) that a four-vertex strip gives. Additive blending with
//     depth writes off does not depend on the order of the squares, so the
//     pixels equal those of drawing each particle as its own strip in pool
//     order (vxl_particles_draw_immediate, the reference form).
// The record keeps its scratch and output arrays between calls, so after
// the first frames a call allocates nothing.
//
// Choices where the data leaves the outcome open: an emitter power of 0 or
// less gives the life fraction 0 (fading particles are black, shrinking ones
// have no size, growing ones full size); a negative spread component adds no
// randomness (the velocity component is the base velocity and nothing is
// drawn from the generator); a pool of no records spawns and draws nothing;
// a live record whose owner is no object of the scene is freed unseen.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

static_assert(sizeof(_VXL_PARTICLE) == 56, "a particle record is 56 bytes");

namespace {

struct particle_module {
    vxl_particle_job job;
    std::vector<uint32_t> indices;   // 6 per sprite: (4k, 4k+1, 4k+2, 4k+2, 4k+1, 4k+3)
    uint32_t index_buffer = 0;       // the same indices, static
    size_t index_buffer_sprites = 0; // sprites the index buffer holds
};
particle_module particles;

// Velocity component: base + (r - nearest(s * 5000)) / 10000 with r uniform
// in 0 .. nearest(s * 10000) - 1; halves go to even.
float spread_component(float base, float s) {
    if (!(s > 0.0f)) return base; // no spread, negative spread or not a number
    const double range = std::nearbyint(double(s) * 10000.0);
    const double half = std::nearbyint(double(s) * 5000.0);
    uint32_t r = 0;
    if (range >= 1.0) r = sys_random(range >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(range));
    return static_cast<float>((static_cast<long double>(r) - half) / 10000.0L + base);
}

// Lowest set bit from word `from` on; -1 when there is none.
int64_t first_free(const std::vector<uint64_t>& bits, size_t& from) {
    for (; from < bits.size(); ++from)
        if (bits[from]) return int64_t(from) * 64 + std::countr_zero(bits[from]);
    return -1;
}

void spawn(vxl_particle_job& job) {
    _VXL_SCENE& scene = *job.scene;
    const int32_t capacity = scene.particle_capacity;
    bool bits_ready = false;
    size_t word = 0;
    for (int32_t i = 0; i < scene.object_count; ++i) {
        const _VXL_OBJECT& obj = scene.objects[i];
        const _VXL_PARTICLEDATA& em = obj.particle;
        // A damaged object still emits: emission reads none of the mesh
        // data or the material, and its position track is cut to its keys.
        if (!em.particleenabled || em.newparticle <= 0) continue;

        _VXL_VECTOR e = obj.pivot;
        if (obj.pos_key_count != 0) {
            const _VXL_VECTOR d = vxl_object_offset_at(scene, i, job.time);
            e = {e.x + d.x, e.y + d.y, e.z + d.z};
        }
        if (!bits_ready) {
            // The free records as a bitset, built once per call.
            job.free_bits.assign((static_cast<size_t>(capacity) + 63) / 64, 0);
            for (int32_t k = 0; k < capacity; ++k)
                if (scene.particles[k].free) job.free_bits[k >> 6] |= uint64_t{1} << (k & 63);
            bits_ready = true;
        }
        for (int32_t n = 0; n < em.newparticle; ++n) {
            int64_t slot = first_free(job.free_bits, word);
            if (slot < 0) {
                slot = capacity - 1; // full pool: the last record, alive or not
                // After a whole pool's worth of spawns in this call, every
                // further spawn of this emitter would only overwrite the
                // last record again: just the final one is made.
                if (job.spawned >= capacity) n = em.newparticle - 1;
            } else {
                job.free_bits[slot >> 6] &= ~(uint64_t{1} << (slot & 63));
            }
            _VXL_PARTICLE& p = scene.particles[slot];
            p.free = 0;
            p.colorattrib = em.colorattrib;
            p.power = em.power;
            p.deltapower = em.deltapower;
            p.owner = i;
            p.position = e;
            p.color = em.color;
            p.velocity.x = spread_component(em.deltavector.x, em.deltavectorspread.x);
            p.velocity.y = spread_component(em.deltavector.y, em.deltavectorspread.y);
            p.velocity.z = spread_component(em.deltavector.z, em.deltavectorspread.z);
            ++job.spawned;
        }
    }
}

// Batch of the owner's texture, created on first use in this call.
int32_t batch_of(vxl_particle_job& job, int32_t owner) {
    int32_t& b = job.object_batch[owner];
    if (b >= 0) return b;
    const int32_t texture = job.scene->objects[owner].particle.texture_id;
    for (size_t k = 0; k < job.batches.size(); ++k)
        if (job.batches[k].texture == texture) return b = static_cast<int32_t>(k);
    job.batches.push_back({texture, 0, 0});
    return b = static_cast<int32_t>(job.batches.size() - 1);
}

// Squares grouped by texture, then ageing.
void build_and_age(vxl_particle_job& job) {
    _VXL_SCENE& scene = *job.scene;
    const int32_t capacity = scene.particle_capacity;
    job.batches.clear();
    job.object_batch.assign(static_cast<size_t>(scene.object_count), -1);

    // Pass 1: sprites per texture.
    int32_t sprites = 0;
    for (int32_t k = 0; k < capacity; ++k) {
        _VXL_PARTICLE& p = scene.particles[k];
        if (p.free) continue;
        if (p.owner < 0 || p.owner >= scene.object_count) {
            p.free = 1;
            continue;
        }
        ++job.batches[batch_of(job, p.owner)].count;
        ++sprites;
    }
    int32_t first = 0;
    for (vxl_sprite_batch& b : job.batches) {
        b.first = first;
        first += b.count;
        b.count = 0; // counted again below
    }
    if (job.vertices.size() < static_cast<size_t>(sprites) * 4)
        job.vertices.resize(static_cast<size_t>(sprites) * 4);
    if (job.sprite_order.size() < static_cast<size_t>(sprites))
        job.sprite_order.resize(static_cast<size_t>(sprites));

    // Pass 2: each square into its batch, in pool order; then ageing.
    const _VXL_VECTOR R = job.right;
    const _VXL_VECTOR U = job.up;
    int32_t drawn = 0;
    for (int32_t k = 0; k < capacity; ++k) {
        _VXL_PARTICLE& p = scene.particles[k];
        if (p.free) continue;
        const _VXL_PARTICLEDATA& em = scene.objects[p.owner].particle;
        vxl_sprite_batch& b = job.batches[job.object_batch[p.owner]];
        const int32_t sprite = b.first + b.count++;
        job.sprite_order[drawn++] = static_cast<uint32_t>(sprite);

        const float f = em.power > 0.0f ? p.power / em.power : 0.0f;
        _VXL_RGB c = p.color;
        float q = em.size;
        if (p.colorattrib & 1) c = {p.color.r * f, p.color.g * f, p.color.b * f};
        if (p.colorattrib & 2) q = em.size * f;
        if (p.colorattrib & 4) c = {p.color.r * (1 - f), p.color.g * (1 - f), p.color.b * (1 - f)};
        if (p.colorattrib & 8) q = em.size * (1 - f);

        const _VXL_VECTOR& P = p.position;
        vxl_sprite_vertex* v = &job.vertices[static_cast<size_t>(sprite) * 4];
        v[0] = {P.x - q * R.x, P.y - q * R.y, P.z - q * R.z, 0, 0, c.r, c.g, c.b};
        v[1] = {P.x - q * U.x, P.y - q * U.y, P.z - q * U.z, 1, 0, c.r, c.g, c.b};
        v[2] = {P.x + q * U.x, P.y + q * U.y, P.z + q * U.z, 0, 1, c.r, c.g, c.b};
        v[3] = {P.x + q * R.x, P.y + q * R.y, P.z + q * R.z, 1, 1, c.r, c.g, c.b};

        p.power -= p.deltapower;
        p.position = {P.x + p.velocity.x, P.y + p.velocity.y, P.z + p.velocity.z};
        if (p.power <= 0.0f) p.free = 1;
    }
    job.sprites = drawn;
}

void ensure_buffers(size_t sprites) {
    if (!particles.index_buffer) gl.GenBuffersARB(1, &particles.index_buffer);
    if (particles.index_buffer_sprites >= sprites) return;
    size_t room = particles.index_buffer_sprites ? particles.index_buffer_sprites : 1024;
    while (room < sprites)
        room *= 2;
    particles.indices.resize(room * 6);
    for (size_t k = 0; k < room; ++k) {
        const auto b = static_cast<uint32_t>(4 * k);
        uint32_t* i = &particles.indices[6 * k];
        i[0] = b;
        i[1] = b + 1;
        i[2] = b + 2;
        i[3] = b + 2;
        i[4] = b + 1;
        i[5] = b + 3;
    }
    gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, particles.index_buffer);
    gl.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB,
                     static_cast<GLsizeiptrARB>(particles.indices.size() * sizeof(uint32_t)),
                     particles.indices.data(), GL_STATIC_DRAW_ARB);
    particles.index_buffer_sprites = room;
}

} // namespace

void vxl_particles_alloc(_VXL_SCENE& scene, int32_t capacity) {
    void* block = nullptr;
    const std::string label = scene.name.str() + " particle info";
    if (capacity >= 0 && capacity <= VXL_MAX_ELEMENTS)
        block = sys_mem_get(static_cast<size_t>(capacity) * sizeof(_VXL_PARTICLE), label.c_str());
    if (!block) {
        const std::string what =
            "no memory for a pool of " + std::to_string(capacity) + " particles";
        log_line("[vxl] " + what);
        runtime_out_of_memory({1, label, 0, 0, what});
    }
    scene.particles = static_cast<_VXL_PARTICLE*>(block);
    scene.particle_capacity = capacity;
    for (int32_t k = 0; k < capacity; ++k)
        scene.particles[k].free = 1;
}

void vxl_particles_free(_VXL_SCENE& scene) {
    void* block = scene.particles;
    sys_mem_free(&block);
    scene.particles = nullptr;
    scene.particle_capacity = 0;
}

bool vxl_particles_basis(const _VXL_VECTOR& eye, const _VXL_VECTOR& target, _VXL_VECTOR& right,
                         _VXL_VECTOR& up) {
    const _VXL_VECTOR d{eye.x - target.x, eye.y - target.y, eye.z - target.z};
    const double h2 = double(d.x) * d.x + double(d.z) * d.z;
    const double h = std::sqrt(h2);
    const double ux = -double(d.x) * d.y, uy = h2, uz = -double(d.z) * d.y;
    const double o = std::sqrt(ux * ux + uy * uy + uz * uz);
    if (h == 0.0 || o == 0.0) return false;
    right = {static_cast<float>(-d.z / h), 0.0f, static_cast<float>(d.x / h)};
    up = {static_cast<float>(ux / o), static_cast<float>(uy / o), static_cast<float>(uz / o)};
    return true;
}

void vxl_particles_step(vxl_particle_job& job) {
    job.sprites = 0;
    job.spawned = 0;
    job.batches.clear();
    _VXL_SCENE& scene = *job.scene;
    if (!scene.particles || scene.particle_capacity <= 0) return;
    spawn(job);
    build_and_age(job);
}

void vxl_particles_draw(const vxl_particle_job& job) {
    if (job.sprites == 0) return;
    ensure_buffers(static_cast<size_t>(job.sprites));
    // The squares go from ordinary memory (the driver streams them without
    // waiting for an earlier draw of the same frame); the indices are a
    // static buffer.
    gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, particles.index_buffer);
    constexpr GLsizei stride = sizeof(vxl_sprite_vertex);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.VertexPointer(3, GL_FLOAT, stride, &job.vertices[0].x);
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.TexCoordPointer(2, GL_FLOAT, stride, &job.vertices[0].u);
    gl.EnableClientState(GL_COLOR_ARRAY);
    gl.ColorPointer(3, GL_FLOAT, stride, &job.vertices[0].r);
    for (const vxl_sprite_batch& b : job.batches) {
        if (b.count == 0) continue;
        gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(b.texture));
        gl.DrawElements(GL_TRIANGLES, b.count * 6, GL_UNSIGNED_INT,
                        reinterpret_cast<const void*>(size_t(b.first) * 6 * sizeof(uint32_t)));
    }
    gl.DisableClientState(GL_VERTEX_ARRAY);
    gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.DisableClientState(GL_COLOR_ARRAY);
    // Other code hands client memory to the pointer calls.
    gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}

void vxl_particles_draw_immediate(const vxl_particle_job& job) {
    for (int32_t n = 0; n < job.sprites; ++n) {
        const uint32_t sprite = job.sprite_order[n];
        GLuint texture = 0;
        for (const vxl_sprite_batch& b : job.batches)
            if (sprite >= uint32_t(b.first) && sprite < uint32_t(b.first + b.count))
                texture = static_cast<GLuint>(b.texture);
        const vxl_sprite_vertex* v = &job.vertices[size_t(sprite) * 4];
        gl.BindTexture(GL_TEXTURE_2D, texture);
        // The colour goes in after glBegin: GL-wise the same as before it,
        // but llvmpipe then takes the per-vertex path that the arrays take
        // (a colour set outside glBegin is rounded differently on a few
        // pixels).
        gl.Begin(GL_TRIANGLE_STRIP);
        gl.Color3f(v[0].r, v[0].g, v[0].b);
        for (int c = 0; c < 4; ++c) {
            gl.TexCoord2f(v[c].u, v[c].v);
            gl.Vertex3f(v[c].x, v[c].y, v[c].z);
        }
        gl.End();
    }
}

vxl_particle_job& vxl_particles_state() {
    return particles.job;
}

void vxl_particles_run(_VXL_SCENE& scene, float t) {
    const GlScopeLabel scope("vxl_particles_run");
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthMask(GL_FALSE);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
    gl.Enable(GL_TEXTURE_2D);

    vxl_particle_job& job = particles.job;
    const vxl_engine_state& eng = vxl_engine();
    if (vxl_particles_basis(eng.camera_eye, eng.camera_target, job.right, job.up)) {
        job.scene = &scene;
        job.time = t;
        vxl_particles_step(job);
        vxl_particles_draw(job);
        vxl_engine().particles_drawn += job.sprites;
    }
    gl.DepthMask(GL_TRUE);
}
