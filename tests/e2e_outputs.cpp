// What the player writes, run as a user runs it: an output that is one of
// the run's own files is refused before anything is written; names the
// player makes up are never followed through a link planted under them; a
// video's name and folder are checked before anything loads; a screenshot
// or a timing file that cannot be written fails the run; names are shown
// with their control bytes escaped.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string in_quotes(const std::string& s) {
    return "'" + s + "'";
}
std::string vantry() {
    return in_quotes(test_stage_folder() + "/vantry");
}

// One starter demo folder for every test here (making one takes seconds);
// no test changes it.
const std::string& starter() {
    static const std::string demo = test_starter_demo("outputs");
    return demo;
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = test_read_file(entry.path());
    return files;
}

// Every entry of a folder, hidden ones included.
std::vector<std::string> everything_in(const std::string& dir) {
    std::string out;
    test_run("ls -A " + in_quotes(dir), &out);
    return test_lines_of(out);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A window run as a test plays one: SDL's offscreen driver, the option
// word given, the screenshot hook's environment before it.
std::string window_run(const std::string& env, const std::string& demo) {
    return "SDL_VIDEODRIVER=offscreen VANTRY_SETUP=0x08 " + env + " " + vantry() + " --demo " +
           in_quotes(demo) + " --fps 10";
}

} // namespace

// An output that is one of the files the run reads (the music, a project,
// a scene, a texture; the same file under any name) is refused with exit
// code 1 and nothing written, before the window opens where the file is
// known by then and before the first frame otherwise. (Before, a capture
// over the music exited 0 and the demo no longer started.)
TEST(Outputs, AnOutputThatIsAnInputIsRefused) {
    const std::string demo = starter();
    // A demo whose music is named as a frame is named, for --frames into
    // its data folder.
    const std::string framed = test_temp_folder("over-input-framed") + "/demo";
    ASSERT_EQ(test_run("cp -r " + in_quotes(demo) + " " + in_quotes(framed) + " && cd " +
                       in_quotes(framed) +
                       " && mv data/music.ogg data/frame-00000000.png && sed -i "
                       "'s#data/music.ogg#data/frame-00000000.png#' demo.manifest"),
              0);
    const std::string headless = " --fps 10 --to 300 --size 64x48";
    const struct {
        const char* what;
        std::string command;
        std::string says;
        bool before_loading; // said before anything loads
    } cases[] = {
        {"video over the music",
         vantry() + " --demo " + in_quotes(demo) + " --capture " +
             in_quotes(demo + "/data/music.ogg") + headless,
         "vantry: --capture " + demo +
             "/data/music.ogg is data/music.ogg, which the run reads; "
             "nothing is written\n",
         true},
        {"video over the project through a link",
         "ln -sf " + in_quotes(demo + "/data/starter.zep") + " " +
             in_quotes(demo + "/../clip.mp4") + " && " + vantry() + " --demo " + in_quotes(demo) +
             " --capture " + in_quotes(demo + "/../clip.mp4") + headless,
         "is data/starter.zep, which the run reads; nothing is written\n", true},
        {"video over the scene",
         vantry() + " --demo " + in_quotes(demo) + " --capture " +
             in_quotes(demo + "/data/starter.vxl") + headless,
         "is data/starter.vxl, which the run reads; nothing is written\n", false},
        {"video over the texture",
         vantry() + " --demo " + in_quotes(demo) + " --capture " +
             in_quotes(demo + "/textures/starter.png") + headless,
         "is textures/starter.png, which the run reads; nothing is written\n", false},
        {"frames over the music",
         vantry() + " --demo " + in_quotes(framed) + " --frames " + in_quotes(framed + "/data") +
             headless,
         "vantry: --frames " + framed +
             "/data/frame-00000000.png is data/frame-00000000.png, which the run reads; nothing "
             "is written\n",
         true},
        {"screenshot over the music",
         window_run("VANTRY_SCREENSHOT=" + in_quotes(demo + "/data/music.ogg"), demo),
         "vantry: VANTRY_SCREENSHOT " + demo +
             "/data/music.ogg is data/music.ogg, which the run reads; nothing is written\n",
         true},
        {"timing over the scene",
         "VANTRY_TIMING=" + in_quotes(demo + "/data/starter.vxl") + " " + vantry() + " --demo " +
             in_quotes(demo) + " --frames " + in_quotes(demo + "/../frames") + headless,
         "vantry: VANTRY_TIMING " + demo +
             "/data/starter.vxl is data/starter.vxl, which the run reads; nothing is written\n",
         false},
    };
    const auto before = contents(demo), framed_before = contents(framed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = demo + "/../run.log";
        std::string output;
        EXPECT_EQ(test_run("VANTRY_LOG=" + in_quotes(log) + " " + c.command, &output), 1) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(output.find("vantry: rendering"), std::string::npos) << "no frame rendered";
        if (c.before_loading) {
            EXPECT_EQ(test_read_file(log).find("[vxl] load"), std::string::npos) << "nothing loads";
        }
        fs::remove(log);
        EXPECT_TRUE(contents(demo) == before) << "every file of the demo as it was";
        EXPECT_TRUE(contents(framed) == framed_before) << "every file of the demo as it was";
    }
    EXPECT_TRUE(test_list_folder(demo + "/../frames").empty());
    // The demo still plays.
    std::string output;
    EXPECT_EQ(test_run(vantry() + " --demo " + in_quotes(demo) + " --frames " +
                           in_quotes(demo + "/../check") + headless,
                       &output),
              0)
        << output;
}

