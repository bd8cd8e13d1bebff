// Interface layers: sets of animated, textured 2D rectangles drawn in a
// 1024 x 768 screen space (origin bottom left; widened or heightened to
// the demo's shape, IfeSpace), loaded from .ife text files;
// and the loader of shader programs.
#pragma once

#include "runtime/runtime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Room that the records declare: layers per set, keys per layer, sets per
// project. Counts read from a file are checked against these.
constexpr int32_t IFE_MAX_LAYERS = 1001;
constexpr int32_t IFE_MAX_KEYS = 10001;
constexpr int32_t IFE_MAX_SETS = 101;
constexpr int IFE_RENDER_TARGET_SLOTS = 8;
constexpr int IFE_LINE_MAX = 255;

// A short string: a length byte and up to 255 characters in a fixed field.
struct ife_text {
    uint8_t length = 0;
    char text[255] = {};

    std::string_view view() const { return {text, length}; }
    // Keeps the first 255 characters of `s`.
    void assign(std::string_view s);
};

// One key: the layer's state at `time`, and how to move on to the next key.
struct ife_keys {
    int32_t time;
    float x, y;   // centre of the rectangle in screen units
    uint8_t kind; // 0 linear, 1 sine ease-out, 2 cosine ease-in
    float angle;  // degrees, counter-clockwise
    float width, height;
    float red, green, blue, alpha; // 0 to 255
};

struct ife_layer {
    ife_text name;   // texture file name or a special name
    ife_text extra1; // kept, unused
    ife_text extra2; // kept, unused
    uint32_t texture;
    int32_t key_count;
    uint8_t blend; // 0 to 4; other values keep the blend state as it is
    ife_keys* keys;
};

struct ife_interface {
    int32_t layer_count = 0;
    int32_t extra_value = 0; // the file's second number, unused
    ife_layer* layers = nullptr;
};

// Texture look-up of the loader. By default the texture manager (tex_load,
// tex_release); tools and fuzz targets may point it elsewhere.
struct IfeTextureHooks {
    uint32_t (*load)(std::string_view name, int32_t type);
    void (*release)(uint32_t gl_name);
};

// The layer space: the screen units from the left to the right edge of the
// picture and from its bottom to its top edge. On a 4:3 picture it is 0 to
// 1024 across and 0 to 768 up. On any other shape the 1024 x 768 box stays
// in the middle, as large as the picture's height (a wider picture) or
// width (a taller one) allows, and the space grows past it on both sides:
// a set authored for 4:3 is drawn centred with its proportions, the centre
// of the picture is (512, 384) on every shape, and a layer that fills a
// 16:9 picture is 1365.33 units wide (x from -170.67 to 1194.67).
struct IfeSpace {
    double left = 0, right = 1024, bottom = 0, top = 768;
};

// The subsystem's state.
struct IfeState {
    // The eight render targets (0-3 screen size, 4-7 256 x 256) that the
    // names "BUF0.JPG" to "BUF7.JPG" stand for (ife_use_render_targets).
    uint32_t render_target_slots[IFE_RENDER_TARGET_SLOTS] = {};
    IfeTextureHooks textures;
    IfeSpace space; // ife_use_aspect
};
extern IfeState ife;

// The layer space of a picture of the shape width : height (both above
// 0), for every set drawn from now on; handed down by the shell at start.
void ife_use_aspect(int32_t width, int32_t height);
// The layer space of that shape (see IfeSpace); 4:3 without two sides.
IfeSpace ife_space_for(int32_t width, int32_t height);

// The GL names of the render targets that "BUF0.JPG" to "BUF7.JPG" stand
// for in the sets loaded from now on; handed down by whoever made the
// targets before any set that shows them loads.
void ife_use_render_targets(const uint32_t (&targets)[IFE_RENDER_TARGET_SLOTS]);

// A layer set as its file states it, before any texture is resolved or
// block allocated: what the loader builds from and the tool prints.
struct IfeFile {
    struct Layer {
        std::string name, extra1, extra2; // at most 255 characters each
        int32_t key_count = 0;
        uint8_t blend = 0;
        std::vector<ife_keys> keys;
    };
    int32_t layer_count = 0;
    int32_t extra_value = 0;
    std::vector<Layer> layers;
};

