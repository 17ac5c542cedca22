// Structured values per step: field-header entries (text and binary, several
// steps per file, steps passed over) and per-step prefix files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "input/readers.h"
#include "input/struct_input.h"
#include "struct_env.h"

using namespace lumo;

using fieldfx::Elem;

namespace {

class StructValues : public StructEnv {
 protected:
  // A grid of `nodes` nodes, `kinds` kinds and a step table of `steps`
  // positions; the value tables sized as the driver sizes them.
  void grid(int64_t nodes, int32_t kinds, int64_t steps) {
    size_grid(3, nodes, 1, 1, kinds);
    m.grid.veclen = kinds;
    m.grid.nstep = steps;
    m.grid.nspace = 3;
    m.grid.data = "float";
    ASSERT_EQ(alloc_stepf(m.grid), 0);
    m.m_nsteps = static_cast<int32_t>(steps);
    m.m_values.assign(static_cast<size_t>(nodes * kinds), -99.0f);
    m.m_value_min.assign(static_cast<size_t>(steps * kinds), 0.0f);
    m.m_value_max.assign(static_cast<size_t>(steps * kinds), 0.0f);
    files.reset();
  }
  fld_file_entry& entry(int64_t step, int kind) {
    return m.grid.stepf[static_cast<size_t>(step)].value[static_cast<size_t>(kind)];
  }
  void set(int64_t step, int kind, const std::string& file, const std::string& type, int skip = 0, int close = 1,
           int offset = 0, int stride = 1) {
    fld_file_entry& e = entry(step, kind);
    e.fname = file;
    e.ftype = type;
    e.skip = skip;
    e.close = static_cast<int8_t>(close);
    e.offset = offset;
    e.stride = stride;
  }
  float value(int64_t node, int kind) const {
    return m.m_values[static_cast<size_t>(node * m.m_nkinds + kind)];
  }
  float vmin(int64_t i, int kind) const { return m.m_value_min[static_cast<size_t>(i * m.m_nkinds + kind)]; }
  float vmax(int64_t i, int kind) const { return m.m_value_max[static_cast<size_t>(i * m.m_nkinds + kind)]; }
  lumo::FieldGridFiles files;  // the field-grid reader's open value files
};

TEST_F(StructValues, TwoBinaryKindsAreNodeMajor) {
  grid(4, 2, 1);
  ASSERT_TRUE(fieldfx::write_binary(path("a.dat"), Elem::Float, {1, 2, 3, 4}));
  ASSERT_TRUE(fieldfx::write_binary(path("b.dat"), Elem::Float, {-5, 6.5, 7, 8}, 10));
  set(0, 0, "a.dat", "binary");
  set(0, 1, "b.dat", "binary", 10);
  fp.blocksize = 3;
  ASSERT_EQ(read_variables_per_step(fp, m, files, fp.start_step), 0) << err();
  const float want[8] = {1, -5, 2, 6.5f, 3, 7, 4, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.m_values[i], want[i]) << i;
  EXPECT_EQ(vmin(0, 0), 1.0f);
  EXPECT_EQ(vmax(0, 0), 4.0f);
  EXPECT_EQ(vmin(0, 1), -5.0f);
  EXPECT_EQ(vmax(0, 1), 8.0f);
  EXPECT_EQ(files.last_value_step, 0);
  for (const auto& slot : files.values) EXPECT_FALSE(slot);  // close = 1
}

TEST_F(StructValues, ElementTypesOfBinaryValues) {
  struct Case {
    const char* data;
    Elem elem;
  };
  const Case cases[] = {{"byte", Elem::Byte},
                        {"short", Elem::Short},
                        {"integer", Elem::Int},
                        {"float", Elem::Float},
                        {"double", Elem::Double}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    grid(3, 1, 1);
    m.grid.data = c.data;
    ASSERT_TRUE(fieldfx::write_binary(path("v.dat"), c.elem, {-7, 0, 100}));
    set(0, 0, "v.dat", "binary");
    ASSERT_EQ(read_fld_values(fp, m, files, 0), 0) << err();
    EXPECT_EQ(value(0, 0), -7.0f);
    EXPECT_EQ(value(2, 0), 100.0f);
  }
}

TEST_F(StructValues, SeveralStepsInOneBinaryFile) {
  grid(3, 1, 3);
  // Each step: 8 bytes of record, then three floats.
  ASSERT_TRUE(fieldfx::write_binary_steps(path("all.dat"), Elem::Float, {{1, 2, 3}, {4, 5, 6}, {9, 9, 9}}, 8));
  for (int s = 0; s < 3; ++s) set(s, 0, "all.dat", "binary", 8, 0);
  for (int s = 0; s < 3; ++s) {
    ASSERT_EQ(read_fld_values(fp, m, files, s), 0) << err();
    const float first[3] = {1, 4, 9};
    EXPECT_EQ(value(0, 0), first[s]);
    EXPECT_TRUE(files.values[0]);  // kept open between steps
  }
  EXPECT_EQ(vmin(1, 0), 4.0f);
  EXPECT_EQ(vmax(1, 0), 6.0f);
  EXPECT_EQ(vmin(2, 0), 9.0f);  // all equal: minimum and maximum agree
  EXPECT_EQ(vmax(2, 0), 9.0f);
}

TEST_F(StructValues, StepsBeforeTheFirstAreSeekedOver) {
  grid(2, 1, 3);
  ASSERT_TRUE(fieldfx::write_binary_steps(path("all.dat"), Elem::Short, {{1, 2}, {3, 4}, {5, 6}}, 4));
  m.grid.data = "short";
  for (int s = 0; s < 3; ++s) set(s, 0, "all.dat", "binary", 4, 0);
  // The run starts at the header's third position.
  ASSERT_EQ(read_fld_values(fp, m, files, 2), 0) << err();
  EXPECT_EQ(value(0, 0), 5.0f);
  EXPECT_EQ(value(1, 0), 6.0f);
  EXPECT_EQ(vmax(2, 0), 6.0f);
  EXPECT_EQ(vmax(0, 0), 0.0f);  // passed over, not recorded
  // Asking again for a step already read changes nothing.
  m.m_values[0] = 42;
  ASSERT_EQ(read_fld_values(fp, m, files, 2), 0);
  EXPECT_EQ(value(0, 0), 42.0f);
}

TEST_F(StructValues, OneFilePerStepThroughTheHeader) {
  // "filetype=binary" entries, one file per step, through the step table
  // that the header reader builds.
  ASSERT_TRUE(write_header_text(
      "ndim=3\ndim1=2\ndim2=1\ndim3=1\nveclen=1\ndata=float\nfield=uniform\n"
      "variable 1 file=s1.dat filetype=binary\nEOT\nvariable 1 file=s2.dat filetype=binary skip=4\nEOT\n"));
  fp.start_step = 7;
  fp.end_step = 8;
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  m.m_values.assign(2, 0);
  m.m_value_min.assign(2, 0);
  m.m_value_max.assign(2, 0);
  files.reset();
  ASSERT_TRUE(fieldfx::write_binary(path("s1.dat"), Elem::Float, {1, 2}));
  ASSERT_TRUE(fieldfx::write_binary(path("s2.dat"), Elem::Float, {3, -4}, 4));
  // Steps 7 and 8 are the positions 0 and 1 of the run.
  ASSERT_EQ(read_variables_per_step(fp, m, files, 7), 0) << err();
  EXPECT_EQ(m.m_values[1], 2.0f);
  ASSERT_EQ(read_variables_per_step(fp, m, files, 8), 0) << err();
  EXPECT_EQ(m.m_values[1], -4.0f);
  EXPECT_EQ(m.m_value_min[1], -4.0f);
  EXPECT_EQ(m.m_value_max[0], 2.0f);
}

// The field-grid reader holds the value files a step leaves open (close=0,
// binary and text) from one step to the next, and closes them when a new
// pass reads the header again and when the run closes the reader.
TEST_F(StructValues, TheReaderKeepsValueFilesOpenOverAPassOnly) {
  ASSERT_TRUE(write_header_text(
      "ndim=3\ndim1=2\ndim2=1\ndim3=1\nveclen=2\ndata=float\nfield=uniform\n"
      "variable 1 file=all.dat filetype=binary skip=8 close=0\nvariable 2 file=t.txt filetype=text-ascii skip=1 close=0\n"
      "EOT\n"
      "variable 1 file=all.dat filetype=binary skip=8 close=0\nvariable 2 file=t.txt filetype=text-ascii skip=1 close=0\n"
      "EOT\n"));
  ASSERT_TRUE(fieldfx::write_binary_steps(path("all.dat"), Elem::Float, {{1, 2}, {3, 4}}, 8));
  ASSERT_TRUE(fieldfx::write_text(path("t.txt"), "h\n10 20\nh\n30 40\n"));
  fp.start_step = 1;
  fp.end_step = 2;
  const std::unique_ptr<InputReader> in = make_field_grid_reader();
  ASSERT_TRUE(in->open(fp, m).ok());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(in->read_geometry(fp, m).ok()) << err();
    EXPECT_EQ(open_descriptors(path("all.dat")), 0);
    EXPECT_EQ(open_descriptors(path("t.txt")), 0);
    m.m_values.assign(4, 0);
    m.m_value_min.assign(4, 0);
    m.m_value_max.assign(4, 0);
    for (int64_t s = 1; s <= 2; ++s) {
      ASSERT_TRUE(in->read_step(fp, m, s).ok()) << err();
      EXPECT_EQ(value(1, 0), s == 1 ? 2.0f : 4.0f);
      EXPECT_EQ(value(1, 1), s == 1 ? 20.0f : 40.0f);
      EXPECT_EQ(open_descriptors(path("all.dat")), 1);
      EXPECT_EQ(open_descriptors(path("t.txt")), 1);
    }
  }
  in->close(m);
  EXPECT_EQ(open_descriptors(path("all.dat")), 0);
  EXPECT_EQ(open_descriptors(path("t.txt")), 0);
}

