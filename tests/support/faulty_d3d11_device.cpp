/*
 * Wraps a real Direct3D 11 device, its immediate context, a DXGI factory and the swap chains that
 * factory makes, so tests can make chosen calls fail and can count what the program leaves alive.
 * install() sets factory_created and device_created as the creation hooks, and they replace
 * freshly made real objects with wrappers that call through to them. Before each covered call, a
 * wrapper asks take_failure whether fail_next armed a failure for that kind of call; if so, it
 * returns the armed HRESULT without making the real call. Each object a wrapped device creates
 * gets a lifetime tracker in its private data, which keeps per-kind live counts and the bytes that
 * buffers and textures asked for, and shader creations are also recorded by their byte code. All
 * of this state is process-wide, guarded by mutexes or atomics, and read back through the
 * faulty_d3d11 functions.
 */
#include "support/faulty_d3d11_device.h"

#include "graphics/d3d11_context_forwarder.h"
#include "graphics/device_resources.h"
#include "graphics/graphics_common.h"

#include <dxgi1_2.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

using Microsoft::WRL::ComPtr;

namespace {

// ---------------------------------------------------------------------------------------------
// What is armed, and what is alive

struct armed_failure_t {
    // Calls of the kind still let through before the first failure. They are used up only while
    // count is above zero.
    int skip = 0;
    // Failures left to hand out. Zero means nothing is armed for the kind, whatever skip holds.
    int count = 0;
    // The HRESULT that each armed failure returns in place of the real call.
    HRESULT result = S_OK;
};

// Kinds of objects for the leak report; calls that are not creations never name one.
constexpr const char* kind_names[] = {
    "buffers",
    "2D textures",
    "3D textures",
    "shader-resource views",
    "unordered-access views",
    "render-target views",
    "depth-stencil views",
    "sampler states",
    "blend states",
    "rasterizer states",
    "depth-stencil states",
    "vertex shaders",
    "pixel shaders",
    "geometry shaders",
    "compute shaders",
    "input layouts",
    "queries",
    // create_factory to present: no objects of the device
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "other objects",
    "wrappers of devices, contexts and DXGI objects",
};
// Slot for creations passed as count_ (1D textures, hull and domain shaders, class linkages,
// counters, deferred contexts). These can never be made to fail, but track still counts them here.
constexpr size_t other_objects = static_cast<size_t>(d3d11_call_t::count_);
// Slot after every call kind and other_objects, where counted_wrapper_t counts device, context and
// DXGI wrappers.
constexpr size_t wrappers = other_objects + 1;
// Keeps exactly one name per live-count slot, so live_objects_by_kind can index kind_names by the
// same position.
static_assert(std::size(kind_names) == wrappers + 1);

// Creations run on worker threads too (texture loads), and Wine destroys objects on its own.
std::mutex plan_mutex;
// One armed plan per call kind, indexed by the enum's value. count_ has no slot, which is why
// take_failure checks for it first. Guarded by plan_mutex.
std::array<armed_failure_t, static_cast<size_t>(d3d11_call_t::count_)> plan;
// Live objects per call kind, plus other_objects and wrappers. The counts are atomic because
// trackers and wrappers are destroyed on whatever thread drops the last reference.
std::array<std::atomic<int>, wrappers + 1> live_of_kind{};
// live_counts copies this array slot by slot, so the public type must have the same length.
static_assert(std::tuple_size_v<faulty_d3d11::live_counts_t> == wrappers + 1);

// ---------------------------------------------------------------------------------------------
// What live buffers and textures asked for, and the shaders made

enum class memory_kind_t { none, buffer, structured_buffer, texture };

// What one tracked object asked for. Kind none (views, states, shaders, or a null description)
// adds nothing to the byte totals.
struct asked_bytes_t {
    memory_kind_t kind = memory_kind_t::none;
    std::int64_t bytes = 0;
};

std::mutex bytes_mutex;
// Running totals of what the live buffers and textures asked for.
faulty_d3d11::resource_bytes_t live_bytes;  // under bytes_mutex
faulty_d3d11::resource_bytes_t peak_bytes;  // under bytes_mutex

// Adds (sign 1) or takes away (sign -1) what one object asked for.
void count_bytes(const asked_bytes_t& asked, int sign) {
    // Objects made without a size change no total, and they never take the lock.
    if (asked.kind == memory_kind_t::none) return;
    // A tracker adds with sign 1 when created and takes away the same asked_ with sign -1 when
    // destroyed, so each total goes back down once its objects are gone.
    const std::int64_t delta = sign * asked.bytes;
    std::lock_guard lock(bytes_mutex);
    // Structured buffers are counted in buffers and again in their own total. So
    // structured_buffers is a part of buffers, not an amount beside it.
    if (asked.kind == memory_kind_t::texture) {
        live_bytes.textures += delta;
    } else {
        live_bytes.buffers += delta;
        if (asked.kind == memory_kind_t::structured_buffer) live_bytes.structured_buffers += delta;
    }
    // peak_bytes is the whole snapshot taken at the highest total() seen, not each field's own
    // maximum. A later state with more textures but fewer buffers replaces it only if total()
    // grows.
    if (live_bytes.total() > peak_bytes.total()) peak_bytes = live_bytes;
}

// Asks for exactly ByteWidth bytes, whatever the usage or bind flags. A null description gives
// kind none.
asked_bytes_t buffer_bytes(const D3D11_BUFFER_DESC* desc) {
    if (!desc) return {};
    const bool structured = (desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0;
    return {structured ? memory_kind_t::structured_buffer : memory_kind_t::buffer, desc->ByteWidth};
}

// Every mip level of a texture (each level halves every side down to 1; 0 levels asks for the
// whole chain, down to 1 x 1 x 1), `slices` times.
asked_bytes_t texture_bytes(DXGI_FORMAT format, UINT width, UINT height, UINT depth, UINT levels, UINT slices) {
    // For a 256 x 64 x 1 texture the largest side is 256, and the loop counts 256, 128, 64, 32,
    // 16, 8, 4, 2, 1, which is 9 levels. The 1u in the max turns a 0 x 0 x 0 description into one
    // level instead of zero.
    if (levels == 0) {
        for (UINT side = std::max({width, height, depth, 1u}); side > 0; side >>= 1) ++levels;
    }
    std::int64_t bytes = 0;
    for (UINT level = 0; level < levels; ++level) {
        // Row pitch and row count come from the graphics helpers for the format. The first factor
        // is widened to 64 bits, so the product of the three does not overflow 32 bits.
        bytes += std::int64_t{texture_row_pitch(format, width)} * texture_row_count(format, height) * depth;
        // Each side halves, rounding down, and stops at 1. For example, a 5 x 3 level is followed
        // by 2 x 1, then 1 x 1.
        width = std::max(1u, width >> 1);
        height = std::max(1u, height >> 1);
        depth = std::max(1u, depth >> 1);
    }
    // Every array slice holds the same mip chain, so the chain's bytes are multiplied by the slice
    // count once, at the end.
    return {memory_kind_t::texture, bytes * slices};
}

// A 2D texture is one deep, and its ArraySize is the slice count.
asked_bytes_t texture_bytes(const D3D11_TEXTURE2D_DESC* desc) {
    if (!desc) return {};
    return texture_bytes(desc->Format, desc->Width, desc->Height, 1, desc->MipLevels, desc->ArraySize);
}

// A 3D texture's depth halves with each level like its other sides, and it has a single slice.
asked_bytes_t texture_bytes(const D3D11_TEXTURE3D_DESC* desc) {
    if (!desc) return {};
    return texture_bytes(desc->Format, desc->Width, desc->Height, desc->Depth, desc->MipLevels, 1);
}

// Shader objects made through a wrapped device. It is never decreased, so it counts creations, not
// live shaders.
std::atomic<int> shader_objects{0};
std::mutex shader_mutex;
std::unordered_set<std::size_t> shader_codes;  // hashes of the byte codes, under shader_mutex

// Records one shader object and its byte code. shaders_made then compares the number of objects
// with the number of distinct codes, which shows how many creations repeated code already seen.
void count_shader(const void* code, SIZE_T length) {
    ++shader_objects;
    // Hashes the bytes, not the pointer, so the same code held in two different buffers counts as
    // one code.
    const std::size_t hash = std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(code), length));
    std::lock_guard lock(shader_mutex);
    shader_codes.insert(hash);
}

