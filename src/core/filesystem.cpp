/*
 * Reads the program's assets from a mounted zip archive, from a map of asset paths to disk files,
 * or from the directory the executable lives in, and answers existence, file-time and listing
 * queries on the same paths. A read looks in the file map first, then the archive, then the disk.
 * Archive entries are found by the path with separators flattened to '_', compared without letter
 * case. Mounting indexes every entry once and publishes the index through an atomic pointer.
 * Extraction checks each entry's declared sizes before allocating, and relies on closing the entry
 * for the CRC check. Reads and mounts share one mutex.
 */
#include "core/filesystem.h"

#include "core/logger.h"
#include "core/utils.h"

#include <fmt/format.h>
#include <unzip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include "core/win32_lean.h"
#endif

filesystem_t* g_filesystem = nullptr;

namespace fs = std::filesystem;

namespace {

// Our strings are UTF-8; std::filesystem must not read them in the system's ANSI code page. A
// name that does not convert either way names nothing on the disk.
std::optional<fs::path> to_fs_path(const std::string& utf8) {
    return utf8_fs_path(utf8);
}

std::optional<std::string> from_fs_path(const fs::path& path) {
    return fs_path_utf8(path);
}

// False both for a name with no disk form and for any error of the query; the error_code overload
// does not throw.
bool is_directory_at(const std::string& path) {
    const std::optional<fs::path> disk_path = to_fs_path(path);
    std::error_code error;
    return disk_path && fs::is_directory(*disk_path, error);
}

// Both slash kinds count, so Windows and POSIX spellings are handled alike.
bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Only A to Z are changed, so the bytes of UTF-8 letters pass through and their case is not
// folded.
char to_lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) c = to_lower_ascii(c);
    return text;
}

// Backslashes become '/'; no other character is touched.
void forward_slashes(std::string& text) {
    std::replace(text.begin(), text.end(), '\\', '/');
}

// Only the colon and the separator are checked, not the first character: "x:/a" is true, "x:" is
// false for being too short.
bool is_drive_absolute(const std::string& path) {
    return path.size() >= 3 && path[1] == ':' && is_separator(path[2]);
}

// The place on the disk an asset path names: lower case, '/' separators, rooted at '/'.
std::string disk_candidate(const std::string& path) {
    std::string candidate = path_utils::normalize(path, false);
    // An empty path stays empty, and a rooted or drive path is returned as is; anything else gains
    // a leading '/'.
    if (candidate.empty() || candidate.front() == '/' || is_drive_absolute(candidate)) return candidate;
    return "/" + candidate;
}

// The root keeps its leading separator, so a POSIX root or a UNC share stays absolute.
std::string join_root(const std::string& root, const std::string& path) {
    std::string head = root;
    // One trailing separator is dropped, so the join puts a single '/' between root and path.
    if (!head.empty() && is_separator(head.back())) head.pop_back();
    std::string joined = head + "/" + path_utils::trim_separators(path);
    // Backslashes from either part become '/': root "C:\dir\" and path "file" give "C:/dir/file".
    forward_slashes(joined);
    return joined;
}