TEST_F(StructValues, TextValuesSeveralStepsPerFile) {
  grid(3, 2, 2);
  // Kind 0: two steps in one text file, each after one head line; the file
  // is left after the line holding a step's last value.
  ASSERT_TRUE(fieldfx::write_text(path("k0.txt"), "step 1\n1 2\n3\nstep 2\n4\t5 6\n"));
  // Kind 1: one file per step with an offset and a stride.
  ASSERT_TRUE(fieldfx::write_text(path("k1a.txt"), "x 10 x 20 x 30 x\n"));
  ASSERT_TRUE(fieldfx::write_text(path("k1b.txt"), "x 40 x 50 x 60 x\n"));
  set(0, 0, "k0.txt", "text-ascii", 1, 0);
  set(1, 0, "k0.txt", "text-ascii", 1, 0);
  set(0, 1, "k1a.txt", "text-ascii", 0, 1, 1, 2);
  set(1, 1, "k1b.txt", "text-ascii", 0, 1, 1, 2);
  ASSERT_EQ(read_fld_values(fp, m, files, 0), 0) << err();
  EXPECT_EQ(value(2, 0), 3.0f);
  EXPECT_EQ(value(2, 1), 30.0f);
  ASSERT_EQ(read_fld_values(fp, m, files, 1), 0) << err();
  EXPECT_EQ(value(0, 0), 4.0f);
  EXPECT_EQ(value(1, 0), 5.0f);
  EXPECT_EQ(value(2, 0), 6.0f);
  EXPECT_EQ(value(0, 1), 40.0f);
  EXPECT_EQ(vmin(1, 1), 40.0f);
  EXPECT_EQ(vmax(1, 0), 6.0f);
}