// Counts a wrapper while it lives: a device or context that is never released keeps alive
// whatever is still bound to it.
struct counted_wrapper_t {
    // Wrappers have their own slot apart from the call kinds, so live_objects_by_kind reports them
    // on their own.
    counted_wrapper_t() { ++live_of_kind[wrappers]; }
    ~counted_wrapper_t() { --live_of_kind[wrappers]; }
    counted_wrapper_t(const counted_wrapper_t&) = delete;
    counted_wrapper_t& operator=(const counted_wrapper_t&) = delete;
};

// The armed result when this call of `kind` is to fail. Calls of kinds no test arms pass `count_`.
std::optional<HRESULT> take_failure(d3d11_call_t kind) {
    // count_ is not an index into plan, so creations passed count_ are never refused.
    if (kind == d3d11_call_t::count_) return std::nullopt;
    std::lock_guard lock(plan_mutex);
    armed_failure_t& armed = plan[static_cast<size_t>(kind)];
    // Checked before skip, so skip is counted down only for kinds that are armed.
    if (armed.count == 0) return std::nullopt;
    // Trace for fail_next(kind, 2, result, 1): the first call takes skip from 1 to 0 and passes;
    // the next two calls return result and take count to 0; every later call passes.
    if (armed.skip > 0) {
        --armed.skip;
        return std::nullopt;
    }
    --armed.count;
    return armed.result;
}

// Answers QueryInterface for the interfaces a wrapper implements itself.
template <typename wrapper_t, typename interface_t>
bool answer_as(wrapper_t* wrapper, REFIID riid, void** object) {
    // Returns false without touching *object, so a caller can try several interfaces in turn and
    // then fall back to the real object.
    if (riid != __uuidof(interface_t)) return false;
    *object = static_cast<interface_t*>(wrapper);
    // The caller receives a reference of its own, as QueryInterface must give.
    wrapper->AddRef();
    return true;
}

// What a wrapper does with every reference count.
class com_references_t {
public:
    template <typename self_t>
    ULONG release(self_t* self) {
        // An atomic decrement, so two threads releasing at the same moment cannot both see zero
        // and delete twice.
        const ULONG left = --references_;
        // self_t is the owner's own type. The owners keep their destructors private and befriend
        // com_references_t, so Release is the only way they end.
        if (left == 0) delete self;
        return left;
    }
    ULONG add() { return ++references_; }

private:
    // Starts at 1 for the creator's reference. adopt or the caller takes that reference over
    // without calling AddRef.
    std::atomic<ULONG> references_{1};
};

