// Rendering, shadow and particle benchmarks on llvmpipe at 1024 x 768, each
// reporting a ratio against a baseline measured in the same run, side by
// side (the two forms alternate within one benchmark):
//   - shadow-volume construction (classification, silhouette, extrusion) of
//     a 20 000-face caster, per frame, against the same construction
//     written plainly with the engine's vector operations and accessors
//     (goal: at most 0.5 ms per frame);
//   - 5000 particles drawn as one array draw per texture against one
//     immediate-mode strip each, stepping included, frame finished
//     (goal: at least 1.3 times faster), in wall time and in processor
//     time of the whole process (llvmpipe's threads included), which a
//     busy machine disturbs less;
//   - a whole shadowed frame of a 50 000-face scene: the CPU time of our
//     code (the same frame with every GL and GLU entry point replaced by an
//     empty one) against the real frame time (goal: under 10 %).
// Work that runs on this thread alone is timed in thread processor time;
// GL frames, which llvmpipe finishes on its own threads, in wall time.
#include "../tests/render_scenes.h"
#include "bench_support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "vexel/vexel.h"
// The shadow and particle jobs are measured on their own, without GL.
#include "vexel/vxl_local.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <type_traits>

namespace rs = render_scenes;

namespace {

constexpr int W = 1024, H = 768;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Processor time of this thread, for work that runs on it alone (the
// machine may be busy with other programs).
double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
// Processor time of the whole process, llvmpipe's threads included.
double process_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// ---------------------------------------------------------------------------
// Empty GL and GLU entry points: our code runs as usual, the driver does
// nothing.

template <class R> R nothing() {
    if constexpr (!std::is_void_v<R>) return R{};
}
namespace empty_gl {
#define GL_CORE(ret, name, args)                                                                   \
    ret APIENTRY name args {                                                                       \
        return nothing<ret>();                                                                     \
    }
#include "runtime/gl_entry.inc"
#define GLU_FN(ret, name, args)                                                                    \
    ret APIENTRY glu_##name args {                                                                 \
        return nothing<ret>();                                                                     \
    }
#include "runtime/glu_entry.inc"
} // namespace empty_gl

const GlApi empty_gl_api = {
#define GL_CORE(ret, name, args) &empty_gl::name,
#include "runtime/gl_entry.inc"
};
const GluApi empty_glu_api = {
#define GLU_FN(ret, name, args) &empty_gl::glu_##name,
#include "runtime/glu_entry.inc"
};

// ---------------------------------------------------------------------------
// The plain construction of one object's volume, as the baseline.

int32_t plain_shadow_build(const _VXL_OBJECT& o, _VXL_VECTOR light, float extrusion,
                           _VXL_VECTOR* quads) {
    const _VXL_VECTOR d{0, 0, 0};
    for (int32_t f = 0; f < o.face_count; ++f) {
        _VXL_VECTOR c;
        vec_add(o.face_centres[f], d, c);
        vec_sub(c, light, c);
        o.face_lit_back[f] = rs::dot(c, o.face_normals[f]) > 0;
    }
    for (int32_t f = 0; f < 3 * o.face_count; ++f)
        o.silhouette_edges[f] = 0;
    for (int32_t f = 0; f < o.face_count; ++f) {
        if (!o.face_lit_back[f]) continue;
        for (int e = 0; e < 3; ++e) {
            const int32_t n = vxl_face_neighbour(o, f, e);
            if (n == -1 || !o.face_lit_back[n]) o.silhouette_edges[3 * f + e] = 1;
        }
    }
    int32_t count = 0;
    for (int32_t f = 0; f < o.face_count; ++f)
        for (int e = 0; e < 3; ++e) {
            if (!o.silhouette_edges[3 * f + e]) continue;
            _VXL_VECTOR a, c, t;
            vec_add(o.vertices[vxl_face_vertex(o, f, e)], d, a);
            vec_add(o.vertices[vxl_face_vertex(o, f, e + 1)], d, c);
            _VXL_VECTOR* q = quads + 4 * count++;
            q[0] = a;
            vec_sub(a, light, t);
            vec_scale(t, t, extrusion);
            vec_add(a, t, q[1]);
            vec_sub(c, light, t);
            vec_scale(t, t, extrusion);
            vec_add(c, t, q[2]);
            q[3] = c;
        }
    return count;
}

// Light positions of the fixed frames.
const _VXL_VECTOR frame_lights[] = {{0.7f, 0.4f, 12}, {15, -3, 4}, {-8, 9, -6}, {2, 2, 20}};

void BM_ShadowVolumeConstruction(benchmark::State& state) {
    _VXL_SCENE scene{};
    rs::begin(scene, 1, 1, {0, -20, 10}, {0, 0, 0});
    rs::set_mesh(scene.objects[0], rs::torus({0, 0, 0}, 4, 1.5f, 100, 100));
    scene.objects[0].casts_shadow = 1;
    vxl_prepare_scene_data(scene);
    const _VXL_OBJECT& o = scene.objects[0];
    std::vector<_VXL_VECTOR> plain_quads(size_t(12) * o.face_count);

    double fast_ms = 0, plain_ms = 0;
    int64_t frames = 0, quads = 0;
    for (auto _ : state) {
        for (const _VXL_VECTOR& light : frame_lights) {
            vxl_shadow_job job;
            job.vertices = o.vertices;
            job.faces = o.faces;
            job.neighbours = o.neighbours;
            job.face_centres = o.face_centres;
            job.face_normals = o.face_normals;
            job.face_count = o.face_count;
            job.light = light;
            job.extrusion = scene.shadow_extrusion;
            job.face_lit_back = o.face_lit_back;
            job.silhouette_edges = o.silhouette_edges;
            job.quads = scene.shadow_quads;
            job.quad_capacity = 3 * scene.total_faces;
            double t0 = thread_ms();
            vxl_shadow_build(job);
            benchmark::DoNotOptimize(scene.shadow_quads[0]);
            fast_ms += thread_ms() - t0;

            t0 = thread_ms();
            const int32_t n =
                plain_shadow_build(o, light, scene.shadow_extrusion, plain_quads.data());
            benchmark::DoNotOptimize(plain_quads[0]);
            plain_ms += thread_ms() - t0;
            if (n != job.quad_count) state.SkipWithError("the two constructions disagree");
            ++frames;
            quads += n;
        }
    }
    state.counters["faces"] = o.face_count;
    state.counters["quads_per_frame"] = double(quads) / double(frames);
    state.counters["fast_ms"] = fast_ms / double(frames);
    state.counters["plain_ms"] = plain_ms / double(frames);
    state.counters["speedup"] = plain_ms / fast_ms;
    vxl_discard_scene(scene);
}
BENCHMARK(BM_ShadowVolumeConstruction)->Unit(benchmark::kMillisecond)->Iterations(200);

// ---------------------------------------------------------------------------

void particle_state() {
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthMask(GL_FALSE);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
    gl.Enable(GL_TEXTURE_2D);
}

void BM_Particles5000(benchmark::State& state) {
    // Two emitters, one texture each, keeping the pool of 5000 full: every
    // particle lives 100 steps and 50 are born per step. The argument is
    // the sprite size in thousandths: 120 makes squares of about 15 pixels
    // across at this distance, like the demo's sprites; 30 about 4 pixels,
    // where the cost per particle rather than the pixels decides.
    _VXL_SCENE scene{};
    rs::begin(scene, 1, 2, {0, -14, 5}, {0, 0, 2});
    const uint32_t texture = rs::make_sprite_texture();
    for (int i = 0; i < 2; ++i) {
        _VXL_PARTICLEDATA& e = scene.objects[i].particle;
        e.particleenabled = 1;
        e.newparticle = 25;
        e.power = 100;
        e.deltapower = 1;
        e.deltavector = {0, 0, 0.04f};
        e.deltavectorspread = {0.05f, 0.05f, 0.02f};
        e.color = {0.05f, 0.03f, 0.01f};
        e.colorattrib = 1;
        e.size = float(state.range(0)) / 1000.0f;
        e.texture_id = int32_t(i == 0 ? texture : rs::make_sprite_texture(16));
        scene.objects[i].pivot = {i ? 2.0f : -2.0f, 0, 0};
    }
    vxl_prepare_scene(scene);
    vxl_particles_alloc(scene, PARTICLE_POOL_SIZE);
    gl.Viewport(0, 0, W, H);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    vxl_render_scene(scene, 0);
    for (int i = 0; i < 120; ++i)
        vxl_particles_run(scene, 0); // fill the pool
    gl.Finish();

    vxl_particle_job immediate;
    immediate.scene = &scene;
    vxl_particles_basis(vxl_engine().camera_eye, vxl_engine().camera_target, immediate.right,
                        immediate.up);
    double batched_ms = 0, immediate_ms = 0, batched_cpu = 0, immediate_cpu = 0;
    int64_t drawn = 0, frames = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        double c0 = process_ms();
        vxl_particles_run(scene, 0);
        gl.Finish();
        batched_cpu += process_ms() - c0;
        batched_ms += ms_since(t0);
        drawn += vxl_particles_state().sprites;

        t0 = Clock::now();
        c0 = process_ms();
        particle_state();
        vxl_particles_step(immediate);
        vxl_particles_draw_immediate(immediate);
        gl.DepthMask(GL_TRUE);
        gl.Finish();
        immediate_cpu += process_ms() - c0;
        immediate_ms += ms_since(t0);
        ++frames;
    }
    state.counters["particles"] = double(drawn) / double(frames);
    state.counters["batched_ms"] = batched_ms / double(frames);
    state.counters["immediate_ms"] = immediate_ms / double(frames);
    state.counters["speedup"] = immediate_ms / batched_ms;
    state.counters["batched_cpu_ms"] = batched_cpu / double(frames);
    state.counters["immediate_cpu_ms"] = immediate_cpu / double(frames);
    state.counters["cpu_speedup"] = immediate_cpu / batched_cpu;
    vxl_discard_scene(scene);
}
BENCHMARK(BM_Particles5000)->Unit(benchmark::kMillisecond)->Iterations(60)->Arg(120)->Arg(30);

