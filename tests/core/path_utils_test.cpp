/*
 * Tests path_utils. path_t lower-cases a path, turns backslashes into slashes, splits it into
 * directory, name and extension, and rebuilds full_path when a setter changes one part. The free
 * string helpers append, trim, join, normalize and split text. The disk functions file_exists,
 * load_file_bytes and open_for_reading take UTF-8 names. Table tests pair each input with its
 * expected output, and the disk tests work in a scratch directory made in SetUp and removed in
 * TearDown.
 */
#include "core/path_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using path_utils::path_t;

// Expected parts for one input. The directory keeps its trailing slash, and the extension has no
// dot.
struct split_case_t {
    const char* text;
    const char* full;
    const char* directory;
    const char* name;
    const char* extension;
};

// The split happens at the last dot, so "x.tar.gz" gives name "x.tar" and extension "gz", and
// ".hidden" gives an empty name. A trailing slash leaves both name and extension empty. In
// "a//b.txt" the directory collapses the doubled slash to "a/".
const split_case_t split_cases[] = {
    {"Textures\\Foo.PNG", "textures/foo.png", "textures/", "foo", "png"},
    {"/assets/ops/op_image/x.tar.gz", "/assets/ops/op_image/x.tar.gz", "/assets/ops/op_image/", "x.tar", "gz"},
    {"README", "readme", "", "readme", ""},
    {"dir/", "dir/", "dir/", "", ""},
    {".hidden", ".hidden", "", "", "hidden"},
    {"a//b.txt", "a//b.txt", "a/", "b", "txt"},  // the full path is not rebuilt
    {"A\\B/C", "a/b/c", "a/b/", "c", ""},
    {"", "", "", "", ""},
};

// Every constructed path has lower_case set. valid() must equal !empty(), and empty() depends only
// on whether the input text was empty.
TEST(path_t, constructor_lower_cases_and_splits) {
    for (const split_case_t& c : split_cases) {
        const path_t path{std::string(c.text)};
        EXPECT_EQ(path.full_path, c.full) << c.text;
        EXPECT_EQ(path.str(), c.full) << c.text;
        EXPECT_EQ(path.directory, c.directory) << c.text;
        EXPECT_EQ(path.name, c.name) << c.text;
        EXPECT_EQ(path.extension, c.extension) << c.text;
        EXPECT_TRUE(path.lower_case);
        EXPECT_EQ(path.valid(), !path.empty());
        EXPECT_EQ(path.empty(), std::string(c.text).empty()) << c.text;
    }
}

// set_ext drops a leading dot and keeps the case it is given ("JPG") even while lower_case is
// true. An empty extension still leaves the dot, as in "dir/file.". set_filename splits at its
// last dot and lower-cases only while lower_case is set. A name with no dot also ends in a dot.
TEST(path_t, setters_rebuild_the_full_path) {
    path_t path{std::string("dir/file.png")};
    path.set_ext(".JPG");
    EXPECT_EQ(path.str(), "dir/file.JPG");
    EXPECT_EQ(path.extension, "JPG");
    EXPECT_EQ(path.ext_with_dot(), ".JPG");
    path.set_ext("");
    EXPECT_EQ(path.str(), "dir/file.");
    path.set_ext("bin");
    EXPECT_EQ(path.str(), "dir/file.bin");

    path.set_filename("Other.Name.TOML");
    EXPECT_EQ(path.str(), "dir/other.name.toml");
    EXPECT_EQ(path.name, "other.name");
    path.set_filename("noext");
    EXPECT_EQ(path.str(), "dir/noext.");
    path.lower_case = false;
    path.set_filename("Keep.Case");
    EXPECT_EQ(path.str(), "dir/Keep.Case");

    // clear must empty every part, not only full_path.
    path.clear();
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(path.directory.empty());
    EXPECT_TRUE(path.name.empty());
    EXPECT_TRUE(path.extension.empty());
}

// The copy and the moved-to path have their own state, so changing the extension of one leaves the
// original as it was. Formatting with fmt prints full_path and honours width: "a/b.c" has 5
// characters, so it is padded to 7 with two spaces on the left.
TEST(path_t, is_a_value_type_and_formats_as_its_full_path) {
    const path_t original{std::string("A/B.c")};
    path_t copy = original;
    path_t moved = std::move(copy);
    moved.set_ext("d");
    EXPECT_EQ(original.str(), "a/b.c");
    EXPECT_EQ(moved.str(), "a/b.d");
    EXPECT_EQ(fmt::format("[{}]", original), "[a/b.c]");
    EXPECT_EQ(fmt::format("{:>7}", original), "  a/b.c");
    // A default path is empty but already has lower_case set.
    const path_t empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(empty.lower_case);
}

