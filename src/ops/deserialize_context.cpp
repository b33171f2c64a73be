#include "ops/deserialize_context.h"

#include "core/logger.h"
#include "core/op_vars.h"
#include "core/serializer_aux.h"
#include "core/utils.h"
#include "ops/op_base.h"
#include "ops/op_container.h"
#include "ops/op_factory.h"
#include "ops/op_slots.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <unordered_set>

namespace {

constexpr uint32_t definition_bit = 0x80000000u;

bool is_definition(int32_t id) {
    return (static_cast<uint32_t>(id) & definition_bit) != 0;
}
int32_t defined_id(int32_t id) {
    return static_cast<int32_t>(static_cast<uint32_t>(id) & ~definition_bit);
}

std::shared_ptr<op_slot_base_t> make_slot(int dir, int chan_type, int subtype, const std::string& name) {
    const bool input = dir == op_slot_dir_input;
    switch (chan_type) {
        case op_chan_type_trigger:
            if (input) return std::make_shared<op_slot_input_trigger_t>(name, subtype);
            return std::make_shared<op_slot_output_trigger_t>(name, subtype);
        case op_chan_type_value:
            if (input) return std::make_shared<op_slot_input_value_t>(name, subtype);
            return std::make_shared<op_slot_output_value_t>(name, subtype);
        case op_chan_type_stream:
            if (input) return std::make_shared<op_slot_input_stream_t>(name, subtype);
            return std::make_shared<op_slot_output_stream_t>(name, subtype);
        case op_chan_type_texture:
            if (input) return std::make_shared<op_slot_input_texture_t>(name, subtype);
            return std::make_shared<op_slot_output_texture_t>(name, subtype);
        case op_chan_type_mesh:
            if (input) return std::make_shared<op_slot_input_mesh_t>(name, subtype);
            return std::make_shared<op_slot_output_mesh_t>(name, subtype);
        default:
            return nullptr;
    }
}

const char* chan_type_name(int chan_type) {
    switch (chan_type) {
        case op_chan_type_trigger:
            return "trigger";
        case op_chan_type_value:
            return "value";
        case op_chan_type_stream:
            return "stream";
        case op_chan_type_texture:
            return "texture";
        case op_chan_type_mesh:
            return "mesh";
        default:
            return "unknown";
    }
}

// The name of the operator that the "op-id" reference of `holder` names: from its definition
// there, or the operator registered under it; empty when it names none.
std::string referenced_op_name(const deserialize_context_t& ctx, const serial::value_t& holder) {
    const serial::value_t* ref = holder.get_object("op-id");
    const int32_t id = ref->get_int("id", 0);
    if (is_definition(id)) return ref->get_string("name", "");
    auto found = ctx.ops.find(id);
    return found != ctx.ops.end() && found->second ? found->second->get_name() : std::string();
}

// What a collision's text says of the operator or var definition that `holder` holds under `key`.
std::string describe_definition(const serial::value_t& holder, const char* key) {
    const serial::value_t* ref = holder.get_object(key);
    return fmt::format("\"{}\" ({})", ref->get_string("name", ""), ref->get_string("type-name", ""));
}
std::string describe_slot_definition(const deserialize_context_t& ctx, const serial::value_t& holder) {
    const serial::value_t* ref = holder.get_object("slot-id");
    std::string text =
        fmt::format("{} {} \"{}\"", chan_type_name(ref->get_int("chan-type", 0)),
                    ref->get_int("dir", 0) == op_slot_dir_input ? "input" : "output", ref->get_string("name", ""));
    if (std::string owner = referenced_op_name(ctx, holder); !owner.empty()) text += fmt::format(" of \"{}\"", owner);
    return text;
}

// A slot the graph reader names: by name, number and operator.
std::string describe_slot(const op_slot_base_t& slot, int32_t id) {
    std::string text = fmt::format("slot \"{}\" (id {})", slot.name, id);
    if (slot.owner) text += fmt::format(" of \"{}\"", slot.owner->get_name());
    return text;
}

// The name in the first operator definition of `id` inside `tree`, searched depth first.
std::optional<std::string> find_op_definition(const serial::value_t& tree, int32_t id) {
    const int32_t definition = static_cast<int32_t>(static_cast<uint32_t>(id) | definition_bit);
    std::vector<const serial::value_t*> pending{&tree};
    while (!pending.empty()) {
        const serial::value_t* node = pending.back();
        pending.pop_back();
        const serial::value_t* ref = node->get_object("op-id");
        if (ref->get_int("id", 0) == definition) return ref->get_string("name", "");
        for (const auto& [key, child] : node->children) pending.push_back(child.get());
        for (const auto& item : node->items) pending.push_back(item.get());
    }
    return std::nullopt;
}

// "Unable to find op for id" for the record `failed` of `records`; when the operator is defined
// further on in the file, that is the fault, and the text says so.
std::string explain_missing_op(const deserialize_context_t& ctx, const serial::list_view_t& records, std::size_t failed,
                               std::string error) {
    if (ctx.missing_op_id == 0 || error != fmt::format("Unable to find op for id: {}", ctx.missing_op_id)) return error;
    std::size_t index = 0;
    std::string referrer;
    for (const serial::value_t* record : records) {
        if (index == failed) referrer = record->get_string("name", "");
        if (index++ < failed) continue;
        if (auto defined = find_op_definition(*record, ctx.missing_op_id)) {
            return fmt::format("{} (the record of \"{}\" refers to an operator defined after it, \"{}\")", error,
                               referrer, *defined);
        }
    }
    return error;
}

// The record of "ops" that each operator read so far came from.
using op_records_t = std::unordered_map<const op_base_t*, const serial::value_t*>;

// One record of "ops": its operator made, initialised and read. A second record of an operator
// would be read into it as well (its slots and vars listed twice, its settings the later ones'),
// and which of the two was meant cannot be told.
std::expected<std::shared_ptr<op_base_t>, std::string> read_op_record(deserialize_context_t& ctx,
                                                                      const serial::value_t& record,
                                                                      std::vector<std::shared_ptr<op_base_t>>& read,
                                                                      op_records_t& records) {
    auto op = ctx.read_op(record);
    if (!op || !*op) return op;
    if (auto [earlier, fresh] = records.try_emplace(op->get(), &record); !fresh) {
        return std::unexpected(fmt::format("Operator id {} has two records: \"{}\" and \"{}\"",
                                           defined_id(record.get_object("op-id")->get_int("id", 0)),
                                           earlier->second->get_string("name", ""), record.get_string("name", "")));
    }
    read.push_back(*op);
    if (auto init = (*op)->init(); !init) return std::unexpected(init.error());
    if (auto loaded = (*op)->deserialize(ctx, record); !loaded) return std::unexpected(loaded.error());
    return op;
}

std::expected<void, std::string> read_ops(deserialize_context_t& ctx, const serial::value_t& table,
                                          std::vector<std::shared_ptr<op_base_t>>& read,
                                          const progress_callback_t* progress) {
    const auto records = table.get_list("ops");
    const int total = static_cast<int>(records.size());
    int count = 0;
    std::size_t index = 0;
    op_records_t read_records;
    for (const serial::value_t* record : records) {
        ctx.missing_op_id = 0;
        auto op = read_op_record(ctx, *record, read, read_records);
        if (!op) return std::unexpected(explain_missing_op(ctx, records, index, op.error()));
        ++index;
        if (!*op) continue;
        if (progress && *progress) (*progress)(count, total);
        ++count;
    }
    return {};
}

// Registers what `define` makes as the definition of `id` that `holder` holds. The same holder
// read again gets what it made; another one defining the number is refused, naming both.
template <typename T, typename Define, typename Describe>
std::expected<std::shared_ptr<T>, std::string> define_numbered(
    std::unordered_map<int32_t, std::shared_ptr<T>>& map,
    std::unordered_map<int32_t, const serial::value_t*>& definitions, int32_t id, const serial::value_t& holder,
    const char* what, Define define, Describe describe) {
    const int32_t number = defined_id(id);
    if (auto earlier = definitions.find(number); earlier != definitions.end()) {
        if (earlier->second == &holder) return map[number];
        return std::unexpected(fmt::format("{} id {} is defined twice: {} and {}", what, number,
                                           describe(*earlier->second), describe(holder)));
    }
    auto made = define();
    if (made) {
        map[number] = *made;
        definitions[number] = &holder;
    }
    return made;
}

// Var and slot references of `holder` under `key`: a missing "id" reads as -1 and is an error,
// 0 names nothing, a definition is made by `define` and registered (even when it made nothing).
template <typename T, typename Missing, typename Define, typename Describe>
std::expected<std::shared_ptr<T>, std::string> read_numbered(
    std::unordered_map<int32_t, std::shared_ptr<T>>& map,
    std::unordered_map<int32_t, const serial::value_t*>& definitions, const serial::value_t& holder, const char* key,
    const char* what, const char* no_id, Missing missing, Define define, Describe describe) {
    const serial::value_t& ref = *holder.get_object(key);
    const int32_t id = ref.get_int("id", -1);
    if (id == -1) return std::unexpected(std::string(no_id));
    if (id == 0) return nullptr;
    if (!is_definition(id)) {
        auto found = map.find(id);
        if (found == map.end()) return std::unexpected(missing(id));
        return found->second;
    }
    return define_numbered(
        map, definitions, id, holder, what, [&define, &ref] { return define(ref); }, describe);
}

int connection_slot_id(const serial::value_t& end) {
    return end.get_object("slot-id")->get_int("id", -1);
}

// A pair of slots that "cons" links: the records that list it first and second, how many list it.
struct listed_link_t {
    const op_slot_output_t* output;
    int32_t output_id;
    const op_slot_input_t* input;
    int32_t input_id;
    std::size_t first;
    std::size_t second = 0;
    int count = 1;
};

// A link carries what both its slots carry: a trigger output linked to a data input would run the
// input's operator, a data output linked to a trigger input would feed nothing. What the author
// meant by it cannot be told.
std::expected<void, std::string> check_link_types(const listed_link_t& link) {
    if (link.output->chan_type == link.input->chan_type) return {};
    return std::unexpected(
        fmt::format("Connection record {} joins a {} output, {}, to a {} input, {}: the slots carry "
                    "different types",
                    link.first, chan_type_name(link.output->chan_type), describe_slot(*link.output, link.output_id),
                    chan_type_name(link.input->chan_type), describe_slot(*link.input, link.input_id)));
}

std::string value_type_name(int subtype) {
    const std::string name = var_type_name(subtype);
    return name.empty() ? fmt::format("type {}", subtype) : name;
}

// A value link hands the output's values to the input's var, which drops a type it does not take (a
// float3 into a float): such a link is made as listed, as it always was, and feeds the input
// nothing. A subtype of 0 carries any type.
void warn_about_value_types(const listed_link_t& link) {
    if (link.output->chan_type != op_chan_type_value) return;
    const int from = link.output->chan_subtype;
    const int to = link.input->chan_subtype;
    if (from == 0 || to == 0 || op_var_type_takes(to, from)) return;
    LOG_WRN("Connection record {} joins {} ({}) to {} ({}): the input takes no {} value, so the link feeds it nothing",
            link.first, describe_slot(*link.output, link.output_id), value_type_name(from),
            describe_slot(*link.input, link.input_id), value_type_name(to), value_type_name(from));
}

// One warning per pair of slots that more than one record links: the link was made once.
void report_repeated_links(const std::vector<listed_link_t>& links) {
    for (const auto& link : links) {
        if (link.count == 1) continue;
        LOG_WRN("Connection records {} and {} both link {} to {}: linked once (listed {} times)", link.first,
                link.second, describe_slot(*link.output, link.output_id), describe_slot(*link.input, link.input_id),
                link.count);
    }
}

// Links the "cons" records in order. A record that repeats the pair of an earlier one is a copy of
// it: linking it again would run a trigger input's operator once more per copy.
std::expected<void, std::string> link_connections(deserialize_context_t& ctx, const serial::value_t& table) {
    std::vector<listed_link_t> links;
    std::map<std::pair<const op_slot_output_t*, const op_slot_input_t*>, std::size_t> listed;
    std::size_t record = 0;
    for (const serial::value_t* con : table.get_list("cons")) {
        ++record;
        const serial::value_t& from_record = *con->get_object("from");
        const serial::value_t& to_record = *con->get_object("to");
        auto from = ctx.read_slot(from_record);
        if (!from) return std::unexpected(from.error());
        auto to = ctx.read_slot(to_record);
        if (!to) return std::unexpected(to.error());

        // A link needs an output on the "from" side and an input on the "to" side.
        auto output = std::dynamic_pointer_cast<op_slot_output_t>(*from);
        auto input = std::dynamic_pointer_cast<op_slot_input_t>(*to);
        if (!output || !input) {
            return std::unexpected(fmt::format("Invalid connection: from slot {} to slot {}",
                                               connection_slot_id(from_record), connection_slot_id(to_record)));
        }
        auto [at, fresh] = listed.try_emplace({output.get(), input.get()}, links.size());
        if (!fresh) {
            listed_link_t& earlier = links[at->second];
            if (earlier.count++ == 1) earlier.second = record;
            continue;
        }
        links.push_back({output.get(), defined_id(connection_slot_id(from_record)), input.get(),
                         defined_id(connection_slot_id(to_record)), record});
        if (auto typed = check_link_types(links.back()); !typed) return typed;
        warn_about_value_types(links.back());
        if (auto replaced = link_slots(output, input)) {
            LOG_WRN("Input slot {} was connected twice; the connection from slot {} replaces the one from slot {}",
                    input->name, output->name, replaced->name);
        }
    }
    report_repeated_links(links);
    return {};
}

// The number under which each slot is registered, for a text that names it.
using slot_ids_t = std::unordered_map<const op_slot_base_t*, int32_t>;

// Each listed slot belongs to one operator. One that an operator lists more than once is listed
// once, with one warning that counts the copies; one that two operators list would be fired,
// pulled or read by both (a trigger output listed by two operators runs what it is linked to twice
// a frame), and whose it is cannot be told.
template <typename List>
std::expected<void, std::string> list_slots_once(
    const slot_ids_t& ids, const op_base_t& op, List& list,
    std::unordered_map<const op_slot_base_t*, const op_base_t*>& listed_by) {
    const auto described = [&ids](const op_slot_base_t& slot) {
        const auto id = ids.find(&slot);
        return fmt::format("slot \"{}\" (id {})", slot.name, id == ids.end() ? 0 : id->second);
    };
    for (const auto& slot : list) {
        auto [lister, fresh] = listed_by.try_emplace(slot.get(), &op);
        if (fresh || lister->second == &op) continue;
        return std::unexpected(fmt::format("The {} is listed by two operators: \"{}\" and \"{}\"", described(*slot),
                                           lister->second->get_name(), op.get_name()));
    }
    for (const auto& [slot, count] : erase_repeats(list, [](const auto& slot) { return slot.get(); })) {
        LOG_WRN("Operator \"{}\" lists the {} {} times: listed once", op.get_name(), described(*slot), count);
    }
    return {};
}

std::expected<void, std::string> list_slots_once(const deserialize_context_t& ctx,
                                                 const std::vector<std::shared_ptr<op_base_t>>& read) {
    slot_ids_t ids;
    for (const auto& [id, slot] : ctx.slots) ids.emplace(slot.get(), id);
    std::unordered_map<const op_slot_base_t*, const op_base_t*> listed_by;
    for (const auto& op : read) {
        if (auto inputs = list_slots_once(ids, *op, op->inputs, listed_by); !inputs) return inputs;
        if (auto outputs = list_slots_once(ids, *op, op->outputs, listed_by); !outputs) return outputs;
    }
    return {};
}

// An operator defined only inside another record (a slot's "op-id", say) lives only as long as the
// load context; its slots would keep a dangling owner that a pull or a trigger then executes.
void detach_unlisted_owners(const deserialize_context_t& ctx, const std::vector<std::shared_ptr<op_base_t>>& ops) {
    std::unordered_set<const op_base_t*> listed;
    for (const auto& op : ops) listed.insert(op.get());
    for (const auto& [id, slot] : ctx.slots) {
        if (!slot || !slot->owner || listed.contains(slot->owner)) continue;
        LOG_WRN("Slot {} (id {}) belongs to an operator without a record of its own; it is detached from it",
                slot->name, id);
        slot->owner = nullptr;
    }
}

}  // namespace

