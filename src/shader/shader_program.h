#pragma once

// Shader programs: up to four stages built together, the op vars that drive their constant
// buffers and the properties of the program's metadata. Every draw and dispatch of the system
// goes through a program, which binds everything (uploading every constant buffer), draws or
// dispatches, and unbinds its shaders. Main thread only.

#include "core/path_utils.h"
#include "core/seams.h"
#include "shader/shader.h"
#include "shader/shader_program_cfg.h"
#include "shader/shader_program_rules.h"
#include "shader/shader_vars.h"

#include <d3d11_1.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct op_frame_ctx_t;
class op_var_reader_t;
struct render_target_t;
namespace serial {
struct value_t;
}

struct shader_props_t {
    std::unordered_map<std::string, bool> bools;
    std::unordered_map<std::string, int> ints;
    std::unordered_map<std::string, float> floats;
    std::unordered_map<std::string, std::string> strings;
};

// What the stage builds of one program produce. Moving leaves the source empty.
struct program_build_result_t {
    shader_props_t props;
    std::shared_ptr<vertex_shader_t> vertex;
    std::shared_ptr<geometry_shader_t> geometry;
    std::shared_ptr<pixel_shader_t> pixel;
    std::shared_ptr<compute_shader_t> compute;
    std::set<std::string> source_files;

    program_build_result_t() = default;
    program_build_result_t(program_build_result_t&& other) noexcept;
    program_build_result_t& operator=(program_build_result_t&& other) noexcept;
};

struct draw_desc_t {
    std::span<render_target_t* const> render_targets;  // empty: the bound targets and viewports stay
    ID3D11DepthStencilView* depth_stencil_view = nullptr;
    std::span<ID3D11ShaderResourceView* const> ps_resources;
    std::span<ID3D11SamplerState* const> samplers;           // empty: the pixel stage's own samplers
    ID3D11RasterizerState* rasterizer_state = nullptr;       // null: predefined rasterizer 1
    ID3D11BlendState* blend_state = nullptr;                 // null: predefined blend 1
    ID3D11DepthStencilState* depth_stencil_state = nullptr;  // null: predefined depth-stencil 3
    uint32_t stencil_ref = 0;
};

// Every field goes to Direct3D as it is; a null state is Direct3D's default state.
struct draw_indexed_desc_t {
    ID3D11RasterizerState* rasterizer_state = nullptr;
    ID3D11BlendState* blend_state = nullptr;
    const float* blend_factor = nullptr;
    uint32_t sample_mask = 0xffffffff;
    ID3D11DepthStencilState* depth_stencil_state = nullptr;
    uint32_t stencil_ref = 0;
    int ps_resource_start = 0;
    std::span<ID3D11ShaderResourceView* const> ps_resources;
    std::span<ID3D11SamplerState* const> samplers;
    int uav_start = 0;
    std::span<ID3D11UnorderedAccessView* const> uavs;
    int vertex_buffer_start = 0;
    std::span<ID3D11Buffer* const> vertex_buffers;
    const uint32_t* strides = nullptr;  // one per vertex buffer
    const uint32_t* offsets = nullptr;
    ID3D11Buffer* index_buffer = nullptr;
    uint32_t index_format = DXGI_FORMAT_R32_UINT;
    uint32_t index_offset = 0;
    ID3D11InputLayout* input_layout = nullptr;
    uint32_t topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    uint32_t index_count = 0;
    uint32_t start_index = 0;
    int base_vertex = 0;
};

struct dispatch_desc_t {
    uint32_t x = 0;  // elements (threads) per axis; the group counts are derived from them
    uint32_t y = 1;
    uint32_t z = 1;
    int uav_start = 0;
    std::span<ID3D11UnorderedAccessView* const> uavs;
    int srv_start = 0;
    std::span<ID3D11ShaderResourceView* const> srvs;
    std::span<ID3D11SamplerState* const> samplers;  // empty: predefined sampler 7 at slot 0
    bool unbind_after = false;
};

class shader_program_t {
public:
    shader_program_t(const path_utils::path_t& metafile, const std::string& name);

    void set_shaders(program_build_result_t result, const group_var_map_t& group_vars);
    std::expected<void, std::string> bind_vars(const group_var_map_t& group_vars);
    std::vector<shader_base_t*> get_shaders() const { return stages; }
    std::vector<program_var_t> get_vars() const;
    std::vector<bound_resource_t> get_bound_resources() const;
    std::vector<std::pair<int, ID3D11ShaderResourceView*>> get_system_resources() const;

    bool set_constant(const std::string& cbuffer, const std::string& variable, const op_var_value_t& value);
    bool set_cbuffer_data(const std::string& cbuffer, const std::string& variable, const void* data, int size);
    void set_system_var(int id, const op_var_value_t& value);
    void update_system_vars(const op_frame_ctx_t& ctx);

    void set_render_targets(std::span<render_target_t* const> targets, ID3D11DepthStencilView* depth_stencil_view);
    void set_cs_uavs(int start, std::span<ID3D11UnorderedAccessView* const> views);
    void set_ps_resources(std::span<ID3D11ShaderResourceView* const> views);
    void set_cs_resources(int start, std::span<ID3D11ShaderResourceView* const> views);
    void clear_ps_resources();
    void clear_cs_resources();
    void set_ps_samplers(std::span<const int> predefined);
    void bind_cs_samplers();
    void bind();
    void unbind();

    void draw_fullscreen(const draw_desc_t& desc);
    void draw_indexed(const draw_indexed_desc_t& desc);
    void dispatch(const dispatch_desc_t& desc);

    // Reads a persisted program record ("name", "metafile", "shader-vars") and hands its vars to
    // the shader manager through g_program_vars_sink.
    std::expected<void, std::string> load_vars(op_var_reader_t& ctx, const serial::value_t& table);

    std::string name;
    path_utils::path_t metafile;
    program_var_map_t vars;
    std::shared_ptr<vertex_shader_t> vertex;
    std::shared_ptr<geometry_shader_t> geometry;
    std::shared_ptr<pixel_shader_t> pixel;
    std::shared_ptr<compute_shader_t> compute;
    shader_props_t props;
    int group_id = -1;
    int ps_srv_start = -1;
    int ps_srv_count = -1;
    int cs_srv_start = -1;
    int cs_srv_count = -1;
    bool changed = false;
    std::vector<shader_base_t*> stages;

private:
    std::string event_name() const;
    bool any_stage_has_system_var(int id) const;
};

std::string make_program_key(const shader_program_t& program);

bool get_shader_prop_bool(const std::unordered_map<std::string, bool>& props, const std::string& key);
