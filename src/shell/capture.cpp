// Video capture: ffmpeg is started with an argument vector (no shell), reads
// raw RGBA frames from a pipe, flips them upright and muxes the offline mix.
#include "shell/capture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {
struct CaptureState {
    pid_t pid = -1;
    int fd = -1;
};
CaptureState cap;

bool ends_with(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}
} // namespace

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

bool capture_open(const std::string& file, int width, int height, double fps,
                  const std::string& audio_wav, std::string& error) {
    const std::string ffmpeg = capture_find_ffmpeg();
    if (ffmpeg.empty()) {
        error = "ffmpeg is not installed (Debian package ffmpeg); it is needed to write a video";
        return false;
    }
    char size[32], rate[32];
    std::snprintf(size, sizeof(size), "%dx%d", width, height);
    std::snprintf(rate, sizeof(rate), "%.6g", fps);
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", size,
                                     "-framerate", rate, "-i", "pipe:0"};
    if (!audio_wav.empty()) args.insert(args.end(), {"-i", audio_wav});
    args.insert(args.end(), {"-vf", "vflip"});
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

    int fds[2];
    if (pipe(fds) != 0) {
        error = "cannot create a pipe to ffmpeg";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&cap.pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        error = "cannot start ffmpeg";
        return false;
    }
    cap.fd = fds[1];
    signal(SIGPIPE, SIG_IGN); // a dying ffmpeg gives a write error, not a signal
    return true;
}

bool capture_frame(const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = write(cap.fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool capture_close() {
    if (cap.fd >= 0) close(cap.fd);
    cap.fd = -1;
    int status = 0;
    if (cap.pid > 0 && waitpid(cap.pid, &status, 0) < 0) return false;
    cap.pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
