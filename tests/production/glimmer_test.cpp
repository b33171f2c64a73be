// The sample production "Glimmer" as the player runs it: the player's own start-up (app_t) over
// the production's project and archive, embedded and named as in the player. The project is
// checked against the table of operator kinds; the show is rendered at chosen times on the
// engine's clock and compared with reference frames, and a second start of the show (this program
// run again) must give the same frames.

#include "core/app.h"
#include "core/serializer_aux.h"
#include "core/serializer_toml.h"
#include "engine/engine.h"
#include "engine/rocket_manager.h"
#include "engine/soundsystem.h"
#include "graphics/graphics.h"
#include "graphics/graphics_test_support.h"
#include "ops/op_base.h"
#include "ops/op_effects.h"
#include "ops/op_factory.h"
#include "screenshot.h"
#include "shader/shader_manager.h"
#include "test_paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The frame the show gives at `seconds`, after the frames that lead to it at the player's pace
// (the simulations of the effects carry their state from frame to frame).
image_t frame_at(double seconds) {
    constexpr int lead_frames = 3;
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

// A time inside each block, away from its cuts and transitions, and what it shows.
struct shot_t {
    double seconds;
    const char* name;
    const char* shows;
};
const shot_t shots[] = {
    {7.0, "glimmer_dawn", "volumetric cloud, radial blur, intro title (animated and referenced parameters)"},
    {18.0, "glimmer_ink", "fluid with the OBJ rocks, bloom on the beat (script), streaks, vignette shader"},
    {34.0, "glimmer_crystal", "FFT plane and grid, swirl, motes, depth of field on keyframed cameras"},
    {47.5, "glimmer_collage", "image, layer mask over the sky shader (sync track, value), image render, system texture, "
                              "image compose, colour grade"},
    {64.0, "glimmer_finale", "greets on keyframed cameras, credits, particle collision, bloom, vignette"},
};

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

// This program again, running only the frames test, which then writes its frames to `path`.
bool run_second_start(const std::string& path) {
    wchar_t exe[MAX_PATH];
    if (GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0) return false;
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=glimmer_show.frames*";
    SetEnvironmentVariableA(frames_file_variable, path.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(frames_file_variable, nullptr);
    if (!started) return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

// Pixels whose colour differs by more than two steps of 255 in a channel (the compute passes of
// the software rasteriser may add up particles in another order).
int differing_pixels(const image_t& a, const image_t& b) {
    int count = 0;
    for (std::size_t p = 0; p < a.pixels.size(); ++p) {
        const float4 &x = a.pixels[p], &y = b.pixels[p];
        const float worst = std::max({std::fabs(std::clamp(x.x, 0.0f, 1.0f) - std::clamp(y.x, 0.0f, 1.0f)),
                                      std::fabs(std::clamp(x.y, 0.0f, 1.0f) - std::clamp(y.y, 0.0f, 1.0f)),
                                      std::fabs(std::clamp(x.z, 0.0f, 1.0f) - std::clamp(y.z, 0.0f, 1.0f))});
        if (worst > 2.0f / 255.0f) ++count;
    }
    return count;
}

class glimmer_show : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        check_bindings_in_tests();
        app_ = new app_t();
        auto started = app_->init(GetModuleHandleA(nullptr), L"-w -r 576");
        start_error_ = started ? std::string() : started.error();
    }
    static void TearDownTestSuite() {
        app_->shutdown();
        delete app_;
        app_ = nullptr;
    }

    static inline app_t* app_ = nullptr;
    static inline std::string start_error_;
};

TEST_F(glimmer_show, starts_as_the_player_starts_it) { EXPECT_EQ(start_error_, ""); }

TEST_F(glimmer_show, frames_at_chosen_times_match_their_references_and_a_second_start_gives_them_again) {
    ASSERT_EQ(start_error_, "");
    std::vector<image_t> frames;
    for (const shot_t& shot : shots) frames.push_back(frame_at(shot.seconds));
    if (const char* path = std::getenv(frames_file_variable)) {
        write_frames(path, frames);
        return;
    }
    for (std::size_t i = 0; i < std::size(shots); ++i) {
        EXPECT_TRUE(effects_test::matches_reference(frames[i], shots[i].name)) << shots[i].shows;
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

}  // namespace
