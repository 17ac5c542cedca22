// Structured coordinates: uniform generation, interleaved and per-axis
// coordinate files (text and binary), the binary geometry file.
#include <gtest/gtest.h>

#include <cmath>

#include "input/struct_input.h"
#include "struct_env.h"

using namespace lumo;

using fieldfx::Elem;
using fieldfx::Entry;
using fieldfx::Header;
using fieldfx::Step;

int filter_binary(Fparam& fp, Model& m);
int read_coord_files(Fparam& fp, Model& m);
int read_geom_file(Fparam& fp, Model& m);

namespace {

// Fixture that takes a header through load() and then lets the test call read_struct_geom() on the
// same fp and m. Coordinates are checked through x(), y() and z(), which read the interleaved
// array m.m_coords.
class StructCoords : public StructEnv {
 protected:
  // Reads the header and sizes the model as the driver does.
  void load(const Header& h) {
    // A failed ASSERT here leaves load() only, not the calling test, so the later checks of that
    // test still run and may fail as a consequence.
    ASSERT_TRUE(write_header(h));
    // Must come before the sizing below, which takes the node count from the model after the
    // header is read.
    ASSERT_EQ(read_filter_fld(fp, m), 0) << err();
    // assign() overwrites every element, so a test that loads a second header starts from zeros
    // again. Checks that an axis keeps 0 rely on this.
    m.m_coords.assign(static_cast<size_t>(3 * m.m_nnodes), 0.0f);
  }
  // Node n, counted from 0, has its three floats at 3n, 3n+1 and 3n+2; node 5 starts at index 15.
  // The index is not range checked, so n must stay below m.m_nnodes.
  float x(int64_t n) const { return m.m_coords[static_cast<size_t>(3 * n)]; }
  float y(int64_t n) const { return m.m_coords[static_cast<size_t>(3 * n + 1)]; }
  float z(int64_t n) const { return m.m_coords[static_cast<size_t>(3 * n + 2)]; }
};

// Builds one coordinate entry for axis n (1 = x, 2 = y, 3 = z). The skip counts bytes in a binary
// file but lines in a text file; the stride counts elements or words, and the offset counts words
// of a text file. With all three left at -1 the tests expect consecutive values from the start of
// the file.
Entry axis(int n, const std::string& file, const std::string& type = "binary", int64_t skip = -1,
           int64_t stride = -1, int64_t offset = -1) {
  Entry e;
  e.number = n;
  e.file = file;
  e.filetype = type;
  e.skip = skip;
  e.stride = stride;
  e.offset = offset;
  return e;
}

TEST_F(StructCoords, UniformWithoutExtentsLiesInIndexSpace) {
  Header h;
  h.dim1 = h.dim2 = h.dim3 = 3;
  load(h);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  // x runs fastest, then y, then z. Node 14 of the 3 x 3 x 3 grid is at x = 14 % 3 = 2, y = (14 /
  // 3) % 3 = 1, z = 14 / 9 = 1.
  for (int64_t n = 0; n < 27; ++n) {
    EXPECT_EQ(x(n), static_cast<float>(n % 3));
    EXPECT_EQ(y(n), static_cast<float>((n / 3) % 3));
    EXPECT_EQ(z(n), static_cast<float>(n / 9));
  }
  // With no extents in the header, each axis gets 0 to dim - 1, here 0 to 2.
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(m.grid.min_ext[a], 0.0f);
    EXPECT_EQ(m.grid.max_ext[a], 2.0f);
  }
  EXPECT_EQ(runlog().find("read geom data"), std::string::npos);  // nothing logged
}

TEST_F(StructCoords, UniformArithmeticIsSinglePrecisionInOrder) {
  Header h;
  h.dim1 = 5;
  h.dim2 = 4;
  h.dim3 = 7;
  h.extents = true;
  h.min_ext[0] = 0, h.max_ext[0] = 1;
  h.min_ext[1] = 0.1f, h.max_ext[1] = 0.7f;
  h.min_ext[2] = -3.3f, h.max_ext[2] = 12.9f;
  load(h);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  // A range of 1 over 4 intervals gives steps of 0.25, which a float holds exactly, so these
  // values can be written out as literals.
  const float xs[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x(i), xs[i]);
  // Difference, divided by (dim - 1), times the index, plus the minimum.
  for (int j = 0; j < 4; ++j) {
    // The comparison is exact, so the expected value has to be rounded as the reader rounds it.
    // The volatile floats force every intermediate result to single precision and keep the
    // multiplication and addition from being fused, either of which could change the last bit.
    volatile float step = (0.7f - 0.1f) / 3.0f;
    volatile float off = step * static_cast<float>(j);
    // Node 5 * j is the first of row j, because a row holds dim1 = 5 nodes.
    EXPECT_EQ(y(5 * j), off + 0.1f) << j;
  }
  for (int k = 0; k < 7; ++k) {
    volatile float step = (12.9f - -3.3f) / 6.0f;
    volatile float off = step * static_cast<float>(k);
    // A layer holds 5 * 4 = 20 nodes, so 20 * k + 19 is the last node of layer k; for k = 2 that
    // is node 59.
    EXPECT_EQ(z(20 * k + 19), off + -3.3f) << k;
  }
  EXPECT_EQ(m.grid.max_ext[2], 12.9f);  // given extents stay
}

