// What the effect operators share: compute passes, sub-chains.

#include "effects_harness.h"
#include "graph_test_support.h"
#include "log_capture.h"
#include "ops/op_effect_helpers.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <cstring>
#include <numeric>

namespace effects_test {
namespace {

// Creates a buffer with both unordered-access and shader-resource views, filled with values; on
// failure the test records the error and gets null.
std::unique_ptr<structured_buffer_t> uint_buffer(const std::vector<uint32_t>& values) {
    structured_buffer_cfg_t cfg;
    cfg.count = static_cast<int>(values.size());
    cfg.stride = sizeof(uint32_t);
    cfg.view_flags = buffer_view_uav | buffer_view_srv;
    cfg.data = values.data();
    auto made = g_graphics->create_structured_buffer(cfg);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? std::move(*made) : nullptr;
}

// Copies the buffer back to the CPU and reads it as 32-bit words, dropping any trailing partial
// word.
std::vector<uint32_t> read_uints(const structured_buffer_t& buffer) {
    const std::vector<uint8_t> bytes =
        read_buffer(g_graphics->get_device(), g_graphics->get_context(), buffer.buffer.Get());
    std::vector<uint32_t> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

TEST_F(effects, compute_passes_run_the_groups_asked_for_directly_or_from_the_gpu_and_unbind_their_views) {
    g_shader_manager->begin_shader_program_group({.name = "helpers", .vars = {}});
    compile_shader_program_cfg_t request;
    request.metafile = path_utils::path_t("/assets/ops/op_effects_test/compute.toml");
    request.name = "add-index";
    auto program = g_shader_manager->compile_shader_program(request);
    ASSERT_TRUE(program.has_value()) << program.error();
    ASSERT_TRUE(g_shader_manager->end_shader_program_group(false, {}).has_value());

    constexpr int count = 16;
    std::vector<uint32_t> input(count);
    // The input holds 100 through 115.
    std::iota(input.begin(), input.end(), 100u);
    auto source = uint_buffer(input);
    // An argument buffer asking for three groups in x.
    auto args = g_graphics->create_indirect_args_buffer({indirect_args_dispatch, {3, 1, 1}});
    ASSERT_TRUE(args.has_value()) << args.error();

    struct case_t {
        const char* what;
        uint32_t groups;
        ID3D11Buffer* indirect;
        int written;
    };
    // Two direct groups write 8 elements, so each group covers 4. The indirect case passes
    // groups_x = 1 yet 12 elements are written, so the argument buffer's 3 groups decide. Each
    // written element is its input plus its index: 100 + 2i.
    const case_t cases[] = {
        {"two groups", 2, nullptr, 8},
        {"three groups from the arguments buffer", 1, (*args)->buffer.Get(), 12},
    };
    for (const case_t& c : cases) {
        auto output = uint_buffer(std::vector<uint32_t>(count, 0));
        ID3D11UnorderedAccessView* uavs[] = {output->uav.Get()};
        ID3D11ShaderResourceView* srvs[] = {source->srv.Get()};
        compute_pass_t pass;
        // The views start at slots 1 and 3, which are the slots read back below to check that they
        // were unbound.
        pass.uav_start = 1;
        pass.uavs = uavs;
        pass.srv_start = 3;
        pass.srvs = srvs;
        pass.groups_x = c.groups;
        pass.indirect_args = c.indirect;
        run_compute_pass(**program, pass);

        const std::vector<uint32_t> values = read_uints(*output);
        ASSERT_EQ(values.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(values[i], i < c.written ? 100u + 2 * i : 0u) << c.what << ", element " << i;
        }

        // The next pass may read the output and write the input.
        ID3D11UnorderedAccessView* bound_uav = nullptr;
        ID3D11ShaderResourceView* bound_srv = nullptr;
        // These getters add a reference to any view they return, hence the releases below.
        g_graphics->get_context()->CSGetUnorderedAccessViews(1, 1, &bound_uav);
        g_graphics->get_context()->CSGetShaderResources(3, 1, &bound_srv);
        EXPECT_EQ(bound_uav, nullptr) << c.what;
        EXPECT_EQ(bound_srv, nullptr) << c.what;
        if (bound_uav) bound_uav->Release();
        if (bound_srv) bound_srv->Release();
    }
}

// Runs the first operator behind its output "Sub" before its own trigger, as the compositing
// operators run their layers.
class op_sub_chain_t : public graph_test::op_test_t {
public:
    explicit op_sub_chain_t(const std::string& name_) : op_test_t(name_) {}
    // The base's trigger slots are created first, then the "Sub" output on top of them.
    std::expected<void, std::string> post_init() override {
        if (auto base = op_test_t::post_init(); !base) return base;
        sub = add_output_slot<op_slot_output_trigger_t>(slot_desc_t("Sub", 0, true, true));
        return {};
    }
    // Records its run, then runs the first operator linked to "Sub" before firing its own trigger
    // output.
    void execute(const op_frame_ctx_t& ctx) override {
        op_base_t::execute(ctx);
        seen.push_back(0.0f);
        execute_first_linked(*sub, ctx);
        fire_trigger_output(ctx);
    }
    std::shared_ptr<op_slot_output_trigger_t> sub;
};

TEST(effect_helpers, a_sub_chain_runs_its_first_operator_and_a_cycle_back_is_cut_with_one_warning) {
    auto owner = std::make_shared<op_sub_chain_t>("owner");
    auto first = std::make_shared<graph_test::op_test_t>("first");
    auto second = std::make_shared<graph_test::op_test_t>("second");
    for (const auto& op : {std::static_pointer_cast<op_base_t>(owner), std::static_pointer_cast<op_base_t>(first),
                           std::static_pointer_cast<op_base_t>(second)}) {
        ASSERT_TRUE(op->post_init().has_value());
    }
    // Two operators hang off "Sub" but only the first linked one runs, so second never executes;
    // first's trigger leads back into owner, closing a cycle.
    graph_test::connect(owner->sub, first->trigger_input);
    graph_test::connect(owner->sub, second->trigger_input);
    graph_test::connect(first->trigger_output, owner->trigger_input);  // back to the owner

    log_capture_t log;
    const op_frame_ctx_t ctx;
    // Each frame resets all three operators before triggering owner, as run_frame does for a
    // loaded show.
    for (int frame = 0; frame < 2; ++frame) {
        for (op_base_t* op : {static_cast<op_base_t*>(owner.get()), static_cast<op_base_t*>(first.get()),
                              static_cast<op_base_t*>(second.get())}) {
            op->begin_frame();
        }
        owner->execute_triggered(ctx);
    }
    EXPECT_EQ(owner->seen.size(), 2u);
    EXPECT_EQ(first->seen.size(), 2u);
    EXPECT_TRUE(second->seen.empty());
    // Two frames hit the cycle, yet the warning is expected exactly once, while owner and first
    // still run once per frame.
    int warnings = 0;
    for (const auto& line : log.lines()) {
        if (line.message == "Trigger cycle through operator owner: not executed again while it runs") ++warnings;
    }
    EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace effects_test
