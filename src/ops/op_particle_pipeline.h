#pragma once

// What the GPU particle operators share. Their particles live on the GPU only: a simulation
// program updates them in compute passes of 64 threads a group, lists the particles each draw
// shows and counts them, a small "copy-counters" program turns the counts into the arguments of
// indexed instanced draws, and the particles are drawn as instances of the unit quad with those
// arguments, so that no particle count travels back to the CPU.
//
// Where the counts live: our particle programs keep the per-list counts in the first particle of
// the particle buffer (the programs' own layout, see the shaders' particle records), because the
// compiler we build our shaders with can neither read nor atomically add to a raw buffer. So
// "copy-counters" sees the particle buffer at u1 beside the counters and the arguments; it writes
// the counts into the counters buffer as well and sets them back to zero for the next frame.
//
// Windows build only; main thread only.

#include "core/math_types.h"
#include "core/utils.h"

#include <d3d11_1.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct render_target_t;
struct structured_buffer_t;
struct raw_buffer_t;
struct indirect_args_buffer_t;
class shader_program_t;
struct op_frame_ctx_t;

// ---- sizes and counts ------------------------------------------------------------------------

// Compute slots of the particle systems drawn in bins. Every pass keeps its views in slots 0 to 7,
// the unordered-access slots that every Direct3D 11 device offers a compute shader.
inline constexpr int particle_slot_inputs = 0;  // per-particle input records (spawn points, credit points)
inline constexpr int particle_slot_particles = 1;
inline constexpr int particle_slot_counters = 2;
inline constexpr int particle_slot_random = 3;  // the shader manager's random buffer
inline constexpr int particle_slot_args = 3;    // "copy-counters" only
inline constexpr int particle_slot_bins = 4;    // 4 to 7
inline constexpr int particle_compute_slots = 8;

inline constexpr int particle_capacity_limit = 4'000'000;
inline constexpr int particle_group_threads = 64;
// The most particles one pass reaches: Direct3D 11 runs at most 65,535 thread groups along x.
inline constexpr int particle_dispatch_limit =
    D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION * particle_group_threads;
inline constexpr int particle_bin_count = 4;
// One DrawIndexedInstanced record (five words) per bin, 32 bytes apart.
inline constexpr int particle_args_record_bytes = 32;
inline constexpr int particle_args_words = 32;
inline constexpr int particle_counter_bytes = 16;

inline constexpr const char* particle_struct_size_error = "Unable to get particle struct size from CsEmit";

// The capacity that holds `request` particles: half as much again as the larger of the current
// capacity and the request (so that small increases do not rebuild the buffers every time),
// computed in single precision and truncated, never above `limit`.
int grow_particle_capacity(int capacity, int request, int limit);

// Thread groups of a pass over `count` particles: (count + 63) / 64; none for no particles.
uint32_t particle_groups(int count);

// Bytes per particle: the element size the compute stage of `sim` declares for its structured
// buffer "particle_buffer"; 0 when there is no such program, stage or buffer.
int particle_struct_size(const shader_program_t* sim);

// ---- buffers ---------------------------------------------------------------------------------

// A structured buffer of `count` elements of `stride` bytes with both views, optionally a hidden
// counter on the unordered-access view, and optional initial data.
std::expected<std::unique_ptr<structured_buffer_t>, std::string> make_particle_buffer(int count, int stride,
                                                                                      bool counter = true,
                                                                                      const void* data = nullptr);
// The counters: one 16-byte raw element of zeros.
std::expected<std::unique_ptr<raw_buffer_t>, std::string> make_particle_counters();
// Draw arguments of `words` zero words.
std::expected<std::unique_ptr<indirect_args_buffer_t>, std::string> make_draw_args(int words);
// The draw arguments (`words` zero words), then the counters, into the holders; the first error.
std::expected<void, std::string> make_args_and_counters(int words, std::unique_ptr<indirect_args_buffer_t>& args,
                                                        std::unique_ptr<raw_buffer_t>& counters);

// The particles and one list of particle indexes per bin, all `capacity` elements long.
struct particle_lists_t {
    std::unique_ptr<structured_buffer_t> particles;
    std::array<std::unique_ptr<structured_buffer_t>, particle_bin_count> bins;
};
// Makes a new set; nothing of an older set is touched, so a failure leaves the caller's buffers
// as they were.
std::expected<particle_lists_t, std::string> make_particle_lists(int capacity, int struct_size);

