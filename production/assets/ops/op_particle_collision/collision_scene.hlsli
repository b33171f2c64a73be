// What the surface (shader.hlsl) and the sparks (ps.hlsl) share: a ball standing on a square
// slab at the origin. Left-handed, y up.

#ifndef COLLISION_SCENE_HLSLI
#define COLLISION_SCENE_HLSLI

static const float3 ball_centre = float3(0.0, 1.0, 0.0);
static const float ball_radius = 1.0;
static const float slab_half_size = 4.0;  // the slab's top is the plane y = 0

bool on_slab(float3 p)
{
    return abs(p.x) <= slab_half_size && abs(p.z) <= slab_half_size;
}

#endif
