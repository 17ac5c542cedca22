#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/io/binio.h"
#include "core/io/textio.h"

using namespace lumo;

namespace {
std::string tmp_path(const char* name) {
  return std::string(::testing::TempDir()) + "lumo_io_" + std::to_string(::getpid()) + "_" + name;
}
bool write_whole(const std::string& path, const std::string& text) {
  OutFile o;
  return o.open(path, "wb") && o.puts(text) && o.close();
}
}  // namespace

TEST(BinIo, RoundTripAndShortRead) {
  std::string p = tmp_path("rt.bin");
  OutFile o;
  ASSERT_TRUE(o.open(p, "wb"));
  ASSERT_TRUE(o.put<int32_t>(7));
  float f[2] = {1.5f, -2.0f};
  ASSERT_TRUE(o.put_array(f, 2));
  ASSERT_TRUE(o.close());
  EXPECT_EQ(file_size_of(p), 12);

  InFile in;
  ASSERT_TRUE(in.open(p));
  int32_t v = 0;
  ASSERT_TRUE(in.get(v));
  EXPECT_EQ(v, 7);
  float g[2];
  ASSERT_TRUE(in.get_array(g, 2));
  EXPECT_EQ(g[1], -2.0f);
  EXPECT_FALSE(in.get(v));  // nothing left: a checked failure, not garbage
  EXPECT_FALSE(in.can_hold("nodes", 1, 4));
  std::remove(p.c_str());
}

// Only a regular file is opened for reading, and the open never blocks: a
// FIFO without a writer would otherwise hang the reader forever.
TEST(BinIo, OnlyRegularFilesAreOpenedForReading) {
  const std::string file = tmp_path("regular.bin"), fifo = tmp_path("fifo"), dir = tmp_path("dir"),
                    err = tmp_path("err");
  ASSERT_TRUE(write_whole(file, "abc"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  struct Case {
    std::string path;
    OpenRefusal why;
  } cases[] = {{file, OpenRefusal::none},
               {fifo, OpenRefusal::not_regular},
               {dir, OpenRefusal::not_regular},
               {"/dev/zero", OpenRefusal::not_regular},
               {tmp_path("missing"), OpenRefusal::cannot_open}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OpenRefusal why = OpenRefusal::cannot_open;
    int64_t size = -1;
    const int fd = open_regular_file(c.path, why, &size);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(fd >= 0, c.why == OpenRefusal::none);
    if (fd >= 0) {
      EXPECT_EQ(size, 3);
      char b[4];
      EXPECT_EQ(::read(fd, b, sizeof b), 3);  // blocking reads again, the whole file
      ::close(fd);
    }
    // InFile says what is wrong even when its caller words the failure.
    log_close_all();
    ::setenv("FILTER_ERRFILE", err.c_str(), 1);
    InFile in;
    EXPECT_EQ(in.open(c.path, true), c.why == OpenRefusal::none);
    if (c.why == OpenRefusal::none) {
      EXPECT_EQ(in.size(), 3);
    }
    log_close_all();
    ::unsetenv("FILTER_ERRFILE");
    std::string logged;
    {
      InFile e;
      if (e.open(err + ".0000", true)) {
        logged.resize(static_cast<size_t>(e.size()));
        if (!e.read(logged.data(), logged.size())) logged.clear();
      }
    }
    std::remove((err + ".0000").c_str());
    EXPECT_EQ(logged, c.why == OpenRefusal::not_regular ? " " + c.path + " is not a regular file.\n" : "");
  }
  std::remove(file.c_str());
  std::remove(fifo.c_str());
  ::rmdir(dir.c_str());
}

TEST(TextIo, PiecesOfLongLines) {
  std::string p = tmp_path("lines.txt");
  {
    OutFile o;
    ASSERT_TRUE(o.open(p, "wb"));
    o.puts(std::string(700, 'a') + "\nshort\nlast");
    ASSERT_TRUE(o.close());
  }
  LineReader r;
  ASSERT_TRUE(r.open(p));
  std::string s;
  ASSERT_TRUE(r.next(s));
  EXPECT_EQ(s.size(), 511u);
  // Line numbers are those of the file: both pieces are on line 1.
  EXPECT_EQ(r.line_number(), 1);
  EXPECT_FALSE(r.at_line_start());
  ASSERT_TRUE(r.next(s));
  EXPECT_EQ(s, std::string(189, 'a') + "\n");
  EXPECT_EQ(r.line_number(), 1);
  EXPECT_TRUE(r.at_line_start());
  int64_t pos = r.tell();
  ASSERT_TRUE(r.next(s));
  EXPECT_EQ(s, "short\n");
  EXPECT_EQ(r.line_number(), 2);
  ASSERT_TRUE(r.next(s));
  EXPECT_EQ(s, "last");
  EXPECT_EQ(r.line_number(), 3);
  EXPECT_FALSE(r.next(s));
  ASSERT_TRUE(r.seek(pos, 1));
  ASSERT_TRUE(r.next(s));
  EXPECT_EQ(s, "short\n");
  EXPECT_EQ(r.line_number(), 2);
  // A seek into the middle of a line continues that line's number.
  ASSERT_TRUE(r.seek(511, 1));
  ASSERT_TRUE(r.next(s));
  EXPECT_EQ(s, std::string(189, 'a') + "\n");
  EXPECT_EQ(r.line_number(), 1);
  r.rewind();
  ASSERT_TRUE(r.next(s));
  EXPECT_EQ(r.line_number(), 1);
  std::remove(p.c_str());
}

#include <cmath>
#include <limits>
#include <random>

#include "core/io/strfmt.h"

TEST(StrFmt, FixedMatchesPrintf) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> bits;
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.5f, 0.5f, 1e-9f, 123456.789f, 3.4028235e38f,
                               -3.4028235e38f, 1.17549435e-38f, std::numeric_limits<float>::infinity(),
                               std::nanf("")};
  for (int i = 0; i < 20000; ++i) {
    uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, sizeof f);
    values.push_back(f);
  }
  for (float v : values) {
    for (int prec : {8, 12}) {
      char want[512];
      std::snprintf(want, sizeof want, "%20.*f", prec, static_cast<double>(v));
      std::string got;
      append_fixed(got, v, 20, prec);
      ASSERT_EQ(got, want) << "bits of " << v;
    }
  }
}

