// A scene record of the engine that a tool builds in memory (forge's
// scenes, model import), with the arrays its records point at, and the
// values every material a tool makes starts from.
#pragma once

#include "vexel/vexel.h"

#include <deque>
#include <vector>

// A scene and the arrays its records point at. The arrays of one kind sit
// in a deque, so adding one leaves the earlier ones where they are.
struct ToolScene {
    _VXL_SCENE scene{};
    std::vector<_VXL_MATERIAL> materials;
    std::vector<_VXL_OBJECT> objects;
    std::deque<std::vector<_VXL_VECTOR>> vectors;
    std::deque<std::vector<_VXL_RGB>> colours;
    std::deque<std::vector<_VXL_TEXTCOORD>> uvs;
    std::deque<std::vector<_VXL_FACE>> faces;
    std::deque<std::vector<_VXL_KEYVECTOR>> keys;
    std::deque<std::vector<_VXL_KEYQUAT>> quats;
};

// A material's values before a tool sets its own: the texture once across
// the surface, mipmapped with linear filtering, lit, opaque, depth tested
// less-or-equal, and a white environment map at half strength.
inline void tool_material_defaults(_VXL_MATERIAL& m) {
    m.utile = m.vtile = 1.0f;
    m.magtype = 3;
    m.receivelight = 1;
    m.constantalpha = 1.0f;
    m.depthfunc = 1;
    m.envmap_color = {1, 1, 1};
    m.envmap_alpha = 0.5f;
}
