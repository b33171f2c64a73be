// The spectrum grid's compute programs (see shader.toml).
#include "particle.hlsli"
#define PARTICLE_BIN_LISTS
#include "../../shaders/particle_lists.hlsli"

#define FOCUS_BAND 20.0
#define SPECTRUM_BINS 128
#define HISTORY_ROWS 100

struct place_t
{
    float2 floor;  // x and z
    uint band;     // the spectrum bin of the column
    uint row;      // the history row of the row
    float level;   // (layer + 1) / layers: where in its cell's column the particle stands
};

// Particle i: cell i mod (columns x rows), layer i / cells.
place_t place_of(uint i)
{
    uint2 bins = uint2(max(g_grid_bins, int2(1, 1)));
    uint cells = bins.x * bins.y;
    uint cell = i % cells;
    uint layers = (uint(max(g_particle_count, 1)) + cells - 1) / cells;
    uint2 at = uint2(cell % bins.x, cell / bins.x);
    float2 centre = (float2(at) + 0.5) / float2(bins);
    place_t place;
    place.floor = (centre - 0.5) * g_grid_size;
    place.band = min(uint(lerp(g_fft_range.x, g_fft_range.y, centre.x) * SPECTRUM_BINS), SPECTRUM_BINS - 1);
    place.row = min(at.y * HISTORY_ROWS / bins.y, HISTORY_ROWS - 1);
    place.level = float(i / cells + 1) / float(layers);
    return place;
}

// Without a spectrum (no music) every band is silent: an empty slot reads zeros.
float loudness(uint band, uint row)
{
    return max(g_spectrum.Load(int3(band, row, 0)).y, 0.0);
}

uint bin_of(float3 position)
{
    float depth = mul(float4(position, 1.0), g_view).z;
    if (depth <= 0.0)
        return NOT_LISTED;
    uint bin = uint(abs(depth - g_cam_focus) / FOCUS_BAND);
    return min(bin, uint(max(g_num_dof_bins, 1) - 1));
}

void store_state(uint i, float3 position, float height, uint cell)
{
    particle_buffer[i].position = position;
    particle_buffer[i].height = height;
    particle_buffer[i].colour = lerp(float3(0.15, 0.35, 1.0), float3(1.0, 0.35, 0.6), saturate(height / HEIGHT_SCALE));
    particle_buffer[i].cell = cell;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    start_list_counts(i);
    if (i >= uint(g_particle_count))
        return;
    place_t place = place_of(i);
    store_state(i, float3(place.floor.x, 0.0, place.floor.y), 0.0, place.band);
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint bin = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        place_t place = place_of(i);
        float height = loudness(place.band, place.row) * HEIGHT_SCALE;
        float3 position = float3(place.floor.x, height * place.level, place.floor.y);
        store_state(i, position, height, place.band);
        bin = bin_of(position);
    }
    uint slot = claim_list_slot(bin, group_index);
    list_particle(bin, slot, i);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, PARTICLE_LISTS);
}
