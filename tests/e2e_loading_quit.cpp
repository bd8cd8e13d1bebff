// Esc and the window's close while a demo folder loads its textured scenes:
// at every moment the program stops loading, gives back what it loaded while
// its GL context still exists, closes the window and exits 0, with no
// sanitizer report (run in the sanitizer build, the test plays that build's
// program).
//
// The program runs in a real window on a virtual X display and gets real X
// input: the key through the XTEST extension, as a keyboard types it, and
// the close as the WM_DELETE_WINDOW message a window manager sends.
//
// The moments are exact: the open of one texture of the folder is held
// (TestOpenGate), so the program waits in the middle of loading until the
// test lets it go. The test sends its event while the program waits there
// and then lets the open go; the texture loads and the program reads its
// window's events at its next progress frame.
#include "support.h"

#include "shell/frames.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, Status, ...) come after every other header.
#include "x_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int SCENES = 4;
// Every wait below ends when its condition holds; this only keeps a broken
// program from holding the suite forever.
constexpr int WAIT_LIMIT_MS = 300000;

std::string in_quotes(const std::string& s) {
    return "'" + s + "'";
}
std::string tool() {
    return in_quotes(test_stage_folder() + "/vantry-tool");
}

// A picture for scene k: a checker of two colours of its own.
void write_texture(const std::string& path, int k) {
    constexpr int N = 256;
    std::vector<uint8_t> rgba(N * N * 4);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * N + x) * 4];
            const bool odd = ((x / 32) + (y / 32)) % 2;
            p[0] = static_cast<uint8_t>(odd ? 40 * k : 255 - 30 * k);
            p[1] = static_cast<uint8_t>(odd ? 200 : 60 + 20 * k);
            p[2] = static_cast<uint8_t>(odd ? 90 : 30 * k);
            p[3] = 255;
        }
    ASSERT_TRUE(frame_write_png(path, N, N, rgba.data())) << path;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The demo folder: the starter of `vantry-tool new`, its model imported as
// four scenes with a texture each, one project naming the four scenes and
// the starter's layer set, and a vertical blur set that also shows
// data/gate.png (the gate of the moment before the projects load).
class LoadingQuit : public ::testing::Test {
  protected:
    static std::string dir;
    static std::string setup_error;

    static void SetUpTestSuite() {
        dir = test_temp_folder("loading-quit") + "/demo";
        std::string out;
        if (test_run(tool() + " new " + in_quotes(dir), &out) != 0) {
            setup_error = "vantry-tool new: " + out;
            return;
        }
        const std::string gltf = test_read_file(dir + "/model/starter.gltf");
        std::string project = "project \"many\"\n";
        for (int k = 1; k <= SCENES; ++k) {
            const std::string n = std::to_string(k);
            write_texture(dir + "/model/t" + n + ".png", k);
            test_write_file(dir + "/model/s" + n + ".gltf",
                            replaced(gltf, "starter.png", "t" + n + ".png"));
            if (test_run(tool() + " import " + in_quotes(dir + "/model/s" + n + ".gltf") + " " +
                             in_quotes(dir + "/data/s" + n + ".vxl"),
                         &out) != 0) {
                setup_error = "vantry-tool import: " + out;
                return;
            }
            project += "scene \"s" + n + ".vxl\"\n";
        }
        project += "layers \"starter.ife\"\n";
        const std::string starter = test_read_file(dir + "/data/starter.zept");
        project += starter.substr(starter.find("\noperator") + 1);
        test_write_file(dir + "/data/many.zept", project);
        if (test_run(tool() + " project-build " + in_quotes(dir + "/data/many.zept") + " " +
                         in_quotes(dir + "/data/many.zep"),
                     &out) != 0) {
            setup_error = "vantry-tool project-build: " + out;
            return;
        }
        const std::string manifest = test_read_file(dir + "/demo.manifest");
        test_write_file(dir + "/demo.manifest",
                        replaced(manifest, "data/starter.zep", "data/many.zep"));
        test_write_file(dir + "/data/v_blur.ife",
                        "1\n0\ngate.png\n-\n-\n1\n0\n0 512 384 0 0 64 64 255 255 255 255\n");
        write_texture(dir + "/data/gate.png", 0);
    }
    static void TearDownTestSuite() {
        test_run("rm -rf " + in_quotes(dir.substr(0, dir.rfind('/'))));
    }

    void SetUp() override { ASSERT_TRUE(setup_error.empty()) << setup_error; }
};
std::string LoadingQuit::dir;
std::string LoadingQuit::setup_error;

enum class Event { escape, close };

// Esc typed into the window (it takes the keyboard focus first), or the
// window asked to close.
void send(Display* x, Window w, Event event) {
    if (event == Event::escape) {
        XSetInputFocus(x, w, RevertToParent, CurrentTime);
        const KeyCode esc = XKeysymToKeycode(x, XK_Escape);
        XTestFakeKeyEvent(x, esc, True, CurrentTime);
        XTestFakeKeyEvent(x, esc, False, CurrentTime);
    } else {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, w, False, NoEventMask, &e);
    }
    XSync(x, False);
}

