// The "info" command of vantry-tool: a scene, project or layer set as plain
// text (info.cpp).
#pragma once

#include "tool_common.h"

extern const ToolFileCommand TOOL_INFO;
