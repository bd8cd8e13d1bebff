// Scene rendering: the standard render and the shadowed base render, their
// object draws, lights and material state, all with fixed-function GL.
//
// Both renders set their own projection and camera, draw every visible
// object pass by pass (pass 0 up to the scene's max_passno, array order
// within a pass: the scene's draw_order, sorted once at preparation, so a
// render costs one step per object whatever the pass numbers are) and
// clear nothing. Geometry comes from the buffer objects
// built at preparation; each object is one indexed triangle draw (two with
// the environment-map pass). Material state is set again before every
// object; the draws leave culling, lighting, texture and blending state of
// the last material in place.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/gl_api.h"
#include "runtime/gl_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

bool drawable(const _VXL_SCENE& scene, int32_t index) {
    return index >= 0 && index < scene.object_count && scene.objects &&
           !scene.objects[index].damaged;
}

// Projection and camera shared by both renders (steps 2 to 5); `scale` is
// the uniform factor applied after the perspective.
void set_camera_and_lights(const _VXL_SCENE& scene, float t, float scale, bool scaled) {
    vxl_engine_state& eng = vxl_engine();
    gl.Enable(GL_DEPTH_TEST);
    gl_load_identity({GL_TEXTURE, GL_PROJECTION});
    glu.Perspective(scene.camerafov * 180.0 / std::numbers::pi, vxl_settings_in_use().aspect,
                    scene.cameranear, scene.camerafar);
    if (scaled) gl.Scalef(scale, scale, scale);

    vxl_camera_at(scene, t, eng.camera_eye, eng.camera_target);

    gl_load_identity({GL_MODELVIEW});
    glu.LookAt(eng.camera_eye.x, eng.camera_eye.y, eng.camera_eye.z, eng.camera_target.x,
               eng.camera_target.y, eng.camera_target.z, 0.0, 0.0, 1.0);

    vxl_set_lights(scene, t);
}

using object_draw = void (*)(const _VXL_SCENE&, int32_t, float);

// Steps 6 to 8: the pass loop between the blend/depth reset and the final
// alpha-test and depth-write restore.
void draw_passes(const _VXL_SCENE& scene, float t, object_draw draw) {
    gl.Disable(GL_BLEND);
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_LIGHTING);
    gl.Color3f(1.0f, 1.0f, 1.0f);

    for (int32_t k = 0; k < scene.draw_order_count; ++k) {
        const int32_t i = vxl_pass_object(scene, k);
        if (i < 0) continue;
        vxl_set_material_state(scene.materials[scene.objects[i].material]);
        draw(scene, i, t);
    }

    gl.Disable(GL_ALPHA_TEST);
    gl.DepthMask(GL_TRUE);
}

// Distance culling from the stored pivot (any track displacement ignored).
bool within_view(const _VXL_SCENE& scene, const _VXL_OBJECT& obj) {
    if (obj.distance_mode == 0) return true;
    if (obj.distance_mode != 1) return false;
    const _VXL_VECTOR& eye = vxl_engine().camera_eye;
    const double dx = double(eye.x) - obj.pivot.x;
    const double dy = double(eye.y) - obj.pivot.y;
    const double dz = double(eye.z) - obj.pivot.z;
    return scene.view_distance >= std::sqrt(dx * dx + dy * dy + dz * dz);
}

void set_material_colours(const _VXL_RGB& ambient, const _VXL_RGB& diffuse,
                          const _VXL_RGB& specular, float alpha, int32_t shine) {
    const float a[4] = {ambient.r, ambient.g, ambient.b, alpha};
    const float d[4] = {diffuse.r, diffuse.g, diffuse.b, alpha};
    const float s[4] = {specular.r, specular.g, specular.b, alpha};
    gl.Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, a);
    gl.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
    gl.Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s);
    gl.ShadeModel(GL_SMOOTH);
    // OpenGL takes exponents 0..128 only: anything else would raise an
    // error and keep the previous material's exponent.
    gl.Materiali(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(shine, 0, 128));
}

// Vertex positions, normals when present, texture coordinates when asked.
void bind_arrays(const _VXL_OBJECT& obj, bool uvs) {
    gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, obj.vertex_vbo);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.VertexPointer(3, GL_FLOAT, 12, nullptr);
    if (obj.has_normals) {
        gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, obj.normal_vbo);
        gl.EnableClientState(GL_NORMAL_ARRAY);
        gl.NormalPointer(GL_FLOAT, 12, nullptr);
    }
    if (uvs) {
        gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, obj.uv_vbo);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.TexCoordPointer(2, GL_FLOAT, 8, nullptr);
    }
}

