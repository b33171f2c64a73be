#pragma once

// The one service through which every asset is read: the redirect map, then the mounted ZIP data
// archive, then the disk below the root directory (the executable's folder). It also reads the
// executable's embedded resources, turns asset paths into disk paths and lists files.
//
// Threads: reads (read_file and its siblings) run under one mutex, because the archive reader
// keeps a cursor. Existence checks come from shader-build workers as well and take no lock: they
// consult the entry index, which is built once when the archive is mounted and never changes.
// set_file_map, set_root_dir and mount_archive belong to start-up, before any worker runs.

#include "core/path_utils.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct file_watch_cfg_t {
    path_utils::path_t path;
    std::function<void(const std::string&)> callback;
    bool trigger_now = false;
};

struct found_file_t {
    path_utils::path_t path;
    bool is_directory = false;
};

using file_map_t = std::vector<std::pair<std::string, std::string>>;

class filesystem_t {
public:
    virtual ~filesystem_t() = default;

    // Redirects asset paths to disk paths (both lower-cased); later pairs win.
    virtual void set_file_map(const file_map_t& files) = 0;
    // The name is used as given, relative to the working directory.
    virtual std::expected<void, std::string> mount_archive(const std::string& name) = 0;
    virtual void set_root_dir(const std::string& dir) = 0;
    virtual std::string get_root_dir() const = 0;
    virtual std::string get_module_path() const = 0;

    virtual std::expected<std::vector<uint8_t>, std::string> read_file(const path_utils::path_t& path) = 0;
    virtual bool read_file_into(const path_utils::path_t& path, std::vector<uint8_t>& out) = 0;
    virtual std::expected<std::string, std::string> read_text_file(const path_utils::path_t& path) = 0;
    virtual bool read_text_file_into(const path_utils::path_t& path, std::string& out) = 0;

    // With an archive mounted only the archive is asked: a file that exists only on the disk
    // still reads, but does not "exist".
    virtual bool exists(const path_utils::path_t& path) const = 0;
    virtual bool exists_str(const std::string& path) const = 0;
    virtual bool is_directory(const std::string& path) const = 0;

    // Root directory + path ("C:/..." paths stay as they are). With `check`, "" unless that is a
    // regular file.
    virtual std::string resolve_disk_path(const std::string& path, bool check) const = 0;
    // Root directory + path + '/'. With `check`, "" unless that is a directory.
    virtual std::string make_absolute(const std::string& path, bool check) const = 0;
    // make_absolute for a directory path (no name, no extension), else resolve_disk_path.
    virtual std::string resolve_path(const path_utils::path_t& path, bool check) const = 0;
    // A normalised path with the root directory taken off (then beginning with '/').
    virtual std::string make_relative(const std::string& path) const = 0;

    // An RT_RCDATA resource of the executable; false when it is missing or empty.
    virtual bool read_resource(const char* name, std::vector<uint8_t>& out) const = 0;

    // Seconds since 1970 of the disk file the path resolves to; 0 when there is none (an
    // archive-only asset counts as never modified).
    virtual int64_t get_file_time(const path_utils::path_t& path) const = 0;
    virtual int64_t get_file_time_str(const std::string& path) const = 0;

    virtual bool is_read_only() const = 0;
    virtual file_map_t get_file_map() const = 0;
    // Files below root/directory whose names match one of the ';'-separated patterns ('*', '?',
    // case-insensitive), as root-relative paths, in the order of the names as the disk spells
    // them (code unit by code unit) whatever order the disk keeps; with `recursive`, a folder's
    // files where the folder's name falls.
    virtual std::vector<found_file_t> find_files(const std::string& directory, const std::string& patterns,
                                                 bool recursive) const = 0;

    // The player registers no watches: these only honour trigger requests.
    virtual void update_file_watches() = 0;
    virtual std::expected<void, std::string> add_file_watch(const file_watch_cfg_t& cfg) = 0;
    virtual std::expected<void, std::string> trigger_file_watch(const std::string& path,
                                                                const std::function<void(const std::string&)>& callback,
                                                                bool trigger) = 0;
    virtual void remove_file_watch(int id) = 0;
};

// Archive entries larger than this are refused: the size comes from the archive, and a bad one
// must not become an out-of-memory abort.
inline constexpr uint64_t max_archive_entry_bytes = uint64_t{1} << 30;

// "/assets/ops/x.toml" -> "_assets_ops_x.toml": the archive stores every asset under one flat name.
std::string flatten_path(const std::string& path);

struct archive_t;
struct archive_index_t;

class filesystem_impl_t final : public filesystem_t {
public:
    // Runs init; its result is ignored here, start-up calls init again to learn it.
    filesystem_impl_t();
    ~filesystem_impl_t() override;

    // The module path and, from it, the root directory.
    std::expected<void, std::string> init();

    void set_file_map(const file_map_t& files) override;
    std::expected<void, std::string> mount_archive(const std::string& name) override;
    void set_root_dir(const std::string& dir) override;
    std::string get_root_dir() const override;
    std::string get_module_path() const override;

    std::expected<std::vector<uint8_t>, std::string> read_file(const path_utils::path_t& path) override;
    bool read_file_into(const path_utils::path_t& path, std::vector<uint8_t>& out) override;
    std::expected<std::string, std::string> read_text_file(const path_utils::path_t& path) override;
    bool read_text_file_into(const path_utils::path_t& path, std::string& out) override;

    bool exists(const path_utils::path_t& path) const override;
    bool exists_str(const std::string& path) const override;
    bool is_directory(const std::string& path) const override;

    std::string resolve_disk_path(const std::string& path, bool check) const override;
    std::string make_absolute(const std::string& path, bool check) const override;
    std::string resolve_path(const path_utils::path_t& path, bool check) const override;
    std::string make_relative(const std::string& path) const override;

    bool read_resource(const char* name, std::vector<uint8_t>& out) const override;

    int64_t get_file_time(const path_utils::path_t& path) const override;
    int64_t get_file_time_str(const std::string& path) const override;

    bool is_read_only() const override { return false; }
    file_map_t get_file_map() const override { return {}; }
    std::vector<found_file_t> find_files(const std::string& directory, const std::string& patterns,
                                         bool recursive) const override;

    void update_file_watches() override {}
    std::expected<void, std::string> add_file_watch(const file_watch_cfg_t& cfg) override;
    std::expected<void, std::string> trigger_file_watch(const std::string& path,
                                                        const std::function<void(const std::string&)>& callback,
                                                        bool trigger) override;
    void remove_file_watch(int id) override;

private:
    bool read(const std::string& path, std::vector<uint8_t>& out);
    bool read_from_archive(const std::string& path, std::vector<uint8_t>& out);
    bool read_from_disk(const std::string& path, const std::string& candidate, std::vector<uint8_t>& out);
    void find_files_in(const std::string& directory, const std::vector<std::string>& patterns, bool recursive,
                       std::vector<found_file_t>& found) const;

    std::unordered_map<std::string, std::string> file_map_;
    std::unique_ptr<archive_t> archive_;  // the open archive; used under mutex_ only
    // Null until an archive is mounted. An index is never freed before the file system, so a
    // lookup that loaded the pointer can finish while a later mount publishes another one.
    std::atomic<const archive_index_t*> index_{nullptr};
    std::vector<std::unique_ptr<const archive_index_t>> indexes_;
    std::string module_path_;
    std::string root_dir_;
    std::mutex mutex_;
};

// Created at start-up right after the logger and deleted last at shutdown.
extern filesystem_t* g_filesystem;
