// Model import for vantry-tool: a model file read through Assimp becomes a
// scene record of the engine (objects with baked transforms, materials,
// textures, camera and lights), written with the engine's scene writer.
// The conversion is import_convert.cpp and the files import_local.h names;
// the command that runs it in a bounded child process is the tool's
// (import_command.h).
#pragma once

#include "import_3ds.h"
#include "import_bounds.h"
#include "import_files.h"
#include "tool_scene.h"
#include "vexel/vexel.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct aiScene;

struct ImportOptions {
    // "all", "none" or object names separated by commas.
    std::string casters = "all";
    // Folder the texture files are written to; empty: none are written
    // (materials still name them).
    std::string texture_folder;
    // The model's folder, held open: texture files are read only from
    // below it (null: none are read).
    const ImportFolder* folder = nullptr;
    // Key times are milliseconds of the model's animation times this factor.
    double time_scale = 1.0;
    // The animation clip that plays where clips animate the same nodes
    // (empty: the first of them).
    std::string clip;
    // A model without a light gets a key light.
    bool default_light = true;
    // Limits of the process the importer library runs in.
    ImportLimits limits;
};

// What an import made and what it left out.
struct ImportReport {
    int objects = 0;
    int casters = 0;
    int64_t faces = 0;
    int materials = 0;
    int textures = 0;
    int lights = 0;
    int turning = 0;                        // objects with rotation and scale keys
    int32_t animation_ms = -1;              // the last key's time; -1: nothing moves
    std::vector<std::string> clips;         // the animation clips played
    std::string camera;                     // where the scene camera came from
    std::map<std::string, int> dropped;     // what was left out, with counts
    std::vector<std::string> added;         // what the import added, one line each
    std::vector<std::string> notes;         // further remarks, one line each
    std::vector<std::string> texture_files; // file names written, in order
};

// What the import reads from the model file itself, beside the importer
// library: a 3DS file's cameras, the triangles a glTF file declares.
struct ImportSource {
    std::vector<Import3dsCamera> cameras_3ds;
    int64_t gltf_triangles = -1; // -1: no glTF
};

// What the import reads from the model file's bytes (`ImportSource`).
ImportSource import_read_source(const void* data, size_t size);

// Converts an Assimp scene (read with import_read_flags) into `out`. False,
// with `error` set, when nothing can be imported or a texture file cannot
// be written.
bool import_convert(const aiScene& model, const ImportOptions& options, ToolScene& out,
                    ImportReport& report, std::string& error, const ImportSource& source = {});

// Assimp post-processing flags every import reads a model with.
unsigned import_read_flags();

// Reads a model from memory (the format found from the bytes, or from
// `hint`, an extension without the dot) and converts it.
bool import_from_memory(const void* data, size_t size, const char* hint,
                        const ImportOptions& options, ToolScene& out, ImportReport& report,
                        std::string& error);

// The report as printed at the end of an import.
std::string import_report_text(const ImportReport& report);
