// Scene configuration text: the writer's exact lines, the round trip
// through the reader, the reader's line rules and its failures.
#include "support.h"

#include "runtime/runtime.h"
#include "shell/shell.h"
#include "vexel/vexel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// A scene held in vectors; the record points into them.
struct SceneFixture {
    // The record stores raw pointers into these vectors, so neither may be resized or reassigned
    // once the constructor has run. Changing elements in place is fine, and that is what the tests
    // do.
    std::vector<_VXL_MATERIAL> materials;
    std::vector<_VXL_OBJECT> objects;
    // Value-initialised, so a fresh fixture starts with zero camera values and unset lights. Later
    // tests rely on this: a camerafov still at 0.0 after a failed read shows that nothing was
    // applied.
    _VXL_SCENE scene{};

    // Builds one record per name, in the order given, so a position in the list is also the
    // record's index and the N of a "#N" address. Names may repeat or be empty, and either list
    // may be empty.
    SceneFixture(const std::vector<std::string>& material_names,
                 const std::vector<std::string>& object_names)
        : materials(material_names.size()), objects(object_names.size()) {
        for (size_t i = 0; i < materials.size(); ++i)
            materials[i].name.set(material_names[i]);
        for (size_t i = 0; i < objects.size(); ++i)
            objects[i].name.set(object_names[i]);
        // A scene without materials gets a null pointer with a count of 0, because data() of an
        // empty vector has no guaranteed value. Objects are treated the same way below.
        scene.materials = materials.empty() ? nullptr : materials.data();
        scene.material_count = static_cast<int32_t>(materials.size());
        scene.objects = objects.empty() ? nullptr : objects.data();
        scene.object_count = static_cast<int32_t>(objects.size());
    }
    // A copied fixture would have its own vectors but a scene still pointing into the source's.
    // Deleting the copy also suppresses the implicit move, which is why helpers hand fixtures out
    // by pointer.
    SceneFixture(const SceneFixture&) = delete;
};

// Values with at most 4 decimals that differ per record, key and seed.
float value(int seed, int record, int key) {
    // The results are multiples of 1/16, which a float holds exactly and four decimals print in
    // full, so a round trip can be compared with plain equality. Example: value(0, 3, 33) is 153 *
    // 0.0625 - 30 = -20.4375, the size of the fourth object that a later test looks for in the
    // text.
    return static_cast<float>(seed * 1000 + record * 40 + key) * 0.0625f - 30.0f;
}
// Uses up three consecutive keys, so neighbouring colours in fill are spaced three apart: 4, 7,
// 10.
_VXL_RGB colour(int seed, int record, int key) {
    return {value(seed, record, key), value(seed, record, key + 1), value(seed, record, key + 2)};
}
// Also takes three keys. The middle component is negated, so a lost sign or swapped components
// would show up in the comparison.
_VXL_VECTOR vector(int seed, int record, int key) {
    return {value(seed, record, key), -value(seed, record, key + 1), value(seed, record, key + 2)};
}

