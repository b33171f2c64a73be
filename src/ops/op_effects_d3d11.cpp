/*
 * make_effect_op for the Direct3D build maps each effect kind from 6 to 27 to its operator class,
 * constructed with the given name and nothing more. Kinds 1 to 5 are absent because op_factory
 * builds them itself.
 */
#include "ops/op_effects.h"

#include "ops/op_bloom/op_bloom.h"
#include "ops/op_color_grade/op_color_grade.h"
#include "ops/op_credits/op_credits.h"
#include "ops/op_depth_of_field/op_depth_of_field.h"
#include "ops/op_factory.h"
#include "ops/op_fluid/op_fluid.h"
#include "ops/op_greets/op_greets.h"
#include "ops/op_image/op_image.h"
#include "ops/op_image_compose/op_image_compose.h"
#include "ops/op_image_render/op_image_render.h"
#include "ops/op_intro/op_intro.h"
#include "ops/op_layer_mask/op_layer_mask.h"
#include "ops/op_particle_collision/op_particle_collision.h"
#include "ops/op_particle_fft/op_particle_fft.h"
#include "ops/op_particle_mesh/op_particle_mesh.h"
#include "ops/op_particle_swirl/op_particle_swirl.h"
#include "ops/op_radial_blur/op_radial_blur.h"
#include "ops/op_scene_loader/op_scene_loader.h"
#include "ops/op_shader/op_shader.h"
#include "ops/op_static_particle_system/op_static_particle_system.h"
#include "ops/op_streaks/op_streaks.h"
#include "ops/op_system_texture/op_system_texture.h"
#include "ops/op_volumetric/op_volumetric.h"

// Reached through g_op_effect_maker from op_factory's make_builtin, only for kinds 6 to 27 that
// have no maker set through set_op_maker. Each case only calls the constructor; init, deserialize
// and post_init stay with op_factory's caller.
std::shared_ptr<op_base_t> make_effect_op(int kind, const std::string& name) {
    switch (kind) {
        case op_kind_bloom:
            return std::make_shared<op_bloom_t>(name);
        case op_kind_radial_blur:
            return std::make_shared<op_radial_blur_t>(name);
        case op_kind_image_compose:
            return std::make_shared<op_image_compose_t>(name);
        case op_kind_image_render:
            return std::make_shared<op_image_render_t>(name);
        case op_kind_scene_loader:
            return std::make_shared<op_scene_loader_t>(name);
        case op_kind_system_texture:
            return std::make_shared<op_system_texture_t>(name);
        case op_kind_image:
            return std::make_shared<op_image_t>(name);
        case op_kind_shader:
            return std::make_shared<op_shader_t>(name);
        case op_kind_streaks:
            return std::make_shared<op_streaks_t>(name);
        case op_kind_color_grade:
            return std::make_shared<op_color_grade_t>(name);
        case op_kind_layer_mask:
            return std::make_shared<op_layer_mask_t>(name);
        case op_kind_depth_of_field:
            return std::make_shared<op_depth_of_field_t>(name);
        case op_kind_intro:
            return std::make_shared<op_intro_t>(name);
        case op_kind_greets:
            return std::make_shared<op_greets_t>(name);
        case op_kind_volumetric:
            return std::make_shared<op_volumetric_t>(name);
        case op_kind_particle_fft:
            return std::make_shared<op_particle_fft_t>(name);
        case op_kind_particle_mesh:
            return std::make_shared<op_particle_mesh_t>(name);
        case op_kind_particle_swirl:
            return std::make_shared<op_particle_swirl_t>(name);
        case op_kind_credits:
            return std::make_shared<op_credits_t>(name);
        case op_kind_static_particle_system:
            return std::make_shared<op_static_particle_system_t>(name);
        case op_kind_fluid:
            return std::make_shared<op_fluid_t>(name);
        case op_kind_particle_collision:
            return std::make_shared<op_particle_collision_t>(name);
        // All 22 kinds from 6 to 27 have a case above, so a call through op_factory never reaches
        // this; only a direct call with another number does.
        default:
            return nullptr;
    }
}
