/*
 * Applies the TOML of a program metadata file to one stage's reflected constant buffers and
 * resources. load_shader_metadata reads the text; apply_shader_metadata_text parses it, passes the
 * "cbuffers" list to apply_cbuffer_metadata and the whole root to apply_resource_metadata. Each
 * buffer element is matched to a reflected variable by "name" and goes through apply_variable.
 * That step first checks the source rules (sys, sync or var), then, for op vars only, applies the
 * type override, default and ranges in that order. Anything in the file that the stage lacks is
 * passed over without error.
 */
#include "shader/shader_metadata.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "core/serializer_toml.h"
#include "core/utils.h"

#include <limits>
#include <type_traits>

namespace {

// Absent markers: each bound defaults to the opposite extreme, so a bound in the file that equals
// that extreme also reads as absent.
constexpr int int_min_absent = std::numeric_limits<int>::max();
constexpr int int_max_absent = std::numeric_limits<int>::min();
constexpr float float_min_absent = 3.4028235e38f;
constexpr float float_max_absent = -3.4028235e38f;

// Relies on float through float4 being consecutive values of the type enum.
bool is_float_type(int type) {
    return type >= op_var_type_float && type <= op_var_type_float4;
}

// A missing "default" gives zeros, or opaque black for a colour; types not listed keep the entry's
// current default.
op_var_value_t read_default(const serial::value_t& table, const bound_cb_entry_t& entry) {
    switch (entry.type) {
        case op_var_type_bool:
            return op_var_value_t(table.get_bool("default", false));
        case op_var_type_int:
            return op_var_value_t(table.get_int("default", 0));
        case op_var_type_int2:
            return op_var_value_t(table.get_int2("default", {}));
        case op_var_type_int3:
            return op_var_value_t(table.get_int3("default", {}));
        case op_var_type_int4:
            return op_var_value_t(table.try_get_int4("default").value_or(int4_t<int>()));
        case op_var_type_float:
            return op_var_value_t(table.get_float("default", 0.0f));
        case op_var_type_float2:
            return op_var_value_t(table.get_float2("default", {}));
        case op_var_type_float3:
            return op_var_value_t(table.get_float3("default", {}));
        case op_var_type_float4:
            return op_var_value_t(table.get_float4("default", {}));
        case op_var_type_color:
            return op_var_value_t(table.try_get_color("default").value_or(color(0.0f, 0.0f, 0.0f, 1.0f)));
        default:
            return entry.default_value;
    }
}

// "min"/"max" (or "soft-min"/"soft-max") count only when both differ from their absent values.
template <typename L>
void read_bounds(const serial::value_t& table, const char* min_key, const char* max_key, L absent_min, L absent_max,
                 op_var_value_t& min, op_var_value_t& max, bool& has) {
    L lo, hi;
    if constexpr (std::is_same_v<L, int>) {
        lo = table.get_int(min_key, absent_min);
        hi = table.get_int(max_key, absent_max);
    } else {
        lo = table.get_float(min_key, absent_min);
        hi = table.get_float(max_key, absent_max);
    }
    // Both bounds are needed: min = 0 with no max reads max as the marker and leaves the range
    // unset, while min = 0, max = 10 sets both bounds and the flag.
    if (lo == absent_min || hi == absent_max) return;
    min = op_var_value_t(lo);
    max = op_var_value_t(hi);
    has = true;
}

// Int types take int bounds, float types float bounds; the others take none.
void read_range(const serial::value_t& table, const bound_cb_entry_t& entry, const char* min_key, const char* max_key,
                op_var_value_t& min, op_var_value_t& max, bool& has) {
    if (is_int_var_type(entry.type)) {
        read_bounds(table, min_key, max_key, int_min_absent, int_max_absent, min, max, has);
    } else if (is_float_type(entry.type)) {
        read_bounds(table, min_key, max_key, float_min_absent, float_max_absent, min, max, has);
    }
}

// A "type" may rename the variable's type to one of the same byte size (a float4 shown as a
// colour) or a smaller one (a float driving the first component of a float4): the upload writes
// the var's value size at the variable's offset, and a larger var would write past it.
void apply_type(const std::string& type_name, bound_cb_entry_t& entry, const std::string& metafile) {
    const int type = var_type_from_name(type_name);
    if (type == entry.type) {
        // Naming the reflected type itself only resets the default, which apply_variable then
        // overwrites with the file's default.
        entry.default_value = make_default_var_value(type);
        return;
    }
    // An unknown name or a larger type keeps the reflected type and logs it.
    if (type == op_var_type_none || op_var_value_size(type) > op_var_value_size(entry.type)) {
        LOG_INF("Type {} does not fit var: {} ({}) while parsing: {}", type_name, entry.name, var_type_name(entry.type),
                metafile);
        return;
    }
    entry.type = static_cast<op_var_type_t>(type);
    entry.default_value = make_default_var_value(type);
}

// False when the element ends at the one-of rule or its "sys".
bool apply_source(const serial::value_t& table, bound_cb_entry_t& entry, const std::string& metafile) {
    const std::string sys = table.get_string("sys", "");
    const std::string sync = table.get_string("sync", "");
    const std::string var = table.get_string("var", "");
    // The var name is assigned before the checks, so it stays set whatever they decide.
    if (!var.empty()) entry.var_name = var;

    const bool hidden = table.get_bool("hidden", false);
    const bool external = table.get_bool("external", false);
    const bool internal = table.get_bool("internal", false);
    // External and internal variables are exempt from the one-of rule and may have no source or
    // several.
    if (!external && !internal) {
        const int sources = int(!sys.empty()) + int(!sync.empty()) + int(!var.empty());
        if (sources == 0) {
            LOG_INF("Var doesn't have sys/sync/var set: {}", entry.name);
            return false;
        }
        if (sources > 1) {
            LOG_INF("Var has more than 1 of sys/sync/var set: {}", entry.name);
            return false;
        }
    }
    if (!sys.empty()) {
        const int id = shader_system_var_id(sys);
        if (id == sysvar_none) {
            LOG_INF("Unknown system var type: {} while parsing: {}", sys, metafile);
            return false;
        }
        // The check uses the reflected type, because apply_variable applies a "type" rename only
        // after this function.
        const int expected = shader_system_var_type(id);
        if (expected != entry.type) {
            LOG_INF("System var mismatch for: {} ({}) while parsing: {}. {} vs {}", entry.name, sys, metafile, expected,
                    static_cast<int>(entry.type));
            return false;
        }
        entry.is_sys = true;
        entry.sys_name = sys;
    }
    if (!sync.empty()) {
        entry.is_sync = true;
        entry.sync_name = sync;
    }
    // These flags are stored only for elements that pass every check above.
    entry.hidden = hidden;
    entry.external = external;
    entry.internal = internal;
    return true;
}

void apply_variable(const serial::value_t& table, bound_cb_entry_t& entry, const std::string& metafile) {
    if (!apply_source(table, entry, metafile)) return;
    entry.group = table.get_string("group", "");
    entry.tooltip = table.get_string("tooltip", "");
    const std::string var = table.get_string("var", "");
    // Only elements that name a var become op vars; sys and sync variables stop here, keeping
    // their group and tooltip.
    if (var.empty()) return;

    entry.is_var = true;
    // The type is applied first so that the default and both ranges are read as the final type.
    if (const std::string type = table.get_string("type", ""); !type.empty()) apply_type(type, entry, metafile);
    entry.default_value = read_default(table, entry);
    read_range(table, entry, "min", "max", entry.min, entry.max, entry.has_range);
    read_range(table, entry, "soft-min", "soft-max", entry.soft_min, entry.soft_max, entry.has_soft_range);
}

// Null slots are skipped, and the first buffer with the name is returned.
bound_cbuffer_t* find_cbuffer(cbuffer_list_t& cbuffers, const std::string& name) {
    for (auto& cbuffer : cbuffers) {
        if (cbuffer && cbuffer->name == name) return cbuffer.get();
    }
    return nullptr;
}

void apply_buffer_list(const serial::value_t& list, bound_cbuffer_t& cbuffer, const std::string& metafile) {
    for (const serial::value_t* element : serial::list_view_t(list)) {
        if (element->kind != serial::value_kind_t::object) {
            LOG_INF("Element in cbuffer array isn't an object!");
            continue;
        }
        const std::string name = element->get_string("name", "");
        // Elements are matched to reflected variables by name; a name the stage does not use is
        // skipped.
        bound_cb_entry_t* entry = cbuffer.find(name);
        if (!entry) {
            LOG_DBG("Skipping unused var: {} in toml: {}", name, metafile);
            continue;
        }
        apply_variable(*element, *entry, metafile);
    }
}

}  // namespace

