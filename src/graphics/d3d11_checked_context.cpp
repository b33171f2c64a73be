/*
 * Wraps a Direct3D 11 device context so that the program learns where its bindings differ from
 * what the Direct3D runtime would actually hold. Each Set call first goes to a binding_state_t,
 * which records the view or buffer in each slot and works out the mip levels and array slices it
 * covers. It then marks reads hidden by an overlapping write, and older bindings unbound by a
 * newer write, before the call is forwarded. Each draw or dispatch reports the bindings it uses
 * that the runtime would have emptied, and calls past the slot limits are reported and dropped.
 * Reports go through binding_checks::report to a replaceable reporter or to the error log, each
 * message at most once per round.
 */
#include "graphics/d3d11_checked_context.h"

#include "core/logger.h"
#include "graphics/d3d11_context_forwarder.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <utility>

using Microsoft::WRL::ComPtr;

// ---------------------------------------------------------------------------------------------
// The switch and the reporter

namespace binding_checks {
namespace {

// Set only by enable() and never cleared here; enabled() also consults the environment, so this
// flag can only add to it.
std::atomic<bool> s_enabled{false};
// Bumped by report_again: a context whose reports belong to an older round forgets them.
std::atomic<unsigned> s_report_round{0};

// Read by each binding_state_t at report time; a change from the round it last saw empties its set
// of violations already reported.
unsigned report_round() {
    return s_report_round.load();
}

// A function-local static, so the mutex is constructed on first use and exists before any caller
// of set_reporter or report needs it, whatever the order of static initialisation.
std::mutex& reporter_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by reporter_mutex; while it is empty, report writes to the error log instead.
reporter_t& current_reporter() {
    static reporter_t reporter;
    return reporter;
}

// Only the exact value "1" counts. GetEnvironmentVariableA returns the length without the
// terminator when the value fits the eight-byte buffer, the needed size when it does not, and 0
// when the variable is unset, so "10", "true" or an unset variable all give false.
bool environment_asks_for_checks() {
    char value[8] = {};
    const DWORD length = GetEnvironmentVariableA("ZEMO_CHECK_BINDINGS", value, sizeof value);
    return length == 1 && value[0] == '1';
}

}  // namespace

// The environment is read again on every call rather than cached.
bool enabled() {
    return s_enabled || environment_asks_for_checks();
}

void enable() {
    s_enabled = true;
}

// Returns the reporter it replaces, so the caller can put the previous one back later.
reporter_t set_reporter(reporter_t reporter) {
    std::lock_guard lock(reporter_mutex());
    return std::exchange(current_reporter(), std::move(reporter));
}

// The reporter is copied out under the lock and called after the lock is released: a reporter that
// itself calls report or set_reporter would otherwise deadlock on the non-recursive mutex, and a
// concurrent set_reporter cannot destroy the copy being called.
void report(const std::string& violation) {
    reporter_t reporter;
    {
        std::lock_guard lock(reporter_mutex());
        reporter = current_reporter();
    }
    if (reporter) {
        reporter(violation);
    } else {
        LOG_ERR("Binding violation: {}", violation);
    }
}

// Lets every violation be reported once more; each binding_state_t notices the new round lazily,
// at its next report_once, and clears what it has reported.
void report_again() {
    ++s_report_round;
}

// Feature level 11.1 and above give 64 UAV slots; lower levels give 8. The result fixes the limit
// that binding_state_t enforces for its whole life.
unsigned uav_slot_count(D3D_FEATURE_LEVEL level) {
    return level >= D3D_FEATURE_LEVEL_11_1 ? D3D11_1_UAV_SLOT_COUNT : D3D11_PS_CS_UAV_REGISTER_COUNT;
}

// Returns a message only for a TEXTURE2D or TEXTURE2DMS view of a texture with more than one
// slice. A cube (six slices, cube flag set) gets the cube wording, a four-slice array gets "a
// texture array of 4 slices"; single-slice textures and array view dimensions give nullopt.
std::optional<std::string> render_target_view_problem(const D3D11_TEXTURE2D_DESC& texture,
                                                      const D3D11_RENDER_TARGET_VIEW_DESC& view) {
    const bool plain_view =
        view.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D || view.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMS;
    if (!plain_view || texture.ArraySize <= 1) return std::nullopt;
    const bool cube = (texture.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
    return std::string("A plain 2D render-target view of ") +
           (cube ? "a cube texture" : "a texture array of " + std::to_string(texture.ArraySize) + " slices") +
           ": the Direct3D runtime refuses it, an array view is needed";
}

}  // namespace binding_checks

// ---------------------------------------------------------------------------------------------
// The runtime's binding rules

namespace {

// Indexes reads_ and stage_names. stage_cs comes last, so the loop in check_draw from stage_vs up
// to stage_cs covers exactly the five graphics stages.
enum stage_t : unsigned { stage_vs, stage_hs, stage_ds, stage_gs, stage_ps, stage_cs, stage_count };
constexpr const char* stage_names[stage_count] = {"VS", "HS", "DS", "GS", "PS", "CS"};

// The largest UINT. As a count it makes ranges_meet treat a range as reaching past any real index.
constexpr UINT all_of_them = static_cast<UINT>(-1);

// The subresources a view covers: mip levels and array slices of one resource. A count of
// all_of_them runs to the end.
struct footprint_t {
    ID3D11Resource* resource = nullptr;
    UINT first_mip = 0;
    // Both ranges default to everything, so footprint_t{resource} stands for a whole buffer, or
    // for any view whose description gives no range.
    UINT mips = all_of_them;
    UINT first_slice = 0;
    UINT slices = all_of_them;

