// DynArray: the growth rule, Resize and Clear, copies, and the end of the
// program on impossible sizes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dyn_array.h"
#include "support/child_capture.h"

namespace {

TEST(DynArray, StartsEmpty) {
  DynArray<int> a;
  EXPECT_EQ(a.Items, nullptr);
  EXPECT_EQ(a.Count, 0);
  EXPECT_EQ(a.Capacity, 0);
}

struct GrowStep {
  int Add;
  int Count;
  int Capacity;
};

TEST(DynArray, GrowFollowsTheGrowthRule) {
  // New capacity: the larger of Count and Capacity + Capacity/4 + 32.
  const GrowStep steps[] = {
      {1, 1, 32},    {32, 33, 72},    {1, 34, 72},     {0, 34, 72},
      {40, 74, 122}, {100, 174, 184}, {500, 674, 674}, {1, 675, 874},
  };
  DynArray<char> a;
  for (const GrowStep& s : steps) {
    a.Grow(s.Add);
    EXPECT_EQ(a.Count, s.Count);
    EXPECT_EQ(a.Capacity, s.Capacity);
  }
}

TEST(DynArray, GrowKeepsContents) {
  DynArray<int> a;
  for (int i = 0; i < 1000; i++) a.Push(i * 7);
  ASSERT_EQ(a.Count, 1000);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(a[i], i * 7);
}

TEST(DynArray, ResizeGrowsByTheRuleAndKeepsTheAllocationWhenShrinking) {
  DynArray<uint16_t> a;
  a.Resize(10);
  EXPECT_EQ(a.Count, 10);
  EXPECT_EQ(a.Capacity, 32);  // 0 + 0/4 + 32 is larger than 10
  a[9] = 99;
  a.Resize(2);
  EXPECT_EQ(a.Count, 2);
  EXPECT_EQ(a.Capacity, 32);
  a.Resize(10);
  EXPECT_EQ(a[9], 99);  // the same allocation
  a.Resize(100);
  EXPECT_EQ(a.Capacity, 100);
  a.Resize(101);
  EXPECT_EQ(a.Capacity, 157);
}

TEST(DynArray, ClearFreesEverything) {
  DynArray<int> a(5);
  a.Clear();
  EXPECT_EQ(a.Items, nullptr);
  EXPECT_EQ(a.Count, 0);
  EXPECT_EQ(a.Capacity, 0);
  a.Push(3);
  EXPECT_EQ(a[0], 3);
}

TEST(DynArray, CopiesAreIndependent) {
  DynArray<int> a;
  for (int i = 0; i < 50; i++) a.Push(i);
  DynArray<int> b(a);
  EXPECT_NE(b.Items, a.Items);
  EXPECT_EQ(b.Count, 50);
  EXPECT_EQ(b.Capacity, 50);  // a fresh allocation of Count elements
  b[0] = -1;
  EXPECT_EQ(a[0], 0);
  DynArray<int> c;
  c.Push(9);
  c = a;
  EXPECT_EQ(c.Count, 50);
  EXPECT_EQ(c[49], 49);
  c = c;
  EXPECT_EQ(c[49], 49);
  DynArray<int> empty;
  c = empty;
  EXPECT_EQ(c.Items, nullptr);
  EXPECT_EQ(c.Count, 0);
}

TEST(DynArray, ImpossibleSizesEndTheProgramWithNotEnoughMemory) {
  const std::vector<void (*)()> bodies = {
      [] {
        DynArray<char> a;
        a.Grow(1);
        a.Grow(INT32_MAX);  // Count would overflow
      },
      [] {
        DynArray<char> a;
        a.Grow(-1);
      },
      [] {
        DynArray<int> a;
        a.Resize(-5);
      },
      [] {
        DynArray<char> a;
        a.Resize(100);
        a.Grow(INT32_MAX - 50);
      },
  };
  for (auto body : bodies) {
    const voktest::ChildResult r = voktest::RunInChild([&] {
      body();
      _exit(0);
    });
    EXPECT_EQ(r.ExitCode, 8);
    EXPECT_EQ(r.Err, "\nNot enough memory");
    EXPECT_EQ(r.Out, "\nProgram aborted\n");
  }
}

}  // namespace
