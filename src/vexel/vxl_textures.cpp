// The rest of a loaded scene's life: binding the textures its materials and
// particle emitters name (through the texture manager), giving them back,
// returning every memory block to the allocator it came from, the mesh text
// export, and the engine's capture and glow textures.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "texture/texture.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::string_view FRAMEBUFFER_TEXTURE = "$framebuffer$.jpg";
// These sizes serve both for the storage made at start and for each colour copy, so the two stay
// equal.
constexpr int32_t CAPTURE_WIDTH = 800, CAPTURE_HEIGHT = 600;
constexpr int32_t CAPTURE_DEPTH_SIZE = 512;
constexpr int ENVMAP_TEXTURE_TYPE = 3;
constexpr int PARTICLE_TEXTURE_TYPE = 3;

// The separator is always added, so the folder comes without a trailing slash: "data" and
// "wood.jpg" give "data/wood.jpg".
std::string texture_path(std::string_view folder, const vxl_string& name) {
    std::string path(folder);
    path += '/';
    path += name.view();
    return path;
}

// A block from the labelled allocator back to it (the pointer is cleared).
template <class T> void mem_free(T*& block) {
    // A T** does not convert to void**, so the pointer goes through a local void* and whatever the
    // allocator leaves there is written back to the caller's field.
    void* p = block;
    sys_mem_free(&p);
    block = static_cast<T*>(p);
}

// The neighbours array comes from the file (labelled allocator) or from
// preparation (heap), as the object records.
void free_neighbours(_VXL_OBJECT& o) {
    if (o.neighbours_computed)
        vxl_release(o.neighbours);
    else
        mem_free(o.neighbours);
}

// Text lines ending in CR LF, handed to the stream in blocks of 64 KB.
struct TextLines {
    // The stream is borrowed and never closed here. There is no flush on destruction, so a user
    // must end with flush() or lose the last partial block.
    std::FILE* f;
    std::string buffer;
    bool ok = true;

    explicit TextLines(std::FILE* out) : f(out) {}

    void line(const std::string& text) {
        buffer += text;
        buffer += "\r\n";
        if (buffer.size() >= (1u << 16)) flush();
    }
    bool flush() {
        // A failure sticks: once ok is false nothing more is written, yet the buffer is still
        // cleared, so it does not grow during a long export. Flushing an empty buffer counts as
        // success, since fwrite returns 0 and the size is 0.
        ok = ok && std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
        buffer.clear();
        return ok;
    }
};

std::string fixed4(float v) {
    char text[64];
    // The largest float has 39 digits before the point; with sign, point, four decimals and the
    // terminator that is 46 characters, so 64 hold any value.
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    return text;
}

} // namespace

// Must run after vxl_create_capture_textures, because a capture texture's id is copied into the
// material and a texture made later would not be picked up.
void vxl_load_textures(_VXL_SCENE& scene, std::string_view folder) {
    for (int32_t i = 0; i < scene.material_count && scene.materials; ++i) {
        _VXL_MATERIAL& m = scene.materials[i];
        if (m.textured) {
            // The name is compared exactly and without the folder. A match takes capture slot 0
            // instead of loading a file, and texture_bits keeps its value.
            if (m.texturename.view() == FRAMEBUFFER_TEXTURE) {
                m.texture_id = static_cast<int32_t>(vxl_engine().capture_textures[0]);
            } else {
                m.texture_id =
                    static_cast<int32_t>(tex_load(texture_path(folder, m.texturename), m.magtype));
                m.texture_bits =
                    static_cast<uint8_t>(tex_depth_of(static_cast<uint32_t>(m.texture_id)) & 0xff);
            }
        }
        // Independent of the base texture: a material can have either one, both or neither.
        if (m.envmap)
            m.envmap_texture_id = static_cast<int32_t>(
                tex_load(texture_path(folder, m.envmaptexture), ENVMAP_TEXTURE_TYPE));
    }
    for (int32_t i = 0; i < scene.object_count && scene.objects; ++i) {
        _VXL_PARTICLEDATA& p = scene.objects[i].particle;
        if (p.particleenabled && p.particletexture.length > 0)
            p.texture_id = static_cast<int32_t>(
                tex_load(texture_path(folder, p.particletexture), PARTICLE_TEXTURE_TYPE));
    }
}

