#include "driver/output_set.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filter_log.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "output/output.h"
#include "core/run_record.h"

namespace lumo {

namespace {

constexpr int kTypeCodes = 16;

// A per-type run converts a mesh that may mix element types one type at a
// time (structured grids, STL surfaces and PLOT3D blocks are single-type).
bool per_type_set(const Fparam& fp, const InputShape& input) { return input.splits_types && fp.mult_element_type != 0; }

// The process id the lock holder wrote into the lock file, or "" when the
// file holds none (yet).
std::string id_in_file(int fd) {
  char buf[32];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  buf[n] = '\0';
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return "";
  return s;
}

// The process that holds the flock of the file open as fd, as the kernel
// lists it in /proc/locks ("1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0
// EOF"), or "" when it is not listed there.
std::string id_in_kernel(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "";
  const std::string key = strfmt("%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                                 static_cast<unsigned long long>(st.st_ino));
  std::FILE* f = std::fopen("/proc/locks", "re");
  if (!f) return "";
  std::string found;
  char line[256];
  while (found.empty() && std::fgets(line, sizeof line, f)) {
    char type[16] = {}, mode[16] = {}, access[16] = {}, where[64] = {};
    long pid = 0;
    // Lines of processes waiting for a lock ("1: -> FLOCK ...") do not
    // parse as this pattern.
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %63s", type, mode, access, &pid, where) == 5 &&
        std::strcmp(type, "FLOCK") == 0 && key == where && pid > 0)
      found = std::to_string(pid);
  }
  std::fclose(f);
  return found;
}

// The lock holder's process id, or "unknown". The holder writes its id just
// after it takes the lock, so a run that starts at the same moment can find
// the file still empty, or holding the id of a killed run before: the
// kernel's list of locks names the holder in any case; without it the file
// is read again for a moment, until it names a living process.
std::string holder_of(int fd) {
  std::string id = id_in_kernel(fd);
  for (int i = 0; id.empty() && i < 100; ++i) {
    std::string s = id_in_file(fd);
    if (!s.empty() && s.size() < 10 && (::kill(static_cast<pid_t>(std::strtol(s.c_str(), nullptr, 10)), 0) == 0 || errno == EPERM))
      return s;
    ::usleep(10000);
  }
  return id.empty() ? "unknown" : id;
}

// True when path still names the file open as fd: a run that ends removes
// its lock file, so a lock taken on a file that is gone by then guards
// nothing.
bool still_named(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int take_lock(OutputSetRun& run) {
  run.lock_path = run.dir + "/" + run.prefix + ".lock";
  for (;;) {
    int fd = ::open(run.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      log_message(LOG_ERR, "can not create the lock file %s (%s).\n", run.lock_path.c_str(), std::strerror(errno));
      return 1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      if (e == EWOULDBLOCK) {
        log_message(LOG_ERR, "the output set %s/%s is being written by process %s (lock %s): this run stops.\n",
                    run.dir.c_str(), run.prefix.c_str(), holder_of(fd).c_str(), run.lock_path.c_str());
        ::close(fd);
        return 1;
      }
      // No flock on this file system (some network file systems): the run
      // is not refused for that, but the user is told that it is unguarded.
      std::fprintf(stderr,
                   "lumo_filter: %s can not be locked (%s): the run goes on unlocked, and a second run into the "
                   "same output set would not be refused.\n",
                   run.lock_path.c_str(), std::strerror(e));
      ::close(fd);
      ::unlink(run.lock_path.c_str());
      return 0;
    }
    if (!still_named(fd, run.lock_path)) {
      ::close(fd);  // the run that held it has ended and removed it: again
      continue;
    }
    run.lock_fd = fd;
    break;
  }
  // The holder's process id, for the message of a run that is refused.
  const std::string pid = strfmt("%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(run.lock_fd, 0) != 0 ||
      ::pwrite(run.lock_fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // Only the message of a refused run loses the id; the lock holds.
  }
  return 0;
}

int remove_if_there(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  log_message(LOG_ERR, "can not remove %s (%s).\n", path.c_str(), std::strerror(errno));
  return 1;
}

int remove_summary(const std::string& dir, const std::string& prefix) {
  if (remove_if_there(svx_path(dir, prefix)) != 0) return 1;
  if (remove_if_there(svx_temp_path(dir, prefix)) != 0) return 1;
  // The old manifest would describe files that are about to be replaced.
  return remove_if_there(manifest_path(dir, prefix));
}

}  // namespace

std::string per_type_prefix(int code, const std::string& prefix);

namespace {

int remove_type_summaries(const OutputSetRun& run) {
  for (int t = 0; t < kTypeCodes; ++t)
    if (remove_summary(run.dir, per_type_prefix(t, run.prefix)) != 0) return 1;
  return 0;
}

}  // namespace

std::string per_type_prefix(int code, const std::string& prefix) { return strfmt("%02d-%s", code, prefix.c_str()); }

int output_set_begin(const Fparam& fp, const InputShape& input, OutputSetRun& run) {
  run = OutputSetRun();
  run.dir = fp.out_dir;
  run.prefix = fp.out_prefix;
  run.per_type = per_type_set(fp, input);
  if (fp.file_type == OutputLayout::per_subvolume) {
    // Layout 0 names the arrays inside XML text; bytes that are no UTF-8
    // text can not be named there in any form.
    if (const char* why = kvsml_name_problem(run.prefix)) {
      log_message(LOG_ERR, "out_prefix %s %s: the KVSML files could not name their arrays.\n", run.prefix.c_str(),
                  why);
      return 1;
    }
  }
  if (take_lock(run) != 0) return 1;
  // The old summaries stay until the first output write (output_set_clear):
  // a run that stops on a check before then leaves the set as it was.
  run.owned = true;
  return 0;
}

int output_set_clear(OutputSetRun& run) {
  if (run.cleared) return 0;
  // Before the first output write: an old summary beside new files would
  // pass for a whole set.
  if (remove_summary(run.dir, run.prefix) != 0) return 1;
  if (run.per_type && remove_type_summaries(run) != 0) return 1;
  run.cleared = true;
  return 0;
}

int output_set_per_type(OutputSetRun& run) {
  if (run.per_type) return 0;
  run.per_type = true;
  // Found before anything was written (the reader of the mesh found the
  // mix): the clear still to come takes every type's summary.
  return run.cleared ? remove_type_summaries(run) : 0;
}

namespace {

// The folder that holds the files of the set (out_prefix may name a
// subfolder of out_dir).
std::string set_folder(const std::string& dir, const std::string& prefix) {
  const std::string p = svx_path(dir, prefix);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
}

// fsync of a folder: its entries (the renames and the new files) reach the
// disk.
int sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    log_message(LOG_ERR, "can not sync %s (%s).\n", folder.c_str(), std::strerror(e));
    return 1;
  }
  ::close(fd);
  return 0;
}

}  // namespace

int sync_output_folder(const std::string& dir, const std::string& prefix) {
  const std::string folder = set_folder(dir, prefix);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    log_message(LOG_ERR, "can not sync %s (%s).\n", folder.c_str(), std::strerror(e));
    return 1;
  }
  ::close(fd);
  return 0;
}

