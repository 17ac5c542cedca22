// The closing line of totals and the durations of the progress line.
#include <gtest/gtest.h>

#include <string>

#include "driver/run_report.h"

using namespace lumo;

namespace {

TEST(RunReport, DurationsReadAsAPersonSaysThem) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0.0, "0 s"},          {0.4, "0 s"},          {59.4, "59 s"},        {59.6, "1 min 00 s"},
               {61, "1 min 01 s"},     {3599, "59 min 59 s"}, {3600, "1 h 00 min"},  {7322, "2 h 02 min"},
               {-3, "0 s"},            {90061, "25 h 01 min"}};
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

// One set, several sets (a mesh split by type counts its own nodes), and a
// thread count, which follows the seconds.
TEST(RunReport, TotalsLine) {
  RunTotals one;
  one.nodes = 1;
  one.elements = 1;
  one.steps = 1;
  one.out_dir = "out";
  one.sets = {{"o.svx", 1}};
  one.seconds = 0.004;
  EXPECT_EQ(totals_line(one), "1 node, 1 element, 1 sub-volume, 1 step; out/o.svx in 0.00 s");

  RunTotals split = one;
  split.nodes = 12;  // nodes on a type boundary are in both sets
  split.mesh_nodes = 9;
  split.elements = 2;
  split.steps = 3;
  split.sets = {{"04-o.svx", 8}, {"07-o.svx", 8}};
  split.seconds = 12.345;
  EXPECT_EQ(totals_line(split),
            "9 nodes, 2 elements, 16 sub-volumes, 3 steps in 2 sets; out/04-o.svx, out/07-o.svx in 12.35 s");

  split.threads = 4;
  EXPECT_EQ(totals_line(split),
            "9 nodes, 2 elements, 16 sub-volumes, 3 steps in 2 sets; out/04-o.svx, out/07-o.svx in 12.35 s on 4 threads");
  split.threads = 1;
  EXPECT_EQ(totals_line(split),
            "9 nodes, 2 elements, 16 sub-volumes, 3 steps in 2 sets; out/04-o.svx, out/07-o.svx in 12.35 s on 1 thread");
}

}  // namespace
