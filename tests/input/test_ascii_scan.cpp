// Field scanning and number parsing of the text readers: floats rounded
// correctly to single precision, Fortran exponents, nan and inf where
// values may hold them, and every other field refused with what is wrong
// with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "core/io/ascii_scan.h"

using namespace lumo;

namespace {

using ascii_scan::Bad;
using ascii_scan::Fields;

// Checks the text field scanner against tables of accepted and refused fields and against the C
// library's own conversions. Fields walks a line field by field, while real_field and int_field
// take one field alone; both ways must give the same verdict. A refused field is reported through
// Bad and the call still returns true, since false means that the line has no field left. Lines
// therefore carry a known number after the tested field, which shows that the cursor moved past it
// even when it was refused.
const char* name(Bad b) {
  switch (b) {
    case Bad::none: return "none";
    case Bad::not_integer: return "not_integer";
    case Bad::not_number: return "not_number";
    case Bad::not_finite: return "not_finite";
    case Bad::out_of_range: return "out_of_range";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, compilers can
  // warn when Bad gains a value that has no name here.
  return "?";
}

TEST(AsciiScan, FloatsAsStrtofRoundsThem) {
  // Chosen for rounding and range: 16777217 is 2^24 + 1, which single precision can not hold and
  // rounds to 16777216; 1e-40 is subnormal; 1e-50 becomes zero and is still accepted.
  for (const char* text : {"0.1", "3.4028235e38", "1.17549435e-38", "1e-40", "-2.5e-3", "16777217",
                           "0.30000001192092896", "123456.789", "1e-50", "7.", ".5", "+4.25", "-0"}) {
    const float want = std::strtof(text, nullptr);
    const std::string line = std::string(text) + " 9\n";
    Fields f(line);
    // Start values that no correct result leaves in place, so a call that returns true without
    // setting them is noticed.
    float got = -1;
    Bad bad = Bad::not_number;
    std::string_view t;
    ASSERT_TRUE(f.next_coord(got, bad, t)) << text;
    EXPECT_EQ(bad, Bad::none) << text;
    EXPECT_EQ(t, text);
    // Needed beside the comparison below, because -0 and 0 compare equal.
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
    EXPECT_EQ(got, want) << text;
    float whole = -1;
    // The last argument set to true asks for the coordinate rule, finite numbers only.
    EXPECT_EQ(ascii_scan::real_field(text, whole, true), Bad::none) << text;
    EXPECT_EQ(whole, want) << text;
    ASSERT_TRUE(f.next_coord(got, bad, t));
    EXPECT_EQ(got, 9.0f);
  }
}

// Every real-number field, as a value (nan, inf allowed) and as a
// coordinate (finite only), through the line cursor and as a whole field.
TEST(AsciiScan, RealFields) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* field;
    // The two verdicts differ only for the nan and inf spellings, which are good values but
    // refused as coordinates.
    Bad value, coord;
    double want;  // when accepted as a value
  } cases[] = {
      {"1.5E+03", Bad::none, Bad::none, 1500},       {"1.5D+03", Bad::none, Bad::none, 1500},
      {"1.5d-3", Bad::none, Bad::none, 0.0015},      {"-2.5D2", Bad::none, Bad::none, -250},
      {"1.5e3", Bad::none, Bad::none, 1500},         {"+1.5D+03", Bad::none, Bad::none, 1500},
      {"0.15+100", Bad::out_of_range, Bad::out_of_range, 0},  // beyond single precision
      {"0.15-003", Bad::none, Bad::none, 0.00015},  // Fortran's three-digit exponent form
      {"1-2", Bad::not_number, Bad::not_number, 0},  {"1.5+03", Bad::not_number, Bad::not_number, 0},
      {"blah", Bad::not_number, Bad::not_number, 0}, {"1.0.0", Bad::not_number, Bad::not_number, 0},
      {"1,5", Bad::not_number, Bad::not_number, 0},  {"1.5x", Bad::not_number, Bad::not_number, 0},
      {"1e", Bad::not_number, Bad::not_number, 0},   {"1e+", Bad::not_number, Bad::not_number, 0},
      {"1D", Bad::not_number, Bad::not_number, 0},   {"-", Bad::not_number, Bad::not_number, 0},
      {"+", Bad::not_number, Bad::not_number, 0},    {".", Bad::not_number, Bad::not_number, 0},
      {"+-1", Bad::not_number, Bad::not_number, 0},  {"--1", Bad::not_number, Bad::not_number, 0},
      {"0x1p3", Bad::not_number, Bad::not_number, 0}, {"0x10", Bad::not_number, Bad::not_number, 0},
      {"1\x01", Bad::not_number, Bad::not_number, 0}, {"\x01", Bad::not_number, Bad::not_number, 0},
      {"1\v2", Bad::not_number, Bad::not_number, 0}, {"1e39", Bad::out_of_range, Bad::out_of_range, 0},
      {"-1D39", Bad::out_of_range, Bad::out_of_range, 0}, {"1e-60", Bad::none, Bad::none, 0},
      {"nan", Bad::none, Bad::not_finite, NAN},      {"NaN", Bad::none, Bad::not_finite, NAN},
      {"-nan", Bad::none, Bad::not_finite, NAN},     {"inf", Bad::none, Bad::not_finite, inf},
      {"-Infinity", Bad::none, Bad::not_finite, -inf}, {"+inf", Bad::none, Bad::not_finite, inf},
      {"nanx", Bad::not_number, Bad::not_number, 0}, {"in", Bad::not_number, Bad::not_number, 0},
      {"-.5", Bad::none, Bad::none, -0.5},
  };
  // An exponent without a letter is taken only with three digits: 0.15-003 is 0.15 * 10^-3 =
  // 0.00015, while 1.5+03 and 1-2 are no numbers. Too large is an error, as with 1e39, but too
  // small is not: 1e-60 reads as 0.
  for (const auto& c : cases) {
    for (bool coord : {false, true}) {
      const Bad want = coord ? c.coord : c.value;
      // Mixes a tab, repeated blanks and a CRLF ending, so the tested field has to be cut out
      // correctly from the middle of a line.
      const std::string line = std::string("7\t") + c.field + "  8\r\n";
      Fields f(line);
      float v = -1;
      Bad bad = Bad::none;
      std::string_view t;
      ASSERT_TRUE(f.next_value(v, bad, t));
      // True is expected for refused fields as well; what is wrong with them arrives in bad.
      ASSERT_TRUE(coord ? f.next_coord(v, bad, t) : f.next_value(v, bad, t)) << c.field;
      // One side is a std::string so that the texts are compared and not two pointers.
      EXPECT_EQ(name(bad), std::string(name(want))) << c.field << (coord ? " as a coordinate" : " as a value");
      EXPECT_EQ(t, c.field);
      if (want == Bad::none) {
        // nan equals nothing, itself included, and needs its own test. Infinities compare
        // normally.
        if (std::isnan(c.want))
          EXPECT_TRUE(std::isnan(v)) << c.field;
        else
          EXPECT_EQ(v, static_cast<float>(c.want)) << c.field;
      }
      float w = -1;
      EXPECT_EQ(name(ascii_scan::real_field(c.field, w, coord)), std::string(name(want))) << c.field;
      // Reads the 8 behind the tested field, which fails if a refused field left the cursor in its
      // middle.
      ASSERT_TRUE(f.next_value(v, bad, t));
      EXPECT_EQ(v, 8.0f);
      EXPECT_FALSE(f.next_value(v, bad, t)) << c.field;  // the line end is no field
    }
  }
  // Three-digit exponents in double precision.
  double d = 0;
  // The field refused as out_of_range in single precision above fits in double, so the range
  // follows the type of the output variable.
  EXPECT_EQ(ascii_scan::real_field("0.15+100", d, true), Bad::none);
  EXPECT_EQ(d, 0.15e100);
  EXPECT_EQ(ascii_scan::real_field("-0.15-100", d, true), Bad::none);
  EXPECT_EQ(d, -0.15e-100);
  EXPECT_EQ(ascii_scan::real_field("1e309", d, false), Bad::out_of_range);
  EXPECT_EQ(ascii_scan::real_field("", d, false), Bad::not_number);
}

