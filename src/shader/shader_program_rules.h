#pragma once

// The device-free rules of drawing and dispatching through a program: how views from several
// sources are packed by slot, how element counts become thread-group counts, and which name a
// GPU event of a draw bears.

#include "shader/shader_reflection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ID3D11ShaderResourceView;

// Shader-resource slots of a stage (D3D11: 128). Bindings at or past it are refused.
inline constexpr int shader_resource_slot_count = 128;

// How many of `count` items bound from slot `start` fit into a table of `slots` slots: all, the
// ones that fit (the rest logged and left out), or none for a start outside the table.
std::size_t items_in_slots(int start, std::size_t count, int slots, const char* what);

using slot_view_t = std::pair<int, ID3D11ShaderResourceView*>;

// One array indexed by slot from slot 0: element s is the view given for slot s, null where no
// list gives one; where lists give the same slot the later non-null view wins. Empty when there
// is no pair, or any slot lies outside 0 to 127.
std::vector<ID3D11ShaderResourceView*> pack_bindings_by_slot(const std::vector<std::vector<slot_view_t>>& lists);

// (n + t - 1) / t per axis in unsigned 32-bit arithmetic; 0 elements give 0 groups. Empty when
// an axis has a thread-group size of 0 (a stage without a reflected size).
std::optional<thread_group_size_t> dispatch_group_counts(const thread_group_size_t& elements,
                                                         const thread_group_size_t& group_size);

// The program's name; else the pixel stage's display name; else the compute stage's; else
// "shader program". Empty display names stand for absent stages.
std::string shader_program_event_name(const std::string& program_name, const std::string& pixel_display_name,
                                      const std::string& compute_display_name);