// Lives as long as the object it is attached to: the object releases its private interfaces
// when it is destroyed.
class lifetime_tracker_t final : public IUnknown {
public:
    // Counts the object as live and adds its bytes at once, before the tracker is attached to it.
    lifetime_tracker_t(d3d11_call_t kind, const asked_bytes_t& asked) : kind_(kind), asked_(asked) {
        ++live_of_kind[static_cast<size_t>(kind_)];
        count_bytes(asked_, 1);
    }
    lifetime_tracker_t(const lifetime_tracker_t&) = delete;
    lifetime_tracker_t& operator=(const lifetime_tracker_t&) = delete;

    // Answers only IUnknown. Every other IID gets E_NOINTERFACE and a null object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (answer_as<lifetime_tracker_t, IUnknown>(this, riid, object)) return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }

private:
    // Private, so a tracker ends only through Release, which happens when the tracked object drops
    // its private data.
    ~lifetime_tracker_t() {
        --live_of_kind[static_cast<size_t>(kind_)];
        count_bytes(asked_, -1);
    }
    friend class com_references_t;

    // The live_of_kind slot this tracker counts in, kept so the destructor can undo the count.
    d3d11_call_t kind_;
    // The same bytes added in the constructor, taken away again on destruction.
    asked_bytes_t asked_;
    com_references_t references_;
};

// {4f1d2b8e-7c3a-4e59-9b61-d0a8c35e2f17}
constexpr GUID tracker_guid = {0x4f1d2b8e, 0x7c3a, 0x4e59, {0x9b, 0x61, 0xd0, 0xa8, 0xc3, 0x5e, 0x2f, 0x17}};

// An object handed out again gets a new tracker in place of its old one, so it still counts once.
void track(d3d11_call_t kind, ID3D11DeviceChild* object, const asked_bytes_t& asked) {
    // The new tracker starts with one reference, held by this function.
    auto* tracker = new lifetime_tracker_t(kind, asked);
    // The object takes its own reference on the tracker. It keeps that reference until the object
    // is destroyed or the same GUID is set on it again.
    object->SetPrivateDataInterface(tracker_guid, tracker);
    // Drops the reference from new, so the object is left as the tracker's only holder and the
    // tracker ends when the object lets it go.
    tracker->Release();
}

// A creation through the wrapper: the armed failure, or the real call and its object tracked with
// the bytes it asked for.
template <typename object_t, typename call_t>
HRESULT create(d3d11_call_t kind, object_t** out, call_t&& call, const asked_bytes_t& asked = {}) {
    // An armed failure returns before the real call is made. No real object exists, the live
    // counts do not change, and *out is set to null like a failed creation.
    if (auto failure = take_failure(kind)) {
        if (out) *out = nullptr;
        return *failure;
    }
    // Callers compute asked from the description before this line, so the real call cannot change
    // it.
    const HRESULT result = call();
    // Only a success that produced an object is tracked. A call with a null out pointer is passed
    // through and tracks nothing.
    if (SUCCEEDED(result) && out && *out) track(kind, *out, asked);
    return result;
}

// A shader's creation, counted with its byte code.
template <typename object_t, typename call_t>
HRESULT create_shader(d3d11_call_t kind, const void* code, SIZE_T length, object_t** out, call_t&& call) {
    // A failure armed for the shader kind is taken inside create, so the shader is then neither
    // made nor added to shaders_made.
    const HRESULT result = create(kind, out, call);
    if (SUCCEEDED(result) && out && *out) count_shader(code, length);
    return result;
}

