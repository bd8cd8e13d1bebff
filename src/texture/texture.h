// The texture manager: image file names become OpenGL texture names,
// decoded once per name and filter type through the texture loader module
// and shared by reference count. All calls need the GL context current.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int TEX_TABLE_SIZE = 1001;

struct txBitmap;
struct LoadError;

// Filter types: 0 nearest, 1 linear (base level only), 2 nearest with
// mipmaps, 3 trilinear with mipmaps.
struct txNode {
    std::string name = "empty"; // as requested, at most 255 characters
    int32_t gl_ref = 0;
    bool uploaded = false;
    bool free = true;
    int32_t type = 3;
    int32_t reqs = 0;
    int32_t depth = 0;
};

// What the run chooses for its renderer, handed down by the shell once the
// context is probed and before any texture loads. gl_ext says what GL can
// take; these say what the run wants of it.
struct TexSettings {
    // DXT images are decoded to plain pixels when they load, even where GL
    // takes them compressed (a software renderer decodes compressed texels
    // on every read instead).
    bool decode_dxt_at_load = false;
};
// Sets the settings for every later load and reload (tex_reset keeps them).
void tex_configure(const TexSettings& settings);
// The settings in use (the defaults above until tex_configure).
const TexSettings& tex_settings_in_use();

// Every entry back to its reset values; GL textures are not deleted.
void tex_reset();
// The GL texture of `name` with filter `type`: shared when already loaded,
// else decoded and uploaded. 0 when the file cannot be decoded or the table
// is full (one log line each), and for a name with a ".." component, which
// would load from outside the folder it names (logged as a file that does
// not decode).
uint32_t tex_load(std::string_view name, int32_t type);
// Fills the bound GL_TEXTURE_2D from a decoded image: compressed or
// multi-level images with all their stored levels (GL_TEXTURE_MAX_LEVEL set
// to the last), a single level as the base level only or with GLU mipmaps.
void tex_upload(const txBitmap* image, bool base_level_only);
// References held on the loaded texture with this GL name; 0 when the
// table has no such texture.
int32_t tex_references(uint32_t gl_name);
// Bits per pixel of the loaded texture with this GL name; 0 when unknown.
int32_t tex_depth_of(uint32_t gl_name);
// One reference less; the texture is deleted when none is left.
void tex_release(uint32_t gl_name);
void tex_delete_all();
// Decodes every loaded entry's file again into the GL name it already has,
// so whoever holds the name sees the new pixels; an entry whose file no
// longer decodes keeps its texture (one log line).
void tex_reload_all();
// Decodes the file of every loaded entry named `name` (each filter type
// loaded from it) again into the GL name the entry has, so whoever holds
// the name sees the new pixels. Names compare with '\\' read as '/' and
// without regard to case, as the loader resolves them. False with `error`
// (code 2 for a file that is missing, 100 for one that does not decode,
// naming the file) when the file cannot be decoded: every entry then keeps
// its texture. `reloaded` (may be null) gets the number of entries filled.
bool tex_reload_file(std::string_view name, LoadError* error, int* reloaded = nullptr);
// True when a loaded entry has this name (compared as tex_reload_file does).
bool tex_is_loaded(std::string_view name);
// Writes the table as text, replacing an earlier file only once written
// whole. False, without a message, with `error` filled when the file cannot
// be created (run-time error 2) or written (101).
bool tex_write_listing(std::string_view file_name, LoadError* error = nullptr);
// Writes an RGBA image (`width` x `height`, top row first, alpha not
// premultiplied) as an 8-bit RGBA PNG file, which loads as a texture with
// alpha; an earlier file is replaced only once the new one is written
// whole (sys_write_file_with). False with `error` filled as that writer
// fills it.
bool tex_write_png(const std::string& path, int32_t width, int32_t height, const uint8_t* rgba,
                   LoadError* error = nullptr);
// Read access to an entry (tests and tools).
const txNode& tex_entry(int index);