// Random reals in every written form give what strtof and strtod give for
// the same number with an "e" exponent, in both precisions.
TEST(AsciiScan, RandomRealsMatchTheCLibrary) {
  // A fixed seed gives the same fields in every run, so a failure can be repeated.
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 20000; ++i) {
    std::string mant;
    const int lead = pick(12), frac = pick(12);
    for (int k = 0; k < lead; ++k) mant += static_cast<char>('0' + pick(10));
    // A whole mantissa gets a trailing point half of the time, which covers forms such as "7.".
    if (frac > 0 || lead == 0 || pick(2)) mant += '.';
    // The second condition adds one digit when both counts are 0, so that the mantissa is never a
    // lone point, which would be refused.
    for (int k = 0; k < frac || (lead == 0 && k == 0); ++k) mant += static_cast<char>('0' + pick(10));
    const char* signs[] = {"", "-", "+"};
    const std::string sign = signs[pick(3)];
    std::string exp, field = sign + mant, c_text = (sign == "+" ? "" : sign) + mant;
    const int form = pick(5);  // none, e, E, D, d
    if (form > 0) {
      // Exponents with "e" go up to 399 and can overflow both precisions. The other letters stop
      // at 59, enough to overflow single but not double precision with at most 11 leading digits.
      exp = signs[pick(3)] + std::to_string(pick(form == 1 ? 400 : 60));
      // form 1 to 4 picks the letter, so 3 writes a D. The text for the C library gets an "e"
      // instead, as strtof does not know the Fortran letters.
      field += std::string(1, "eEDd"[form - 1]) + exp;
      c_text += "e" + exp;
    }
    float f = -1;
    double d = -1;
    const float wf = std::strtof(c_text.c_str(), nullptr);
    const double wd = std::strtod(c_text.c_str(), nullptr);
    const Bad bf = ascii_scan::real_field(field, f, true);
    const Bad bd = ascii_scan::real_field(field, d, true);
    // Infinity from strtof means overflow here, because no field spells inf. Results that shrink
    // to a subnormal or to zero must be accepted.
    EXPECT_EQ(bf, std::isinf(wf) ? Bad::out_of_range : Bad::none) << field;
    EXPECT_EQ(bd, std::isinf(wd) ? Bad::out_of_range : Bad::none) << field;
    if (bf == Bad::none) {
      EXPECT_EQ(f, wf) << field;
      EXPECT_EQ(std::signbit(f), std::signbit(wf)) << field;
    }
    if (bd == Bad::none) {
      EXPECT_EQ(d, wd) << field;
    }
  }
}

