// The shader manager's program groups and program builds: reading program metadata files,
// building each stage of a program on the task scheduler, and the system programs.

#include "core/logger.h"
#include "core/serializer_toml.h"
#include "shader/shader_compile_task.h"
#include "shader/shader_manager.h"
#include "shader/shader_manager_common.h"

#include <fmt/format.h>

#include <chrono>
#include <deque>

namespace {

// The vertex stage given to pixel-only and fullscreen programs; parse_shader_meta puts it in the
// vertex slot.
constexpr const char* fullscreen_vertex_file = "/assets/shaders/default.hlsl";
constexpr const char* fullscreen_vertex_entry = "VsQuad";
// Metadata files of the system programs: the three sort programs share the first and are told
// apart by name, and the loading program uses the second.
constexpr const char* sort_metafile = "/assets/shaders/sortlib.toml";
constexpr const char* loading_metafile = "/assets/ops/op_shader/loading.toml";

// Calling outside an open group is a caller's fault; it fails instead of touching nothing.
constexpr const char* no_open_group_error = "No open shader program group";

// Ties a stage kind to its member of the program config and to the keys that name its entry point
// and file in a program table. Parsing and building can then loop over one list.
struct stage_slot_t {
    int kind;
    shader_stage_cfg_t compile_shader_program_cfg_t::*stage;
    const char* entry_key;
    const char* file_key;
};

// Stage order everywhere: vertex, geometry, pixel, compute.
constexpr stage_slot_t stage_slots[] = {
    {shader_stage_vertex, &compile_shader_program_cfg_t::vertex, "vertexshader", "vertexshader_filename"},
    {shader_stage_geometry, &compile_shader_program_cfg_t::geometry, "geometryshader", "geometryshader_filename"},
    {shader_stage_pixel, &compile_shader_program_cfg_t::pixel, "pixelshader", "pixelshader_filename"},
    {shader_stage_compute, &compile_shader_program_cfg_t::compute, "computeshader", "computeshader_filename"},
};

// A stage counts as present only when it has a file. From metadata, a stage without an entry keeps
// an empty file and is skipped.
bool stage_present(const shader_stage_cfg_t& stage) {
    return !stage.file.full_path.empty();
}

// Whole milliseconds, truncated: 1.9 ms reports as 1.
int64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The "props" tables: each member by its kind; a later table overrides an earlier one.
void read_program_props(const serial::value_t& root, shader_props_t& props) {
    // Entries of the list that are not tables are skipped; each key goes to the map for its
    // value's kind.
    for (const serial::value_t* table : root.get_list("props")) {
        if (table->kind != serial::value_kind_t::object) continue;
        for (const auto& [key, value] : table->children) {
            switch (value->kind) {
                case serial::value_kind_t::boolean:
                    // Booleans are read from the integer slot, so any non-zero value is true.
                    props.bools[key] = value->scalar.i != 0;
                    break;
                case serial::value_kind_t::integer:
                    props.ints[key] = value->scalar.i;
                    break;
                case serial::value_kind_t::floating:
                    props.floats[key] = value->scalar.f;
                    break;
                case serial::value_kind_t::string:
                    props.strings[key] = value->str;
                    break;
                default:
                    LOG_WRN("Unsupported property type: {} for key: {}", static_cast<int>(value->kind), key);
                    break;
            }
        }
    }
}

// The program's table of the "shaders" list: matched by "displayname", else "name".
std::expected<const serial::value_t*, std::string> find_program_table(const serial::value_t& root,
                                                                      const path_utils::path_t& metafile,
                                                                      const std::string& name) {
    // Tables are searched in file order, and the first whose name matches is returned.
    for (const serial::value_t* table : root.get_list("shaders")) {
        std::optional<std::string> candidate = table->get_optional_string("displayname");
        if (!candidate) candidate = table->get_optional_string("name");
        // A table with neither key ends the whole search with an error, even when a later table
        // would have matched.
        if (!candidate)
            return std::unexpected(fmt::format("No displayname or name tag was found loading: {}", metafile));
        if (*candidate == name) return table;
    }
    return std::unexpected(fmt::format("Unable to find shader: {} in file: {}", name, metafile));
}

}  // namespace

// ---- metadata ----

