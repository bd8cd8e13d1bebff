// The scene commands of vantry-tool (scene_commands.cpp): config-write,
// config-read, export-mesh and textures.
#pragma once

#include "tool_common.h"

extern const ToolFileCommand config_write_command;
extern const ToolFileCommand config_read_command;
extern const ToolFileCommand export_mesh_command;
extern const ToolFileCommand textures_command;
