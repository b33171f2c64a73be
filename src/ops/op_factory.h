#pragma once

// The one place that knows every operator class: makes an operator from its kind, and turns the
// type names of the project file into kinds.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

class op_base_t;

// The numbers are stored in project files: never renumber them.
enum op_kind_t : int32_t {
    op_kind_none = 0,
    op_kind_mainloop = 1,
    op_kind_sequence = 2,
    op_kind_timedsequence = 3,
    op_kind_parameter = 4,
    op_kind_container = 5,
    op_kind_bloom = 6,
    op_kind_radial_blur = 7,
    op_kind_image_compose = 8,
    op_kind_image_render = 9,
    op_kind_scene_loader = 10,
    op_kind_system_texture = 11,
    op_kind_image = 12,
    op_kind_shader = 13,
    op_kind_static_particle_system = 14,
    op_kind_streaks = 15,
    op_kind_color_grade = 16,
    op_kind_layer_mask = 17,
    op_kind_depth_of_field = 18,
    op_kind_intro = 19,
    op_kind_particle_collision = 20,
    op_kind_particle_mesh = 21,
    op_kind_fluid = 22,
    op_kind_particle_fft = 23,
    op_kind_particle_swirl = 24,
    op_kind_credits = 25,
    op_kind_greets = 26,
    op_kind_volumetric = 27,
    op_kind_count = 28,
};

// The operator of `kind` named `name`, only constructed (init, deserialize and post_init are the
// caller's). A kind outside 1..27 logs a warning and gives an empty pointer; so does, silently, a
// kind whose operator is not part of this build. Never an error.
std::expected<std::shared_ptr<op_base_t>, std::string> op_factory(int kind, const std::string& name);

// Exact, case-sensitive; 0 for any other text.
int op_type_from_name(const std::string& type_name);
// The project file's type name of a kind ("" outside 1..27).
const char* op_type_name(int kind);

// Makes the operators of `kind` with `maker` instead of the built-in class, or with the built-in
// class again when `maker` is null. For kinds whose operator is not part of this build: tests and
// benchmarks stand their own operators in for them.
using op_maker_t = std::shared_ptr<op_base_t> (*)(const std::string& name);
void set_op_maker(int kind, op_maker_t maker);