// Reads a layer set's text (`file_name` only names it in errors). The text
// lines after a layer's name may be empty. False, with `set` empty and
// `error` filled, when the text ends before an expected line (error 100, no
// line named) or a count or blend line is not a whole number, a count is
// out of range, or a key line does not hold exactly eleven numbers that its
// fields hold (error 106, with the line, the column and what was found).
// No GL, no textures, no exit.
bool ife_read(std::string_view text, std::string_view file_name, IfeFile& set, LoadError* error);
// The same from a file (backslashes allowed); a file that is missing or not
// a regular file is error 2, one that cannot be read error 100.
bool ife_read_file(std::string_view file_name, IfeFile& set, LoadError* error);

// The code of a LoadError for a layer set or layer that cannot be written
// as the reader would read it back (no run-time error: nothing plays it).
constexpr int IFE_WRITE_REFUSED = 1;
// The text of `set`, which ife_read reads back as the same record: the two
// numbers, then per layer its name, its two free lines, key count, blend
// code and keys, floats written in the fewest digits that read back to
// them. False, `text` unchanged and `why` (may be null) saying what, when
// a layer cannot be written so: a name that is empty, starts with '#',
// starts or ends with a blank, holds a line break or is longer than 255
// bytes (the free lines alike, but they may be empty); a count that is
// not the number of layers or keys it counts, or out of range; a key
// number that is not finite.
bool ife_write(const IfeFile& set, std::string& text, std::string* why = nullptr);
// Adds `layer` as the last layer of the set text `text` (`file_name` names
// it in errors), changing nothing else: the layer count's digits become
// the new count, and the layer's lines, led by `comment` as '#' lines when
// it is not empty, go right after the last line the reader takes (so
// comments after the set stay after it); a text of CR LF line ends gets
// its new lines so too. False, `text` unchanged, with `error` as ife_read
// fills it when the text does not read, or code IFE_WRITE_REFUSED when it
// holds IFE_MAX_LAYERS layers already or the layer cannot be written (as
// ife_write).
bool ife_append_layer(std::string& text, std::string_view file_name, const IfeFile::Layer& layer,
                      std::string_view comment, LoadError* error);

// Loads a layer set from `file_name`; textures come from `texture_folder` +
// "/" + name; a texture the texture manager decodes for the set gets clamp
// wrapping, every other texture keeps its own. False with `error` filled as
// ife_read_file does, having built nothing and loaded no texture.
bool ife_load(ife_interface& set, std::string_view file_name, std::string_view texture_folder, LoadError* error);
// Loads `file_name` again into `set`, in place: the new set is built
// first (its textures taken, so a texture both versions show keeps its GL
// name), then the old one is freed and the record takes the new layers.
// False with `error` filled as ife_load does, `set` left as it was.
bool ife_reload(ife_interface& set, std::string_view file_name, std::string_view texture_folder, LoadError* error);
// Releases the layers' textures and blocks; layers := null, count := 0.
// A set with no layers is left as it is.
void ife_free(ife_interface& set);

// Interpolation from `from` to `to` at t (0 to 1); unknown kinds are linear.
float ife_interpolate(uint8_t kind, float from, float to, float t);
// Draws every layer at `time`. Leaves lighting, depth test, alpha test and
// culling off, matrix mode modelview with the caller's modelview matrix, the
// projection of the last layer, texture matrix identity, and blend state,
// texturing, binding and colour as the last layer set them.
void ife_draw(const ife_interface& set, float time);

// Builds a program from a vertex and a fragment source file (each under
// 65536 bytes). Compile and link failures are logged with the driver's
// message; a source that is too large is logged and nothing is built
// (handles 0). Both return true then. A source file that is missing (error
// 2) or cannot be read (error 100) gives false with `error` filled, handles
// 0 and no GL object made.
bool shader_program_load(std::string_view vertex_file, std::string_view fragment_file, uint32_t& vertex_shader,
                         uint32_t& fragment_shader, uint32_t& program, LoadError* error);

// The code of a LoadError for sources that were read but did not compile
// or link (no run-time error: a program that does not build is not one the
// run ends for).
constexpr int SHADER_BUILD_FAILED = 1;
// Builds a program as shader_program_load does, for a caller that keeps
// what it had when the new sources fail: true with `program` (and its two
// shader objects) only when both compile and the program links, else false
// with nothing left behind and `error` filled: a missing or unreadable
// source as shader_program_load, a source that does not compile or link
// SHADER_BUILD_FAILED naming that source, the line and column of the
// driver's first message where it gives them, and that message's first
// line as the detail; a source too large, or no shader objects at all,
// SHADER_BUILD_FAILED too.
bool shader_program_build(std::string_view vertex_file, std::string_view fragment_file, uint32_t& vertex_shader,
                          uint32_t& fragment_shader, uint32_t& program, LoadError* error);
