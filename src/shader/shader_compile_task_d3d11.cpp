/*
 * Builds one stage of a shader program from its shader-cache entry on a task-scheduler thread.
 * ExecuteRange runs execute, which stores build's outcome in succeeded and logs whatever warnings
 * and errors were collected. build hands the entry to the stage, creates the Direct3D object, runs
 * the reflection pass with graphics_stage_gpu_factory, and then applies the metadata file if the
 * stage names one. Open serves include files from include_dirs and keeps each file's bytes in
 * include_cache.
 */
#include "shader/shader_compile_task.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "graphics/graphics.h"
#include "shader_cache_generated.h"

#include <fmt/format.h>

// Constant buffers made for a stage are always dynamic. Sampler names are resolved by
// parse_sampler_name alone, without touching the device.
stage_gpu_factory_t graphics_stage_gpu_factory() {
    stage_gpu_factory_t gpu;
    gpu.create_constant_buffer = [](int size) -> std::expected<std::shared_ptr<constant_buffer_t>, std::string> {
        constant_buffer_cfg_t cfg;
        cfg.size = size;
        cfg.dynamic = true;
        auto buffer = g_graphics->create_constant_buffer(cfg);
        if (!buffer) return std::unexpected(buffer.error());
        return std::shared_ptr<constant_buffer_t>(std::move(*buffer));
    };
    gpu.sampler_for_name = [](const std::string& name) { return parse_sampler_name(name); };
    return gpu;
}

// A set size of 1 with a minimum range of 1 keeps the task as a single partition, so execute runs
// exactly once per scheduled run.
shader_compile_task_t::shader_compile_task_t() : enki::ITaskSet(1) {
    m_MinRange = 1;
}

void shader_compile_task_t::ExecuteRange(enki::TaskSetPartition, uint32_t) {
    execute();
}

void shader_compile_task_t::execute() {
    succeeded = build();
    const std::string file = stage ? stage->file.full_path : std::string();
    const std::string entry = stage ? stage->entry_point : std::string();
    if (!warnings.empty()) LOG_INF("Warnings compiling shader: {}:{}\n{}", file, entry, warnings);
    if (!errors.empty()) LOG_INF("Errors compiling shader: {}:{}\n{}", file, entry, errors);
}

bool shader_compile_task_t::build() {
    if (!stage) {
        errors = "No shader stage to build";
        return false;
    }
    // The stage holds its own reference to the entry, so the entry stays alive after the task is
    // gone.
    stage->cache_entry = cache_entry;
    const std::string name = stage->get_build_name();
    // create returns an error for a null entry, so past this check cache_entry is set and may be
    // dereferenced.
    if (auto created = stage->create(cache_entry.get(), name); !created) {
        errors = created.error();
        return false;
    }
    {
        cached_reflection_t reflection(cache_entry->reflection);
        (void)apply_reflection(reflection);
    }
    // An empty metafile skips metadata. A metadata error fails the whole build even though the
    // shader and reflection are already in place.
    if (!stage->metafile.empty()) {
        if (auto applied = load_metadata(); !applied) {
            errors = fmt::format("Error applying metadata for: {}, err: {}", stage->file.full_path, applied.error());
            return false;
        }
    }
    return true;
}

bool shader_compile_task_t::apply_reflection(reflection_interface_t& reflection) {
    thread_group_size_t* group_size = nullptr;
    // Only a compute stage gets a thread-group size to fill; every other stage passes null.
    if (auto* compute = dynamic_cast<compute_shader_t*>(stage.get())) group_size = &compute->thread_group_size;
    return ::apply_reflection(reflection, *stage, stage->get_stage(), group_size, graphics_stage_gpu_factory());
}

std::expected<void, std::string> shader_compile_task_t::load_metadata() {
    return load_shader_metadata(stage->metafile, stage->cbuffers, stage->resources);
}

std::string shader_compile_task_t::make_cache_key() const {
    if (!stage) return {};
    return make_shader_cache_key(stage->get_stage(), stage->file.full_path, stage->entry_point, defines);
}

HRESULT STDMETHODCALLTYPE shader_compile_task_t::Open(D3D_INCLUDE_TYPE, const char* file_name, const void*,
                                                      const void** data, UINT* bytes) {
    // A null name is treated as empty and appended to each include directory in order. The first
    // directory that has the file wins.
    const std::string name = file_name ? file_name : "";
    for (const std::string& directory : include_dirs) {
        const std::string path = path_utils::append(directory.c_str(), name);
        if (!g_filesystem || !g_filesystem->exists_str(path)) continue;
        // Every found path is recorded, including those later served from include_cache.
        included_files.insert(path);
        auto cached = include_cache.find(path);
        if (cached == include_cache.end()) {
            LOG_DBG("Found shader include: {} at: {}", name, path);
            std::vector<uint8_t> content;
            if (!g_filesystem->read_file_into(path_utils::path_t(path), content)) {
                LOG_INF("Error loading include file: {}", name);
                return S_OK;
            }
            cached = include_cache.emplace(path, std::move(content)).first;
        }
        // The pointer goes into the cached vector. The map's nodes do not move, so it stays valid
        // for as long as the task keeps include_cache, and Close has nothing to free.
        if (data) *data = cached->second.data();
        if (bytes) *bytes = static_cast<UINT>(cached->second.size());
        return S_OK;
    }
    LOG_DBG("Unable to find include file: {}", name);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE shader_compile_task_t::Close(const void*) {
    return S_OK;
}
