#pragma once

// Reading the operator graph of a project: the id maps of one load, the resolvers of operator,
// var and slot references, and the graph reader of the "datamodel" table.
//
// Every reference record carries an int32 "id". An id with bit 31 set defines the object under
// id & 0x7fffffff; any other id refers to an object defined earlier in the same load. Operators,
// vars and slots are numbered separately. One context serves the datamodel, engine and sequencer
// tables of a project, so later tables can name objects the graph defined.
//
// A number is defined once. A second definition from another record is an error naming both:
// every later reference to the number could mean either object, and whichever lost would silently
// drop out of the graph. The same definition read again (a container's "parent", which both the
// reference and the container resolve) gives the object it made the first time.

#include "core/op_vars.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace serial {
struct value_t;
}
class op_base_t;
class op_slot_base_t;

struct deserialize_context_t final : op_var_reader_t {
    std::unordered_map<int32_t, std::shared_ptr<op_base_t>> ops;
    std::unordered_map<int32_t, std::shared_ptr<op_var_base_t>> vars;
    std::unordered_map<int32_t, std::shared_ptr<op_slot_base_t>> slots;
    // The id of the last operator reference that named nothing: the graph reader tells a reference
    // to an operator defined later in the file from one to no operator at all.
    int32_t missing_op_id = 0;
    // The record that holds each registered definition, by number: what tells a definition read
    // again from a colliding one, and what a collision's text names. They point into the project
    // text being read, which lives as long as the load.
    std::unordered_map<int32_t, const serial::value_t*> op_definitions;
    std::unordered_map<int32_t, const serial::value_t*> var_definitions;
    std::unordered_map<int32_t, const serial::value_t*> slot_definitions;

    // Each takes the record that holds the reference table ("op-id", "var-id", "slot-id").
    // A definition only constructs the object; its own record fills it.
    std::expected<std::shared_ptr<op_base_t>, std::string> read_op(const serial::value_t& record);
    // Empty for id 0.
    std::expected<std::shared_ptr<op_var_base_t>, std::string> read_var(const serial::value_t& record) override;
    // Empty for id 0 and for a channel type this system does not know.
    std::expected<std::shared_ptr<op_slot_base_t>, std::string> read_slot(const serial::value_t& record);
};

using progress_callback_t = std::function<void(int current, int total)>;

// Reads the "ops" records in order (each operator made, initialised and read, then `progress`
// called with the number of records done and the total), appends the operators to `ops`, links
// the "cons" connections and runs post_init on every operator. The first error ends the read.
// `progress` is never null; an empty function is not called.
//
// What the records say twice is taken once where the meaning is plain, with one warning naming
// both records and how many times they say it: a connection repeated between the same two slots is
// linked once, a slot that one operator lists more than once is listed once. Where it is not, the
// load fails with a text naming both: two records of one operator, a slot listed by two operators,
// a connection between slots of different channel types. A value connection whose input takes none
// of the output's values (a float3 output into a float input) is linked as listed, with a warning
// naming both slots.
std::expected<void, std::string> datamodel_read_graph(deserialize_context_t& ctx, const serial::value_t& table,
                                                      std::vector<std::shared_ptr<op_base_t>>& ops,
                                                      const progress_callback_t* progress);
