// What a run tells the person at the terminal, beside the logs: a progress
// line redrawn in place while the run is long, and one closing line of
// totals. Nothing of this reaches the run log or the error log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/output_set.h"
#include "core/volume_model.h"

namespace lumo {

// The totals of a run that ended well, gathered pass by pass.
struct RunTotals {
  int64_t nodes = 0;       // summed over the passes (blocks of a PLOT3D set)
  int64_t mesh_nodes = -1; // a mesh split by element type: its own node count
  int64_t elements = 0;
  int64_t steps = 0;
  // Every output set written, by summary name, with its sub-volume count
  // (the blocks of a PLOT3D set share one set).
  std::vector<std::pair<std::string, int64_t>> sets;
  std::string out_dir;
  double seconds = 0.0;
  // Worker threads of the run (of each rank), shown when above 0 (the entry
  // fills it), and the ranks of an MPI run, shown when more than one.
  int threads = 0;
  int ranks = 1;
};

// "1000 nodes, 729 elements, 64 sub-volumes, 3 steps; out/o.svx in 0.42 s"
// (no line break), followed by " on 4 threads" when a thread count is set
// (" on 2 ranks of 4 threads" in an MPI run).
std::string totals_line(const RunTotals& t);

// How a stage's count is shown: "dividing: 12 of 64 sub-volumes" counts what
// is done, "step 3 of 10" names the one under way.
enum class ProgressCount { none, done, current };

// The progress line. A drawing thread redraws it a few times per second
// once the run is older than the delay, and only when enabled (standard
// error is a terminal). Stages set the label and the count; both calls are
// cheap and safe from any thread.
class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { stop(); }

  void start(bool enabled, double delay_seconds);
  // Ends the drawing and clears the line it left.
  void stop();
  void stage(const std::string& label, int64_t total, ProgressCount how, const char* unit = "");
  void done(int64_t n) { done_.store(n, std::memory_order_relaxed); }
  // The stage under way ("dividing"), as the last stage() call named it.
  std::string label() const {
    std::lock_guard<std::mutex> lock(mu_);
    return label_;
  }

 private:
  void loop();
  void draw();  // with mu_ held
  std::string text();

  using clock = std::chrono::steady_clock;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stopping_ = false;
  bool drawn_ = false;
  double delay_ = 2.0;
  clock::time_point run_start_ = clock::now();
  clock::time_point stage_start_ = clock::now();
  std::string label_;
  std::string unit_;
  int64_t total_ = 0;
  ProgressCount how_ = ProgressCount::none;
  std::atomic<int64_t> done_{0};
};

// What the entry hands to the stages through the model.
struct RunReport {
  Progress progress;
  RunTotals totals;
  std::string pass_label;  // "04-o: " in a per-type pass, "block 2: " in a PLOT3D block
  OutputSetRun* output_set = nullptr;  // the entry's hold on the output set
};

// The stages' side of it; a model without a report (tests, tools) shows nothing.
inline void progress_stage(Model& m, const std::string& label, int64_t total = 0,
                           ProgressCount how = ProgressCount::none, const char* unit = "") {
  if (m.report) m.report->progress.stage(m.report->pass_label + label, total, how, unit);
}
inline void progress_done(Model& m, int64_t n) {
  if (m.report) m.report->progress.done(n);
}

// "about 3 min 20 s" for a number of seconds.
std::string duration_text(double seconds);

}  // namespace lumo
