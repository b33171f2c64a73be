#pragma once

// Sync tracks: keyframed float curves indexed by rows (20 per second), read from track files in
// the Rocket track format and evaluated with its four interpolation kinds. The files come from
// memory through a table of file-access callbacks; the rocket manager owns that memory.
//
// Track file, little-endian, no header: int32 key count, then per key int32 row, float32 value
// and one byte of interpolation toward the next key (0 step, 1 linear, 2 smooth, 3 ramp). Keys
// are expected in ascending row order; nothing sorts them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr double sync_rows_per_second = 20.0;

enum track_interpolation_t : int32_t {
    track_interpolation_step = 0,
    track_interpolation_linear = 1,
    track_interpolation_smooth = 2,
    track_interpolation_ramp = 3,
};

struct track_key_t {
    int32_t row = 0;
    float value = 0.0f;
    int32_t interpolation = track_interpolation_step;
};

struct track_t {
    std::string name;
    std::vector<track_key_t> keys;
};

// How the device reaches its files. `context` is handed to open unchanged; the handle open
// returns (null: no such file) is handed to read and close. read and write follow fread/fwrite:
// they return the number of whole elements transferred.
struct track_io_t {
    void* (*open)(void* context, const char* name, const char* mode) = nullptr;
    size_t (*read)(void* buffer, size_t size, size_t count, void* handle) = nullptr;
    size_t (*write)(const void* buffer, size_t size, size_t count, void* handle) = nullptr;
    int (*close)(void* handle) = nullptr;
    void* context = nullptr;
};

struct track_device_t {
    std::string base;
    std::vector<std::unique_ptr<track_t>> tracks;
    track_io_t io;
};

// Held around every track evaluation, process-wide. Callers that hold a lock of their own take
// theirs first.
extern std::mutex rocket_track_mutex;

// Longest file name the device builds; longer names are cut.
constexpr size_t max_track_file_name = 259;

// Letters, digits, '.', '/' and '_' stay; every other byte becomes '-' and two upper-case hex
// digits. Stops before a character that would no longer fit in a name of 259 characters.
std::string encode_track_name(const std::string& name);
// base + "_" + encoded name + ".track", cut to 259 characters: "ROCKET_Global-3Aspeed.track".
std::string track_file_path(const std::string& base, const std::string& name);

// Index of the first track of that name (byte-wise, case-sensitive), or -1.
int track_device_find(const track_device_t& device, const std::string& name);

// The track of that name, read from its file the first time it is asked for. A missing file
// gives an empty track. A file that holds fewer keys than it announces keeps the whole keys it
// has; a negative count gives an empty track. Null only when memory runs out.
track_t* track_device_get_track(track_device_t& device, const std::string& name);

// The track's value at a fractional row: before the first key the first key's value, from the
// last key on the last key's value, 0 without keys. Takes rocket_track_mutex.
double track_get_value(const track_t& track, double row);
