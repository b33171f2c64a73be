#include "core/random.h"

#include <cmath>
#include <limits>

namespace {

constexpr float smallest_normal = std::numeric_limits<float>::min();

}  // namespace

std::uint32_t random_t::next() {
    std::uint64_t old = state_;
    state_ = old * 6364136223846793005ULL + increment_;
    auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    auto rotation = static_cast<std::uint32_t>(old >> 59u);
    return (xorshifted >> rotation) | (xorshifted << ((0u - rotation) & 31u));
}

float random_t::uniform() {
    // Dividing by 2^32 - 1 rather than 2^32 lets the top output reach 1.0.
    return static_cast<float>(static_cast<double>(next()) * (1.0 / 4294967295.0));
}

float random_t::uniform_range(float a, float b) {
    return uniform() * ((b - a) - smallest_normal) + a;
}

std::uint32_t random_t::below(std::uint32_t n) {
    if (n == 0) return 0;
    // Rejecting the lowest (2^32 mod n) outputs removes the modulo bias.
    std::uint32_t threshold = (0u - n) % n;
    for (;;) {
        std::uint32_t r = next();
        if (r >= threshold) return r % n;
    }
}

float random_t::gaussian(float sigma) {
    if (auto cached = gaussian_cache_.find(sigma); cached != gaussian_cache_.end()) {
        float value = cached->second;
        gaussian_cache_.erase(cached);
        return value;
    }

    constexpr float two_to_minus_32 = 0x1p-32f;
    float u1 = 0.0f;
    float u2 = 0.0f;
    do {
        u1 = static_cast<float>(next()) * two_to_minus_32;
        u2 = static_cast<float>(next()) * two_to_minus_32;
    } while (!(u1 > smallest_normal));

    float r = std::sqrt(-2.0f * std::log(u1));
    float angle = u2 * 6.2831855f;
    // NaN never equals itself, so a NaN key could never be found again and
    // every such call would add an entry for good.
    if (!std::isnan(sigma)) gaussian_cache_.emplace(sigma, std::sin(angle) * r * sigma);
    return std::cos(angle) * r * sigma;
}