namespace {
bool write_file_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
}  // namespace

// The running checksum of an output file is that of its bytes, however the
// writer cut them: small writes, writes larger than the buffer, empty
// files, and appends that continue a kept checksum, or hash what a file
// already held when none was kept.
TEST(BinIo, LedgerChecksumsAreThoseOfTheBytes) {
  struct Row {
    const char* name;
    std::vector<size_t> first;   // sizes of the writes of the first open ("wb")
    bool keep;                   // keep_for_append before the first close
    std::vector<size_t> append;  // writes of a second open ("ab"), if any
    bool existed;                // the file was there before the ledger knew it
  } rows[] = {
      {"empty", {}, false, {}, false},
      {"small writes", {1, 3, 4, 7, 100, 4096}, false, {}, false},
      {"larger than the buffer", {10, 300000, 5, 1 << 20}, false, {}, false},
      {"append, kept", {64, 300000}, true, {12, 400000, 3}, false},
      {"append, not kept", {64, 300000}, false, {12, 400000}, false},
      {"append to a file of before", {}, false, {100, 5}, true},
      {"append to an empty file", {}, true, {8}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string p = tmp_path("ledger.bin");
    std::remove(p.c_str());
    OutputLedger ledger;
    std::string want;
    uint8_t next = 1;
    auto put = [&](OutFile& o, size_t n) {
      std::string b(n, '\0');
      for (char& c : b) c = char(next = uint8_t(next * 33 + 7));
      want += b;
      ASSERT_TRUE(o.write(b.data(), b.size()));
    };
    if (r.existed) {
      OutFile plain;
      ASSERT_TRUE(plain.open(p, "wb"));
      put(plain, 777);
      ASSERT_TRUE(plain.close());
    } else {
      OutFile o(&ledger);
      ASSERT_TRUE(o.open(p, "wb"));
      for (size_t n : r.first) put(o, n);
      if (r.keep) o.keep_for_append();
      ASSERT_TRUE(o.close());
    }
    if (!r.append.empty()) {
      OutFile o(&ledger);
      ASSERT_TRUE(o.open(p, "ab"));
      for (size_t n : r.append) put(o, n);
      EXPECT_EQ(o.bytes(), int64_t(want.size()));
      ASSERT_TRUE(o.close());
    }
    uint64_t h = 0;
    int64_t size = 0;
    ASSERT_TRUE(xxh3_of_file(p, h, size));
    EXPECT_EQ(size, int64_t(want.size()));
    const std::vector<WrittenFile> files = ledger.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, p);
    EXPECT_EQ(files[0].size, int64_t(want.size()));
    EXPECT_EQ(xxh3_hex(files[0].xxh3), xxh3_hex(h));
    std::remove(p.c_str());
  }
}

// The ledger lists its files sorted by path whatever order they closed in,
// forgets removed files and follows renamed ones; a file that failed to be
// written is not listed.
TEST(BinIo, LedgerListIsSortedAndFollowsRenames) {
  OutputLedger ledger;
  const std::string a = tmp_path("led_a"), b = tmp_path("led_b"), c = tmp_path("led_c");
  for (const std::string& p : {c, a, b}) {
    OutFile o(&ledger);
    ASSERT_TRUE(o.open(p, "wb"));
    ASSERT_TRUE(o.puts(p));
    ASSERT_TRUE(o.close());
  }
  std::vector<WrittenFile> f = ledger.files();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].path, a);
  EXPECT_EQ(f[1].path, b);
  EXPECT_EQ(f[2].path, c);
  ledger.forget(b);
  ledger.rename(a, tmp_path("led_z"));
  f = ledger.files();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].path, c);
  EXPECT_EQ(f[1].path, tmp_path("led_z"));
  EXPECT_EQ(f[1].size, int64_t(a.size()));
  {
    // A file whose write fails (past a file-size limit) is not recorded.
    OutFile o(&ledger);
    ASSERT_TRUE(o.open(tmp_path("led_full"), "wb", true));
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit tiny = {2, old_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    o.puts("lost");
    EXPECT_FALSE(o.close());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(ledger.size(), 2u);
  // A file written at offsets by other means is hashed whole from disk.
  const std::string d = tmp_path("led_d");
  ASSERT_TRUE(write_file_bytes(d, std::string(300000, 'q') + "end"));
  ASSERT_TRUE(ledger.record_from_disk(d));
  uint64_t h = 0;
  int64_t n = 0;
  ASSERT_TRUE(xxh3_of_file(d, h, n));
  f = ledger.files();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].path, d);
  EXPECT_EQ(f[1].size, 300003);
  EXPECT_EQ(f[1].xxh3, h);
  EXPECT_FALSE(ledger.record_from_disk(tmp_path("led_missing")));
  for (const std::string& p : {a, b, c, d}) std::remove(p.c_str());
}
