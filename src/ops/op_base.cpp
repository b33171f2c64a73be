#include "ops/op_base.h"

#include "logger.h"
#include "ops/deserialize_context.h"
#include "serializer_aux.h"

#ifdef _WIN32
#include "graphics.h"
#endif

#include <fmt/format.h>

#include <algorithm>

op_gpu_event_hooks_t g_op_gpu_event_hooks;

namespace {

class gpu_event_t {
public:
    explicit gpu_event_t(const std::string& name) : begun_(!name.empty() && g_op_gpu_event_hooks.begin) {
        if (begun_) g_op_gpu_event_hooks.begin(name);
    }
    ~gpu_event_t() {
        if (begun_ && g_op_gpu_event_hooks.end) g_op_gpu_event_hooks.end();
    }
    gpu_event_t(const gpu_event_t&) = delete;
    gpu_event_t& operator=(const gpu_event_t&) = delete;

private:
    bool begun_;
};

template <typename T, typename U>
void erase_all(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<U>& item) {
    std::erase_if(list, [&item](const std::shared_ptr<T>& entry) { return entry == item; });
}

}  // namespace

op_base_t::op_base_t(int kind_, const std::string& name_)
    : kind(kind_), name(name_), label(fmt::format("{}##{:p}", name_, static_cast<const void*>(this))) {}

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
    // Program groups are opened through the shader manager, which is not part of this build yet:
    // there is no group to hand back.
    program_groups.clear();
}

// ---- loading ---------------------------------------------------------------------------------

std::expected<void, std::string> op_base_t::deserialize(deserialize_context_t& ctx, const serial::value_t& record) {
    const serial::value_t* name_value = record.find("name", serial::value_kind_t::string);
    if (name_value == &serial::null_value) return std::unexpected(std::string("Error finding name"));
    name = name_value->str;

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
    if (auto read = read_slots<op_slot_input_t>(ctx, record, "inputs", inputs); !read) return read;
    if (auto read = read_slots<op_slot_output_t>(ctx, record, "outputs", outputs); !read) return read;
    read_auto_serializer(record);
    return {};
}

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
        const std::string key = item->get_string("name", "");
        op_var_value_t value;
        if (key.empty() || !serial::load_var_value(*item, value)) continue;
        auto_serializer_values[key] = value;
    }
}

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
    const bool any_pruned = std::any_of(list.begin(), list.end(),
                                        [](const auto& slot) { return !slot->active && !slot->is_connected(); });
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

void op_base_t::begin_frame() {
    executed = false;
    prune_slots(inputs, &op_base_t::remove_input_slot);
    prune_slots(outputs, &op_base_t::remove_output_slot);
}

void op_base_t::execute(const op_frame_ctx_t& ctx) {
    gpu_event_t event(name);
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
        if (feeder && !feeder->executed && !feeder->uses_triggers()) feeder->execute(ctx);
    }
}

void op_base_t::copy_bound_vars() {
    for (const auto& binding : input_bindings) {
        const auto& arrived = binding.slot->var;
        if (arrived && arrived->changed && binding.var) binding.var->set_value(arrived->get_value());
    }
}

void op_base_t::fire_trigger_output(const op_frame_ctx_t& ctx) {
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

ID3D11ShaderResourceView* op_base_t::get_input_texture(const std::string& texture_name) const {
    for (const auto& input : inputs) {
        if (input->chan_type != op_chan_type_texture || input->name != texture_name || !input->is_connected()) continue;
        auto texture_input = std::dynamic_pointer_cast<op_slot_input_texture_t>(input);
        if (!texture_input || !texture_input->texture) return nullptr;
#ifdef _WIN32
        return texture_input->texture->srv_.Get();
#else
        return nullptr;  // the host build makes no textures
#endif
    }
    return nullptr;
}

path_utils::path_t op_base_t::get_asset_path(const std::string& file) const {
    return path_utils::path_t(fmt::format("/assets/ops/{}/{}", get_type_name(), file));
}

// ---- slots -----------------------------------------------------------------------------------

std::shared_ptr<op_slot_input_value_t> op_base_t::add_value_input_slot(const slot_desc_t& desc) {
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
        if (slot->dir == op_slot_dir_input) {
            remove_input_slot(std::static_pointer_cast<op_slot_input_t>(slot));
        } else {
            remove_output_slot(std::static_pointer_cast<op_slot_output_t>(slot));
        }
    }
}
