/*
 * Finds the files a stage is built from and converts their paths and times into what the cache
 * records. find_source_files walks includes breadth-first with a worklist that grows while it is
 * scanned, plus a set so each normalized path is scanned only once. Include names come from a
 * plain line scan in included_name that ignores comments and #if conditions. to_asset_path and
 * newest_mtime are independent helpers applied to the resulting paths.
 */
#include "source_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Only spaces and tabs are skipped.
std::string_view trim_left(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

// The file name of an #include "name" or #include <name> line.
std::optional<std::string> included_name(std::string_view line) {
    line = trim_left(line);
    if (line.empty() || line.front() != '#') {
        return std::nullopt;
    }
    line = trim_left(line.substr(1));
    // Spaces between '#' and "include" are allowed, so "  #  include \"common.hlsl\"" yields
    // common.hlsl.
    if (!line.starts_with("include")) {
        return std::nullopt;
    }
    line = trim_left(line.substr(7));
    if (line.empty() || (line.front() != '"' && line.front() != '<')) {
        return std::nullopt;
    }
    const char close = line.front() == '"' ? '"' : '>';
    // The search starts after the opening delimiter; an unterminated name makes the line count as
    // no include.
    const size_t end = line.find(close, 1);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(line.substr(1, end - 1));
}

std::expected<std::vector<std::string>, std::string> read_includes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("cannot read {}", file.string()));
    }
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (auto name = included_name(line)) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

}  // namespace

// Every include, even one met in a nested file, resolves against the top source's folder. The loop
// indexes files because push_back can reallocate, which would invalidate a range-for.
std::expected<std::vector<fs::path>, std::string> find_source_files(const fs::path& source) {
    const fs::path base = source.parent_path();
    std::vector<fs::path> files{source.lexically_normal()};
    std::set<fs::path> seen{files.front()};
    for (size_t i = 0; i < files.size(); ++i) {
        auto names = read_includes(files[i]);
        if (!names) {
            return std::unexpected(names.error());
        }
        for (const auto& name : *names) {
            const fs::path file = (base / name).lexically_normal();
            std::error_code ec;
            // Missing paths and non-regular files are skipped silently, the error_code overload
            // keeps the check from throwing, and normalizing first makes "a/../b.hlsl" and
            // "b.hlsl" one entry.
            if (fs::is_regular_file(file, ec) && seen.insert(file).second) {
                files.push_back(file);
            }
        }
    }
    return files;
}

// Example: root /data and file /data/Shaders/A.hlsl give "Shaders/A.hlsl", then "/shaders/a.hlsl";
// /other/x gives "../other/x" and fails. Only ASCII A–Z are lowered.
std::expected<std::string, std::string> to_asset_path(const fs::path& root, const fs::path& file) {
    const fs::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
    const std::string text = relative.generic_string();
    if (relative.empty() || relative.is_absolute() || text == ".." || text.starts_with("../")) {
        return std::unexpected(fmt::format("{} lies outside the asset root {}", file.string(), root.string()));
    }
    std::string asset = "/" + text;
    std::transform(asset.begin(), asset.end(), asset.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return asset;
}

// An empty list yields 0, and sub-second parts of the times are dropped.
std::expected<int64_t, std::string> newest_mtime(const std::vector<fs::path>& files) {
    int64_t newest = 0;
    for (const auto& file : files) {
        struct stat info {};
        if (stat(file.c_str(), &info) != 0) {
            return std::unexpected(fmt::format("cannot stat {}", file.string()));
        }
        newest = std::max<int64_t>(newest, info.st_mtime);
    }
    return newest;
}
