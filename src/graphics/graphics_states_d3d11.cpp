/*
 * Builds the predefined rasterizer, blend, depth-stencil and sampler states, and serves
 * get-or-create lookups for any other description. create_default_states resets each state list to
 * its predefined size and fills the indexes from 1 up with descriptions made here. The get_*_state
 * methods search a list by bytes and create a state on a miss. Both paths go through state_maker,
 * which routes to the create_state overload for the type. The free functions at the end reach the
 * predefined states through g_graphics and hand out raw Direct3D pointers.
 */
#include "graphics/graphics_common.h"
#include "graphics/graphics_impl.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>

namespace graphics_detail {
namespace {

// Predefined descriptions, built in zero-filled memory: states compare byte for byte.

D3D11_RASTERIZER_DESC rasterizer_desc(D3D11_FILL_MODE fill, D3D11_CULL_MODE cull) {
    D3D11_RASTERIZER_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.FillMode = fill;
    desc.CullMode = cull;
    // Clockwise triangles count as front-facing, so CULL_BACK drops counter-clockwise ones.
    desc.FrontCounterClockwise = FALSE;
    desc.DepthClipEnable = TRUE;
    return desc;
}

// Blending is off with ONE and ZERO factors, so output replaces what the target held, with all
// channels written.
D3D11_BLEND_DESC opaque_blend_desc() {
    D3D11_BLEND_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    // All eight targets are filled, so descriptions match byte for byte whatever number of targets
    // is bound.
    for (auto& target : desc.RenderTarget) {
        target.BlendEnable = FALSE;
        target.SrcBlend = D3D11_BLEND_ONE;
        target.DestBlend = D3D11_BLEND_ZERO;
        target.BlendOp = D3D11_BLEND_OP_ADD;
        target.SrcBlendAlpha = D3D11_BLEND_ONE;
        target.DestBlendAlpha = D3D11_BLEND_ZERO;
        target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
        target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    }
    return desc;
}

void enable_blend(D3D11_RENDER_TARGET_BLEND_DESC& target, D3D11_BLEND source, D3D11_BLEND destination,
                  D3D11_BLEND source_alpha, D3D11_BLEND destination_alpha) {
    target.BlendEnable = TRUE;
    target.SrcBlend = source;
    target.DestBlend = destination;
    target.BlendOp = D3D11_BLEND_OP_ADD;
    target.SrcBlendAlpha = source_alpha;
    target.DestBlendAlpha = destination_alpha;
    target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
}

// Starts from the opaque description. The opaque index and any unlisted index return it unchanged.
D3D11_BLEND_DESC predefined_blend_desc(int index) {
    D3D11_BLEND_DESC desc = opaque_blend_desc();
    switch (index) {
        case default_blend_state_alpha:
            // With independent blend on, only target 0 blends and the others stay opaque. The
            // additive case leaves it off, so Direct3D applies target 0's settings to every
            // target.
            desc.IndependentBlendEnable = TRUE;
            // Colour becomes src*a + dst*(1-a), so a source alpha of 0.25 keeps 0.75 of the
            // destination; alpha values add.
            enable_blend(desc.RenderTarget[0], D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE,
                         D3D11_BLEND_ONE);
            break;
        case default_blend_state_additive:
            enable_blend(desc.RenderTarget[0], D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE);
            break;
        case default_blend_state_no_color:
            // Nothing reaches the colour targets, while depth and stencil still follow the
            // depth-stencil state.
            for (auto& target : desc.RenderTarget) target.RenderTargetWriteMask = 0;
            break;
        case default_blend_state_premultiplied:
            desc.IndependentBlendEnable = TRUE;
            // The source colour already carries its alpha, so it is added whole over dst*(1-a).
            enable_blend(desc.RenderTarget[0], D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE,
                         D3D11_BLEND_INV_SRC_ALPHA);
            break;
        default:
            break;
    }
    return desc;
}

// The base is a depth test of LESS with writes on and stencil off. The index cases change only
// depth fields, and unlisted indexes keep this read-write state.
D3D11_DEPTH_STENCIL_DESC predefined_depth_stencil_desc(int index) {
    D3D11_DEPTH_STENCIL_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.DepthEnable = TRUE;
    desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    desc.DepthFunc = D3D11_COMPARISON_LESS;
    desc.StencilEnable = FALSE;
    desc.StencilReadMask = D3D11_DEFAULT_STENCIL_READ_MASK;
    desc.StencilWriteMask = D3D11_DEFAULT_STENCIL_WRITE_MASK;
    for (auto* face : {&desc.FrontFace, &desc.BackFace}) {
        face->StencilFailOp = D3D11_STENCIL_OP_KEEP;
        face->StencilDepthFailOp = D3D11_STENCIL_OP_KEEP;
        face->StencilPassOp = D3D11_STENCIL_OP_KEEP;
        face->StencilFunc = D3D11_COMPARISON_ALWAYS;
    }
    switch (index) {
        case default_depth_stencil_off:
            // With depth off, Direct3D neither tests nor writes depth.
            desc.DepthEnable = FALSE;
            break;
        case default_depth_stencil_read:
            desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
            break;
        // LESS_EQUAL lets a second pass over the same geometry pass at equal depth.
        case default_depth_stencil_read_less_equal:
            desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
            desc.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
            break;
        default:
            break;
    }
    return desc;
}

// The index runs from 1: (index-1)/4 picks the filter and (index-1)%4+1 the address mode, so index
// 6 gives LINEAR with MIRROR. filters has three entries, so index must lie between 1 and 12.
D3D11_SAMPLER_DESC predefined_sampler_desc(int index) {
    constexpr D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                        D3D11_FILTER_ANISOTROPIC};
    D3D11_SAMPLER_DESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.Filter = filters[(index - 1) / 4];
    // Address modes 1 to 4 are Direct3D's WRAP, MIRROR, CLAMP and BORDER.
    auto address = static_cast<D3D11_TEXTURE_ADDRESS_MODE>((index - 1) % 4 + 1);
    desc.AddressU = desc.AddressV = desc.AddressW = address;
    desc.MipLODBias = 0.0f;
    desc.MaxAnisotropy = 1;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    // A white border, seen only with BORDER addressing.
    std::fill(std::begin(desc.BorderColor), std::end(desc.BorderColor), 1.0f);
    // An open LOD range allows every mip level.
    desc.MinLOD = -FLT_MAX;
    desc.MaxLOD = FLT_MAX;
    return desc;
}

}  // namespace

