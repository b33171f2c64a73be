// The sample production "Glimmer" as the player runs it: the player's own start-up (app_t) over
// the production's project and archive, embedded and named as in the player. The project is
// checked against the table of operator kinds; the show is rendered at chosen times on the
// engine's clock and compared with reference frames, and a second start of the show (this program
// run again) must give the same frames. The FFT textures hold the spectra of the show's music at
// each frame's time, as the player has them while it plays. Every effect operator of the show must
// change its block's frame: the frame with it taken out of the graph differs from the frame with it,
// both drawn with the show held at one time, so that nothing else moves between them. So must each
// part of an operator that draws more than one thing (the fluid's ink and its flow, the crystal of
// the particle mesh, the sparks of the particle collision), taken out while the rest of it runs; a
// part that shows only as time passes is taken out over the seconds played up to the frame.

#include "anim/rocket_manager.h"
#include "app/app.h"
#include "core/serializer_aux.h"
#include "core/serializer_toml.h"
#include "engine/engine.h"
#include "engine/sequencer.h"
#include "gpu_window.h"
#include "graph_bypass.h"
#include "graphics/graphics.h"
#include "graphics/graphics_test_support.h"
#include "mesh/helpers/texture_picker.h"
#include "music_spectrum.h"
#include "ops/datamodel.h"
#include "ops/op_base.h"
#include "ops/op_factory.h"
#include "ops/op_fluid/op_fluid.h"
#include "ops/op_mainloop/op_mainloop.h"
#include "screenshot.h"
#include "shader/shader.h"
#include "shader/shader_manager.h"
#include "shader/shader_program.h"
#include "shader/shader_system_vars.h"
#include "sound/soundsystem.h"
#include "test_paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using effects_test::image_t;

std::string resource_text(const char* name) {
    HRSRC found = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10));  // RT_RCDATA
    if (!found) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const auto* bytes = static_cast<const char*>(loaded ? LockResource(loaded) : nullptr);
    return bytes ? std::string(bytes, SizeofResource(nullptr, found)) : std::string();
}

// The type names of the operators the project defines: each record's "op-id" that carries one.
std::vector<std::string> defined_type_names(const serial::value_t& root) {
    std::vector<std::string> names;
    const serial::value_t* datamodel = root.get_object("datamodel");
    names.push_back(datamodel->get_object("root-container")->get_object("op-id")->get_string("type-name", ""));
    for (const serial::value_t* record : datamodel->get_list("ops")) {
        const std::string name = record->get_object("op-id")->get_string("type-name", "");
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// The effect kinds, from the first after the flow operators' to the last the factory knows: a kind
// added to the factory is one of them.
bool is_effect_kind(int kind) {
    return kind >= op_kind_bloom && kind < op_kind_count;
}

// The effect kinds the show leaves out, each for a reason.
struct left_out_t {
    int kind;
    const char* why;
};
const left_out_t left_out[] = {
    {op_kind_scene_loader,
     "it only hands meshes on, and no operator of this build draws a mesh handed to it: in the show it would "
     "change nothing that can be seen or heard"},
};

std::string kind_text(int kind) {
    const char* name = op_type_name(kind);
    return "kind " + std::to_string(kind) + " (" + (name && *name ? name : "no type name") + ")";
}

TEST(glimmer_project, holds_every_effect_operator_kind_and_only_known_kinds) {
    const std::string text = resource_text("PROJECT");
    ASSERT_FALSE(text.empty());
    auto root = serial::toml_parse_string(text);
    ASSERT_TRUE(root.has_value()) << root.error();
    std::set<int> kinds;
    for (const std::string& name : defined_type_names(**root)) {
        const int kind = op_type_from_name(name);
        EXPECT_NE(kind, 0) << "unknown operator type " << name;
        kinds.insert(kind);
    }
    for (int kind = op_kind_bloom; kind < op_kind_count; ++kind) {
        const auto reason = std::ranges::find(left_out, kind, &left_out_t::kind);
        if (reason == std::end(left_out)) {
            EXPECT_TRUE(kinds.contains(kind)) << "the show has no operator of " << kind_text(kind);
        } else {
            EXPECT_FALSE(kinds.contains(kind)) << kind_text(kind) << " is left out: " << reason->why;
        }
    }
    for (int kind : {op_kind_mainloop, op_kind_parameter, op_kind_container}) {
        EXPECT_TRUE(kinds.contains(kind)) << kind_text(kind);
    }
}

// ---- the show on the player's own services ----------------------------------------------------

// Frames are compared at a quarter of the 1024 x 576 preset in each direction, every pixel the
// mean of a 4 x 4 block: what the eye judges in a reference, with the rasteriser's single-pixel
// differences averaged out.
constexpr int reduce = 4;

image_t reduced(const image_t& full) {
    image_t out(full.width / reduce, full.height / reduce);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            float4 sum(0.0f, 0.0f, 0.0f, 0.0f);
            for (int dy = 0; dy < reduce; ++dy) {
                for (int dx = 0; dx < reduce; ++dx) {
                    const float4& p = full.at(x * reduce + dx, y * reduce + dy);
                    sum = float4(sum.x + p.x, sum.y + p.y, sum.z + p.z, sum.w + p.w);
                }
            }
            const float n = static_cast<float>(reduce * reduce);
            out.at(x, y) = float4(sum.x / n, sum.y / n, sum.z / n, sum.w / n);
        }
    }
    return out;
}

