// Percent: the progress and ratio percentage, bounded for any sizes.
#include <gtest/gtest.h>

#include "platform/percent.h"

namespace {

TEST(Percent, Table) {
  const struct {
    int64_t Part;
    int64_t Total;
    int Value;
  } cases[] = {
      {0, 0, 0},
      {5, 0, 0},  // no total: 0
      {1, 3, 33},
      {2, 3, 66},  // truncated
      {3, 3, 100},
      {4, 3, 100},  // more than the total: 100
      {0, 10, 0},
      {INT64_MAX / 2, INT64_MAX, 49},  // the product needs more than 64 bits
      {INT64_MAX, INT64_MAX, 100},
      {INT64_MAX - 1, INT64_MAX, 99},
      {int64_t(5) << 32, int64_t(10) << 32, 50},
      {-5, 10, 0},  // sizes from an archive above 2^63 never give nonsense
      {5, -10, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Percent(c.Part, c.Total), c.Value) << c.Part << "/" << c.Total;
}

}  // namespace
