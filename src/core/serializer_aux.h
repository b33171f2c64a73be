#pragma once

// The node of every parsed document (project file, shader and program metadata, operator
// descriptions). Readers ask a node for a child by key and kind, with a default when the child is
// missing or of another kind. A miss yields the shared null node, and the null node answers every
// lookup with itself, so lookups chain without checks:
//     root->get_object("a")->get_object("b")->get_int("c", 7)
//
// Trees are built once by a reader and read-only afterwards, so any number of threads may read
// one tree (and the null node) at the same time.
//
// Object members live in a hash map: iterating `children` visits them in no particular order.

#include "core/math_types.h"
#include "core/op_var_value.h"
#include "core/path_utils.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace serial {

// The numbers of bool, int and float are those of the matching op var types.
enum class value_kind_t : int {
    boolean = 1,
    integer = 2,
    floating = 6,
    list = 14,
    object = 15,
    string = 16,
    null = 17,
};

class list_view_t;

struct value_t {
    explicit value_t(value_kind_t kind_, value_t* parent_ = nullptr) : parent(parent_), kind(kind_) {}
    virtual ~value_t() = default;

    value_t(const value_t&) = delete;
    value_t& operator=(const value_t&) = delete;

    // The child under `key` when it has exactly `kind`, else &null_value.
    const value_t* find(const std::string& key, value_kind_t kind) const;
    bool has_key(const std::string& key) const { return children.contains(key); }

    const value_t* get_object(const std::string& key) const { return find(key, value_kind_t::object); }
    // Never holds an error: a missing object is the null node.
    std::expected<const value_t*, std::string> get_object_or_error(const std::string& key) const {
        return get_object(key);
    }
    list_view_t get_list(const std::string& key) const;

    bool get_bool(const std::string& key, bool default_value) const;
    int get_int(const std::string& key, int default_value) const;
    int get_int_or_zero(const std::string& key) const { return get_int(key, 0); }
    // Accepts an int member too, converted to float.
    float get_float(const std::string& key, float default_value) const;
    std::string get_string(const std::string& key, const std::string& default_value) const;
    std::optional<std::string> get_optional_string(const std::string& key) const;

    // Composite getters take all components or none: one missing or ill-kinded component gives
    // the default for the whole value. Int components must be ints; float components may be
    // floats or ints.
    int2_t<int> get_int2(const std::string& key, const int2_t<int>& default_value) const;
    int3_t<int> get_int3(const std::string& key, const int3_t<int>& default_value) const;
    std::optional<int4_t<int>> try_get_int4(const std::string& key) const;
    int4_t<int> get_int4(const std::string& key, const int4_t<int>& default_value) const;
    float2 get_float2(const std::string& key, const float2& default_value) const;
    std::optional<float3> try_get_float3(const std::string& key) const;
    float3 get_float3(const std::string& key, const float3& default_value) const;
    std::optional<float4> try_get_float4(const std::string& key) const;
    float4 get_float4(const std::string& key, const float4& default_value) const;
    // "r", "g" and "b" are required; a missing "a" is 1.
    std::optional<color> try_get_color(const std::string& key) const;
    color get_color(const std::string& key, const color& default_value) const;

    // A missing or non-string member gives the empty path.
    void read_path(const std::string& key, path_utils::path_t& path) const;
    std::optional<path_utils::path_t> get_path(const std::string& key) const;

    // Int or float of this node itself, for composite components.
    std::optional<float> as_float() const;

    value_t* parent = nullptr;  // readers leave it empty
    value_kind_t kind;
    union scalar_t {
        int32_t i;  // bool (0 or 1) and int
        float f;
    } scalar{.i = 0};
    std::string str;
    // Declared before `items` so that the items are destroyed first, then the members.
    std::unordered_map<std::string, std::unique_ptr<value_t>> children;
    std::vector<std::unique_ptr<value_t>> items;
    bool valid = true;
};

struct null_value_t : value_t {
    null_value_t() : value_t(value_kind_t::null) { valid = false; }
};

// The one shared null node. Its containers cannot be constant-initialised, so it is an inline
// variable: any static object defined after this header is included is constructed after it and
// destroyed before it.
inline const null_value_t null_value;

// The items of a list node in document order, as `const value_t*`; a null node (or any non-list)
// gives an empty range.
class list_view_t {
public:
    using items_t = std::vector<std::unique_ptr<value_t>>;

    class iterator {
    public:
        explicit iterator(items_t::const_iterator at) : at_(at) {}
        const value_t* operator*() const { return at_->get(); }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const iterator&) const = default;

    private:
        items_t::const_iterator at_;
    };

    explicit list_view_t(const value_t& list) : list_(list) {}

    iterator begin() const { return iterator(list_.items.begin()); }
    iterator end() const { return iterator(list_.items.end()); }
    std::size_t size() const { return list_.items.size(); }
    bool empty() const { return list_.items.empty(); }

private:
    const value_t& list_;
};

// Reads a typed value record {"type": op var type number, "value": ...} into `out`. A missing or
// ill-kinded "value" gives the type's zero. False, with a warning and `out` unchanged, for a type
// this reader does not support (0, the matrices and any unknown number).
bool load_var_value(const value_t& record, op_var_value_t& out);

}  // namespace serial
