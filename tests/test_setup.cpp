// The setup library's setup file and the sizes its dialog offers, called
// in-process; and its two exports loaded from the staged module as the
// program loads them.
#include "support.h"

#include "kwdcfg/setup.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

TEST(SetupFile, ReadsTheWordAndTheSizeKeepingDefaultsForWhatDoesNotRead) {
    struct Case {
        const char* text;
        uint32_t word;
        SetupSize size;
    } cases[] = {
        {"0x22\n", 0x22, {}},
        {"0x23\nsize 1920x1080\n", 0x23, {1920, 1080}},
        {"35\r\n  size\t2560x1440 \r\n", 35, {2560, 1440}},
        {"0x22\nsize 1366x768", 0x22, {1366, 768}}, // no line feed at the end
        {"", SETUP_DEFAULT_WORD, {}},
        {"0x0\nsize 1920x1080\n", SETUP_DEFAULT_WORD, {}},    // 0 is no choice: nothing trusted
        {"twelve\nsize 1920x1080\n", SETUP_DEFAULT_WORD, {}}, // an unreadable word: the same
        {"0x21\nsize 1920 x 1080\n", 0x21, {}},               // a size that does not read: none
        {"0x21\nsize 16385x100\n", 0x21, {}},                 // past the largest side
        {"0x21\nsize 15x100\n", 0x21, {}},                    // below the smallest
        {"0x21\nsize -800x600\n", 0x21, {}},
        {"0x21\nsizes 800x600\n", 0x21, {}},
        {"0x21\nsize 1280x720\nsize 99999x1\n", 0x21, {1280, 720}}, // a later bad line keeps it
        {"0x21\nsize 0000000001024x768\n", 0x21, {}},               // too many digits
    };
    for (const Case& c : cases) {
        const SetupChoice choice = setup_parse_file(c.text);
        EXPECT_EQ(choice.word, c.word) << c.text;
        EXPECT_EQ(choice.size, c.size) << c.text;
    }
}

TEST(SetupFile, WritesWhatItReads) {
    const SetupChoice choices[] = {{0x22, {}}, {0x23, {1920, 1080}}, {0x61, {16, 16384}}};
    for (const SetupChoice& c : choices) {
        const std::string text = setup_file_text(c);
        const SetupChoice back = setup_parse_file(text);
        EXPECT_EQ(back.word, c.word) << text;
        EXPECT_EQ(back.size, c.size) << text;
    }
    EXPECT_EQ(setup_file_text({0x22, {}}), "0x22\n");
    EXPECT_EQ(setup_file_text({0x23, {1920, 1080}}), "0x23\nsize 1920x1080\n");
}

TEST(SetupSizes, TheDesktopFirstThenItsModesOnceEachWithoutTheWordsFour) {
    const std::vector<SetupSize> modes = {{2560, 1440}, {1920, 1080}, {1920, 1080}, {1680, 1050},
                                          {1280, 1024}, {1280, 720},  {1024, 768},  {800, 600},
                                          {720, 400},   {640, 480}};
    EXPECT_EQ(setup_desktop_sizes({1920, 1080}, modes),
              (std::vector<SetupSize>{{1920, 1080}, {2560, 1440}, {1680, 1050}, {1280, 720}}));
    // A 4:3 desktop of one of the four, and no list: nothing beyond the four.
    EXPECT_TRUE(setup_desktop_sizes({1024, 768}, {}).empty());
    // At most the limit, the desktop counted.
    std::vector<SetupSize> many;
    for (int k = 0; k < 20; ++k)
        many.push_back({3000 - 100 * k, 1500});
    const std::vector<SetupSize> offered = setup_desktop_sizes({3840, 2160}, many);
    ASSERT_EQ(offered.size(), size_t(SETUP_DESKTOP_SIZES_MAX));
    EXPECT_EQ(offered[0], (SetupSize{3840, 2160}));
    EXPECT_EQ(offered[1], (SetupSize{3000, 1500}));
}

TEST(SetupSizes, ShapesAreNamedAsPeopleNameThem) {
    struct Case {
        SetupSize size;
        const char* name;
    } cases[] = {{{1920, 1080}, "16:9"},  {{1366, 768}, "16:9"},  {{1280, 720}, "16:9"},
                 {{1920, 1200}, "16:10"}, {{1440, 900}, "16:10"}, {{1600, 1200}, "4:3"},
                 {{1280, 1024}, "5:4"},   {{2560, 1080}, "21:9"}, {{3440, 1440}, "21:9"},
                 {{1500, 1000}, "3:2"},   {{1000, 1000}, ""},     {{0, 0}, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(setup_shape_name(c.size), c.name) << c.size.width << "x" << c.size.height;
}

// The remembered choice lives where the XDG rules put it, never in the
// working folder (the program's working folder is the demo folder): a
// variable that is unset, empty or relative is passed over.
TEST(SetupFile, RememberedUnderTheUsersConfigFolderNeverTheWorkingFolder) {
    const passwd* user = getpwuid(getuid());
    ASSERT_TRUE(user && user->pw_dir && user->pw_dir[0] == '/');
    const std::string account = std::string(user->pw_dir) + "/.config/vantry/setup";
    const char* unset = nullptr;
    const struct {
        const char* xdg;
        const char* home;
        std::string want;
    } cases[] = {
        {"/x/config", "/x/home", "/x/config/vantry/setup"},
        {unset, "/x/home", "/x/home/.config/vantry/setup"},
        {"", "/x/home", "/x/home/.config/vantry/setup"},
        {"config", "/x/home", "/x/home/.config/vantry/setup"},
        {unset, unset, account},
        {"", "", account},
        {"config", "home", account},
    };
    const std::string xdg_was =
        std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string home_was = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(setup_file_path(), c.want) << "XDG_CONFIG_HOME " << (c.xdg ? c.xdg : "unset")
                                             << ", HOME " << (c.home ? c.home : "unset");
    }
    xdg_was.empty() ? unsetenv("XDG_CONFIG_HOME") : setenv("XDG_CONFIG_HOME", xdg_was.c_str(), 1);
    home_was.empty() ? unsetenv("HOME") : setenv("HOME", home_was.c_str(), 1);
}

// The staged module as the program opens it: VANTRY_SETUP answers the
// word, and the second export then has no size to give.
TEST(SetupModule, TheEnvironmentAnswersTheWordAndNoSize) {
    const std::string path = test_stage_folder() + "/modules/kwdcfg.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Configuration_fn = uint32_t (*)();
    using ConfigurationSize_fn = int32_t (*)(int32_t*, int32_t*);
    auto configuration = reinterpret_cast<Configuration_fn>(dlsym(lib, "Configuration"));
    auto size_of = reinterpret_cast<ConfigurationSize_fn>(dlsym(lib, "ConfigurationSize"));
    ASSERT_NE(configuration, nullptr);
    ASSERT_NE(size_of, nullptr);
    setenv("VANTRY_SETUP", "0x41", 1);
    EXPECT_EQ(configuration(), 0x41u);
    int32_t w = -1, h = -1;
    EXPECT_EQ(size_of(&w, &h), 0);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    unsetenv("VANTRY_SETUP");
    dlclose(lib);
}
