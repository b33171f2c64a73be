#pragma once

// A checking layer between the graphics service and the Direct3D 11 device context, for tests and
// debug runs. Wine, the only place the player has run, is more tolerant than the Direct3D runtime:
// it has no hazard check between unordered-access and shader-resource views, and it accepts UAV
// slots beyond the feature level's limit. The layer keeps its own picture of what the runtime
// would have bound (a view bound for reading while its subresources are bound for writing is
// bound as nothing; binding for writing unbinds the reads and older writes of the same
// subresources) and reports every draw or dispatch that would see a different binding on
// Windows, every bind the runtime would refuse, and every indirect call whose argument buffer is
// still bound for writing.
//
// Off by default: ZEMO_CHECK_BINDINGS=1 in the environment turns it on for a run, the test
// programs turn it on themselves.

#include "core/win32_lean.h"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <functional>
#include <optional>
#include <string>

namespace binding_checks {

// Gets each violation as one line of text.
using reporter_t = std::function<void(const std::string& violation)>;

// Whether devices made from now on get the checking layer: after enable(), or with
// ZEMO_CHECK_BINDINGS=1 in the environment.
bool enabled();
// Turns the layer on for devices made from now on.
void enable();
// Replaces where violations go and returns the previous reporter; an empty one logs them at ERR.
reporter_t set_reporter(reporter_t reporter);
void report(const std::string& violation);

// A context reports each violation once until its state is cleared, since a faulty pass repeats
// it every frame. This starts every context over, so that each reports what it reported before
// again: test programs call it as each test starts, since a context that serves several tests
// would otherwise keep quiet about a violation an earlier test made first.
void report_again();

// UAV slots of the compute stage and the output merger at a feature level.
unsigned uav_slot_count(D3D_FEATURE_LEVEL level);

// Why the runtime would refuse a render-target view of a 2D texture, or nothing. A cube or other
// array texture needs an array view: Wine makes a plain 2D view of its first slice.
std::optional<std::string> render_target_view_problem(const D3D11_TEXTURE2D_DESC& texture,
                                                      const D3D11_RENDER_TARGET_VIEW_DESC& view);

}  // namespace binding_checks

// `context` wrapped in the checking layer for a device of that feature level.
Microsoft::WRL::ComPtr<ID3D11DeviceContext1> make_checked_context(Microsoft::WRL::ComPtr<ID3D11DeviceContext1> context,
                                                                  D3D_FEATURE_LEVEL level);
