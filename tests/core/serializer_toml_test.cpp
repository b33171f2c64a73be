/*
 * Tests the TOML reader by parsing each input with toml_reader_t and flattening the resulting
 * value tree through dump into one canonical string, so whole trees compare as text. Error cases
 * compare the exact message in the expected's error branch. Further tests cover the max_depth
 * nesting limit, the line numbers in messages, and typed lookups on a document shaped like a saved
 * project. They also cover the wrappers toml_parse_string, toml_parse_file and load_file, which
 * log and return a null-kind root instead of an error. The file tests put a file system rooted in
 * a temporary directory into g_filesystem and restore the previous one afterwards.
 */
#include "core/serializer_toml.h"

#include "core/filesystem.h"
#include "core/logger.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// The wrappers log this message when parsing fails, and the tests count it to tell a parse failure
// apart from a load failure.
const std::string parse_failed = "Error parsing string, returning null value";

// Object members come out sorted so that a dump does not depend on hash order.
std::string dump(const serial::value_t& node) {
    using serial::value_kind_t;
    // Booleans share the integer slot scalar.i, so any nonzero value prints as true.
    switch (node.kind) {
        case value_kind_t::boolean:
            return node.scalar.i ? "true" : "false";
        case value_kind_t::integer:
            return std::to_string(node.scalar.i);
        case value_kind_t::floating:
            // The f suffix keeps floats apart from integers in the expected strings, and the
            // shortest form prints 5.0 as 5f.
            return fmt::format("{}f", node.scalar.f);
        case value_kind_t::string:
            // Strings are quoted without escaping, so a newline or NUL in the value shows up raw
            // in the dump, as the expected trees show.
            return "\"" + node.str + "\"";
        case value_kind_t::null:
            return "null";
        case value_kind_t::list: {
            std::string out = "[";
            // The separator is added only once out holds more than the opening bracket, so it goes
            // between items and an empty list dumps as [].
            for (const auto& item : node.items) out += (out.size() > 1 ? ", " : "") + dump(*item);
            return out + "]";
        }
        case value_kind_t::object: {
            std::vector<std::string> keys;
            for (const auto& [key, child] : node.children) keys.push_back(key);
            std::sort(keys.begin(), keys.end());
            std::string out = "{";
            for (const std::string& key : keys)
                out += (out.size() > 1 ? ", " : "") + key + "=" + dump(*node.children.at(key));
            return out + "}";
        }
    }
    // Reached only for a kind outside the enumerators handled above.
    return "?";
}

