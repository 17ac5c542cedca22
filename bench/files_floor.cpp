// What creating the files of an output set costs, apart from converting:
// every regular file of a finished set is written again under the same name
// and with the same size (zeros) into another folder, each one created,
// written in one piece and closed, from one thread and then from several at
// once. Compare with one `dd` of the same bytes (the I/O floor). Each line
// gives the wall time and the CPU time (user and system) of the writing;
// with --best the last line is the thread count of the least wall time
// (`best N T`), which the benchmark scripts take as the parallel floor.
//
// Usage: files_floor SET_DIR WORK_DIR [THREADS (1,15)] [--best]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string name;
  size_t size;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User and system CPU seconds of this process so far.
void cpu_seconds(double& user, double& sys) {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  user = static_cast<double>(ru.ru_utime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_utime.tv_usec);
  sys = static_cast<double>(ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_stime.tv_usec);
}

bool write_file(const std::string& path, const std::vector<char>& zeros, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const size_t n = std::min(zeros.size(), size - done);
    const ssize_t w = ::write(fd, zeros.data(), n);
    if (w <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0;
}

// Seconds to write every file into dir with `threads` threads (files dealt
// out in turn), or a negative number after a message.
double write_all(const std::vector<File>& files, const std::string& dir, int threads, size_t largest, double& user,
                 double& sys) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<char> zeros(std::min<size_t>(largest, size_t{8} << 20), 0);
  std::atomic<bool> ok{true};
  double u0, s0;
  cpu_seconds(u0, s0);
  const double t0 = now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < files.size(); i += static_cast<size_t>(threads))
        if (!write_file(dir + "/" + files[i].name, zeros, files[i].size)) ok = false;
    });
  for (auto& th : pool) th.join();
  const double t1 = now();
  cpu_seconds(user, sys);
  user -= u0;
  sys -= s0;
  if (!ok) {
    std::fprintf(stderr, "files_floor: can not write into %s\n", dir.c_str());
    return -1;
  }
  return t1 - t0;
}

}  // namespace

int main(int argc, char** argv) {
  bool best_line = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--best")
      best_line = true;
    else
      args.push_back(argv[i]);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SET_DIR WORK_DIR [THREADS] [--best]\n", argv[0]);
    return 2;
  }
  std::vector<File> files;
  size_t total = 0, largest = 1;
  for (const auto& e : fs::directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    files.push_back({e.path().filename().string(), static_cast<size_t>(e.file_size())});
    total += files.back().size;
    largest = std::max(largest, files.back().size);
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
  std::string list = argc > 3 ? argv[3] : "1,15";
  const std::string dir = std::string(argv[2]) + "/files_floor";
  size_t pos = 0;
  int best_threads = 0;
  double best = 0;
  while (pos < list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    const int threads = std::max(1, std::atoi(list.substr(pos, end - pos).c_str()));
    pos = end + 1;
    double user = 0, sys = 0;
    const double s = write_all(files, dir, threads, largest, user, sys);
    if (s < 0) return 1;
    std::printf("%zu files, %.1f MB, %d thread(s): %.3f s (user %.3f s, system %.3f s)\n", files.size(),
                static_cast<double>(total) / 1e6, threads, s, user, sys);
    if (best_threads == 0 || s < best) {
      best = s;
      best_threads = threads;
    }
  }
  if (best_line) std::printf("best %d %.3f\n", best_threads, best);
  fs::remove_all(dir);
  return 0;
}
