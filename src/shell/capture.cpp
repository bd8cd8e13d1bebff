// Video capture: ffmpeg is started with an argument vector (no shell), reads
// raw RGBA frames from a pipe, flips them upright and muxes the offline mix.
//
// Overlap: frame n is read into pixel buffer n mod the ring's size and the
// buffer of frame n - 1 is mapped and queued for the writer thread, which
// writes it to the pipe from the mapping (no copy) while the main thread
// renders frame n + 1. A buffer is unmapped and reused once the writer is
// done with it, so the main thread waits only when ffmpeg falls a whole
// ring behind. Without pixel buffer objects each frame is read into memory
// and written in turn.
//
// Sharing two cores: ffmpeg runs at a lower priority (nice + 10) and the
// ring holds up to 16 frames (at most 64 MB). The renderer then runs ahead
// while the encoder takes up every moment the renderer leaves a core
// unused (waiting for its rasteriser threads, or for a read-back); when
// the ring is full the renderer waits and the encoder has both cores. At
// the same priority the encoder keeps pace with the renderer, waits for
// its next frame and leaves those moments idle. The pipe is widened to
// 1 MB so a frame crosses it in a few writes.
//
// A video is whole or it is not written. ffmpeg may end with exit code 0
// after its last writes failed ("Error writing trailer ...: No space left
// on device"), leaving a file with no index that no player opens. So the
// new video replaces the file asked for only when ffmpeg ended with 0, said
// no error on its standard error (read by a thread of its own, which passes
// every line on to ours, escaped), and ffprobe reads the file to its end
// without a complaint: every frame that was handed over is in it and it
// lasts as long as they do. The file ffmpeg writes is made here first,
// under a name of its own created exclusively (never a link planted there),
// and it is still that file when it is renamed into place.
#include "shell/capture.h"
#include "shell/shell.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {
constexpr int RING_MAX = 16;
constexpr size_t RING_BYTES = size_t{64} << 20;
constexpr int ENCODER_NICE = 10;
// ffmpeg's first lines of errors kept for the reason, and how long a line.
constexpr size_t ERROR_LINES_KEPT = 4;
constexpr size_t ERROR_LINE_BYTES = 1024;
// How far the video's duration may lie from its frames' (frames / fps):
// a frame, and the audio's last packet beyond it.
constexpr double DURATION_SLACK_S = 0.1;

struct Slot {
    GLuint pbo = 0;
    const uint8_t* mapped = nullptr; // while mapped: the frame's bytes
    bool busy = false;               // queued for or being written by the writer
};

struct CaptureState {
    std::string file, temporary; // the video asked for, and what ffmpeg writes
    int temporary_fd = -1;       // the temporary file as it was created here
    std::string audio;           // the music ffmpeg reads
    std::string ffprobe;         // the program that checks the video
    pid_t pid = -1;
    int fd = -1;
    int width = 0, height = 0;
    double fps = 0;
    size_t frame_bytes = 0;
    uint64_t written = 0; // frames written to the pipe whole
    // ffmpeg's standard error, read by its own thread: its first lines
    // (under `lock`).
    int errors_fd = -1;
    std::thread errors_reader;
    std::vector<std::string> errors;
    // The ring; `pending` is the slot read by the latest grab, not yet
    // queued (-1: none).
    Slot slots[RING_MAX];
    int ring = 3; // slots in use
    int next = 0;
    int pending = -1;
    bool buffers = false; // pixel buffer objects in use
    std::vector<uint8_t> pixels; // the read-back without them
    // Writer thread and its queue of slot numbers.
    std::thread writer;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<int> queue;
    bool stop = false;
    bool failed = false;
    // ffmpeg ended before the pipe closed: waited for already, with its status.
    bool ended = false;
    int status = 0;
};
CaptureState cap;

