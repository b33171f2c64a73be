/*
 * Runs one compile task per requested stage on the shared task scheduler and assembles the
 * successful stages into a shader program. run_stage_tasks places a launcher task before every
 * stage and every stage before a completion, submits the launcher and waits on the completion.
 * build_program then collects each failed task's errors or sorts each successful stage by kind
 * into a build result. One failed stage makes the whole build return an error string instead of a
 * program.
 */
#pragma once

// Builds a program from fixture cache entries the way the shader manager will: one compile task
// per stage on the task scheduler, all started by one launcher task, the caller waiting for a
// completion that depends on every stage (and running queued tasks meanwhile).

#include "shader/shader_compile_task.h"
#include "shader/shader_program.h"
#include "shader_test_support.h"

#include <fmt/format.h>

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace shader_test {

// One stage to build: kind selects the stage type and profile, and kind, file and entry together
// form the fixture cache key.
struct stage_request_t {
    int kind;
    std::string file;
    std::string entry;
};

// Does no work; it only gives the stage tasks and the completion one task to depend on, so a
// single submission starts them all.
struct launcher_task_t : enki::ITaskSet {
    void ExecuteRange(enki::TaskSetPartition, uint32_t) override {}
};

// The tasks of one build, run on g_task_scheduler.
inline std::vector<std::unique_ptr<shader_compile_task_t>> run_stage_tasks(const std::vector<stage_request_t>& stages,
                                                                           const std::string& metafile) {
    launcher_task_t launcher;
    enki::ICompletable completion;
    std::vector<std::unique_ptr<shader_compile_task_t>> tasks;
    std::vector<std::unique_ptr<enki::Dependency>> dependencies;
    for (const auto& request : stages) {
        auto task = std::make_unique<shader_compile_task_t>();
        task->stage = make_shader_stage(request.kind, path_utils::path_t(request.file), request.entry);
        task->stage->metafile = path_utils::path_t(metafile);
        task->profile = default_shader_profile(request.kind);
        task->cache_entry = fixture_entry(request.kind, request.file, request.entry);
        // Each stage task depends on the launcher, so it is queued only after the launcher has
        // run.
        dependencies.push_back(std::make_unique<enki::Dependency>(&launcher, task.get()));
        tasks.push_back(std::move(task));
    }
    for (const auto& task : tasks) dependencies.push_back(std::make_unique<enki::Dependency>(task.get(), &completion));
    // The launcher also precedes the completion, so the wait ends even when no stages are
    // requested. The dependencies are kept in owned storage because they, the local launcher and
    // the completion must live until the wait returns.
    dependencies.push_back(std::make_unique<enki::Dependency>(&launcher, &completion));
    g_task_scheduler->AddTaskSetToPipe(&launcher);
    g_task_scheduler->WaitforTask(&completion);
    return tasks;
}

inline std::expected<std::shared_ptr<shader_program_t>, std::string> build_program(
    const std::vector<stage_request_t>& stages, const std::string& metafile = "", const std::string& name = "",
    const program_var_map_t& stored_vars = {}) {
    auto tasks = run_stage_tasks(stages, metafile);
    std::string errors;
    program_build_result_t result;
    for (const auto& task : tasks) {
        if (!task->succeeded) {
            // Errors of failed stages are joined one per line, and a failed task's stage is not
            // put into the result.
            errors += (errors.empty() ? "" : "\n") + task->errors;
            continue;
        }
        // Stage values 1, 2, 4 and 8 pick the vertex, geometry, pixel and compute slot; any other
        // value is dropped, and a later stage of the same kind replaces an earlier one.
        switch (task->stage->get_stage()) {
            case 1:
                result.vertex = std::static_pointer_cast<vertex_shader_t>(task->stage);
                break;
            case 2:
                result.geometry = std::static_pointer_cast<geometry_shader_t>(task->stage);
                break;
            case 4:
                result.pixel = std::static_pointer_cast<pixel_shader_t>(task->stage);
                break;
            case 8:
                result.compute = std::static_pointer_cast<compute_shader_t>(task->stage);
                break;
        }
    }
    if (!errors.empty()) return std::unexpected(fmt::format("Error compiling shader program: {}", errors));
    auto program = std::make_shared<shader_program_t>(path_utils::path_t(metafile), name);
    program->vars = stored_vars;
    program->set_shaders(std::move(result), {});
    return program;
}

}  // namespace shader_test