    // Both setters return *this so that they chain, as in where.with_mips(2, 1).with_slices(0, 6).
    footprint_t& with_mips(UINT first, UINT count) {
        first_mip = first;
        mips = count;
        return *this;
    }
    footprint_t& with_slices(UINT first, UINT count) {
        first_slice = first;
        slices = count;
        return *this;
    }
};

// The ranges are half-open, [first, first + count), and are summed in 64 bits so that all_of_them
// cannot wrap. For example, slices first 0 count 6 and first 5 count 1 meet because 0 < 6 and 5 <
// 6, while first 6 count 1 would not.
bool ranges_meet(UINT first_a, UINT count_a, UINT first_b, UINT count_b) {
    const std::uint64_t end_a = std::uint64_t{first_a} + count_a;
    const std::uint64_t end_b = std::uint64_t{first_b} + count_b;
    return first_a < end_b && first_b < end_a;
}

// A null resource never overlaps, so empty bindings drop out. The mip range and the slice range
// must both meet for two footprints to share subresources.
bool overlaps(const footprint_t& a, const footprint_t& b) {
    return a.resource && a.resource == b.resource && ranges_meet(a.first_mip, a.mips, b.first_mip, b.mips) &&
           ranges_meet(a.first_slice, a.slices, b.first_slice, b.slices);
}

// GetResource adds a reference, which the ComPtr releases on return; only the raw address is kept.
footprint_t whole_resource_of(ID3D11View* view) {
    ComPtr<ID3D11Resource> resource;
    view->GetResource(resource.GetAddressOf());
    // The view keeps the resource alive for as long as it is held, so its address may be kept.
    return footprint_t{resource.Get()};
}

// Maps each shader-resource view dimension to the mips and slices it reads. A cube view always
// covers faces 0 to 5. A cube array starts at First2DArrayFace with six faces per cube, so two
// cubes from face 6 cover slices 6 to 17.
footprint_t footprint_of(ID3D11ShaderResourceView* view) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    view->GetDesc(&desc);
    footprint_t where = whole_resource_of(view);
    switch (desc.ViewDimension) {
        case D3D11_SRV_DIMENSION_TEXTURE1D:
            return where.with_mips(desc.Texture1D.MostDetailedMip, desc.Texture1D.MipLevels);
        case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
            return where.with_mips(desc.Texture1DArray.MostDetailedMip, desc.Texture1DArray.MipLevels)
                .with_slices(desc.Texture1DArray.FirstArraySlice, desc.Texture1DArray.ArraySize);
        case D3D11_SRV_DIMENSION_TEXTURE2D:
            return where.with_mips(desc.Texture2D.MostDetailedMip, desc.Texture2D.MipLevels);
        case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
            return where.with_mips(desc.Texture2DArray.MostDetailedMip, desc.Texture2DArray.MipLevels)
                .with_slices(desc.Texture2DArray.FirstArraySlice, desc.Texture2DArray.ArraySize);
        case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
            return where.with_slices(desc.Texture2DMSArray.FirstArraySlice, desc.Texture2DMSArray.ArraySize);
        case D3D11_SRV_DIMENSION_TEXTURE3D:
            return where.with_mips(desc.Texture3D.MostDetailedMip, desc.Texture3D.MipLevels);
        case D3D11_SRV_DIMENSION_TEXTURECUBE:
            return where.with_mips(desc.TextureCube.MostDetailedMip, desc.TextureCube.MipLevels).with_slices(0, 6);
        case D3D11_SRV_DIMENSION_TEXTURECUBEARRAY:
            return where.with_mips(desc.TextureCubeArray.MostDetailedMip, desc.TextureCubeArray.MipLevels)
                .with_slices(desc.TextureCubeArray.First2DArrayFace, desc.TextureCubeArray.NumCubes * 6);
        default:
            return where;  // buffers and multisampled textures are one subresource
    }
}

// Render-target, depth-stencil and unordered-access views each name one mip level of a texture;
// their descriptions share the member names, not the values of their dimensions.
template <typename desc_t, typename dimension_t>
footprint_t one_mip_of(footprint_t where, const desc_t& desc, dimension_t texture1d, dimension_t texture1d_array,
                       dimension_t texture2d, dimension_t texture2d_array) {
    // The four dimension values are passed in because each view type has its own enum. Any other
    // dimension falls through to the whole resource.
    if (desc.ViewDimension == texture1d) return where.with_mips(desc.Texture1D.MipSlice, 1);
    if (desc.ViewDimension == texture1d_array) {
        return where.with_mips(desc.Texture1DArray.MipSlice, 1)
            .with_slices(desc.Texture1DArray.FirstArraySlice, desc.Texture1DArray.ArraySize);
    }
    if (desc.ViewDimension == texture2d) return where.with_mips(desc.Texture2D.MipSlice, 1);
    if (desc.ViewDimension == texture2d_array) {
        return where.with_mips(desc.Texture2DArray.MipSlice, 1)
            .with_slices(desc.Texture2DArray.FirstArraySlice, desc.Texture2DArray.ArraySize);
    }
    return where;  // buffers and multisampled textures are one subresource
}

// The multisampled array and the volume cases come first because one_mip_of reads only the 1D and
// 2D members of the description.
footprint_t footprint_of(ID3D11RenderTargetView* view) {
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    view->GetDesc(&desc);
    footprint_t where = whole_resource_of(view);
    if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY) {
        return where.with_slices(desc.Texture2DMSArray.FirstArraySlice, desc.Texture2DMSArray.ArraySize);
    }
    // Depth slices of a volume are not subresources: the whole mip level is.
    if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE3D) return where.with_mips(desc.Texture3D.MipSlice, 1);
    return one_mip_of(where, desc, D3D11_RTV_DIMENSION_TEXTURE1D, D3D11_RTV_DIMENSION_TEXTURE1DARRAY,
                      D3D11_RTV_DIMENSION_TEXTURE2D, D3D11_RTV_DIMENSION_TEXTURE2DARRAY);
}

