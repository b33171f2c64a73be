#pragma once

// Layers for the tests of the compositing operators: shader operators that draw one constant
// colour, or a pattern, over their whole target.

#include "effects_harness.h"
#include "ops/op_base.h"

#include <string>

namespace effects_test {

inline const std::string layers_meta = "/assets/ops/op_effects_test/layers.toml";

// A shader operator record drawing the program `program` of `metafile`.
inline void add_shader_op(project_t& project, const std::string& name, const std::string& metafile,
                          const std::string& program) {
    project.op("shader", name, "metafile = \"" + metafile + "\"\ndisplayname = \"" + program + "\"\n");
}

// A layer of one colour: the shader operator `name` drawing its setting "Colour" everywhere, set
// once the graph is loaded (set_layer_colour).
inline void add_colour_layer(project_t& project, const std::string& name) {
    add_shader_op(project, name, layers_meta, "colour");
}

inline void set_layer_colour(const graph_t& graph, const std::string& name, const float4& colour) {
    auto op = graph.find(name);
    ASSERT_NE(op, nullptr) << name;
    bool found = false;
    for (const auto& [group, bindings] : op->group_var_bindings) {
        for (const auto& binding : bindings) {
            if (binding.var && binding.var->name == "Colour") {
                binding.var->set_value(op_var_value_t(colour));
                found = true;
            }
        }
    }
    EXPECT_TRUE(found) << name << " has no setting \"Colour\"";
}

}  // namespace effects_test
