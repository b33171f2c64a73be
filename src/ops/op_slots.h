#pragma once

// Slots: the connection points of operators. An output links to any number of inputs, an input to
// at most one output. Links are weak both ways, so a destroyed slot drops out of its partners'
// links by itself; a slot knows its operator by a plain pointer (the operator owns its slots).
// Links are made only by the project reader.

#include "core/op_var_value.h"
#include "core/texture_fwd.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace serial {
struct value_t;
}
struct deserialize_context_t;
class op_base_t;
class op_var_base_t;

namespace meshlib2 {
struct mesh_t;
}

enum op_chan_type_t : int32_t {
    op_chan_type_any = 0,
    op_chan_type_trigger = 1,
    op_chan_type_value = 2,
    op_chan_type_stream = 3,
    op_chan_type_texture = 4,
    op_chan_type_mesh = 5,
};

enum op_slot_dir_t : int32_t {
    op_slot_dir_input = 1,
    op_slot_dir_output = 2,
};

// A texture laid out as a grid of animation frames; travels with the texture to the inputs.
struct flipbook_info_t {
    int32_t enabled = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t count = 0;
    float duration = 0.0f;  // seconds
};
using texture_flipbook_t = flipbook_info_t;

class op_slot_input_t;
class op_slot_output_t;

// One removed link, the output first.
using op_slot_link_pair_t = std::pair<std::shared_ptr<op_slot_output_t>, std::shared_ptr<op_slot_input_t>>;

class op_slot_base_t : public std::enable_shared_from_this<op_slot_base_t> {
public:
    op_slot_base_t(const std::string& name_, op_slot_dir_t dir_, int32_t chan_type_, int32_t chan_subtype_,
                   op_base_t* owner_);
    virtual ~op_slot_base_t() = default;

    op_slot_base_t(const op_slot_base_t&) = delete;
    op_slot_base_t& operator=(const op_slot_base_t&) = delete;

    // "state", "active", "allow-multiple-connections" (each kept when missing), then the owner
    // from "op-id". The context's errors come back unchanged.
    virtual std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record);
    virtual bool is_connected() const = 0;
    virtual bool is_connected_to(const op_slot_base_t* other) const = 0;
    // Unlinks both sides of every link and returns the removed pairs.
    virtual std::vector<op_slot_link_pair_t> disconnect_all() = 0;
    // The live partners, in link order.
    virtual std::vector<std::shared_ptr<op_slot_base_t>> get_connections() const = 0;
    // Drops this side's link to `other`; the other side follows.
    virtual void do_disconnect(const std::shared_ptr<op_slot_base_t>& other) = 0;

    std::string name;
    op_slot_dir_t dir;
    int32_t chan_type;
    int32_t chan_subtype;
    bool chan_type_wildcard;
    bool subtype_wildcard;
    op_base_t* owner;
    int32_t state = 0;
    bool active = true;
    bool changed = false;
    bool allow_multiple_connections = true;

protected:
    // A slot made as "any" type takes its type from its link; unlinked, it is "any" again.
    void reset_wildcards();
};

class op_slot_input_t : public op_slot_base_t {
public:
    op_slot_input_t(const std::string& name_, int32_t chan_type_, int32_t chan_subtype_, op_base_t* owner_)
        : op_slot_base_t(name_, op_slot_dir_input, chan_type_, chan_subtype_, owner_) {}

    bool is_connected() const override { return !link.expired(); }
    bool is_connected_to(const op_slot_base_t* other) const override;
    std::vector<op_slot_link_pair_t> disconnect_all() override;
    std::vector<std::shared_ptr<op_slot_base_t>> get_connections() const override;
    void do_disconnect(const std::shared_ptr<op_slot_base_t>& other) override;

    std::weak_ptr<op_slot_output_t> link;
};

class op_slot_output_t : public op_slot_base_t {
public:
    op_slot_output_t(const std::string& name_, int32_t chan_type_, int32_t chan_subtype_, op_base_t* owner_)
        : op_slot_base_t(name_, op_slot_dir_output, chan_type_, chan_subtype_, owner_) {}

    // Counts expired links too: an output stays "connected" until it is disconnected.
    bool is_connected() const override { return !links.empty(); }
    bool is_connected_to(const op_slot_base_t* other) const override;
    std::vector<op_slot_link_pair_t> disconnect_all() override;
    std::vector<std::shared_ptr<op_slot_base_t>> get_connections() const override;
    void do_disconnect(const std::shared_ptr<op_slot_base_t>& other) override;

