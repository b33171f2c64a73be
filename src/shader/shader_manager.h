#pragma once

// The shader manager: the one service through which the program gets shader programs and the
// shader system's own GPU passes. It owns the shader cache (the program carries no compiler:
// every stage is built from cached bytecode), builds programs in program groups on the task
// scheduler's threads, keeps the built-in copy and blend passes that bring every frame to the
// screen, draws the loading screen, sorts buffers on the GPU and offers random buffers and
// textures.
//
// Threads: everything here belongs to the main thread, except the stage builds (task-scheduler
// threads, each with its own task, stage and cache entry) and the start-up worker that fills the
// random resources. The getters of those resources wait for the worker.

#include "core/seams.h"
#include "graphics/graphics.h"
#include "shader/shader_cache_reader.h"
#include "shader/shader_program.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class shader_compile_task_t;
enum class blend_pass_t;

// Called when a program group ends, with its id and its programs in compile order: the same
// shape as a request's own callback.
using program_group_callback_t = program_compiled_callback_t;

struct program_group_entry_t {
    compile_shader_program_cfg_t request;  // as the caller passed it
    std::shared_ptr<shader_program_t> program;
};

// Programs compiled together: they share the group's vars and one completion callback.
struct shader_program_group_t {
    group_var_map_t vars;
    std::vector<program_group_entry_t> entries;  // compile order
    program_group_callback_t callback;           // set when the group ends
    std::set<std::string> source_files;          // what the programs were built from
    int id = 0;
};

class shader_manager_t {
public:
    virtual ~shader_manager_t() = default;

    // Once per frame before the engine update: clears every program's `changed` flag, so a
    // program rebuilt during a frame shows it to its holders for that frame only.
    virtual void update() = 0;
    virtual void wait_for_recompiles() = 0;

    // Passes. Each clears its target to g_clear_color first and restores the render targets and
    // viewports bound before it.
    // The source times `alpha` (1 copies, 0 gives black).
    virtual void copy(texture2d_t* source, render_target_t* target, float alpha) = 0;
    virtual void copy_unit_alpha(texture2d_t* source, render_target_t* target) = 0;
    // The source scaled to fit with its aspect ratio kept, centred, bars of g_clear_color around
    // it (the bar colour argument is not read: the bars are the clear colour).
    virtual void copy_aspect(render_target_t* source, render_target_t* target, const float4* bar_color) = 0;
    // The inputs summed, each filtered to the target's size; at most max_blend_inputs.
    virtual void blend_many(std::vector<ID3D11ShaderResourceView*> inputs, render_target_t* target) = 0;
    // Base `a` and layer `b` combined by `mode` (shader_manager.hlsl lists the formulas);
    // params.x weights the base (not for mode 0, opaque), params.y is the layer's amount.
    virtual void blend(ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b, render_target_t* target, int mode,
                       const float2* params) = 0;
    virtual void blend_targets(render_target_t* a, render_target_t* b, render_target_t* target, int mode,
                               const float2* params) = 0;

    // Program groups: open one, compile programs into it, end it.
    virtual int begin_shader_program_group(const shader_program_group_cfg_t& cfg) = 0;
    // The program fully built; the calling thread helps the stage builds while it waits.
    virtual std::expected<std::shared_ptr<shader_program_t>, std::string> compile_shader_program(
        const compile_shader_program_cfg_t& cfg) = 0;
    // Registers the open group; with run_callback, calls `callback` at once on this thread.
    virtual std::expected<void, std::string> end_shader_program_group(bool run_callback,
                                                                      const program_group_callback_t& callback) = 0;
    // Forgets the id and the group's completion: whoever made the group is going away.
    virtual void remove_shader_program_group(int group_id) = 0;
    // Values that the program of this metafile and name starts from when it is next built.
    virtual void set_program_vars(const shader_program_t& program, const program_var_map_t& vars) = 0;

    // Sorts the first `count` uint2 elements (key, value) of the buffer behind `buffer`,
    // ascending by key, then value.
    virtual void sort(uint32_t count, ID3D11UnorderedAccessView* buffer) = 0;

    // Random resources, the same on every run; empty when they could not be made.
    virtual std::shared_ptr<structured_buffer_t> get_random_buffer() = 0;
    virtual std::shared_ptr<texture2d_t> get_random_texture() = 0;
    virtual std::shared_ptr<texture2d_t> get_hemisphere_texture() = 0;
    virtual std::shared_ptr<texture2d_t> get_direction_texture() = 0;

    // Draws the progress screen into the bound render target: `current` steps of `total` done.
    virtual void draw_loading_screen(int current, int total) = 0;
    virtual void reserved_20() = 0;
};

// Inputs blend_many binds at most (its pixel stage reads no more).
inline constexpr size_t max_blend_inputs = 16;

class shader_manager_impl_t final : public shader_manager_t {
public:
    // Loads the cache, builds the built-in stages, starts the random-resource worker and builds
    // the system programs. The first error is returned unchanged (the worker is joined first).
    static std::expected<shader_manager_t*, std::string> create();

    shader_manager_impl_t();
    ~shader_manager_impl_t() override;
    shader_manager_impl_t(const shader_manager_impl_t&) = delete;
    shader_manager_impl_t& operator=(const shader_manager_impl_t&) = delete;

    void update() override;
    void wait_for_recompiles() override;

