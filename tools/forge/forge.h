// forge: the content tool that writes the default demo's data from code.
//
// `forge OUTDIR` fills OUTDIR/data and OUTDIR/textures. Every generator is a
// free function over the output folder so more of them can sit side by side;
// each one is deterministic (fixed seeds, no clock, no threads), so two runs
// write the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Generators. Each writes its files below `outdir`, logs what it wrote to
// standard output and returns false (after a message on standard error) when
// a file cannot be written.

// OUTDIR/data/music.ogg: the demo's 96-second score (see FORGE_MUSIC_SECTIONS).
bool forge_music(const std::string& outdir);
// OUTDIR/textures/* and OUTDIR/data/white.tga (see FORGE_TEXTURES).
bool forge_textures(const std::string& outdir);
// OUTDIR/data/*.vxl: the scenes, written with the engine's scene writer.
bool forge_scenes(const std::string& outdir);
// OUTDIR/data/*.ife: the layer sets that the projects (content/projects,
// compiled at build time) and the driver's blur passes name.
bool forge_layer_sets(const std::string& outdir);
// OUTDIR/icons/vantry.png: the program's icon for desktop menus.
bool forge_icon(const std::string& outdir);

// ---------------------------------------------------------------------------
// The music.

constexpr int FORGE_MUSIC_RATE = 44100;
constexpr int FORGE_MUSIC_CHANNELS = 2;
constexpr double FORGE_MUSIC_SECONDS = 96.0;

// One section of the score. Its bars are of equal length, so section
// boundaries fall exactly on the timeline's part boundaries; the tempo moves
// slightly from section to section to make that so.
struct ForgeMusicSection {
    double start_s, end_s;
    int bars; // 4/4 bars, 16 sixteenth steps each
    const char* what;
};
inline constexpr ForgeMusicSection FORGE_MUSIC_SECTIONS[] = {
    {0.0, 6.4, 3, "intro: bell motif over a swelling pad, arpeggio, riser"},
    {6.4, 18.5, 6, "groove enters: kick, hats, bass, pads"},
    {18.5, 43.5, 12, "main theme: full drums, lead melody"},
    {43.5, 68.0, 12, "breakdown: pads and arpeggio, half-time build, snare roll"},
    {68.0, 93.0, 12, "finale: theme an octave up with harmony, crashes"},
    {93.0, 96.0, 1, "outro: final chord ringing out to silence"},
};
inline constexpr int FORGE_MUSIC_SECTION_COUNT = 6;

// Demo time in seconds of a sixteenth step inside a section (step 0 is the
// section start; bar b beat k is step 16 b + 4 k): where the score plays
// its notes.
inline double forge_music_step_s(int section, double step) {
    const ForgeMusicSection& s = FORGE_MUSIC_SECTIONS[section];
    return s.start_s + step * (s.end_s - s.start_s) / (s.bars * 16);
}
// The same in milliseconds. Projects can key flashes and cuts to the beat
// with it.
inline double forge_music_step_ms(int section, double step) {
    return forge_music_step_s(section, step) * 1000.0;
}

// Renders the score as interleaved stereo floats in -1..1 (exactly
// FORGE_MUSIC_SECONDS x FORGE_MUSIC_RATE frames).
std::vector<float> forge_music_render();

// Encodes interleaved stereo floats at FORGE_MUSIC_RATE as an Ogg Vorbis
// file (the score's quality and stream serial, so the same samples give the
// same bytes). Empty, after a message on standard error, when the encoder
// refuses its settings.
std::vector<uint8_t> forge_encode_ogg(const std::vector<float>& pcm);

// ---------------------------------------------------------------------------
// The textures. File names are relative to the texture folder the engine
// passes (projects and scenes: "textures"; the blur layer sets: "data").
// Images are drawn top row first and written in each format's normal
// top-down orientation (TGA with its top-left origin flag); the texture
// loader orders the rows as the program asks (option 3).

struct ForgeTextureInfo {
    const char* file;
    int width, height;
    const char* what;
};

inline constexpr const char* FORGE_TEX_LOGO = "logo.png";
inline constexpr const char* FORGE_TEX_CREDITS = "credits.png";
inline constexpr const char* FORGE_TEX_GRADIENT = "gradient.png";
inline constexpr const char* FORGE_TEX_NOISE = "noise.png";
inline constexpr const char* FORGE_TEX_FLARE = "flare.png";
inline constexpr const char* FORGE_TEX_VIGNETTE = "vignette.png";
inline constexpr const char* FORGE_TEX_VIGNETTE_GRAIN = "vgrain.png";
inline constexpr const char* FORGE_TEX_SKY = "sky.jpg";
inline constexpr const char* FORGE_TEX_CLOUDS = "clouds.jpg";
inline constexpr const char* FORGE_TEX_ROCK = "rock.jpg";
inline constexpr const char* FORGE_TEX_PLASMA = "plasma.jpg";
inline constexpr const char* FORGE_TEX_CHECKER = "checker.tga";
inline constexpr const char* FORGE_TEX_TILES = "tiles.tga";
inline constexpr const char* FORGE_TEX_GRATE = "grate.tga";
inline constexpr const char* FORGE_TEX_PARTICLE = "particle.tga";
inline constexpr const char* FORGE_TEX_WHITE = "white.tga";
inline constexpr const char* FORGE_TEX_METAL = "metal.dds";
inline constexpr const char* FORGE_TEX_PANEL = "panel.dds";
inline constexpr const char* FORGE_TEX_RING = "ring.dds";
inline constexpr const char* FORGE_TEX_SMOKE = "smoke.dds";

