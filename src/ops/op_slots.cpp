/*
 * Keeps both sides of every link in step. An input holds one weak link to its output, and an
 * output holds a list of weak links to its inputs. do_disconnect on either side clears its own
 * entry and resets its wildcard types, then asks the partner to do the same while the partner
 * still points back. disconnect_all and link_slots unlink both sides and report what they removed.
 * The typed outputs push values and textures into the inputs behind their live links.
 */
#include "ops/op_slots.h"

#include "core/op_vars.h"
#include "core/serializer_aux.h"
#include "ops/deserialize_context.h"

#include <algorithm>

op_slot_base_t::op_slot_base_t(const std::string& name_, op_slot_dir_t dir_, int32_t chan_type_, int32_t chan_subtype_,
                               op_base_t* owner_)
    : name(name_),
      dir(dir_),
      chan_type(chan_type_),
      chan_subtype(chan_subtype_),
      chan_type_wildcard(chan_type_ == op_chan_type_any),
      subtype_wildcard(chan_subtype_ == 0),
      owner(owner_) {}

std::expected<void, std::string> op_slot_base_t::deserialize(deserialize_context_t& ctx,
                                                             const serial::value_t& record) {
    // Each key falls back to the value set at construction, so a record may leave any of them out.
    state = record.get_int("state", state);
    active = record.get_bool("active", active);
    allow_multiple_connections = record.get_bool("allow-multiple-connections", allow_multiple_connections);
    auto op = ctx.read_op(record);
    if (!op) return std::unexpected(op.error());
    // The owner comes from the record's operator reference, replacing the one given at
    // construction.
    owner = op->get();
    return {};
}

void op_slot_base_t::reset_wildcards() {
    if (chan_type_wildcard) chan_type = op_chan_type_any;
    if (subtype_wildcard) chan_subtype = 0;
}

// ---- inputs ----------------------------------------------------------------------------------

bool op_slot_input_t::is_connected_to(const op_slot_base_t* other) const {
    auto output = link.lock();
    return output && output.get() == other;
}

std::vector<std::shared_ptr<op_slot_base_t>> op_slot_input_t::get_connections() const {
    std::vector<std::shared_ptr<op_slot_base_t>> result;
    if (auto output = link.lock()) result.push_back(std::move(output));
    return result;
}

// The link is cleared before the partner is asked. When the partner calls back, its
// is_connected_to check fails, so the mutual calls stop after one round.
void op_slot_input_t::do_disconnect(const std::shared_ptr<op_slot_base_t>& other) {
    link.reset();
    reset_wildcards();
    if (other && other->is_connected_to(this)) other->do_disconnect(shared_from_this());
}

std::vector<op_slot_link_pair_t> op_slot_input_t::disconnect_all() {
    std::vector<op_slot_link_pair_t> removed;
    if (auto output = link.lock()) {
        // shared_from_this needs the input to already be owned by a shared_ptr.
        auto self = std::static_pointer_cast<op_slot_input_t>(shared_from_this());
        removed.emplace_back(output, self);
        do_disconnect(output);
        output->do_disconnect(self);
    }
    // This also clears a link whose output has expired, which the branch above skips.
    link.reset();
    return removed;
}

// ---- outputs ---------------------------------------------------------------------------------

bool op_slot_output_t::is_connected_to(const op_slot_base_t* other) const {
    return std::any_of(links.begin(), links.end(), [other](const std::weak_ptr<op_slot_input_t>& weak) {
        auto input = weak.lock();
        return input && input.get() == other;
    });
}

std::vector<std::shared_ptr<op_slot_base_t>> op_slot_output_t::get_connections() const {
    std::vector<std::shared_ptr<op_slot_base_t>> result;
    for (const auto& weak : links) {
        if (auto input = weak.lock()) result.push_back(std::move(input));
    }
    return result;
}

