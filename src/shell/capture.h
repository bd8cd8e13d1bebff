// Rendering the demo to a video file through ffmpeg: raw frames go down a
// pipe, the music comes from a WAV file rendered offline beforehand.
#pragma once

#include <cstdint>
#include <string>

// The ffmpeg program on PATH, or "" when there is none.
std::string capture_find_ffmpeg();
// Starts ffmpeg writing `file` (H.264 + AAC for .mp4, VP9 + Opus for .webm,
// by extension) from width x height RGBA frames at `fps` and the audio in
// `audio_wav` ("" for none). False with `error` set when it cannot start.
bool capture_open(const std::string& file, int width, int height, double fps,
                  const std::string& audio_wav, std::string& error);
// One frame, bottom row first as OpenGL reads it.
bool capture_frame(const uint8_t* rgba_bottom_first, size_t bytes);
// Closes the pipe and waits; true when ffmpeg succeeded.
bool capture_close();
