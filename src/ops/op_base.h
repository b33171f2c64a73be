#pragma once

// The base of every operator of the graph: its slots, the vars of its record, the bindings of value
// slots to vars, its settings (declared in post_init) and the evaluation protocol. Once per frame
// every operator is reset (begin_frame); an executing operator first pulls the operators that
// feed it and take no part in triggering (once per frame), and ends by pushing execution along its
// "Trigger Out" (every time it is reached).
//
// Operators are made by the op factory with std::make_shared and run on the main thread only.

#include "core/op_frame_ctx.h"
#include "core/op_var_value.h"
#include "core/op_vars.h"
#include "core/path_utils.h"
#include "core/seams.h"
#include "ops/op_slots.h"
#include "shader/shader_metadata.h"
#include "shader/shader_program_cfg.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace serial {
struct value_t;
}
struct deserialize_context_t;
struct ID3D11ShaderResourceView;
class shader_program_t;

// Names for scripts: "DoF Focus Range" -> dofFocusRange, "particle_count" -> particleCount.
std::string to_camel_case(const std::string& text);
// Keys of stored settings: "Flipbook Duration (s)" -> flipbook-duration-_s_.
std::string to_serial_key(const std::string& name);

namespace op_settings_detail {

template <typename T>
inline constexpr bool is_int_setting = std::is_same_v<T, int32_t> || std::is_same_v<T, int2_t<int>> ||
                                       std::is_same_v<T, int3_t<int>> || std::is_same_v<T, int4_t<int>>;
template <typename T>
inline constexpr bool is_float_setting =
    std::is_same_v<T, float> || std::is_same_v<T, float2> || std::is_same_v<T, float3> || std::is_same_v<T, float4>;

// Limits are scalars of the component type; bool and colour settings carry a placeholder.
template <typename T>
using limit_t = std::conditional_t<is_int_setting<T>, int32_t, std::conditional_t<is_float_setting<T>, float, uint8_t>>;

}  // namespace op_settings_detail

class op_base_t : public std::enable_shared_from_this<op_base_t> {
public:
    struct input_slot_var_con_t {
        std::shared_ptr<op_slot_input_value_t> slot;
        std::shared_ptr<op_var_base_t> var;
    };
    struct output_slot_var_con_t {
        std::shared_ptr<op_slot_output_value_t> slot;
        std::shared_ptr<op_var_base_t> var;
    };
    // Ties a texture input to a shader resource of a program group. The slot stays alive through
    // the operator's inputs and the group's texture slots.
    struct slot_resource_con_t {
        op_slot_input_texture_t* slot = nullptr;
        bound_resource_t resource;
    };
    // The operator's record of one program group of the shader manager.
    struct program_group_info_t {
        std::string name;
        int32_t compile_count = 0;
        std::vector<input_slot_var_con_t> var_cons;
        std::vector<slot_resource_con_t> textures;  // by bind point
        std::vector<program_var_t> vars;            // as of the last completion
        std::vector<std::shared_ptr<op_slot_input_texture_t>> texture_slots;
    };

    struct slot_desc_t {
        slot_desc_t() = default;
        slot_desc_t(const std::string& name_, int32_t subtype_, bool create_, bool allow_multiple_connections_,
                    std::shared_ptr<op_var_base_t> var_ = nullptr)
            : name(name_),
              subtype(subtype_),
              var(std::move(var_)),
              create(create_),
              allow_multiple_connections(allow_multiple_connections_) {}

        std::string name;
        int32_t subtype = 0;                 // 0 finds any subtype
        std::shared_ptr<op_var_base_t> var;  // value inputs only
        bool create = false;
        bool allow_multiple_connections = false;
    };

    struct enum_item {
        std::string name;
        int32_t value = 0;
    };

    // One setting declaration; built on the caller's stack for one add_var call, e.g.
    //     add_var(var_desc_t<float>("Blend Time", 0.25f).with_range(0.0f, 5.0f).with_input().stored())
    template <typename T>
    struct var_desc_t {
        using limit_t = op_settings_detail::limit_t<T>;

        var_desc_t() = default;
        var_desc_t(const std::string& name_, const T& default_value_) : name(name_), default_value(default_value_) {}