// Four materials whose texture depth and transparency give each suggestion
// (blend 0, 1, 2, none) and four objects using them in that order.
void fill(SceneFixture& f, int seed) {
    // Seed 0 gives the scene that is written and seed 1 the one that is read into. Most fields
    // depend on the seed, so a line the reader skipped or applied to another record leaves a wrong
    // value behind instead of one that happens to match.
    _VXL_SCENE& s = f.scene;
    s.camerafov = seed ? 0.5f : 0.7854f;
    s.cameranear = value(seed, 0, 1);
    s.camerafar = value(seed, 0, 2) + 3000.0f;
    // The depths do not depend on the seed, while the transparencies do. With seed 0, 24 bits with
    // 0.0 leads to blend 0, 24 bits with 0.25 to blend 1, 32 bits to blend 2 whatever the
    // transparency, and 16 bits to no suggestion.
    const uint8_t bits[] = {24, 24, 32, 16};
    const float transparency[] = {0.0f, 0.25f, 0.5f, 0.75f};
    for (int i = 0; i < 4; ++i) {
        _VXL_MATERIAL& m = f.materials[static_cast<size_t>(i)];
        // The seed 0 names contain a space, such as "tex 0.jpg", so the round trip also shows that
        // inner spaces of a value survive.
        m.texturename.set(seed ? "old.png" : "tex " + std::to_string(i) + ".jpg");
        m.transparency = seed ? 9.0f : transparency[i];
        m.texture_bits = bits[i];
        m.utile = value(seed, i, 2);
        m.vtile = value(seed, i, 3);
        m.textured = static_cast<vxl_flag>((i + seed) % 3); // 0, 1 and a true byte 2
        m.ambient = colour(seed, i, 4);
        m.diffuse = colour(seed, i, 7);
        m.specular = colour(seed, i, 10);
        // Seed 0 gives -5, 6, 17 and 28, seed 1 gives 2, 13, 24 and 35. The negative number covers
        // the sign of whole numbers, and no record starts with the value it should receive.
        m.shine = seed * 7 + i * 11 - 5;
        m.envmap = static_cast<vxl_flag>((i + seed + 1) % 2);
        // The reading scene starts with an empty name here, so a name in the result must have come
        // from the text.
        m.envmaptexture.set(seed ? "" : "env" + std::to_string(i) + ".jpg");
        m.magtype = (i + seed) % 4;
        m.receivelight = static_cast<vxl_flag>((i + seed) % 2);
        m.depthtest = static_cast<uint8_t>((i + seed + 1) % 4);
        m.alphatest = static_cast<float>(i + 1) * 0.0625f + static_cast<float>(seed) * 0.5f;
        m.texturewrap = static_cast<uint8_t>((i + seed) % 2);
        m.constantalpha = value(seed, i, 15);
        m.flaresize = value(seed, i, 16);
        // Neither 3 nor 4 is a blend the writer suggests. A result of 0 to 2 therefore came from a
        // suggestion, and a 4 means the reading scene kept its own.
        m.blend = static_cast<uint8_t>(seed ? 4 : 3);
        m.depthfunc = static_cast<uint8_t>(seed + 1); // not in the file
        m.envmap_alpha = value(seed, i, 17);          // not in the file
    }
    for (int i = 0; i < 4; ++i) {
        _VXL_OBJECT& o = f.objects[static_cast<size_t>(i)];
        _VXL_PARTICLEDATA& p = o.particle;
        // The reading scene holds the indices reversed, 3, 2, 1, 0. No i equals 3 - i, so the four
        // material lines each have to change something.
        o.material = seed ? 3 - i : i;
        o.rendermode = static_cast<uint8_t>((i + seed) % 2);
        o.visible = static_cast<vxl_flag>((i + seed + 1) % 3);
        o.backfacecull = static_cast<vxl_flag>((i + seed) % 2);
        // As with blend, 7 and 9 lie outside the suggested passes 0 to 2, so the origin of a value
        // stays visible after the read. The 9 is also the largest pass once the read is done.
        o.passno = seed ? 9 : 7;
        o.pivot = vector(seed, i, 30); // not in the file
        p.particleenabled = static_cast<vxl_flag>((i + seed) % 2);
        p.deltavector = vector(seed, i, 18);
        p.deltavectorspread = vector(seed, i, 21);
        p.color = colour(seed, i, 24);
        p.colorspread = colour(seed, i, 27);
        p.colorattrib = static_cast<uint8_t>(seed * 3 + i * 5);
        p.power = value(seed, i, 31);
        p.deltapower = value(seed, i, 32);
        // Seed 0 gives 0, -3, -6 and -9, against 100, 97, 94 and 91 for seed 1.
        p.newparticle = seed * 100 - i * 3;
        p.particletexture.set(seed ? "x" : "spark" + std::to_string(i) + ".tga");
        p.size = value(seed, i, 33);
    }
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        _VXL_LIGHT& l = s.lights[i];
        // Light names do not depend on the seed, because the name is the address a line uses: both
        // scenes need the same names for the lines to find their slots.
        l.name.set("lamp" + std::to_string(i));
        l.enabled = static_cast<vxl_flag>((i + seed) % 2);
        l.pos = vector(seed, i, 34);
        l.ambient = colour(seed, i, 37);
        l.diffuse = colour(seed, i, 40);
        l.specular = colour(seed, i, 43);
    }
}

// The caller owns the result and the tests wrap it in a unique_ptr. Two scenes made with different
// seeds share their record names but differ in their values, which is what writing one and reading
// into the other needs.
SceneFixture* make_round_trip_scene(int seed) {
    auto* f = new SceneFixture({"wood", "glass", "grate", "odd"}, {"box", "pane", "fence", "blob"});
    fill(*f, seed);
    return f;
}

// Splits at CR LF and drops the terminators. A terminator at the very end adds no empty last line,
// while a last piece without one is kept: "a\r\n\r\nb" gives "a", "" and "b". A bare line feed
// does not split, so it would stay inside a line and make a comparison fail.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Exact equality is intended, since the values compared survive four decimals unchanged. A failure
// is reported at the lines in here, so callers set a SCOPED_TRACE to say which record was meant.
void expect_rgb(const _VXL_RGB& got, const _VXL_RGB& want) {
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
}
void expect_xyz(const _VXL_VECTOR& got, const _VXL_VECTOR& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

} // namespace

