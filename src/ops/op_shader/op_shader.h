#pragma once

// The generic image operator: it draws the one program its record names (a metadata file and the
// display name of one of its programs) as a full-screen pass into the frame target. Two program
// properties choose how: "postprocess" gives the pass a copy of what the frame target held before
// it (slot 0), "static" draws once and replays the result from a cache on later frames. Every
// variable and texture the program declares becomes a setting or input of the operator.

#include "ops/op_base.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

struct render_target_t;
class shader_program_t;

class op_shader_t final : public op_base_t {
public:
    explicit op_shader_t(const std::string& name);
    ~op_shader_t() override;

    // "metafile", "displayname" and the optional persisted "shader-program" record.
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_shader"; }
    void execute(const op_frame_ctx_t& ctx) override;

    // Every build of the program: the modes from its properties, and a redraw of the cache.
    std::expected<void, std::string> on_programs_compiled(
        int group_id, const std::vector<std::shared_ptr<shader_program_t>>& programs);

    std::shared_ptr<shader_program_t> program;
    path_utils::path_t metafile;
    std::string display_name;
    bool postprocess = false;
    bool is_static = false;
    bool redraw = false;
    std::shared_ptr<render_target_t> static_cache;  // made at the first static frame, kept
    int group_id = -1;

private:
    void draw_or_replay(const op_frame_ctx_t& ctx);
    // False when the pass could not run (its copy of the frame target could not be made).
    bool draw(const op_frame_ctx_t& ctx);

    bool skip_reported_ = false;
};
