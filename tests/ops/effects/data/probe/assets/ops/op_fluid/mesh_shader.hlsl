// Probes of the fluid's mesh programs (mesh_shader.toml). "mesh" reads positions only and
// writes (mesh id + 1, the light the shadow map lets through, the alpha of MatCap0, the mesh
// speed); "shadow" also reads the normals and puts a vertex without one out of sight, so a
// shadow pass drawn with a layout that lacks them leaves the shadow map empty.
cbuffer cbMain : register(b0)
{
    float4x4 g_view_proj;
    float4x4 g_objWorld;
    float4x4 g_shadow_mtx;
    float4x4 g_light_view_proj;
    float g_mesh_speed;
    int g_mesh_id;
};

Texture2D<float> g_shadow_map : register(t0);
Texture2D<float4> g_matcap0 : register(t1);
Texture2D<float4> g_matcap1 : register(t2);
SamplerComparisonState g_shadow_sampler : register(s0);
SamplerState g_linear_clamp : register(s1);

struct mesh_vertex_t
{
    float4 position : SV_Position;
    float3 world : TEXCOORD0;
};

mesh_vertex_t VsMesh(float3 position : POSITION)
{
    mesh_vertex_t output;
    output.world = mul(float4(position, 1.0), g_objWorld).xyz;
    output.position = mul(float4(output.world, 1.0), g_view_proj);
    return output;
}

float4 VsShadow(float3 position : POSITION, float3 normal : NORMAL) : SV_Position
{
    if (dot(normal, normal) < 0.5)
        return float4(0.0, 0.0, -2.0, 1.0);
    return mul(float4(position, 1.0), g_light_view_proj);
}

float4 PsMesh(mesh_vertex_t input) : SV_Target
{
    float4 shadow = mul(float4(input.world, 1.0), g_shadow_mtx);
    float lit = g_shadow_map.SampleCmpLevelZero(g_shadow_sampler, shadow.xy / shadow.w, shadow.z / shadow.w);
    return float4(float(g_mesh_id + 1), lit, g_matcap0.SampleLevel(g_linear_clamp, float2(0.5, 0.5), 0.0).a,
                  g_mesh_speed);
}