// Fixes the text byte for byte: comment lines, key order, four decimals and line ends. One
// material, one object and one named light carry distinctive values, while the other seven light
// slots stay unnamed to show the index form.
TEST(VexelConfig, WriterLinesAreExact) {
    SceneFixture f({"glass"}, {"pane"});
    _VXL_MATERIAL& m = f.materials[0];
    m.texturename.set("glass.png");
    m.transparency = 0.5f;
    m.utile = 1.0f;
    m.vtile = 2.0f;
    m.textured = 1;
    m.ambient = {0.1f, 0.2f, 0.3f};
    m.diffuse = {1.0f, 0.5f, 0.25f};
    m.specular = {-0.5f, 0.0f, 1.0f};
    m.shine = 40;
    m.envmaptexture.set("sky.jpg");
    m.magtype = 3;
    m.receivelight = 1;
    m.depthtest = 1;
    m.alphatest = 0.75f;
    m.texturewrap = 1;
    m.constantalpha = 0.9f;
    m.flaresize = 0.0f;
    // With a transparency of 0.5 this depth makes the writer suggest 1. The text therefore holds
    // blend=1 and passno=1, not the 4 and 5 stored in the records.
    m.texture_bits = 24;
    m.blend = 4;
    _VXL_OBJECT& o = f.objects[0];
    o.visible = 1;
    o.particle.deltavector = {0.0f, 0.0f, 1.5f};
    o.particle.color = {1.0f, 1.0f, 1.0f};
    o.particle.colorattrib = 9;
    o.particle.power = 100.0f;
    o.particle.deltapower = 2.5f;
    o.particle.newparticle = 12;
    o.particle.particletexture.set("spark.tga");
    o.particle.size = 0.125f;
    o.backfacecull = 1;
    o.passno = 5;
    // More than four decimals on purpose: the writer has to round this to 0.7854.
    f.scene.camerafov = 0.7853982f;
    f.scene.cameranear = 1.0f;
    f.scene.camerafar = 1000.0f;
    f.scene.lights[0].name.set("sun");
    f.scene.lights[0].enabled = 1;
    f.scene.lights[0].pos = {10.0f, -20.0f, 3.5f};
    f.scene.lights[0].diffuse = {1.0f, 0.9f, 0.8f};

    const std::string text = vxl_config_text(f.scene);
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end with CR LF";
    EXPECT_EQ(text.substr(text.size() - 3), "#\r\n");
    std::string lf_only = text;
    // Removes the CR from each CR LF pair. After the erase, p stands on the line feed, so the
    // search goes on behind the pair just handled. A CR that is still there afterwards had no line
    // feed following it.
    for (size_t p = lf_only.find("\r\n"); p != std::string::npos; p = lf_only.find("\r\n", p))
        lf_only.erase(p, 1);
    EXPECT_EQ(lf_only.find('\r'), std::string::npos) << "no carriage return without a line feed";

    const std::vector<std::string> expected = {
        "# Vexel config file",
        "#",
        "camerafov=0.7854",
        "cameranear=1.0000",
        "camerafar=1000.0000",
        "#",
        "# Material Info",
        "# ",
        "#                  Texture min/mag filters:",
        "# 0 - NEAREST, 1 - LINEAR, 2 - MIPMAP_NEAREST, 3 - MIPMAP_LINEAR (default)",
        "# ",
        "# Depthtest : 0 -R/W ; 1 -R ; 2 -W ; 3 -N/A",
        "# Alphatest : 0 -N/A ; 0..1 -alpha testing value",
        "# Blend     : 0 -NO  ; 1 -ONE/ONE ; 2 -ALPHA ; 3 -1-ALPHA",
        "# ",
        "material(glass).texturename=glass.png",
        "material(glass).transparency=0.5000",
        "material(glass).utile=1.0000",
        "material(glass).vtile=2.0000",
        "material(glass).textured=1",
        "material(glass).ambient=0.1000,0.2000,0.3000",
        "material(glass).diffuse=1.0000,0.5000,0.2500",
        "material(glass).specular=-0.5000,0.0000,1.0000",
        "material(glass).shine=40",
        "material(glass).envmap=0",
        "material(glass).envmaptexture=sky.jpg",
        "material(glass).magtype=3",
        "material(glass).receivelight=1",
        "material(glass).depthtest=1",
        "material(glass).alphatest=0.7500",
        "material(glass).texturewrap=1",
        "material(glass).constantalpha=0.9000",
        "material(glass).flaresize=0.0000",
        "material(glass).blend=1",
        "#",
        "# Object Info",
        "object(pane).material=0",
        "object(pane).rendermode=0",
        "object(pane).visible=1",
        "object(pane).particleenabled=0",
        "object(pane).deltavector=0.0000,0.0000,1.5000",
        "object(pane).deltavectorspread=0.0000,0.0000,0.0000",
        "object(pane).color=1.0000,1.0000,1.0000",
        "object(pane).colorspread=0.0000,0.0000,0.0000",
        "object(pane).colorattrib=9",
        "object(pane).power=100.0000",
        "object(pane).deltapower=2.5000",
        "object(pane).newparticle=12",
        "object(pane).particletexture=spark.tga",
        "object(pane).size=0.1250",
        "object(pane).passno=1",
        "#transparent material :glass.png",
        "object(pane).backfacecull=1",
        "#",
        "# Light Info",
        "light(sun).enabled=1",
        "light(sun).pos=10.0000,-20.0000,3.5000",
        "light(sun).ambient=0.0000,0.0000,0.0000",
        "light(sun).diffuse=1.0000,0.9000,0.8000",
        "light(sun).specular=0.0000,0.0000,0.0000",
        "#",
        "light(#1).enabled=0", // unnamed slots are addressed by index
    };
    const std::vector<std::string> lines = split_lines(text);
    // A light block has six lines: five keys and a closing "#". The expected list stops after the
    // first line of slot 1, so that line is taken off and the seven unnamed slots are added in
    // full: 62 - 1 + 42 = 103. This is an ASSERT because the loop below indexes lines without a
    // bounds check.
    ASSERT_EQ(lines.size(), expected.size() - 1 + 6 * 7) << text;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(lines.back(), "#");
    // Six lines from the end is where the last light's block begins, which shows that the slots
    // run on to index 7.
    EXPECT_EQ(lines[lines.size() - 6], "light(#7).enabled=0");
}