void draw_faces(const _VXL_OBJECT& obj) {
    gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, obj.index_vbo);
    gl.DrawElements(GL_TRIANGLES, obj.face_count * 3, GL_UNSIGNED_INT, nullptr);
}

// Culling, lighting and texture (steps 4 to 6); the anisotropy step only
// for the standard draw, and only where the extension exists.
void set_surface(const _VXL_OBJECT& obj, const _VXL_MATERIAL& mat, bool anisotropy) {
    if (obj.backfacecull) {
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(GL_BACK);
    } else {
        gl.Disable(GL_CULL_FACE);
    }
    if (mat.receivelight)
        gl.Enable(GL_LIGHTING);
    else
        gl.Disable(GL_LIGHTING);
    if (mat.textured) {
        gl.Enable(GL_TEXTURE_2D);
        gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(mat.texture_id));
        if (anisotropy && vxl_settings_in_use().anisotropic_filtering && gl_ext.anisotropic) {
            float max_anisotropy = 1.0f;
            gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
            gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, max_anisotropy);
        }
        const GLint wrap = mat.texturewrap == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    } else {
        gl.Disable(GL_TEXTURE_2D);
    }
}

// Vertex colours as the lit colour, in scenes that ask for them.
bool draws_vertex_colours(const _VXL_SCENE& scene, const _VXL_OBJECT& obj) {
    return (vxl_scene_options(scene) & VXL_SCENE_VERTEX_COLOURS) && obj.has_colors &&
           obj.vertex_colors;
}

void begin_vertex_colours(const _VXL_OBJECT& obj) {
    // The colour list lives in ordinary memory, not in a buffer.
    gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl.EnableClientState(GL_COLOR_ARRAY);
    gl.ColorPointer(3, GL_FLOAT, 12, obj.vertex_colors);
    gl.ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    gl.Enable(GL_COLOR_MATERIAL);
}

void end_vertex_colours() {
    gl.Disable(GL_COLOR_MATERIAL);
    gl.DisableClientState(GL_COLOR_ARRAY);
}

// The diffuse colour of every enabled light times k. The vertex colours
// take the place of the material's diffuse colour, so a shadow receiver's
// dimmed diffuse light is dimmed at the lights instead while it is drawn
// (k = 1 puts the scene's colours back).
void scale_light_diffuse(const _VXL_SCENE& scene, float k) {
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        const _VXL_LIGHT& light = scene.lights[i];
        if (!light.enabled) continue;
        const float diffuse[4] = {light.diffuse.r * k, light.diffuse.g * k, light.diffuse.b * k,
                                  1.0f};
        gl.Lightfv(GL_LIGHT0 + i, GL_DIFFUSE, diffuse);
    }
}

void count_drawn(const _VXL_OBJECT& obj) {
    vxl_engine().faces_drawn += obj.face_count;
    vxl_engine().objects_drawn += 1;
}

// Sphere-mapped second pass over the same triangles, drawn where the first
// pass left its depth.
void draw_envmap(const _VXL_OBJECT& obj, const _VXL_MATERIAL& mat) {
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(mat.envmap_texture_id));
    gl.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    gl.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    gl.Enable(GL_TEXTURE_GEN_S);
    gl.Enable(GL_TEXTURE_GEN_T);
    gl.DepthFunc(GL_EQUAL);
    gl.Enable(GL_BLEND);
    if (mat.envmap_alpha_blend)
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    else
        gl.BlendFunc(GL_ONE, GL_ONE);
    gl.Color4f(mat.envmap_color.r, mat.envmap_color.g, mat.envmap_color.b, mat.envmap_alpha);
    bind_arrays(obj, false);
    draw_faces(obj);
    gl.DisableClientState(GL_VERTEX_ARRAY);
    if (obj.has_normals) gl.DisableClientState(GL_NORMAL_ARRAY);
    gl.DepthFunc(GL_LEQUAL);
    gl.Disable(GL_TEXTURE_GEN_S);
    gl.Disable(GL_TEXTURE_GEN_T);
    gl.Disable(GL_BLEND);
}

} // namespace