std::expected<std::shared_ptr<op_base_t>, std::string> deserialize_context_t::read_op(const serial::value_t& record) {
    if (const serial::value_t* parent = record.get_object("parent"); parent != &serial::null_value) {
        if (auto resolved = read_op(*parent); !resolved) return resolved;
    }
    const serial::value_t* ref = record.get_object("op-id");
    const serial::value_t* id_value = ref->find("id", serial::value_kind_t::integer);
    if (id_value == &serial::null_value) return std::unexpected(std::string("Error reading id field"));
    const int32_t id = id_value->scalar.i;

    if (!is_definition(id)) {
        auto found = ops.find(id);
        if (found == ops.end()) {
            missing_op_id = id;
            return std::unexpected(fmt::format("Unable to find op for id: {}", id));
        }
        return found->second;
    }
    return define_numbered(
        ops, op_definitions, id, record, "Operator",
        [ref]() -> std::expected<std::shared_ptr<op_base_t>, std::string> {
            const std::string class_name = ref->get_string("class-name", "");
            const std::string type_name = ref->get_string("type-name", "");
            const int kind = op_type_from_name(type_name);
            std::shared_ptr<op_base_t> op;
            if (kind != 0) {
                auto made = op_factory(kind, ref->get_string("name", ""));
                if (!made) return made;
                op = *made;
            }
            // A kind whose operator is not part of this build is as unknown as a misspelt one.
            if (!op) return std::unexpected(fmt::format("Unknown operator class/type: {}, {}", class_name, type_name));
            return op;
        },
        [](const serial::value_t& holder) { return describe_definition(holder, "op-id"); });
}