// A refused interface request: the armed code and no object.
bool refuse(d3d11_call_t kind, void** object, HRESULT& result) {
    // On true, the caller returns result, and the real interface is never asked for.
    auto failure = take_failure(kind);
    if (!failure) return false;
    *object = nullptr;
    result = *failure;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The device

class faulty_device_t final : public ID3D11Device1 {
public:
    // Holds a reference on the real device, which lasts until this wrapper is deleted.
    explicit faulty_device_t(ComPtr<ID3D11Device1> inner) : inner_(std::move(inner)) {}
    faulty_device_t(const faulty_device_t&) = delete;
    faulty_device_t& operator=(const faulty_device_t&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        HRESULT refused = S_OK;
        // Only a request for ID3D11Device1 can be refused. IUnknown and ID3D11Device are always
        // answered by the wrapper, so code that asks only for those never spends the armed
        // failure.
        if (riid == __uuidof(ID3D11Device1) && refuse(d3d11_call_t::device1_interface, object, refused)) return refused;
        if (answer_as<faulty_device_t, IUnknown>(this, riid, object) ||
            answer_as<faulty_device_t, ID3D11Device>(this, riid, object) ||
            answer_as<faulty_device_t, ID3D11Device1>(this, riid, object)) {
            return S_OK;
        }
        // Any other IID is answered by the real device and returns its objects, so calls made
        // through those objects skip this wrapper's counting and failures.
        return inner_->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }

    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                           ID3D11Buffer** ppBuffer) override {
        // buffer_bytes reads pDesc before the real call. A null pDesc adds no bytes.
        return create(
            d3d11_call_t::buffer, ppBuffer, [&] { return inner_->CreateBuffer(pDesc, pInitialData, ppBuffer); },
            buffer_bytes(pDesc));
    }
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture1D** ppTexture1D) override {
        // Passed count_, so a 1D texture can never be made to fail. It counts under other objects
        // and adds no bytes.
        return create(d3d11_call_t::count_, ppTexture1D,
                      [&] { return inner_->CreateTexture1D(pDesc, pInitialData, ppTexture1D); });
    }
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture2D** ppTexture2D) override {
        // Texture bytes come from the description, whatever initial data is given.
        return create(
            d3d11_call_t::texture2d, ppTexture2D,
            [&] { return inner_->CreateTexture2D(pDesc, pInitialData, ppTexture2D); }, texture_bytes(pDesc));
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture3D** ppTexture3D) override {
        return create(
            d3d11_call_t::texture3d, ppTexture3D,
            [&] { return inner_->CreateTexture3D(pDesc, pInitialData, ppTexture3D); }, texture_bytes(pDesc));
    }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                       ID3D11ShaderResourceView** ppSRView) override {
        return create(d3d11_call_t::srv, ppSRView,
                      [&] { return inner_->CreateShaderResourceView(pResource, pDesc, ppSRView); });
    }
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* pResource,
                                                        const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                        ID3D11UnorderedAccessView** ppUAView) override {
        return create(d3d11_call_t::uav, ppUAView,
                      [&] { return inner_->CreateUnorderedAccessView(pResource, pDesc, ppUAView); });
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                     ID3D11RenderTargetView** ppRTView) override {
        return create(d3d11_call_t::rtv, ppRTView,
                      [&] { return inner_->CreateRenderTargetView(pResource, pDesc, ppRTView); });
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* pResource,
                                                     const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                     ID3D11DepthStencilView** ppDepthStencilView) override {
        return create(d3d11_call_t::dsv, ppDepthStencilView,
                      [&] { return inner_->CreateDepthStencilView(pResource, pDesc, ppDepthStencilView); });
    }
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs, UINT NumElements,
                                                const void* pShaderBytecodeWithInputSignature, SIZE_T BytecodeLength,
                                                ID3D11InputLayout** ppInputLayout) override {
        return create(d3d11_call_t::input_layout, ppInputLayout, [&] {
            return inner_->CreateInputLayout(pInputElementDescs, NumElements, pShaderBytecodeWithInputSignature,
                                             BytecodeLength, ppInputLayout);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11VertexShader** ppVertexShader) override {
        return create_shader(d3d11_call_t::vertex_shader, pShaderBytecode, BytecodeLength, ppVertexShader, [&] {
            return inner_->CreateVertexShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppVertexShader);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                   ID3D11ClassLinkage* pClassLinkage,
                                                   ID3D11GeometryShader** ppGeometryShader) override {
        return create_shader(d3d11_call_t::geometry_shader, pShaderBytecode, BytecodeLength, ppGeometryShader, [&] {
            return inner_->CreateGeometryShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppGeometryShader);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                                   const D3D11_SO_DECLARATION_ENTRY* pSODeclaration,
                                                                   UINT NumEntries, const UINT* pBufferStrides,
                                                                   UINT NumStrides, UINT RasterizedStream,
                                                                   ID3D11ClassLinkage* pClassLinkage,
                                                                   ID3D11GeometryShader** ppGeometryShader) override {
        // Shares the geometry_shader kind with CreateGeometryShader, so a count armed for that
        // kind is spent by either call.
        return create_shader(d3d11_call_t::geometry_shader, pShaderBytecode, BytecodeLength, ppGeometryShader, [&] {
            return inner_->CreateGeometryShaderWithStreamOutput(pShaderBytecode, BytecodeLength, pSODeclaration,
                                                                NumEntries, pBufferStrides, NumStrides,
                                                                RasterizedStream, pClassLinkage, ppGeometryShader);
        });
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                ID3D11ClassLinkage* pClassLinkage,
                                                ID3D11PixelShader** ppPixelShader) override {
        return create_shader(d3d11_call_t::pixel_shader, pShaderBytecode, BytecodeLength, ppPixelShader, [&] {
            return inner_->CreatePixelShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppPixelShader);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11HullShader** ppHullShader) override {
        // Like the domain shader below, passed count_: never refused, counted under other objects,
        // and not added to shaders_made.
        return create(d3d11_call_t::count_, ppHullShader, [&] {
            return inner_->CreateHullShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppHullShader);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11DomainShader** ppDomainShader) override {
        return create(d3d11_call_t::count_, ppDomainShader, [&] {
            return inner_->CreateDomainShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppDomainShader);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                  ID3D11ClassLinkage* pClassLinkage,
                                                  ID3D11ComputeShader** ppComputeShader) override {
        return create_shader(d3d11_call_t::compute_shader, pShaderBytecode, BytecodeLength, ppComputeShader, [&] {
            return inner_->CreateComputeShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppComputeShader);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** ppLinkage) override {
        // Class linkages are tracked under other objects and can never be refused.
        return create(d3d11_call_t::count_, ppLinkage, [&] { return inner_->CreateClassLinkage(ppLinkage); });
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                               ID3D11BlendState** ppBlendState) override {
        return create(d3d11_call_t::blend_state, ppBlendState,
                      [&] { return inner_->CreateBlendState(pBlendStateDesc, ppBlendState); });
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                                      ID3D11DepthStencilState** ppDepthStencilState) override {
        return create(d3d11_call_t::depth_stencil_state, ppDepthStencilState,
                      [&] { return inner_->CreateDepthStencilState(pDepthStencilDesc, ppDepthStencilState); });
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                                    ID3D11RasterizerState** ppRasterizerState) override {
        return create(d3d11_call_t::rasterizer_state, ppRasterizerState,
                      [&] { return inner_->CreateRasterizerState(pRasterizerDesc, ppRasterizerState); });
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                                 ID3D11SamplerState** ppSamplerState) override {
        return create(d3d11_call_t::sampler_state, ppSamplerState,
                      [&] { return inner_->CreateSamplerState(pSamplerDesc, ppSamplerState); });
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override {
        return create(d3d11_call_t::query, ppQuery, [&] { return inner_->CreateQuery(pQueryDesc, ppQuery); });
    }
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* pPredicateDesc,
                                              ID3D11Predicate** ppPredicate) override {
        // Predicates share the query kind, so they spend the same armed failures as CreateQuery.
        return create(d3d11_call_t::query, ppPredicate,
                      [&] { return inner_->CreatePredicate(pPredicateDesc, ppPredicate); });
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* pCounterDesc,
                                            ID3D11Counter** ppCounter) override {
        return create(d3d11_call_t::count_, ppCounter, [&] { return inner_->CreateCounter(pCounterDesc, ppCounter); });
    }
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT ContextFlags,
                                                    ID3D11DeviceContext** ppDeferredContext) override {
        // The deferred context is returned as the real one, unwrapped, and tracked under other
        // objects.
        return create(d3d11_call_t::count_, ppDeferredContext,
                      [&] { return inner_->CreateDeferredContext(ContextFlags, ppDeferredContext); });
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface,
                                                 void** ppResource) override {
        // Opening a shared resource is passed straight through. It is neither tracked nor
        // refusable.
        return inner_->OpenSharedResource(hResource, ReturnedInterface, ppResource);
    }
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override {
        return inner_->CheckFormatSupport(Format, pFormatSupport);
    }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount,
                                                            UINT* pNumQualityLevels) override {
        return inner_->CheckMultisampleQualityLevels(Format, SampleCount, pNumQualityLevels);
    }
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* pCounterInfo) override {
        inner_->CheckCounterInfo(pCounterInfo);
    }
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* pDesc, D3D11_COUNTER_TYPE* pType,
                                           UINT* pActiveCounters, LPSTR szName, UINT* pNameLength, LPSTR szUnits,
                                           UINT* pUnitsLength, LPSTR szDescription, UINT* pDescriptionLength) override {
        return inner_->CheckCounter(pDesc, pType, pActiveCounters, szName, pNameLength, szUnits, pUnitsLength,
                                    szDescription, pDescriptionLength);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE Feature, void* pFeatureSupportData,
                                                  UINT FeatureSupportDataSize) override {
        return inner_->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize);
    }
    // Private data set on or read from the device itself goes to the real device, so trackers
    // never sit on a wrapper.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return inner_->GetPrivateData(guid, pDataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
        return inner_->SetPrivateData(guid, DataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
        return inner_->SetPrivateDataInterface(guid, pData);
    }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return inner_->GetFeatureLevel(); }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return inner_->GetCreationFlags(); }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return inner_->GetDeviceRemovedReason(); }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override {
        inner_->GetImmediateContext(ppImmediateContext);
    }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) override {
        return inner_->SetExceptionMode(RaiseFlags);
    }
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return inner_->GetExceptionMode(); }

    void STDMETHODCALLTYPE GetImmediateContext1(ID3D11DeviceContext1** ppImmediateContext) override {
        inner_->GetImmediateContext1(ppImmediateContext);
    }
    HRESULT STDMETHODCALLTYPE CreateDeferredContext1(UINT ContextFlags,
                                                     ID3D11DeviceContext1** ppDeferredContext) override {
        return create(d3d11_call_t::count_, ppDeferredContext,
                      [&] { return inner_->CreateDeferredContext1(ContextFlags, ppDeferredContext); });
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState1(const D3D11_BLEND_DESC1* pBlendStateDesc,
                                                ID3D11BlendState1** ppBlendState) override {
        // Shares the blend_state kind with CreateBlendState.
        return create(d3d11_call_t::blend_state, ppBlendState,
                      [&] { return inner_->CreateBlendState1(pBlendStateDesc, ppBlendState); });
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState1(const D3D11_RASTERIZER_DESC1* pRasterizerDesc,
                                                     ID3D11RasterizerState1** ppRasterizerState) override {
        // Shares the rasterizer_state kind with CreateRasterizerState.
        return create(d3d11_call_t::rasterizer_state, ppRasterizerState,
                      [&] { return inner_->CreateRasterizerState1(pRasterizerDesc, ppRasterizerState); });
    }
    HRESULT STDMETHODCALLTYPE CreateDeviceContextState(UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels,
                                                       UINT FeatureLevels, UINT SDKVersion, REFIID EmulatedInterface,
                                                       D3D_FEATURE_LEVEL* pChosenFeatureLevel,
                                                       ID3DDeviceContextState** ppContextState) override {
        // Context states are neither tracked nor refusable.
        return inner_->CreateDeviceContextState(Flags, pFeatureLevels, FeatureLevels, SDKVersion, EmulatedInterface,
                                                pChosenFeatureLevel, ppContextState);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface,
                                                  void** ppResource) override {
        return inner_->OpenSharedResource1(hResource, returnedInterface, ppResource);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResourceByName(LPCWSTR lpName, DWORD dwDesiredAccess, REFIID returnedInterface,
                                                       void** ppResource) override {
        return inner_->OpenSharedResourceByName(lpName, dwDesiredAccess, returnedInterface, ppResource);
    }

private:
    // Private, so only Release, through com_references_t, can delete the wrapper.
    ~faulty_device_t() = default;
    friend class com_references_t;

    ComPtr<ID3D11Device1> inner_;
    com_references_t references_;
    // Adds this wrapper to the wrappers slot for as long as it exists.
    counted_wrapper_t counted_;
};

// The immediate context: it names the wrapped device as its own, and refuses the interfaces the
// device resources ask of it when that is armed. (The wrapped device still hands out the real
// context from GetImmediateContext: nothing of the graphics layer asks it for one.)
class faulty_context_t final : public d3d11_context_forwarder_t {
public:
    // device is the wrapped device, so GetDevice hands out the wrapper and not the real device
    // behind it.
    faulty_context_t(ComPtr<ID3D11DeviceContext1> inner, ComPtr<ID3D11Device> device)
        : d3d11_context_forwarder_t(std::move(inner)), device_(std::move(device)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        HRESULT refused = S_OK;
        // Each refusal is checked only for its own IID, so a failure armed for context1_interface
        // is not spent by a request for the annotation interface.
        if (riid == __uuidof(ID3D11DeviceContext1) && refuse(d3d11_call_t::context1_interface, object, refused)) {
            return refused;
        }
        if (riid == __uuidof(ID3DUserDefinedAnnotation) &&
            refuse(d3d11_call_t::annotation_interface, object, refused)) {
            return refused;
        }
        // Every other IID goes to the forwarder base.
        return d3d11_context_forwarder_t::QueryInterface(riid, object);
    }
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override {
        *ppDevice = device_.Get();
        // The caller gets a reference of its own, as GetDevice must give, while device_ keeps its
        // own reference.
        device_->AddRef();
    }

private:
    // Holds a reference on the wrapped device, so the device wrapper lives at least as long as
    // this context.
    ComPtr<ID3D11Device> device_;
    counted_wrapper_t counted_;
};

// ---------------------------------------------------------------------------------------------
// DXGI

// What the DXGI wrappers pass on unchanged: the object's private data and parent. Each counts its
// own references.
template <typename interface_t>
class dxgi_forwarder_t : public interface_t {
public:
    // Takes a reference on the real object, which is dropped when the wrapper is deleted.
    explicit dxgi_forwarder_t(ComPtr<interface_t> inner) : inner_(std::move(inner)) {}
    dxgi_forwarder_t(const dxgi_forwarder_t&) = delete;
    dxgi_forwarder_t& operator=(const dxgi_forwarder_t&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
    // release deletes through this base's pointer. The virtual destructor below makes that also
    // run the derived wrapper's destructor.
    ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }

    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT data_size, const void* data) override {
        return inner_->SetPrivateData(guid, data_size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
        return inner_->SetPrivateDataInterface(guid, object);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* data_size, void* data) override {
        return inner_->GetPrivateData(guid, data_size, data);
    }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override { return inner_->GetParent(riid, parent); }

protected:
    virtual ~dxgi_forwarder_t() = default;

    // Protected so the derived wrappers can call the real object's methods.
    ComPtr<interface_t> inner_;

private:
    friend class com_references_t;

    com_references_t references_;
    counted_wrapper_t counted_;
};

// Present, Present1, ResizeBuffers and GetBuffer can be refused by plan. Every other call goes
// straight to the real swap chain.
class faulty_swap_chain_t final : public dxgi_forwarder_t<IDXGISwapChain1> {
public:
    using dxgi_forwarder_t::dxgi_forwarder_t;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (answer_as<faulty_swap_chain_t, IUnknown>(this, riid, object) ||
            answer_as<faulty_swap_chain_t, IDXGIObject>(this, riid, object) ||
            answer_as<faulty_swap_chain_t, IDXGIDeviceSubObject>(this, riid, object) ||
            answer_as<faulty_swap_chain_t, IDXGISwapChain>(this, riid, object) ||
            answer_as<faulty_swap_chain_t, IDXGISwapChain1>(this, riid, object)) {
            return S_OK;
        }
        // Any other IID returns the real swap chain's interface, and Present calls made through it
        // are never refused.
        return inner_->QueryInterface(riid, object);
    }
    // Returns what the real swap chain reports as its device.
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override { return inner_->GetDevice(riid, device); }

    HRESULT STDMETHODCALLTYPE Present(UINT sync_interval, UINT flags) override {
        // Present and Present1 spend the same present kind.
        if (auto failure = take_failure(d3d11_call_t::present)) return *failure;
        return inner_->Present(sync_interval, flags);
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT buffer_idx, REFIID riid, void** surface) override {
        HRESULT refused = S_OK;
        // A null surface goes to the real call without spending an armed failure.
        if (surface && refuse(d3d11_call_t::get_buffer, surface, refused)) return refused;
        return inner_->GetBuffer(buffer_idx, riid, surface);
    }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL fullscreen, IDXGIOutput* target) override {
        return inner_->SetFullscreenState(fullscreen, target);
    }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL* fullscreen, IDXGIOutput** target) override {
        return inner_->GetFullscreenState(fullscreen, target);
    }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override { return inner_->GetDesc(desc); }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT buffer_count, UINT width, UINT height, DXGI_FORMAT format,
                                            UINT flags) override {
        // When refused, the real buffers are left as they were, because the real call is not made.
        if (auto failure = take_failure(d3d11_call_t::resize_buffers)) return *failure;
        return inner_->ResizeBuffers(buffer_count, width, height, format, flags);
    }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* target_mode_desc) override {
        return inner_->ResizeTarget(target_mode_desc);
    }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override {
        return inner_->GetContainingOutput(output);
    }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) override {
        return inner_->GetFrameStatistics(stats);
    }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* last_present_count) override {
        return inner_->GetLastPresentCount(last_present_count);
    }

    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) override { return inner_->GetDesc1(pDesc); }
    HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pDesc) override {
        return inner_->GetFullscreenDesc(pDesc);
    }
    HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) override { return inner_->GetHwnd(pHwnd); }
    HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID refiid, void** ppUnk) override {
        return inner_->GetCoreWindow(refiid, ppUnk);
    }
    HRESULT STDMETHODCALLTYPE Present1(UINT SyncInterval, UINT PresentFlags,
                                       const DXGI_PRESENT_PARAMETERS* pPresentParameters) override {
        if (auto failure = take_failure(d3d11_call_t::present)) return *failure;
        return inner_->Present1(SyncInterval, PresentFlags, pPresentParameters);
    }
    WINBOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override { return inner_->IsTemporaryMonoSupported(); }
    HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput** ppRestrictToOutput) override {
        return inner_->GetRestrictToOutput(ppRestrictToOutput);
    }
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA* pColor) override {
        return inner_->SetBackgroundColor(pColor);
    }
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA* pColor) override {
        return inner_->GetBackgroundColor(pColor);
    }
    HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION Rotation) override {
        return inner_->SetRotation(Rotation);
    }
    HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION* pRotation) override {
        return inner_->GetRotation(pRotation);
    }
};

