/*
 * Wraps an ID3D11DeviceContext1 so that every method of it and its base interfaces is handed on,
 * with the same arguments, to a second context held in inner_, and that context's result comes
 * back unchanged. A layer derives from the class and overrides only the calls it needs to watch or
 * change; an override replaces the forwarding body, so it has to call inner() itself for the real
 * context to act at all. Identity and lifetime stay with the wrapper: QueryInterface answers the
 * four context interfaces with this object, and AddRef and Release keep a count of their own. Any
 * other interface is looked up on the inner context. The wrapper holds one reference on the inner
 * context from construction until it deletes itself.
 */
#pragma once

// A device context that passes every call on to another one. Layers that watch or change a few
// calls derive from it and override only those; everything else reaches the real context
// unchanged. Interfaces the wrapper does not implement itself are answered by the real context.

#include "core/win32_lean.h"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

// Must be made with new, since Release deletes the object itself; the maker already holds the
// first reference, so no AddRef is needed after construction, and one Release from the maker alone
// ends the wrapper.
class d3d11_context_forwarder_t : public ID3D11DeviceContext1 {
public:
    // Takes over the caller's reference by moving it, so the inner context's count does not change
    // here. inner must not be null: every method dereferences inner_ without a check.
    explicit d3d11_context_forwarder_t(Microsoft::WRL::ComPtr<ID3D11DeviceContext1> inner) : inner_(std::move(inner)) {}
    // Virtual so that the delete in Release runs a derived layer's destructor and frees its state
    // before inner_ drops its reference on the real context.
    virtual ~d3d11_context_forwarder_t() = default;

    // A COM object is known by its address and its count; a copy would be a second object with a
    // count of its own wrapping the same inner context, so copying and assigning are both ruled
    // out.
    d3d11_context_forwarder_t(const d3d11_context_forwarder_t&) = delete;
    d3d11_context_forwarder_t& operator=(const d3d11_context_forwarder_t&) = delete;

    // Lets a layer reach the real context, for instance to pass a call on from an override. No
    // reference is added: the pointer stays valid only while this wrapper lives, and the caller
    // must not Release it.
    ID3D11DeviceContext1* inner() const { return inner_.Get(); }