std::expected<std::shared_ptr<op_var_base_t>, std::string> deserialize_context_t::read_var(
    const serial::value_t& record) {
    return read_numbered(
        vars, var_definitions, record, "var-id", "Var", "Error finding var id",
        [](int32_t id) { return fmt::format("Unable to find var for id: {}", id); },
        [](const serial::value_t& ref) -> std::expected<std::shared_ptr<op_var_base_t>, std::string> {
            const std::string type_name = ref.get_string("type-name", "");
            const std::string name = ref.get_string("name", "");
            const int type = var_type_from_name(type_name);
            if (type == 0) return std::unexpected(fmt::format("Unknown var type: {} for var: {}", type_name, name));
            return create_op_var(type, name);
        },
        [](const serial::value_t& holder) { return describe_definition(holder, "var-id"); });
}

std::expected<std::shared_ptr<op_slot_base_t>, std::string> deserialize_context_t::read_slot(
    const serial::value_t& record) {
    return read_numbered(
        slots, slot_definitions, record, "slot-id", "Slot", "Error finding slot id",
        [](int32_t id) { return string_printf("Unable to find slot for id: %d", id); },
        [](const serial::value_t& ref) -> std::expected<std::shared_ptr<op_slot_base_t>, std::string> {
            const int dir = ref.get_int("dir", 0);
            if (dir != op_slot_dir_input && dir != op_slot_dir_output) {
                return std::unexpected(string_printf("Unknown slot direction: %d", dir));
            }
            return make_slot(dir, ref.get_int("chan-type", 0), ref.get_int("chan-subtype", 0),
                             ref.get_string("name", ""));
        },
        [this](const serial::value_t& holder) { return describe_slot_definition(*this, holder); });
}

std::expected<void, std::string> datamodel_read_graph(deserialize_context_t& ctx, const serial::value_t& table,
                                                      std::vector<std::shared_ptr<op_base_t>>& ops,
                                                      const progress_callback_t* progress) {
    std::vector<std::shared_ptr<op_base_t>> read;
    auto loaded = read_ops(ctx, table, read, progress);
    if (loaded) loaded = list_slots_once(ctx, read);
    if (!loaded) {
        // Not listed, the operators read so far go with the load context; a container that a
        // malformed record made its own descendant would otherwise keep itself alive.
        release_container_links(read);
        return loaded;
    }
    ops.insert(ops.end(), read.begin(), read.end());
    detach_unlisted_owners(ctx, ops);

    if (auto linked = link_connections(ctx, table); !linked) return linked;
    for (const auto& op : read) {
        if (auto finished = op->post_init(); !finished) return finished;
    }
    return {};
}
