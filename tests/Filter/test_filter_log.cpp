// The run and error logs, written in process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/filter_log.h"
#include "core/io/strfmt.h"
#include "core/parallel.h"
#include "run_binary.h"

using namespace lumo;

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

// A batch collects run-log entries; an error entry, the end of the batch or
// log_flush writes them first, so both logs hold what one write per entry
// would give, and a failure still leaves the run log's last lines on disk.
TEST_F(LogFiles, BatchWritesTheSameBytesAndFlushesBeforeErrors) {
  std::string expect_run;
  {
    LogBatch batch;
    for (int i = 0; i < 5000; ++i) {  // more than one 64 KB piece
      log_message(LOG_RUN, " ||| volm_loop    : %d\n", i);
      expect_run += "  ||| volm_loop    : " + std::to_string(i) + "\n";
    }
    EXPECT_LT(read_file(dir + "/run.0000").size(), expect_run.size());  // some of it still collected
    log_message(LOG_ERR, "can not open %s.\n", "x");
    EXPECT_EQ(read_file(dir + "/run.0000"), expect_run);  // written before the error line
    EXPECT_EQ(read_file(dir + "/err.0000"), " can not open x.\n");
    log_message(LOG_RUN, "tail\n");
    expect_run += " tail\n";
    {
      LogBatch inner;  // nested batches end with the outer one
      log_message(LOG_RUN, "inner\n");
      expect_run += " inner\n";
    }
    EXPECT_NE(read_file(dir + "/run.0000"), expect_run);
    log_flush();
    EXPECT_EQ(read_file(dir + "/run.0000"), expect_run);
    log_message(LOG_RUN, "last\n");
    expect_run += " last\n";
  }
  EXPECT_EQ(read_file(dir + "/run.0000"), expect_run);
  log_message(LOG_RUN, "direct\n");  // outside a batch: on disk at once
  EXPECT_EQ(read_file(dir + "/run.0000"), expect_run + " direct\n");
}

TEST_F(LogFiles, BatchFollowsAChangeOfLogName) {
  {
    LogBatch batch;
    log_message(LOG_RUN, "one\n");
    ::setenv("FILTER_LOGFILE", (dir + "/other").c_str(), 1);
    log_message(LOG_RUN, "two\n");
    ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
    log_message(LOG_RUN, "three\n");
  }
  EXPECT_EQ(read_file(dir + "/run.0000"), " one\n three\n");
  EXPECT_EQ(read_file(dir + "/other.0000"), " two\n");
}

// A fatal stop and a plain exit inside a batch still write what it holds.
TEST_F(LogFiles, BatchIsWrittenAtFatalStopAndExit) {
  EXPECT_EXIT(
      {
        LogBatch batch;
        log_message(LOG_RUN, "before the stop\n");
        fatal_abort("bad record", 7, "r.cpp");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir + "/run.0000"), " before the stop\n");
  EXPECT_EXIT(
      {
        static LogBatch batch;  // never ended: only the exit writes it
        log_message(LOG_RUN, "before exit\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir + "/run.0000"), " before the stop\n before exit\n");
}

// Entries captured by tasks are replayed in the order the caller chooses,
// with both kinds interleaved as they were made; a replay inside another
// capture lands in that capture.
TEST_F(LogFiles, CapturedEntriesReplayInOrder) {
  LogRecord a, b;
  {
    LogCapture cap(b);
    log_message(LOG_RUN, "b1\n");
    log_message(LOG_ERR, "b-err\n");
    log_message(LOG_RUN, "b2\n");
  }
  {
    LogCapture cap(a);
    log_message(LOG_RUN, "a1 %d\n", 1);
  }
  EXPECT_EQ(read_file(dir + "/run.0000"), "");
  EXPECT_EQ(b.size(), 3u);
  log_replay(a);
  log_replay(b, 0, 2);
  EXPECT_EQ(read_file(dir + "/run.0000"), " a1 1\n b1\n");
  EXPECT_EQ(read_file(dir + "/err.0000"), " b-err\n");
  LogRecord outer;
  {
    LogCapture cap(outer);
    log_replay(b, 2);
  }
  EXPECT_EQ(outer.text, " b2\n");
  log_replay(outer);
  EXPECT_EQ(read_file(dir + "/run.0000"), " a1 1\n b1\n b2\n");
}

// The ordered pipeline of a producing thread (OrderedTasks): items produced
// here and worked on by tasks, later items' work ending first, log in item
// order; the producer can wait for the items in flight and take a slot's
// payload; a failed item's entries are the last written.
TEST_F(LogFiles, OrderedTasksLogInItemOrderAndEndAtAFailure) {
  struct Case {
    int64_t depth, fail;  // fail: the item whose work fails, or -1
  };
  for (Case c : {Case{1, -1}, Case{3, -1}, Case{4, 5}, Case{2, 0}}) {
    SCOPED_TRACE(c.depth);
    SCOPED_TRACE(c.fail);
    log_close_all();
    std::filesystem::remove(dir + "/run.0000");
    const int64_t n = 10;
    std::string want;
    int64_t stopped = -1;
    {
      lumo::OrderedTasks<std::vector<int>> items(c.depth);
      ASSERT_EQ(items.depth(), c.depth);
      for (int64_t i = 0; i < n; ++i) {
        if (i == 6) {
          // The producer waits for everything in flight, as the step loop
          // does without memory for a new table; every slot is then free.
          if (!items.retire_range(i - c.depth, i)) {
            stopped = i;
            break;
          }
          for (int64_t t = 0; t < c.depth; ++t) EXPECT_FALSE(items.busy(t));
        }
        LogRecord produced;
        {
          LogCapture cap(produced);
          log_message(LOG_RUN, "read %d\n", static_cast<int>(i));
        }
        if (!items.retire(i)) {
          stopped = i;
          break;
        }
        items.slot(i).assign(static_cast<size_t>(i + 1), static_cast<int>(i));
        items.launch(i, std::move(produced), [i, &c](std::vector<int>& v) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2 * (10 - i)));
          if (i == c.fail) {
            log_message(LOG_RUN, "fail %d\n", static_cast<int>(i));
            return false;
          }
          log_message(LOG_RUN, "write %d of %d\n", v.back(), static_cast<int>(v.size()));
          return true;
        });
      }
      if (stopped < 0 && !items.retire_range(n - c.depth, n)) stopped = n;
    }
    for (int64_t i = 0; i < n; ++i) {
      want += strfmt(" read %d\n", static_cast<int>(i));
      if (i == c.fail) {
        want += strfmt(" fail %d\n", static_cast<int>(i));
        break;
      }
      want += strfmt(" write %d of %d\n", static_cast<int>(i), static_cast<int>(i + 1));
    }
    EXPECT_EQ(read_file(dir + "/run.0000"), want);
    EXPECT_EQ(stopped >= 0, c.fail >= 0);
  }
}