// The search strings span several lines, so they check neighbours as well as content: blend is
// directly followed by the closing "#", and the note about the texture sits between passno and
// backfacecull. For the 16-bit texture, size is followed at once by backfacecull, so neither a
// pass line nor a note can stand between them.
TEST(VexelConfig, SuggestionsFollowTextureDepthAndTransparency) {
    std::unique_ptr<SceneFixture> f(make_round_trip_scene(0));
    const std::string text = vxl_config_text(f->scene);
    const struct {
        const char* line;
        bool present;
    } cases[] = {
        {"material(wood).blend=0\r\n#\r\n", true},
        {"material(glass).blend=1\r\n#\r\n", true},
        {"material(grate).blend=2\r\n#\r\n", true},
        {"material(odd).flaresize=", true},
        {"material(odd).blend=", false},
        {"object(box).passno=0\r\n#standard texture :tex 0.jpg\r\nobject(box).backfacecull=", true},
        {"object(pane).passno=1\r\n#transparent material :tex 1.jpg\r\n", true},
        {"object(fence).passno=2\r\n#alpha channel texture :tex 2.jpg\r\n", true},
        {"object(blob).passno=", false},
        {"object(blob).size=-20.4375\r\nobject(blob).backfacecull=1\r\n#\r\n", true},
    };
    // The present flag lets one table hold both lines that must occur and lines that must not.
    for (const auto& c : cases)
        EXPECT_EQ(text.find(c.line) != std::string::npos, c.present) << c.line << "\n" << text;
}

TEST(VexelConfig, RgbSuggestionsOnlyForZeroOrPositiveTransparency) {
    // An RGB texture suggests blend and pass 0 for a transparency of exactly
    // 0 and 1 above it; any other value (negative, not a number) suggests
    // nothing, as a texture depth other than 24 or 32 does.
    const struct {
        float transparency;
        int suggested; // -1: no blend line and no pass lines
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {0.25f, 1},
        {std::numeric_limits<float>::infinity(), 1},
        {-0.5f, -1},
        {-std::numeric_limits<float>::infinity(), -1},
        {std::numeric_limits<float>::quiet_NaN(), -1},
        {-std::numeric_limits<float>::quiet_NaN(), -1},
    };
    for (const auto& c : cases) {
        // A fresh object's material index is 0, so it uses the single material here and its pass
        // suggestion follows that material's depth and transparency.
        SceneFixture f({"m"}, {"o"});
        f.materials[0].texture_bits = 24;
        f.materials[0].texturename.set("t.jpg");
        f.materials[0].transparency = c.transparency;
        const std::string text = vxl_config_text(f.scene);
        SCOPED_TRACE("transparency " + std::to_string(c.transparency));
        const bool blend = text.find("material(m).blend=") != std::string::npos;
        const bool pass = text.find("object(o).passno=") != std::string::npos;
        // The note differs in wording with the suggestion but ends in " :" and the texture name.
        // The texturename line has "=" before the name, so it cannot match by accident.
        const bool note = text.find(" :t.jpg\r\n") != std::string::npos;
        // Blend, pass and note have to appear or be absent together. A NaN is neither equal to 0
        // nor greater than 0, so it lands in the same group as the negative values.
        EXPECT_EQ(blend, c.suggested >= 0);
        EXPECT_EQ(pass, c.suggested >= 0);
        EXPECT_EQ(note, c.suggested >= 0);
        if (c.suggested >= 0) {
            const std::string n = std::to_string(c.suggested);
            EXPECT_NE(text.find("material(m).blend=" + n + "\r\n"), std::string::npos) << text;
            EXPECT_NE(text.find("object(o).passno=" + n + "\r\n"), std::string::npos) << text;
        }
    }
}