// Depth-stencil views have no volume dimension, so only the multisampled array needs a case of its
// own here.
footprint_t footprint_of(ID3D11DepthStencilView* view) {
    D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
    view->GetDesc(&desc);
    footprint_t where = whole_resource_of(view);
    if (desc.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY) {
        return where.with_slices(desc.Texture2DMSArray.FirstArraySlice, desc.Texture2DMSArray.ArraySize);
    }
    return one_mip_of(where, desc, D3D11_DSV_DIMENSION_TEXTURE1D, D3D11_DSV_DIMENSION_TEXTURE1DARRAY,
                      D3D11_DSV_DIMENSION_TEXTURE2D, D3D11_DSV_DIMENSION_TEXTURE2DARRAY);
}

// A volume UAV is widened to its whole mip level, as a volume render target is, whatever depth
// range it names.
footprint_t footprint_of(ID3D11UnorderedAccessView* view) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
    view->GetDesc(&desc);
    footprint_t where = whole_resource_of(view);
    if (desc.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE3D) return where.with_mips(desc.Texture3D.MipSlice, 1);
    return one_mip_of(where, desc, D3D11_UAV_DIMENSION_TEXTURE1D, D3D11_UAV_DIMENSION_TEXTURE1DARRAY,
                      D3D11_UAV_DIMENSION_TEXTURE2D, D3D11_UAV_DIMENSION_TEXTURE2DARRAY);
}

// A buffer is one subresource, bound whole.
footprint_t footprint_of(ID3D11Buffer* buffer) {
    // Lets make_binding take vertex and index buffers the same way it takes views.
    return footprint_t{buffer};
}