TEST(AsciiScan, IntegerFields) {
  struct Case {
    const char* field;
    Bad bad;
    int32_t value;
  } cases[] = {{"2147483647", Bad::none, 2147483647},   {"-2147483648", Bad::none, INT32_MIN},
               {"2147483648", Bad::out_of_range, 0},    {"-2147483649", Bad::out_of_range, 0},
               {"000000000000000000000042", Bad::none, 42}, {"99999999999999999999999", Bad::out_of_range, 0},
               {"+7", Bad::none, 7},                    {"-0", Bad::none, 0},
               {"1.5", Bad::not_integer, 0},            {"12.0", Bad::not_integer, 0},
               {"12abc", Bad::not_integer, 0},          {"1e3", Bad::not_integer, 0},
               {"x1", Bad::not_integer, 0},             {"-", Bad::not_integer, 0},
               {"+-7", Bad::not_integer, 0},            {"0x10", Bad::not_integer, 0},
               {"1,5", Bad::not_integer, 0},            {"7\x7f", Bad::not_integer, 0}};
  // The rows hold both 32-bit limits and the first number beyond each. Leading zeros do not count
  // towards overflow, so 24 digits ending in 42 still give 42. A whole real such as 12.0 is
  // refused here, unlike in the node id test below.
  for (const auto& c : cases) {
    // No row expects -99, so an accepted field that was never stored shows up.
    int32_t v = -99;
    EXPECT_EQ(name(ascii_scan::int_field(std::string_view(c.field), v)), std::string(name(c.bad))) << c.field;
    if (c.bad == Bad::none) {
      EXPECT_EQ(v, c.value) << c.field;
    }
    const std::string line = std::string(c.field) + " 5";
    Fields f(line);
    Bad bad = Bad::none;
    std::string_view t;
    int32_t w = -99;
    ASSERT_TRUE(f.next_int(w, bad, t));
    EXPECT_EQ(name(bad), std::string(name(c.bad))) << c.field;
    EXPECT_EQ(t, c.field);
    if (c.bad == Bad::none) {
      EXPECT_EQ(w, c.value) << c.field;
    }
    // The 5 must be read even after a refused field, and bad must go back to none.
    ASSERT_TRUE(f.next_int(w, bad, t));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(bad, Bad::none);
  }
  int64_t big = 0;
  EXPECT_EQ(ascii_scan::int_field(std::string_view("9223372036854775807"), big), Bad::none);
  EXPECT_EQ(big, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ascii_scan::int_field(std::string_view("9223372036854775808"), big), Bad::out_of_range);
  int8_t small = 0;
  EXPECT_EQ(ascii_scan::int_field(std::string_view("127"), small), Bad::none);
  // Narrowed before the range check, 257 would wrap to 1 in 8 bits and pass.
  EXPECT_EQ(ascii_scan::int_field(std::string_view("257"), small), Bad::out_of_range);
}

