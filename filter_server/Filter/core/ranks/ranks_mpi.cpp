// The MPI side of a run. Only this file includes mpi.h.
//
// MPI is joined only when a launcher started the process (it leaves its
// variables in the environment); a process started on its own stays out of
// MPI and is the whole run, as in a build without MPI.
// The C interface is all the filter uses; the C++ bindings would bring in
// iostream and its static initialiser.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"

namespace lumo {

namespace {

bool started_by_launcher() {
  for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(v)) return true;
  return false;
}

bool in_mpi() {
  int init = 0, fin = 0;
  MPI_Initialized(&init);
  MPI_Finalized(&fin);
  return init && !fin;
}

// A rank that ends without leaving MPI (a fatal stop, exit from anywhere)
// takes the whole job down with it: its peers would otherwise wait for it at
// the next stage boundary for ever.
void abort_job_at_exit() {
  if (in_mpi()) MPI_Abort(MPI_COMM_WORLD, 1);
}

constexpr int kTagFailure = 7001;
constexpr int kTagBytes = 7002;

}  // namespace

void par_init(int* argc, char*** argv) {
  mype = 0;
  numpe = 1;
  if (!started_by_launcher()) return;
  int provided = 0;
  // Only the main thread calls MPI; worker threads never do.
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return;
  std::atexit(abort_job_at_exit);
  mype = par_rank();
  numpe = par_size();
}

int par_finalize(int status) {
  if (in_mpi()) MPI_Finalize();
  return status;
}

