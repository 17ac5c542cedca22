/*
 * Checks the PLOT3D record reader by calling it directly on small files with known contents. The
 * helpers derive both the written file and the matching reader configuration from one Encoding, so
 * a value that comes back changed means that the two sides disagree. A test opens a file with
 * open_data_file, then either brackets its reads with fblock_open and fblock_close or reads a bare
 * array. Failures are looked for in the return codes, in the plot3d_status of the record calls and
 * in the log texts that Logs collects.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filter_io_plot3d/filter_io_file_reader.h"
#include "p3d_test_util.h"
#include "plot3d_writer.h"

using namespace lumo;

using namespace p3dtest;
using plot3d_fixture::Encoding;

namespace {

// mode_usebytecount has to follow markers: were it set for a file without them, the reader would
// take the first value for a record length.
plot3d_config config_for(const Encoding& e) {
  plot3d_config c;
  c.read_mode = e.binary ? 1 : 0;
  c.mode_endian = e.big_endian ? 1 : 0;
  c.mode_precision = e.double_precision ? P3D_DOUBLE : P3D_FLOAT;
  c.mode_usebytecount = e.markers ? 1 : 0;
  return c;
}

std::string describe(const Encoding& e) {
  std::string s = e.binary ? "binary" : "text";
  s += e.big_endian ? " big" : " little";
  s += e.double_precision ? " double" : " single";
  s += e.markers ? " markers" : " plain";
  return s;
}

// Gives ten encodings: two text ones, which differ only in precision, then 2 x 2 x 2 = 8 binary
// ones.
std::vector<Encoding> all_encodings() {
  std::vector<Encoding> v;
  for (int bin = 0; bin < 2; ++bin)
    for (int big = 0; big < 2; ++big)
      for (int dbl = 0; dbl < 2; ++dbl)
        for (int mk = 0; mk < 2; ++mk) {
          if (!bin && (big || mk)) continue;  // text has neither
          Encoding e;
          e.binary = bin;
          e.big_endian = big;
          e.double_precision = dbl;
          e.markers = mk;
          v.push_back(e);
        }
  return v;
}

// A record of three integers followed by a record of four reals.
void write_two_records(const std::string& path, const Encoding& e) {
  plot3d_fixture::RecordWriter w;
  ASSERT_TRUE(w.open(path, e));
  w.begin(12);
  // A negative number and one whose only set bit lies in the third byte show up errors in sign or
  // byte order that small positive values could hide.
  int32_t ints[3] = {7, -3, 1 << 20};
  w.put_ints(ints, 3);
  w.end();
  // 16 bytes in single precision, 32 in double.
  w.begin(4 * e.real_size());
  // All four are exact in single precision too, 1.0e10 being 9765625 x 2^10 with 9765625 below
  // 2^24, so the tests can compare without a tolerance.
  double reals[4] = {1.5, -2.25, 1.0e10, 0.125};
  w.put_reals(reals, 4);
  w.end();
  ASSERT_TRUE(w.close());
}

}  // namespace

TEST(Plot3dReader, EveryEncodingReadsItsRecords) {
  // One set of logs serves all ten encodings. The messages checked after the loop come from
  // different rounds: the one with a size from binary files, the one with a type from text files.
  Logs logs("reader_all");
  for (const Encoding& e : all_encodings()) {
    SCOPED_TRACE(describe(e));
    const std::string path = logs.dir + "/rec.bin";
    write_two_records(path, e);
    file_reader r;
    ASSERT_EQ(open_data_file(r, config_for(e), path), 0);
    int64_t len = -1;
    EXPECT_TRUE(fblock_open(r, &len).ok());
    // A length is known only where the file has markers; without them the call still succeeds and
    // reports 0.
    EXPECT_EQ(len, e.binary && e.markers ? 12 : 0);
    int32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(readTuple(r, &a, P3D_INT32), 0);
    EXPECT_EQ(readTuple(r, &b, P3D_INT32), 0);
    EXPECT_EQ(readTuple(r, &c, P3D_INT32), 0);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, -3);
    EXPECT_EQ(c, 1 << 20);
    EXPECT_TRUE(fblock_close(r).ok());
    EXPECT_EQ(r.block_end, 0);
    EXPECT_TRUE(fblock_open(r, &len).ok());
    EXPECT_EQ(len, e.binary && e.markers ? 4 * e.real_size() : 0);
    if (e.double_precision) {
      double v[4] = {};
      // r.type follows the precision configured on opening, so it matches the element type of v in
      // either branch.
      ASSERT_EQ(filter_io_readBuffer(r, v, 4, r.type), 0);
      EXPECT_EQ(v[0], 1.5);
      EXPECT_EQ(v[1], -2.25);
      EXPECT_EQ(v[2], 1.0e10);
      EXPECT_EQ(v[3], 0.125);
    } else {
      float v[4] = {};
      ASSERT_EQ(filter_io_readBuffer(r, v, 4, r.type), 0);
      EXPECT_EQ(v[0], 1.5f);
      EXPECT_EQ(v[1], -2.25f);
      EXPECT_EQ(v[2], 1.0e10f);
      EXPECT_EQ(v[3], 0.125f);
    }
    EXPECT_TRUE(fblock_close(r).ok());
    // Nothing is left: a further value is a reported failure.
    int32_t extra = 0;
    // The end of the file gives -1 for a binary value and 255 for a text value.
    EXPECT_EQ(readTuple(r, &extra, P3D_INT32), e.binary ? -1 : 255);
    close_data_file(r);
  }
  const std::string err = logs.err();
  EXPECT_TRUE(contains(err, " ##ERROR: readTuple - Expected 1 object of size 4, but was only able to read 0 \n")) << err;
  EXPECT_TRUE(contains(err, " ##ERROR: readTuple - Expected 1 object of type %d, but was only able to read -1 \n")) << err;
  EXPECT_TRUE(contains(err, "unexpected end of file " + logs.dir + "/rec.bin.\n")) << err;
}

TEST(Plot3dReader, BigEndianCountIsByteReversed) {
  Logs logs("reader_big");
  const std::string path = logs.dir + "/big.bin";
  // A record of 12 bytes between two markers: the integer 5, the float 0x3fc00000, which is 1.5,
  // and the integer 9, each with its highest byte first.
  const unsigned char bytes[] = {0, 0, 0, 12, 0, 0, 0, 5, 0x3f, 0xc0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 12};
  {
    OutFile o;
    ASSERT_TRUE(o.open(path, "wb"));
    o.write(bytes, sizeof bytes);
    ASSERT_TRUE(o.close());
  }
  plot3d_config c;
  // mode_usebytecount is not set, so the length 12 expected below also relies on markers being on
  // by default.
  c.read_mode = 1;
  c.mode_endian = 1;
  c.mode_precision = P3D_FLOAT;
  file_reader r;
  ASSERT_EQ(open_data_file(r, c, path), 0);
  int64_t len = -1;
  EXPECT_TRUE(fblock_open(r, &len).ok());
  EXPECT_EQ(len, 12);
  int32_t n = 0, m = 0;
  float f = 0;
  ASSERT_EQ(readTuple(r, &n, P3D_INT32), 0);
  ASSERT_EQ(readTuple(r, &f, P3D_FLOAT), 0);
  ASSERT_EQ(readTuple(r, &m, P3D_INT32), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(m, 9);
  EXPECT_TRUE(fblock_close(r).ok());
  // 4 + 12 + 4 bytes: closing the record has also consumed the trailing marker.
  EXPECT_EQ(reader_tell(r), 20);
}

// The first record has its marker in bytes 0 to 3 and its 12 bytes of data up to 16. Two integers
// stop at 4 + 8 = 12, four at 4 + 16 = 20. The fourth read succeeds because it takes in the
// trailing marker, so the mismatch is found only by fblock_close.
TEST(Plot3dReader, RecordNotConsumedExactlyAborts) {
  struct Case {
    int reads;
    const char* line;
  } cases[] = {
      {2, " ##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at 12, but expected:16)\n"},
      {4, " ##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at 20, but expected:16)\n"},
  };
  for (const Case& c : cases) {
    Logs logs("reader_short" + std::to_string(c.reads));
    Encoding e;
    e.double_precision = false;
    const std::string path = logs.dir + "/rec.bin";
    write_two_records(path, e);
    file_reader r;
    ASSERT_EQ(open_data_file(r, config_for(e), path), 0);
    ASSERT_TRUE(fblock_open(r).ok());
    for (int i = 0; i < c.reads; ++i) {
      int32_t v;
      ASSERT_EQ(readTuple(r, &v, P3D_INT32), 0);
    }
    const plot3d_status st = fblock_close(r);
    const std::string err = logs.err();
    EXPECT_TRUE(contains(err, c.line)) << err;
    EXPECT_TRUE(contains(abort_text(st), "##!! Error: Incorrect FBLOCK size, verify _mode_usebytecount settings. !!## | "
                                         "Aborting at line 310 in "))
        << abort_text(st);
  }
}

TEST(Plot3dReader, RecordOpenedTwiceEndsTheRun) {
  Logs logs("reader_twice");
  Encoding e;
  const std::string path = logs.dir + "/rec.bin";
  write_two_records(path, e);
  file_reader r;
  ASSERT_EQ(open_data_file(r, config_for(e), path), 0);
  ASSERT_TRUE(fblock_open(r).ok());
  // The first record is still open here, and the reader refuses to start another until it is
  // closed.
  const plot3d_status st = fblock_open(r);
  // The run ends with status 1 and no fatal-abort line.
  EXPECT_TRUE(st.failed);
  EXPECT_EQ(abort_text(st), "");
  EXPECT_TRUE(contains(logs.err(), " ##ERROR:!! FBLOCK ALREADY OPEN!!!\n")) << logs.err();
}

TEST(Plot3dReader, TextValueThatIsNoNumberStopsTheArray) {
  Logs logs("reader_text");
  const std::string path = logs.dir + "/t.txt";
  ASSERT_TRUE(plot3d_fixture::write_text(path, "1.5 2.5 x 4.5\n"));
  plot3d_config c;  // text, double
  file_reader r;
  ASSERT_EQ(open_data_file(r, c, path), 0);
  double v[4] = {-1, -1, -1, -1};
  // Reading stops at the first word that is no number. The two values before it are stored, and
  // the rest of the array keeps the -1 it was filled with, including the place of the 4.5 that
  // follows the bad word.
  EXPECT_EQ(filter_io_readBuffer(r, v, 4, P3D_DOUBLE), 255);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], 2.5);
  EXPECT_EQ(v[2], -1);
  EXPECT_EQ(v[3], -1);
  EXPECT_TRUE(contains(logs.run(), " ##WARN: break at index 2 in filter_io_readBuffer_ASCII\n")) << logs.run();
  EXPECT_TRUE(contains(logs.err(), "value 2 of 4 in " + path + " is not a number")) << logs.err();
  // The scan stops at the offending word.
  EXPECT_EQ(reader_tell(r), 8);
}

TEST(Plot3dReader, TextArrayCutShortByTheEndOfFileFails) {
  Logs logs("reader_text_eof");
  const std::string path = logs.dir + "/t.txt";
  // Three values for an array of four; the newline between them only separates, as a blank does.
  ASSERT_TRUE(plot3d_fixture::write_text(path, "1 2\n3"));
  plot3d_config c;
  c.mode_precision = P3D_FLOAT;
  file_reader r;
  ASSERT_EQ(open_data_file(r, c, path), 0);
  float v[4] = {};
  EXPECT_EQ(filter_io_readBuffer(r, v, 4, P3D_FLOAT), 255);
  EXPECT_EQ(v[2], 3.0f);
  EXPECT_TRUE(contains(logs.err(), "unexpected end of file " + path + ".\n")) << logs.err();
}

TEST(Plot3dReader, ShortBinaryArrayIsReported) {
  Logs logs("reader_bin_short");
  Encoding e;
  e.markers = false;
  const std::string path = logs.dir + "/rec.bin";
  write_two_records(path, e);  // 12 + 32 bytes
  file_reader r;
  ASSERT_EQ(open_data_file(r, config_for(e), path), 0);
  std::vector<double> v(10);
  // The file has 44 bytes, which hold five whole doubles with 4 bytes over, and the message counts
  // only whole objects.
  EXPECT_EQ(filter_io_readBuffer(r, v.data(), 10, P3D_DOUBLE), 255);
  EXPECT_TRUE(contains(logs.err(),
                       " ##ERROR: filter_io_readBuffer - Expected 10 objects of size 8, but was only able to read 5 \n"))
      << logs.err();
}

TEST(Plot3dReader, StepFileNames) {
  plot3d_config c;
  c.file_prefix = "flow";
  c.file_suffix = "q";
  Fparam fp;
  fp.in_dir = "data";
  fp.start_step = 3;
  fp.end_step = 7;
  // The last argument is a position counted from start_step: 3 + 0 gives 000003 and 3 + 4 gives
  // 000007, padded to six digits.
  EXPECT_EQ(plot3d_step_file_name(fp, c, 0), "data/flow000003.q");
  EXPECT_EQ(plot3d_step_file_name(fp, c, 4), "data/flow000007.q");
  // With both steps at 0 the name carries no step number at all.
  fp.start_step = fp.end_step = 0;
  EXPECT_EQ(plot3d_step_file_name(fp, c, 0), "data/flow.q");
  EXPECT_EQ(grid_file_name(fp, c), "data/flow.q");
}

TEST(Plot3dReader, SwapBytesReversesEachElement) {
  uint16_t a[2] = {0x0102, 0x0304};
  swap_bytes(a, 2, 2);
  EXPECT_EQ(a[0], 0x0201);
  EXPECT_EQ(a[1], 0x0403);
  double d = 1.0, e = d;
  // Swapping twice must give back the same 8 bytes, a check that holds on a host of either byte
  // order.
  swap_bytes(&e, 8, 1);
  swap_bytes(&e, 8, 1);
  EXPECT_EQ(d, e);
}

#include "filter_io_plot3d/filter_io_plot3d_dataset.h"

// Found by fuzzing: a text grid block of 7e18 points overflowed the count
// of numbers to read (undefined behaviour) before the size check could
// refuse it. The block is refused as one the file cannot hold.
TEST(Plot3dReader, HugeTextBlockIsRefusedWithoutOverflow) {
  Logs logs("reader_text_huge");
  const std::string path = logs.dir + "/g.txt";
  ASSERT_TRUE(plot3d_fixture::write_text(path, "1 2 3\n"));
  plot3d_config c;  // text
  file_reader r;
  ASSERT_EQ(open_data_file(r, c, path), 0);
  coordinate_block b;
  // Set by hand in place of a header read from the file. Three coordinates for each point make
  // about 2.1e19 numbers, above the int64_t limit of about 9.2e18.
  b.npoints = INT64_C(7022554951199667264);
  const plot3d_status st = read_coordinate_block(b, r, 1);
  EXPECT_TRUE(contains(abort_text(st), "Failed to read coordinates")) << abort_text(st);
}
