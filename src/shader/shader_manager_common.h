#pragma once

// Rules of the shader manager's passes that need no device: where the aspect-keeping copy puts
// its picture, which pixel stage and constants each blend mode uses, the pass sequence of the GPU
// sort, and the contents of the random buffers and textures.

#include "core/math_types.h"
#include "core/random.h"

#include <cstdint>
#include <optional>
#include <vector>

// ---- the aspect-keeping copy ----

// Clip-space corners of the picture inside the target: x0 < x1, y0 < y1.
struct aspect_quad_t {
    float x0 = -1.0f;
    float y0 = -1.0f;
    float x1 = 1.0f;
    float y1 = 1.0f;
};

// The source (sw x sh) scaled to fit the target (w x h) with its aspect ratio kept and centred:
// bars left and right when the target is wider, above and below when it is taller, none when the
// ratios are equal. Empty when a size is not positive: there is no picture to place.
std::optional<aspect_quad_t> fit_aspect_quad(float sw, float sh, float w, float h);

// The quad's four vertices in buffer order (bottom-left, top-left, top-right, bottom-right), each
// a clip position (x, y, 0, 1) and a texture coordinate with v pointing down.
struct quad_vertex_t {
    float4 position;
    float2 uv;
};
static_assert(sizeof(quad_vertex_t) == 24);

std::vector<quad_vertex_t> aspect_quad_vertices(const aspect_quad_t& quad);

// ---- blends ----

// The built-in pixel stages of the blends.
enum class blend_pass_t {
    add,
    mask,
    blend,
    multiply,
    screen,
    darken,
    lighten,
    difference,
    negation,
    lerp,
};

struct blend_setup_t {
    blend_pass_t pass;
    float4 g_blend;
};

// Modes 0 opaque, 1 mask, 2 add, 3 blend, 4 multiply, 5 screen, 6 darken, 7 lighten,
// 8 difference, 9 negation, 10 lerp; any other mode adds. Opaque adds with the base weighted 0,
// so the layer alone (times its amount) remains.
blend_setup_t blend_setup_for_mode(int mode, float2 params);

// ---- GPU sort ----

// Elements of one block that the first pass sorts; the sort programs are built with it.
inline constexpr uint32_t gpu_sort_block_size = 512;

enum class sort_program_kind_t { sort, step, inner };

struct sort_pass_t {
    sort_program_kind_t program;
    int4_t<int> job_params;  // the step programs' parameters; zero for the others
    uint64_t x;              // elements of the dispatch: the group count is x / group width
};

// The passes that sort `count` elements: the block sort, then one merge stage per doubling of the
// sorted runs, each made of global steps down to the block size and one in-block pass. The merged
// width is the next power of two of the count; it is worked out in 64 bits so that no count can
// wrap it.
std::vector<sort_pass_t> plan_gpu_sort(uint32_t count);

// ---- random data ----

inline constexpr int random_buffer_count = 1024 * 1024;
inline constexpr int random_texture_size = 1024;
inline constexpr int direction_texture_width = 1024;
inline constexpr int direction_texture_height = 128;

// Drawn from `rng` in the order the manager fills its resources: the random values (x, y
// uniform, z, w gaussian), then the hemisphere directions, then the unit vectors.
std::vector<float4> make_random_values(random_t& rng, int count);
// Cosine-weighted directions around +z.
std::vector<float4> make_hemisphere_directions(random_t& rng, int count);
// Unit vectors of the positive octant, by rejection of points outside the unit sphere.
std::vector<float4> make_unit_directions(random_t& rng, int count);
