// Reading frames back and writing them to files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoadError;

// Writes an RGBA image (top row first) as an 8-bit RGB PNG file, replacing
// an earlier file only once written whole (sys_write_file_with); a symbolic
// link at `path` is replaced, not followed, and a FIFO or a device there is
// refused (SysLinks::replace). False with `error` (when given) saying why.
bool frame_write_png(const std::string& path, int width, int height, const uint8_t* rgba_top_first,
                     LoadError* error = nullptr);
// Reads the current read buffer (width x height at 0,0) top row first.
void frame_read_back(int width, int height, std::vector<uint8_t>& rgba_top_first);
// Reads the current read buffer bottom row first, as OpenGL stores it.
void frame_read_raw(int width, int height, std::vector<uint8_t>& rgba_bottom_first);
// A progress bar on a terminal, a line per tenth otherwise.
void progress_show(const char* what, uint64_t done, uint64_t total, double seconds_spent);
