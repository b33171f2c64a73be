#pragma once

// A Direct3D 11 device for tests that fails the calls a test arms and counts the objects made
// through it that are still alive, the bytes the live buffers and textures asked for, and the
// shader objects made. Once installed, it stands between the device resources and
// the real device, DXGI factory and swap chain (through g_d3d11_creation_hooks): every call is
// passed on unchanged unless a failure of its kind is armed, and then it returns the armed code
// and writes null where the call would have written its object, as a driver out of memory or a
// removed device does.

#include "core/win32_lean.h"

#include <d3d11_1.h>
#include <winerror.h>

#include <array>
#include <cstdint>
#include <string>

enum class d3d11_call_t {
    // Creations of the device
    buffer,
    texture2d,
    texture3d,
    srv,
    uav,
    rtv,
    dsv,
    sampler_state,
    blend_state,
    rasterizer_state,
    depth_stencil_state,
    vertex_shader,
    pixel_shader,
    geometry_shader,
    compute_shader,
    input_layout,
    query,
    // The device's own creation and the interfaces the device resources ask of it
    create_factory,
    create_device,
    device1_interface,
    context1_interface,
    annotation_interface,
    // DXGI
    swap_chain,
    window_association,
    resize_buffers,
    get_buffer,
    present,
    count_,
};

namespace faulty_d3d11 {

// Every device resources object created from now on runs on the wrappers. Safe to call again.
void install();

// The next `count` calls of `kind`, after `skip` more that pass, fail with `result`.
void fail_next(d3d11_call_t kind, int count = 1, HRESULT result = E_OUTOFMEMORY, int skip = 0);

// Armed failures (skipped calls included) that no call has used yet: a test whose call never
// reached the device sees them left over.
int armed(d3d11_call_t kind);

// Disarms every failure.
void clear();

// Objects created through a wrapped device that have not been destroyed. An object that the
// device hands out again (Direct3D shares state objects of equal descriptions) counts once.
int live_objects();

// The same objects counted by kind, at one moment: the object kinds of d3d11_call_t, then the
// kinds no call names, then the wrappers of devices, contexts and DXGI objects.
using live_counts_t = std::array<int, static_cast<size_t>(d3d11_call_t::count_) + 2>;
live_counts_t live_counts();

// The objects alive now beyond those of `before`, by kind ("2 buffers, 1 sampler states"), for a
// leak report; empty when there are none. By default every live object.
std::string live_objects_by_kind(const live_counts_t& before = {});

// Bytes that live buffers and textures asked for: the sizes their descriptions give (every mip
// level and slice of a texture), whatever the driver holds for them.
struct resource_bytes_t {
    std::int64_t buffers = 0;
    std::int64_t structured_buffers = 0;  // a part of `buffers`
    std::int64_t textures = 0;

    std::int64_t total() const { return buffers + textures; }
};
resource_bytes_t live_resource_bytes();
// The same at the moment their total was highest.
resource_bytes_t peak_resource_bytes();

// Shader objects made through wrapped devices (vertex, geometry, pixel and compute), and how many
// different byte codes they were made from.
struct shader_counts_t {
    int objects = 0;
    int distinct_codes = 0;
};
shader_counts_t shaders_made();

}  // namespace faulty_d3d11
