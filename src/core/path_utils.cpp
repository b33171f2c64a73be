/*
 * Turns asset names into one canonical form (ASCII lower case, '/' separators) and keeps them in
 * path_t split into directory, name and extension, whose setters rebuild full_path from those
 * parts. The free string helpers join, trim, split and normalize such names, and combine uses
 * normalize for the directory and set_filename for the rest. Disk access goes from UTF-8 text
 * through utf8_fs_path (strict UTF-16 on Windows) to open_for_reading and file_exists.
 * load_file_bytes chains these with a 64-bit size query and one capped read, and leaves its output
 * empty on every failure.
 */
#include "core/path_utils.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

#ifdef _WIN32
#include "core/win32_lean.h"
#endif

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// ASCII only, like C tolower in the "C" locale: asset names must not change with the user's
// locale.
char to_lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void lower_in_place(std::string& s) {
    for (char& c : s) c = to_lower_ascii(c);
}

void forward_slashes_in_place(std::string& s) {
    for (char& c : s)
        if (c == '\\') c = '/';
}

#ifdef _WIN32
// Strict conversions, done here rather than by the C++ library: its own throws a filesystem_error
// for text that does not convert, and a name from a project or a directory must never end the
// program. Invalid text gives nothing.
std::optional<std::wstring> utf8_to_wide(const std::string& text) {
    // An empty text returns early, because a zero length would make the call below return 0, which
    // is also its error value.
    if (text.empty()) return std::wstring();
    // The call takes an int length, so a longer text is refused rather than cut short.
    if (text.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(text.size());
    // The first call, with no buffer, only measures. MB_ERR_INVALID_CHARS makes bad UTF-8 fail
    // with 0 instead of becoming replacement characters.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    // A second call that writes a different count than was measured is treated as failure.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) != length) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> wide_to_utf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    if (wide.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(wide.size());
    // Same measure-then-fill pattern; WC_ERR_INVALID_CHARS rejects unpaired surrogates.
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), length, nullptr, nullptr) !=
        length) {
        return std::nullopt;
    }
    return text;
}
#endif

}  // namespace

namespace path_utils {

// Always lower-cases, whatever lower_case holds. Example: "Data\\Tex\\Wall.DDS" gives full_path
// "data/tex/wall.dds", directory "data/tex/", name "wall" and extension "dds". "readme" gives name
// "readme" and an empty extension.
path_t::path_t(const std::string& path) : full_path(path) {
    lower_in_place(full_path);
    forward_slashes_in_place(full_path);
    std::string file;
    split_dir_file(full_path, directory, file);
    split_last(file, '.', &name, &extension);
    // split_dir_file drops the last '/', so it is put back here. From "a//b", directory is "a/"
    // and gets no second slash.
    if (!directory.empty() && directory.back() != '/') directory += '/';
}

void path_t::set_ext(const std::string& ext) {
    // Only one dot is removed: "..x" stores ".x".
    extension = (!ext.empty() && ext.front() == '.') ? ext.substr(1) : ext;
    rebuild();
}

void path_t::set_filename(const std::string& file) {
    // The directory is kept; only name and extension are replaced.
    split_last(file, '.', &name, &extension);
    if (lower_case) {
        lower_in_place(name);
        lower_in_place(extension);
    }
    rebuild();
}

void path_t::clear() {
    full_path.clear();
    directory.clear();
    name.clear();
    extension.clear();
}

void path_t::rebuild() {
    // The dot is written even for an empty extension, so a name "readme" rebuilds as "readme.".
    full_path = directory + name + "." + extension;
}

// A null `a` counts as empty. append("data", "x.bin") gives "data\\x.bin", and append("data/",
// "x.bin") gives "data/x.bin".
std::string append(const char* a, const std::string& b) {
    std::string left = a ? a : "";
    if (b.empty()) return left;
    if (left.empty()) return b;
    if (is_separator(left.back()) || is_separator(b.front())) return left + b;
    return left + "\\" + b;
}

std::string trim_separators(const std::string& s) {
    std::string_view view(s);
    // Only one separator is removed at each end: "//a//" becomes "/a/".
    if (!view.empty() && is_separator(view.front())) view.remove_prefix(1);
    if (!view.empty() && is_separator(view.back())) view.remove_suffix(1);
    return std::string(view);
}

std::string join(const std::string& a, const std::string& b) {
    // An empty side still gets its slash: join("", "b") gives "/b/", and join("a\\", "/b") gives
    // "a/b/".
    std::string joined = trim_separators(a) + "/" + trim_separators(b) + "/";
    forward_slashes_in_place(joined);
    return joined;
}

void split_dir_file(const std::string& path, std::string& directory, std::string& file) {
    std::string p = path;
    forward_slashes_in_place(p);
    // The search runs after conversion, so either separator splits. "dir/" gives an empty file.
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        directory.clear();
        file = std::move(p);
        return;
    }
    directory = p.substr(0, slash);
    file = p.substr(slash + 1);
}

