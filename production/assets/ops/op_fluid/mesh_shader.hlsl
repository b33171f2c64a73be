// The fluid's meshes and their shadow map (see mesh_shader.toml).

cbuffer cbMain : register(b0)
{
    float4 g_time;
    float4x4 g_view;
    float4x4 g_view_proj;
    float3 g_cam_pos;
    float g_mesh_speed;
    float4x4 g_objWorld;
    float4x4 g_shadow_mtx;
    float4x4 g_light_view_proj;
    int g_mesh_id;
};

Texture2D<float> g_shadow_map : register(t0);
Texture2D<float4> g_matcap0 : register(t1);
Texture2D<float4> g_matcap1 : register(t2);
SamplerComparisonState g_shadow_sampler : register(s0);
SamplerState g_linear_clamp : register(s1);

// The light the shadow map is drawn from travels along this direction.
static const float3 light_direction = normalize(float3(-0.5, -0.2, 0.6));

// Where a point of the scene is at this time: the object's place, then the turntable.
float3 world_position(float3 position)
{
    float3 p = mul(float4(position, 1.0), g_objWorld).xyz;
    float angle = g_time.z * g_mesh_speed * 0.0001;
    float s = sin(angle);
    float c = cos(angle);
    return float3(c * p.x + s * p.z, p.y, -s * p.x + c * p.z);
}

float3 world_normal(float3 normal)
{
    float3 n = mul(float4(normal, 0.0), g_objWorld).xyz;
    float angle = g_time.z * g_mesh_speed * 0.0001;
    float s = sin(angle);
    float c = cos(angle);
    return normalize(float3(c * n.x + s * n.z, n.y, -s * n.x + c * n.z));
}

struct mesh_vertex_t
{
    float4 position : SV_Position;
    float3 world : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float2 uv : TEXCOORD2;
};

mesh_vertex_t VsMesh(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0)
{
    mesh_vertex_t output;
    output.world = world_position(position);
    output.position = mul(float4(output.world, 1.0), g_view_proj);
    output.normal = world_normal(normal);
    output.uv = uv;
    return output;
}

float4 VsShadow(float3 position : POSITION) : SV_Position
{
    return mul(float4(world_position(position), 1.0), g_light_view_proj);
}

// 1 where the light reaches the point, 0 in shadow, filtered over four texels.
float light_reaching(float3 world)
{
    float4 shadow = mul(float4(world, 1.0), g_shadow_mtx);
    float3 coord = shadow.xyz / shadow.w;
    return g_shadow_map.SampleCmpLevelZero(g_shadow_sampler, coord.xy, coord.z);
}

// The colour of a mesh by its id, in turn: red, blue, yellow, green.
float3 mesh_colour(int id)
{
    uint k = uint(id) & 3u;
    if (k == 0u)
        return float3(0.85, 0.35, 0.25);
    if (k == 1u)
        return float3(0.25, 0.55, 0.85);
    if (k == 2u)
        return float3(0.9, 0.75, 0.3);
    return float3(0.45, 0.8, 0.45);
}

float4 PsMesh(mesh_vertex_t input) : SV_Target
{
    float3 n = normalize(input.normal);
    float lit = light_reaching(input.world);
    float diffuse = saturate(dot(n, -light_direction)) * lit;

    // A MatCap is an opaque image; a texture not bound reads as zero, alpha included.
    float3 view_normal = normalize(mul(float4(n, 0.0), g_view).xyz);
    float2 matcap_uv = float2(view_normal.x, -view_normal.y) * 0.49 + 0.5;
    float4 matcap = (g_mesh_id & 1) != 0 ? g_matcap1.SampleLevel(g_linear_clamp, matcap_uv, 0.0)
                                         : g_matcap0.SampleLevel(g_linear_clamp, matcap_uv, 0.0);
    float3 colour;
    if (matcap.a > 0.0)
    {
        colour = matcap.rgb * (0.35 + 0.65 * lit);
    }
    else
    {
        float3 albedo = mesh_colour(g_mesh_id);
        float3 view_dir = normalize(g_cam_pos - input.world);
        float rim = pow(1.0 - saturate(dot(n, view_dir)), 3.0);
        colour = albedo * (0.18 + 0.9 * diffuse) + rim * 0.25;
    }
    return float4(colour, 1.0);
}