    void copy(texture2d_t* source, render_target_t* target, float alpha) override;
    void copy_unit_alpha(texture2d_t* source, render_target_t* target) override;
    void copy_aspect(render_target_t* source, render_target_t* target, const float4* bar_color) override;
    void blend_many(std::vector<ID3D11ShaderResourceView*> inputs, render_target_t* target) override;
    void blend(ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b, render_target_t* target, int mode,
               const float2* params) override;
    void blend_targets(render_target_t* a, render_target_t* b, render_target_t* target, int mode,
                       const float2* params) override;

    int begin_shader_program_group(const shader_program_group_cfg_t& cfg) override;
    std::expected<std::shared_ptr<shader_program_t>, std::string> compile_shader_program(
        const compile_shader_program_cfg_t& cfg) override;
    std::expected<void, std::string> end_shader_program_group(bool run_callback,
                                                              const program_group_callback_t& callback) override;
    void remove_shader_program_group(int group_id) override;
    void set_program_vars(const shader_program_t& program, const program_var_map_t& vars) override;

    void sort(uint32_t count, ID3D11UnorderedAccessView* buffer) override;

    std::shared_ptr<structured_buffer_t> get_random_buffer() override;
    std::shared_ptr<texture2d_t> get_random_texture() override;
    std::shared_ptr<texture2d_t> get_hemisphere_texture() override;
    std::shared_ptr<texture2d_t> get_direction_texture() override;

    void draw_loading_screen(int current, int total) override;
    void reserved_20() override {}

    // The cache file, read through the file system. A missing file leaves the cache empty; a
    // file that is not a valid cache is ignored with a warning.
    void load_shader_cache();
    // The cache entry of the task's stage (key from the task, age from the stage's source).
    shader_cache_entry_ptr find_cache_entry(const shader_compile_task_t& task);

    // What a program request turns into once its metadata file is read.
    struct parsed_request_t {
        compile_shader_program_cfg_t request;
        shader_props_t props;
    };
    std::expected<parsed_request_t, std::string> parse_shader_meta(const path_utils::path_t& metafile,
                                                                   const std::string& name);
    std::expected<program_build_result_t, std::string> compile_program(const compile_shader_program_cfg_t& request);
    // One stage's build task, its cache entry looked up; queued by compile_program.
    std::unique_ptr<shader_compile_task_t> launch_stage_compile(const compile_shader_program_cfg_t& working, int kind,
                                                                const shader_stage_cfg_t& stage);
    std::expected<void, std::string> init_system_programs();

    std::expected<void, std::string> load_builtin_shaders();
    std::expected<void, std::string> create_system_buffers();

    // Read-only views for tests and tools.
    const shader_cache_list_t& get_cache() const { return cache; }
    const std::vector<std::shared_ptr<shader_program_t>>& get_programs() const { return programs; }
    std::shared_ptr<shader_program_group_t> find_group(int group_id) const;
    size_t group_count() const { return groups.size(); }
    bool has_open_group() const { return current_group != nullptr; }
    std::shared_ptr<shader_program_t> get_loading_program() const { return loading_program; }

private:
    class compile_launcher_task_t;
    class compile_complete_task_t;

    void copy_pass(texture2d_t* source, render_target_t* target, shader_base_t* pixel_stage, float alpha);
    // Binds the states every pass draws with.
    void set_pass_states(ID3D11DeviceContext* context, ID3D11BlendState* blend_state);
    void write_cb_main(const float4* blend, const int* input_count);
    shader_base_t* blend_pass_stage(blend_pass_t pass) const;
    void dispatch_sort_pass(shader_program_t& program, uint32_t count, uint64_t x, const int4_t<int>* job_params,
                            ID3D11UnorderedAccessView* buffer);
    std::expected<void, std::string> create_quad();
    void start_worker();
    void join_worker();

    std::mutex cache_mutex;
    shader_cache_list_t cache;
    std::unique_ptr<constant_buffer_t> cb_main;
    // The bytes of cb_main as last written: a pass replaces only its part.
    float4 cb_main_blend;
    int32_t cb_main_input_count = 0;

    std::shared_ptr<shader_base_t> vs_quad, vs_passthrough;
    std::shared_ptr<shader_base_t> ps_copy, ps_copy_no_alpha, ps_add, ps_mega_blend, ps_mask, ps_multiply, ps_screen,
        ps_lerp, ps_blend, ps_lighten, ps_darken, ps_difference, ps_negation;
    std::vector<std::shared_ptr<shader_base_t>> builtin_stages;

    std::vector<path_utils::path_t> metafiles;
    std::unique_ptr<index_buffer_t> quad_index_buffer;
    std::unique_ptr<vertex_buffer_t> quad_vertex_buffer;
    Microsoft::WRL::ComPtr<ID3D11InputLayout> quad_input_layout;
    std::vector<std::shared_ptr<shader_program_t>> pending_recompiles;  // nothing fills it

    std::shared_ptr<shader_program_group_t> current_group;
    std::vector<std::shared_ptr<shader_program_group_t>> groups;
    std::unordered_map<int, std::shared_ptr<shader_program_group_t>> groups_by_id;
    int next_group_id = 1;
    std::unordered_map<std::string, program_var_map_t> persisted_vars;

    std::shared_ptr<shader_program_t> sort_step_program, sort_program, sort_inner_program, loading_program;

    std::thread worker;
    std::shared_ptr<structured_buffer_t> random_buffer;
    std::shared_ptr<texture2d_t> random_texture, hemisphere_texture, direction_texture;

    std::vector<std::shared_ptr<shader_program_t>> programs;
};

extern shader_manager_t* g_shader_manager;
