// The credits' compute programs (see shader.toml).
#include "particle.hlsli"
#define PARTICLE_BIN_LISTS
#include "../../shaders/particle_lists.hlsli"

#define LINE_SECONDS 4.0
#define FLIGHT_SECONDS 1.6
#define STAGGER_SECONDS 0.4
#define LINES 3
// The clock the lines take turns by, and the turn a count of whole turns shows. By default the
// engine's clock, the lines round and round; a program that includes this file may say otherwise.
#ifndef CREDITS_CLOCK
#define CREDITS_CLOCK g_time.z
#endif
#ifndef CREDITS_TURN
#define CREDITS_TURN(turns) (turns)
#endif
#define LINE_WIDTH 0.6   // of the picture's half width, per unit of a line's x
#define LINE_HEIGHT 0.1  // of the picture's half height, per unit of a line's y

// A number in [0, 1) made from an integer.
float hash01(uint n)
{
    n = (n ^ 61u) ^ (n >> 16);
    n *= 9u;
    n ^= n >> 4;
    n *= 0x27d4eb2du;
    n ^= n >> 15;
    return float(n & 0xffffff) / 16777216.0;
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsInit(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    start_list_counts(i);
    if (i >= uint(g_particle_count))
        return;
    float2 start = (float2(hash01(i * 2), hash01(i * 2 + 1)) - 0.5) * 2.0;
    particle_buffer[i].position = float3(start, 0.0);
    particle_buffer[i].brightness = 0.0;
    particle_buffer[i].start = start;
    particle_buffer[i].lift = 1.0;
    particle_buffer[i].line_index = 0;
}

// A place in a line on the picture (x and y from -1 to 1 across it), with its brightness.
float3 on_picture(float3 place)
{
    return float3(place.x * LINE_WIDTH, place.y * LINE_HEIGHT, place.z);
}

// Where particle i is on the picture `seconds` into the turn `turn` (of line turn mod 3).
void fly(uint i, uint turn, float seconds, out float3 position, out float brightness, out float lift)
{
    uint line_index = turn % LINES;
    float3 to = on_picture(credit_points[3 * i + line_index]);
    float3 from = turn == 0 ? float3(particle_buffer[i].start, 0.0)
                            : on_picture(credit_points[3 * i + (line_index + LINES - 1) % LINES]);
    float delay = hash01(i) * STAGGER_SECONDS;
    float f = saturate((seconds - delay) / (FLIGHT_SECONDS - STAGGER_SECONDS));
    float ease = smoothstep(0.0, 1.0, f);
    lift = f < 1.0 ? sin(f * 3.14159265) : 0.0;
    float angle = hash01(i + 7777) * 6.2831853;
    position = float3(lerp(from.xy, to.xy, ease) + float2(cos(angle) * 0.25, sin(angle) * 0.5) * lift, 0.0);
    brightness = lerp(from.z, to.z, ease);
}

[numthreads(PARTICLE_GROUP_SIZE, 1, 1)]
void CsSim(uint3 id : SV_DispatchThreadID, uint group_index : SV_GroupIndex)
{
    uint i = id.x;
    uint bin = NOT_LISTED;
    if (i < uint(g_particle_count))
    {
        float clock = max(CREDITS_CLOCK, 0.0);
        uint turn = CREDITS_TURN(uint(clock / LINE_SECONDS));
        float3 position;
        float brightness, lift;
        fly(i, turn, clock - float(turn) * LINE_SECONDS, position, brightness, lift);
        particle_buffer[i].position = position;
        particle_buffer[i].brightness = brightness;
        particle_buffer[i].lift = lift;
        particle_buffer[i].line_index = turn % LINES;
        uint coarsest = uint(max(g_num_bins, 1) - 1);
        bin = min(uint(ceil(lift * float(coarsest))), coarsest);
    }
    uint slot = claim_list_slot(bin, group_index);
    list_particle(bin, slot, i);
}

[numthreads(1, 1, 1)]
void CsCopyCounters()
{
    write_draw_args(counters, draw_args, PARTICLE_LISTS);
}
