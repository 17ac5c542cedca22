// Parallel work of a run: how many threads it may use, and the ordered
// pipeline that gives every per-sub-volume loop the same files and logs for
// any number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/filter_log.h"

namespace lumo {

// Cores this process may run on: the CPUs of its affinity mask, bounded by a
// cgroup CPU quota (cgroup v2 cpu.max or v1 cpu.cfs_quota_us), at least 1.
int available_cores();

// Largest thread count accepted from the command line or the environment.
inline constexpr int kMaxThreads = 1024;

// A thread count as given by a user: a whole decimal number 1..kMaxThreads.
bool parse_thread_count(const char* text, int& out);

// The thread count of a run: the --threads value when given, else
// LUMO_THREADS when set, else available_cores(). False (with a message for
// standard error in error) when the value given is not a thread count.
bool choose_thread_count(const char* option_value, int& out, std::string& error);

// Every parallel algorithm of the process uses at most `threads` threads
// while this lives (the entry holds one for the whole run). At its end the
// pool's workers are ended first: lifting the limit with the workers still
// there would start the threads of the default limit, idle, as the run ends.
class ThreadLimit {
 public:
  explicit ThreadLimit(int threads)
      : control_(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads < 1 ? 1 : threads)) {}
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;
  ~ThreadLimit() { (void)tbb::finalize(workers_, std::nothrow); }

 private:
  tbb::task_scheduler_handle workers_{tbb::attach{}};
  tbb::global_control control_;
};

// Threads that parallel work may use now.
int thread_limit();

// How many of `wanted` threads (the caller's own included) the process can
// start now, each with the pool's stack: tried by starting them, and ended
// again at once. Below wanted, why names the system's reason. A pool's
// thread that cannot be started later ends the process (oneTBB starts
// them from its own threads), so the entry asks before the run and runs
// with what it got.
int startable_threads(int wanted, std::string& why);
// Starts the threads of the pool now (as many as there are cores, at
// most), while the memory they take is known to be there, instead of at the
// first parallel work of the run.
void start_pool_threads(int threads);

// ThreadSanitizer cannot see how oneTBB, a library built without it, hands
// work from one thread to another (a task, the end of a task group's
// work). In its builds these two mark each hand-over: what one side
// wrote before handover_publish(p) is visible to the side that calls
// handover_receive(p) after it. Elsewhere they are nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void handover_publish(void* p) { __tsan_release(p); }
inline void handover_receive(void* p) { __tsan_acquire(p); }
#else
inline void handover_publish(void*) {}
inline void handover_receive(void*) {}
#endif

// A callable that oneTBB copies and hands to other threads: the body of a
// parallel loop (copied by whichever thread splits the range, called by the
// one that takes the other half) and the task of a task group (copied into
// the task, called by a worker). Each copy is marked as handed over
// from the thread that made it to the one that calls it or copies it again,
// and each call back to the next object built in the same memory (TBB keeps
// the memory of finished tasks for the next ones, in libtbb).
template <class F>
class HandedOver {
 public:
  explicit HandedOver(F f) : mark_(this), f_(std::move(f)) { handover_publish(this); }
  HandedOver(const HandedOver& o) : mark_(this, &o), f_(o.f_) { handover_publish(this); }
  HandedOver& operator=(const HandedOver&) = delete;
  ~HandedOver() { handover_publish(this); }
  template <class... A>
  decltype(auto) operator()(A&&... a) const {
    struct Done {
      const void* p;
      ~Done() { handover_publish(const_cast<void*>(p)); }
    } done{this};
    handover_receive(const_cast<HandedOver*>(this));
    return f_(std::forward<A>(a)...);
  }

 private:
  // Built before f_: what was done before in this memory, and in the copy's
  // source, is seen by the constructor.
  struct Mark {
    explicit Mark(const void* self, const void* from = nullptr) {
      handover_receive(const_cast<void*>(self));
      if (from) handover_receive(const_cast<void*>(from));
    }
  };
  [[no_unique_address]] Mark mark_;
  F f_;
};

