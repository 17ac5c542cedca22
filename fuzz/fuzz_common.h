// Shared frame of the fuzz targets: a private work directory whose two log
// files are links to /dev/null (a million failed reads would otherwise fill
// the disk with error lines), the input bytes written to a file there, and
// the checks of the volume model that must hold after every read that
// reports success.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "division/division.h"
#include "core/filter_log.h"
#include "core/fparam.h"
#include "core/volume_model.h"

// A broken invariant is a finding: report it and abort so that libFuzzer
// keeps the input.
#define FUZZ_CHECK(cond)                                                                        \
  do {                                                                                          \
    if (!(cond)) {                                                                              \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

// Allocation as on a machine with 1 GiB to spare: a larger request fails
// with std::bad_alloc, which the readers' try_resize turns into their
// "can not allocate memory" error. (AddressSanitizer's own operator new
// reports a failed request as a crash instead of throwing, so without this a
// count that asks for terabytes would stop the fuzzing rather than test the
// reader's refusal.) Memory errors are still found: malloc is the
// sanitizer's.
// A target may lower the limit (FUZZ_ALLOCATION_LIMIT before including this
// header) where work grows with the tables a few bytes can ask for.
#ifndef FUZZ_ALLOCATION_LIMIT
#define FUZZ_ALLOCATION_LIMIT (size_t{1} << 30)
#endif
inline constexpr size_t kAllocationLimit = FUZZ_ALLOCATION_LIMIT;
// The limit holds from the first use of the work directory on (every target
// starts there), so libFuzzer's own start-up tables are not refused.
inline bool allocation_limit_on = false;
// Every plain form is replaced, so that what one allocates another frees.
inline void* limited_malloc(size_t n) {
  return !allocation_limit_on || n <= kAllocationLimit ? std::malloc(n ? n : 1) : nullptr;
}
void* operator new(size_t n) {
  void* p = limited_malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return limited_malloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return limited_malloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace lumo {

namespace fuzz {

inline std::string& work_dir_slot() {
  static std::string dir;
  return dir;
}

inline void remove_work_dir() {
  std::error_code ec;
  if (!work_dir_slot().empty()) std::filesystem::remove_all(work_dir_slot(), ec);
}

// The work directory, created on first use under $TMPDIR (default /tmp).
inline const std::string& work_dir() {
  std::string& dir = work_dir_slot();
  if (!dir.empty()) return dir;
  allocation_limit_on = true;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumo_fuzz_XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  dir = tmpl;
  ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
  ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
  if (std::getenv("LUMO_FUZZ_VERBOSE") != nullptr) {
    // Keep the logs (and the directory) to see why inputs are refused.
    std::fprintf(stderr, "logs in %s\n", dir.c_str());
    return dir;
  }
  if (::symlink("/dev/null", (dir + "/run.0000").c_str()) != 0 ||
      ::symlink("/dev/null", (dir + "/err.0000").c_str()) != 0) {
    std::perror("symlink");
    std::abort();
  }
  std::atexit(remove_work_dir);
  return dir;
}

// With LUMO_FUZZ_VERBOSE set, each accepted input says so on standard
// error, and the logs are kept (to see which seeds pass the whole read and
// why the others are refused).
inline void accepted() {
  static const bool verbose = std::getenv("LUMO_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "accepted\n");
}

inline std::string path(const std::string& name) { return work_dir() + "/" + name; }

// Replaces the file with exactly these bytes.
inline void put_file(const std::string& file, const uint8_t* data, size_t size) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(file.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(file.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}
inline void put_file(const std::string& file, const std::string& text) {
  put_file(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// An unstructured mesh as the division receives it: node and element tables
// of the announced sizes, every element type with a node count, the
// connection table exactly as long as the element types ask, every
// connection a node number (after the renumbering the driver applies).
inline void check_mesh(const Model& m) {
  FUZZ_CHECK(m.m_nnodes >= 1);
  FUZZ_CHECK(m.m_nelements >= 1);
  FUZZ_CHECK(static_cast<int64_t>(m.m_coords.size()) == 3 * m.m_nnodes);
  FUZZ_CHECK(static_cast<int64_t>(m.m_ids.size()) == m.m_nnodes);
  FUZZ_CHECK(static_cast<int64_t>(m.m_elemtypes.size()) == m.m_nelements);
  if (!m.m_elemids.empty()) FUZZ_CHECK(static_cast<int64_t>(m.m_elemids.size()) == m.m_nelements);
  if (!m.m_materials.empty()) FUZZ_CHECK(static_cast<int64_t>(m.m_materials.size()) == m.m_nelements);
  int64_t conns = 0;
  for (int8_t t : m.m_elemtypes) {
    FUZZ_CHECK(t >= 0 && t < 15);
    FUZZ_CHECK(m.m_nodes_per_type[t] > 0);
    conns += m.m_nodes_per_type[t];
  }
  FUZZ_CHECK(conns == m.m_connectsize);
  FUZZ_CHECK(static_cast<int64_t>(m.m_connections.size()) == m.m_connectsize);
  for (int32_t c : m.m_connections) FUZZ_CHECK(c >= 1 && c <= m.m_nnodes);
}

// Component tables: node components first, then element components; one
// veclen per component, their sum the kinds; one null flag per kind.
inline void check_components(const Model& m) {
  FUZZ_CHECK(m.m_nnodecomponents >= 0 && m.m_nelemcomponents >= 0);
  FUZZ_CHECK(m.m_ncomponents == m.m_nnodecomponents + m.m_nelemcomponents);
  FUZZ_CHECK(m.m_nkinds == m.m_nnodekinds + m.m_nelemkinds);
  if (m.m_ncomponents == 0) return;
  FUZZ_CHECK(static_cast<int64_t>(m.m_veclen.size()) == m.m_ncomponents);
  FUZZ_CHECK(static_cast<int64_t>(m.m_cname.size()) == m.m_ncomponents);
  FUZZ_CHECK(static_cast<int64_t>(m.m_cunit.size()) == m.m_ncomponents);
  int64_t node_kinds = 0, kinds = 0;
  for (int32_t c = 0; c < m.m_ncomponents; ++c) {
    FUZZ_CHECK(m.m_veclen[static_cast<size_t>(c)] >= 0);
    kinds += m.m_veclen[static_cast<size_t>(c)];
    if (c < m.m_nnodecomponents) node_kinds += m.m_veclen[static_cast<size_t>(c)];
  }
  FUZZ_CHECK(kinds == m.m_nkinds);
  FUZZ_CHECK(node_kinds == m.m_nnodekinds);
  FUZZ_CHECK(static_cast<int64_t>(m.m_nullflag.size()) >= m.m_nkinds);
  FUZZ_CHECK(static_cast<int64_t>(m.m_nulldata.size()) >= m.m_nkinds);
}

// The value tables of one step, as the time-step stage sized them.
inline void check_step_tables(const Model& m, int64_t kinds) {
  FUZZ_CHECK(static_cast<int64_t>(m.m_values.size()) == m.m_nnodes * kinds);
  FUZZ_CHECK(static_cast<int64_t>(m.m_value_min.size()) == static_cast<int64_t>(m.m_nsteps) * m.m_nkinds);
  FUZZ_CHECK(static_cast<int64_t>(m.m_value_max.size()) == static_cast<int64_t>(m.m_nsteps) * m.m_nkinds);
}

// The tables the time-step stage sets up before the first step is read,
// the element-in-node incidence included when there are element values.
inline bool prepare_steps(Model& m, int32_t nsteps, int64_t kinds) {
  m.m_nsteps = nsteps;
  const int64_t range = static_cast<int64_t>(nsteps) * m.m_nkinds;
  return try_assign(m.m_value_max, range, 0.0f) && try_assign(m.m_value_min, range, 0.0f) &&
         try_assign(m.mt_nulldata, range, 0.0f) && try_assign(m.mt_nullflag, range, int32_t{0}) &&
         try_assign(m.m_values, m.m_nnodes * kinds, 0.0f) &&
         (m.m_nelemcomponents < 1 ||
          (try_assign(m.m_node_nelems, m.m_nnodes, int32_t{0}) &&
           try_assign(m.m_node_elem_start, m.m_nnodes, int32_t{0}) && set_element_in_node(m) == 0));
}

}  // namespace fuzz

}  // namespace lumo
