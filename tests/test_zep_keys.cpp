// Key curves, key activity and the project file layout.
#include "support.h"

#include "runtime/runtime.h"
#include "zep/zep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

// Calls the key and project-file functions directly on small values built in memory, with no cache
// or drawing involved. The key tests pass fractional times against whole-number key ends. The file
// tests encode a ZepFile and decode the resulting bytes, whole, cut short or with a damaged count,
// while fixed sizes and offsets tie both directions to the stored layout.
TEST(ZepKeys, ValuesAlongTheThreePointCurve) {
    // The middle value sits halfway between start and end. For 100 to 200, time 125 is half of the
    // first half, so linear gives 500. There curve 1 uses sin 45° (707.1) and curve 2 uses 1 - cos
    // 45° (292.9). Times outside the key give the nearer end's value.
    struct Case {
        uint8_t curve;
        int32_t start, end, from, mid, to;
        float t, want;
    } cases[] = {
        {0, 100, 200, 0, 1000, 0, 125, 500},  {0, 100, 200, 0, 1000, 0, 150, 1000},
        {0, 100, 200, 0, 1000, 0, 175, 500},  {0, 100, 200, 0, 1000, 0, 200.9f, 0},
        {0, 100, 200, 0, 1000, 0, 99.9f, 0},  {0, 100, 200, 10, 1000, 20, 50, 10},
        {1, 0, 200, 0, 1000, 0, 50, 707.1068f}, {1, 0, 200, 0, 1000, 0, 150, 707.1068f},
        {2, 0, 200, 0, 1000, 0, 50, 292.8932f}, {2, 0, 200, 0, 1000, 0, 150, 292.8932f},
        {7, 0, 200, 0, 1000, 0, 50, 500},     // unknown curves behave as linear
        {0, 300, 300, 1, 2, 3, 300, 2},       // start = end: the middle value at that time
        {0, 300, 300, 1, 2, 3, 300.5f, 3},    // and the end value later in the unit
    };
    for (const Case& c : cases)
        EXPECT_NEAR(zep_key_value(c.curve, c.start, c.end, c.from, c.mid, c.to, c.t), c.want, 1e-3)
            << int(c.curve) << " at " << c.t;
}

TEST(ZepKeys, ActivityUsesWholeUnitsBothEndsInclusive) {
    const ZEP_Key k{100, 200, 0, {}, 0, 1000, 0};
    EXPECT_FALSE(zep_key_active(k, 99.9f));
    EXPECT_TRUE(zep_key_active(k, 100.0f));
    // The fraction is dropped before comparing, so 200.9 counts as 200 and is still inside.
    EXPECT_TRUE(zep_key_active(k, 200.9f));
    EXPECT_FALSE(zep_key_active(k, 201.0f));
}

TEST(ZepKeys, RandomMarkDrawsWholeNumbersEveryEvaluation) {
    std::set<float> seen;
    for (int i = 0; i < 50; ++i) {
        // The mark replaces the whole curve, not just its start: time 50 is the middle, where an
        // ordinary key would give 5 on each call.
        const float v = zep_key_value(0, 0, 100, ZEP_RANDOM_MARK, 5, 5, 50);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 999);
        EXPECT_EQ(v, std::floor(v));
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 30u);
}

TEST(ZepFile, FileNameOfStoredPaths) {
    EXPECT_EQ(zep_file_name_of("C:\\work\\scenes\\city.vxl"), "city.vxl");
    EXPECT_EQ(zep_file_name_of("x\\a.vxl"), "a.vxl");
    EXPECT_EQ(zep_file_name_of("city.vxl"), "city.vxl");
    // A separator in the last position is not a cut, so the search goes back to the one before it.
    EXPECT_EQ(zep_file_name_of("a\\b\\"), "b\\");
    EXPECT_EQ(zep_file_name_of(""), "");
}

TEST(ZepFile, LayoutLengthAndRoundTrip) {
    ZepFile f;
    f.name = "demo part";
    f.reserved[2] = 77;
    f.scene_paths = {"C:\\work\\a.vxl"};
    f.interface_paths = {"x\\l1.ife", "y\\l2.ife"};
    ZepFile::Operator a;
    a.kind = ZEP_OP_CLEAR;
    a.target = 3;
    a.params[0] = 255;
    a.params[31] = 9;
    a.label = "clear";
    a.keys = {{0, 10, 1, {}, 1, 2, 3}, {5, 6, 2, {}, -303, 0, 7}, {100, 1000, 0, {}, 4, 5, 6}};
    ZepFile::Operator b;
    b.kind = ZEP_OP_RING;
    f.operators = {a, b};
    const std::vector<uint8_t> bytes = zep_encode(f);
    // Three paths, two operators and three keys: 284 + 768 + 608 + 72 = 1732 bytes.
    EXPECT_EQ(bytes.size(), 284u + 256 * 3 + 304 * 2 + 24 * 3);

    ZepFile g;
    std::string error;
    ASSERT_TRUE(zep_decode(bytes.data(), bytes.size(), g, error)) << error;
    EXPECT_EQ(g.name, f.name);
    EXPECT_EQ(g.reserved[2], 77);
    EXPECT_EQ(g.scene_paths, f.scene_paths);
    EXPECT_EQ(g.interface_paths, f.interface_paths);
    ASSERT_EQ(g.operators.size(), 2u);
    EXPECT_EQ(g.operators[0].kind, ZEP_OP_CLEAR);
    EXPECT_EQ(g.operators[0].target, 3);
    EXPECT_EQ(g.operators[0].params[31], 9);
    EXPECT_EQ(g.operators[0].label, "clear");
    ASSERT_EQ(g.operators[0].keys.size(), 3u);
    EXPECT_EQ(g.operators[0].keys[1].from_value, -303);
    EXPECT_EQ(g.operators[0].keys[2].to_value, 6);
    EXPECT_EQ(g.operators[0].keys[0].curve, 1);
    EXPECT_TRUE(g.operators[1].keys.empty());

    // Every truncated prefix is refused, and never over-allocates.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(zep_decode(bytes.data(), n, g, error)) << n;
}

TEST(ZepFile, HugeCountsInATinyFileAreRefused) {
    ZepFile f;
    std::vector<uint8_t> bytes = zep_encode(f);
    // The counts are little-endian, so these bytes make 2147483647 operators.
    bytes[280] = 0xFF, bytes[281] = 0xFF, bytes[282] = 0xFF, bytes[283] = 0x7F; // operators
    ZepFile g;
    std::string error;
    EXPECT_FALSE(zep_decode(bytes.data(), bytes.size(), g, error));
    EXPECT_NE(error.find("operators"), std::string::npos);
    // The operator count goes back to zero so that the scene count alone causes the second
    // refusal.
    bytes[280] = 0, bytes[281] = 0, bytes[282] = 0, bytes[283] = 0;
    bytes[272] = 0xFF, bytes[273] = 0xFF, bytes[274] = 0xFF, bytes[275] = 0xFF; // scenes = -1
    EXPECT_FALSE(zep_decode(bytes.data(), bytes.size(), g, error));
}