TEST_F(StructValues, TextStepsPassedOverAreReadThrough) {
  grid(2, 1, 2);
  ASSERT_TRUE(fieldfx::write_text(path("t.txt"), "h\n1 2\nh\n3 4\n"));
  set(0, 0, "t.txt", "text-ascii", 1, 0);
  set(1, 0, "t.txt", "text-ascii", 1, 0);
  ASSERT_EQ(read_fld_values(fp, m, files, 1), 0) << err();
  EXPECT_EQ(value(0, 0), 3.0f);
  EXPECT_EQ(value(1, 0), 4.0f);
}

TEST_F(StructValues, TextWordsAreDecimalNumbers) {
  grid(7, 1, 1);
  ASSERT_TRUE(fieldfx::write_text(path("w.txt"), "+1.5 1.5D+03\t-inf nan 2.5d-1 -0.125 0.1\r\n"));
  set(0, 0, "w.txt", "text-ascii");
  ASSERT_EQ(read_fld_values(fp, m, files, 0), 0) << err();
  EXPECT_EQ(value(0, 0), 1.5f);
  EXPECT_EQ(value(1, 0), 1500.0f);
  EXPECT_EQ(value(2, 0), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(value(3, 0)));
  EXPECT_EQ(value(4, 0), 0.25f);
  EXPECT_EQ(value(5, 0), -0.125f);
  EXPECT_EQ(value(6, 0), static_cast<float>(0.1));  // through the double, as strtod gives it
}

