// Further ways to draw or query a scene beside the two renders of the demo
// run: lens-flare visibility read back from the frame, flare sprites,
// picking through GL selection mode, renders through another scene's camera
// or with a scaled projection, camera set-ups that draw nothing, a mirrored
// render, flat-black and wireframe object draws, and name-based visibility.
//
// They share the renders' conventions: the projection has the aspect of
// the settings (the demo's shape), the world is Z-up, objects are taken pass by pass where a pass
// loop is named, and damaged objects are never drawn or probed.
//
// Flares: a flare is an object whose material has flaresize > 0. The probe
// draws each flare as a point in its ambient colour, then every other
// visible object flat black over it with the depth test on, and reads the
// 3 x 3 pixels around each flare's point: the brightest channel values are
// the flare's visibility colour, which the sprite pass then adds to the
// frame. A flare whose point lies outside the view volume has no raster
// position and gets black.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <numbers>

namespace {

// Uniform scale the camera-only set-ups put on the projection.
constexpr float SETUP_PROJECTION_SCALE = 0.00001f;
// Entries of the selection buffer; a hit record is four entries (count,
// minimum depth, maximum depth, one name).
constexpr int PICK_BUFFER_SIZE = 512;
constexpr int PICK_RECORD_SIZE = 4;

bool drawable(const _VXL_SCENE& scene, int32_t index) {
    return index >= 0 && index < scene.object_count && scene.objects &&
           !scene.objects[index].damaged;
}

bool is_flare(const _VXL_SCENE& scene, const _VXL_OBJECT& obj) {
    return scene.materials[obj.material].flaresize > 0.0f;
}

// The object's position-track displacement at t, zero without keys.
_VXL_VECTOR displacement(const _VXL_SCENE& scene, int32_t index, float t) {
    if (scene.objects[index].pos_key_count == 0) return {0, 0, 0};
    return vxl_object_offset_at(scene, index, t);
}

// Pivot plus displacement: where a flare sits.
_VXL_VECTOR flare_point(const _VXL_SCENE& scene, int32_t index, float t) {
    const _VXL_VECTOR d = displacement(scene, index, t);
    const _VXL_VECTOR& p = scene.objects[index].pivot;
    return {p.x + d.x, p.y + d.y, p.z + d.z};
}

void perspective(const _VXL_SCENE& lens) {
    glu.Perspective(lens.camerafov * 180.0 / std::numbers::pi, vxl_settings_in_use().aspect,
                    lens.cameranear, lens.camerafar);
}

void look_at(const _VXL_VECTOR& eye, const _VXL_VECTOR& target) {
    glu.LookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0.0, 0.0, 1.0);
}

// Depth test on, texture matrix identity, projection identity and the
// lens of `lens`; the projection matrix stays selected.
void set_lens(const _VXL_SCENE& lens) {
    gl.Enable(GL_DEPTH_TEST);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    perspective(lens);
}

// The camera of `camera_scene` at t into the engine's camera state, and
// the modelview matrix set to look through it.
void view_from_camera(const _VXL_SCENE& camera_scene, float t) {
    vxl_engine_state& eng = vxl_engine();
    vxl_camera_at(camera_scene, t, eng.camera_eye, eng.camera_target);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    look_at(eng.camera_eye, eng.camera_target);
}

// A material's alpha-test, blend and depth-mode state, without the depth
// function (the variants that need one set it themselves).
void set_material_modes(const _VXL_MATERIAL& mat) {
    if (mat.alphatest != 0.0f) {
        gl.Enable(GL_ALPHA_TEST);
        gl.AlphaFunc(GL_GREATER, mat.alphatest);
    } else {
        gl.Disable(GL_ALPHA_TEST);
    }

    static constexpr GLenum blend_src[5] = {0, GL_ONE, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                            GL_SRC_COLOR};
    static constexpr GLenum blend_dst[5] = {0, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
                                            GL_ONE_MINUS_SRC_COLOR};
    if (mat.blend == 0) {
        gl.Disable(GL_BLEND);
    } else if (mat.blend < 5) {
        gl.Enable(GL_BLEND);
        gl.BlendFunc(blend_src[mat.blend], blend_dst[mat.blend]);
    } // other codes leave blending as it was

    if (mat.depthtest < 4) { // other codes leave the depth state as it was
        gl.DepthMask(mat.depthtest & 1 ? GL_FALSE : GL_TRUE);
        if (mat.depthtest & 2)
            gl.Disable(GL_DEPTH_TEST);
        else
            gl.Enable(GL_DEPTH_TEST);
    }
}

