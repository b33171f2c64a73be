// The particle mesh probe's draws: particle k on pixel k of the frame (red 1, green its index);
// the mesh in red where the camera sees it (1, plus the blue of "Tint"); the composition writes
// the mesh image's red, the distance field's x and z, and the background's width.
#include "mesh_probe.hlsli"
#include "particle_probe.hlsli"
#include "../../shaders/fullscreen.hlsli"

probe_vertex_t VsParticle(float3 corner : POSITION, uint instance : SV_InstanceID)
{
    return probe_pixel(corner.xy, instance, particle_buffer[instance].index, g_target_size.xy);
}

float4 PsParticle(probe_vertex_t input) : SV_Target
{
    return input.colour;
}

float4 VsMesh(float3 position : POSITION, float3 normal : NORMAL) : SV_Position
{
    return mul(float4(position, 1.0), g_view_proj);
}

float4 PsMesh() : SV_Target
{
    return float4(1.0 + g_tint.Load(int3(0, 0, 0)).b, 0.0, 0.0, 1.0);
}

Texture2D g_background : register(t0);
Texture2D g_mesh_image : register(t1);
Texture2D g_distance : register(t2);

float4 PsCompose(quad_out_t input) : SV_Target
{
    int3 p = int3(int2(input.pos.xy), 0);
    uint width, height;
    g_background.GetDimensions(width, height);
    float4 field = g_distance.Load(p);
    return float4(g_mesh_image.Load(p).r, field.x, field.z, float(width));
}
