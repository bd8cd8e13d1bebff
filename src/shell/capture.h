// Rendering the demo to a video file through ffmpeg: raw frames go down a
// pipe, the music comes from a WAV file rendered offline beforehand.
//
// Frames are read back into a ring of pixel buffer objects and written to
// the pipe by a writer thread straight from the mapped buffer, so the next
// frame renders while ffmpeg takes the previous one; ffmpeg flips the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The ffmpeg program on PATH, or "" when there is none.
std::string capture_find_ffmpeg();
// The ffprobe program that checks a finished video: beside `ffmpeg`, else
// on PATH; "" when there is none.
std::string capture_find_ffprobe(const std::string& ffmpeg);
// The size of the video for pictures of width x height: the encoders take
// even sizes only (yuv420p), so an odd one grows by one, the picture kept at
// the top left with a black edge.
struct CaptureSize {
    int width, height;
};
CaptureSize capture_even_size(int width, int height);
// The ffmpeg argument vector (program first) that encodes width x height
// RGBA frames, bottom row first, from `input` at `fps` with the audio in
// `audio_wav` ("" for none) into `file` (H.264 + AAC for .mp4, VP9 + Opus
// for .webm, by extension), padded to capture_even_size.
std::vector<std::string> capture_arguments(const std::string& ffmpeg, const std::string& input,
                                           const std::string& file, int width, int height,
                                           double fps, const std::string& audio_wav);
// Starts ffmpeg writing the video from frames fed down a pipe, and the
// writer thread. ffmpeg writes a temporary file beside `file` (same folder,
// same extension), created here under a name of its own (never through a
// link), that capture_close puts in place. ffmpeg's messages are passed on
// to standard error, escaped. False with `error` set when it cannot start
// (no ffmpeg or ffprobe, no file can be created beside `file`).
bool capture_open(const std::string& file, int width, int height, double fps,
                  const std::string& audio_wav, std::string& error);
// One frame, bottom row first as OpenGL reads it, written synchronously.
bool capture_frame(const uint8_t* rgba_bottom_first, size_t bytes);
// Reads the current read buffer (the open size at 0,0) into the next buffer
// of the ring and queues the frame read one call earlier for the writer.
// Needs the context; false once ffmpeg has stopped taking frames or has
// ended, which each call looks for first.
bool capture_grab();
// Why capture_grab or capture_finish failed: "ffmpeg ended with exit code
// N", "ffmpeg was ended by signal N (...)" or "ffmpeg stopped taking frames".
// Closes the pipe and waits for ffmpeg to end first when it still runs.
std::string capture_stopped_reason();
// Queues the last frame, waits until the writer has written every queued
// frame and releases the buffers. Needs the context (call it before the
// window goes); false when a frame could not be written.
bool capture_finish();
// Closes the pipe and waits for ffmpeg. When `keep` is set and the video
// is whole, it replaces `file` (an earlier file is replaced only then);
// otherwise the temporary file is removed and an earlier `file` stays as it
// was. Whole: ffmpeg ended with exit code 0 and said no error, and ffprobe
// reads the file to its end without one, finding every frame written to
// the pipe and the duration of those frames. True when the new video is in
// place; otherwise `reason` (when given) says why not ("ffmpeg reported an
// error: Error writing trailer ...", "the video holds 9 of the 16 frames
// rendered"; empty when only `keep` was unset).
bool capture_close(bool keep = true, std::string* reason = nullptr);
