// The sparks of ps.toml. Left-handed, y up, metres and seconds.
#include "collision_scene.hlsli"

struct particle_t
{
    float3 position;
    float age;        // seconds since it was spawned; negative: not spawned yet
    float3 velocity;
    float life;       // seconds it shines
    float3 colour;
    uint cursor;      // first record only: where the next batch starts in the ring
};

RWStructuredBuffer<particle_t> particle_buffer : register(u1);
RWByteAddressBuffer draw_args : register(u6);
struct random_record_t
{
    float4 values;  // uniform in [0, 1], gaussians of deviation 1, 2 and 3
    int next;       // its successor in a random cycle through all records
};
RWStructuredBuffer<random_record_t> random_buffer : register(u7);

cbuffer cbMain : register(b0)
{
    float4x4 g_view;
    float4x4 g_proj;
    float4 g_time;             // local, delta, engine, system seconds
    int g_particles_to_emit;
    int g_particle_count;
};

#define SPARK_SIZE 0.04
#define RESTITUTION 0.45
#define FRICTION 0.85
static const float3 spout = float3(0.0, 3.4, 0.0);

uint particles_to_emit()
{
    return (uint)clamp(g_particles_to_emit, 0, g_particle_count);
}

[numthreads(64, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    // One group: each thread clears every 64th particle.
    for (uint i = id.x; i < (uint)g_particle_count; i += 64)
    {
        particle_buffer[i].age = -1.0;
        particle_buffer[i].life = 0.0;
        particle_buffer[i].cursor = 0;
    }
}

[numthreads(1, 1, 1)]
void CsFrameStart(uint3 id : SV_DispatchThreadID)
{
    draw_args.Store3(0, uint3((particles_to_emit() + 63) / 64, 1, 1));
    draw_args.Store3(12, uint3(((uint)g_particle_count + 63) / 64, 1, 1));
}

float4 random_at(uint index, out uint next)
{
    random_record_t record = random_buffer[index % 32768];
    next = (uint)record.next;
    return record.values;
}

[numthreads(64, 1, 1)]
void CsEmit(uint3 id : SV_DispatchThreadID)
{
    uint emit = particles_to_emit();
    if (id.x >= emit)
        return;
    uint cursor = particle_buffer[0].cursor;
    uint index = (cursor + id.x) % (uint)g_particle_count;
    uint next;
    float4 a = random_at(cursor + id.x + (uint)(g_time.z * 977.0), next);
    uint unused;
    float4 b = random_at(next, unused);
    // A narrow cone downwards and outwards, a little spread in where it starts.
    particle_buffer[index].position = spout + float3(b.y, 0.0, b.z) * 0.03;
    particle_buffer[index].velocity = float3(a.y * 0.45, -0.4 - a.x * 0.6, a.z * 0.22);
    particle_buffer[index].age = 0.0;
    particle_buffer[index].life = 3.0 + 2.5 * b.x;
    float warm = a.x;
    particle_buffer[index].colour = lerp(float3(1.0, 0.45, 0.12), float3(1.0, 0.85, 0.5), warm) * 0.9;
}

// Keeps a point outside the ball and above the slab, its velocity reflected where it hit one.
void collide(inout float3 position, inout float3 velocity)
{
    float3 away = position - ball_centre;
    float distance = length(away);
    if (distance < ball_radius)
    {
        float3 n = distance > 1e-6 ? away / distance : float3(0.0, 1.0, 0.0);
        position = ball_centre + n * ball_radius;
        float into = dot(velocity, n);
        if (into < 0.0)
            velocity = (velocity - into * n) * FRICTION - RESTITUTION * into * n;
    }
    if (position.y < 0.0 && on_slab(position))
    {
        position.y = 0.0;
        if (velocity.y < 0.0)
            velocity = float3(velocity.x * FRICTION, -velocity.y * RESTITUTION, velocity.z * FRICTION);
    }
}

[numthreads(64, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= (uint)g_particle_count)
        return;
    particle_t p = particle_buffer[id.x];
    if (p.age < 0.0 || p.age >= p.life)
        return;
    // Long frames are taken in short steps, so that nothing passes through the ball.
    float dt = min(g_time.y, 0.1);
    uint steps = (uint)ceil(dt / 0.01);
    float h = steps > 0 ? dt / steps : 0.0;
    for (uint s = 0; s < steps; ++s)
    {
        p.velocity.y -= 9.81 * h;
        p.position += p.velocity * h;
        collide(p.position, p.velocity);
    }
    particle_buffer[id.x].position = p.position;
    particle_buffer[id.x].velocity = p.velocity;
    particle_buffer[id.x].age = p.age + dt;
}

[numthreads(1, 1, 1)]
void CsFrameEnd(uint3 id : SV_DispatchThreadID)
{
    particle_buffer[0].cursor = (particle_buffer[0].cursor + particles_to_emit()) % (uint)g_particle_count;
    draw_args.Store4(24, uint4(4, (uint)g_particle_count, 0, 0));
}

struct spark_vertex_t
{
    float4 position : SV_Position;
    float2 corner : TEXCOORD0;
    float3 colour : COLOR0;
};

spark_vertex_t VsRender(uint vertex : SV_VertexID, uint instance : SV_InstanceID)
{
    particle_t p = particle_buffer[instance];
    spark_vertex_t output;
    float2 corner = float2(vertex & 1 ? 1.0 : -1.0, vertex & 2 ? 1.0 : -1.0);
    output.corner = corner;
    float fade = saturate(1.0 - p.age / max(p.life, 1e-3));
    output.colour = p.colour * fade * fade;
    float4 centre = mul(float4(p.position, 1.0), g_view);
    centre.xy += corner * SPARK_SIZE;
    output.position = mul(centre, g_proj);
    // Particles not alive are put behind the near plane.
    if (p.age < 0.0 || p.age >= p.life)
        output.position = float4(0.0, 0.0, -1.0, 1.0);
    return output;
}

float4 PsRender(spark_vertex_t input) : SV_Target
{
    float falloff = saturate(1.0 - dot(input.corner, input.corner));
    falloff *= falloff;
    return float4(input.colour * falloff, falloff);
}
