#pragma once

// Op vars: the named, typed settings of operators. A var is fed by value input slots, driven by
// parameters and scripts, read by the operator every frame and uploaded into shader constants.
// Vars are shared objects (always held by std::shared_ptr).
//
// `changed` and `dirty` are raised by every write of the value and never lowered here: the pull
// step of an operator reads `changed`, effect operators read `dirty` to rebuild GPU data.

#include "core/math_types.h"
#include "core/op_var_value.h"
#include "core/serializer_aux.h"

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

class op_var_base_t;

// What reads the var references of a persisted record: the graph reader's load context
// (ops/deserialize_context.h). Code below the graph (vars, shader programs) reads through this, so
// that a reference names the same var wherever the project file holds it.
class op_var_reader_t {
public:
    // Empty for id 0.
    virtual std::expected<std::shared_ptr<op_var_base_t>, std::string> read_var(const serial::value_t& record) = 0;

protected:
    ~op_var_reader_t() = default;
};

class op_var_base_t : public std::enable_shared_from_this<op_var_base_t> {
public:
    op_var_base_t(const std::string& name_, op_var_type_t type_) : name(name_), type(type_) {}
    virtual ~op_var_base_t() = default;

    op_var_base_t(const op_var_base_t&) = delete;
    op_var_base_t& operator=(const op_var_base_t&) = delete;

    // Reads "name", "visible" and "enabled"; the typed classes read their value after these.
    // Never fails: missing keys take their defaults.
    virtual std::expected<void, std::string> deserialize(op_var_reader_t& ctx, const serial::value_t& record);
    // A value of a type the var does not take (the empty value included) is ignored.
    virtual void set_value(const op_var_value_t&) {}
    virtual op_var_value_t get_value() const { return {}; }
    // The raw bytes of the value for a constant-buffer upload (a bool is one byte).
    virtual void write_value(void*) const {}
    virtual void reset_to_default() {}

    std::string name;
    op_var_type_t type;
    bool visible = true;
    bool enabled = true;
    bool changed = false;
    bool dirty = false;
};

// Whether a var of type `to` takes the values of type `from` (op_var_detail::accept): every type
// its own, colours and float3/float4 each other. A value link between types that do not is made
// all the same, and its values never reach the input's var.
constexpr bool op_var_type_takes(int to, int from) {
    if (to == from) return true;
    if (to == op_var_type_float3 || to == op_var_type_float4) return from == op_var_type_color;
    if (to == op_var_type_color) return from == op_var_type_float3 || from == op_var_type_float4;
    return false;
}

