// Inputs the fuzz targets (fuzz/) found to break a reader, each kept as a
// regression test of the mended reader.
#include <gtest/gtest.h>

#include "core/fparam.h"
#include "input/struct_input.h"
#include "struct_env.h"

using namespace lumo;

namespace {

using FuzzFindings = StructEnv;

// The binary geometry file's grid size: negative dimensions whose product
// happens to be the node count were taken, and dimensions whose product
// overflows 64 bits were multiplied anyway.
TEST_F(FuzzFindings, GeometryFileDimensionsBelowOneOrHugeAreRefused) {
  fieldfx::Header h;
  h.dim1 = 3;
  h.dim2 = 2;
  h.dim3 = 2;
  h.field = "irregular";
  fp.geom_file = "grid.geom";
  ASSERT_TRUE(write_header(h));
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  m.m_coords.assign(static_cast<size_t>(3 * m.m_nnodes), 0.0f);
  const std::vector<float> axis(12, 1.0f);
  struct Case {
    int32_t n1, n2, n3;
    const char* text;
  } cases[] = {
      {-3, -2, 2, "-3 x -2 x 2 nodes does not match the 12 nodes"},
      {1 << 30, 1 << 30, -16, "1073741824 x 1073741824 x -16 nodes does not match the 12 nodes"},
      {1 << 30, 1 << 30, 1 << 30, "1073741824 x 1073741824 x 1073741824 nodes does not match the 12 nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    clear_logs();
    ASSERT_TRUE(fieldfx::write_geom_file(path("grid.geom"), "t", c.n1, c.n2, c.n3, axis, axis, axis));
    EXPECT_EQ(read_struct_geom(fp, m), 255);
    EXPECT_NE(err().find(c.text), std::string::npos) << err();
  }
  // The true size still reads.
  ASSERT_TRUE(fieldfx::write_geom_file(path("grid.geom"), "t", 3, 2, 2, axis, axis, axis));
  EXPECT_EQ(read_struct_geom(fp, m), 0) << err();
}

// A step format whose width or precision is a billion passed the check and
// built a name of a gigabyte for every step (and ended the run with an
// uncaught allocation failure where the memory was not there). No file-name
// component can be longer than 255 characters.
TEST_F(FuzzFindings, StepFormatWidthsBeyondANameAreRefused) {
  for (const char* bad : {"%1111111403x", "%.256d", "%0256d", "step%99999999999999999999d"})
    EXPECT_FALSE(step_format_is_valid(bad)) << bad;
  for (const char* good : {"%0255d", "%.255d", "%255.255x", "s%%%-12.5i"}) EXPECT_TRUE(step_format_is_valid(good)) << good;
  EXPECT_EQ(format_step("%0255d", 7), std::string(254, '0') + "7");

  ASSERT_TRUE(write_file(path("p.param"), "format=%1111111403x\nout_prefix=o\n"));
  Fparam got;
  EXPECT_EQ(read_filter_param(path("p.param").c_str(), got), 255);
  EXPECT_NE(err().find(" invalid format %1111111403x.\n"), std::string::npos) << err();
}

}  // namespace

namespace {

// A header of a few dozen bytes asked for a step table of 2018 steps of
// 22001 coordinate entries each (4 GB). Coordinates have at most three axes.
TEST_F(FuzzFindings, MoreThanThreeCoordinateAxesAreRefused) {
  ASSERT_TRUE(write_file(path("g.fld"), "nstep=2018\nndim=3\ndim1=2\ndim2=2\ndim3=2\nnspace=22001\n"));
  fp.field_file = "g.fld";
  EXPECT_EQ(read_filter_fld(fp, m), 255);
  EXPECT_NE(err().find(" nspace 22001: a grid has at most 3 coordinate axes.\n"), std::string::npos) << err();
  EXPECT_TRUE(m.grid.stepf.empty());
}

}  // namespace
