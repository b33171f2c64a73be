// The particle mesh probe: the simulation records what it was given and counts every particle;
// the draw (mesh_probe_draw.hlsl) puts particle k on pixel k of the frame.

#include "mesh_probe.hlsli"
#include "../../shaders/particle_lists.hlsli"

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint list = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        uint tails = uint(max(g_tail_count, 1));
        mesh_position_t record = mesh_positions[i / tails];
        particle_buffer[i].index = i;
        particle_buffer[i].sims += 1;
        particle_buffer[i].count = g_particle_count;
        particle_buffer[i].tails = g_tail_count;
        particle_buffer[i].tail_length = g_tail_length;
        particle_buffer[i].rot_speed = g_rot_speed;
        particle_buffer[i].tint = g_tint.Load(int3(0, 0, 0)).b;
        particle_buffer[i].position = record.position;
        particle_buffer[i].normal_y = record.normal.y;
        list = 0;
    }
    claim_list_slot(list, group_index);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, 1);
}
