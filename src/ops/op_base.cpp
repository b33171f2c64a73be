/*
 * Implements the shared behaviour of every operator: loading its name, vars and slots through a
 * deserialize context, running it each frame, and keeping its slots, vars and program groups
 * consistent with one another. Loading comes first; post_init then adds the trigger slots, which
 * the graph reader runs after linking. Each frame, begin_frame clears the executed flags and
 * prunes slots that are inactive and unlinked. execute then pulls unexecuted feeders that no
 * trigger drives and copies changed values arriving on bound inputs into their vars. Program group
 * binding turns a program's textures and vars into input slots. A recompile keeps the slots still
 * wanted and marks the rest inactive for the next prune. Removing a slot removes the vars bound to
 * it, and removing a var removes its slots.
 */
#include "ops/op_base.h"

#include "core/gpu_event.h"
#include "core/logger.h"
#include "core/serializer_aux.h"
#include "core/utils.h"
#include "ops/deserialize_context.h"
#include "shader/shader_program_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

// Hooks installed by other code; while either is null, program groups are only cleared without
// release, and texture_view gives no view.
op_program_group_release_t g_op_program_group_release = nullptr;
texture_view_reader_t g_texture_view_reader = nullptr;

namespace {

// Erases every entry that holds the same object as item; U may be a derived slot type, since
// shared_ptr equality compares the stored pointers.
template <typename T, typename U>
void erase_all(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<U>& item) {
    std::erase_if(list, [&item](const std::shared_ptr<T>& entry) { return entry == item; });
}

// Null when the slot holds no texture or no reader hook is installed.
ID3D11ShaderResourceView* texture_view(const op_slot_input_texture_t& slot) {
    return slot.texture && g_texture_view_reader ? g_texture_view_reader(*slot.texture) : nullptr;
}

}  // namespace

// The label adds the object's address after "##", so two operators of one name still get distinct
// labels.
op_base_t::op_base_t(int kind_, const std::string& name_)
    : kind(kind_), name(name_), label(fmt::format("{}##{:p}", name_, static_cast<const void*>(this))) {}

// Program groups are released first because the manager's completions refer to this operator; vars
// are cleared last, after every slot that could carry their values is unlinked.
op_base_t::~op_base_t() {
    remove_program_groups();
    auto_serializers.clear();
    auto_serializer_values.clear();
    script_names.clear();
    // No slot elsewhere may keep a link into this operator's slots.
    for (const auto& slot : inputs) slot->disconnect_all();
    for (const auto& slot : outputs) slot->disconnect_all();
    vars.clear();
}

void op_base_t::remove_program_groups() {
    // The manager keeps each group's completion, which refers to this operator.
    if (g_op_program_group_release) {
        for (const auto& [id, group] : program_groups) g_op_program_group_release(id);
    }
    program_groups.clear();
}

// ---- loading ---------------------------------------------------------------------------------

std::expected<void, std::string> op_base_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    // A missing name, or one that is not a string, comes back as the shared null_value, which is
    // recognised by its address.
    const serial::value_t* name_value = record.find("name", serial::value_kind_t::string);
    if (name_value == &serial::null_value) return std::unexpected(std::string("Error finding name"));
    name = name_value->str;

    // Each var is defined or resolved by the context, then filled from its own record; a record
    // with id 0 gives an empty pointer and is skipped with a warning, and any error ends the load.
    for (const serial::value_t* item : record.get_list("vars")) {
        auto var = ctx.read_var(*item);
        if (!var) return std::unexpected(var.error());
        if (!*var) {
            LOG_WRN("Operator {} lists a var without an id; skipped", name);
            continue;
        }
        if (auto read = (*var)->deserialize(ctx, *item); !read) return read;
        vars.push_back(*var);
    }
    // Inputs are read before outputs; on the first error the slots already read stay in their
    // lists.
    if (auto read = read_slots<op_slot_input_t>(ctx, record, "inputs", inputs); !read) return read;
    if (auto read = read_slots<op_slot_output_t>(ctx, record, "outputs", outputs); !read) return read;
    read_auto_serializer(record);
    return {};
}