        var_desc_t& with_range(limit_t min_, limit_t max_) {
            min = min_;
            max = max_;
            return *this;
        }
        var_desc_t& with_soft_range(limit_t min_, limit_t max_) {
            soft_min = min_;
            soft_max = max_;
            return *this;
        }
        var_desc_t& with_items(std::vector<enum_item> items_) {
            items = std::move(items_);
            return *this;
        }
        // A value input slot that feeds the setting; `slot` receives it.
        var_desc_t& with_input(std::shared_ptr<op_slot_input_value_t>* slot = nullptr) {
            make_input_slot = true;
            input_slot = slot;
            return *this;
        }
        // A value output slot that offers the setting; `slot` receives it.
        var_desc_t& with_output(std::shared_ptr<op_slot_output_value_t>* slot = nullptr) {
            make_output_slot = true;
            output_slot = slot;
            return *this;
        }
        // Restored from, and saved to, the operator's record.
        var_desc_t& stored() {
            auto_serialize = true;
            return *this;
        }
        // Reachable from scripts under its camel-case name.
        var_desc_t& scripted() {
            script_name = true;
            return *this;
        }
        var_desc_t& hidden() {
            visible = false;
            return *this;
        }

        std::string name;
        std::string category;     // carried for the editor; the player does not read it
        std::string description;  // likewise
        T default_value{};
        std::optional<limit_t> min;
        std::optional<limit_t> max;
        std::optional<limit_t> soft_min;
        std::optional<limit_t> soft_max;
        std::vector<enum_item> items;  // enum settings only
        bool make_input_slot = false;
        bool make_output_slot = false;
        bool auto_serialize = false;
        bool script_name = false;
        bool visible = true;
        bool enabled = true;
        std::shared_ptr<op_slot_input_value_t>* input_slot = nullptr;    // receives the input slot made
        std::shared_ptr<op_slot_output_value_t>* output_slot = nullptr;  // receives the output slot made
    };

    // Knows where a setting is stored in the operator's record and hands out its current value.
    class auto_serialize_base_t {
    public:
        explicit auto_serialize_base_t(const std::string& key_) : key(key_) {}
        virtual ~auto_serialize_base_t() = default;
        virtual op_var_value_t value() const = 0;

        std::string key;
    };

    template <typename T>
    class auto_serialize_impl_t final : public auto_serialize_base_t {
    public:
        auto_serialize_impl_t(const std::string& key_, std::shared_ptr<op_var_base_t> var_, const T& default_value_)
            : auto_serialize_base_t(key_), var(std::move(var_)), default_value(default_value_) {}
        op_var_value_t value() const override { return var->get_value(); }

        std::shared_ptr<op_var_base_t> var;
        T default_value;
    };

    op_base_t(int kind, const std::string& name);
    virtual ~op_base_t();

    op_base_t(const op_base_t&) = delete;
    op_base_t& operator=(const op_base_t&) = delete;

