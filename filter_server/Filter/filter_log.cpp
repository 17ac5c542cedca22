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
  std::string recent;  // error log: the entries since log_error_take last ran
};
LogSlot g_slots[2];
constexpr size_t kRecentMax = 4096;

void keep_recent(int kind, const char* text, size_t n) {
  std::string& r = g_slots[kind].recent;
  r.append(text, n);
  if (r.size() > kRecentMax) r.erase(0, r.size() - kRecentMax);
}
std::string g_name_buf[2];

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
  if (kind == LOG_ERR) keep_recent(kind, text, static_cast<size_t>(n) + 1);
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
  std::exit(1);
}

std::string log_error_take() {
  std::string t;
  t.swap(g_slots[LOG_ERR].recent);
  return t;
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
