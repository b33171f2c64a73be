#pragma once

// The effect operators: the kinds whose operators draw with Direct3D. The op factory reaches them
// through the g_op_effect_maker seam, which start-up installs with make_effect_op. Windows build
// only.

#include <memory>
#include <string>

class op_base_t;

// The effect operator of `kind` named `name`, only constructed; null for any other kind.
std::shared_ptr<op_base_t> make_effect_op(int kind, const std::string& name);
