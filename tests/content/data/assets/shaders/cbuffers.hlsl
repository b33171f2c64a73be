// Constant buffers holding every variable class the player maps, and the ones it skips.
struct light_t
{
    float3 dir;
    float power;
};

// Declared first but bound at the higher slot: the player sorts buffers by slot.
cbuffer cbLate : register(b3)
{
    float4 g_late;
};

cbuffer cbAll : register(b1)
{
    bool g_enabled;
    int g_mode;
    uint g_frame;
    float g_time;
    int2 g_tiles;
    int3 g_cells;
    int4 g_rect;
    uint2 g_size;
    float2 g_offset;
    float3 g_axis;
    float4 g_params;
    float4 g_baseColor;
    float4 g_collision;
    float3 color;
    float3x3 g_rotation;
    float4x4 g_transform;
    row_major float4x4 g_row_major;
    float3x4 g_affine;
    bool2 g_flags;
    float4 g_weights[4];
    float g_scalars[3];
    light_t g_light;
    float _pad0;
    float _padding;
    float pad0;
    float _Pad;
    float4 g_unused;
};

// Only padding is read here: the buffer carries nothing the player can drive.
cbuffer cbIdle : register(b2)
{
    float4 g_idle;
    float4 _pad1;
};

float4 PsAll(float4 pos : SV_Position) : SV_Target
{
    float4 c = g_params + g_late;
    c.x += g_enabled ? 1.0 : 0.0;
    c.y += float(g_mode) + float(g_frame) + g_time;
    c.z += float(g_tiles.x + g_cells.y + g_rect.z) + float(g_size.x);
    c.xy += g_offset;
    c.xyz += g_axis + color;
    c += g_baseColor + g_collision;
    c.xyz += mul(g_axis, g_rotation);
    c += mul(c, g_transform) + mul(c, g_row_major);
    c.xyz += mul(g_affine, c);
    c.w += g_flags.x ? 1.0 : 0.0;
    c += g_weights[int(pos.x) & 3];
    c.x += g_scalars[int(pos.y) % 3];
    c.xyz += g_light.dir * g_light.power;
    c.x += _pad0 + _padding + pad0 + _Pad + _pad1.x;
    return c;
}