// Passes 0 to max_passno, visible objects of each pass in array order (the
// scene's draw_order): `prepare` sets the state for the object, then
// vxl_draw_object draws it.
template <class Prepare> void draw_passes(const _VXL_SCENE& scene, float t, Prepare prepare) {
    for (int32_t k = 0; k < scene.draw_order_count; ++k) {
        const int32_t i = vxl_pass_object(scene, k);
        if (i < 0) continue;
        prepare(i, scene.objects[i]);
        vxl_draw_object(scene, i, t);
    }
}

// The standard render's reset before its pass loop.
void begin_passes() {
    gl.Disable(GL_BLEND);
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_LIGHTING);
    gl.Color3f(1.0f, 1.0f, 1.0f);
}

void end_passes() {
    gl.Disable(GL_ALPHA_TEST);
    gl.DepthMask(GL_TRUE);
}

// Every object except `mirror`, in array order, visible or not.
void draw_all_but(const _VXL_SCENE& scene, int32_t mirror, float t) {
    for (int32_t i = 0; i < scene.object_count; ++i)
        if (i != mirror) vxl_draw_object(scene, i, t);
}

// The camera-only set-up proper: the projection matrix holds the lens,
// the tiny uniform scale and the look-at; it stays selected.
void camera_setup(const _VXL_SCENE& scene, const _VXL_VECTOR& eye, const _VXL_VECTOR& target) {
    gl.Enable(GL_DEPTH_TEST);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    perspective(scene);
    gl.Scalef(SETUP_PROJECTION_SCALE, SETUP_PROJECTION_SCALE, SETUP_PROJECTION_SCALE);
    look_at(eye, target);
}

void set_visible(_VXL_SCENE& scene, std::string_view name, vxl_flag visible) {
    if (!scene.objects) return;
    for (int32_t i = 0; i < scene.object_count; ++i)
        if (scene.objects[i].name.view() == name) scene.objects[i].visible = visible;
}

} // namespace

void vxl_render_scene_scaled(const _VXL_SCENE& scene, float t) {
    if (!vxl_camera_check(scene)) return;
    const float k = vxl_engine().projection_scale;
    set_lens(scene);
    gl.Scalef(k, k, k);
    view_from_camera(scene, t);
    vxl_set_lights(scene, t);
    begin_passes();
    draw_passes(scene, t, [&](int32_t, const _VXL_OBJECT& obj) {
        set_material_modes(scene.materials[obj.material]);
    });
    end_passes();
}

void vxl_render_scene_with_camera(const _VXL_SCENE& scene, const _VXL_SCENE& camera_scene,
                                  float camera_t, float t) {
    if (!vxl_camera_check(camera_scene)) return;
    set_lens(camera_scene);
    view_from_camera(camera_scene, camera_t);
    const _VXL_VECTOR& s = vxl_engine().global_scale;
    gl.Scalef(s.x, s.y, s.z);
    vxl_set_lights(scene, t);
    begin_passes();
    draw_passes(scene, t, [&](int32_t, const _VXL_OBJECT& obj) {
        vxl_set_material_state(scene.materials[obj.material]);
    });
    end_passes();
}

void vxl_flare_probe(_VXL_SCENE& scene, float t) {
    if (!vxl_camera_check(scene)) return;
    const vxl_engine_state& eng = vxl_engine();
    set_lens(scene);
    gl.Scalef(eng.global_scale.x, eng.global_scale.y, eng.global_scale.z);
    view_from_camera(scene, t);

    // Everything the read-back colours depend on is set here rather than
    // taken over from the previous render: unlit flat colours, no fog, no
    // alpha test, the depth test with "less" and depth writes.
    gl.Disable(GL_BLEND);
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_TEXTURE_2D);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_FOG);
    gl.Disable(GL_ALPHA_TEST);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LESS);

    // Flares as points; they are not drawn as meshes from now on.
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _VXL_OBJECT& obj = scene.objects[i];
        if (obj.damaged || !is_flare(scene, obj)) continue;
        obj.visible = 0;
        gl.Enable(GL_POINT_SMOOTH);
        gl.PointSize(eng.flare_point_size);
        const _VXL_RGB& c = scene.materials[obj.material].ambient;
        gl.Color3f(c.r, c.g, c.b);
        const _VXL_VECTOR p = flare_point(scene, i, t);
        gl.Begin(GL_POINTS);
        gl.Vertex3f(p.x, p.y, p.z);
        gl.End();
    }

    // Everything else in black over them.
    for (int32_t i = 0; i < scene.object_count; ++i) {
        const _VXL_OBJECT& obj = scene.objects[i];
        if (obj.damaged || !obj.visible) continue;
        if (scene.materials[obj.material].flaresize == 0.0f)
            vxl_draw_object_silhouette(scene, i, t);
    }

    // What is left of each flare point.
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _VXL_OBJECT& obj = scene.objects[i];
        if (obj.damaged || !is_flare(scene, obj)) continue;
        const _VXL_VECTOR p = flare_point(scene, i, t);
        gl.RasterPos3f(p.x, p.y, p.z);
        GLint valid = 0;
        gl.GetIntegerv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
        _VXL_RGB colour{0, 0, 0};
        if (valid) {
            float raster[4] = {};
            gl.GetFloatv(GL_CURRENT_RASTER_POSITION, raster);
            const GLint x = static_cast<GLint>(raster[0]);
            const GLint y = static_cast<GLint>(raster[1]);
            // Row by row, so the pack alignment never pads inside the block;
            // pixels outside the window are not written and stay black.
            float block[3][9] = {};
            for (int row = 0; row < 3; ++row)
                gl.ReadPixels(x - 1, y - 1 + row, 3, 1, GL_RGB, GL_FLOAT, block[row]);
            for (const auto& row : block)
                for (int k = 0; k < 9; k += 3) {
                    colour.r = std::max(colour.r, row[k]);
                    colour.g = std::max(colour.g, row[k + 1]);
                    colour.b = std::max(colour.b, row[k + 2]);
                }
        }
        obj.flare_color = colour;
    }

    gl.Disable(GL_ALPHA_TEST);
    gl.DepthMask(GL_TRUE);
}

