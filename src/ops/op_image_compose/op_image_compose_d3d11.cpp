/*
 * Composites up to layer_count layers over a copy of the frame, then copies the result back into
 * the frame target. post_init declares, for each layer, a blend amount, a compose mode and a
 * trigger slot. execute calls compose, which makes three frame-sized temporaries and hands them to
 * render_layer in layer order, so a later layer lands on top of earlier ones. render_layer either
 * draws straight into the running composite, or renders into a scratch target and blends that into
 * a spare target, swapping the two roles afterwards.
 */
#include "ops/op_image_compose/op_image_compose.h"

#include "graphics/graphics.h"
#include "ops/op_effect_helpers.h"
#include "ops/op_factory.h"
#include "shader/shader_manager.h"

#include <fmt/format.h>

#include <utility>

namespace {

// In the order the compose-mode settings list them.
const std::vector<op_base_t::enum_item> compose_mode_items = {
    {"opaque", compose_mode_opaque},     {"pass-through", compose_mode_pass_through},
    {"mask", compose_mode_mask},         {"blend", compose_mode_blend},
    {"add", compose_mode_add},           {"multiply", compose_mode_multiply},
    {"screen", compose_mode_screen},     {"darken", compose_mode_darken},
    {"lighten", compose_mode_lighten},   {"difference", compose_mode_difference},
    {"negation", compose_mode_negation},
};

}  // namespace

op_image_compose_t::op_image_compose_t(const std::string& name_) : op_base_t(op_kind_image_compose, name_) {}

op_image_compose_t::~op_image_compose_t() = default;

std::expected<void, std::string> op_image_compose_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    // Setting names count from 1 while the vectors index from 0: layer 0 reads "Blend 1", "Compose
    // Mode 1" and "Trigger 1".
    for (int n = 1; n <= layer_count; ++n) {
        blend_vars.push_back(add_var(var_desc_t<float>(fmt::format("Blend {}", n), 1.0f)
                                         .with_range(0.0f, 2.0f)
                                         .with_input()
                                         .stored()
                                         .scripted()));
        mode_vars.push_back(add_enum_var(var_desc_t<int32_t>(fmt::format("Compose Mode {}", n), compose_mode_opaque)
                                             .with_items(compose_mode_items)
                                             .stored()
                                             .scripted()));
        layer_triggers.push_back(
            add_output_slot<op_slot_output_trigger_t>(slot_desc_t(fmt::format("Trigger {}", n), 0, true, true)));
    }
    final_texture = add_texture_output_slot(slot_desc_t("Final Texture", 11, true, true));
    return {};
}

void op_image_compose_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    compose(ctx);
    fire_trigger_output(ctx);
}

bool op_image_compose_t::compose(const op_frame_ctx_t& ctx) {
    // Only the composite starts from the frame's picture; scratch is cleared again for each layer
    // and spare receives each blend's output.
    auto scratch = cleared_frame_target(ctx, 1);
    auto composite = copy_frame_target(ctx, 1);
    auto spare = cleared_frame_target(ctx, 1);
    // If any temporary cannot be made, the whole frame is skipped: the frame target is left as it
    // was, and skip_reported_ is passed along to the warning.
    for (const auto* made : {&scratch, &composite, &spare}) {
        if (!*made) {
            warn_skipped_frame(skip_reported_, name, made->error());
            return false;
        }
    }
    targets_t targets{*scratch, *composite, *spare};
    // The copy brings the colour only: a pass-through layer that tests depth finds it cleared, as
    // in every other temporary.
    if (const auto& depth = targets.composite->depth; depth && depth->dsv_) {
        g_graphics->get_context()->ClearDepthStencilView(depth->dsv_.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL,
                                                         1.0f, 0);
    }

    {
        // The layers bind the temporaries; whoever runs after this operator finds its own
        // targets bound again.
        render_target_scope_t keep_binding({ctx.target, std::nullopt});
        for (int layer = 0; layer < layer_count; ++layer) {
            if (layer_triggers[layer] && layer_triggers[layer]->is_connected()) render_layer(layer, ctx, targets);
        }
    }
    // This runs after the scope has bound the caller's targets again, and copies whichever texture
    // ended up as composite after the swaps, at factor 1.
    g_shader_manager->copy(targets.composite->color.get(), ctx.target, 1.0f);
    return true;
}

void op_image_compose_t::render_layer(int layer, const op_frame_ctx_t& ctx, targets_t& targets) {
    op_frame_ctx_t layer_ctx = ctx;
    const int mode = mode_vars[layer]->value;
    // Pass-through draws into the composite itself without clearing it, so the layer paints over
    // what is there and no blend factor applies.
    if (mode == compose_mode_pass_through) {
        layer_ctx.target = targets.composite.get();
        g_graphics->set_render_target(targets.composite.get(), nullptr, false);
        execute_first_linked(*layer_triggers[layer], layer_ctx);
        return;
    }
    layer_ctx.target = targets.scratch.get();
    const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    g_graphics->set_render_target(targets.scratch.get(), transparent, true);
    execute_first_linked(*layer_triggers[layer], layer_ctx);
    // The layer's "Blend n" amount (0 to 2) goes in as the second factor, next to a fixed 1.
    const float2 factors(1.0f, blend_vars[layer]->value);
    g_shader_manager->blend_targets(targets.composite.get(), targets.scratch.get(), targets.spare.get(), mode,
                                    &factors);
    // The blend's output in spare becomes the composite the next layer builds on, and the old
    // composite becomes the next spare. After two blended layers the textures have swapped twice,
    // so composite is the texture it started as, now holding the second layer's result.
    std::swap(targets.composite, targets.spare);
}
