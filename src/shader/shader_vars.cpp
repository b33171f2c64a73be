/*
 * Binds op vars to the variables of a stage's constant buffers and packs their values into the
 * buffer bytes. bind_cbuffer_vars walks every non-raw entry and takes a var from the group map,
 * then from the program map, or else makes one from the entry's type, default and limits. It
 * records the var on the entry, fills the system-variable slots for "sys" entries and returns the
 * stage's own vars. set_cbuffer_var and set_cbuffer_raw_data let code drive an entry afterwards.
 * fill_cbuffer_block zeroes a block and writes each entry from its source at its offset, reading
 * the entry's var, so binding has to come first.
 */
#include "shader/shader_vars.h"

#include "core/logger.h"
#include "core/op_vars.h"
#include "core/utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

// Null until set; fill_cbuffer_block takes its reader as a parameter and, given null, leaves sync
// entries at zero.
sync_track_reader_t g_sync_track_reader = nullptr;

namespace {

// The zero value make_default_var_value gives for the type, or T{} when that value holds an
// alternative other than T.
template <typename T>
T zero_value_of(int type) {
    const op_var_value_t zero = make_default_var_value(type);
    const T* value = zero.get_if<T>();
    return value ? *value : T{};
}

// The entry's default when it holds the type's alternative; the zero value otherwise.
template <typename T>
T entry_default(const bound_cb_entry_t& entry) {
    const T* value = entry.default_value.get_if<T>();
    return value ? *value : zero_value_of<T>(entry.type);
}

// Empty when the stored limit holds another alternative than L, so a float limit on an int entry
// sets no bound at all.
template <typename L>
std::optional<L> limit_of(const op_var_value_t& value) {
    const L* limit = value.get_if<L>();
    return limit ? std::optional<L>(*limit) : std::nullopt;
}

// Int vars take int limits, float vars float limits (one number for every component). The value
// is clamped to a new range at once, so a rebuilt program keeps the value it had, within limits.
template <typename V, typename L>
void apply_limits(V& var, const bound_cb_entry_t& entry) {
    if (entry.has_range) {
        var.min = limit_of<L>(entry.min);
        var.max = limit_of<L>(entry.max);
        var.set(var.value);
    } else {
        // Clearing matters for a reused var: a range dropped from the shader must not leave the
        // old bounds in place.
        var.min.reset();
        var.max.reset();
    }
    if (entry.has_soft_range) {
        var.soft_min = limit_of<L>(entry.soft_min);
        var.soft_max = limit_of<L>(entry.soft_max);
    } else {
        var.soft_min.reset();
        var.soft_max.reset();
    }
}

template <typename V, typename T>
std::shared_ptr<op_var_base_t> make_plain_var(const bound_cb_entry_t& entry) {
    return std::make_shared<V>(entry.var_name, entry_default<T>(entry));
}

template <typename V, typename T, typename L>
std::shared_ptr<op_var_base_t> make_ranged_var(const bound_cb_entry_t& entry) {
    // Limits go on after construction, so the default also passes through apply_limits' set once
    // the bounds exist.
    auto var = std::make_shared<V>(entry.var_name, entry_default<T>(entry));
    apply_limits<V, L>(*var, entry);
    return var;
}

template <typename V, typename L>
void refresh_ranged_var(op_var_base_t& var, const bound_cb_entry_t& entry) {
    // A var that is not a V keeps its limits unchanged; refresh_stored_var still gives it the
    // entry's name.
    if (auto* typed = dynamic_cast<V*>(&var)) apply_limits<V, L>(*typed, entry);
}

// Copies `bytes` to `offset` of the block, cut to what the entry and the block hold.
void write_at(std::span<uint8_t> block, const bound_cb_entry_t& entry, const void* bytes, std::size_t count) {
    // Example: with a 64-byte block, offset 60, size 16 and 16 bytes given, min(16, 16, 4) = 4
    // bytes are copied; an offset below 0 or at 64 or beyond copies nothing, and a negative size
    // copies 0 bytes.
    if (entry.offset < 0 || static_cast<std::size_t>(entry.offset) >= block.size()) return;
    count = std::min({count, static_cast<std::size_t>(std::max(entry.size, 0)), block.size() - entry.offset});
    std::memcpy(block.data() + entry.offset, bytes, count);
}

// A var kept from an earlier build or shared by the group fits only when its type is the
// entry's: the upload writes the var's own value size.
bool var_fits_entry(const op_var_base_t& var, const bound_cb_entry_t& entry, const std::string& key) {
    if (var.type == entry.type) return true;
    LOG_WRN("Var for {} has type {}, the shader's variable is {}: making a new var", key, var_type_name(var.type),
            var_type_name(entry.type));
    return false;
}

bool var_type_supported(int type) {
    // Accepts the type numbers from bool to float4x4 except float3x3, for which
    // make_op_var_from_cb_entry makes no var.
    return type >= op_var_type_bool && type <= op_var_type_float4x4 && type != op_var_type_float3x3;
}

void refresh_stored_var(op_var_base_t& var, const bound_cb_entry_t& entry) {
    // Int and float vectors take one scalar limit for all components; bool, color and float4x4
    // have no limits and are only renamed below.
    switch (entry.type) {
        case op_var_type_int:
            refresh_ranged_var<op_var_int_t, int32_t>(var, entry);
            break;
        case op_var_type_int2:
            refresh_ranged_var<op_var_int2_t, int32_t>(var, entry);
            break;
        case op_var_type_int3:
            refresh_ranged_var<op_var_int3_t, int32_t>(var, entry);
            break;
        case op_var_type_int4:
            refresh_ranged_var<op_var_int4_t, int32_t>(var, entry);
            break;
        case op_var_type_float:
            refresh_ranged_var<op_var_float_t, float>(var, entry);
            break;
        case op_var_type_float2:
            refresh_ranged_var<op_var_float2_t, float>(var, entry);
            break;
        case op_var_type_float3:
            refresh_ranged_var<op_var_float3_t, float>(var, entry);
            break;
        case op_var_type_float4:
            refresh_ranged_var<op_var_float4_t, float>(var, entry);
            break;
        default:
            break;
    }
    // The name follows the entry's var_name, so a renamed shader variable relabels the kept var.
    var.name = entry.var_name;
}

// The var an entry gets: the group's, then the program's (refreshed), then a new one. Null for
// an entry of a type no var takes.
std::shared_ptr<op_var_base_t> find_or_make_var(bound_cb_entry_t& entry, const std::string& key,
                                                const std::string& display_name, const program_var_map_t& program_vars,
                                                const group_var_map_t& group_vars) {
    if (!var_type_supported(entry.type)) {
        LOG_WRN("Unsupported cb entry type for: {}", key);
        return nullptr;
    }
    // A group var that is present but of the wrong type does not fall back to the program's var:
    // the else-if skips it and a new var is made. A null group var does fall through to the
    // program map.
    if (auto group = group_vars.find(key); group != group_vars.end() && group->second) {
        if (var_fits_entry(*group->second, entry, key)) {
            // Marks the entry so the stage does not list the var as its own, while
            // fill_cbuffer_block still writes it.
            entry.shared = true;
            return group->second;
        }
    } else if (auto stored = program_vars.find(key); stored != program_vars.end() && stored->second.var) {
        if (var_fits_entry(*stored->second.var, entry, key)) {
            if (entry.is_sys) LOG_INF("Found serialized system var: {} in shader: {}", key, display_name);
            // A kept var keeps its own value, clamped to the entry's current range, rather than
            // taking the entry's default.
            refresh_stored_var(*stored->second.var, entry);
            return stored->second.var;
        }
    }
    return make_op_var_from_cb_entry(entry);
}

void bind_system_var(const bound_cb_entry_t& entry, const std::shared_ptr<op_var_base_t>& var,
                     system_var_slots_t& system_vars) {
    const int id = shader_system_var_id(entry.sys_name);
    if (id == sysvar_none) {
        LOG_WRN("Unknown system var name found: {}", entry.sys_name);
        return;
    }
    // On a mismatch the slot is left as it was, so an earlier var may stay in it; the caller still
    // binds the var to the entry.
    const op_var_type_t expected = shader_system_var_type(id);
    if (var->type != expected) {
        LOG_WRN("Incorrect type for system var: {}. Expected: {}, got: {}", entry.sys_name, var_type_name(expected),
                var_type_name(var->type));
        return;
    }
    system_vars[static_cast<std::size_t>(id)] = var;
}

// Only the first buffer with that name is searched; a later buffer with the same name is never
// reached, even when the first lacks the variable.
bound_cb_entry_t* find_entry(const cbuffer_list_t& cbuffers, const std::string& cbuffer, const std::string& variable) {
    for (const auto& buffer : cbuffers) {
        if (buffer && buffer->name == cbuffer) return buffer->find(variable);
    }
    return nullptr;
}

}  // namespace

