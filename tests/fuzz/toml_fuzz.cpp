// Fuzz entry point of the TOML reader: any byte string must parse or fail cleanly, never crash,
// hang or leak. Parsed trees are walked through the getters too, the way readers use them.

#include "core/serializer_toml.h"

#include <cstddef>
#include <cstdint>

namespace {

// Bounded like the reader's own nesting, so the walk itself cannot overflow the stack.
void walk(const serial::value_t& node, int depth) {
    if (depth > 6 * serial::toml_reader_t::max_depth) __builtin_trap();
    for (const auto& item : node.items) walk(*item, depth + 1);
    for (const auto& [key, child] : node.children) {
        (void)node.get_float(key, 0.0f);
        (void)node.get_color(key, {});
        (void)node.get_path(key);
        walk(*child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serial::toml_reader_t reader(reinterpret_cast<const char*>(data), size);
    auto root = reader.parse();
    if (root) walk(**root, 0);
    return 0;
}
