#pragma once

// The graphics layer's 2D texture as an incomplete type, for the headers of code that only hands
// textures on (slots, the sound system's FFT textures, seams), so that they build without
// Direct3D and below the graphics layer.

struct ID3D11Texture2D;
struct D3D11_TEXTURE2D_DESC;
template <typename texture_interface_t, typename description_t>
class texture_impl_t;
using texture2d_t = texture_impl_t<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>;
