/*
 * Takes a snapshot of every operator's links, then rewires the graph around the bypassed operator,
 * and puts every link back when the bypass object is destroyed. The constructor copies each
 * input's link and any texture, flipbook or mesh it held, and each output's whole link list,
 * before anything is changed. Only after that does it splice the trigger chain and cut the data
 * outputs. The destructor writes the snapshots back. The blank outputs are members, so they
 * outlive the destructor body and are freed only after no restored input points at them.
 */
#include "graph_bypass.h"

#include "gpu_window.h"
#include "graphics/graphics.h"
#include "ops/op_slots.h"

#include <algorithm>
#include <string>
#include <vector>

namespace production_test {

graph_bypass_t::graph_bypass_t(const std::vector<std::shared_ptr<op_base_t>>& ops, op_base_t& bypassed) {
    for (const auto& op : ops) {
        for (const auto& input : op->inputs) {
            // The picture, flipbook and mesh are saved as well as the link, because
            // cut_data_outputs and feed_blank overwrite them on the inputs they cut.
            saved_input_t saved{input, input->link, nullptr, {}, nullptr};
            if (auto texture = std::dynamic_pointer_cast<op_slot_input_texture_t>(input)) {
                saved.texture = texture->texture;
                saved.flipbook = texture->flipbook;
            } else if (auto mesh = std::dynamic_pointer_cast<op_slot_input_mesh_t>(input)) {
                saved.mesh = mesh->mesh;
            }
            inputs_.push_back(std::move(saved));
        }
        for (const auto& output : op->outputs) outputs_.push_back({output, output->links});
    }
    // The snapshot must already be complete here, or the destructor could not undo these edits; a
    // failed blank only sets error_, and construction still finishes.
    splice_out_trigger(ops, bypassed);
    cut_data_outputs(bypassed);
}

// Output link lists are restored whole, so spliced-in followers vanish and the original trigger
// order returns.
graph_bypass_t::~graph_bypass_t() {
    for (const saved_input_t& saved : inputs_) {
        saved.slot->link = saved.link;
        if (auto texture = std::dynamic_pointer_cast<op_slot_input_texture_t>(saved.slot)) {
            texture->texture = saved.texture;
            texture->flipbook = saved.flipbook;
        } else if (auto mesh = std::dynamic_pointer_cast<op_slot_input_mesh_t>(saved.slot)) {
            mesh->mesh = saved.mesh;
        }
    }
    for (const saved_output_t& saved : outputs_) saved.slot->links = saved.links;
}

// Every trigger output that runs the operator runs, in its place, what the operator's "Trigger
// Out" runs: the chain goes on without it.
void graph_bypass_t::splice_out_trigger(const std::vector<std::shared_ptr<op_base_t>>& ops, op_base_t& bypassed) {
    const auto trigger_in = bypassed.trigger_input;
    // An operator without a trigger input is never run by a trigger, so nothing is spliced and its
    // data outputs are still cut.
    if (!trigger_in) return;
    // Copied rather than referenced, so editing link lists in the loop below cannot change the
    // followers being inserted.
    const std::vector<std::weak_ptr<op_slot_input_t>> followers =
        bypassed.trigger_output ? bypassed.trigger_output->links : std::vector<std::weak_ptr<op_slot_input_t>>{};
    for (const auto& op : ops) {
        for (const auto& output : op->outputs) {
            if (output->chan_type != op_chan_type_trigger) continue;
            auto& links = output->links;
            const auto found =
                std::find_if(links.begin(), links.end(), [&](const auto& weak) { return weak.lock() == trigger_in; });
            if (found == links.end()) continue;
            // erase returns the removed position and insert puts the followers there, keeping run
            // order: links [A, X, B] with X the trigger input and followers [F, G] become [A, F,
            // G, B]; only the first match is replaced.
            links.insert(links.erase(found), followers.begin(), followers.end());
        }
    }
    trigger_in->link.reset();
}

void graph_bypass_t::cut_data_outputs(op_base_t& bypassed) {
    for (const auto& output : bypassed.outputs) {
        if (output->chan_type == op_chan_type_trigger) continue;
        for (const auto& weak : output->links) {
            const auto input = weak.lock();
            if (!input) continue;
            // Every linked data input loses its link; texture inputs then get a blank, mesh inputs
            // a null mesh, and others are just left unlinked.
            input->link.reset();
            if (auto texture = std::dynamic_pointer_cast<op_slot_input_texture_t>(input)) {
                feed_blank(texture);
            } else if (auto mesh = std::dynamic_pointer_cast<op_slot_input_mesh_t>(input)) {
                mesh->mesh = nullptr;
            }
        }
        // Cleared after the walk over it; the destructor restores the list.
        output->links.clear();
    }
}

// The blank has the size of the picture the input held last, so that a picture placed by its size
// lies where it did.
void graph_bypass_t::feed_blank(const std::shared_ptr<op_slot_input_texture_t>& input) {
    // Read before the texture is cleared below; an input with no picture gets a 1x1 blank.
    const int width = input->texture ? static_cast<int>(input->texture->texture_desc_.Width) : 1;
    const int height = input->texture ? static_cast<int>(input->texture->texture_desc_.Height) : 1;
    input->texture = nullptr;
    input->flipbook = {};
    // The count is multiplied in size_t so large pictures do not overflow int: 1920x1080 gives
    // 2,073,600 texels.
    const std::vector<float4> transparent(static_cast<std::size_t>(width) * height, float4(0.0f, 0.0f, 0.0f, 0.0f));
    auto blank = create_float_texture(width, height, transparent.data());
    // On failure the input stays unlinked with no texture, and error_ keeps only the latest
    // message.
    if (!blank) {
        error_ = "no blank picture for " + input->name + ": " + blank.error();
        return;
    }
    // The output is linked both ways and kept alive by blank_outputs_ until the bypass is
    // destroyed.
    auto output = std::make_shared<op_slot_output_texture_t>("Blank", input->chan_subtype);
    output->links.push_back(input);
    input->link = output;
    output->set_texture(*blank, {});
    blank_outputs_.push_back(std::move(output));
}

}  // namespace production_test
