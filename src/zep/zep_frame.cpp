// The frame evaluator: every operator of a project runs once per key that
// is active at the project time, in file order, with that key's value. The
// composition of a demo part is nothing but this order and the key spans.
// Operators leave the GL state they set for the ones that follow.
//
// Each kind is one small function below, zep_eval_<kind>, named in the
// kinds table (zep_kinds.cpp) that the evaluator looks every operator up
// in; a code without a row does nothing.
//
// Indices read from the project file (scene, layer set, object and render
// target) are checked before use: an operator whose index is out of range
// is skipped, with one log line per operator.
#include "zep/zep.h"
#include "zep/zep_local.h"

#include "ife/ife.h"
#include "runtime/gl_api.h"
#include "runtime/gl_state.h"
#include "runtime/runtime.h"
#include "vexel/vexel.h"
#include "zep/rt.h"

#include <algorithm>
#include <cmath>

namespace {

struct BlurSets {
    const ife_interface* h = nullptr;
    const ife_interface* h1 = nullptr;
    const ife_interface* v = nullptr;
};
BlurSets blur;

// The evaluator's listener, if any (see ZepOperatorHook).
const ZepOperatorHook* hook = zep_operator_timing_from_env();

// The operator's parameter record of type P.
template <typename P> P params_of(const ZEP_Operator& op) {
    return zep_params<P>(op.params);
}

// Key values are any 32-bit numbers from the file, so a scaled size can lie
// outside the int range; it is clamped to it rather than converted blindly.
int32_t round_int(double x) {
    return static_cast<int32_t>(std::clamp(std::nearbyint(x), -2147483648.0, 2147483647.0));
}

// Logs once per operator that its index is out of range; false then.
bool in_range(ZEP_Operator& op, int64_t index, int64_t count, const char* what) {
    if (index >= 0 && index < count) return true;
    if (!op.range_logged) {
        op.range_logged = true;
        log_line("[zep] operator " + std::to_string(op.kind) + " \"" + op.label + "\": " + what + " " +
                 std::to_string(index) + " is not one of the " + std::to_string(count) + "; skipped");
    }
    return false;
}

void full_screen_quad() {
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(1, 1);
    gl.Vertex2f(1, 1);
    gl.TexCoord2f(0, 1);
    gl.Vertex2f(-1, 1);
    gl.TexCoord2f(0, 0);
    gl.Vertex2f(-1, -1);
    gl.TexCoord2f(1, 0);
    gl.Vertex2f(1, -1);
    gl.End();
}

// Program 0 (an empty slot) has no uniforms: looking one up or setting one
// on it is a GL error, so the uniforms are set only for a real program. The
// pass then draws the render target through the fixed-function pipeline.
void shader_pass(ZEP_Operator& op, uint32_t program, float s) {
    const uint8_t source = params_of<ZepShaderPassParams>(op).source;
    if (!in_range(op, source, RT_TARGET_COUNT, "render target")) return;
    const bool shaders = gl.UseProgramObjectARB != nullptr;
    const bool uniforms = shaders && program != 0;
    if (shaders) gl.UseProgramObjectARB(program);
    if (uniforms) gl.Uniform1fARB(gl.GetUniformLocationARB(program, "SIZE"), s);
    for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE2, GL_TEXTURE3}) {
        gl.ActiveTexture(unit);
        gl.Disable(GL_TEXTURE_2D);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    const GLint texture_uniform = uniforms ? gl.GetUniformLocationARB(program, "texture") : -1;
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[source]);
    if (uniforms) gl.Uniform1iARB(texture_uniform, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl_load_identity({GL_MODELVIEW, GL_PROJECTION});
    gl.Disable(GL_LIGHTING);
    gl.Color3f(1, 1, 1);
    full_screen_quad();
    if (shaders) gl.UseProgramObjectARB(0);
}

} // namespace

// The operator kinds, in the order of the kinds table.

void zep_eval_viewport(ZEP_Project&, ZEP_Operator& op, float v) {
    const float s = v / 1000.0f;
    const ZepRect r = params_of<ZepViewportParams>(op).rect;
    // The corner follows the screen size as the size does, so a letterbox
    // authored at 1024 x 768 stays centred at any size.
    gl.Viewport(round_int(r.x * rt.rt_scale_x), round_int(r.y * rt.rt_scale_y),
                round_int(s * r.w * rt.rt_scale_x), round_int(s * r.h * rt.rt_scale_y));
}