// Node ids of cell lines: integers, or reals that are whole numbers.
TEST(AsciiScan, CellNodeIds) {
  struct Case {
    const char* field;
    Bad bad;
    int32_t value;
  } cases[] = {{"12", Bad::none, 12},          {"12.0", Bad::none, 12},         {"1.2e1", Bad::none, 12},
               {"1.2D+01", Bad::none, 12},     {"1e3", Bad::none, 1000},        {"2147483647", Bad::none, INT32_MAX},
               {"+5", Bad::none, 5},           {"12.7", Bad::not_integer, 0},   {"-3.9", Bad::not_integer, 0},
               {"2147483647.5", Bad::not_integer, 0}, {"2147483648", Bad::out_of_range, 0},
               {"1e10", Bad::out_of_range, 0}, {"nan", Bad::not_integer, 0},   {"inf", Bad::not_integer, 0},
               {"abc", Bad::not_integer, 0},   {"12abc", Bad::not_integer, 0}};
  // Whole reals count as ids, so 1.2D+01 gives 12, and a fraction is refused rather than cut off.
  // 2147483647.5 must be not_integer: rounded to single precision it would become 2147483648 and
  // be reported as out_of_range. 1e10 is whole but too large, and nan and inf count as
  // not_integer.
  for (const auto& c : cases) {
    const std::string line = std::string(c.field) + "\t8\n";
    Fields f(line);
    int32_t v = -99;
    Bad bad = Bad::none;
    std::string_view t;
    ASSERT_TRUE(f.next_node_id(v, bad, t)) << c.field;
    EXPECT_EQ(name(bad), std::string(name(c.bad))) << c.field;
    EXPECT_EQ(t, c.field);
    if (c.bad == Bad::none) {
      EXPECT_EQ(v, c.value) << c.field;
    }
    // A plain id must follow whatever came before, with the tab as the only separator.
    ASSERT_TRUE(f.next_node_id(v, bad, t));
    EXPECT_EQ(v, 8);
    // The newline that ends the line must not be handed out as a third field.
    EXPECT_FALSE(f.next_node_id(v, bad, t));
  }
}

}  // namespace
