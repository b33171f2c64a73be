// The particle swirl's compute programs (see shader.toml).
#include "particle.hlsli"
#define PARTICLE_BIN_LISTS
#include "../../shaders/particle_lists.hlsli"

#define RANDOM_MASK 0xfffff
#define FOCUS_BAND 20.0

// Four uniform numbers in [0, 1]: the random buffer's elements hold two (x, y) and two gaussian
// ones (z, w), so two elements half the buffer apart give four.
float4 random_at(uint index)
{
    float2 first = random_buffer[index & RANDOM_MASK].xy;
    float2 second = random_buffer[(index + 0x80000) & RANDOM_MASK].xy;
    return float4(first, second);
}

float3 birth_position(uint i, float4 r)
{
    if (g_num_vertices > 0)
    {
        spawn_t spawn = spawn_points[i];
        return spawn.surface_point + spawn.face_normal * (0.1 * r.w);
    }
    return (r.xyz - 0.5) * g_grid_size;
}

void store_state(uint i, particle_t p)
{
    particle_buffer[i].position = p.position;
    particle_buffer[i].age = p.age;
    particle_buffer[i].velocity = p.velocity;
    particle_buffer[i].life = p.life;
    particle_buffer[i].colour = p.colour;
    particle_buffer[i].energy = p.energy;
}

// A particle at its birth place; with a delay (a share of its life) it waits there unseen, so
// that the particles of a fresh start are born one after the other, not all at once.
particle_t born(uint i, float4 r, float delay)
{
    particle_t p = (particle_t)0;
    p.position = birth_position(i, r);
    p.velocity = float3(0.0, 0.0, 0.0);
    p.life = 2.0 + 4.0 * frac(r.x * 7.31 + r.w);
    p.age = -delay * p.life;
    p.colour = lerp(float3(0.25, 0.55, 1.0), float3(0.9, 0.95, 1.0), r.y);
    p.energy = 0.0;
    return p;
}

// One step of `dt` seconds: round the y axis and slowly out and up, faster and higher with the
// energy; reborn at the end of life.
particle_t step(uint i, particle_t p, float dt, float energy, float time)
{
    p.energy = lerp(p.energy, energy, saturate(dt * 4.0));
    if (p.age < 0.0)
    {
        p.age += dt;
        return p;
    }
    float2 radial = p.position.xz;
    float radius = max(length(radial), 0.25);
    float3 around = float3(-radial.y, 0.0, radial.x) / radius;
    float3 outward = float3(radial.x, 0.0, radial.y) / radius;
    float3 wanted = around * (1.5 + 6.0 * p.energy) / sqrt(radius) + outward * 0.25 +
                    float3(0.0, 0.9 + 2.0 * p.energy, 0.0);
    p.velocity = lerp(p.velocity, wanted, saturate(dt * 1.5));
    p.position += p.velocity * dt;
    p.age += dt;
    if (p.age > p.life)
        p = born(i, random_at(i * 13 + uint(time * 61.0)), 0.0);
    return p;
}

// How loud the particle's band of the 128 is; without a spectrum (no music) an empty slot reads
// zeros.
float band_energy(uint i)
{
    return saturate(g_spectrum.Load(int3(i % 128, 0, 0)).y * 4.0);
}

// The bin by the distance from the focus along the view; behind the camera: none.
uint bin_of(float3 position)
{
    float depth = mul(float4(position, 1.0), g_view).z;
    if (depth <= 0.0)
        return NOT_LISTED;
    uint bin = uint(abs(depth - g_cam_focus) / FOCUS_BAND);
    return min(bin, uint(max(g_num_bins, 1) - 1));
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    start_list_counts(i);
    if (i >= uint(g_particle_count))
        return;
    float4 r = random_at(i);
    store_state(i, born(i, r, r.z));
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsPreSim(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    if (i >= uint(g_particle_count))
        return;
    store_state(i, step(i, particle_buffer[i], g_time.y, 0.0, g_time.x));
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    bool alive = i < uint(g_particle_count);
    uint bin = NOT_LISTED;
    if (alive)
    {
        particle_t p = step(i, particle_buffer[i], min(g_time.y, 0.1), band_energy(i), g_time.z);
        store_state(i, p);
        bin = bin_of(p.position);
    }
    uint slot = claim_list_slot(bin, group_index);
    if (bin != NOT_LISTED)
        list_particle(bin, slot, i);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, PARTICLE_LISTS);
}

