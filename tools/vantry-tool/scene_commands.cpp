// The scene commands of vantry-tool: config-write (the scene's
// configuration text), config-read (a configuration applied, the scene
// saved), export-mesh (vertices and faces as text) and textures (the
// texture manager's listing after loading the scene). The commands that
// bind textures open an offscreen GL context and the texture loader module
// beside the program, as the program does when it loads its projects.
#include "scene_commands.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "texture/texture.h"
#include "vexel/vexel.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An offscreen GL context with the texture loader and an empty texture
// table, as the program has them when it loads its projects. The runtime
// changes to the program's folder, so paths are made absolute first.
bool start_gl(char* program) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    static char* argv[] = {program, nullptr};
    if (LoadError error; !runtime_start(1, argv, &error)) {
        tool_fail(error.message());
        return false;
    }
    gl_bind_core();
    glu_bind();
    if (!win_create(64, 48, false)) {
        tool_fail("no offscreen OpenGL context");
        return false;
    }
    if (std::string error; !gl_probe_extensions(&error)) {
        tool_fail(error);
        return false;
    }
    tl_bind();
    if (!tl_loaded()) {
        tool_fail("the texture loader module (modules/TL.so) cannot be loaded");
        return false;
    }
    tex_reset();
    return true;
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

// The folder the program takes textures from when it runs from the tree
// that holds the scene: "textures" beside the scene's "data" folder.
std::string default_texture_folder(const std::string& scene_path) {
    const std::filesystem::path scene = std::filesystem::path(absolute(scene_path));
    return (scene.parent_path().parent_path() / "textures").string();
}

// Reads the scene on a new GL context (the runtime is started first, so the
// scene's blocks come from the allocator that gives them back), prepares it
// and binds its textures from `folder`. Missing texture files are logged by
// the texture manager. Paths must be absolute.
bool read_scene_with_textures(const std::string& path, const std::string& folder,
                              ToolSceneFile& file) {
    if (!start_gl(tool_program())) return false;
    if (!tool_read_scene(path, file)) return false;
    vxl_prepare_scene(file.scene);
    vxl_load_textures(file.scene, folder);
    return true;
}

std::string texture_folder_option(const std::vector<std::string>& options, const char* name,
                                  const std::string& scene_path) {
    const std::string folder = tool_option_value(options, name);
    return folder.empty() ? default_texture_folder(scene_path) : absolute(folder);
}

// The files the texture manager has loaded: inputs of the commands that
// bind a scene's textures.
std::vector<std::string> loaded_texture_files() {
    std::vector<std::string> files;
    for (int i = 0; i < TEX_TABLE_SIZE; ++i)
        if (!tex_entry(i).free) files.push_back(sys_resolve_path(tex_entry(i).name));
    return files;
}

int config_write_run(const std::vector<std::string>& args,
                     const std::vector<std::string>& options) {
    if (tool_output_refused("config-write", args[1], {args[0]})) return TOOL_EXIT_USAGE;
    const std::string scene = absolute(args[0]), out = absolute(args[1]);
    ToolSceneFile file;
    if (tool_has_option(options, "--textures")) {
        if (!read_scene_with_textures(scene, texture_folder_option(options, "--textures", scene),
                                      file))
            return TOOL_EXIT_FAILED;
        if (tool_output_refused("config-write", out, loaded_texture_files()))
            return TOOL_EXIT_USAGE;
    } else {
        if (!tool_read_scene(scene, file)) return TOOL_EXIT_FAILED;
        // Preparation sets every depth to 24 before textures are bound.
        for (int32_t i = 0; file.scene.materials && i < file.scene.material_count; ++i)
            file.scene.materials[i].texture_bits = 24;
    }
    const std::string text = vxl_config_text(file.scene);
    return tool_write_output("config-write", out, text.data(), text.size());
}

