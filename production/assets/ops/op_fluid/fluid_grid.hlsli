// The fluid's grid: its size, cell indexes (wrapping round at the edges) and filtered reads of a
// field. The constants of every fluid pass.

#ifndef FLUID_GRID_HLSLI
#define FLUID_GRID_HLSLI

cbuffer cbMain : register(b0)
{
    float4 g_time;       // local, delta, engine, system seconds
    float4 g_grid_size;  // cells across and down
    float2 g_drift;
    float g_swirl;
    float g_velocity_damping;
    float g_dye_inflow;
};

float2 grid_size()
{
    return max(g_grid_size.xy, float2(1.0, 1.0));
}

// The frame's step, held within a tenth of a second so that a stalled frame does not fling the
// fluid about.
float step_seconds()
{
    return clamp(g_time.y, 0.0, 0.1);
}

bool in_grid(uint2 cell)
{
    return all(float2(cell) < g_grid_size.xy);
}

uint cell_index(uint2 cell)
{
    return cell.y * uint(grid_size().x) + cell.x;
}

uint wrapped_index(int2 cell)
{
    int2 size = int2(grid_size());
    int2 c = ((cell % size) + size) % size;
    return uint(c.y * size.x + c.x);
}

// The shortest offset between two points of the wrapped grid.
float2 wrapped_offset(float2 d, float2 size)
{
    return d - size * round(d / size);
}

// A field at a point between cells (cell centres at whole numbers), filtered between the four
// nearest cells.
float4 sample_field(StructuredBuffer<float4> field, float2 p)
{
    float2 base = floor(p);
    float2 f = p - base;
    int2 c = int2(base);
    float4 a = field[wrapped_index(c)];
    float4 b = field[wrapped_index(c + int2(1, 0))];
    float4 d = field[wrapped_index(c + int2(0, 1))];
    float4 e = field[wrapped_index(c + int2(1, 1))];
    return lerp(lerp(a, b, f.x), lerp(d, e, f.x), f.y);
}

#endif
