// An operator's program groups on a real device: the operator compiles its program in post_init,
// the program's textures and shader variables become its inputs, and what other operators feed
// through them is what the program draws.

#include "core/op_vars.h"
#include "graph_test_support.h"
#include "graphics/graphics.h"
#include "graphics/graphics_test_support.h"
#include "log_capture.h"
#include "ops/op_parameter/op_parameter.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "test_paths.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int target_size = 4;

gpu_world_t& world() {
    static gpu_world_t instance;
    return instance;
}

class ops_gpu_environment_t : public ::testing::Environment {
public:
    void SetUp() override { start_world_for_tests(world(), OPS_GPU_TEST_ARCHIVE, {.shader_manager = true}); }
    void TearDown() override { world().stop(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ops_gpu_environment_t);

// Compiles the tint program in one group and draws it into its own target when it executes.
class op_tint_t : public op_base_t {
public:
    explicit op_tint_t(const std::string& name_) : op_base_t(op_kind_shader, name_) {}
    std::string get_type_name() const override { return "op_program_test"; }

    std::expected<void, std::string> post_init() override {
        if (auto base = op_base_t::post_init(); !base) return base;
        group_id = begin_shader_program_group({.name = "tint", .vars = {}});
        compile_shader_program_cfg_t request;
        request.metafile = get_asset_path("program_test.toml");
        request.name = "tint";
        auto compiled = compile_shader_program(request);
        if (!compiled) return std::unexpected(compiled.error());
        program = *compiled;
        return end_shader_program_group(
            true, [this](int id, const std::vector<std::shared_ptr<shader_program_t>>& programs) {
                callbacks.push_back({id, programs});
                return std::expected<void, std::string>(std::unexpected(std::string("not examined")));
            });
    }

    void execute(const op_frame_ctx_t& ctx) override {
        op_base_t::execute(ctx);
        unsigned int start = 0;
        auto views = collect_group_textures(group_id, &start);
        render_target_t* targets[] = {target.get()};
        draw_desc_t desc;
        desc.render_targets = targets;
        desc.ps_resources = views;
        program->draw_fullscreen(desc);
        program->clear_ps_resources();
        fire_trigger_output(ctx);
    }

    int group_id = -1;
    std::shared_ptr<shader_program_t> program;
    std::shared_ptr<render_target_t> target;
    std::vector<std::pair<int, std::vector<std::shared_ptr<shader_program_t>>>> callbacks;
};

std::shared_ptr<render_target_t> make_target() {
    return make_float_target(target_size, target_size);
}

std::shared_ptr<texture2d_t> make_texture(const float4& texel) {
    return make_float_texture(target_size, target_size, std::vector<float4>(target_size * target_size, texel));
}

float4 first_texel(const render_target_t& target) {
    const std::vector<float4> texels = read_float4_texels(target.color->texture_.Get());
    EXPECT_FALSE(texels.empty());
    return texels.empty() ? float4() : texels.front();
}

template <typename S>
std::shared_ptr<S> input_named(const op_base_t& op, const std::string& name) {
    for (const auto& input : op.inputs) {
        if (input->name == name) return std::dynamic_pointer_cast<S>(input);
    }
    return nullptr;
}

TEST(op_program_groups, a_program_s_textures_and_constants_become_inputs_that_change_the_picture) {
    log_capture_t log;
    auto op = std::make_shared<op_tint_t>("Tint");
    ASSERT_TRUE(op->init().has_value());
    auto posted = op->post_init();
    ASSERT_TRUE(posted.has_value()) << posted.error();
    ASSERT_NE(op->program, nullptr);

    // The callback's error is dropped; it ran once with the group's program.
    ASSERT_EQ(op->callbacks.size(), 1u);
    EXPECT_EQ(op->callbacks[0].first, op->group_id);
    ASSERT_EQ(op->callbacks[0].second.size(), 1u);
    EXPECT_EQ(op->callbacks[0].second[0], op->program);
    EXPECT_EQ(op->current_group, -1);

    // Internal resources and variables get no input; the matrix has no input type.
    auto source = input_named<op_slot_input_texture_t>(*op, "Source");
    auto gain = input_named<op_slot_input_value_t>(*op, "Gain");
    auto tint = input_named<op_slot_input_value_t>(*op, "Tint");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(gain->chan_subtype, op_var_type_float);
    EXPECT_EQ(tint->chan_subtype, op_var_type_float4);
    for (const char* absent : {"g_mask", "Offset", "Matrix"}) {
        EXPECT_EQ(input_named<op_slot_input_t>(*op, absent), nullptr) << absent;
    }
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const captured_line_t& line) {
        return line.message == "Failed to create slot for unsupported var type: Matrix, float4x4";
    }));
    ASSERT_EQ(op->program_groups[op->group_id].textures.size(), 1u);

    // A texture and a gain parameter feed the program through graph links.
    graph_test::op_test_t image("Image", false);
    auto image_out = image.add_texture_output_slot(op_base_t::slot_desc_t("Out", 0, true, true));
    graph_test::connect(image_out, source);
    image_out->set_texture(make_texture(float4(0.5f, 0.25f, 0.125f, 1.0f)), {});

    auto parameter = std::make_shared<op_parameter_t>("Gain");
    parameter->param_type = op_var_type_float;
    ASSERT_TRUE(parameter->post_init().has_value());
    ASSERT_NE(parameter->value_var, nullptr);
    ASSERT_NE(parameter->out_slot, nullptr);
    graph_test::connect(parameter->out_slot, gain);

    op->target = make_target();
    ASSERT_NE(op->target, nullptr);
    // Each case is a frame of its own time: while the time stays, a parameter hands on the value it
    // cached at that time.
    op_frame_ctx_t ctx{};
    const std::vector<std::pair<float, float4>> cases = {
        {1.0f, float4(0.5f, 0.25f, 0.125f, 1.0f)},
        {2.0f, float4(1.0f, 0.5f, 0.25f, 2.0f)},
        {0.0f, float4(0.0f, 0.0f, 0.0f, 0.0f)},
    };
    for (const auto& [value, expected] : cases) {
        parameter->value_var->set_value(op_var_value_t(value));
        ctx.engine_time += 16666667;
        op->begin_frame();
        parameter->begin_frame();
        op->execute(ctx);
        const float4 texel = first_texel(*op->target);
        EXPECT_NEAR(texel.x, expected.x, 1e-5f) << "gain " << value;
        EXPECT_NEAR(texel.y, expected.y, 1e-5f) << "gain " << value;
        EXPECT_NEAR(texel.z, expected.z, 1e-5f) << "gain " << value;
        EXPECT_NEAR(texel.w, expected.w, 1e-5f) << "gain " << value;
    }
}

// The shader manager keeps a group's completion; one that runs after its operator is gone (a
// rebuild, say) must not reach into the dead operator. The operator lives in storage that is
// overwritten once it is destroyed, so a completion touching it fails loudly.
TEST(op_program_groups, a_completion_called_after_its_operator_is_gone_does_nothing) {
    alignas(op_tint_t) unsigned char storage[sizeof(op_tint_t)];
    auto* op = new (storage) op_tint_t("Gone");
    ASSERT_TRUE(op->init().has_value());
    auto posted = op->post_init();
    ASSERT_TRUE(posted.has_value()) << posted.error();
    auto* manager = static_cast<shader_manager_impl_t*>(g_shader_manager);
    const auto group = manager->find_group(op->group_id);
    ASSERT_NE(group, nullptr);
    const program_group_callback_t completion = group->callback;
    ASSERT_TRUE(completion);
    const std::vector<std::shared_ptr<shader_program_t>> programs = {op->program};

    op->~op_tint_t();
    std::memset(storage, 0xdd, sizeof storage);
    EXPECT_TRUE(completion(group->id, programs).has_value());
}

}  // namespace
