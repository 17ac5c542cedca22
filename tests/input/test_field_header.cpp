// The AVS field header: step count, keys, entry lines, DO blocks, dumps and
// refusals.
#include <gtest/gtest.h>

#include "input/struct_input.h"
#include "struct_env.h"

using namespace lumo;

using fieldfx::Entry;
using fieldfx::Header;
using fieldfx::Step;

namespace {

// The tests write a small header file, run read_filter_fld on the parameters fp and the mesh m,
// and check the return code, the grid description in m.grid and the logs. Headers come from a
// fieldfx::Header through write_header, or as literal text through write_header_text where line
// order or a bad line matters. A return of 0 means the header was taken, 255 that it was refused.
// Loops over cases reuse fp, m and the logs, so the step range and the logs are reset between
// cases. One test calls alloc_stepf directly, without a header.
class FieldHeader : public StructEnv {};

// n is the number on the entry line and counts from 1, so val(2, "b.dat") is read back as
// value[1]. Fields not set here keep the defaults of Entry.
Entry val(int n, const std::string& file, int64_t skip = -1) {
  Entry e;
  e.number = n;
  e.file = file;
  e.skip = skip;
  return e;
}

TEST_F(FieldHeader, CountsOfA3DGrid) {
  Header h;
  h.dim1 = 4;
  h.dim2 = 3;
  h.dim3 = 2;
  h.veclen = 2;
  h.steps = {Step{{}, {val(1, "a.dat"), val(2, "b.dat")}}};
  ASSERT_TRUE(write_header(h));
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  // 4 x 3 x 2 nodes give 24, and 3 x 2 x 1 cells between them give 6. Each cell has 8 corners, so
  // the connectivity holds 6 x 8 = 48 numbers.
  EXPECT_EQ(m.m_nnodes, 24);
  EXPECT_EQ(m.m_nelements, 6);
  EXPECT_EQ(m.m_elemcoms, 8);
  EXPECT_EQ(m.m_element_type, 7);
  EXPECT_EQ(m.m_connectsize, 48);
  EXPECT_EQ(m.m_ncomponents, 2);
  EXPECT_EQ(m.m_nkinds, 2);
  EXPECT_EQ(m.m_desctype, 1);
  EXPECT_EQ(m.m_datatype, 1);
  EXPECT_EQ(m.grid.data, "float");
  EXPECT_EQ(m.grid.field, "uniform");
  ASSERT_EQ(m.grid.stepf.size(), 1u);
  EXPECT_EQ(m.grid.stepf[0].value[1].fname, "b.dat");
  // The grid keeps one valuefile for all value entries, and the later entry wins: b.dat, not
  // a.dat.
  EXPECT_EQ(m.grid.valuefile, "b.dat");
}

TEST_F(FieldHeader, CountsOfA2DGrid) {
  Header h;
  h.ndim = 2;
  h.dim1 = 4;
  h.dim2 = 3;
  h.dim3 = 7;  // not part of a 2-D grid
  ASSERT_TRUE(write_header(h));
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  // 4 x 3 = 12 nodes and 3 x 2 = 6 cells of 4 corners, so 24 connectivity numbers. If dim3 were
  // counted there would be 84 nodes.
  EXPECT_EQ(m.m_nnodes, 12);
  EXPECT_EQ(m.m_nelements, 6);
  EXPECT_EQ(m.m_elemcoms, 4);
  EXPECT_EQ(m.m_element_type, 3);
  EXPECT_EQ(m.m_connectsize, 24);
}

// How many steps the header describes and which entries each step has.
TEST_F(FieldHeader, StepCountsAndDoBlocks) {
  // files lists the steps after DO blocks are expanded, so its length is also the expected size of
  // the step table.
  struct Case {
    const char* name;
    Header h;
    int64_t nstep;
    std::vector<std::string> files;  // value file of each step
    const char* do_line;
  };
  std::vector<Case> cases;
  {
    Header h;  // no nstep, no EOT: one step
    h.eot = false;
    h.steps = {Step{{}, {val(1, "only.dat")}}};
    cases.push_back({"single", h, 1, {"only.dat"}, "do_step            : -1\n"});
  }
  {
    Header h;  // three EOT lines give three steps
    h.steps = {Step{{}, {val(1, "s0.dat")}}, Step{{}, {val(1, "s1.dat")}}, Step{{}, {val(1, "s2.dat")}}};
    cases.push_back({"eot", h, 3, {"s0.dat", "s1.dat", "s2.dat"}, "do_step            : -1\n"});
  }
  {
    Header h;  // nstep 4 and one DO block: every step the same
    h.nstep = 4;
    h.do_from = 0;
    h.steps = {Step{{}, {val(1, "all.dat", 8)}}};
    cases.push_back({"do0", h, 4, {"all.dat", "all.dat", "all.dat", "all.dat"}, "do_step            : 0\n"});
  }
  {
    Header h;  // two own blocks, then a DO block for the rest
    h.nstep = 5;
    // do_from counts from 0: block 2, c.dat, fills steps 2, 3 and 4 of the five.
    h.do_from = 2;
    h.steps = {Step{{}, {val(1, "a.dat")}}, Step{{}, {val(1, "b.dat")}}, Step{{}, {val(1, "c.dat", 4)}}};
    cases.push_back({"do2", h, 5, {"a.dat", "b.dat", "c.dat", "c.dat", "c.dat"}, "do_step            : 2\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fp.end_step = fp.start_step;  // one step run
    ASSERT_TRUE(write_header(c.h));
    // m still holds the table of the case before, so the size check below also shows that a new
    // read replaces that table and does not add to it.
    ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
    EXPECT_EQ(m.grid.nstep, c.nstep);
    ASSERT_EQ(m.grid.stepf.size(), c.files.size());
    for (size_t s = 0; s < c.files.size(); ++s) EXPECT_EQ(m.grid.stepf[s].value[0].fname, c.files[s]) << s;
    EXPECT_NE(runlog().find(c.do_line), std::string::npos);
    // The last step must carry the skip of the block it repeats: in do2, step 4 is compared with
    // step 2. The guard keeps a negative do_from from being used as an index.
    if (c.h.do_from >= 0) {
      EXPECT_EQ(m.grid.stepf.back().value[0].skip, m.grid.stepf[c.h.do_from].value[0].skip);
    }
    // Two cases expect the same do_step line, so a log left over from the first would satisfy the
    // second.
    clear_logs();
  }
}

// With veclen=1 the entry "variable 9" would be refused as out of range if the scan reached it, so
// a return of 0 proves that it stopped at the EOT.
TEST_F(FieldHeader, ScanStopsAtTheLastStep) {
  // Lines after the nstep-th EOT are never read, even a bad one.
  ASSERT_TRUE(write_header_text(
      "nstep=1\nndim=3\ndim1=2\ndim2=2\ndim3=2\nveclen=1\ndata=float\nvariable 1 file=v.dat\nEOT\n"
      "variable 9 file=w.dat\n"));
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  EXPECT_EQ(m.grid.stepf[0].value[0].fname, "v.dat");
}

TEST_F(FieldHeader, ExtentsEntriesAndContainedKeys) {
  ASSERT_TRUE(write_header_text(
      "# a comment with filetype=ascii is no refusal\n"
      "nsteps=6\nndim=3\ndim1=2\ndim2=2\ndim3=2\nnspace=3\nveclen=1\ndata=float\nfield=rectilinear\n"
      "min_ext=0 0 0\nmax_ext=1 2 3\n"
      "coord 2 file=y.dat filetype=binary skip=12 stride=3\n"
      "variable 1 file=v.dat filetype=binary skip=16 stride=2 close=0\n"));
  // Steps start to start + 5 are six steps, exactly what the header describes and so the longest
  // range it allows.
  fp.end_step = fp.start_step + 5;
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  EXPECT_EQ(m.grid.nstep, 6);
  // The header has no EOT line, so the table size must come from the step count alone.
  EXPECT_EQ(m.grid.stepf.size(), 6u);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(m.grid.min_ext[a], 0.0f);
  EXPECT_EQ(m.grid.max_ext[0], 1.0f);
  EXPECT_EQ(m.grid.max_ext[1], 2.0f);
  EXPECT_EQ(m.grid.max_ext[2], 3.0f);
  // "coord 2" is the second axis and lands at index 1.
  const fld_file_entry& c = m.grid.stepf[0].coord[1];
  EXPECT_EQ(c.fname, "y.dat");
  EXPECT_EQ(c.ftype, "binary");
  EXPECT_EQ(c.skip, 12);
  EXPECT_EQ(c.stride, 3);
  // The same entry is also copied to per-axis fields of the grid. Axis 1 has no coord line, so its
  // name stays empty.
  EXPECT_EQ(m.grid.coordfile[1], "y.dat");
  EXPECT_EQ(m.grid.coordskip[1], 12);
  EXPECT_EQ(m.grid.coordstride[1], 3);
  EXPECT_TRUE(m.grid.coordfile[0].empty());
  const fld_file_entry& v = m.grid.stepf[0].value[0];
  EXPECT_EQ(v.fname, "v.dat");
  EXPECT_EQ(v.ftype, "binary");
  EXPECT_EQ(v.skip, 16);
  // The line gives no offset, so this is the default. The close=0 below replaces a default of 1.
  EXPECT_EQ(v.offset, 0);
  EXPECT_EQ(v.stride, 2);
  EXPECT_EQ(v.close, 0);
  // A file name written last on its line carries no line end.
  ASSERT_TRUE(write_header_text("ndim=3\nveclen=1\ndata=byte\nvariable 1 filetype=binary file=last.dat\r\n"));
  // The second header has no step count and describes one step, so the six-step range set above
  // would be refused.
  fp.end_step = fp.start_step;
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  EXPECT_EQ(m.grid.stepf[0].value[0].fname, "last.dat");
}

TEST_F(FieldHeader, CountsAfterTheTableReshapeItWhileItIsUntouched) {
  // The table exists from the veclen line on; nspace comes later, before
  // any entry line.
  ASSERT_TRUE(write_header_text("nstep=2\nndim=3\nveclen=1\nnspace=3\ncoord 3 file=z.dat\nEOT\nEOT\n"));
  fp.end_step = 2;
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  ASSERT_EQ(m.grid.stepf.size(), 2u);
  // An ASSERT, because the next line indexes coord[2] and would read past the vector if the table
  // had kept a smaller shape.
  ASSERT_EQ(m.grid.stepf[0].coord.size(), 3u);
  EXPECT_EQ(m.grid.stepf[0].coord[2].fname, "z.dat");
}

// The dump covers entries the header never gave as well: coord[2] is printed with an empty ftype,
// and step 1 shows the default stride and close.
TEST_F(FieldHeader, DumpLines) {
  Header h;
  h.nstep = 2;
  h.steps = {Step{{}, {val(1, "v0.dat", 4)}}, Step{{}, {val(1, "v1.dat")}}};
  fp.end_step = 2;
  ASSERT_TRUE(write_header(h));
  ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
  const std::string log = runlog();
  for (const char* line :
       {" param->nstep    : 2\n", " param->ndim     : 3\n", " param->data     : float\n",
        " param->field    : uniform\n", " param->coordstride : 1\n", " param->valuefile   : v1.dat\n",
        " do_step            : -1\n", " param->min_ext[0]  : 0.000000\n", " param->max_ext[2]  : 0.000000\n",
        " param->stepf[  0].value[ 0].fname : v0.dat\n", " param->stepf[  0].value[ 0].skip  : 4\n",
        " param->stepf[  1].value[ 0].stride: 1\n", " param->stepf[  1].value[ 0].close : 1\n",
        " param->stepf[  1].coord[ 2].ftype : \n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // Two steps are numbered 0 and 1, so an index of 2 would mean that the dump ran past the table.
  EXPECT_EQ(log.find("stepf[  2]"), std::string::npos);
}

TEST_F(FieldHeader, Refusals) {
  // message is only a part of the expected error text. end_step is 1 except in the range case,
  // which asks for 3 steps of a header with 2.
  struct Case {
    const char* name;
    std::string text;
    const char* message;
    int64_t end_step;
  };
  // A valid start for most cases. Three axes and two components make axis 4 and component 3 the
  // first numbers past the upper bounds.
  const std::string dims = "ndim=3\ndim1=2\ndim2=2\ndim3=2\nnspace=3\nveclen=2\n";
  // In axis-beyond-nspace, ndim is 3 but nspace is 2, and the expected "1 to 2" shows that nspace
  // sets the bound for coord lines.
  const std::vector<Case> cases = {
      {"ascii", dims + "variable 1 file=v.dat filetype=ascii\n", "Not support file_type=ascii .\n", 1},
      {"unformatted", dims + "coord 1 file=x.dat filetype=unformatted\n", "Not support file_type=unformatted .\n",
       1},
      {"ndim1", "ndim=1\nveclen=1\n", "Not support dimension : 1\n", 1},
      {"ndim4", "ndim=4\nveclen=1\n", "Not support dimension : 4\n", 1},
      {"axis4", dims + "coord 4 file=x.dat\n", "coordinate axis 4 is outside 1 to 3", 1},
      {"axis0", dims + "coord 0 file=x.dat\n", "coordinate axis 0 is outside 1 to 3", 1},
      {"axis-beyond-nspace", "ndim=3\nnspace=2\nveclen=1\ncoord 3 file=z.dat\n", "coordinate axis 3 is outside 1 to 2",
       1},
      {"component3", dims + "variable 3 file=v.dat\n", "value component 3 is outside 1 to 2 (veclen)", 1},
      {"dims", "ndim=3\ndim1=0\ndim2=2\ndim3=2\nveclen=1\n", "must each be at least 1", 1},
      {"veclen-late", dims + "variable 1 file=v.dat\nveclen=3\n", "veclen 3 comes after the file entries", 1},
      {"range", "nstep=2\n" + dims, "describes 2 steps, but the run asks for 3 (steps 1 to 3)", 3},
      {"value-data", dims + "data=int\nvariable 1 file=v.dat filetype=binary\n",
       "data int is not byte, short, integer, float or double, as binary value files need", 1},
      {"coord-data", dims + "data=long\nfield=rectilinear\ncoord 1 file=x.dat filetype=binary\n",
       "data long is not byte, short, int, float or double, as binary coordinate files need", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_logs();
    // Set for each case, since fp keeps the value of the case before.
    fp.end_step = c.end_step;
    ASSERT_TRUE(write_header_text(c.text));
    EXPECT_EQ(read_filter_fld(fp, m), 255);
    const std::string e = err();
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
    const std::string name = c.name;
    // These four messages are not required to name the header file; the others must.
    if (name != "ndim1" && name != "ndim4" && name != "ascii" && name != "unformatted") {
      EXPECT_NE(e.find("grid.fld"), std::string::npos) << e;
    }
  }
}

TEST_F(FieldHeader, DimensionRefusalFollowsTheDumps) {
  ASSERT_TRUE(write_header_text("ndim=4\nveclen=1\nvariable 1 file=v.dat\n"));
  EXPECT_EQ(read_filter_fld(fp, m), 255);
  // The whole log is compared, so no other error may join this one. The run log below shows that
  // the entry line after the bad ndim was still read and dumped.
  EXPECT_EQ(err(), " Not support dimension : 4\n");
  EXPECT_NE(runlog().find(" param->stepf[  0].value[ 0].fname : v.dat\n"), std::string::npos);
}

TEST_F(FieldHeader, MissingHeaderNamesThePath) {
  fp.field_file = "none.fld";
  // Capturing must begin before the call and ends when the text is fetched. The failure is
  // reported twice: exactly one line on standard output, and an error log that holds the path.
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_filter_fld(fp, m), 255);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Can't open file : " + dir + "/none.fld\n");
  EXPECT_NE(err().find(dir + "/none.fld"), std::string::npos);
}

TEST_F(FieldHeader, PrefixRunsAreNotBoundByTheStepTable) {
  ASSERT_TRUE(write_header_text("nstep=1\nndim=3\nveclen=1\n"));
  fp.in_prefix = "v_";
  // Ten steps against nstep=1 would be refused without in_prefix, as in the range case of
  // Refusals.
  fp.end_step = 10;
  EXPECT_EQ(read_filter_fld(fp, m), 0) << err();
}

TEST_F(FieldHeader, AllocStepfShapesTheTable) {
  // Distinct numbers for steps, axes and components, so that a swapped dimension shows: 3 steps,
  // each with 2 coord and 4 value entries.
  m.grid.nstep = 3;
  m.grid.nspace = 2;
  m.grid.veclen = 4;
  ASSERT_EQ(alloc_stepf(m.grid), 0);
  ASSERT_EQ(m.grid.stepf.size(), 3u);
  EXPECT_EQ(m.grid.stepf[2].coord.size(), 2u);
  EXPECT_EQ(m.grid.stepf[2].value.size(), 4u);
  EXPECT_EQ(m.grid.stepf[1].value[3].stride, 1);
  EXPECT_EQ(m.grid.stepf[1].value[3].close, 1);
  // A negative step count must give an error return and a message, not a huge allocation.
  m.grid.nstep = -1;
  EXPECT_EQ(alloc_stepf(m.grid), 255);
  EXPECT_EQ(err(), " can not allocate memory(sf).\n");
}

}  // namespace