bool write_all(int fd, const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = write(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

void writer_loop() {
    std::unique_lock<std::mutex> hold(cap.lock);
    for (;;) {
        cap.changed.wait(hold, [] { return cap.stop || !cap.queue.empty(); });
        if (cap.queue.empty()) return; // stopped with nothing left
        const int k = cap.queue.front();
        cap.queue.pop_front();
        const uint8_t* data = cap.slots[k].mapped;
        const bool skip = cap.failed;
        hold.unlock();
        const bool sent = !skip && data && write_all(cap.fd, data, cap.frame_bytes);
        const bool ok = skip || sent;
        hold.lock();
        if (sent) ++cap.written;
        if (!ok) cap.failed = true;
        cap.slots[k].busy = false;
        cap.changed.notify_all();
    }
}

// Waits until the writer has let go of slot k, then unmaps it.
void reclaim(int k) {
    Slot& s = cap.slots[k];
    {
        std::unique_lock<std::mutex> hold(cap.lock);
        cap.changed.wait(hold, [&] { return !s.busy; });
    }
    if (s.mapped) {
        gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, s.pbo);
        gl.UnmapBufferARB(GL_PIXEL_PACK_BUFFER_ARB);
        s.mapped = nullptr;
    }
}

// Maps the pending slot and hands it to the writer.
bool queue_pending() {
    if (cap.pending < 0) return true;
    Slot& s = cap.slots[cap.pending];
    gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, s.pbo);
    s.mapped =
        static_cast<const uint8_t*>(gl.MapBufferARB(GL_PIXEL_PACK_BUFFER_ARB, GL_READ_ONLY_ARB));
    gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
    std::lock_guard<std::mutex> hold(cap.lock);
    if (!s.mapped) cap.failed = true;
    s.busy = true;
    cap.queue.push_back(cap.pending);
    cap.pending = -1;
    cap.changed.notify_all();
    return !cap.failed;
}

// ffmpeg has ended and is waited for: its status kept, and its process id
// no longer one for a second signal to kill.
void ended(int status) {
    cap.ended = true;
    cap.status = status;
    cap.pid = -1;
    demo_signal_leftovers(-1, cap.temporary, cap.audio);
}

// Whether ffmpeg still runs; once it has ended (it cannot end on its own
// before its input does) its status is kept for capture_close.
bool encoder_running() {
    if (cap.ended) return false;
    if (cap.pid <= 0) return true;
    int status = 0;
    if (waitpid(cap.pid, &status, WNOHANG) != cap.pid) return true;
    ended(status);
    return false;
}

bool has_pixel_buffers() {
    if (!gl.MapBufferARB || !gl.UnmapBufferARB || !gl.GetString) return false;
    const auto* ext = reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS));
    return ext && std::strstr(ext, "GL_ARB_pixel_buffer_object");
}

bool ends_with(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// One line of ffmpeg's standard error: passed on, escaped, and kept.
void error_line(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    std::fprintf(stderr, "%s\n", sys_escape(line).c_str());
    std::lock_guard<std::mutex> hold(cap.lock);
    if (cap.errors.size() < ERROR_LINES_KEPT) cap.errors.push_back(line);
    line.clear();
}

void errors_loop(int fd) {
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n')
                error_line(line);
            else if (line.size() < ERROR_LINE_BYTES)
                line.push_back(buffer[i]);
        }
    }
    error_line(line);
}

// The program `name` beside `beside` (the same folder), or on PATH.
std::string find_program(const std::string& name, const std::string& beside) {
    const size_t slash = beside.find_last_of('/');
    if (slash != std::string::npos) {
        const std::string candidate = beside.substr(0, slash + 1) + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t next = dirs.find(':', pos);
        if (next == std::string::npos) next = dirs.size();
        std::string candidate = dirs.substr(pos, next - pos) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = next + 1;
    }
    return "";
}

// What a process's end status says, for a reason: "" for exit code 0.
std::string end_of(const char* program, int status) {
    if (WIFSIGNALED(status))
        return std::string(program) + " was ended by signal " + std::to_string(WTERMSIG(status)) +
               " (" + strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::string(program) + " ended with exit code " + std::to_string(WEXITSTATUS(status));
}

// Runs `args` (program first) with no input and its standard output and
// error read whole; false when it cannot start. A second signal meanwhile
// kills it and removes the temporary files.
bool run_and_read(std::vector<std::string> args, std::string& out, std::string& err, int& status) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc == 0) {
        demo_signal_leftovers(pid, cap.temporary, cap.audio);
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* into[2] = {&out, &err};
        char buffer[4096];
        for (int open = 2; open > 0;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int k = 0; k < 2; ++k) {
                if (fds[k].fd < 0 || fds[k].revents == 0) continue;
                const ssize_t n = read(fds[k].fd, buffer, sizeof(buffer));
                if (n < 0 && errno == EINTR) continue;
                if (n > 0) {
                    if (into[k]->size() < (size_t{1} << 20)) into[k]->append(buffer, size_t(n));
                    continue;
                }
                fds[k].fd = -1;
                --open;
            }
        }
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        demo_signal_leftovers(-1, cap.temporary, cap.audio);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return rc == 0;
}