// "64x36 texture of format 10 at 0x...": enough to find the resource in a debugger or a capture.
std::string describe(ID3D11Resource* resource) {
    // Tries a buffer first, then a 2D texture through QueryInterface; any other resource is named
    // by its dimension number. snprintf truncates the text to fit 96 bytes.
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    char text[96];
    // Constructing the ComPtr from the raw pointer adds a reference and releases it on return, so
    // the caller's count is unchanged.
    ComPtr<ID3D11Resource> held(resource);
    if (ComPtr<ID3D11Buffer> buffer; dimension == D3D11_RESOURCE_DIMENSION_BUFFER && SUCCEEDED(held.As(&buffer))) {
        D3D11_BUFFER_DESC desc{};
        buffer->GetDesc(&desc);
        std::snprintf(text, sizeof text, "buffer of %u bytes at %p", desc.ByteWidth, static_cast<void*>(resource));
    } else if (ComPtr<ID3D11Texture2D> texture; SUCCEEDED(held.As(&texture))) {
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        std::snprintf(text, sizeof text, "%ux%u texture of format %d at %p", desc.Width, desc.Height,
                      static_cast<int>(desc.Format), static_cast<void*>(resource));
    } else {
        std::snprintf(text, sizeof text, "resource of dimension %d at %p", static_cast<int>(dimension),
                      static_cast<void*>(resource));
    }
    return text;
}

// One bind point as the program set it (a view, or a buffer of the input assembler), and whether
// the runtime would hold nothing there.
struct binding_t {
    // Holding the view or buffer keeps its resource alive too, which keeps the raw address in
    // where valid while the binding exists.
    ComPtr<IUnknown> object;
    footprint_t where;
    std::string place;
    std::string emptied_because;  // not empty: the runtime refused or unbound this object

    // A binding that was emptied counts as nothing in overlap checks, so it can neither hide a
    // read nor unbind another write.
    bool holds() const { return object && emptied_because.empty(); }
};

template <typename object_t>
binding_t make_binding(object_t* object, std::string place) {
    // A null object gives an empty binding with no place; the footprint_of overload is chosen by
    // the object's static type.
    binding_t binding;
    if (!object) return binding;
    binding.object = object;
    binding.where = footprint_of(object);
    binding.place = std::move(place);
    return binding;
}

// For example, slot_place("vertex buffer", 3) gives "vertex buffer slot 3".
std::string slot_place(const char* what, unsigned slot) {
    return std::string(what) + " slot " + std::to_string(slot);
}

// What the runtime would have bound, next to what the program bound.
class binding_state_t {
public:
    // The UAV limit is fixed here from the feature level. The UAV arrays are always sized for 64
    // slots, and bind_om_uavs touches only the first uav_slots_ of them.
    explicit binding_state_t(D3D_FEATURE_LEVEL level) : uav_slots_(binding_checks::uav_slot_count(level)) {}

    unsigned uav_slots() const { return uav_slots_; }

    // Called for ClearState and SwapDeviceContextState. Clearing reported_ as well lets earlier
    // violations be reported again.
    void reset() {
        for (auto& stage : reads_) stage.fill({});
        vertex_buffers_.fill({});
        index_buffer_ = {};
        targets_.fill({});
        depth_ = {};
        om_uavs_.fill({});
        cs_uavs_.fill({});
        reported_.clear();
    }

    // Slot bounds are checked by the caller. A null views array unbinds every slot in the range.
    void bind_reads(stage_t stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
        const std::string what = std::string(stage_names[stage]) + " shader resource";
        for (UINT i = 0; i < count; ++i) {
            bind_read(reads_[stage][start + i], views ? views[i] : nullptr, slot_place(what.c_str(), start + i));
        }
    }

    void bind_vertex_buffers(UINT start, UINT count, ID3D11Buffer* const* buffers) {
        for (UINT i = 0; i < count; ++i) {
            bind_read(vertex_buffers_[start + i], buffers ? buffers[i] : nullptr,
                      slot_place("vertex buffer", start + i));
        }
    }

    void bind_index_buffer(ID3D11Buffer* buffer) { bind_read(index_buffer_, buffer, "the index buffer"); }

