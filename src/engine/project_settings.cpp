#include "engine/project_settings.h"

namespace {

float read_float(const serial::value_t& table, const char* key, float default_value) {
    return table.get_float(key, default_value);
}

}  // namespace

std::expected<void, std::string> project_settings_t::load(const serial::value_t& table) {
    const serial::value_t* settings = table.get_object("settings");
    if (settings->kind != serial::value_kind_t::object) return {};

    project_name = settings->get_string("project-name", "");
    fade_mode = settings->get_int("fade-mode", 1);
    container_fade_duration = read_float(*settings, "container-fade-duration", 0.5f);
    camera_fade_duration = read_float(*settings, "camera-fade-duration", 0.5f);
    music_fade_in = read_float(*settings, "music-fade-in", 3.0f);
    music_fade_out = read_float(*settings, "music-fade-out", 5.0f);
    soundtrack = path_utils::path_t(settings->get_string("soundtrack", ""));
    volume = read_float(*settings, "volume", 0.3f);
    return {};
}
