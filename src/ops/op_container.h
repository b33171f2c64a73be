#pragma once

// A part of the graph: its child operators, its parent container and its main-loop operator.
// Executing a container executes the main loop, which drives the rest of the group.

#include "ops/op_base.h"

#include <memory>
#include <string>
#include <vector>

class op_container_t final : public op_base_t {
public:
    explicit op_container_t(const std::string& name);

    // The base keys, then "parent", "mainloop" and "children" (operator references).
    std::expected<void, std::string> deserialize(deserialize_context_t& ctx, const serial::value_t& record) override;
    // Without a "mainloop" in the record, the first child of kind 1 becomes the main loop.
    std::expected<void, std::string> post_init() override;
    std::string get_type_name() const override { return "op_container"; }
    void execute(const op_frame_ctx_t& ctx) override;
    bool has_trigger_output() const override { return false; }

    // Makes, initialises and adopts a new main-loop operator (for a new, empty container).
    std::expected<void, std::string> create_mainloop();

    std::shared_ptr<op_base_t> get_parent() const { return parent.lock(); }

    std::vector<std::shared_ptr<op_base_t>> children;
    // Weak: a parent holds its children, so a strong link back would keep both alive forever.
    std::weak_ptr<op_base_t> parent;
    std::shared_ptr<op_base_t> mainloop;

private:
    bool missing_mainloop_reported_ = false;
};

// Drops the child and main-loop links of every container among `ops`. A malformed project can make
// a container its own descendant; a graph that is let go of must not keep itself alive.
void release_container_links(const std::vector<std::shared_ptr<op_base_t>>& ops);