// The ordered pipeline of the run (ordered_items below is built on it; the
// overlapped steps use it as it is): items are produced one after the other
// in the calling thread (read, say, or cut from a range), and each is then
// worked on (written) by a task of the run's pool while the next ones are
// produced; at most depth() items are in flight. The producer may wait for
// the work in flight (a table it needs held by an item not yet written):
//
// - Item k lives in cell k % depth(): its payload (slot(k), kept from one
//   item of the cell to the next, so its storage is reused) and its log
//   entries, those made while it was produced (handed over to launch) and
//   those of its work.
// - retire(k) ends item k if it is in flight: this thread waits for its
//   work, helping with it meanwhile, then writes its entries. Retired in
//   item order, the logs get what a loop of one item at a time gives.
//   retire_range(from, to) retires from..to-1, oldest first; the producer
//   calls it to wait for the items in flight.
// - work returns true, or false after logging why (whatever status type
//   the caller's work has stays with the caller). A failed item ends the
//   sequence: its retire returns false, the caller stops, and the entries
//   of the items after it are dropped (the destructor waits for their
//   work).
// - An exception thrown by work (memory that ran out, mostly) is kept
//   with its item and thrown again by the item's retire, in this thread,
//   where a loop of one item at a time would have thrown it: the items
//   before it have been retired, its entries are dropped, and a caller
//   that catches it (std::bad_alloc, say) logs why and stops. It never
//   ends the process from a task, and the destructor, which waits for the
//   items still in flight, drops theirs.

template <class Slot>
class OrderedTasks {
 public:
  explicit OrderedTasks(int64_t depth) : cells_(static_cast<size_t>(depth < 1 ? 1 : depth)) {}
  OrderedTasks(const OrderedTasks&) = delete;
  OrderedTasks& operator=(const OrderedTasks&) = delete;
  ~OrderedTasks() {
    // The items still in flight (after a failure or an exception) end
    // here; what their work wrote, and threw, goes with their cells.
    for (Cell& c : cells_)
      if (c.busy) {
        c.group->wait();
        handover_receive(&c.done);
      }
  }

  int64_t depth() const { return static_cast<int64_t>(cells_.size()); }
  Slot& slot(int64_t k) { return cell(k).slot; }
  bool busy(int64_t k) const { return cells_[static_cast<size_t>(k % depth())].busy; }

  bool retire(int64_t k) {
    return retire(k, [](Slot&, const LogRecord& log, bool ok) {
      log_replay(log);
      return ok;
    });
  }
  // retire(k) whose entries are written by replay(slot, log, ok), in this
  // thread, instead of all at once: it returns what retire returns (an
  // item of several parts writes each part's entries next to the part's
  // own ordered output, say).
  template <class Replay>
  bool retire(int64_t k, Replay&& replay) {
    Cell& c = cell(k);
    if (!c.busy) return true;
    c.group->wait();
    handover_receive(&c.done);
    c.busy = false;
    if (c.error) std::rethrow_exception(std::exchange(c.error, nullptr));
    return replay(c.slot, static_cast<const LogRecord&>(c.log), c.ok);
  }
  bool retire_range(int64_t from, int64_t to) {
    for (int64_t t = std::max<int64_t>(from, 0); t < to; ++t)
      if (!retire(t)) return false;
    return true;
  }

  // Starts the work of item k, whose cell must be free (retired), with the
  // entries its production made: work(slot(k)) runs as a task, its entries
  // captured after them. The task runs isolated, so that a thread waiting
  // inside one item's work helps with that item only.
  template <class Work>
  void launch(int64_t k, LogRecord&& produced, Work work) {
    cell(k).log = std::move(produced);
    start(k, std::move(work));
  }
  // launch(k, ...) of an item whose production made no entries (the cell's
  // record keeps its storage).
  template <class Work>
  void launch(int64_t k, Work work) {
    cell(k).log.clear();
    start(k, std::move(work));
  }