// S is the class the list's direction requires, op_slot_input_t or op_slot_output_t; a slot
// defined as one direction and listed under the other fails the cast.
template <typename S, typename List>
std::expected<void, std::string> op_base_t::read_slots(deserialize_context_t& ctx, const serial::value_t& record,
                                                       const char* key, List& list) {
    for (const serial::value_t* item : record.get_list(key)) {
        auto slot = ctx.read_slot(*item);
        if (!slot) return std::unexpected(slot.error());
        if (!*slot) {
            LOG_WRN("Operator {} lists a slot without an id or of an unknown channel type; skipped", name);
            continue;
        }
        // An input listed as an output (or the other way round) would be used as the wrong class.
        auto typed = std::dynamic_pointer_cast<S>(*slot);
        if (!typed) return std::unexpected(fmt::format("Slot direction mismatch for slot: {}", (*slot)->name));
        if (auto read = typed->deserialize(ctx, *item); !read) return read;
        list.push_back(std::move(typed));
    }
    return {};
}

void op_base_t::read_auto_serializer(const serial::value_t& record) {
    for (const serial::value_t* item : record.get_list("auto-serializer")) {
        // Entries without a name, or whose value cannot be loaded, are skipped without a warning;
        // for a name given twice, the later value wins.
        const std::string key = item->get_string("name", "");
        op_var_value_t value;
        if (key.empty() || !serial::load_var_value(*item, value)) continue;
        auto_serializer_values[key] = value;
    }
}

// Operators that do not use triggers get neither trigger slot; the others get only the slots their
// has_trigger_* queries ask for.
std::expected<void, std::string> op_base_t::post_init() {
    if (!uses_triggers()) return {};
    if (has_trigger_input()) {
        trigger_input = add_input_slot<op_slot_input_trigger_t>(slot_desc_t("Trigger In", 0, true, true));
    }
    if (has_trigger_output()) {
        trigger_output = add_output_slot<op_slot_output_trigger_t>(slot_desc_t("Trigger Out", 0, true, false));
    }
    return {};
}

// ---- per frame -------------------------------------------------------------------------------

template <typename List, typename Remove>
void op_base_t::prune_slots(List& list, Remove remove) {
    // Fast path: when nothing is to be pruned, only the changed flags are cleared.
    const bool any_pruned =
        std::any_of(list.begin(), list.end(), [](const auto& slot) { return !slot->active && !slot->is_connected(); });
    if (!any_pruned) {
        for (const auto& slot : list) slot->changed = false;
        return;
    }
    // Removing one slot can remove others through the vars bound to it: a slot that an earlier
    // removal took out of the list is not put back.
    const List old = list;
    for (const auto& slot : old) {
        if (std::find(list.begin(), list.end(), slot) == list.end()) continue;
        if (!slot->active && !slot->is_connected()) {
            (this->*remove)(slot);
        } else {
            slot->changed = false;
        }
    }
}

// Resetting executed here is what lets pull run each feeder at most once per frame.
void op_base_t::begin_frame() {
    executed = false;
    prune_slots(inputs, &op_base_t::remove_input_slot);
    prune_slots(outputs, &op_base_t::remove_output_slot);
}

// executed is set before pull, so a value cycle that leads back to this operator finds it executed
// and stops instead of recursing.
void op_base_t::execute(const op_frame_ctx_t& ctx) {
    gpu_event_scope_t event(name);
    executed = true;
    frame_ctx = ctx;
    pull(ctx);
    copy_bound_vars();
}

void op_base_t::pull(const op_frame_ctx_t& ctx) {
    // By index: a pulled operator never touches this operator's inputs, but a vector that grew
    // under a range-for would be read after it was freed.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto output = inputs[i]->link.lock();
        if (!output) continue;
        op_base_t* feeder = output->owner;
        // Feeders driven by triggers run only when fired, never by being pulled; an output without
        // an owner is skipped.
        if (feeder && !feeder->executed && !feeder->uses_triggers()) feeder->execute(ctx);
    }
}

void op_base_t::copy_bound_vars() {
    for (const auto& binding : input_bindings) {
        const auto& arrived = binding.slot->var;
        // Only values flagged changed are copied, so a var keeps any value set on it until new
        // input arrives.
        if (arrived && arrived->changed && binding.var) binding.var->set_value(arrived->get_value());
    }
}

