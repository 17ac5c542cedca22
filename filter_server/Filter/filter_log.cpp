#include "filter_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

int32_t mype = 0;
int32_t numpe = 1;

namespace {

// One cached append-mode descriptor per log kind. It is reused while the
// file name stays the same, so a run that writes a million entries does not
// open and close the file a million times; every entry is still written with
// one unbuffered write and so reaches the kernel before log_message returns.
// The name is rebuilt only when the environment value or mype changes.
struct LogSlot {
  std::string base;  // the environment value (or default) the name came from
  int32_t pe = -1;   // the mype the name came from
  std::string name;
  int fd = -1;
};
LogSlot g_slots[2];
std::string g_name_buf[2];

// The first line of this process's error-log entries, for the one line on
// standard error that says why a run failed.
struct FirstError {
  std::string text;
  bool complete = false;
};
FirstError g_first_error;

void note_error_text(const char* text, size_t n) {
  FirstError& f = g_first_error;
  for (size_t i = 0; i < n && !f.complete; ++i) {
    if (text[i] == '\n') {
      f.complete = true;
    } else if (f.text.size() < 1000) {
      f.text += text[i];
    }
  }
}

const char* base_name(int kind) {
  const char* env = std::getenv(kind == LOG_ERR ? "FILTER_ERRFILE" : "FILTER_LOGFILE");
  return env ? env : (kind == LOG_ERR ? "./lumo_filter.err" : "./lumo_filter.log");
}

std::string build_name(const char* base) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%04d", static_cast<int>(mype));
  return std::string(base) + suffix;
}

int slot_fd(int kind) {
  LogSlot& s = g_slots[kind];
  const char* base = base_name(kind);
  if (s.fd >= 0 && s.pe == mype && s.base == base) return s.fd;
  std::string name = build_name(base);
  s.base = base;
  s.pe = mype;
  if (s.fd >= 0 && s.name == name) return s.fd;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  s.name = name;
  return s.fd;
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a log that cannot be written loses the message
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Formats " " and the message; most entries fit the stack buffer, so an
// entry costs one formatting pass and one write.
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
  if (kind == LOG_ERR) note_error_text(text + 1, static_cast<size_t>(n));
  int fd = slot_fd(kind);
  if (fd < 0) return;
  write_all(fd, text, static_cast<size_t>(n) + 1);
}

}  // namespace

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

void log_close_all() {
  for (auto& s : g_slots) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.name.clear();
    s.base.clear();
    s.pe = -1;
  }
}

const char* log_file_name(int kind) {
  int k = kind == LOG_ERR ? 0 : 1;
  g_name_buf[k] = build_name(base_name(k));
  return g_name_buf[k].c_str();
}


void report_failure_on_stderr() {
  const std::string& first = g_first_error.text;
  size_t b = first.find_first_not_of(" \t");
  std::string why = b == std::string::npos ? std::string("the conversion failed") : first.substr(b);
  while (!why.empty() && (why.back() == ' ' || why.back() == '\r' || why.back() == '\t')) why.pop_back();
  stderr_line("%s (details in %s)", why.c_str(), log_file_name(LOG_ERR));
}

void stderr_line(const char* format, ...) {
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
  std::string line = (::isatty(2) ? "\r\033[K" : "") + std::string("lumo_filter: ") + text + "\n";
  write_all(2, line.data(), line.size());
}