bool is_system_resource_tag(const std::string& tag) {
    return tag == "fft-128" || tag == "fft-512" || tag == "fft-2048" || tag == "fft-8192" || tag == "random";
}

std::expected<void, std::string> apply_cbuffer_metadata(const serial::value_t& cbuffers_list,
                                                        const std::string& metafile, cbuffer_list_t& cbuffers) {
    // Each table maps buffer names to element lists; several tables may name the same buffer, and
    // each is applied in turn.
    for (const serial::value_t* item : serial::list_view_t(cbuffers_list)) {
        if (item->kind != serial::value_kind_t::object) continue;
        for (const auto& [buffer_name, value] : item->children) {
            bound_cbuffer_t* cbuffer = find_cbuffer(cbuffers, buffer_name);
            if (!cbuffer) {
                // The message is skipped when the stage has no buffers at all.
                if (!cbuffers.empty()) {
                    LOG_DBG("Unable to find constant buffer: {} when parsing .toml file: {}", buffer_name, metafile);
                }
                continue;
            }
            // A value that is not a list, or an empty list, leaves the buffer's variables as
            // reflected.
            if (value->kind != serial::value_kind_t::list || value->items.empty()) continue;
            apply_buffer_list(*value, *cbuffer, metafile);
        }
    }
    // Always succeeds: bad elements are logged and skipped.
    return {};
}

