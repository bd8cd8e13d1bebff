/*
 * Lets tests drive the engine inside their own process: ends of the program become exceptions, GL
 * errors become test failures, and helpers cover files, pixels, child commands, a held file open
 * and a virtual X server. The host record is installed during static initialisation; from then on
 * log text passes through test_log into the capture in scope and on to the base library.
 * test_start_gl starts the runtime before it opens the window, and the pixel readers need that
 * context. The folder helpers go through the shell by way of test_run.
 */
#include "support.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
[[noreturn]] void throw_exit(int code) {
    throw TestExit(code);
}
[[noreturn]] void throw_out_of_memory(const LoadError& error) {
    throw TestExit(error.code);
}

std::string* log_capture = nullptr; // the LogCapture in scope

void test_log(std::string_view text) {
    if (log_capture) log_capture->append(text);
    base_library_log(text);
}

// The tests' host record: the log captured, every end a TestExit. Every
// test program that links these fixtures has it from the start.
void use_test_host() {
    runtime_set_host({test_log, throw_out_of_memory, throw_exit});
}
// The comma expression gives the call a value to initialise a constant with, so the host is set
// before main without a line in any test program.
[[maybe_unused]] const bool test_host_in_use = (use_test_host(), true);

// The GL debug output calls this inside the failing GL call, so the failure
// lands on the test (and the statement) that made it.
void fail_on_gl_error(const std::string& text) {
    // ADD_FAILURE is not fatal, so the test runs on and can report several GL errors.
    ADD_FAILURE() << text;
}
} // namespace

void test_start_runtime() {
    static char arg0[] = "vantry-test";
    static char* argv[] = {arg0, nullptr};
    if (LoadError error; !runtime_start(1, argv, &error)) {
        std::fprintf(stderr, "test: the engine does not start: %s\n", error.message().c_str());
        std::abort();
    }
}

void test_start_gl(int width, int height) {
    static bool started = false;
    if (started) return;
    // Set before the work begins: later calls return at once, whatever size they ask for.
    started = true;
    // The final 0 keeps a driver that the environment already names, here and for audio.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    test_start_runtime();
    // The program's own start with a debug context; the texture manager and
    // the scene engine keep their default settings, which tests change where
    // they play another renderer.
    DemoEngineOptions options;
    options.width = width;
    options.height = height;
    options.adapt_to_renderer = false;
    options.gl_debug = true;
    if (!demo_engine_start(options)) {
        std::fprintf(stderr, "test: no offscreen OpenGL context: %s\n", SDL_GetError());
        std::abort();
    }
    // Every GL error fails the test during which it was raised.
    if (!gl_debug_active()) {
        std::fprintf(
            stderr,
            "test: the OpenGL context has no debug output; GL errors could not be checked\n");
        std::abort();
    }
    gl_debug_set_observer(fail_on_gl_error);
}

LogCapture::LogCapture() {
    // There is one pointer, not a stack, so captures must not overlap: the end of an inner one
    // would also stop the outer.
    log_capture = &captured;
}
LogCapture::~LogCapture() {
    log_capture = nullptr;
}

std::string test_temp_folder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps test programs that run side by side apart. With TMPDIR unset or empty,
    // process 4711 and name "ring" give /tmp/vantry-test-4711-ring. The same name used twice in
    // one process gives the same folder, emptied again.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantry-test-" +
                      std::to_string(getpid()) + "-" + name;
    test_run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    return dir;
}

void test_write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TestImage test_read_png(const std::string& path) {
    TestImage img;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return img;
    // The format must be set between the two reads: PNG_IMAGE_SIZE computes the buffer from it,
    // and the second read converts to it. A row stride of 0 means tightly packed rows, as
    // TestImage::at expects.
    png.format = PNG_FORMAT_RGB;
    img.w = static_cast<int>(png.width);
    img.h = static_cast<int>(png.height);
    img.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr)) return TestImage{};
    return img;
}

std::vector<std::string> test_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        // Without a further '\n' find returns npos, which min turns into the end of the text.
        // "a\n\nb" gives "a", "" and "b"; "a\n" gives "a" alone, because pos then equals the size.
        const size_t eol = std::min(text.find('\n', pos), text.size());
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return lines;
}

