// Scene preparation: everything the per-frame code would otherwise compute
// again, derived once after the file is read. The data steps need no GL
// (vxl_prepare_scene_data, also run by the fuzz target); the buffer step
// (vxl_create_scene_buffers) needs the context and the buffer entry points.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace {

template <class T> T* alloc_array(int64_t count, const char* label, size_t extra = 0) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    return static_cast<T*>(vxl_alloc(n * sizeof(T) + extra, label));
}

void face_normals_and_centres(_VXL_OBJECT& o) {
    const _VXL_VECTOR* v = o.vertices;
    for (int32_t i = 0; i < o.face_count; ++i) {
        const _VXL_FACE& f = o.faces[i];
        const _VXL_VECTOR& a = v[f.a];
        const _VXL_VECTOR& b = v[f.b];
        const _VXL_VECTOR& c = v[f.c];
        _VXL_VECTOR u, w, n;
        vec_sub(c, b, u);
        vec_sub(a, b, w);
        vec_cross(w, u, n);
        vec_normalize(n, o.face_normals[i]);
        using L = long double;
        o.face_centres[i] = {static_cast<float>((L(a.x) + b.x + c.x) / 3),
                             static_cast<float>((L(a.y) + b.y + c.y) / 3),
                             static_cast<float>((L(a.z) + b.z + c.z) / 3)};
    }
}

} // namespace

void vxl_prepare_scene_data(_VXL_SCENE& s) {
    // 1. Camera tangents, only when both tracks have keys.
    if (s.camera_pos_count > 0 && s.camera_target_count > 0) {
        const std::string prefix = "scene." + s.name.str();
        s.camera_pos_tangents = alloc_array<_VXL_VECTOR>(
            s.camera_pos_count, (prefix + ".camera position ease").c_str());
        s.camera_target_tangents = alloc_array<_VXL_VECTOR>(
            s.camera_target_count, (prefix + ".camera target ease").c_str());
        vxl_camera_tangents(s);
    }
    s.camera_pos_sorted = vxl_keys_sorted(s.camera_pos_keys, s.camera_pos_count);
    s.camera_target_sorted = vxl_keys_sorted(s.camera_target_keys, s.camera_target_count);
    for (_VXL_LIGHT& light : s.lights)
        light.pos_keys_sorted = vxl_keys_sorted(light.pos_keys, light.pos_key_count);

    // 2. Texture depth until textures are bound.
    for (int32_t i = 0; i < s.material_count; ++i)
        s.materials[i].texture_bits = 24;

    // 3. Per-object derived arrays.
    int64_t total_faces = 0;
    s.max_passno = 0;
    for (int32_t i = 0; i < s.object_count; ++i) {
        _VXL_OBJECT& o = s.objects[i];
        total_faces += o.face_count > 0 ? o.face_count : 0;
        o.rotation = {0, 0, 0};
        o.pos_keys_sorted = vxl_keys_sorted(o.pos_keys, o.pos_key_count);
        if (o.passno > s.max_passno) s.max_passno = o.passno;
        o.face_lit_back = alloc_array<vxl_flag>(o.face_count, "lightvisible calc", 16);
        o.silhouette_edges = alloc_array<uint8_t>(3 * int64_t{o.face_count}, "contour calc", 16);
        o.face_centres = alloc_array<_VXL_VECTOR>(o.face_count, "face center stored");
        o.face_normals = alloc_array<_VXL_VECTOR>(o.face_count, "face normal precalc");
        face_normals_and_centres(o);
    }

    // The pass loops' order, one entry per object at most.
    vxl_release(s.draw_order);
    s.draw_order = alloc_array<int32_t>(s.object_count, "draw order", sizeof(int32_t));
    vxl_build_draw_order(s);

    // 4. Neighbours for files older than 1.2; a table the file held is
    // replaced by the computed one.
    if (s.version_major == 1 && s.version_minor < 2) {
        for (int32_t i = 0; i < s.object_count; ++i) {
            _VXL_OBJECT& o = s.objects[i];
            if (o.neighbours && !o.neighbours_computed) {
                void* loaded = o.neighbours;
                sys_mem_free(&loaded);
            } else if (o.neighbours_computed) {
                vxl_release(o.neighbours);
            }
            o.neighbours = nullptr;
            o.neighbours_computed = 0;
            // Without its source faces (the loader dropped a short list)
            // an object gets no table and so casts no shadow.
            if (!o.source_faces && o.face_count > 0) continue;
            o.neighbours = alloc_array<_VXL_FACE>(o.face_count, "neighbour calc");
            o.neighbours_computed = 1;
            vxl_find_neighbours(o);
        }
    }
    // The shadow code walks the neighbour table of every caster.
    for (int32_t i = 0; i < s.object_count; ++i) {
        _VXL_OBJECT& o = s.objects[i];
        if (o.casts_shadow && o.face_count > 0 && !o.neighbours) {
            o.casts_shadow = 0;
            log_line("[vxl] load: object " + o.name.str() + " (index " + std::to_string(i) +
                     ") has no neighbour table; it casts no shadow");
        }
    }

    // 5. Shadow arrays: 3 quads per face of the whole scene, two triangles
    // per quad over its four vertices.
    if (total_faces > std::numeric_limits<int32_t>::max() / 12)
        runtime_out_of_memory({VXL_RUNTIME_ERROR_OUT_OF_MEMORY, s.name.str(), 0, 0,
                               "too many faces for the shadow arrays"});
    s.total_faces = total_faces;
    s.shadow_quads = alloc_array<_VXL_VECTOR>(12 * total_faces, "volume array");
    s.shadow_indices = alloc_array<_VXL_FACE>(6 * total_faces, "volume array index");
    for (int32_t k = 0; k < 3 * total_faces; ++k) {
        s.shadow_indices[2 * k] = {4 * k, 4 * k + 1, 4 * k + 2};
        s.shadow_indices[2 * k + 1] = {4 * k + 2, 4 * k + 3, 4 * k};
    }

    // 7. Extrusion length of the shadow volumes.
    s.shadow_extrusion = 1000.0f;
}

