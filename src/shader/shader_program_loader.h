#pragma once

// Reads a persisted shader program record of an operator ("metafile", "name", "shader-vars") so
// that the shader manager can start the program's next build from the stored var values.

#include <expected>
#include <memory>
#include <string>

class shader_program_t;
class op_var_reader_t;

namespace serial {

struct value_t;

// With `required` unset, a missing record (the null node) is a success without a program.
std::expected<std::shared_ptr<shader_program_t>, std::string> load_shader_program(op_var_reader_t& ctx,
                                                                                  const value_t& record, bool required);

}  // namespace serial