// The first line of `text`, escaped.
std::string first_line(const std::string& text) {
    return sys_escape(text.substr(0, text.find('\n')));
}

// Reads the finished video to its end with ffprobe: "" when it holds every
// frame handed over and lasts as long, else why not.
std::string check_video() {
    std::string out, err;
    int status = 0;
    if (!run_and_read({cap.ffprobe, "-v", "error", "-count_packets", "-select_streams", "v:0",
                       "-show_entries", "stream=nb_read_packets:format=duration", "-of",
                       "default=noprint_wrappers=1", cap.temporary},
                      out, err, status))
        return "ffprobe, which checks the video, cannot start";
    if (const std::string ended = end_of("ffprobe", status); !ended.empty())
        return "the video cannot be read back (" + ended + (err.empty() ? "" : ": ") +
               first_line(err) + ")";
    if (!err.empty()) return "the video is not whole: " + first_line(err);
    std::string packets, duration;
    for (size_t at = 0; at < out.size();) {
        size_t stop = out.find('\n', at);
        if (stop == std::string::npos) stop = out.size();
        const std::string line = out.substr(at, stop - at);
        at = stop + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "nb_read_packets") packets = value;
        if (key == "duration") duration = value;
    }
    const std::string rendered = std::to_string(cap.written);
    if (packets != rendered)
        return "the video holds " +
               (packets.empty() || packets == "N/A" ? std::string("none") : sys_escape(packets)) +
               " of the " + rendered + " frames rendered";
    char* end = nullptr;
    const double seconds = std::strtod(duration.c_str(), &end);
    const double expected = static_cast<double>(cap.written) / cap.fps;
    if (duration.empty() || end == duration.c_str() || *end != '\0')
        return "the video has no duration (its index is missing)";
    if (std::fabs(seconds - expected) > 1.0 / cap.fps + DURATION_SLACK_S) {
        char line[160];
        std::snprintf(line, sizeof(line), "the video lasts %.3f s, its %s frames %.3f s", seconds,
                      rendered.c_str(), expected);
        return line;
    }
    return {};
}

// Whether the temporary name still names the file made for ffmpeg.
bool still_ours() {
    struct stat made, named;
    return fstat(cap.temporary_fd, &made) == 0 && lstat(cap.temporary.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && made.st_dev == named.st_dev && made.st_ino == named.st_ino;
}

// Gives back what capture_open made when it cannot go on: the threads, the
// pipes and the temporary file.
void release_open() {
    if (cap.errors_reader.joinable()) cap.errors_reader.join();
    for (int* fd : {&cap.fd, &cap.errors_fd, &cap.temporary_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (!cap.temporary.empty()) unlink(cap.temporary.c_str());
    cap.temporary.clear();
    demo_signal_leftovers(-1, {}, {});
}
} // namespace

CaptureSize capture_even_size(int width, int height) {
    return {width + width % 2, height + height % 2};
}

std::string capture_find_ffmpeg() {
    return find_program("ffmpeg", "");
}

std::string capture_find_ffprobe(const std::string& ffmpeg) {
    return find_program("ffprobe", ffmpeg);
}

std::vector<std::string> capture_arguments(const std::string& ffmpeg, const std::string& input,
                                           const std::string& file, int width, int height,
                                           double fps, const std::string& audio_wav) {
    char size[32], rate[32];
    std::snprintf(size, sizeof(size), "%dx%d", width, height);
    std::snprintf(rate, sizeof(rate), "%.6g", fps);
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", size,
                                     "-framerate", rate, "-i", input};
    if (!audio_wav.empty()) args.insert(args.end(), {"-i", audio_wav});
    // yuv420p halves both directions for colour: an odd width or height gets
    // one black column or row at the right or bottom.
    std::string filters = "vflip";
    if (width % 2 != 0 || height % 2 != 0) {
        const CaptureSize even = capture_even_size(width, height);
        filters +=
            ",pad=" + std::to_string(even.width) + ":" + std::to_string(even.height) + ":0:0";
    }
    args.insert(args.end(), {"-vf", filters});
    if (ends_with(file, ".webm")) {
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32", "-row-mt", "1",
                                 "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p"});
        if (!audio_wav.empty()) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "160k"});
    } else {
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt",
                                 "yuv420p", "-movflags", "+faststart"});
        if (!audio_wav.empty()) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    }
    if (!audio_wav.empty()) args.push_back("-shortest");
    args.push_back(file);
    return args;
}