    // Every render-target slot is rewritten, so slots at or above count end up unbound. A
    // read-only depth view is not recorded as a write. All targets are recorded before any
    // take_over runs, so each target is compared with the whole new list as well as with the reads
    // and UAVs.
    void bind_targets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) {
        for (UINT i = 0; i < targets_.size(); ++i) {
            targets_[i] = make_binding(i < count && views ? views[i] : nullptr, slot_place("render target", i));
        }
        depth_ = writes_depth(depth) ? make_binding(depth, "the depth-stencil view") : binding_t{};
        for (binding_t& target : targets_) take_over(target);
        take_over(depth_);
    }

    // The output merger's UAVs: slots outside the range are unbound.
    void bind_om_uavs(UINT start, UINT count, ID3D11UnorderedAccessView* const* views) {
        // Walks all uav_slots_ slots, not only the range: start 2, count 3 binds slots 2 to 4 from
        // views[0] to views[2] and empties slots 0, 1 and 5 upward. slot - start is computed only
        // after slot >= start holds, so it cannot wrap.
        for (UINT slot = 0; slot < uav_slots_; ++slot) {
            const bool given = slot >= start && slot - start < count && views;
            om_uavs_[slot] = make_binding(given ? views[slot - start] : nullptr, slot_place("output-merger UAV", slot));
            take_over(om_uavs_[slot]);
        }
    }

    // Unlike the output merger's UAVs, compute UAV slots outside the range keep what they had.
    void bind_cs_uavs(UINT start, UINT count, ID3D11UnorderedAccessView* const* views) {
        for (UINT i = 0; i < count; ++i) {
            binding_t& binding = cs_uavs_[start + i] =
                make_binding(views ? views[i] : nullptr, slot_place("CS UAV", start + i));
            take_over(binding);
        }
    }

    // Every view and buffer a draw reads or writes that the runtime would not have bound.
    void check_draw(const char* call, bool indexed) {
        // Compute reads and UAVs are left out because a draw does not use them. Every bound slot
        // is checked, whether or not the current shaders read it.
        check_bindings(call, vertex_buffers_);
        if (indexed) check_binding(call, index_buffer_);
        for (unsigned stage = stage_vs; stage < stage_cs; ++stage) check_bindings(call, reads_[stage]);
        check_bindings(call, targets_);
        check_binding(call, depth_);
        check_bindings(call, om_uavs_);
    }

    void check_dispatch(const char* call) {
        // A dispatch uses only the compute stage's reads and UAVs.
        check_bindings(call, reads_[stage_cs]);
        check_bindings(call, cs_uavs_);
    }

    // The runtime reads the arguments of an indirect call from the buffer: a UAV of it still
    // bound means the call may read arguments that are being written.
    void check_arguments(const char* call, ID3D11Buffer* arguments) {
        // Only a UAV that still holds is reported; one already emptied by a later binding is not.
        if (!arguments) return;
        for (const auto* uavs : {&cs_uavs_, &om_uavs_}) {
            for (const binding_t& uav : *uavs) {
                if (uav.holds() && uav.where.resource == arguments) {
                    report_once(std::string(call) + ": its argument " + describe(arguments) + " is still bound as " +
                                uav.place);
                }
            }
        }
    }

    void report_once(const std::string& violation) {
        // The round is compared lazily here, so report_again needs no access to the contexts.
        // insert returns false for a message already seen, which stops repeats. The text includes
        // the call and the place, so the same fault met by a different draw call is reported
        // separately.
        const unsigned round = binding_checks::report_round();
        if (round != reported_round_) {
            reported_.clear();
            reported_round_ = round;
        }
        if (reported_.insert(violation).second) binding_checks::report(violation);
    }