// The output target holds the values as the screen shows them (the tonemapping encodes them for
// display); the screenshot kit encodes linear values. Decoding first keeps the references as the
// screen shows the frames.
float shown_to_linear(float shown) {
    const float v = std::clamp(shown, 0.0f, 1.0f);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

image_t as_shown(image_t frame) {
    for (float4& p : frame.pixels) p = float4(shown_to_linear(p.x), shown_to_linear(p.y), shown_to_linear(p.z), p.w);
    return frame;
}

// The seconds between two frames at the player's pace.
constexpr double frame_step = 1.0 / 30.0;

// The music's spectra, installed as the sound system while the suite's player runs.
std::unique_ptr<production_test::music_spectrum_t> music;

// One frame of the player's loop at `time` on the engine's clock.
void play_frame(double time) {
    g_graphics->begin_frame();
    g_shader_manager->update();
    if (music) music->show_at(time);
    g_soundsystem->update();
    g_rocket_manager->update();
    g_engine->seek(time);
    g_engine->update();
}

image_t shown_frame() {
    return reduced(effects_test::read_target(*g_engine->get_render_target()));
}

// A time inside each block, away from its cuts and transitions, and what it shows. `lead`: seconds
// of the show played before the shot, for a simulation that starts afresh when the clock goes back
// and needs that long to look as the player shows it at the shot's time.
struct shot_t {
    double seconds;
    const char* name;
    const char* shows;
    double lead = 0.0;
};
const shot_t shots[] = {
    {7.0, "glimmer_dawn",
     "volumetric cloud, depth of field, radial blur, intro title (animated and referenced "
     "parameters)"},
    {18.0, "glimmer_ink",
     "fluid with the OBJ rocks on a ground, bloom on the beat (script), streaks, vignette shader darkening the "
     "ground's corners",
     // The fluid starts with its block, at 12 s: it pours its ground in from its picture over about two
     // seconds, and its flow draws the drops out from the start.
     6.0},
    {34.0, "glimmer_crystal", "FFT plane and grid, the crystal (particle mesh) amid the swirl, on keyframed cameras"},
    {47.5, "glimmer_collage",
     "images, layer mask over the sky shader (sync track, value), image render, the system texture's spectrogram "
     "(frequencies across, the newest row at the top), image compose, colour grade after the tonemapping"},
    {62.0, "glimmer_finale", "greets on keyframed cameras, credits, bloom, vignette, colour grade"},
    {68.0, "glimmer_embers",
     "sparks pouring onto the ball and its slab (particle collision), motes, bloom, colour grade",
     // The sparks pour from the block's start, at 65 s: without the seconds before the shot, its frame
     // shows only the sparks owed since the jump to its time, still at the spout.
     3.0},
};

// The frame the show gives at `seconds`, after the frames that lead to it at the player's pace
// (the simulations of the effects carry their state from frame to frame), and before them the
// lead of a shot at that time. The fluid takes steps of a tenth of a second at the most whatever
// the frame rate, so the lead plays at that pace: as the player's frames, in a third of them.
image_t frame_at(double seconds) {
    constexpr int lead_frames = 3;
    const double start = seconds - lead_frames * frame_step;
    const auto shot = std::ranges::find(shots, seconds, &shot_t::seconds);
    const double lead = shot != std::end(shots) ? shot->lead : 0.0;
    for (double time = start - lead; time < start; time += 0.1) play_frame(time);
    for (int i = lead_frames; i >= 0; --i) play_frame(seconds - i * frame_step);
    return shown_frame();
}

// Set in the second run of this program that the frames test starts: the file its frames go to.
constexpr char frames_file_variable[] = "ZEMO_GLIMMER_FRAMES";

void write_frames(const std::string& path, const std::vector<image_t>& frames) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    for (const image_t& frame : frames) std::fwrite(frame.pixels.data(), sizeof(float4), frame.pixels.size(), file);
    std::fclose(file);
}

