#pragma once

// The files a stage's bytecode is built from, and their time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// The source and every file it includes, transitively, that exists: an #include is resolved
// relative to the source's folder, as the compiler resolves it. Includes of files that do not
// exist are skipped (the compile succeeded, so they sat in inactive #if branches). Files in
// inactive branches that do exist are listed too: a surplus dependency, never a missing one.
// Order: the source, then includes in the order they are met, each once.
std::expected<std::vector<std::filesystem::path>, std::string> find_source_files(const std::filesystem::path& source);

// The asset path of a file below the asset root: '/' + its relative path, lower case, '/'
// separators (the form the player compares paths in). Fails for a file outside the root.
std::expected<std::string, std::string> to_asset_path(const std::filesystem::path& root,
                                                      const std::filesystem::path& file);

// Last-modification time in seconds since 1970 (UTC) as stat reports it; the newest of files.
std::expected<int64_t, std::string> newest_mtime(const std::vector<std::filesystem::path>& files);