private:
    static bool writes_depth(ID3D11DepthStencilView* depth) {
        // A null view means no depth binding is recorded at all.
        if (!depth) return false;
        D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
        depth->GetDesc(&desc);
        // A read-only depth view may be read through a shader-resource view at the same time.
        return (desc.Flags & D3D11_DSV_READ_ONLY_DEPTH) == 0;
    }

    // A view bound for reading while its subresources are bound for writing is bound as nothing.
    template <typename object_t>
    void bind_read(binding_t& slot, object_t* object, std::string place) {
        // A read bound under an existing writer is kept but marked emptied, so a later check can
        // name it. Nothing clears emptied_because afterwards, so unbinding the writer does not
        // bring the read back; it stays empty until it is bound again.
        slot = make_binding(object, std::move(place));
        if (!slot.object) return;
        if (const binding_t* writer = writer_of(slot.where)) {
            slot.emptied_because = "it was bound while " + writer->place + " held the same subresources";
        }
    }

    template <typename function_t>
    void for_each_read(function_t&& function) {
        // Reads are the shader resources of all six stages, the vertex buffers and the index
        // buffer.
        for (auto& stage : reads_) {
            for (binding_t& read : stage) function(read);
        }
        for (binding_t& buffer : vertex_buffers_) function(buffer);
        function(index_buffer_);
    }

    template <typename function_t>
    void for_each_write(function_t&& function) {
        // Writes are the render targets, depth, the output merger's UAVs and the compute UAVs.
        for (binding_t& target : targets_) function(target);
        function(depth_);
        for (binding_t& uav : om_uavs_) function(uav);
        for (binding_t& uav : cs_uavs_) function(uav);
    }

    // Returns the first holding write that overlaps, in the order targets, depth, output-merger
    // UAVs, compute UAVs, and the message then names that write.
    const binding_t* writer_of(const footprint_t& where) {
        const binding_t* found = nullptr;
        for_each_write([&](const binding_t& write) {
            if (!found && write.holds() && overlaps(write.where, where)) found = &write;
        });
        return found;
    }

    // Binding for writing unbinds every read of the same subresources, in every stage, and every
    // other write of them: the newest binding wins.
    void take_over(const binding_t& writer) {
        // The writer is skipped by address because it lives in the same arrays that for_each_write
        // visits. Bindings already emptied keep their first reason.
        if (!writer.object) return;
        const std::string why = "it was unbound when " + writer.place + " was bound to the same subresources";
        auto lose = [&](binding_t& other) {
            if (&other != &writer && other.holds() && overlaps(other.where, writer.where)) other.emptied_because = why;
        };
        for_each_read(lose);
        for_each_write(lose);
    }

    template <typename bindings_t>
    void check_bindings(const char* call, bindings_t& bindings) {
        for (binding_t& binding : bindings) check_binding(call, binding);
    }

    void check_binding(const char* call, const binding_t& binding) {
        // Empty slots and bindings that still hold pass silently; only a binding the runtime would
        // have emptied is reported, with the reason recorded when it was emptied.
        if (!binding.object || binding.emptied_because.empty()) return;
        report_once(std::string(call) + ": " + binding.place + " (" + describe(binding.where.resource) +
                    ") is empty on the Direct3D runtime: " + binding.emptied_because);
    }

    unsigned uav_slots_;
    // Indexed by stage_t and then by slot, with 128 slots per stage.
    std::array<std::array<binding_t, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT>, stage_count> reads_;
    std::array<binding_t, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> vertex_buffers_;
    binding_t index_buffer_;
    std::array<binding_t, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> targets_;
    binding_t depth_;
    // Sized for the largest UAV count; only the first uav_slots_ of them are ever bound.
    std::array<binding_t, D3D11_1_UAV_SLOT_COUNT> om_uavs_;
    std::array<binding_t, D3D11_1_UAV_SLOT_COUNT> cs_uavs_;
    // Each violation is reported once until the state is cleared or report_again starts a new
    // round: a faulty pass runs every frame.
    std::unordered_set<std::string> reported_;
    // Starting from the current round means the first report_once sees no change of round.
    unsigned reported_round_ = binding_checks::report_round();
};

// For example, start 126, count 4 and limit 128 read "slots 126 to 129 are past the 128
// shader-resource slots".
std::string past_limit(const char* call, UINT start, UINT count, unsigned limit, const char* what) {
    return std::string(call) + ": slots " + std::to_string(start) + " to " + std::to_string(start + count - 1) +
           " are past the " + std::to_string(limit) + " " + what +
           " slots of the device's feature level; the runtime ignores the call";
}

// The context the graphics service works with when the checks are on. Bindings the runtime
// refuses outright (slots past the limits) are refused here too, so that Wine does not run what
// Windows would not.
class checked_context_t final : public d3d11_context_forwarder_t {
public:
    // The forwarder holds the reference to the real context, and level fixes the UAV limit for the
    // object's life.
    checked_context_t(ComPtr<ID3D11DeviceContext1> inner, D3D_FEATURE_LEVEL level)
        : d3d11_context_forwarder_t(std::move(inner)), state_(level) {}