// ---------------------------------------------------------------------------

// 50 000 faces: a lit floor of 20 000 that receives shadows, a torus of
// 20 000 and a ring of ten smaller tori of 1 000 each that cast them.
void build_big_scene(_VXL_SCENE& scene) {
    rs::begin(scene, 3, 12, {3, -30, 22}, {0, 0, 0});
    rs::set_mesh(scene.objects[0], rs::grid_xy(-25, 25, -25, 25, 0, 100));
    scene.objects[0].receives_shadow = 1;
    rs::set_mesh(scene.objects[1], rs::torus({0, 0, 4}, 5, 1.5f, 100, 100));
    scene.objects[1].material = 1;
    scene.objects[1].casts_shadow = 1;
    for (int i = 0; i < 10; ++i) {
        const double a = 6.283185307179586 * i / 10;
        _VXL_OBJECT& o = scene.objects[2 + i];
        rs::set_mesh(o, rs::torus({float(14 * std::cos(a)), float(14 * std::sin(a)), 3}, 1.5f, 0.5f,
                                  25, 20));
        o.material = 2;
        o.casts_shadow = 1;
    }
    for (int i = 0; i < 3; ++i) {
        _VXL_MATERIAL& m = scene.materials[i];
        m.receivelight = 1;
        m.ambient = {0.2f, 0.2f, 0.2f};
        m.diffuse = {0.9f - 0.3f * i, 0.5f + 0.2f * i, 0.4f};
        m.specular = {0.3f, 0.3f, 0.3f};
    }
    rs::light(scene, 0, {8, 6, 30}, {1, 1, 1});
    rs::light(scene, 1, {-20, -10, 15}, {0.3f, 0.3f, 0.4f});
    vxl_prepare_scene(scene);
}

