/*
 * Builds the shader cache key from a stage prefix, a normalised source path, the entry point and
 * the defines. merge_shader_defines runs the defines through define_order_map_t, which drops
 * duplicate keys and returns them in its bucket-derived order. make_shader_cache_key appends
 * defines in the order given, so callers merge first.
 */
#include "shader/shader_cache_key.h"

#include <cstddef>
#include <iterator>
#include <list>
#include <optional>

namespace {

// The program manager keeps defines in a chained hash map and rebuilds the list from its
// iteration order. This models that map's element list exactly: elements of one bucket are
// consecutive, a new key of an occupied bucket goes in front of the bucket's first element, and
// growth re-threads the list bucket by bucket.
class define_order_map_t {
public:
    // An existing key keeps its place and takes the new value, so {A:1},{A:2} merge to one A:2
    // where A first stood.
    void insert_or_assign(const shader_define_t& define) {
        for (auto& element : elements_) {
            if (element.define.key == define.key) {
                element.define.value = define.value;
                return;
            }
        }
        // Grows when this insert would exceed one element per bucket: with 8 buckets, the 9th new
        // key grows the map to 64.
        if (double(elements_.size() + 1) / double(bucket_count_) > 1.0) {
            grow();
        }
        const size_t bucket = bucket_of(define.key);
        auto& first = bucket_first_[bucket];
        // A key whose bucket is empty goes at the end of the list; otherwise it goes before that
        // bucket's first element and becomes its first.
        auto position = first ? *first : elements_.end();
        first = elements_.insert(position, element_t{define, bucket});
    }

    std::vector<shader_define_t> in_iteration_order() const {
        std::vector<shader_define_t> out;
        out.reserve(elements_.size());
        for (const auto& element : elements_) {
            out.push_back(element.define);
        }
        return out;
    }

private:
    struct element_t {
        shader_define_t define;
        size_t bucket;
    };
    using list_t = std::list<element_t>;

    size_t bucket_of(std::string_view key) const { return size_t(shader_define_hash(key) & (bucket_count_ - 1)); }

    static size_t power_of_two_not_below(size_t n) {
        size_t p = 1;
        while (p < n) {
            p <<= 1;
        }
        return p;
    }

    void grow() {
        // The count grows eightfold below 512 buckets. After that it is the smallest power of two
        // holding size+1, so at 512 buckets the 513th key gives 1024.
        bucket_count_ = bucket_count_ < 512 ? bucket_count_ * 8 : power_of_two_not_below(elements_.size() + 1);
        bucket_first_.assign(bucket_count_, std::nullopt);

        std::vector<list_t::iterator> old_order;
        for (auto it = elements_.begin(); it != elements_.end(); ++it) {
            old_order.push_back(it);
        }
        // Iterators captured before any splice visit elements in their old order. Each one becomes
        // its bucket's first; it moves before the previous first if the bucket already has one,
        // and otherwise stays where it is.
        for (auto it : old_order) {
            it->bucket = bucket_of(it->define.key);
            auto& first = bucket_first_[it->bucket];
            if (first) {
                elements_.splice(*first, elements_, it);
            }
            first = it;
        }
    }

    list_t elements_;
    size_t bucket_count_ = 8;
    std::vector<std::optional<list_t::iterator>> bucket_first_ = std::vector<std::optional<list_t::iterator>>(8);
};

void append_key_path(std::string& out, std::string_view path) {
    // "Shaders\\Blur.hlsl" becomes "/shaders/blur.hlsl"; an empty path gives "/". Only ASCII A-Z
    // are lower-cased.
    if (path.empty() || (path.front() != '/' && path.front() != '\\')) {
        out += '/';
    }
    for (char c : path) {
        if (c == '\\') {
            c = '/';
        } else if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        out += c;
    }
}

}  // namespace

std::string_view shader_stage_key_prefix(int stage_kind) {
    switch (stage_kind) {
        case shader_stage_vertex:
            return "vs:";
        case shader_stage_geometry:
            return "gs:";
        case shader_stage_pixel:
            return "ps:";
        case shader_stage_compute:
            return "cs:";
        default:
            return {};
    }
}

uint64_t shader_define_hash(std::string_view key) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::vector<shader_define_t> merge_shader_defines(std::span<const shader_define_t> defines) {
    define_order_map_t map;
    for (const auto& define : defines) {
        map.insert_or_assign(define);
    }
    return map.in_iteration_order();
}

std::string make_shader_cache_key(int stage_kind, std::string_view source_path, std::string_view entry_point,
                                  std::span<const shader_define_t> defines) {
    const std::string_view prefix = shader_stage_key_prefix(stage_kind);
    if (prefix.empty()) {
        return {};
    }
    std::string key(prefix);
    append_key_path(key, source_path);
    key += "::";
    key += entry_point;
    // For a pixel stage, path "Fx\\A.hlsl", entry "main" and defines A=1, B=2, the key is
    // "ps:/fx/a.hlsl::main&A:1;B:2". Without defines, the key ends at the entry point.
    for (size_t i = 0; i < defines.size(); ++i) {
        key += i == 0 ? '&' : ';';
        key += defines[i].key;
        key += ':';
        key += defines[i].value;
    }
    return key;
}