// Writes the seed 0 scene to disk and reads it into the seed 1 scene. Fields held by the file must
// then match the first scene, and those it lacks must keep the seed 1 values. Blend and passno
// follow the suggestions instead.
TEST(VexelConfig, RoundTripRestoresEveryWrittenField) {
    std::unique_ptr<SceneFixture> a(make_round_trip_scene(0));
    std::unique_ptr<SceneFixture> b(make_round_trip_scene(1));
    const std::string path = test_temp_folder("config-round") + "/scene.cfg";
    vxl_write_config(a->scene, path);
    // Ties the file to the in-memory text, so the exact checks on vxl_config_text hold for written
    // files too. It would also expose a failed or partial write.
    EXPECT_EQ(test_read_file(path), vxl_config_text(a->scene));
    // Cleared first, so that the 9 expected at the end has to be worked out during the read.
    b->scene.max_passno = 0;
    ASSERT_TRUE(vxl_read_config(b->scene, path, nullptr));

    const _VXL_SCENE& sa = a->scene;
    const _VXL_SCENE& sb = b->scene;
    EXPECT_EQ(sb.camerafov, sa.camerafov);
    EXPECT_EQ(sb.cameranear, sa.cameranear);
    EXPECT_EQ(sb.camerafar, sa.camerafar);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("material " + std::to_string(i));
        const _VXL_MATERIAL& ma = a->materials[static_cast<size_t>(i)];
        const _VXL_MATERIAL& mb = b->materials[static_cast<size_t>(i)];
        EXPECT_EQ(mb.texturename.str(), ma.texturename.str());
        EXPECT_EQ(mb.transparency, ma.transparency);
        EXPECT_EQ(mb.utile, ma.utile);
        EXPECT_EQ(mb.vtile, ma.vtile);
        // Flags are compared as true or false, not by byte: the written scene has a 2 in one
        // textured flag, and the round trip need not bring that exact byte back.
        EXPECT_EQ(mb.textured != 0, ma.textured != 0);
        expect_rgb(mb.ambient, ma.ambient);
        expect_rgb(mb.diffuse, ma.diffuse);
        expect_rgb(mb.specular, ma.specular);
        EXPECT_EQ(mb.shine, ma.shine);
        EXPECT_EQ(mb.envmap != 0, ma.envmap != 0);
        EXPECT_EQ(mb.envmaptexture.str(), ma.envmaptexture.str());
        EXPECT_EQ(mb.magtype, ma.magtype);
        EXPECT_EQ(mb.receivelight != 0, ma.receivelight != 0);
        EXPECT_EQ(mb.depthtest, ma.depthtest);
        EXPECT_EQ(mb.alphatest, ma.alphatest);
        EXPECT_EQ(mb.texturewrap, ma.texturewrap);
        EXPECT_EQ(mb.constantalpha, ma.constantalpha);
        EXPECT_EQ(mb.flaresize, ma.flaresize);
        // The suggestion, not the written scene's blend (3); no suggestion
        // for a 16-bit texture leaves the reading scene's own (4).
        EXPECT_EQ(mb.blend, (i < 3 ? i : 4));
        EXPECT_EQ(mb.depthfunc, 2) << "a field the file does not hold stays";
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        const _VXL_OBJECT& oa = a->objects[static_cast<size_t>(i)];
        const _VXL_OBJECT& ob = b->objects[static_cast<size_t>(i)];
        EXPECT_EQ(ob.material, oa.material);
        EXPECT_EQ(ob.rendermode, oa.rendermode);
        EXPECT_EQ(ob.visible != 0, oa.visible != 0);
        EXPECT_EQ(ob.backfacecull != 0, oa.backfacecull != 0);
        EXPECT_EQ(ob.passno, (i < 3 ? i : 9)); // suggested, or the reading scene's own
        EXPECT_EQ(ob.particle.particleenabled != 0, oa.particle.particleenabled != 0);
        expect_xyz(ob.particle.deltavector, oa.particle.deltavector);
        expect_xyz(ob.particle.deltavectorspread, oa.particle.deltavectorspread);
        expect_rgb(ob.particle.color, oa.particle.color);
        expect_rgb(ob.particle.colorspread, oa.particle.colorspread);
        EXPECT_EQ(ob.particle.colorattrib, oa.particle.colorattrib);
        EXPECT_EQ(ob.particle.power, oa.particle.power);
        EXPECT_EQ(ob.particle.deltapower, oa.particle.deltapower);
        EXPECT_EQ(ob.particle.newparticle, oa.particle.newparticle);
        EXPECT_EQ(ob.particle.particletexture.str(), oa.particle.particletexture.str());
        EXPECT_EQ(ob.particle.size, oa.particle.size);
        // Pivot has no line in the file, so the seed 1 value must still be there.
        expect_xyz(ob.pivot, vector(1, i, 30));
    }
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        SCOPED_TRACE("light " + std::to_string(i));
        EXPECT_EQ(sb.lights[i].enabled != 0, sa.lights[i].enabled != 0);
        expect_xyz(sb.lights[i].pos, sa.lights[i].pos);
        expect_rgb(sb.lights[i].ambient, sa.lights[i].ambient);
        expect_rgb(sb.lights[i].diffuse, sa.lights[i].diffuse);
        expect_rgb(sb.lights[i].specular, sa.lights[i].specular);
    }
    // After the read the passes are 0, 1, 2 and the 9 that the fourth object kept, so the maximum
    // is 9.
    EXPECT_EQ(sb.max_passno, 9) << "recomputed from the objects' passno";
}

// Records without a name (light slots a scene leaves empty) and records
// whose name a later one also has are written as "#N" and read back into
// the same records.
TEST(VexelConfig, UnnamedAndSharedNamesRoundTrip) {
    // Returns an owning pointer, taken over by a unique_ptr below. Both scenes get the same
    // pattern of missing and repeated names, which the addresses in the text depend on.
    const auto make = [](int seed) {
        auto* f = new SceneFixture({"wood", "wood", "", "odd"}, {"", "box", "box", "blob"});
        fill(*f, seed);
        // fill names every slot, so slots 1 to 7 are cleared again and two of them then share a
        // name. Slot 0 stays "lamp0" as the plain case.
        for (int i = 1; i < VXL_LIGHT_COUNT; ++i)
            f->scene.lights[i].name.set("");
        f->scene.lights[5].name.set("sun");
        f->scene.lights[6].name.set("sun");
        return f;
    };
    std::unique_ptr<SceneFixture> a(make(0)), b(make(1));
    const std::string text = vxl_config_text(a->scene);
    // A shared name belongs to the last record that has it, and earlier ones fall back to their
    // index. Of the two "wood" materials, record 0 is written as "#0" and record 1 as "wood";
    // light 5 becomes "#5" while light 6 keeps "sun".
    for (const char* line :
         {"material(#0).shine=", "material(wood).shine=", "material(#2).shine=",
          "material(odd).shine=", "object(#0).visible=", "object(#1).visible=",
          "object(box).visible=", "object(blob).visible=", "light(lamp0).enabled=",
          "light(#1).enabled=", "light(#5).enabled=", "light(sun).enabled=", "light(#7).enabled="})
        EXPECT_NE(text.find(std::string("\r\n") + line), std::string::npos) << line;
    // An empty name between the brackets would address no particular slot.
    EXPECT_EQ(text.find("light()"), std::string::npos);
    LoadError error;
    ASSERT_TRUE(vxl_apply_config(b->scene, text, &error)) << error.message();
    // If both "wood" records were written under their name, the lines would land on record 1 and
    // record 0 would keep its seed 1 shine of 2 instead of -5. Comparing by index catches that.
    for (size_t i = 0; i < a->materials.size(); ++i) {
        SCOPED_TRACE("material " + std::to_string(i));
        EXPECT_EQ(b->materials[i].shine, a->materials[i].shine);
        expect_rgb(b->materials[i].diffuse, a->materials[i].diffuse);
    }
    for (size_t i = 0; i < a->objects.size(); ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_EQ(b->objects[i].particle.newparticle, a->objects[i].particle.newparticle);
        expect_xyz(b->objects[i].particle.deltavector, a->objects[i].particle.deltavector);
    }
    for (int i = 0; i < VXL_LIGHT_COUNT; ++i) {
        SCOPED_TRACE("light " + std::to_string(i));
        EXPECT_EQ(b->scene.lights[i].enabled != 0, a->scene.lights[i].enabled != 0);
        expect_xyz(b->scene.lights[i].pos, a->scene.lights[i].pos);
        expect_rgb(b->scene.lights[i].diffuse, a->scene.lights[i].diffuse);
    }
}

