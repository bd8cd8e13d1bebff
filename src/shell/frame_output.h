// What a frame leaves besides the picture: numbered PNG files, a video,
// timing lines, a progress bar and the debug overlay. Start-up chooses the
// outputs of the run once, in the order they act on a frame; the frame then
// hands every frame to each of them without asking which mode it is in.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shell/sound.h"

class FrameOutput {
  public:
    virtual ~FrameOutput() = default;
    // The frame at demo time t is drawn and not yet presented: an output may
    // draw into it (the overlay) or read it back (files, video).
    virtual void drawn(uint32_t t) { (void)t; }
    // The frame at demo time t has been presented.
    virtual void presented(uint32_t t) { (void)t; }
    // The run is over and the GL context still exists.
    virtual void finish() {}
    // True once the output cannot do its job any more (its message is on
    // standard error): the run ends after the frame instead of rendering on.
    virtual bool failed() const { return false; }
    // The window and the sound are closed. False when the output failed; its
    // message is on standard error by then.
    virtual bool close() { return true; }
};

using FrameClock = std::chrono::steady_clock;

// --frames: every frame whose time lies in [from_ms, to_ms] as
// FOLDER/frame-TTTTTTTT.png, the window's width x height picture as shown
// (win_compose: with its bars where the demo's shape differs). The first
// file that cannot be written is reported and ends the run, which fails.
std::unique_ptr<FrameOutput> frame_output_png(const std::string& folder, int width, int height,
                                              uint32_t from_ms, uint32_t to_ms);

// --capture: renders `total_frames` frames' worth of music offline into a
// temporary file of its own beside `file` (moved where the run moves it:
// `music_moves`) and starts ffmpeg on both; each frame is the window's
// width x height picture as shown. Null, with the message printed, when
// the sound track cannot be written or ffmpeg cannot start. An odd width or
// height is padded to even (said on standard error). ffmpeg ending before
// the run does is found at the next frame and fails the output; a run that
// ends before its first frame writes no video, and a video that is not
// whole (capture_close) replaces nothing.
std::unique_ptr<FrameOutput> frame_output_capture(const std::string& file, int width, int height,
                                                  double fps, uint64_t total_frames,
                                                  const std::vector<SndMove>& music_moves = {});

// VANTRY_TIMING: "load MS" (program start to `loaded`) at once, then
// "frame T MS" with each frame's wall time once the frame is finished.
// Takes the open file `name` and closes it when the run ends; a line that
// could not be written fails the output (said at its close).
std::unique_ptr<FrameOutput> frame_output_timing(FILE* file, const std::string& name,
                                                 FrameClock::time_point program_start,
                                                 FrameClock::time_point loaded);

// The files a run writes, named before any is written ("" for none).
struct FrameOutputNames {
    std::string capture;    // --capture FILE
    std::string frames;     // --frames DIR: its frame-TTTTTTTT.png files
    std::string screenshot; // VANTRY_SCREENSHOT
    std::string timing;     // VANTRY_TIMING
};
// The first output that is one of the run's inputs (the same file, by
// device and inode: a file read so far, a part's project, the music, a
// texture loaded), said as "--capture /d/data/music.ogg is data/music.ogg,
// which the run reads"; "" when none is. Asked before the window opens and
// again once the demo is loaded, before the first frame.
std::string frame_output_over_input(const FrameOutputNames& names);

// Rendering to files: the progress bar over `total_frames` frames from
// `started` on.
std::unique_ptr<FrameOutput> frame_output_progress(uint64_t total_frames,
                                                   FrameClock::time_point started);
