// The content tool forge: two runs write the same bytes, the music is 96
// seconds of stereo that sounds in every part of the timeline, and every
// texture decodes through the real texture loader at its listed size, with
// the picture's top row where the program's row order puts it.
#include "support.h"

#include "../tools/forge/forge.h"
#include "runtime/runtime.h"
#include "runtime/tl.h"
#include "shell/shell.h"
#include "vexel/vexel.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string forge_binary() {
    return test_stage_folder() + "/../tools/forge";
}

// Every file below root: relative path -> contents.
std::map<std::string, std::string> read_tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] =
                test_read_file(entry.path().string());
    return files;
}

class Forge : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (std::string* dir : {&first, &second}) {
            *dir = test_temp_folder(dir == &first ? "forge_a" : "forge_b");
            std::string output;
            ASSERT_EQ(test_run(forge_binary() + " " + *dir, &output), 0) << output;
        }
    }
    static std::string first, second;
};
std::string Forge::first, Forge::second;

TEST_F(Forge, TwoRunsWriteTheSameBytes) {
    const auto a = read_tree(first), b = read_tree(second);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == b.at(name)) << name << " differs between runs";
    }
    EXPECT_TRUE(a.count("data/music.ogg"));
    for (const ForgeTextureInfo& t : FORGE_TEXTURES)
        EXPECT_TRUE(a.count(std::string("textures/") + t.file)) << t.file;
    for (const char* name : FORGE_TEXTURES_IN_DATA)
        EXPECT_TRUE(a.count(std::string("data/") + name)) << name;
}

// A lit material's reflection pass takes the lit colour, whose alpha is the
// constant alpha: the environment-map alpha alone would leave the sky
// covering the texture. Every lit mirror blends the sky in by alpha with
// the constant alpha set to its weight, below 1, over an opaque first pass.
TEST_F(Forge, LitMirrorsLetTheirTextureShowThroughTheSky) {
    test_start_runtime();
    std::set<std::string> mirrors;
    for (const auto& entry : fs::directory_iterator(first + "/data")) {
        if (entry.path().extension() != ".vxl") continue;
        _VXL_SCENE s{};
        ASSERT_TRUE(vxl_read_scene_file(s, entry.path().string(), nullptr)) << entry.path();
        for (int32_t m = 0; m < s.material_count; ++m) {
            const _VXL_MATERIAL& mat = s.materials[m];
            if (!mat.envmap || !mat.receivelight) continue;
            const std::string name = entry.path().filename().string() + ": " + mat.name.str();
            mirrors.insert(name);
            EXPECT_TRUE(mat.textured) << name;
            EXPECT_EQ(mat.blend, 0) << name;
            EXPECT_EQ(mat.envmap_alpha_blend, 1) << name;
            EXPECT_EQ(mat.constantalpha, mat.envmap_alpha) << name;
            EXPECT_GT(mat.constantalpha, 0.2f) << name;
            EXPECT_LT(mat.constantalpha, 0.8f) << name;
        }
        vxl_discard_scene(s);
    }
    EXPECT_EQ(mirrors, (std::set<std::string>{"hall.vxl: chrome", "hall.vxl: gold", "space.vxl: chrome",
                                              "tunnel.vxl: ball"}));
}

TEST_F(Forge, MusicSectionsMeetThePartBoundaries) {
    for (int s = 1; s < FORGE_MUSIC_SECTION_COUNT; ++s) {
        const auto start = static_cast<uint32_t>(std::lround(forge_music_step_ms(s, 0)));
        EXPECT_EQ(demo_project_index(start), s) << "section " << s;
        EXPECT_EQ(demo_project_index(start - 1), s - 1) << "section " << s;
        const ForgeMusicSection& prev = FORGE_MUSIC_SECTIONS[s - 1];
        EXPECT_DOUBLE_EQ(forge_music_step_ms(s - 1, prev.bars * 16), start) << "section " << s;
    }
}

