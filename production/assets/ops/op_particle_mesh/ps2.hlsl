// The particle mesh's compute programs (see ps2.toml). Particle i belongs to position
// i / "Tail Count" and is the (i % "Tail Count")-th of its tail: it sits where the head of the
// tail was a little earlier, so a tail traces its head's path.
#include "particle.hlsli"
#include "../../shaders/particle_lists.hlsli"

// A number in [0, 1] from n alone.
float hash(uint n)
{
    n = (n << 13) ^ n;
    n = n * (n * n * 15731u + 789221u) + 1376312589u;
    return float(n & 0x7fffffff) / 2147483647.0;
}

// Where the particle of position record `v` is at time `t`: on a circle round the position,
// across its normal, lifted along the normal and lowered again.
float3 orbit(mesh_position_t record, uint v, float t)
{
    float3 n = dot(record.normal, record.normal) > 1e-12 ? normalize(record.normal) : float3(0.0, 1.0, 0.0);
    float3 helper = abs(n.y) < 0.9 ? float3(0.0, 1.0, 0.0) : float3(1.0, 0.0, 0.0);
    float3 u = normalize(cross(helper, n));
    float3 w = cross(n, u);
    float phase = hash(v) * 6.2831853;
    float angle = t * g_rot_speed + phase;
    float lift = 0.5 + 0.5 * sin(t * g_move_speed * 0.5 + phase * 3.0);
    float radius = 0.15 * g_dist_scale * (0.6 + 0.4 * hash(v + 7919u));
    return record.position + n * (lift * 0.1 * g_dist_scale) + (u * cos(angle) + w * sin(angle)) * radius;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint list = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        uint tails = uint(max(g_tail_count, 1));
        uint v = i / tails;
        uint k = i - v * tails;
        float along = float(k) / float(tails);
        float t = g_time.z * g_time_scale * 0.25 - float(k) * g_tail_length * 0.01;
        particle_buffer[i].position = orbit(mesh_positions[v], v, t);
        particle_buffer[i].glow = (1.0 - along) * (1.0 - along);
        particle_buffer[i].colour = lerp(float3(1.0, 0.72, 0.35), float3(0.35, 0.6, 1.0), along);
        particle_buffer[i].size = lerp(4.5, 2.0, along);
        list = 0;
    }
    claim_list_slot(list, group_index);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, 1);
}
