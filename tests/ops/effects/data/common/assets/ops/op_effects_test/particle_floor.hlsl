// The floor of the particle benchmark (particle_floor.toml): one thread per particle writes a
// position made from its index and the time, nothing read, nothing counted.
#include "../op_static_particle_system/particle.hlsli"

[numthreads(64, 1, 1)]
void CsWrite(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    if (i >= uint(g_particle_count))
        return;
    particle_buffer[i].position = float3(float(i), g_time.z, 0.0);
}
