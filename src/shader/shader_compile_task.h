#pragma once

// Builds one shader stage of a program on a task-scheduler thread: creates the Direct3D shader
// from the stage's shader-cache entry, fills the stage from the entry's reflection and applies
// the program's metadata file. The player carries no compiler: nothing here compiles HLSL. The
// include handler is a compiler's hook and has no caller in the player.

#include "shader/shader.h"
#include "shader/shader_cache_key.h"
#include "task_scheduler.h"

#include <d3dcommon.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class shader_compile_task_t : public enki::ITaskSet, public ID3DInclude {
public:
    shader_compile_task_t();

    void ExecuteRange(enki::TaskSetPartition range, uint32_t thread_num) override;

    // Runs build and logs its warnings and errors.
    void execute();
    bool build();
    // False when the pass stopped early; build goes on regardless.
    bool apply_reflection(reflection_interface_t& reflection);
    std::expected<void, std::string> load_metadata();
    std::string make_cache_key() const;

    HRESULT STDMETHODCALLTYPE Open(D3D_INCLUDE_TYPE type, const char* file_name, const void* parent_data,
                                   const void** data, UINT* bytes) override;
    HRESULT STDMETHODCALLTYPE Close(const void* data) override;

    bool succeeded = true;
    std::string errors;
    std::string warnings;
    std::shared_ptr<serial::ShaderCacheEntryT> cache_entry;
    std::vector<shader_define_t> defines;
    std::string profile;
    std::shared_ptr<shader_base_t> stage;
    std::vector<std::string> include_dirs;
    std::unordered_set<std::string> included_files;
    std::unordered_map<std::string, std::vector<uint8_t>> include_cache;
};

// What the reflection pass of a task asks of the graphics service: dynamic constant buffers and
// the predefined sampler states, both safe on worker threads.
stage_gpu_factory_t graphics_stage_gpu_factory();