bool capture_open(const std::string& file, int width, int height, double fps,
                  const std::string& audio_wav, std::string& error) {
    const std::string ffmpeg = capture_find_ffmpeg();
    if (ffmpeg.empty()) {
        error = "ffmpeg is not installed (Debian package ffmpeg); it is needed to write a video";
        return false;
    }
    cap.ffprobe = capture_find_ffprobe(ffmpeg);
    if (cap.ffprobe.empty()) {
        error = "ffprobe is not installed (Debian package ffmpeg); it checks a video before the "
                "video replaces anything";
        return false;
    }
    // ffmpeg picks the container by the extension, so the temporary name
    // keeps it.
    const size_t slash = file.find_last_of('/'), dot = file.find_last_of('.');
    const std::string extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? file.substr(dot)
                                                                                : "";
    cap.file = file;
    cap.audio = audio_wav;
    cap.fps = fps;
    cap.written = 0;
    cap.errors.clear();
    LoadError made;
    cap.temporary_fd = sys_create_temporary(file, extension, cap.temporary, &made);
    if (cap.temporary_fd < 0) {
        error = "cannot write the video " + sys_escape(file) + ": " + made.detail;
        return false;
    }
    demo_signal_leftovers(-1, cap.temporary, audio_wav);
    std::vector<std::string> args =
        capture_arguments(ffmpeg, "pipe:0", cap.temporary, width, height, fps, audio_wav);

    // Every descriptor is close-on-exec: ffmpeg gets only its input and
    // its standard error (and, through ffprobe's check, nothing of ours).
    int frames[2] = {-1, -1}, errors[2] = {-1, -1};
    if (pipe2(frames, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe to ffmpeg: ") + std::strerror(errno);
        for (const int fd : {frames[0], frames[1], errors[0], errors[1]})
            if (fd >= 0) close(fd);
        release_open();
        return false;
    }
    cap.fd = frames[1];
    cap.errors_fd = errors[0];
    try {
        cap.errors_reader = std::thread(errors_loop, errors[0]);
    } catch (const std::system_error& e) {
        error = "cannot start a thread to read ffmpeg's messages: " + e.code().message();
        close(frames[0]);
        close(errors[1]);
        release_open();
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, frames[0], 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    // A process group of its own: Ctrl-C at the terminal reaches this
    // program only, which then ends the video itself by closing the pipe.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc =
        posix_spawn(&cap.pid, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(frames[0]);
    close(errors[1]); // ffmpeg holds the only writing end: its end is the reader's
    if (rc != 0) {
        cap.pid = -1;
        error = std::string("cannot start ffmpeg: ") + std::strerror(rc);
        release_open();
        return false;
    }
    demo_signal_leftovers(cap.pid, cap.temporary, audio_wav);
    signal(SIGPIPE, SIG_IGN); // a dying ffmpeg gives a write error, not a signal
    // Both best effort: the capture works the same without them, only with
    // more waiting. ffmpeg starts its encoding threads only after the first
    // frame arrives, so they inherit the new priority.
    fcntl(cap.fd, F_SETPIPE_SZ, 1 << 20);
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(cap.pid), std::min(own + ENCODER_NICE, 19));
    cap.width = width;
    cap.height = height;
    cap.frame_bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
    cap.next = 0;
    cap.pending = -1;
    cap.stop = cap.failed = cap.ended = false;
    cap.status = 0;
    cap.queue.clear();
    cap.buffers = has_pixel_buffers();
    cap.ring = static_cast<int>(
        std::clamp<size_t>(RING_BYTES / std::max<size_t>(cap.frame_bytes, 1), 3, RING_MAX));
    if (cap.buffers) {
        for (int k = 0; k < cap.ring; ++k) {
            Slot& slot = cap.slots[k];
            slot = Slot{};
            gl.GenBuffersARB(1, &slot.pbo);
            gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, slot.pbo);
            gl.BufferDataARB(GL_PIXEL_PACK_BUFFER_ARB, static_cast<GLsizeiptrARB>(cap.frame_bytes),
                             nullptr, GL_STREAM_READ_ARB);
        }
        gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
        try {
            cap.writer = std::thread(writer_loop);
        } catch (const std::system_error&) {
            // No thread to spare (memory or a process limit): each frame is
            // read back and written in turn, as without pixel buffers.
            for (int k = 0; k < cap.ring; ++k) {
                gl.DeleteBuffersARB(1, &cap.slots[k].pbo);
                cap.slots[k].pbo = 0;
            }
            cap.buffers = false;
        }
    }
    return true;
}

bool capture_frame(const uint8_t* data, size_t bytes) {
    if (!write_all(cap.fd, data, bytes)) return false;
    ++cap.written;
    return true;
}

bool capture_grab() {
    if (!encoder_running()) return false;
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!cap.buffers) {
        cap.pixels.resize(cap.frame_bytes);
        gl.ReadPixels(0, 0, cap.width, cap.height, GL_RGBA, GL_UNSIGNED_BYTE, cap.pixels.data());
        return capture_frame(cap.pixels.data(), cap.pixels.size());
    }
    const int k = cap.next;
    cap.next = (cap.next + 1) % cap.ring;
    reclaim(k);
    gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, cap.slots[k].pbo);
    gl.ReadPixels(0, 0, cap.width, cap.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.BindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
    const bool ok = queue_pending();
    cap.pending = k;
    return ok;
}

