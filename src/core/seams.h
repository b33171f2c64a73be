#pragma once

// Seams: the places where a service that starts later plugs into code built before it. Each is
// a global hook declared here, defined in the source file of the code that calls it, and empty
// until its installer sets it; every caller works (doing less) while it is empty, so that each
// subsystem builds and runs in tests without the later ones. Start-up installs them in its
// creation order; shutdown empties them again when the installer goes away.
//
// | seam                                  | called by                      | installed by            |
// |---------------------------------------|--------------------------------|-------------------------|
// | g_gpu_event_hooks                     | gpu_event_scope_t (everyone)   | graphics service init   |
// | g_texture_view_reader                 | op_base_t (program bindings,   | graphics service init   |
// |                                       | texture inputs)                |                         |
// | g_render_target_copy                  | graphics: render targets made  | the first shader        |
// |                                       | as copies of another           | manager                 |
// | g_op_program_group_release            | op_base_t (dropping an op)     | op program groups       |
// | set_engine_resolution_source          | graphics: size indexes 1 to 4, | start-up, with engine   |
// |   (read back with engine_resolution)  | the intro operator's cells     |                         |
// | set_loading_screen_resolution_source  | shader manager loading screen  | start-up                |
// | g_camera_aspect_provider              | camera_context_t projections   | start-up, with engine   |
// | g_sync_track_reader                   | "sync" constant buffers        | start-up, with rocket   |
// | g_shader_system_textures              | programs' system resources     | start-up, with the sound|
// |                                       |                                | system (FFT); shader    |
// |                                       |                                | manager (random)        |
// | g_program_vars_sink                   | shader_program_t::load_vars    | shader manager          |
// | g_song_length_source                  | animation curves' spring bake  | start-up, with engine   |
// | g_engine_time_source                  | the sound system's FFT refresh | start-up, with engine   |
// | g_op_effect_maker                     | op_factory (effect kinds)      | start-up, before the    |
// |                                       |                                | datamodel               |
// | g_mainloop_gpu_hooks                  | op_mainloop_t (programs, draw) | start-up, after the     |
// |                                       |                                | shader manager          |
// | g_sequencer_hooks                     | engine_t::update, ::prewarm    | the sequencer           |
// | g_d3d11_creation_hooks (declared in   | device_resources_t: the DXGI   | test programs only (to  |
// |   graphics/device_resources.h: it     | factory and the device as they | fail calls and count    |
// |   names Direct3D types)               | are created                    | objects); never the     |
// |                                       |                                | player                  |

#include "core/math_types.h"
#include "core/texture_fwd.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct ID3D11ShaderResourceView;
struct render_target_t;
class op_base_t;
class op_mainloop_t;
struct op_frame_ctx_t;
class shader_program_t;
struct program_var_t;
struct op_frame_ctx_t;

// Frame-debugger marks around a stretch of GPU work (gpu_event_scope_t). Without them (the host
// build, tests without a graphics service) the work runs unmarked.
struct gpu_event_hooks_t {
    void (*begin)(const std::string& name) = nullptr;
    void (*end)() = nullptr;
};
extern gpu_event_hooks_t g_gpu_event_hooks;

// The shader view of a texture, for the platform-free graph that binds its texture inputs to
// programs. Without it (the host build, which makes no textures) an input binds no view.
using texture_view_reader_t = ID3D11ShaderResourceView* (*)(const texture2d_t& texture);
extern texture_view_reader_t g_texture_view_reader;

// Draws the colour of `source` into `target` with the current shader manager's copy pass, for the
// graphics service's targets made as copies of another; false while there is no shader manager.
// Until it is installed such a copy cannot be made.
using render_target_copy_t = bool (*)(const render_target_t& source, render_target_t* target);
extern render_target_copy_t g_render_target_copy;

// Hands a program group back to the shader manager when the operator that owns it goes. Until
// the first operator opens a group (the shader manager exists only in the Windows build) there is
// nothing to hand back.
using op_program_group_release_t = void (*)(int group_id);
extern op_program_group_release_t g_op_program_group_release;