TEST_F(StructCoords, Uniform2DAndSinglePointAxes) {
  Header h;
  h.ndim = 2;
  h.dim1 = 3;
  h.dim2 = 2;
  h.dim3 = 1;
  h.extents = true;
  // The z extents 5 and 9 are decoys: a 2-D grid must leave z at 0 and not move it to the minimum.
  h.min_ext[2] = 5, h.max_ext[0] = 2, h.max_ext[1] = 1, h.max_ext[2] = 9;
  load(h);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  for (int64_t n = 0; n < 6; ++n) {
    EXPECT_EQ(z(n), 0.0f);
    EXPECT_EQ(x(n), static_cast<float>(n % 3));
    EXPECT_EQ(y(n), static_cast<float>(n / 3));
  }
  // A 3-D axis of one point sits at its minimum instead of 0/0.
  Header g;
  g.dim1 = 2;
  g.dim2 = 2;
  g.dim3 = 1;
  g.extents = true;
  g.min_ext[2] = 4, g.max_ext[0] = 1, g.max_ext[1] = 1, g.max_ext[2] = 4;
  load(g);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  for (int64_t n = 0; n < 4; ++n) EXPECT_EQ(z(n), 4.0f);
}

TEST_F(StructCoords, InterleavedFile) {
  Header h;
  h.dim1 = 2;
  h.dim2 = 2;
  h.dim3 = 2;
  h.field = "irregular";
  std::vector<float> xyz;
  // Node n gets (0.5n, -n, 100 + n), so the last one, node 7, is (3.5, -7, 107). The three axes
  // have distinct ranges, which makes swapped components show up.
  for (int n = 0; n < 8; ++n) {
    xyz.push_back(0.5f * n);
    xyz.push_back(-1.0f * n);
    xyz.push_back(100.0f + n);
  }
  ASSERT_TRUE(fieldfx::write_interleaved(path("xyz.dat"), xyz));
  // One node takes 12 bytes as three floats, so x, y and z begin at bytes 0, 4 and 8. The stride
  // of 3 counts floats, not bytes.
  h.steps = {Step{{axis(1, "xyz.dat", "binary", 0, 3), axis(2, "xyz.dat", "binary", 4, 3),
                   axis(3, "xyz.dat", "binary", 8, 3)},
                  {}}};
  load(h);
  fp.blocksize = 5;  // several reads and a remainder
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  for (size_t i = 0; i < xyz.size(); ++i) EXPECT_EQ(m.m_coords[i], xyz[i]);
  EXPECT_EQ(m.m_min[0], 0.0f);
  EXPECT_EQ(m.m_max[0], 3.5f);
  EXPECT_EQ(m.m_min[1], -7.0f);
  EXPECT_EQ(m.m_max[2], 107.0f);
  const std::string log = runlog();
  const size_t start = log.find(" |||| read geom data start.\n");
  // The largest y belongs to node 0 and is -1.0f * 0, a negative zero, which is why the log prints
  // it as -0.00.
  const size_t mx = log.find("   max ->     3.50,    -0.00,   107.00\n");
  const size_t mn = log.find("   min ->     0.00,    -7.00,   100.00\n");
  const size_t end = log.find(" |||| read geom data end.\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(mx, std::string::npos) << log;
  ASSERT_NE(mn, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos);
  // The positions in the log fix the order: start line, maximum, minimum, end line.
  EXPECT_LT(start, mx);
  EXPECT_LT(mx, mn);
  EXPECT_LT(mn, end);
  EXPECT_EQ(open_descriptors(path("xyz.dat")), 0);  // the coordinate file is closed again
  // Without extents in the header, the coordinates' extents become them.
  EXPECT_EQ(m.grid.min_ext[1], -7.0f);
  EXPECT_EQ(m.grid.max_ext[2], 107.0f);

  // A file one float short is refused with its name.
  xyz.pop_back();
  // Now 23 floats, 92 bytes, where the 8 nodes need 96. The model is not loaded again, so only the
  // file has changed.
  ASSERT_TRUE(fieldfx::write_interleaved(path("xyz.dat"), xyz));
  EXPECT_EQ(read_struct_geom(fp, m), 255);
  EXPECT_NE(err().find(path("xyz.dat")), std::string::npos);
  EXPECT_NE(err().find(" filter_binary error.\n"), std::string::npos);
}

TEST_F(StructCoords, InterleavedDoublesGoThroughThePerAxisForm) {
  Header h;
  h.dim1 = 3;
  h.dim2 = 1;
  h.dim3 = 1;
  h.data = "double";
  h.field = "irregular";
  const std::vector<double> xyz = {1.25, 2.5, 3.75, 0.1, 0.2, 0.3, -1e10, 7, 8};
  ASSERT_TRUE(fieldfx::write_binary(path("xyz.dat"), Elem::Double, xyz));
  // With doubles the same interleaving needs skips 0, 8, 16.
  h.steps = {Step{{axis(1, "xyz.dat", "binary", 0, 3), axis(2, "xyz.dat", "binary", 8, 3),
                   axis(3, "xyz.dat", "binary", 16, 3)},
                  {}}};
  load(h);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  // Values such as 0.1 have no exact float, so the expected result is the double narrowed once by
  // a cast.
  for (size_t i = 0; i < xyz.size(); ++i) EXPECT_EQ(m.m_coords[i], static_cast<float>(xyz[i])) << i;
}

// Per-axis binary files of every element type, rectilinear placement.
TEST_F(StructCoords, RectilinearBinaryAxesOfEveryType) {
  struct Case {
    const char* data;
    Elem elem;
  };
  // "int" and "integer" name the same element type, so both spellings are tried on the same kind
  // of file.
  const Case cases[] = {{"byte", Elem::Byte},   {"short", Elem::Short},   {"int", Elem::Int},
                        {"integer", Elem::Int}, {"float", Elem::Float},   {"double", Elem::Double}};
  // All values fit a signed byte, so one set serves every type. The -100 comes back only if bytes
  // are read as signed.
  const std::vector<double> xs = {-3, 0, 5}, ys = {10, 20}, zs = {-100, 1, 2, 127};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Header h;
    h.dim1 = 3;
    h.dim2 = 2;
    h.dim3 = 4;
    h.data = c.data;
    h.field = "rectilinear";
    const int s = fieldfx::elem_bytes(c.elem);
    // x: plain; y: after 6 bytes; z: every second element after one element.
    std::vector<double> zz;
    // Puts a 99 before each wanted value: 99, -100, 99, 1, 99, 2, 99, 127. Skipping one element (s
    // bytes) and taking every second one yields zs; a wrong skip or stride would bring in a 99.
    for (double v : zs) {
      zz.push_back(99);
      zz.push_back(v);
    }
    ASSERT_TRUE(fieldfx::write_binary(path("x.dat"), c.elem, xs));
    // Six leading bytes are no multiple of 4 or 8, so int, float and double values start at an
    // unaligned file position.
    ASSERT_TRUE(fieldfx::write_binary(path("y.dat"), c.elem, ys, 6));
    ASSERT_TRUE(fieldfx::write_binary(path("z.dat"), c.elem, zz));
    h.steps = {Step{{axis(1, "x.dat"), axis(2, "y.dat", "binary", 6), axis(3, "z.dat", "binary", s, 2)}, {}}};
    load(h);
    ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
    // n follows the node order with i innermost: n = i + 3j + 6k, ending at 2 + 3 + 18 = 23.
    int64_t n = 0;
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i, ++n) {
          EXPECT_EQ(x(n), static_cast<float>(xs[i]));
          EXPECT_EQ(y(n), static_cast<float>(ys[j]));
          EXPECT_EQ(z(n), static_cast<float>(zs[k]));
        }
    EXPECT_EQ(m.m_min[2], -100.0f);
    EXPECT_EQ(m.m_max[0], 5.0f);
  }
  // Extents given in the header stay, whatever the coordinates span.
  Header h;
  h.dim1 = 3;
  h.dim2 = 1;
  h.dim3 = 1;
  h.nspace = 1;
  h.field = "rectilinear";
  h.extents = true;
  h.max_ext[0] = 1;
  ASSERT_TRUE(fieldfx::write_binary(path("x.dat"), Elem::Float, {-4, 0, 4}));
  h.steps = {Step{{axis(1, "x.dat")}, {}}};
  load(h);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  EXPECT_EQ(m.m_min[0], -4.0f);
  EXPECT_EQ(m.grid.min_ext[0], 0.0f);
  EXPECT_EQ(m.grid.max_ext[0], 1.0f);
}

