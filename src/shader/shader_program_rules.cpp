/*
 * Holds the device-free arithmetic used around binding: clamping a run of bindings to a slot
 * table, merging slot-tagged view lists into one slot-indexed array, rounding element counts up to
 * thread groups, and choosing a GPU event name.
 */
#include "shader/shader_program_rules.h"

#include "core/logger.h"

#include <algorithm>

std::size_t items_in_slots(int start, std::size_t count, int slots, const char* what) {
    if (count == 0) return 0;
    if (start < 0 || start >= slots) {
        LOG_WRN("{} at slot {} are past the last slot", what, start);
        return 0;
    }
    const auto room = static_cast<std::size_t>(slots - start);
    // Example: 10 items from slot 124 of 128 leave room for 4, so 4 are kept and the overflow is
    // logged.
    if (count <= room) return count;
    LOG_WRN("{} {} from slot {}: only {} fit", count, what, start, room);
    return room;
}

std::vector<ID3D11ShaderResourceView*> pack_bindings_by_slot(const std::vector<std::vector<slot_view_t>>& lists) {
    int highest = -1;
    for (const auto& list : lists) {
        for (const auto& [slot, view] : list) {
            // One bad slot in any list rejects all the lists before anything is allocated.
            if (slot < 0 || slot >= shader_resource_slot_count) return {};
            highest = std::max(highest, slot);
        }
    }
    // Element s is slot s, so that binding the array from slot 0 puts every view where the
    // shader reads it.
    std::vector<ID3D11ShaderResourceView*> views(static_cast<std::size_t>(highest + 1), nullptr);
    for (const auto& list : lists) {
        for (const auto& [slot, view] : list) {
            if (view) views[static_cast<std::size_t>(slot)] = view;
        }
    }
    return views;
}

std::optional<thread_group_size_t> dispatch_group_counts(const thread_group_size_t& elements,
                                                         const thread_group_size_t& group_size) {
    if (group_size.x == 0 || group_size.y == 0 || group_size.z == 0) return std::nullopt;
    // Rounding up: 100 elements in groups of 64 give (100 + 63) / 64 = 2 groups, while 64 elements
    // give exactly 1.
    auto groups = [](uint32_t n, uint32_t t) { return static_cast<uint32_t>(n + t - 1) / t; };
    return thread_group_size_t{groups(elements.x, group_size.x), groups(elements.y, group_size.y),
                               groups(elements.z, group_size.z)};
}

std::string shader_program_event_name(const std::string& program_name, const std::string& pixel_display_name,
                                      const std::string& compute_display_name) {
    if (!program_name.empty()) return program_name;
    if (!pixel_display_name.empty()) return pixel_display_name;
    if (!compute_display_name.empty()) return compute_display_name;
    return "shader program";
}