int32_t vxl_pass_object(const _VXL_SCENE& scene, int32_t k) {
    ++vxl_engine().pass_entries_visited;
    const int32_t i = scene.draw_order[k];
    const _VXL_OBJECT& obj = scene.objects[i];
    if (!obj.visible || obj.damaged || obj.passno < 0 || obj.passno > scene.max_passno) return -1;
    return i;
}

void vxl_set_lights(const _VXL_SCENE& scene, float t) {
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        const _VXL_LIGHT& light = scene.lights[i];
        const GLenum id = GL_LIGHT0 + i;
        if (!light.enabled) {
            gl.Disable(id);
            continue;
        }
        gl.Enable(id);
        const float ambient[4] = {light.ambient.r, light.ambient.g, light.ambient.b, 1.0f};
        const float diffuse[4] = {light.diffuse.r, light.diffuse.g, light.diffuse.b, 1.0f};
        const float specular[4] = {light.specular.r, light.specular.g, light.specular.b, 1.0f};
        gl.Lightfv(id, GL_AMBIENT, ambient);
        gl.Lightfv(id, GL_DIFFUSE, diffuse);
        gl.Lightfv(id, GL_SPECULAR, specular);
        gl.Lightf(id, GL_SPOT_CUTOFF, 180.0f);
        const _VXL_VECTOR p = vxl_light_position(scene, i, t);
        const float position[4] = {p.x, p.y, p.z, 1.0f};
        gl.Lightfv(id, GL_POSITION, position);
    }
}

void vxl_set_material_state(const _VXL_MATERIAL& mat) {
    if (mat.alphatest != 0.0f) {
        gl.Enable(GL_ALPHA_TEST);
        gl.AlphaFunc(GL_GREATER, mat.alphatest);
    } else {
        gl.Disable(GL_ALPHA_TEST);
    }

    gl_set_blend(mat.blend); // codes beyond 4 leave blending as it was

    switch (mat.depthtest) {
    case 0:
        gl.DepthMask(GL_TRUE);
        gl.Enable(GL_DEPTH_TEST);
        break;
    case 1:
        gl.DepthMask(GL_FALSE);
        gl.Enable(GL_DEPTH_TEST);
        break;
    case 2:
        gl.DepthMask(GL_TRUE);
        gl.Disable(GL_DEPTH_TEST);
        break;
    case 3:
        gl.DepthMask(GL_FALSE);
        gl.Disable(GL_DEPTH_TEST);
        break;
    default: // depth state left as it was
        break;
    }

    static constexpr GLenum depth_funcs[5] = {GL_LESS, GL_LEQUAL, GL_EQUAL, GL_GREATER, GL_GEQUAL};
    gl.DepthFunc(GL_LESS);
    if (mat.depthfunc < 5) gl.DepthFunc(depth_funcs[mat.depthfunc]);
}

void vxl_draw_object(const _VXL_SCENE& scene, int32_t index, float t) {
    if (!drawable(scene, index)) return;
    const _VXL_OBJECT& obj = scene.objects[index];
    const _VXL_MATERIAL& mat = scene.materials[obj.material];

    // 1. Fog.
    if (obj.fog_enabled) {
        gl.Enable(GL_FOG);
        switch (obj.fog_mode) {
        case 0:
            gl.Fogi(GL_FOG_MODE, GL_LINEAR);
            break;
        case 1:
            gl.Fogi(GL_FOG_MODE, GL_EXP);
            break;
        case 2:
            gl.Fogi(GL_FOG_MODE, GL_EXP2);
            break;
        default: // the previous mode stays in force
            break;
        }
        gl.Fogf(GL_FOG_DENSITY, obj.fog.density);
        gl.Fogf(GL_FOG_START, obj.fog.start);
        gl.Fogf(GL_FOG_END, obj.fog.end);
        const float colour[4] = {obj.fog_color.r, obj.fog_color.g, obj.fog_color.b,
                                 obj.fog_color.a};
        gl.Fogfv(GL_FOG_COLOR, colour);
    } else {
        gl.Disable(GL_FOG);
    }

    // 2. Placement with the placement globals.
    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    vxl_place_object(scene, index, t, true);

    if (within_view(scene, obj)) {
        set_surface(obj, mat, true);
        set_material_colours(mat.ambient, mat.diffuse, mat.specular, mat.constantalpha, mat.shine);

        // Texture coordinates move by t * uv_scroll first, then are tiled.
        gl.MatrixMode(GL_TEXTURE);
        gl.LoadIdentity();
        gl.Scalef(mat.utile, mat.vtile, 1.0f);
        gl.Translatef(t * obj.uv_scroll.x, t * obj.uv_scroll.y, t * obj.uv_scroll.z);

        bind_arrays(obj, obj.has_uvs && mat.textured);
        gl.Color4f(mat.ambient.r, mat.ambient.g, mat.ambient.b, mat.constantalpha);
        const bool coloured = draws_vertex_colours(scene, obj);
        if (coloured) begin_vertex_colours(obj);
        draw_faces(obj);
        if (coloured) end_vertex_colours();
        gl.DisableClientState(GL_VERTEX_ARRAY);
        if (obj.has_normals) gl.DisableClientState(GL_NORMAL_ARRAY);
        if (obj.has_uvs) gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        count_drawn(obj);

        if (mat.envmap) draw_envmap(obj, mat);
    }

    gl.MatrixMode(GL_MODELVIEW);
    gl.PopMatrix();
    gl.Disable(GL_FOG);
}