int32_t par_rank() {
  if (!in_mpi()) return 0;
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int32_t par_size() {
  if (!in_mpi()) return 1;
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

namespace {

// A number for a place in the code, the same in every rank's copy of the
// program.
int site_of(const char* file, int line) {
  uint32_t h = 2166136261u;
  for (const char* p = file; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  h = (h ^ static_cast<uint32_t>(line)) * 16777619u;
  return static_cast<int>(h & 0x3fffffffu);
}

}  // namespace

int32_t par_first_failed(bool ok, const char* file, int line) {
  if (!in_mpi()) return ok ? -1 : 0;
  const int site = site_of(file, line);
  // One reduction gives the first failing rank and whether every rank came
  // from the same place (the lowest and the highest site agree).
  const int mine[3] = {ok ? INT_MAX : par_rank(), site, -site};
  int all[3] = {INT_MAX, 0, 0};
  MPI_Allreduce(mine, all, 3, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (all[1] != -all[2]) {
    log_message(LOG_ERR, "the ranks of the run are out of step: rank %d is at %s:%d.\n", static_cast<int>(par_rank()),
                file, line);
    if (par_rank() == 0) report_failure_on_stderr();
    log_flush();
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return all[0] == INT_MAX ? -1 : all[0];
}

bool par_all_ok(bool ok, const char* file, int line) {
  // A stage boundary: what the logs have collected goes out first, so that
  // a rank's logs end where it stopped.
  log_flush();
  if (!in_mpi()) return ok;
  const int first = par_first_failed(ok, file, line);
  if (first < 0) return true;
  const int rank = par_rank();
  if (first != 0) {
    // Rank 0 says why the run failed: the reason of the first failing rank.
    if (rank == first) {
      const std::string reason = failure_reason();
      MPI_Send(reason.data(), static_cast<int>(reason.size()), MPI_CHAR, 0, kTagFailure, MPI_COMM_WORLD);
    } else if (rank == 0) {
      MPI_Status st;
      MPI_Probe(first, kTagFailure, MPI_COMM_WORLD, &st);
      int n = 0;
      MPI_Get_count(&st, MPI_CHAR, &n);
      std::string reason(static_cast<size_t>(n), '\0');
      MPI_Recv(reason.data(), n, MPI_CHAR, first, kTagFailure, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      log_adopt_failure(reason);
    }
  }
  return false;
}

lumo::Status par_broadcast(void* data, int64_t bytes) {
  if (!in_mpi() || par_size() == 1) return Status::done();
  // MPI counts are int: large tables go in pieces of at most 1 GiB.
  constexpr int64_t kPiece = int64_t{1} << 30;
  char* p = static_cast<char*>(data);
  for (int64_t done = 0; done < bytes; done += kPiece) {
    const int n = static_cast<int>(bytes - done < kPiece ? bytes - done : kPiece);
    if (MPI_Bcast(p + done, n, MPI_BYTE, 0, MPI_COMM_WORLD) != MPI_SUCCESS) {
      log_message(LOG_ERR, "can not broadcast %lld bytes.\n", static_cast<long long>(bytes));
      return Status::logged();
    }
  }
  return Status::done();
}

lumo::Status par_gather_rows(void* table, int64_t elem_size, int64_t row_len, int64_t nrows) {
  if (!in_mpi()) return Status::done();
  const int size = par_size(), rank = par_rank();
  if (size == 1) return Status::done();
  const int64_t row_bytes = elem_size * row_len;
  if (row_bytes < 0 || nrows < 0 || row_bytes * nrows > INT_MAX) {
    log_message(LOG_ERR, "the value ranges of %lld steps (%lld bytes each) are too large to gather.\n",
                static_cast<long long>(nrows), static_cast<long long>(row_bytes));
    // Every rank takes the same decision from the same counts.
    return Status::logged();
  }
  std::vector<int> counts(static_cast<size_t>(size)), displs(static_cast<size_t>(size));
  for (int r = 0; r < size; ++r) {
    int64_t lo, hi;
    share_range(nrows, size, r, lo, hi);
    counts[static_cast<size_t>(r)] = static_cast<int>((hi - lo) * row_bytes);
    displs[static_cast<size_t>(r)] = static_cast<int>(lo * row_bytes);
  }
  char* base = static_cast<char*>(table);
  int rc;
  if (rank == 0) {
    rc = MPI_Gatherv(MPI_IN_PLACE, 0, MPI_BYTE, base, counts.data(), displs.data(), MPI_BYTE, 0, MPI_COMM_WORLD);
  } else {
    const size_t u = static_cast<size_t>(rank);
    rc = MPI_Gatherv(base + displs[u], counts[u], MPI_BYTE, nullptr, nullptr, nullptr, MPI_BYTE, 0,
                     MPI_COMM_WORLD);
  }
  if (rc != MPI_SUCCESS) {
    log_message(LOG_ERR, "can not gather the value ranges of the steps.\n");
    return Status::logged();
  }
  return Status::done();
}

lumo::Status par_gather_bytes(const std::string& mine, std::vector<std::string>& all) {
  all.clear();
  if (!in_mpi() || par_size() == 1) {
    all.assign(1, mine);
    return Status::done();
  }
  const int size = par_size(), rank = par_rank();
  // The lengths first, then each rank's bytes in pieces of at most 1 GiB
  // (MPI counts are int), one rank after the other.
  constexpr int64_t kPiece = int64_t{1} << 30;
  const long long len = static_cast<long long>(mine.size());
  std::vector<long long> lens(rank == 0 ? static_cast<size_t>(size) : 0);
  if (MPI_Gather(&len, 1, MPI_LONG_LONG, lens.data(), 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD) != MPI_SUCCESS) {
    log_message(LOG_ERR, "can not gather the records of the ranks.\n");
    return Status::logged();
  }
  if (rank != 0) {
    for (int64_t done = 0; done < len; done += kPiece) {
      const int n = static_cast<int>(len - done < kPiece ? len - done : kPiece);
      if (MPI_Send(mine.data() + done, n, MPI_BYTE, 0, kTagBytes, MPI_COMM_WORLD) != MPI_SUCCESS) {
        log_message(LOG_ERR, "can not send the records of rank %d.\n", rank);
        return Status::logged();
      }
    }
    return Status::done();
  }
  all.resize(static_cast<size_t>(size));
  all[0] = mine;
  for (int r = 1; r < size; ++r) {
    std::string& b = all[static_cast<size_t>(r)];
    b.resize(static_cast<size_t>(lens[static_cast<size_t>(r)]));
    for (int64_t done = 0; done < static_cast<int64_t>(b.size()); done += kPiece) {
      const int64_t left = static_cast<int64_t>(b.size()) - done;
      const int n = static_cast<int>(left < kPiece ? left : kPiece);
      if (MPI_Recv(b.data() + done, n, MPI_BYTE, r, kTagBytes, MPI_COMM_WORLD, MPI_STATUS_IGNORE) != MPI_SUCCESS) {
        log_message(LOG_ERR, "can not receive the records of rank %d.\n", r);
        return Status::logged();
      }
    }
  }
  return Status::done();
}

RankGroup par_group(int32_t size) {
  RankGroup g;
  const int world = par_size(), rank = par_rank();
  if (!in_mpi() || size < 1 || world % size != 0) return g;
  g.size = size;
  g.rank = rank % size;
  g.index = rank / size;
  g.count = world / size;
  MPI_Comm c = MPI_COMM_WORLD;
  if (g.count > 1) MPI_Comm_split(MPI_COMM_WORLD, g.index, g.rank, &c);
  static_assert(sizeof(MPI_Comm) <= sizeof(g.comm));
  std::memcpy(&g.comm, &c, sizeof c);
  return g;
}

namespace {

MPI_Comm comm_of(const RankGroup& g) {
  MPI_Comm c = MPI_COMM_WORLD;
  if (g.count > 1) std::memcpy(&c, &g.comm, sizeof c);
  return c;
}

}  // namespace

lumo::Status par_sum(const RankGroup& g, int64_t* data, int64_t n) {
  if (!in_mpi() || g.size == 1 || n <= 0) return Status::done();
  const MPI_Comm comm = comm_of(g);
  constexpr int64_t kPiece = int64_t{1} << 26;
  for (int64_t done = 0; done < n; done += kPiece) {
    const int k = static_cast<int>(n - done < kPiece ? n - done : kPiece);
    if (MPI_Allreduce(MPI_IN_PLACE, data + done, k, MPI_INT64_T, MPI_SUM, comm) != MPI_SUCCESS) {
      log_message(LOG_ERR, "can not sum %lld counts over the ranks.\n", static_cast<long long>(n));
      return Status::logged();
    }
  }
  return Status::done();
}

lumo::Status par_allgather_bytes(const RankGroup& g, const std::string& mine, std::vector<std::string>& all) {
  const int size = g.size;
  if (!in_mpi() || size == 1) {
    all.assign(1, mine);
    return Status::done();
  }
  // Every rank sends its bytes to every rank: the exchange with the same
  // buffer for each.
  std::vector<std::string> send(static_cast<size_t>(size), mine);
  return par_exchange(g, send, all);
}

// Receive buffers from this size on are touched in parallel first.
constexpr size_t kTouchedBytes = size_t{1} << 20;

lumo::Status par_exchange(const RankGroup& g, const std::vector<std::string>& send, std::vector<std::string>& recv) {
  const int size = g.size, rank = g.rank;
  const MPI_Comm comm = comm_of(g);
  if (!in_mpi() || size == 1) {
    recv = send;
    return Status::done();
  }
  const size_t n = static_cast<size_t>(size);
  if (send.size() != n) {
    log_message(LOG_ERR, "an exchange of %zu buffers among %d ranks.\n", send.size(), size);
    return Status::logged();
  }
  auto fail = [] {
    log_message(LOG_ERR, "can not exchange the mesh among the ranks.\n");
    return Status::logged();
  };
  std::vector<long long> out_len(n), in_len(n);
  for (size_t r = 0; r < n; ++r) out_len[r] = static_cast<long long>(send[r].size());
  if (MPI_Alltoall(out_len.data(), 1, MPI_LONG_LONG, in_len.data(), 1, MPI_LONG_LONG, comm) != MPI_SUCCESS)
    return fail();
  bool received = true;
  recv.assign(n, std::string());
  try {
    for (size_t r = 0; r < n; ++r) {
      const size_t len = static_cast<size_t>(in_len[r]);
      // The pages of a large buffer supplied by the run's threads, not one
      // at a time by the zero fill.
      if (len >= kTouchedBytes) {
        recv[r].reserve(len);
        volatile char* c = recv[r].data();
        parallel_ranges(static_cast<int64_t>(len / 4096), 64, [c](int64_t a, int64_t b) {
          for (int64_t i = a; i < b; ++i) c[i * 4096] = 0;
        });
      }
      recv[r].resize(len);
    }
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(exchange).\n");
    received = false;
  }
  // Point to point, straight from and into the buffers (no copy of the
  // whole exchange), in messages of at most 1 GiB (MPI counts are int). A
  // rank without room for what it receives still takes part, through one
  // piece-sized buffer it reuses, and reports the failure after.
  constexpr long long kPiece = 1LL << 30;
  std::vector<char> scratch;
  std::vector<MPI_Request> reqs;
  bool ok = true;
  // Every send is posted first, so that no rank waits for a piece its peer
  // has not sent yet.
  for (size_t r = 0; r < n && ok; ++r) {
    if (static_cast<int>(r) == rank) continue;
    for (long long at = 0; at < out_len[r]; at += kPiece) {
      const int cnt = static_cast<int>(std::min(kPiece, out_len[r] - at));
      reqs.emplace_back();
      if (MPI_Isend(send[r].data() + at, cnt, MPI_BYTE, static_cast<int>(r), kTagBytes + 1, comm,
                    &reqs.back()) != MPI_SUCCESS)
        ok = false;
    }
  }
  for (size_t r = 0; r < n && ok; ++r) {
    if (static_cast<int>(r) == rank) continue;
    for (long long at = 0; at < in_len[r]; at += kPiece) {
      const int cnt = static_cast<int>(std::min(kPiece, in_len[r] - at));
      char* into;
      if (received) {
        into = recv[r].data() + at;
      } else {
        scratch.resize(static_cast<size_t>(kPiece < in_len[r] ? kPiece : in_len[r]));
        into = scratch.data();
      }
      reqs.emplace_back();
      if (MPI_Irecv(into, cnt, MPI_BYTE, static_cast<int>(r), kTagBytes + 1, comm, &reqs.back()) != MPI_SUCCESS)
        ok = false;
      if (!received) {
        // One scratch buffer: wait for this piece before the next.
        if (MPI_Wait(&reqs.back(), MPI_STATUS_IGNORE) != MPI_SUCCESS) ok = false;
        reqs.pop_back();
      }
    }
  }
  if (!reqs.empty() && MPI_Waitall(static_cast<int>(reqs.size()), reqs.data(), MPI_STATUSES_IGNORE) != MPI_SUCCESS)
    ok = false;
  if (!ok) return fail();
  if (!received) return Status::logged();
  recv[static_cast<size_t>(rank)] = send[static_cast<size_t>(rank)];
  return Status::done();
}
}  // namespace lumo
