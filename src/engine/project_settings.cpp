#include "engine/project_settings.h"

#include "core/logger.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

namespace {

// What a warning shows of a value the record holds.
std::string describe_value(const serial::value_t& value) {
    switch (value.kind) {
        case serial::value_kind_t::boolean:
            return value.scalar.i != 0 ? "true" : "false";
        case serial::value_kind_t::integer:
            return fmt::format("{}", value.scalar.i);
        case serial::value_kind_t::floating:
            // With its point, so that 2.0 does not read as the whole number it is not taken for.
            return std::trunc(value.scalar.f) == value.scalar.f ? fmt::format("{:.1f}", value.scalar.f)
                                                                : fmt::format("{}", value.scalar.f);
        case serial::value_kind_t::string:
            return fmt::format("\"{}\"", value.str);
        case serial::value_kind_t::list:
            return "a list";
        default:
            return "a table";
    }
}

template <typename T>
std::string describe_default(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return fmt::format("\"{}\"", value);
    } else {
        return fmt::format("{}", value);
    }
}

template <typename T>
std::optional<T> taken_value(const serial::value_t& value) {
    if constexpr (std::is_same_v<T, float>) {
        return value.as_float();
    } else if constexpr (std::is_same_v<T, int>) {
        if (value.kind == serial::value_kind_t::integer) return value.scalar.i;
    } else {
        if (value.kind == serial::value_kind_t::string) return value.str;
    }
    return std::nullopt;
}

template <typename T>
const char* kind_wanted() {
    if constexpr (std::is_same_v<T, float>) {
        return "a number";
    } else if constexpr (std::is_same_v<T, int>) {
        return "a whole number";
    } else {
        return "a text";
    }
}

// The setting under `key`, or its default when the record lacks it. A value of a kind the setting
// cannot take keeps the default too, and is named in a warning: the number grammar has no NaN or
// infinity, so `nan` reads as a word, and a quoted number is a text.
template <typename T>
T read_setting(const serial::value_t& settings, const char* key, const T& default_value) {
    const auto held = settings.children.find(key);
    if (held == settings.children.end()) return default_value;
    if (std::optional<T> taken = taken_value<T>(*held->second)) return *taken;
    LOG_WRN("The setting {} holds {}, which is not {}: it keeps its default, {}", key, describe_value(*held->second),
            kind_wanted<T>(), describe_default(default_value));
    return default_value;
}

}  // namespace

std::expected<void, std::string> project_settings_t::load(const serial::value_t& table) {
    const serial::value_t* settings = table.get_object("settings");
    if (settings->kind != serial::value_kind_t::object) return {};

    project_name = read_setting<std::string>(*settings, "project-name", "");
    fade_mode = read_setting(*settings, "fade-mode", 1);
    container_fade_duration = read_setting(*settings, "container-fade-duration", 0.5f);
    camera_fade_duration = read_setting(*settings, "camera-fade-duration", 0.5f);
    music_fade_in = read_setting(*settings, "music-fade-in", 3.0f);
    music_fade_out = read_setting(*settings, "music-fade-out", 5.0f);
    soundtrack = path_utils::path_t(read_setting<std::string>(*settings, "soundtrack", ""));
    volume = read_setting(*settings, "volume", 0.3f);
    return {};
}