bound_cb_entry_t* bound_cbuffer_t::find(const std::string& variable) const {
    for (const auto& entry : variables) {
        if (entry->name == variable) return entry.get();
    }
    return nullptr;
}

std::string make_cb_var_key(const std::string& cbuffer, const std::string& variable) {
    return fmt::format("{}:{}", cbuffer, variable);
}

// fill_cbuffer_block copies this many bytes of the var's written value and skips any size above
// its 64-byte scratch; color counts as 16 bytes, float3x3 as 36.
int op_var_value_size(int type) {
    switch (type) {
        case op_var_type_bool:
            return 1;
        case op_var_type_int:
        case op_var_type_float:
            return 4;
        case op_var_type_int2:
        case op_var_type_float2:
            return 8;
        case op_var_type_int3:
        case op_var_type_float3:
            return 12;
        case op_var_type_int4:
        case op_var_type_float4:
        case op_var_type_color:
            return 16;
        case op_var_type_float3x3:
            return 36;
        case op_var_type_float4x4:
            return 64;
        default:
            return 0;
    }
}

void fill_cbuffer_block(const bound_cbuffer_t& cbuffer, std::span<uint8_t> block, sync_track_reader_t sync) {
    // Clearing first leaves padding and entries without a source at zero, for example a sync entry
    // when no reader is given.
    std::fill(block.begin(), block.end(), uint8_t{0});
    for (const auto& entry : cbuffer.variables) {
        if (entry->is_sync) {
            // Sync tracks feed float entries only; a sync entry of any other type stays zero.
            if (entry->type == op_var_type_float && sync) {
                const float value = sync(entry->sync_name);
                write_at(block, *entry, &value, sizeof value);
            }
        } else if (entry->is_raw) {
            write_at(block, *entry, entry->raw.data(), entry->raw.size());
        } else if (entry->var && (entry->is_var || entry->is_sys || entry->external || entry->shared)) {
            // 16-byte alignment and 64 bytes hold the largest value, a float4x4.
            alignas(16) uint8_t value[64] = {};
            const int value_size = op_var_value_size(entry->var->type);
            if (value_size <= 0 || value_size > static_cast<int>(sizeof value)) continue;
            // write_value fills the scratch; only value_size bytes of it are taken, and write_at
            // cuts them again to the entry's size and the block.
            entry->var->write_value(value);
            write_at(block, *entry, value, static_cast<std::size_t>(value_size));
        }
    }
}

