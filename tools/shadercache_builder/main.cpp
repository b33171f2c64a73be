// shadercache_builder: compiles the shader stages listed in manifests and writes the player's
// shader cache; --dump lists an existing cache.

#include "cache_builder.h"
#include "cache_dump.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>

namespace {

// Printed after any command-line error, below the error message itself.
constexpr std::string_view usage =
    "usage: shadercache_builder --compiler <vkd3d-compiler> --root <asset root>\n"
    "                           --manifest <stages.txt> [--manifest ...] --output <cache.bin>\n"
    "                           [--depfile <file.d>] [--jobs <n>]\n"
    "       shadercache_builder --dump <cache.bin>\n";

// When dump holds a path, main lists that cache and never reads options, so none of the build
// options need to be set.
struct command_line_t {
    builder_options_t options;
    std::optional<std::string> dump;
};

// Every option takes exactly one value, so arguments are consumed in pairs, and an option given
// twice keeps its last value except --manifest, which accumulates.
std::expected<command_line_t, std::string> parse_command_line(int argc, char** argv) {
    command_line_t command;
    // hardware_concurrency may return 0, so the default job count is clamped to at least 1.
    command.options.jobs = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // An option given as the last argument fails here instead of reading past argv.
        if (i + 1 >= argc) {
            return std::unexpected(fmt::format("{} needs a value", option));
        }
        const std::string value = argv[++i];
        if (option == "--compiler") {
            command.options.compiler = value;
        } else if (option == "--root") {
            command.options.root = value;
        } else if (option == "--manifest") {
            command.options.manifests.push_back(value);
        } else if (option == "--output") {
            command.options.output = value;
        } else if (option == "--depfile") {
            command.options.depfile = value;
        } else if (option == "--jobs") {
            // atoi yields 0 for non-numeric text, so "--jobs abc" and "--jobs 0" both become 1
            // job.
            command.options.jobs = unsigned(std::max(1, std::atoi(value.c_str())));
        } else if (option == "--dump") {
            command.dump = value;
        } else {
            return std::unexpected(fmt::format("unknown option {}", option));
        }
    }
    const auto& o = command.options;
    // The build options are checked only without --dump, since a dump never uses them.
    if (!command.dump && (o.compiler.empty() || o.root.empty() || o.manifests.empty() || o.output.empty())) {
        return std::unexpected("--compiler, --root, --manifest and --output are required");
    }
    return command;
}

// Reads the whole file and prints the cache listing to stdout, returning the process exit status.
int dump(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // The iterators read the stream buffer directly, so only a stream left failed and not at its
    // end, as after a failed open, is reported.
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "shadercache_builder: cannot read %s\n", path.c_str());
        return 1;
    }
    auto text = dump_shader_cache(bytes);
    if (!text) {
        std::fprintf(stderr, "shadercache_builder: %s: %s\n", path.c_str(), text.error().c_str());
        return 1;
    }
    std::fputs(text->c_str(), stdout);
    return 0;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a failed dump or build, 0 success; --dump takes
// precedence over building.
int main(int argc, char** argv) {
    auto command = parse_command_line(argc, argv);
    if (!command) {
        std::fprintf(stderr, "shadercache_builder: %s\n%s", command.error().c_str(), usage.data());
        return 2;
    }
    if (command->dump) {
        return dump(*command->dump);
    }
    auto built = build_shader_cache(command->options);
    if (!built) {
        std::fprintf(stderr, "shadercache_builder: error:\n%s\n", built.error().c_str());
        return 1;
    }
    return 0;
}
