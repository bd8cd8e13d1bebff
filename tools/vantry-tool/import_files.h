// The files a model names beside itself (glTF buffers, OBJ material files,
// textures) are read from below the model's folder only: by what is
// opened, not by how the name reads. The folder is held open and every
// name is looked up from it by the kernel (openat2 with RESOLVE_BENEATH),
// so neither a ".." nor a symbolic link on the way, nor a folder swapped
// for a link meanwhile, leads out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a lookup resolves names: the kernel's lookup below the folder, or,
// where the system has none, the name resolved with realpath, checked to
// lie below the folder's own resolved path, opened without following a
// last link and checked again on the open file.
enum class ImportLookup { beneath, resolved };

// How an open of a file the model names ended.
enum class ImportOpenResult {
    opened,  // the descriptor is open
    missing, // no such file
    outside, // it lies outside the model's folder (`why` says how)
    output,  // it is the file the import writes
    failed,  // it cannot be read (`why`: the system's reason, or no regular file)
};

class ImportFolder {
  public:
    // Holds `path` (an absolute path) open. `output`: the file the import
    // writes; no file read may be it (empty: not checked). `lookup` is the
    // kernel's where it has it, unless a test asks for the other way.
    explicit ImportFolder(const std::string& path, const std::string& output = {},
                          ImportLookup lookup = ImportLookup::beneath);
    ~ImportFolder();
    ImportFolder(const ImportFolder&) = delete;
    ImportFolder& operator=(const ImportFolder&) = delete;

    // False when the folder could not be opened (every open then fails).
    bool is_open() const { return folder_fd >= 0; }
    // The way lookups go (the kernel's, or resolved where it has none).
    ImportLookup lookup() const { return way; }
    const std::string& path() const { return folder_path; }

    // Opens `name` for reading: a path relative to the folder, or one that
    // begins with the folder's path. Only a regular file is opened, without
    // blocking on a FIFO or acting on a device; `fd` gets the descriptor
    // (the caller closes it), `why` the reason when it is not opened.
    ImportOpenResult open(const std::string& name, int& fd, std::string& why) const;
    // Reads the whole file `name` (opened as open() does) into `bytes`.
    ImportOpenResult read(const std::string& name, std::string& bytes, std::string& why) const;
    // The size in bytes of the file `name` (opened as open() does).
    ImportOpenResult size_of(const std::string& name, uint64_t& size, std::string& why) const;
    // True once an open found the file the import writes: the model names
    // it as one of its own files.
    bool output_named() const { return output_asked; }

  private:
    int folder_fd = -1;
    std::string folder_path;   // as given
    std::string resolved_path; // realpath of the folder, for the resolved way
    ImportLookup way;
    bool has_output = false;
    uint64_t output_device = 0, output_inode = 0;
    mutable bool output_asked = false;

    int open_beneath(const std::string& relative, int& code) const;
    int open_resolved(const std::string& relative, int& code) const;
};

// True when `name`, a name a model holds for a file beside it, climbs out
// of the model's folder as it is written: an absolute path, a URI with a
// scheme (file://, http://) or ".." components that climb above it.
bool import_name_leaves_folder(const std::string& name);
