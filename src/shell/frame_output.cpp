// The outputs of a frame besides the window: PNG files, the video capture,
// the timing file and the progress bar.
#include "shell/frame_output.h"

#include "shell/capture.h"
#include "shell/frames.h"
#include "shell/shell.h"
#include "shell/sound.h"

#include "runtime/gl_api.h"
#include "runtime/runtime.h"
#include "texture/texture.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Reads back and writes one file per frame within drawn(), so nothing is pending between frames.
// The first failed write sets failed_, which turns later calls into no-ops and makes close()
// return false.
class PngOutput final : public FrameOutput {
  public:
    PngOutput(const std::string& folder, int width, int height, uint32_t from_ms, uint32_t to_ms)
        : folder(folder), width(width), height(height), from_ms(from_ms), to_ms(to_ms) {}

    void drawn(uint32_t t) override {
        // Both ends of the range count: with 1000 to 2000, the frames at 1000 and at 2000 are both
        // written.
        if (t < from_ms || t > to_ms || failed_) return;
        win_compose(); // the picture with its bars, where the demo's shape differs
        frame_read_back(width, height, pixels);
        char name[32];
        // Eight digits with leading zeros make the names sort in time order: t = 1500 gives
        // /frame-00001500.png. The longest 32-bit time has ten digits and still fits the buffer.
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

// Hands each drawn frame to the running encoder and settles the video in close(). It also takes
// over the temporary sound file that frame_output_capture made, and removes it there.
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
        // Counted only after a successful grab, so a failure at the fourth frame is reported as
        // "after 3 frames".
        ++frames;
    }
    void finish() override {
        // capture_finish() stands first in the condition so that it runs even after a failed grab;
        // failed_ then only keeps the message from being printed twice.
        if (!capture_finish() && !failed_) stopped();
    }
    bool failed() const override { return failed_; }
    bool close() override {
        // A run stopped before its first frame has no video.
        const bool keep = !failed_ && frames > 0;
        std::string why;
        // Called on every path, with keep false when there is nothing worth keeping, so the
        // capture is closed for a failed or empty run too.
        const bool ok = capture_close(keep, &why);
        // Only after capture_close, because ffmpeg reads this file. The name is empty for a silent
        // video.
        if (!audio_file.empty()) unlink(audio_file.c_str());
        // With the sound file gone, the record of what an early end must remove is emptied as
        // well.
        demo_signal_leftovers(-1, {}, {});
        const std::string shown = sys_escape(file);
        if (!keep) {
            // A failed run has had its message from stopped() already; only the run without frames
            // still needs one.
            if (!failed_)
                std::fprintf(stderr, "vantry: no frame was rendered; %s not written\n",
                             shown.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "vantry: ffmpeg could not write %s: %s\n", shown.c_str(),
                         why.c_str());
            return false;
        }
        std::fprintf(stderr, "vantry: wrote %s\n", shown.c_str());
        return true;
    }

  private:
    // ffmpeg took no more frames: said once, with why and where.
    void stopped() {
        failed_ = true;
        std::fprintf(stderr, "vantry: ffmpeg could not write %s: %s after %llu frames\n",
                     sys_escape(file).c_str(), capture_stopped_reason().c_str(),
                     static_cast<unsigned long long>(frames));
    }

    std::string file, audio_file;
    uint64_t frames = 0; // frames handed to ffmpeg
    bool failed_ = false;
};

// Owns the stream it is given. Each frame is measured from the end of the one before, so the times
// join up without gaps, and the first one counts from the end of loading.
class TimingOutput final : public FrameOutput {
  public:
    TimingOutput(FILE* file, const std::string& name, FrameClock::time_point program_start,
                 FrameClock::time_point loaded)
        : file(file), name(name), frame_start(loaded) {
        put("load %.3f\n",
            std::chrono::duration<double, std::milli>(loaded - program_start).count());
    }
    // Closes the stream when the output is dropped without close(); after a finish() it does
    // nothing.
    ~TimingOutput() override { finish(); }