void op_base_t::fire_trigger_output(const op_frame_ctx_t& ctx) {
    // The shared_ptr is copied, so the slot stays alive while the linked operators run, even if
    // one of them removes it from this operator.
    if (const auto output = trigger_output) execute_linked_owners(*output, ctx);
}

void op_base_t::execute_linked_owners(const op_slot_output_t& output, const op_frame_ctx_t& ctx) {
    // By index: the links are not expected to change while the operators run, but a vector that
    // grew under a range-for would be read after it was freed.
    for (std::size_t i = 0; i < output.links.size(); ++i) {
        auto input = output.links[i].lock();
        if (input && input->owner) input->owner->execute_triggered(ctx);
    }
}

// executing_ stops a trigger cycle: with A firing B and B firing A, the second call to A returns
// at once. cycle_reported_ is never cleared here, so each operator warns only once.
void op_base_t::execute_triggered(const op_frame_ctx_t& ctx) {
    if (executing_) {
        if (!cycle_reported_) {
            cycle_reported_ = true;
            LOG_WRN("Trigger cycle through operator {}: not executed again while it runs", name);
        }
        return;
    }
    executing_ = true;
    execute(ctx);
    executing_ = false;
}

// ---- queries ---------------------------------------------------------------------------------

std::vector<std::shared_ptr<op_slot_input_t>> op_base_t::get_compatible_inputs(
    const std::shared_ptr<op_slot_output_t>& output) const {
    // Connected inputs are skipped, because an input holds one link. When both subtypes are set,
    // they must be equal. Trigger, texture and mesh inputs accept any output of their channel
    // type. Streams need equal channel counts. For other channel types, exactly one subtype must
    // be 0: an input of subtype 0 with a float output matches, but two subtypes of 0 do not.
    std::vector<std::shared_ptr<op_slot_input_t>> result;
    for (const auto& input : inputs) {
        if (input->is_connected() || input->chan_type != output->chan_type) continue;
        bool match = false;
        if (input->chan_subtype != 0 && output->chan_subtype != 0) {
            match = input->chan_subtype == output->chan_subtype;
        } else if (input->chan_type == op_chan_type_trigger || input->chan_type == op_chan_type_texture ||
                   input->chan_type == op_chan_type_mesh) {
            match = true;
        } else if (input->chan_type == op_chan_type_stream) {
            auto in_stream = std::dynamic_pointer_cast<op_slot_input_stream_t>(input);
            auto out_stream = std::dynamic_pointer_cast<op_slot_output_stream_t>(output);
            match = in_stream && out_stream && in_stream->num_channels == out_stream->num_channels;
        } else {
            match = (input->chan_subtype == 0) != (output->chan_subtype == 0);
        }
        if (match) result.push_back(input);
    }
    return result;
}

// Takes the first connected texture input of that name; it is null when there is none, or when
// that slot yields no view.
ID3D11ShaderResourceView* op_base_t::get_input_texture(const std::string& texture_name) const {
    for (const auto& input : inputs) {
        if (input->chan_type != op_chan_type_texture || input->name != texture_name || !input->is_connected()) continue;
        auto texture_input = std::dynamic_pointer_cast<op_slot_input_texture_t>(input);
        return texture_input ? texture_view(*texture_input) : nullptr;
    }
    return nullptr;
}

// For example, type name "blur" and file "a.png" give "/assets/ops/blur/a.png".
path_utils::path_t op_base_t::get_asset_path(const std::string& file) const {
    return path_utils::path_t(fmt::format("/assets/ops/{}/{}", get_type_name(), file));
}

// ---- slots -----------------------------------------------------------------------------------

std::shared_ptr<op_slot_input_value_t> op_base_t::add_value_input_slot(const slot_desc_t& desc) {
    // A slot of the same name and subtype is reused and rebound to the new var, which keeps its
    // links across rebinding; with create false, a missing slot gives null.
    if (auto found = find_slot<op_slot_input_value_t>(inputs, desc.name, desc.subtype)) {
        found->var = desc.var;
        return found;
    }
    if (!desc.create) return nullptr;
    auto slot = std::make_shared<op_slot_input_value_t>(desc.name, desc.subtype, this, desc.var);
    slot->allow_multiple_connections = desc.allow_multiple_connections;
    inputs.push_back(slot);
    return slot;
}

