/*
 * Builds the shader cache file from one or more manifests. collect_stages reads them and removes
 * duplicate requests by cache key, and build_stages compiles the unique stages in parallel inside
 * a scratch folder. build_shader_cache gathers the results in stage order, reports every failed
 * stage together, then packs, verifies and writes the FlatBuffers cache. Each entry carries the
 * bytecode, its reflection, the asset paths of its source files and their newest modification
 * time. When a depfile path is given, it lists the manifests and every source file.
 */
#include "cache_builder.h"

#include "dxbc_reflection.h"
#include "manifest.h"
#include "shader/shader_cache_key.h"
#include "source_files.h"
#include "stage_compiler.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One requested stage, with its defines merged and the cache key made from kind, source, entry and
// those merged defines.
struct stage_t {
    stage_request_t request;
    std::vector<shader_define_t> merged_defines;
    std::string key;
};

struct stage_result_t {
    std::shared_ptr<serial::ShaderCacheEntryT> entry;
    std::vector<fs::path> files;  // disk paths, for the dependency list
    std::string messages;
    // Non-empty only for a failed stage, whose entry is then left null.
    std::string error;
};

// A private scratch folder, removed with everything in it when the build ends.
class scratch_dir_t {
public:
    std::expected<void, std::string> create() {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
        // string and becomes the path afterwards.
        std::string pattern = (fs::temp_directory_path() / "shadercache_builder.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            return std::unexpected("cannot create a scratch folder");
        }
        path_ = pattern;
        return {};
    }
    // Removal errors are ignored; path_ stays empty when create() failed, so nothing is removed
    // then.
    ~scratch_dir_t() {
        std::error_code ec;
        if (!path_.empty()) {
            fs::remove_all(path_, ec);
        }
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("cannot read {}", path.string()));
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
    }
    // Written beside the target and renamed, so a failed build never leaves half a file.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // flush fails when the open or any write failed, so this one check covers all of them.
        if (!out.flush()) {
            return std::unexpected(fmt::format("cannot write {}", temporary.string()));
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ec.message()));
    }
    return {};
}

// Reads every manifest and gives each stage its key. A key requested twice is built once; the
// same key with another profile is a conflict, since the player cannot tell the two apart.
std::expected<std::vector<stage_t>, std::string> collect_stages(const std::vector<fs::path>& manifests) {
    std::vector<stage_t> stages;
    std::map<std::string, size_t> by_key;
    for (const auto& manifest : manifests) {
        auto text = read_file(manifest);
        if (!text) {
            return std::unexpected(text.error());
        }
        auto requests = parse_manifest(*text, manifest.string());
        if (!requests) {
            return std::unexpected(requests.error());
        }
        for (auto& request : *requests) {
            stage_t stage{std::move(request), {}, {}};
            // The key uses the merged defines, the same list that is later handed to the compiler.
            stage.merged_defines = merge_shader_defines(stage.request.defines);
            stage.key = make_shader_cache_key(stage.request.kind, stage.request.source, stage.request.entry,
                                              stage.merged_defines);
            // A duplicate keeps the first request, so its origin is the one named if that stage
            // later fails.
            if (auto it = by_key.find(stage.key); it != by_key.end()) {
                const auto& first = stages[it->second].request;
                if (first.profile != stage.request.profile) {
                    return std::unexpected(fmt::format("{}: key {} is also built with profile {} at {}",
                                                       stage.request.origin, stage.key, first.profile, first.origin));
                }
                continue;
            }
            // by_key maps a key to its index in stages, which is also its index in the results.
            by_key.emplace(stage.key, stages.size());
            stages.push_back(std::move(stage));
        }
    }
    return stages;
}

fs::path disk_path_of(const fs::path& root, const std::string& asset_path) {
    std::string relative = asset_path;
    // Leading slashes are stripped because root / an absolute path would discard root; for
    // example, "/shaders/a.hlsl" under root R becomes R/shaders/a.hlsl.
    while (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
        relative.erase(0, 1);
    }
    return fs::absolute(root / relative).lexically_normal();
}

std::expected<std::vector<std::string>, std::string> asset_paths_of(const fs::path& root,
                                                                    const std::vector<fs::path>& files) {
    std::vector<std::string> assets;
    for (const auto& file : files) {
        auto asset = to_asset_path(fs::absolute(root), file);
        if (!asset) {
            return std::unexpected(asset.error());
        }
        assets.push_back(std::move(*asset));
    }
    return assets;
}