// Memory that runs out in a task's work comes back to the caller as the
// exception a loop of one item at a time would have thrown, in the calling
// thread: the chunks before the failing item's chunk are written and
// finished in order, nothing of its chunk or after it is, and the process
// goes on (every item from the failing one on throws, so that several tasks
// in flight end with an exception at once).
TEST_F(LogFiles, OrderedItemsCarryAThrownExceptionToTheCaller) {
  struct Case {
    int threads;
    bool parallel;
    int64_t fail;     // first item whose work throws
    bool in_finish;   // thrown by finish, in the calling thread, instead
    int64_t chunk;    // items per chunk: 3 asked for, fewer when 4 threads share 30 items
  };
  const int64_t n = 30;
  for (Case c : {Case{2, true, 0, false, 3}, Case{2, true, 7, false, 3}, Case{2, true, 29, false, 3},
                 Case{4, true, 13, false, 1}, Case{1, true, 4, false, 3}, Case{2, false, 5, false, 3},
                 Case{2, true, 8, true, 3}}) {
    SCOPED_TRACE(strfmt("threads %d parallel %d fail %d in_finish %d", c.threads, c.parallel ? 1 : 0,
                        static_cast<int>(c.fail), c.in_finish ? 1 : 0));
    log_close_all();
    std::filesystem::remove(dir + "/run.0000");
    struct Task {
      void begin_chunk(int64_t, int64_t) {}
    };
    bool caught = false;
    {
      ThreadLimit limit(c.threads);
      try {
        (void)ordered_items<Task>(
            n, [](int64_t) { return int64_t{1}; }, 3, 3,
            [&c](Task&, int64_t i) {
              std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 4)));
              log_message(LOG_RUN, "work %d\n", static_cast<int>(i));
              if (!c.in_finish && i >= c.fail) throw std::bad_alloc();
              return true;
            },
            [&c](Task&, int64_t i) {
              if (c.in_finish && i == c.fail) throw std::bad_alloc();
              log_message(LOG_RUN, "finish %d\n", static_cast<int>(i));
              return true;
            },
            c.parallel);
      } catch (const std::bad_alloc&) {
        caught = true;
      }
    }
    EXPECT_TRUE(caught);
    std::string want;
    const int64_t written = c.in_finish ? c.fail : c.fail / c.chunk * c.chunk;
    for (int64_t i = 0; i < written; ++i) want += strfmt(" work %d\n finish %d\n", static_cast<int>(i), static_cast<int>(i));
    if (c.in_finish) want += strfmt(" work %d\n", static_cast<int>(c.fail));
    EXPECT_EQ(read_file(dir + "/run.0000"), want);
  }
}

// The same for OrderedTasks itself: retire throws again, in the producer's
// thread, what the item's work threw; the destructor waits for the items
// still in flight, some of which threw too, and drops theirs.
TEST_F(LogFiles, OrderedTasksThrowAWorksExceptionFromRetire) {
  log_close_all();
  std::filesystem::remove(dir + "/run.0000");
  const int64_t n = 12, depth = 4, fail = 5;
  int64_t thrown_at = -1;
  {
    ThreadLimit limit(4);
    lumo::OrderedTasks<int> items(depth);
    try {
      for (int64_t i = 0; i < n; ++i) {
        if (!items.retire(i)) break;
        items.launch(i, [i](int&) {
          log_message(LOG_RUN, "write %d\n", static_cast<int>(i));
          if (i >= fail) throw std::runtime_error(strfmt("item %d", static_cast<int>(i)));
          return true;
        });
      }
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 5");
      thrown_at = fail;
    }
  }
  EXPECT_EQ(thrown_at, fail);
  std::string want;
  for (int64_t i = 0; i < fail; ++i) want += strfmt(" write %d\n", static_cast<int>(i));
  EXPECT_EQ(read_file(dir + "/run.0000"), want);
}

}  // namespace