// Names the player makes up (the numbered frames, the video's temporary
// files) and the screenshot's are never written through a link planted
// there: the file the link names stays as it was. (Before, a link planted
// as OUT.music.wav, as a frame's name or as the screenshot had the victim
// overwritten.)
TEST(Outputs, PlantedLinksAreNotFollowed) {
    const std::string demo = starter();
    const std::string work = test_temp_folder("planted-work");
    const std::string victim = work + "/victim";
    const struct {
        const char* what;
        std::string link;    // planted, pointing at the victim
        std::string command; // with the link's folder ready
        std::string written; // the output that must be a regular file afterwards
    } cases[] = {
        {"a frame", work + "/frames/frame-00000000.png",
         vantry() + " --demo " + in_quotes(demo) + " --frames " + in_quotes(work + "/frames") +
             " --fps 10 --to 100 --size 64x48",
         work + "/frames/frame-00000000.png"},
        {"the screenshot", work + "/shot.png",
         window_run("VANTRY_SCREENSHOT=" + in_quotes(work + "/shot.png"), demo),
         work + "/shot.png"},
        {"the music of a video, under the name it had", work + "/video/clip.mp4.music.wav",
         vantry() + " --demo " + in_quotes(demo) + " --capture " +
             in_quotes(work + "/video/clip.mp4") + " --fps 10 --to 300 --size 64x48",
         work + "/video/clip.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_write_file(victim, "the victim\n");
        fs::create_directories(fs::path(c.link).parent_path());
        ASSERT_EQ(symlink(victim.c_str(), c.link.c_str()), 0);
        std::string output;
        EXPECT_EQ(test_run(c.command, &output), 0) << output;
        EXPECT_EQ(test_read_file(victim), "the victim\n");
        EXPECT_TRUE(is_regular_file(c.written)) << output;
    }
    EXPECT_EQ(everything_in(work + "/video"),
              (std::vector<std::string>{"clip.mp4", "clip.mp4.music.wav"}))
        << "the link stays, nothing else beside the video";
}

// Where a video or the frames go is checked before anything loads: a
// folder or a name without an extension as the video, a folder that takes
// no new file, a name too long for the system; the reason is the one that
// holds. (Before, these were found after the whole render, blamed on the
// music, or a name too long "did not exist".)
TEST(Outputs, OutputNamesAreCheckedBeforeAnythingLoads) {
    const std::string demo = starter();
    const std::string work = test_temp_folder("names-work");
    ASSERT_EQ(test_run("cd " + in_quotes(work) +
                       " && mkdir -p out/folder.mp4 locked && chmod 555 locked && touch file"),
              0);
    // Longer than the system takes (PATH_MAX), in names it takes.
    std::string too_long = work;
    while (too_long.size() <= 4096)
        too_long += "/" + std::string(200, 'n');
    // As an ordinary user: root writes in any folder.
    const std::string as_user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string demo_args = " --demo " + in_quotes(demo) + " --fps 10 --to 300 --size 64x48";
    const struct {
        const char* what;
        std::string command;
        std::string says;
    } cases[] = {
        {"a video that is a folder",
         vantry() + demo_args + " --capture " + in_quotes(work + "/out/folder.mp4"),
         "vantry: --capture " + work +
             "/out/folder.mp4 is a folder; name the video FILE.mp4 or FILE.webm (ffmpeg picks "
             "the format by its extension)\n"},
        {"a video named as a folder",
         vantry() + demo_args + " --capture " + in_quotes(work + "/out/"),
         "vantry: --capture " + work + "/out/ is a folder; name the video"},
        {"a video without an extension",
         vantry() + demo_args + " --capture " + in_quotes(work + "/out/clip"),
         "vantry: --capture " + work + "/out/clip has no extension; name the video"},
        {"a video in a folder that takes no file",
         as_user + vantry() + demo_args + " --capture " + in_quotes(work + "/locked/clip.mp4"),
         "vantry: cannot write in the folder " + work + "/locked: Permission denied\n"},
        {"frames in a folder that takes no file",
         as_user + vantry() + demo_args + " --frames " + in_quotes(work + "/locked"),
         "vantry: cannot write in the folder " + work + "/locked: Permission denied\n"},
        {"frames under a file", vantry() + demo_args + " --frames " + in_quotes(work + "/file/f"),
         "vantry: cannot create the folder " + work + "/file/f: Not a directory\n"},
        {"frames in a folder named too long",
         vantry() + demo_args + " --frames " + in_quotes(too_long), ": File name too long\n"},
        {"a demo folder named too long",
         vantry() + " --demo " + in_quotes(too_long) + " --frames " + in_quotes(work + "/f"),
         "vantry: the demo folder " + too_long + " cannot be opened: File name too long\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = work + "/run.log";
        std::string output;
        EXPECT_EQ(test_run("chmod 777 " + in_quotes(work) + " && VANTRY_LOG=" + in_quotes(log) +
                               " " + c.command,
                           &output),
                  1)
            << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(output.find("music"), std::string::npos) << output;
        EXPECT_EQ(test_read_file(log).find("[vxl] load"), std::string::npos) << "nothing loads";
        fs::remove(log);
    }
    EXPECT_TRUE(test_list_folder(work + "/locked").empty());
    EXPECT_TRUE(test_list_folder(work + "/out").size() == 1) << "only the folder made up front";
}

// Names with control bytes reach the terminal escaped, in the messages of
// a folder that is missing and of a video written. (Before, printed raw.)
TEST(Outputs, ControlBytesInNamesAreShownEscaped) {
    const std::string demo = starter();
    const std::string work = test_temp_folder("escaped-work");
    const std::string odd = "\x1b]0;owned\x07\x1b[31m";
    const std::string shown = "\\e]0;owned\\x07\\e[31m";
    const struct {
        const char* what;
        std::string command;
        int code;
        std::string says;
    } cases[] = {
        {"a missing demo folder",
         vantry() + " --demo " + in_quotes(work + "/" + odd) + " --frames " +
             in_quotes(work + "/f"),
         1, "vantry: the demo folder " + work + "/" + shown + " does not exist\n"},
        {"a demo folder without data",
         "mkdir -p " + in_quotes(work + "/" + odd + "x") + " && " + vantry() + " --demo " +
             in_quotes(work + "/" + odd + "x") + " --frames " + in_quotes(work + "/f"),
         1, "vantry: " + work + "/" + shown + "x is not a demo folder"},
        {"a video written",
         vantry() + " --demo " + in_quotes(demo) + " --capture " +
             in_quotes(work + "/" + odd + "/clip.mp4") + " --fps 10 --to 200 --size 64x48",
         0, "vantry: wrote " + work + "/" + shown + "/clip.mp4\n"},
        {"a video that is a folder",
         "mkdir -p " + in_quotes(work + "/" + odd + ".mp4") + " && " + vantry() + " --demo " +
             in_quotes(demo) + " --capture " + in_quotes(work + "/" + odd + ".mp4") +
             " --fps 10 --to 200 --size 64x48",
         1, "vantry: --capture " + work + "/" + shown + ".mp4 is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(test_run(c.command, &output), c.code) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << "no raw escape byte";
        EXPECT_EQ(output.find('\x07'), std::string::npos) << "no raw bell";
    }
}

// A screenshot or a timing file that cannot be written fails the run with
// the reason and exit code 1; a timing file that cannot be opened does so
// before anything loads. (Before, both were dropped and the run exited 0.)
TEST(Outputs, ScreenshotAndTimingThatCannotBeWrittenFail) {
    const std::string demo = starter();
    const std::string work = test_temp_folder("unwritten-work");
    const std::string frames = " --demo " + in_quotes(demo) + " --frames " +
                               in_quotes(work + "/frames") + " --fps 10 --to 200 --size 64x48";
    const struct {
        const char* what;
        std::string command;
        std::string says;
        bool before_loading;
    } cases[] = {
        {"a screenshot in a missing folder",
         window_run("VANTRY_SCREENSHOT=" + in_quotes(work + "/none/shot.png"), demo),
         "vantry: cannot write the screenshot " + work +
             "/none/shot.png: cannot create the file: No such file or directory\n",
         false},
        {"a screenshot on a full disk", window_run("VANTRY_SCREENSHOT=/dev/full", demo),
         "vantry: cannot write the screenshot /dev/full: not a regular file: a character device\n",
         false},
        {"a screenshot whose frame never comes",
         window_run("VANTRY_SCREENSHOT=" + in_quotes(work + "/late.png") +
                        " VANTRY_SCREENSHOT_AT=99999",
                    demo) +
             " --fps 1",
         "vantry: the run ended before the frame at 99999 ms; the screenshot " + work +
             "/late.png is not written\n",
         false},
        {"a timing file in a missing folder",
         "VANTRY_TIMING=" + in_quotes(work + "/none/timing.txt") + " " + vantry() + frames,
         "vantry: VANTRY_TIMING: cannot write " + work +
             "/none/timing.txt: No such file or directory\n",
         true},
        {"a timing file on a full disk", "VANTRY_TIMING=/dev/full " + vantry() + frames,
         "vantry: VANTRY_TIMING: cannot write /dev/full: No space left on device\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = work + "/run.log";
        std::string output;
        EXPECT_EQ(test_run("VANTRY_LOG=" + in_quotes(log) + " " + c.command, &output), 1) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        if (c.before_loading) {
            EXPECT_EQ(test_read_file(log).find("[vxl] load"), std::string::npos) << "nothing loads";
        }
        fs::remove(log);
    }
}

// The screenshot is the demo's first frame at or after its time, not a
// picture of the loading: at 0 ms in a run that starts at 5000 ms (--loop)
// it is the frame --frames writes for 5000 ms. (Before, the first progress
// frame of the loading was taken.)
TEST(Outputs, TheScreenshotIsTheDemosFrame) {
    const std::string demo = starter();
    const std::string work = test_temp_folder("shot-frame-work");
    std::string output;
    ASSERT_EQ(test_run(window_run("VANTRY_SCREENSHOT=" + in_quotes(work + "/shot.png"), demo) +
                           " --fps 1 --loop 5000:6000",
                       &output),
              0)
        << output;
    ASSERT_EQ(test_run(vantry() + " --demo " + in_quotes(demo) + " --frames " +
                           in_quotes(work + "/frames") + " --fps 1 --loop 5000:6000 --size 640x480",
                       &output),
              0)
        << output;
    const TestImage shot = test_read_png(work + "/shot.png");
    const TestImage frame = test_read_png(work + "/frames/frame-00005000.png");
    ASSERT_EQ(shot.w, 640);
    ASSERT_EQ(frame.w, 640);
    EXPECT_TRUE(shot.rgb == frame.rgb) << "the same picture";
}
