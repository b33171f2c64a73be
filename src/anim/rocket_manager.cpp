/*
 * Serves sync track values by name from track files kept in memory. load decodes the project's hex
 * track data into loaded_files_. init hands the track device callbacks that read those buffers, so
 * the first get_track_value for a name makes the device read "ROCKET_<encoded name>.track" from
 * them and caches the resulting track pointer. get_var_value builds vectors from one track per
 * component. mutex_ guards the file maps, the cache and the device, and is taken before
 * rocket_track_mutex.
 */
#include "anim/rocket_manager.h"

#include "anim/sync_tracks.h"
#include "core/logger.h"
#include "core/math_types.h"
#include "core/utils.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

rocket_manager_t* g_rocket_manager = nullptr;

namespace {

// 64-bit FNV-1a over the name's bytes, used by every name-keyed map here.
struct fnv1a_hash_t {
    size_t operator()(const std::string& text) const {
        uint64_t hash = 14695981039346656037ull;
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return static_cast<size_t>(hash);
    }
};

// A track file in memory: read from its start on every open, or filled by writes.
struct rocket_file_t {
    std::vector<uint8_t> bytes;
    // Read offset: reset to 0 by each open for reading and advanced only by whole reads.
    size_t position = 0;
};

using rocket_files_t = std::unordered_map<std::string, std::unique_ptr<rocket_file_t>, fnv1a_hash_t>;

}  // namespace

class rocket_manager_impl_t final : public rocket_manager_t {
public:
    std::expected<void, std::string> init() {
        device_.reset(new (std::nothrow) track_device_t);
        if (!device_) return std::unexpected(std::string("Error creating rocket device"));
        // Every file name the device asks for starts with this base, so track "speed" is looked
        // for as "ROCKET_speed.track".
        device_->base = encode_track_name("ROCKET");
        // this is the context rocket_io_open gets back, so the static callbacks reach this
        // manager's maps.
        device_->io = {rocket_io_open, rocket_io_read, rocket_io_write, rocket_io_close, this};
        return {};
    }

    // Elements are taken in list order, so a later element with the same name replaces the earlier
    // file. A track already read keeps its keys, because the device reads each name's file only
    // once.
    std::expected<void, std::string> load(const serial::value_t& table) override {
        for (const serial::value_t* element : table.get_list("tracks")) {
            const std::string name = element->get_string("name", "");
            const std::string data = element->get_string("data", "");
            if (name.empty() || data.empty()) return std::unexpected(std::string("Error reading rocket track data"));
            const std::string bytes = hex_decode(data);
            auto file = std::make_unique<rocket_file_t>();
            file->bytes.assign(bytes.begin(), bytes.end());
            std::lock_guard lock(mutex_);
            loaded_files_[name] = std::move(file);
        }
        return {};
    }

    float get_track_value(const std::string& name, float seconds) override {
        std::lock_guard lock(mutex_);
        // The reference lets a miss fill the cache slot in place. A null result leaves the slot
        // null, so the next call asks the device again. The pointers stay valid because the device
        // holds each track in its own unique_ptr and never removes one.
        track_t*& track = track_cache_[name];
        if (!track) track = track_device_get_track(*device_, name);
        if (!track) return 0.0f;
        // Seconds become fractional rows: 1.5 s at 20 rows per second is row 30.0.
        const double row = static_cast<float>(seconds * static_cast<float>(sync_rows_per_second));
        return static_cast<float>(track_get_value(*track, row));
    }