 private:
  template <class Work>
  void start(int64_t k, Work work) {
    Cell& c = cell(k);
    c.ok = true;
    c.error = nullptr;
    handover_publish(&c);
    c.group->run(HandedOver([&c, work] {
      handover_receive(&c);
      // Caught here, not by the task group: retire throws it again in
      // the producer's thread, in item order.
      try {
        tbb::this_task_arena::isolate([&] {
          LogCapture capture(c.log);
          c.ok = work(c.slot);
        });
      } catch (...) {
        c.error = std::current_exception();
        c.ok = false;
      }
      handover_publish(&c.done);
    }));
    // In flight once its task is there (starting it may run out of memory
    // too, in this thread).
    c.busy = true;
  }

  struct Cell {
    Slot slot;
    LogRecord log;
    std::unique_ptr<tbb::task_group> group = std::make_unique<tbb::task_group>();
    std::exception_ptr error;  // what work threw, until retire throws it again
    char done = 0;  // marks the work's end for ThreadSanitizer
    bool busy = false;
    bool ok = true;
  };
  Cell& cell(int64_t k) { return cells_[static_cast<size_t>(k % depth())]; }
  std::vector<Cell> cells_;
};

// Ordered pipeline over items 0 .. n-1 (sub-volumes, mostly), built on
// lumo::OrderedTasks: the calling thread cuts the items into chunks and
// launches each as one item of the OrderedTasks, and ends them in order.
//
// The items are cut into consecutive chunks; a chunk closes when the sum of
// weight(i) over its items reaches `target` (less for small inputs, so that
// each thread gets several chunks) or it holds `max_items` items.
// Each chunk is worked on by one task, item by item in order, with every log
// entry of the task collected in the chunk's record; several chunks are worked
// on at once. Then, one chunk at a time in item order, each item's entries are
// written to the logs and finish(state, i) runs (in the calling thread, never
// two at once): it may write to a shared file. So the logs and every shared
// file get exactly what a loop over the items in order would give.
//
// work(state, i) and finish(state, i) return false after logging why; the
// pipeline then stops where the loop would have stopped: the entries of the
// items after the failed one are dropped, and no later item is finished.
// An exception that work throws (std::bad_alloc, mostly) comes out of
// ordered_items in the calling thread once the chunks before its chunk have
// been finished; the entries of its chunk are dropped, no item of it or
// after it is finished, and the caller's catch logs why.
// State is a default-constructible record of one chunk's buffers with a
// member begin_chunk(first, last), called before the chunk's first item;
// states are reused from chunk to chunk, so their storage is kept.
template <class State>
struct ChunkState {
  State user;
  std::vector<size_t> marks;  // log entries after each item
  int64_t first = 0, last = 0;
  int64_t failed = -1;  // item whose work failed, or -1
};

