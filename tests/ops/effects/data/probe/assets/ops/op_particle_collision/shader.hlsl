// Probe of shader.toml.
Texture2D g_unused : register(t0);
Texture2D g_tint : register(t1);

struct surface_out_t
{
    float4 colour : SV_Target;
    float depth : SV_Depth;
};

surface_out_t PsSurface(float4 position : SV_Position)
{
    surface_out_t output;
    float3 tint = g_tint.Load(int3(0, 0, 0)).rgb + g_unused.Load(int3(0, 0, 0)).rgb * 100.0;
    output.colour = float4(tint + float3(0.0, 0.0, 0.5), 1.0);
    output.depth = position.y < 3.0 ? 0.75 : 0.25;
    return output;
}
