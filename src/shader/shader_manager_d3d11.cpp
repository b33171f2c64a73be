#include "shader/shader_manager.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "shader/shader_compile_task.h"
#include "shader/shader_manager_common.h"

#include <fmt/format.h>

shader_manager_t* g_shader_manager = nullptr;

namespace {

constexpr const char* shader_cache_folder = "/tmp/";
constexpr const char* shader_cache_file_name = "shadercache.bin";

// Programs loaded from a project hand their saved values to the manager, shaders tagged "random"
// read its random texture, and the graphics service copies render targets with its copy pass,
// through these; all go to whichever manager is current.
void install_shader_system_hooks() {
    g_program_vars_sink = [](const shader_program_t& program, const program_var_map_t& vars) {
        if (g_shader_manager) g_shader_manager->set_program_vars(program, vars);
    };
    g_shader_system_textures.random_view = []() -> ID3D11ShaderResourceView* {
        if (!g_shader_manager) return nullptr;
        const std::shared_ptr<texture2d_t> texture = g_shader_manager->get_random_texture();
        return texture ? texture->srv_.Get() : nullptr;
    };
    g_render_target_copy = [](const render_target_t& source, render_target_t* target) {
        if (!g_shader_manager) return false;
        g_shader_manager->copy(source.color.get(), target, 1.0f);
        return true;
    };
}

}  // namespace

std::expected<shader_manager_t*, std::string> shader_manager_impl_t::create() {
    // Owned here until it is handed out, so every early return destroys it, joining the worker.
    auto manager = std::make_unique<shader_manager_impl_t>();
    manager->load_shader_cache();
    if (auto built = manager->load_builtin_shaders(); !built) return std::unexpected(built.error());
    manager->start_worker();
    if (auto built = manager->init_system_programs(); !built) return std::unexpected(built.error());
    install_shader_system_hooks();
    return manager.release();
}

shader_manager_impl_t::shader_manager_impl_t() = default;

shader_manager_impl_t::~shader_manager_impl_t() {
    // The worker writes members of this object: it must be done before any of them goes.
    join_worker();
    cache.clear();
    cb_main.reset();
    vs_quad.reset();
    vs_passthrough.reset();
    for (auto* stage : {&ps_copy, &ps_copy_no_alpha, &ps_add, &ps_mega_blend, &ps_mask, &ps_multiply, &ps_screen,
                        &ps_lerp, &ps_blend, &ps_lighten, &ps_darken, &ps_difference, &ps_negation}) {
        stage->reset();
    }
    builtin_stages.clear();
    // The rest goes in reverse order of declaration, as members do.
}

void shader_manager_impl_t::update() {
    for (const auto& program : programs) program->changed = false;
}

void shader_manager_impl_t::wait_for_recompiles() {
    // Nothing queues recompiles in the player, so this returns at once; the loop is the contract
    // for a build that rebuilds programs when their files change.
    while (!pending_recompiles.empty()) update();
}

// ---- the shader cache ----

void shader_manager_impl_t::load_shader_cache() {
    cache.clear();
    const path_utils::path_t path(fmt::format("{}{}", shader_cache_folder, shader_cache_file_name));
    std::vector<uint8_t> bytes;
    if (!g_filesystem->read_file_into(path, bytes)) return;
    LOG_INF("Loading shader cache: {}", path.full_path);
    auto unpacked = unpack_shader_cache(bytes);
    if (!unpacked) {
        LOG_WRN("Ignoring the shader cache {}: {}", path.full_path, unpacked.error());
        return;
    }
    cache = std::move(*unpacked);
}

shader_cache_entry_ptr shader_manager_impl_t::find_cache_entry(const shader_compile_task_t& task) {
    const shader_base_t& stage = *task.stage;
    if (stage.file.full_path.empty() || stage.entry_point.empty()) return {};
    std::lock_guard lock(cache_mutex);
    return take_cache_entry(cache, task.make_cache_key(), g_filesystem->get_file_time_str(stage.file.full_path));
}

// ---- program groups (registry side; compiling is in shader_manager_programs.cpp) ----

std::shared_ptr<shader_program_group_t> shader_manager_impl_t::find_group(int group_id) const {
    auto found = groups_by_id.find(group_id);
    return found == groups_by_id.end() ? nullptr : found->second;
}

// ---- random resources ----

void shader_manager_impl_t::start_worker() {
    worker = std::thread([this] {
        if (auto created = create_system_buffers(); !created) {
            LOG_WRN("Error creating system buffers: {}", created.error());
        }
    });
}

void shader_manager_impl_t::join_worker() {
    if (!worker.joinable()) return;
    // The worker never asks for its own resources; should it ever, waiting for itself would
    // throw, so it gets what is there.
    if (worker.get_id() == std::this_thread::get_id()) return;
    worker.join();
}

namespace {

std::expected<std::shared_ptr<texture2d_t>, std::string> create_float4_texture(int width, int height,
                                                                               const std::vector<float4>& data) {
    texture_cfg_t cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    cfg.shader_resource_view = true;
    cfg.data = data.data();
    return g_graphics->create_texture(cfg);
}

}  // namespace

std::expected<void, std::string> shader_manager_impl_t::create_system_buffers() {
    random_t rng;
    {
        const std::vector<float4> values = make_random_values(rng, random_buffer_count);
        structured_buffer_cfg_t cfg;
        cfg.count = random_buffer_count;
        cfg.stride = sizeof(float4);
        cfg.view_flags = buffer_view_uav | buffer_view_srv;
        cfg.data = values.data();
        cfg.counter = true;
        auto buffer = g_graphics->create_structured_buffer(cfg);
        if (!buffer) return std::unexpected(buffer.error());
        random_buffer = std::move(*buffer);
        auto texture = create_float4_texture(random_texture_size, random_texture_size, values);
        if (!texture) return std::unexpected(texture.error());
        random_texture = std::move(*texture);
    }
    const int direction_count = direction_texture_width * direction_texture_height;
    auto hemisphere = create_float4_texture(direction_texture_width, direction_texture_height,
                                            make_hemisphere_directions(rng, direction_count));
    if (!hemisphere) return std::unexpected(hemisphere.error());
    hemisphere_texture = std::move(*hemisphere);
    auto directions = create_float4_texture(direction_texture_width, direction_texture_height,
                                            make_unit_directions(rng, direction_count));
    if (!directions) return std::unexpected(directions.error());
    direction_texture = std::move(*directions);
    return {};
}

std::shared_ptr<structured_buffer_t> shader_manager_impl_t::get_random_buffer() {
    join_worker();
    return random_buffer;
}

std::shared_ptr<texture2d_t> shader_manager_impl_t::get_random_texture() {
    join_worker();
    return random_texture;
}

std::shared_ptr<texture2d_t> shader_manager_impl_t::get_hemisphere_texture() {
    join_worker();
    return hemisphere_texture;
}

std::shared_ptr<texture2d_t> shader_manager_impl_t::get_direction_texture() {
    join_worker();
    return direction_texture;
}
