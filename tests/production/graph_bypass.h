#pragma once

// Takes one operator out of a loaded graph for a while, as if it were not there: whatever would
// run it runs what it hands on to instead; what its pictures fed gets a blank picture of the same
// size (transparent black), so that the operator drawing it still draws, with nothing to show; what
// its meshes fed gets nothing. Every link of the graph is saved first and put back as it was (in
// the same order, which is the order triggers run in).
//
// A blank rather than no picture: an operator whose picture input is not linked draws a stand-in
// of its own (the image render fills the frame with grey), and what the bypass measured would then
// be that stand-in, not the operator taken out.

#include "ops/op_base.h"
#include "ops/op_slots.h"

#include <memory>
#include <string>
#include <vector>

namespace production_test {

class graph_bypass_t {
public:
    // `ops`: every operator of the graph; `bypassed` is one of them.
    graph_bypass_t(const std::vector<std::shared_ptr<op_base_t>>& ops, op_base_t& bypassed);
    ~graph_bypass_t();
    // Empty when every input the operator fed got its blank; else why one could not be made (that
    // input was left without a picture).
    const std::string& error() const { return error_; }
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
    void feed_blank(const std::shared_ptr<op_slot_input_texture_t>& input);

    std::vector<saved_input_t> inputs_;
    std::vector<saved_output_t> outputs_;
    // The outputs that hand the blanks on, owned by no operator, so nothing runs for them.
    std::vector<std::shared_ptr<op_slot_output_texture_t>> blank_outputs_;
    std::string error_;
};

}  // namespace production_test
