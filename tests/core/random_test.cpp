/*
 * Tests random_t against reference_pcg32_t, a separate PCG32 implementation started from the same
 * fixed state, so draws can be compared bit for bit. Apart from range checks, the tests compare
 * positions: expect_same_position draws one uniform from each side, which matches only if both
 * have stepped the same number of times. The Gaussian tests also read pending_gaussian_count. They
 * show that random_t keeps the unused sine half of a pair for each sigma and returns it later
 * without a step.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Written from the published generator independently of random_t, so a slip
// in either shows up as a mismatch.
struct reference_pcg32_t {
    // random_t must start from this same state and increment for the first test to pass.
    std::uint64_t state = 0x853c49e6748fea9bULL;
    std::uint64_t increment = 0xda3e39cb94b95bdbULL;

    // The state advances by a multiply-add, but the output is built from the old state: an xor of
    // two shifts truncated to 32 bits, then rotated right by the top five bits. A rotation of zero
    // is handled on its own because shifting a 32-bit value by 32 is undefined.
    std::uint32_t next() {
        std::uint64_t old = state;
        state = old * 0x5851f42d4c957f2dULL + increment;
        auto value = static_cast<std::uint32_t>((old >> 45) ^ (old >> 27));
        unsigned rotation = static_cast<unsigned>(old >> 59);
        return rotation == 0 ? value : (value >> rotation) | (value << (32 - rotation));
    }

    // Dividing by 2^32 - 1 maps the largest output to exactly 1.0, so 1.0 is a possible value, as
    // the range test allows.
    float uniform() { return static_cast<float>(next() / 4294967295.0); }

    // Rejection sampling. The threshold is 2^32 mod n, computed in 64 bits as (2^32 - n) % n, and
    // outputs below it are redrawn so that n divides the count kept. For n = 3 the threshold is 1,
    // so only 0 is redrawn. n = 0 would divide by zero, so that case is tested without the
    // reference.
    std::uint32_t below(std::uint32_t n) {
        std::uint32_t threshold = static_cast<std::uint32_t>((0x100000000ULL - n) % n);
        for (;;) {
            std::uint32_t r = next();
            if (r >= threshold) return r % n;
        }
    }

    struct pair_t {
        float cosine;
        float sine;
    };

    // Each try takes two steps. Both values are redrawn while u1 is at or below the smallest
    // normal float, which keeps log(u1) finite. The radius comes from u1 and the angle from u2,
    // giving a cosine half and a sine half.
    pair_t gaussian_pair(float sigma) {
        float u1 = 0.0f;
        float u2 = 0.0f;
        do {
            u1 = static_cast<float>(next()) / 4294967296.0f;
            u2 = static_cast<float>(next()) / 4294967296.0f;
        } while (u1 <= std::numeric_limits<float>::min());
        float r = std::sqrt(-2.0f * std::log(u1));
        float angle = u2 * 6.2831855f;
        return {std::cos(angle) * r * sigma, std::sin(angle) * r * sigma};
    }
};

// The next uniform draw shows whether both generators consumed the same
// number of steps so far.
void expect_same_position(random_t& random, reference_pcg32_t& reference) {
    EXPECT_EQ(random.uniform(), reference.uniform());
}

}  // namespace

TEST(random, first_outputs_follow_pcg32_from_the_fixed_state) {
    random_t random;
    reference_pcg32_t reference;
    // Exact float equality, so even a one-bit difference in the conversion fails.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(random.uniform(), reference.uniform()) << "draw " << i;
}

TEST(random, fresh_instances_repeat_the_same_sequence) {
    // Two default instances must give the same sequence, which shows they take no seed from time
    // or a device.
    random_t first;
    random_t second;
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(first.below(1000), second.below(1000));
        EXPECT_EQ(first.gaussian(1.5f), second.gaussian(1.5f));
    }
}

TEST(random, uniform_stays_in_unit_interval) {
    random_t random;
    for (int i = 0; i < 100000; ++i) {
        float u = random.uniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LE(u, 1.0f);
    }
}

TEST(random, uniform_range_stays_in_range) {
    struct range_case_t {
        float a;
        float b;
    };
    // Each range gets a fresh generator. The cases include a zero-width range, a tiny one and a
    // wide symmetric one, where float rounding could push a result past an end.
    const range_case_t cases[] = {{5.0f, 5.0f}, {-1.0f, 3.0f}, {0.0f, 1e-30f}, {-1e6f, 1e6f}, {2.0f, 2.5f}};
    for (const auto& c : cases) {
        random_t random;
        for (int i = 0; i < 10000; ++i) {
            float v = random.uniform_range(c.a, c.b);
            ASSERT_GE(v, c.a) << c.a << ".." << c.b;
            ASSERT_LE(v, c.b) << c.a << ".." << c.b;
        }
    }
}

TEST(random, uniform_range_of_an_empty_range_is_its_end) {
    random_t random;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(random.uniform_range(5.0f, 5.0f), 5.0f);
}

// Matching values alone could hide a different number of retries, so the positions are compared
// again after 200 draws.
TEST(random, below_matches_the_unbiased_bounded_draw) {
    // 0x80000001 rejects almost half of all outputs, exercising the retry.
    const std::uint32_t bounds[] = {1, 2, 3, 10, 1000, 0x80000001u, 0xffffffffu};
    for (std::uint32_t n : bounds) {
        random_t random;
        reference_pcg32_t reference;
        for (int i = 0; i < 200; ++i) {
            std::uint32_t value = random.below(n);
            ASSERT_LT(value, n) << "n=" << n;
            ASSERT_EQ(value, reference.below(n)) << "n=" << n << " draw " << i;
        }
        expect_same_position(random, reference);
    }
}

// For n = 1 the threshold is 0, so the first output is kept and gives 0, yet random_t must still
// take that one step.
TEST(random, below_one_is_zero_and_takes_one_step) {
    random_t random;
    reference_pcg32_t reference;
    EXPECT_EQ(random.below(1), 0u);
    reference.next();
    expect_same_position(random, reference);
}

// below(0) returns 0 without advancing, which is why the reference is not called here.
TEST(random, below_zero_is_zero_and_takes_no_step) {
    random_t random;
    reference_pcg32_t reference;
    EXPECT_EQ(random.below(0), 0u);
    expect_same_position(random, reference);
}

// The first call takes a new pair, returns its cosine and keeps the sine. The second call returns
// that sine with no step, and the third draws a new pair.
TEST(random, gaussian_returns_the_cached_second_value_without_a_step) {
    random_t random;
    reference_pcg32_t reference;
    auto first_pair = reference.gaussian_pair(1.0f);

    EXPECT_EQ(random.gaussian(1.0f), first_pair.cosine);
    EXPECT_EQ(random.pending_gaussian_count(), 1u);
    EXPECT_EQ(random.gaussian(1.0f), first_pair.sine);
    EXPECT_EQ(random.pending_gaussian_count(), 0u);

    auto second_pair = reference.gaussian_pair(1.0f);
    EXPECT_EQ(random.gaussian(1.0f), second_pair.cosine);
    expect_same_position(random, reference);
}

// Pending values are kept per sigma. Asking for sigma 2 while a sigma-1 value is pending draws a
// new pair rather than returning the sigma-1 value. The reference draws its pairs in that same
// order, and the kept halves can then be asked for in any order.
TEST(random, gaussian_keeps_one_pending_value_per_sigma) {
    random_t random;
    reference_pcg32_t reference;
    auto pair_one = reference.gaussian_pair(1.0f);
    auto pair_two = reference.gaussian_pair(2.0f);

    EXPECT_EQ(random.gaussian(1.0f), pair_one.cosine);
    EXPECT_EQ(random.gaussian(2.0f), pair_two.cosine);
    EXPECT_EQ(random.pending_gaussian_count(), 2u);
    EXPECT_EQ(random.gaussian(2.0f), pair_two.sine);
    EXPECT_EQ(random.gaussian(1.0f), pair_one.sine);
    EXPECT_EQ(random.pending_gaussian_count(), 0u);
    expect_same_position(random, reference);
}

// NaN compares unequal to itself. The test shows that 100 calls with a NaN sigma leave no pending
// value.
TEST(random, gaussian_with_nan_sigma_does_not_grow_the_cache) {
    random_t random;
    float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(std::isnan(random.gaussian(nan)));
    EXPECT_EQ(random.pending_gaussian_count(), 0u);
}

TEST(random, gaussian_has_the_requested_spread) {
    random_t random;
    const float sigma = 2.5f;
    const int count = 20000;
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (int i = 0; i < count; ++i) {
        double v = random.gaussian(sigma);
        sum += v;
        sum_of_squares += v * v;
    }
    double mean = sum / count;
    // Population deviation from the mean of squares minus the squared mean. With 20000 samples,
    // 0.1 of tolerance is wide enough for a correct generator.
    double deviation = std::sqrt(sum_of_squares / count - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.1);
    EXPECT_NEAR(deviation, sigma, 0.1);
}