// A word taken that is not a number ends the read with the file, the line
// and the field (counted along the line of the file); words passed over by
// offset and stride are not looked at.
TEST_F(StructValues, TextWordsThatAreNoNumbers) {
  const struct {
    const char* content;
    int offset, stride;
    const char* message;
  } cases[] = {
      {"1 2\n3 0x10\n", 0, 1, ": line 2, field 2: \"0x10\" is not a number.\n"},
      {"1 2 3 1e400\n", 0, 1, ": line 1, field 4: \"1e400\" is out of range.\n"},
      {"1 2 3 abc\n", 0, 1, ": line 1, field 4: \"abc\" is not a number.\n"},
      {"1\n1,5 2 3 4\n", 0, 1, ": line 2, field 1: \"1,5\" is not a number.\n"},
      {"x 1 y 2 z 3\nw 4.5.6\n", 1, 2, ": line 2, field 2: \"4.5.6\" is not a number.\n"},
      {"1 2 3 4\x01\n", 0, 1, ": line 1, field 4: \"4\\x01\" is not a number.\n"},
  };
  for (const auto& c : cases) {
    grid(4, 1, 1);
    ASSERT_TRUE(fieldfx::write_text(path("w.txt"), c.content));
    set(0, 0, "w.txt", "text-ascii", 0, 1, c.offset, c.stride);
    EXPECT_EQ(read_fld_values(fp, m, files, 0), 255) << c.content;
    EXPECT_NE(err().find(path("w.txt") + c.message), std::string::npos) << c.content << "\n" << err();
    EXPECT_EQ(err().find("unexpected end of file"), std::string::npos) << err();
  }
}

// Fields are counted along the line of the file, also past the 511
// characters after which a long line is read as a second piece.
TEST_F(StructValues, FieldNumbersOfLongLines) {
  grid(400, 1, 1);
  std::string line;
  for (int k = 0; k < 299; ++k) line += "1 ";
  line += "x";
  for (int k = 0; k < 100; ++k) line += " 2";
  ASSERT_GT(line.size(), 600u);
  ASSERT_TRUE(fieldfx::write_text(path("long.txt"), "9\n" + line + "\n"));
  set(0, 0, "long.txt", "text-ascii", 1);
  EXPECT_EQ(read_fld_values(fp, m, files, 0), 255);
  EXPECT_NE(err().find(path("long.txt") + ": line 2, field 300: \"x\" is not a number.\n"), std::string::npos)
      << err();
}