    void presented(uint32_t t) override {
        gl.Finish(); // an offscreen swap does not wait for the frame to be drawn
        const auto now = FrameClock::now();
        put("frame %u %.3f\n", t,
            std::chrono::duration<double, std::milli>(now - frame_start).count());
        // This is the time taken before the line was written, so the cost of writing falls into
        // the next frame's figure.
        frame_start = now;
    }
    // Closes the file; a line that could not be written is remembered.
    void finish() override {
        // finish(), close() and the destructor can all come here; the null pointer set below makes
        // the later calls harmless and stops put() as well.
        if (!file) return;
        // The test of written keeps the first error: a later failure does not replace its code.
        // errno is read at once, before another call can change it.
        if (std::fflush(file) != 0 && written) written = false, code = errno;
        if (std::fclose(file) != 0 && written) written = false, code = errno;
        file = nullptr;
    }
    bool close() override {
        finish();
        if (!written)
            std::fprintf(stderr, "vantry: VANTRY_TIMING: cannot write %s: %s\n",
                         sys_escape(name).c_str(), std::strerror(code));
        return written;
    }

  private:
    // One line, written at once (the stream is line-buffered); the first
    // that fails is remembered with its reason.
    template <class... Values> void put(const char* format, Values... values) {
        if (!file) return;
        // written is tested last, so later lines are still attempted after a failure while the
        // first reason stays.
        if ((std::fprintf(file, format, values...) < 0 || std::fflush(file) != 0) && written)
            written = false, code = errno;
    }

    FILE* file;
    std::string name;
    FrameClock::time_point frame_start;
    bool written = true;
    int code = 0;
};

class ProgressOutput final : public FrameOutput {
  public:
    ProgressOutput(uint64_t total_frames, FrameClock::time_point started)
        : total(total_frames), started(started) {}

