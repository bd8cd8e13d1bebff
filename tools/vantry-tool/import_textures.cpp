// Model import's textures: finding the picture a material names (embedded
// in the model, a `data:` URI, or a file below the model's folder), reading
// it, and writing it into the texture folder, copied where the engine's
// texture loader reads its format and converted to PNG where it does not.
// Nothing is written until every texture is read (commit), so an import
// that fails on a texture writes none, and no file already in the folder
// with other bytes is replaced.
#include "import_local.h"

#include "runtime/runtime.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool engine_reads(const std::string& ext) {
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tga" || ext == ".bmp" ||
           ext == ".dds";
}

// True when the file holds exactly these bytes.
bool same_file(const fs::path& path, const void* data, size_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != size) return false;
    std::string bytes;
    return sys_read_file(path.string(), bytes, nullptr, size) && bytes.size() == size &&
           (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

} // namespace

// Writes the picture under a free name with the given stem and extension
// and returns the name (empty when it cannot be written). A name that
// another picture of this import or a different file in the texture folder
// has is not taken: the next "stem_N" is, so an import never replaces
// another model's texture. A file there with the same bytes is used as it
// is.
std::string ImportTextureWriter::store(std::string stem, const std::string& ext, const void* data,
                                       size_t size) {
    for (char& c : stem)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) c = '_';
    if (stem.empty()) stem = "texture";
    if (stem.size() > 200) stem.resize(200);
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? stem + ext : stem + "_" + std::to_string(n) + ext;
        if (used.count(import_lower(name))) continue;
        if (!options.texture_folder.empty()) {
            const fs::path path = fs::path(options.texture_folder) / name;
            std::error_code ec;
            if (fs::exists(fs::symlink_status(path, ec))) {
                if (!same_file(path, data, size)) continue;
                used.insert(import_lower(name));
                return name;
            }
        }
        used.insert(import_lower(name));
        return write_bytes(name, data, size) ? name : std::string{};
    }
}

// Pictures are written once every texture is read (commit), so an import
// that fails on a texture writes none.
bool ImportTextureWriter::write_bytes(const std::string& name, const void* data, size_t size) {
    if (options.texture_folder.empty()) return true;
    pending.push_back({name, std::string(static_cast<const char*>(data), size)});
    return true;
}

// Writes the pictures taken so far, each with the runtime's writer (a new
// file gets the mode every written file gets, whatever the source file's
// was).
bool ImportTextureWriter::commit() {
    if (pending.empty()) return true;
    std::error_code ec;
    fs::create_directories(options.texture_folder, ec);
    for (const auto& [name, bytes] : pending) {
        const std::string path = (fs::path(options.texture_folder) / name).string();
        if (!sys_write_file(path, bytes.data(), bytes.size(), nullptr)) {
            error = "cannot write the texture " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    pending.clear();
    return true;
}

std::string ImportTextureWriter::store_png(const std::string& stem, int w, int h, int comp,
                                           const unsigned char* pixels) {
    std::vector<unsigned char> png;
    const auto sink = [](void* ctx, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(ctx);
        const auto* p = static_cast<const unsigned char*>(data);
        out->insert(out->end(), p, p + size);
    };
    if (!stbi_write_png_to_func(sink, &png, w, h, comp, pixels, w * comp)) return {};
    return store(stem, ".png", png.data(), png.size());
}

// Encoded picture bytes: kept when the loader reads the format, else
// converted. Returns the file name, or empty when the picture does not
// decode (then `error` stays empty) or cannot be written.
std::string ImportTextureWriter::from_encoded(const std::string& stem, std::string ext,
                                              const unsigned char* data, size_t size) {
    ext = import_lower(ext);
    if (ext == ".jpeg") ext = ".jpg";
    if (engine_reads(ext)) return store(stem, ext, data, size);
    if (size > static_cast<size_t>(INT32_MAX)) return {};
    int w = 0, h = 0, comp = 0;
    unsigned char* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 0);
    if (!pixels) return {};
    std::string name;
    if (comp == 1 || comp == 2) {
        // Grey pictures become RGB(A) so the loader's output matches.
        const int out_comp = comp + 2;
        std::vector<unsigned char> rgb(size_t(w) * h * out_comp);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            for (int c = 0; c < 3; ++c)
                rgb[i * out_comp + c] = pixels[i * comp];
            if (comp == 2) rgb[i * out_comp + 3] = pixels[i * comp + 1];
        }
        name = store_png(stem, w, h, out_comp, rgb.data());
    } else {
        name = store_png(stem, w, h, comp, pixels);
    }
    stbi_image_free(pixels);
    return name;
}

