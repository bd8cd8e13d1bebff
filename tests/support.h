// Shared test fixtures: the engine started as the program starts it, with
// the tests' own host record (captured log text, catchable ends), and a real
// offscreen OpenGL context.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

// Thrown by the tests' host record instead of ending the process: its end
// (so SYS_RunExitList and the shell's demo_file_error and demo_end) and its
// out-of-memory path throw it with the exit code.
struct TestExit : std::runtime_error {
    int code;
    explicit TestExit(int c) : std::runtime_error("exit " + std::to_string(c)), code(c) {}
};

// Binds the base library and registers the bindings (once per process).
// Every test program has the tests' host record from its start
// (runtime_set_host): the log goes to the base library's log and to the
// LogCapture in scope, and every end throws TestExit.
void test_start_runtime();

// Starts the engine as the program does (demo_engine_start: the init list
// binds the window manager, GL, GLU and the texture loader, a window of the
// given size on SDL's offscreen driver opens with a debug context, the
// extensions are probed), without the software renderer's settings. Once
// per process; later calls return at once. From then on every GL error
// fails the running test with a failure that names the GL scope and the
// driver's message (gl_debug_set_observer).
void test_start_gl(int width = 256, int height = 192);

// Captures what is logged between construction and text().
struct LogCapture {
    LogCapture();
    ~LogCapture();
    std::string text() const { return captured; }
    std::string captured;
};

// A fresh empty folder under the system's temporary folder.
std::string test_temp_folder(const std::string& name);
void test_write_file(const std::string& path, const std::string& bytes);
std::string test_read_file(const std::string& path);
// The lines of a text without their '\n' (no empty line after a last '\n').
std::vector<std::string> test_lines_of(const std::string& text);
// The names of the entries of a folder, without those starting with '.',
// sorted; empty when the folder cannot be read.
std::vector<std::string> test_list_folder(const std::string& dir);

// An 8-bit RGB picture, top row first.
struct TestImage {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};
// A PNG file as RGB (an empty picture when it cannot be read).
TestImage test_read_png(const std::string& path);

// Reads the back buffer (RGBA, bottom row first as GL stores it).
std::vector<uint8_t> test_read_pixels(int x, int y, int width, int height);
// One pixel of the back buffer: red, green, blue, alpha.
std::array<int, 4> test_pixel(int x, int y);
// Expects red, green and blue of `got` each within `tolerance` of `want`.
void test_expect_rgb(const std::array<int, 4>& got, std::array<int, 3> want, int tolerance,
                     const std::string& what);

// A fresh temporary folder that is the current folder while the object
// lives; afterwards the previous folder is current again and it is removed.
class TestWorkFolder {
  public:
    explicit TestWorkFolder(const std::string& name);
    ~TestWorkFolder();
    TestWorkFolder(const TestWorkFolder&) = delete;
    TestWorkFolder& operator=(const TestWorkFolder&) = delete;
    const std::string& path() const { return folder; }

  private:
    std::string folder, previous;
};

// Folder of the staged runnable tree (build/demo).
std::string test_stage_folder();
// A starter demo folder of `vantry-tool new` (twelve seconds, one part, its
// own music, a scene with one texture) as `demo` in a fresh temporary
// folder named after `name`; its path.
std::string test_starter_demo(const std::string& name);

// Runs a command with /bin/sh; returns its exit code, output in *out.
int test_run(const std::string& command, std::string* out = nullptr);

// Holds every open of one file until the test lets it go: the file is marked
// for the kernel's open-permission events (fanotify), so a process that opens
// it waits inside open(2) on an ordinary regular file, which it then reads as
// usual. The test thus knows the exact step a program is at. Marking needs
// CAP_SYS_ADMIN: without it available() is false and error() says why. The
// test itself must not open the file while the gate holds it.
class TestOpenGate {
  public:
    explicit TestOpenGate(const std::string& path);
    ~TestOpenGate(); // lets everything go
    TestOpenGate(const TestOpenGate&) = delete;
    TestOpenGate& operator=(const TestOpenGate&) = delete;
    bool available() const { return fan >= 0; }
    const std::string& error() const { return why; }
    // Waits until another process waits in an open of the file: true then,
    // false once `keep_waiting` (asked every 10 ms) says to give up.
    bool wait_held(const std::function<bool()>& keep_waiting);
    // Lets the held opens and every later one go.
    void release();

  private:
    int fan = -1;
    std::vector<int> held;
    std::string why;
};

// A virtual X server (Xvfb) with one screen of the given size ("1280x720"),
// on a display number that the server picks itself and reports through
// -displayfd: two servers started at the same moment can never share a
// display, as they could when a free number was guessed from the lock files.
// -noreset keeps the server from resetting when its last client leaves: the
// program connects, disconnects and connects again while it starts, and a
// connection during a reset fails. The server ends with the object.
class TestVirtualDisplay {
  public:
    explicit TestVirtualDisplay(const std::string& screen);
    ~TestVirtualDisplay();
    TestVirtualDisplay(const TestVirtualDisplay&) = delete;
    TestVirtualDisplay& operator=(const TestVirtualDisplay&) = delete;
    int number() const { return display; } // -1 when no server started
    std::string name() const { return ":" + std::to_string(display); }
    // Ends the server now, as a crash or a logout ends it for its clients.
    void stop();

  private:
    int pid = -1;
    int display = -1;
};