    virtual std::expected<void, std::string> init() { return {}; }
    // "name" (required: "Error finding name"), "vars", "inputs", "outputs", "auto-serializer".
    // Stops at the first error; what was read before it stays.
    virtual std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record);
    // The trigger slots, for operators that use triggers.
    virtual std::expected<void, std::string> post_init();
    // "op_" and the kind's name; also the operator's asset folder under "/assets/ops/".
    virtual std::string get_type_name() const = 0;
    virtual void begin_frame();
    // Marks the operator executed, keeps a copy of the context, pulls the feeders and copies the
    // values that arrived at bound inputs into their vars. Derived operators call it first.
    virtual void execute(const op_frame_ctx_t& ctx);
    // The unconnected inputs that would accept `output`.
    virtual std::vector<std::shared_ptr<op_slot_input_t>> get_compatible_inputs(
        const std::shared_ptr<op_slot_output_t>& output) const;
    virtual bool has_trigger_input() const { return true; }
    virtual bool has_trigger_output() const { return true; }
    // False: no trigger slots; the operator runs when a consumer pulls it or the engine runs it.
    virtual bool uses_triggers() const { return true; }
    virtual bool flag_slot_11() const { return false; }
    virtual bool flag_slot_12() const { return true; }
    virtual bool flag_slot_13() const { return true; }

    std::string get_name() const { return name; }
    int32_t get_kind() const { return kind; }

    // Executes the owners of the inputs linked to "Trigger Out", in link order, every time.
    void fire_trigger_output(const op_frame_ctx_t& ctx);
    // Executes the owners of the inputs linked to `output`, in link order.
    static void execute_linked_owners(const op_slot_output_t& output, const op_frame_ctx_t& ctx);
    // Executes the operator as a trigger does. Reached again while it is still running from a
    // trigger, the operator is on a cycle of the graph: it is skipped (one warning per operator)
    // instead of recursing until the stack runs out.
    void execute_triggered(const op_frame_ctx_t& ctx);

    // The shader-resource view of the first connected texture input of that name, or null.
    ID3D11ShaderResourceView* get_input_texture(const std::string& name) const;
    path_utils::path_t get_asset_path(const std::string& file) const;

    // Slot adders: the first slot of the list with the descriptor's name, the class's channel type
    // and a matching subtype, else (with `create`) a new one owned by this operator.
    // Input classes: op_slot_input_trigger_t, op_slot_input_texture_t, op_slot_input_mesh_t.
    template <typename T>
    std::shared_ptr<T> add_input_slot(const slot_desc_t& desc) {
        return add_slot<T>(inputs, desc);
    }
    // Output classes: op_slot_output_trigger_t, op_slot_output_texture_t, op_slot_output_mesh_t.
    template <typename T>
    std::shared_ptr<T> add_output_slot(const slot_desc_t& desc) {
        return add_slot<T>(outputs, desc);
    }
    // A found value input takes the descriptor's var from now on.
    std::shared_ptr<op_slot_input_value_t> add_value_input_slot(const slot_desc_t& desc);
    std::shared_ptr<op_slot_output_value_t> add_value_output_slot(const slot_desc_t& desc);
    std::shared_ptr<op_slot_output_texture_t> add_texture_output_slot(const slot_desc_t& desc) {
        return add_output_slot<op_slot_output_texture_t>(desc);
    }

    // Program groups, opened in post_init: begin, compile each program, end. The end runs the
    // completion at once, which turns the programs' textures and shader variables into inputs.
    // Windows build only (they need the shader manager).
    int begin_shader_program_group(const shader_program_group_cfg_t& cfg);
    // Without an open group the program gets a group of its own, ended at once.
    std::expected<std::shared_ptr<shader_program_t>, std::string> compile_shader_program(
        const compile_shader_program_cfg_t& cfg, const std::string& group_name = {});
    std::expected<void, std::string> end_shader_program_group(bool call_on_first_compile,
                                                              const program_compiled_callback_t& callback);
    std::expected<void, std::string> on_program_group_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs, bool call_on_first_compile,
        const program_compiled_callback_t& callback);

    // What a completion does with the programs' texture records (every program's, in order) and
    // their distinct vars. Neither fails.
    void bind_program_textures(program_group_info_t& group, const std::vector<bound_resource_t>& resources);
    void bind_program_vars(program_group_info_t& group, const std::vector<program_var_t>& program_vars);
    // A value input for a shader variable of var types 1 to 10; null (logged) for any other.
    std::shared_ptr<op_slot_input_value_t> create_input_slot_for_var(const program_var_t& program_var);

    // The views of the group's connected texture inputs indexed by bind point from slot 0 (null
    // where no connected input is), so that bound from slot 0 each lands in the slot its shader
    // declares; `start_slot` receives the slot the array starts at, 0.
    std::vector<ID3D11ShaderResourceView*> collect_group_textures(int group_id, unsigned int* start_slot) const;
    // (bind point, view) of each connected texture input of the group, in bind-point order.
    std::vector<std::pair<int, ID3D11ShaderResourceView*>> get_group_texture_bindings(int group_id) const;

    // Removing a slot unlinks it and removes the vars bound to it, which removes their other slots.
    void remove_input_slot(const std::shared_ptr<op_slot_input_t>& slot);
    void remove_output_slot(const std::shared_ptr<op_slot_output_t>& slot);
    void remove_var(const std::shared_ptr<op_var_base_t>& var);

    // Settings, declared in post_init after the base post_init. A var of the record with the same
    // name and type is reused (so its saved value survives), else a new var with the default is made.
    template <typename T>
    std::shared_ptr<typename op_var_class<T>::type> add_var(const var_desc_t<T>& desc);
    // An int setting whose value is one of the items' values.
    std::shared_ptr<op_var_int_t> add_enum_var(const var_desc_t<int32_t>& desc);

    bool flag_1 = false;  // carried for the editor
    std::vector<std::shared_ptr<op_slot_input_t>> inputs;
    std::vector<std::shared_ptr<op_slot_output_t>> outputs;
    std::vector<std::shared_ptr<op_var_base_t>> vars;  // the record's vars only, not the settings
    int32_t kind;
    std::unordered_map<std::string, std::vector<input_slot_var_con_t>> group_var_bindings;
    std::vector<input_slot_var_con_t> input_bindings;
    std::vector<output_slot_var_con_t> output_bindings;
    std::unordered_map<int, program_group_info_t> program_groups;
    int32_t current_group = -1;
    bool flag_11 = true;  // carried for the editor
    std::shared_ptr<op_slot_input_trigger_t> trigger_input;
    std::shared_ptr<op_slot_output_trigger_t> trigger_output;
    std::vector<std::unique_ptr<auto_serialize_base_t>> auto_serializers;
    std::unordered_map<std::string, op_var_value_t> auto_serializer_values;
    std::unordered_map<std::string, std::shared_ptr<op_var_base_t>> script_names;
    bool executed = false;
    op_frame_ctx_t frame_ctx;
    std::string name;
    std::string label;