namespace op_var_detail {

template <typename T>
T zero_value() {
    if constexpr (std::is_same_v<T, float4x4>) {
        return float4x4::zero();  // the default float4x4 is the identity
    } else {
        return T{};
    }
}

// The value a var of value type T takes from `v`, if any. Colours and float3/float4 convert into
// each other; every other type takes its own alternative only (op_var_type_takes, by number).
template <typename T>
std::optional<T> accept(const op_var_value_t& v) {
    if (const T* held = v.get_if<T>()) return *held;
    if constexpr (std::is_same_v<T, float3>) {
        if (const color* c = v.get_if<color>()) return float3(c->r, c->g, c->b);
    } else if constexpr (std::is_same_v<T, float4>) {
        if (const color* c = v.get_if<color>()) return float4(c->r, c->g, c->b, c->a);
    } else if constexpr (std::is_same_v<T, color>) {
        if (const float4* f = v.get_if<float4>()) return color(f->x, f->y, f->z, f->w);
        if (const float3* f = v.get_if<float3>()) return color(f->x, f->y, f->z, 1.0f);
    }
    return std::nullopt;
}

// "value" of a var record, with the zero of the type when it is missing. A matrix is never read:
// its stored form is not known, so it stays zero.
template <typename T>
T read_value(const serial::value_t& record) {
    if constexpr (std::is_same_v<T, bool>)
        return record.get_bool("value", false);
    else if constexpr (std::is_same_v<T, int32_t>)
        return record.get_int("value", 0);
    else if constexpr (std::is_same_v<T, int2_t<int>>)
        return record.get_int2("value", {});
    else if constexpr (std::is_same_v<T, int3_t<int>>)
        return record.get_int3("value", {});
    else if constexpr (std::is_same_v<T, int4_t<int>>)
        return record.get_int4("value", {});
    else if constexpr (std::is_same_v<T, float>)
        return record.get_float("value", 0.0f);
    else if constexpr (std::is_same_v<T, float2>)
        return record.get_float2("value", {});
    else if constexpr (std::is_same_v<T, float3>)
        return record.get_float3("value", {});
    else if constexpr (std::is_same_v<T, float4>)
        return record.get_float4("value", {});
    else if constexpr (std::is_same_v<T, color>)
        return record.get_color("value", color(0.0f, 0.0f, 0.0f, 0.0f));
    else
        return zero_value<T>();
}

// Applies `f` to every component of a scalar or vector value.
template <typename F>
int32_t map_components(int32_t v, F f) {
    return f(v);
}
template <typename F>
int2_t<int> map_components(const int2_t<int>& v, F f) {
    return {f(v.x), f(v.y)};
}
template <typename F>
int3_t<int> map_components(const int3_t<int>& v, F f) {
    return {f(v.x), f(v.y), f(v.z)};
}
template <typename F>
int4_t<int> map_components(const int4_t<int>& v, F f) {
    return {f(v.x), f(v.y), f(v.z), f(v.w)};
}
template <typename F>
float map_components(float v, F f) {
    return f(v);
}
template <typename F>
float2 map_components(const float2& v, F f) {
    return {f(v.x), f(v.y)};
}
template <typename F>
float3 map_components(const float3& v, F f) {
    return {f(v.x), f(v.y), f(v.z)};
}
template <typename F>
float4 map_components(const float4& v, F f) {
    return {f(v.x), f(v.y), f(v.z), f(v.w)};
}

}  // namespace op_var_detail

template <typename T>
class op_var_impl_t : public op_var_base_t {
public:
    using value_type = T;

    // Made from a name alone (the project reader): zero value, no default, flags down.
    op_var_impl_t(const std::string& name_, op_var_type_t type_)
        : op_var_base_t(name_, type_), value(op_var_detail::zero_value<T>()), last_value(value) {}
    // Made with a default (settings, shader metadata): counts as a write.
    op_var_impl_t(const std::string& name_, op_var_type_t type_, const T& default_value_)
        : op_var_base_t(name_, type_),
          value(default_value_),
          last_value(default_value_),
          default_value(default_value_) {
        changed = true;
        dirty = true;
    }

    // Stores the value through the var's limits.
    void set(const T& v) { store(limit(v)); }

    void set_value(const op_var_value_t& v) override {
        if (auto accepted = op_var_detail::accept<T>(v)) set(*accepted);
    }
    op_var_value_t get_value() const override { return op_var_value_t(value); }
    void write_value(void* destination) const override { std::memcpy(destination, &value, sizeof(T)); }
    void reset_to_default() override {
        if (default_value) set_value(op_var_value_t(*default_value));
    }

    // The stored value is taken as it is: limits apply from the next write on.
    std::expected<void, std::string> deserialize(op_var_reader_t& ctx, const serial::value_t& record) override {
        (void)op_var_base_t::deserialize(ctx, record);
        store(op_var_detail::read_value<T>(record));
        return {};
    }

    T value;
    T last_value;
    std::optional<T> default_value;

protected:
    virtual T limit(const T& v) const { return v; }

    void store(const T& v) {
        value = v;
        last_value = v;
        changed = true;
        dirty = true;
    }
};

// Integer and float vars: one scalar `min` and `max` clamp every component; `soft_min` and
// `soft_max` only travel with the var (editor hints from shader metadata and settings).
template <typename T, typename L>
class op_var_ranged_t : public op_var_impl_t<T> {
public:
    using limit_t = L;
    using op_var_impl_t<T>::op_var_impl_t;

    // Replaces both limits (an empty one removes that limit) and clamps the current value again.
    void set_range(std::optional<L> min_, std::optional<L> max_) {
        min = min_;
        max = max_;
        this->set(this->value);
    }