// '*' and '?' wildcards, ASCII case-insensitive; "*.*" also takes names without a dot, as the
// Windows shell's matcher does.
bool matches_pattern(const std::string& name, const std::string& pattern) {
    // Checked before the general loop, which would otherwise demand a literal '.' in the name.
    if (pattern == "*.*") return true;
    // Matching with one backtrack point: star is the position of the last '*' seen, and resume is
    // the name position that star currently covers up to.
    std::size_t n = 0, p = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        // '?' takes any one character; other characters compare without ASCII case.
        if (p < pattern.size() && (pattern[p] == '?' || to_lower_ascii(pattern[p]) == to_lower_ascii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            // On a mismatch after a '*', the star takes one more name character and matching
            // restarts after it. Example: "*.png" against "a.b.png": the '*' covers "", then "a",
            // "a." and "a.b", after which ".png" matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::expected<std::string, std::string> query_module_path() {
#ifdef _WIN32
    // Grown until the whole path fits: a cut path would put the root directory somewhere else.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // The path comes as UTF-16 and is converted to UTF-8 once it fits.
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::unexpected(fmt::format("Error reading the module path: {}", GetLastError()));
        // A length equal to the buffer size means the path was cut to fit, so only a shorter
        // result is taken as complete.
        if (length < buffer.size()) {
            buffer.resize(length);
            return utf16_to_utf8(buffer.c_str());
        }
        // Growth stops at the system's longest path: doubling from MAX_PATH reaches it after seven
        // rounds.
        if (buffer.size() >= 32768) return std::unexpected("The module path is too long");
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    // Where /proc cannot be read, a fixed file name joined to the current directory is used; if
    // that also fails, the second call's error is reported.
    if (error) self = fs::current_path(error) / "zemo";
    if (error) return std::unexpected("Error reading the module path: " + error.message());
    std::optional<std::string> text = from_fs_path(self);
    if (!text) return std::unexpected("The module path is not UTF-8");
    return *std::move(text);
#endif
}

int64_t file_time_seconds(const std::string& disk_path) {
    const std::optional<fs::path> path = to_fs_path(disk_path);
    // A name that does not convert, or a file whose time cannot be read, gives 0.
    if (!path) return 0;
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(*path, error);
    if (error) return 0;
    const auto system_time = std::chrono::file_clock::to_sys(time);
    // Seconds since the system clock's epoch, after converting from the file clock.
    return std::chrono::duration_cast<std::chrono::seconds>(system_time.time_since_epoch()).count();
}

}  // namespace

// Archive entries are stored flat: "data/gfx/a.png" and "data\gfx\a.png" both become
// "data_gfx_a.png".
std::string flatten_path(const std::string& path) {
    std::string flat = path;
    for (char& c : flat)
        if (is_separator(c)) c = '_';
    return flat;
}

// ---------------------------------------------------------------------------------------------
// The archive

struct archive_entry_t {
    // Where unzGoToFilePos64 returns to, so extraction need not search the central directory
    // again.
    unz64_file_pos position;
    uint64_t size;             // as the archive declares it
    uint64_t compressed_size;  // as the archive declares it
    // The zip general-purpose bit flags; bit 0 marks an encrypted entry.
    unsigned long flags;
    // 0 is stored and Z_DEFLATED is deflate; check_entry refuses every other method.
    unsigned long method;
};

// Entry names lower-cased, so that lookups ignore the letter case; when two names differ only in
// case the first entry wins.
struct archive_index_t {
    std::unordered_map<std::string, archive_entry_t> entries;
    // Bounds every entry's compressed size in check_entry.
    uint64_t archive_bytes = 0;  // the size of the archive file

    // Takes the flattened name; lower-casing it here makes "A.PNG" find "a.png".
    const archive_entry_t* find(const std::string& entry_name) const {
        const auto found = entries.find(lower_ascii(entry_name));
        return found == entries.end() ? nullptr : &found->second;
    }
};

struct archive_t {
    // Owns the minizip handle: the destructor closes it, and copying is deleted so that only one
    // owner closes it.
    explicit archive_t(unzFile handle_) : handle(handle_) {}
    ~archive_t() { unzClose(handle); }
    archive_t(const archive_t&) = delete;
    archive_t& operator=(const archive_t&) = delete;

    unzFile handle;
};

namespace {

// Bit 0 of the general-purpose flags.
constexpr unsigned long encrypted_flag = 1;
// Every 258-byte match of a deflate stream costs at least two bits, so no stream gives more
// than 1032 bytes for each of its own.
constexpr uint64_t max_deflate_ratio = 1032;

// minizip's own file functions go through the C library's offset type, which is 32 bits wide
// with mingw's: archives of 2 GiB and more would not open. These keep every offset 64-bit and
// read the UTF-8 name as Unicode on Windows.
namespace archive_file {

// Only plain reading is opened; any other mode returns null, and the archive open then fails.
voidpf ZCALLBACK open(voidpf, const void* name, int mode) {
    if (!name || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    return open_for_reading(static_cast<const char*>(name));
}

uLong ZCALLBACK read(voidpf, voidpf stream, void* buffer, uLong size) {
    // Returns the count actually read, which minizip compares with what it asked for.
    return static_cast<uLong>(std::fread(buffer, 1, size, static_cast<std::FILE*>(stream)));
}

// Archives are only ever read; a write reports no bytes written.
uLong ZCALLBACK write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK tell(voidpf, voidpf stream) {
#ifdef _WIN32
    const int64_t position = _ftelli64(static_cast<std::FILE*>(stream));
#else
    const int64_t position = ftello(static_cast<std::FILE*>(stream));
#endif
    // A failed tell is passed on as -1 converted to the unsigned position type.
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long ZCALLBACK seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
    if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
    // Seeks from the end or the current place come as two's complement of a negative offset.
    const auto signed_offset = static_cast<int64_t>(offset);
    // A negative absolute offset names no place in the file and is refused before reaching the C
    // library.
    if (whence == SEEK_SET && signed_offset < 0) return -1;
#ifdef _WIN32
    return _fseeki64(static_cast<std::FILE*>(stream), signed_offset, whence) == 0 ? 0 : -1;
#else
    return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(signed_offset), whence) == 0 ? 0 : -1;
#endif
}

int ZCALLBACK close(voidpf, voidpf stream) {
    return std::fclose(static_cast<std::FILE*>(stream));
}

// Non-zero while the stream's error indicator is set.
int ZCALLBACK error(voidpf, voidpf stream) {
    return std::ferror(static_cast<std::FILE*>(stream));
}

unzFile open_archive(const std::string& utf8_name) {
    // The last member is the opaque pointer handed back as each callback's first argument; none of
    // these callbacks use it.
    zlib_filefunc64_def functions{open, read, write, tell, seek, close, error, nullptr};
    return unzOpen2_64(utf8_name.c_str(), &functions);
}

}  // namespace archive_file

// Text for logs and returned errors; codes outside the list are printed as numbers.
std::string archive_error_text(int code) {
    switch (code) {
        case UNZ_ERRNO:
            return "read error";
        case UNZ_PARAMERROR:
            return "invalid parameter";
        case UNZ_BADZIPFILE:
            return "invalid or corrupted entry";
        case UNZ_INTERNALERROR:
            return "internal error";
        case UNZ_CRCERROR:
            return "CRC-32 check failed";
        case Z_STREAM_ERROR:
        case Z_DATA_ERROR:
            return "decompression failed";
        case Z_MEM_ERROR:
            return "out of memory";
        default:
            return fmt::format("error {}", code);
    }
}

// Walks every entry of the central directory once, recording where each starts and its declared
// sizes. Any failure other than reaching the end rejects the whole archive.
std::expected<std::unique_ptr<const archive_index_t>, int> build_index(unzFile zip, uint64_t archive_bytes) {
    // Starts with the archive's size, which check_entry later compares against each entry.
    auto index = std::make_unique<archive_index_t>();
    index->archive_bytes = archive_bytes;
    std::vector<char> name(UINT16_MAX + 1);  // entry names have a 16-bit length
    int result = unzGoToFirstFile(zip);
    while (result == UNZ_OK) {
        unz_file_info64 info{};
        result =
            unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) return std::unexpected(result);
        archive_entry_t entry{};
        result = unzGetFilePos64(zip, &entry.position);
        if (result != UNZ_OK) return std::unexpected(result);
        entry.size = info.uncompressed_size;
        entry.compressed_size = info.compressed_size;
        entry.flags = info.flag;
        entry.method = info.compression_method;
        // Keeps the name inside the buffer even if the reported length were larger.
        const std::size_t length = std::min<std::size_t>(info.size_filename, name.size());
        index->entries.try_emplace(lower_ascii(std::string(name.data(), length)), entry);
        result = unzGoToNextFile(zip);
    }
    // Any code other than end-of-list from the step that ended the loop is a failure, including
    // one from unzGoToFirstFile.
    if (result != UNZ_END_OF_LIST_OF_FILE) return std::unexpected(result);
    return index;
}

// Reads the open entry completely; a short entry is an error, never a partly filled buffer.
std::expected<void, std::string> read_open_entry(unzFile zip, uint64_t size, std::vector<uint8_t>& out) {
    try {
        // The whole declared size is allocated up front; failing to allocate is returned as an
        // error instead of thrown.
        out.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
    // Reads in 1 MiB pieces, so each request fits the unsigned count unzReadCurrentFile takes,
    // even for entries over 4 GiB.
    constexpr uint64_t chunk = uint64_t{1} << 20;
    uint64_t done = 0;
    while (done < size) {
        const unsigned want = static_cast<unsigned>(std::min(chunk, size - done));
        const int got = unzReadCurrentFile(zip, out.data() + done, want);
        // Negative results are minizip or zlib error codes.
        if (got < 0) return std::unexpected(archive_error_text(got));
        // Zero bytes before the declared size is reached means the stream ended early.
        if (got == 0) return std::unexpected("entry is shorter than its recorded size");
        done += static_cast<uint64_t>(got);
    }
    return {};
}

// The declared size is what the reader allocates, so it is checked against what the entry's
// bytes can really give before anything is allocated: a small archive must not cost gigabytes.
std::expected<void, std::string> check_entry(const archive_entry_t& entry, uint64_t archive_bytes) {
    if (entry.flags & encrypted_flag) return std::unexpected("entry is encrypted");
    if (entry.method != 0 && entry.method != Z_DEFLATED) return std::unexpected("unsupported compression method");
    // An entry above the fixed maximum is refused whatever its compression.
    if (entry.size > max_archive_entry_bytes) return std::unexpected("entry is too large");
    // No entry can hold more compressed bytes than the whole archive file has.
    if (entry.compressed_size > archive_bytes) return std::unexpected("entry is larger than the archive");
    // A stored entry is kept byte for byte, so both sizes must agree.
    if (entry.method == 0 && entry.size != entry.compressed_size) {
        return std::unexpected("stored entry's size differs from its stored bytes");
    }
    // Example: 100 compressed bytes may declare at most 103200; a declared size of 200000 is
    // refused.
    if (entry.method == Z_DEFLATED && entry.size > entry.compressed_size * max_deflate_ratio) {
        return std::unexpected("entry is larger than its compressed bytes can expand to");
    }
    return {};
}

// Closing the entry after a complete read is what checks its CRC.
std::expected<void, std::string> extract_entry(unzFile zip, const archive_index_t& index, const archive_entry_t& entry,
                                               std::vector<uint8_t>& out) {
    if (auto checked = check_entry(entry, index.archive_bytes); !checked) return checked;
    // Jumps straight to the recorded entry instead of searching for it by name.
    int result = unzGoToFilePos64(zip, &entry.position);
    if (result == UNZ_OK) result = unzOpenCurrentFile(zip);
    if (result != UNZ_OK) return std::unexpected(archive_error_text(result));
    const auto read = read_open_entry(zip, entry.size, out);
    // The entry is closed even after a failed read, so it is not left open for the next
    // extraction; a read error is reported before the close's own result.
    result = unzCloseCurrentFile(zip);
    if (!read) return read;
    if (result != UNZ_OK) return std::unexpected(archive_error_text(result));
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// filesystem_impl_t

filesystem_impl_t::filesystem_impl_t() {
    (void)init();
}

filesystem_impl_t::~filesystem_impl_t() = default;

// Takes the executable's directory as the root that relative asset paths are joined to; on failure
// the module path and root stay as they were.
std::expected<void, std::string> filesystem_impl_t::init() {
    auto module_path = query_module_path();
    if (!module_path) return std::unexpected(module_path.error());
    std::string directory, file;
    path_utils::split_dir_file(*module_path, directory, file);
    module_path_ = std::move(*module_path);
    root_dir_ = std::move(directory);
    return {};
}

// Entries are added or replaced, never cleared; both sides are lower-cased.
void filesystem_impl_t::set_file_map(const file_map_t& files) {
    std::lock_guard lock(mutex_);
    for (const auto& [asset_path, disk_path] : files) file_map_[lower_ascii(asset_path)] = lower_ascii(disk_path);
}

std::expected<void, std::string> filesystem_impl_t::mount_archive(const std::string& name) {
    // Every step that can fail runs before the lock, so a failed mount leaves the earlier archive
    // and index in use.
    if (!file_exists(name.c_str()))
        return std::unexpected(fmt::format("Attempting to mount non-existant archive: {}", name));
    const std::string mount_error = fmt::format("Error mounting archive: {}", name);
    const std::optional<fs::path> disk_path = to_fs_path(name);
    std::error_code size_error;
    // The archive's size bounds each entry's compressed size during extraction.
    const uint64_t archive_bytes = disk_path ? fs::file_size(*disk_path, size_error) : 0;
    if (!disk_path || size_error) return std::unexpected(mount_error);
    unzFile handle = archive_file::open_archive(name);
    if (!handle) return std::unexpected(mount_error);
    auto archive = std::make_unique<archive_t>(handle);
    auto index = build_index(archive->handle, archive_bytes);
    if (!index) return std::unexpected(mount_error);

    std::lock_guard lock(mutex_);
    // Replacing archive_ closes the earlier handle. Earlier indexes stay in indexes_, so a pointer
    // a reader loaded from index_ without the mutex stays valid.
    archive_ = std::move(archive);
    indexes_.push_back(std::move(*index));
    // Release pairs with the acquire loads in read_from_archive and exists_str, so a reader that
    // sees the pointer also sees the complete index.
    index_.store(indexes_.back().get(), std::memory_order_release);
    return {};
}

void filesystem_impl_t::set_root_dir(const std::string& dir) {
    // Later joins and make_relative use the new root; the file map and a mounted archive are
    // unaffected.
    root_dir_ = dir;
}

std::string filesystem_impl_t::get_root_dir() const {
    return root_dir_;
}

std::string filesystem_impl_t::get_module_path() const {
    return module_path_;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool filesystem_impl_t::read(const std::string& path, std::vector<uint8_t>& out) {
    // A mapped path goes to its mapped disk file without looking in the archive; an unmapped path
    // tries the archive and then its disk candidate. The whole lookup runs under the mutex, so one
    // archive handle is never read by two threads at once.
    std::lock_guard lock(mutex_);
    std::string candidate = disk_candidate(path);
    const auto mapped = file_map_.find(path);
    if (mapped != file_map_.end()) {
        candidate = mapped->second;
    } else if (read_from_archive(path, out)) {
        return true;
    }
    return read_from_disk(path, candidate, out);
}

bool filesystem_impl_t::read_from_archive(const std::string& path, std::vector<uint8_t>& out) {
    const archive_index_t* index = index_.load(std::memory_order_acquire);
    if (!index) return false;
    // Entries are named by flattened paths, looked up without letter case by the index.
    const std::string entry_name = flatten_path(path);
    const archive_entry_t* entry = index->find(entry_name);
    if (!entry) return false;
    std::vector<uint8_t> bytes;
    // Extraction fills a scratch vector, so a failed read leaves out untouched.
    const auto extracted = extract_entry(archive_->handle, *index, *entry, bytes);
    if (!extracted) {
        LOG_WRN("Error extracting file: {} from archive as: {}. Err: {}", path, entry_name, extracted.error());
        return false;
    }
    out = std::move(bytes);
    return true;
}

bool filesystem_impl_t::read_from_disk(const std::string& path, const std::string& candidate,
                                       std::vector<uint8_t>& out) {
    // With check set, an empty result means no such file.
    const std::string resolved = resolve_disk_path(candidate, true);
    if (resolved.empty()) return false;
    // Logged at info level every time a file is served from the disk.
    LOG_INF("Unable to find {} in archive, but it was found in disk as {}", path, resolved);
    std::vector<uint8_t> bytes;
    if (!load_file_bytes(resolved.c_str(), bytes)) return false;
    out = std::move(bytes);
    return true;
}

std::expected<std::vector<uint8_t>, std::string> filesystem_impl_t::read_file(const path_utils::path_t& path) {
    std::vector<uint8_t> bytes;
    if (!read(path.full_path, bytes)) return std::unexpected(fmt::format("Error loading file: {}", path.full_path));
    return bytes;
}

bool filesystem_impl_t::read_file_into(const path_utils::path_t& path, std::vector<uint8_t>& out) {
    return read(path.full_path, out);
}

std::expected<std::string, std::string> filesystem_impl_t::read_text_file(const path_utils::path_t& path) {
    std::string text;
    if (!read_text_file_into(path, text)) return std::unexpected(fmt::format("Error loading file: {}", path.full_path));
    return text;
}

// The bytes are copied as they are; no encoding is checked or converted.
bool filesystem_impl_t::read_text_file_into(const path_utils::path_t& path, std::string& out) {
    std::vector<uint8_t> bytes;
    if (!read(path.full_path, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Existence and disk paths

bool filesystem_impl_t::exists(const path_utils::path_t& path) const {
    return exists_str(path.full_path);
}

// A mapped path exists only if its disk file does. With an archive mounted, an unmapped path's
// answer comes from the archive index alone; without one, the disk is asked.
bool filesystem_impl_t::exists_str(const std::string& path) const {
    const auto mapped = file_map_.find(path);
    if (mapped != file_map_.end()) return !resolve_disk_path(mapped->second, true).empty();
    if (const archive_index_t* index = index_.load(std::memory_order_acquire)) {
        return index->find(flatten_path(path)) != nullptr;
    }
    return !resolve_disk_path(path, true).empty();
}

bool filesystem_impl_t::is_directory(const std::string& path) const {
    // Joined to the root first, then asked through the same disk query as make_absolute.
    return is_directory_at(path_utils::append(root_dir_.c_str(), path));
}

std::string filesystem_impl_t::resolve_disk_path(const std::string& path, bool check) const {
    // A path whose second character is ':' is taken as a drive path and used as given; anything
    // else is joined to the root, e.g. root "C:/game/" and "data/a.png" give "C:/game/data/a.png".
    std::string resolved = (path.size() > 2 && path[1] == ':') ? path : join_root(root_dir_, path);
    if (check && !file_exists(resolved.c_str())) return {};
    return resolved;
}

std::string filesystem_impl_t::make_absolute(const std::string& path, bool check) const {
    // The trailing '/' marks a directory; with check set, a missing directory gives an empty
    // string.
    std::string absolute = join_root(root_dir_, path) + "/";
    if (check && !is_directory_at(absolute)) return {};
    return absolute;
}

std::string filesystem_impl_t::resolve_path(const path_utils::path_t& path, bool check) const {
    // A path_t with neither name nor extension is treated as a directory.
    if (path.name.empty() && path.extension.empty()) return make_absolute(path.full_path, check);
    return resolve_disk_path(path.full_path, check);
}

// Compared with the normalised root: the root keeps the letter case the system reports ("Z:/..."),
// the path is lower-cased, and the root must end at a separator of the path.
std::string filesystem_impl_t::make_relative(const std::string& path) const {
    const std::string normalized = path_utils::normalize(path, false);
    const std::string root = path_utils::normalize(root_dir_, false);
    // A path outside the root is returned normalised but otherwise unchanged.
    if (root.empty() || normalized.compare(0, root.size(), root) != 0) return normalized;
    std::string rest = normalized.substr(root.size());
    // The root must end at a separator of the path. Example: root "/game" and path "/game/data/a"
    // give "/data/a"; "/gamex/a" leaves "x/a", so the whole path is returned; root "/game/" and
    // "/game/data" give "/data".
    if (!rest.empty() && rest.front() != '/') {
        if (root.back() != '/') return normalized;
        rest.insert(rest.begin(), '/');
    }
    return rest;
}

// ---------------------------------------------------------------------------------------------
// Resources, times, listing, watches

bool filesystem_impl_t::read_resource(const char* name, std::vector<uint8_t>& out) const {
    if (!name) return false;
#ifdef _WIN32
    // The length from this first call includes the terminating null, so the second call fills the
    // whole buffer, null included.
    const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (length <= 0) return false;
    std::wstring wide_name(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name.data(), length);
    HRSRC resource = FindResourceW(nullptr, wide_name.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!resource) return false;
    HGLOBAL loaded = LoadResource(nullptr, resource);
    // Resource memory belongs to the module and is not freed; the bytes are copied out.
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(nullptr, resource);
    if (!bytes || size == 0) return false;
    const auto* first = static_cast<const uint8_t*>(bytes);
    out.assign(first, first + size);
    return true;
#else
    // A host build has no embedded resources.
    (void)out;
    return false;
#endif
}

int64_t filesystem_impl_t::get_file_time(const path_utils::path_t& path) const {
    return get_file_time_str(path.full_path);
}

int64_t filesystem_impl_t::get_file_time_str(const std::string& path) const {
    // 0 for a file that does not exist as well as for one whose time cannot be read.
    const std::string resolved = resolve_disk_path(path, true);
    return resolved.empty() ? 0 : file_time_seconds(resolved);
}

std::vector<found_file_t> filesystem_impl_t::find_files(const std::string& directory, const std::string& patterns,
                                                        bool recursive) const {
    std::vector<found_file_t> found;
    // The directory is taken relative to the root, and patterns are separated by ';', e.g.
    // "*.png;*.jpg".
    find_files_in(path_utils::append(root_dir_.c_str(), directory), split_string(patterns, ';'), recursive, found);
    return found;
}

// Names are visited in sorted order, so that a listing does not depend on the disk's own order. An
// entry whose name has no UTF-8 form is left out: no path of ours can name it.
void filesystem_impl_t::find_files_in(const std::string& directory, const std::vector<std::string>& patterns,
                                      bool recursive, std::vector<found_file_t>& found) const {
    const std::optional<fs::path> disk_directory = to_fs_path(directory);
    if (!disk_directory) return;
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // Listing stops at the first error, and the entries already read are still sorted and used.
    for (fs::directory_iterator it(*disk_directory, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        const std::optional<std::string> entry_name = from_fs_path(entry.path().filename());
        if (!entry_name) continue;
        const std::string& name = *entry_name;
        const std::string full = path_utils::append(directory.c_str(), name);
        // Directories are never matched against the patterns; they are only descended into when
        // recursive is set.
        if (entry.is_directory(error)) {
            if (recursive) find_files_in(full, patterns, recursive, found);
            continue;
        }
        const bool wanted = std::any_of(patterns.begin(), patterns.end(),
                                        [&](const std::string& pattern) { return matches_pattern(name, pattern); });
        // Paths are made relative to the root where they lie under it; the second member is always
        // false here.
        if (wanted) found.push_back({path_utils::path_t(make_relative(path_utils::normalize(full, false))), false});
    }
}

std::expected<void, std::string> filesystem_impl_t::add_file_watch(const file_watch_cfg_t& cfg) {
    // The callback is called once, right away, when trigger_now is set; nothing is kept for later
    // changes to the file.
    if (cfg.trigger_now && cfg.callback) cfg.callback(cfg.path.full_path);
    return {};
}

std::expected<void, std::string> filesystem_impl_t::trigger_file_watch(
    const std::string& path, const std::function<void(const std::string&)>& callback, bool trigger) {
    if (trigger && callback) callback(path);
    return {};
}

void filesystem_impl_t::remove_file_watch(int id) {
    if (id < 0) return;
    // No watches are kept, so every non-negative id is reported as not found; negative ids are
    // ignored without a message.
    LOG_INF("Unable to find file watch for id: {} when removing", id);
}