std::vector<image_t> read_frames(const std::string& path, const std::vector<image_t>& shapes) {
    std::vector<image_t> frames;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return frames;
    for (const image_t& shape : shapes) {
        image_t frame(shape.width, shape.height);
        if (std::fread(frame.pixels.data(), sizeof(float4), frame.pixels.size(), file) != frame.pixels.size()) break;
        frames.push_back(std::move(frame));
    }
    std::fclose(file);
    return frames;
}

// The whole of a file as text, empty when it cannot be read.
std::string file_text(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}

// This program again, running only the frames test, which then writes its frames to `path`. What
// it prints goes to a file beside them, not into this program's output, whose last line must be
// this program's own pass line (tests/run_test_program.py); a failing second start shows it.
testing::AssertionResult run_second_start(const std::string& path) {
    wchar_t exe[MAX_PATH];
    if (GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0)
        return testing::AssertionFailure() << "no path of this program";
    const std::string output_path = path + ".out";
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE output = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return testing::AssertionFailure() << "cannot write " << output_path;
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=glimmer_show.frames*";
    SetEnvironmentVariableA(frames_file_variable, path.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    SetEnvironmentVariableA(frames_file_variable, nullptr);
    CloseHandle(output);
    if (!started) return testing::AssertionFailure() << "the second start did not start: error " << start_error;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the second start ended with exit code " << code << ", having printed:\n"
                                       << file_text(output_path);
}

// A pixel whose colour differs by more than two steps of 255 in a channel (the compute passes of
// the software rasteriser may add up particles in another order).
bool pixel_differs(const float4& x, const float4& y) {
    const float worst = std::max({std::fabs(std::clamp(x.x, 0.0f, 1.0f) - std::clamp(y.x, 0.0f, 1.0f)),
                                  std::fabs(std::clamp(x.y, 0.0f, 1.0f) - std::clamp(y.y, 0.0f, 1.0f)),
                                  std::fabs(std::clamp(x.z, 0.0f, 1.0f) - std::clamp(y.z, 0.0f, 1.0f))});
    return worst > 2.0f / 255.0f;
}

int differing_pixels(const image_t& a, const image_t& b) {
    int count = 0;
    for (std::size_t p = 0; p < a.pixels.size(); ++p) count += pixel_differs(a.pixels[p], b.pixels[p]) ? 1 : 0;
    return count;
}

class glimmer_show : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        check_bindings_in_tests();
        app_ = new app_t();
        auto started = app_->init(GetModuleHandleA(nullptr), L"-w -r 576");
        start_error_ = started ? std::string() : started.error();
        if (!start_error_.empty()) return;
        auto opened = production_test::music_spectrum_t::open(test_paths::production_music, frame_step);
        if (opened) {
            music = std::move(*opened);
        } else {
            start_error_ = opened.error();
        }
    }
    static void TearDownTestSuite() {
        music.reset();
        app_->shutdown();
        delete app_;
        app_ = nullptr;
    }

    static inline app_t* app_ = nullptr;
    static inline std::string start_error_;
};

