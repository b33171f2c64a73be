// The static particle system's compute programs (see shader.toml).
#include "particle.hlsli"
#include "../../shaders/particle_lists.hlsli"

#define RANDOM_MASK 0xfffff
#define ARMS 3.0

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    start_list_counts(i);
    if (i >= uint(g_particle_count))
        return;
    // x, y of two elements half the buffer apart: four uniform numbers (z, w are gaussian).
    float2 a = random_buffer[i & RANDOM_MASK].xy;
    float2 b = random_buffer[(i + 0x80000) & RANDOM_MASK].xy;
    float radius = 0.4 + 4.6 * a.x * a.x;
    float arm = floor(b.x * ARMS) / ARMS * 6.2831853;
    particle_buffer[i].radius = radius;
    particle_buffer[i].height = (a.y - 0.5) * 0.5 * (1.0 - radius / 5.0);
    particle_buffer[i].angle = arm + radius * 0.9 + (b.y - 0.5) * 0.6;
    particle_buffer[i].speed = 0.6 / sqrt(radius);
    particle_buffer[i].size = 2.0 + 3.0 * b.y;
    particle_buffer[i].colour = lerp(float3(1.0, 0.75, 0.45), float3(0.5, 0.7, 1.0), saturate(radius / 4.0));
    particle_buffer[i].twinkle = a.y * 6.2831853;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint list = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        particle_t p = particle_buffer[i];
        float angle = p.angle + p.speed * g_time.z;
        float3 position = float3(cos(angle) * p.radius, p.height, sin(angle) * p.radius);
        particle_buffer[i].position = position;
        // The farther, the smaller the key: the sort puts the farthest first.
        float depth = max(mul(float4(position, 1.0), g_view).z, 0.0);
        sort_buffer[i] = uint2(0xffffffff - asuint(depth), i);
        list = 0;
    }
    claim_list_slot(list, group_index);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, 1);
}
