// Copies the system variables into a buffer so that a test can read what reached the shader.

cbuffer cbSystem : register(b0)
{
    float4 g_time;
    float4 g_rt0;
    float4 g_srv2;
    float4 g_srv2_rcp;
    float4 g_cam_index;
    float3 g_cam_pos;
    float g_cam_fov;
    float3 g_cam_dir;
    float g_cam_near;
    float3 g_cam_up;
    float g_cam_far;
    float4x4 g_view;
    float4x4 g_proj_inv;
    float4x4 g_view_proj;
};

Texture2D<float4> g_input : register(t2);
RWStructuredBuffer<float4> g_out : register(u0);

[numthreads(1, 1, 1)]
void CsSystem(uint3 id : SV_DispatchThreadID)
{
    g_out[0] = g_time;
    g_out[1] = g_rt0;
    g_out[2] = g_srv2;
    g_out[3] = g_srv2_rcp;
    g_out[4] = g_cam_index;
    g_out[5] = float4(g_cam_pos, g_cam_fov);
    g_out[6] = float4(g_cam_dir, g_cam_near);
    g_out[7] = float4(g_cam_up, g_cam_far);
    for (int r = 0; r < 4; ++r)
    {
        g_out[8 + r] = g_view[r];
        g_out[12 + r] = g_proj_inv[r];
        g_out[16 + r] = g_view_proj[r];
    }
    g_out[20] = g_input.Load(int3(0, 0, 0));
}
