// Run log and error log shared by every stage of the filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo {

// Process number (rank) and process count of the run: 0 and 1 unless the
// run is an MPI job (ranks/ranks.h); mype is the four-digit suffix of
// both logs, so every rank writes logs of its own.
extern int32_t mype;
extern int32_t numpe;

enum { LOG_ERR = 0, LOG_RUN = 1 };

// Appends " " followed by the printf-formatted message to the error log
// (kind 0) or the run log (kind 1). No line break is added.
// The base name comes from FILTER_ERRFILE / FILTER_LOGFILE (looked up on
// every call) or "./lumo_filter.err" / "./lumo_filter.log"; ".%04d" with
// mype is appended. Outside a LogBatch each entry is on disk (in the
// kernel's hands) when the call returns. Safe to call from any thread.
void log_message(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text already formatted as entries, each " " and its message, one after
// the other (many short lines of one loop), as one piece: the log gets the
// same bytes as from one log_message per entry.
void log_entries_text(int kind, const std::string& text);

// Writes " ##!! Error: %s. !!## | Aborting at line %d in %s.\n" to the error
// log and ends the process with exit status 1.
[[noreturn]] void fatal_abort(const char* message, int line, const char* file);

// From now on an exception that escapes a thread no caller waits for (the
// pool's own threads start one another, and one that cannot be started, or
// finds no memory, throws there) ends the process like a fatal stop: the
// reason in the error log ("can not allocate memory(...)", "can not start a
// thread ..."), the failure line on standard error, status 1. Any other
// exception that ends the process does so as before.
void end_on_thread_failure();
// The run has ended with this exit status: a thread that fails after it
// (while the process ends) leaves the status as it is.
void run_ended(int status);

// Closes the cached log descriptors (tests that remove log files use it),
// after writing what a batch still holds.
void log_close_all();

// Batching. While at least one LogBatch lives, run-log entries are collected
// in memory and written in pieces of up to 64 KB, with exactly the bytes one
// write per entry would give. Whatever is collected is written first when an
// error-log entry comes, when log_flush is called (every stage boundary does),
// when the last batch ends, and at the end of the process (exit, fatal stop).
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;
};
// Writes what a batch has collected.
void log_flush();

// Entries of one piece of parallel work, in the order it made them. While a
// LogCapture for a record is alive on a thread, every log_message of that
// thread goes into the record instead of a file; log_replay then writes the
// entries as if they had been made at that moment, so that the logs of a run
// are the same for any number of threads.
struct LogRecord {
  std::string text;
  struct Part {
    int kind;
    size_t end;  // end of the entry in text
  };
  std::vector<Part> parts;
  bool empty() const { return parts.empty(); }
  size_t size() const { return parts.size(); }
  void clear() {
    text.clear();
    parts.clear();
  }
};
class LogCapture {
 public:
  explicit LogCapture(LogRecord& record);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

 private:
  LogRecord* previous_;
};

// The record this thread's entries go to now; nullptr when they go to the
// files.
LogRecord* log_capture_target();
// While a LogInto lives on a thread, its entries go to the given record (to
// the files for nullptr), whatever was set before: the ordered stage of a
// piece of parallel work hands its entries to the capture of the code that
// started the work, which may itself be one piece of larger parallel work
// (and a thread that waits for parallel work may meanwhile run a task of
// another piece of work, with a capture of its own).
class LogInto {
 public:
  explicit LogInto(LogRecord* record);
  ~LogInto();
  LogInto(const LogInto&) = delete;
  LogInto& operator=(const LogInto&) = delete;

 private:
  LogRecord* previous_;
};

// Writes entries [from, to) of the record (to = -1: all the rest) to the logs.
void log_replay(const LogRecord& record, size_t from = 0, size_t to = static_cast<size_t>(-1));

// The file name log_message would write to for this kind right now.
const char* log_file_name(int kind);
// The same as an absolute path (a relative name joined to the current
// folder), for what the terminal shows.
std::string log_file_path(int kind);

// Puts both logs into folder (lumo_filter.log.%04d, lumo_filter.err.%04d
// there), whatever FILTER_LOGFILE and FILTER_ERRFILE say; empty: back to
// them and the defaults.
void log_set_folder(const std::string& folder);

// The one line a user sees on standard error when a run fails:
// "lumo_filter: <first error line> (details in <error log>, run log <run
// log>)", both logs as absolute paths, the first line
// being the first this process wrote to the error log. A progress line drawn
// on a terminal is cleared first. In an MPI run the entry of rank 0 writes
// it, with the reason of the first rank that failed (log_adopt_failure); a
// fatal stop writes it from the rank that stops, whatever its number.
void report_failure_on_stderr();

// What report_failure_on_stderr says after "lumo_filter: ": the first
// error line and the error log's name.
std::string failure_reason();
// Makes report_failure_on_stderr say reason (another rank's failure_reason)
// instead of this process's own; the first call wins.
void log_adopt_failure(const std::string& reason);

// "lumo_filter: " and the printf-formatted text as one line on standard
// error (a progress line on a terminal is cleared first). For what a user
// must see beside the logs: warnings and refusals. In an MPI run only rank 0
// writes these: every rank comes to the same warnings, and one is enough.
void stderr_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lumo