struct text_case_t {
    std::string result;
    std::string expected;
};

TEST(path_functions, table) {
    std::string dir, file, before, after;
    // Each row calls its function while the array is built, in row order. The comma rows run
    // split_dir_file or split_last first and then read the outputs, and dir, file, before and
    // after are reused, so each such row overwrites them. The rows show these rules: append adds a
    // backslash only when neither side has a separator at the joint. trim_separators removes one
    // separator from each end ("//a//" gives "/a/"). join and normalize with true end in a slash
    // and collapse doubled separators. is_absolute_path accepts a drive letter, a leading slash or
    // a double backslash, but not a digit before the colon.
    const text_case_t cases[] = {
        {path_utils::append("a", "b"), "a\\b"},
        {path_utils::append("a/", "b"), "a/b"},
        {path_utils::append("a", "\\b"), "a\\b"},
        {path_utils::append("", "b"), "b"},
        {path_utils::append("a", ""), "a"},
        {path_utils::trim_separators("/"), ""},
        {path_utils::trim_separators("\\a\\"), "a"},
        {path_utils::trim_separators("//a//"), "/a/"},
        {path_utils::trim_separators("a"), "a"},
        {path_utils::join("root/", "/file.txt"), "root/file.txt/"},
        {path_utils::join("a\\b", "c"), "a/b/c/"},
        {path_utils::join("", ""), "//"},
        {path_utils::normalize("A\\\\B//c", true), "a/b/c/"},
        {path_utils::normalize("A\\\\B//c/", true), "a/b/c/"},
        {path_utils::normalize("X//Y", false), "x/y"},
        {path_utils::normalize("", true), ""},
        {(path_utils::split_dir_file("a\\b/c.txt", dir, file), dir + "|" + file), "a/b|c.txt"},
        {(path_utils::split_dir_file("c.txt", dir, file), dir + "|" + file), "|c.txt"},
        {(path_utils::split_dir_file("/c.txt", dir, file), dir + "|" + file), "|c.txt"},
        {(split_last("a.b.c", '.', &before, &after), before + "|" + after), "a.b|c"},
        {(split_last("abc", '.', &before, &after), before + "|" + after), "abc|"},
        {(split_last("", '.', &before, &after), before + "|" + after), "|"},
        {(split_last("a.", '.', &before, nullptr), before), "a"},
        {(split_last(".a", '.', nullptr, &after), after), "a"},
        {is_absolute_path("C:\\show\\data.zip") ? "yes" : "no", "yes"},
        {is_absolute_path("c:/show") ? "yes" : "no", "yes"},
        {is_absolute_path("/work/data.zip") ? "yes" : "no", "yes"},
        {is_absolute_path("\\\\server\\share") ? "yes" : "no", "yes"},
        {is_absolute_path("data.zip") ? "yes" : "no", "no"},
        {is_absolute_path("music/song.ogg") ? "yes" : "no", "no"},
        {is_absolute_path("1:") ? "yes" : "no", "no"},
        {is_absolute_path("") ? "yes" : "no", "no"},
    };
    // The row index counts from zero in table order and names the failing row.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result, cases[i].expected) << "case " << i;
}

// combine appends the relative directory to the base directory and takes the name and extension
// from the relative path. In the second case "a//" collapses to "a/", and a name with no extension
// is written with a trailing dot, as set_filename does.
TEST(path_functions, combine_joins_directories_and_takes_the_name) {
    const path_t base{std::string("/assets/ops/op_image/")};
    const path_t relative{std::string("textures/Noise.png")};
    const path_t combined = path_utils::combine(base, relative);
    EXPECT_EQ(combined.str(), "/assets/ops/op_image/textures/noise.png");
    EXPECT_EQ(combined.directory, "/assets/ops/op_image/textures/");
    EXPECT_EQ(path_utils::combine(path_t{std::string("a//")}, path_t{std::string("b")}).str(), "a/b.");
}

