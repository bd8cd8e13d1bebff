// Writing layer sets: a set written reads back as the same record, a
// layer that could not be read back is refused, and a layer added to a
// set's text changes only its count and adds its lines, wherever the text
// has comments, blank lines, CR LF line ends or text after the set.
#include "support.h"

#include "ife/ife.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

ife_keys key(int32_t time, float x, float alpha) {
    return {time, x, 384, 0, 0, 1024, 768, 255, 255, 255, alpha};
}

IfeFile::Layer layer(std::string name, std::vector<ife_keys> keys, uint8_t blend = 2) {
    IfeFile::Layer l;
    l.name = std::move(name);
    l.extra1 = "-";
    l.extra2 = "-";
    l.keys = std::move(keys);
    l.key_count = static_cast<int32_t>(l.keys.size());
    l.blend = blend;
    return l;
}

// Two sets hold the same record: every field, floats bit for bit.
void expect_same(const IfeFile& a, const IfeFile& b) {
    EXPECT_EQ(a.layer_count, b.layer_count);
    EXPECT_EQ(a.extra_value, b.extra_value);
    ASSERT_EQ(a.layers.size(), b.layers.size());
    for (size_t i = 0; i < a.layers.size(); ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const IfeFile::Layer &x = a.layers[i], &y = b.layers[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.extra1, y.extra1);
        EXPECT_EQ(x.extra2, y.extra2);
        EXPECT_EQ(x.key_count, y.key_count);
        EXPECT_EQ(x.blend, y.blend);
        ASSERT_EQ(x.keys.size(), y.keys.size());
        for (size_t k = 0; k < x.keys.size(); ++k) {
            const ife_keys &p = x.keys[k], &q = y.keys[k];
            EXPECT_EQ(p.time, q.time) << k;
            EXPECT_EQ(p.kind, q.kind) << k;
            const float pf[] = {p.x,   p.y,     p.angle, p.width, p.height,
                                p.red, p.green, p.blue,  p.alpha};
            const float qf[] = {q.x,   q.y,     q.angle, q.width, q.height,
                                q.red, q.green, q.blue,  q.alpha};
            EXPECT_EQ(std::memcmp(pf, qf, sizeof(pf)), 0) << "key " << k;
        }
    }
}

} // namespace

// Sets built in memory and sets read from text are written and read back
// as the same records: names with blanks inside, empty free lines, every
// blend code, times at both ends of 32 bits, floats that need all their
// digits, the smallest and largest floats and negative zero.
TEST(IfeWrite, AWrittenSetReadsBackTheSame) {
    IfeFile many;
    many.extra_value = -7;
    many.layers.push_back(
        layer("title card.png", {key(INT32_MIN, 0.1f, 0), key(INT32_MAX, 1.0f / 3, 255)}));
    IfeFile::Layer odd = layer("BUF3.JPG",
                               {{5, FLT_MAX, -FLT_MAX, 255, -0.0f, FLT_MIN, 1e-45f, 16777217.0f,
                                 0.3f, 2.5e-7f, 123456.789f}},
                               255);
    odd.extra1 = "";
    odd.extra2 = "free text, kept";
    many.layers.push_back(odd);
    many.layers.push_back(layer("white.tga", {}, 0));
    many.layer_count = 3;

    std::vector<IfeFile> sets = {IfeFile{}, many};
    for (const char* text :
         {"# a comment\n\n  2 \n0\nRT\n\n\n1\n1\n  10   512 384 1 45 1024 768 255 128 64 32\n"
          "GLOW\na\nb\n2\n4\n0 1e3 +.5 2 -15 3e2 1.5e-1 255 0 0 1\n1000 0 0 0 0 0 0 0 0 0 0\n",
          "1\r\n0\r\nx.png\r\n-\r\n-\r\n1\r\n2\r\n0 512 384 0 0 1024 768 255 255 255 255\r\n"}) {
        IfeFile read;
        LoadError error;
        ASSERT_TRUE(ife_read(text, "set.ife", read, &error)) << error.message();
        sets.push_back(read);
    }
    for (const IfeFile& set : sets) {
        SCOPED_TRACE(set.layer_count);
        std::string text, why;
        ASSERT_TRUE(ife_write(set, text, &why)) << why;
        IfeFile back;
        LoadError error;
        ASSERT_TRUE(ife_read(text, "set.ife", back, &error)) << error.message() << "\n" << text;
        expect_same(set, back);
        // Written again, the text is the same: one form for one record.
        std::string again;
        ASSERT_TRUE(ife_write(back, again));
        EXPECT_EQ(again, text);
    }
    std::string text;
    ASSERT_TRUE(ife_write(many, text));
    EXPECT_NE(
        text.find("\ntitle card.png\n-\n-\n2\n2\n-2147483648 0.1 384 0 0 1024 768 255 255 255 0\n"),
        std::string::npos)
        << text;
}

