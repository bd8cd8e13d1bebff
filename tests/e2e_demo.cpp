// The default demo as a whole: every part of the timeline shows moving
// pictures, shadows and particles are visible, the data uses every operator
// kind and material code, a captured video carries the music, and a whole
// run under the GL debug context raises no GL error.
#include "support.h"

#include "shell/shell.h"
#include "vexel/vexel.h"
#include "zep/zep.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace {

using Image = TestImage;
const auto read_png = test_read_png;

// Mean absolute difference per channel, 0..255.
double difference(const Image& a, const Image& b) {
    // Pictures that differ in size, or are empty, get the largest possible mean instead of a pixel
    // loop, which would index past the shorter one or divide by zero.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
    double sum = 0;
    // The bytes are widened to int before subtracting, so a darker pixel in the first picture
    // gives a negative number for abs instead of wrapping round.
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

// Standard deviation of all channel bytes about one common mean, with red, green and blue pooled.
// An all-black or evenly grey picture gives 0, which is how a blank frame is told from a drawn
// one.
double spread(const Image& a) {
    if (a.rgb.empty()) return 0;
    double mean = 0;
    for (uint8_t v : a.rgb) mean += v;
    mean /= static_cast<double>(a.rgb.size());
    double var = 0;
    for (uint8_t v : a.rgb) var += (v - mean) * (v - mean);
    return std::sqrt(var / static_cast<double>(a.rgb.size()));
}

// The time in milliseconds is padded to eight digits, so 12000 gives "/frame-00012000.png". The
// leading slash lets callers append the result straight to a folder name.
std::string frame_name(uint32_t t) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "/frame-%08u.png", t);
    return buf;
}

// The path is quoted for the shell. Callers put environment settings in front of it and options
// behind it.
std::string vantry() { return "'" + test_stage_folder() + "/vantry'"; }

// A copy of the whole runnable tree, to change its data.
std::string copy_stage(const std::string& name) {
    const std::string dir = test_temp_folder(name);
    // The "/." copies the folder's contents into the existing target rather than nesting the stage
    // folder inside it, so the copy has its program and data at the same relative places.
    EXPECT_EQ(test_run("cp -r '" + test_stage_folder() + "/.' '" + dir + "/'"), 0);
    return dir;
}

// Rewrites the parameters of every scene operator in a project file of a
// copied tree.
void change_scene_operators(const std::string& file, void (*change)(ZepSceneParams&)) {
    const std::string bytes = test_read_file(file);
    ZepFile f;
    std::string error;
    // An ASSERT here leaves only this helper, which has to return void for that reason. The file
    // is written at the very end, so a failed decode leaves it as it was.
    ASSERT_TRUE(zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), f, error)) << error;
    int changed = 0;
    for (ZepFile::Operator& op : f.operators)
        if (op.kind == ZEP_OP_SCENE) {
            // The parameters are unpacked into a struct, altered by the callback and packed back
            // into the same operator. Without the encode step the change would stay in the local
            // copy.
            ZepSceneParams params = zep_params<ZepSceneParams>(op.params);
            change(params);
            zep_params_encode(params, op.params);
            ++changed;
        }
    // With no scene operator changed, the two renders compared later would come from the same data
    // and their difference would say nothing.
    ASSERT_GT(changed, 0);
    ASSERT_TRUE(zep_save(f, file));
}

// Renders the single frame at t by giving the same time as both ends of the range. At 2 frames a
// second frames lie 500 ms apart, so t should be a multiple of 500, as 12000 and 33000 are.
Image render_one(const std::string& program, uint32_t t, const std::string& name) {
    const std::string out = test_temp_folder(name);
    std::string output;
    const std::string at = std::to_string(t);
    EXPECT_EQ(test_run(program + " --frames '" + out + "' --fps 2 --size 256x192 --from " + at + " --to " + at, &output), 0)
        << output;
    return read_png(out + frame_name(t));
}

} // namespace