private:
    template <typename T, typename List>
    std::shared_ptr<T> add_slot(List& list, const slot_desc_t& desc);

    template <typename S, typename List>
    std::shared_ptr<S> find_slot(const List& list, const std::string& slot_name, int32_t subtype) const;

    template <typename T>
    std::shared_ptr<typename op_var_class<T>::type> find_or_make_var(const var_desc_t<T>& desc);
    template <typename T>
    void finish_var(const var_desc_t<T>& desc, const std::shared_ptr<typename op_var_class<T>::type>& var);

    template <typename S, typename List>
    std::expected<void, std::string> read_slots(deserialize_context_t& ctx, const serial::value_t& record,
                                                const char* key, List& list);
    void read_auto_serializer(const serial::value_t& record);
    void pull(const op_frame_ctx_t& ctx);
    void copy_bound_vars();
    template <typename List, typename Remove>
    void prune_slots(List& list, Remove remove);
    // Hands the program groups back to the shader manager.
    void remove_program_groups();
    // The completion the shader manager keeps for a group of this operator: it holds the operator
    // weakly, so one that runs after the operator is gone does nothing.
    program_compiled_callback_t group_completion(bool call_on_first_compile, program_compiled_callback_t callback);

    // Alive as long as the operator: what the completions hold.
    std::shared_ptr<op_base_t*> completion_target_ = std::make_shared<op_base_t*>(this);

    bool executing_ = false;
    bool cycle_reported_ = false;
};

template <typename S, typename List>
std::shared_ptr<S> op_base_t::find_slot(const List& list, const std::string& slot_name, int32_t subtype) const {
    for (const auto& slot : list) {
        if (slot->name != slot_name || slot->chan_type != S::slot_chan_type) continue;
        if (subtype != 0 && slot->chan_subtype != subtype) continue;
        if (auto typed = std::dynamic_pointer_cast<S>(slot)) return typed;
    }
    return nullptr;
}

template <typename T, typename List>
std::shared_ptr<T> op_base_t::add_slot(List& list, const slot_desc_t& desc) {
    if (auto found = find_slot<T>(list, desc.name, desc.subtype)) return found;
    if (!desc.create) return nullptr;
    auto slot = std::make_shared<T>(desc.name, desc.subtype, this);
    slot->allow_multiple_connections = desc.allow_multiple_connections;
    list.push_back(slot);
    return slot;
}

// clang-format off
extern template std::shared_ptr<op_var_bool_t> op_base_t::add_var<bool>(const var_desc_t<bool>&);
extern template std::shared_ptr<op_var_int_t> op_base_t::add_var<int32_t>(const var_desc_t<int32_t>&);
extern template std::shared_ptr<op_var_int2_t> op_base_t::add_var<int2_t<int>>(const var_desc_t<int2_t<int>>&);
extern template std::shared_ptr<op_var_int3_t> op_base_t::add_var<int3_t<int>>(const var_desc_t<int3_t<int>>&);
extern template std::shared_ptr<op_var_int4_t> op_base_t::add_var<int4_t<int>>(const var_desc_t<int4_t<int>>&);
extern template std::shared_ptr<op_var_float_t> op_base_t::add_var<float>(const var_desc_t<float>&);
extern template std::shared_ptr<op_var_float2_t> op_base_t::add_var<float2>(const var_desc_t<float2>&);
extern template std::shared_ptr<op_var_float3_t> op_base_t::add_var<float3>(const var_desc_t<float3>&);
extern template std::shared_ptr<op_var_float4_t> op_base_t::add_var<float4>(const var_desc_t<float4>&);
extern template std::shared_ptr<op_var_color_t> op_base_t::add_var<color>(const var_desc_t<color>&);
// clang-format on