void vxl_flare_sprites(const _VXL_SCENE& scene, float t) {
    gl.Enable(GL_TEXTURE_2D);
    gl.DepthMask(GL_FALSE);

    const vxl_engine_state& eng = vxl_engine();
    _VXL_VECTOR r, u;
    if (vxl_particles_basis(eng.camera_eye, eng.camera_target, r, u)) {
        for (int32_t i = 0; i < scene.object_count; ++i) {
            const _VXL_OBJECT& obj = scene.objects[i];
            if (obj.damaged || !is_flare(scene, obj)) continue;
            const _VXL_MATERIAL& mat = scene.materials[obj.material];
            gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(mat.texture_id));
            const _VXL_VECTOR p = flare_point(scene, i, t);
            const float q = mat.flaresize;
            gl.Disable(GL_CULL_FACE);
            gl.Disable(GL_DEPTH_TEST);
            gl.Disable(GL_LIGHTING);
            gl.Enable(GL_BLEND);
            gl.BlendFunc(GL_ONE, GL_ONE);
            gl.Color3f(obj.flare_color.r, obj.flare_color.g, obj.flare_color.b);
            // Corners on the right and up axes, the texture turned by 45
            // degrees.
            gl.Begin(GL_TRIANGLE_STRIP);
            gl.TexCoord2f(0, 0);
            gl.Vertex3f(p.x - q * r.x, p.y - q * r.y, p.z - q * r.z);
            gl.TexCoord2f(1, 0);
            gl.Vertex3f(p.x - q * u.x, p.y - q * u.y, p.z - q * u.z);
            gl.TexCoord2f(0, 1);
            gl.Vertex3f(p.x + q * u.x, p.y + q * u.y, p.z + q * u.z);
            gl.TexCoord2f(1, 1);
            gl.Vertex3f(p.x + q * r.x, p.y + q * r.y, p.z + q * r.z);
            gl.End();
        }
    }

    gl.DepthMask(GL_TRUE);
}

void vxl_draw_object_silhouette(const _VXL_SCENE& scene, int32_t index, float t) {
    if (!drawable(scene, index)) return;
    const _VXL_OBJECT& obj = scene.objects[index];

    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    const _VXL_VECTOR d = displacement(scene, index, t);
    gl.Translatef(d.x, d.y, d.z);

    if (obj.backfacecull) {
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(GL_BACK);
    } else {
        gl.Disable(GL_CULL_FACE);
    }
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_TEXTURE_2D);
    gl.DisableClientState(GL_NORMAL_ARRAY);
    gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.DisableClientState(GL_COLOR_ARRAY);

    // Geometry straight from the object's memory arrays.
    gl.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.VertexPointer(3, GL_FLOAT, 12, obj.vertices);
    gl.Color4f(0.0f, 0.0f, 0.0f, 1.0f);
    if (obj.rendermode == 1) {
        if (obj.strip_count > 0)
            gl.DrawElements(GL_TRIANGLE_STRIP, obj.strip_count, GL_UNSIGNED_SHORT,
                            obj.strip_indices);
    } else if (obj.face_count > 0) {
        gl.DrawElements(GL_TRIANGLES, obj.face_count * 3, GL_UNSIGNED_INT, obj.faces);
    }
    gl.DisableClientState(GL_VERTEX_ARRAY);

    gl.PopMatrix();
}