struct Interrupted {
    bool exited = false; // ended by itself (not by a signal)
    int code = -1;       // its exit code, or the signal that ended it
    std::string log, output;
    std::string problem; // what went wrong on the test's side
};

// Plays the folder on a fresh virtual display with the open of `gate`
// (relative to the folder) held. Once the program waits in that open and
// its window is up, the event goes to the window, then the open goes on.
// The log must then hold `reached`, the line of the step that opens it.
Interrupted play_and_interrupt(const std::string& dir, const std::string& gate_file,
                               const std::string& reached, Event event) {
    Interrupted run;
    const std::string work = test_temp_folder("loading-quit-run");
    const std::string log = work + "/run.log", output = work + "/output.txt";
    TestOpenGate gate(dir + "/" + gate_file);
    if (!gate.available()) {
        run.problem = "no gate: " + gate.error();
        return run;
    }
    TestVirtualDisplay display("1024x768");
    Display* x = display.number() >= 0 ? XOpenDisplay(display.name().c_str()) : nullptr;
    const pid_t pid = x ? fork() : -1;
    if (pid == 0) {
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("VANTRY_SETUP", "0x08", 1);
        setenv("VANTRY_LOG", log.c_str(), 1);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string program = test_stage_folder() + "/vantry";
        execl(program.c_str(), "vantry", "--demo", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    const auto still_running = [&] {
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return !ended;
    };
    if (!x || pid < 0) {
        run.problem = "no virtual X display";
    } else {
        XSetErrorHandler(x_ignore_errors);
        int waited = 0;
        const auto keep_waiting = [&] {
            waited += 10;
            return still_running() && waited < WAIT_LIMIT_MS;
        };
        Window w = 0;
        if (!gate.wait_held(keep_waiting)) {
            run.problem = "the program ended or never opened " + gate_file;
        } else {
            while (!(w = x_program_window(x, pid)) && keep_waiting())
                usleep(10000);
            if (!w) run.problem = "the program's window never showed";
        }
        if (w) {
            if (test_read_file(log).find(reached) == std::string::npos)
                run.problem = "held at " + gate_file + " before \"" + reached + "\"";
            else
                send(x, w, event);
        }
        gate.release();
    }
    if (pid > 0) {
        if (!ended) waitpid(pid, &status, 0);
        run.exited = WIFEXITED(status);
        run.code = run.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    if (x) XCloseDisplay(x);
    run.log = test_read_file(log);
    run.output = test_read_file(output);
    test_run("rm -rf " + in_quotes(work));
    return run;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Before the projects load (the gate in a blur set of start-up), while the
// first, a middle and the last scene load: Esc and the close each stop the
// load right there. The scenes loaded before the event are in the log, no
// later one loads, and the run ends with exit code 0.
TEST_F(LoadingQuit, EscAndCloseStopTheLoadAtEveryMomentAndExitZero) {
    const struct {
        const char* gate;    // the texture that holds the program
        const char* reached; // the log line of the step that opens it
        int scenes_loaded;   // scene files read before the load stops
    } moments[] = {
        {"data/gate.png", "[ife] load: data\\v_blur.ife", 0},
        {"textures/t1.png", "[vxl] load: data\\s1.vxl", 1},
        {"textures/t2.png", "[vxl] load: data\\s2.vxl", 2},
        {"textures/t4.png", "[vxl] load: data\\s4.vxl", 4},
    };
    if (const TestOpenGate probe(dir + "/data/gate.png"); !probe.available())
        GTEST_SKIP() << "no gate to hold the load at: " << probe.error();
    for (const auto& m : moments) {
        for (const Event event : {Event::escape, Event::close}) {
            const std::string what = std::string(event == Event::escape ? "Esc" : "close") +
                                     " while " + m.reached + " loads";
            SCOPED_TRACE(what);
            const Interrupted run = play_and_interrupt(dir, m.gate, m.reached, event);
            ASSERT_TRUE(run.problem.empty()) << run.problem << "\n" << run.output << run.log;
            EXPECT_TRUE(run.exited) << "ended by signal " << run.code << "\n"
                                    << run.output << run.log;
            EXPECT_EQ(run.code, 0) << run.output << run.log;
            for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
                EXPECT_EQ(run.output.find(report), std::string::npos) << run.output;
            EXPECT_NE(run.log.find("[demo] loading stopped: quit requested\n"), std::string::npos)
                << run.log;
            EXPECT_EQ(count_of(run.log, "[vxl] load: data\\s"), m.scenes_loaded) << run.log;
            EXPECT_EQ(run.log.find("[ife] load: data\\starter.ife"), std::string::npos) << run.log;
        }
    }
}