void zep_eval_rotate(ZEP_Project& project, ZEP_Operator& op, float v) {
    if (!in_range(op, op.target, project.scene_count, "scene")) return;
    _VXL_SCENE& scene = project.scenes[op.target];
    const ZepRotateParams p = params_of<ZepRotateParams>(op);
    if (p.axis > 2) return;
    auto set = [&](_VXL_OBJECT& o) {
        (p.axis == 0 ? o.rotation.x : p.axis == 1 ? o.rotation.y : o.rotation.z) = v;
    };
    if (p.all == 1) {
        for (int32_t i = 0; i < scene.object_count; ++i)
            set(scene.objects[i]);
    } else if (in_range(op, p.object, scene.object_count, "object")) {
        set(scene.objects[p.object]);
    }
}

void zep_eval_field_of_view(ZEP_Project& project, ZEP_Operator& op, float v) {
    if (in_range(op, op.target, project.scene_count, "scene"))
        project.scenes[op.target].camerafov =
            static_cast<float>(v * 3.14159265358979323846 / 180.0);
}

void zep_eval_clear(ZEP_Project&, ZEP_Operator& op, float v) {
    const float s = v / 1000.0f;
    const ZepClearParams p = params_of<ZepClearParams>(op);
    gl.ClearColor(p.rgb[0] / 255.0f * s, p.rgb[1] / 255.0f * s, p.rgb[2] / 255.0f * s, s);
    // Each buffer byte multiplies its bit: 0/1 flags select the buffers.
    gl.Clear(static_cast<GLbitfield>(p.colour * GL_COLOR_BUFFER_BIT +
                                     p.depth * GL_DEPTH_BUFFER_BIT + p.accum * GL_ACCUM_BUFFER_BIT +
                                     p.stencil * GL_STENCIL_BUFFER_BIT));
}

void zep_eval_scene(ZEP_Project& project, ZEP_Operator& op, float v) {
    if (!in_range(op, op.target, project.scene_count, "scene")) return;
    _VXL_SCENE& scene = project.scenes[op.target];
    const ZepSceneParams p = params_of<ZepSceneParams>(op);
    if (p.shadows != 1) {
        vxl_render_scene(scene, v);
    } else {
        vxl_render_shadowed(scene, v);
    }
    if (p.scattered == 1 && in_range(op, 2, scene.object_count, "emitter object")) {
        gl.MatrixMode(GL_TEXTURE);
        gl.LoadIdentity();
        gl.Disable(GL_LIGHTING);
        for (int i = 0; i < 2; ++i) {
            _VXL_VECTOR& pivot = scene.objects[2].pivot;
            pivot.x = (static_cast<float>(sys_random(20000)) / 10000.0f - 1.0f) * 40.0f;
            pivot.y = (static_cast<float>(sys_random(20000)) / 10000.0f - 1.0f) * 45.0f;
            pivot.z = static_cast<float>(sys_random(20000)) / 10000.0f * 50.0f;
            vxl_particles_run(scene, v);
        }
    }
    if (p.particles == 1) {
        gl.MatrixMode(GL_TEXTURE);
        gl.LoadIdentity();
        gl.Disable(GL_LIGHTING);
        vxl_particles_run(scene, v);
    }
}

void zep_eval_layers(ZEP_Project& project, ZEP_Operator& op, float v) {
    if (in_range(op, op.target, project.interface_count, "layer set"))
        ife_draw(project.interfaces[op.target], v);
}

void zep_eval_noise(ZEP_Project&, ZEP_Operator&, float v) {
    rt_noise_overlay(v);
}

void zep_eval_target_quad(ZEP_Project&, ZEP_Operator& op, float v) {
    const float s = v / 1000.0f;
    const ZepTargetQuadParams p = params_of<ZepTargetQuadParams>(op);
    if (!in_range(op, p.source, RT_TARGET_COUNT, "render target")) return;
    gl.Enable(GL_TEXTURE_2D);
    gl.Color3f(p.tint[0] / 255.0f * s, p.tint[1] / 255.0f * s, p.tint[2] / 255.0f * s);
    // The quad's blend word in the shared blend-code table; any other value
    // leaves the blend state as it is.
    static constexpr uint8_t quad_blend[] = {GL_BLEND_CODE_OFF, GL_BLEND_CODE_ADD, GL_BLEND_CODE_COLOUR};
    static_assert(ZEP_BLEND_OFF == 0 && ZEP_BLEND_ADD == 1 && ZEP_BLEND_SRC_COLOUR == 2);
    gl_set_blend(p.blend < sizeof(quad_blend) ? quad_blend[p.blend] : GL_BLEND_CODE_KEEP);
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[p.source]);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_DEPTH_TEST);
    gl_load_identity({GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE});
    gl.Disable(GL_LIGHTING);
    full_screen_quad();
}