std::shared_ptr<op_var_base_t> make_op_var_from_cb_entry(const bound_cb_entry_t& entry) {
    // bool, color and float4x4 get no limits; the int and float kinds go through apply_limits with
    // int32_t or float limits.
    switch (entry.type) {
        case op_var_type_bool:
            return make_plain_var<op_var_bool_t, bool>(entry);
        case op_var_type_int:
            return make_ranged_var<op_var_int_t, int32_t, int32_t>(entry);
        case op_var_type_int2:
            return make_ranged_var<op_var_int2_t, int2_t<int>, int32_t>(entry);
        case op_var_type_int3:
            return make_ranged_var<op_var_int3_t, int3_t<int>, int32_t>(entry);
        case op_var_type_int4:
            return make_ranged_var<op_var_int4_t, int4_t<int>, int32_t>(entry);
        case op_var_type_float:
            return make_ranged_var<op_var_float_t, float, float>(entry);
        case op_var_type_float2:
            return make_ranged_var<op_var_float2_t, float2, float>(entry);
        case op_var_type_float3:
            return make_ranged_var<op_var_float3_t, float3, float>(entry);
        case op_var_type_float4:
            return make_ranged_var<op_var_float4_t, float4, float>(entry);
        case op_var_type_color:
            return make_plain_var<op_var_color_t, color>(entry);
        case op_var_type_float4x4:
            return make_plain_var<op_var_float4x4_t, float4x4>(entry);
        default:
            // float3x3 and unknown numbers land here; find_or_make_var has already turned them
            // away with a warning.
            return nullptr;
    }
}