    // Each stage's setter passes its call name, its stage and the matching ID3D11DeviceContext
    // member, so set_reads does the checking for all six.
    void STDMETHODCALLTYPE VSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        set_reads("VSSetShaderResources", stage_vs, &ID3D11DeviceContext::VSSetShaderResources, start, count, views);
    }
    void STDMETHODCALLTYPE HSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        set_reads("HSSetShaderResources", stage_hs, &ID3D11DeviceContext::HSSetShaderResources, start, count, views);
    }
    void STDMETHODCALLTYPE DSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        set_reads("DSSetShaderResources", stage_ds, &ID3D11DeviceContext::DSSetShaderResources, start, count, views);
    }
    void STDMETHODCALLTYPE GSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        set_reads("GSSetShaderResources", stage_gs, &ID3D11DeviceContext::GSSetShaderResources, start, count, views);
    }
    void STDMETHODCALLTYPE PSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        set_reads("PSSetShaderResources", stage_ps, &ID3D11DeviceContext::PSSetShaderResources, start, count, views);
    }
    void STDMETHODCALLTYPE CSSetShaderResources(UINT start, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        set_reads("CSSetShaderResources", stage_cs, &ID3D11DeviceContext::CSSetShaderResources, start, count, views);
    }

    void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                              const UINT* offsets) override {
        std::lock_guard lock(mutex_);
        // Summed in 64 bits so that a huge start cannot wrap past the check. A call past the limit
        // is neither recorded nor forwarded.
        if (std::uint64_t{start} + count > D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) {
            state_.report_once(past_limit("IASetVertexBuffers", start, count, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT,
                                          "vertex-buffer"));
            return;
        }
        state_.bind_vertex_buffers(start, count, buffers);
        inner()->IASetVertexBuffers(start, count, buffers, strides, offsets);
    }
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override {
        std::lock_guard lock(mutex_);
        // The single index buffer has no limit to check. As in every setter, the state is recorded
        // before the call is forwarded.
        state_.bind_index_buffer(buffer);
        inner()->IASetIndexBuffer(buffer, format, offset);
    }

    void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                              ID3D11DepthStencilView* depth) override {
        std::lock_guard lock(mutex_);
        // Render targets always start at slot 0, so count alone is compared with the limit.
        if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) {
            state_.report_once(
                past_limit("OMSetRenderTargets", 0, count, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, "render-target"));
            return;
        }
        state_.bind_targets(count, views, depth);
        inner()->OMSetRenderTargets(count, views, depth);
    }

    void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(
        UINT target_count, ID3D11RenderTargetView* const* targets, ID3D11DepthStencilView* depth, UINT uav_start,
        UINT uav_count, ID3D11UnorderedAccessView* const* uavs, const UINT* initial_counts) override {
        std::lock_guard lock(mutex_);
        // A refused call is reported and dropped whole: neither its targets nor its UAVs are
        // recorded or forwarded.
        if (!output_binding_allowed(target_count, uav_start, uav_count)) return;
        // The keep value leaves the recorded targets and depth as they were.
        if (target_count != D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL)
            state_.bind_targets(target_count, targets, depth);
        // A uav_count of 0 still reaches bind_om_uavs, which then unbinds every output-merger UAV
        // slot.
        if (uav_count != D3D11_KEEP_UNORDERED_ACCESS_VIEWS) state_.bind_om_uavs(uav_start, uav_count, uavs);
        inner()->OMSetRenderTargetsAndUnorderedAccessViews(target_count, targets, depth, uav_start, uav_count, uavs,
                                                           initial_counts);
    }

    void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                                     const UINT* initial_counts) override {
        std::lock_guard lock(mutex_);
        // Compute UAVs are held to the feature level's limit, 8 or 64.
        if (std::uint64_t{start} + count > state_.uav_slots()) {
            state_.report_once(past_limit("CSSetUnorderedAccessViews", start, count, state_.uav_slots(), "UAV"));
            return;
        }
        state_.bind_cs_uavs(start, count, views);
        inner()->CSSetUnorderedAccessViews(start, count, views, initial_counts);
    }

    // Every draw is checked before it is forwarded. A violation is reported, but the draw still
    // runs.
    void STDMETHODCALLTYPE Draw(UINT vertices, UINT first) override {
        checked_draw("Draw", false, nullptr, [&] { inner()->Draw(vertices, first); });
    }
    void STDMETHODCALLTYPE DrawIndexed(UINT indices, UINT first, INT base) override {
        checked_draw("DrawIndexed", true, nullptr, [&] { inner()->DrawIndexed(indices, first, base); });
    }
    void STDMETHODCALLTYPE DrawInstanced(UINT vertices, UINT instances, UINT first, UINT first_instance) override {
        checked_draw("DrawInstanced", false, nullptr,
                     [&] { inner()->DrawInstanced(vertices, instances, first, first_instance); });
    }
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT indices, UINT instances, UINT first, INT base,
                                                UINT first_instance) override {
        checked_draw("DrawIndexedInstanced", true, nullptr,
                     [&] { inner()->DrawIndexedInstanced(indices, instances, first, base, first_instance); });
    }
    void STDMETHODCALLTYPE DrawAuto() override {
        checked_draw("DrawAuto", false, nullptr, [&] { inner()->DrawAuto(); });
    }
    // Indirect calls also pass their argument buffer, so that a UAV of it that is still bound gets
    // reported.
    void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* arguments, UINT offset) override {
        checked_draw("DrawInstancedIndirect", false, arguments,
                     [&] { inner()->DrawInstancedIndirect(arguments, offset); });
    }
    void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* arguments, UINT offset) override {
        checked_draw("DrawIndexedInstancedIndirect", true, arguments,
                     [&] { inner()->DrawIndexedInstancedIndirect(arguments, offset); });
    }
    void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override {
        checked_dispatch("Dispatch", nullptr, [&] { inner()->Dispatch(x, y, z); });
    }
    void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* arguments, UINT offset) override {
        checked_dispatch("DispatchIndirect", arguments, [&] { inner()->DispatchIndirect(arguments, offset); });
    }

    // ClearState unbinds everything on the real context, so the recorded state starts empty as
    // well.
    void STDMETHODCALLTYPE ClearState() override {
        std::lock_guard lock(mutex_);
        state_.reset();
        inner()->ClearState();
    }
    // Another context state brings bindings this wrapper never saw, so it forgets all of them;
    // nothing is known again until the program sets it.
    void STDMETHODCALLTYPE SwapDeviceContextState(ID3DDeviceContextState* state,
                                                  ID3DDeviceContextState** previous) override {
        std::lock_guard lock(mutex_);
        state_.reset();
        inner()->SwapDeviceContextState(state, previous);
    }

