// The script environment: libraries, print, the script types and the proxies, and scripts that
// try to break out of it.

#include "script/lua_utils.h"

#include "log_capture.h"
#include "ops/op_base.h"
#include "ops/op_factory.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

namespace {

// A prepared state that runs chunks and reports their first result as text.
class script_env_t {
public:
    // Each env gets its own state, prepared by lua_utils::init_state. The tests below probe
    // exactly what that preparation leaves among the globals.
    script_env_t() { lua_utils::init_state(L()); }

    lua_State* L() const { return state_.get(); }

    // Failures come at two levels. A load or call error is returned unchanged, while a failure
    // that protect itself reports gets the prefix "outside: ". The error and hostile-script tests
    // check that this prefix never appears.
    std::expected<std::string, std::string> run(const std::string& text) {
        std::expected<std::string, std::string> out;
        auto status = lua::protect(L(), [&](lua_State* L) {
            if (auto loaded = lua::load_text(L, text, "=test"); !loaded) {
                out = std::unexpected(loaded.error());
            } else if (auto called = lua::call(L, 0, 1); !called) {
                out = std::unexpected(called.error());
            } else {
                // Only the top value, the chunk's single requested result, is described.
                out = describe(L, -1);
            }
        });
        if (!status) return std::unexpected("outside: " + status.error());
        return out;
    }

    // Globals for a test: each as the setter leaves it on the stack.
    template <typename F>
    void set_global(const char* name, F push) {
        // push must leave exactly one value on the stack, which lua_setfield pops into the global
        // of that name. A failing ASSERT here returns only from set_global, not from the test that
        // called it.
        ASSERT_TRUE(lua::protect(L(), [&](lua_State* L) {
            push(L);
            lua_setfield(L, LUA_GLOBALSINDEX, name);
        }));
    }

private:
    // Strings and numbers become text. Any other type, such as a table, function or userdata, is
    // reported by its type name, so tests compare types rather than addresses.
    static std::string describe(lua_State* L, int index) {
        switch (lua_type(L, index)) {
            case LUA_TNIL:
                return "nil";
            case LUA_TBOOLEAN:
                return lua_toboolean(L, index) ? "true" : "false";
            case LUA_TSTRING:
            case LUA_TNUMBER:
                return lua::to_text(L, index);
            default:
                return luaL_typename(L, index);
        }
    }

