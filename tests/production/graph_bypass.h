#pragma once

// Takes one operator out of a loaded graph for a while, as if it were not there: whatever would
// run it runs what it hands on to instead, and what its data outputs feed gets nothing. Every link
// of the graph is saved first and put back as it was (in the same order, which is the order
// triggers run in).

#include "ops/op_base.h"

#include <memory>
#include <vector>

namespace production_test {

class graph_bypass_t {
public:
    // `ops`: every operator of the graph; `bypassed` is one of them.
    graph_bypass_t(const std::vector<std::shared_ptr<op_base_t>>& ops, op_base_t& bypassed);
    ~graph_bypass_t();
    graph_bypass_t(const graph_bypass_t&) = delete;
    graph_bypass_t& operator=(const graph_bypass_t&) = delete;

private:
    struct saved_input_t {
        std::shared_ptr<op_slot_input_t> slot;
        std::weak_ptr<op_slot_output_t> link;
        std::shared_ptr<texture2d_t> texture;
        flipbook_info_t flipbook;
        std::shared_ptr<meshlib2::mesh_t> mesh;
    };
    struct saved_output_t {
        std::shared_ptr<op_slot_output_t> slot;
        std::vector<std::weak_ptr<op_slot_input_t>> links;
    };

    void splice_out_trigger(const std::vector<std::shared_ptr<op_base_t>>& ops, op_base_t& bypassed);
    void cut_data_outputs(op_base_t& bypassed);

    std::vector<saved_input_t> inputs_;
    std::vector<saved_output_t> outputs_;
};

}  // namespace production_test