std::expected<void, std::string> apply_resource_metadata(const serial::value_t& root, bound_resource_map_t& resources) {
    for (const serial::value_t* item : root.get_list("resources")) {
        const std::string name = item->get_string("name", "");
        bound_resource_t* resource = nullptr;
        // Resources are keyed by bind point, so the name is found by a scan and the first match is
        // used.
        for (auto& [bind_point, record] : resources) {
            if (record.name == name) {
                resource = &record;
                break;
            }
        }
        if (!resource) continue;
        // Each matching element sets these again: a missing "internal" means false, and a missing
        // "displayname" means the resource's own name.
        resource->internal = item->get_bool("internal", false);
        resource->display_name = item->get_string("displayname", resource->name);
        const std::string system = item->get_string("system", "");
        if (system.empty()) continue;
        // A known tag makes the resource internal whatever the file says; an unknown tag leaves
        // system unchanged and internal as set above.
        if (is_system_resource_tag(system)) {
            resource->system = system;
            resource->internal = true;
        } else {
            LOG_INF("Unable to find system resource: {}", system);
        }
    }
    return {};
}

void apply_shader_metadata_text(std::string_view text, const std::string& metafile, cbuffer_list_t& cbuffers,
                                bound_resource_map_t& resources) {
    if (text.empty()) return;
    auto root = serial::toml_parse_string(text);
    // A parse failure or a null root applies nothing and reports nothing.
    if (!root || !*root) return;
    const serial::value_t* list = (*root)->find("cbuffers", serial::value_kind_t::list);
    // Both results are ignored, since both functions always succeed.
    if (list->valid) (void)apply_cbuffer_metadata(*list, metafile, cbuffers);
    (void)apply_resource_metadata(**root, resources);
}

std::expected<void, std::string> load_shader_metadata(const path_utils::path_t& metafile, cbuffer_list_t& cbuffers,
                                                      bound_resource_map_t& resources) {
    std::string text;
    // A missing file system fails with the same message as an unreadable file.
    if (!g_filesystem || !g_filesystem->read_text_file_into(metafile, text)) {
        return std::unexpected(fmt::format("Unable to load metadata for shader: {}", metafile.full_path));
    }
    apply_shader_metadata_text(text, metafile.full_path, cbuffers, resources);
    return {};
}