TEST_F(glimmer_show, starts_as_the_player_starts_it) {
    EXPECT_EQ(start_error_, "");
}

TEST_F(glimmer_show, frames_at_chosen_times_match_their_references_and_a_second_start_gives_them_again) {
    ASSERT_EQ(start_error_, "");
    std::vector<image_t> frames;
    for (const shot_t& shot : shots) frames.push_back(frame_at(shot.seconds));
    if (const char* path = std::getenv(frames_file_variable)) {
        write_frames(path, frames);
        return;
    }
    for (std::size_t i = 0; i < std::size(shots); ++i) {
        EXPECT_TRUE(effects_test::matches_reference(as_shown(frames[i]), shots[i].name)) << shots[i].shows;
    }
    const std::string path = std::string(test_paths::effects_screenshot_dir) + "/second_start.frames";
    std::remove(path.c_str());
    ASSERT_TRUE(run_second_start(path));
    const std::vector<image_t> again = read_frames(path, frames);
    ASSERT_EQ(again.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // At most one pixel in 200.
        EXPECT_LE(differing_pixels(frames[i], again[i]), static_cast<int>(frames[i].pixels.size() / 200))
            << shots[i].name << " differs in a second start";
    }
}

// ---- what each part of the show adds to the picture ----------------------------------------

// One frame more at the time of the frame before it: no time passes, so every simulation of the
// show (particles, fluid, the music's spectra) stands where it was, and frames taken so one after
// the other differ only by what was changed between them. A cloud of particles moves from frame to
// frame whatever is cut, and a comparison across frames would count its motion for the operator.
image_t held_frame(double seconds) {
    play_frame(seconds);
    return shown_frame();
}

// A part of the show visibly takes part in its frame when that share of the frame changes without
// it: twice what a second start of the show may change.
constexpr double visible_share = 0.01;

// The share of the frame that differs without a part of the show, of the pixels that the frames
// with it, taken before and after, agree on: what changes by itself proves nothing (the sparks that
// the particle collision still owes from the jump to a row's time pour on in held frames).
double changed_share(const image_t& before, const image_t& after, const image_t& without) {
    int count = 0;
    for (std::size_t p = 0; p < before.pixels.size(); ++p) {
        const bool steady = !pixel_differs(before.pixels[p], after.pixels[p]);
        if (steady && pixel_differs(before.pixels[p], without.pixels[p])) ++count;
    }
    return static_cast<double>(count) / static_cast<double>(before.pixels.size());
}

// The effect operator of the graph with that name (containers share names with operators).
std::shared_ptr<op_base_t> effect_op(const std::vector<std::shared_ptr<op_base_t>>& ops, const std::string& name) {
    for (const auto& op : ops) {
        if (is_effect_kind(op->kind) && op->name == name) return op;
    }
    return nullptr;
}

// What a row of the table takes out of its frame: the whole operator, or one part of it while the
// rest of it runs on (the ball, the slab and the sky of the particle collision stay while its
// sparks go).
enum class cut_t {
    op,       // the operator, bypassed in the graph
    drawing,  // what one of its programs draws through the camera: nothing of it reaches the frame
    clock,    // the time one of its programs sees pass: none, so what it carries stays where it is
    picture,  // the picture the fluid pours its colour in from: a blank one
};

