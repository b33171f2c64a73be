// Fuzz entry point of the graph reader: any project text must load into a graph or fail with an
// error, never crash, hang or leak. A graph that loads is also run for two frames, the way the
// engine runs it, so that whatever the reader linked is exercised too.

#include "core/serializer_toml.h"
#include "ops/datamodel.h"
#include "ops/deserialize_context.h"
#include "ops/op_base.h"
#include "ops/op_container.h"
#include "ops/op_parameter/op_parameter.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void run_frames(datamodel_t& datamodel) {
    const op_frame_ctx_t ctx;
    for (int frame = 0; frame < 2; ++frame) {
        for (const auto& op : datamodel.get_ops(0)) op->begin_frame();
        for (const auto& parameter : datamodel.get_global_parameters(0)) parameter->execute(ctx);
        if (auto root = datamodel.get_root()) root->execute(ctx);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serial::toml_reader_t reader(reinterpret_cast<const char*>(data), size);
    auto root = reader.parse();
    if (!root) return 0;

    auto made = datamodel_impl_t::create();
    if (!made) __builtin_trap();
    std::unique_ptr<datamodel_t> datamodel(*made);
    int calls = 0;
    const progress_callback_t progress = [&calls](int, int) { ++calls; };
    {
        deserialize_context_t ctx;
        if (!datamodel->load(ctx, *(*root)->get_object("datamodel"), &progress)) return 0;
    }
    // The context is gone, as after a real project load: only what the graph holds remains.
    run_frames(*datamodel);
    return 0;
}