// A picture the model holds: encoded bytes, or raw texels written as PNG.
std::string ImportTextureWriter::from_embedded(const aiTexture& tex) {
    std::string stem = fs::path(tex.mFilename.C_Str()).stem().string();
    if (stem.empty()) stem = "embedded";
    if (tex.mHeight == 0) {
        std::string hint(tex.achFormatHint, strnlen(tex.achFormatHint, 9));
        return from_encoded(stem, "." + hint, reinterpret_cast<const unsigned char*>(tex.pcData),
                            tex.mWidth);
    }
    if (tex.mWidth > 16384 || tex.mHeight > 16384) return {};
    std::vector<unsigned char> rgba(size_t(tex.mWidth) * tex.mHeight * 4);
    for (size_t i = 0; i < size_t(tex.mWidth) * tex.mHeight; ++i) {
        const aiTexel& t = tex.pcData[i];
        rgba[4 * i] = t.r;
        rgba[4 * i + 1] = t.g;
        rgba[4 * i + 2] = t.b;
        rgba[4 * i + 3] = t.a;
    }
    return store_png(stem, int(tex.mWidth), int(tex.mHeight), 4, rgba.data());
}

// A picture in a `data:` URI, its format from the media type.
std::string ImportTextureWriter::from_data_uri(const std::string& path) {
    std::string bytes, media;
    if (!import_decode_data_uri(path, bytes, media)) return {};
    const std::string ext = media == "image/jpeg"           ? ".jpg"
                            : media.rfind("image/", 0) == 0 ? "." + media.substr(6)
                                                            : ".png";
    return from_encoded("embedded", ext, reinterpret_cast<const unsigned char*>(bytes.data()),
                        bytes.size());
}

// A picture file beside the model. Only files below the model's folder are
// read, as the kernel resolves the name from the folder: a model names no
// file elsewhere on the system, by ".." or through a link. A file that is
// not read is reported here (`reported`).
std::string ImportTextureWriter::from_file(const std::string& path, bool& reported) {
    std::string rel = path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (rel.rfind("file://", 0) == 0) rel = rel.substr(7);
    std::string bytes, why;
    const ImportOpenResult read =
        options.folder ? options.folder->read(rel, bytes, why) : ImportOpenResult::outside;
    if (read == ImportOpenResult::output) {
        error = "the texture " + sys_escape(path) + " is the scene file the import writes";
        return {};
    }
    if (read != ImportOpenResult::opened) {
        const auto [what, note] =
            read == ImportOpenResult::outside
                ? std::pair{"texture paths outside the model's folder",
                            "texture outside the model's folder: "}
            : read == ImportOpenResult::missing
                ? std::pair{"texture files not found", "texture not found: "}
                : std::pair{"texture files that cannot be read", "texture not read: "};
        report.dropped[what] += 1;
        report.notes.push_back(note + sys_escape(path) + (why.empty() ? "" : " (" + why + ")"));
        reported = true;
        return {};
    }
    const fs::path file(rel);
    return from_encoded(file.stem().string(), file.extension().string(),
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string ImportTextureWriter::texture(const std::string& path) {
    const auto it = done.find(path);
    if (it != done.end()) return it->second;
    std::string name;
    bool reported = false;
    if (const aiTexture* tex = model.GetEmbeddedTexture(path.c_str()))
        name = from_embedded(*tex);
    else if (path.rfind("data:", 0) == 0)
        name = from_data_uri(path);
    else
        name = from_file(path, reported);
    if (!error.empty()) return {};
    if (reported) {
        done[path] = {};
        return {};
    }
    if (name.empty()) {
        report.dropped["textures that do not decode"] += 1;
        report.notes.push_back("texture does not decode: " + path);
    }
    if (!name.empty()) report.texture_files.push_back(name);
    done[path] = name;
    return name;
}