std::string normalize(const std::string& s, bool trailing_slash) {
    std::string text = s;
    lower_in_place(text);
    forward_slashes_in_place(text);
    // The slash is added before collapsing, so normalize("A\\\\B", true) goes through "a//b/" to
    // "a/b/".
    if (trailing_slash && !text.empty() && text.back() != '/') text += '/';
    std::string collapsed;
    collapsed.reserve(text.size());
    for (char c : text) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
        collapsed += c;
    }
    return collapsed;
}

path_t combine(const path_t& base, const path_t& relative) {
    path_t result;
    // normalize collapses the doubled '/' where the two directories meet. Two empty directories
    // stay empty.
    result.directory = normalize(base.directory + relative.directory, true);
    // Rejoining and resplitting at the last dot keeps the parts: name "a.b" with extension "c"
    // gives "a.b.c", which splits back the same way.
    result.set_filename(relative.name + "." + relative.extension);
    return result;
}

}  // namespace path_utils

void split_last(const std::string& s, char c, std::string* before, std::string* after) {
    // ".hidden" splits into an empty `before` and "hidden".
    const std::size_t at = s.rfind(c);
    // Copy first: `before` or `after` may alias `s`.
    std::string head = at == std::string::npos ? s : s.substr(0, at);
    std::string tail = at == std::string::npos ? std::string() : s.substr(at + 1);
    if (before) *before = std::move(head);
    if (after) *after = std::move(tail);
}

std::optional<std::filesystem::path> utf8_fs_path(const std::string& utf8) {
    // Backslashes become '/' on both targets before any conversion.
    std::string text = utf8;
    forward_slashes_in_place(text);
#ifdef _WIN32
    std::optional<std::wstring> wide = utf8_to_wide(text);
    if (!wide) return std::nullopt;
    return std::filesystem::path(std::move(*wide));
#else
    return std::filesystem::path(std::move(text));
#endif
}

std::optional<std::string> fs_path_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    // On Windows native() is the UTF-16 string, so this conversion can fail.
    return wide_to_utf8(path.native());
#else
    return path.native();
#endif
}

std::FILE* open_for_reading(const char* utf8_path) {
    if (!utf8_path) return nullptr;
    const std::optional<std::filesystem::path> path = utf8_fs_path(utf8_path);
    if (!path) return nullptr;
#ifdef _WIN32
    // The wide call opens names outside the ANSI code page.
    return _wfopen(path->c_str(), L"rb");
#else
    return std::fopen(path->c_str(), "rb");
#endif
}

bool is_absolute_path(const std::string& path) {
    // Only the first two characters are checked, so a drive-relative "C:file" also counts.
    if (!path.empty() && is_separator(path[0])) return true;
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

bool file_exists(const char* path) {
    if (!path) return false;
    const std::optional<std::filesystem::path> disk_path = utf8_fs_path(path);
    // The error_code overload reports failures as false instead of throwing. A failed conversion
    // short-circuits before the call.
    std::error_code error;
    return disk_path && std::filesystem::is_regular_file(*disk_path, error);
}

namespace {

// Larger files are not assets of this program; refusing them keeps a bad size from becoming an
// out-of-memory abort.
constexpr std::uint64_t max_file_bytes = std::uint64_t{1} << 30;

struct file_closer_t {
    // unique_ptr never calls its deleter for null, so fclose only sees open files.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr_t = std::unique_ptr<std::FILE, file_closer_t>;

// 64-bit on both targets: long (and so ftell) is 32 bits on Windows.
bool file_size(std::FILE* file, std::uint64_t& size) {
#ifdef _WIN32
    // The position is sought back to the start so that the following read begins at offset 0.
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    const long long end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0) return false;
#else
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) return false;
#endif
    size = static_cast<std::uint64_t>(end);
    return true;
}

bool read_exactly(std::FILE* file, std::uint64_t size, std::vector<uint8_t>& bytes) {
    // The cap is checked before resizing, which also keeps the cast to size_t lossless.
    if (size > max_file_bytes) return false;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A short read gives false; a 0-byte file reads 0 of 0 and succeeds.
    return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

bool load_file_bytes(const char* path, std::vector<uint8_t>& out) {
    // Cleared first so that every early return leaves `out` empty.
    out.clear();
    // file_exists rejects a directory before any open is tried.
    if (!path || !file_exists(path)) return false;
    file_ptr_t file(open_for_reading(path));
    if (!file) return false;
    std::uint64_t size = 0;
    if (!file_size(file.get(), size)) return false;
    std::vector<uint8_t> bytes;
    if (!read_exactly(file.get(), size, bytes)) return false;
    // `out` receives only fully read contents.
    out = std::move(bytes);
    return true;
}