// Uses the reader directly, so a failure comes back as the error string instead of being logged
// and turned into a null root as toml_parse_string does.
std::expected<std::unique_ptr<serial::value_t>, std::string> read(std::string_view text) {
    // Passing both data and size keeps embedded NUL characters inside the input, which the "a\0b"
    // and trailing-NUL cases depend on.
    serial::toml_reader_t reader(text.data(), text.size());
    return reader.parse();
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// Each test logs into its own logger.
class toml_logging_test : public ::testing::Test {
protected:
    // Collects what the logger writes during one test, and lines() gives each entry's level and
    // message in order.
    log_capture_t log_;
};

// string_view, together with the sv literals, lets both the input and the expected tree carry an
// embedded NUL.
struct tree_case_t {
    std::string_view text;
    std::string_view tree;
};

// Later definitions merge or overwrite instead of failing. A reopened [a] gains z, a repeated key
// keeps its last value, each [[name]] appends a new table, and a dotted header under an array of
// tables lands in its last element.
const tree_case_t tree_cases[] = {
    {"", "{}"},
    {"  \t\r\n# only a comment\n\n# and one without newline", "{}"},
    // Tables and arrays of tables.
    {"[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3", "{a={x=1, z=3}, b={y=2}}"},
    {"[[op]]\nname = \"a\"\n[[op]]\nname = \"b\"", "{op=[{name=\"a\"}, {name=\"b\"}]}"},
    {"[[ops]]\nn=1\n[[ops.vars]]\nv=1\n[[ops.vars]]\nv=2\n[[ops]]\nn=2\n[[ops.vars]]\nv=3",
     "{ops=[{n=1, vars=[{v=1}, {v=2}]}, {n=2, vars=[{v=3}]}]}"},
    {"[[a]]\nx=1\n[a.b]\ny=2", "{a=[{b={y=2}, x=1}]}"},
    {"[a.b.c]\nx=1\n[a]\ny=2", "{a={b={c={x=1}}, y=2}}"},
    {"[ a ]\nx=1", "{ a ={x=1}}"},
    {"[a..b]\nx=1", "{a={b={x=1}}}"},
    // Keys.
    {"a.b.c = 1", "{a={b={c=1}}}"},
    {"[t]\na.b = 1\nc = 2", "{t={a={b=1}, c=2}}"},
    {"ns:key-1_x = 1", "{ns:key-1_x=1}"},
    {"a = 1 b = 2", "{a=1, b=2}"},
    {"a = 1\na = \"x\"", "{a=\"x\"}"},
    {"a = 1 # comment\nb = 2", "{a=1, b=2}"},
    {"a=1\r\nb=2\r\n", "{a=1, b=2}"},
    // Lists and inline tables.
    {"l = [1, 2, ]\ne = []", "{e=[], l=[1, 2]}"},
    {"l = [1 , 2]", "{l=[1, \"\", 2]}"},
    {"l = [\n  1,\n  # note\n  2\n]", "{l=[1, 2]}"},
    {"l = [1 2]", "{l=[1, 2]}"},
    {"l = [[1, 2], [\"a\"]]", "{l=[[1, 2], [\"a\"]]}"},
    {"t = {a = {b = 1}, c = [1, {d = 2}]}", "{t={a={b=1}, c=[1, {d=2}]}}"},
    {"t = {a.b = 1, a.b = 2}", "{t={a.b=2}}"},
    {"t = {}", "{t={}}"},
    // Numbers.
    {"h = 0x1F\nH = 0Xff", "{H=255, h=31}"},
    {"h = 0xFFFFFFFF\nw = 0x1FFFFFFFF", "{h=-1, w=-1}"},
    {"i = -3\np = +5\nz = 0\nd = 12-3", "{d=12, i=-3, p=5, z=0}"},
    {"lo = 4294967295\nhi = 4294967296\nmin = -2147483648", "{hi=0, lo=-1, min=-2147483648}"},
    {"f = 1.5\ng = -0.25\nh = .5\ni = 5.\nj = 1.5.3\nk = 1-.5", "{f=1.5f, g=-0.25f, h=0.5f, i=5f, j=1.5f, k=1f}"},
    {"f = 100000000000000000000000000000000000000000000000000.0", "{f=inff}"},
    {"f = -0.00000000000000000000000000000000000000000000000000001", "{f=-0f}"},
    // Words and strings.
    {"b1 = true\nb2 = TRUE\nb3 = false\nb4 = FALSE", "{b1=true, b2=true, b3=false, b4=false}"},
    {"w = linear\nt = True\nu = _x-1", "{t=\"True\", u=\"_x-1\", w=\"linear\"}"},
    {"s = \"a\\nb\"", "{s=\"a\\nb\"}"},
    {"s = \"line 1\nline 2\"", "{s=\"line 1\nline 2\"}"},
    {"s = \"a\0b\"\ne = \"\""sv, "{e=\"\", s=\"a\0b\"}"sv},
    {"s = \"# not a comment\"", "{s=\"# not a comment\"}"},
};

TEST(toml_reader, reads_every_construct) {
    // ASSERT stops at the first input that fails to parse, because dereferencing root would not be
    // valid after that, and each message echoes the input.
    for (const tree_case_t& c : tree_cases) {
        auto root = read(c.text);
        ASSERT_TRUE(root.has_value()) << c.text << "\n-> " << root.error();
        EXPECT_EQ(dump(**root), c.tree) << c.text;
    }
}

// Plain std::string because some inputs are built at run time and one holds a NUL through an s
// literal.
struct error_case_t {
    std::string text;
    std::string error;
};

// Each input goes one level past the 128 that the path message names: 129 nested lists, 129 nested
// inline tables around a value, and a header of 129 segments.
const std::string deep_list = "a = " + repeat("[", 129) + repeat("]", 129);
const std::string deep_table = "a = " + repeat("{a=", 129) + "1" + repeat("}", 129);
const std::string long_path = "[" + repeat("a.", 128) + "a]";

const error_case_t error_cases[] = {
    // A character that no rule consumes inside a list.
    {"a = [)]", "Error: unexpected character in list: ) on line: 1, a = [)]"},
    {"a = [1, )]\n", "Error: unexpected character in list: ) on line: 1, a = [1, )]\n"},
    {deep_list, "Error: lists and tables nested too deeply on line: 1, " + deep_list},
    {deep_table, "Error: lists and tables nested too deeply on line: 1, " + deep_table},
    {long_path, "table path deeper than 128 levels"},
    // Unterminated strings, headers, lists and tables.
    {"a = \"abc", "Error: eof looking for: \" on line: 1, a = \"abc"},
    {"x = 1\n[abc\n", "Error: eof looking for: ] on line: 2, [abc\n"},
    {"[[abc]x", "Error: expected: ], got x on line: 1, [[abc]x"},
    {"[[abc]", "Error: expected: ], got eof on line: 1, [[abc]"},
    {"a = [1, 2", "Malformed list found"},
    {"a = {b = 1", "Malformed object found"},
    {"a = {b 1}", "Error: expected: =, got 1 on line: 1, a = {b 1}"},
    {"a = ", "unexpected end of file"},
    {"a = [1, ", "Malformed list found"},
    // Statements.
    {"key value", "Error: expected: =, got v on line: 1, key value"},
    {"\"a\" = 1", "Error: expected: =, got \" on line: 1, \"a\" = 1"},
    {"x=1e5", "Error: expected: =, got eof on line: 1, x=1e5"},
    {"a = 1\n\0"s, "Error: expected: =, got \0 on line: 2, \0"s},
    // Numbers.
    {"a = 0x", "Error parsing value at: "},
    {"a = 0xzz\nb = 1", "Error parsing value at: zz\nb = 1"},
    {"a = 0b101", "Binary literal parsing not implemented"},
    {"a = -", "error parsing int/float value"},
    {"a = +", "error parsing int/float value"},
    {"a = .", "error parsing int/float value"},
    {"a = -.", "error parsing int/float value"},
    {"a = --1", "error parsing int/float value"},
    // Tables over values that are not tables.
    {"a = [1, 2]\n[a.b]", "error creating sub: a (unsupported type)"},
    {"a = 1\n[a]", "error creating sub: a (unsupported type)"},
    {"a = 1\n[[a]]", "error creating sub: a (unsupported type)"},
    {"a = \"s\"\n[a.b]", "error creating sub: a (unsupported type)"},
    {"a = 1\na.b = 2", "error creating sub: a (unsupported type)"},
    {"[]", "invalid key"},
    {"[.]", "invalid key"},
    {".x = 1", "invalid key"},
};

TEST(toml_reader, fails_with_the_first_error) {
    for (const error_case_t& c : error_cases) {
        auto root = read(c.text);
        // The streamed dump is evaluated only when the assertion fails, which is exactly when root
        // holds a value, so the dereference is valid there.
        ASSERT_FALSE(root.has_value()) << c.text << "\n-> " << dump(**root);
        EXPECT_EQ(root.error(), c.error) << c.text;
    }
}

TEST(toml_reader, accepts_nesting_up_to_the_limit) {
    // Probes exactly max_depth. The list input opens depth brackets, the table input nests depth-1
    // tables around an innermost {}, and the path input uses a header of depth segments and then a
    // dotted key of depth segments.
    const int depth = serial::toml_reader_t::max_depth;
    auto lists = read("a = " + repeat("[", depth) + repeat("]", depth));
    ASSERT_TRUE(lists.has_value()) << lists.error();
    auto tables = read("a = " + repeat("{a=", depth - 1) + "{}" + repeat("}", depth - 1));
    ASSERT_TRUE(tables.has_value()) << tables.error();
    auto path = read("[" + repeat("a.", depth - 1) + "a]\n" + repeat("b.", depth - 1) + "b = 1");
    ASSERT_TRUE(path.has_value()) << path.error();
}

TEST(toml_reader, very_deep_nesting_fails_without_exhausting_the_stack) {
    // Each input is 200000 openers with no closers, so the reader has to report the nesting error
    // when the limit is passed, before it ever looks for a closer.
    for (std::string_view opener : {"["sv, "{a="sv}) {
        auto root = read("a = " + repeat(opener, 200000));
        ASSERT_FALSE(root.has_value());
        EXPECT_NE(root.error().find("nested too deeply"), std::string::npos);
    }
}

struct line_case_t {
    std::string text;
    std::string error;
};

// CR LF is one line break wherever it appears; line breaks inside strings and header names count.
const line_case_t line_cases[] = {
    {"a = 1\nb = 2\n# c\n\nbad x\n", "Error: expected: =, got x on line: 5, bad x\n"},
    {"a = 1\r\nb = 2\r\n# c\r\n\r\nbad x\r\nnext = 1", "Error: expected: =, got x on line: 5, bad x\r\n"},
    {"a = 1\rb = 2\r# c\r\rbad x", "Error: expected: =, got x on line: 5, bad x"},
    {"s = \"a\r\nb\r\nc\"\r\nbad x", "Error: expected: =, got x on line: 4, bad x"},
    {"[a\nb]\nbad x", "Error: expected: =, got x on line: 3, bad x"},
    {"l = [\r\n1,\r\n)]", "Error: unexpected character in list: ) on line: 3, )]"},
};

TEST(toml_reader, reports_the_line_of_the_error) {
    // The echoed text starts at the offending line and keeps that line's own break, for example
    // "bad x\r\n", but stops before the lines that follow.
    for (const line_case_t& c : line_cases) {
        auto root = read(c.text);
        ASSERT_FALSE(root.has_value()) << c.text;
        EXPECT_EQ(root.error(), c.error) << c.text;
    }
}

// Written the way the editor saves a project: tables of operators with their var records,
// {lo, hi} times, lists of connections.
const char* const sample_project = R"(# demo project
[settings.settings]
project-name = "glimmer"
fade-mode = 2
music-fade-in = 3
volume = 0.35
soundtrack = "Music/Track.OGG"

[datamodel.root-container.op-id]
id = 0x80000001
type-name = "container"
name = "main"

[[datamodel.ops]]
name = "bloom"
selected = false
pos = {x = 10.5, y = -4}
op-id = {id = 0x80000002, type-name = "bloom", class-name = "op_bloom_t", name = "bloom"}
[[datamodel.ops.auto-serializer]]
name = "threshold"
type = 6
value = 0.75
[[datamodel.ops.auto-serializer]]
name = "tint"
type = 10
value = {r = 1, g = 0.5, b = 0}

[[datamodel.ops]]
name = "intro"
start = {lo = 4294967295, hi = 0}
vars = [ {var-id = {id = 3}, name = "speed"}, {var-id = {id = 4}, name = "blend"}, ]

[[datamodel.cons]]
from = {slot-id = {id = 7}}
to = {slot-id = {id = 8}}

[sequencer]
tracks = [ "a", "b" ]
)";