void vxl_draw_object_base(const _VXL_SCENE& scene, int32_t index, float t) {
    if (!drawable(scene, index)) return;
    const _VXL_OBJECT& obj = scene.objects[index];
    const _VXL_MATERIAL& mat = scene.materials[obj.material];

    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    vxl_place_object(scene, index, t, false);

    if (within_view(scene, obj)) {
        set_surface(obj, mat, false);

        // Shadow receivers are drawn with dimmed diffuse and specular light.
        _VXL_RGB diffuse = mat.diffuse;
        _VXL_RGB specular = mat.specular;
        if (obj.receives_shadow) {
            const float k = scene.shadow_dim;
            diffuse = {diffuse.r * k, diffuse.g * k, diffuse.b * k};
            specular = {specular.r * k, specular.g * k, specular.b * k};
        }
        set_material_colours(mat.ambient, diffuse, specular, 1.0f, mat.shine);

        gl.MatrixMode(GL_TEXTURE);
        gl.LoadIdentity();
        gl.Scalef(mat.utile, mat.vtile, 1.0f);

        bind_arrays(obj, obj.has_uvs && mat.textured);
        const bool coloured = draws_vertex_colours(scene, obj);
        const bool vertex_colours =
            !coloured && !obj.receives_shadow && obj.has_colors && obj.vertex_colors;
        const bool dimmed_lights = coloured && obj.receives_shadow;
        if (coloured) {
            begin_vertex_colours(obj);
            if (dimmed_lights) scale_light_diffuse(scene, scene.shadow_dim);
        } else if (obj.receives_shadow) {
            gl.Color4f(mat.diffuse.r, mat.diffuse.g, mat.diffuse.b, mat.constantalpha);
        } else {
            gl.Color4f(mat.ambient.r, mat.ambient.g, mat.ambient.b, mat.constantalpha);
            if (vertex_colours) {
                // The colour list lives in ordinary memory, not in a buffer.
                gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
                gl.EnableClientState(GL_COLOR_ARRAY);
                gl.ColorPointer(3, GL_FLOAT, 12, obj.vertex_colors);
            }
        }
        draw_faces(obj);
        gl.DisableClientState(GL_VERTEX_ARRAY);
        if (obj.has_normals) gl.DisableClientState(GL_NORMAL_ARRAY);
        if (obj.has_uvs) gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (vertex_colours) gl.DisableClientState(GL_COLOR_ARRAY);
        if (coloured) end_vertex_colours();
        if (dimmed_lights) scale_light_diffuse(scene, 1.0f);
        count_drawn(obj);
    }

    gl.MatrixMode(GL_MODELVIEW);
    gl.PopMatrix();
}

void vxl_render_scene(const _VXL_SCENE& scene, float t) {
    const GlScopeLabel scope("vxl_render_scene");
    if (!vxl_camera_check(scene)) return;
    set_camera_and_lights(scene, t, 1.0f, false);
    draw_passes(scene, t, vxl_draw_object);
}

void vxl_render_scene_base(const _VXL_SCENE& scene, float t) {
    const GlScopeLabel scope("vxl_render_scene_base");
    if (!vxl_camera_check(scene)) return;
    set_camera_and_lights(scene, t, vxl_engine().projection_scale, true);
    draw_passes(scene, t, vxl_draw_object_base);
}