std::expected<shader_manager_impl_t::parsed_request_t, std::string> shader_manager_impl_t::parse_shader_meta(
    const path_utils::path_t& metafile, const std::string& name) {
    LOG_DBG("Parsing shader meta: {}", metafile);
    auto document = serial::load_file(metafile.full_path);
    if (!document) return std::unexpected(document.error());
    const serial::value_t& root = **document;
    // A missing table fails the parse before any field is filled.
    auto table = find_program_table(root, metafile, name);
    if (!table) return std::unexpected(table.error());

    parsed_request_t parsed;
    // Props come from the whole file, not from the matched table, so every program of one file
    // gets the same props.
    read_program_props(root, parsed.props);
    compile_shader_program_cfg_t& request = parsed.request;
    request.metafile = metafile;
    request.name = name;
    // A stage that gives an entry but no file defaults to the metadata file with its extension
    // changed: /shaders/blur.toml gives /shaders/blur.hlsl.
    path_utils::path_t default_file = metafile;
    default_file.set_ext("hlsl");
    for (const stage_slot_t& slot : stage_slots) {
        shader_stage_cfg_t& stage = request.*slot.stage;
        // An empty entry means the stage is absent: its file stays empty and compile_program skips
        // it.
        stage.entry = (*table)->get_string(slot.entry_key, "");
        if (!stage.entry.empty())
            stage.file = path_utils::path_t((*table)->get_string(slot.file_key, default_file.full_path));
    }
    const bool fullscreen = get_shader_prop_bool(parsed.props.bools, "fullscreen");
    // A pixel stage with no vertex entry, or any pixel program flagged fullscreen, gets the shared
    // quad vertex shader, replacing any vertex stage the table named. Compute-only programs have
    // an empty pixel entry and are left alone.
    if (!request.pixel.entry.empty() && (fullscreen || request.vertex.entry.empty())) {
        request.vertex.file = path_utils::path_t(fullscreen_vertex_file);
        request.vertex.entry = fullscreen_vertex_entry;
    }
    // Defines without a key are dropped; a missing value becomes an empty string.
    for (const serial::value_t* define : (*table)->get_list("defines")) {
        std::string key = define->get_string("key", "");
        if (!key.empty()) request.defines.push_back({std::move(key), define->get_string("value", "")});
    }
    return parsed;
}

// ---- building one program ----

class shader_manager_impl_t::compile_launcher_task_t : public enki::ITaskSet {
public:
    // Queueing it releases every stage task of the program at once.
    void ExecuteRange(enki::TaskSetPartition, uint32_t) override {}
};

// Does no work itself: compile_program waits on it, and it completes once everything it depends on
// has completed.
class shader_manager_impl_t::compile_complete_task_t : public enki::ICompletable {};

namespace {

// The files a stage was built from: the cache's list, else what the build itself knows.
void add_stage_source_files(const shader_compile_task_t& task, std::set<std::string>& files) {
    // A cache entry that lists sources is taken as the full list. Otherwise the list is built from
    // the metadata file if there is one, the stage's own file and the files the build reported as
    // included.
    if (task.cache_entry && !task.cache_entry->source_files.empty()) {
        files.insert(task.cache_entry->source_files.begin(), task.cache_entry->source_files.end());
        return;
    }
    const shader_base_t& stage = *task.stage;
    if (!stage.metafile.full_path.empty()) files.insert(stage.metafile.full_path);
    files.insert(stage.file.full_path);
    files.insert(task.included_files.begin(), task.included_files.end());
}

// Stores each stage under its kind; a kind outside the four is dropped.
void store_stage(program_build_result_t& result, const std::shared_ptr<shader_base_t>& stage) {
    switch (stage->get_stage()) {
        case shader_stage_vertex:
            result.vertex = std::static_pointer_cast<vertex_shader_t>(stage);
            break;
        case shader_stage_geometry:
            result.geometry = std::static_pointer_cast<geometry_shader_t>(stage);
            break;
        case shader_stage_pixel:
            result.pixel = std::static_pointer_cast<pixel_shader_t>(stage);
            break;
        case shader_stage_compute:
            result.compute = std::static_pointer_cast<compute_shader_t>(stage);
            break;
        default:
            break;
    }
}

}  // namespace

