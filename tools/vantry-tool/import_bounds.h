// Bounds of model import: what a model file may declare before the importer
// library reads it, and the limits of the process that runs the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ImportFolder;

// The deepest node hierarchy an import takes (the importer library and the
// conversion walk the tree; a deeper one is refused before it is read).
constexpr int IMPORT_MAX_NODE_DEPTH = 1000;
// The deepest nesting of a glTF's JSON text the check reads.
constexpr int IMPORT_MAX_JSON_NESTING = 256;

// Limits of the process the importer library runs in (vantry-tool import).
struct ImportLimits {
    double seconds = 120;      // wall time
    uint64_t memory_mb = 4096; // memory beyond what the tool holds when it starts the import
};

// Checks what a model file declares against what it holds, before the
// importer library reads it: a binary glTF's chunk lengths against the file,
// a glTF's buffer lengths against their data (the binary chunk, a `data:`
// URI or a file beside the model), its buffer views and accessors against
// their buffers, its node hierarchy (one parent per node, no cycles, at most
// IMPORT_MAX_NODE_DEPTH levels) and the nesting of its JSON text; a PLY
// file's header end and its element counts against its size. `ext` is the model's extension in
// lower case without the dot, or the format hint. A glTF buffer's file
// must lie below the model's folder: one whose name leaves it (an absolute
// path, a URI with a scheme, ".." that climbs above it) is refused, and
// with `folder` (the model's folder held open; null: no file is looked at)
// one that leads out of it through a symbolic link, or that cannot be read.
// Empty when the file passes, else the reason.
std::string import_check_declared(const void* data, size_t size, const std::string& ext,
                                  const ImportFolder* folder);

// Decodes a `data:` URI's bytes (base64 or percent-encoded). False when it
// is no `data:` URI or does not decode; `media` gets the media type.
bool import_decode_data_uri(const std::string& uri, std::string& bytes, std::string& media);

// The triangles a glTF file's mesh primitives declare (a binary glTF's or a
// glTF's JSON text), whatever their indices hold; -1 when the bytes are no
// glTF JSON.
int64_t import_gltf_declared_triangles(const void* data, size_t size);