void vxl_draw_object_wire(const _VXL_SCENE& scene, int32_t index, float t, float grey) {
    gl.LineWidth(2.0f);
    gl.DepthFunc(GL_LESS);
    if (!drawable(scene, index)) return;
    const _VXL_OBJECT& obj = scene.objects[index];

    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    const _VXL_VECTOR d = displacement(scene, index, t);
    gl.Translatef(d.x, d.y, d.z);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_TEXTURE_2D);
    gl.Color4f(grey, grey, grey, 1.0f);

    gl.Begin(GL_LINES);
    for (int32_t f = 0; f < obj.face_count; ++f) {
        const _VXL_FACE& face = obj.faces[f];
        const int32_t corners[4] = {face.a, face.b, face.c, face.a};
        for (int k = 0; k < 3; ++k) {
            gl.Vertex3fv(&obj.vertices[corners[k]].x);
            gl.Vertex3fv(&obj.vertices[corners[k + 1]].x);
        }
    }
    gl.End();

    gl.PopMatrix();
}

int32_t vxl_pick_object(const _VXL_SCENE& scene, float t) {
    // The camera tracks are evaluated below, so a scene without them picks
    // nothing.
    if (!vxl_camera_check(scene)) return 0;
    const vxl_engine_state& eng = vxl_engine();

    GLint viewport[4] = {};
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    // Must outlive the return to render mode, which fills it.
    GLuint hits_buffer[PICK_BUFFER_SIZE] = {};
    gl.SelectBuffer(PICK_BUFFER_SIZE, hits_buffer);
    gl.RenderMode(GL_SELECT);
    gl.InitNames();
    gl.PushName(0);

    // A one-pixel pick region; pick_y counts from the top of the viewport.
    gl.Enable(GL_DEPTH_TEST);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    glu.PickMatrix(eng.pick_x, viewport[3] - 1 - eng.pick_y, 1.0, 1.0, viewport);
    perspective(scene);
    gl.Scalef(eng.projection_scale, eng.projection_scale, eng.projection_scale);
    view_from_camera(scene, t);

    for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
        gl.Disable(GL_LIGHT0 + i);
    gl.Disable(GL_BLEND);
    gl.DepthMask(GL_TRUE);

    draw_passes(scene, t, [&](int32_t i, const _VXL_OBJECT& obj) {
        set_material_modes(scene.materials[obj.material]);
        gl.DepthFunc(GL_LESS);
        gl.LoadName(static_cast<GLuint>(i + 1));
    });

    gl.Disable(GL_ALPHA_TEST);
    gl.DepthMask(GL_TRUE);
    const GLint hits = gl.RenderMode(GL_RENDER);

    // The nearest hit by minimum depth; the earlier one on a tie.
    int32_t picked = 0;
    GLuint nearest = 0;
    const int records = std::min<int>(hits, PICK_BUFFER_SIZE / PICK_RECORD_SIZE);
    for (int k = 0; k < records; ++k) {
        const GLuint* record = &hits_buffer[k * PICK_RECORD_SIZE];
        if (k == 0 || record[1] < nearest) {
            nearest = record[1];
            picked = static_cast<int32_t>(record[3]);
        }
    }
    return picked;
}

void vxl_camera_setup(const _VXL_SCENE& scene, float t) {
    if (!vxl_camera_check(scene, true)) return;
    _VXL_VECTOR eye, target;
    vxl_camera_at(scene, t, eye, target);
    camera_setup(scene, eye, target);
}

void vxl_camera_setup_explicit(const _VXL_SCENE& scene, const _VXL_VECTOR& eye,
                               const _VXL_VECTOR& target) {
    vxl_camera_check(scene, true); // logs only: the given camera needs no tracks
    camera_setup(scene, eye, target);
}

void vxl_render_mirrored(const _VXL_SCENE& scene, int32_t mirror, float t, float sx, float sy,
                         float sz) {
    if (!vxl_camera_check(scene, true)) return;
    vxl_camera_setup(scene, t);
    gl.Enable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.MatrixMode(GL_PROJECTION);
    gl.Scalef(sx, sy, sz);
    draw_all_but(scene, mirror, t);

    gl.MatrixMode(GL_PROJECTION);
    gl.Scalef(1.0f, 1.0f, -1.0f);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
    vxl_draw_object(scene, mirror, 0.0f);
    gl.Disable(GL_BLEND);

    draw_all_but(scene, mirror, t);
}

void vxl_show_objects(_VXL_SCENE& scene, std::string_view name) {
    set_visible(scene, name, 1);
}

void vxl_hide_objects(_VXL_SCENE& scene, std::string_view name) {
    set_visible(scene, name, 0);
}

int32_t vxl_find_object(const _VXL_SCENE& scene, std::string_view name) {
    if (!scene.objects) return VXL_NO_OBJECT;
    for (int32_t i = scene.object_count - 1; i >= 0; --i)
        if (scene.objects[i].name.view() == name) return i;
    return VXL_NO_OBJECT;
}

void vxl_set_global_offset(float x, float y, float z) {
    vxl_engine().global_offset = {x, y, z};
}

void vxl_clear_frame() {
    gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Clear(GL_STENCIL_BUFFER_BIT);
}
