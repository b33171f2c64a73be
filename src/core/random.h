#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

// PCG32 (XSH-RR 64/32). Every instance starts from the same fixed state, so a
// run reproduces the random data of every other run. Not thread-safe: each
// user owns its own instance.
class random_t {
public:
    random_t() = default;

    float uniform();                        // [0, 1], both ends reachable
    float uniform_range(float a, float b);  // [a, b]
    std::uint32_t below(std::uint32_t n);   // [0, n); 0 when n is 0
    float gaussian(float sigma);            // mean 0, standard deviation sigma

    // Second values still waiting for a call with their sigma.
    std::size_t pending_gaussian_count() const { return gaussian_cache_.size(); }

private:
    std::uint32_t next();

    std::uint64_t state_ = 0x853c49e6748fea9bULL;
    std::uint64_t increment_ = 0xda3e39cb94b95bdbULL;
    // Box-Muller yields two values per pair; the second waits here for the
    // next call with the same sigma.
    std::unordered_map<float, float> gaussian_cache_;
};