int config_read_run(const std::vector<std::string>& args, const std::vector<std::string>&) {
    // OUT may be SCENE: the scene is read whole and replaced by itself with
    // the configuration applied. The configuration text is no output.
    if (tool_output_refused("config-read", args[2], {args[1]})) return TOOL_EXIT_USAGE;
    ToolSceneFile file;
    if (!tool_read_scene(args[0], file)) return TOOL_EXIT_FAILED;
    std::vector<std::byte> cfg;
    if (!tool_read_file(args[1], cfg)) return TOOL_EXIT_FAILED;
    LoadError error;
    if (!vxl_apply_config(file.scene,
                          std::string_view(reinterpret_cast<const char*>(cfg.data()), cfg.size()),
                          &error)) {
        tool_fail(args[1] + ": line " + std::to_string(error.line) + ": " + error.detail +
                  "; nothing written");
        return TOOL_EXIT_FAILED;
    }
    const std::vector<std::byte> out = vxl_write_scene(file.scene);
    return tool_write_output("config-read", args[2], out.data(), out.size());
}

int export_mesh_run(const std::vector<std::string>& args, const std::vector<std::string>&) {
    for (const char* part : {"v", "f"})
        if (tool_output_refused("export-mesh", args[1] + part, {args[0]})) return TOOL_EXIT_USAGE;
    ToolSceneFile file;
    if (!tool_read_scene(args[0], file)) return TOOL_EXIT_FAILED;
    LoadError error;
    return vxl_export_mesh_text(file.scene, args[1], &error)
               ? TOOL_EXIT_DONE
               : tool_write_failed("export-mesh", error);
}

int textures_run(const std::vector<std::string>& args, const std::vector<std::string>& options) {
    if (tool_output_refused("textures", args[1], {args[0]})) return TOOL_EXIT_USAGE;
    const std::string scene = absolute(args[0]), out = absolute(args[1]);
    ToolSceneFile file;
    if (!read_scene_with_textures(scene, texture_folder_option(options, "--folder", scene), file))
        return TOOL_EXIT_FAILED;
    if (tool_output_refused("textures", out, loaded_texture_files())) return TOOL_EXIT_USAGE;
    LoadError error;
    return tex_write_listing(out, &error) ? TOOL_EXIT_DONE : tool_write_failed("textures", error);
}

} // namespace

// clang-format off
const ToolFileCommand TOOL_CONFIG_WRITE = {
    "Writes the configuration text of SCENE to OUT: camera lens, materials, objects\n"
    "and lights by name, with suggested blend modes and pass numbers. The suggestions\n"
    "depend on the depth of each material's texture: without --textures every texture\n"
    "counts as RGB (24 bits), as the engine has it before textures are bound.\n"
    "Options:\n"
    "  --textures[=DIR]  bind the textures from DIR (default: the \"textures\" folder\n"
    "                    beside the scene's folder) on an offscreen GL context, so\n"
    "                    the suggestions see RGBA textures\n",
    2, 2, config_write_run, {"--textures"}};

const ToolFileCommand TOOL_CONFIG_READ = {
    "Applies the configuration text CFG to SCENE and saves the scene as OUT (which\n"
    "may be SCENE itself). An object value that must be a whole number and is not\n"
    "fails the command, naming the line, and nothing is written.\n",
    3, 3, config_read_run, {}};

const ToolFileCommand TOOL_EXPORT_MESH = {
    "Writes the vertices of every object to BASE + \"v\" and its faces to BASE + \"f\",\n"
    "as numbered text lines under each object's name.\n",
    2, 2, export_mesh_run, {}};

const ToolFileCommand TOOL_TEXTURES = {
    "Loads SCENE and its textures as the program does (offscreen GL context, texture\n"
    "loader module) and writes the texture manager's listing to OUT: every texture\n"
    "with its GL name, upload state, filter type and reference count.\n"
    "Options:\n"
    "  --folder=DIR  the texture folder (default: the \"textures\" folder beside the\n"
    "                scene's folder, as in the runnable tree)\n",
    2, 2, textures_run, {"--folder"}};
// clang-format on