int output_set_commit(OutputSetRun& run, bool durable) {
  if (!run.per_type) {
    if (commit_summary(run.dir, run.prefix) != 0) return 1;
  } else {
    // Every type's summary at once, after the last pass and the manifests:
    // a run that stopped in a later type leaves no complete-looking earlier
    // type either. A rename that fails takes back the ones before it.
    std::vector<std::string> renamed;
    for (int t = 0; t < kTypeCodes; ++t) {
      const std::string p = per_type_prefix(t, run.prefix);
      if (!file_exists(svx_temp_path(run.dir, p))) continue;
      if (commit_summary(run.dir, p) != 0) {
        for (const std::string& q : renamed) ::unlink(svx_path(run.dir, q).c_str());
        return 1;
      }
      renamed.push_back(p);
    }
  }
  run.committed = true;
  // The renames themselves reach the disk.
  return durable ? sync_folder(set_folder(run.dir, run.prefix)) : 0;
}

void output_set_release(OutputSetRun& run) {
  if (run.owned) {
    // What the commit did not rename belongs to a run that failed.
    ::unlink(svx_temp_path(run.dir, run.prefix).c_str());
    if (run.per_type)
      for (int t = 0; t < kTypeCodes; ++t) ::unlink(svx_temp_path(run.dir, per_type_prefix(t, run.prefix)).c_str());
    // A run that failed after its manifests were written: without their
    // summaries they describe no set. (Before the clear, a manifest there
    // belongs to the set the run left as it was.)
    if (run.cleared && !run.committed) {
      ::unlink(manifest_path(run.dir, run.prefix).c_str());
      if (run.per_type)
        for (int t = 0; t < kTypeCodes; ++t) ::unlink(manifest_path(run.dir, per_type_prefix(t, run.prefix)).c_str());
    }
    run.owned = false;
  }
  if (run.lock_fd < 0) return;
  // Removed while still held, so that no run can take the lock on it in
  // between; a run that opened it just before sees that it is gone.
  ::unlink(run.lock_path.c_str());
  ::close(run.lock_fd);
  run.lock_fd = -1;
}

}  // namespace lumo