TEST(toml_reader, reads_a_project_shaped_document) {
    // On success the root is an object, and the getters walk it by key.
    auto parsed = serial::toml_parse_string(sample_project);
    ASSERT_TRUE(parsed.has_value());
    const serial::value_t& root = **parsed;
    ASSERT_EQ(root.kind, serial::value_kind_t::object);

    const serial::value_t* settings = root.get_object("settings")->get_object("settings");
    EXPECT_EQ(settings->get_string("project-name", ""), "glimmer");
    EXPECT_EQ(settings->get_int("fade-mode", 1), 2);
    EXPECT_FLOAT_EQ(settings->get_float("music-fade-in", 0.0f), 3.0f);
    EXPECT_FLOAT_EQ(settings->get_float("volume", 0.0f), 0.35f);
    // get_path comes back lowercased, as the expected value shows.
    EXPECT_EQ(settings->get_path("soundtrack")->str(), "music/track.ogg");

    const serial::value_t* datamodel = root.get_object("datamodel");
    // Integers are kept as signed 32-bit values, so hex above 0x7FFFFFFF reads back negative, and
    // the cast recovers the original bits.
    EXPECT_EQ(static_cast<uint32_t>(datamodel->get_object("root-container")->get_object("op-id")->get_int("id", 0)),
              0x80000001u);
    std::vector<std::string> names;
    // get_list yields the tables in the order their [[datamodel.ops]] headers appear.
    for (const serial::value_t* op : datamodel->get_list("ops")) names.push_back(op->get_string("name", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"bloom", "intro"}));

    const auto ops = datamodel->get_list("ops");
    // The list is walked with iterators, and ++begin reaches the second element.
    const serial::value_t* bloom = *ops.begin();
    // The integer y = -4 is accepted where a float is read.
    EXPECT_EQ(bloom->get_float2("pos", {}), float2(10.5f, -4.0f));
    EXPECT_EQ(bloom->get_object("op-id")->get_string("class-name", ""), "op_bloom_t");
    ASSERT_EQ(bloom->get_list("auto-serializer").size(), 2u);
    const serial::value_t* tint = *++bloom->get_list("auto-serializer").begin();
    // The table gives only r, g and b, and alpha comes out as 1.
    EXPECT_EQ(tint->get_color("value", {}), color(1.0f, 0.5f, 0.0f, 1.0f));

    const serial::value_t* intro = *++ops.begin();
    // 4294967295 was stored wrapped to -1, and the cast brings back 0xFFFFFFFF.
    EXPECT_EQ(static_cast<uint32_t>(intro->get_object("start")->get_int("lo", 0)), 0xFFFFFFFFu);
    // The trailing comma in vars adds no element.
    EXPECT_EQ(intro->get_list("vars").size(), 2u);
    EXPECT_EQ(datamodel->get_list("cons").size(), 1u);
    EXPECT_EQ(root.get_object("sequencer")->get_list("tracks").size(), 2u);
}