bool capture_finish() {
    if (!cap.buffers) return true;
    queue_pending();
    for (int k = 0; k < cap.ring; ++k) {
        reclaim(k);
        gl.DeleteBuffersARB(1, &cap.slots[k].pbo);
        cap.slots[k].pbo = 0;
    }
    {
        std::lock_guard<std::mutex> hold(cap.lock);
        cap.stop = true;
        cap.changed.notify_all();
    }
    if (cap.writer.joinable()) cap.writer.join();
    cap.buffers = false;
    return !cap.failed;
}

std::string capture_stopped_reason() {
    if (encoder_running() && cap.pid > 0) {
        // ffmpeg takes no more frames but has not ended yet (a write found
        // its end of the pipe closed). No frame is written from here on:
        // with its input closed it ends, and its status says why.
        if (cap.fd >= 0) close(cap.fd);
        cap.fd = -1;
        int status = 0;
        if (waitpid(cap.pid, &status, 0) == cap.pid) ended(status);
    }
    if (!cap.ended || (WIFEXITED(cap.status) && WEXITSTATUS(cap.status) == 0))
        return "ffmpeg stopped taking frames";
    return end_of("ffmpeg", cap.status);
}

bool capture_close(bool keep, std::string* reason) {
    if (cap.writer.joinable()) { // finish was not called: no context to unmap with
        {
            std::lock_guard<std::mutex> hold(cap.lock);
            cap.failed = true; // the queued frames are dropped
            cap.stop = true;
            cap.changed.notify_all();
        }
        cap.writer.join();
    }
    if (cap.fd >= 0) close(cap.fd);
    cap.fd = -1;
    int status = cap.status;
    const bool waited = cap.ended || (cap.pid > 0 && waitpid(cap.pid, &status, 0) == cap.pid);
    cap.pid = -1;
    cap.ended = false;
    // ffmpeg has ended: its standard error is at its end. Until the video
    // is in place or gone a second signal still removes the files.
    demo_signal_leftovers(-1, cap.temporary, cap.audio);
    if (cap.errors_reader.joinable()) cap.errors_reader.join();
    if (cap.errors_fd >= 0) close(cap.errors_fd);
    cap.errors_fd = -1;

    std::string why;
    if (!waited) {
        why = "ffmpeg could not be waited for";
    } else if (why = end_of("ffmpeg", status); !why.empty()) {
        if (!cap.errors.empty()) why += ": " + sys_escape(cap.errors.front());
    } else if (!cap.errors.empty()) {
        why = "ffmpeg reported an error: " + sys_escape(cap.errors.front());
    } else if (keep) {
        why = check_video();
        if (why.empty() && !still_ours()) why = "the file ffmpeg wrote was replaced meanwhile";
    }
    bool ok = keep && why.empty();
    if (ok && std::rename(cap.temporary.c_str(), cap.file.c_str()) != 0) {
        why = std::string("the video cannot take its name: ") + std::strerror(errno);
        ok = false;
    }
    if (ok)
        sys_sync_folder_of(cap.file);
    else if (!cap.temporary.empty())
        unlink(cap.temporary.c_str());
    if (cap.temporary_fd >= 0) close(cap.temporary_fd);
    cap.temporary_fd = -1;
    cap.temporary.clear();
    cap.errors.clear();
    demo_signal_leftovers(-1, {}, cap.audio); // the music is its owner's to remove
    if (reason) *reason = why;
    return ok;
}