// Each effect operator of the show and a time at which its block plays it, away from cuts; and the
// parts of an operator that do more than one thing, each on a row of its own. `program` names the
// program of a drawing or clock cut, `part` what the row takes out.
struct contribution_t {
    const char* op;
    double seconds;
    cut_t cut = cut_t::op;
    const char* program = nullptr;
    const char* part = nullptr;
};
const contribution_t contributions[] = {
    {"Cloud", 7.0},
    {"Focus", 7.0},
    {"Rays", 7.0},
    {"Title", 7.0},
    {"Ink", 18.0},
    // The fluid draws its rocks over the ink and the ground it pours in from its picture, which its
    // flow (the advection) carries along.
    {"Ink", 18.0, cut_t::picture, nullptr, "ink"},
    {"Ink", 18.0, cut_t::clock, "advect", "flow"},
    {"Glow", 18.0},
    {"Streaks", 18.0},
    {"Vignette", 18.0},
    {"Spectrum", 34.0},
    {"Swirl", 34.0},
    {"Shard", 34.0},
    // The operator composes its background, the crystal's halo and the crystal over the whole frame.
    {"Shard", 34.0, cut_t::drawing, "mesh", "crystal"},
    {"Crystal Layers", 34.0},
    {"Photo", 47.5},
    {"Sky Mask", 47.5},
    {"Card", 47.5},
    {"Spectrum Texture", 47.5},
    {"Collage", 47.5},
    {"Stencil", 47.5},
    {"Sky", 47.5},
    {"Picture", 47.5},
    {"Spectrogram", 47.5},
    {"Grade", 47.5},
    {"Greets", 62.0},
    {"Credits", 62.0},
    {"Finale Layers", 62.0},
    {"Finale Glow", 62.0},
    {"Finale Vignette", 62.0},
    {"Finale Grade", 62.0},
    {"Sparks", 68.0},
    {"Sparks", 68.0, cut_t::drawing, "render", "sparks"},
    {"Motes", 68.0},
    {"Ember Glow", 68.0},
    {"Ember Grade", 68.0},
};

std::string row_label(const contribution_t& row) {
    return row.part ? std::string(row.op) + " (" + row.part + ")" : std::string(row.op);
}

// What moves only as time passes (the flow, the dye it pours in) shows only in frames played up to
// the row's time; everything else is cut in one frame held at that time.
bool cut_plays_out(cut_t cut) {
    return cut == cut_t::clock || cut == cut_t::picture;
}

// The program of that name that the operator compiled into one of its program groups.
std::shared_ptr<shader_program_t> program_of(const op_base_t& op, const std::string& name) {
    const auto* manager = dynamic_cast<const shader_manager_impl_t*>(g_shader_manager);
    if (!manager) return nullptr;
    for (const auto& program : manager->get_programs()) {
        if (program->name == name && op.program_groups.contains(program->group_id)) return program;
    }
    return nullptr;
}

// The camera matrices as a program sees them (transposed, as the frame hands them over), each taking
// every point, whatever the camera, to the same place behind the near plane: a program that draws
// through them draws nothing, not even depth, and the rest of its operator runs as it did.
float4x4 behind_the_camera() {
    return float4x4_transpose(float4x4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 1));
}

// The frame's time as the program last saw it, without a step since the frame before.
op_var_value_t time_standing_still(const op_var_value_t& last) {
    const float4* time = last.get_if<float4>();
    return op_var_value_t(time ? float4(time->x, 0.0f, time->z, time->w) : float4(0.0f, 0.0f, 0.0f, 0.0f));
}

// Takes a row's part of the show out while it lives, and puts it back after.
class row_cut_t {
public:
    row_cut_t(const std::vector<std::shared_ptr<op_base_t>>& ops, op_base_t& op, const contribution_t& row) {
        if (row.cut == cut_t::op) {
            bypass_.emplace(ops, op);
            error_ = bypass_->error();
        } else if (row.cut == cut_t::picture) {
            hold_picture(op);
        } else if (const auto program = program_of(op, row.program ? row.program : "")) {
            if (row.cut == cut_t::drawing) {
                hold_system_vars(*program, {sysvar_view, sysvar_proj, sysvar_view_proj},
                                 [](const op_var_value_t&) { return op_var_value_t(behind_the_camera()); });
            } else {
                hold_system_vars(*program, {sysvar_time}, time_standing_still);
            }
        } else {
            error_ = op.name + " has no program " + (row.program ? row.program : "(none named)");
        }
    }
    ~row_cut_t() {
        for (const held_var_t& held : held_) held.stage->system_vars[static_cast<std::size_t>(held.id)] = held.var;
        if (picker_) picker_->texture = picture_;
    }
    row_cut_t(const row_cut_t&) = delete;
    row_cut_t& operator=(const row_cut_t&) = delete;

