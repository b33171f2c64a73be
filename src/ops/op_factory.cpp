/*
 * Turns operator kinds into operators and names. A per-kind maker table is consulted first, then
 * the five structural kinds built here, then the effect kinds through the g_op_effect_maker
 * pointer installed at start-up. type_names is indexed by kind, so its order has to follow
 * op_kind_t.
 */
#include "ops/op_factory.h"

#include "core/logger.h"
#include "ops/op_base.h"
#include "ops/op_container.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "ops/op_parameter/op_parameter.h"
#include "ops/op_sequence.h"
#include "ops/op_timedsequence.h"

#include <array>
#include <string_view>

// While null, every effect kind without a maker of its own is built as null.
op_effect_maker_t g_op_effect_maker = nullptr;

namespace {

// If op_kind_count grows without a new name here, the extra entries are value-initialised empty
// views, and their kinds get no name.
constexpr std::array<std::string_view, op_kind_count> type_names = {
    "",
    "mainloop",
    "sequence",
    "timedsequence",
    "parameter",
    "container",
    "bloom",
    "radial_blur",
    "image_compose",
    "image_render",
    "scene_loader",
    "system_texture",
    "image",
    "shader",
    "static_particle_system",
    "streaks",
    "color_grade",
    "layer_mask",
    "depth_of_field",
    "intro",
    "particle_collision",
    "particle_mesh",
    "fluid",
    "particle_fft",
    "particle_swirl",
    "credits",
    "greets",
    "volumetric",
};

// A null entry means the built-in class is used.
std::array<op_maker_t, op_kind_count> makers{};

std::shared_ptr<op_base_t> make_builtin(int kind, const std::string& name) {
    switch (kind) {
        case op_kind_mainloop:
            return std::make_shared<op_mainloop_t>(name);
        case op_kind_sequence:
            return std::make_shared<op_sequence_t>(name);
        case op_kind_timedsequence:
            return std::make_shared<op_timedsequence_t>(name);
        case op_kind_parameter:
            return std::make_shared<op_parameter_t>(name);
        case op_kind_container:
            return std::make_shared<op_container_t>(name);
        default:
            return g_op_effect_maker ? g_op_effect_maker(kind, name) : nullptr;
    }
}

bool is_known_kind(int kind) {
    return kind > op_kind_none && kind < op_kind_count;
}

}  // namespace

std::expected<std::shared_ptr<op_base_t>, std::string> op_factory(int kind, const std::string& name) {
    if (!is_known_kind(kind)) {
        LOG_WRN("Calling op_factory with unknown type: {}", kind);
        // This is a success that holds a null pointer, not an error.
        return nullptr;
    }
    if (op_maker_t maker = makers[static_cast<std::size_t>(kind)]) return maker(name);
    return make_builtin(kind, name);
}

int op_type_from_name(const std::string& type_name) {
    // Starting at 1 skips kind 0's empty name. Empty text still gives 0, as unmatched.
    for (int kind = op_kind_mainloop; kind < op_kind_count; ++kind) {
        if (type_name == type_names[static_cast<std::size_t>(kind)]) return kind;
    }
    return op_kind_none;
}

const char* op_type_name(int kind) {
    // data() is null-terminated because every view is built from a string literal.
    return is_known_kind(kind) ? type_names[static_cast<std::size_t>(kind)].data() : "";
}

void set_op_maker(int kind, op_maker_t maker) {
    // A kind out of range is ignored without a warning.
    if (is_known_kind(kind)) makers[static_cast<std::size_t>(kind)] = maker;
}