std::shared_ptr<op_slot_output_value_t> op_base_t::add_value_output_slot(const slot_desc_t& desc) {
    return add_slot<op_slot_output_value_t>(outputs, desc);
}

// Order: unlink, take the slot off the list, remove every var bound to it (program inputs and
// group vars), then drop it from each program group's texture lists.
void op_base_t::remove_input_slot(const std::shared_ptr<op_slot_input_t>& slot) {
    if (auto output = slot->link.lock()) slot->do_disconnect(output);
    erase_all(inputs, slot);

    std::vector<std::shared_ptr<op_var_base_t>> bound;
    for (const auto& binding : input_bindings) {
        if (binding.slot == slot) bound.push_back(binding.var);
    }
    for (const auto& [group, bindings] : group_var_bindings) {
        for (const auto& binding : bindings) {
            if (binding.slot == slot) bound.push_back(binding.var);
        }
    }
    // remove_var erases its bindings before it calls back here for this same slot, so the second
    // call finds no bound vars and the recursion ends.
    for (const auto& var : bound) remove_var(var);

    for (auto& [id, group] : program_groups) {
        erase_all(group.texture_slots, slot);
        std::erase_if(group.textures, [&slot](const slot_resource_con_t& con) { return con.slot == slot.get(); });
    }
}

void op_base_t::remove_output_slot(const std::shared_ptr<op_slot_output_t>& slot) {
    for (const auto& input : slot->get_connections()) slot->do_disconnect(input);
    erase_all(outputs, slot);
    std::erase_if(output_bindings, [&slot](const output_slot_var_con_t& binding) { return binding.slot == slot; });
}

void op_base_t::remove_var(const std::shared_ptr<op_var_base_t>& var) {
    erase_all(vars, var);

    // Each record is erased before the slots it names are removed, which ends the recursion.
    std::vector<std::shared_ptr<op_slot_base_t>> gathered;
    std::erase_if(input_bindings, [&](const input_slot_var_con_t& binding) {
        if (binding.var != var) return false;
        gathered.push_back(binding.slot);
        return true;
    });
    std::erase_if(output_bindings, [&](const output_slot_var_con_t& binding) {
        if (binding.var != var) return false;
        gathered.push_back(binding.slot);
        return true;
    });
    for (auto& [group, bindings] : group_var_bindings) {
        std::erase_if(bindings, [&](const input_slot_var_con_t& binding) {
            if (binding.var != var) return false;
            gathered.push_back(binding.slot);
            return true;
        });
    }

    for (const auto& slot : gathered) {
        // dir decides the static cast, so a slot's dir must match the class it was made as.
        if (slot->dir == op_slot_dir_input) {
            remove_input_slot(std::static_pointer_cast<op_slot_input_t>(slot));
        } else {
            remove_output_slot(std::static_pointer_cast<op_slot_output_t>(slot));
        }
    }
}

// ---- program groups ----------------------------------------------------------------------------

void op_base_t::bind_program_textures(program_group_info_t& group, const std::vector<bound_resource_t>& resources) {
    // Programs of one group that read the same texture share its input.
    std::vector<const bound_resource_t*> wanted;
    std::unordered_set<std::string> seen;
    for (const auto& resource : resources) {
        if (resource.internal) continue;
        if (seen.insert(resource.display_name).second) wanted.push_back(&resource);
    }

    std::unordered_set<std::string> kept;
    // Slots of textures no program reads any more go inactive rather than being removed, so a
    // connected one keeps its link.
    for (const auto& slot : group.texture_slots) {
        if (seen.contains(slot->name)) {
            kept.insert(slot->name);
        } else {
            slot->active = false;  // pruned at the next begin_frame unless connected
        }
    }

    for (const bound_resource_t* resource : wanted) {
        // A texture still read keeps its slot: its record takes the new binding, and the slot
        // becomes active again.
        if (kept.contains(resource->display_name)) {
            auto con =
                std::find_if(group.textures.begin(), group.textures.end(), [&](const slot_resource_con_t& entry) {
                    return entry.slot && entry.slot->name == resource->display_name;
                });
            if (con != group.textures.end()) {
                con->resource = *resource;
                con->slot->active = true;
            }
            continue;
        }
        auto slot = add_input_slot<op_slot_input_texture_t>(slot_desc_t(resource->display_name, 0, true, true));
        group.texture_slots.push_back(slot);
        group.textures.push_back({slot.get(), *resource});
    }

    // Sorted by bind point for get_group_texture_bindings; the stable sort keeps list order among
    // equal bind points.
    std::stable_sort(group.textures.begin(), group.textures.end(),
                     [](const slot_resource_con_t& a, const slot_resource_con_t& b) {
                         return a.resource.binding.bind_point < b.resource.binding.bind_point;
                     });
}

