// Model import's materials: each material of the model as the engine's
// material record (colours, highlight, opacity by the rule its format
// writes it with, sides, the diffuse texture and its wrap), and the
// materials the objects use kept with their texture files written.
#include "import_local.h"

#include <assimp/GltfMaterial.h>
#include <assimp/commonMetaData.h>
#include <assimp/material.h>

#include <algorithm>
#include <cmath>

namespace {

// A material's values before the model's: the tools' defaults, with the
// texture taken as RGB (24 bits) until it is bound.
void set_defaults(_VXL_MATERIAL& m) {
    tool_material_defaults(m);
    m.texture_bits = 24;
}

_VXL_RGB rgb(const aiColor4D& c) {
    return {import_clamp01(c.r), import_clamp01(c.g), import_clamp01(c.b)};
}

// What a material brings besides its record: blending, sides, its diffuse
// texture path (empty when it has none; the caller writes only the
// textures of materials in use) and the texture's wrap.
struct ImportMaterialInfo {
    bool transparent = false;
    bool two_sided = false;
    std::string texture;
    bool clamp = false;
};

float material_opacity(const aiMaterial& src) {
    float opacity = 1.0f;
    if (src.Get(AI_MATKEY_OPACITY, opacity) != AI_SUCCESS || !std::isfinite(opacity))
        opacity = 1.0f;
    return opacity;
}

void convert_material(const aiMaterial& src, _VXL_MATERIAL& m, ImportMaterialInfo& info,
                      ImportOpacityRule rule, ImportReport& report) {
    set_defaults(m);
    aiString name;
    if (src.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) m.name.set(name.C_Str());
    aiColor4D diffuse(0.8f, 0.8f, 0.8f, 1.0f), c;
    if (aiGetMaterialColor(&src, AI_MATKEY_COLOR_DIFFUSE, &c) == AI_SUCCESS)
        diffuse = c;
    else if (aiGetMaterialColor(&src, AI_MATKEY_BASE_COLOR, &c) == AI_SUCCESS)
        diffuse = c;
    m.diffuse = rgb(diffuse);
    // Without an ambient colour the surface takes its diffuse colour in
    // ambient light too, as most modelling programs show it.
    m.ambient = aiGetMaterialColor(&src, AI_MATKEY_COLOR_AMBIENT, &c) == AI_SUCCESS &&
                        (c.r > 0 || c.g > 0 || c.b > 0)
                    ? rgb(c)
                    : m.diffuse;
    float shine = 0;
    if (src.Get(AI_MATKEY_SHININESS, shine) == AI_SUCCESS && std::isfinite(shine))
        m.shine = static_cast<int32_t>(std::nearbyint(std::clamp(shine, 0.0f, 128.0f)));
    // A highlight needs an exponent: the importer library gives shininess 0
    // (or none) and flat, Gouraud and unlit shading for surfaces without
    // one, where its readers still fill in a specular colour (PLY's white).
    // Drawn with exponent 0 that colour would lie evenly over every lit
    // pixel, so such a surface gets none.
    int shading = aiShadingMode_Phong;
    src.Get(AI_MATKEY_SHADING_MODEL, shading);
    const bool highlight = m.shine > 0 && shading != aiShadingMode_Flat &&
                           shading != aiShadingMode_Gouraud && shading != aiShadingMode_NoShading;
    float strength = 1.0f;
    if (src.Get(AI_MATKEY_SHININESS_STRENGTH, strength) != AI_SUCCESS || !std::isfinite(strength))
        strength = 1.0f;
    if (highlight && aiGetMaterialColor(&src, AI_MATKEY_COLOR_SPECULAR, &c) == AI_SUCCESS)
        m.specular = rgb(aiColor4D(c.r * strength, c.g * strength, c.b * strength, 1.0f));
    // An unlit surface shows its colour as it is.
    if (shading == aiShadingMode_NoShading) m.receivelight = 0;
    float opacity = 1.0f;
    aiString mode;
    switch (rule) {
    case ImportOpacityRule::plain:
        opacity = std::min(import_clamp01(material_opacity(src)), import_clamp01(diffuse.a));
        break;
    case ImportOpacityRule::collada_inverted:
        opacity = 1.0f - import_clamp01(material_opacity(src));
        break;
    case ImportOpacityRule::gltf:
        if (src.Get(AI_MATKEY_GLTF_ALPHAMODE, mode) == AI_SUCCESS &&
            std::string_view(mode.C_Str()) == "BLEND") {
            opacity = std::min(import_clamp01(material_opacity(src)), import_clamp01(diffuse.a));
            info.transparent = true; // the texture's alpha blends too
        } else if (std::string_view(mode.C_Str()) == "MASK") {
            float cutoff = 0.5f;
            if (src.Get(AI_MATKEY_GLTF_ALPHACUTOFF, cutoff) != AI_SUCCESS || !std::isfinite(cutoff))
                cutoff = 0.5f;
            // Fragments whose alpha is below the cutoff are dropped; the
            // engine's test passes alpha above its reference.
            m.alphatest = std::max(import_clamp01(cutoff) - 1.0f / 512.0f, 1.0f / 512.0f);
        }
        break;
    }
    m.transparency = 1.0f - opacity;
    info.transparent = info.transparent || opacity < 0.999f;
    if (info.transparent) {
        // Alpha blending over what is already drawn, without hiding it in depth.
        m.blend = 2;
        m.constantalpha = opacity;
        m.depthtest = 1;
    }
    int sides = 0;
    info.two_sided = src.Get(AI_MATKEY_TWOSIDED, sides) == AI_SUCCESS && sides != 0;

    aiString path;
    info.texture.clear();
    info.clamp = false;
    for (const aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR}) {
        if (src.GetTexture(type, 0, &path) != AI_SUCCESS) continue;
        info.texture = path.C_Str();
        int u = aiTextureMapMode_Wrap, v = aiTextureMapMode_Wrap;
        src.Get(AI_MATKEY_MAPPINGMODE_U(type, 0), u);
        src.Get(AI_MATKEY_MAPPINGMODE_V(type, 0), v);
        // The engine clamps or repeats both directions alike.
        info.clamp = u == aiTextureMapMode_Clamp && v == aiTextureMapMode_Clamp;
        if (u == aiTextureMapMode_Mirror || v == aiTextureMapMode_Mirror)
            report.dropped["mirrored texture wrap (drawn repeated)"] += 1;
        else if (u == aiTextureMapMode_Decal || v == aiTextureMapMode_Decal)
            report.dropped["decal texture wrap (drawn repeated)"] += 1;
        else if (u != v)
            report.dropped["texture wraps that differ between u and v (drawn repeated)"] += 1;
        break;
    }
}

} // namespace