    lua::state_t state_;
};

struct print_case_t {
    const char* script;
    // This is the message of the one line that print must log.
    const char* logged;
};

// Only the first argument is logged, and only a number or string gives text. Nil, a table, a
// boolean, userdata and no argument at all each log an empty message. Numbers keep fourteen
// significant digits (1/3 logs as 0.33333333333333), and large ones use an exponent (1e15 logs as
// 1e+15).
TEST(lua_print, logs_its_first_argument_as_text) {
    const print_case_t cases[] = {
        {"print(1, 2)", "1"},
        {"print(nil)", ""},
        {"print({})", ""},
        {"print(0.1)", "0.1"},
        {"print('a', 'b')", "a"},
        {"print()", ""},
        {"print(true)", ""},
        {"print(1e15)", "1e+15"},
        {"print(float2.new(1, 2))", ""},
        {"print(1/3)", "0.33333333333333"},
    };
    for (const auto& c : cases) {
        script_env_t env;
        log_capture_t capture;
        // A fresh state and capture per case makes the single logged line the one this print
        // wrote.
        ASSERT_TRUE(env.run(c.script)) << c.script;
        ASSERT_EQ(capture.lines().size(), 1u) << c.script;
        EXPECT_EQ(capture.lines()[0].message, c.logged) << c.script;
        // print logs at the info level, not as a warning.
        EXPECT_EQ(capture.lines()[0].level, logger::INF) << c.script;
    }
}

struct expression_case_t {
    const char* script;
    const char* result;  // the first result, as text
};

// Each script in a fresh state; its first result as text.
template <std::size_t N>
void expect_results(const expression_case_t (&cases)[N]) {
    for (const auto& c : cases) {
        script_env_t env;
        auto result = env.run(c.script);
        ASSERT_TRUE(result) << c.script << ": " << result.error();
        EXPECT_EQ(*result, c.result) << c.script;
    }
}

TEST(lua_types, constructors_fields_functions_and_metamethods) {
    // A color's r, g, b and a alias x, y, z and w (setting c.z changes c.b), and alpha defaults to
    // 1. tostring keeps six significant digits, unlike print. A vector is shared by reference (w =
    // v then w.y writes v). Equality compares every component, but the same object always equals
    // itself, even with NaN inside. Values of different types are never equal. camera is absent
    // because only lua_camera::register_type adds it.
    const expression_case_t cases[] = {
        {"return color.new(1, 0.5, 0).a", "1"},
        {"return tostring(color.new(1, 0.5, 0, 0.25))", "r: 1 g: 0.5 b: 0 a: 0.25"},
        {"local c = color.new(1, 2, 3) c.z = 5 return c.b", "5"},
        {"local c = color.new(1, 2, 3) c.a = 0.5 return tostring(c)", "r: 1 g: 2 b: 3 a: 0.5"},
        {"return tostring(2 * float3.new(1, 2, 3))", "x: 2 y: 4 z: 6"},
        {"return tostring(float3.new(1, 0, 0):cross(float3.new(0, 1, 0)))", "x: 0 y: 0 z: 1"},
        {"return tostring(float3.cross(float3.new(0, 1, 0), float3.new(1, 0, 0)))", "x: 0 y: 0 z: -1"},
        {"return float3.new(3, 4, 0):length()", "5"},
        {"return tostring(float3.new(0, 0, 2):normalize())", "x: 0 y: 0 z: 1"},
        {"return float3.dot(float3.new(1, 2, 3), float3.new(4, 5, 6))", "32"},
        {"return float2.new(1, 2):dot(float2.new(3, 4))", "11"},
        {"return tostring(float2.new(1, 2) + float2.new(0.5, 0.5))", "x: 1.5 y: 2.5"},
        {"return tostring(float3.new(1, 2, 3) - float3.new(1, 1, 1))", "x: 0 y: 1 z: 2"},
        {"return tostring(float4.new(1, 2, 3, 4) + 0.5 * float4.new(2, 2, 2, 2))", "x: 2 y: 3 z: 4 w: 5"},
        {"return tostring(float2.new(1 / 3, 1e10))", "x: 0.333333 y: 1e+10"},
        {"return float2.new(1, 2) == float2.new(1, 2)", "true"},
        // Every component counts, the last one too.
        {"return float2.new(1, 2) == float2.new(1, 3)", "false"},
        {"return float3.new(0, 2, 3) == float3.new(1, 2, 3)", "false"},
        {"return float3.new(1, 2, 3) == float3.new(1, 2, 4)", "false"},
        {"return float4.new(1, 2, 3, 4) == float4.new(1, 2, 3, 5)", "false"},
        {"return float4.new(1, 2, 3, 4) == float4.new(1, 2, 3, 4)", "true"},
        {"return color.new(1, 2, 3) == color.new(1, 2, 3, 0.5)", "false"},
        {"return float2.new(1, 2) ~= float2.new(2, 2)", "true"},
        {"local v = float2.new(1, 2) return v == v", "true"},
        {"return float2.new(0 / 0, 1) == float2.new(0 / 0, 1)", "false"},
        {"local v = float3.new(0 / 0, 1, 1) return v == v", "true"},
        {"return float2.new(1, 2) == float3.new(1, 2, 0)", "false"},
        {"return color.new(1, 2, 3) == color.new(1, 2, 3, 1)", "true"},
        {"local v = float3.new(1, 2, 3) v.x = 7 return tostring(v)", "x: 7 y: 2 z: 3"},
        {"local v = float3.new(1, 2, 3) local w = v w.y = 9 return v.y", "9"},
        {"return float3:new(1, 2, 3).z", "3"},
        {"return float3.new(1, 2, 3).w", "nil"},
        {"return type(camera)", "nil"},
        {"return type(value) .. ' ' .. type(vars)", "table table"},
    };
    expect_results(cases);
}

struct error_case_t {
    const char* script;
    const char* error_part;  // a part of the error text
};

// Besides matching a part of the message, each error must come from the script, not from protect.
// Scaling works only with the number first: 2 * float3 is fine, float3 * 2 is not. float4 has no
// subtraction and color has no addition.
TEST(lua_types, misuse_is_a_lua_error) {
    const error_case_t cases[] = {
        {"return float3.new(1, 2)", "float3.new takes 3 arguments, not 2"},
        {"return float2.new()", "float2.new takes 2 arguments, not 0"},
        {"return color.new(1, 2, 3, 4, 5)", "color.new takes 3 or 4 arguments, not 5"},
        {"return float3.new(1, 'x', 3)", "number expected, got string"},
        {"return float3.new(1, 2, 3) * 2", "number expected, got userdata"},
        {"return float3.dot(float3.new(1, 2, 3), 5)", "float3 expected, got number"},
        {"return float3.new(1, 2, 3) + float2.new(1, 2)", "float3 expected, got userdata"},
        {"return float4.new(1, 2, 3, 4) - float4.new(1, 2, 3, 4)", "attempt to perform arithmetic"},
        {"return color.new(1, 2, 3) + color.new(1, 2, 3)", "attempt to perform arithmetic"},
        {"local v = float3.new(1, 2, 3) v.x = 'a'", "number expected, got string"},
        {"local v = float3.new(1, 2, 3) v.w = 1", "float3 has no field 'w'"},
        {"error('boom')", "test:1: boom"},
        {"error({})", "(error object is a table value)"},
        {"local function f() error('deep') end f()", "stack traceback:"},
    };
    for (const auto& c : cases) {
        script_env_t env;
        auto result = env.run(c.script);
        ASSERT_FALSE(result) << c.script;
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.script << ": " << result.error();
        // rfind with position 0 finds the prefix only at the very start, so npos means the error
        // does not begin with "outside: ".
        EXPECT_EQ(result.error().rfind("outside: ", 0), std::string::npos) << c.script;
    }
}

TEST(lua_environment, libraries_and_removed_functions) {
    // Loading code from files and modules, and the os functions that run programs or touch files,
    // are gone. The os clock, time and environment readers, coroutines, debug and the string, math
    // and table libraries stay.
    const expression_case_t cases[] = {
        {"return require == nil and io == nil and package == nil and module == nil", "true"},
        {"return dofile == nil and loadfile == nil", "true"},
        {"return os.execute == nil and os.exit == nil and os.remove == nil and os.rename == nil", "true"},
        {"return os.tmpname == nil and os.setlocale == nil", "true"},
        {"return type(os.time) .. type(os.clock) .. type(os.difftime) .. type(os.getenv)",
         "functionfunctionfunctionfunction"},
        {"return type(string.format) .. type(math.sin) .. type(table.insert) .. type(debug.traceback)",
         "functionfunctionfunctionfunction"},
        {"return type(coroutine.wrap)", "function"},
        {"return #os.date('%Y-%m-%d')", "10"},
        {"return type(os.date('*t'))", "table"},
        {"return type(os.date('!%c'))", "string"},
        {"return tonumber('0.5') + 1", "1.5"},
    };
    expect_results(cases);
    // os.date must refuse a conversion it does not know with a script error. A fresh env keeps
    // this apart from the cases above.
    script_env_t env;
    auto date = env.run("return os.date('%Q')");
    ASSERT_FALSE(date);
    EXPECT_NE(date.error().find("unsupported conversion"), std::string::npos) << date.error();
}

// Each script tries to break the state or the process; each must end as a Lua error or a normal
// result, and the state must still run scripts afterwards.
TEST(lua_environment, hostile_scripts_stay_inside) {
    // Any result counts as passing. A case fails only if the error has the "outside: " prefix, if
    // the follow-up 1 + 1 fails in the same state, or if any logged line starts with "Lua panic".
    const char* const scripts[] = {
        // Our metatables moved onto other userdata, or taken away: the type checks go by tag.
        "local p = newproxy() debug.setmetatable(p, debug.getmetatable(float3.new(1, 2, 3))) return p.x",
        "local c = color.new(1, 2, 3) debug.setmetatable(c, debug.getmetatable(float4.new(1, 2, 3, 4))) return c.w",
        "local v = float3.new(1, 2, 3) debug.setmetatable(v, nil) return float3.dot(v, v)",
        "local mt = debug.getmetatable(float2.new(1, 2)) return mt.__index(newproxy(), 'x')",
        "local mt = debug.getmetatable(float2.new(1, 2)) return mt.__add(1, 2)",
        "debug.setmetatable(1, debug.getmetatable(float3.new(1, 2, 3))) return (5).x",
        // The registry emptied or filled with wrong values: new values lose their metatables.
        "local r = debug.getregistry() for k in pairs(r) do if type(k) == 'userdata' then r[k] = 'x' end end "
        "return tostring(float3.new(1, 2, 3)):sub(1, 9)",
        "local r = debug.getregistry() for k in pairs(r) do r[k] = nil end return float3.new(1, 2, 3) + float3.new(1, "
        "1, 1)",
        // Precompiled chunks, in every way a script can load one.
        "return assert(loadstring(string.dump(function() return 1 end)))()",
        "local s = string.dump(function() return 1 end) return assert(load(function() local r = s s = nil return r "
        "end))()",
        // Metamethods on the globals and the string metatable.
        "setmetatable(_G, {__index = function() error('no globals') end, __newindex = function() error('no') end}) x = "
        "1",
        "debug.setmetatable('', {__index = function() error('strings') end}) return ('a').len",
        // Finalizers that fail, run by the collector inside whatever is running.
        "local p = newproxy(true) getmetatable(p).__gc = function() error('gc') end p = nil collectgarbage() return 1",
        // Deep recursion and long loops of the parser.
        "local function f() return f() + 1 end return f()",
        "return loadstring(string.rep('(', 100000))",
        "return string.rep('x', 10, 'y')",
        "return coroutine.yield(1)",
        "return string.format('%99.99f', 1e308):len()",
        "return select(-1)",
        "return debug.getlocal(100, 1)",
        "return setfenv(0, {})",
    };
    for (const char* script : scripts) {
        // This is a fresh state and log capture per script, so one script's damage, such as an
        // emptied registry, cannot be blamed on the next.
        script_env_t env;
        log_capture_t capture;
        auto result = env.run(script);
        if (result) {
            SUCCEED() << script << " -> " << *result;
        } else {
            EXPECT_EQ(result.error().rfind("outside: ", 0), std::string::npos) << script << ": " << result.error();
        }
        // This runs in the same env the script just used. It is the check that the state still
        // works after the script changed metatables, the registry or the globals.
        auto after = env.run("return 1 + 1");
        ASSERT_TRUE(after) << script << " broke the state: " << after.error();
        for (const auto& line : capture.lines()) EXPECT_EQ(line.message.rfind("Lua panic", 0), std::string::npos);
    }
}

// Numbers out of an integer's range where Lua wants an integer (table keys, counts, format
// conversions, times) convert to a defined value instead of through an undefined cast.
TEST(lua_environment, numbers_out_of_integer_range_convert_without_fault) {
    // Unlike the other tests, all cases share one state, so each must work after every earlier
    // one.
    script_env_t env;
    const struct {
        const char* script;
        const char* result;
    } cases[] = {
        {"local t = {} t[7e9] = 1 t[-7e9] = 2 return t[7e9] + t[-7e9]", "3"},
        {"local t = {1, 2, 3} return t[0 / 0] == nil and t[1e300] == nil", "true"},
        {"return #string.rep('x', 1e300)", "0"},
        {"return #string.format('%c', 1e300)", "1"},
        {"return type(string.format('%d %x %d', 1e300, -1e300, 0 / 0))", "string"},
        {"return string.format('%d %x', 42, 255)", "42 ff"},
        {"return type(os.date('!%Y', 1e300))", "nil"},
        {"return string.sub('abcdef', -1e300, 1e300) .. string.sub('abcdef', 1e300)", "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = env.run(c.script);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.result);
    }
}

TEST(lua_environment, binary_chunks_are_refused) {
    script_env_t env;
    // loadstring refuses the dumped function without raising an error: it returns nil and a
    // message, and the script returns that message.
    auto result = env.run("local f, e = loadstring(string.dump(function() return 1 end)) return e");
    ASSERT_TRUE(result);
    EXPECT_NE(result->find("binary chunks are refused"), std::string::npos) << *result;
    // The chunk text is passed with its length, so run gets exactly these five bytes. Here the
    // refusal comes straight from loading, as a failed run.
    auto direct = env.run(std::string("\x1bLua\x51", 5));
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().find("binary chunks are refused"), std::string::npos) << direct.error();
}

// An operator with variables of every kind the proxies handle.
class op_vars_t : public op_base_t {
public:
    op_vars_t() : op_base_t(op_kind_shader, "vars") {}
    std::string get_type_name() const override { return "op_vars"; }

