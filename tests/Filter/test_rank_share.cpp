// The parts of a run's work the ranks take: contiguous, in rank order,
// covering every item once, n/size or n/size + 1 items each, the larger
// parts last; a process that is the whole run owns everything.
#include <gtest/gtest.h>

#include <vector>

#include "core/ranks/ranks.h"

using namespace lumo;

TEST(ParallelShare, PartsAreContiguousAndCoverEveryItemOnce) {
  struct Row {
    int64_t n;
    int32_t size;
    std::vector<int64_t> his;  // hi of each rank's part; lo is the previous rank's hi
  } rows[] = {
      {16, 1, {16}},        {16, 2, {8, 16}},     {16, 3, {5, 10, 16}},  {3, 4, {0, 1, 2, 3}},
      {5, 4, {1, 2, 3, 5}}, {1, 3, {0, 0, 1}},    {0, 2, {0, 0}},        {512, 8, {64, 128, 192, 256, 320, 384, 448, 512}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.n << " items, " << r.size << " ranks");
    int64_t prev = 0;
    for (int32_t rank = 0; rank < r.size; ++rank) {
      int64_t lo = -1, hi = -1;
      share_range(r.n, r.size, rank, lo, hi);
      EXPECT_EQ(lo, prev) << "rank " << rank;
      EXPECT_EQ(hi, r.his[static_cast<size_t>(rank)]) << "rank " << rank;
      prev = hi;
    }
  }
  int64_t lo = -1, hi = -1;
  share_range(10, 2, 2, lo, hi);  // no such rank
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
}

TEST(ParallelShare, OneProcessOwnsEverything) {
  RankShare s = share_of_steps(5, 9);
  EXPECT_EQ(s.rank, 0);
  EXPECT_EQ(s.size, 1);
  EXPECT_EQ(s.step_lo, 5);
  EXPECT_EQ(s.step_hi, 10);
  share_volumes(s, 8, 3);
  EXPECT_FALSE(s.parallel());
  for (int64_t i : {-1, 0, 7, 8, 100}) {
    EXPECT_TRUE(s.owns_volume(i));
    EXPECT_TRUE(s.owns_group(i));
    EXPECT_TRUE(s.owns_step(i));
  }
  // Rank 1 of 3 with 7 steps from 5, 8 sub-volumes, 3 packed files.
  RankShare r;
  r.rank = 1;
  r.size = 3;
  share_range(7, 3, 1, r.step_lo, r.step_hi);
  r.step_lo += 5;
  r.step_hi += 5;
  share_volumes(r, 8, 3);
  EXPECT_EQ(r.step_lo, 7);
  EXPECT_EQ(r.step_hi, 9);
  EXPECT_EQ(r.vol_lo, 2);
  EXPECT_EQ(r.vol_hi, 5);
  EXPECT_EQ(r.grp_lo, 1);
  EXPECT_EQ(r.grp_hi, 2);
  EXPECT_TRUE(r.owns_step(8));
  EXPECT_FALSE(r.owns_step(9));
  EXPECT_FALSE(r.owns_volume(5));
  EXPECT_TRUE(r.owns_volume(2));
}
