// The sound layer: a table of playable music streams, one playing at a time
// and restarted when it ends, plus samples and environment presets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 0 ok, 1 wrong audio library version, 2 device initialisation failed.
int32_t snd_init(uint16_t device, void* window);
// Adds a file stream to the table; returns its index.
int32_t snd_add_stream_file(std::string_view file_name);
// Creates and starts the stream of that table entry.
bool snd_play_stream(int32_t index);
// Moves the playing stream to a byte offset of its decoded 16-bit stereo
// data; a position outside the stream changes nothing.
void snd_set_position(int32_t byte_position);
void snd_shutdown();

// Renders the music as the player would play it from demo time 0 (repeat
// included) into a 44.1 kHz 16-bit stereo WAV file of `sample_frames`
// frames, with no audio device. False when there is no music to render.
bool snd_render_music_wav(const std::string& path, uint64_t sample_frames);