std::expected<stage_result_t, std::string> build_stage(const builder_options_t& options, const stage_t& stage,
                                                       const fs::path& work_dir) {
    const fs::path source = disk_path_of(options.root, stage.request.source);
    if (!fs::is_regular_file(source)) {
        return std::unexpected(fmt::format("source {} not found", source.string()));
    }
    auto files = find_source_files(source);
    if (!files) {
        return std::unexpected(files.error());
    }
    auto source_files = asset_paths_of(options.root, *files);
    // The newest modification time among the files find_source_files returned is stored, so a
    // change to any of them dates the entry.
    auto timestamp = newest_mtime(*files);
    if (!source_files || !timestamp) {
        // Whichever of the two failed is reported; when both failed, the source-file error is the
        // one returned.
        return std::unexpected(source_files ? timestamp.error() : source_files.error());
    }
    auto compiled = compile_stage(
        {options.compiler, source, stage.request.entry, stage.request.profile, stage.merged_defines, work_dir});
    if (!compiled) {
        return std::unexpected(compiled.error());
    }
    // Reflection is taken from the compiled bytecode, so it describes the bytes the entry stores.
    auto reflection = dxbc::reflect(compiled->bytecode, stage.request.kind);
    if (!reflection) {
        return std::unexpected(fmt::format("cannot describe the bytecode: {}", reflection.error()));
    }

    stage_result_t result;
    result.entry = std::make_shared<serial::ShaderCacheEntryT>();
    result.entry->key = stage.key;
    result.entry->bytecode = std::move(compiled->bytecode);
    result.entry->reflection = std::move(*reflection);
    result.entry->source_files = std::move(*source_files);
    result.entry->timestamp = *timestamp;
    result.files = std::move(*files);
    result.messages = std::move(compiled->messages);
    return result;
}

// Builds every stage on `jobs` threads; results keep the stage order.
std::vector<stage_result_t> build_stages(const builder_options_t& options, const std::vector<stage_t>& stages,
                                         const fs::path& scratch) {
    std::vector<stage_result_t> results(stages.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // Each worker claims the next index with one atomic increment, so each stage is built once
        // and each thread writes only its own results slot without a lock.
        for (size_t i = next++; i < stages.size(); i = next++) {
            // A folder per stage index keeps compilers running at the same time from clashing over
            // their files.
            const fs::path work_dir = scratch / std::to_string(i);
            std::error_code ec;
            fs::create_directories(work_dir, ec);
            auto result = build_stage(options, stages[i], work_dir);
            if (result) {
                results[i] = std::move(*result);
            } else {
                results[i].error = result.error();
            }
        }
    };
    std::vector<std::thread> threads;
    // Threads are capped at the stage count and kept at one or more; jobs 8 with 3 stages starts 2
    // extra threads, with the caller working as the third, and jobs 0 builds on the calling thread
    // alone.
    const unsigned count = std::max(1u, std::min<unsigned>(options.jobs, unsigned(stages.size())));
    for (unsigned t = 1; t < count; ++t) {
        threads.emplace_back(worker);
    }
    worker();
    for (auto& thread : threads) {
        thread.join();
    }
    return results;
}

std::string escape_for_depfile(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#') {
            out += '\\';
        } else if (c == '$') {
            out += '$';
        }
        out += c;
    }
    return out;
}

std::expected<void, std::string> write_depfile(const builder_options_t& options,
                                               const std::vector<stage_result_t>& results) {
    // A set sorts the paths and keeps a file that several stages read only once.
    std::set<std::string> dependencies;
    for (const auto& manifest : options.manifests) {
        dependencies.insert(fs::absolute(manifest).lexically_normal().string());
    }
    for (const auto& result : results) {
        for (const auto& file : result.files) {
            dependencies.insert(file.string());
        }
    }
    // One rule, with the absolute output as its target and each dependency on its own
    // backslash-continued line.
    std::string text = escape_for_depfile(fs::absolute(options.output).lexically_normal().string()) + ":";
    for (const auto& dependency : dependencies) {
        text += " \\\n  " + escape_for_depfile(dependency);
    }
    text += "\n";
    return write_file(options.depfile, text);
}

}  // namespace

// Finishes a buffer holding the whole object tree and copies it out, since the builder owns its
// memory.
std::vector<uint8_t> pack_shader_cache(const serial::ShaderCacheT& cache) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(serial::ShaderCache::Pack(builder, &cache));
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

std::expected<void, std::string> build_shader_cache(const builder_options_t& options) {
    auto stages = collect_stages(options.manifests);
    if (!stages) {
        return std::unexpected(stages.error());
    }
    scratch_dir_t scratch;
    if (auto created = scratch.create(); !created) {
        return created;
    }
    // A failed stage does not stop the others; every result is collected first.
    auto results = build_stages(options, *stages, scratch.path());

    std::string errors;
    serial::ShaderCacheT cache;
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& request = (*stages)[i].request;
        // Every failed stage gets its own line in the error, not only the first one.
        if (!results[i].error.empty()) {
            errors += fmt::format("{}: {}: {}\n", request.origin, (*stages)[i].key, results[i].error);
            continue;
        }
        if (!results[i].messages.empty()) {
            std::cerr << fmt::format("{}: compiler messages for {}:\n{}", request.origin, (*stages)[i].key,
                                     results[i].messages);
        }
        cache.entries.push_back(results[i].entry);
    }
    if (!errors.empty()) {
        return std::unexpected(errors);
    }

    const auto bytes = pack_shader_cache(cache);
    // The packed bytes are verified before writing, so a buffer that fails the generated verifier
    // is never written.
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (!serial::VerifyShaderCacheBuffer(verifier)) {
        return std::unexpected("the packed cache fails verification");
    }
    auto written =
        write_file(options.output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) {
        return written;
    }
    // The depfile is written only after the cache and only when a path for it was given.
    if (!options.depfile.empty()) {
        return write_depfile(options, results);
    }
    return {};
}
