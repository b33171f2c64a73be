/*
 * Keeps the operator graph as a flat list of every operator, plus a separate root container, and
 * answers queries over it by kind or parameter type. create builds a model holding a root "main"
 * and its main loop. reset and load both tear the current graph down with drop_graph before
 * rebuilding, so a failed load leaves the previous graph gone. Parameter queries filter the flat
 * list to parameter operators, then narrow it by type, global flag or evaluation mode.
 */
#include "ops/datamodel.h"

#include "core/serializer_aux.h"
#include "ops/op_base.h"
#include "ops/op_container.h"
#include "ops/op_factory.h"
#include "ops/op_parameter/op_parameter.h"

#include <fmt/format.h>

#include <algorithm>

// Starts null; nothing in this file assigns it.
datamodel_t* g_datamodel = nullptr;

namespace {

std::string not_a_container(const op_base_t& op) {
    return fmt::format("Root container is not a container: {}", op.get_name());
}

template <typename List>
std::vector<std::shared_ptr<op_base_t>> of_kind(const List& list, int kind) {
    std::vector<std::shared_ptr<op_base_t>> result;
    for (const auto& op : list) {
        // Kind 0 keeps every entry, null ones included; any other kind skips null entries.
        if (kind == 0 || (op && op->get_kind() == kind)) result.push_back(op);
    }
    return result;
}

}  // namespace

std::expected<datamodel_t*, std::string> datamodel_impl_t::create() {
    // On success the caller owns this pointer; on a failed root it is deleted here.
    auto* datamodel = new datamodel_impl_t();
    if (auto made = datamodel->create_root(); !made) {
        delete datamodel;
        return std::unexpected(made.error());
    }
    return datamodel;
}

datamodel_impl_t::~datamodel_impl_t() {
    drop_graph();
}

void datamodel_impl_t::drop_graph() {
    // Container links are released before the lists are cleared, so containers that reference one
    // another are not kept alive. The root is released separately, since after load it need not be
    // in ops.
    release_container_links(ops);
    if (root) release_container_links({root});
    ops.clear();
    root.reset();
}

std::expected<void, std::string> datamodel_impl_t::create_root() {
    auto made = op_factory(op_kind_container, "main");
    if (!made) return std::unexpected(made.error());
    root = std::dynamic_pointer_cast<op_container_t>(*made);
    // A factory that makes no operator for this kind gives a null result, which is reported apart
    // from an operator of the wrong type.
    if (!root)
        return std::unexpected(*made ? not_a_container(**made) : std::string("No container operator in this build"));
    if (auto init = root->init(); !init) return init;
    if (auto finished = root->post_init(); !finished) return finished;
    if (auto mainloop = root->create_mainloop(); !mainloop) return mainloop;
    // mainloop exists only after create_mainloop succeeds; ops then starts with the root, followed
    // by its main loop.
    add_op(root);
    add_op(root->mainloop);
    return {};
}

std::expected<void, std::string> datamodel_impl_t::reset() {
    drop_graph();
    return create_root();
}

std::expected<void, std::string> datamodel_impl_t::load(deserialize_context_t& ctx, const serial::value_t& table,
                                                        const progress_callback_t* progress) {
    // From here on, a failed read leaves the model with no root and no operators.
    drop_graph();
    auto read = ctx.read_op(*table.get_object("root-container"));
    if (!read) return std::unexpected(read.error());
    // The engine and the sequencer use the root as a container.
    auto container = std::dynamic_pointer_cast<op_container_t>(*read);
    if (!container) return std::unexpected(not_a_container(**read));
    // The root comes only from this reference; it is in ops only if an "ops" record also yields
    // it.
    root = container;
    return datamodel_read_graph(ctx, table, ops, progress);
}

std::vector<std::shared_ptr<op_parameter_t>> datamodel_impl_t::parameters() {
    std::vector<std::shared_ptr<op_parameter_t>> result;
    for (const auto& op : get_ops(op_kind_parameter)) {
        if (auto parameter = std::dynamic_pointer_cast<op_parameter_t>(op)) result.push_back(parameter);
    }
    return result;
}

std::vector<std::shared_ptr<op_parameter_t>> datamodel_impl_t::get_global_parameters(int type) {
    auto result = parameters();
    std::erase_if(result, [type](const std::shared_ptr<op_parameter_t>& parameter) {
        return !((type == 0 && parameter->is_global()) || parameter->get_param_type() == type);
    });
    return result;
}

std::vector<std::shared_ptr<op_parameter_t>> datamodel_impl_t::get_parameters(int type, bool sorted) {
    auto result = parameters();
    std::erase_if(result, [type](const std::shared_ptr<op_parameter_t>& parameter) {
        return parameter->get_evaluation_mode() == op_parameter_t::evaluation_reference ||
               (type != 0 && parameter->get_param_type() != type);
    });
    if (!sorted) return result;

    struct keyed_t {
        bool global;
        std::string path;
        std::shared_ptr<op_parameter_t> parameter;
    };
    std::vector<keyed_t> keyed;
    keyed.reserve(result.size());
    // Keys are taken once per parameter, before sorting. Non-global "b", global "a" and non-global
    // "a" sort to non-global "a", non-global "b", global "a"; equal keys keep load order.
    for (auto& parameter : result) keyed.push_back({parameter->is_global(), parameter->get_anim_path(), parameter});
    std::stable_sort(keyed.begin(), keyed.end(), [](const keyed_t& a, const keyed_t& b) {
        if (a.global != b.global) return !a.global;
        return a.path < b.path;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) result[i] = keyed[i].parameter;
    return result;
}

std::vector<std::shared_ptr<op_base_t>> datamodel_impl_t::get_ops(int kind) {
    return of_kind(ops, kind);
}

std::vector<std::shared_ptr<op_base_t>> datamodel_impl_t::get_children(const std::shared_ptr<op_container_t>& container,
                                                                       int kind) {
    // A null container gives an empty list.
    if (!container) return {};
    return of_kind(container->children, kind);
}

std::shared_ptr<op_container_t> datamodel_impl_t::get_root() {
    return root;
}

void datamodel_impl_t::add_op(const std::shared_ptr<op_base_t>& op) {
    // There is no duplicate check: an operator added twice appears twice in get_ops.
    ops.push_back(op);
}
