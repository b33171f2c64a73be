/*
 * Checks project loading on TOML text: a settings record read from two tables in turn, tables
 * handed to their owners in a fixed order until one fails, and whole projects parsed from strings
 * that are empty, only a comment or malformed. Each test builds its input with parse or
 * load_from_string and compares the results case by case, with SCOPED_TRACE naming the failing
 * case.
 */
#include "app/project_utils.h"

#include "core/serializer_toml.h"
#include "engine/project_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns the parsed root; a parse error is recorded through EXPECT_TRUE, so every case text here
// is expected to be valid TOML.
std::unique_ptr<serial::value_t> parse(const std::string& text) {
    auto root = serial::toml_parse_string(text);
    EXPECT_TRUE(root.has_value());
    return std::move(*root);
}

struct settings_case_t {
    const char* name;
    const char* toml;
    float volume;
    int fade_mode;
    float music_fade_in;
    const char* soundtrack;
};

// The project is read twice, from [settings.settings] and then from [engine.settings], into one
// record: the second read replaces every key, present or not.
TEST(project_settings, reads_both_settings_tables_into_one_record) {
    // Every case starts from the same record (0.5, 7, 9.0, keep.ogg), so the expected values show
    // what each load changed: a present table sets the keys it lacks to 0.3, 1, 3.0 and an empty
    // soundtrack, as in the second case, where [engine.settings] holds only fade-mode = 2 and the
    // volume 0.8 is lost; the last case, with neither table, keeps all four.
    const settings_case_t cases[] = {
        {"int volume converts", "[settings.settings]\nvolume = 1\n", 1.0f, 1, 3.0f, ""},
        {"engine table resets keys it lacks", "[settings.settings]\nvolume = 0.8\n[engine.settings]\nfade-mode = 2\n",
         0.3f, 2, 3.0f, ""},
        {"fade mode takes ints only", "[settings.settings]\nfade-mode = 2.0\n", 0.3f, 1, 3.0f, ""},
        {"misspelt fade-in key is ignored", "[settings.settings]\nmusic-fade-int = 1.0\n", 0.3f, 1, 3.0f, ""},
        {"soundtrack becomes a path", "[settings.settings]\nsoundtrack = \"Music\\Track.OGG\"\n", 0.3f, 1, 3.0f,
         "music/track.ogg"},
        {"no settings table keeps the record", "[other]\nx = 1\n", 0.5f, 7, 9.0f, "keep.ogg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        project_settings_t record;
        record.volume = 0.5f;
        record.fade_mode = 7;
        record.music_fade_in = 9.0f;
        record.soundtrack = path_utils::path_t(std::string("keep.ogg"));
        auto root = parse(c.toml);
        ASSERT_TRUE(record.load(*root->get_object("settings")).has_value());
        ASSERT_TRUE(record.load(*root->get_object("engine")).has_value());
        EXPECT_FLOAT_EQ(record.volume, c.volume);
        EXPECT_EQ(record.fade_mode, c.fade_mode);
        EXPECT_FLOAT_EQ(record.music_fade_in, c.music_fade_in);
        EXPECT_EQ(record.soundtrack.full_path, c.soundtrack);
    }
}

TEST(project_loading, tables_are_handed_over_in_order_until_the_first_error) {
    auto root = parse("[settings]\n[datamodel]\nops = 1\n[rocket]\n");
    std::vector<std::string> seen;
    auto owner = [&](const char* table, bool fail) {
        return project_utils::table_owner_t{
            table, [&seen, table, fail](const serial::value_t& value) -> std::expected<void, std::string> {
                // Records the table name and whether the owner got a table or a null value, which
                // is what a name absent from the project receives.
                seen.push_back(std::string(table) + (value.kind == serial::value_kind_t::null ? ":null" : ":table"));
                if (fail) return std::unexpected(std::string("broken ") + table);
                return {};
            }};
    };
    const project_utils::table_owner_t owners[] = {owner("settings", false), owner("soundsystem", false),
                                                   owner("datamodel", true), owner("engine", false)};
    auto result = project_utils::hand_over_tables(*root, owners);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "broken datamodel");
    // The root also holds [rocket], which no owner asks for, and engine comes after the failing
    // datamodel owner, so neither appears.
    EXPECT_EQ(seen, (std::vector<std::string>{"settings:table", "soundsystem:null", "datamodel:table"}));
}

TEST(project_loading, an_empty_project_loads_and_a_broken_one_is_an_error) {
    EXPECT_TRUE(project_utils::load_from_string("", nullptr).has_value());
    EXPECT_TRUE(project_utils::load_from_string("# nothing yet\n", nullptr).has_value());
    auto broken = project_utils::load_from_string("[settings\nvolume = 1\n", nullptr);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "Error parsing project");
}

}  // namespace
