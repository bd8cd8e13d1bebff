// The real program with its music: a headless run on SDL's dummy audio
// driver with good and bad music files, and a run whose audio device cannot
// open, which ends quietly after loading.
#include "ogg_fixture.h"
#include "support.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

// A copy of the runnable tree whose data folder links the staged data but
// holds its own music file (none when `music` is null).
std::string tree_with_music(const std::string& name, const std::string* music) {
    const std::string dir = test_temp_folder(name);
    const std::string stage = test_stage_folder();
    const int code = test_run(
        "cp '" + stage + "/vantry' '" + dir + "/' && ln -s '" + stage + "/modules' '" + dir +
        "/modules' && ln -s '" + stage + "/textures' '" + dir + "/textures' && mkdir '" + dir +
        "/data' && for f in '" + stage + "'/data/*; do [ -e \"$f\" ] && ln -s \"$f\" '" + dir +
        "/data/'; done; rm -f '" + dir + "/data/music.ogg'");
    EXPECT_EQ(code, 0);
    if (music) test_write_file(dir + "/data/music.ogg", *music);
    return dir;
}

size_t files_in(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

} // namespace

TEST(ProgramSound, RunsWithGoodOrBadMusicOnTheDummyDriver) {
    const std::string ogg = fixture::ogg_tone(44100, 2, 44100 / 2);
    const std::string cut = ogg.substr(0, 300),
                      wav = fixture::wav_file(44100, 2, 16, std::vector<int16_t>(64, 3));
    struct Case {
        const char* name;
        const std::string* music;
    } cases[] = {{"good", &ogg}, {"headers-cut", &cut}, {"not-vorbis", &wav}, {"missing", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tree_with_music(std::string("music-") + c.name, c.music);
        std::string output;
        const int code = test_run("SDL_AUDIODRIVER=dummy '" + dir + "/vantry' --frames '" + dir +
                                      "/png' --fps 2 --size 256x192 --from 0 --to 1000",
                                  &output);
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(files_in(dir + "/png"), 3u) << output;
    }
}

TEST(ProgramSound, NoAudioDeviceEndsQuietlyAfterLoading) {
    const std::string ogg = fixture::ogg_tone(44100, 2, 4410);
    const std::string dir = tree_with_music("no-device", &ogg);
    std::string output;
    const int code = test_run("SDL_AUDIODRIVER=no-such-driver VANTRY_LOG='" + dir + "/run.log' '" +
                                  dir + "/vantry' --frames '" + dir + "/png' --fps 2 --size 256x192",
                              &output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(files_in(dir + "/png"), 0u); // no frame drawn
    // Loading ran: the subsystems started and the extensions were probed.
    const std::string log = test_read_file(dir + "/run.log");
    EXPECT_NE(log.find("[gl] --- check extensions:"), std::string::npos) << log;
}