void op_base_t::bind_program_vars(program_group_info_t& group, const std::vector<program_var_t>& program_vars) {
    group.vars = program_vars;
    const auto is_internal = [](const program_var_t& program_var) {
        return program_var.entry && program_var.entry->internal;
    };

    // Bindings are keyed by the group's name, not its id, so a group reopened under the same name
    // counts as a recompile.
    auto existing = group_var_bindings.find(group.name);
    if (existing == group_var_bindings.end()) {
        std::vector<input_slot_var_con_t> bindings;
        for (const auto& program_var : program_vars) {
            if (!program_var.var || is_internal(program_var)) continue;
            if (auto slot = create_input_slot_for_var(program_var)) bindings.push_back({slot, program_var.var});
        }
        group_var_bindings[group.name] = std::move(bindings);
        return;
    }

    // A recompile: the inputs of vars that are still there stay, with their links.
    auto& bindings = existing->second;
    std::unordered_set<const op_slot_input_value_t*> kept;
    for (const auto& program_var : program_vars) {
        if (!program_var.var) continue;
        // Matched by name and type: a var whose type changes, say from float to float3, gets a new
        // slot, and the old slot goes inactive.
        auto found = std::find_if(bindings.begin(), bindings.end(), [&](const input_slot_var_con_t& binding) {
            return binding.var && binding.var->name == program_var.var->name &&
                   binding.var->type == program_var.var->type;
        });
        if (found != bindings.end()) {
            found->var = program_var.var;
            found->slot->name = program_var.var->name;
            found->slot->active = true;
            kept.insert(found->slot.get());
        } else if (!is_internal(program_var)) {
            if (auto slot = create_input_slot_for_var(program_var)) {
                bindings.push_back({slot, program_var.var});
                kept.insert(slot.get());
            }
        }
    }
    for (const auto& binding : bindings) {
        if (!kept.contains(binding.slot.get())) binding.slot->active = false;
    }
}

std::shared_ptr<op_slot_input_value_t> op_base_t::create_input_slot_for_var(const program_var_t& program_var) {
    const auto& var = program_var.var;
    if (!var) return nullptr;
    const int type = static_cast<int>(var->type);
    // Only types from bool to color get a slot; the others are logged at debug level and left
    // unbound.
    if (type < op_var_type_bool || type > op_var_type_color) {
        LOG_DBG("Failed to create slot for unsupported var type: {}, {}", var->name, var_type_name(type));
        return nullptr;
    }
    auto slot = add_value_input_slot(slot_desc_t(var->name, type, true, true, var));
    if (slot) input_bindings.push_back({slot, var});
    return slot;
}

std::vector<ID3D11ShaderResourceView*> op_base_t::collect_group_textures(int group_id, unsigned int* start_slot) const {
    // The array starts at slot 0 however high the lowest bind point is, so callers that bind it
    // from slot 0 and callers that bind it from the start slot both put each view in its slot.
    if (start_slot) *start_slot = 0;
    return pack_bindings_by_slot({get_group_texture_bindings(group_id)});
}

std::vector<std::pair<int, ID3D11ShaderResourceView*>> op_base_t::get_group_texture_bindings(int group_id) const {
    std::vector<std::pair<int, ID3D11ShaderResourceView*>> bindings;
    if (auto group = program_groups.find(group_id); group != program_groups.end()) {
        for (const auto& con : group->second.textures) {
            // Unconnected slots add nothing, and a connected slot may still add a null view when
            // no texture or reader hook is present.
            if (con.slot && con.slot->is_connected()) {
                bindings.emplace_back(con.resource.binding.bind_point, texture_view(*con.slot));
            }
        }
    }
    return bindings;
}
