// The texture manager: a fixed table of 1001 named, reference-counted GL
// textures over the texture loader module.
//
// An entry is free, then reserved while its file decodes, then in use
// (uploaded) while references remain. Look-ups scan the whole table and
// compare names byte for byte, so "Logo.jpg" and "logo.jpg" are different
// textures, as are one file's textures of two filter types.
//
// When the loader cannot decode a file, the reserved entry is freed again
// and tex_load returns 0 (the "no texture" name, which binds GL's default
// texture); a full table is logged and also gives 0. tex_reload_all decodes
// every entry again into the GL name it already has, and keeps an entry's
// current pixels when its file no longer decodes.
#include "texture/texture.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr size_t TEX_NAME_MAX = 255;

struct TexState {
    std::array<txNode, TEX_TABLE_SIZE> texture_table;
    TexSettings settings;
};
TexState tex;

// Tells the loader which DXT formats go to GL as they are: those GL takes,
// unless the settings want every image decoded.
void tell_loader_formats() {
    const bool compressed = !tex.settings.decode_dxt_at_load;
    tl_options(TX_OPT_DXT1, compressed && gl_ext.dxt1 ? 1 : 0);
    tl_options(TX_OPT_DXT3, compressed && gl_ext.dxt3 ? 1 : 0);
    tl_options(TX_OPT_DXT5, compressed && gl_ext.dxt5 ? 1 : 0);
}

// Sets the filters of `type` on the bound texture. False for a type
// outside 0..3 (nothing set, nothing to upload); *base_only tells whether
// the type wants mipmaps.
bool set_filters(int32_t type, bool* base_only) {
    static constexpr GLint filters[4][2] = {{GL_NEAREST, GL_NEAREST},
                                            {GL_LINEAR, GL_LINEAR},
                                            {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST},
                                            {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR}};
    if (type < 0 || type > 3) return false;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filters[type][0]);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filters[type][1]);
    *base_only = type < 2;
    return true;
}

// Binds the entry's GL name and fills it from the image with the filters
// of its type.
void fill_texture(txNode& e, const txBitmap* image) {
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(e.gl_ref));
    e.depth = image->depth;
    bool base_only = true;
    if (set_filters(e.type, &base_only)) tex_upload(image, base_only);
    e.uploaded = true;
}

// New GL name for the entry, bound, filtered and filled from the image.
void create_texture(txNode& e, const txBitmap* image) {
    GLuint name = 0;
    gl.GenTextures(1, &name);
    e.gl_ref = static_cast<int32_t>(name);
    fill_texture(e, image);
}

void free_image(txBitmap* image) {
    if (tl.txFree) tl.txFree(&image);
}

// Runs once when the program starts: the table begins reset.
const bool table_reset_at_start = (tex_reset(), true);

} // namespace

void tex_configure(const TexSettings& settings) {
    tex.settings = settings;
}

const TexSettings& tex_settings_in_use() {
    return tex.settings;
}

void tex_reset() {
    for (txNode& e : tex.texture_table) {
        e.name = "empty";
        e.gl_ref = 0;
        e.uploaded = false;
        e.free = true;
        e.type = 3;
        e.reqs = 0; // depth keeps its value
    }
}

void tex_upload(const txBitmap* image, bool base_level_only) {
    // The loader pads rows to 4 bytes, GL's default unpack alignment; make
    // sure it is in effect whatever else changed it.
    GLint alignment = 4;
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const int32_t levels = std::min(image->levels, TX_MAX_LEVELS);
    if (image->kind == TX_KIND_COMPRESSED || levels > 1) {
        const GLenum pixel_format = image->format ? GL_RGBA : GL_RGB;
        gl.TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 0);
        int32_t w = image->width, h = image->height;
        for (int32_t level = 0; level < levels; ++level) {
            w = std::max(w, 1);
            h = std::max(h, 1);
            if (image->kind == TX_KIND_COMPRESSED) {
                if (gl.CompressedTexImage2DARB)
                    gl.CompressedTexImage2DARB(GL_TEXTURE_2D, level,
                                               static_cast<GLenum>(image->format), w, h, 0,
                                               image->level_sizes[level], image->level_data[level]);
            } else {
                gl.TexImage2D(GL_TEXTURE_2D, level, image->depth / 8, w, h, 0, pixel_format,
                              GL_UNSIGNED_BYTE, image->level_data[level]);
            }
            w /= 2;
            h /= 2;
        }
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    } else {
        const GLenum pixel_format = image->format ? GL_RGBA : GL_RGB;
        if (base_level_only)
            gl.TexImage2D(GL_TEXTURE_2D, 0, image->depth / 8, image->width, image->height, 0,
                          pixel_format, GL_UNSIGNED_BYTE, image->level_data[0]);
        else
            glu.Build2DMipmaps(GL_TEXTURE_2D, image->depth / 8, image->width, image->height,
                               pixel_format, GL_UNSIGNED_BYTE, image->level_data[0]);
    }
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

namespace {

// The line that follows the loader's error: which file, and whether it is
// missing (with where it was looked for), unreadable (a FIFO in its place,
// no permission: the reason) or there but not a picture. The
// run goes on; what used the texture is drawn without it.
void log_why_not_loaded(const std::string& name) {
    const std::string shown = sys_shown_path(name);
    const std::string resolved = sys_resolve_path(name);
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0) {
        log_line("[tex] " + shown + " not found (looked for as " +
                 sys_shown_absolute_path(resolved) +
                 "): drawn without its texture, the run goes on");
        return;
    }
    // There, but perhaps no regular file or not readable: the reason then.
    LoadError why;
    if (std::FILE* f = sys_open_read(resolved, &why)) {
        std::fclose(f);
    } else if (!why.detail.empty()) {
        log_line("[tex] " + shown + " cannot be read (" + why.detail +
                 "): drawn without its texture, the run goes on");
        return;
    }
    log_line(
        "[tex] " + shown +
        " is not a picture the texture loader decodes: drawn without its texture, the run goes on");
}

} // namespace

