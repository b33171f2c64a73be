// The operator's side of the shader manager's program groups: opening and ending them, compiling
// programs into them, and the completion that turns what the programs read into inputs. Windows
// build only: it needs the shader manager and the programs' stages.

#include "ops/op_base.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace {

void release_program_group(int group_id) {
    // At shutdown the manager may be gone before the last operators; its groups went with it.
    if (g_shader_manager) g_shader_manager->remove_shader_program_group(group_id);
}

std::string own_group_name(const compile_shader_program_cfg_t& cfg, const std::string& group_name,
                           const std::string& op_name) {
    if (!group_name.empty()) return group_name;
    if (!cfg.name.empty()) return cfg.name;
    if (!cfg.pixel.entry.empty()) return cfg.pixel.entry;
    return fmt::format("Shader group for: {}", op_name);
}

}  // namespace

int op_base_t::begin_shader_program_group(const shader_program_group_cfg_t& cfg) {
    g_op_program_group_release = &release_program_group;
    const int id = g_shader_manager->begin_shader_program_group(cfg);
    program_group_info_t& group = program_groups[id];
    group.name = cfg.name;
    group.compile_count = 0;
    current_group = id;
    return id;
}

std::expected<std::shared_ptr<shader_program_t>, std::string> op_base_t::compile_shader_program(
    const compile_shader_program_cfg_t& cfg, const std::string& group_name) {
    if (current_group != -1) return g_shader_manager->compile_shader_program(cfg);

    begin_shader_program_group({.name = own_group_name(cfg, group_name, name), .vars = {}});
    compile_shader_program_cfg_t request = cfg;
    request.on_compiled = {};
    auto program = g_shader_manager->compile_shader_program(request);
    if (!program) {
        // The manager drops the open group of a failed compile: nothing is open any more.
        current_group = -1;
        return program;
    }

    current_group = -1;
    auto ended =
        g_shader_manager->end_shader_program_group(true, group_completion(cfg.call_on_first_compile, cfg.on_compiled));
    if (!ended) return std::unexpected(ended.error());
    return program;
}

std::expected<void, std::string> op_base_t::end_shader_program_group(bool call_on_first_compile,
                                                                     const program_compiled_callback_t& callback) {
    current_group = -1;
    return g_shader_manager->end_shader_program_group(true, group_completion(call_on_first_compile, callback));
}

program_compiled_callback_t op_base_t::group_completion(bool call_on_first_compile,
                                                        program_compiled_callback_t callback) {
    return [target = std::weak_ptr<op_base_t*>(completion_target_), call_on_first_compile, callback](
               int id,
               const std::vector<std::shared_ptr<shader_program_t>>& programs) -> std::expected<void, std::string> {
        const auto op = target.lock();
        // The operator and its inputs are gone: nothing is left to update.
        if (!op) return {};
        return (*op)->on_program_group_compiled(id, programs, call_on_first_compile, callback);
    };
}

std::expected<void, std::string> op_base_t::on_program_group_compiled(
    int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs, bool call_on_first_compile,
    const program_compiled_callback_t& callback) {
    program_group_info_t& group = program_groups[group_id];

    std::vector<bound_resource_t> resources;
    for (const auto& program : programs) {
        if (!program) continue;
        std::vector<bound_resource_t> textures = program->get_bound_resources();
        resources.insert(resources.end(), textures.begin(), textures.end());
    }
    bind_program_textures(group, resources);

    // Programs of a group share their vars: each var is bound once.
    std::vector<program_var_t> program_vars;
    std::unordered_set<const op_var_base_t*> seen;
    for (const auto& program : programs) {
        if (!program) continue;
        for (const auto& program_var : program->get_vars()) {
            if (program_var.var && seen.insert(program_var.var.get()).second) program_vars.push_back(program_var);
        }
    }
    bind_program_vars(group, program_vars);

    if (callback && (group.compile_count > 0 || call_on_first_compile)) {
        // The operator's own reaction to a (re)build; its failure does not undo the completion.
        (void)callback(group_id, programs);
    }
    ++group.compile_count;
    return {};
}