TEST_F(StructCoords, TextAxesWithSkipOffsetStride) {
  Header h;
  h.dim1 = 3;
  h.dim2 = 2;
  h.dim3 = 1;
  h.nspace = 2;
  h.field = "rectilinear";
  // "ascii" inside the type text, not right after "filetype=".
  ASSERT_TRUE(fieldfx::write_text(path("x.txt"), "head 1\nhead 2\n9 1 9 2 9 3\n"));
  ASSERT_TRUE(fieldfx::write_text(path("y.txt"), "0.5\t\t 7.25\n"));
  // For x, two header lines are skipped, then one word, then every second word is taken: from "9 1
  // 9 2 9 3" that leaves 1, 2, 3. The y file uses the defaults and has mixed tabs and blanks
  // between its numbers.
  h.steps = {Step{{axis(1, "x.txt", "text-ascii", 2, 2, 1), axis(2, "y.txt", "text-ascii")}, {}}};
  load(h);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  // Rectilinear axes hold one value per grid index, not per node: node 4 takes x index 1 and y
  // index 1, giving (2, 7.25).
  for (int64_t n = 0; n < 6; ++n) {
    EXPECT_EQ(x(n), static_cast<float>(1 + n % 3));
    EXPECT_EQ(y(n), n < 3 ? 0.5f : 7.25f);
    EXPECT_EQ(z(n), 0.0f);  // no coord line for z
  }
  // nspace 3 with only the first two axes described: z keeps its zeros.
  m.grid.nspace = 3;
  m.grid.stepf[0].coord.resize(3);
  // Clears the results of the first read, so the x checked below must come from the second one.
  std::fill(m.m_coords.begin(), m.m_coords.end(), 0.0f);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  EXPECT_EQ(x(5), 3.0f);
  EXPECT_EQ(z(5), 0.0f);
}

