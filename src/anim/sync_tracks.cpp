/*
 * Turns track files read through a device's callbacks into key lists and evaluates them at
 * fractional rows. track_device_get_track builds the file name from the device base and the
 * encoded track name, reads the keys once and keeps the track in the device. track_get_value then
 * finds the key at or before the row by binary search and interpolates toward the next key, under
 * rocket_track_mutex.
 */
#include "anim/sync_tracks.h"

#include "core/logger.h"
#include "core/math_types.h"

#include <algorithm>
#include <cmath>
#include <new>

std::mutex rocket_track_mutex;

namespace {

bool is_kept_character(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
           c == '_';
}

// Reads one little-endian value of the file's own layout; false when the file has no more whole
// bytes of it.
template <typename T>
bool read_value(const track_io_t& io, void* file, T& value) {
    // Copies sizeof(T) raw bytes, so values take the host's byte layout.
    return io.read(&value, sizeof(T), 1, file) == 1;
}

// A key is nine bytes: row, value and one interpolation byte, which is widened into the int32
// field.
bool read_key(const track_io_t& io, void* file, track_key_t& key) {
    uint8_t interpolation = 0;
    if (!read_value(io, file, key.row) || !read_value(io, file, key.value) || !read_value(io, file, interpolation))
        return false;
    key.interpolation = interpolation;
    return true;
}

// The count comes from outside: keys are taken as long as whole ones can be read, never by
// allocating what the count claims.
void read_track_file(const track_io_t& io, void* file, const std::string& file_name, track_t& track) {
    int32_t count = 0;
    if (!read_value(io, file, count)) {
        LOG_WRN("Sync track file {} is too short for its key count", file_name);
        return;
    }
    if (count < 0) {
        LOG_WRN("Sync track file {} has a negative key count: {}", file_name, count);
        return;
    }
    // Reserving at most 4096 keys keeps an oversized count such as 2147483647 from allocating up
    // front. Files with more keys still grow the vector as each key is read.
    constexpr int32_t reserve_cap = 4096;
    track.keys.reserve(static_cast<size_t>(std::min(count, reserve_cap)));
    for (int32_t i = 0; i < count; ++i) {
        track_key_t key;
        if (!read_key(io, file, key)) {
            LOG_WRN("Sync track file {} holds {} of its {} keys", file_name, track.keys.size(), count);
            return;
        }
        track.keys.push_back(key);
    }
}

double interpolate(const track_key_t& from, const track_key_t& to, double row) {
    const double a = from.value;
    const float difference = to.value - from.value;
    // Only a file with unsorted or repeated rows gets here without a span to divide by.
    const double t = to.row > from.row ? (row - from.row) / (static_cast<double>(to.row) - from.row) : 0.0;
    switch (from.interpolation) {
        case track_interpolation_step:
            return a;
        case track_interpolation_linear:
            return a + difference * t;
        case track_interpolation_smooth:
            // Smoothstep: at t 0.5 it gives 0.5 of the difference, while ramp at t 0.5 gives 0.25.
            return a + difference * (t * t * (3.0 - 2.0 * t));
        case track_interpolation_ramp:
            return a + difference * (t * t);
        // An interpolation byte outside 0 to 3 evaluates to 0 across the whole span.
        default:
            return 0.0;
    }
}

// Index of the key at `row`, else of the last key before it (in search order); -1 before the
// first key.
int floor_key_index(const std::vector<track_key_t>& keys, int32_t row) {
    // Keys at rows 0, 10 and 20, looking for row 15: mid 1 (10 < 15) sets lo to 2, then mid 2 (20
    // > 15) sets hi to 2, so the result is 1. Row -5 ends with lo 0 and gives -1.
    size_t lo = 0, hi = keys.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (keys[mid].row < row) {
            lo = mid + 1;
        } else if (keys[mid].row > row) {
            hi = mid;
        } else {
            return static_cast<int>(mid);
        }
    }
    return static_cast<int>(lo) - 1;
}

}  // namespace

std::string encode_track_name(const std::string& name) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_kept_character(c)) {
            // A kept character needs one free place and an escape needs three, so the name never
            // passes 259 characters: an escape is added only while at most 256 are used.
            if (encoded.size() >= max_track_file_name) break;
            encoded.push_back(ch);
        } else {
            if (encoded.size() >= max_track_file_name - 2) break;
            encoded.push_back('-');
            encoded.push_back(hex_digits[c >> 4]);
            encoded.push_back(hex_digits[c & 15]);
        }
    }
    return encoded;
}

std::string track_file_path(const std::string& base, const std::string& name) {
    std::string path = base + "_" + encode_track_name(name) + ".track";
    // Cutting a long name can also remove its ".track" ending.
    if (path.size() > max_track_file_name) path.resize(max_track_file_name);
    return path;
}

int track_device_find(const track_device_t& device, const std::string& name) {
    for (size_t i = 0; i < device.tracks.size(); ++i) {
        if (device.tracks[i]->name == name) return static_cast<int>(i);
    }
    return -1;
}

track_t* track_device_get_track(track_device_t& device, const std::string& name) {
    if (const int index = track_device_find(device, name); index >= 0) return device.tracks[index].get();

    std::unique_ptr<track_t> track(new (std::nothrow) track_t);
    if (!track) return nullptr;
    track->name = name;

    const std::string file_name = track_file_path(device.base, name);
    // Without an open callback, or when open returns null, the track stays empty but is still
    // kept. Later lookups of that name therefore neither reopen nor reread the file.
    if (device.io.open) {
        if (void* file = device.io.open(device.io.context, file_name.c_str(), "rb")) {
            read_track_file(device.io, file, file_name, *track);
            device.io.close(file);
        }
    }
    device.tracks.push_back(std::move(track));
    return device.tracks.back().get();
}

double track_get_value(const track_t& track, double row) {
    std::lock_guard lock(rocket_track_mutex);
    const std::vector<track_key_t>& keys = track.keys;
    if (keys.empty()) return 0.0;

    // The floor of the row picks the span: row 15.7 searches for row 15.
    const int index = floor_key_index(keys, trunc_to_i32_sat(std::floor(row)));
    if (index < 0) return keys.front().value;
    // From the last key on there is no next key to interpolate toward.
    if (index >= static_cast<int>(keys.size()) - 1) return keys.back().value;
    return interpolate(keys[index], keys[index + 1], row);
}
