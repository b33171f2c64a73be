/*
 * Constructs op_shader_t for the shader kind and gives null for every other kind.
 */
#include "ops/op_effects.h"

#include "ops/op_factory.h"
#include "ops/op_shader/op_shader.h"

std::shared_ptr<op_base_t> make_effect_op(int kind, const std::string& name) {
    switch (kind) {
    case op_kind_shader: return std::make_shared<op_shader_t>(name);
    default: return nullptr;
    }
}
