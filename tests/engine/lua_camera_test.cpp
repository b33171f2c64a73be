// The "camera" script type of camera scripts.

#include "script/lua_camera.h"

#include "script/lua_utils.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace {

// A prepared state with the camera type that runs chunks and reports their first result as
// text, or as the camera it is.
class camera_env_t {
public:
    // Registration runs inside lua::protect, so a failure while adding the camera type shows up as
    // a failed expectation. Every later call to run or camera_of works on this one prepared state.
    camera_env_t() {
        lua_utils::init_state(state_.get());
        EXPECT_TRUE(lua::protect(state_.get(), [](lua_State* L) { lua_camera::register_type(L); }));
    }

    // Loads the text under the chunk name "=test" and asks for one result. A load or call failure
    // becomes the unexpected value. Nil and booleans are spelled out here as "nil", "true" and
    // "false", and every other type goes through lua::to_text, so a returned camera gives whatever
    // text that produces.
    std::expected<std::string, std::string> run(const std::string& text) {
        std::expected<std::string, std::string> out;
        auto status = lua::protect(state_.get(), [&](lua_State* L) {
            auto called = lua::load_text(L, text, "=test");
            // The call runs only if loading worked, so called ends up holding the first failure of
            // the two.
            if (called) called = lua::call(L, 0, 1);
            if (!called) {
                out = std::unexpected(called.error());
            } else if (lua_type(L, -1) == LUA_TNIL) {
                out = "nil";
            } else if (lua_type(L, -1) == LUA_TBOOLEAN) {
                out = lua_toboolean(L, -1) ? "true" : "false";
            } else {
                out = lua::to_text(L, -1);
            }
        });
        // A failure reported by protect itself replaces anything the lambda put in out, which may
        // never have been assigned if the failure came before it.
        if (!status) return std::unexpected(status.error());
        return out;
    }

    // Unlike run, errors are not reported here: a failed load or call, or a value that
    // lua_camera::to_camera turns down, all leave the optional empty.
    std::optional<camera_context_t> camera_of(const std::string& text) {
        std::optional<camera_context_t> camera;
        EXPECT_TRUE(lua::protect(state_.get(), [&](lua_State* L) {
            // The result is converted while it is still on the stack inside protect. The optional
            // keeps the converted camera, not a reference into the state.
            if (lua::load_text(L, text, "=test") && lua::call(L, 0, 1)) camera = lua_camera::to_camera(L, -1);
        }));
        return camera;
    }

private:
    // There is one state per env, and the tests build a fresh env for each case, so nothing one
    // script changes reaches the next.
    lua::state_t state_;
};

}  // namespace

TEST(lua_camera, new_cameras_have_the_default_fields_and_keep_what_is_assigned) {
    struct case_t {
        const char* script;
        const char* result;
    };
    // Numbers come back as lua::to_text formats them, so the default far plane compares as "1000".
    // A field that holds nothing, such as focus, comes back as "nil".
    const case_t cases[] = {
        {"return camera.new().pos.z", "-10"},
        {"return camera.new().up.y", "1"},
        {"return camera.new().far_plane", "1000"},
        {"return camera.new().fov == math.pi / 3", "false"},  // a float, not the double
        {"return math.abs(camera.new().fov - math.pi / 3) < 1e-6", "true"},
        {"return camera:new().near_plane > 0.09", "true"},
        {"return camera.new().focus", "nil"},
        {"local c = camera.new() c.fov = 0.5 return c.fov", "0.5"},
        // A float3 read from a camera is the camera's own.
        {"local c = camera.new() c.pos.x = 5 return c.pos.x", "5"},
        {"local c = camera.new() local p = c.target p.y = 2 return c.target.y", "2"},
        // Assigning copies: later changes of the assigned value stay out; earlier reads see it.
        {"local c = camera.new() local v = float3.new(1, 2, 3) c.up = v v.x = 9 return c.up.x", "1"},
        {"local c = camera.new() local p = c.pos c.pos = float3.new(7, 0, 0) return p.x", "7"},
        {"local p = camera.new().pos collectgarbage() collectgarbage() p.x = 1 return p.x", "1"},
    };
    for (const case_t& c : cases) {
        // This is a new env per case, because several scripts write into cameras and float3 values
        // that must not carry over.
        camera_env_t env;
        auto result = env.run(c.script);
        ASSERT_TRUE(result.has_value()) << c.script << ": " << result.error();
        EXPECT_EQ(*result, c.result) << c.script;
    }
}

// Each script must make run fail. The cases cover an argument to new, a field given a string or a
// non-float3 value, focus given a number, and the metatable's __index called with a number in
// place of a camera.
TEST(lua_camera, misuse_is_a_script_error) {
    const char* scripts[] = {
        "camera.new(1)",          "camera.new().fov = 'wide'",
        "camera.new().pos = 3",   "camera.new().pos = float2.new(1, 2)",
        "camera.new().focus = 1", "local c = camera.new() getmetatable(c).__index(5, 'pos')",
    };
    for (const char* script : scripts) {
        camera_env_t env;
        EXPECT_FALSE(env.run(script).has_value()) << script;
    }
}

TEST(lua_camera, a_script_camera_reads_back_and_other_values_are_no_camera) {
    camera_env_t env;
    auto camera = env.camera_of(
        "local c = camera.new() c.pos = float3.new(1, 2, 3) c.target.z = 4 c.up = float3.new(0, 0, 1) "
        "c.fov = 0.5 c.near_plane = 2 c.far_plane = 30 return c");
    ASSERT_TRUE(camera.has_value());
    EXPECT_EQ(camera->pos, float3(1.0f, 2.0f, 3.0f));
    // Only c.target.z was assigned, so x and y keep the new camera's default target, which reads
    // as 0 for both here.
    EXPECT_EQ(camera->target, float3(0.0f, 0.0f, 4.0f));
    EXPECT_EQ(camera->up, float3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(camera->fov, 0.5f);
    EXPECT_EQ(camera->near_plane, 2.0f);
    EXPECT_EQ(camera->far_plane, 30.0f);
    // The script never set focus, and reading it from a new camera gives nil in the first test,
    // yet the converted camera reports 20.
    EXPECT_EQ(camera->focus, 20.0f);

    // Not cameras: another type, and a camera whose float3 values a script took away.
    EXPECT_FALSE(env.camera_of("return float3.new(1, 2, 3)").has_value());
    // debug.setfenv swaps the camera's table for one without its float3 values. With an empty
    // table, or one holding plain numbers under pos, target and up, to_camera gives no camera.
    EXPECT_FALSE(env.camera_of("local c = camera.new() debug.setfenv(c, {}) return c").has_value());
    EXPECT_FALSE(env.camera_of("local c = camera.new() debug.setfenv(c, {pos = 1, target = 2, up = 3}) return c"));
    // Assigning still works on such a camera: the value goes into its new table.
    auto rebuilt = env.camera_of(
        "local c = camera.new() debug.setfenv(c, {}) c.pos = float3.new(1, 1, 1) c.target = float3.new(2, 2, 2) "
        "c.up = float3.new(0, 1, 0) return c");
    // After the three values are assigned again into the replaced table, conversion works once
    // more and reads the assigned target (2, 2, 2).
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(rebuilt->target, float3(2.0f, 2.0f, 2.0f));
}
