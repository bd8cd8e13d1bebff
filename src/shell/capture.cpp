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

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {
constexpr int RING_MAX = 16;
constexpr size_t RING_BYTES = size_t{64} << 20;
constexpr int ENCODER_NICE = 10;

struct Slot {
    GLuint pbo = 0;
    const uint8_t* mapped = nullptr; // while mapped: the frame's bytes
    bool busy = false;               // queued for or being written by the writer
};

struct CaptureState {
    std::string file, temporary; // the video asked for, and what ffmpeg writes
    std::string audio;           // the music ffmpeg reads
    pid_t pid = -1;
    int fd = -1;
    int width = 0, height = 0;
    size_t frame_bytes = 0;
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
        const bool ok = skip || (data && write_all(cap.fd, data, cap.frame_bytes));
        hold.lock();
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
} // namespace

CaptureSize capture_even_size(int width, int height) {
    return {width + width % 2, height + height % 2};
}

std::string capture_find_ffmpeg() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t next = dirs.find(':', pos);
        if (next == std::string::npos) next = dirs.size();
        std::string candidate = dirs.substr(pos, next - pos) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = next + 1;
    }
    return "";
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
    // ffmpeg picks the container by the extension, so the temporary name
    // keeps it.
    const size_t slash = file.find_last_of('/'), dot = file.find_last_of('.');
    const std::string extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? file.substr(dot)
                                                                                : "";
    cap.file = file;
    cap.temporary = sys_temporary_path(file) + extension;
    cap.audio = audio_wav;
    std::vector<std::string> args =
        capture_arguments(ffmpeg, "pipe:0", cap.temporary, width, height, fps, audio_wav);

    int fds[2];
    if (pipe(fds) != 0) {
        error = "cannot create a pipe to ffmpeg";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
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
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        error = "cannot start ffmpeg";
        return false;
    }
    cap.fd = fds[1];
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
        cap.writer = std::thread(writer_loop);
    }
    return true;
}

bool capture_frame(const uint8_t* data, size_t bytes) {
    return write_all(cap.fd, data, bytes);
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
    if (WIFSIGNALED(cap.status))
        return "ffmpeg was ended by signal " + std::to_string(WTERMSIG(cap.status)) + " (" +
               strsignal(WTERMSIG(cap.status)) + ")";
    return "ffmpeg ended with exit code " + std::to_string(WEXITSTATUS(cap.status));
}

bool capture_close(bool keep) {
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
    demo_signal_leftovers(-1, {}, {});
    bool ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 && keep;
    if (ok && std::rename(cap.temporary.c_str(), cap.file.c_str()) != 0) ok = false;
    if (ok)
        sys_sync_folder_of(cap.file);
    else if (!cap.temporary.empty())
        unlink(cap.temporary.c_str());
    cap.temporary.clear();
    return ok;
}
