/*
 * Stands in for the player's sound system by filling its four FFT textures from the music file at
 * a requested show time. open creates the audio stream, then creates textures holding silence.
 * show_at picks one of three ways to rebuild the analyser history. It can add a single row, reuse
 * the history analysed afresh last, or re-analyse all 100 rows. It then uploads the rows.
 * hold_levels puts given levels in place of the music until follow_music. shown_at_, fresh_at_ and
 * held_ carry this state between calls.
 */
#include "music_spectrum.h"

#include "graphics/graphics.h"

#include <windows.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace production_test {

namespace {

// The sound system's FFT sizes and history rows.
constexpr std::array<int, 4> fft_bins = {128, 512, 2048, 8192};
constexpr int fft_rows = 100;

// Four floats per texel, bins wide and fft_rows high: 128 bins give 128*100*4 = 51,200 floats.
std::vector<float> zero_texels(int bins) {
    return std::vector<float>(static_cast<std::size_t>(bins) * fft_rows * 4, 0.0f);
}

// The row pitch is bins times 16 bytes, and the whole texture is replaced in one call.
void write_texels(texture2d_t& texture, int bins, const std::vector<float>& texels) {
    g_graphics->get_context()->UpdateSubresource(texture.texture_.Get(), 0, nullptr, texels.data(),
                                                 static_cast<UINT>(bins * 4 * sizeof(float)), 0);
}

}  // namespace

std::expected<std::unique_ptr<music_spectrum_t>, std::string> music_spectrum_t::open(const std::string& music,
                                                                                     double frame_step) {
    const std::filesystem::path file(music);
    // The filesystem path supplies wide characters, which is why BASS_UNICODE is passed.
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, BASS_UNICODE);
    if (!stream) return std::unexpected(music + ": " + bass_error_meaning(BASS_ErrorGetCode()));
    // Once the object owns the stream, a texture failure returns through its destructor, which
    // frees the stream.
    std::unique_ptr<music_spectrum_t> spectrum(new music_spectrum_t(stream, frame_step));
    if (auto made = spectrum->make_textures(); !made) return std::unexpected(made.error());
    return spectrum;
}

music_spectrum_t::music_spectrum_t(HSTREAM stream, double frame_step) : stream_(stream), step_(frame_step) {}

music_spectrum_t::~music_spectrum_t() {
    BASS_StreamFree(stream_);
}

std::expected<void, std::string> music_spectrum_t::make_textures() {
    for (std::size_t i = 0; i < fft_bins.size(); ++i) {
        texture_cfg_t cfg;
        cfg.width = fft_bins[i];
        cfg.height = fft_rows;
        cfg.format = DXGI_FORMAT_R32G32B32A32_FLOAT;
        cfg.shader_resource_view = true;
        // The silence must outlive create_texture, because cfg.data only points into it.
        const std::vector<float> silence = zero_texels(fft_bins[i]);
        cfg.data = silence.data();
        auto texture = g_graphics->create_texture(cfg);
        if (!texture) return std::unexpected(texture.error());
        sound_.fft_textures[i] = *texture;
    }
    return {};
}

void music_spectrum_t::show_at(double seconds) {
    // A frame at the time shown keeps the textures as they are, as frames held at one time keep
    // every other simulation of the show.
    if (held_ || seconds == shown_at_) return;
    // The player adds one row a frame: the frame after the one shown adds one; any other time
    // analyses the whole history up to it, or takes the one analysed last for the same time.
    if (std::fabs(seconds - (shown_at_ + step_)) < 1.0e-6) {
        // The small tolerance absorbs rounding in repeated additions: with step 1/60 and 1.0
        // shown, 1.0166667 adds exactly one row.
        analyse_row(seconds);
    } else if (seconds == fresh_at_) {
        // The analysers are copied back from fresh_, so the cached history stays intact for later
        // use.
        analysers_ = fresh_;
    } else {
        analysers_.clear();
        for (int bins : fft_bins) analysers_.emplace_back(bins, fft_rows);
        // Rows are analysed oldest first, one step apart: with step 0.02 and seconds 3.0, they run
        // from 1.02 up to 3.0.
        for (int age = fft_rows - 1; age >= 0; --age) analyse_row(seconds - age * step_);
        fresh_ = analysers_;
        fresh_at_ = seconds;
    }
    shown_at_ = seconds;
    upload();
}

void music_spectrum_t::analyse_row(double seconds) {
    // Before the music starts and after it ends the player hears silence.
    const bool placed =
        seconds >= 0.0 && BASS_ChannelSetPosition(stream_, BASS_ChannelSeconds2Bytes(stream_, seconds), BASS_POS_BYTE);
    for (fft_analyser_t& analyser : analysers_) {
        std::vector<float> raw(static_cast<std::size_t>(analyser.bins()), 0.0f);
        if (placed)
            BASS_ChannelGetData(stream_, raw.data(), analyser.fft_flag() | BASS_DATA_FLOAT | BASS_DATA_FFT_REMOVE_DC);
        // When not placed, raw stays all zeros, so the analyser still advances a row of silence at
        // that time.
        analyser.update(raw, seconds);
    }
}

void music_spectrum_t::upload() {
    for (std::size_t i = 0; i < analysers_.size(); ++i) {
        std::vector<float> texels = zero_texels(fft_bins[i]);
        // Each analyser writes rows with a pitch of bins times 16 bytes into the zeroed texels.
        analysers_[i].copy_rows_newest_first(reinterpret_cast<uint8_t*>(texels.data()),
                                             fft_bins[i] * 4 * sizeof(float));
        write_texels(*sound_.fft_textures[i], fft_bins[i], texels);
    }
}

void music_spectrum_t::hold_levels(std::span<const float> levels, int first_row) {
    held_ = true;
    // Resetting shown_at_ makes the first show_at after follow_music rebuild the textures instead
    // of keeping the held levels.
    shown_at_ = -1.0e9;
    for (std::size_t i = 0; i < fft_bins.size(); ++i) {
        std::vector<float> texels = zero_texels(fft_bins[i]);
        if (i == 0) {
            // Only the 128-bin texture gets levels; levels past 128 are ignored, and bins past
            // levels.size() stay zero.
            for (std::size_t bin = 0; bin < levels.size() && bin < 128; ++bin) {
                for (int row = first_row; row < fft_rows; ++row) {
                    // Row-major RGBA layout: row 2, bin 5 starts at float (2*128 + 5)*4 = 1044.
                    float* texel = texels.data() + (static_cast<std::size_t>(row) * 128 + bin) * 4;
                    texel[0] = texel[1] = texel[2] = texel[3] = levels[bin];
                }
            }
        }
        write_texels(*sound_.fft_textures[i], fft_bins[i], texels);
    }
}

void music_spectrum_t::follow_music() {
    // The held levels stay on screen until the next show_at, which then recomputes because
    // shown_at_ was reset.
    held_ = false;
}

}  // namespace production_test