void shadowed_frame(_VXL_SCENE& scene) {
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    vxl_render_shadowed(scene, 0);
    gl.Finish();
}

void BM_ShadowedFrame50k(benchmark::State& state) {
    _VXL_SCENE scene{};
    build_big_scene(scene);
    gl.Viewport(0, 0, W, H);
    gl.ClearColor(0, 0, 0, 1);
    shadowed_frame(scene);

    double frame_ms = 0, ours_ms = 0;
    int64_t frames = 0;
    const GlApi real_gl = gl;
    const GluApi real_glu = glu;
    for (auto _ : state) {
        auto t0 = Clock::now();
        shadowed_frame(scene);
        frame_ms += ms_since(t0);

        gl = empty_gl_api;
        glu = empty_glu_api;
        const double c0 = thread_ms();
        shadowed_frame(scene);
        ours_ms += thread_ms() - c0;
        gl = real_gl;
        glu = real_glu;
        ++frames;
    }
    state.counters["faces"] = double(scene.total_faces);
    state.counters["frame_ms"] = frame_ms / double(frames);
    state.counters["our_code_ms"] = ours_ms / double(frames);
    state.counters["our_share_pct"] = 100.0 * ours_ms / frame_ms;
    vxl_discard_scene(scene);
}
BENCHMARK(BM_ShadowedFrame50k)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    if (!bench_start_gl(argc, argv, W, H, "bench_render")) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