// How the model's file writes opacity. COLLADA's transparent colour and
// transparency value multiply to the opacity, but some exporters write
// the transparency value the other way round (0 for opaque); a file in
// which a material would be fully transparent is read that way.
ImportOpacityRule ImportConverter::opacity_rule() const {
    if (gltf_source()) return ImportOpacityRule::gltf;
    aiString format;
    if (!model.mMetaData || !model.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format) ||
        import_lower(format.C_Str()).find("collada") == std::string::npos)
        return ImportOpacityRule::plain;
    for (unsigned i = 0; i < model.mNumMaterials; ++i)
        if (model.mMaterials[i] && material_opacity(*model.mMaterials[i]) <= 0.0f)
            return ImportOpacityRule::collada_inverted;
    return ImportOpacityRule::plain;
}

void ImportConverter::materials() {
    const ImportOpacityRule rule = opacity_rule();
    if (rule == ImportOpacityRule::collada_inverted)
        report.notes.push_back("transparency values read as 0 = opaque (a material would be "
                               "fully transparent otherwise)");
    for (unsigned i = 0; i < model.mNumMaterials; ++i) {
        _VXL_MATERIAL m{};
        ImportMaterialInfo info;
        if (model.mMaterials[i])
            convert_material(*model.mMaterials[i], m, info, rule, report);
        else
            set_defaults(m);
        if (m.name.length == 0) m.name.set("material" + std::to_string(i));
        candidates.push_back(m);
        transparent.push_back(info.transparent);
        two_sided.push_back(info.two_sided);
        texture_paths.push_back(info.texture);
        texture_clamp.push_back(info.clamp);
    }
    // Meshes without a (valid) material take a plain grey one.
    _VXL_MATERIAL m{};
    set_defaults(m);
    m.name.set("default");
    m.ambient = m.diffuse = {0.8f, 0.8f, 0.8f};
    candidates.push_back(m);
    transparent.push_back(0);
    two_sided.push_back(0);
    texture_paths.emplace_back();
    texture_clamp.push_back(0);
}

// Keeps the materials that objects use, in the model's order, and
// writes their textures.
bool ImportConverter::finish_materials(std::string& error) {
    std::vector<int32_t> remap(candidates.size(), -1);
    for (const _VXL_OBJECT& o : out.objects)
        remap[size_t(o.material)] = 0;
    ImportTextureWriter textures{model, options, report, {}, {}, {}, {}};
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (remap[i] < 0) continue;
        if (out.materials.size() >= static_cast<size_t>(VXL_MAX_MATERIALS)) {
            report.dropped["materials past 5001"] += 1;
            remap[i] = 0;
            continue;
        }
        _VXL_MATERIAL m = candidates[i];
        if (!texture_paths[i].empty()) {
            const std::string file = textures.texture(texture_paths[i]);
            if (!textures.error.empty()) {
                error = textures.error;
                return false;
            }
            if (!file.empty()) {
                m.texturename.set(file);
                m.textured = 1;
                m.texturewrap = texture_clamp[i] ? 1 : 0;
            }
        }
        remap[i] = int32_t(out.materials.size());
        out.materials.push_back(m);
    }
    if (!textures.commit()) {
        error = textures.error;
        return false;
    }
    for (_VXL_OBJECT& o : out.objects)
        o.material = remap[size_t(o.material)];
    report.textures = int(report.texture_files.size());
    return true;
}
