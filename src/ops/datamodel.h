#pragma once

// The operator-graph document: every operator of the production in load order, and the root
// container. Created at start-up with an empty root, replaced by the project's graph at load.
// Main thread only.

#include "ops/deserialize_context.h"
#include "ops/op_container.h"
#include "ops/op_parameter/op_parameter.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace serial {
struct value_t;
}

class datamodel_t {
public:
    virtual ~datamodel_t() = default;

    // Back to an empty root container "main" with its main loop.
    virtual std::expected<void, std::string> reset() = 0;
    // Reads the project's "datamodel" table: the root container reference, then the graph.
    // `progress` is never null; an empty function is not called.
    virtual std::expected<void, std::string> load(deserialize_context_t& ctx, const serial::value_t& table,
                                                  const progress_callback_t* progress) = 0;
    // The parameters of `type` (0: all) not in "Reference" mode; `sorted`: non-global before
    // global, then by track path.
    virtual std::vector<std::shared_ptr<op_parameter_t>> get_parameters(int type, bool sorted) = 0;
    // type 0: the global parameters; otherwise every parameter of that type.
    virtual std::vector<std::shared_ptr<op_parameter_t>> get_global_parameters(int type) = 0;
    // kind 0: all operators.
    virtual std::vector<std::shared_ptr<op_base_t>> get_ops(int kind) = 0;
    virtual std::vector<std::shared_ptr<op_base_t>> get_children(const std::shared_ptr<op_container_t>& container,
                                                                 int kind) = 0;
    virtual std::shared_ptr<op_container_t> get_root() = 0;
    virtual void add_op(const std::shared_ptr<op_base_t>& op) = 0;
};

class datamodel_impl_t final : public datamodel_t {
public:
    static std::expected<datamodel_t*, std::string> create();
    ~datamodel_impl_t() override;

    std::expected<void, std::string> reset() override;
    std::expected<void, std::string> load(deserialize_context_t& ctx, const serial::value_t& table,
                                          const progress_callback_t* progress) override;
    std::vector<std::shared_ptr<op_parameter_t>> get_parameters(int type, bool sorted) override;
    std::vector<std::shared_ptr<op_parameter_t>> get_global_parameters(int type) override;
    std::vector<std::shared_ptr<op_base_t>> get_ops(int kind) override;
    std::vector<std::shared_ptr<op_base_t>> get_children(const std::shared_ptr<op_container_t>& container,
                                                         int kind) override;
    std::shared_ptr<op_container_t> get_root() override;
    void add_op(const std::shared_ptr<op_base_t>& op) override;

private:
    datamodel_impl_t() = default;
    std::expected<void, std::string> create_root();
    void drop_graph();
    std::vector<std::shared_ptr<op_parameter_t>> parameters();

    std::vector<std::shared_ptr<op_base_t>> ops;
    std::shared_ptr<op_container_t> root;
};

extern datamodel_t* g_datamodel;
