// Field scanning and number conversion of the text readers: floats rounded
// correctly to single precision, atof/atol-like prefixes, malformed numbers
// as 0, out-of-range integers refused, cell node ids cut toward zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "input/ascii_scan.h"

namespace {

using ascii_scan::Fields;

float first_real(const std::string& line) {
  Fields f(line);
  float v = -1;
  EXPECT_TRUE(f.next_real(v)) << line;
  return v;
}

TEST(AsciiScan, FloatsAsStrtofRoundsThem) {
  for (const char* text : {"0.1", "3.4028235e38", "1.17549435e-38", "1e-40", "-2.5e-3", "16777217",
                           "0.30000001192092896", "123456.789", "1e39", "-1e39", "1e-50", "7.", ".5",
                           "+4.25", "-0"}) {
    const float want = std::strtof(text, nullptr);
    const float got = first_real(std::string(text) + " 9\n");
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(ascii_scan::to_float(text), want) << text;
  }
  EXPECT_TRUE(std::isnan(first_real("nan")));
}

TEST(AsciiScan, PrefixesAndMalformedNumbers) {
  struct Case {
    const char* line;
    float want[3];
  } cases[] = {
      {"1.5x 2 3", {1.5f, 2, 3}}, {"abc\t2 3", {0, 2, 3}}, {"- 1e 3", {0, 1, 3}}, {"  4\t\t5   6\r\n", {4, 5, 6}},
  };
  for (const auto& c : cases) {
    const std::string line = c.line;
    Fields f(line);
    for (float w : c.want) {
      float v = -1;
      ASSERT_TRUE(f.next_real(v)) << c.line;
      EXPECT_EQ(v, w) << c.line;
    }
    float v;
    EXPECT_FALSE(f.next_real(v)) << c.line;  // the line end is no field
  }
}

TEST(AsciiScan, Integers) {
  struct Case {
    const char* field;
    bool ok;
    int32_t value;
  } cases[] = {{"2147483647", true, 2147483647},  {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
               {"-2147483649", false, 0},         {"000000000000000000000042", true, 42},
               {"99999999999999999999999", false, 0}, {"12.7", true, 12}, {"1e3", true, 1},
               {"+7", true, 7},                  {"x1", true, 0},      {"-", true, 0}};
  for (const auto& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(ascii_scan::to_int(c.field, v), c.ok) << c.field;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.field;
    }
    const std::string line = std::string(c.field) + " 5";
    Fields f(line);
    bool ok = true;
    std::string_view t;
    int32_t w = -99;
    ASSERT_TRUE(f.next_int(w, ok, t));
    EXPECT_EQ(ok, c.ok) << c.field;
    EXPECT_EQ(t, c.field);
    if (c.ok) {
      EXPECT_EQ(w, c.value) << c.field;
    }
    ASSERT_TRUE(f.next_int(w, ok, t));
    EXPECT_EQ(w, 5);
  }
  int64_t big = 0;
  EXPECT_TRUE(ascii_scan::to_int("9223372036854775807", big));
  EXPECT_EQ(big, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(ascii_scan::to_int("9223372036854775808", big));
}

TEST(AsciiScan, CellNodeIdsAreRealsCutTowardZero) {
  struct Case {
    const char* field;
    bool ok;
    int32_t value;
  } cases[] = {{"12", true, 12},         {"12.0", true, 12},       {"12.7", true, 12},    {"-3.9", true, -3},
               {"1e3", true, 1000},      {"2147483647", true, INT32_MAX}, {"2147483647.5", true, INT32_MAX},
               {"2147483648", false, 0}, {"1e10", false, 0},       {"nan", false, 0},     {"abc", true, 0},
               {"+5", true, 5}};
  for (const auto& c : cases) {
    const std::string line = std::string(c.field) + "\t8\n";
    Fields f(line);
    int32_t v = -99;
    bool ok = true;
    std::string_view t;
    ASSERT_TRUE(f.next_node_id(v, ok, t)) << c.field;
    EXPECT_EQ(ok, c.ok) << c.field;
    EXPECT_EQ(t, c.field);
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.field;
    }
    ASSERT_TRUE(f.next_node_id(v, ok, t));
    EXPECT_EQ(v, 8);
    EXPECT_FALSE(f.next_node_id(v, ok, t));
  }
}

}  // namespace