private:
    using set_reads_t = void (STDMETHODCALLTYPE ID3D11DeviceContext::*)(UINT, UINT, ID3D11ShaderResourceView* const*);

    // The member pointer is called on inner(), an ID3D11DeviceContext1, through its
    // ID3D11DeviceContext base.
    void set_reads(const char* call, stage_t stage, set_reads_t forward, UINT start, UINT count,
                   ID3D11ShaderResourceView* const* views) {
        std::lock_guard lock(mutex_);
        if (bind_reads(call, stage, start, count, views)) (inner()->*forward)(start, count, views);
    }

    template <typename forward_t>
    void checked_draw(const char* call, bool indexed, ID3D11Buffer* arguments, forward_t&& forward) {
        // The lock is held across the forwarded call, so no binding can change between the check
        // and the draw.
        std::lock_guard lock(mutex_);
        state_.check_draw(call, indexed);
        state_.check_arguments(call, arguments);
        forward();
    }

    template <typename forward_t>
    void checked_dispatch(const char* call, ID3D11Buffer* arguments, forward_t&& forward) {
        // Same order as checked_draw: check the bindings, then the argument buffer, then forward.
        std::lock_guard lock(mutex_);
        state_.check_dispatch(call);
        state_.check_arguments(call, arguments);
        forward();
    }

    // Returns false when the call must not be forwarded. Start 120 with count 10 goes past the 128
    // slots and binds nothing, not even slots 120 to 127.
    bool bind_reads(const char* call, stage_t stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
        if (std::uint64_t{start} + count > D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) {
            state_.report_once(
                past_limit(call, start, count, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, "shader-resource"));
            return false;
        }
        state_.bind_reads(stage, start, count, views);
        return true;
    }

    // The output merger's UAVs come after its render targets and stay within the level's slots.
    bool output_binding_allowed(UINT target_count, UINT uav_start, UINT uav_count) {
        const char* call = "OMSetRenderTargetsAndUnorderedAccessViews";
        const bool keep_targets = target_count == D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL;
        if (!keep_targets && target_count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) {
            state_.report_once(
                past_limit(call, 0, target_count, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, "render-target"));
            return false;
        }
        // Keeping the UAVs, or binding none, needs no further check, whatever uav_start is.
        if (uav_count == D3D11_KEEP_UNORDERED_ACCESS_VIEWS || uav_count == 0) return true;
        if (std::uint64_t{uav_start} + uav_count > state_.uav_slots()) {
            state_.report_once(past_limit(call, uav_start, uav_count, state_.uav_slots(), "UAV"));
            return false;
        }
        // With keep_targets the number of targets bound is not known here, so this order is not
        // checked. With 2 targets, uav_start 1 is refused and uav_start 2 is allowed.
        if (!keep_targets && uav_start < target_count) {
            state_.report_once(std::string(call) + ": UAV slot " + std::to_string(uav_start) + " is below the " +
                               std::to_string(target_count) +
                               " render targets bound with it; the runtime ignores the call");
            return false;
        }
        return true;
    }

    // The context is the main thread's, but a stray call from another thread must not tear the
    // picture of what is bound.
    std::mutex mutex_;
    // Read and changed only while mutex_ is held.
    binding_state_t state_;
};

}  // namespace

// Returns the wrapper, which holds context; the caller uses it in place of the real context. level
// sets the UAV slot limit the wrapper enforces.
ComPtr<ID3D11DeviceContext1> make_checked_context(ComPtr<ID3D11DeviceContext1> context, D3D_FEATURE_LEVEL level) {
    ComPtr<ID3D11DeviceContext1> checked;
    // The new object starts with one reference, which the holder takes over. Not through Attach:
    // mingw's ComPtr::Attach adds a reference of its own, and the context (with the device it
    // holds) would never be released.
    *checked.GetAddressOf() = new checked_context_t(std::move(context), level);
    return checked;
}
