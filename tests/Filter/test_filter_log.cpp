// The run and error logs, written in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "filter_log.h"
#include "run_binary.h"

namespace {

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("log");
    log_close_all();
    ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
    ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
  }
  void TearDown() override {
    log_close_all();
    ::unsetenv("FILTER_LOGFILE");
    ::unsetenv("FILTER_ERRFILE");
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

// Files are read back without closing the logs: every entry must already
// be in the file when log_message returns.
TEST_F(LogFiles, EntriesAreOneBlankAndTheMessageRunningOn) {
  log_message(LOG_RUN, "abc");
  log_message(LOG_RUN, "%s %d\n", "def", 7);
  log_message(LOG_ERR, "e%c\n", '1');
  EXPECT_EQ(read_file(dir + "/run.0000"), " abc def 7\n");
  EXPECT_EQ(read_file(dir + "/err.0000"), " e1\n");
  EXPECT_EQ(std::string(log_file_name(LOG_RUN)), dir + "/run.0000");
  EXPECT_EQ(std::string(log_file_name(LOG_ERR)), dir + "/err.0000");
}

TEST_F(LogFiles, LongMessagesAreWrittenWhole) {
  const std::string text(5000, 'z');
  log_message(LOG_RUN, "<%s>\n", text.c_str());
  EXPECT_EQ(read_file(dir + "/run.0000"), " <" + text + ">\n");
}

TEST_F(LogFiles, VariableIsLookedUpOnEveryCall) {
  log_message(LOG_RUN, "one\n");
  ::setenv("FILTER_LOGFILE", (dir + "/other").c_str(), 1);
  log_message(LOG_RUN, "two\n");
  ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
  log_message(LOG_RUN, "three\n");
  EXPECT_EQ(read_file(dir + "/run.0000"), " one\n three\n");
  EXPECT_EQ(read_file(dir + "/other.0000"), " two\n");
}

TEST_F(LogFiles, UnopenableLogLosesTheMessageOnly) {
  ::setenv("FILTER_ERRFILE", (dir + "/no/such/dir/err").c_str(), 1);
  log_message(LOG_ERR, "lost\n");
  ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
  log_message(LOG_ERR, "kept\n");
  EXPECT_EQ(read_file(dir + "/err.0000"), " kept\n");
}

TEST_F(LogFiles, FatalAbortLogsTheFrameAndExitsWithOne) {
  EXPECT_EXIT(fatal_abort("bad record", 42, "src/reader.cpp"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir + "/err.0000"), "  ##!! Error: bad record. !!## | Aborting at line 42 in src/reader.cpp.\n");
}

}  // namespace