    // The live linked inputs of class T, in link order. Links into inputs of another class (the
    // project file does not check channel types) are passed over.
    template <typename T>
    std::vector<std::shared_ptr<T>> get_input_connections() const {
        std::vector<std::shared_ptr<T>> result;
        result.reserve(links.size());
        for (const auto& weak : links) {
            if (auto input = weak.lock()) {
                if constexpr (std::is_same_v<T, op_slot_input_t>) {
                    result.push_back(std::move(input));
                } else if (auto typed = std::dynamic_pointer_cast<T>(input)) {
                    result.push_back(std::move(typed));
                }
            }
        }
        return result;
    }

    // The operator behind the first live link, or null.
    op_base_t* first_connected_op() const;

    std::vector<std::weak_ptr<op_slot_input_t>> links;
};

class op_slot_input_trigger_t final : public op_slot_input_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_trigger;

    op_slot_input_trigger_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_input_t(name_, slot_chan_type, subtype, owner_) {}
};

class op_slot_input_value_t final : public op_slot_input_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_value;

    op_slot_input_value_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr,
                          std::shared_ptr<op_var_base_t> var_ = nullptr)
        : op_slot_input_t(name_, slot_chan_type, subtype, owner_), var(std::move(var_)) {}

    // Then the var from the "var" reference (defined there when the reference is a definition).
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;

    // Receives the values pushed into the slot.
    std::shared_ptr<op_var_base_t> var;
};

class op_slot_input_stream_t final : public op_slot_input_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_stream;

    op_slot_input_stream_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_input_t(name_, slot_chan_type, subtype, owner_) {}

    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;

    int32_t num_channels = 1;
    std::vector<std::vector<float>> channels;  // nothing fills them in the player
};

class op_slot_input_texture_t final : public op_slot_input_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_texture;

    op_slot_input_texture_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_input_t(name_, slot_chan_type, subtype, owner_) {}

    std::shared_ptr<texture2d_t> texture;
    flipbook_info_t flipbook;
};

class op_slot_input_mesh_t final : public op_slot_input_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_mesh;

    op_slot_input_mesh_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_input_t(name_, slot_chan_type, subtype, owner_) {}

    std::shared_ptr<meshlib2::mesh_t> mesh;
};

class op_slot_output_trigger_t final : public op_slot_output_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_trigger;

    op_slot_output_trigger_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_output_t(name_, slot_chan_type, subtype, owner_) {}
};

class op_slot_output_value_t final : public op_slot_output_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_value;

    op_slot_output_value_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_output_t(name_, slot_chan_type, subtype, owner_) {}

    // Into the var of every live linked value input (its own type rules and limits apply), each
    // input marked changed.
    void set_value(const op_var_value_t& value);
};

class op_slot_output_stream_t final : public op_slot_output_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_stream;

    op_slot_output_stream_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_output_t(name_, slot_chan_type, subtype, owner_) {}

    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;

    int32_t num_channels = 1;
};

class op_slot_output_texture_t final : public op_slot_output_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_texture;

    op_slot_output_texture_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_output_t(name_, slot_chan_type, subtype, owner_) {}

    // Copies the texture and its flipbook into every live linked texture input, each marked changed.
    void set_texture(const std::shared_ptr<texture2d_t>& texture, const flipbook_info_t& flipbook);
};

class op_slot_output_mesh_t final : public op_slot_output_t {
public:
    static constexpr int32_t slot_chan_type = op_chan_type_mesh;

    op_slot_output_mesh_t(const std::string& name_, int32_t subtype, op_base_t* owner_ = nullptr)
        : op_slot_output_t(name_, slot_chan_type, subtype, owner_) {}
};

// Links `output` to `input` on both sides; `link` of the input names the latest output. A trigger
// input fans in: every output linked to it goes on executing its operator. Any other input takes
// its data from one source, so an earlier link of it is undone on both sides first (the earlier
// output would otherwise go on pushing into it unseen). Returns the output that lost the input.
std::shared_ptr<op_slot_output_t> link_slots(const std::shared_ptr<op_slot_output_t>& output,
                                             const std::shared_ptr<op_slot_input_t>& input);
