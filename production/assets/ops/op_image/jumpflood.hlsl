// Jump flooding (jumpflood.toml). Distances are compared as exact integer squares, and the
// neighbours are visited row by row from the top left, the first of equally near seeds winning,
// so that the result is the same on every device.
#include "../../shaders/fullscreen.hlsli"

cbuffer cbMain : register(b0)
{
    float g_threshold;
    bool g_invert_image;
    int g_iteration;
    int g_maxIteration;
};

Texture2D g_source : register(t0);

float4 PsJumpFloodInit(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    float4 c = g_source.Load(int3(p, 0));
    float coverage = max(max(c.r, c.g), c.b) * c.a;
    bool seed = g_invert_image ? coverage <= g_threshold : coverage > g_threshold;
    return seed ? float4(p.x, p.y, 0.0, 1.0) : float4(0.0, 0.0, 0.0, 0.0);
}

float4 PsJumpFloodRun(quad_out_t input) : SV_Target
{
    int2 p = int2(input.pos.xy);
    uint width, height;
    g_source.GetDimensions(width, height);
    // Clamped as a float: the HLSL compiler we build with miscompiles some integer clamps.
    int step = 1 << int(clamp(float(g_maxIteration - 1 - g_iteration), 0.0, 15.0));
    float4 best = float4(0.0, 0.0, 0.0, 0.0);
    int best_square = 0;
    [unroll] for (int dy = -1; dy <= 1; ++dy)
    {
        [unroll] for (int dx = -1; dx <= 1; ++dx)
        {
            int2 q = p + int2(dx, dy) * step;
            if (q.x < 0 || q.y < 0 || q.x >= int(width) || q.y >= int(height))
                continue;
            float4 candidate = g_source.Load(int3(q, 0));
            if (candidate.w <= 0.0)
                continue;
            int2 offset = p - int2(candidate.xy);
            int square = offset.x * offset.x + offset.y * offset.y;
            if (best.w <= 0.0 || square < best_square)
            {
                best = float4(candidate.xy, sqrt(float(square)), 1.0);
                best_square = square;
            }
        }
    }
    return best;
}