// Tests the same flags as vxl_load_textures, so they must not change in between, or a texture is
// kept for good or one never loaded is released. The ids stay in the records, so a second call
// would release them again.
void vxl_release_textures(_VXL_SCENE& scene) {
    for (int32_t i = 0; i < scene.material_count && scene.materials; ++i) {
        const _VXL_MATERIAL& m = scene.materials[i];
        if (m.textured) tex_release(static_cast<uint32_t>(m.texture_id));
        if (m.envmap) tex_release(static_cast<uint32_t>(m.envmap_texture_id));
    }
    for (int32_t i = 0; i < scene.object_count && scene.objects; ++i) {
        const _VXL_PARTICLEDATA& p = scene.objects[i].particle;
        if (p.particleenabled && p.particletexture.length > 0)
            tex_release(static_cast<uint32_t>(p.texture_id));
    }
}

// Blocks held by records go first, and the material and object arrays that hold those records go
// last. The flags and key counts decide which optional arrays are freed, so they must still
// describe what was allocated. The counts are not reset, so afterwards a count does not show that
// its array exists.
void vxl_release_scene(_VXL_SCENE& scene) {
    for (_VXL_LIGHT& light : scene.lights)
        if (light.pos_key_count > 0) mem_free(light.pos_keys);
    for (int32_t i = 0; i < scene.object_count && scene.objects; ++i) {
        _VXL_OBJECT& o = scene.objects[i];
        mem_free(o.strip_indices);
        mem_free(o.vertices);
        mem_free(o.faces);
        mem_free(o.source_faces);
        vxl_release(o.face_centres);
        vxl_release(o.face_lit_back);
        vxl_release(o.silhouette_edges);
        free_neighbours(o);
        vxl_release(o.face_normals);
        if (o.has_colors) mem_free(o.vertex_colors);
        if (o.has_uvs) mem_free(o.uvs);
        if (o.has_normals) mem_free(o.normals);
        if (o.pos_key_count > 0) mem_free(o.pos_keys);
        if (o.rot_key_count > 0) mem_free(o.rot_keys);
        if (o.scale_key_count > 0) mem_free(o.scale_keys);
    }
    if (scene.camera_pos_count > 0) mem_free(scene.camera_pos_keys);
    if (scene.camera_target_count > 0) mem_free(scene.camera_target_keys);
    // Both camera tracks need keys before either tangent array is released.
    if (scene.camera_pos_count > 0 && scene.camera_target_count > 0) {
        vxl_release(scene.camera_pos_tangents);
        vxl_release(scene.camera_target_tangents);
    }
    mem_free(scene.materials);
    mem_free(scene.objects);
    vxl_release(scene.shadow_quads);
    vxl_release(scene.shadow_indices);
    vxl_release(scene.draw_order);
}

void vxl_unload_scene(_VXL_SCENE& scene) {
    // Texture ids and buffer names are read from the material and object records, so both are
    // given back before the scene is discarded.
    vxl_release_textures(scene);
    const auto drop = [](uint32_t& buffer) {
        // The entry point is tested because a context without buffer objects leaves it null.
        // Zeroing the name keeps a later call from deleting it twice.
        if (buffer != 0 && gl.DeleteBuffersARB) gl.DeleteBuffersARB(1, &buffer);
        buffer = 0;
    };
    for (int32_t i = 0; i < scene.object_count && scene.objects; ++i) {
        _VXL_OBJECT& o = scene.objects[i];
        drop(o.vertex_vbo);
        drop(o.index_vbo);
        drop(o.normal_vbo);
        drop(o.uv_vbo);
    }
    drop(scene.shadow_vbo);
    drop(scene.shadow_ibo);
    vxl_discard_scene(scene);
}

