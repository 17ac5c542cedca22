// Run log and error log shared by every stage of the filter.
#pragma once

#include <cstdint>
#include <string>

// Process number (rank) and process count of the run: 0 and 1 unless the
// run is an MPI job (parallel/parallel.h); mype is the four-digit suffix of
// both logs, so every rank writes logs of its own.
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

// The error-log entries written since the last call (at most the last 4 KB),
// and forgets them. A stage boundary of an MPI run sends the failing rank's
// entries to rank 0.
std::string log_error_take();

// Closes the cached log descriptors (tests that remove log files use it).
void log_close_all();

// The file name log_message would write to for this kind right now.
const char* log_file_name(int kind);