    const std::string& error() const { return error_; }

private:
    struct held_var_t {
        shader_base_t* stage;
        int id;
        std::shared_ptr<op_var_base_t> var;
    };

    // Each of the program's system vars of these ids takes its held value and leaves its slot, so
    // that the frames no longer reach it. A program that reads none of them does not depend on
    // them: nothing is held, and the row finds that the cut takes nothing out.
    template <typename value_t>
    void hold_system_vars(shader_program_t& program, std::initializer_list<int> ids, value_t&& held_value) {
        for (shader_base_t* stage : program.get_shaders()) {
            for (const int id : ids) {
                auto& slot = stage->system_vars[static_cast<std::size_t>(id)];
                if (!slot) continue;
                slot->set_value(held_value(slot->get_value()));
                held_.push_back({stage, id, std::exchange(slot, nullptr)});
            }
        }
    }

    void hold_picture(op_base_t& op) {
        auto* fluid = dynamic_cast<op_fluid_t*>(&op);
        if (!fluid || !fluid->background) {
            error_ = op.name + " pours in no picture";
            return;
        }
        const float4 transparent(0.0f, 0.0f, 0.0f, 0.0f);
        auto blank = create_float_texture(1, 1, &transparent);
        if (!blank) {
            error_ = "no blank picture for " + op.name + ": " + blank.error();
            return;
        }
        picker_ = fluid->background.get();
        picture_ = std::exchange(picker_->texture, *blank);
    }

    std::optional<production_test::graph_bypass_t> bypass_;
    std::vector<held_var_t> held_;
    texture_picker_t* picker_ = nullptr;
    std::shared_ptr<texture2d_t> picture_;
    std::string error_;
};

TEST_F(glimmer_show, every_effect_operator_of_the_show_has_a_time_at_which_it_is_checked) {
    ASSERT_EQ(start_error_, "");
    for (const auto& op : g_datamodel->get_ops(0)) {
        if (!is_effect_kind(op->kind)) continue;
        const bool listed =
            std::ranges::any_of(contributions, [&](const contribution_t& c) { return op->name == c.op; });
        EXPECT_TRUE(listed) << op->name;
    }
}

TEST_F(glimmer_show, every_effect_operator_changes_its_frame_where_its_block_plays_it) {
    ASSERT_EQ(start_error_, "");
    const auto ops = g_datamodel->get_ops(0);
    double led_to = -1.0;
    // The last frame played up to `led_to` with nothing cut.
    image_t played;
    for (const contribution_t& row : contributions) {
        const std::string label = row_label(row);
        const auto op = effect_op(ops, row.op);
        ASSERT_NE(op, nullptr) << label;
        if (row.seconds != led_to) played = frame_at(row.seconds);
        led_to = row.seconds;
        const bool plays_out = cut_plays_out(row.cut);
        const auto frame = [&] { return plays_out ? frame_at(row.seconds) : held_frame(row.seconds); };
        const image_t before = plays_out ? played : frame();
        image_t without;
        {
            row_cut_t cut(ops, *op, row);
            ASSERT_EQ(cut.error(), "") << label;
            without = frame();
        }
        const image_t after = frame();
        if (plays_out) played = after;
        const double share = changed_share(before, after, without);
        std::printf("%-18s %5.1f s: %5.1f %% of the frame changes without it\n", label.c_str(), row.seconds,
                    share * 100.0);
        EXPECT_GT(share, visible_share) << label << " at " << row.seconds << " s";
    }
}

// ---- the spectrum field ------------------------------------------------------------------------