TEST_F(Forge, MusicIs96SecondsOfStereoSoundingInEveryPart) {
    const std::string path = first + "/data/music.ogg";
    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
    const vorbis_info* info = ov_info(&vf, -1);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->rate, 44100);
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    EXPECT_EQ(total, static_cast<ogg_int64_t>(FORGE_MUSIC_SECONDS * FORGE_MUSIC_RATE));

    // Sum of squares and peak per section, over both channels.
    double energy[FORGE_MUSIC_SECTION_COUNT] = {}, peak = 0;
    int64_t frames[FORGE_MUSIC_SECTION_COUNT] = {};
    int64_t at = 0;
    int bitstream = 0;
    for (;;) {
        float** pcm = nullptr;
        const long n = ov_read_float(&vf, &pcm, 4096, &bitstream);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        for (long i = 0; i < n; ++i, ++at) {
            const double t_ms = static_cast<double>(at) * 1000.0 / FORGE_MUSIC_RATE;
            int s = FORGE_MUSIC_SECTION_COUNT - 1;
            while (s > 0 && t_ms < forge_music_step_ms(s, 0))
                --s;
            for (int c = 0; c < 2; ++c) {
                energy[s] += static_cast<double>(pcm[c][i]) * pcm[c][i];
                peak = std::max(peak, static_cast<double>(std::fabs(pcm[c][i])));
            }
            ++frames[s];
        }
    }
    ov_clear(&vf);
    EXPECT_EQ(at, total);
    EXPECT_LT(peak, 1.0);
    for (int s = 0; s < FORGE_MUSIC_SECTION_COUNT; ++s) {
        ASSERT_GT(frames[s], 0) << "section " << s;
        const double rms = std::sqrt(energy[s] / (2.0 * static_cast<double>(frames[s])));
        EXPECT_GT(rms, 0.03) << "section " << s << " (" << FORGE_MUSIC_SECTIONS[s].what
                             << ") is too quiet";
    }
}

struct Freer {
    void operator()(txBitmap* p) const { tl.txFree(&p); }
};
using Bitmap = std::unique_ptr<txBitmap, Freer>;

TEST_F(Forge, TexturesDecodeAtTheirListedSizesAndStandUpright) {
    test_start_runtime();
    if (!tl_loaded()) tl_bind();
    ASSERT_TRUE(tl_loaded());
    tl.txInit(0);
    tl.txOptions(TX_OPT_FLIP_ROWS, 1);
    tl.txOptions(TX_OPT_DXT1, 1);
    tl.txOptions(TX_OPT_DXT3, 1);
    tl.txOptions(TX_OPT_DXT5, 1);
    for (const ForgeTextureInfo& t : FORGE_TEXTURES) {
        const std::string name(t.file);
        Bitmap image(tl_load_file(first + "/textures/" + name));
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->width, t.width) << name;
        EXPECT_EQ(image->height, t.height) << name;
        if (name.ends_with(".dds")) {
            EXPECT_EQ(image->kind, TX_KIND_COMPRESSED) << name;
            EXPECT_EQ(image->levels,
                      std::bit_width(static_cast<unsigned>(std::max(t.width, t.height))))
                << name;
        }
    }
    // The gradient runs from night blue at the top to orange at the bottom.
    // The program's row order (option 3 = 1) puts the picture's top row
    // first, so the files must hold their pictures upright.
    Bitmap gradient(tl_load_file(first + "/textures/" + FORGE_TEX_GRADIENT));
    ASSERT_TRUE(gradient);
    ASSERT_EQ(gradient->format, 0); // RGB
    const uint8_t* first_row = gradient->level_data[0];
    const uint8_t* last_row =
        first_row + static_cast<size_t>(gradient->height - 1) * ((3 * 256 + 3) & ~3);
    EXPECT_LT(first_row[0], first_row[2]);
    EXPECT_GT(last_row[0], last_row[2]);
}

} // namespace
