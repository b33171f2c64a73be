// Probe of shader.toml.
struct surface_out_t
{
    float4 colour : SV_Target;
    float depth : SV_Depth;
};

surface_out_t PsSurface(float4 position : SV_Position)
{
    surface_out_t output;
    output.colour = float4(0.0, 0.0, 0.5, 1.0);
    output.depth = position.y < 3.0 ? 0.75 : 0.25;
    return output;
}
