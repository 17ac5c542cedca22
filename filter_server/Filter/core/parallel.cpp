#include "core/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lumo {

namespace {

// CPUs of a cgroup quota, rounded up; 0 when there is no quota.
int cgroup_cpus() {
  {
    std::ifstream f("/sys/fs/cgroup/cpu.max");  // cgroup v2: "max 100000" or "150000 100000"
    std::string quota;
    long long period = 0;
    if (f >> quota >> period && quota != "max" && period > 0) {
      long long q = std::atoll(quota.c_str());
      if (q > 0) return static_cast<int>((q + period - 1) / period);
    }
  }
  std::ifstream fq("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");  // cgroup v1
  std::ifstream fp("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  long long q = -1, p = 0;
  if (fq >> q && fp >> p && q > 0 && p > 0) return static_cast<int>((q + p - 1) / p);
  return 0;
}

}  // namespace

int available_cores() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = 1;
  const int quota = cgroup_cpus();
  if (quota > 0 && quota < n) n = quota;
  return n;
}

bool parse_thread_count(const char* text, int& out) {
  if (text == nullptr || *text == '\0') return false;
  long long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > kMaxThreads) return false;
  }
  if (v < 1) return false;
  out = static_cast<int>(v);
  return true;
}

bool choose_thread_count(const char* option_value, int& out, std::string& error) {
  if (option_value != nullptr) {
    if (parse_thread_count(option_value, out)) return true;
    error = "--threads " + std::string(option_value) + ": not a thread count (a whole number from 1 to " +
            std::to_string(kMaxThreads) + ")";
    return false;
  }
  if (const char* env = std::getenv("LUMO_THREADS"); env != nullptr && *env != '\0') {
    if (parse_thread_count(env, out)) return true;
    error = "LUMO_THREADS=" + std::string(env) + ": not a thread count (a whole number from 1 to " +
            std::to_string(kMaxThreads) + ")";
    return false;
  }
  out = available_cores();
  return true;
}

int thread_limit() {
  return static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

int startable_threads(int wanted, std::string& why) {
  why.clear();
  if (wanted <= 1) return wanted < 1 ? 1 : wanted;
  // As the pool's own threads are made: with its stack size, and each with
  // a first allocation, which gives a thread an allocator arena of its own
  // (an arena stays with the process, for the pool's threads to take).
  const size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  } gate;
  std::vector<pthread_t> started;
  try {
    started.reserve(static_cast<size_t>(wanted - 1));
  } catch (const std::bad_alloc&) {
    why = "no memory to start them";
    return 1;
  }
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0 && stack > 0) err = pthread_attr_setstacksize(&attr, stack);
  for (int i = 1; err == 0 && i < wanted; ++i) {
    pthread_t t;
    err = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
          Gate& g = *static_cast<Gate*>(p);
          void* block = std::malloc(64 * 1024);
          {
            std::unique_lock<std::mutex> lock(g.mu);
            g.cv.wait(lock, [&g] { return g.open; });
          }
          std::free(block);
          return nullptr;
        },
        &gate);
    if (err == 0) started.push_back(t);
  }
  pthread_attr_destroy(&attr);
  {
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  for (pthread_t t : started) pthread_join(t, nullptr);
  if (err != 0) why = std::strerror(err);
  return 1 + static_cast<int>(started.size());
}

void start_pool_threads(int threads) {
  // Threads beyond the cores are made only when the work asks for them.
  threads = std::min(threads, available_cores());
  if (threads <= 1) return;
  // Every piece waits until all have begun, so that each is taken by a
  // thread of its own. A pool that has no more threads to give (more asked
  // for than it makes) or is slow to give them (a loaded machine) is not
  // waited for: 10 ms without a new thread, 200 ms at most; the rest of its
  // threads come as they are needed.
  using clock = std::chrono::steady_clock;
  std::atomic<int> begun{0};
  std::atomic<int64_t> last_ns{clock::now().time_since_epoch().count()};
  const int64_t quiet_ns = 10'000'000, most = last_ns.load() + 200'000'000;
  parallel_ranges(threads, 1, [&](int64_t a, int64_t b) {
    begun.fetch_add(static_cast<int>(b - a));
    last_ns.store(clock::now().time_since_epoch().count());
    for (;;) {
      const int64_t now = clock::now().time_since_epoch().count();
      if (begun.load() >= threads || now - last_ns.load() > quiet_ns || now > most) break;
      // Asleep, not spinning: the threads still to come need the cores.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

}  // namespace lumo
