// Interim sound layer: silent until the audio back end lands.
#include "shell/sound.h"

int32_t snd_init(uint16_t, void*) { return 0; }
int32_t snd_add_stream_file(std::string_view) { return 0; }
bool snd_play_stream(int32_t) { return false; }
void snd_set_position(int32_t) {}
void snd_shutdown() {}
bool snd_render_music_wav(const std::string&, uint64_t) { return false; }
