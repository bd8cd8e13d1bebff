// The scene commands of vantry-tool (scene_commands.cpp): config-write,
// config-read, export-mesh and textures.
#pragma once

#include "tool_common.h"

extern const ToolFileCommand TOOL_CONFIG_WRITE;
extern const ToolFileCommand TOOL_CONFIG_READ;
extern const ToolFileCommand TOOL_EXPORT_MESH;
extern const ToolFileCommand TOOL_TEXTURES;
