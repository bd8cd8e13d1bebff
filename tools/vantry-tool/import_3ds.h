// The cameras of a 3DS file as its own chunks give them. A 3DS camera is a
// position, a target it looks at, a roll about the line between them and a
// horizontal field of view, each animated by a track of the keyframer; the
// importer library keeps only the position track and aims the camera along
// its node's axis, so the import reads the cameras from the file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Chunk ids of the 3DS format that the camera reader uses.
constexpr uint16_t IMPORT_3DS_MAIN = 0x4D4D;

// A 3DS track's key: a frame number and up to three values.
struct Import3dsKey {
    int32_t frame = 0;
    float v[3] = {0, 0, 0};
};

struct Import3dsCamera {
    std::string name;
    // The editor's camera: where it stands and looks at rest, in the
    // file's coordinates (Z up), its roll and lens angle in degrees.
    float position[3] = {0, 0, 0};
    float target[3] = {0, 0, 0};
    float roll = 0;
    float fov = 45;
    // The keyframer's tracks (empty where the file has none): the camera
    // node's position, field of view and roll, the target node's position.
    std::vector<Import3dsKey> position_track, fov_track, roll_track, target_track;
    // True when the camera or its target hangs below another node of the
    // keyframer, whose movement the tracks are then relative to.
    bool parented = false;
};

// The first frame of a 3DS keyframer is frame 0, and the format's frames are
// those of 3D Studio's playback: 30 a second.
constexpr double IMPORT_3DS_FRAMES_PER_SECOND = 30.0;

// True when the bytes begin as a 3DS file does.
bool import_is_3ds(const void* data, size_t size);

// Checks what a 3DS file declares before the importer library reads it:
// every chunk inside its parent, every keyframer track's key count within
// its chunk (the library reserves memory for the count it reads). Empty
// when the file passes, else the reason.
std::string import_check_3ds(const void* data, size_t size);

// Every camera the file's editor section defines, with its keyframer
// tracks. Damaged or short chunks end the reading; what was read before
// them is returned. Reads nothing outside [data, data + size).
std::vector<Import3dsCamera> import_read_3ds_cameras(const void* data, size_t size);

// A track's value at `frame`: the first key's before it, the last key's
// after it, linear between keys; `rest` when the track is empty.
void import_3ds_track_at(const std::vector<Import3dsKey>& track, double frame, int width,
                         const float* rest, float* out);