//
// before(state, i), when given, runs in the ordered part just ahead of item
// i's log entries (a loop that opens a shared file before working on an item
// opens it there); false stops there too.
template <class State, class Weight, class Work, class Finish, class Before>
bool ordered_items(int64_t n, Weight&& weight, int64_t target, int64_t max_items, Work&& work, Finish&& finish,
                   Before&& before, bool parallel = true) {
  if (n <= 0) return true;
  if (max_items < 1) max_items = 1;
  const int threads = thread_limit();
  // Small inputs are cut finely enough to keep every thread busy (the cut
  // never changes what is written, only who builds it).
  if (parallel && threads > 1) {
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) total += weight(i);
    target = std::max<int64_t>(1, std::min(target, total / (4 * static_cast<int64_t>(threads))));
  }
  using CS = ChunkState<State>;
  // Before the chunks: their tasks read it until the OrderedTasks has ended.
  std::atomic<bool> stop{false};
  lumo::OrderedTasks<CS> chunks(parallel ? 2 * threads + 1 : 1);
  const int64_t live = chunks.depth();
  // Ends chunk c (if it is in flight): its items' entries and finishes, in
  // order, up to the first failure.
  auto end_chunk = [&](int64_t c) {
    if (c < 0) return true;
    return chunks.retire(c, [&](CS& st, const LogRecord& log, bool) {
      size_t from = 0;
      for (size_t k = 0; k < st.marks.size(); ++k) {
        const int64_t i = st.first + static_cast<int64_t>(k);
        if (!before(st.user, i)) return false;
        log_replay(log, from, st.marks[k]);
        from = st.marks[k];
        if (i == st.failed || !finish(st.user, i)) return false;
      }
      return true;
    });
  };
  bool ok = true;
  try {
    int64_t next = 0;
    int64_t c = 0;
    for (; next < n; ++c) {
      if (!end_chunk(c - live)) {
        ok = false;
        break;
      }
      const int64_t first = next;
      int64_t sum = 0;
      while (next < n && next - first < max_items && sum < target) sum += weight(next++);
      CS& st = chunks.slot(c);
      st.first = first;
      st.last = next;
      chunks.launch(c, [&work, &stop](CS& s) {
        s.marks.clear();
        s.failed = -1;
        if (stop.load(std::memory_order_relaxed)) return true;
        const LogRecord* log = log_capture_target();
        s.user.begin_chunk(s.first, s.last);
        for (int64_t i = s.first; i < s.last; ++i) {
          const bool good = work(s.user, i);
          s.marks.push_back(log->size());
          if (!good) {
            s.failed = i;
            break;
          }
        }
        return true;
      });
    }
    if (ok) {
      for (int64_t t = std::max<int64_t>(c - live, 0); t < c; ++t)
        if (!end_chunk(t)) {
          ok = false;
          break;
        }
    }
  } catch (...) {
    // What a chunk's work threw (or this thread's part: cutting, before,
    // finish) goes on to the caller, as from the loop over the items; the
    // chunks still in flight stop first.
    stop.store(true, std::memory_order_relaxed);
    throw;
  }
  // The chunks still in flight after a failure do no more work; the
  // OrderedTasks waits for them as it ends.
  if (!ok) stop.store(true, std::memory_order_relaxed);
  return ok;
}

template <class State, class Weight, class Work, class Finish>
bool ordered_items(int64_t n, Weight&& weight, int64_t target, int64_t max_items, Work&& work, Finish&& finish,
                   bool parallel = true) {
  return ordered_items<State>(
      n, weight, target, max_items, work, finish, [](State&, int64_t) { return true; }, parallel);
}

// Runs f() with at most `threads` threads at work on it, the caller among
// them, when that is fewer than the run has (a loop that would only keep
// more threads waiting, on a lock of the kernel say, leaves them asleep).
template <class F>
decltype(auto) with_threads(int threads, F&& f) {
  if (threads >= thread_limit()) return f();
  tbb::task_arena arena(threads < 1 ? 1 : threads);
  char start = 0, done = 0;
  handover_publish(&start);
  struct Received {
    char* p;
    ~Received() { handover_receive(p); }
  } received{&done};
  return arena.execute(HandedOver([&]() -> decltype(auto) {
    handover_receive(&start);
    struct Published {
      char* p;
      ~Published() { handover_publish(p); }
    } published{&done};
    return f();
  }));
}

// The lowest index that pieces of parallel work report (the first failure
// of a loop run in pieces): each piece offers what it finds, and lowest()
// is the least offer, or `none` when there was none. Pieces may stop early
// once they start past the current lowest.
class LowestIndex {
 public:
  explicit LowestIndex(int64_t none) : lowest_(none) {}
  void offer(int64_t i) {
    int64_t seen = lowest_.load(std::memory_order_relaxed);
    while (i < seen && !lowest_.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  }
  int64_t lowest() const { return lowest_.load(); }
  bool passed(int64_t i) const { return i >= lowest_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> lowest_;
};

// Runs f(begin, end) over [0, n) in pieces of at least `grain`, in parallel.
template <class F>
void parallel_ranges(int64_t n, int64_t grain, F&& f) {
  if (n <= 0) return;
  if (grain < 1) grain = 1;
  char start = 0, done = 0;
  handover_publish(&start);
  tbb::parallel_for(tbb::blocked_range<int64_t>(0, n, static_cast<size_t>(grain)),
                    HandedOver([&](const tbb::blocked_range<int64_t>& r) {
                      handover_receive(&start);
                      f(r.begin(), r.end());
                      handover_publish(&done);
                    }));
  handover_receive(&done);
}

}  // namespace lumo