// The factory hands out wrapped swap chains. Newer factory interfaces (feature support, adapter
// order) are answered by the real factory.
class faulty_factory_t final : public dxgi_forwarder_t<IDXGIFactory2> {
public:
    using dxgi_forwarder_t::dxgi_forwarder_t;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (answer_as<faulty_factory_t, IUnknown>(this, riid, object) ||
            answer_as<faulty_factory_t, IDXGIObject>(this, riid, object) ||
            answer_as<faulty_factory_t, IDXGIFactory>(this, riid, object) ||
            answer_as<faulty_factory_t, IDXGIFactory1>(this, riid, object) ||
            answer_as<faulty_factory_t, IDXGIFactory2>(this, riid, object)) {
            return S_OK;
        }
        // Any other IID, the newer factory interfaces among them, is answered by the real factory.
        return inner_->QueryInterface(riid, object);
    }

    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT adapter_idx, IDXGIAdapter** adapter) override {
        return inner_->EnumAdapters(adapter_idx, adapter);
    }
    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) override {
        // When refused, the window is never associated with the real factory.
        if (auto failure = take_failure(d3d11_call_t::window_association)) return *failure;
        return inner_->MakeWindowAssociation(window, flags);
    }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
        return inner_->GetWindowAssociation(window);
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc,
                                              IDXGISwapChain** swapchain) override {
        // The older CreateSwapChain returns the real swap chain unwrapped. Only
        // CreateSwapChainForHwnd wraps what it makes.
        return inner_->CreateSwapChain(device, desc, swapchain);
    }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE swrast, IDXGIAdapter** adapter) override {
        return inner_->CreateSoftwareAdapter(swrast, adapter);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) override {
        return inner_->EnumAdapters1(Adapter, ppAdapter);
    }
    WINBOOL STDMETHODCALLTYPE IsCurrent() override { return inner_->IsCurrent(); }

    WINBOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return inner_->IsWindowedStereoEnabled(); }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* pDevice, HWND hWnd, const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                     const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pFullscreenDesc,
                                                     IDXGIOutput* pRestrictToOutput,
                                                     IDXGISwapChain1** ppSwapChain) override {
        // An armed failure makes no real swap chain and leaves *ppSwapChain null.
        if (auto failure = take_failure(d3d11_call_t::swap_chain)) {
            if (ppSwapChain) *ppSwapChain = nullptr;
            return *failure;
        }
        // The real swap chain goes into a local holder first, so it can be wrapped before the
        // caller sees it.
        ComPtr<IDXGISwapChain1> swap_chain;
        const HRESULT result = inner_->CreateSwapChainForHwnd(pDevice, hWnd, pDesc, pFullscreenDesc, pRestrictToOutput,
                                                              swap_chain.GetAddressOf());
        // The wrapper copies the holder and starts with one reference, which goes to the caller.
        // The local holder's reference ends with this function, so the wrapper's copy then keeps
        // the real chain alive.
        if (ppSwapChain) *ppSwapChain = SUCCEEDED(result) ? new faulty_swap_chain_t(swap_chain) : nullptr;
        return result;
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown* pDevice, IUnknown* pWindow,
                                                           const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                           IDXGIOutput* pRestrictToOutput,
                                                           IDXGISwapChain1** ppSwapChain) override {
        // Core-window swap chains, like composition ones below, are returned unwrapped, so their
        // Present can never be refused.
        return inner_->CreateSwapChainForCoreWindow(pDevice, pWindow, pDesc, pRestrictToOutput, ppSwapChain);
    }
    HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE hResource, LUID* pLuid) override {
        return inner_->GetSharedResourceAdapterLuid(hResource, pLuid);
    }
    HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) override {
        return inner_->RegisterStereoStatusWindow(WindowHandle, wMsg, pdwCookie);
    }
    HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE hEvent, DWORD* pdwCookie) override {
        return inner_->RegisterStereoStatusEvent(hEvent, pdwCookie);
    }
    void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD dwCookie) override { inner_->UnregisterStereoStatus(dwCookie); }
    HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) override {
        return inner_->RegisterOcclusionStatusWindow(WindowHandle, wMsg, pdwCookie);
    }
    HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE hEvent, DWORD* pdwCookie) override {
        return inner_->RegisterOcclusionStatusEvent(hEvent, pdwCookie);
    }
    void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD dwCookie) override {
        inner_->UnregisterOcclusionStatus(dwCookie);
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* pDevice, const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                            IDXGIOutput* pRestrictToOutput,
                                                            IDXGISwapChain1** ppSwapChain) override {
        return inner_->CreateSwapChainForComposition(pDevice, pDesc, pRestrictToOutput, ppSwapChain);
    }
};

