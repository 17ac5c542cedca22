/*
 * Builds the closing line of totals and keeps the progress line on standard error. Stages change
 * the label and total under the mutex, while the count is an atomic, so reporting it never waits
 * for a redraw. The drawing thread started by start() wakes in loop(), and draw() writes what
 * text() composes; stop() joins that thread before it clears the line.
 */
#include "driver/run_report.h"

#include <system_error>

#include <cerrno>
#include <cmath>

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/io/strfmt.h"

namespace lumo {

namespace {

// A write may take only part of the bytes, so the rest goes out in further rounds. An interrupted
// write is retried; another error drops what is left without a report.
void write_stderr(const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::write(2, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

std::string duration_text(double seconds) {
  // Rounding comes before the choice of units: 59.6 gives 60 and so "1 min 00 s", not "60 s". From
  // an hour on the seconds are cut off: 3725 gives "1 h 02 min".
  const long long s = std::llround(seconds < 0 ? 0.0 : seconds);
  if (s < 60) return strfmt("%lld s", s);
  if (s < 3600) return strfmt("%lld min %02lld s", s / 60, s % 60);
  return strfmt("%lld h %02lld min", s / 3600, (s % 3600) / 60);
}

std::string totals_line(const RunTotals& t) {
  int64_t subvolumes = 0;
  for (const auto& set : t.sets) subvolumes += set.second;
  const int64_t nodes = t.mesh_nodes >= 0 ? t.mesh_nodes : t.nodes;
  auto count = [](int64_t n, const char* what) {
    return strfmt("%lld %s%s", static_cast<long long>(n), what, n == 1 ? "" : "s");
  };
  std::string line = count(nodes, "node") + ", " + count(t.elements, "element") + ", " +
                     count(subvolumes, "sub-volume") + ", " + count(t.steps, "step");
  line += t.sets.size() == 1 ? "; " : strfmt(" in %zu sets; ", t.sets.size());
  for (size_t i = 0; i < t.sets.size(); ++i) line += (i ? ", " : "") + t.out_dir + "/" + t.sets[i].first;
  line += strfmt(" in %.2f s", t.seconds);
  if (t.threads > 0 && t.ranks > 1)
    line += strfmt(" on %d ranks of %d thread%s", t.ranks, t.threads, t.threads == 1 ? "" : "s");
  else if (t.threads > 0)
    line += strfmt(" on %d thread%s", t.threads, t.threads == 1 ? "" : "s");
  return line;
}

void Progress::start(bool enabled, double delay_seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  run_start_ = stage_start_ = clock::now();
  delay_ = delay_seconds;
  label_ = "starting";
  how_ = ProgressCount::none;
  // The clocks and label above are set even when nothing is drawn; a second start keeps the
  // running thread.
  if (!enabled || thread_.joinable()) return;
  stopping_ = false;
  // Without a delay the first line is drawn at once, before anything of the
  // run has happened.
  if (delay_ <= 0.0) draw();
  // Without a thread to spare the run goes on without its progress line.
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
  }
}

void Progress::draw() {
  // A line wider than the terminal would wrap, and the carriage return
  // would then redraw only its last part.
  std::string line = text();
  struct winsize ws {};
  // One column stays free: with 80 columns, a line of 80 or more is cut to 79.
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col) line.resize(ws.ws_col - 1);
  write_stderr("\r" + line + "\033[K");
  drawn_ = true;
}

void Progress::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  // The mutex is released by now: loop() needs it to wake and see stopping_, so joining while
  // holding it would deadlock.
  cv_.notify_all();
  thread_.join();
  if (drawn_) write_stderr("\r\033[K");
  drawn_ = false;
}

void Progress::stage(const std::string& label, int64_t total, ProgressCount how, const char* unit) {
  std::lock_guard<std::mutex> lock(mu_);
  label_ = label;
  unit_ = unit ? unit : "";
  total_ = total;
  how_ = how;
  done_.store(0, std::memory_order_relaxed);
  stage_start_ = clock::now();
}

std::string Progress::text() {
  const auto now = clock::now();
  // The time left is scaled from this: 12 of 64 done in 6 s gives 6 / 12 * 52 = 26 s.
  const double in_stage = std::chrono::duration<double>(now - stage_start_).count();
  const double in_run = std::chrono::duration<double>(now - run_start_).count();
  const int64_t done = done_.load(std::memory_order_relaxed);
  std::string s = "lumo_filter: " + label_;
  if (how_ == ProgressCount::done && total_ > 0)
    s += strfmt(": %lld of %lld%s%s", static_cast<long long>(done), static_cast<long long>(total_),
                unit_.empty() ? "" : " ", unit_.c_str());
  // Names the item under way: 2 done of 10 shows "3 of 10", and 10 done stays at "10 of 10".
  if (how_ == ProgressCount::current && total_ > 0)
    s += strfmt(" %lld of %lld", static_cast<long long>(done < total_ ? done + 1 : total_),
                static_cast<long long>(total_));
  // The time left of the stage, from the pace of what it has done so far.
  if (how_ != ProgressCount::none && done > 0 && done < total_ && in_stage >= 1.0)
    s += ", about " + duration_text(in_stage / static_cast<double>(done) * static_cast<double>(total_ - done)) +
         " left";
  s += " (" + duration_text(in_run) + " so far)";
  return s;
}

void Progress::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // The wait gives up the mutex, which lets stage() in between redraws. An early wake-up only
    // causes an earlier redraw.
    cv_.wait_for(lock, std::chrono::milliseconds(250));
    if (stopping_) break;
    if (std::chrono::duration<double>(clock::now() - run_start_).count() < delay_) continue;
    draw();
  }
}

}  // namespace lumo
