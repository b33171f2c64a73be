#pragma once

// Shader stages: one compiled shader of one pipeline stage, made from an entry of the shader
// cache (the player carries no compiler), with everything the reflection and the metadata told
// about it (shader_stage_data_t). A compile task creates and fills a stage on a worker; programs
// then bind and drive it on the main thread.

#include "shader/shader_cache_key.h"
#include "shader/shader_stage_data.h"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <expected>
#include <memory>
#include <span>
#include <string>

class shader_base_t : public shader_stage_data_t {
public:
    shader_base_t(const path_utils::path_t& file, const std::string& entry_point);
    virtual ~shader_base_t() = default;

    shader_base_t(const shader_base_t&) = delete;
    shader_base_t& operator=(const shader_base_t&) = delete;

    // Makes the Direct3D shader from the entry's bytecode; `name` is used in the error texts.
    // Device calls only: runs on worker threads. Fails for a missing entry.
    virtual std::expected<void, std::string> create(const serial::ShaderCacheEntryT* entry,
                                                    const std::string& name) = 0;
    // Updates the srvN / srvN_rcp size variables of this stage; the stages then bind the views.
    virtual void set_resources(int start, std::span<ID3D11ShaderResourceView* const> views);
    virtual void set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) = 0;
    virtual int get_stage() const = 0;
    // Sets this stage's shader (and a vertex stage's input layout) on the context.
    virtual void bind_shader(ID3D11DeviceContext* context) = 0;

    // The stage's own samplers at its lowest sampler slot; nothing when it declares none.
    void bind_own_samplers();
    // Uploads and binds every constant buffer of the stage.
    void upload_cbuffers();

    program_var_map_t bind_vars(const program_var_map_t& program_vars, const group_var_map_t& group_vars);
    bool set_var(const std::string& cbuffer, const std::string& variable, const op_var_value_t& value);
    bool set_cbuffer_data(const std::string& cbuffer, const std::string& variable, const void* data, int size);

protected:
    // The views and samplers a binding call may pass, clamped to the stage's slots.
    static std::span<ID3D11ShaderResourceView* const> views_in_slots(int start,
                                                                     std::span<ID3D11ShaderResourceView* const> views);
    static std::span<ID3D11SamplerState* const> samplers_in_slots(int start,
                                                                  std::span<ID3D11SamplerState* const> samplers);
};

class vertex_shader_t final : public shader_base_t {
public:
    using shader_base_t::shader_base_t;
    std::expected<void, std::string> create(const serial::ShaderCacheEntryT* entry, const std::string& name) override;
    void set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) override;
    void set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) override;
    int get_stage() const override { return shader_stage_vertex; }
    void bind_shader(ID3D11DeviceContext* context) override;

    // Null for a shader without input elements: it makes its own vertices and needs no layout.
    Microsoft::WRL::ComPtr<ID3D11InputLayout> input_layout;
    Microsoft::WRL::ComPtr<ID3D11VertexShader> shader;
};

class geometry_shader_t final : public shader_base_t {
public:
    using shader_base_t::shader_base_t;
    std::expected<void, std::string> create(const serial::ShaderCacheEntryT* entry, const std::string& name) override;
    void set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) override;
    void set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) override;
    int get_stage() const override { return shader_stage_geometry; }
    void bind_shader(ID3D11DeviceContext* context) override;

    Microsoft::WRL::ComPtr<ID3D11GeometryShader> shader;
};

class pixel_shader_t final : public shader_base_t {
public:
    using shader_base_t::shader_base_t;
    std::expected<void, std::string> create(const serial::ShaderCacheEntryT* entry, const std::string& name) override;
    void set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) override;
    void set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) override;
    int get_stage() const override { return shader_stage_pixel; }
    void bind_shader(ID3D11DeviceContext* context) override;

    Microsoft::WRL::ComPtr<ID3D11PixelShader> shader;
};

class compute_shader_t final : public shader_base_t {
public:
    using shader_base_t::shader_base_t;
    std::expected<void, std::string> create(const serial::ShaderCacheEntryT* entry, const std::string& name) override;
    void set_resources(int start, std::span<ID3D11ShaderResourceView* const> views) override;
    void set_samplers(int start, std::span<ID3D11SamplerState* const> samplers) override;
    int get_stage() const override { return shader_stage_compute; }
    void bind_shader(ID3D11DeviceContext* context) override;

    Microsoft::WRL::ComPtr<ID3D11ComputeShader> shader;
    thread_group_size_t thread_group_size;
};

// A new stage of kind 1, 2, 4 or 8; empty for any other kind.
std::shared_ptr<shader_base_t> make_shader_stage(int kind, const path_utils::path_t& file,
                                                 const std::string& entry_point);
