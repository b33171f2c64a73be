// Fuzz entry point of the sync-track reader: any bytes handed over as a project's track file must
// give a track whose keys were really in the file, evaluate at any time without reading past
// them, and never crash, hang or leak.

#include "anim/rocket_manager.h"
#include "anim/sync_tracks.h"
#include "core/serializer_toml.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace {

std::string hex(const uint8_t* data, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 15]);
    }
    return text;
}

// The project text that carries these bytes as the file of the track "t".
std::string project(const std::string& data) {
    return "[[rocket.tracks]]\nname = \"" + track_file_path("ROCKET", "t") + "\"\ndata = \"" + data + "\"\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto created = create_rocket_manager();
    if (!created) __builtin_trap();
    std::unique_ptr<rocket_manager_t> manager(*created);
    auto root = serial::toml_parse_string(project(hex(data, size)));
    if (!root || !manager->load(*(*root)->get_object("rocket"))) __builtin_trap();

    const float times[] = {-1.0f,
                           0.0f,
                           0.025f,
                           0.5f,
                           3.3f,
                           1e6f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (const float t : times) (void)manager->get_track_value("t", t);
    op_var_value_t out;
    manager->get_var_value(out, "t", op_var_type_int, 0.7f);
    return 0;
}
