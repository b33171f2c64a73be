#pragma once

// Asset paths and the two raw disk reads the file system builds on.
//
// Every asset name becomes a path_t: lower case, '/' separators, split once into directory, name
// and extension, so that archive entries, the file map and disk lookups compare equal whatever
// case or separator a project file used.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace path_utils {

struct path_t {
    path_t() = default;
    // Lower-cases and turns '\' into '/'. The full path keeps the text exactly as produced by
    // that step (a doubled '/' stays, a name without extension gets no dot); only the setters
    // below rebuild it.
    path_t(const std::string& path);

    std::string str() const { return full_path; }
    std::string ext_with_dot() const { return "." + extension; }

    // Stores `ext` without one leading '.'; the case of `ext` is kept.
    void set_ext(const std::string& ext);
    // Splits `file` at its last '.', lower-casing both parts while `lower_case` is set.
    void set_filename(const std::string& file);

    void clear();
    bool empty() const { return full_path.empty(); }
    bool valid() const { return !full_path.empty(); }

    // Rebuilds the full path as directory + name + "." + extension (the dot is always written).
    void rebuild();

    bool lower_case = true;
    std::string full_path;
    std::string directory;  // everything before the last '/', with a trailing '/'; may be empty
    std::string name;       // the file name before its last '.'
    std::string extension;  // after the last '.', without the dot
};

// a + b with one backslash between them, unless either side already has a separator there.
std::string append(const char* a, const std::string& b);
// Drops one leading and then one trailing separator ('/' or '\'), each only if present.
std::string trim_separators(const std::string& s);
// trim(a) + "/" + trim(b) + "/" with every '\' turned into '/'; always ends with '/'.
std::string join(const std::string& a, const std::string& b);
// After turning '\' into '/': the directory (without its last '/') and the file name.
void split_dir_file(const std::string& path, std::string& directory, std::string& file);
// Lower case, '/' separators, runs of '/' collapsed; `trailing_slash` adds a final '/' to a
// non-empty result.
std::string normalize(const std::string& s, bool trailing_slash);
// A path in the directory base.directory + relative.directory, named like `relative`.
path_t combine(const path_t& base, const path_t& relative);

}  // namespace path_utils

// Splits at the last `c`; without one (or for an empty s) `before` is s and `after` is empty.
// Either output may be null.
void split_last(const std::string& s, char c, std::string* before, std::string* after);

// A UTF-8 path as the C++ library's path: on Windows it becomes the UTF-16 path the system's wide
// calls take, so a folder or file named outside the system's ANSI code page opens too. Bytes that
// are not UTF-8 (a name saved in a Windows code page) have no UTF-16 form there and give nothing:
// no file has that name. The host's paths are bytes and always convert.
std::optional<std::filesystem::path> utf8_fs_path(const std::string& utf8);
// The UTF-8 text of a library path; nothing for a Windows name that is not UTF-16 (an unpaired
// surrogate), which no UTF-8 text names.
std::optional<std::string> fs_path_utf8(const std::filesystem::path& path);
// Opens a file named in UTF-8 for binary reading; null when it cannot be opened.
std::FILE* open_for_reading(const char* utf8_path);
// True for a path that names its place without a base folder: a drive ("C:..."), a root ("/..."
// or "\...").
bool is_absolute_path(const std::string& path);

// True only for an existing regular file; a directory gives false.
bool file_exists(const char* path);

// Reads a whole disk file. False when the file cannot be opened or read completely; `out` is then
// empty. A file of 0 bytes succeeds with an empty `out`, so a reused buffer never keeps stale
// bytes.
bool load_file_bytes(const char* path, std::vector<uint8_t>& out);

template <>
struct fmt::formatter<path_utils::path_t> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const path_utils::path_t& path, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view(path.full_path), ctx);
    }
};
