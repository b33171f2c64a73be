#include "sound/soundsystem.h"

#include "core/logger.h"
#include "core/seams.h"
#include "core/serializer_aux.h"
#include "graphics/graphics.h"
#include "sound/soundsystem_bass.h"
#include "sound/soundsystem_common.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

engine_time_source_t g_engine_time_source = nullptr;

namespace {

constexpr int fft_rows = 100;
constexpr int fft_bins[] = {128, 512, 2048, 8192};
constexpr int max_fft_bins = 8192;
constexpr float default_volume = 0.3f;

void set_child(serial::value_t& object, const std::string& key, std::unique_ptr<serial::value_t> child) {
    child->parent = &object;
    object.children[key] = std::move(child);
}

// A history texture that the GPU writes: shaders read it, and each update reaches it by copies
// on the GPU and one uploaded row. It starts with the rows the analyser holds (zeros, silence,
// before the first update), which the API does not promise for a texture made without data.
std::expected<std::shared_ptr<texture2d_t>, std::string> make_fft_texture(const fft_analyser_t& analyser) {
    texture_cfg_t cfg;
    cfg.width = analyser.bins();
    cfg.height = fft_rows;
    cfg.format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    cfg.shader_resource_view = true;
    auto texture = g_graphics->create_texture(cfg);
    if (!texture) return texture;
    const size_t row_pitch = static_cast<size_t>(analyser.bins()) * 4 * sizeof(float);
    std::vector<uint8_t> rows(row_pitch * fft_rows);
    analyser.copy_rows_newest_first(rows.data(), row_pitch);
    g_graphics->get_context()->UpdateSubresource((*texture)->texture_.Get(), 0, nullptr, rows.data(),
                                                 static_cast<UINT>(row_pitch), 0);
    return texture;
}

// The texture shaders read and a second one of the same size. An update copies the shown rows one
// row down into the second texture, writes the new row on top and swaps the two textures' GPU
// objects: a frame uploads one row per FFT size instead of the whole history, and holders of the
// shown texture keep a valid object, which always holds the newest history.
struct fft_history_t {
    std::shared_ptr<texture2d_t> shown;
    std::shared_ptr<texture2d_t> back;

    void push_row(std::span<const float> row, int bins) {
        ID3D11DeviceContext1* context = g_graphics->get_context();
        const D3D11_BOX older{0, 0, 0, static_cast<UINT>(bins), fft_rows - 1, 1};
        context->CopySubresourceRegion(back->texture_.Get(), 0, 0, 1, 0, shown->texture_.Get(), 0, &older);
        const D3D11_BOX newest{0, 0, 0, static_cast<UINT>(bins), 1, 1};
        context->UpdateSubresource(back->texture_.Get(), 0, &newest, row.data(), static_cast<UINT>(row.size_bytes()),
                                   0);
        std::swap(shown->texture_, back->texture_);
        std::swap(shown->srv_, back->srv_);
    }
};

std::expected<fft_history_t, std::string> make_fft_history(const fft_analyser_t& analyser) {
    fft_history_t history;
    for (auto* texture : {&history.shown, &history.back}) {
        auto made = make_fft_texture(analyser);
        if (!made) return std::unexpected(made.error());
        *texture = *made;
    }
    return history;
}

}  // namespace

class soundsystem_impl_t final : public soundsystem_t {
public:
    explicit soundsystem_impl_t(const bass_api_t& bass) : bass_(bass) {}

    ~soundsystem_impl_t() override {
        free_stream();
        // The second free finds the library already freed and does nothing.
        bass_.free();
        bass_.free();
    }

    std::expected<void, std::string> init() {
        if (!bass_.set_config(BASS_CONFIG_POSITION_SOURCE, BASS_POSITION_PLAYED) ||
            !bass_.set_config(BASS_CONFIG_UPDATE_PERIOD, 10) ||
            !bass_.init(BASS_DEVICE_DEFAULT, 44100, BASS_DEVICE_PLAYED_POSITION, nullptr, nullptr)) {
            return std::unexpected(fmt::format("Error initializing BASS. Error code: {:x}", bass_.error_get_code()));
        }
        analysers_.clear();
        for (int i = 0; i < 4; ++i) analysers_.emplace_back(fft_bins[i], fft_rows);
        // The textures come when something first asks for them: most projects read one FFT size
        // or none, and each unread size would cost two textures and a row upload every frame.
        histories_ = {};
        history_failed_ = {};
        return {};
    }

    // The stream is freed with the library; the length goes back to the no-music default, so
    // that a running show is not ended by the restart.
    std::expected<void, std::string> reinit() override {
        if (stream_) {
            free_stream();
            volume_ = default_volume;
            length_ = default_song_length_seconds;
            end_lost_ = false;
            music_path_ = path_utils::path_t(std::string());
        }
        bass_.free();
        return init();
    }

    std::expected<void, std::string> save(serial::value_t& object) override {
        if (stream_) {
            auto soundtrack = std::make_unique<serial::value_t>(serial::value_kind_t::string);
            soundtrack->str = music_path_.full_path;
            set_child(object, "soundtrack", std::move(soundtrack));
        }
        auto volume = std::make_unique<serial::value_t>(serial::value_kind_t::floating);
        volume->scalar.f = volume_;
        set_child(object, "volume", std::move(volume));
        return {};
    }

    std::expected<void, std::string> load(const serial::value_t&) override { return {}; }

    void play() override {
        if (!stream_) return;
        bass_.start();
        bass_.channel_play(stream_, FALSE);
    }
    void pause() override {
        if (stream_) bass_.pause();
    }
    void stop() override {
        if (stream_) bass_.stop();
    }
    bool has_stream() override { return stream_ != 0; }

