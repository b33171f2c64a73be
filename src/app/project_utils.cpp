#include "app/project_utils.h"

#include "anim/rocket_manager.h"
#include "core/logger.h"
#include "core/serializer_toml.h"
#include "engine/engine.h"
#include "engine/sequencer.h"
#include "ops/datamodel.h"
#include "ops/deserialize_context.h"
#include "sound/soundsystem.h"

#include <memory>
#include <vector>

namespace {

// The owners in the order the project's tables are handed over; a service that does not exist
// (tests run without some of them) gets nothing. The loaders of the graph, the engine and the
// sequencer share one context, so that the later tables can name objects the graph defined; it
// lives as long as the owners.
std::vector<project_utils::table_owner_t> project_owners(const project_utils::progress_fn_t* progress) {
    static const project_utils::progress_fn_t no_progress;
    const project_utils::progress_fn_t* datamodel_progress = progress ? progress : &no_progress;
    auto ctx = std::make_shared<deserialize_context_t>();

    std::vector<project_utils::table_owner_t> owners;
    if (g_engine) {
        owners.push_back(
            {"settings", [](const serial::value_t& table) { return g_engine->get_settings()->load(table); }});
    }
    if (g_soundsystem) {
        owners.push_back({"soundsystem", [](const serial::value_t& table) { return g_soundsystem->load(table); }});
    }
    if (g_datamodel) {
        owners.push_back({"datamodel", [ctx, datamodel_progress](const serial::value_t& table) {
                              return g_datamodel->load(*ctx, table, datamodel_progress);
                          }});
    }
    if (g_engine) {
        owners.push_back(
            {"engine", [ctx](const serial::value_t& table) { return g_engine->load_settings(*ctx, table); }});
    }
    if (g_sequencer) {
        owners.push_back({"sequencer", [ctx](const serial::value_t& table) { return g_sequencer->load(*ctx, table); }});
    }
    if (g_rocket_manager) {
        owners.push_back({"rocket", [](const serial::value_t& table) { return g_rocket_manager->load(table); }});
    }
    return owners;
}

}  // namespace

namespace project_utils {

std::expected<void, std::string> hand_over_tables(const serial::value_t& root, std::span<const table_owner_t> owners) {
    for (const table_owner_t& owner : owners) {
        if (auto loaded = owner.load(*root.get_object(owner.table)); !loaded) return loaded;
    }
    return {};
}

std::expected<void, std::string> load_from_string(const std::string& text, const progress_fn_t* progress) {
    auto parsed = serial::toml_parse_string(text);
    if (!parsed) return std::unexpected(parsed.error());
    const serial::value_t& root = **parsed;
    if (!text.empty() && root.kind == serial::value_kind_t::null)
        return std::unexpected(std::string("Error parsing project"));

    const auto owners = project_owners(progress);
    if (auto handed = hand_over_tables(root, owners); !handed) return handed;
    LOG_INF("Loaded project from string");
    return {};
}

}  // namespace project_utils
