// Passing over the records of a text section (text_chunks::pass_records)
// against the reader's own loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/io/textio.h"
#include "input/text_chunks.h"
#include "ucd_ascii_writer.h"

using namespace lumo;

namespace {

// Records as LineReader delivers them: pieces of up to 511 bytes, counted
// unless they start with a line feed or "#".
bool next_record(LineReader& r, std::string& s) {
  while (r.next(s))
    if (s[0] != '\n' && s[0] != '#') return true;
  return false;
}

// From every start (a line's start, and inside a long line) and for every
// count, up to past the end of the file: the records passed, the position,
// the line number and whether the reader stands at a line start are the
// reader's own loop's, in one window and across windows of a few KB
// (LUMO_TEST_TEXT_CHUNK), with comment lines, empty lines, lines of 511,
// 512 and 1300 bytes, and a last line without its line feed.
TEST(TextChunks, PassingRecordsIsTheReadersOwnLoop) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += std::to_string(i) + " 1.5 2.5\n";
    if (i % 7 == 0) text += "# a comment\n";
    if (i % 11 == 0) text += "\n";
    if (i % 50 == 3) text += std::string(510, 'a') + "\n";
    if (i % 50 == 4) text += std::string(511, 'b') + "\n";
    if (i % 50 == 5) text += std::string(1300, 'c') + "\n";
    if (i % 50 == 6) text += "#" + std::string(700, 'd') + "\n";
  }
  text += "last line";
  const std::string path = std::string(::testing::TempDir()) + "lumo_pass_records_" + std::to_string(::getpid());
  ASSERT_TRUE(ucd_ascii_fixture::write_text(path, text));
  for (const char* chunk : {"", "64"}) {
    SCOPED_TRACE(*chunk ? "windows of 4 KB" : "one window");
    if (*chunk) ::setenv("LUMO_TEST_TEXT_CHUNK", chunk, 1);
    for (int lead : {0, 1, 9, 45}) {  // records read before (45: inside a line of 1300 bytes)
      for (int64_t n : {0, 1, 2, 17, 100, 250, 399, 400, 401, 420, 1000}) {
        SCOPED_TRACE(::testing::Message() << lead << " records read, " << n << " passed");
        LineReader a, b;
        ASSERT_TRUE(a.open(path));
        ASSERT_TRUE(b.open(path));
        std::string s;
        for (int i = 0; i < lead; ++i) {
          ASSERT_TRUE(next_record(a, s));
          ASSERT_TRUE(next_record(b, s));
        }
        int64_t want = 0;
        while (want < n && next_record(b, s)) ++want;
        EXPECT_EQ(text_chunks::pass_records(a, n), want);
        EXPECT_EQ(a.tell(), b.tell());
        EXPECT_EQ(a.line_number(), b.line_number());
        EXPECT_EQ(a.at_line_start(), b.at_line_start());
        // And the next record is the same.
        std::string sa, sb;
        EXPECT_EQ(next_record(a, sa), next_record(b, sb));
        EXPECT_EQ(sa, sb);
      }
    }
    ::unsetenv("LUMO_TEST_TEXT_CHUNK");
  }
  std::filesystem::remove(path);
}

}  // namespace