// ---------------------------------------------------------------------------------------------
// The hooks

// A holder of the one reference a new wrapper starts with. Not through Attach: mingw's
// ComPtr::Attach adds a reference of its own.
template <typename interface_t>
ComPtr<interface_t> adopt(interface_t* fresh) {
    ComPtr<interface_t> holder;
    *holder.GetAddressOf() = fresh;
    return holder;
}

void factory_created(HRESULT& result, ComPtr<IDXGIFactory2>& factory) {
    // Checked before result, so an armed failure replaces even a successful creation, and Reset
    // releases the real factory that was made.
    if (auto failure = take_failure(d3d11_call_t::create_factory)) {
        factory.Reset();
        result = *failure;
        return;
    }
    // A real failure or a null factory is left as the caller reported it.
    if (FAILED(result) || !factory) return;
    // The wrapper takes its own reference on the real factory. Assigning to factory drops the
    // caller's reference, so the real factory lives as long as the wrapper.
    factory = adopt<IDXGIFactory2>(new faulty_factory_t(factory));
}

void device_created(HRESULT& result, ComPtr<ID3D11Device>& device, ComPtr<ID3D11DeviceContext>& context) {
    // As with the factory, an armed failure overrides a real success. Both real objects are
    // released and reported as null.
    if (auto failure = take_failure(d3d11_call_t::create_device)) {
        device.Reset();
        context.Reset();
        result = *failure;
        return;
    }
    if (FAILED(result) || !device) return;
    ComPtr<ID3D11Device1> device1;
    // A device without ID3D11Device1 is left unwrapped. Its creations are then neither tracked nor
    // refusable, and its context is not wrapped either.
    if (FAILED(device.As(&device1))) return;
    // Wraps the device first, so the context below is given the wrapper as its device.
    device = adopt<ID3D11Device>(new faulty_device_t(device1));
    ComPtr<ID3D11DeviceContext1> context1;
    // A context without ID3D11DeviceContext1 stays the real one, even though device is already the
    // wrapper.
    if (context && SUCCEEDED(context.As(&context1)))
        context = adopt<ID3D11DeviceContext>(new faulty_context_t(context1, device));
}

}  // namespace