    // Takes no lock itself: each component goes through get_track_value, which locks mutex_, and
    // std::mutex is not recursive. A float3 named "pos" reads "pos.x", "pos.y" and "pos.z" as
    // three separate lookups.
    void get_var_value(op_var_value_t& out, const std::string& name, int var_type, float seconds) override {
        auto component = [&](const char* suffix) {
            return get_track_value(fmt::format("{}.{}", name, suffix), seconds);
        };
        auto whole = [&](const char* suffix) { return trunc_to_i32_sat(component(suffix)); };
        switch (var_type) {
            case op_var_type_bool:
                out = op_var_value_t(get_track_value(name, seconds) != 0.0f);
                break;
            case op_var_type_int:
                out = op_var_value_t(trunc_to_i32_sat(get_track_value(name, seconds)));
                break;
            case op_var_type_int2:
                out = op_var_value_t(int2_t<int>(whole("x"), whole("y")));
                break;
            case op_var_type_int3:
                out = op_var_value_t(int3_t<int>(whole("x"), whole("y"), whole("z")));
                break;
            case op_var_type_int4:
                out = op_var_value_t(int4_t<int>(whole("x"), whole("y"), whole("z"), whole("w")));
                break;
            case op_var_type_float:
                out = op_var_value_t(get_track_value(name, seconds));
                break;
            case op_var_type_float2:
                out = op_var_value_t(float2(component("x"), component("y")));
                break;
            case op_var_type_float3:
                out = op_var_value_t(float3(component("x"), component("y"), component("z")));
                break;
            case op_var_type_float4:
                out = op_var_value_t(float4(component("x"), component("y"), component("z"), component("w")));
                break;
            default:
                out = op_var_value_t();
                break;
        }
    }

    void update() override {}

    // The device's file access. Called with mutex_ held (from get_track_value).
    static void* rocket_io_open(void* context, const char* name, const char* mode) {
        auto* self = static_cast<rocket_manager_impl_t*>(context);
        // Reading reuses the loaded buffer and rewinds it, so a file opened twice is read from its
        // start both times. A name the project did not load gives null, which the device takes as
        // no file.
        if (mode[0] == 'r') {
            const auto found = self->loaded_files_.find(name);
            if (found == self->loaded_files_.end()) return nullptr;
            found->second->position = 0;
            return found->second.get();
        }
        if (mode[0] == 'w') {
            // Opening for writing replaces any earlier written file of that name with an empty
            // one.
            auto& file = self->written_files_[name];
            file = std::make_unique<rocket_file_t>();
            return file.get();
        }
        LOG_WRN("Unsupported io mode");
        return nullptr;
    }

    static size_t rocket_io_read(void* buffer, size_t size, size_t count, void* handle) {
        if (!handle) return 0;
        auto* file = static_cast<rocket_file_t*>(handle);
        const size_t remaining = file->bytes.size() - file->position;
        // Compares by division so that size * count cannot overflow. With 12 bytes left, size 4
        // and count 4, the test 4 > 12 / 4 fails the read: it returns 0 and leaves position
        // unchanged.
        if (size != 0 && count > remaining / size) return 0;
        const size_t bytes = size * count;
        if (bytes != 0) std::memcpy(buffer, file->bytes.data() + file->position, bytes);
        file->position += bytes;
        return count;
    }

    static size_t rocket_io_write(const void* buffer, size_t size, size_t count, void* handle) {
        if (!handle) return 0;
        if (!buffer) return count;
        auto* file = static_cast<rocket_file_t*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        file->bytes.insert(file->bytes.end(), bytes, bytes + size * count);
        return count;
    }

    // Handles point into the maps and are freed with them, so closing has nothing to release.
    static int rocket_io_close(void*) { return 0; }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, track_t*, fnv1a_hash_t> track_cache_;
    std::unique_ptr<track_device_t> device_;
    rocket_files_t written_files_;
    rocket_files_t loaded_files_;
};

// The caller owns the returned manager. If init fails, the manager is deleted here and only the
// error is returned.
std::expected<rocket_manager_t*, std::string> create_rocket_manager() {
    auto* manager = new (std::nothrow) rocket_manager_impl_t();
    if (!manager) return std::unexpected(std::string("Error creating rocket device"));
    if (auto ready = manager->init(); !ready) {
        delete manager;
        return std::unexpected(ready.error());
    }
    return manager;
}
