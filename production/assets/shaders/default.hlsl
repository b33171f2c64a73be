// The vertex stage of every program whose metadata names only a pixel stage, or asks for a
// full-screen program ("fullscreen" property): one triangle over the whole viewport. Pixel
// stages written for it take quad_out_t (SV_Position, TEXCOORD0 with (0, 0) top-left).
#include "fullscreen.hlsli"

quad_out_t VsQuad(uint id : SV_VertexID)
{
    return make_fullscreen_vertex(id);
}
