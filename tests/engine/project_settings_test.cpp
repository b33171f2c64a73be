/*
 * Tests that project_settings_t::load reads the [settings] table of a parsed TOML document. A key
 * holding a value of a kind its field accepts is stored silently. A value of any other kind leaves
 * the field at the default of a freshly built record and logs one warning naming the setting, the
 * value and the default. Each test parses a string with serial::toml_parse_string, loads the root
 * into a record, then compares the warnings caught by log_capture_t and every field.
 */
#include "engine/project_settings.h"

#include "core/serializer_toml.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A value of a kind its setting cannot take was read as the default in silence: a fade of `nan`
// (the number grammar has none, so it is a word) played as a fade of 5 s without a line.
TEST(project_settings, a_value_of_a_kind_the_setting_cannot_take_keeps_the_default_with_one_warning) {
    // Each case holds a trace label, one TOML line placed under [settings], and the only warning
    // text that line may produce.
    struct case_t {
        const char* name;
        const char* line;
        const char* warning;
    };
    const case_t cases[] = {
        {"nan for a fade", "music-fade-out = nan",
         "The setting music-fade-out holds \"nan\", which is not a number: it keeps its default, 5"},
        {"inf for a fade", "music-fade-in = inf",
         "The setting music-fade-in holds \"inf\", which is not a number: it keeps its default, 3"},
        {"a number in quotes", "container-fade-duration = \"0.25\"",
         "The setting container-fade-duration holds \"0.25\", which is not a number: it keeps its default, 0.5"},
        {"a list for a number", "camera-fade-duration = [1.0]",
         "The setting camera-fade-duration holds a list, which is not a number: it keeps its default, 0.5"},
        {"a bool for a number", "volume = true",
         "The setting volume holds true, which is not a number: it keeps its default, 0.3"},
        {"a fraction for a whole number", "fade-mode = 2.0",
         "The setting fade-mode holds 2.0, which is not a whole number: it keeps its default, 1"},
        {"a word for a whole number", "fade-mode = two",
         "The setting fade-mode holds \"two\", which is not a whole number: it keeps its default, 1"},
        {"a number for a name", "project-name = 5",
         "The setting project-name holds 5, which is not a text: it keeps its default, \"\""},
        {"a table for a file", "soundtrack = {file = \"music.ogg\"}",
         "The setting soundtrack holds a table, which is not a text: it keeps its default, \"\""},
    };
    // A default-built record gives the expected field values, so the field checks follow wherever
    // the defaults are defined.
    const project_settings_t defaults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = serial::toml_parse_string(std::string("[settings]\n") + c.line + "\n");
        ASSERT_TRUE(root.has_value());
        // Every field is first set to a value unlike its default ("earlier", 7, 9.0f), so a field
        // left untouched by load would show up in the checks below.
        project_settings_t record;
        record.project_name = "earlier";
        record.fade_mode = 7;
        record.container_fade_duration = record.camera_fade_duration = 9.0f;
        record.music_fade_in = record.music_fade_out = record.volume = 9.0f;
        record.soundtrack = path_utils::path_t(std::string("earlier.ogg"));
        log_capture_t log;
        ASSERT_TRUE(record.load(**root).has_value());
        // Comparing whole vectors demands exactly one warning: none, a second one or different
        // wording all fail.
        EXPECT_EQ(log.warnings(), std::vector<std::string>{c.warning});
        // All fields are checked against the defaults, not only the one the case names. So load
        // also resets settings the document leaves out, e.g. project_name goes from "earlier" back
        // to the default.
        EXPECT_EQ(record.project_name, defaults.project_name);
        EXPECT_EQ(record.fade_mode, defaults.fade_mode);
        EXPECT_EQ(record.container_fade_duration, defaults.container_fade_duration);
        EXPECT_EQ(record.camera_fade_duration, defaults.camera_fade_duration);
        EXPECT_EQ(record.music_fade_in, defaults.music_fade_in);
        EXPECT_EQ(record.music_fade_out, defaults.music_fade_out);
        EXPECT_EQ(record.volume, defaults.volume);
        EXPECT_EQ(record.soundtrack.full_path, defaults.soundtrack.full_path);
    }
}

TEST(project_settings, every_setting_in_a_kind_it_takes_is_read_without_a_warning) {
    // Some float settings are written as integers (container-fade-duration = 1, music-fade-out =
    // 4); the checks below expect them widened, 1 becoming 1.0f, with no warning.
    auto root = serial::toml_parse_string(
        "[settings]\nproject-name = \"Glimmer\"\nfade-mode = 2\ncontainer-fade-duration = 1\n"
        "camera-fade-duration = 0.25\nmusic-fade-in = 6.0\nmusic-fade-out = 4\nsoundtrack = \"Music/Song.ogg\"\n"
        "volume = 0.5\n");
    ASSERT_TRUE(root.has_value());
    project_settings_t record;
    log_capture_t log;
    ASSERT_TRUE(record.load(**root).has_value());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{});
    EXPECT_EQ(record.project_name, "Glimmer");
    EXPECT_EQ(record.fade_mode, 2);
    EXPECT_EQ(record.container_fade_duration, 1.0f);
    EXPECT_EQ(record.camera_fade_duration, 0.25f);
    EXPECT_EQ(record.music_fade_in, 6.0f);
    EXPECT_EQ(record.music_fade_out, 4.0f);
    // "Music/Song.ogg" comes back as "music/song.ogg", so the stored full_path is lower-cased.
    EXPECT_EQ(record.soundtrack.full_path, "music/song.ogg");
    EXPECT_EQ(record.volume, 0.5f);
}

}  // namespace