bool vxl_export_mesh_text(const _VXL_SCENE& scene, std::string_view base, LoadError* error) {
    const std::string name(base);
    const auto write_vertices = [&](std::FILE* f) {
        TextLines vertices{f};
        for (int32_t i = 0; i < scene.object_count && scene.objects; ++i) {
            const _VXL_OBJECT& o = scene.objects[i];
            vertices.line(o.name.str());
            vertices.line(" ");
            // Numbering restarts at 0 for each object, so a line reads "0 1.0000 2.5000 -3.0000".
            // An object without a vertex array still gets its two heading lines.
            for (int32_t v = 0; v < o.vertex_count && o.vertices; ++v)
                vertices.line(std::to_string(v) + " " + fixed4(o.vertices[v].x) + " " +
                              fixed4(o.vertices[v].y) + " " + fixed4(o.vertices[v].z));
        }
        return vertices.flush();
    };
    const auto write_faces = [&](std::FILE* f) {
        TextLines faces{f};
        for (int32_t i = 0; i < scene.object_count && scene.objects; ++i) {
            const _VXL_OBJECT& o = scene.objects[i];
            faces.line(o.name.str());
            faces.line(" ");
            for (int32_t k = 0; k < o.face_count && o.faces; ++k)
                faces.line(std::to_string(k) + " " + std::to_string(o.faces[k].a) + " " +
                           std::to_string(o.faces[k].b) + " " + std::to_string(o.faces[k].c));
        }
        return faces.flush();
    };
    // A base of "ship" gives "shipv" and "shipf". If the vertex file fails, the face file is not
    // attempted.
    return sys_write_file_with(name + "v", write_vertices, error) &&
           sys_write_file_with(name + "f", write_faces, error);
}

void vxl_create_capture_textures() {
    const size_t bytes = static_cast<size_t>(CAPTURE_WIDTH) * CAPTURE_HEIGHT * 4;
    void* block = sys_mem_get(bytes, " temporary texture data for framebuffer ");
    if (!block) return;
    // One zeroed block of 800 * 600 * 4 = 1,920,000 bytes fills every texture, so they read as
    // transparent black until the first capture. glTexImage2D copies its input, so the block can
    // be freed after the loop.
    std::memset(block, 0, bytes);
    for (uint32_t& name : vxl_engine().capture_textures) {
        GLuint n = 0;
        gl.GenTextures(1, &n);
        name = n;
        gl.BindTexture(GL_TEXTURE_2D, n);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The default minifying filter expects mipmaps; with only level 0 defined, the texture
        // would be incomplete without this line.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, CAPTURE_WIDTH, CAPTURE_HEIGHT, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, block);
    }
    sys_mem_free(&block);
}

void vxl_capture_color(int index) {
    if (index < 0 || index >= 8) return;
    gl.BindTexture(GL_TEXTURE_2D, vxl_engine().capture_textures[index]);
    // Copies from the lower left corner of the current read buffer and leaves the texture bound.
    // It redefines level 0, so a slot last used for depth becomes a colour texture again.
    gl.CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, CAPTURE_WIDTH, CAPTURE_HEIGHT, 0);
}

void vxl_capture_depth(int index) {
    if (index < 0 || index >= 8) return;
    gl.BindTexture(GL_TEXTURE_2D, vxl_engine().capture_textures[index]);
    // The depth format makes GL read the depth buffer. The slot's storage is replaced by a 512 by
    // 512 depth image, so a slot holds either colour or depth, whichever was captured last.
    gl.CopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, 0, CAPTURE_DEPTH_SIZE,
                      CAPTURE_DEPTH_SIZE, 0);
}

void vxl_create_glow_texture() {
    const int32_t size = vxl_engine().glow_size;
    // A glow size below 1 turns this and vxl_capture_glow into no-ops.
    if (size < 1) return;
    const size_t bytes = static_cast<size_t>(size) * static_cast<size_t>(size) * 4;
    void* block = sys_mem_get(bytes, " temporary texture data for glow ");
    if (!block) return;
    std::memset(block, 0, bytes);
    GLuint n = 0;
    gl.GenTextures(1, &n);
    vxl_engine().glow_texture = n;
    gl.BindTexture(GL_TEXTURE_2D, n);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, block);
    sys_mem_free(&block);
}

void vxl_capture_glow() {
    const int32_t size = vxl_engine().glow_size;
    if (size < 1) return;
    gl.BindTexture(GL_TEXTURE_2D, vxl_engine().glow_texture);
    // Level 0 is redefined at the current glow size, so a size changed since creation takes effect
    // here.
    gl.CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, size, size, 0);
}