TEST(Demo, EveryPartShowsMovingPictures) {
    const std::string out = test_temp_folder("whole");
    std::string output;
    // Ten frames a second; every half second of each window is looked at.
    ASSERT_EQ(test_run(vantry() + " --frames '" + out + "' --fps 10 --size 256x192", &output), 0) << output;
    // Without VANTRY_GL_DEBUG no debug output is installed.
    EXPECT_EQ(output.find("[gl] debug output"), std::string::npos) << output;
    // Start times of the six parts in milliseconds, then a closing bound. Windows are half open,
    // so 96001 rather than 96000 keeps the frame at 96000 in part 6.
    const uint32_t windows[7] = {0, 6400, 18500, 43500, 68000, 93000, 96001};
    for (int w = 0; w < 6; ++w) {
        std::vector<Image> frames;
        for (uint32_t t = windows[w] + 250; t < windows[w + 1] && t <= 96000; t += 500) {
            // Frames exist only at multiples of 100 ms, so the sample time is rounded to one: 250
            // becomes 300, and 18750 becomes 18800.
            const uint32_t k = (t + 50) / 100 * 100; // the frame nearest to t
            // Rounding up could carry a sample over the boundary, where its picture would belong
            // to the next part.
            if (k >= windows[w] && k < windows[w + 1]) frames.push_back(read_png(out + frame_name(k)));
        }
        // The limits below are relative to the number of samples, so a handful is needed for them
        // to mean anything. The shortest part, the sixth, gives 6 samples from 93250 to 95750.
        ASSERT_GE(frames.size(), 4u) << "part " << w + 1;
        int lively = 0, changes = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].w, 256) << "part " << w + 1 << " frame " << i;
            if (spread(frames[i]) > 4.0) ++lively;
            if (i > 0 && difference(frames[i], frames[i - 1]) > 0.5) ++changes;
        }
        // One sample in each part may be nearly flat. In part 6 that means 5 of 6 must be lively,
        // and at least 3 of the 5 neighbouring pairs must differ.
        EXPECT_GE(lively, static_cast<int>(frames.size()) - 1) << "part " << w + 1 << " has blank frames";
        EXPECT_GE(changes, static_cast<int>(frames.size()) / 2) << "part " << w + 1 << " hardly moves";
    }
}

TEST(Demo, AWholeRunUnderTheDebugContextRaisesNoGlError) {
    const std::string out = test_temp_folder("debug");
    std::string output;
    ASSERT_EQ(test_run("VANTRY_GL_DEBUG=1 " + vantry() + " --frames '" + out + "' --fps 5 --size 160x120", &output), 0)
        << output;
    // Proves that the debug output was really on; otherwise a log without errors would be no
    // evidence.
    EXPECT_NE(output.find("[gl] debug output on (debug context)"), std::string::npos) << output;
    // Each distinct error is logged once, as "[gl] GL error in SCOPE: MESSAGE".
    std::string errors;
    // Each match is cut at its line end and the search resumes one character later. On a last line
    // without a newline the length becomes huge and substr stops at the end of the text.
    for (size_t at = output.find("[gl] GL error in "); at != std::string::npos; at = output.find("[gl] GL error in ", at + 1))
        errors += output.substr(at, output.find('\n', at) - at) + "\n";
    EXPECT_EQ(errors, "") << "GL errors over the whole default run";
    EXPECT_NE(output.find("[gl] GL errors reported: 0\n"), std::string::npos) << output;
    EXPECT_EQ(read_png(out + frame_name(96000)).w, 160) << "the run did not reach its last frame";
}

TEST(Demo, ShadowsAndParticlesAreVisible) {
    const std::string copy = copy_stage("features");
    // Shadows: part 2 with the stencil shadows switched off.
    change_scene_operators(copy + "/data/part2.zep", [](ZepSceneParams& p) { p.shadows = 0; });
    // Particles: part 3 without particles or scattered sparks.
    change_scene_operators(copy + "/data/part3.zep", [](ZepSceneParams& p) { p.scattered = p.particles = 0; });
    const std::string changed = "'" + copy + "/vantry'";
    // 12000 falls in part 2 (6400 to 18500) and 33000 in part 3 (18500 to 43500), so each pair of
    // renders meets just one of the two edited files.
    const Image shadowed = render_one(vantry(), 12000, "shadow-on");
    const Image plain = render_one(changed, 12000, "shadow-off");
    EXPECT_GT(difference(shadowed, plain), 1.0);
    const Image sparks = render_one(vantry(), 33000, "particles-on");
    const Image none = render_one(changed, 33000, "particles-off");
    // The mean is taken over the whole picture, so small bright spots weigh little. At 256x192
    // there are 147456 channel bytes, and 0.2 corresponds to about 116 of them going from 0 to
    // 255.
    EXPECT_GT(difference(sparks, none), 0.2);
}