    // Decides which calls stay on the wrapper: a caller that asks for any of the context
    // interfaces gets this object back, so its later calls still pass through the layer's
    // overrides.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // A null out-pointer gets E_POINTER, and nothing is looked up or counted.
        if (!object) return E_POINTER;
        // ID3D11DeviceContext1 derives in a single chain from ID3D11DeviceContext,
        // ID3D11DeviceChild and IUnknown, so one cast to the most derived interface gives a
        // pointer that is valid as each of the four.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceChild) ||
            riid == __uuidof(ID3D11DeviceContext) || riid == __uuidof(ID3D11DeviceContext1)) {
            *object = static_cast<ID3D11DeviceContext1*>(this);
            // The interface handed out carries its own reference, which the caller gives back with
            // Release; a count of 1 becomes 2 here.
            AddRef();
            return S_OK;
        }
        // Any other interface is the inner context's own object: its reference is counted on the
        // inner context, not here, and calls made through it reach the real context without
        // passing through this wrapper or any override. If the inner context lacks the interface,
        // its error and null result come back as they are.
        return inner_->QueryInterface(riid, object);
    }
    // Atomic, so references taken and dropped on different threads are not lost between the read
    // and the write.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Example: a new wrapper has 1; a QueryInterface for IUnknown makes 2; two Releases return 1
    // and then 0, and the second deletes the wrapper.
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local before any delete, so the return value never reads a
        // member of a freed object.
        const ULONG left = --references_;
        // Deleting ends the wrapper and, through inner_, gives back its reference on the inner
        // context; the inner context itself goes away only if that was its last reference.
        if (left == 0) delete this;
        return left;
    }

    // The result is the inner context's device; the wrapper keeps no device of its own, so any
    // reference on the result is the one the inner call hands out.
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override { inner_->GetDevice(ppDevice); }
    // Private data is stored on the inner context, so data set through the wrapper is seen by code
    // that holds the inner context directly, and the other way round.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return inner_->GetPrivateData(guid, pDataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
        return inner_->SetPrivateData(guid, DataSize, pData);
    }
    // Uses the same store as SetPrivateData, so an interface attached here also lives and dies
    // with the inner context rather than the wrapper.
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
        return inner_->SetPrivateDataInterface(guid, pData);
    }
    // Binding calls go through with the caller's arrays unchanged: the wrapper neither copies nor
    // checks StartSlot, the count or the pointers, so the rules on slot ranges and null arrays are
    // the inner context's alone.
    void STDMETHODCALLTYPE VSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        inner_->VSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // Each stage has its own SetShaderResources; a layer watching read bindings must override
    // every stage it cares about, since any stage it leaves alone comes straight here and its
    // binds stay unseen.
    void STDMETHODCALLTYPE PSSetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        inner_->PSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // The class-instance array and its count go through as given, with no check that they match.
    void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pPixelShader, ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        inner_->PSSetShader(pPixelShader, ppClassInstances, NumClassInstances);
    }
    // Samplers do not bind resources, so a layer that tracks resource views can leave the sampler
    // calls of every stage to this class.
    void STDMETHODCALLTYPE PSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        inner_->PSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* pVertexShader, ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        inner_->VSSetShader(pVertexShader, ppClassInstances, NumClassInstances);
    }
    // Draw calls reach the real context with no check here. This class forwards seven draw forms:
    // DrawIndexed, Draw, DrawIndexedInstanced, DrawInstanced, DrawAuto and the two indirect ones.
    // A layer that must see the bound state before every draw has to override all seven.
    void STDMETHODCALLTYPE DrawIndexed(UINT IndexCount, UINT StartIndexLocation, INT BaseVertexLocation) override {
        inner_->DrawIndexed(IndexCount, StartIndexLocation, BaseVertexLocation);
    }
    void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) override {
        inner_->Draw(VertexCount, StartVertexLocation);
    }
    // The mapped pointer and pitches are filled in by the inner context and belong to it. Each
    // successful Map is paired with an Unmap of the same resource and subresource, which this
    // class passes on in the same way.
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* pMappedResource) override {
        return inner_->Map(pResource, Subresource, MapType, MapFlags, pMappedResource);
    }
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override {
        inner_->Unmap(pResource, Subresource);
    }
    // Separate from the ...1 form below; constant buffers bound through either reach the same
    // pixel-stage slots of the inner context.
    void STDMETHODCALLTYPE PSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        inner_->PSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) override {
        inner_->IASetInputLayout(pInputLayout);
    }
    // Strides and offsets go through with the buffers, one of each per buffer from StartSlot on,
    // and are read by the inner context during the call.
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppVertexBuffers,
                                              const UINT* pStrides, const UINT* pOffsets) override {
        inner_->IASetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
    }
    // The format and byte offset reach the inner context as given; the wrapper does not compare
    // them with the buffer.
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* pIndexBuffer, DXGI_FORMAT Format, UINT Offset) override {
        inner_->IASetIndexBuffer(pIndexBuffer, Format, Offset);
    }
    // Instanced draws behave like the plain ones here: counts and start locations go through
    // unchanged.
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation,
                                                INT BaseVertexLocation, UINT StartInstanceLocation) override {
        inner_->DrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation, BaseVertexLocation,
                                     StartInstanceLocation);
    }
    void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation,
                                         UINT StartInstanceLocation) override {
        inner_->DrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation, StartInstanceLocation);
    }
    void STDMETHODCALLTYPE GSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        inner_->GSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* pShader, ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        inner_->GSSetShader(pShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override {
        inner_->IASetPrimitiveTopology(Topology);
    }
    // The vertex, geometry, hull, domain, pixel and compute stages each take read views through
    // their own call, six in all, and each is forwarded separately.
    void STDMETHODCALLTYPE VSSetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        inner_->VSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE VSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        inner_->VSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Queries are begun and ended on the inner context; GetData below goes to that same context,
    // so a query's result is read back from where it was recorded.
    void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) override { inner_->Begin(pAsync); }
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override { inner_->End(pAsync); }
    // The inner result comes back unchanged, including S_FALSE while the data is not ready, so a
    // loop that polls for results behaves the same with or without the wrapper.
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize,
                                      UINT GetDataFlags) override {
        return inner_->GetData(pAsync, pData, DataSize, GetDataFlags);
    }
    // The predicate and its value are set on the inner context; any predication it applies to
    // later forwarded draws is the inner context's doing.
    void STDMETHODCALLTYPE SetPredication(ID3D11Predicate* pPredicate, WINBOOL PredicateValue) override {
        inner_->SetPredication(pPredicate, PredicateValue);
    }
    void STDMETHODCALLTYPE GSSetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        inner_->GSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE GSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        inner_->GSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Output bindings can be made here or through OMSetRenderTargetsAndUnorderedAccessViews; they
    // are separate entries, so a layer that tracks render targets has to override both.
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumViews, ID3D11RenderTargetView* const* ppRenderTargetViews,
                                              ID3D11DepthStencilView* pDepthStencilView) override {
        inner_->OMSetRenderTargets(NumViews, ppRenderTargetViews, pDepthStencilView);
    }
    // The UAV start slot, count and initial counts reach the inner context exactly as given; the
    // wrapper does not compare the slots with the feature level's limit.
    void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(
        UINT NumRTVs, ID3D11RenderTargetView* const* ppRenderTargetViews, ID3D11DepthStencilView* pDepthStencilView,
        UINT UAVStartSlot, UINT NumUAVs, ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
        const UINT* pUAVInitialCounts) override {
        inner_->OMSetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, pDepthStencilView, UAVStartSlot,
                                                          NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
    }
    void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState, const FLOAT BlendFactor[4],
                                           UINT SampleMask) override {
        inner_->OMSetBlendState(pBlendState, BlendFactor, SampleMask);
    }
    void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState,
                                                  UINT StencilRef) override {
        inner_->OMSetDepthStencilState(pDepthStencilState, StencilRef);
    }
    // Stream-output buffers are also written by the pipeline; a layer that tracks writable
    // bindings sees them only if it overrides this.
    void STDMETHODCALLTYPE SOSetTargets(UINT NumBuffers, ID3D11Buffer* const* ppSOTargets,
                                        const UINT* pOffsets) override {
        inner_->SOSetTargets(NumBuffers, ppSOTargets, pOffsets);
    }
    // Takes its vertex count from stream-output data already held by the inner context, so there
    // are no arguments to look at here.
    void STDMETHODCALLTYPE DrawAuto() override { inner_->DrawAuto(); }
    // The argument buffer and offset go through unread: the wrapper does not look at what the
    // buffer holds, at the offset's alignment, or at whether the buffer is bound for writing
    // elsewhere.
    void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                        UINT AlignedByteOffsetForArgs) override {
        inner_->DrawIndexedInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override {
        inner_->DrawInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    // Compute work goes through with no check here; Dispatch and DispatchIndirect are the two
    // compute entries, so a layer must override both to see every dispatch.
    void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override {
        inner_->Dispatch(ThreadGroupCountX, ThreadGroupCountY, ThreadGroupCountZ);
    }
    // Like the indirect draws, the argument buffer goes through unread.
    void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override {
        inner_->DispatchIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* pRasterizerState) override {
        inner_->RSSetState(pRasterizerState);
    }
    // The viewport array is read during the inner call; the wrapper keeps no copy.
    void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) override {
        inner_->RSSetViewports(NumViewports, pViewports);
    }
    void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D11_RECT* pRects) override {
        inner_->RSSetScissorRects(NumRects, pRects);
    }
    // Copies, updates and resolves act on resources directly rather than on bindings, so passing
    // them on changes none of the state a binding layer keeps.
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                 UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
                                                 UINT SrcSubresource, const D3D11_BOX* pSrcBox) override {
        inner_->CopySubresourceRegion(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource, SrcSubresource,
                                      pSrcBox);
    }
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override {
        inner_->CopyResource(pDstResource, pSrcResource);
    }
    // pSrcData and its pitches are read by the inner call before it returns; a null pDstBox means
    // the whole subresource is replaced.
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                             const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                             UINT SrcDepthPitch) override {
        inner_->UpdateSubresource(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch, SrcDepthPitch);
    }
    // Reads the hidden counter of a UAV on the inner context; the view does not have to be bound
    // through this wrapper for that.
    void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* pDstBuffer, UINT DstAlignedByteOffset,
                                              ID3D11UnorderedAccessView* pSrcView) override {
        inner_->CopyStructureCount(pDstBuffer, DstAlignedByteOffset, pSrcView);
    }
    // Clears take a view rather than a slot, so they work whether or not the view is bound, and
    // they change no binding.
    void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                                 const FLOAT ColorRGBA[4]) override {
        inner_->ClearRenderTargetView(pRenderTargetView, ColorRGBA);
    }
    // Uint and float clears are separate entries; the four values go through as given.
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                        const UINT Values[4]) override {
        inner_->ClearUnorderedAccessViewUint(pUnorderedAccessView, Values);
    }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                         const FLOAT Values[4]) override {
        inner_->ClearUnorderedAccessViewFloat(pUnorderedAccessView, Values);
    }
    void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* pDepthStencilView, UINT ClearFlags,
                                                 FLOAT Depth, UINT8 Stencil) override {
        inner_->ClearDepthStencilView(pDepthStencilView, ClearFlags, Depth, Stencil);
    }
    // Works on the resource behind the view on the inner context; the view need not be bound to
    // any stage.
    void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) override {
        inner_->GenerateMips(pShaderResourceView);
    }
    // The value is stored by the inner context, so GetResourceMinLOD below returns what was set
    // through either the wrapper or the inner context.
    void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource* pResource, FLOAT MinLOD) override {
        inner_->SetResourceMinLOD(pResource, MinLOD);
    }
    FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource* pResource) override {
        return inner_->GetResourceMinLOD(pResource);
    }
    // Source and destination subresources and the format go through unchanged; the wrapper adds no
    // check that they match.
    void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                              ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                              DXGI_FORMAT Format) override {
        inner_->ResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format);
    }
    // The recorded calls replay inside the inner context, so none of them passes through this
    // wrapper or a layer's overrides. With RestoreContextState false the inner context's bindings
    // are reset afterwards, which a layer keeping its own copy of the bindings sees only if it
    // overrides this.
    void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* pCommandList, WINBOOL RestoreContextState) override {
        inner_->ExecuteCommandList(pCommandList, RestoreContextState);
    }
    // Hull and domain stages have the same four binding calls as the others, each forwarded on its
    // own.
    void STDMETHODCALLTYPE HSSetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        inner_->HSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* pHullShader, ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        inner_->HSSetShader(pHullShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE HSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        inner_->HSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE HSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        inner_->HSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE DSSetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        inner_->DSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* pDomainShader, ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        inner_->DSSetShader(pDomainShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE DSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        inner_->DSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE DSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        inner_->DSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // Compute reads are bound separately from every graphics stage, so a layer that checks reads
    // against writes on the compute side has to override this as well as
    // CSSetUnorderedAccessViews.
    void STDMETHODCALLTYPE CSSetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        inner_->CSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // The compute UAV slots and initial counts reach the inner context as given; the wrapper keeps
    // no record of them.
    void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs,
                                                     ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                                     const UINT* pUAVInitialCounts) override {
        inner_->CSSetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
    }
    // Class instances and their count are passed on with the shader, as for the other stages.
    void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* pComputeShader,
                                       ID3D11ClassInstance* const* ppClassInstances, UINT NumClassInstances) override {
        inner_->CSSetShader(pComputeShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE CSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        inner_->CSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE CSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        inner_->CSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // Getters report what the inner context holds, not any picture a derived layer keeps of the
    // bindings, and the objects they return come with the references the inner call adds.
    void STDMETHODCALLTYPE VSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        inner_->VSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE PSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        inner_->PSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // All three out-pointers are handed to the inner call as they are, null ones included.
    void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** ppPixelShader, ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        inner_->PSGetShader(ppPixelShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE PSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
        inner_->PSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** ppVertexShader, ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        inner_->VSGetShader(ppVertexShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE PSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        inner_->PSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) override {
        inner_->IAGetInputLayout(ppInputLayout);
    }
    // Fills the caller's three arrays from StartSlot on, one entry per buffer, as the inner
    // context sees them.
    void STDMETHODCALLTYPE IAGetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppVertexBuffers,
                                              UINT* pStrides, UINT* pOffsets) override {
        inner_->IAGetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
    }
    void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer, DXGI_FORMAT* Format, UINT* Offset) override {
        inner_->IAGetIndexBuffer(pIndexBuffer, Format, Offset);
    }
    void STDMETHODCALLTYPE GSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        inner_->GSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** ppGeometryShader, ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        inner_->GSGetShader(ppGeometryShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) override {
        inner_->IAGetPrimitiveTopology(pTopology);
    }
    void STDMETHODCALLTYPE VSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        inner_->VSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE VSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
        inner_->VSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Reads the predicate from the inner context, so it shows what SetPredication above passed on.
    void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** ppPredicate, WINBOOL* pPredicateValue) override {
        inner_->GetPredication(ppPredicate, pPredicateValue);
    }
    void STDMETHODCALLTYPE GSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        inner_->GSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE GSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
        inner_->GSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Returns the views bound on the inner context; views a layer treats as unbound may still come
    // back here.
    void STDMETHODCALLTYPE OMGetRenderTargets(UINT NumViews, ID3D11RenderTargetView** ppRenderTargetViews,
                                              ID3D11DepthStencilView** ppDepthStencilView) override {
        inner_->OMGetRenderTargets(NumViews, ppRenderTargetViews, ppDepthStencilView);
    }
    // Like the setter, combines render targets, depth view and UAVs in one call that is separate
    // from OMGetRenderTargets.
    void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(
        UINT NumRTVs, ID3D11RenderTargetView** ppRenderTargetViews, ID3D11DepthStencilView** ppDepthStencilView,
        UINT UAVStartSlot, UINT NumUAVs, ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        inner_->OMGetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, ppDepthStencilView,
                                                          UAVStartSlot, NumUAVs, ppUnorderedAccessViews);
    }
    void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** ppBlendState, FLOAT BlendFactor[4],
                                           UINT* pSampleMask) override {
        inner_->OMGetBlendState(ppBlendState, BlendFactor, pSampleMask);
    }
    void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                  UINT* pStencilRef) override {
        inner_->OMGetDepthStencilState(ppDepthStencilState, pStencilRef);
    }
    void STDMETHODCALLTYPE SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) override {
        inner_->SOGetTargets(NumBuffers, ppSOTargets);
    }
    void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** ppRasterizerState) override {
        inner_->RSGetState(ppRasterizerState);
    }
    // The count and the array go through together; the inner call decides how much of the array it
    // fills.
    void STDMETHODCALLTYPE RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) override {
        inner_->RSGetViewports(pNumViewports, pViewports);
    }
    void STDMETHODCALLTYPE RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) override {
        inner_->RSGetScissorRects(pNumRects, pRects);
    }
    void STDMETHODCALLTYPE HSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        inner_->HSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader** ppHullShader, ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        inner_->HSGetShader(ppHullShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE HSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
        inner_->HSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE HSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        inner_->HSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE DSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        inner_->DSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader** ppDomainShader, ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        inner_->DSGetShader(ppDomainShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE DSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
        inner_->DSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE DSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        inner_->DSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE CSGetShaderResources(UINT StartSlot, UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override {
        inner_->CSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
    }
    // Reports the compute UAVs the inner context holds, which is the real binding rather than any
    // model kept by a layer.
    void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs,
                                                     ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        inner_->CSGetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews);
    }
    void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader** ppComputeShader, ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        inner_->CSGetShader(ppComputeShader, ppClassInstances, pNumClassInstances);
    }
    void STDMETHODCALLTYPE CSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
        inner_->CSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE CSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        inner_->CSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // Resets every binding of the inner context; a layer that mirrors bindings must override this
    // too, or its copy would keep views the real context has already dropped.
    void STDMETHODCALLTYPE ClearState() override { inner_->ClearState(); }
    // Sends queued work of the inner context; the wrapper itself holds no queued calls, since each
    // is passed on at once.
    void STDMETHODCALLTYPE Flush() override { inner_->Flush(); }
    // Immediate or deferred is decided by the inner context, so a wrapper around a deferred
    // context reports deferred.
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return inner_->GetType(); }
    UINT STDMETHODCALLTYPE GetContextFlags() override { return inner_->GetContextFlags(); }
    // The list holds what was recorded on the inner deferred context: each call made through the
    // wrapper is in it because it was forwarded, including any change an override made on the way.
    HRESULT STDMETHODCALLTYPE FinishCommandList(WINBOOL RestoreDeferredContextState,
                                                ID3D11CommandList** ppCommandList) override {
        return inner_->FinishCommandList(RestoreDeferredContextState, ppCommandList);
    }
    // CopyFlags reach the inner context unchanged, as do the box and the coordinates.
    void STDMETHODCALLTYPE CopySubresourceRegion1(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                  UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
                                                  UINT SrcSubresource, const D3D11_BOX* pSrcBox,
                                                  UINT CopyFlags) override {
        inner_->CopySubresourceRegion1(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource, SrcSubresource,
                                       pSrcBox, CopyFlags);
    }
    // Same as UpdateSubresource with CopyFlags added; the source data is read during the inner
    // call.
    void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource* pDstResource, UINT DstSubresource,
                                              const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                              UINT SrcDepthPitch, UINT CopyFlags) override {
        inner_->UpdateSubresource1(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch, SrcDepthPitch,
                                   CopyFlags);
    }
    // Discarding marks contents undefined on the inner context; no binding changes, so a binding
    // layer can leave both discard calls here.
    void STDMETHODCALLTYPE DiscardResource(ID3D11Resource* pResource) override { inner_->DiscardResource(pResource); }
    void STDMETHODCALLTYPE DiscardView(ID3D11View* pResourceView) override { inner_->DiscardView(pResourceView); }
    // pFirstConstant and pNumConstants, one of each per buffer, pass through with the buffers. The
    // plain and ...1 forms are separate entries for each stage, so a layer watching constant
    // buffers has to override both.
    void STDMETHODCALLTYPE VSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers, const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        inner_->VSSetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE HSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers, const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        inner_->HSSetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE DSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers, const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        inner_->DSSetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE GSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers, const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        inner_->GSSetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE PSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers, const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        inner_->PSSetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE CSSetConstantBuffers1(UINT StartSlot, UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers, const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        inner_->CSSetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    // Returns the buffers together with the first-constant and count values the inner context
    // holds for each slot.
    void STDMETHODCALLTYPE VSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant, UINT* pNumConstants) override {
        inner_->VSGetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE HSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant, UINT* pNumConstants) override {
        inner_->HSGetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE DSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant, UINT* pNumConstants) override {
        inner_->DSGetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE GSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant, UINT* pNumConstants) override {
        inner_->GSGetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE PSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant, UINT* pNumConstants) override {
        inner_->PSGetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE CSGetConstantBuffers1(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant, UINT* pNumConstants) override {
        inner_->CSGetConstantBuffers1(StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    // Swaps the whole state of the inner context in one call, bindings included; a layer that
    // keeps its own copy of the bindings sees no single binds for it unless it overrides this.
    void STDMETHODCALLTYPE SwapDeviceContextState(ID3DDeviceContextState* pState,
                                                  ID3DDeviceContextState** ppPreviousState) override {
        inner_->SwapDeviceContextState(pState, ppPreviousState);
    }
    // Takes a view and optional rectangles; like the other clears it works on the view directly
    // and changes no binding.
    void STDMETHODCALLTYPE ClearView(ID3D11View* pView, const FLOAT Color[4], const D3D11_RECT* pRect,
                                     UINT NumRects) override {
        inner_->ClearView(pView, Color, pRect, NumRects);
    }
    // The rectangles go through with the view; a null array with a zero count is left to the inner
    // context to handle.
    void STDMETHODCALLTYPE DiscardView1(ID3D11View* pResourceView, const D3D11_RECT* pRects, UINT NumRects) override {
        inner_->DiscardView1(pResourceView, pRects, NumRects);
    }

private:
    // The one reference the wrapper holds on the real context, released when the wrapper is
    // deleted. It is never reset after construction, and every method relies on that when it
    // dereferences it without a check.
    Microsoft::WRL::ComPtr<ID3D11DeviceContext1> inner_;
    // Starts at 1 for whoever made the wrapper with new; the inner context's count is separate and
    // is not touched by AddRef or Release here.
    std::atomic<ULONG> references_{1};
};