TEST_F(StructCoords, IrregularTextAndBinaryAxes) {
  Header h;
  h.ndim = 2;
  h.dim1 = 2;
  h.dim2 = 2;
  h.nspace = 2;
  h.field = "irregular";
  // Numbers spread over lines, every second word after an offset of 3.
  ASSERT_TRUE(fieldfx::write_text(path("x.txt"), "# head\n0 0 0 1.5 -\n2.5 - 3.5\n- 4.5 -\n"));
  ASSERT_TRUE(fieldfx::write_binary(path("y.bin"), Elem::Float, {7, 6, 5, 4}, 12));
  // Words are counted across line ends. After the "# head" line the offset passes over three
  // zeros, and words 3, 5, 7 and 9 are 1.5, 2.5, 3.5 and 4.5. The "-" words between them are no
  // numbers and must be stepped over. The skip of 12 for y matches the 12 bytes written ahead of
  // its floats.
  h.steps = {Step{{axis(1, "x.txt", "myascii", 1, 2, 3), axis(2, "y.bin", "binary", 12)}, {}}};
  load(h);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  const float xs[4] = {1.5f, 2.5f, 3.5f, 4.5f}, ys[4] = {7, 6, 5, 4};
  // An irregular axis file holds one value for each node, so the 2 x 2 grid needs four per axis.
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(x(n), xs[n]);
    EXPECT_EQ(y(n), ys[n]);
  }
}