    void set_mute(bool mute) override {
        muted_ = mute;
        write_volume(volume_);
    }
    bool is_muted() override { return muted_; }
    float get_volume() override { return volume_; }
    void set_volume(float volume) override {
        volume_ = std::clamp(volume, 0.0f, 1.0f);
        write_volume(volume_);
    }
    void apply_volume(float volume) override { write_volume(std::clamp(volume, 0.0f, 1.0f)); }

    double get_length() override { return end_lost_ ? std::max(length_, show_length_) : length_; }
    void set_show_length(double seconds) override { show_length_ = seconds; }
    double get_position() override {
        if (!stream_) return 0.0;
        return bass_.channel_bytes2seconds(stream_, bass_.channel_get_position(stream_, BASS_POS_BYTE));
    }

    void seek(double seconds) override {
        if (!stream_) return;
        bass_.channel_set_position(stream_, bass_.channel_seconds2bytes(stream_, seconds), BASS_POS_BYTE);
        update_fft(seconds);
    }

    std::expected<void, std::string> load_music(const path_utils::path_t& path) override {
        free_stream();
        music_path_ = path_utils::path_t(std::string());
        // By its wide name: a music file in a folder named outside the system's code page opens too.
        // A name that is not UTF-8 has no wide name: like a missing file, it cannot be opened.
        const std::optional<std::filesystem::path> file = utf8_fs_path(path.full_path);
        if (file) stream_ = bass_.stream_create_file(FALSE, file->c_str(), 0, 0, BASS_UNICODE);
        if (!stream_) {
            // The code alone tells a user nothing: a second line says what it means.
            const int code = file ? bass_.error_get_code() : BASS_ERROR_FILE_OPEN;
            return std::unexpected(
                fmt::format("Error loading music: {}. Error code: {}\n{}", path, code, bass_error_meaning(code)));
        }
        set_volume(volume_);
        const double seconds = bass_.channel_bytes2seconds(stream_, bass_.channel_get_length(stream_, BASS_POS_BYTE));
        // Kept in single precision, rounded down: the show ends when the music position reaches
        // the length, and the position never passes the music's own end.
        float length = static_cast<float>(seconds);
        if (length > seconds) length = std::nextafter(length, 0.0f);
        length_ = length;
        end_lost_ = bass_.channel_is_end_lost(stream_) == 1;
        music_path_ = path;
        update_fft(get_position());
        return {};
    }

    void unload_music() override {
        free_stream();
        music_path_ = path_utils::path_t(std::string());
    }

    path_utils::path_t get_music_path() override { return music_path_; }

    void update() override {
        const double time = g_engine_time_source ? g_engine_time_source() : 0.0;
        if (!(time >= get_length())) update_fft(get_position());
    }

    std::shared_ptr<texture2d_t> get_fft_texture(int index) override {
        if (index < 0 || index >= static_cast<int>(histories_.size())) return nullptr;
        if (!histories_[index].shown && !history_failed_[index]) make_history(index);
        return histories_[index].shown;
    }

private:
    // The textures of one FFT size, holding the rows analysed so far. One that cannot be made is
    // reported once and not tried again every frame: its readers see no spectrum.
    void make_history(int index) {
        if (index >= static_cast<int>(analysers_.size())) return;
        auto history = make_fft_history(analysers_[index]);
        if (!history) {
            history_failed_[index] = true;
            LOG_ERR("The {}-bin FFT texture cannot be made, its readers see no spectrum: {}", fft_bins[index],
                    history.error());
            return;
        }
        histories_[index] = *history;
    }

    void free_stream() {
        if (!stream_) return;
        bass_.stream_free(stream_);
        stream_ = 0;
    }

    void write_volume(float volume) {
        if (stream_) bass_.channel_set_attribute(stream_, BASS_ATTRIB_VOL, muted_ ? 0.0f : volume);
    }

    void update_fft(double seconds) {
        if (!stream_ || bass_.is_started() != 1) return;
        for (size_t i = 0; i < analysers_.size(); ++i) {
            // A read that fails leaves the buffer as it was: zeros, not stack leftovers.
            std::array<float, max_fft_bins> raw{};
            fft_analyser_t& analyser = analysers_[i];
            bass_.channel_get_data(stream_, raw.data(),
                                   analyser.fft_flag() | BASS_DATA_FLOAT | BASS_DATA_FFT_REMOVE_DC);
            analyser.update(std::span<const float>(raw.data(), analyser.bins()), seconds);
            if (histories_[i].shown) histories_[i].push_row(analyser.newest_row(), analyser.bins());
        }
    }

    bass_api_t bass_;
    std::vector<fft_analyser_t> analysers_;
    std::array<fft_history_t, 4> histories_;
    std::array<bool, 4> history_failed_{};
    HSTREAM stream_ = 0;
    double length_ = default_song_length_seconds;  // of what decoded
    bool end_lost_ = false;
    double show_length_ = default_song_length_seconds;
    float volume_ = default_volume;
    path_utils::path_t music_path_{std::string()};
    bool muted_ = false;
};

std::expected<soundsystem_t*, std::string> create_soundsystem(const bass_api_t& bass) {
    auto* soundsystem = new soundsystem_impl_t(bass);
    if (auto ready = soundsystem->init(); !ready) {
        delete soundsystem;
        return std::unexpected(ready.error());
    }
    return soundsystem;
}

std::expected<soundsystem_t*, std::string> create_soundsystem() {
    return create_soundsystem(bass_api_t{});
}
