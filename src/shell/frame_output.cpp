// The outputs of a frame besides the window: PNG files, the video capture,
// the timing file and the progress bar.
#include "shell/frame_output.h"

#include "shell/capture.h"
#include "shell/frames.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class PngOutput final : public FrameOutput {
  public:
    PngOutput(const std::string& folder, int width, int height, uint32_t from_ms, uint32_t to_ms)
        : folder(folder), width(width), height(height), from_ms(from_ms), to_ms(to_ms) {}

    void drawn(uint32_t t) override {
        if (t < from_ms || t > to_ms || failed_) return;
        win_compose(); // the picture with its bars, where the demo's shape differs
        frame_read_back(width, height, pixels);
        char name[32];
        std::snprintf(name, sizeof(name), "/frame-%08u.png", t);
        if (LoadError error;
            !frame_write_png(folder + name, width, height, pixels.data(), &error)) {
            std::fprintf(stderr, "vantry: %s\n", error.message().c_str());
            failed_ = true;
        }
    }
    bool close() override { return !failed_; }
    bool failed() const override { return failed_; }

  private:
    std::string folder;
    int width, height;
    uint32_t from_ms, to_ms;
    std::vector<uint8_t> pixels;
    bool failed_ = false;
};

class CaptureOutput final : public FrameOutput {
  public:
    CaptureOutput(const std::string& file, const std::string& audio_file)
        : file(file), audio_file(audio_file) {}

    void drawn(uint32_t) override {
        if (failed_) return;
        win_compose(); // the picture with its bars, where the demo's shape differs
        if (!capture_grab()) {
            stopped();
            return;
        }
        ++frames;
    }
    void finish() override {
        if (!capture_finish() && !failed_) stopped();
    }
    bool failed() const override { return failed_; }
    bool close() override {
        // A run stopped before its first frame has no video.
        const bool keep = !failed_ && frames > 0;
        const bool ok = capture_close(keep);
        if (!audio_file.empty()) std::remove(audio_file.c_str());
        if (!keep) {
            if (!failed_)
                std::fprintf(stderr, "vantry: no frame was rendered; %s not written\n",
                             file.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "vantry: ffmpeg could not write %s\n", file.c_str());
            return false;
        }
        std::fprintf(stderr, "vantry: wrote %s\n", file.c_str());
        return true;
    }

  private:
    // ffmpeg took no more frames: said once, with why and where.
    void stopped() {
        failed_ = true;
        std::fprintf(stderr, "vantry: ffmpeg could not write %s: %s after %llu frames\n",
                     file.c_str(), capture_stopped_reason().c_str(),
                     static_cast<unsigned long long>(frames));
    }

    std::string file, audio_file;
    uint64_t frames = 0; // frames handed to ffmpeg
    bool failed_ = false;
};

class TimingOutput final : public FrameOutput {
  public:
    TimingOutput(FILE* file, FrameClock::time_point program_start, FrameClock::time_point loaded)
        : file(file), frame_start(loaded) {
        std::fprintf(file, "load %.3f\n",
                     std::chrono::duration<double, std::milli>(loaded - program_start).count());
    }
    ~TimingOutput() override { finish(); }

    void presented(uint32_t t) override {
        gl.Finish(); // an offscreen swap does not wait for the frame to be drawn
        const auto now = FrameClock::now();
        std::fprintf(file, "frame %u %.3f\n", t,
                     std::chrono::duration<double, std::milli>(now - frame_start).count());
        frame_start = now;
    }
    void finish() override {
        if (file) std::fclose(file);
        file = nullptr;
    }

  private:
    FILE* file;
    FrameClock::time_point frame_start;
};

class ProgressOutput final : public FrameOutput {
  public:
    ProgressOutput(uint64_t total_frames, FrameClock::time_point started)
        : total(total_frames), started(started) {}

    void presented(uint32_t) override {
        ++done;
        const double spent = std::chrono::duration<double>(FrameClock::now() - started).count();
        progress_show("vantry: rendering", std::min(done, total), total, spent);
    }
    void finish() override {
        if (done < total && isatty(STDERR_FILENO)) std::fputc('\n', stderr); // end the bar's line
    }

  private:
    uint64_t total, done = 0;
    FrameClock::time_point started;
};

} // namespace

std::unique_ptr<FrameOutput> frame_output_png(const std::string& folder, int width, int height,
                                              uint32_t from_ms, uint32_t to_ms) {
    return std::make_unique<PngOutput>(folder, width, height, from_ms, to_ms);
}

std::unique_ptr<FrameOutput> frame_output_capture(const std::string& file, int width, int height,
                                                  double fps, uint64_t total_frames,
                                                  const std::vector<SndMove>& music_moves) {
    if (width % 2 != 0 || height % 2 != 0) {
        const CaptureSize even = capture_even_size(width, height);
        std::fprintf(stderr,
                     "vantry: the video is %dx%d, the picture %dx%d at its top left (the encoders "
                     "take even sizes only)\n",
                     even.width, even.height, width, height);
    }
    std::string audio_file = file + ".music.wav";
    const uint64_t samples =
        static_cast<uint64_t>(std::llround(static_cast<double>(total_frames) * 44100.0 / fps));
    if (!snd_render_music_wav(audio_file, samples, music_moves)) {
        // A demo with music is never captured without it.
        LoadError music_error;
        if (std::FILE* music = sys_open_read(sys_resolve_path(demo_music_file()), &music_error)) {
            std::fclose(music);
            std::fprintf(
                stderr,
                "vantry: the music %s cannot be rendered for the video %s (its sound track %s "
                "cannot be decoded or written); nothing is written\n",
                sys_escape(demo_music_file()).c_str(), sys_escape(file).c_str(),
                sys_escape(audio_file).c_str());
            std::remove(audio_file.c_str());
            return nullptr;
        }
        audio_file.clear();
    }
    std::string error;
    if (!capture_open(file, width, height, fps, audio_file, error)) {
        std::fprintf(stderr, "vantry: %s\n", error.c_str());
        if (!audio_file.empty()) std::remove(audio_file.c_str());
        return nullptr;
    }
    return std::make_unique<CaptureOutput>(file, audio_file);
}

std::unique_ptr<FrameOutput> frame_output_timing(FILE* file, FrameClock::time_point program_start,
                                                 FrameClock::time_point loaded) {
    return std::make_unique<TimingOutput>(file, program_start, loaded);
}

std::unique_ptr<FrameOutput> frame_output_progress(uint64_t total_frames,
                                                   FrameClock::time_point started) {
    return std::make_unique<ProgressOutput>(total_frames, started);
}
