// The sample production "Glimmer" as the player runs it: the player's own start-up (app_t) over
// the production's project and archive, embedded and named as in the player. The project is
// checked against the table of operator kinds; the show is rendered at chosen times on the
// engine's clock, twice, the second time after seeking back, which must give the same pixels.

#include "core/app.h"
#include "core/serializer_aux.h"
#include "core/serializer_toml.h"
#include "engine/engine.h"
#include "engine/rocket_manager.h"
#include "engine/soundsystem.h"
#include "graphics/graphics.h"
#include "ops/op_base.h"
#include "ops/op_effects.h"
#include "ops/op_factory.h"
#include "effects_harness.h"
#include "shader/shader_manager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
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

TEST(glimmer_project, holds_every_effect_operator_kind_of_this_build_and_only_known_kinds) {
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
    // A kind whose operator this build does not have yet cannot be loaded, so the show cannot
    // hold it; every other effect kind must be in it.
    op_effect_maker_t saved = g_op_effect_maker;
    g_op_effect_maker = &make_effect_op;
    for (int kind = op_kind_bloom; kind <= op_kind_volumetric; ++kind) {
        auto made = op_factory(kind, "probe");
        const bool built = made.has_value() && *made != nullptr;
        if (built) {
            EXPECT_TRUE(kinds.contains(kind)) << "the show has no " << op_type_name(kind);
        } else {
            std::printf("note: this build has no %s operator; the show leaves it out\n", op_type_name(kind));
        }
    }
    g_op_effect_maker = saved;
    for (int kind : {op_kind_mainloop, op_kind_parameter, op_kind_container}) {
        EXPECT_TRUE(kinds.contains(kind)) << op_type_name(kind);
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
            const float n = reduce * reduce;
            out.at(x, y) = float4(sum.x / n, sum.y / n, sum.z / n, sum.w / n);
        }
    }
    return out;
}

class glimmer_show : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_ = new app_t();
        auto started = app_->init(GetModuleHandleA(nullptr), L"-w -r 576");
        start_error_ = started ? std::string() : started.error();
    }
    static void TearDownTestSuite() {
        app_->shutdown();
        delete app_;
        app_ = nullptr;
    }

    // The frame the show gives at `seconds`, after the frames that lead to it at the player's
    // pace (the simulations of the effects carry their state from frame to frame): a fixed run
    // of frames, so that the same time always has the same past.
    static image_t frame_at(double seconds) {
        constexpr int lead_frames = 8;
        constexpr double step = 1.0 / 30.0;
        for (int i = lead_frames; i >= 0; --i) {
            g_graphics->begin_frame();
            g_shader_manager->update();
            g_soundsystem->update();
            g_rocket_manager->update();
            g_engine->seek(seconds - i * step);
            g_engine->update();
        }
        return reduced(effects_test::read_target(*g_engine->get_render_target()));
    }

    static inline app_t* app_ = nullptr;
    static inline std::string start_error_;
};

// A time inside each block, away from its cuts and transitions, and what it shows.
struct shot_t {
    double seconds;
    const char* name;
    const char* shows;
};
const shot_t shots[] = {
    {7.0, "glimmer_dawn", "volumetric cloud, radial blur, intro title (animated and referenced parameters)"},
    {18.0, "glimmer_ink", "fluid with the OBJ rocks, bloom on the beat (script), streaks, vignette shader"},
    {34.0, "glimmer_crystal", "sky shader (sync track, value), scene loader, swirl, motes, FFT plane, depth of field"},
    {49.0, "glimmer_collage", "image, image render, image compose, layer mask, colour grade"},
    {64.0, "glimmer_finale", "greets, credits, bloom, vignette"},
};

TEST_F(glimmer_show, starts_as_the_player_starts_it) { EXPECT_EQ(start_error_, ""); }

TEST_F(glimmer_show, frames_at_chosen_times_repeat_after_seeking_back) {
    ASSERT_EQ(start_error_, "");
    std::vector<image_t> first;
    for (const shot_t& shot : shots) first.push_back(frame_at(shot.seconds));
    // Back to the start and through the same times again.
    frame_at(0.0);
    for (std::size_t i = 0; i < std::size(shots); ++i) {
        const image_t again = frame_at(shots[i].seconds);
        ASSERT_EQ(again.pixels.size(), first[i].pixels.size());
        int differing = 0;
        for (std::size_t p = 0; p < again.pixels.size(); ++p) {
            const float4 &a = again.pixels[p], &b = first[i].pixels[p];
            if (std::fabs(a.x - b.x) > 1e-3f || std::fabs(a.y - b.y) > 1e-3f || std::fabs(a.z - b.z) > 1e-3f) ++differing;
        }
        EXPECT_EQ(differing, 0) << shots[i].name << " differs the second time";
    }
}

}  // namespace