// What a refused creation logs names the call that refused it.
result_t<void> graphics_impl_t::create_state(rasterizer_state_t& s) {
    // On failure the returned text is the logged message, and the state list discards s.
    HRESULT result = device_->CreateRasterizerState(&s.desc, &s.state);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("device_->CreateRasterizerState(&desc, &s->state)", result));
    }
    return {};
}

result_t<void> graphics_impl_t::create_state(blend_state_t& s) {
    HRESULT result = device_->CreateBlendState(&s.desc, &s.state);
    if (FAILED(result)) return std::unexpected(LOG_FAILED_CALL("device_->CreateBlendState(&desc, &s->state)", result));
    return {};
}

result_t<void> graphics_impl_t::create_state(depth_stencil_state_t& s) {
    HRESULT result = device_->CreateDepthStencilState(&s.desc, &s.state);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("device_->CreateDepthStencilState(&desc, &s->state)", result));
    }
    return {};
}

result_t<void> graphics_impl_t::create_state(sampler_state_t& s) {
    HRESULT result = device_->CreateSamplerState(&s.desc, &s.state);
    if (FAILED(result)) {
        return std::unexpected(LOG_FAILED_CALL("device_->CreateSamplerState(&desc, &s->state)", result));
    }
    return {};
}

// A description whose bytes match an existing state returns that state. Otherwise a new state is
// created and kept for later lookups.
result_t<std::shared_ptr<rasterizer_state_t>> graphics_impl_t::get_rasterizer_state(const D3D11_RASTERIZER_DESC& desc) {
    return rasterizer_states_.get_or_create(desc, state_maker());
}

result_t<std::shared_ptr<blend_state_t>> graphics_impl_t::get_blend_state(const D3D11_BLEND_DESC& desc) {
    return blend_states_.get_or_create(desc, state_maker());
}

result_t<std::shared_ptr<depth_stencil_state_t>> graphics_impl_t::get_depth_stencil_state(
    const D3D11_DEPTH_STENCIL_DESC& desc) {
    return depth_stencil_states_.get_or_create(desc, state_maker());
}

result_t<std::shared_ptr<sampler_state_t>> graphics_impl_t::get_sampler_state(const D3D11_SAMPLER_DESC& desc) {
    return sampler_states_.get_or_create(desc, state_maker());
}