// Only prepares the task; it runs once compile_program queues the launcher it depends on.
std::unique_ptr<shader_compile_task_t> shader_manager_impl_t::launch_stage_compile(
    const compile_shader_program_cfg_t& working, int kind, const shader_stage_cfg_t& stage) {
    auto task = std::make_unique<shader_compile_task_t>();
    task->stage = make_shader_stage(kind, stage.file, stage.entry);
    // An empty profile falls back to the default for the stage kind.
    task->profile = stage.profile.empty() ? default_shader_profile(kind) : stage.profile;
    task->defines = working.defines;
    // Every stage reads its constant-buffer and resource metadata from the program's file.
    task->stage->metafile = working.metafile;
    // The lookup reads the filled-in task, so it has to come after the profile, defines and
    // metafile are set.
    task->cache_entry = find_cache_entry(*task);
    return task;
}

std::expected<program_build_result_t, std::string> shader_manager_impl_t::compile_program(
    const compile_shader_program_cfg_t& request) {
    const auto start = std::chrono::steady_clock::now();
    compile_shader_program_cfg_t working;
    shader_props_t props;
    // With a metafile, the request's stage settings are ignored and the file's table supplies
    // them. Without one, the request is used as given and the props stay empty.
    if (!request.metafile.full_path.empty()) {
        auto parsed = parse_shader_meta(request.metafile, request.name);
        if (!parsed) return std::unexpected(parsed.error());
        working = std::move(parsed->request);
        props = std::move(parsed->props);
    } else {
        working = request;
    }
    // The caller's defines, never the metadata file's, and merged: their order is part of every
    // stage's cache key.
    working.defines = merge_shader_defines(request.defines);

    // Both live in this stack frame; the wait below keeps them alive until every task has
    // finished.
    compile_launcher_task_t launcher;
    compile_complete_task_t completion;
    std::vector<std::unique_ptr<shader_compile_task_t>> tasks;
    std::deque<enki::Dependency> dependencies;  // never moved: the scheduler keeps their addresses
    // Each present stage becomes a task released by the launcher; an absent stage adds neither a
    // task nor a dependency.
    for (const stage_slot_t& slot : stage_slots) {
        const shader_stage_cfg_t& stage = working.*slot.stage;
        if (!stage_present(stage)) continue;
        tasks.push_back(launch_stage_compile(working, slot.kind, stage));
        dependencies.emplace_back(&launcher, tasks.back().get());
    }
    for (const auto& task : tasks) dependencies.emplace_back(task.get(), &completion);
    // Ties the completion to the launcher too, so it has a dependency even when no stage is
    // present and the task list is empty.
    dependencies.emplace_back(&launcher, &completion);
    // Queueing the launcher releases the stages together; this thread then blocks until the
    // completion, and so every stage, is done.
    g_task_scheduler->AddTaskSetToPipe(&launcher);
    g_task_scheduler->WaitforTask(&completion);

    // Every failed stage is reported, joined by newlines: if both the vertex and pixel stages
    // fail, both texts appear, vertex first.
    std::string errors;
    for (const auto& task : tasks) {
        if (task->succeeded) continue;
        if (!errors.empty()) errors += "\n";
        errors += task->errors;
    }
    // The elapsed time is logged for failed builds too.
    LOG_INF("Elapsed compile time: {}ms", milliseconds_since(start));
    if (!errors.empty()) return std::unexpected(fmt::format("Error compiling shader program: {}", errors));

    // Props, stages and source files reach the result only when every stage succeeded.
    program_build_result_t result;
    result.props = std::move(props);
    for (const auto& task : tasks) {
        store_stage(result, task->stage);
        add_stage_source_files(*task, result.source_files);
    }
    return result;
}

// ---- groups ----

int shader_manager_impl_t::begin_shader_program_group(const shader_program_group_cfg_t& cfg) {
    // Ids only grow. Beginning a group replaces any group still open, and that group is never
    // registered.
    const int id = next_group_id++;
    current_group = std::make_shared<shader_program_group_t>();
    current_group->id = id;
    current_group->vars = cfg.vars;
    return id;
}

