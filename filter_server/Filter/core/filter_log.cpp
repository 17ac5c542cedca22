#include "core/filter_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <cxxabi.h>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace lumo {

int32_t mype = 0;
int32_t numpe = 1;

namespace {

constexpr size_t kBatchBytes = 64 * 1024;

// One cached append-mode descriptor per log kind. It is reused while the
// file name stays the same, so a run that writes a million entries does not
// open and close the file a million times. The name is rebuilt only when the
// environment value or mype changes. `pending` holds the entries a batch has
// collected for this descriptor.
struct LogSlot {
  std::string base;  // the environment value (or default) the name came from
  int32_t pe = -1;   // the mype the name came from
  std::string name;
  int fd = -1;
  std::string pending;
  bool write_failed = false;  // said once on standard error
};

// The logs are files of the process: their descriptors, the batch and the
// lock that lets any thread write an entry live together here. The record is
// never destroyed, so the exit handler that writes the last batch can still
// reach it.
struct LogState {
  std::mutex mu;
  LogSlot slots[2];
  int batch_depth = 0;
  std::string name_buf[2];
  // The first line of this process's error-log entries, for the one line on
  // standard error that says why a run failed.
  std::string first_error;
  bool first_error_complete = false;
  // Rank 0 of an MPI run: the reason of the first rank that failed.
  std::string adopted_failure;
  // The folder of both logs (lumo_filter --log-dir); empty: the environment
  // variables or the defaults name them.
  std::string folder;
};

void flush_at_exit() { log_flush(); }

LogState& state() {
  static LogState* s = [] {
    auto* p = new LogState;
    std::atexit(flush_at_exit);
    return p;
  }();
  return *s;
}

// The record a LogCapture on this thread collects into, if any.
thread_local LogRecord* t_capture = nullptr;

// The base name of a log (the lock is held): in the folder given on the
// command line, else from the environment, else the default.
std::string base_name(const LogState& st, int kind) {
  if (!st.folder.empty()) return st.folder + (kind == LOG_ERR ? "/lumo_filter.err" : "/lumo_filter.log");
  const char* env = std::getenv(kind == LOG_ERR ? "FILTER_ERRFILE" : "FILTER_LOGFILE");
  return env ? env : (kind == LOG_ERR ? "./lumo_filter.err" : "./lumo_filter.log");
}

std::string build_name(const std::string& base) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%04d", static_cast<int>(mype));
  return std::string(base) + suffix;
}

// 0, or the errno of the write that failed.
int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;  // a log that cannot be written loses the message
    }
    if (w == 0) return ENOSPC;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// A log whose entries can not be written (a full disk, a file-size limit)
// loses them; the user is told so once per log on standard error, where the
// entries can not go themselves.
void write_slot(LogSlot& s, const char* p, size_t n) {
  const int e = write_all(s.fd, p, n);
  if (e == 0 || s.write_failed) return;
  s.write_failed = true;
  const std::string line = "lumo_filter: can not write the log " + s.name + " (" + std::strerror(e) +
                           "): its later entries are lost\n";
  (void)write_all(2, line.data(), line.size());
}

// Writes what the slot has collected (the lock is held).
void flush_slot(LogSlot& s) {
  if (s.pending.empty()) return;
  if (s.fd >= 0) write_slot(s, s.pending.data(), s.pending.size());
  s.pending.clear();
}

// The descriptor for the current name of the log (the lock is held). A
// change of name first writes what was collected for the old file.
int slot_fd(const LogState& st, LogSlot& s, int kind) {
  const std::string base = base_name(st, kind);
  if (s.fd >= 0 && s.pe == mype && s.base == base) return s.fd;
  std::string name = build_name(base);
  s.base = base;
  s.pe = mype;
  if (s.fd >= 0 && s.name == name) return s.fd;
  flush_slot(s);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  s.name = name;
  s.write_failed = false;
  return s.fd;
}

// One entry to its log (the lock is held). An error entry first writes the
// collected run-log entries, so that both logs end where the run stopped.
void note_error_text(LogState& st, const char* text, size_t n) {
  for (size_t i = 0; i < n && !st.first_error_complete; ++i) {
    if (text[i] == '\n')
      st.first_error_complete = true;
    else if (st.first_error.size() < 1000)
      st.first_error += text[i];
  }
}

void write_entry(LogState& st, int kind, const char* text, size_t n) {
  LogSlot& s = st.slots[kind];
  if (kind == LOG_ERR && n > 0) note_error_text(st, text + 1, n - 1);  // without the entry's blank
  if (kind == LOG_ERR) flush_slot(st.slots[LOG_RUN]);
  int fd = slot_fd(st, s, kind);
  if (fd < 0) return;
  if (kind == LOG_RUN && st.batch_depth > 0 && n < kBatchBytes) {
    if (s.pending.size() + n > kBatchBytes) flush_slot(s);
    s.pending.append(text, n);
    return;
  }
  flush_slot(s);
  write_slot(s, text, n);
}

// An entry (its leading blank included) to the capture of this thread, or
// to its log.
void emit(int kind, const char* text, size_t len) {
  if (LogRecord* r = t_capture) {
    r->text.append(text, len);
    r->parts.push_back({kind, r->text.size()});
    return;
  }
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  write_entry(st, kind, text, len);
}

// Formats " " and the message; most entries fit the stack buffer, so an
// entry costs one formatting pass and one write (or one append to a batch).
void vlog(int kind, const char* format, va_list ap) {
  if (kind != LOG_ERR) kind = LOG_RUN;
  char small[512];
  small[0] = ' ';
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small + 1, sizeof small - 1, format, ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  std::string big;
  const char* text = small;
  if (static_cast<size_t>(n) < sizeof small - 1) {
    va_end(ap2);
  } else {
    big.assign(static_cast<size_t>(n) + 2, '\0');
    big[0] = ' ';
    std::vsnprintf(big.data() + 1, big.size() - 1, format, ap2);
    va_end(ap2);
    text = big.data();
  }
  emit(kind, text, static_cast<size_t>(n) + 1);
}

}  // namespace