    // Call this before handing script_names to push_op_vars. The scripted variables show up to
    // scripts under names like particleCount, isOn and gridSize. Count is limited to 0..100 and
    // gain to 0..10.
    void declare() {
        flag = add_var(var_desc_t<bool>("Is On", false).scripted());
        count = add_var(var_desc_t<int32_t>("Particle Count", 4).with_range(0, 100).scripted());
        size = add_var(var_desc_t<int2_t<int>>("Grid Size", {2, 3}).scripted());
        other_size = add_var(var_desc_t<int2_t<int>>("Other Size", {0, 0}).scripted());
        gain = add_var(var_desc_t<float>("Gain", 1.0f).with_range(0.0f, 10.0f).scripted());
        offset = add_var(var_desc_t<float3>("Offset", {1.0f, 2.0f, 3.0f}).scripted());
        tint = add_var(var_desc_t<color>("Tint", {1.0f, 0.5f, 0.25f, 1.0f}).scripted());
        // The matrix is made outside add_var and put into script_names by hand under "matrix";
        // reading it through vars gives nil.
        matrix = std::make_shared<op_var_float4x4_t>("Matrix", float4x4::identity());
        script_names["matrix"] = matrix;
    }

    std::shared_ptr<op_var_bool_t> flag;
    std::shared_ptr<op_var_int_t> count;
    std::shared_ptr<op_var_int2_t> size;
    std::shared_ptr<op_var_int2_t> other_size;
    std::shared_ptr<op_var_float_t> gain;
    std::shared_ptr<op_var_float3_t> offset;
    std::shared_ptr<op_var_color_t> tint;
    std::shared_ptr<op_var_float4x4_t> matrix;
};

struct proxy_case_t {
    const char* script;
    const char* result;
    // The count and gain fields give the operator's values after the script, so a refused write
    // shows up as the default 4 or 1.
    int32_t count;  // "Particle Count" afterwards
    float gain;     // "Gain" afterwards
};

TEST(lua_proxies, read_and_write_variables_by_their_types) {
    // Writes take only the variable's own kind. An int takes whole numbers in range and clamps
    // above it (500 becomes 100), but refuses 2.5, 1e10 and '3'. A bool takes only true or false.
    // A float3 read is a copy, so changing o does nothing until it is assigned back. A float4 goes
    // into neither a float3 nor a color.
    const proxy_case_t cases[] = {
        // "value": the one key "value".
        {"return count.value", "4", 4, 1.0f},
        {"count.value = 2.5 return count.value", "4", 4, 1.0f},
        {"count.value = 3 return count.value", "3", 3, 1.0f},
        {"count.value = '3' return count.value", "4", 4, 1.0f},
        {"count.value = 1e10 return count.value", "4", 4, 1.0f},
        {"count.value = 500 return count.value", "100", 100, 1.0f},
        {"gain.value = true return gain.value", "1", 4, 1.0f},
        {"gain.value = 2.5 return gain.value", "2.5", 4, 2.5f},
        {"gain.value = '2' return gain.value", "1", 4, 1.0f},
        {"return count.other", "nil", 4, 1.0f},
        {"count.other = 7 return count[1]", "nil", 4, 1.0f},
        // "vars": every script name of the operator.
        {"return vars.particleCount + vars.gain", "5", 4, 1.0f},
        {"vars.particleCount = 9 vars.gain = 0.5 return vars.isOn", "false", 9, 0.5f},
        {"vars.isOn = 1 return vars.isOn", "false", 4, 1.0f},
        {"vars.isOn = true return vars.isOn", "true", 4, 1.0f},
        {"return vars.matrix", "nil", 4, 1.0f},
        {"return vars.nothing", "nil", 4, 1.0f},
        {"vars.nothing = 5 return vars[true]", "nil", 4, 1.0f},
        {"return tostring(vars.offset)", "x: 1 y: 2 z: 3", 4, 1.0f},
        {"local o = vars.offset o.x = 5 return vars.offset.x", "1", 4, 1.0f},
        {"local o = vars.offset o.x = 5 vars.offset = o return vars.offset.x", "5", 4, 1.0f},
        {"vars.offset = float4.new(1, 1, 1, 1) return vars.offset.x", "1", 4, 1.0f},
        {"vars.tint = color.new(0, 0, 0) return tostring(vars.tint)", "r: 0 g: 0 b: 0 a: 1", 4, 1.0f},
        {"vars.tint = float4.new(0, 0, 0, 0) return vars.tint.r", "1", 4, 1.0f},
        {"return type(vars.gridSize)", "userdata", 4, 1.0f},
        {"return vars.gridSize.x", "", 4, 1.0f},
        {"vars.otherSize = vars.gridSize return tostring(vars.otherSize == nil)", "false", 4, 1.0f},
        {"vars.particleCount = vars.gridSize return vars.particleCount", "4", 4, 1.0f},
    };
    for (const auto& c : cases) {
        // Each case gets a new operator and state, so every script starts from count 4 and gain 1.
        auto op = std::make_shared<op_vars_t>();
        op->declare();
        script_env_t env;
        env.set_global("count", [&](lua_State* L) { lua_utils::push_var_value(L, op->count.get()); });
        env.set_global("gain", [&](lua_State* L) { lua_utils::push_var_value(L, op->gain.get()); });
        env.set_global("vars", [&](lua_State* L) { lua_utils::push_op_vars(L, &op->script_names); });
        auto result = env.run(c.script);
        // An empty expected result marks a script that must fail, as reading x from an int2 does.
        if (std::string(c.result).empty()) {
            EXPECT_FALSE(result) << c.script;  // opaque values have no fields
        } else {
            ASSERT_TRUE(result) << c.script << ": " << result.error();
            EXPECT_EQ(*result, c.result) << c.script;
        }
        // The variable values are checked even for failing scripts, which shows a failed or
        // refused write changed nothing.
        EXPECT_EQ(op->count->value, c.count) << c.script;
        EXPECT_EQ(op->gain->value, c.gain) << c.script;
    }
}

// An int2 copies into another int2, giving other_size {2, 3}. Assigned to a float3 it is refused,
// leaving offset at (1, 2, 3). Assigning matrix to itself runs without error.
TEST(lua_proxies, int_vectors_copy_between_variables_of_their_type) {
    auto op = std::make_shared<op_vars_t>();
    op->declare();
    script_env_t env;
    env.set_global("vars", [&](lua_State* L) { lua_utils::push_op_vars(L, &op->script_names); });
    ASSERT_TRUE(env.run("vars.otherSize = vars.gridSize"));
    EXPECT_EQ(op->other_size->value, (int2_t<int>{2, 3}));
    ASSERT_TRUE(env.run("vars.offset = vars.gridSize vars.matrix = vars.matrix"));
    EXPECT_EQ(op->offset->value, float3(1.0f, 2.0f, 3.0f));
}

TEST(lua_results, read_result_copies_values_out_of_the_state) {
    script_env_t env;
    lua_utils::result_t result;
    // A failing ASSERT inside the inner lambda leaves only that lambda, and result then keeps its
    // previous value. The outer ASSERT checks just protect's own status.
    auto read = [&](const char* script) {
        ASSERT_TRUE(lua::protect(env.L(), [&](lua_State* L) {
            ASSERT_TRUE(lua::load_text(L, script, "=t"));
            ASSERT_TRUE(lua::call(L, 0, 1));
            result = lua_utils::read_result(L, -1);
        }));
    };
    read("return 2.5");
    EXPECT_EQ(result.type, LUA_TNUMBER);
    EXPECT_EQ(result.number, 2.5);
    read("return true");
    EXPECT_TRUE(result.boolean);
    read("return color.new(1, 0, 0)");
    // color and float4 values are told apart by their type tag, not by their layout.
    EXPECT_EQ(result.userdata.type, op_var_type_color);
    read("return float4.new(1, 0, 0, 1)");
    EXPECT_EQ(result.userdata.type, op_var_type_float4);
    // Userdata that is not one of the script types reads as userdata with type none.
    read("return newproxy()");
    EXPECT_EQ(result.type, LUA_TUSERDATA);
    EXPECT_EQ(result.userdata.type, op_var_type_none);
    // A chunk returning nothing still reads as nil, since one result was asked for.
    read("return");
    EXPECT_EQ(result.type, LUA_TNIL);
}

}  // namespace
