// Run log and error log shared by every stage of the filter.
#pragma once

#include <cstdint>

// Process number and process count of the run. The filter is one process,
// so these are always 0 and 1; mype is the four-digit suffix of both logs.
extern int32_t mype;
extern int32_t numpe;

enum { LOG_ERR = 0, LOG_RUN = 1 };

// Appends " " followed by the printf-formatted message to the error log
// (kind 0) or the run log (kind 1). No line break is added.
// The base name comes from FILTER_ERRFILE / FILTER_LOGFILE (looked up on
// every call) or "./lumo_filter.err" / "./lumo_filter.log"; ".%04d" with
// mype is appended. Each entry is on disk (in the kernel's hands) when the
// call returns.
void log_message(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes " ##!! Error: %s. !!## | Aborting at line %d in %s.\n" to the error
// log and ends the process with exit status 1.
[[noreturn]] void fatal_abort(const char* message, int line, const char* file);

// Closes the cached log descriptors (tests that remove log files use it).
void log_close_all();

// The file name log_message would write to for this kind right now.
const char* log_file_name(int kind);

// The one line a user sees on standard error when a run fails:
// "lumo_filter: <first error line> (details in <error log>)", the first line
// being the first this process wrote to the error log. A progress line drawn
// on a terminal is cleared first.
void report_failure_on_stderr();

// "lumo_filter: " and the printf-formatted text as one line on standard
// error (a progress line on a terminal is cleared first). For what a user
// must see beside the logs: warnings and refusals.
void stderr_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