// The spectrum field's columns follow the spectrum in the FFT texture: held spectra, each against
// silence before and after it. The more of the field's bins are loud, the more columns rise and
// the more of the frame they change; with the field's operator cut, a spectrum changes nothing.
// The swirl round the crystal, which turns faster with the music, is cut throughout, and the
// newest row stays silent: the field's floor shows that row alone, the columns every row.
TEST_F(glimmer_show, the_spectrum_fields_columns_rise_with_the_bins_that_are_loud) {
    ASSERT_EQ(start_error_, "");
    const auto ops = g_datamodel->get_ops(0);
    const auto field = effect_op(ops, "Spectrum");
    const auto swirl = effect_op(ops, "Swirl");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(swirl, nullptr);
    production_test::graph_bypass_t without_swirl(ops, *swirl);
    constexpr double seconds = 34.0;
    // The field spreads the first 12 % of the 128 bins over its columns: bins 0 to 15.
    constexpr int field_bins = 16;
    constexpr float level = 0.3f;
    const std::vector<float> silence(128, 0.0f);
    std::vector<float> lower_half(128, 0.0f), all(128, 0.0f);
    for (int bin = 0; bin < field_bins; ++bin) {
        all[static_cast<std::size_t>(bin)] = level;
        if (bin < field_bins / 2) lower_half[static_cast<std::size_t>(bin)] = level;
    }
    // The frames under silence, then under each spectrum, then under silence again.
    const auto shares_changed_by = [&](const std::vector<std::vector<float>>& spectra) {
        music->hold_levels(silence);
        frame_at(seconds);
        const image_t before = frame_at(seconds);
        std::vector<image_t> frames;
        for (const std::vector<float>& spectrum : spectra) {
            music->hold_levels(spectrum, 1);
            frames.push_back(frame_at(seconds));
        }
        music->hold_levels(silence);
        const image_t after = frame_at(seconds);
        std::vector<double> shares;
        for (const image_t& frame : frames) shares.push_back(changed_share(before, after, frame));
        return shares;
    };
    const std::vector<double> shares = shares_changed_by({lower_half, all});
    double without_field = 0.0;
    {
        production_test::graph_bypass_t bypass(ops, *field);
        without_field = shares_changed_by({all}).front();
    }
    music->follow_music();
    std::printf(
        "spectrum field: %5.1f %% of the frame changes with half its bins loud, %5.1f %% with all, %5.1f %% "
        "without the field\n",
        shares[0] * 100.0, shares[1] * 100.0, without_field * 100.0);
    EXPECT_GT(shares[0], visible_share) << "half the bins loud";
    EXPECT_GT(shares[1], shares[0] * 1.5) << "all the bins loud against half of them";
    EXPECT_LT(without_field, visible_share) << "the spectrum changes the frame without the field";
}

// ---- cuts and transitions ---------------------------------------------------------------------

// The middle of each camera cut: the main loop that cuts, and the time. Without its fade through
// black the cut is a plain switch of cameras.
struct camera_cut_t {
    const char* mainloop;
    double seconds;
};
const camera_cut_t camera_cuts[] = {{"Ink Loop", 20.0}, {"Crystal Loop", 36.0}};

TEST_F(glimmer_show, every_camera_cut_changes_its_frame_at_its_middle) {
    ASSERT_EQ(start_error_, "");
    for (const camera_cut_t& cut : camera_cuts) {
        const auto ops = g_datamodel->get_ops(op_kind_mainloop);
        const auto found = std::ranges::find_if(ops, [&](const auto& op) { return op->name == cut.mainloop; });
        ASSERT_NE(found, ops.end()) << cut.mainloop;
        auto* mainloop = static_cast<op_mainloop_t*>(found->get());
        frame_at(cut.seconds);
        const image_t before = held_frame(cut.seconds);
        mainloop->custom_camera_fade_var->value = true;
        const image_t without = held_frame(cut.seconds);
        mainloop->custom_camera_fade_var->value = false;
        const image_t after = held_frame(cut.seconds);
        const double share = changed_share(before, after, without);
        std::printf("cut of %-14s %5.1f s: %5.1f %% of the frame changes without it\n", cut.mainloop, cut.seconds,
                    share * 100.0);
        EXPECT_GT(share, visible_share) << cut.mainloop << " at " << cut.seconds << " s";
    }
}

// The middle of each transition program between two blocks: the block that names it (its container's
// id in the project) and the time. Without it the blocks dip through black, as blocks without a
// program do.
struct transition_t {
    int container_id;
    double seconds;
};
const transition_t transitions[] = {{11, 12.0}, {26, 44.0}, {48, 64.95}};

