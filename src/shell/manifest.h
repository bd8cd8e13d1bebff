// The demo manifest: a hand-written text in a demo folder that names the
// music, the length of the run, the demo's shape, each part's project with
// its window on the timeline, and the sources of the two shader-pass
// programs.
//
//     # comments start with '#'
//     music   data/music.ogg
//     length  20000
//     aspect  16:9
//     part    data/intro.zep 0 8000 Intro
//     part    data/main.zep  8000 20000
//     shader  a shaders/glow.vert shaders/glow.frag
//
// One statement per line, words separated by blanks; a part's name is the
// rest of its line. Errors name the file, the line, the column and what was
// expected, in one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The manifest's file name inside a demo folder.
constexpr const char* MANIFEST_FILE_NAME = "demo.manifest";
// The most parts one manifest may hold.
constexpr int MANIFEST_PART_MAX = 256;
// The longest run and the latest time a manifest may name: one day.
constexpr uint32_t MANIFEST_TIME_MAX = 86400000;
// The default run's music file.
constexpr const char* MANIFEST_DEFAULT_MUSIC = "data/music.ogg";
// The largest number on either side of an aspect, and the most one side
// may be of the other (a shape from 1:4 to 4:1).
constexpr int32_t MANIFEST_ASPECT_TERM_MAX = 10000;
constexpr int32_t MANIFEST_ASPECT_RATIO_MAX = 4;

// A picture's shape, width : height. The engine's own is 4:3: the scene
// perspective, the layer space and the 1024 x 768 design units are made
// for it, and a demo folder may declare another (`aspect 16:9`).
struct DemoAspect {
    int32_t width = 4, height = 3;
    bool operator==(const DemoAspect&) const = default;
    // Whether a width x height picture has exactly this shape.
    bool fits(int64_t w, int64_t h) const { return w * height == h * width; }
};

// Where a word stands in the manifest (line and column from 1).
struct ManifestPlace {
    int line = 0;
    int column = 0;
};

struct ManifestPart {
    std::string project; // project file, relative to the demo folder
    ManifestPlace project_at;
    uint32_t start = 0; // window [start, end) in demo milliseconds
    uint32_t end = 0;
    std::string name; // optional label for tools and the debug display
};

// Vertex and fragment source of one shader-pass slot; empty when unnamed.
struct ManifestShader {
    std::string vertex, fragment;
    ManifestPlace vertex_at, fragment_at;
    bool named() const { return !vertex.empty(); }
};

struct DemoManifest {
    std::string file; // the name used in messages
    std::string music = MANIFEST_DEFAULT_MUSIC;
    ManifestPlace music_at;          // line 0 when the manifest names no music
    uint32_t length = 0;             // the end of the run in milliseconds
    DemoAspect aspect;               // the 'aspect' line, 4:3 without one
    ManifestPlace aspect_at;         // line 0 when the manifest has no 'aspect' line
    std::vector<ManifestPart> parts; // in time order, windows do not overlap
    ManifestShader shader_a, shader_b;
};

// Reads a shape word ("16:9": two whole numbers from 1 to
// MANIFEST_ASPECT_TERM_MAX, neither more than MANIFEST_ASPECT_RATIO_MAX
// times the other) into `out`; false with what was expected otherwise.
bool manifest_read_aspect(std::string_view text, DemoAspect& out, std::string& expected);
// Reads manifest text. On success `out` holds it (a missing length line
// gives the end of the last part). On failure returns false with one line
// "FILE:LINE:COLUMN: expected ..., found ..." in `error`.
bool manifest_parse(std::string_view text, std::string_view file_name, DemoManifest& out,
                    std::string& error);
// Reads and parses the manifest file at `path`, named `shown_name` (or
// `path` when empty) in messages.
bool manifest_load(const std::string& path, DemoManifest& out, std::string& error,
                   const std::string& shown_name = {});
// Checks that every file the manifest names (music, projects, shader
// sources) exists, resolved from the current folder as the loaders resolve
// them; the first missing one gives an error at its place. Music that does
// not exist is no error (the demo plays without it, as without a
// manifest); music that is there but no regular file, or cannot be opened,
// is one.
bool manifest_check_files(const DemoManifest& manifest, std::string& error);