// The four bin targets: size indexes 1 to 4 (full, half, quarter and eighth of the engine
// resolution), RGBA16F colour with a shader-resource view, no depth, not pooled.
using particle_bin_targets_t = std::array<std::shared_ptr<render_target_t>, particle_bin_count>;
std::expected<void, std::string> make_bin_targets(particle_bin_targets_t& targets);

// ---- passes ----------------------------------------------------------------------------------

ID3D11UnorderedAccessView* uav_of(const structured_buffer_t* buffer);
ID3D11UnorderedAccessView* uav_of(const raw_buffer_t* buffer);
ID3D11UnorderedAccessView* uav_of(const indirect_args_buffer_t* buffer);

// Binds `views` to the compute stage from `start`; their hidden counters keep their values.
void bind_compute_views(int start, std::span<ID3D11UnorderedAccessView* const> views);
// Binds nothing to `count` compute slots from `start`.
void unbind_compute_views(int start, int count);

// Binds `program` and dispatches one thread per particle of `count`, in groups of 64 (the
// program's shaders bound-check against their own particle count). Marked with the program's
// name as a GPU event.
void dispatch_particles(shader_program_t& program, int count);

// "copy-counters" for particle systems whose passes bind the counters and the arguments only:
// the particles at u1, the counters at u2 and the arguments at u3, one thread group, unbound
// afterwards. The frame's system variables are set first.
void copy_particle_counters(shader_program_t& program, const op_frame_ctx_t& ctx, ID3D11UnorderedAccessView* particles,
                            ID3D11UnorderedAccessView* counters, ID3D11UnorderedAccessView* args);

// The pipeline states of an instanced particle draw.
struct particle_draw_states_t {
    ID3D11DepthStencilState* depth = nullptr;
    ID3D11RasterizerState* rasterizer = nullptr;
    ID3D11BlendState* blend = nullptr;
};

// Triangle list of the unit quad (slot 0, 32-bit indices) with the input layout of `program`'s
// vertex stage, and the states (stencil reference 0, blend factor zero, every sample).
void bind_particle_quad(const unit_quad_t& quad, const shader_program_t& program, const particle_draw_states_t& states);

// One render target (and optionally a depth view) with unordered-access views from slot 1 for
// every graphics stage, their counters kept, and the viewport.
void bind_particle_output(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depth,
                          std::span<ID3D11UnorderedAccessView* const> views, const D3D11_VIEWPORT& viewport);

// The bins: for bin i of `bins`, its target cleared to zero, the particles at u1 and bin list i
// at u4, and an indexed instanced draw with the arguments at byte 32 i. The particle program and
// the quad are bound by the caller.
void draw_particle_bins(const particle_bin_targets_t& targets, int bins, const particle_lists_t& lists,
                        ID3D11Buffer* args);

// The frame target's colour as the only render target again (with its depth view when asked),
// no unordered-access views, its viewport.
void rebind_frame_target(const render_target_t& target, bool with_depth = false);

// What a particle system drawn into bins keeps: the particle size from its simulation's
// reflection, the capacity and the buffers made for it, the counters and draw arguments, the bin
// targets and the unit quad the particles are instanced on.
struct binned_particles_t {
    // The particle size that `sim` declares; a change makes the buffers anew at the next rebuild.
    // Without a size the error text of a program that declares no particle buffer.
    std::expected<void, std::string> take_struct_size(const shader_program_t* sim);
    // Lists of `capacity` particles of the current size replace the held ones, which stay when
    // they cannot be made.
    std::expected<void, std::string> rebuild(int new_capacity);
    std::expected<void, std::string> make_quad();
    // The bin targets, the draw arguments (32 zero words) and the counters, in this order.
    std::expected<void, std::string> make_draw_resources();
    // The buffers hold `count` particles of a known size.
    bool ready(int count) const;

    // The particles of `bins` bins drawn with `particle` (bound here, its constants set by the
    // caller) and merged into the frame target after `first_views` (which replaces what the
    // frame target held).
    void draw_and_merge(shader_program_t& particle, const op_frame_ctx_t& ctx, int bins,
                        std::vector<ID3D11ShaderResourceView*> first_views = {});

    int struct_size = -1;
    int previous_struct_size = -1;
    int capacity = 0;
    bool dirty = false;
    unit_quad_t quad;
    particle_lists_t lists;
    std::unique_ptr<raw_buffer_t> counters;
    std::unique_ptr<indirect_args_buffer_t> args;
    particle_bin_targets_t bin_targets;
};

// The view of FFT texture `index` (0: 128 bins) that the sound system offers; null without one.
ID3D11ShaderResourceView* fft_texture_view(int index);
