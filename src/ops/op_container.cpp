/*
 * Reads a container's links from its record, settles its main loop and forwards each frame to it.
 * deserialize resolves the parent, the main loop and the children through the context, in that
 * order, and stops at the first reference that fails. post_init falls back to the first child of
 * the main-loop kind when the record named none. execute does nothing but hand the frame to the
 * main loop, and warns once when there is none. create_mainloop builds a main loop for a new
 * container, and release_container_links breaks the strong links so that a graph containing itself
 * can be freed.
 */
#include "ops/op_container.h"

#include "core/logger.h"
#include "core/serializer_aux.h"
#include "ops/deserialize_context.h"
#include "ops/op_factory.h"

#include <algorithm>

op_container_t::op_container_t(const std::string& name_) : op_base_t(op_kind_container, name_) {}

std::expected<void, std::string> op_container_t::deserialize(deserialize_context_t& ctx,
                                                             const serial::value_t& record) {
    if (auto base = op_base_t::deserialize(ctx, record); !base) return base;
    if (record.has_key("parent")) {
        auto read = ctx.read_op(*record.get_object("parent"));
        if (!read) return std::unexpected(read.error());
        // Stored weakly, so the container does not keep its parent alive.
        parent = *read;
    }
    if (record.has_key("mainloop")) {
        auto read = ctx.read_op(*record.get_object("mainloop"));
        if (!read) return std::unexpected(read.error());
        mainloop = *read;
    }
    for (const serial::value_t* child : record.get_list("children")) {
        auto read = ctx.read_op(*child);
        if (!read) return std::unexpected(read.error());
        // Children keep the order of the record's list. An error in any child fails the whole
        // record, and the children read before it stay in the list.
        children.push_back(*read);
    }
    return {};
}

std::expected<void, std::string> op_container_t::post_init() {
    if (auto base = op_base_t::post_init(); !base) return base;
    if (!mainloop) {
        // Null children are skipped. When several children are main loops, the first one wins.
        auto found = std::find_if(children.begin(), children.end(), [](const std::shared_ptr<op_base_t>& child) {
            return child && child->get_kind() == op_kind_mainloop;
        });
        if (found != children.end()) mainloop = *found;
    }
    return {};
}

void op_container_t::execute(const op_frame_ctx_t& ctx) {
    op_base_t::execute(ctx);
    if (!mainloop) {
        // Execute runs every frame, so the flag keeps this warning to one per container.
        if (!missing_mainloop_reported_) {
            missing_mainloop_reported_ = true;
            LOG_WRN("Container {} has no main loop: nothing in it runs", name);
        }
        return;
    }
    mainloop->execute_triggered(ctx);
}

std::expected<void, std::string> op_container_t::create_mainloop() {
    auto made = op_factory(op_kind_mainloop, "mainloop");
    if (!made) return std::unexpected(made.error());
    // The factory can succeed without returning an operator; that case becomes an error here
    // instead of a null main loop.
    if (!*made) return std::unexpected(std::string("The main-loop operator is not part of this build"));
    mainloop = *made;
    // A created operator is never deserialized, so both init steps run here. If either fails,
    // mainloop keeps the new operator, but it is not added to the children.
    if (auto init = mainloop->init(); !init) return init;
    if (auto finished = mainloop->post_init(); !finished) return finished;
    // The check keeps the same operator from being listed twice among the children.
    if (std::find(children.begin(), children.end(), mainloop) == children.end()) children.push_back(mainloop);
    return {};
}

void release_container_links(const std::vector<std::shared_ptr<op_base_t>>& ops) {
    for (const auto& op : ops) {
        // Operators that are not containers are left alone. Parent links are weak and need no
        // clearing.
        if (auto* container = dynamic_cast<op_container_t*>(op.get())) {
            container->children.clear();
            container->mainloop.reset();
        }
    }
}