    std::expected<void, std::string> deserialize(op_var_reader_t& ctx, const serial::value_t& record) override {
        (void)op_var_impl_t<T>::deserialize(ctx, record);
        if (record.has_key("min-value")) min = read_limit(record, "min-value");
        if (record.has_key("max-value")) max = read_limit(record, "max-value");
        return {};
    }

    std::optional<L> min;
    std::optional<L> max;
    std::optional<L> soft_min;
    std::optional<L> soft_max;

protected:
    T limit(const T& v) const override {
        return op_var_detail::map_components(v, [this](L c) { return clamp(c); });
    }

private:
    // The upper limit is tested first, so with min > max everything ends at one of the two. A NaN
    // passes every comparison and is kept.
    L clamp(L c) const {
        if (max && c > *max) return *max;
        if (min && c < *min) return *min;
        return c;
    }

    static L read_limit(const serial::value_t& record, const char* key) {
        if constexpr (std::is_same_v<L, float>)
            return record.get_float(key, 0.0f);
        else
            return record.get_int(key, 0);
    }
};

template <typename T>
using op_var_int_vector_t = op_var_ranged_t<T, int32_t>;
template <typename T>
using op_var_float_vector_t = op_var_ranged_t<T, float>;

// Fixes the var type of a class.
template <typename Base, op_var_type_t Type>
class op_var_fixed_t : public Base {
public:
    static constexpr op_var_type_t var_type = Type;
    explicit op_var_fixed_t(const std::string& name_) : Base(name_, Type) {}
    op_var_fixed_t(const std::string& name_, const typename Base::value_type& default_value_)
        : Base(name_, Type, default_value_) {}
};

// clang-format off
class op_var_bool_t final : public op_var_fixed_t<op_var_impl_t<bool>, op_var_type_bool> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_int_t final : public op_var_fixed_t<op_var_int_vector_t<int32_t>, op_var_type_int> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_int2_t final : public op_var_fixed_t<op_var_int_vector_t<int2_t<int>>, op_var_type_int2> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_int3_t final : public op_var_fixed_t<op_var_int_vector_t<int3_t<int>>, op_var_type_int3> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_int4_t final : public op_var_fixed_t<op_var_int_vector_t<int4_t<int>>, op_var_type_int4> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_float_t final : public op_var_fixed_t<op_var_float_vector_t<float>, op_var_type_float> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_float2_t final : public op_var_fixed_t<op_var_float_vector_t<float2>, op_var_type_float2> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_float3_t final : public op_var_fixed_t<op_var_float_vector_t<float3>, op_var_type_float3> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_float4_t final : public op_var_fixed_t<op_var_float_vector_t<float4>, op_var_type_float4> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_color_t final : public op_var_fixed_t<op_var_impl_t<color>, op_var_type_color> { public: using op_var_fixed_t::op_var_fixed_t; };
class op_var_float4x4_t final : public op_var_fixed_t<op_var_impl_t<float4x4>, op_var_type_float4x4> { public: using op_var_fixed_t::op_var_fixed_t; };
// clang-format on

// The var class of a value type, for the settings declarations.
template <typename T>
struct op_var_class;
template <>
struct op_var_class<bool> {
    using type = op_var_bool_t;
};
template <>
struct op_var_class<int32_t> {
    using type = op_var_int_t;
};
template <>
struct op_var_class<int2_t<int>> {
    using type = op_var_int2_t;
};
template <>
struct op_var_class<int3_t<int>> {
    using type = op_var_int3_t;
};
template <>
struct op_var_class<int4_t<int>> {
    using type = op_var_int4_t;
};
template <>
struct op_var_class<float> {
    using type = op_var_float_t;
};
template <>
struct op_var_class<float2> {
    using type = op_var_float2_t;
};
template <>
struct op_var_class<float3> {
    using type = op_var_float3_t;
};
template <>
struct op_var_class<float4> {
    using type = op_var_float4_t;
};
template <>
struct op_var_class<color> {
    using type = op_var_color_t;
};

// A var of the type's class made from a name alone. There is no class for float3x3 (11): it and
// every other number fail with "Unsupported var type: {} {}".
std::expected<std::shared_ptr<op_var_base_t>, std::string> create_op_var(int type, const std::string& name);