void op_slot_output_t::do_disconnect(const std::shared_ptr<op_slot_base_t>& other) {
    // Expired entries stay: they are what keeps an output "connected" after its input died.
    std::erase_if(links, [&other](const std::weak_ptr<op_slot_input_t>& weak) {
        auto input = weak.lock();
        return input && input == other;
    });
    reset_wildcards();
    if (other && other->is_connected_to(this)) other->do_disconnect(shared_from_this());
}

std::vector<op_slot_link_pair_t> op_slot_output_t::disconnect_all() {
    std::vector<op_slot_link_pair_t> removed;
    auto self = std::static_pointer_cast<op_slot_output_t>(shared_from_this());
    // The loop walks a copy, since do_disconnect erases from links while it runs. The clear
    // afterwards drops the expired entries too, so the output stops counting as connected.
    const auto snapshot = links;
    for (const auto& weak : snapshot) {
        auto input = weak.lock();
        if (!input) continue;
        do_disconnect(input);
        input->do_disconnect(self);
        removed.emplace_back(self, input);
    }
    links.clear();
    return removed;
}

op_base_t* op_slot_output_t::first_connected_op() const {
    // The first live link: an expired first entry must not hide the inputs after it.
    for (const auto& weak : links) {
        if (auto input = weak.lock()) return input->owner;
    }
    return nullptr;
}

// ---- typed slots -----------------------------------------------------------------------------

std::expected<void, std::string> op_slot_input_value_t::deserialize(deserialize_context_t& ctx,
                                                                    const serial::value_t& record) {
    if (auto base = op_slot_base_t::deserialize(ctx, record); !base) return base;
    // When the "var" reference cannot be read, this fails with the context's error.
    auto read = ctx.read_var(*record.get_object("var"));
    if (!read) return std::unexpected(read.error());
    var = *read;
    return {};
}

std::expected<void, std::string> op_slot_input_stream_t::deserialize(deserialize_context_t& ctx,
                                                                     const serial::value_t& record) {
    if (auto base = op_slot_base_t::deserialize(ctx, record); !base) return base;
    // A missing "num-channels" gives 1, not the value held before.
    num_channels = record.get_int("num-channels", 1);
    return {};
}

std::expected<void, std::string> op_slot_output_stream_t::deserialize(deserialize_context_t& ctx,
                                                                      const serial::value_t& record) {
    if (auto base = op_slot_base_t::deserialize(ctx, record); !base) return base;
    num_channels = record.get_int("num-channels", 1);
    return {};
}

void op_slot_output_value_t::set_value(const op_var_value_t& value) {
    // By index: a var that takes the value may not touch this output's links, but nothing
    // guarantees it, and a range-for over a vector that grows would read freed memory.
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto linked = links[i].lock();
        // A link into an input of another class, or into one without a var, is passed over.
        auto* input = dynamic_cast<op_slot_input_value_t*>(linked.get());
        if (!input || !input->var) continue;
        input->var->set_value(value);
        input->changed = true;
    }
}

void op_slot_output_texture_t::set_texture(const std::shared_ptr<texture2d_t>& texture,
                                           const flipbook_info_t& flipbook) {
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto linked = links[i].lock();
        auto* input = dynamic_cast<op_slot_input_texture_t*>(linked.get());
        // Only texture inputs receive the texture, and each one is marked changed even when the
        // texture is the same.
        if (!input) continue;
        input->texture = texture;
        input->flipbook = flipbook;
        input->changed = true;
    }
}

std::shared_ptr<op_slot_output_t> link_slots(const std::shared_ptr<op_slot_output_t>& output,
                                             const std::shared_ptr<op_slot_input_t>& input) {
    auto previous = input->link.lock();
    if (previous && input->chan_type == op_chan_type_trigger) previous.reset();
    if (previous) {
        previous->do_disconnect(input);
        input->do_disconnect(previous);
    }
    output->links.push_back(input);
    input->link = output;
    return previous;
}