// On failure toml_parse_string still returns a value: a fresh null-kind root marked invalid,
// separate from the shared null_value. It also logs parse_failed once at info level, and the later
// successful parse adds no log line.
TEST_F(toml_logging_test, parse_string_gives_a_null_root_on_failure) {
    auto bad = serial::toml_parse_string("key value");
    ASSERT_TRUE(bad.has_value());
    ASSERT_NE(*bad, nullptr);
    EXPECT_EQ((*bad)->kind, serial::value_kind_t::null);
    EXPECT_FALSE((*bad)->valid);
    EXPECT_NE(bad->get(), &serial::null_value);
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].level, logger::INF);
    EXPECT_EQ(log_.lines()[0].message, parse_failed);

    auto good = serial::toml_parse_string("a = 1");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(dump(**good), "{a=1}");
    EXPECT_EQ(log_.lines().size(), 1u);
}

// A file system rooted in a fresh temporary directory, installed as the process file system for
// the test.
class toml_file_test : public toml_logging_test {
protected:
    void SetUp() override {
        toml_logging_test::SetUp();
        // The random suffix gives each run its own directory. The previous g_filesystem is saved
        // so TearDown can put it back.
        root_ = std::filesystem::temp_directory_path() / ("toml_test_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root_);
        filesystem_.set_root_dir(root_.generic_string());
        saved_filesystem_ = g_filesystem;
        g_filesystem = &filesystem_;
    }
    void TearDown() override {
        g_filesystem = saved_filesystem_;
        std::error_code ignored;
        // The error_code overload makes a failed cleanup report through the code instead of
        // throwing.
        std::filesystem::remove_all(root_, ignored);
        toml_logging_test::TearDown();
    }
    void write(const std::string& name, std::string_view bytes) const {
        // Binary mode writes CR LF bytes unchanged on platforms that translate line ends.
        std::ofstream(root_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Counts exact matches over everything captured so far in the test, so expectations in one
    // test add up.
    int logged(const std::string& message) {
        return static_cast<int>(std::count_if(log_.lines().begin(), log_.lines().end(),
                                              [&](const auto& line) { return line.message == message; }));
    }

private:
    std::filesystem::path root_;
    // Rooted at the temporary directory, so names passed to load_file and toml_parse_file resolve
    // inside it.
    filesystem_impl_t filesystem_;
    filesystem_t* saved_filesystem_ = nullptr;
};

// load_file picks the reader by the name's last four characters. "toml" works with or without a
// dot before it, while other endings and names shorter than four characters give "unsupported
// extension". An empty file parses to {} without logging, and a broken one yields a null root with
// one parse_failed line.
TEST_F(toml_file_test, load_file_reads_toml_names_only) {
    write("project.toml", "[a]\r\nx = 1\r\n");
    write("projecttoml", "b = 2");
    write("project.json", "c = 3");
    write("empty.toml", "");
    write("broken.toml", "[a");

    auto loaded = serial::load_file("Project.TOML");  // asset names are not case-sensitive
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "unsupported extension");  // only the name's own last four characters count

    loaded = serial::load_file("Project.toml");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(dump(**loaded), "{a={x=1}}");

    auto undotted = serial::load_file("projecttoml");
    ASSERT_TRUE(undotted.has_value());
    EXPECT_EQ(dump(**undotted), "{b=2}");

    auto other = serial::load_file("project.json");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "unsupported extension");
    EXPECT_EQ(serial::load_file("oml").error(), "unsupported extension");

    auto nothing = serial::load_file("empty.toml");
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(dump(**nothing), "{}");
    EXPECT_EQ(logged(parse_failed), 0);

    auto bad = serial::load_file("broken.toml");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ((*bad)->kind, serial::value_kind_t::null);
    EXPECT_EQ(logged(parse_failed), 1);
}

TEST_F(toml_file_test, parse_file_gives_a_null_root_for_a_missing_file) {
    // A missing file and a null g_filesystem both give a null root with one "Error loading file"
    // line and no parse_failed line, because the failure happens before parsing.
    auto root = serial::toml_parse_file("Missing.toml");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ((*root)->kind, serial::value_kind_t::null);
    EXPECT_EQ(logged("Error loading file: Missing.toml, returning null value"), 1);
    EXPECT_EQ(logged(parse_failed), 0);

    filesystem_t* const installed = g_filesystem;
    g_filesystem = nullptr;  // before start-up made the file system
    auto early = serial::toml_parse_file("project.toml");
    g_filesystem = installed;
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ((*early)->kind, serial::value_kind_t::null);
    EXPECT_EQ(logged("Error loading file: project.toml, returning null value"), 1);
}

}  // namespace