// The sequencer's table of the project, without the transition of the block of `container_id`
// (0: as it is), read into the sequencer with the project's containers.
void load_timeline(const std::string& project, int container_id) {
    std::string text = project;
    if (container_id != 0) {
        const std::string block = "op-container = {op-id = {id = " + std::to_string(container_id) + "}}\n";
        const std::size_t at = text.find(block);
        ASSERT_NE(at, std::string::npos) << block;
        const std::size_t path = text.find("curr-transition-path", at);
        const std::size_t end = text.find("cameras", at);
        ASSERT_LT(path, end) << "no transition after " << block;
        text.erase(path, end - path);
    }
    auto root = serial::toml_parse_string(text);
    ASSERT_TRUE(root.has_value()) << root.error();
    deserialize_context_t ctx;
    const auto containers = g_datamodel->get_ops(op_kind_container);
    for (const serial::value_t* record : (*root)->get_object("datamodel")->get_list("ops")) {
        const serial::value_t* id = record->get_object("op-id");
        if (id->get_string("type-name", "") != "container") continue;
        const std::string name = id->get_string("name", "");
        for (const auto& op : containers) {
            if (op->name == name) ctx.ops[static_cast<int32_t>(id->get_int("id", 0) & 0x7fffffff)] = op;
        }
    }
    auto loaded = g_sequencer->load(ctx, *(*root)->get_object("sequencer"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

// A time of the sequencer's table: nanoseconds split into a signed low and a high word.
double timeline_seconds(const serial::value_t& time) {
    const auto low = static_cast<uint32_t>(time.get_int("lo", 0));
    const int64_t high = time.get_int("hi", 0);
    return static_cast<double>(high * (int64_t{1} << 32) + low) / 1e9;
}

bool same_time(double a, double b) {
    return std::fabs(a - b) < 0.01;
}

TEST(glimmer_project, every_camera_cut_and_transition_program_of_the_timeline_is_checked_at_its_time) {
    auto root = serial::toml_parse_string(resource_text("PROJECT"));
    ASSERT_TRUE(root.has_value()) << root.error();
    for (const serial::value_t* block : (*root)->get_object("sequencer")->get_list("container-blocks")) {
        const double start = timeline_seconds(*block->get_object("start-time"));
        const double end = timeline_seconds(*block->get_object("end-time"));
        const int container = block->get_object("op-container")->get_object("op-id")->get_int("id", 0);
        if (!block->get_string("curr-transition-path", "").empty()) {
            EXPECT_TRUE(std::ranges::any_of(
                transitions,
                [&](const transition_t& t) { return t.container_id == container && same_time(t.seconds, end); }))
                << "the transition of container " << container << " at " << end << " s";
        }
        // Every camera after a block's first starts with a cut.
        bool first = true;
        for (const serial::value_t* camera : block->get_list("cameras")) {
            const double cut = start + timeline_seconds(*camera->get_object("start-time"));
            EXPECT_TRUE(first || std::ranges::any_of(camera_cuts,
                                                     [&](const camera_cut_t& c) { return same_time(c.seconds, cut); }))
                << "the cut of container " << container << " at " << cut << " s";
            first = false;
        }
    }
}

TEST_F(glimmer_show, every_transition_program_changes_its_frame_at_its_middle) {
    ASSERT_EQ(start_error_, "");
    const std::string project = resource_text("PROJECT");
    for (const transition_t& transition : transitions) {
        frame_at(transition.seconds);
        const image_t before = held_frame(transition.seconds);
        load_timeline(project, transition.container_id);
        const image_t without = held_frame(transition.seconds);
        load_timeline(project, 0);
        const image_t after = held_frame(transition.seconds);
        const double share = changed_share(before, after, without);
        std::printf("transition of %2d %6.2f s: %5.1f %% of the frame changes without it\n", transition.container_id,
                    transition.seconds, share * 100.0);
        EXPECT_GT(share, visible_share) << "the transition of container " << transition.container_id;
    }
}

}  // namespace