std::string test_read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> test_list_folder(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> test_read_pixels(int x, int y, int width, int height) {
    // The cast comes first so that the product is computed in size_t, not int.
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

std::array<int, 4> test_pixel(int x, int y) {
    const std::vector<uint8_t> p = test_read_pixels(x, y, 1, 1);
    return {p[0], p[1], p[2], p[3]};
}

void test_expect_rgb(const std::array<int, 4>& got, std::array<int, 3> want, int tolerance,
                     const std::string& what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TestWorkFolder::TestWorkFolder(const std::string& name) : folder(test_temp_folder(name)) {
    char cwd[4096];
    // getcwd must come before chdir, or the folder to return to would be lost.
    if (!getcwd(cwd, sizeof cwd) || chdir(folder.c_str()) != 0)
        throw std::runtime_error("cannot make " + folder + " the current folder");
    previous = cwd;
}

TestWorkFolder::~TestWorkFolder() {
    // Leave the folder before removing it, or the process would stand in a deleted directory.
    EXPECT_EQ(chdir(previous.c_str()), 0);
    test_run("rm -rf '" + folder + "'");
}

std::string test_stage_folder() {
    const char* stage = std::getenv("VANTRY_STAGE");
    // The default is relative, so it resolves against the folder that is current when the path is
    // used.
    return stage ? stage : "../demo";
}

std::string test_starter_demo(const std::string& name) {
    const std::string dir = test_temp_folder(name) + "/demo";
    std::string output;
    EXPECT_EQ(test_run("'" + test_stage_folder() + "/vantry-tool' new '" + dir + "'", &output), 0)
        << output;
    return dir;
}

int test_run(const std::string& command, std::string* out) {
    // The redirection is appended to the text, so in "a && b" it covers only b.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Read to the end before pclose, or a command with much output could block on a full pipe or
    // fail when writing.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (out) *out = text;
    // A shell ended by a signal has no exit code and gives -1, as does a failed popen, which
    // leaves *out untouched.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestOpenGate::TestOpenGate(const std::string& path) {
    // Permission events need a content class group. Non-blocking reads keep wait_held able to ask
    // keep_waiting again.
    fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (fan < 0) {
        why = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
        // The reason is built before close, which may change errno.
        why = "fanotify_mark " + path + ": " + std::strerror(errno);
        close(fan);
        fan = -1;
    }
}

TestOpenGate::~TestOpenGate() {
    release();
}

bool TestOpenGate::wait_held(const std::function<bool()>& keep_waiting) {
    while (fan >= 0 && held.empty() && keep_waiting()) {
        pollfd p{fan, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t got = read(fan, buffer, sizeof buffer);
        if (got <= 0) continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // Keeping the descriptor without an answer is what holds the opener inside its open.
            // Events without a file carry a negative one.
            if (event->fd >= 0) held.push_back(event->fd);
        }
    }
    return !held.empty();
}

void TestOpenGate::release() {
    for (const int fd : held) {
        // The kernel matches the answer to the waiting open by this descriptor, so it is closed
        // only after the write.
        const fanotify_response allow{fd, FAN_ALLOW};
        (void)!write(fan, &allow, sizeof allow);
        close(fd);
    }
    held.clear();
    // Closing the group lets any open still waiting go and removes the mark.
    if (fan >= 0) close(fan);
    // Makes a second release harmless, the destructor's included, and turns available() false.
    fan = -1;
}

TestVirtualDisplay::TestVirtualDisplay(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]), size = screen + "x24";
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early ends the read below with end of
    // file, and display stays -1.
    close(fds[1]);
    std::string digits;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        digits += c;
    close(fds[0]);
    if (!digits.empty()) display = std::atoi(digits.c_str());
}

TestVirtualDisplay::~TestVirtualDisplay() {
    stop();
}

void TestVirtualDisplay::stop() {
    // Also guards kill, for which -1 would mean every process it may signal. The pid is reset
    // below, so the destructor may follow an explicit stop.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}