namespace faulty_d3d11 {

void install() {
    // Sets both hooks at once. Objects created before this call stay unwrapped.
    g_d3d11_creation_hooks = {factory_created, device_created};
}

// Replaces the whole plan for kind, including any skip left from an earlier arming. A count of 0
// disarms the kind.
void fail_next(d3d11_call_t kind, int count, HRESULT result, int skip) {
    std::lock_guard lock(plan_mutex);
    plan[static_cast<size_t>(kind)] = {skip, count, result};
}

// Calls of this kind the plan still covers: the ones to skip plus the ones to fail. With skip 1
// and count 2 this is 3. Once count reaches 0 it is 0, however much skip is left.
int armed(d3d11_call_t kind) {
    std::lock_guard lock(plan_mutex);
    const armed_failure_t& armed = plan[static_cast<size_t>(kind)];
    return armed.count > 0 ? armed.skip + armed.count : 0;
}

// Disarms every kind. Live counts, byte totals and shader totals are kept.
void clear() {
    std::lock_guard lock(plan_mutex);
    plan = {};
}

int live_objects() {
    int total = 0;
    // Sums every slot, other objects and wrappers included. Each slot is loaded separately, so
    // counts changing on other threads can give a total that never held at one instant.
    for (const auto& count : live_of_kind) total += count.load();
    return total;
}

// A snapshot meant to be passed later to live_objects_by_kind.
live_counts_t live_counts() {
    live_counts_t counts{};
    for (size_t kind = 0; kind < counts.size(); ++kind) counts[kind] = live_of_kind[kind].load();
    return counts;
}

// Reports only the kinds that grew since before. For example, 2 buffers before and 5 now gives "3
// buffers". Kinds that shrank are left out, and if nothing grew the result is empty.
std::string live_objects_by_kind(const live_counts_t& before) {
    const live_counts_t now = live_counts();
    std::string text;
    for (size_t kind = 0; kind < now.size(); ++kind) {
        const int count = now[kind] - before[kind];
        if (count <= 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + kind_names[kind];
    }
    return text;
}

resource_bytes_t live_resource_bytes() {
    // Copied under the lock, so the buffer, structured-buffer and texture totals belong to one
    // moment.
    std::lock_guard lock(bytes_mutex);
    return live_bytes;
}

resource_bytes_t peak_resource_bytes() {
    // The snapshot from when the total was highest. It is never lowered, not even by clear.
    std::lock_guard lock(bytes_mutex);
    return peak_bytes;
}

shader_counts_t shaders_made() {
    // Shader objects made so far and the number of distinct byte codes among them. Neither value
    // is reset by clear.
    std::lock_guard lock(shader_mutex);
    return {shader_objects.load(), static_cast<int>(shader_codes.size())};
}

}  // namespace faulty_d3d11