// A scratch directory of the test, removed with everything in it.
class path_utils_disk : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number in the name keeps separate runs from sharing a directory. "sub" gives
        // the tests a directory to pass where a file is expected.
        dir_ = std::filesystem::temp_directory_path() / ("path_utils_test_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_ / "sub");
    }
    void TearDown() override {
        // The error_code overload reports a failed removal in ignored instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // the file before its path is returned.
    std::string write(const char* name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path file = dir_ / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// Only a regular file counts as existing. A directory, a missing name, an empty string and nullptr
// all give false.
TEST_F(path_utils_disk, file_exists_only_for_regular_files) {
    const std::string file = write("a.bin", {1});
    EXPECT_TRUE(file_exists(file.c_str()));
    EXPECT_FALSE(file_exists(path("sub").c_str()));
    EXPECT_FALSE(file_exists(path("missing.bin").c_str()));
    EXPECT_FALSE(file_exists(""));
    EXPECT_FALSE(file_exists(nullptr));
}

TEST_F(path_utils_disk, load_file_bytes_reads_whole_files) {
    // 70000 bytes is more than 64 KiB. i * 7 wraps modulo 256, and a zero, '\r' and '\n' placed
    // together check that nothing is translated or cut short. The output starts as {9, 9} so the
    // comparison also shows those old bytes were replaced.
    std::vector<uint8_t> content(70000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    content[10] = 0;
    content[11] = '\r';
    content[12] = '\n';
    const std::string file = write("data.bin", content);
    std::vector<uint8_t> out{9, 9};
    ASSERT_TRUE(load_file_bytes(file.c_str(), out));
    EXPECT_EQ(out, content);
}

// After an empty file, a missing file or a directory, the output is empty, so no earlier content
// survives a load.
TEST_F(path_utils_disk, load_file_bytes_leaves_no_stale_bytes) {
    const std::string empty = write("empty.bin", {});
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_TRUE(load_file_bytes(empty.c_str(), out));
    EXPECT_TRUE(out.empty());

    out = {1, 2, 3};
    EXPECT_FALSE(load_file_bytes(path("missing.bin").c_str(), out));
    EXPECT_TRUE(out.empty());

    out = {1, 2, 3};
    EXPECT_FALSE(load_file_bytes(path("sub").c_str(), out));
    EXPECT_TRUE(out.empty());
}

// A production unpacked in a folder named outside the system's ANSI code page still loads.
TEST_F(path_utils_disk, files_named_outside_ascii_are_found_and_read) {
    // The folder and file names hold non-ASCII characters. fs_path_utf8 turns the path back into
    // UTF-8 text, and the char-based functions must find and read the same file through that text.
    const std::filesystem::path folder = dir_ / std::filesystem::path(u8"D\u00e9mo \u6f14\u793a");
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / std::filesystem::path(u8"donn\u00e9es.bin");
    std::ofstream(file, std::ios::binary).write("abc", 3);
    const std::string utf8 = fs_path_utf8(file).value();
    EXPECT_TRUE(file_exists(utf8.c_str()));
    std::vector<uint8_t> out;
    ASSERT_TRUE(load_file_bytes(utf8.c_str(), out));
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// Names in bytes that are not UTF-8, as a project saved in a Windows code page gives them. The
// system's wide calls take UTF-16, of which such bytes have no form: no file has that name, and
// every query says so instead of ending the program.
TEST_F(path_utils_disk, names_that_are_not_utf8_name_no_file) {
    const char* const names[] = {
        "caf\xE9.png",       // Latin-1
        "caf\xC3",           // a sequence cut short
        "\xED\xA0\x80.png",  // an encoded surrogate
        "\xC0\xAF.png",      // an overlong '/'
        "\xFF\xFE",
    };
    for (const char* name : names) {
        // Each name is tried under the scratch directory and under the absolute "/assets/" prefix.
        // Every call must return a failure value rather than throw.
        const std::string file = fs_path_utf8(dir_).value() + "/" + name;
        SCOPED_TRACE(file);
        EXPECT_FALSE(file_exists(file.c_str()));
        EXPECT_FALSE(file_exists((std::string("/assets/") + name).c_str()));
        EXPECT_EQ(open_for_reading(file.c_str()), nullptr);
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(load_file_bytes(file.c_str(), out));
        EXPECT_TRUE(out.empty());
#ifdef _WIN32
        // Only on Windows: utf8_fs_path gives an empty optional for such a name instead of a path.
        EXPECT_FALSE(utf8_fs_path(file).has_value());
#endif
    }
}

#ifdef _WIN32
// A directory entry whose wide name holds an unpaired surrogate has no UTF-8 text to give.
TEST(path_functions, wide_names_that_are_not_utf16_have_no_utf8_text) {
    // A valid wide name converts to its UTF-8 bytes, while a name with an unpaired leading or
    // trailing surrogate gives nullopt.
    EXPECT_EQ(fs_path_utf8(std::filesystem::path(std::wstring(L"caf\u00e9.png"))), "caf\xC3\xA9.png");
    EXPECT_FALSE(fs_path_utf8(std::filesystem::path(std::wstring(L"a\xD800.png"))).has_value());
    EXPECT_FALSE(fs_path_utf8(std::filesystem::path(std::wstring(L"\xDC00"))).has_value());
}
#endif

}  // namespace