TEST_F(StructCoords, ShortOrUnreadableCoordinateFilesAreRefused) {
  struct Case {
    const char* name;
    std::string xfile, type, data;
    int64_t skip;
    std::string content;  // text content, or empty for binary floats below
    std::vector<double> floats;
    const char* message;
  };
  // The byte counts are skip plus three floats: 0 + 12 = 12 and 8 + 12 = 20. A text skip beyond
  // the last line is reported with the same message as a file that can't be opened.
  const std::vector<Case> cases = {
      {"binary-short", "x.bin", "binary", "float", 0, "", {1, 2}, "holds 8 bytes, axis 1 needs 12"},
      {"binary-skip-short", "x.bin", "binary", "float", 8, "", {1, 2, 3}, "holds 12 bytes, axis 1 needs 20"},
      {"text-short", "x.txt", "text-ascii", "float", 0, "1 2\n", {}, "axis 1 has 2 of the 3 coordinates needed"},
      {"text-skip-past-end", "x.txt", "text-ascii", "float", 5, "1\n2\n3\n", {}, "can not open "},
      {"missing", "none.bin", "binary", "float", 0, "", {}, "can not open "},
      {"unknown-data", "x.bin", "binary", "long", 0, "", {1, 2, 3}, "data long of the coordinate file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The logs accumulate, so without this a message from an earlier case could satisfy the checks
    // of a later one.
    clear_logs();
    // A case with neither text nor floats writes no file. The "missing" case has a name of its own
    // because x.bin from earlier cases is still in the directory.
    if (!c.content.empty()) {
      ASSERT_TRUE(fieldfx::write_text(path(c.xfile), c.content));
    } else if (!c.floats.empty()) {
      ASSERT_TRUE(fieldfx::write_binary(path(c.xfile), Elem::Float, c.floats));
    }
    Header h;
    h.dim1 = 3;
    h.dim2 = 1;
    h.dim3 = 1;
    h.nspace = 1;
    h.data = c.data;
    h.field = "rectilinear";
    h.steps = {Step{{axis(1, c.xfile, c.type, c.skip)}, {}}};
    if (c.data == "long") h.data = "float";  // the header refuses it; the reader is checked alone
    load(h);
    // Has to follow load(), which reads the header and would set the data type again.
    m.grid.data = c.data;
    EXPECT_EQ(read_struct_geom(fp, m), 255);
    const std::string e = err();
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
    EXPECT_NE(e.find(path(c.xfile)), std::string::npos) << e;
    EXPECT_NE(e.find(" filter_binary error.\n"), std::string::npos) << e;
    // The end line is logged on failure too, so start and end stay paired.
    EXPECT_NE(runlog().find(" |||| read geom data end.\n"), std::string::npos);
  }
}

TEST_F(StructCoords, GeometryFile) {
  Header h;  // no coord lines: the geometry file is read
  h.dim1 = 3;
  h.dim2 = 2;
  h.dim3 = 1;
  h.field = "irregular";
  fp.geom_file = "grid.geom";
  // The nonzero z values sit at the first and last node, where a read shifted by one float would
  // show.
  const std::vector<float> xs = {1, 2, 3, 4, 5, 6}, ys = {-1, -2, -3, -4, -5, -6}, zs = {0.5f, 0, 0, 0, 0, 9};
  ASSERT_TRUE(fieldfx::write_geom_file(path("grid.geom"), "a title of a grid", 3, 2, 1, xs, ys, zs));
  load(h);
  // load() sizes only the coordinates, so the test provides room for the six ids that the read
  // fills with 1 to 6.
  m.m_ids.assign(6, 0);
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  EXPECT_EQ(m.m_title, "a title of a grid");
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(x(n), xs[n]);
    EXPECT_EQ(y(n), ys[n]);
    EXPECT_EQ(z(n), zs[n]);
    EXPECT_EQ(m.m_ids[n], n + 1);
  }
  EXPECT_EQ(m.m_max[2], 9.0f);
  EXPECT_EQ(m.m_min[1], -6.0f);
  EXPECT_NE(runlog().find("   max ->     6.00,    -1.00,     9.00\n"), std::string::npos);

  // A title of 80 characters is cut to 70.
  ASSERT_TRUE(fieldfx::write_geom_file(path("grid.geom"), std::string(80, 't'), 3, 2, 1, xs, ys, zs));
  ASSERT_EQ(read_struct_geom(fp, m), 0) << err();
  EXPECT_EQ(m.m_title, std::string(70, 't'));

  // A grid size that differs from the header, and a file without its z.
  clear_logs();
  // The file now claims 2 * 3 * 2 = 12 nodes against the 6 of the loaded header.
  ASSERT_TRUE(fieldfx::write_geom_file(path("grid.geom"), "t", 2, 3, 2, xs, ys, zs));
  EXPECT_EQ(read_struct_geom(fp, m), 255);
  EXPECT_NE(err().find("2 x 3 x 2 nodes does not match the 6 nodes"), std::string::npos) << err();
  clear_logs();
  ASSERT_TRUE(fieldfx::write_geom_file(path("grid.geom"), "t", 3, 2, 1, xs, ys, {}));
  EXPECT_EQ(read_struct_geom(fp, m), 255);
  EXPECT_NE(err().find(path("grid.geom")), std::string::npos) << err();
  clear_logs();
  fp.geom_file = "none.geom";
  EXPECT_EQ(read_struct_geom(fp, m), 255);
  // Compares the whole log, so it also proves that nothing else was reported; this needs the
  // clear_logs() above.
  EXPECT_EQ(err(), " can not open " + path("none.geom") + ".\n filter_binary error.\n");
}

}  // namespace
