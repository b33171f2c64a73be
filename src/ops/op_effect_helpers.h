#pragma once

// What the effect operators share: reading their program records, compiling their programs as
// one group, pooled copies of the frame target, full-screen passes into one target, compute
// passes, and sub-chains run through extra trigger outputs. Windows build only; main thread only.

#include "graphics/graphics.h"
#include "ops/op_base.h"

#include <d3d11_1.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct render_target_t;
struct draw_indexed_desc_t;
class shader_program_t;
namespace meshlib2 {
struct mesh_buffers_t;
}
class texture_picker_t;

// A program of an operator: the project key of its record, its name in the metadata file and the
// member that holds it (the record as read, then the compiled program).
struct effect_program_t {
    const char* key;
    const char* name;
    std::shared_ptr<shader_program_t>* member;
};

// Reads the required program record under each key, in order, into its member. The first error
// ("Error reading metafile field", "Error reading name field", a var record's) is returned.
std::expected<void, std::string> load_effect_programs(deserialize_context_t& ctx, const serial::value_t& record,
                                                      std::span<const effect_program_t> programs);

// What a group may add to its programs: vars that their shader variables follow, and a completion
// that runs when the group ends and after every rebuild.
struct effect_group_options_t {
    std::unordered_map<std::string, std::shared_ptr<op_var_base_t>> vars;  // "cbMain:g_name" -> var
    program_compiled_callback_t on_compiled;
};

// Opens the group `group_name` (its id goes to `group_id`), compiles each program from `metafile`
// into its member, in order, and ends the group (without a completion unless the options give
// one). The first compile error is returned; the programs after it are not compiled.
std::expected<void, std::string> compile_effect_group(op_base_t& op, const std::string& group_name,
                                                      const path_utils::path_t& metafile,
                                                      std::span<const effect_program_t> programs, int& group_id,
                                                      const effect_group_options_t& options = {});

// A pooled copy of the frame target, full size (size index 1) or halved (2), or why it cannot
// be made (no target in the frame, or the graphics layer's error).
std::expected<std::shared_ptr<render_target_t>, std::string> copy_frame_target(const op_frame_ctx_t& ctx,
                                                                               int size_index);
// A pooled target shaped like the frame target, cleared (colour to zero, depth to 1), or why it
// cannot be made.
std::expected<std::shared_ptr<render_target_t>, std::string> cleared_frame_target(const op_frame_ctx_t& ctx,
                                                                                  int size_index);

// Full- and half-size copies of the frame target, for passes that read the frame at both sizes.
struct frame_copies_t {
    std::shared_ptr<render_target_t> full;
    std::shared_ptr<render_target_t> half;
};
std::expected<frame_copies_t, std::string> copy_frame_full_and_half(const op_frame_ctx_t& ctx);

// The picker of an operator's background image: any image under "/assets/images/" that the
// record names under "bg-image-id", none until it names one.
std::expected<std::unique_ptr<texture_picker_t>, std::string> make_background_picker();

// A 1 x 1 texture of transparent black, bound where an optional texture is missing: a program
// that tells a missing image by its zero alpha then reads zero on every platform (under Wine a
// slot bound to nothing can go on showing a texture that an earlier pass bound there).
std::expected<std::shared_ptr<texture2d_t>, std::string> make_transparent_texture();
// `view`, or the view of `missing` when there is none.
ID3D11ShaderResourceView* view_or(ID3D11ShaderResourceView* view, const std::shared_ptr<texture2d_t>& missing);

// Reports a frame that an operator skips, once per operator (`warned` is its flag): the same fault
// would repeat every frame.
void warn_skipped_frame(bool& warned, const std::string& op_name, const std::string& reason);

// A pooled level of a chain of blurs (bloom, streaks): R11G11B10 float colour, no depth.
std::expected<std::shared_ptr<render_target_t>, std::string> create_level_target(int2_t<int> size);

ID3D11ShaderResourceView* color_view(const render_target_t* target);

// One full-screen pass of `program` into `target`, reading `views` from pixel slot 0, with the
// pass defaults (opaque, no culling, no depth view) unless another blend state is given.
void draw_effect_pass(shader_program_t& program, render_target_t& target,
                      std::span<ID3D11ShaderResourceView* const> views, ID3D11BlendState* blend = nullptr);
void draw_effect_pass(shader_program_t& program, render_target_t& target,
                      std::initializer_list<ID3D11ShaderResourceView*> views, ID3D11BlendState* blend = nullptr);

// An indexed draw of all of one mesh's buffers: opaque, depth tested and written, a triangle list;
// the rasterizer state, views, samplers and input layout as `desc` gives them.
void draw_mesh_buffers(shader_program_t& program, const meshlib2::mesh_buffers_t& buffers, draw_indexed_desc_t desc);

// A compute pass in thread groups of the program's own size: the operator says how many groups
// run, directly or from an arguments buffer written on the GPU.
struct compute_pass_t {
    int uav_start = 0;
    std::span<ID3D11UnorderedAccessView* const> uavs;  // hidden counters are kept
    int srv_start = 0;
    std::span<ID3D11ShaderResourceView* const> srvs;
    uint32_t groups_x = 1;
    uint32_t groups_y = 1;
    uint32_t groups_z = 1;
    ID3D11Buffer* indirect_args = nullptr;  // set: the group counts are read from here
    uint32_t indirect_offset = 0;           // bytes
};

// Binds the views and the program, dispatches, then unbinds the views and the program's shaders,
// so that the next pass can bind the same resources for reading.
void run_compute_pass(shader_program_t& program, const compute_pass_t& pass);

// Executes the first operator linked to `output` (a sub-chain of an extra trigger output) with
// `ctx`. Like "Trigger Out", it goes through the operator's cycle guard.
void execute_first_linked(const op_slot_output_t& output, const op_frame_ctx_t& ctx);