// One line applied to a scene with a duplicate material name, a name with a
// '.', and a light named like an object. A line that would change nothing
// (an unknown setting, record or key, a value that is no number of the
// key's kind) is an error naming its line, and the scene stays as it was.
TEST(VexelConfig, LineCases) {
    // A row has one of three forms: a change for an accepted line that sets something, an error
    // text for a refused line, or neither for a line that is accepted without effect, such as a
    // comment or a blank line.
    struct Case {
        const char* line;
        std::function<void(SceneFixture& f)> change; // what the line should change
        const char* error = nullptr;                 // or the error it gives
    };
    // Points the rows depend on: of the two "stone" materials, index 2 receives the line.
    // Byte-sized numbers keep their low eight bits, so blend=258 gives 2 and rendermode=257 gives
    // 1. Spaces around a number are accepted. A value starts after the first "=", so a texture
    // name may contain another one. A number too large for a float, such as 1e40, counts as no
    // number.
    const Case cases[] = {
        {"light(lamp).pos=1.0000,-20.0000,3.5000",
         [](SceneFixture& f) {
             // Slot 2 is named "lamp", and so is object 1. The word before the bracket decides
             // which kind of record is searched.
             f.scene.lights[2].pos = {1.0f, -20.0f, 3.5f};
         }},
        {"light(lamp).pos=1,-20.25,3",
         [](SceneFixture& f) {
             // Whole numbers without decimals are accepted as components, although the writer
             // always prints four decimals.
             f.scene.lights[2].pos = {1.0f, -20.25f, 3.0f};
         }},
        {"light(lamp).pos=7", nullptr, "the value \"7\" of light(lamp).pos is not three numbers"},
        {"light(lamp).diffuse=0.5,0.25,0.125,9", nullptr, "is not three numbers"},
        // Light slots by index: unnamed slots have no other address.
        {"light(#5).enabled=1", [](SceneFixture& f) { f.scene.lights[5].enabled = 1; }},
        {"light(#8).enabled=1", nullptr, "no light is named \"#8\""},
        {"material(#3).shine=4", [](SceneFixture& f) { f.materials[3].shine = 4; }},
        // A name with a '.' reads back as the writer writes it.
        {"material(wood.01).shine=7", [](SceneFixture& f) { f.materials[0].shine = 7; }},
        {"camerafov=0.7854", [](SceneFixture& f) { f.scene.camerafov = 0.7854f; }},
        {"camerafov.x=1", [](SceneFixture& f) { f.scene.camerafov = 1.0f; }},
        {"camerafov (new)=1", nullptr, "is no setting"},
        {"camerafar=", nullptr, "the value \"\" of camerafar is not a number"},
        {"camerafov=abc", nullptr, "the value \"abc\" of camerafov is not a number"},
        {"cameranear=2.5e1", [](SceneFixture& f) { f.scene.cameranear = 25.0f; }},
        {"material(stone).shine=9", [](SceneFixture& f) { f.materials[2].shine = 9; }},
        {"material(nothing).shine=5", nullptr, "no material is named \"nothing\""},
        {"material(glass).textured=1", [](SceneFixture& f) { f.materials[3].textured = 1; }},
        {"material(glass).textured=true", nullptr, "is not 0 or 1"},
        {"material(glass).envmap=0 ", [](SceneFixture& f) { f.materials[3].envmap = 0; }},
        {"material(glass).transparency=abc", nullptr, "is not a number"},
        {"material(glass).utile=2.5xyz", nullptr, "is not a number"},
        {"material(glass).blend=258", [](SceneFixture& f) { f.materials[3].blend = 2; }},
        {"material(glass).shine=1e3", nullptr, "is not a whole number"},
        {"material(glass).texturename=my tex=1.jpg",
         [](SceneFixture& f) { f.materials[3].texturename.set("my tex=1.jpg"); }},
        {"material(glass).flaresize=1e40", nullptr, "is not a number"},
        {"material(glass).colour=1,1,1", nullptr, "material(glass) has no key \"colour\""},
        {"object(lamp).passno=3",
         [](SceneFixture& f) {
             f.objects[1].passno = 3;
             // A pass line also updates the scene's maximum. The other object's pass is 0, so 3
             // becomes the largest.
             f.scene.max_passno = 3;
         }},
        {"object(box).rendermode=257", [](SceneFixture& f) { f.objects[0].rendermode = 1; }},
        {"object(box).newparticle= -40 ",
         [](SceneFixture& f) { f.objects[0].particle.newparticle = -40; }},
        {"object(box).material=1", [](SceneFixture& f) { f.objects[0].material = 1; }},
        {"object(box).material=4", nullptr, "is not a material of the scene"},
        {"object(box).material=-1", nullptr, "is not a material of the scene"},
        {"object(nosuch).visible=0", nullptr, "no object is named \"nosuch\""},
        {"object(box).power=3.5", [](SceneFixture& f) { f.objects[0].particle.power = 3.5f; }},
        {"object(box).visible=0", [](SceneFixture& f) { f.objects[0].visible = 0; }},
        {"light(lamp)pos=1,2,3", nullptr, "expected light(NAME).KEY=VALUE"},
        {"light(lamp.pos=1,2,3", nullptr, "expected light(NAME).KEY=VALUE"},
        {"light", nullptr, "expected light(NAME).KEY=VALUE"},
        {"material", nullptr, "expected material(NAME).KEY=VALUE"},
        {"lights(lamp).pos=1,2,3", nullptr, "is no setting"},
        {"object", nullptr, "expected object(NAME).KEY=VALUE"}, // the word alone
        {"Material(glass).shine=3", nullptr, "is no setting"},
        {"# camerafov=3", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {" camerafov=3", nullptr, "is no setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // "got" receives the line through the reader and "want" receives the row's change
        // directly. Both start out identical, so any difference at the end comes from the reader.
        SceneFixture got({"wood.01", "stone", "stone", "glass"}, {"box", "lamp"});
        SceneFixture want({"wood.01", "stone", "stone", "glass"}, {"box", "lamp"});
        for (SceneFixture* f : {&got, &want}) {
            // Slot 5 is left unnamed for the "#5" row. Slot 2 gets the name "lamp" just below,
            // replacing "light2".
            for (int i = 0; i < VXL_LIGHT_COUNT; ++i)
                f->scene.lights[i].name.set(i == 5 ? "" : "light" + std::to_string(i));
            f->scene.lights[2].name.set("lamp");
            f->scene.camerafov = 0.5f;
            f->scene.cameranear = 1.0f;
            // Equal to what the line put in front of each case sets, so accepted rows need not
            // list camerafar as a change. Alter one and the other has to follow.
            f->scene.camerafar = 100.0f;
            f->materials[3].textured = 1;
            // Starting at 1 gives the row that writes envmap=0 something to change; the visible
            // flags below are set for the same reason.
            f->materials[3].envmap = 1;
            for (auto& o : f->objects)
                o.visible = 1;
        }
        // Rows with an error or without effect have no change function, so "want" keeps its
        // starting state.
        if (c.change) c.change(want);
        LoadError error;
        // The faulty line stands after a good one, which it undoes too.
        const bool ok =
            vxl_apply_config(got.scene, "camerafar=100\r\n" + std::string(c.line) + "\r\n", &error);
        EXPECT_EQ(ok, c.error == nullptr) << error.message();
        if (c.error) {
            // The same code covers every refused row, including unknown names and settings; the
            // detail text tells them apart.
            EXPECT_EQ(error.code, RUNTIME_ERROR_INVALID_NUMBER);
            // Lines are counted from 1, and the camerafar line in front is the first.
            EXPECT_EQ(error.line, 2);
            EXPECT_NE(error.detail.find(c.error), std::string::npos) << error.detail;
        }
        // Comparing whole records as bytes also covers fields the row does not mention, so a write
        // to a wrong key or a wrong record is noticed.
        EXPECT_EQ(std::memcmp(got.materials.data(), want.materials.data(),
                              sizeof(_VXL_MATERIAL) * want.materials.size()),
                  0);
        EXPECT_EQ(std::memcmp(got.objects.data(), want.objects.data(),
                              sizeof(_VXL_OBJECT) * want.objects.size()),
                  0);
        EXPECT_EQ(std::memcmp(got.scene.lights, want.scene.lights, sizeof(want.scene.lights)), 0);
        EXPECT_EQ(got.scene.camerafov, want.scene.camerafov);
        EXPECT_EQ(got.scene.cameranear, want.scene.cameranear);
        EXPECT_EQ(got.scene.camerafar, want.scene.camerafar);
        EXPECT_EQ(got.scene.max_passno, want.scene.max_passno);
    }
}

// Without records of a type, lines naming one are errors; the eight light
// slots always exist.
TEST(VexelConfig, ScenesWithoutRecordsOfATypeRefuseItsLines) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {{"material(a).shine=3\n", "no material is named \"a\""},
                 {"object(b).passno=1\n", "no object is named \"b\""},
                 {"light(c).enabled=1\n", "no light is named \"c\""}};
    for (const auto& c : cases) {
        // With empty lists the scene has null record pointers and counts of 0, so a name lookup
        // has to end without reading a record. The light row is refused for another reason: the
        // slots exist, but none is called "c".
        SceneFixture f({}, {});
        LoadError error;
        EXPECT_FALSE(vxl_apply_config(f.scene, c.text, &error)) << c.text;
        EXPECT_NE(error.detail.find(c.error), std::string::npos) << error.detail;
    }
    SceneFixture f({}, {});
    LoadError error;
    // Index addressing needs no name, so the line works on a scene that has neither materials nor
    // objects.
    EXPECT_TRUE(vxl_apply_config(f.scene, "light(#0).enabled=1\n", &error)) << error.message();
    EXPECT_EQ(f.scene.lights[0].enabled, 1) << "there are always eight lights";
    EXPECT_EQ(f.scene.max_passno, 0);
}

// One text mixes three line ends: a bare line feed, CR LF, and none after the last line. The
// texture name must come out as "a.jpg" without a trailing CR, and the unfinished last line must
// still be applied.
TEST(VexelConfig, LineFeedsAloneAndALastLineWithoutEnd) {
    SceneFixture f({"m"}, {"o"});
    LoadError error;
    EXPECT_TRUE(vxl_apply_config(
        f.scene, "camerafov=2\nmaterial(m).texturename=a.jpg\r\nobject(o).passno=4", &error));
    EXPECT_EQ(f.scene.camerafov, 2.0f);
    EXPECT_EQ(f.materials[0].texturename.str(), "a.jpg");
    EXPECT_EQ(f.objects[0].passno, 4);
    EXPECT_EQ(f.scene.max_passno, 4);
}

// The reader returns the error; the run-time error exit made from it is the
// program's report: code 106, the file and the line.
TEST(VexelConfig, ABadObjectIntegerEndsTheProgramNamingFileAndLine) {
    // Different ways of not being a whole number: trailing letters, nothing at all, a fraction,
    // one more than the 32-bit maximum of 2147483647, a hexadecimal prefix and a doubled sign.
    const char* bad_values[] = {"12a", "", "1.5", "2147483648", "0x10", "--1"};
    for (const char* bad : bad_values) {
        SCOPED_TRACE(bad);
        SceneFixture f({"m"}, {"o"});
        const std::string path = test_temp_folder("config-bad") + "/bad.cfg";
        test_write_file(
            path, "# tuned\r\ncamerafov=1.5\r\nobject(o).passno=3\r\n#\r\nobject(o).newparticle=" +
                      std::string(bad) + "\r\ncamerafov=2\r\n");
        LoadError error;
        EXPECT_FALSE(vxl_read_config(f.scene, path, &error));
        EXPECT_EQ(error.code, RUNTIME_ERROR_INVALID_NUMBER);
        EXPECT_EQ(error.file, path);
        EXPECT_EQ(error.line, 5);
        EXPECT_NE(error.detail.find("object(o).newparticle"), std::string::npos) << error.detail;
        // The fixture's starting value; neither the 1.5 in front of the faulty line nor the 2
        // behind it may arrive.
        EXPECT_EQ(f.scene.camerafov, 0.0f) << "a text with a faulty line changes nothing";

        testing::internal::CaptureStderr();
        // Stays 0 if no TestExit is thrown, which the comparison with the expected code would then
        // report.
        int code = 0;
        try {
            // Under test the program's exit arrives as a TestExit exception carrying the code, so
            // the test can go on to inspect the captured report.
            demo_file_error(error);
        } catch (const TestExit& e) {
            code = e.code;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, RUNTIME_ERROR_INVALID_NUMBER);
        // The full report: the code, the path, then the line number and detail. Comparing the
        // whole string also rules out additional output on stderr.
        EXPECT_EQ(err, "Runtime error 106\n" + path + "\nline 5: " + error.detail + "\n");
        EXPECT_NE(err.find("object(o).newparticle"), std::string::npos) << err;
    }
    // Every other key reads its value as strictly.
    SceneFixture f({"m"}, {"o"});
    LoadError error;
    EXPECT_FALSE(vxl_apply_config(f.scene, "material(m).shine=12a\r\n", &error));
    EXPECT_EQ(error.detail, "the value \"12a\" of material(m).shine is not a whole number");
    EXPECT_FALSE(vxl_apply_config(f.scene, "object(o).size=x\r\n", &error));
    EXPECT_EQ(error.detail, "the value \"x\" of object(o).size is not a number");
    // The refused shine=12a must not leave the leading 12 behind.
    EXPECT_EQ(f.materials[0].shine, 0);
    // Spaces around a number are tolerated, but one between digits is not: "1 2" is neither read
    // as 1 nor joined to 12.
    EXPECT_FALSE(vxl_apply_config(f.scene, "object(o).colorattrib=1 2\r\n", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_INVALID_NUMBER);
    EXPECT_EQ(error.line, 1);
    EXPECT_EQ(error.detail, "the value \"1 2\" of object(o).colorattrib is not a whole number");
}

TEST(VexelConfig, AMissingFileEndsTheProgramAndAnUncreatableOneIsReported) {
    SceneFixture f({"m"}, {"o"});
    const std::string folder = test_temp_folder("config-missing");
    LoadError error;
    {
        // Limited to this block, so the log is captured for the read alone and has to be examined
        // before the block ends.
        LogCapture log;
        EXPECT_FALSE(vxl_read_config(f.scene, folder + "/none.cfg", &error));
        EXPECT_NE(log.text().find("Config file (" + folder + "/none.cfg) not found.\n"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.file, folder + "/none.cfg");
    // 0 stands for no line, as the file was never read. The report expected below accordingly has
    // no "line N:" in front of the detail.
    EXPECT_EQ(error.line, 0);
    int code = 0;
    // Capturing starts before the call and is collected after the catch, because the report is
    // printed before the exception leaves demo_file_error.
    testing::internal::CaptureStderr();
    try {
        demo_file_error(error);
    } catch (const TestExit& e) {
        code = e.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Runtime error 2\n" + folder + "/none.cfg\nvantry: " + folder +
                  "/none.cfg not found (looked for as " + folder + "/none.cfg)\n");
    EXPECT_EQ(code, RUNTIME_ERROR_FILE_NOT_FOUND);
    // The writer returns its error to the caller, which decides.
    EXPECT_FALSE(vxl_write_config(f.scene, folder + "/no/such/folder/x.cfg", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.file, folder + "/no/such/folder/x.cfg");
    // The part after the colon is the system's own wording for a missing path.
    EXPECT_EQ(error.detail, "cannot create the file: No such file or directory");
}