void update_op_var_ranges(op_var_base_t& var, const bound_cb_entry_t& entry) {
    // Other types are left untouched, their names included.
    if (is_int_var_type(entry.type) || (entry.type >= op_var_type_float && entry.type <= op_var_type_float4)) {
        refresh_stored_var(var, entry);
    }
}

program_var_map_t bind_cbuffer_vars(const cbuffer_list_t& cbuffers, system_var_slots_t& system_vars,
                                    const std::string& display_name, const program_var_map_t& program_vars,
                                    const group_var_map_t& group_vars) {
    program_var_map_t stage_vars;
    for (const auto& cbuffer : cbuffers) {
        for (const auto& entry : cbuffer->variables) {
            // Raw entries get their bytes from set_cbuffer_raw_data and have no var.
            if (entry->is_raw) continue;
            // Example: variable g_blend in cbMain is looked up as "cbMain:g_blend" in both the
            // group and the program map.
            const std::string key = make_cb_var_key(cbuffer->name, entry->name);
            auto var = find_or_make_var(*entry, key, display_name, program_vars, group_vars);
            if (!var) continue;
            if (entry->is_sys) bind_system_var(*entry, var, system_vars);
            // System, external and hidden vars are kept out of view; visibility is set afresh on
            // each bind, so an entry that stops being hidden shows again.
            var->visible = !(entry->hidden || entry->external || entry->is_sys);
            // Group-shared vars belong to the group and external ones to the code that sets them,
            // so only the rest are returned as the stage's vars.
            if (!entry->external && !entry->is_sys && !entry->shared) stage_vars[key] = {var, entry};
            // fill_cbuffer_block reads this pointer, so a block filled before binding writes no op
            // var values.
            entry->var = var;
        }
    }
    return stage_vars;
}

bool set_cbuffer_var(const cbuffer_list_t& cbuffers, const std::string& cbuffer, const std::string& variable,
                     const op_var_value_t& value) {
    bound_cb_entry_t* entry = find_entry(cbuffers, cbuffer, variable);
    if (!entry || !entry->var) return false;
    // Set before the value; every later bind_cbuffer_vars then hides the var and leaves it out of
    // the stage's vars.
    entry->external = true;
    entry->var->set_value(value);
    return true;
}

bool set_cbuffer_raw_data(const cbuffer_list_t& cbuffers, const std::string& cbuffer, const std::string& variable,
                          const void* data, int size) {
    bound_cb_entry_t* entry = find_entry(cbuffers, cbuffer, variable);
    // A size of 0 with null data is accepted and empties raw, so the variable's bytes stay zero on
    // the next fill.
    if (!entry || !entry->is_raw || size < 0 || (size > 0 && !data)) return false;
    int kept = size;
    // Example: 100 bytes for a 64-byte variable keeps the first 64 and logs that the rest is
    // dropped.
    if (kept > entry->size) {
        LOG_WRN("{} bytes for {}:{}, which holds {}: the rest is dropped", size, cbuffer, variable, entry->size);
        kept = entry->size;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    entry->raw.assign(bytes, bytes + kept);
    return true;
}