TEST_F(StructValues, Refusals) {
  struct Case {
    const char* name;
    std::string data, type, content;
    std::vector<double> floats;
    int skip;
    int64_t position;
    std::vector<std::string> messages;
  };
  const std::string file = "v.dat";
  const std::vector<Case> cases = {
      {"binary-short", "float", "binary", "", {1, 2, 3}, 0, 0,
       {" unexpected end of file " + dir + "/v.dat.\n", " read error 3 != 4 .\n"}},
      {"int-is-not-a-value-type", "int", "binary", "", {1, 2, 3, 4}, 0, 0,
       {"data int of the value file " + dir + "/v.dat is not byte, short, integer, float or double.\n"}},
      {"text-short", "float", "text-ascii", "1 2 3\n", {}, 0, 0,
       {"unexpected end of file " + dir + "/v.dat: 3 of the 4 values of a step.\n"}},
      {"text-skip-past-end", "float", "text-ascii", "1 2 3 4\n", {}, 3, 0, {" can not open " + dir + "/v.dat.\n"}},
      {"missing", "float", "binary", "", {}, 0, 0, {" can not open " + dir + "/v.dat.\n"}},
      {"no-file-named", "float", "binary", "", {}, 0, 0,
       {"names no file for value component 1 of step position 0"}},
      {"beyond-the-table", "float", "binary", "", {1, 2, 3, 4}, 0, 1,
       {"step position 1 is outside the 1 steps of the field header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_logs();
    std::filesystem::remove(path(file));
    grid(4, 1, 1);
    m.grid.data = c.data;
    if (!c.content.empty()) {
      ASSERT_TRUE(fieldfx::write_text(path(file), c.content));
    }
    if (!c.floats.empty()) {
      ASSERT_TRUE(fieldfx::write_binary(path(file), Elem::Float, c.floats));
    }
    set(0, 0, std::string(c.name) == "no-file-named" ? std::string() : file, c.type, c.skip);
    EXPECT_EQ(read_fld_values(fp, m, files, c.position), 255);
    const std::string e = err();
    for (const std::string& msg : c.messages) EXPECT_NE(e.find(msg), std::string::npos) << e;
    EXPECT_EQ(files.last_value_step, -1);
  }
}

TEST_F(StructValues, PrefixFiles) {
  grid(3, 1, 13);
  fp.in_prefix = "v_";
  fp.in_suffix = ".dat";
  fp.format = "%05d";
  fp.start_step = 0;
  ASSERT_TRUE(fieldfx::write_prefix_values(path("v_00012.dat"), {2.5f, -1, 8}));
  ASSERT_EQ(read_variables_per_step(fp, m, files, 12), 0) << err();
  EXPECT_EQ(m.m_values[0], 2.5f);
  EXPECT_EQ(m.m_values[2], 8.0f);
  EXPECT_EQ(m.m_value_min[12], -1.0f);
  EXPECT_EQ(m.m_value_max[12], 8.0f);

  clear_logs();
  ASSERT_TRUE(fieldfx::write_prefix_values(path("v_00011.dat"), {2.5f, -1}));
  EXPECT_EQ(read_variables_per_step(fp, m, files, 11), 255);
  EXPECT_EQ(err(), " unexpected end of file " + path("v_00011.dat") + ".\n read error 2 != 3 .\n");

  clear_logs();
  EXPECT_EQ(read_variables_per_step(fp, m, files, 10), 255);
  EXPECT_EQ(err(), " can not open " + path("v_00010.dat") + ".\n");

  // Prefix files hold one kind.
  clear_logs();
  grid(3, 2, 13);
  fp.in_prefix = "v_";
  EXPECT_EQ(read_variables_per_step(fp, m, files, 12), 255);
  EXPECT_NE(err().find("holds one value per node, but the grid has 2 kinds"), std::string::npos) << err();
}

}  // namespace
