// The layer mask: the layer rendered through "Layer Trigger" shows only where the mask is bright,
// the "Layer" texture elsewhere; nothing is drawn unless all three slots are connected.

#include "ops/op_layer_mask/op_layer_mask.h"

#include "asset_files.h"
#include "effects_harness.h"
#include "graph_test_support.h"
#include "layer_support.h"

#include <algorithm>

namespace effects_test {
namespace {

// A frame-sized PNG, white on the left half and black on the right.
std::vector<uint8_t> half_white_mask() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < frame_height; ++y) {
        for (int x = 0; x < frame_width; ++x) {
            const uint8_t v = x < frame_width / 2 ? 255 : 0;
            rgba.insert(rgba.end(), {v, v, v, 255});
        }
    }
    return encode_png(frame_width, frame_height, rgba);
}

struct wiring_t {
    bool trigger = true;
    bool layer = true;
    bool mask = true;
    bool layer_image = true;  // the "Layer" source has an image to publish
};

// layer_mask: "Layer Trigger" -> red (a colour layer), then green (never run: not the first);
// "Layer" <- a blue image; "Layer Mask" <- the half white mask; "Trigger Out" -> observer.
project_t masked_project(const wiring_t& wiring) {
    project_t project;
    project.op("layer_mask", "mask");
    add_colour_layer(project, "red");
    add_colour_layer(project, "green");
    project.op("image", "blue", wiring.layer_image ? "image-id = \"/assets/test/layer_mask/blue.png\"" : "");
    project.op("image", "half", "image-id = \"/assets/test/layer_mask/half.png\"");
    if (wiring.trigger) {
        project.link("mask", "Layer Trigger", "red", "Trigger In").link("mask", "Layer Trigger", "green", "Trigger In");
    }
    if (wiring.layer) project.link("blue", "Image", "mask", "Layer", op_chan_type_texture);
    if (wiring.mask) project.link("half", "Image", "mask", "Layer Mask", op_chan_type_texture);
    return project;
}

TEST_F(effects, layer_mask_shows_its_layer_inside_the_mask_and_the_layer_texture_outside) {
    asset_files_t files;
    files.add("/assets/test/layer_mask/blue.png", encode_png(1, 1, {0, 0, 255, 255}));
    files.add("/assets/test/layer_mask/half.png", half_white_mask());
    const float4 red(1.0f, 0.0f, 0.0f, 1.0f);
    const float4 blue(0.0f, 0.0f, 1.0f, 1.0f);
    const float4 before(0.25f, 0.5f, 0.75f, 1.0f);
    struct case_t {
        const char* what;
        wiring_t wiring;
        bool drawn;
        float4 outside;    // right half
        bool colour_only;  // an empty slot reads as black; its alpha depends on the platform
    };
    const case_t cases[] = {
        {"all connected", {}, true, blue, false},
        {"no layer texture published", {true, true, true, false}, true, float4(), true},
        {"layer trigger not connected", {false, true, true, true}, false, before, false},
        {"layer not connected", {true, false, true, true}, false, before, false},
        {"mask not connected", {true, true, false, true}, false, before, false},
    };
    for (const case_t& c : cases) {
        auto graph = load(masked_project(c.wiring));
        ASSERT_TRUE(graph) << c.what << ": " << graph.error();
        set_layer_colour(**graph, "red", red);
        set_layer_colour(**graph, "green", float4(0.0f, 1.0f, 0.0f, 1.0f));
        auto op = (*graph)->get<op_layer_mask_t>("mask");
        ASSERT_NE(op, nullptr);
        auto observer = observe(*op);

        graph_test::execution_trace_t trace;
        frame_t frame;
        frame.input = image_t(frame_width, frame_height, before);
        frame.run(**graph, "mask");
        const image_t image = frame.read();
        EXPECT_TRUE(close_to(image.at(5, 18), c.drawn ? red : before, 2e-3f)) << c.what;
        float4 outside = image.at(frame_width - 6, 18);
        if (c.colour_only) outside.w = c.outside.w;
        EXPECT_TRUE(close_to(outside, c.outside, 2e-3f)) << c.what;
        EXPECT_EQ(observer->seen.size(), 1u) << c.what;
        EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "red"), c.drawn ? 1 : 0) << c.what;
        EXPECT_EQ(std::count(trace.names.begin(), trace.names.end(), "green"), 0) << c.what;
    }
}

}  // namespace
}  // namespace effects_test
