#include "core/io/binio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <vector>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#define LUMO_XXH3_DISPATCH 1
#endif

#include "core/filter_log.h"
#include "core/parallel.h"

namespace lumo {

namespace {
constexpr size_t kReadBuf = 1 << 18;
constexpr size_t kWriteBuf = 1 << 18;

// The library's run-time dispatch picks the widest vector unit of the
// processor (AVX2, AVX-512) where there is one: the same checksum, about
// three times as fast as the portable code.
void xxh3_update(XXH3_state_s* s, const void* p, size_t n) {
#ifdef LUMO_XXH3_DISPATCH
  XXH3_64bits_update_dispatch(s, p, n);
#else
  XXH3_64bits_update(s, p, n);
#endif
}
}  // namespace

namespace lumo_io {
void swap_elements(void* data, size_t size, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(data);
  for (size_t e = 0; e < count; ++e, p += size)
    for (size_t i = 0; i < size / 2; ++i) std::swap(p[i], p[size - 1 - i]);
}
}  // namespace lumo_io

InFile::~InFile() { close(); }

int open_regular_file(const std::string& path, OpenRefusal& why, int64_t* size) {
  why = OpenRefusal::none;
  // What the path names is looked at before it is opened, so that no
  // device is opened at all; O_NONBLOCK and fstat cover a path that changes
  // in between (the open of a FIFO without a writer would otherwise wait
  // forever before fstat could tell what it is).
  struct stat pre;
  if (::stat(path.c_str(), &pre) != 0) {
    why = OpenRefusal::cannot_open;
    return -1;
  }
  if (!S_ISREG(pre.st_mode)) {
    why = OpenRefusal::not_regular;
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = OpenRefusal::cannot_open;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    why = OpenRefusal::cannot_open;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    why = OpenRefusal::not_regular;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (size) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

bool InFile::open(const std::string& path, bool quiet) {
  close();
  name_ = path;
  OpenRefusal why;
  int64_t size = 0;
  fd_ = open_regular_file(path, why, &size);
  if (fd_ < 0) {
    // A FIFO, a device or a directory is named whatever the caller says
    // next: "can not open" alone would not tell the user what is wrong.
    if (why == OpenRefusal::not_regular)
      log_message(LOG_ERR, "%s is not a regular file.\n", path.c_str());
    else if (!quiet)
      log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return false;
  }
  size_ = size;
  pos_ = 0;
  buf_start_ = 0;
  buf_len_ = 0;
  if (buf_.size() != kReadBuf) buf_.resize(kReadBuf);
  return true;
}

void InFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void InFile::report_eof() const { log_message(LOG_ERR, "unexpected end of file %s.\n", name_.c_str()); }

bool InFile::seek(int64_t pos) {
  if (pos < 0 || pos > size_) {
    report_eof();
    return false;
  }
  pos_ = pos;
  return true;
}

bool InFile::fill() {
  // Refill the buffer so that it starts at pos_.
  buf_start_ = pos_;
  buf_len_ = 0;
  while (buf_len_ < buf_.size()) {
    ssize_t r = ::pread(fd_, buf_.data() + buf_len_, buf_.size() - buf_len_,
                        static_cast<off_t>(buf_start_ + static_cast<int64_t>(buf_len_)));
    if (r < 0) {
      if (errno == EINTR) continue;
      log_message(LOG_ERR, "can not read %s.\n", name_.c_str());
      return false;
    }
    if (r == 0) break;
    buf_len_ += static_cast<size_t>(r);
  }
  return true;
}

size_t InFile::parallel_pread(unsigned char* dst, size_t n, int64_t pos) {
  const size_t piece = kParallelRead / 4;
  const int64_t pieces = static_cast<int64_t>((n + piece - 1) / piece);
  std::vector<size_t> got(static_cast<size_t>(pieces), 0);
  std::atomic<bool> failed{false};
  parallel_ranges(pieces, 1, [&](int64_t a, int64_t b) {
    for (int64_t k = a; k < b; ++k) {
      const size_t from = static_cast<size_t>(k) * piece;
      const size_t len = std::min(piece, n - from);
      size_t have = 0;
      while (have < len) {
        ssize_t r = ::pread(fd_, dst + from + have, len - have, static_cast<off_t>(pos + static_cast<int64_t>(from + have)));
        if (r < 0) {
          if (errno == EINTR) continue;
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        if (r == 0) break;
        have += static_cast<size_t>(r);
      }
      got[static_cast<size_t>(k)] = have;
    }
  });
  if (failed.load()) return static_cast<size_t>(-1);
  // The bytes read without a gap from the start (a file cut short while it
  // is read ends the run there).
  size_t total = 0;
  for (int64_t k = 0; k < pieces; ++k) {
    total += got[static_cast<size_t>(k)];
    if (got[static_cast<size_t>(k)] < std::min(piece, n - static_cast<size_t>(k) * piece)) break;
  }
  return total;
}

size_t InFile::read_some(void* dst, size_t n) {
  if (fd_ < 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n && pos_ < size_) {
    int64_t in_buf = pos_ - buf_start_;
    if (in_buf < 0 || in_buf >= static_cast<int64_t>(buf_len_)) {
      // Large reads bypass the buffer; very large ones are read in pieces by
      // several threads at once, each straight into its part of dst (so
      // that the copy out of the page cache and the first touch of the
      // fresh table are shared out too).
      size_t want = n - done;
      if (want >= kParallelRead) {
        const size_t got = parallel_pread(out + done, want, pos_);
        if (got == static_cast<size_t>(-1)) {
          log_message(LOG_ERR, "can not read %s.\n", name_.c_str());
          return done;
        }
        if (got == 0) break;
        done += got;
        pos_ += static_cast<int64_t>(got);
        continue;
      }
      if (want >= buf_.size()) {
        ssize_t r = ::pread(fd_, out + done, want, static_cast<off_t>(pos_));
        if (r < 0) {
          if (errno == EINTR) continue;
          log_message(LOG_ERR, "can not read %s.\n", name_.c_str());
          return done;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
        pos_ += r;
        continue;
      }
      if (!fill()) return done;
      if (buf_len_ == 0) break;
      in_buf = 0;
    }
    size_t avail = buf_len_ - static_cast<size_t>(in_buf);
    size_t take = std::min(avail, n - done);
    std::memcpy(out + done, buf_.data() + in_buf, take);
    done += take;
    pos_ += static_cast<int64_t>(take);
  }
  return done;
}

bool InFile::read(void* dst, size_t n) {
  if (fd_ < 0) {
    report_eof();
    return false;
  }
  if (static_cast<int64_t>(n) > size_ - pos_) {
    report_eof();
    return false;
  }
  size_t got = read_some(dst, n);
  if (got != n) {
    report_eof();
    return false;
  }
  return true;
}

bool InFile::can_hold(const char* what, int64_t count, int64_t item_size) {
  int64_t left = remaining();
  if (count >= 0 && item_size >= 0 && (item_size == 0 || count <= left / item_size)) return true;
  log_message(LOG_ERR, "%s: count %lld does not fit in the %lld bytes left of %s.\n", what,
              static_cast<long long>(count), static_cast<long long>(left), name_.c_str());
  return false;
}

OutFile::~OutFile() {
  if (fd_ >= 0) close();
}

namespace {

// Test hook, inactive unless one of these variables is set: just before an
// output file whose path ends in the variable's text is opened, the process
// sends itself SIGKILL (LUMO_TEST_KILL_AT: a crash at a chosen point) or
// SIGSTOP (LUMO_TEST_STOP_AT: held there until SIGCONT, so that a test can
// start a second run meanwhile). Nothing else reads them.
void test_signal_hook(const std::string& path) {
  static const struct {
    const char* var;
    int sig;
  } hooks[] = {{"LUMO_TEST_KILL_AT", SIGKILL}, {"LUMO_TEST_STOP_AT", SIGSTOP}};
  for (const auto& h : hooks) {
    const char* at = std::getenv(h.var);
    if (!at || !*at) continue;
    const size_t n = std::strlen(at);
    if (path.size() >= n && path.compare(path.size() - n, n, at) == 0) ::raise(h.sig);
  }
}

}  // namespace

bool OutFile::open(const std::string& path, const char* mode, bool quiet) {
  test_signal_hook(path);
  if (fd_ >= 0) close();
  name_ = path;
  failed_ = false;
  len_ = 0;
  append_ = mode && mode[0] == 'a';
  share_ = mode && mode[0] == 'r';
  keep_ = append_;  // a file appended to once is usually appended to again
  bytes_ = 0;
  // No output goes through a symbolic link (its target may lie anywhere)
  // or into a FIFO, device or socket: what stands at the name is looked at
  // before it is opened, and O_NOFOLLOW with O_NONBLOCK and fstat cover a
  // name that changes in between. (A folder in the way is an open failure.)
  struct stat pre;
  if (::lstat(path.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode) && !S_ISDIR(pre.st_mode)) {
    refuse_name(S_ISLNK(pre.st_mode));
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (append_)
    flags |= O_APPEND;
  else if (!share_)
    flags |= O_TRUNC;
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    if (errno == ELOOP || errno == ENXIO)
      refuse_name(errno == ELOOP);
    else if (!quiet)
      log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return false;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    refuse_name(false);
    return false;
  }
  if (int fl = ::fcntl(fd_, F_GETFL); fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
  if (append_) bytes_ = static_cast<int64_t>(st.st_size);
  if (buf_.size() != kWriteBuf) buf_.resize(kWriteBuf);
  if (!start_hash(append_)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool OutFile::start_hash(bool append) {
  // A share of a file has no checksum of its own: the ledger notes the file,
  // which is hashed whole once every writer has closed it.
  if (!ledger_ || share_) return true;
  if (!state_) {
    state_ = std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)>(
        XXH3_createState(), [](XXH3_state_s* p) { XXH3_freeState(p); });
    if (!state_) {
      log_message(LOG_ERR, "can not allocate memory(checksum of %s).\n", name_.c_str());
      return false;
    }
  }
  XXH3_64bits_reset(state_.get());
  if (!append || bytes_ == 0) return true;
  if (ledger_->resume(name_, bytes_, state_.get())) return true;
  // No running checksum for what the file already holds: hash it once.
  InFile in;
  if (!in.open(name_)) return false;
  std::vector<unsigned char> buf(std::min<int64_t>(in.size(), int64_t{1} << 20));
  int64_t left = bytes_;
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    if (!in.read(buf.data(), n)) return false;
    xxh3_update(state_.get(), buf.data(), n);
    left -= static_cast<int64_t>(n);
  }
  return true;
}

void OutFile::hash(const void* p, size_t n) {
  if (state_ && ledger_ && !share_) xxh3_update(state_.get(), p, n);
}

void OutFile::refuse_name(bool link) {
  if (link)
    log_message(LOG_ERR, "%s is a symbolic link: the run writes no output through a link.\n", name_.c_str());
  else
    log_message(LOG_ERR, "%s is not a regular file.\n", name_.c_str());
}

void OutFile::fail(int err) {
  // The system's reason, in the form of the other lines of the error log
  // ("can not remove F (Is a directory)."); none for a file that is not open.
  if (!failed_ && err != 0)
    log_message(LOG_ERR, "can not write %s (%s).\n", name_.c_str(), std::strerror(err));
  else if (!failed_)
    log_message(LOG_ERR, "can not write %s.\n", name_.c_str());
  failed_ = true;
}

static bool write_fd(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;  // a write that takes nothing: the device is full
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool OutFile::flush() {
  if (failed_ || fd_ < 0) return false;
  if (len_ > 0) {
    hash(buf_.data(), len_);
    if (!write_fd(fd_, buf_.data(), len_)) {
      len_ = 0;
      fail(errno);
      return false;
    }
    len_ = 0;
  }
  return true;
}

bool OutFile::write(const void* src, size_t n) {
  if (failed_ || fd_ < 0) {
    if (fd_ < 0) fail(0);
    return false;
  }
  if (n == 0) return true;  // an empty array may come with a null pointer
  const unsigned char* p = static_cast<const unsigned char*>(src);
  bytes_ += static_cast<int64_t>(n);
  if (len_ + n <= buf_.size()) {
    std::memcpy(buf_.data() + len_, p, n);
    len_ += n;
    return true;
  }
  if (!flush()) return false;
  if (n >= buf_.size()) {
    hash(p, n);
    if (!write_fd(fd_, p, n)) {
      fail(errno);
      return false;
    }
    return true;
  }
  std::memcpy(buf_.data(), p, n);
  len_ = n;
  return true;
}

bool OutFile::printf(const char* fmt, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  bool r;
  if (n < 0) {
    r = false;
  } else if (static_cast<size_t>(n) < sizeof small) {
    r = write(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    r = write(big.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  return r;
}

bool OutFile::seek(int64_t pos) {
  if (!flush()) {
    if (fd_ < 0) fail(0);
    return false;
  }
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
    fail(errno);
    return false;
  }
  return true;
}

bool OutFile::truncate(int64_t size) {
  if (!flush()) {
    if (fd_ < 0) fail(0);
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    fail(errno);
    return false;
  }
  return true;
}

bool OutFile::close() {
  if (fd_ < 0) return !failed_;
  bool ok = flush();
  if (::close(fd_) != 0 && ok) {
    fail(errno);
    ok = false;
  }
  fd_ = -1;
  ok = ok && !failed_;
  if (ok && ledger_ && share_)
    ledger_->record_share(name_);
  else if (ok && ledger_ && state_)
    ledger_->record(name_, bytes_, XXH3_64bits_digest(state_.get()), keep_ ? state_.get() : nullptr);
  return ok;
}

// ------------------------------------------------------------ OutputLedger

// libxxhash picks its vector code at the first dispatched call and keeps
// the choice in a table of its own, filled without a lock. A ledger is made
// before any of the tasks that write its files start, so its first call
// fills the table while only one thread runs.
OutputLedger::OutputLedger() : mu_(std::make_unique<std::mutex>()) {
#ifdef LUMO_XXH3_DISPATCH
  static_cast<void>(XXH3_64bits_dispatch("", 0));
#endif
}
OutputLedger::~OutputLedger() = default;
OutputLedger::OutputLedger(OutputLedger&& o) noexcept : mu_(std::make_unique<std::mutex>()) {
  std::lock_guard<std::mutex> lock(*o.mu_);
  log_ = std::move(o.log_);
  states_ = std::move(o.states_);
  shares_ = std::move(o.shares_);
}
OutputLedger& OutputLedger::operator=(OutputLedger&& o) noexcept {
  if (this != &o) {
    std::scoped_lock lock(*mu_, *o.mu_);
    log_ = std::move(o.log_);
    states_ = std::move(o.states_);
    shares_ = std::move(o.shares_);
  }
  return *this;
}

void OutputLedger::clear() {
  std::lock_guard<std::mutex> lock(*mu_);
  log_.clear();
  states_.clear();
  shares_.clear();
}

void OutputLedger::record_share(const std::string& path) {
  std::lock_guard<std::mutex> lock(*mu_);
  if (std::find(shares_.begin(), shares_.end(), path) == shares_.end()) shares_.push_back(path);
}

std::vector<std::string> OutputLedger::shares() const {
  std::lock_guard<std::mutex> lock(*mu_);
  std::vector<std::string> out = shares_;
  std::sort(out.begin(), out.end());
  return out;
}

void OutputLedger::record(const std::string& path, int64_t size, uint64_t xxh3, const XXH3_state_s* keep) {
  std::shared_ptr<XXH3_state_s> copy;
  if (keep) {
    copy = std::shared_ptr<XXH3_state_s>(XXH3_createState(), [](XXH3_state_s* p) { XXH3_freeState(p); });
    if (copy) XXH3_copyState(copy.get(), keep);
  }
  std::lock_guard<std::mutex> lock(*mu_);
  log_.push_back({path, size, xxh3});
  // A file written anew without keeping its state must not be continued
  // from an older one.
  if (copy)
    states_[path] = {size, std::move(copy)};
  else if (!states_.empty())
    states_.erase(path);
}

bool OutputLedger::resume(const std::string& path, int64_t size, XXH3_state_s* state) const {
  std::lock_guard<std::mutex> lock(*mu_);
  auto it = states_.find(path);
  if (it == states_.end() || !it->second.state || it->second.size != size) return false;
  XXH3_copyState(state, it->second.state.get());
  return true;
}

bool OutputLedger::record_from_disk(const std::string& path) {
  uint64_t h = 0;
  int64_t size = 0;
  if (!xxh3_of_file(path, h, size)) return false;
  record(path, size, h, nullptr);
  return true;
}

void OutputLedger::forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(*mu_);
  std::erase_if(log_, [&](const WrittenFile& f) { return f.path == path; });
  states_.erase(path);
  std::erase(shares_, path);
}

void OutputLedger::rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(*mu_);
  // The file at to is replaced by the one at from.
  std::erase_if(log_, [&](const WrittenFile& f) { return f.path == to; });
  for (WrittenFile& f : log_)
    if (f.path == from) f.path = to;
  states_.erase(to);
  auto it = states_.find(from);
  if (it != states_.end()) {
    State st = std::move(it->second);
    states_.erase(it);
    states_[to] = std::move(st);
  }
}

std::vector<WrittenFile> OutputLedger::files() const {
  std::vector<WrittenFile> out;
  {
    std::lock_guard<std::mutex> lock(*mu_);
    out = log_;
  }
  // By path; of the records of one path (a file written again, or appended
  // to) the last one, which the stable sort keeps last.
  std::stable_sort(out.begin(), out.end(), [](const WrittenFile& a, const WrittenFile& b) { return a.path < b.path; });
  size_t w = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1].path == out[i].path) continue;
    if (w != i) out[w] = std::move(out[i]);
    ++w;
  }
  out.resize(w);
  return out;
}

size_t OutputLedger::size() const { return files().size(); }

bool xxh3_of_file(const std::string& path, uint64_t& hash, int64_t& size, bool quiet) {
  InFile in;
  if (!in.open(path, quiet)) return false;
  std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)> st(XXH3_createState(),
                                                             [](XXH3_state_s* p) { XXH3_freeState(p); });
  if (!st) return false;
  XXH3_64bits_reset(st.get());
  std::vector<unsigned char> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(in.size(), 1), 1 << 22)));
  size = in.size();
  while (in.remaining() > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(in.remaining(), static_cast<int64_t>(buf.size())));
    size_t got = in.read_some(buf.data(), n);
    if (got != n) {
      if (!quiet) log_message(LOG_ERR, "can not read %s.\n", path.c_str());
      return false;
    }
    xxh3_update(st.get(), buf.data(), n);
  }
  hash = XXH3_64bits_digest(st.get());
  return true;
}

std::string xxh3_hex(uint64_t h) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
  return b;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int64_t file_size_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace lumo
