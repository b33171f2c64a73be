#pragma once

// Constant buffers of a shader stage and the op vars that drive their variables. Each used
// variable is a bound_cb_entry_t with one value source: an op var, a system variable, a sync
// track or raw bytes written by code. Values reach the GPU only when a program binds: the
// constant buffer is filled from its entries and uploaded then.

#include "core/op_var_value.h"
#include "core/seams.h"
#include "shader/shader_system_vars.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class op_var_base_t;
struct constant_buffer_t;

struct bound_cb_entry_t {
    std::string name;
    std::string group;
    std::string tooltip;
    std::string var_name;
    std::string sys_name;
    std::string sync_name;
    int offset = 0;
    // The variable's byte size in its constant buffer: no write for the entry goes past it.
    int size = 0;
    std::shared_ptr<op_var_base_t> var;
    std::vector<uint8_t> raw;
    op_var_type_t type = op_var_type_none;
    op_var_value_t default_value;
    op_var_value_t min;
    op_var_value_t max;
    op_var_value_t soft_min;
    op_var_value_t soft_max;
    int element_count = 0;
    bool is_var = false;
    bool is_sync = false;
    bool has_range = false;
    bool has_soft_range = false;
    bool hidden = false;
    bool external = false;
    bool internal = false;
    bool is_sys = false;
    bool shared = false;
    bool is_raw = false;
};

// One constant buffer of one stage; only buffers with used variables get one.
class bound_cbuffer_t {
public:
    std::string name;
    int slot = 0;
    int stage_mask = 0;
    std::vector<std::shared_ptr<bound_cb_entry_t>> variables;
    std::shared_ptr<constant_buffer_t> buffer;
    int size = 0;

    // The first variable of that name, or null.
    bound_cb_entry_t* find(const std::string& variable) const;

    // Fills the buffer from its entries and binds it at `slot` on the stages of `stage_mask`.
    // Main thread; Windows build only.
    void upload();

private:
    std::vector<uint8_t> block_;
};

// An op var with the constant-buffer variable it drives (no entry for a var restored from a
// project before its program was built).
struct program_var_t {
    std::shared_ptr<op_var_base_t> var;
    std::shared_ptr<bound_cb_entry_t> entry;
};

// Keyed by the constant buffer's name, ':' and the variable's name ("cbMain:g_blend").
using program_var_map_t = std::unordered_map<std::string, program_var_t>;
using group_var_map_t = std::unordered_map<std::string, std::shared_ptr<op_var_base_t>>;

using cbuffer_list_t = std::vector<std::unique_ptr<bound_cbuffer_t>>;

std::string make_cb_var_key(const std::string& cbuffer, const std::string& variable);

// Bytes a var of that type writes (bool 1, float4x4 64, ...); 0 for no var type.
int op_var_value_size(int type);

// The upload's fill: the block is cleared, then every entry with a value source writes at its
// offset, never past its own size nor past the block.
void fill_cbuffer_block(const bound_cbuffer_t& cbuffer, std::span<uint8_t> block, sync_track_reader_t sync);

// A new var of the entry's type, named var_name, holding the entry's default and limits; null
// for a type no var class takes (float3x3, unknown numbers).
std::shared_ptr<op_var_base_t> make_op_var_from_cb_entry(const bound_cb_entry_t& entry);

// An existing var gets the entry's name and limits, and its value is clamped again.
void update_op_var_ranges(op_var_base_t& var, const bound_cb_entry_t& entry);

// Binds an op var to every variable of the stage's constant buffers, reusing the group's and
// then the program's vars by key, and fills the stage's system-variable slots. Returns the
// stage's own vars: those that are neither external, system nor group-supplied.
program_var_map_t bind_cbuffer_vars(const cbuffer_list_t& cbuffers, system_var_slots_t& system_vars,
                                    const std::string& display_name, const program_var_map_t& program_vars,
                                    const group_var_map_t& group_vars);

// Code sets a variable by name: the entry becomes external for good. False when the first
// buffer of that name has no such variable, or the variable has no var.
bool set_cbuffer_var(const cbuffer_list_t& cbuffers, const std::string& cbuffer, const std::string& variable,
                     const op_var_value_t& value);

// Raw bytes for an array variable; more bytes than the variable holds are cut to its size.
// False when the variable is not raw.
bool set_cbuffer_raw_data(const cbuffer_list_t& cbuffers, const std::string& cbuffer, const std::string& variable,
                          const void* data, int size);
