#pragma once

// The engine: the playback clock, the resolution preset with the four main render targets made
// for it, the project settings record, and one frame: read the clock, build the frame context,
// begin the operators' frame, run the global parameters, bind and clear the frame target, and
// hand the context to the sequencer. Main thread only.
//
// The clock is the music position while the sound system has a stream (the music is the master
// clock), else a stopwatch on the performance counter with float resolution.

#include "core/math_types.h"
#include "engine/project_settings.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

struct render_target_t;
struct render_target_cfg_t;
struct deserialize_context_t;
namespace serial {
struct value_t;
}

class engine_t {
public:
    virtual ~engine_t() = default;

    // One frame; always true.
    virtual bool update() = 0;
    // Renders one frame at the start of every container block, before playback, each a frame of
    // the render-target pool as well; always true.
    virtual bool prewarm() = 0;
    virtual int32_t get_frame_count() = 0;
    virtual bool is_playing() = 0;
    // true plays, false pauses.
    virtual void set_playing(bool playing) = 0;
    // Seconds.
    virtual double get_time() = 0;
    // Negative times seek to 0.
    virtual void seek(double seconds) = 0;
    virtual void restart() = 0;
    virtual void seek_reset() = 0;
    // play, pause and stop act on a change of state only; stop also stops the sound output.
    // None of them moves the clock.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual float get_volume() = 0;
    virtual void set_volume(float volume) = 0;
    // Nanoseconds: the sound system's length: the music's, 180 s while none is loaded, the show's own
    // when the music's end is lost.
    virtual int64_t get_song_length() = 0;
    // Reads the nested "settings" table of the project's "engine" table; never fails.
    virtual std::expected<void, std::string> load_settings(deserialize_context_t& ctx,
                                                           const serial::value_t& table) = 0;
    // Makes the four main targets for a preset (1..5); on failure the engine keeps its targets
    // and preset.
    virtual std::expected<void, std::string> set_resolution(int preset) = 0;
    // The frame target: the finished frame ends here.
    virtual std::shared_ptr<render_target_t> get_render_target() = 0;
    virtual int32_t get_resolution_preset() = 0;
    // (-1, -1) without a preset.
    virtual int2_t<int> get_resolution() = 0;
    virtual float2 get_resolution_f() = 0;
    // Width / height of the preset; 1 without one.
    virtual float get_aspect_ratio() = 0;
    virtual project_settings_t* get_settings() = 0;
};

// Creates the engine and makes the targets of `preset`; preset 0 makes none. The graphics
// layer's error when a target cannot be made.
std::expected<std::unique_ptr<engine_t>, std::string> create_engine(int preset);

// Makes one main target; the engine's own maker asks the graphics layer. Tests hand in theirs.
using render_target_maker_t =
    std::function<std::expected<std::shared_ptr<render_target_t>, std::string>(const render_target_cfg_t& cfg)>;
std::expected<std::unique_ptr<engine_t>, std::string> create_engine(int preset, render_target_maker_t make_target);

extern engine_t* g_engine;

// The size of a resolution preset: 1 1024x576, 2 1280x720, 3 1920x1080, 4 2560x1440,
// 5 3840x2160; any other number (-1, -1).
int2_t<int> resolution_preset_size(int preset);
