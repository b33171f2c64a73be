// Shared by several fixture shaders: the include must show up in their source files.
#include "constants.hlsli"

float4 fade(float4 c, float amount)
{
    return c * saturate(amount) * FIXTURE_SCALE;
}
