// Fuzz entry point of the data archive: the bytes are written to a file and mounted, and every
// entry the archive lists is read back through the file system, the way assets are read.
// Mounting and reading must fail cleanly or succeed, never crash, hang or allocate what the
// archive's bytes cannot fill.

#include "core/filesystem.h"

#include <unistd.h>
#include <unzip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed when the process ends normally.
struct scratch_dir_t {
    scratch_dir_t() : path(fs::temp_directory_path() / ("zemo_archive_fuzz_" + std::to_string(getpid()))) {
        fs::create_directories(path);
    }
    ~scratch_dir_t() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

const fs::path& scratch_dir() {
    static const scratch_dir_t dir;
    return dir.path;
}

// The entry names minizip itself lists, so that reads reach the entries whatever their names.
std::vector<std::string> listed_names(const std::string& archive) {
    std::vector<std::string> names;
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip) return names;
    char name[1024];
    for (int result = unzGoToFirstFile(zip); result == UNZ_OK && names.size() < 64; result = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        names.emplace_back(name, std::min<std::size_t>(info.size_filename, sizeof name));
    }
    unzClose(zip);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path archive = scratch_dir() / "data.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    filesystem_impl_t filesystem;
    // A root without files: a refused entry finds no disk copy to fall back to.
    filesystem.set_root_dir((scratch_dir() / "no_root").string());
    if (!filesystem.mount_archive(archive.string())) return 0;
    for (const std::string& name : listed_names(archive.string())) {
        // A ".." name would let the disk fallback read files outside the scratch folder.
        if (name.find("..") != std::string::npos) continue;
        const path_utils::path_t path(name);
        (void)filesystem.exists(path);
        std::vector<uint8_t> bytes;
        if (filesystem.read_file_into(path, bytes) && bytes.size() > max_archive_entry_bytes) __builtin_trap();
    }
    return 0;
}