std::expected<std::shared_ptr<shader_program_t>, std::string> shader_manager_impl_t::compile_shader_program(
    const compile_shader_program_cfg_t& cfg) {
    if (!current_group) return std::unexpected(no_open_group_error);
    // The metafile is recorded before the build, so it stays in the list even when the build
    // fails.
    if (!cfg.metafile.full_path.empty()) metafiles.push_back(cfg.metafile);
    auto built = compile_program(cfg);
    // A failed build discards the open group; later compile and end calls fail until a new group
    // begins.
    if (!built) {
        current_group.reset();
        return std::unexpected(built.error());
    }
    auto program = std::make_shared<shader_program_t>(cfg.metafile, cfg.name);
    programs.push_back(program);
    program->group_id = current_group->id;
    // Values stored for this program before its first build become its variables' start values.
    const std::string key = make_program_key(*program);
    if (auto persisted = persisted_vars.find(key); persisted != persisted_vars.end()) {
        program->vars = persisted->second;
    } else {
        // On a first build with this key, the program's current vars are stored, so a later build
        // with the same key starts from them.
        persisted_vars.emplace(key, program->vars);
    }
    // Copied before the result is moved into the program.
    std::set<std::string> source_files = built->source_files;
    program->set_shaders(std::move(*built), current_group->vars);
    current_group->entries.push_back({cfg, program});
    current_group->source_files.insert(source_files.begin(), source_files.end());
    return program;
}

std::expected<void, std::string> shader_manager_impl_t::end_shader_program_group(
    bool run_callback, const program_group_callback_t& callback) {
    if (!current_group) return std::unexpected(no_open_group_error);
    // Moving the group out leaves no group open, so a second end call fails.
    std::shared_ptr<shader_program_group_t> group = std::move(current_group);
    group->callback = callback;
    // The group is registered before its callback runs, so if the callback fails, the group stays
    // in place and only the error is returned.
    groups.push_back(group);
    groups_by_id[group->id] = group;
    // The callback runs only when it is asked for and set, and it gets the programs in build
    // order.
    if (run_callback && callback) {
        std::vector<std::shared_ptr<shader_program_t>> group_programs;
        group_programs.reserve(group->entries.size());
        for (const program_group_entry_t& entry : group->entries) group_programs.push_back(entry.program);
        if (auto called = callback(group->id, group_programs); !called) return std::unexpected(called.error());
    }
    return {};
}

void shader_manager_impl_t::remove_shader_program_group(int group_id) {
    auto found = groups_by_id.find(group_id);
    if (found == groups_by_id.end()) return;
    // Whoever made the group removes it as it goes away; its completion refers to it. The group
    // itself stays, like every program the manager built.
    found->second->callback = {};
    groups_by_id.erase(found);
}

void shader_manager_impl_t::set_program_vars(const shader_program_t& program, const program_var_map_t& vars) {
    // Takes effect at the next build with this program's key; the live program's vars are not
    // changed here.
    persisted_vars[make_program_key(program)] = vars;
}

// ---- the system programs ----

std::expected<void, std::string> shader_manager_impl_t::init_system_programs() {
    // Each sort program uses the same metadata file under a different name, with its own switch
    // define set to 1 and the member that receives the built program.
    struct sort_program_t {
        const char* name;
        const char* switch_define;
        std::shared_ptr<shader_program_t> shader_manager_impl_t::*member;
    };
    const sort_program_t sort_programs[] = {
        {"sort-step", "SORT_STEP_SHADER", &shader_manager_impl_t::sort_step_program},
        {"sort-inner", "SORT_INNER_SHADER", &shader_manager_impl_t::sort_inner_program},
        {"sort", "SORT_SHADER", &shader_manager_impl_t::sort_program},
    };
    // The group id is not kept; system groups have no callback and nothing runs when they end.
    begin_shader_program_group({.name = "sorter", .vars = {}});
    for (const sort_program_t& sort : sort_programs) {
        compile_shader_program_cfg_t request;
        request.metafile = path_utils::path_t(sort_metafile);
        request.name = sort.name;
        // All three sort programs get the same block size define.
        request.defines = {{"SORT_SIZE", std::to_string(gpu_sort_block_size)}, {sort.switch_define, "1"}};
        auto program = compile_shader_program(request);
        // On failure the group has already been discarded, so returning early skips the end call.
        if (!program) return std::unexpected(program.error());
        this->*sort.member = std::move(*program);
    }
    if (auto ended = end_shader_program_group(false, {}); !ended) return ended;

    begin_shader_program_group({.name = "loading", .vars = {}});
    compile_shader_program_cfg_t request;
    request.metafile = path_utils::path_t(loading_metafile);
    request.name = "loading";
    auto program = compile_shader_program(request);
    if (!program) return std::unexpected(program.error());
    loading_program = std::move(*program);
    return end_shader_program_group(false, {});
}
