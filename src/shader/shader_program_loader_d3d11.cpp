/*
 * Builds a program from a persisted record: it reads the metafile and name fields, constructs the
 * program from them, and lets load_vars read the record again to fill its vars and pass them on.
 */
#include "shader/shader_program_loader.h"

#include "core/serializer_aux.h"
#include "shader/shader_program.h"

namespace serial {

std::expected<std::shared_ptr<shader_program_t>, std::string> load_shader_program(op_var_reader_t& ctx,
                                                                                  const value_t& record,
                                                                                  bool required) {
    // An empty pointer returned here means no program, not an error.
    if (!required && record.kind == value_kind_t::null) return std::shared_ptr<shader_program_t>();
    auto metafile = record.get_optional_string("metafile");
    if (!metafile) return std::unexpected("Error reading metafile field");
    auto name = record.get_optional_string("name");
    if (!name) return std::unexpected("Error reading name field");
    auto program = std::make_shared<shader_program_t>(path_utils::path_t(*metafile), *name);
    if (auto loaded = program->load_vars(ctx, record); !loaded) return std::unexpected(loaded.error());
    return program;
}

}  // namespace serial
