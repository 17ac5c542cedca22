/*
 * Settles how many threads a run may use. An option value wins over the environment variable, and
 * only without either are the cores counted, from the affinity mask and then the cgroup quota. A
 * given value that does not parse ends the choice with an error instead of falling through to the
 * next source.
 */
#include "parallel.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// CPUs of a cgroup quota, rounded up; 0 when there is no quota.
int cgroup_cpus() {
  {
    std::ifstream f("/sys/fs/cgroup/cpu.max");  // cgroup v2: "max 100000" or "150000 100000"
    std::string quota;
    long long period = 0;
    if (f >> quota >> period && quota != "max" && period > 0) {
      long long q = std::atoll(quota.c_str());
      // Rounds up, so "150000 100000" gives (150000 + 99999) / 100000 = 2.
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
  // A failed affinity call leaves n at 0, which becomes one core here; the quota below can only
  // lower n.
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
    // Checked at each digit, so v never exceeds 10249 and a long digit string can not overflow it.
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
  // An empty variable counts as unset, whereas an empty option value is refused above.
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