void vxl_build_draw_order(_VXL_SCENE& s) {
    if (!s.draw_order) return;
    int32_t n = 0;
    for (int32_t i = 0; s.objects && i < s.object_count; ++i)
        if (s.objects[i].passno >= 0) s.draw_order[n++] = i;
    // Passes ascending, index order inside a pass: the order of walking every
    // pass number from 0 up, in one sort instead of one walk per number.
    const _VXL_OBJECT* objects = s.objects;
    std::sort(s.draw_order, s.draw_order + n, [objects](int32_t a, int32_t b) {
        return objects[a].passno != objects[b].passno ? objects[a].passno < objects[b].passno
                                                      : a < b;
    });
    s.draw_order_count = n;
}

void vxl_create_scene_buffers(_VXL_SCENE& s) {
    const auto bytes = [](int64_t count, size_t size) {
        return static_cast<GLsizeiptrARB>(count > 0 ? count : 0) * static_cast<GLsizeiptrARB>(size);
    };
    gl.GenBuffersARB(1, &s.shadow_ibo);
    gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, s.shadow_ibo);
    gl.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, bytes(s.total_faces, 72), s.shadow_indices,
                     GL_DYNAMIC_DRAW_ARB);
    gl.GenBuffersARB(1, &s.shadow_vbo);

    for (int32_t i = 0; i < s.object_count; ++i) {
        _VXL_OBJECT& o = s.objects[i];
        gl.GenBuffersARB(1, &o.vertex_vbo);
        gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, o.vertex_vbo);
        if (o.vertex_count > 0)
            gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, bytes(o.vertex_count, 12), o.vertices,
                             GL_STATIC_DRAW_ARB);
        gl.GenBuffersARB(1, &o.index_vbo);
        gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, o.index_vbo);
        if (o.face_count > 0)
            gl.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, bytes(o.face_count, 12), o.faces,
                             GL_STATIC_DRAW_ARB);
        gl.GenBuffersARB(1, &o.normal_vbo);
        gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, o.normal_vbo);
        if (o.has_normals)
            gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, bytes(o.vertex_count, 12), o.normals,
                             GL_STATIC_DRAW_ARB);
        gl.GenBuffersARB(1, &o.uv_vbo);
        gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, o.uv_vbo);
        const bool textured =
            o.material >= 0 && o.material < s.material_count && s.materials[o.material].textured;
        if (o.has_uvs && textured)
            gl.BufferDataARB(GL_ARRAY_BUFFER_ARB, bytes(o.vertex_count, 8), o.uvs,
                             GL_STATIC_DRAW_ARB);
    }
}

void vxl_prepare_scene(_VXL_SCENE& scene) {
    vxl_prepare_scene_data(scene);
    vxl_create_scene_buffers(scene);
}