inline constexpr ForgeTextureInfo FORGE_TEXTURES[] = {
    {FORGE_TEX_LOGO, 512, 128,
     "PNG RGBA 512x128: \"VANTRY\" title lettering, gold to red, glow in alpha"},
    {FORGE_TEX_CREDITS, 512, 256,
     "PNG RGBA 512x256: credits lettering, white with soft shadow in alpha"},
    {FORGE_TEX_GRADIENT, 256, 256,
     "PNG RGB 256x256: vertical night-to-dusk gradient for backgrounds"},
    {FORGE_TEX_NOISE, 128, 128, "PNG RGB 128x128: grey film-grain noise, tileable, for overlays"},
    {FORGE_TEX_FLARE, 128, 128,
     "PNG RGB 128x128: lens flare (core, rays, halo), white on black, additive"},
    {FORGE_TEX_VIGNETTE, 256, 256, "PNG RGBA 256x256: black with alpha rising toward the edges"},
    {FORGE_TEX_VIGNETTE_GRAIN, 256, 256,
     "PNG RGBA 256x256: the vignette and film grain in one texture, for a layer of 1088x832 "
     "units blended by alpha"},
    {FORGE_TEX_SKY, 256, 256,
     "JPEG 256x256: sphere environment map of a dusk sky over dark ground, stored sky-down "
     "(sphere mapping sends upward reflections to t > 0.5, the top file row is t = 0)"},
    {FORGE_TEX_CLOUDS, 256, 256, "JPEG 256x256: tileable blue and white clouds"},
    {FORGE_TEX_ROCK, 256, 256, "JPEG 256x256: tileable rock and moss for terrain"},
    {FORGE_TEX_PLASMA, 256, 256, "JPEG 256x256: tileable colour plasma for tunnels and layers"},
    {FORGE_TEX_CHECKER, 128, 128,
     "TGA 24-bit uncompressed 128x128: bevelled two-tone checker floor"},
    {FORGE_TEX_TILES, 256, 256, "TGA 24-bit RLE 256x256: stone floor tiles with grout"},
    {FORGE_TEX_GRATE, 128, 128,
     "TGA 32-bit RLE 128x128: metal grate, holes with alpha 0 (alpha test)"},
    {FORGE_TEX_PARTICLE, 64, 64,
     "TGA 32-bit uncompressed 64x64: soft round blob, white on black, alpha = brightness"},
    {FORGE_TEX_WHITE, 64, 64, "TGA 24-bit RLE 64x64: plain white (layers drawn in plain colour)"},
    {FORGE_TEX_METAL, 256, 256, "DDS DXT1 256x256, 9 levels: riveted metal plates"},
    {FORGE_TEX_PANEL, 256, 256, "DDS DXT1 256x256, 9 levels: tunnel wall panels with lights"},
    {FORGE_TEX_RING, 128, 128,
     "DDS DXT5 128x128, 8 levels: glowing ring, alpha outside the ring 0"},
    {FORGE_TEX_SMOKE, 64, 64, "DDS DXT5 64x64, 7 levels: soft smoke puff with alpha"},
};

// Copies of these go to OUTDIR/data as well, for layer sets loaded with the
// texture folder "data".
inline constexpr const char* FORGE_TEXTURES_IN_DATA[] = {FORGE_TEX_WHITE};

// ---------------------------------------------------------------------------
// Image files, shared by the generators.

// 8-bit RGBA pixels, top row first.
struct ForgeImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ForgeImage() = default;
    ForgeImage(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

enum class ForgeDxt { dxt1, dxt5 };

// Each writes `path` and returns false with a message on standard error when
// it cannot. `alpha` selects RGBA over RGB where the format has both.
bool forge_write_png(const std::string& path, const ForgeImage& image, bool alpha);
bool forge_write_jpeg(const std::string& path, const ForgeImage& image, int quality);
bool forge_write_tga(const std::string& path, const ForgeImage& image, bool alpha, bool rle);
// DXT1 or DXT5 with the full mip chain down to 1x1 (box-filtered).
bool forge_write_dds(const std::string& path, const ForgeImage& image, ForgeDxt format);

// Whole-file helpers.
bool forge_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool forge_make_folder(const std::string& path);
