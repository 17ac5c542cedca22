// Time-step stage: the values of every step in the chosen layout, then the
// value ranges of all steps appended to the summary file.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "division/division.h"
#include "driver/driver_stages.h"
#include "core/filter_log.h"
#include "core/io/strfmt.h"
#include "output/output.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"
#include "driver/run_report.h"
#include "driver/volume_division.h"

#include <tbb/task_arena.h>

namespace lumo {

namespace {

Status prepare(const Fparam&, Model& m) {
  const int64_t range = static_cast<int64_t>(m.m_nsteps) * m.m_nkinds;
  if (!assign_or_log(m.m_value_max, range, 0.0f, "m_value_min") ||
      !assign_or_log(m.m_value_min, range, 0.0f, "m_value_min"))
    return Status::logged();
  if (!assign_or_log(m.mt_nulldata, range, 0.0f, "mt_nulldata")) return Status::logged();
  if (!assign_or_log(m.mt_nullflag, range, int32_t{0}, "mt_nullflag")) return Status::logged();
  // STL surfaces carry one value per node even though they have no kinds.
  int64_t kinds = m.m_nkinds;
  if (m.shape.surface && kinds < 1) kinds = 1;
  if (!assign_or_log(m.m_values, m.m_nnodes * kinds, 0.0f, "values")) return Status::logged();
  log_message(LOG_RUN, "|||| m_nelemcomponents.\n");
  // A rank of a divided volume has the elements around its nodes from the
  // geometry stage (m.vol.elem_start).
  if (m.m_nelemcomponents >= 1 && !m.vol.on) {
    if (!try_assign(m.m_node_nelems, m.m_nnodes, int32_t{0}) || !try_assign(m.m_node_elem_start, m.m_nnodes, int32_t{0}))
      return stop_with("set_element_in_node error.\n");
    if (set_element_in_node(m) != 0) return stop_with("set_element_in_node error.\n");
  }
  return Status::done();
}

// Step s through the pass's reader: done, or failed after its line. A
// reading error whose status names a fatal-abort line (PLOT3D) ends the run
// here.
Status read_step(const Fparam& fp, Model& m, InputReader& in, int64_t s) {
  const lumo::Status st = !m.vol.on            ? in.read_step(fp, m, s)
                          : m.shape.structured ? lumo::read_divided_grid_step(fp, m, in, s)
                                               : lumo::read_divided_step(fp, m, in, s);
  if (const lumo::AbortLine* a = st.abort_line()) fatal_abort(a->message, a->line, a->file);
  // The reader's breadcrumb line, which the step stage writes.
  if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
  return st.ok() ? Status::done() : Status::logged();
}

std::string value_name0(const Fparam& fp, const Model& m, int64_t s, int32_t i) {
  return strfmt("%s/%s_%05d_%07d_%07d_value.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(), static_cast<int>(s),
                i + 1, m.m_nvolumes);
}

int64_t node_work(const Model& m, int64_t i) { return m.m_nodes_per_subvolume[static_cast<size_t>(i)]; }

// The sub-volumes whose values this process writes: all of them, but for a
// rank of a divided volume, which writes its own.
struct OwnVolumes {
  int64_t lo = 0, hi = 0;
  int64_t size() const { return hi - lo; }
};
OwnVolumes own_volumes(const Model& m) {
  if (m.vol.on) return {m.vol.vol_lo, m.vol.vol_hi};
  return {0, m.m_nvolumes};
}

// Threads that write the files of a step in layout 0: two per sub-volume,
// the object file and the values.
int layout0_threads(const Model& m) {
  int64_t nodes = 0;
  for (int64_t i = 0; i < m.m_nvolumes; ++i) nodes += node_work(m, i);
  const int64_t bytes = nodes * std::max<int64_t>(m.m_nkinds, 1) * 4;
  return creating_threads(bytes / (2 * std::max<int64_t>(m.m_nvolumes, 1)));
}

Status write_layout0(const Fparam& fp, Model& m, int64_t s, const std::vector<int64_t>& off, const std::vector<float>& values) {
  const bool multi_block = m.shape.multi_block;
  struct Task {
    std::vector<float> values;
    void begin_chunk(int64_t, int64_t) {}
  };
  // Sub-volumes are written in parallel; multi-block input keeps its running
  // totals per sub-volume, so no two tasks share one. Each makes two files
  // (object and values), on as many threads as files of their size reward.
  const OwnVolumes own = own_volumes(m);
  const bool ok = with_threads(layout0_threads(m), [&] {
   return ordered_items<Task>(
      own.size(), [&](int64_t k) { return node_work(m, own.lo + k) + 2 * kPerFileWork; }, kChunkWork, kChunkItems,
      [&](Task& t, int64_t k) {
        const int32_t i = static_cast<int32_t>(own.lo + k);
        const int64_t elems = m.m_elems_per_subvolume[static_cast<size_t>(i)];
        const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
        const int64_t n_off = off[static_cast<size_t>(i)];
        log_message(LOG_RUN, " ||| volm_loop    : %d\n", i);
        log_message(LOG_RUN, " ||| subvolume_id : %d\n", m.first_leaf() + i);
        log_message(LOG_RUN, " |||  subvolume_elems : %d\n", static_cast<int>(elems));
        log_message(LOG_RUN, " |||  subvolume_nodes : %d\n", static_cast<int>(nodes));
        log_message(LOG_RUN, " |||  subvolume_conns : %d\n", m.m_conns_per_subvolume[static_cast<size_t>(i)]);
        const lumo::Status rc = multi_block ? write_kvsml_xmls_multi(fp, m, s, i + 1, m.m_nvolumes, elems, nodes)
                        : write_kvsml_xmls(fp, m, s, i + 1, m.m_nvolumes, elems, nodes);
        if (rc != 0) {
          log_stop("write_kvsml_xmls error.\n");
          return false;
        }
        if (multi_block && m.m_nblocks >= 2) {
          if (write_value_blocks(fp, m, s, i + 1, m.m_nvolumes, nodes, n_off) != 0) {
            log_stop("write_kvsml_value error.\n");
            return false;
          }
          return true;
        }
        OutFile f(&m.record.set.outputs);
        if (!f.open(value_name0(fp, m, s, i), (multi_block && m.m_block >= 1) ? "ab" : "wb")) {
          log_stop("write_kvsml_value error.\n");
          return false;
        }
        if (multi_block) f.keep_for_append();  // the next block appends
        if (nodes > 0) write_value_per_vol_with(m, values, f, fp.component, nodes, n_off, t.values);
        if (!f.close()) {
          log_stop("write_kvsml_value error.\n");
          return false;
        }
        return true;
      },
      [](Task&, int64_t) { return true; });
  });
  // Steps written at once never fill this table, and never free it.
  if (m.m_subvolume_values.capacity() != 0) free_table(m.m_subvolume_values);
  return ok ? 0 : 1;
}

// A chunk of gathered values: each sub-volume's floats, one after the other.
struct GatheredValues {
  std::vector<float> values;
  std::vector<float> buf;
  std::vector<size_t> end;
  int64_t first = 0;
  void begin_chunk(int64_t a, int64_t) {
    first = a;
    values.clear();
    end.clear();
  }
  // Room for n more floats at the end (out points at it); false when memory
  // runs out.
  bool grow(int64_t n, float*& out) {
    const size_t at = values.size();
    try {
      values.resize(at + static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return false;
    }
    out = values.data() + at;
    return true;
  }
  void close_part() { end.push_back(values.size()); }
  bool append(const std::vector<float>& v) {
    try {
      values.insert(values.end(), v.begin(), v.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
    close_part();
    return true;
  }
  std::pair<const float*, size_t> part(int64_t i) const {
    const size_t k = static_cast<size_t>(i - first);
    const size_t from = k == 0 ? 0 : end[k - 1];
    return {values.data() + from, end[k] - from};
  }
};

Status write_layout2(const Fparam& fp, Model& m, int64_t s, const std::vector<int64_t>& off, const std::vector<float>& values) {
  std::string name = strfmt("%s/%s_%05d_value.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(), static_cast<int>(s));
  OutFile f(&m.record.set.outputs);
  const OwnVolumes own = own_volumes(m);
  if (m.vol.on) {
    // The ranks of a divided volume write their sub-volumes' values at their
    // place in the step's file, and rank 0 sets its length, so that no
    // rank's truncation cuts another's bytes.
    int64_t at = 0, size = 0;
    for (int64_t i = 0; i < m.m_nvolumes; ++i) {
      if (i == own.lo) at = size;
      size += 4 * static_cast<int64_t>(m.m_nodes_per_subvolume[static_cast<size_t>(i)]) * m.m_nkinds;
    }
    if (own.lo >= m.m_nvolumes) at = size;
    if (!f.open(name, "r+b") || (m.vol.group.rank == 0 && !f.truncate(size)) || !f.seek(at)) return Status::logged();
  } else if (!f.open(name, "wb")) {
    return Status::logged();  // "can not open %s.\n" is logged by open
  }
  const bool ok = ordered_items<GatheredValues>(
      own.size(), [&](int64_t k) { return node_work(m, own.lo + k); }, kChunkWork, kChunkItems,
      [&](GatheredValues& g, int64_t k) {
        const int64_t i = own.lo + k;
        const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
        // Gathered straight into the chunk's buffer.
        float* out = nullptr;
        if (!g.grow(nodes * m.m_nkinds, out)) {
          log_message(LOG_ERR, "can not allocate memory(m_subvolume_values).\n");
          log_stop("set_value error.\n");
          return false;
        }
        if (set_value_at(fp, m, values, nodes, off[static_cast<size_t>(i)], out) != 0) {
          log_stop("set_value error.\n");
          return false;
        }
        g.close_part();
        return true;
      },
      [&](GatheredValues& g, int64_t k) {
        auto [p, n] = g.part(k);
        // An empty sub-volume has nothing to write.
        return n == 0 || f.put_array(p, n);
      });
  if (!ok) return Status::logged();
  if (!f.close()) return Status::logged();
  return Status::done();
}

// Where the value block of step s begins in packed file g: after the
// geometry (header, then connections and coordinates of each sub-volume with
// nodes) and the blocks of the steps before it, all sized by the counts.
int64_t packed_block_offset(const Fparam& fp, const Model& m, int64_t g, int64_t s, int64_t per_node) {
  int64_t geom = 8, block = 0;
  for (int32_t i = m.m_vol_first[static_cast<size_t>(g)]; i <= m.m_vol_last[static_cast<size_t>(g)]; ++i) {
    const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    if (nodes <= 0) continue;
    geom += 4 * static_cast<int64_t>(m.m_conns_per_subvolume[static_cast<size_t>(i)]) + 12 * nodes;
    block += 4 * nodes * per_node;
  }
  return geom + (s - fp.start_step) * block;
}

Status write_layout1(const Fparam& fp, Model& m, const RankShare& share, int64_t s, const std::vector<int64_t>& off,
                  const std::vector<float>& values) {
  // One open per group and step: the same bytes as one open per
  // sub-volume, and still only one output file open at a time. The values
  // are gathered in parallel into memory files and appended in order.
  // The steps of an MPI run are shared among the ranks, so a rank cannot
  // append: each block goes where one process would have appended it.
  const int64_t per_node = share.parallel() ? values_per_node(m, fp.component) : 0;
  if (per_node < 0) return stop_with("write_value_per_vol error.\n");
  OutFile f(&m.record.set.outputs);
  // A rank of a divided volume writes its own packed files' blocks.
  const int64_t g_hi = m.vol.on ? m.vol.grp_hi : m.run.out_num;
  int64_t g = m.vol.on ? m.vol.grp_lo : 0;
  const OwnVolumes own = own_volumes(m);
  bool opened = false;
  auto reach = [&](int64_t i) -> bool {
    while (g < g_hi) {
      if (!opened) {
        std::string name = strfmt("%s/%s_%07d_%07lld.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(),
                                  static_cast<int>(g + 1), static_cast<long long>(m.run.out_num));
        const bool at = share.parallel() ? f.open(name, "r+b") && f.seek(packed_block_offset(fp, m, g, s, per_node))
                                         : f.open(name, "ab");
        if (!at) {
          log_stop("write_value_per_vol error.\n");
          return false;
        }
        opened = true;
      }
      if (i <= m.m_vol_last[static_cast<size_t>(g)]) return true;
      opened = false;
      if (!f.close()) {
        log_stop("write_value_per_vol error.\n");
        return false;
      }
      ++g;
    }
    return true;
  };
  struct Task {
    GatheredValues gathered;
    std::vector<char> good;  // whether each sub-volume's record could be built
    void begin_chunk(int64_t a, int64_t b) {
      gathered.begin_chunk(a, b);
      good.clear();
    }
  };
  const bool ok = ordered_items<Task>(
      own.size(), [&](int64_t k) { return node_work(m, own.lo + k); }, kChunkWork, kChunkItems,
      [&](Task& t, int64_t k) {
        const int64_t i = own.lo + k;
        const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
        t.gathered.buf.clear();
        const bool good =
            nodes <= 0 || value_record(m, values, fp.component, nodes, off[static_cast<size_t>(i)], t.gathered.buf);
        t.good.push_back(good ? 1 : 0);
        if (!t.gathered.append(t.gathered.buf)) {
          log_message(LOG_ERR, "can not allocate memory(values).\n");
          log_stop("write_value_per_vol error.\n");
          return false;
        }
        return true;
      },
      [&](Task& t, int64_t k) {
        // A record that could not be built fails the group's file, as the
        // sub-volume writer does; the group's end then stops the stage.
        if (!t.good[static_cast<size_t>(k - t.gathered.first)]) {
          refuse_value_record(f);
          return true;
        }
        auto [p, n] = t.gathered.part(k);
        f.write(p, n * sizeof(float));  // a failure shows when the group's file is closed
        return true;
      },
      [&](Task&, int64_t k) { return reach(own.lo + k); });
  if (!ok || !reach(m.m_nvolumes)) return Status::logged();
  free_table(m.m_subvolume_values);
  return Status::done();
}

// One step's values in the chosen layout; 0, or 1 after the stop line.
Status write_step(const Fparam& fp, Model& m, const RankShare& share, int64_t s, const std::vector<int64_t>& off,
               const std::vector<float>& values) {
  if (fp.file_type == OutputLayout::per_subvolume) return write_layout0(fp, m, s, off, values);
  if (fp.file_type == OutputLayout::combined) return write_layout2(fp, m, s, off, values);
  if (fp.file_type == OutputLayout::packed) return write_layout1(fp, m, share, s, off, values);
  return Status::done();
}

// The i-th step (from 0) this rank converts of first..last: in order, but
// on a rank of a divided volume in layout 2, where every rank of the group
// writes its byte range of each step's value file, rank r of P begins at
// the (r * n / P)-th step and wraps around, so that the ranks write
// different files at a time instead of waiting for each other's writes to
// the same one. Rank 0 keeps the order.
int64_t step_in_order(const Model& m, const Fparam& fp, int64_t first, int64_t last, int64_t i) {
  const int64_t n = last - first + 1;
  if (!m.vol.on || fp.file_type != OutputLayout::combined || m.vol.group.size < 2 || n < 2) return first + i;
  const int64_t rotate = n * m.vol.group.rank / m.vol.group.size;
  return first + (i + rotate) % n;
}

// UCD binary steps can be read while the steps before are written: the
// reader changes nothing the value writers look at but the value table, and
// each writer has a table of its own. Other inputs keep state between steps
// that the writers share (open files, the per-type file names, PLOT3D
// totals), and one thread has nothing to overlap.
bool read_ahead(const Fparam& fp, const Model& m, int64_t first, int64_t last) {
  return m.shape.step_files && !per_type_run(fp, m) && thread_limit() > 1 && last > first;
}

// The value tables that steps being written at once may hold together
// (beyond the one being read into), and the most steps written at once.
// Each step's file is written by one ordered writer; several steps keep
// several writers busy. The tables may also take the memory the run held
// at its peak and has given back since (the geometry's tables), so that
// the run's peak stays where it was. Packed files take the steps one after
// the other, so they have one at a time.
constexpr int64_t kStepTablesBytes = int64_t{512} << 20;
constexpr int64_t kMaxStepsAtOnce = 4;

int64_t steps_at_once(const Fparam& fp, const Model& m, int64_t steps) {
  if (fp.file_type == OutputLayout::packed) return 1;
  // Steps whose files only a few threads can create gain nothing from more
  // steps at once: the creations wait for each other.
  if (fp.file_type == OutputLayout::per_subvolume && layout0_threads(m) < thread_limit()) return 1;
  const int64_t table = static_cast<int64_t>(m.m_values.size() * sizeof(float));
  const int64_t budget = std::max(kStepTablesBytes, memory_below_peak());
  int64_t k = table > 0 ? budget / table : kMaxStepsAtOnce;
  k = std::min({k, kMaxStepsAtOnce, steps, static_cast<int64_t>(thread_limit())});
  return std::max<int64_t>(k, 1);
}

// Steps first..last, read one after the other on this thread while up to
// `depth` steps before are written, each by a task of the run's threads from
// its own table of values (OrderedTasks: the writers are tasks, not threads
// of their own, so that the threads of the run stay what --threads gives).
// The logs get what a loop of one step at a time gives: a step's entries
// (reading included) are written once the steps before it have ended, and a
// failed step's entries are the last.
Status overlapped_steps(const Fparam& fp, Model& m, PassState& ps, int64_t first, int64_t last,
                     const std::vector<int64_t>& off, int64_t depth) {
  // Item i is step first + i; its slot is the table of values it is written from.
  lumo::OrderedTasks<std::vector<float>> steps(depth);
  const int64_t k = steps.depth();
  const size_t table = m.m_values.size();
  const int64_t count = last - first + 1;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t s = step_in_order(m, fp, first, last, i);
    progress_done(m, i);
    if (m.m_values.size() < table) {
      // A slot's first step took the table this step is read into: a new
      // one is made while the steps before are written. Without memory for
      // it, the steps in flight end first and one of theirs is taken.
      if (!try_resize(m.m_values, static_cast<int64_t>(table))) {
        if (!steps.retire_range(i - k, i)) return Status::logged();
        for (int64_t t = 0; t < k; ++t)
          if (steps.slot(t).size() == table) {
            m.m_values.swap(steps.slot(t));
            break;
          }
        if (m.m_values.size() < table) return stop_with("can not allocate memory(values).\n");
      }
    }
    LogRecord read_log;
    Status read_rc;
    {
      LogCapture capture(read_log);
      log_message(LOG_RUN, ":::: time_step %d start.\n", static_cast<int>(s));
      log_message(LOG_RUN, "|||| read variable data start.\n");
      // Isolated: while its pieces are read by other threads, this one takes
      // no writer's task (that would hold the read until the step is written).
      tbb::this_task_arena::isolate([&] { read_rc = read_step(fp, m, *ps.input, s); });
      if (read_rc.ok()) log_message(LOG_RUN, "|||| read variable data end.\n");
    }
    if (!steps.retire(i)) return Status::logged();  // the step k before this one
    if (read_rc.failed()) {
      if (!steps.retire_range(i - k + 1, i)) return Status::logged();
      log_replay(read_log);  // its stop line is among the entries
      return Status::logged();
    }
    // The step's values go to the writer as they are; the next step is read
    // into the table the slot held (a read fills every entry of it).
    steps.slot(i).swap(m.m_values);
    steps.launch(i, std::move(read_log), [&fp, &m, &ps, &off, s](std::vector<float>& values) {
      // Memory that runs out in the writer ends its step like a table that
      // could not be allocated (an exception must not leave the task).
      Status rc;
      try {
        rc = write_step(fp, m, ps.share, s, off, values);
      } catch (const std::bad_alloc&) {
        log_message(LOG_ERR, "can not allocate memory(step %d output).\n", static_cast<int>(s));
        rc = Status::logged();
      }
      if (rc.ok()) log_message(LOG_RUN, ":::: time_step %d end.\n", static_cast<int>(s));
      return rc.ok();
    });
  }
  const int64_t n = last - first + 1;
  if (!steps.retire_range(n - k, n)) return Status::logged();
  // The value table ends with the last step, as after a loop of one step at
  // a time.
  m.m_values.swap(steps.slot(n - 1));
  return Status::done();
}

// A step that keeps values of the step before (a step file without some of
// the components) takes them from the steps before it. A rank whose first
// step is not the run's first reads those steps first, writing nothing and
// logging nothing of them, so that its steps hold what one process's loop
// gives them. Done, or failed after the reading's lines. steps_keep_values
// says whether any of the steps first..last keeps values.
bool steps_keep_values(const Fparam& fp, InputReader& in, int64_t first, int64_t last) {
  // A step file that can not be read is the step loop's to report, in its
  // place: what this look finds wrong is dropped.
  LogRecord dropped;
  LogCapture quiet(dropped);
  bool keeps = false;
  for (int64_t s = first; s <= last && !keeps; ++s)
    if (in.step_keeps_values(fp, s, keeps).failed()) keeps = false;
  return keeps;
}

Status read_steps_before(const Fparam& fp, Model& m, InputReader& in, int64_t first) {
  for (int64_t s = fp.start_step; s < first; ++s) {
    LogRecord dropped;
    Status rc;
    {
      LogCapture quiet(dropped);
      rc = read_step(fp, m, in, s);
    }
    if (rc.failed()) {
      log_replay(dropped);
      return Status::logged();
    }
  }
  return Status::done();
}

}  // namespace

Status time_step_stage(const Fparam& fp, Model& m, PassState& ps) {
  InputReader& in = pass_reader(fp, m, ps);
  if (prepare(fp, m) != 0) return Status::logged();
  // The steps this rank converts: all of them for one process, a contiguous
  // group of them for a rank of an MPI run.
  const int64_t first = ps.share.parallel() ? ps.share.step_lo : fp.start_step;
  const int64_t last = ps.share.parallel() ? ps.share.step_hi - 1 : fp.end_step;
  progress_stage(m, "step", last - first + 1, ProgressCount::current);
  // Only where steps are read ahead or a rank starts after the first step
  // can a step miss the values it keeps (the per-type passes read the
  // split's files, which hold every component).
  const bool ahead = read_ahead(fp, m, first, last);
  const bool keeps = !per_type_run(fp, m) && (ahead || (first > fp.start_step && !m.vol.on)) &&
                     steps_keep_values(fp, in, first, last);
  if (keeps && first > fp.start_step && !m.vol.on) LUMO_TRY(read_steps_before(fp, m, in, first));
  // The step loop logs a few lines per sub-volume and step: they go out in
  // large writes (an error line or the end of the stage writes them first).
  LogBatch batch;
  std::vector<int64_t> off;
  if (!subvolume_offsets(m.m_nodes_per_subvolume, m.m_nvolumes, off)) return stop_with("can not allocate memory(values).\n");
  // A rank of a divided volume holds the runs of its own sub-volumes only.
  const int64_t base = lumo::own_base(m, off);
  for (int64_t& o : off) o -= base;
  // Steps read ahead go into tables of their own: a step that keeps values
  // of the step before must be read into the table that holds them.
  if (!keeps && ahead) {
    // Each step written at once holds a value table of its own, made when
    // the step is read.
    return overlapped_steps(fp, m, ps, first, last, off, steps_at_once(fp, m, last - first + 1));
  }
  for (int64_t i = 0; i < last - first + 1; ++i) {
    const int64_t s = step_in_order(m, fp, first, last, i);
    progress_done(m, i);
    log_message(LOG_RUN, ":::: time_step %d start.\n", static_cast<int>(s));
    log_message(LOG_RUN, "|||| read variable data start.\n");
    if (read_step(fp, m, in, s) != 0) return Status::logged();
    log_message(LOG_RUN, "|||| read variable data end.\n");
    if (write_step(fp, m, ps.share, s, off, m.m_values) != 0) return Status::logged();
    if (per_type_run(fp, m) && fp.temp_delete != 0 && !m.vol.on) {
      // The per-type step file has been read: it goes (tmp_dir is out_dir,
      // where the split wrote it).
      std::string name = strfmt("%s/%02d-%s%s%s", fp.tmp_dir.c_str(), ps.type_code, ps.saved_prefix.c_str(),
                                format_step(fp.format, s).c_str(), fp.in_suffix.c_str());
      std::remove(name.c_str());
    }
    log_message(LOG_RUN, ":::: time_step %d end.\n", static_cast<int>(s));
  }
  return Status::done();
}

Status summary_ranges(const Fparam& fp, Model& m, const RankShare& share) {
  if (m.vol.on) {
    // Every rank ranged its share of the nodes in every step.
    if (lumo::fold_divided_ranges(fp, m).failed()) return stop_with("write_svx_value error.\n");
  } else if (share.parallel()) {
    // Each rank filled the rows of its own steps; rank 0 needs them all.
    const int64_t rows = static_cast<int64_t>(m.m_nsteps), k = m.m_nkinds;
    const int64_t n = rows * k;
    if (rows > 0 && k > 0 &&
        (static_cast<int64_t>(m.m_value_min.size()) < n || static_cast<int64_t>(m.m_value_max.size()) < n ||
         static_cast<int64_t>(m.mt_nullflag.size()) < n || static_cast<int64_t>(m.mt_nulldata.size()) < n))
      return stop_with("write_svx_value error.\n");
    if (rows > 0 && k > 0 &&
        (par_gather_rows(m.m_value_min.data(), sizeof(float), k, rows).failed() ||
         par_gather_rows(m.m_value_max.data(), sizeof(float), k, rows).failed() ||
         par_gather_rows(m.mt_nullflag.data(), sizeof(int32_t), k, rows).failed() ||
         par_gather_rows(m.mt_nulldata.data(), sizeof(float), k, rows).failed()))
      return stop_with("write_svx_value error.\n");
  }
  if (share.rank == 0 && write_svx_value(fp, m) != 0) return stop_with("write_svx_value error.\n");
  log_message(LOG_RUN, "Fparam.file_type %d\n", static_cast<int>(fp.file_type));
  log_message(LOG_RUN, "mpidiv_v         %d\n", 1);
  return Status::done();
}

}  // namespace lumo