void log_entries_text(int kind, const std::string& text) {
  if (!text.empty()) emit(kind == LOG_ERR ? LOG_ERR : LOG_RUN, text.data(), text.size());
}

void log_message(int kind, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vlog(kind, format, ap);
  va_end(ap);
}

void fatal_abort(const char* message, int line, const char* file) {
  log_message(LOG_ERR, " ##!! Error: %s. !!## | Aborting at line %d in %s.\n", message, line, file);
  std::fflush(stdout);
  report_failure_on_stderr();
  std::exit(1);
}

namespace {

// The status of the run once it has ended (-1 before).
std::atomic<int>& ended_with() {
  static std::atomic<int> status{-1};
  return status;
}

[[noreturn]] void thread_failure() {
  // A pool thread still starting while the process ends changes nothing of
  // a run that has ended: its status stands.
  if (const int status = ended_with().load(); status >= 0) ::_exit(status);
  // Two threads may fail at once: the first ends the process, the other
  // waits for it.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) ::pause();
  bool memory = false;
  std::string what;
  try {
    if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    memory = true;
  } catch (const std::exception& x) {
    what = x.what();
  } catch (...) {
  }
  if (memory) {
    log_message(LOG_ERR, "can not allocate memory(thread pool).\n");
  } else if (what.find("pthread_create") != std::string::npos) {
    log_message(LOG_ERR, "can not start a thread of the pool (%s): this run stops.\n", what.c_str());
  } else {
    __gnu_cxx::__verbose_terminate_handler();
  }
  std::fflush(stdout);
  report_failure_on_stderr();
  ::_exit(1);
}

}  // namespace

void end_on_thread_failure() { std::set_terminate(thread_failure); }

void run_ended(int status) { ended_with().store(status < 0 ? 255 : status & 255); }

void log_close_all() {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  for (auto& s : st.slots) {
    flush_slot(s);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.name.clear();
    s.base.clear();
    s.pe = -1;
  }
}

const char* log_file_name(int kind) {
  int k = kind == LOG_ERR ? 0 : 1;
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.name_buf[k] = build_name(base_name(st, k));
  return st.name_buf[k].c_str();
}

std::string log_file_path(int kind) {
  std::string name = log_file_name(kind);
  if (!name.empty() && name[0] == '/') return name;
  while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return name;
  cwd.resize(std::strlen(cwd.c_str()));
  return (cwd == "/" ? "" : cwd) + "/" + name;
}

void log_set_folder(const std::string& folder) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.folder = folder;
  while (st.folder.size() > 1 && st.folder.back() == '/') st.folder.pop_back();
}

LogBatch::LogBatch() {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  ++st.batch_depth;
}

LogBatch::~LogBatch() {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  if (--st.batch_depth == 0)
    for (auto& s : st.slots) flush_slot(s);
}

void log_flush() {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  for (auto& s : st.slots) flush_slot(s);
}

LogCapture::LogCapture(LogRecord& record) : previous_(t_capture) { t_capture = &record; }

LogCapture::~LogCapture() { t_capture = previous_; }

LogRecord* log_capture_target() { return t_capture; }

LogInto::LogInto(LogRecord* record) : previous_(t_capture) { t_capture = record; }

LogInto::~LogInto() { t_capture = previous_; }

void log_replay(const LogRecord& record, size_t from, size_t to) {
  if (to > record.parts.size()) to = record.parts.size();
  if (from >= to) return;
  // Entries replayed inside a capture belong to that capture.
  if (LogRecord* r = t_capture) {
    size_t begin = from == 0 ? 0 : record.parts[from - 1].end;
    for (size_t i = from; i < to; ++i) {
      const size_t end = record.parts[i].end;
      r->text.append(record.text, begin, end - begin);
      r->parts.push_back({record.parts[i].kind, r->text.size()});
      begin = end;
    }
    return;
  }
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  size_t begin = from == 0 ? 0 : record.parts[from - 1].end;
  for (size_t i = from; i < to; ++i) {
    const size_t end = record.parts[i].end;
    write_entry(st, record.parts[i].kind, record.text.data() + begin, end - begin);
    begin = end;
  }
}

std::string failure_reason() {
  std::string first;
  {
    LogState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    first = st.first_error;
  }
  size_t b = first.find_first_not_of(" \t");
  std::string why = b == std::string::npos ? std::string("the conversion failed") : first.substr(b);
  while (!why.empty() && (why.back() == ' ' || why.back() == '\r' || why.back() == '\t')) why.pop_back();
  return why + " (details in " + log_file_path(LOG_ERR) + ", run log " + log_file_path(LOG_RUN) + ")";
}

void log_adopt_failure(const std::string& reason) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  if (st.adopted_failure.empty()) st.adopted_failure = reason;
}

namespace {

void stderr_text(const std::string& text) {
  std::string line = (::isatty(2) ? "\r\033[K" : "") + std::string("lumo_filter: ") + text + "\n";
  write_all(2, line.data(), line.size());
}

}  // namespace

void report_failure_on_stderr() {
  std::string adopted;
  {
    LogState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    adopted = st.adopted_failure;
  }
  stderr_text(adopted.empty() ? failure_reason() : adopted);
}

void stderr_line(const char* format, ...) {
  if (mype != 0) return;
  va_list ap;
  va_start(ap, format);
  char buf[1024];
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
    text = buf;
  } else if (n >= 0) {
    text.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, ap2);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  stderr_text(text);
}

}  // namespace lumo