uint32_t tex_load(std::string_view requested, int32_t type) {
    tell_loader_formats();
    const std::string_view name = requested.substr(0, TEX_NAME_MAX);
    if (sys_path_climbs(name)) {
        // Textures load from inside the demo's folders only.
        log_line("Error occoured ! Texture Loader Error. ( " + std::string(name) + " )");
        log_line("[tex] " + sys_shown_path(name) +
                 " is outside the demo folder (a '..' in its name): drawn without its texture");
        return 0;
    }

    uint32_t result = 0;
    for (txNode& e : tex.texture_table) {
        if (e.uploaded && !e.free && e.type == type && e.name == name) {
            ++e.reqs;
            result = static_cast<uint32_t>(e.gl_ref);
        }
    }
    if (result) return result;

    txNode* entry = nullptr;
    for (txNode& e : tex.texture_table) {
        if (e.free) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        log_line("Error occoured ! Texture table full. ( " + std::string(name) + " )");
        return 0;
    }
    entry->name = name;
    entry->free = false;
    entry->type = type;
    entry->reqs = 1;

    txBitmap* image = tl_load_file(entry->name);
    if (!image) {
        log_line("Error occoured ! Texture Loader Error. ( " + entry->name + " )");
        log_why_not_loaded(entry->name);
        entry->free = true;
        entry->reqs = 0;
        return 0;
    }
    create_texture(*entry, image);
    free_image(image);
    return static_cast<uint32_t>(entry->gl_ref);
}

int32_t tex_references(uint32_t gl_name) {
    for (const txNode& e : tex.texture_table)
        if (!e.free && e.uploaded && static_cast<uint32_t>(e.gl_ref) == gl_name) return e.reqs;
    return 0;
}

int32_t tex_depth_of(uint32_t gl_name) {
    int32_t depth = 0;
    for (const txNode& e : tex.texture_table)
        if (!e.free && e.uploaded && static_cast<uint32_t>(e.gl_ref) == gl_name) depth = e.depth;
    return depth;
}

void tex_release(uint32_t gl_name) {
    for (txNode& e : tex.texture_table) {
        if (e.free || !e.uploaded || static_cast<uint32_t>(e.gl_ref) != gl_name) continue;
        if (--e.reqs < 1) {
            const GLuint name = static_cast<GLuint>(e.gl_ref);
            gl.DeleteTextures(1, &name);
            e.free = true;
            e.uploaded = false;
        }
    }
}

void tex_delete_all() {
    for (const txNode& e : tex.texture_table) {
        if (e.free || !e.uploaded) continue;
        const GLuint name = static_cast<GLuint>(e.gl_ref);
        gl.DeleteTextures(1, &name);
    }
    tex_reset();
}

void tex_reload_all() {
    tell_loader_formats();
    for (txNode& e : tex.texture_table) {
        if (e.free || !e.uploaded) continue;
        txBitmap* image = tl_load_file(e.name);
        if (!image) {
            log_line("Error occoured ! Texture Loader Error. (NIL RETURN VALUE)");
            continue; // the entry keeps the texture it has
        }
        // The new pixels go into the name the entry already has: materials
        // and layers hold that name and show the new picture at once. The
        // level range starts over, as a new texture's would; the upload
        // narrows it again for stored levels.
        gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(e.gl_ref));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        fill_texture(e, image);
        free_image(image);
    }
}

bool tex_is_loaded(std::string_view name) {
    for (const txNode& e : tex.texture_table)
        if (!e.free && e.uploaded && sys_same_path(e.name, name)) return true;
    return false;
}

bool tex_reload_file(std::string_view name, LoadError* error, int* reloaded) {
    if (reloaded) *reloaded = 0;
    tell_loader_formats();
    txBitmap* image = nullptr;
    for (txNode& e : tex.texture_table) {
        if (e.free || !e.uploaded || !sys_same_path(e.name, name)) continue;
        if (!image) {
            image = tl_load_file(e.name);
            if (!image) {
                struct stat st;
                const bool missing = stat(sys_resolve_path(e.name).c_str(), &st) != 0;
                if (error)
                    *error = LoadError{
                        missing ? RUNTIME_ERROR_FILE_NOT_FOUND : RUNTIME_ERROR_READ_PAST_END,
                        std::string(name), 0, 0,
                        missing ? std::string() : "not an image the texture loader decodes"};
                log_line("Error occoured ! Texture Loader Error. ( " + e.name + " )");
                return false;
            }
        }
        // As tex_reload_all: the same name, the level range started over.
        gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(e.gl_ref));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        fill_texture(e, image);
        if (reloaded) ++*reloaded;
    }
    if (image) free_image(image);
    return true;
}

bool tex_write_listing(std::string_view file_name, LoadError* error) {
    std::string text = "quorvane texture management system\r\n \r\n";
    for (const txNode& e : tex.texture_table) {
        if (e.free) continue;
        text += e.name + " OpenGL ref.:" + std::to_string(e.gl_ref) +
                " uploaded:" + (e.uploaded ? "TRUE" : "FALSE") + " type:" + std::to_string(e.type) +
                " reqs.:" + std::to_string(e.reqs) + "\r\n";
    }
    return sys_write_file(std::string(file_name), text.data(), text.size(), error);
}

const txNode& tex_entry(int index) {
    return tex.texture_table.at(static_cast<size_t>(index));
}
