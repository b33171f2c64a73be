// The particle mesh's mesh and its composition over the background (see ps2.toml).
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float4x4 g_view_proj;
    float4 g_time;
    float3 g_cam_pos;
};

Texture2D g_background : register(t0);
Texture2D g_mesh_image : register(t1);  // the mesh; alpha 1 where it was drawn
Texture2D g_distance : register(t2);    // (x, y of the nearest mesh pixel, its distance, 1)

struct mesh_vertex_t
{
    float4 position : SV_Position;
    float3 world : TEXCOORD0;
    float3 normal : TEXCOORD1;
};

mesh_vertex_t VsMesh(float3 position : POSITION, float3 normal : NORMAL)
{
    mesh_vertex_t output;
    output.world = position;
    output.position = mul(float4(position, 1.0), g_view_proj);
    output.normal = normal;
    return output;
}

float4 PsMesh(mesh_vertex_t input) : SV_Target
{
    float3 n = normalize(input.normal);
    float3 to_eye = normalize(g_cam_pos - input.world);
    float rim = pow(1.0 - saturate(abs(dot(n, to_eye))), 2.0);
    float light = saturate(dot(n, normalize(float3(-0.4, 0.8, -0.45))));
    float3 colour = float3(0.06, 0.07, 0.11) + light * float3(0.32, 0.3, 0.28) + rim * float3(0.3, 0.55, 1.0);
    return float4(colour, 1.0);
}

// Beyond the reach of the flood's steps the distance field holds nothing: far away.
static const float far_distance = 64.0;

float4 PsCompose(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    float4 background = load_bilinear(g_background, input.uv);
    float4 mesh = g_mesh_image.Load(int3(p, 0));
    float4 field = g_distance.Load(int3(p, 0));
    float distance = field.w > 0.0 ? field.z : far_distance;
    float outside = 1.0 - saturate(mesh.a);
    float halo = exp(-distance / 5.0) * outside;
    float shade = lerp(0.35, 1.0, saturate(distance / 40.0));
    float3 colour = background.rgb * shade + halo * float3(0.3, 0.55, 1.0) * 0.9;
    return float4(lerp(colour, mesh.rgb, saturate(mesh.a)), 1.0);
}
