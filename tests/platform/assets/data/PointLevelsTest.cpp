// The level order of a large step's points: a permutation whose every prefix of a half, a
// quarter, ... is exactly every 2nd, 4th, ... point of the spatial order.
#include "platform/assets/data/PointLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace flowlens::data {
namespace {

TEST(PointLevelsTest, EveryPrefixOfAPowerOfTwoIsEveryNthPoint) {
    // Powers of two, one either side of them, odd counts and a count of several levels.
    for (const std::size_t n :
         {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4), std::size_t(5),
          std::size_t(7), std::size_t(8), std::size_t(9), std::size_t(100), std::size_t(1023),
          std::size_t(1024), std::size_t(1025), std::size_t(65537), std::size_t(100000)}) {
        const LevelOrder order(n);
        ASSERT_EQ(order.count(), n);
        std::vector<std::size_t> source(n);
        std::vector<char> seen(n, 0);
        for (std::size_t j = 0; j < n; ++j) {
            source[j] = order.source(j);
            ASSERT_LT(source[j], n) << "n " << n << " position " << j;
            ASSERT_FALSE(seen[source[j]]) << "n " << n << ": point " << source[j] << " twice";
            seen[source[j]] = 1;
        }
        for (std::size_t stride = 1; stride / 2 < n; stride *= 2) {
            const std::size_t prefix = (n + stride - 1) / stride;
            std::vector<std::size_t> part(source.begin(),
                                          source.begin() + static_cast<std::ptrdiff_t>(prefix));
            std::sort(part.begin(), part.end());
            for (std::size_t m = 0; m < prefix; ++m) {
                ASSERT_EQ(part[m], m * stride) << "n " << n << ", every " << stride << "th";
            }
        }
    }
}

TEST(PointLevelsTest, EachLevelKeepsTheSpatialOrder) {
    // Within a level the points rise, so that the codec's neighbours stay near each other.
    const LevelOrder order(1000);
    std::size_t falls = 0;
    for (std::size_t j = 1; j < 1000; ++j) {
        falls += order.source(j) < order.source(j - 1) ? 1 : 0;
    }
    // Point 0, then 512, then one fall where each further level begins: the odd multiples of
    // 256, 128, ..., 1.
    EXPECT_EQ(falls, 9u);
}

} // namespace
} // namespace flowlens::data
