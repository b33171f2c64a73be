#pragma once

// The project file: parsed once, each top-level table handed to the service that owns it.

#include "core/serializer_aux.h"

#include <expected>
#include <functional>
#include <span>
#include <string>

namespace project_utils {

using progress_fn_t = std::function<void(int current, int total)>;
using table_loader_t = std::function<std::expected<void, std::string>(const serial::value_t& table)>;

// One top-level table of the project and the service call that reads it.
struct table_owner_t {
    const char* table;
    table_loader_t load;
};

// Hands the tables of `root` to their owners in order; the first owner's error ends the load and
// is returned unchanged. A missing table is handed over as the null value.
std::expected<void, std::string> hand_over_tables(const serial::value_t& root, std::span<const table_owner_t> owners);

// Parses the project text and hands its tables to the services that exist. A non-empty text that
// does not parse is an error: playing an empty show in its place would hide the broken project.
std::expected<void, std::string> load_from_string(const std::string& text, const progress_fn_t* progress);

}  // namespace project_utils