void zep_eval_shader_a(ZEP_Project&, ZEP_Operator& op, float v) {
    shader_pass(op, rt.shader_program_a, v / 1000.0f);
}

void zep_eval_shader_b(ZEP_Project&, ZEP_Operator& op, float v) {
    shader_pass(op, rt.shader_program_b, v / 1000.0f);
}

void zep_eval_layer_blur(ZEP_Project&, ZEP_Operator& op, float v) {
    if (!blur.h || !blur.h1 || !blur.v) return;
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ife_draw(params_of<ZepLayerBlurParams>(op).wide == 0 ? *blur.h : *blur.h1, v);
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[0]);
    gl.CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, round_int(rt.rt_scale_x * 1024.0),
                      round_int(rt.rt_scale_y * 768.0), 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ife_draw(*blur.v, v);
}

void zep_eval_grab(ZEP_Project&, ZEP_Operator& op, float v) {
    const float s = v / 1000.0f;
    const ZepGrabParams p = params_of<ZepGrabParams>(op);
    if (!in_range(op, p.into, RT_TARGET_COUNT, "render target")) return;
    // The rectangle is the viewport's: corner and size follow the screen.
    const int32_t x = round_int(p.rect.x * rt.rt_scale_x);
    const int32_t y = round_int(p.rect.y * rt.rt_scale_y);
    const int32_t w = round_int(s * p.rect.w * rt.rt_scale_x);
    const int32_t h = round_int(s * p.rect.h * rt.rt_scale_y);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, rt.render_targets[p.into]);
    gl.CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, x, y, w, h, 0);
}

void zep_eval_ring(ZEP_Project& project, ZEP_Operator& op, float v) {
    const float s = v / 1000.0f;
    if (!in_range(op, 1, project.interface_count, "layer set") ||
        !in_range(op, 0, project.interfaces[1].layer_count, "layer"))
        return;
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, project.interfaces[1].layers[0].texture);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_LIGHTING);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const double b = -0.15 - s;
    const double deg = 3.14159265358979323846 / 180.0;
    gl.Begin(GL_QUADS);
    for (int i = 0; i <= 180; ++i) {
        const float c = static_cast<float>(std::sin(i * deg));
        gl.Color3f(c, c, c);
        const double a0 = 2.0 * i * deg, a1 = 2.0 * (i + 1) * deg;
        const float u0 = static_cast<float>(1.0 - (b + 0.002 * i));
        const float u1 = static_cast<float>(1.0 - (b + 0.002 * (i + 1)));
        gl.TexCoord2f(u0, 1);
        gl.Vertex3f(static_cast<float>(90 * std::sin(a0)), static_cast<float>(90 * std::cos(a0)), -10);
        gl.TexCoord2f(u1, 1);
        gl.Vertex3f(static_cast<float>(90 * std::sin(a1)), static_cast<float>(90 * std::cos(a1)), -10);
        gl.TexCoord2f(u1, 0);
        gl.Vertex3f(static_cast<float>(60 * std::sin(a1)), static_cast<float>(60 * std::cos(a1)), -10);
        gl.TexCoord2f(u0, 0);
        gl.Vertex3f(static_cast<float>(60 * std::sin(a0)), static_cast<float>(60 * std::cos(a0)), -10);
    }
    gl.End();
}

namespace {

void run_operator(ZEP_Project& project, ZEP_Operator& op, float v) {
    const GlScopeLabel scope("operator", op.label.c_str(), op.kind);
    if (const ZepKind* kind = zep_kind(op.kind)) kind->evaluate(project, op, v);
}

} // namespace

void zep_use_blur_sets(const ife_interface* h, const ife_interface* h1, const ife_interface* v) {
    blur = BlurSets{h, h1, v};
}

void zep_set_operator_hook(const ZepOperatorHook* h) {
    hook = h;
}

void zep_render_frame(ZEP_Project& project, float project_time) {
    if (project.operator_count < 1) return;
    const GlScopeLabel scope("project", project.name.c_str());
    for (int32_t i = 0; i < project.operator_count; ++i) {
        ZEP_Operator& op = project.operators[i];
        for (int32_t j = 0; j < op.key_count; ++j) {
            const ZEP_Key& k = op.keys[j];
            if (!zep_key_active(k, project_time)) continue;
            const float v = zep_key_value(k.curve, k.start, k.end, k.from_value, k.mid_value, k.to_value, project_time);
            if (hook) [[unlikely]] {
                hook->before(op);
                run_operator(project, op, v);
                hook->after(op);
            } else {
                run_operator(project, op, v);
            }
        }
    }
    if (hook) [[unlikely]] hook->frame_end(project);
}