// reset runs first so that each list has the predefined slots make_predefined writes by index. The
// first failure stops the build and leaves later slots null, which get_predefined then returns.
result_t<void> graphics_impl_t::create_default_states() {
    rasterizer_states_.reset(default_rasterizer_count);
    blend_states_.reset(default_blend_count);
    depth_stencil_states_.reset(default_depth_stencil_count);
    sampler_states_.reset(predefined_sampler_count);

    const D3D11_RASTERIZER_DESC rasterizers[] = {
        rasterizer_desc(D3D11_FILL_SOLID, D3D11_CULL_NONE), rasterizer_desc(D3D11_FILL_SOLID, D3D11_CULL_FRONT),
        rasterizer_desc(D3D11_FILL_SOLID, D3D11_CULL_BACK), rasterizer_desc(D3D11_FILL_WIREFRAME, D3D11_CULL_NONE)};
    // Index n gets rasterizers[n-1], so the array order decides which state each index names, and
    // default_rasterizer_count must not exceed the four entries.
    for (int index = 1; index <= default_rasterizer_count; ++index) {
        if (auto made = rasterizer_states_.make_predefined(index, rasterizers[index - 1], state_maker()); !made) {
            return made;
        }
    }
    for (int index = 1; index <= default_blend_count; ++index) {
        auto made = blend_states_.make_predefined(index, predefined_blend_desc(index), state_maker());
        if (!made) return made;
    }
    for (int index = 1; index <= default_depth_stencil_count; ++index) {
        auto made = depth_stencil_states_.make_predefined(index, predefined_depth_stencil_desc(index), state_maker());
        if (!made) return made;
    }
    for (int index = 1; index <= predefined_sampler_count; ++index) {
        auto made = sampler_states_.make_predefined(index, predefined_sampler_desc(index), state_maker());
        if (!made) return made;
    }
    return {};
}

}  // namespace graphics_detail

namespace {

// Calls a graphics_t getter through a member pointer. It returns null when there is no graphics
// service or the slot is empty. The shared_ptr is dropped on return, so the raw pointer stays
// valid only while the state list still holds the state.
template <typename state_t, typename get_t>
auto* raw_state(get_t get, int index) {
    using raw_t = decltype(std::declval<state_t>().state.Get());
    if (!g_graphics) return static_cast<raw_t>(nullptr);
    auto state = (g_graphics->*get)(index);
    return state ? state->state.Get() : static_cast<raw_t>(nullptr);
}

ID3D11BlendState* predefined_blend(int index) {
    return raw_state<blend_state_t>(&graphics_t::get_default_blend_state, index);
}
ID3D11RasterizerState* predefined_rasterizer(int index) {
    return raw_state<rasterizer_state_t>(&graphics_t::get_default_rasterizer_state, index);
}
ID3D11DepthStencilState* predefined_depth_stencil(int index) {
    return raw_state<depth_stencil_state_t>(&graphics_t::get_default_depth_stencil_state, index);
}
// predefined_sampler_index turns the filter and address pair into a list index.
ID3D11SamplerState* predefined_sampler(sampler_filter_t filter, sampler_address_t address) {
    return raw_state<sampler_state_t>(&graphics_t::get_default_sampler_state,
                                      predefined_sampler_index(filter, address));
}

}  // namespace

// These accessors return null in the same cases as raw_state.
ID3D11BlendState* default_blend_opaque() {
    return predefined_blend(default_blend_state_opaque);
}
ID3D11BlendState* default_blend_alpha() {
    return predefined_blend(default_blend_state_alpha);
}
ID3D11BlendState* default_blend_additive() {
    return predefined_blend(default_blend_state_additive);
}
ID3D11RasterizerState* default_rasterizer_cull_none() {
    return predefined_rasterizer(default_rasterizer_solid_cull_none);
}
ID3D11RasterizerState* default_rasterizer_cull_back() {
    return predefined_rasterizer(default_rasterizer_solid_cull_back);
}
ID3D11DepthStencilState* default_depth_off() {
    return predefined_depth_stencil(default_depth_stencil_off);
}
ID3D11DepthStencilState* default_depth_read() {
    return predefined_depth_stencil(default_depth_stencil_read);
}
ID3D11DepthStencilState* default_depth_read_write() {
    return predefined_depth_stencil(default_depth_stencil_read_write);
}
ID3D11SamplerState* default_sampler_point_clamp() {
    return predefined_sampler(sampler_filter_point, sampler_address_clamp);
}
ID3D11SamplerState* default_sampler_linear_wrap() {
    return predefined_sampler(sampler_filter_linear, sampler_address_wrap);
}
ID3D11SamplerState* default_sampler_linear_clamp() {
    return predefined_sampler(sampler_filter_linear, sampler_address_clamp);
}
ID3D11SamplerState* default_sampler_aniso_wrap() {
    return predefined_sampler(sampler_filter_aniso, sampler_address_wrap);
}
ID3D11SamplerState* default_sampler_aniso_clamp() {
    return predefined_sampler(sampler_filter_aniso, sampler_address_clamp);
}

// An index outside the predefined range gives null after get_predefined logs a warning.
ID3D11SamplerState* parse_sampler_name(const std::string& name) {
    return raw_state<sampler_state_t>(&graphics_t::get_default_sampler_state, sampler_index_from_name(name));
}