// The engine's resolution, which render targets of size indexes 1 to 4 divide; until it is
// installed such targets cannot be made. Main thread only.
void set_engine_resolution_source(std::function<int2_t<int>()> source);
// The installed source's answer; empty while there is none.
std::optional<int2_t<int>> engine_resolution();

// The size of the engine's resolution preset, which the loading screen hands its shader as rt0;
// without it the loading screen hands (-1, -1), the size of an unknown preset. Main thread only.
void set_loading_screen_resolution_source(std::function<int2_t<int>()> source);

// The aspect ratio of the resolution preset, for camera projections; 1 without it.
using camera_aspect_provider_t = float (*)();
extern camera_aspect_provider_t g_camera_aspect_provider;

// Reads a sync track at the engine's current time; until it is installed sync variables upload
// nothing (their bytes stay zero).
using sync_track_reader_t = float (*)(const std::string& track);
extern sync_track_reader_t g_sync_track_reader;

// Textures that shader metadata tags as system resources: FFT analysers 0 to 3 and the random
// texture. A tag whose source is missing, or whose texture has no view, binds nothing.
struct shader_system_texture_sources_t {
    std::function<ID3D11ShaderResourceView*(int fft_index)> fft_view;
    std::function<ID3D11ShaderResourceView*()> random_view;
};
extern shader_system_texture_sources_t g_shader_system_textures;

// Where shader_program_t::load_vars hands the var values of a persisted program record: the
// shader manager keeps them for the program's next build. Until then nobody is told.
using program_vars_sink_t =
    std::function<void(const shader_program_t&, const std::unordered_map<std::string, program_var_t>&)>;
extern program_vars_sink_t g_program_vars_sink;

// Makes the operators that draw with Direct3D (the effect operators, src/ops/op_effects.h), which
// the platform-free graph cannot name; null for a kind it does not make. Until it is installed
// those kinds are not part of the build, as in the host build.
using op_effect_maker_t = std::shared_ptr<op_base_t> (*)(int kind, const std::string& name);
extern op_effect_maker_t g_op_effect_maker;
// The main-loop operator's Direct3D side (install_mainloop_gpu_hooks, op_mainloop.h): building its
// tonemap and FXAA programs, and drawing a frame (colour-format redirect, effect chain,
// tonemapping, post-processing, copy back). Without it (the host build, tests of the graph alone)
// a main loop builds no programs and its frame only runs the effect chain and post-processing.
struct mainloop_gpu_hooks_t {
    std::expected<void, std::string> (*load_programs)(op_mainloop_t& op) = nullptr;
    void (*render_frame)(op_mainloop_t& op, const op_frame_ctx_t& ctx, op_frame_ctx_t& frame) = nullptr;
};
extern mainloop_gpu_hooks_t g_mainloop_gpu_hooks;

// The soundtrack's length in nanoseconds (the engine's song length), which sizes the spring tables
// of animation curves; without it they are baked for the player's default show of 180 seconds.
using song_length_source_t = int64_t (*)();
extern song_length_source_t g_song_length_source;

// The engine's time in seconds, which stops the sound system's FFT refresh once the show has
// passed the music's end; without it the show's time counts as zero.
using engine_time_source_t = double (*)();
extern engine_time_source_t g_engine_time_source;

// The sequencer's part of the engine's frame, installed by the sequencer when it is created and
// emptied when it goes. `render` draws the timeline at the context's time with the frame target
// bound and cleared; `block_start_times` gives the start of every container block (nanoseconds,
// in timeline order) for the pre-warm pass. Without them a frame is the cleared frame target and
// the pre-warm pass renders nothing. Main thread only.
struct sequencer_hooks_t {
    std::function<void(op_frame_ctx_t& ctx)> render;
    std::function<std::vector<int64_t>()> block_start_times;
};
extern sequencer_hooks_t g_sequencer_hooks;