TEST(Demo, DataUsesEveryOperatorKindAndMaterialCode) {
    test_start_runtime();
    const std::string data = test_stage_folder() + "/data/";
    std::set<int32_t> kinds;
    std::set<std::string> scenes;
    for (int i = 1; i <= 6; ++i) {
        const std::string bytes = test_read_file(data + "part" + std::to_string(i) + ".zep");
        ZepFile f;
        std::string error;
        ASSERT_TRUE(zep_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), f, error)) << error;
        for (const auto& op : f.operators) kinds.insert(op.kind);
        // Kept as a set of file names, so a scene used by several parts is read once below.
        for (const auto& p : f.scene_paths) scenes.insert(zep_file_name_of(p));
    }
    const std::set<int32_t> all_kinds = {ZEP_OP_VIEWPORT, ZEP_OP_OBJECT_ROTATE, ZEP_OP_FIELD_OF_VIEW, ZEP_OP_CLEAR,
                                         ZEP_OP_SCENE, ZEP_OP_LAYERS, ZEP_OP_NOISE, ZEP_OP_TARGET_QUAD,
                                         ZEP_OP_SHADER_PASS_A, ZEP_OP_SHADER_PASS_B, ZEP_OP_LAYER_BLUR, ZEP_OP_GRAB,
                                         ZEP_OP_RING};
    // Equality works both ways: a listed kind that no part uses fails, and so does a kind in the
    // data that is missing from the list.
    EXPECT_EQ(kinds, all_kinds);

    std::map<std::string, std::set<int>> codes;
    for (const std::string& name : scenes) {
        _VXL_SCENE s{};
        ASSERT_TRUE(vxl_read_scene_file(s, data + name, nullptr)) << name;
        for (int32_t m = 0; m < s.material_count; ++m) {
            const _VXL_MATERIAL& mat = s.materials[m];
            codes["blend"].insert(mat.blend);
            codes["depthtest"].insert(mat.depthtest);
            codes["depthfunc"].insert(mat.depthfunc);
            // Reduced to off or on, as are the emitter and caster flags below; the wrap code is
            // likewise reduced to 1 or anything else.
            codes["alphatest"].insert(mat.alphatest != 0);
            codes["envmap"].insert(mat.envmap);
            codes["texturewrap"].insert(mat.texturewrap == 1);
            codes["magtype"].insert(mat.magtype);
        }
        for (int32_t o = 0; o < s.object_count; ++o) {
            const _VXL_OBJECT& obj = s.objects[o];
            // The fog mode counts only where fog is enabled, so a mode left in an object without
            // fog does not pass for coverage.
            if (obj.fog_enabled) codes["fog"].insert(obj.fog_mode);
            codes["emitter"].insert(obj.particle.particleenabled != 0);
            codes["caster"].insert(obj.casts_shadow != 0);
            codes["distance"].insert(obj.distance_mode);
        }
        vxl_discard_scene(s);
    }
    // As with the kinds, a code outside the expected set fails just as a missing one does. A name
    // never filled in gives an empty set and fails too.
    EXPECT_EQ(codes["blend"], (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(codes["depthtest"], (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(codes["depthfunc"], (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(codes["alphatest"], (std::set<int>{0, 1}));
    EXPECT_EQ(codes["envmap"], (std::set<int>{0, 1}));
    EXPECT_EQ(codes["texturewrap"], (std::set<int>{0, 1}));
    EXPECT_EQ(codes["magtype"], (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(codes["fog"], (std::set<int>{0, 1, 2}));
    EXPECT_EQ(codes["emitter"], (std::set<int>{0, 1}));
    EXPECT_EQ(codes["caster"], (std::set<int>{0, 1}));
    EXPECT_EQ(codes["distance"], (std::set<int>{0, 1}));
}

TEST(Demo, CaptureCarriesTheMusic) {
    const std::string out = test_temp_folder("capture");
    std::string output;
    ASSERT_EQ(test_run(vantry() + " --capture '" + out + "/two.mp4' --fps 10 --size 128x96 --to 2000", &output), 0)
        << output;
    ASSERT_EQ(test_run("ffmpeg -v error -i '" + out + "/two.mp4' -f s16le -ac 2 -ar 44100 '" + out + "/two.pcm'", &output), 0)
        << output;
    const std::string pcm = test_read_file(out + "/two.pcm");
    // One sample frame is 4 bytes: two channels of 16 bits, as asked of ffmpeg above.
    const size_t frames = pcm.size() / 4;
    // Frames at 0, 100 and so on to 2000 make 21 pictures of 100 ms, hence 2.1 seconds, or 92610
    // sample frames. The tolerance is 2205 either way.
    EXPECT_NEAR(static_cast<double>(frames), 2.1 * 44100, 44100 * 0.05);

    // The music as the decoder gives it.
    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen((test_stage_folder() + "/data/music.ogg").c_str(), &vf), 0);
    std::vector<int16_t> ref(frames * 2);
    size_t got = 0;
    int section = 0;
    while (got < ref.size() * 2) {
        // ov_read may return less than asked, so the loop goes on at the byte offset reached. The
        // arguments 0, 2, 1 select little-endian signed 16-bit samples, matching the s16le
        // capture.
        const long n = ov_read(&vf, reinterpret_cast<char*>(ref.data()) + got, static_cast<int>(ref.size() * 2 - got), 0, 2, 1, &section);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ov_clear(&vf);
    const int16_t* cap = reinterpret_cast<const int16_t*>(pcm.data());
    double signal = 0, noise = 0;
    // got counts bytes, so half of it is the number of samples decoded. The bound keeps the
    // unfilled tail of ref out of the sums if the music ends early.
    for (size_t i = 0; i < std::min(ref.size(), got / 2); ++i) {
        signal += double(ref[i]) * ref[i];
        // Computed in double because a difference can reach 65535, whose square does not fit a
        // 32-bit int. Samples are paired by index, so a shift in time counts as noise too.
        noise += (double(cap[i]) - ref[i]) * (double(cap[i]) - ref[i]);
    }
    ASSERT_GT(signal, 0);
    // Lossy coding rules out an exact match, so a ratio is tested: 12 dB means the signal's energy
    // is about 16 times that of the error. The floor of 1.0 avoids dividing by zero on identical
    // sound.
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 12.0) << "the captured sound is not the music";
}

// -debug draws its corner overlay and the timeline strip along the bottom
// into the written frames and leaves every other pixel as a plain run draws
// it, frame after frame: the overlay puts back all the GL state it changes.
TEST(Demo, DebugOverlayChangesOnlyItsCornerAndStrip) {
    const std::string plain = test_temp_folder("plain-run"), debug = test_temp_folder("debug-run");
    std::string output;
    // Parts 1 and 2 at four frames a second.
    const std::string range = "' --fps 4 --size 256x192 --to 8000";
    ASSERT_EQ(test_run(vantry() + " --frames '" + plain + range, &output), 0) << output;
    ASSERT_EQ(test_run(vantry() + " -debug --frames '" + debug + range, &output), 0) << output;
    // The overlay's three text rows lie in the top 12 % of the picture, in
    // its left half.
    constexpr int corner_rows = 32, corner_columns = 128;
    // The strip takes the bottom rows; the position line stands 3 rows
    // above it.
    const int strip_rows = demo_strip_height(192), strip_top = 192 - strip_rows - 3;
    int frames_with_overlay = 0, frames_with_strip = 0;
    for (uint32_t t = 0; t <= 8000; t += 250) {
        SCOPED_TRACE(t);
        const Image a = read_png(plain + frame_name(t)), b = read_png(debug + frame_name(t));
        ASSERT_EQ(a.w, 256);
        ASSERT_EQ(b.w, 256);
        size_t outside = 0, inside = 0, strip = 0;
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                const size_t i = 3 * (static_cast<size_t>(y) * a.w + x);
                const bool differs = a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
                // The strip region spans the full width and is tested first; the rest divides into
                // the text corner and everything else, where no difference is allowed.
                if (y >= strip_top)
                    strip += differs;
                else
                    (y < corner_rows && x < corner_columns ? inside : outside) += differs;
            }
        EXPECT_EQ(outside, 0u);
        frames_with_overlay += inside > 0;
        // More than half the strip's area must differ, so the position line alone or a few stray
        // pixels do not count as a drawn strip.
        frames_with_strip += strip > static_cast<size_t>(a.w * strip_rows / 2);
    }
    // Times 0 to 8000 in steps of 250 give 8000 / 250 + 1 = 33 frames, so the overlay must show in
    // every one.
    EXPECT_EQ(frames_with_overlay, 33);
    EXPECT_EQ(frames_with_strip, 33);
}
