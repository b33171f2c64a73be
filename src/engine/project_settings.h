#pragma once

// The record of the project's global settings, read from the project's "settings" tables and
// kept by the engine.

#include "core/path_utils.h"
#include "core/serializer_aux.h"

#include <expected>
#include <string>

struct project_settings_t {
    std::string project_name;
    int fade_mode = 1;
    float container_fade_duration = 0.5f;
    float camera_fade_duration = 0.5f;
    float music_fade_in = 3.0f;
    float music_fade_out = 5.0f;
    path_utils::path_t soundtrack{std::string()};
    float volume = 0.3f;

    // Reads the nested "settings" table of `table`. Every key falls back to its default, so a
    // second read replaces the whole record; without a "settings" table nothing changes.
    std::expected<void, std::string> load(const serial::value_t& table);
};