    void presented(uint32_t) override {
        ++done;
        const double spent = std::chrono::duration<double>(FrameClock::now() - started).count();
        // Capped at total because progress_show subtracts done from total in unsigned arithmetic,
        // where one frame too many would wrap to a huge remainder.
        progress_show("vantry: rendering", std::min(done, total), total, spent);
    }
    void finish() override {
        // A completed bar has already ended its own line in progress_show; this is for a run that
        // stops short.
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

// Works in a fixed order: reserve the sound file, render all the music into it, close it, and only
// then start ffmpeg, which thus finds a complete track. Each failure prints its reason and removes
// the sound file before returning null.
std::unique_ptr<FrameOutput> frame_output_capture(const std::string& file, int width, int height,
                                                  double fps, uint64_t total_frames,
                                                  const std::vector<SndMove>& music_moves) {
    const std::string shown = sys_escape(file);
    if (width % 2 != 0 || height % 2 != 0) {
        const CaptureSize even = capture_even_size(width, height);
        std::fprintf(stderr,
                     "vantry: the video is %dx%d, the picture %dx%d at its top left (the encoders "
                     "take even sizes only)\n",
                     even.width, even.height, width, height);
    }
    // The music, rendered into a file of its own beside the video, which
    // ffmpeg reads and the output removes.
    std::string audio_file;
    LoadError made;
    const int fd = sys_create_temporary(file, ".wav", audio_file, &made);
    if (fd < 0) {
        std::fprintf(stderr, "vantry: cannot write the video %s: %s\n", shown.c_str(),
                     made.detail.c_str());
        return nullptr;
    }
    // Registered before the long rendering starts, so that a run ended in the middle of it can
    // still remove the file.
    demo_signal_leftovers(-1, {}, audio_file);
    // For the failures while the temporary file exists: deletes it and withdraws it from the
    // leftovers.
    const auto give_up = [&] {
        unlink(audio_file.c_str());
        demo_signal_leftovers(-1, {}, {});
        return nullptr;
    };
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        // Saved first, since close() may overwrite errno. The descriptor is still ours to close
        // when fdopen fails.
        const int code = errno;
        close(fd);
        std::fprintf(stderr, "vantry: cannot write the video %s: %s\n", shown.c_str(),
                     std::strerror(code));
        return give_up();
    }
    // The length of the video in samples at 44100 per second: 600 frames at 60 fps last 10 s and
    // give 441000. Rounding matters for uneven rates: one frame at 24 fps is 1837.5 samples and
    // becomes 1838. fps must be above zero.
    const uint64_t samples =
        static_cast<uint64_t>(std::llround(static_cast<double>(total_frames) * 44100.0 / fps));
    SndRender music = snd_render_music_to(f, samples, music_moves);
    int code = errno;
    // Buffered data may reach the disk only here, so a full disk can show up at the close. An
    // earlier write error keeps its own code.
    if (std::fclose(f) != 0 && music == SndRender::written) {
        music = SndRender::cannot_write;
        code = errno;
    }
    if (music == SndRender::cannot_write) {
        std::fprintf(stderr,
                     "vantry: the sound track of the video %s cannot be written: %s; nothing is "
                     "written\n",
                     shown.c_str(), std::strerror(code));
        return give_up();
    }
    // Neither written nor a write error: there is no usable music. The file is dropped, and the
    // empty name tells the code below that the video has no sound.
    if (music != SndRender::written) {
        unlink(audio_file.c_str());
        audio_file.clear();
        demo_signal_leftovers(-1, {}, {});
        // A demo with music is never captured without it: only a run with
        // no music file at all makes a silent video.
        LoadError music_error;
        // Opening the music file tells the two cases apart: if it opens, it exists but could not
        // be rendered, and the capture is refused; if not, the video goes on silent.
        if (std::FILE* music_file =
                sys_open_read(sys_resolve_path(demo_music_file()), &music_error)) {
            std::fclose(music_file);
            std::fprintf(stderr,
                         "vantry: the music %s cannot be decoded for the video %s; nothing is "
                         "written\n",
                         sys_escape(demo_music_file()).c_str(), shown.c_str());
            return nullptr;
        }
    }
    std::string error;
    if (!capture_open(file, width, height, fps, audio_file, error)) {
        std::fprintf(stderr, "vantry: %s\n", error.c_str());
        // In a silent run the temporary file was removed and withdrawn above, so nothing is left
        // to undo.
        if (audio_file.empty()) return nullptr;
        return give_up();
    }
    return std::make_unique<CaptureOutput>(file, audio_file);
}

std::unique_ptr<FrameOutput> frame_output_timing(FILE* file, const std::string& name,
                                                 FrameClock::time_point program_start,
                                                 FrameClock::time_point loaded) {
    return std::make_unique<TimingOutput>(file, name, program_start, loaded);
}

namespace {

// The name of the run's input that `path` is (one file by device and
// inode), or "": a file read so far, a part's project, the music, a
// texture loaded.
std::string input_at(const std::string& path) {
    if (std::string read = sys_read_as(path); !read.empty()) return read;
    for (int part = 0; part < demo_part_count(); ++part)
        if (sys_same_file(path, sys_resolve_path(demo_part_project(part))))
            return demo_part_project(part);
    if (sys_same_file(path, sys_resolve_path(demo_music_file()))) return demo_music_file();
    for (int k = 0; k < TEX_TABLE_SIZE; ++k) {
        const txNode& texture = tex_entry(k);
        // The free flag is tested first, so the name of an unused table entry is never compared.
        if (!texture.free && sys_same_file(path, sys_resolve_path(texture.name)))
            return texture.name;
    }
    return {};
}

// "frame-TTTTTTTT.png", as the frames are named.
bool frame_file_name(const char* name) {
    // A short name is rejected without reading past its end: in "frame-12" the terminating zero at
    // index 8 is not a digit.
    if (std::strncmp(name, "frame-", 6) != 0) return false;
    for (int k = 6; k < 14; ++k)
        if (name[k] < '0' || name[k] > '9') return false;
    return std::strcmp(name + 14, ".png") == 0;
}

} // namespace

std::string frame_output_over_input(const FrameOutputNames& names) {
    // Gives the finished sentence for one output, or "" when its path is empty or is no input.
    const auto over = [](const std::string& what, const std::string& path) -> std::string {
        if (path.empty()) return {};
        const std::string input = input_at(path);
        if (input.empty()) return {};
        return what + " " + sys_escape(path) + " is " + sys_escape(sys_shown_path(input)) +
               ", which the run reads";
    };
    for (const auto& [what, path] : {std::pair{"--capture", &names.capture},
                                     {"VANTRY_SCREENSHOT", &names.screenshot},
                                     {"VANTRY_TIMING", &names.timing}})
        if (std::string said = over(what, *path); !said.empty()) return said;
    if (names.frames.empty()) return {};
    DIR* dir = opendir(names.frames.c_str());
    // A folder that cannot be opened, such as one not made yet, counts as holding no input.
    if (!dir) return {};
    std::string said;
    while (const dirent* entry = readdir(dir)) {
        // Only files named like frames can be overwritten by the run, so a texture called logo.png
        // in the same folder is no clash.
        if (!frame_file_name(entry->d_name)) continue;
        said = over("--frames", names.frames + "/" + entry->d_name);
        // Leaves the loop instead of returning, so that closedir still runs.
        if (!said.empty()) break;
    }
    closedir(dir);
    return said;
}

std::unique_ptr<FrameOutput> frame_output_progress(uint64_t total_frames,
                                                   FrameClock::time_point started) {
    return std::make_unique<ProgressOutput>(total_frames, started);
}