// A layer that would not read back as written is refused, naming what and
// where, and the text is left as it was.
TEST(IfeWrite, WhatWouldNotReadBackIsRefused) {
    struct Case {
        const char* name;
        IfeFile::Layer layer;
        std::string why;
    };
    const auto with = [](auto change) {
        IfeFile::Layer l = layer("x.png", {key(0, 512, 255)});
        change(l);
        return l;
    };
    const Case cases[] = {
        {"empty name", with([](auto& l) { l.name = ""; }), "layer 1: the layer's name is empty"},
        {"comment", with([](auto& l) { l.name = "#x.png"; }),
         "layer 1: the layer's name starts with '#', which marks a comment"},
        {"blank", with([](auto& l) { l.name = " x.png"; }),
         "layer 1: the layer's name starts or ends with a blank"},
        {"line break", with([](auto& l) { l.extra1 = "a\nb"; }),
         "layer 1: the layer's first text line holds a line break"},
        {"long", with([](auto& l) { l.extra2 = std::string(256, 'a'); }),
         "layer 1: the layer's second text line is longer than 255 bytes"},
        {"count", with([](auto& l) { l.key_count = 2; }),
         "layer 1: the key count 2 is not the layer's 1 keys, or outside 0 to 10001"},
        {"not a number", with([](auto& l) { l.keys[0].y = std::nanf(""); }),
         "layer 1: a key of time 0 holds a number that is not finite"},
        {"infinite", with([](auto& l) { l.keys[0].alpha = INFINITY; }),
         "layer 1: a key of time 0 holds a number that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IfeFile set;
        set.layers = {c.layer};
        set.layer_count = 1;
        std::string text = "kept", why;
        EXPECT_FALSE(ife_write(set, text, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(text, "kept");
        // Appended to a set's text, the same layer is refused alike.
        std::string set_text = "0\n0\n";
        LoadError error;
        EXPECT_FALSE(ife_append_layer(set_text, "set.ife", c.layer, "", &error));
        EXPECT_EQ(error.code, IFE_WRITE_REFUSED);
        EXPECT_EQ("layer 1: " + error.detail, c.why);
        EXPECT_EQ(set_text, "0\n0\n");
    }
    IfeFile counted;
    counted.layer_count = 2;
    counted.layers = {layer("x.png", {})};
    std::string text, why;
    EXPECT_FALSE(ife_write(counted, text, &why));
    EXPECT_EQ(why, "the layer count 2 is not the set's 1 layers, or outside 0 to 1001");
}

// A layer added to a set's text: the count's digits change and the layer's
// lines (after the comment) go right after the set's last key; every other
// byte stays, and the text reads as the old set with the new layer last.
TEST(IfeWrite, AnAddedLayerChangesOnlyTheCountAndAddsItsLines) {
    const IfeFile::Layer added = layer("title-2.png", {key(100, 300, 0), key(200, 300.5f, 255)});
    const std::string lines = "title-2.png\n-\n-\n2\n2\n100 300 384 0 0 1024 768 255 255 255 0\n"
                              "200 300.5 384 0 0 1024 768 255 255 255 255\n";
    const std::string one = "white.png\n-\n-\n1\n2\n0 512 384 0 0 1024 768 0 0 0 255\n";
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"empty set", "0\n0\n", "1\n0\n# text \"Title\"\n" + lines},
        {"comments and blank lines", "# the starter's layers\n\n  1  \n0\n# fade\n" + one,
         "# the starter's layers\n\n  2  \n0\n# fade\n" + one + "# text \"Title\"\n" + lines},
        {"comments after the set", "1\n0\n" + one + "\n# the end\n# (kept after the set)\n",
         "2\n0\n" + one + "# text \"Title\"\n" + lines + "\n# the end\n# (kept after the set)\n"},
        {"text the reader leaves alone", "1\n0\n" + one + "leftover words\n",
         "2\n0\n" + one + "# text \"Title\"\n" + lines + "leftover words\n"},
        {"a blank first line, no last line feed", "\n0\n0", "\n1\n0\n# text \"Title\"\n" + lines},
        {"no last line feed", "1\n0\nwhite.png\n-\n-\n1\n2\n0 512 384 0 0 1024 768 0 0 0 255",
         "2\n0\n" + one + "# text \"Title\"\n" + lines},
        {"nine layers become ten",
         "9\n7\n" +
             [&] {
                 std::string nine;
                 for (int i = 0; i < 9; ++i)
                     nine += one;
                 return nine;
             }(),
         ""},
        {"CR LF", "1\r\n0\r\nwhite.png\r\n-\r\n-\r\n1\r\n2\r\n0 512 384 0 0 1024 768 0 0 0 255\r\n",
         "2\r\n0\r\nwhite.png\r\n-\r\n-\r\n1\r\n2\r\n0 512 384 0 0 1024 768 0 0 0 255\r\n"
         "# text \"Title\"\r\ntitle-2.png\r\n-\r\n-\r\n2\r\n2\r\n"
         "100 300 384 0 0 1024 768 255 255 255 0\r\n"
         "200 300.5 384 0 0 1024 768 255 255 255 255\r\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.after.empty()) c.after = "10" + c.before.substr(1) + "# text \"Title\"\n" + lines;
        IfeFile old;
        LoadError error;
        ASSERT_TRUE(ife_read(c.before, "set.ife", old, &error)) << error.message();
        std::string text = c.before;
        ASSERT_TRUE(ife_append_layer(text, "set.ife", added, "text \"Title\"", &error))
            << error.message();
        EXPECT_EQ(text, c.after);
        IfeFile now;
        ASSERT_TRUE(ife_read(text, "set.ife", now, &error)) << error.message();
        old.layers.push_back(added);
        old.layer_count += 1;
        expect_same(now, old);
    }

    // A text that does not read is the reader's error; a full set refuses.
    std::string bad = "1\n0\nx.png\n";
    LoadError error;
    EXPECT_FALSE(ife_append_layer(bad, "bad.ife", added, "", &error));
    EXPECT_EQ(error.code, RUNTIME_ERROR_READ_PAST_END);
    EXPECT_EQ(bad, "1\n0\nx.png\n");
    std::string full = "1001\n0\n";
    for (int i = 0; i < 1001; ++i)
        full += "a.png\n-\n-\n0\n2\n";
    const std::string before = full;
    EXPECT_FALSE(ife_append_layer(full, "full.ife", added, "", &error));
    EXPECT_EQ(error.code, IFE_WRITE_REFUSED);
    EXPECT_EQ(error.message(), "full.ife: the set holds 1001 layers, as many as a set can");
    EXPECT_EQ(full, before);
}
