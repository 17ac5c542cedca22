// The filter as an MPI job: the binary under mpirun with 1 to 4 ranks, of
// one or several threads each, on every input form and layout writes exactly
// the files a single process writes (the manifests, which rank 0 writes from
// every rank's records, but for the fields that name the run); rank 0's logs are the single process's logs without the steps of
// the other ranks; every rank logs its own steps; a rank that fails stops
// every rank with status 1 and no rank waits for ever.
//
// Each run goes in a directory of its own with the same relative names
// (../in, out), so that the logs of the runs can be compared line by line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "field_writer.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "manifest_compare.h"
#include "mixed_mesh.h"
#include "plot3d_writer.h"
#include "run_binary.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

#ifdef LUMO_MPIEXEC
constexpr bool kHaveMpi = true;
const char* const kMpiexec = LUMO_MPIEXEC;
#else
constexpr bool kHaveMpi = false;
const char* const kMpiexec = "";
#endif

// Runs the filter on param.txt in dir/run: on its own when ranks is 0, else
// under mpirun with that many ranks. A run that does not end within a minute
// is killed (status 124): a rank waiting for a dead peer fails the test
// instead of hanging it.
// threads > 0 gives each process that many threads (--threads); else each
// takes its default.
// divide_volume, when not empty, is the --divide-volume option to pass.
RunResult run_ranks(const std::string& run_dir, int ranks, int threads = 0, const std::string& divide_volume = "") {
  std::vector<std::string> filter = {LUMO_FILTER_BIN, "param.txt"};
  if (threads > 0) filter.insert(filter.begin() + 1, {"--threads", std::to_string(threads)});
  if (!divide_volume.empty()) filter.insert(filter.begin() + 1, divide_volume);
  if (ranks == 0) return run_program(filter[0], std::vector<std::string>(filter.begin() + 1, filter.end()), run_dir);
  EnvList env = {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                 {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
                 // Open MPI keeps memory until the process ends; the
                 // sanitizer build would count it as leaks of the filter.
                 {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
                 // One machine: shared memory only, without probing for
                 // network transports (a third of the start-up time).
                 {"OMPI_MCA_btl", "self,vader"},
                 {"OMPI_MCA_pml", "ob1"}};
  std::vector<std::string> args = {"60", kMpiexec, "--oversubscribe", "--bind-to", "none", "-np", std::to_string(ranks)};
  args.insert(args.end(), filter.begin(), filter.end());
  return run_program("/usr/bin/timeout", args, run_dir, env);
}

// Every regular file below dir, by its path relative to dir.
std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
  return out;
}

// The same names with the same bytes; names the first difference.
void expect_same_files(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got) {
  std::set<std::string> names;
  for (const auto& [k, v] : want) names.insert(k);
  for (const auto& [k, v] : got) names.insert(k);
  int reported = 0;
  for (const std::string& n : names) {
    auto a = want.find(n), b = got.find(n);
    if (a == want.end() || b == got.end()) {
      ADD_FAILURE() << n << (a == want.end() ? " written only by the MPI run" : " missing in the MPI run");
    } else if (a->second != b->second) {
      size_t at = 0;
      while (at < a->second.size() && at < b->second.size() && a->second[at] == b->second[at]) ++at;
      // Text (the manifests, the KVSML files) is shown where it differs.
      const size_t from = at < 60 ? 0 : at - 60;
      const bool text = n.find(".json") != std::string::npos || n.find(".xml") != std::string::npos;
      ADD_FAILURE() << n << ": differs at byte " << at << " (" << a->second.size() << " bytes, MPI run "
                    << b->second.size() << ")"
                    << (text ? "\n" + a->second.substr(from, 120) + "\n---\n" + b->second.substr(from, 120) : "");
    } else {
      continue;
    }
    if (++reported == 10) return;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size() - 1;
    out.push_back(text.substr(p, e - p + 1));
    p = e + 1;
  }
  return out;
}

// The lines of standard error that the filter wrote (mpirun adds its own).
std::string filter_lines(const std::string& err) {
  std::string out;
  for (const std::string& l : lines_of(err))
    if (l.rfind("lumo_filter: ", 0) == 0) out += l;
  return out;
}

// Part r of n steps first..: the contiguous groups the filter gives the
// ranks (n/size or n/size + 1 steps each, the larger groups last).
bool owns(int64_t step, int64_t first, int64_t n, int size, int r) {
  const int64_t i = step - first;
  return i >= n * r / size && i < n * (r + 1) / size;
}

// The run log one process writes, as rank r of size ranks writes it: the
// process count and number in the line that says them, the steps of the
// other ranks left out (their time-step blocks and, in a per-type run, the
// split's step blocks), and on ranks other than 0 the summary's lines too.
std::string expected_rank_log(const std::string& single, int64_t first, int64_t n, int size, int r) {
  std::string out;
  bool skipping = false;
  std::string until;
  for (const std::string& l : lines_of(single)) {
    if (skipping) {
      if (l == until) skipping = false;
      continue;
    }
    if (l == " #### numpe   :   1, mype   :   0\n") {
      out += strfmt(" #### numpe   : %3d, mype   : %3d\n", size, r);
      continue;
    }
    int s = 0;
    if (std::sscanf(l.c_str(), " :::: time_step %d start.", &s) == 1 && !owns(s, first, n, size, r)) {
      skipping = true;
      until = strfmt(" :::: time_step %d end.\n", s);
      continue;
    }
    if (std::sscanf(l.c_str(), " <><> time_step %d start.", &s) == 1 && !owns(s, first, n, size, r)) {
      skipping = true;
      until = strfmt(" <><> time_step %d ended.\n", s);
      continue;
    }
    if (r != 0 && l == " |||| output svx file start.\n") {
      skipping = true;
      until = " |||| output svx file end.\n";
      continue;
    }
    // The value ranges follow the last step: on other ranks than 0 nothing
    // stands between the last step and "Fparam.file_type".
    if (r != 0 && (l.rfind(" step:", 0) == 0 || l.rfind(" flag :  ", 0) == 0 || l.rfind(" [", 0) == 0)) continue;
    out += l;
  }
  return out;
}

// One input form: writes its input into in_dir and returns the parameter
// lines that convert it (in_dir=../in and out_dir=out are added).
struct Case {
  std::string name;
  std::function<void(const std::string& in_dir)> write;
  std::string params;
  int64_t first_step = 1, steps = 3;
};

// Converts the case once on its own with one thread, and with 1, 2, 3 and 4
// ranks of one or several threads in every given layout, and compares the
// output files and logs with the single process's.
void check_case(const Case& c, const std::vector<int>& layouts) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  SCOPED_TRACE(c.name);
  const std::string dir = make_temp_dir("mpi");
  fs::create_directories(dir + "/in");
  c.write(dir + "/in");
  if (::testing::Test::HasFatalFailure()) return;
  for (int layout : layouts) {
    SCOPED_TRACE(::testing::Message() << "layout " << layout);
    std::map<std::string, std::string> want;
    std::string single_log, single_err, single_warnings;
    // (ranks, threads of each rank); the first, without mpirun, is the reference.
    const std::pair<int, int> runs[] = {{0, 1}, {1, 3}, {2, 1}, {2, 4}, {3, 2}, {4, 1}};
    for (const auto& [ranks, threads] : runs) {
      SCOPED_TRACE(::testing::Message() << ranks << " ranks of " << threads << " threads");
      const std::string run = strfmt("%s/l%d_n%d_t%d", dir.c_str(), layout, ranks, threads);
      fs::create_directories(run + "/out");
      ASSERT_TRUE(write_file(run + "/param.txt", "in_dir=../in\nout_dir=out\nout_prefix=case\nfile_type=" +
                                                     std::to_string(layout) + "\n" + c.params));
      // The manifest records the parameter file's time: one for every run.
      fs::last_write_time(run + "/param.txt", fs::last_write_time(dir + "/in"));
      RunResult r = run_ranks(run, ranks, threads);
      ASSERT_EQ(r.status, 0) << read_file(run + "/lumo_filter.err.0000") << r.out << r.err;
      // The warnings once, as one process writes them, then one line of
      // totals, all from rank 0.
      const std::string said = filter_lines(r.err);
      const size_t totals = said.rfind("lumo_filter: ");
      ASSERT_NE(totals, std::string::npos) << r.err;
      const std::string logs = "; logs " + run + "/lumo_filter.log.0000, " + run + "/lumo_filter.err.0000\n";
      const std::string suffix = ranks > 1 ? strfmt(" on %d ranks of %d thread%s", ranks, threads, threads == 1 ? "" : "s") + logs
                                           : strfmt(" on %d thread%s", threads, threads == 1 ? "" : "s") + logs;
      EXPECT_TRUE(said.size() >= suffix.size() && said.compare(said.size() - suffix.size(), suffix.size(), suffix) == 0)
          << said;
      // Every set's manifest lists the files beside it with their checksums;
      // the manifests are compared without the fields that name the run.
      std::map<std::string, std::string> got = files_below(run + "/out");
      expect_manifests_match(got, "out");
      cut_manifests(got, "out");
      if (ranks == 0) {
        want = std::move(got);
        ASSERT_FALSE(want.empty());
        single_log = read_file(run + "/lumo_filter.log.0000");
        single_err = read_file(run + "/lumo_filter.err.0000");
        single_warnings = said.substr(0, totals);
        continue;
      }
      EXPECT_EQ(said.substr(0, totals), single_warnings);
      expect_same_files(want, got);
      const int size = ranks;
      for (int rank = 0; rank < size; ++rank) {
        SCOPED_TRACE(::testing::Message() << "log of rank " << rank);
        const std::string log = read_file(strfmt("%s/lumo_filter.log.%04d", run.c_str(), rank));
        EXPECT_EQ(log, expected_rank_log(single_log, c.first_step, c.steps, size, rank));
      }
      // Error-log entries (notes of the writers, here) are written by the
      // rank that does the work they belong to.
      std::multiset<std::string> err_lines;
      for (int rank = 0; rank < size; ++rank)
        for (const std::string& l : lines_of(read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank))))
          err_lines.insert(l);
      const std::vector<std::string> single_lines = lines_of(single_err);
      EXPECT_EQ(err_lines, std::multiset<std::string>(single_lines.begin(), single_lines.end()));
      EXPECT_FALSE(fs::exists(strfmt("%s/lumo_filter.log.%04d", run.c_str(), size)));
    }
  }
  fs::remove_all(dir);
}

// The volume divided among the ranks (--divide-volume): the case converted
// on its own with one thread, then by 1 to 5 ranks of one thread and 2 ranks
// of 3, each rank holding only its sub-volumes' share of the mesh, and by 4
// and 6 ranks in groups of 2 and 3 that share the steps. Every
// output file is the single process's; standard error is the single
// process's but for one line that says why a mesh is not divided
// (whole_reason, "" for a mesh that is); each rank's run log names the
// sub-volumes it holds and logs the value files of exactly those, every
// step, and the ranks' logs together hold every sub-volume's lines of the
// single process's log once.
void check_divided_case(const Case& c, const std::vector<int>& layouts, const std::string& whole_reason = "") {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  SCOPED_TRACE(c.name);
  const std::string dir = make_temp_dir("mpivol");
  fs::create_directories(dir + "/in");
  c.write(dir + "/in");
  if (::testing::Test::HasFatalFailure()) return;
  // The per-sub-volume blocks of a step in a run log, "||| volm_loop" to
  // the next one, counted by their text.
  auto volume_blocks = [](const std::string& log) {
    std::multiset<std::string> blocks;
    std::string cur;
    int step = 0;
    for (const std::string& l : lines_of(log)) {
      std::sscanf(l.c_str(), " :::: time_step %d start.", &step);
      const bool starts = l.rfind("  ||| volm_loop", 0) == 0;
      const bool in_block = l.rfind("  ||| ", 0) == 0;
      if ((starts || !in_block) && !cur.empty()) {
        blocks.insert(cur);
        cur.clear();
      }
      if (starts || (in_block && !cur.empty())) cur += (starts ? std::to_string(step) + ":" : "") + l;
    }
    if (!cur.empty()) blocks.insert(cur);
    return blocks;
  };
  for (int layout : layouts) {
    SCOPED_TRACE(::testing::Message() << "layout " << layout);
    std::map<std::string, std::string> want;
    std::string single_said;
    std::multiset<std::string> single_blocks;
    struct Run {
      int ranks, threads, group;  // group 0: one group of all ranks
    };
    const Run runs[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {2, 3, 0}, {4, 1, 2}, {6, 1, 3}};
    for (const auto& [ranks, threads, group] : runs) {
      SCOPED_TRACE(::testing::Message() << ranks << " ranks of " << threads << " threads in groups of " << group);
      const std::string run = strfmt("%s/l%d_n%d_t%d_g%d", dir.c_str(), layout, ranks, threads, group);
      fs::create_directories(run + "/out");
      ASSERT_TRUE(write_file(run + "/param.txt", "in_dir=../in\nout_dir=out\nout_prefix=case\nfile_type=" +
                                                     std::to_string(layout) + "\n" + c.params));
      fs::last_write_time(run + "/param.txt", fs::last_write_time(dir + "/in"));
      const std::string option =
          ranks == 0 ? "" : group == 0 ? "--divide-volume" : "--divide-volume=" + std::to_string(group);
      RunResult r = run_ranks(run, ranks, threads, option);
      ASSERT_EQ(r.status, 0) << read_file(run + "/lumo_filter.err.0000") << r.out << r.err;
      std::string said = filter_lines(r.err);
      // The line of totals names the run's folder, ranks and threads.
      said = said.substr(0, said.rfind("lumo_filter: "));
      std::map<std::string, std::string> got = files_below(run + "/out");
      expect_manifests_match(got, "out");
      cut_manifests(got, "out");
      const std::string log0 = read_file(run + "/lumo_filter.log.0000");
      if (ranks == 0) {
        want = std::move(got);
        single_said = said;
        single_blocks = volume_blocks(log0);
        // Layout 0 logs each sub-volume's value files.
        if (layout == 0) {
          ASSERT_FALSE(single_blocks.empty());
        }
        continue;
      }
      expect_same_files(want, got);
      const std::string because =
          whole_reason.empty() || ranks < 2
              ? ""
              : "lumo_filter: --divide-volume: " + whole_reason + ": every rank holds the whole mesh\n";
      EXPECT_EQ(said, because + single_said);
      if (!whole_reason.empty()) continue;
      std::multiset<std::string> all_blocks;
      for (int rank = 0; rank < ranks; ++rank) {
        SCOPED_TRACE(::testing::Message() << "log of rank " << rank);
        const std::string log = read_file(strfmt("%s/lumo_filter.log.%04d", run.c_str(), rank));
        const std::multiset<std::string> blocks = volume_blocks(log);
        all_blocks.insert(blocks.begin(), blocks.end());
        if (ranks < 2) continue;
        const size_t at = log.find(strfmt(" --divide-volume: rank %d holds sub-volumes ", rank));
        ASSERT_NE(at, std::string::npos) << log;
        // Each pass (one per element type in a per-type run) says which
        // sub-volumes the rank holds; its blocks are of those.
        long long lo = 0, hi = 0;
        bool held = false;
        const std::string holds = strfmt(" --divide-volume: rank %d holds sub-volumes %%lld to %%lld", rank);
        for (const std::string& l : lines_of(log)) {
          if (std::sscanf(l.c_str(), holds.c_str(), &lo, &hi) == 2) held = true;
          int loop = 0;
          if (std::sscanf(l.c_str(), "  ||| volm_loop : %d", &loop) == 1) {
            EXPECT_TRUE(held) << l;
            EXPECT_TRUE(loop + 1 >= lo && loop + 1 <= hi) << l;
          }
        }
      }
      if (layout == 0) {
        EXPECT_EQ(all_blocks, single_blocks);
      }
    }
  }
  fs::remove_all(dir);
}

// ------------------------------------------------------------- the inputs

void write_ucdbin_series(const std::string& in, int64_t first, int64_t steps, bool element_component) {
  ucdbin_fx::HexMeshOptions ho;
  ho.element_component = element_component;
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(4, 3, 3, ho);
  for (int64_t s = first; s < first + steps; ++s) {
    ucdbin_fx::Options o;
    o.step_no = static_cast<int32_t>(s);
    // The first step a geometry file, the last a full file with record
    // markers, the others data files.
    const bool last = s == first + steps - 1;
    o.markers = last && steps > 1;
    const std::string path = strfmt("%s/case%05d.inp", in.c_str(), static_cast<int>(s));
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    ASSERT_TRUE(s == first || last ? ucdbin_fx::write_full_file(path, mesh, v, o)
                                   : ucdbin_fx::write_data_file(path, mesh, v, o));
  }
}

// Element data for the averages at the leaf borders: a box of 4 x 3 x 3
// hexahedra whose elements come in a shuffled order (the elements around a
// node are not neighbours in the file, and a node's sum runs over them in
// the file's order), with two nodes that no element names (the first node
// of the mesh and one in the middle), one element that names a node twice,
// and two element components:
//   "a", without null flag, null value -0.0: positive values of mixed
//   magnitudes (a sum in another order rounds otherwise), +0.0 and -0.0 on
//   some elements (a node with only those averages to +0.0, the nodes no
//   element names to -0.0: the summary's lower end is the first node's,
//   -0.0), a NaN on one element;
//   "b", null flag, null value 5.0: the null value on some elements (left
//   out of the averages; a node with only those holds the null value),
//   NaN on one, negative and positive values on the others.
// Without node_data, the element components are the only ones. With
// sparse_steps the steps after the first list their values (datatype 3:
// the items not listed and every value of -1.0e8 are null, whatever the
// geometry file's null flags say).
// With unnamed_ends the two nodes no element names hold the highest and the
// lowest node values of every step (the summary's ranges must count them).
void write_element_borders(const std::string& in, int64_t steps, bool node_data = true, bool sparse_steps = false,
                           bool unnamed_ends = false) {
  ucdbin_fx::Mesh hex = ucdbin_fx::make_hex_mesh(4, 3, 3);
  const int64_t hn = hex.nnodes(), ne = hex.nelements();
  // The unnamed nodes go before hex nodes 0 and 40.
  auto new_id = [](int32_t id) { return id + 1 + (id > 40 ? 1 : 0); };
  ucdbin_fx::Mesh m;
  for (int64_t n = 0; n < hn; ++n) {
    if (n == 0) m.add_node(1, 0.5f, 0.5f, 0.5f);
    if (n == 40) m.add_node(42, 3.5f, 2.5f, 2.5f);
    const float* c = hex.coords.data() + 3 * n;
    m.add_node(new_id(static_cast<int32_t>(n + 1)), c[0], c[1], c[2]);
  }
  for (int64_t e = 0; e < ne; ++e) {
    const int32_t* c = hex.connections.data() + 8 * ((e * 7) % ne);
    // Element 5 is collapsed: one node twice, so it is twice among that
    // node's elements.
    m.add_element(static_cast<int32_t>(e + 1), 1, 7,
                  {new_id(c[0]), new_id(c[1]), new_id(c[2]), new_id(c[3]), new_id(c[4]), new_id(c[5]), new_id(c[6]),
                   new_id(e == 5 ? c[6] : c[7])});
  }
  if (node_data) m.node_comps = hex.node_comps;
  m.elem_comps = {{"a", "u", 1, 0, -0.0f}, {"b", "u", 1, 1, 5.0f}};
  for (int64_t s = 1; s <= steps; ++s) {
    ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(m, s);
    if (!node_data) v.node.clear();
    if (unnamed_ends && !v.node.empty()) {
      const size_t kinds = v.node.size() / static_cast<size_t>(m.nnodes());
      for (size_t k = 0; k < kinds; ++k) {
        v.node[k] = 1.0e6f + static_cast<float>(s);            // the first node of the mesh
        v.node[41 * kinds + k] = -1.0e6f - static_cast<float>(s);  // the one in the middle
      }
    }
    v.elem.resize(static_cast<size_t>(2 * ne));
    for (int64_t e = 0; e < ne; ++e) {
      const int64_t p = (e * 5 + s) % 9;
      float a = p == 0 ? 0.0f : p == 1 ? -0.0f : 0.1f * static_cast<float>(p) + (e % 3 == 0 ? 1000.0f : 0.0f);
      float b = p == 2 || p == 3 ? 5.0f : 0.3f * static_cast<float>(p) - 1.7f + 0.01f * static_cast<float>(e);
      if (e == 17) a = NAN;
      if (e == 22) b = NAN;
      if (sparse_steps && p == 4) a = b = -1.0e8f;
      v.elem[static_cast<size_t>(2 * e)] = a;
      v.elem[static_cast<size_t>(2 * e + 1)] = b;
    }
    ucdbin_fx::Options o;
    o.step_no = static_cast<int32_t>(s);
    o.markers = s == steps;
    if (sparse_steps && s > 1) o.node_datatype = o.elem_datatype = 3;
    const std::string path = strfmt("%s/case%05d.inp", in.c_str(), static_cast<int>(s));
    ASSERT_TRUE(s == 1 || s == steps ? ucdbin_fx::write_full_file(path, m, v, o)
                                     : ucdbin_fx::write_data_file(path, m, v, o));
  }
}

// Three steps whose second holds no node components: it keeps the node
// values of the first, so a rank that converts it must have read the first.
void write_series_keeping_values(const std::string& in) {
  write_ucdbin_series(in, 1, 3, false);
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(4, 3, 3);
  const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, 2);
  mesh.node_comps.clear();
  ucdbin_fx::Options o;
  o.step_no = 2;
  ASSERT_TRUE(ucdbin_fx::write_data_file(in + "/case00002.inp", mesh, v, o));
}

// Steps first.. of a mixed mesh: the first a full file, the last a full
// file with record markers, the others data files; each with a title and a
// time of its own. With sparse the data files list their node values
// (datatype 3) and element values (datatype 4), and the geometry's nodes
// are four records (desc_type 0).
void write_mixed_steps(const std::string& in, const ucdbin_fx::Mesh& mesh, int64_t first, int64_t steps,
                       bool sparse = false) {
  for (int64_t s = first; s < first + steps; ++s) {
    ucdbin_fx::Options o;
    o.step_no = static_cast<int32_t>(s);
    o.step_time = 0.25f * static_cast<float>(s);
    o.title = "mixed step " + std::to_string(s);
    if (sparse) {
      o.desc_type = 0;
      o.node_datatype = 3;
      o.elem_datatype = 4;
    }
    const bool last = s == first + steps - 1;
    o.markers = last && steps > 1;
    const std::string path = strfmt("%s/case%05d.inp", in.c_str(), static_cast<int>(s));
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    ASSERT_TRUE(s == first || last ? ucdbin_fx::write_full_file(path, mesh, v, o)
                                   : ucdbin_fx::write_data_file(path, mesh, v, o));
  }
}

// A box of 4 x 3 x 4 cells, hexahedra in the lower two layers and prisms
// in the upper two (nodes at the top that no prism names), node data only.
void write_mixed_slabs(const std::string& in, int64_t first, int64_t steps) {
  ucdbin_fx::MixedMeshOptions mo;
  mo.slabs = true;
  mo.element_component = false;
  write_mixed_steps(in, ucdbin_fx::make_mixed_mesh(4, 3, 4, {7, 6}, mo), first, steps);
}

// The 4 x 3 x 2 mix of four types whose node ids fall: 1000, 999, ...
void write_mixed_falling_ids(const std::string& in, int64_t steps) {
  ucdbin_fx::MixedMeshOptions mo;
  mo.node_id_base = 1000;
  mo.node_id_step = -1;
  write_mixed_steps(in, ucdbin_fx::make_mixed_mesh(4, 3, 2, {4, 5, 6, 7}, mo), 1, steps);
}

// The 4 x 3 x 2 mix of four types whose node ids rise with gaps (no
// constant step: each id is looked up in its share), and element ids too.
void write_mixed_gapped_ids(const std::string& in, int64_t steps) {
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_mixed_mesh(4, 3, 2, {4, 5, 6, 7});
  auto gapped = [](int32_t id) { return id + (id > 7 ? 100 : 0) + (id > 40 ? 1000 : 0) + id / 9; };
  for (int32_t& id : mesh.node_ids) id = gapped(id);
  for (int32_t& id : mesh.connections) id = gapped(id);
  for (size_t e = 0; e < mesh.elem_ids.size(); ++e) mesh.elem_ids[e] = static_cast<int32_t>(e * e + 3);
  write_mixed_steps(in, mesh, 1, steps);
}

// The 4 x 3 x 2 mix of four types, element data, sparse steps.
void write_mixed_sparse(const std::string& in, int64_t steps) {
  ucdbin_fx::MixedMeshOptions mo;
  mo.node_id_base = 5;
  write_mixed_steps(in, ucdbin_fx::make_mixed_mesh(4, 3, 2, {4, 5, 6, 7}, mo), 1, steps, true);
}

std::string steps_params(int64_t first, int64_t steps) {
  return "start_step=" + std::to_string(first) + "\nend_step=" + std::to_string(first + steps - 1) + "\n";
}

const char* const kUcdbinNames = "in_prefix=case\nin_suffix=.inp\n";

void write_ucd_ascii_series(const std::string& in) {
  const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_block_mesh();
  const std::vector<ucd_ascii_fixture::StepValues> steps = ucd_ascii_fixture::hex_block_steps(5);
  ucd_ascii_fixture::Options opt;
  opt.comments = true;
  ASSERT_TRUE(write_file(in + "/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, opt)));
}

// A wavy sheet of 2 x nx x ny facets over [0, nx/4] x [0, ny/4], each
// facet with vertices of its own (neighbours repeat the same points), most
// of them across the borders of the leaves at n_layer 1 and 2.
std::vector<stl_fixture::Facet> wavy_sheet(int nx, int ny) {
  auto z = [](int i, int j) { return 0.3f * std::sin(0.7f * static_cast<float>(i)) * std::cos(0.45f * static_cast<float>(j)); };
  std::vector<stl_fixture::Facet> out;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int c[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        stl_fixture::Facet f;
        f.normal[2] = 1.0f;
        for (int v = 0; v < 3; ++v) {
          const int* p = c[tri[static_cast<size_t>(v)]];
          f.v[v][0] = 0.25f * static_cast<float>(p[0]);
          f.v[v][1] = 0.25f * static_cast<float>(p[1]);
          f.v[v][2] = z(p[0], p[1]);
        }
        out.push_back(f);
      }
    }
  return out;
}

// A box of 4 x 3 x 3 hexahedra in UCD ASCII with ids 1, 2, ... in order
// (ucd_ascii_fixture::hex_box_mesh: cells in a shuffled order, one naming a
// node twice, two nodes no cell names), in the given form (kind "" for the
// old single-step form) with node components, cell components or both;
// noisy: comment lines, empty lines and tabs.
void write_ucd_ascii_box(const std::string& in, const char* kind, int steps, bool node_data = true,
                         bool cell_data = true, bool noisy = false) {
  const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_box_mesh(4, 3, 3, node_data, cell_data);
  ucd_ascii_fixture::Options opt;
  opt.kind = kind;
  opt.comments = opt.tabs = noisy;
  ASSERT_TRUE(write_file(in + "/m.inp",
                         ucd_ascii_fixture::ucd_ascii_text(mesh, ucd_ascii_fixture::hex_box_steps(mesh, steps), opt)));
}

plot3d_fixture::DataSet plot3d_blocks(int nblocks) {
  plot3d_fixture::DataSet d;
  d.blocks = {plot3d_fixture::lattice_block(5, 4, 3, 0, 0, 0, 1), plot3d_fixture::lattice_block(4, 4, 4, 4, 0, 0, 1),
              plot3d_fixture::lattice_block(3, 5, 4, 0, 3, 2, 1)};
  d.blocks.resize(static_cast<size_t>(nblocks));
  d.with_function = true;
  d.nvars = 2;
  d.start_step = 1;
  d.end_step = 3;
  return d;
}

// An irregular grid of 7 x 6 x 5 nodes with two kinds per node, whose
// values test the summary's ranges folded over the ranks: in step 1 kind 1
// has +0.0 at node 9 and -0.0 at node 150 (the lower end is the first
// node's, +0.0) and its highest value twice, kind 2 holds nothing but NaN;
// in step 2 kind 1 starts with NaN and ends with -0.0 below everything,
// kind 2 has -0.0 at node 0 and +0.0 at the last node as its lower end.
void write_grid_range_edges(const std::string& in) {
  ASSERT_TRUE(fieldfx::write_small_grid(in, fieldfx::SmallGrid::Irregular, 2, {7, 6, 5}));
  const int64_t n = 7 * 6 * 5;
  std::vector<std::vector<double>> a(2), b(2);
  for (int64_t i = 0; i < n; ++i) {
    a[0].push_back(i == 9 ? 0.0 : i == 150 ? -0.0 : i == 40 || i == 170 ? 99.0 : 1.0 + 0.5 * double(i % 13));
    b[0].push_back(std::nan(""));
    a[1].push_back(i == 0 ? std::nan("") : i == n - 1 ? -0.0 : 3.0 + double(i % 5));
    b[1].push_back(i == 0 ? -0.0 : i == n - 1 ? 0.0 : 2.0 + double(i % 3));
  }
  ASSERT_TRUE(fieldfx::write_binary_steps(in + "/v.dat", fieldfx::Elem::Float, a, 0));
  ASSERT_TRUE(fieldfx::write_binary_steps(in + "/w.dat", fieldfx::Elem::Float, b, 0));
  std::string fld = read_file(in + "/grid.fld");
  const size_t kinds = fld.find("veclen=1");
  const size_t values = fld.find("variable 1 file=v.dat");
  ASSERT_NE(kinds, std::string::npos) << fld;
  ASSERT_NE(values, std::string::npos) << fld;
  const size_t eol = fld.find('\n', values);
  fld.insert(eol + 1, "variable 2 file=w.dat filetype=binary skip=0 close=0\n");
  fld.replace(kinds, 8, "veclen=2");
  ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fld));
}

}  // namespace

// UCD binary series of three steps (odd, and fewer steps than 4 ranks), all
// kinds kind by kind, and a selected component node by node; five steps
// with element values from step 7 on.
TEST(MpiRuns, UcdBinaryInEveryLayout) {
  check_case({"3 steps, n_layer 1", [](const std::string& in) { write_ucdbin_series(in, 1, 3, false); },
              std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nfile_number=3\n"},
             {0, 1, 2});
}

// A step that keeps the values of the step before: the rank that converts
// it reads the steps before its own first (and writes and logs nothing of
// them).
TEST(MpiRuns, UcdBinaryStepKeepsValues) {
  check_case({"step 2 without node components", [](const std::string& in) { write_series_keeping_values(in); },
              std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\n"},
             {0, 2});
}

TEST(MpiRuns, UcdBinaryComponentsAndDepth) {
  check_case({"component 1, n_layer 2, 5 steps from 7",
              [](const std::string& in) { write_ucdbin_series(in, 7, 5, true); },
              std::string(kUcdbinNames) + steps_params(7, 5) + "n_layer=2\ncomponent=1\nfile_number=5\n", 7, 5},
             {0, 1, 2});
  check_case({"n_layer 0, one sub-volume", [](const std::string& in) { write_ucdbin_series(in, 1, 2, true); },
              std::string(kUcdbinNames) + steps_params(1, 2) + "n_layer=0\n", 1, 2},
             {1, 2});
}

TEST(MpiRuns, UcdAsciiSeries) {
  check_case({"UCD ASCII, 5 steps", [](const std::string& in) { write_ucd_ascii_series(in); },
              "ucd_inp=m.inp\nn_layer=1\nfile_number=2\n" + steps_params(1, 5), 1, 5},
             {0, 1, 2});
}

TEST(MpiRuns, StlSurfaces) {
  check_case({"STL ASCII",
              [](const std::string& in) {
                ASSERT_TRUE(write_file(in + "/cube.stl", stl_fixture::stl_ascii_text(stl_fixture::cube_facets())));
              },
              "stl_ascii_file=cube.stl\nn_layer=1\n" + steps_params(1, 3)},
             {0, 1, 2});
  check_case({"STL binary",
              [](const std::string& in) {
                ASSERT_TRUE(stl_fixture::write_stl_binary(in + "/cube.stl", stl_fixture::cube_facets()));
              },
              "stl_bin_file=cube.stl\nn_layer=1\n" + steps_params(1, 3)},
             {1});
}

TEST(MpiRuns, StructuredGrids) {
  for (fieldfx::SmallGrid g : {fieldfx::SmallGrid::Uniform, fieldfx::SmallGrid::Irregular})
    check_case({std::string(fieldfx::small_grid_name(g)) + " grid",
                [g](const std::string& in) { ASSERT_TRUE(fieldfx::write_small_grid(in, g, 3)); },
                "field_file=grid.fld\nn_layer=1\nfile_number=3\n" + steps_params(1, 3)},
               {0, 1, 2});
}

TEST(MpiRuns, Plot3dDataSets) {
  check_case({"PLOT3D, three blocks",
              [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_dataset(in, plot3d_blocks(3))); },
              "plot3d_config_file=p3d.cfg\nn_layer=1\n" + steps_params(1, 3)},
             {0});
  check_case({"PLOT3D, one block",
              [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_dataset(in, plot3d_blocks(1))); },
              "plot3d_config_file=p3d.cfg\nn_layer=1\nfile_number=2\n" + steps_params(1, 3)},
             {0, 1, 2});
}

// A mixed mesh converted one element type at a time: the per-type step files
// are split among the ranks too, and deleted by the rank that read them. A
// mesh found to mix types without multi_element_type goes the same way once
// rank 0 has cleared the per-type summaries.
TEST(MpiRuns, MixedElementTypes) {
  check_case({"mixed types", [](const std::string& in) { ASSERT_TRUE(ucdbin_fx::write_mixed_series(in, 3)); },
              std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nmulti_element_type=1\n"},
             {0, 1, 2});
  check_case({"mixed types found by the reader",
              [](const std::string& in) { ASSERT_TRUE(ucdbin_fx::write_mixed_series(in, 3)); },
              std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\ntemp_delete=1\n"},
             {0});
}

// The volume divided among the ranks: UCD binary node data in every layout
// (geometry, data and full step files, record markers in the last), a
// selected component at n_layer 2, one sub-volume for all ranks, and
// packed files fewer than the ranks.
TEST(MpiVolume, UcdBinaryInEveryLayout) {
  check_divided_case({"3 steps, n_layer 1", [](const std::string& in) { write_ucdbin_series(in, 1, 3, false); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nfile_number=3\n"},
                     {0, 1, 2});
  check_divided_case({"component 1, n_layer 2, 5 steps from 7",
                      [](const std::string& in) { write_ucdbin_series(in, 7, 5, false); },
                      std::string(kUcdbinNames) + steps_params(7, 5) + "n_layer=2\ncomponent=1\nfile_number=2\n",
                      7, 5},
                     {0, 1, 2});
  check_divided_case({"n_layer 0, one sub-volume", [](const std::string& in) { write_ucdbin_series(in, 1, 2, false); },
                      std::string(kUcdbinNames) + steps_params(1, 2) + "n_layer=0\n", 1, 2},
                     {0, 2});
}

// Element data averaged onto the nodes, each rank averaging its nodes over
// the elements around them in the whole mesh, on other ranks too: the
// element component of the series in every layout, and the values that
// test the averages and the summary's ranges at the leaf borders, with a
// selected element component at n_layer 2, one sub-volume for all ranks,
// and element components alone.
TEST(MpiVolume, ElementDataAveragedOntoNodes) {
  check_divided_case({"element data", [](const std::string& in) { write_ucdbin_series(in, 1, 3, true); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nfile_number=3\n"},
                     {0, 1, 2});
  check_divided_case({"element values at the leaf borders", [](const std::string& in) { write_element_borders(in, 3); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nfile_number=3\n"},
                     {0, 1, 2});
  check_divided_case({"element values at the leaf borders, n_layer 2, component 2",
                      [](const std::string& in) { write_element_borders(in, 2); },
                      std::string(kUcdbinNames) + steps_params(1, 2) + "n_layer=2\ncomponent=2\n", 1, 2},
                     {0, 2});
  check_divided_case({"sparse steps after a geometry file without null flags",
                      [](const std::string& in) { write_element_borders(in, 3, true, true); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\n"},
                     {0});
  check_divided_case({"the nodes no element names at the ends of the node values' ranges",
                      [](const std::string& in) { write_element_borders(in, 3, true, false, true); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\n"},
                     {2});
  check_divided_case({"element values at the leaf borders, n_layer 0, one sub-volume",
                      [](const std::string& in) { write_element_borders(in, 2); },
                      std::string(kUcdbinNames) + steps_params(1, 2) + "n_layer=0\n", 1, 2},
                     {0});
  check_divided_case({"element components only",
                      [](const std::string& in) { write_element_borders(in, 2, false); },
                      std::string(kUcdbinNames) + steps_params(1, 2) + "n_layer=1\n", 1, 2},
                     {0, 2});
}

// STL surfaces divided, ASCII and binary: the cube (12 facets, fewer than
// the nodes of some ranks' shares hold whole), and a wavy sheet of 3000
// facets that cross the leaf borders (in the ASCII file, indented with tabs
// and with CRLF line ends, a rank far in the file starts at the mark of the
// one scan, not at the top), in every layout, at n_layer 0, 1 and 2 and at
// the depth element_average chooses.
TEST(MpiVolume, StlSurfacesInEveryLayout) {
  auto ascii = [](const std::vector<stl_fixture::Facet>& facets, bool tabs) {
    return [facets, tabs](const std::string& in) {
      stl_fixture::AsciiOptions o;
      if (tabs) o.indent = "\t", o.line_end = "\r\n";
      ASSERT_TRUE(write_file(in + "/s.stl", stl_fixture::stl_ascii_text(facets, o)));
    };
  };
  auto binary = [](const std::vector<stl_fixture::Facet>& facets) {
    return [facets](const std::string& in) { ASSERT_TRUE(stl_fixture::write_stl_binary(in + "/s.stl", facets)); };
  };
  const std::vector<stl_fixture::Facet> sheet = wavy_sheet(50, 30);
  check_divided_case({"STL ASCII cube, n_layer 1", ascii(stl_fixture::cube_facets(), false),
                      "stl_ascii_file=s.stl\nn_layer=1\nfile_number=3\n" + steps_params(1, 3)},
                     {0, 1, 2});
  check_divided_case({"STL ASCII sheet, n_layer 2", ascii(sheet, true),
                      "stl_ascii_file=s.stl\nn_layer=2\nfile_number=5\n" + steps_params(1, 3)},
                     {0, 1, 2});
  check_divided_case({"STL binary sheet, n_layer 2", binary(sheet),
                      "stl_bin_file=s.stl\nn_layer=2\nfile_number=5\n" + steps_params(2, 3), 2, 3},
                     {0, 1, 2});
  check_divided_case({"STL binary cube, n_layer 1", binary(stl_fixture::cube_facets()),
                      "stl_bin_file=s.stl\nn_layer=1\n" + steps_params(1, 2), 1, 2},
                     {1});
  check_divided_case({"STL ASCII sheet, n_layer 0", ascii(sheet, false),
                      "stl_ascii_file=s.stl\nn_layer=0\n" + steps_params(1, 2), 1, 2},
                     {0, 2});
  check_divided_case({"STL binary sheet, n_layer 0", binary(sheet),
                      "stl_bin_file=s.stl\nn_layer=0\n" + steps_params(1, 2), 1, 2},
                     {1});
  // The depth chosen from the facet count of the header (n_layer 2).
  check_divided_case({"STL ASCII sheet, element_average 100", ascii(sheet, false),
                      "stl_ascii_file=s.stl\nelement_average=100\n" + steps_params(1, 2), 1, 2},
                     {2});
}

// STL files meshio wrote, ASCII and binary, divided: the same bytes as one
// process writes.
TEST(MpiVolume, StlFilesMeshioWrote) {
  if (std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") != 0) GTEST_SKIP() << "meshio is not installed";
  auto meshio_stl = [](bool binary) {
    return [binary](const std::string& in) {
      const std::string script =
          "import meshio, numpy as np\n"
          "n = 12\n"
          "u, v = np.meshgrid(np.linspace(0, 2 * np.pi, n), np.linspace(0.2, np.pi - 0.2, n))\n"
          "pts = np.stack([np.cos(u) * np.sin(v), np.sin(u) * np.sin(v), np.cos(v)], -1).reshape(-1, 3)\n"
          "p = lambda i, j: i + n * j\n"
          "tris = [[p(i, j), p(i + 1, j), p(i + 1, j + 1)] for j in range(n - 1) for i in range(n - 1)]\n"
          "tris += [[p(i, j), p(i + 1, j + 1), p(i, j + 1)] for j in range(n - 1) for i in range(n - 1)]\n"
          "meshio.write('" + in + "/s.stl', meshio.Mesh(pts, [('triangle', np.array(tris))]), file_format='stl', binary=" +
          (binary ? "True" : "False") + ")\n";
      ASSERT_TRUE(write_file(in + "/w.py", script));
      ASSERT_EQ(std::system(("/usr/bin/python3 " + in + "/w.py").c_str()), 0);
      fs::remove(in + "/w.py");
    };
  };
  check_divided_case({"meshio ASCII", meshio_stl(false), "stl_ascii_file=s.stl\nn_layer=2\n" + steps_params(1, 2), 1, 2},
                     {2});
  check_divided_case({"meshio binary", meshio_stl(true), "stl_bin_file=s.stl\nn_layer=1\n" + steps_params(1, 2), 1, 2},
                     {0});
}

// What the whole read of an STL file refuses is refused the same way when
// the volume is divided, wherever it stands in the file: every rank goes to
// the whole read after one line that says so, and fails as one process
// fails (status 1, the same error-log lines on every rank, the same failure
// line, no summary), whichever rank's share holds the fault.
TEST(MpiVolume, StlFaultsAreReportedAsTheWholeReadReportsThem) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  const std::vector<stl_fixture::Facet> sheet = wavy_sheet(20, 10);  // 400 facets
  const std::string text = stl_fixture::stl_ascii_text(sheet);
  // The line of facet f's k-th vertex (0: its normal) in text.
  auto facet_line = [&](int64_t f, int k) {
    size_t at = 0;
    for (int64_t i = 0; i <= f; ++i) at = text.find("facet normal", at + 1);
    for (int i = 0; i < k; ++i) at = text.find("vertex", at + 1);
    return at;
  };
  auto replace_line = [](std::string t, size_t at, const std::string& with) {
    const size_t from = t.rfind('\n', at) + 1;
    return t.replace(from, t.find('\n', at) - from, with);
  };
  struct Row {
    const char* name;
    bool binary;
    std::function<void(const std::string& path)> write;
  };
  const std::vector<Row> rows = {
      {"a malformed number in the last facet", false,
       [&](const std::string& p) { ASSERT_TRUE(write_file(p, replace_line(text, facet_line(399, 2), "vertex 1 2x 3"))); }},
      {"a malformed number in the first facet and in the last", false,
       [&](const std::string& p) {
         const std::string t = replace_line(text, facet_line(399, 3), "vertex 1 2 3q");
         ASSERT_TRUE(write_file(p, replace_line(t, facet_line(0, 0), "facet normal 0 0 one")));
       }},
      {"a facet of four vertices in the middle", false,
       [&](const std::string& p) {
         std::string t = text;
         const size_t at = facet_line(250, 3);
         ASSERT_TRUE(write_file(p, t.insert(t.find('\n', at) + 1, "vertex 0 0 0\n")));
       }},
      {"a bad command", false,
       [&](const std::string& p) {
         std::string t = text;
         ASSERT_TRUE(write_file(p, t.insert(t.find('\n', facet_line(300, 3)) + 1, "vertext 0 0 0\n")));
       }},
      {"the file ends inside a facet", false,
       [&](const std::string& p) { ASSERT_TRUE(write_file(p, text.substr(0, facet_line(399, 2)))); }},
      {"no facets", false, [&](const std::string& p) { ASSERT_TRUE(write_file(p, "solid empty\nendsolid empty\n")); }},
      {"a binary file named as ASCII", false,
       [&](const std::string& p) { ASSERT_TRUE(stl_fixture::write_stl_binary(p, sheet)); }},
      {"a normal that is not a number in the last facet", true,
       [&](const std::string& p) {
         std::vector<stl_fixture::Facet> f = sheet;
         f.back().normal[1] = NAN;
         ASSERT_TRUE(stl_fixture::write_stl_binary(p, f));
       }},
      {"an infinite vertex in facet 150", true,
       [&](const std::string& p) {
         std::vector<stl_fixture::Facet> f = sheet;
         f[150].v[2][0] = INFINITY;
         ASSERT_TRUE(stl_fixture::write_stl_binary(p, f));
       }},
      {"a count the file can not hold", true,
       [&](const std::string& p) { ASSERT_TRUE(stl_fixture::write_stl_binary(p, sheet, "solid x", 401)); }},
      {"no facets, binary", true, [&](const std::string& p) { ASSERT_TRUE(stl_fixture::write_stl_binary(p, {})); }},
      {"an ASCII file named as binary", true, [&](const std::string& p) { ASSERT_TRUE(write_file(p, text)); }},
  };
  // The failure line names the run's folder.
  auto without_run = [](std::string t, const std::string& run) {
    for (size_t at = t.find(run); at != std::string::npos; at = t.find(run, at)) t.replace(at, run.size(), "RUN");
    return t;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = make_temp_dir("mpivol_stl");
    fs::create_directories(dir + "/in");
    row.write(dir + "/in/s.stl");
    if (::testing::Test::HasFatalFailure()) return;
    std::string single_err, single_said;
    for (int ranks : {0, 3}) {
      const std::string run = strfmt("%s/n%d", dir.c_str(), ranks);
      fs::create_directories(run + "/out");
      ASSERT_TRUE(write_file(run + "/param.txt", std::string("in_dir=../in\nout_dir=out\nout_prefix=case\nn_layer=1\n") +
                                                     (row.binary ? "stl_bin_file" : "stl_ascii_file") + "=s.stl\n" +
                                                     steps_params(1, 2)));
      const RunResult r = run_ranks(run, ranks, 1, ranks == 0 ? "" : "--divide-volume");
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_FALSE(fs::exists(run + "/out/case.svx"));
      const std::string said = filter_lines(r.err);
      if (ranks == 0) {
        single_err = read_file(run + "/lumo_filter.err.0000");
        ASSERT_FALSE(single_err.empty());
        single_said = without_run(said, run);
        continue;
      }
      for (int rank = 0; rank < ranks; ++rank)
        EXPECT_EQ(read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank)), single_err) << "rank " << rank;
      EXPECT_EQ(without_run(said, run),
                "lumo_filter: --divide-volume: the input has a fault that the whole read reports: every rank holds "
                "the whole mesh\n" +
                    single_said);
    }
    fs::remove_all(dir);
  }
}

// The volume of a UCD ASCII file divided among the ranks: each rank reads
// its shares of the node and cell lines (the lines before them only passed
// over) and of every step's data lines, node data and cell data averaged
// onto the nodes at the leaf borders, in every layout: a data_geom file, a
// data file with a selected cell component at n_layer 2, a data file whose
// first step has no geometry section, a geom file from step 2, the old
// single-step form at n_layer 0, cell data alone with comment lines and
// tabs, node data alone.
TEST(MpiVolume, UcdAsciiInEveryLayout) {
  check_divided_case({"data_geom, node and cell data",
                      [](const std::string& in) { write_ucd_ascii_box(in, "data_geom", 3); },
                      "ucd_inp=m.inp\nn_layer=1\nfile_number=3\n" + steps_params(1, 3)},
                     {0, 1, 2});
  check_divided_case({"data, component 2 (a cell component), n_layer 2",
                      [](const std::string& in) { write_ucd_ascii_box(in, "data", 3); },
                      "ucd_inp=m.inp\nn_layer=2\ncomponent=2\nfile_number=2\n" + steps_params(1, 3)},
                     {0, 1, 2});
}

TEST(MpiVolume, UcdAsciiForms) {
  check_divided_case({"data from step 2, component 1", [](const std::string& in) { write_ucd_ascii_box(in, "data", 3); },
                      "ucd_inp=m.inp\nn_layer=1\ncomponent=1\n" + steps_params(2, 2), 2, 2},
                     {2});
  check_divided_case({"geom from step 2", [](const std::string& in) { write_ucd_ascii_box(in, "geom", 4); },
                      "ucd_inp=m.inp\nn_layer=1\nfile_number=2\n" + steps_params(2, 3), 2, 3},
                     {0, 1});
  check_divided_case({"old single-step form, n_layer 0", [](const std::string& in) { write_ucd_ascii_box(in, "", 1); },
                      "ucd_inp=m.inp\nn_layer=0\n" + steps_params(1, 1), 1, 1},
                     {0, 2});
  check_divided_case({"cell data alone, comment lines and tabs",
                      [](const std::string& in) { write_ucd_ascii_box(in, "data_geom", 2, false, true, true); },
                      "ucd_inp=m.inp\nn_layer=1\n" + steps_params(1, 2), 1, 2},
                     {0});
  check_divided_case({"node data alone, n_layer 2",
                      [](const std::string& in) { write_ucd_ascii_box(in, "data", 2, true, false); },
                      "ucd_inp=m.inp\nn_layer=2\n" + steps_params(1, 2), 1, 2},
                     {2});
}

// The ranks of a divided UCD ASCII run scan the file's byte chunks together
// for the lines' starts; the borders of those chunks fall anywhere. With a
// tiny scan chunk (LUMO_TEST_TEXT_CHUNK, which also sets the window of the
// shared scan) on a small file, borders fall inside comment lines, between
// the CR and LF of a line end, and around a line longer than a rank's chunk;
// a line longer than the scan window leaves the header to the whole scan.
// Every run must write what one process writes.
TEST(MpiVolume, UcdAsciiChunkBordersOfTheSharedScan) {
  struct Row {
    const char* name;
    const char* chunk;
    bool noisy;
    std::string (*change)(const std::string&);
  } rows[] = {
      {"comment and empty lines, tabs", "96", true, [](const std::string& t) { return t; }},
      {"CRLF line ends", "80", false,
       [](const std::string& t) {
         std::string o;
         for (char c : t) o += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return o;
       }},
      // Every piece of the long line (511 bytes) starts with "#": no piece
      // of it is a counted line.
      {"a comment line longer than a rank's chunk among the cell lines", "8192", false,
       [](const std::string& t) {
         const size_t at = t.find('\n', t.find("\n20 ", t.find(" hex ") - 8)) + 1;
         return t.substr(0, at) + std::string(4000, '#') + "\n" + t.substr(at);
       }},
      {"a comment line longer than the scan window", "96", false,
       [](const std::string& t) {
         const size_t at = t.find('\n', t.find("\n10 ")) + 1;
         return t.substr(0, at) + "# " + std::string(300, 'w') + "\n" + t.substr(at);
       }},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(setenv("LUMO_TEST_TEXT_CHUNK", row.chunk, 1), 0);
    check_divided_case({row.name,
                        [&](const std::string& in) {
                          const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_box_mesh(4, 3, 3);
                          ucd_ascii_fixture::Options opt;
                          opt.kind = "data_geom";
                          opt.comments = opt.tabs = row.noisy;
                          const std::string text =
                              ucd_ascii_fixture::ucd_ascii_text(mesh, ucd_ascii_fixture::hex_box_steps(mesh, 2), opt);
                          ASSERT_TRUE(write_file(in + "/m.inp", row.change(text)));
                        },
                        "ucd_inp=m.inp\nn_layer=1\n" + steps_params(1, 2), 1, 2},
                       {2});
    unsetenv("LUMO_TEST_TEXT_CHUNK");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A UCD ASCII file meshio wrote (the old single-step form, hexahedra with
// node and cell data), divided.
TEST(MpiVolume, UcdAsciiFileMeshioWrote) {
  if (std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") != 0) GTEST_SKIP() << "meshio is not installed";
  check_divided_case(
      {"meshio, avsucd",
       [](const std::string& in) {
         const std::string script =
             "import meshio, numpy as np\n"
             "n = 5\n"
             "g = np.array([[i, j, k] for k in range(n) for j in range(n) for i in range(n)], dtype=float)\n"
             "pts = g + 0.1 * np.sin(g[:, [1, 2, 0]] * 1.7)\n"
             "def p(i, j, k): return i + n * (j + n * k)\n"
             "hexes = [[p(i,j,k), p(i+1,j,k), p(i+1,j+1,k), p(i,j+1,k), p(i,j,k+1), p(i+1,j,k+1), p(i+1,j+1,k+1),"
             " p(i,j+1,k+1)] for k in range(n - 1) for j in range(n - 1) for i in range(n - 1)]\n"
             "hexes = hexes[::-1]\n"
             "c = np.array([0.1 * (e % 7) + (1000.0 if e % 3 == 0 else 0.0) for e in range(len(hexes))])\n"
             "meshio.write('" + in + "/m.inp', meshio.Mesh(pts, [('hexahedron', np.array(hexes))],"
             " point_data={'t': pts[:, 0] * pts[:, 2], 'v': pts}, cell_data={'c': [c]}), file_format='avsucd')\n";
         ASSERT_TRUE(write_file(in + "/w.py", script));
         ASSERT_EQ(std::system(("/usr/bin/python3 " + in + "/w.py").c_str()), 0);
         fs::remove(in + "/w.py");
       },
       "ucd_inp=m.inp\nn_layer=1\n" + steps_params(1, 1), 1, 1},
      {0, 2});
}

// A UCD ASCII file with a fault that the whole read reports: a divided run
// leaves the pass to the whole read after one line on standard error, and
// fails exactly as one process does (status 1, every rank's error log the
// single process's, its run log the single process's but for that line,
// the failure line the single process's). The faults lie in a share of the
// last rank, in a share of the first, in the header's part (the type
// fields, the first variable section), and one for the check of the shares.
// A fault in a later step's data lines is the step stage's: the ranks whose
// parts hold the line report it as one process does.
TEST(MpiVolume, UcdAsciiFaultsAreTheWholeReads) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  struct Row {
    const char* name;
    std::string (*damage)(const std::string&);
    const char* reason;  // "" for a fault of the step stage
  } rows[] = {
      {"a coordinate that is no number in the last node lines",
       [](const std::string& t) {
         const size_t at = t.find("\n81 ");
         return t.substr(0, at + 4) + "0.5x" + t.substr(t.find(' ', at + 4));
       },
       "the input has a fault that the whole read reports"},
      {"a cell line with too few node ids among the first cells",
       [](const std::string& t) {
         const size_t at = t.find("\n2 2 hex ");
         return t.substr(0, t.rfind(' ', t.find('\n', at + 1))) + t.substr(t.find('\n', at + 1));
       },
       "the input has a fault that the whole read reports"},
      {"a cell line without a type", [](const std::string& t) {
         const size_t at = t.find("\n30 3 hex ");
         return t.substr(0, at + 1) + "30 3" + t.substr(t.find('\n', at + 1));
       },
       "the input has a fault that the whole read reports"},
      {"a data line of the first variable section with too few values",
       [](const std::string& t) {
         const size_t at = t.find("\n40 ", t.find("\ntemp, K"));
         return t.substr(0, t.find(' ', t.find(' ', at + 4) + 1)) + t.substr(t.find('\n', at + 1));
       },
       "the input has a fault that the whole read reports"},
      {"a cell naming node 0",
       [](const std::string& t) {
         const size_t at = t.find("\n36 3 hex ");
         return t.substr(0, at + 10) + "0" + t.substr(t.find(' ', at + 10));
       },
       "the mesh has a coordinate or a connection that the whole read must report"},
      {"a value that is no number in step 2",
       [](const std::string& t) {
         const size_t at = t.find("\n60 ", t.find("\ntemp, K", t.find("\nstep2")));
         return t.substr(0, at + 4) + "1.5e" + t.substr(t.find(' ', at + 4));
       },
       ""},
  };
  const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_box_mesh(4, 3, 3);
  const std::string text = ucd_ascii_fixture::ucd_ascii_text(mesh, ucd_ascii_fixture::hex_box_steps(mesh, 3),
                                                             ucd_ascii_fixture::Options());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = make_temp_dir("mpivol_ascii_fault");
    fs::create_directories(dir + "/in");
    const std::string damaged = row.damage(text);
    ASSERT_NE(damaged, text);
    ASSERT_TRUE(write_file(dir + "/in/m.inp", damaged));
    std::string single_err, single_said, single_log;
    for (int ranks : {0, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << ranks << " ranks");
      const std::string run = strfmt("%s/n%d", dir.c_str(), ranks);
      fs::create_directories(run + "/out");
      ASSERT_TRUE(write_file(run + "/param.txt", "in_dir=../in\nout_dir=out\nout_prefix=case\nfile_type=2\n"
                                                 "ucd_inp=m.inp\nn_layer=1\n" + steps_params(1, 3)));
      const RunResult r = run_ranks(run, ranks, 1, ranks == 0 ? "" : "--divide-volume");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_FALSE(fs::exists(run + "/out/case.svx"));
      std::string said = filter_lines(r.err);
      for (size_t at; (at = said.find(run)) != std::string::npos;) said.replace(at, run.size(), "RUN");
      const std::string err0 = read_file(run + "/lumo_filter.err.0000");
      if (ranks == 0) {
        single_err = err0;
        single_said = said;
        single_log = read_file(run + "/lumo_filter.log.0000");
        ASSERT_FALSE(single_err.empty());
        continue;
      }
      if (*row.reason == 0) {
        // The step's ranks: each rank whose parts hold the line says what
        // one process says, the others nothing.
        int failed = 0;
        for (int rank = 0; rank < ranks; ++rank) {
          const std::string err = read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank));
          if (err.empty()) continue;
          ++failed;
          EXPECT_EQ(err, single_err) << "rank " << rank;
        }
        EXPECT_GE(failed, 1);
        continue;
      }
      const std::string because = "lumo_filter: --divide-volume: " + std::string(row.reason) +
                                  ": every rank holds the whole mesh\n";
      EXPECT_EQ(said, because + single_said);
      for (int rank = 0; rank < ranks; ++rank) {
        SCOPED_TRACE(::testing::Message() << "rank " << rank);
        EXPECT_EQ(read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank)), single_err);
        std::string log = read_file(strfmt("%s/lumo_filter.log.%04d", run.c_str(), rank));
        const std::string line = " --divide-volume: " + std::string(row.reason) + ": every rank holds the whole mesh.\n";
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        log.erase(at, line.size());
        EXPECT_EQ(log, expected_rank_log(single_log, 1, 3, ranks, rank));
      }
    }
    fs::remove_all(dir);
  }
}

// A divided rank's threads: a mesh large enough that a rank of several
// threads builds its exchanges, reads its steps' node and element values
// and ranges them in pieces on its threads (64^3 hexahedra, an element
// component, values with many equal ends), in both dense datatypes (the
// second step's sections item-major, datatype 2), against one process of
// one thread: every file, the logs and standard error the same.
void write_threaded_series(const std::string& in) {
  ucdbin_fx::HexMeshOptions ho;
  ho.element_component = true;
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(64, 64, 64, ho);
  for (int64_t s = 1; s <= 3; ++s) {
    ucdbin_fx::Options o;
    o.step_no = static_cast<int32_t>(s);
    o.markers = s == 3;
    if (s == 2) o.node_datatype = o.elem_datatype = 2;
    const std::string path = strfmt("%s/case%05d.inp", in.c_str(), static_cast<int>(s));
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    ASSERT_TRUE(s == 2 ? ucdbin_fx::write_data_file(path, mesh, v, o) : ucdbin_fx::write_full_file(path, mesh, v, o));
  }
}

TEST(MpiVolume, ThreadsOfADividedRankWriteTheSameBytes) {
  check_divided_case({"64^3 hexahedra, element data, n_layer 2", write_threaded_series,
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=2\nfile_number=5\n"},
                     {0, 1, 2});
}

// Groups that do not divide the run's ranks evenly are refused before
// anything is read, with the usage and one line naming the option.
TEST(MpiVolume, GroupsMustDivideTheRanks) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  const std::string dir = make_temp_dir("mpivol");
  fs::create_directories(dir + "/in");
  write_ucdbin_series(dir + "/in", 1, 1, false);
  ASSERT_TRUE(write_file(dir + "/param.txt", "in_dir=in\nout_dir=.\n" + std::string(kUcdbinNames) + steps_params(1, 1)));
  for (const char* bad : {"--divide-volume=3", "--divide-volume=0", "--divide-volume=two"}) {
    SCOPED_TRACE(bad);
    const RunResult r = run_ranks(dir, 4, 1, bad);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(filter_lines(r.err).find(std::string("lumo_filter: ") + bad +
                                       ": P must be a whole number of ranks that divides the 4 ranks of the run\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir + "/case.svx"));
  }
  fs::remove_all(dir);
}

// A divided run that fails on some ranks (a step file cut short, which the
// ranks holding its last nodes read, or with element data the ranks whose
// nodes touch its last elements; the geometry file of the last
// sub-volume not writable, which its owner writes) stops every rank: status
// 1, the lines on the failing ranks' error logs, the first failing rank's
// first line as the run's failure line, no summary, no manifest.
TEST(MpiVolume, FailureOnSomeRanksStopsEveryRank) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  struct Row {
    const char* name;
    int ranks, layout;
    std::function<void(const std::string& run)> damage;
    const char* names;  // text a failing rank's error log holds
    bool element_data = false;
    bool mixed = false;  // the mix of four types (element data), split with multi_element_type=1
  } rows[] = {
      {"step file cut short", 3, 2,
       [](const std::string& run) {
         const std::string p = run + "/in/case00003.inp";
         fs::resize_file(p, fs::file_size(p) - 40);
       },
       "in/case00003.inp"},
      {"element values of a step file cut short", 3, 0,
       [](const std::string& run) {
         const std::string p = run + "/in/case00003.inp";
         fs::resize_file(p, fs::file_size(p) - 40);
       },
       "in/case00003.inp", true},
      {"geometry file of the last sub-volume not writable", 4, 0,
       [](const std::string& run) { fs::create_directories(run + "/out/case_0000008_0000008_coord.dat"); },
       "can not open out/case_0000008_0000008_coord.dat."},
      {"step file of a mixed mesh cut short, in the split", 3, 2,
       [](const std::string& run) {
         const std::string p = run + "/in/case00003.inp";
         fs::resize_file(p, fs::file_size(p) - 40);
       },
       "in/case00003.inp", true, true},
      {"per-type file of a mixed mesh not writable, in the split", 4, 0,
       [](const std::string& run) { fs::create_directories(run + "/out/07-case00004.inp"); },
       "can not open out/07-case00004.inp.", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string run = make_temp_dir("mpivol_fail");
    fs::create_directories(run + "/in");
    fs::create_directories(run + "/out");
    if (row.mixed)
      ASSERT_TRUE(ucdbin_fx::write_mixed_series(run + "/in", 4));
    else
      write_ucdbin_series(run + "/in", 1, 4, row.element_data);
    ASSERT_TRUE(write_file(run + "/param.txt", std::string("in_dir=in\nout_dir=out\nout_prefix=case\n") +
                                                   kUcdbinNames + steps_params(1, 4) + "n_layer=1\nfile_type=" +
                                                   std::to_string(row.layout) + "\n" +
                                                   (row.mixed ? "multi_element_type=1\n" : "")));
    row.damage(run);
    RunResult r = run_ranks(run, row.ranks, 1, "--divide-volume");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    int first = -1;
    for (int rank = 0; rank < row.ranks; ++rank) {
      const std::string err = read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank));
      if (err.empty()) continue;
      EXPECT_NE(err.find(row.names), std::string::npos) << "rank " << rank << ": " << err;
      if (first >= 0) continue;
      first = rank;
      const std::string l = lines_of(err).front();
      EXPECT_EQ(filter_lines(r.err), "lumo_filter: " + l.substr(1, l.size() - 2) + details_in(run, first) + "\n")
          << r.err;
    }
    EXPECT_GE(first, 0) << "no rank logged the failure";
    EXPECT_FALSE(fs::exists(run + "/out/case.svx"));
    EXPECT_FALSE(fs::exists(run + "/out/case.svx.tmp"));
    EXPECT_FALSE(fs::exists(run + "/out/case.manifest.json"));
    for (const auto& e : fs::directory_iterator(run + "/out"))
      EXPECT_EQ(e.path().string().find(".svx"), std::string::npos) << e.path();
    fs::remove_all(run);
  }
}

// A rank that dies in a divided run (killed as it opens one of its own
// sub-volume files, while the other ranks wait for it at the next meeting
// point) ends the whole job, well within the minute after which run_ranks
// calls it hung, and nothing is committed.
TEST(MpiVolume, ARankThatDiesEndsTheJob) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  const std::string run = make_temp_dir("mpivol_kill");
  fs::create_directories(run + "/in");
  fs::create_directories(run + "/out");
  write_ucdbin_series(run + "/in", 1, 3, false);
  ASSERT_TRUE(write_file(run + "/param.txt", std::string("in_dir=in\nout_dir=out\nout_prefix=case\n") + kUcdbinNames +
                                                 steps_params(1, 3) + "n_layer=1\nfile_type=0\n"));
  // Only the last of 4 ranks writes the last sub-volume.
  ASSERT_EQ(setenv("LUMO_TEST_KILL_AT", "case_0000008_0000008_coord.dat", 1), 0);
  RunResult r = run_ranks(run, 4, 1, "--divide-volume");
  unsetenv("LUMO_TEST_KILL_AT");
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.status, 124) << "the job hung after a rank died";
  EXPECT_FALSE(fs::exists(run + "/out/case.svx"));
  EXPECT_FALSE(fs::exists(run + "/out/case.manifest.json"));
  fs::remove_all(run);
}

// A field grid divided among the ranks in index space: uniform,
// rectilinear (graded axes) and irregular (sheared and bent, divided in
// index space, its real coordinates read in runs afterwards) grids in every
// layout, at depths that leave some leaves empty and some ranks without
// sub-volumes, one sub-volume for all ranks, a 2-D grid, several kinds per
// node and packed files fewer than the ranks; the summary's shrunk leaf
// boxes and extents come from the ranks that hold them.
TEST(MpiVolume, FieldGridsInEveryLayout) {
  using fieldfx::SmallGrid;
  const fieldfx::GridDims larger{9, 7, 6};
  struct Row {
    SmallGrid grid;
    fieldfx::GridDims dims;
    const char* params;
    std::vector<int> layouts;
  };
  const Row rows[] = {
      {SmallGrid::Uniform, {}, "n_layer=1\nfile_number=3\n", {0, 1, 2}},
      {SmallGrid::Rectilinear, larger, "n_layer=2\nfile_number=5\n", {0, 1, 2}},
      {SmallGrid::Irregular, larger, "n_layer=2\nfile_number=3\n", {0, 1, 2}},
      {SmallGrid::Irregular, {}, "n_layer=1\n", {0}},
      {SmallGrid::Irregular, {}, "n_layer=0\n", {2}},
      {SmallGrid::Flat2d, larger, "n_layer=2\n", {0, 2}},
  };
  for (const Row& row : rows) {
    const std::string name = std::string(fieldfx::small_grid_name(row.grid)) + " grid, " + row.params;
    check_divided_case({name,
                        [&](const std::string& in) {
                          ASSERT_TRUE(fieldfx::write_small_grid(in, row.grid, 3, row.dims));
                        },
                        std::string("field_file=grid.fld\n") + row.params + steps_params(1, 3)},
                       row.layouts);
  }
  check_divided_case({"prefix value files",
                      [&](const std::string& in) {
                        ASSERT_TRUE(fieldfx::write_small_grid(in, fieldfx::SmallGrid::Rectilinear, 3, larger));
                        for (int s = 1; s <= 3; ++s) {
                          std::vector<float> v;
                          for (int64_t i = 0; i < 9 * 7 * 6; ++i) v.push_back(float((i * 7 + s) % 23) - 0.5f * s);
                          ASSERT_TRUE(fieldfx::write_prefix_values(strfmt("%s/p%05d.dat", in.c_str(), s), v));
                        }
                      },
                      "field_file=grid.fld\nin_prefix=p\nin_suffix=.dat\nn_layer=2\n" + steps_params(1, 3)},
                     {0});
  check_divided_case({"the ends of the value ranges, two kinds", write_grid_range_edges,
                      "field_file=grid.fld\nn_layer=1\n" + steps_params(1, 2), 1, 2},
                     {2});
}

// A divided grid's rank that fails stops every rank: an irregular grid
// whose last node (held by the rank of its leaf only) has a NaN
// coordinate, found when that rank reads its nodes' coordinates after the
// division, and a sub-volume file of the last leaf that can not be
// written. Status 1, the failing rank's line on standard error, no summary.
TEST(MpiVolume, FieldGridFailureOnOneRankStopsEveryRank) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  struct Row {
    const char* name;
    std::function<void(const std::string& run)> damage;
    const char* names;
  } rows[] = {
      {"a NaN coordinate of the last node",
       [](const std::string& run) {
         const std::string p = run + "/in/xyz.dat";
         std::string b = read_file(p);
         const float nan = std::nanf("");
         std::memcpy(b.data() + b.size() - 12, &nan, 4);
         ASSERT_TRUE(write_file(p, b));
       },
       "is nan: coordinates must be finite numbers"},
      {"geometry file of the last sub-volume not writable",
       [](const std::string& run) { fs::create_directories(run + "/out/case_0000008_0000008_coord.dat"); },
       "can not open out/case_0000008_0000008_coord.dat."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string run = make_temp_dir("mpivol_gridfail");
    fs::create_directories(run + "/in");
    fs::create_directories(run + "/out");
    ASSERT_TRUE(fieldfx::write_small_grid(run + "/in", fieldfx::SmallGrid::Irregular, 3, {9, 7, 6}));
    ASSERT_TRUE(write_file(run + "/param.txt", "in_dir=in\nout_dir=out\nout_prefix=case\nfield_file=grid.fld\n" +
                                                   steps_params(1, 3) + "n_layer=1\nfile_type=0\n"));
    row.damage(run);
    RunResult r = run_ranks(run, 4, 1, "--divide-volume");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    int first = -1, failed = 0;
    for (int rank = 0; rank < 4; ++rank) {
      const std::string err = read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank));
      if (err.empty()) continue;
      ++failed;
      EXPECT_NE(err.find(row.names), std::string::npos) << "rank " << rank << ": " << err;
      if (first >= 0) continue;
      first = rank;
      const std::string l = lines_of(err).front();
      EXPECT_EQ(filter_lines(r.err), "lumo_filter: " + l.substr(1, l.size() - 2) + details_in(run, first) + "\n")
          << r.err;
    }
    EXPECT_EQ(failed, 1) << "the rank that holds the damage did not fail alone";
    EXPECT_FALSE(fs::exists(run + "/out/case.svx"));
    EXPECT_FALSE(fs::exists(run + "/out/case.svx.tmp"));
    EXPECT_FALSE(fs::exists(run + "/out/case.manifest.json"));
    fs::remove_all(run);
  }
}

// Grids the division leaves whole, each after its line: values in a text
// file (read whole, step after step), and a 2-D irregular grid, whose cells
// are placed by the coordinates of their nodes.
TEST(MpiVolume, FieldGridsThatStayWhole) {
  check_divided_case({"text values",
                      [](const std::string& in) {
                        ASSERT_TRUE(fieldfx::write_small_grid(in, fieldfx::SmallGrid::Uniform, 3));
                        std::vector<double> v;
                        for (int s = 0; s < 3; ++s)
                          for (int i = 0; i < 6 * 5 * 4; ++i) v.push_back(0.25 * i - s);
                        ASSERT_TRUE(fieldfx::write_text(in + "/v.txt", fieldfx::text_numbers({}, fieldfx::words_of(v))));
                        std::string fld = read_file(in + "/grid.fld");
                        const size_t at = fld.find("file=v.dat filetype=binary");
                        ASSERT_NE(at, std::string::npos) << fld;
                        fld.replace(at, 26, "file=v.txt filetype=text-ascii");
                        ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fld));
                      },
                      "field_file=grid.fld\nn_layer=1\n" + steps_params(1, 3)},
                     {0}, "the values of this grid are read whole");
  check_divided_case({"2-D irregular grid",
                      [](const std::string& in) {
                        fieldfx::Header h;
                        h.nstep = 2;
                        h.ndim = 2;
                        h.dim1 = 4;
                        h.dim2 = 3;
                        h.dim3 = 1;
                        h.field = "irregular";
                        fieldfx::Step step;
                        for (int a = 0; a < 3; ++a) {
                          fieldfx::Entry c;
                          c.number = a + 1;
                          c.file = "xyz.dat";
                          c.skip = 4 * a;
                          c.stride = 3;
                          step.coords.push_back(c);
                        }
                        fieldfx::Entry v;
                        v.file = "v.dat";
                        v.skip = 0;
                        v.close = 0;
                        step.values = {v};
                        h.steps = {step};
                        h.do_from = 0;
                        std::vector<float> xyz;
                        for (int j = 0; j < 3; ++j)
                          for (int i = 0; i < 4; ++i) {
                            xyz.push_back(float(i) + 0.3f * float(j * j));
                            xyz.push_back(2.0f * float(j) - 0.1f * float(i));
                            xyz.push_back(0.0f);
                          }
                        ASSERT_TRUE(fieldfx::write_interleaved(in + "/xyz.dat", xyz));
                        ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fieldfx::header_text(h)));
                        std::vector<std::vector<double>> values(2);
                        for (int s = 0; s < 2; ++s)
                          for (int i = 0; i < 12; ++i) values[size_t(s)].push_back(1.5 * i - 4 * s);
                        ASSERT_TRUE(fieldfx::write_binary_steps(in + "/v.dat", fieldfx::Elem::Float, values, 0));
                      },
                      "field_file=grid.fld\nn_layer=1\n" + steps_params(1, 2), 1, 2},
                     {2}, "the cells of this grid are placed by coordinates given per node");
}

// Meshes the division leaves whole: each rank holds the whole mesh after one
// line on standard error, and the output is the same bytes.
TEST(MpiVolume, MeshesThatStayWhole) {
  check_divided_case({"UCD ASCII, node ids not 1, 2, ...", [](const std::string& in) { write_ucd_ascii_series(in); },
                      "ucd_inp=m.inp\nn_layer=1\n" + steps_params(1, 5), 1, 5},
                     {2}, "the node or element ids are not 1, 2, ... in order");
  check_divided_case({"UCD ASCII, mixed types",
                      [](const std::string& in) {
                        ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_box_mesh(4, 3, 3);
                        mesh.cells[20].type = "prism";
                        mesh.cells[20].nodes.resize(6);
                        ASSERT_TRUE(write_file(in + "/m.inp",
                                               ucd_ascii_fixture::ucd_ascii_text(
                                                   mesh, ucd_ascii_fixture::hex_box_steps(mesh, 2),
                                                   ucd_ascii_fixture::Options())));
                      },
                      "ucd_inp=m.inp\nn_layer=1\n" + steps_params(1, 2), 1, 2},
                     {0}, "this input is read whole");
  check_divided_case({"a step that keeps the node values of the step before",
                      [](const std::string& in) { write_series_keeping_values(in); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\n"},
                     {2}, "a step keeps values of the step before");
  const char* const not_divided = "multi-block data sets are not divided";
  check_divided_case({"PLOT3D, three blocks",
                      [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_dataset(in, plot3d_blocks(3))); },
                      "plot3d_config_file=p3d.cfg\nn_layer=1\n" + steps_params(1, 3)},
                     {0}, not_divided);
}

// A PLOT3D data set of one block (binary grid, irregular: divided in index
// space as a field grid is), its coordinates and step values read by each
// rank for its own nodes, at every depth and in every layout; iblanks, a
// big-endian single-precision grid without record markers, solution or
// function files alone.
TEST(MpiVolume, Plot3dOneBlock) {
  struct Row {
    const char* name;
    int n_layer;
    std::vector<int> layouts;
    void (*shape)(plot3d_fixture::DataSet&);
  };
  const Row rows[] = {
      {"solution and function", 1, {0, 1, 2}, [](plot3d_fixture::DataSet&) {}},
      {"solution and function", 2, {0, 1, 2}, [](plot3d_fixture::DataSet&) {}},
      {"solution and function", 0, {0, 1, 2}, [](plot3d_fixture::DataSet&) {}},
      {"iblanks", 2, {0}, [](plot3d_fixture::DataSet& d) { d.iblanks = true; }},
      {"big-endian single-precision grid without markers", 1, {2},
       [](plot3d_fixture::DataSet& d) {
         d.grid.big_endian = true;
         d.grid.double_precision = false;
         d.grid.markers = false;
       }},
      {"solution alone", 2, {0}, [](plot3d_fixture::DataSet& d) { d.with_function = false; }},
      {"function alone", 1, {1}, [](plot3d_fixture::DataSet& d) { d.with_solution = false; }},
  };
  for (const Row& row : rows) {
    auto write = [shape = row.shape](const std::string& in) {
      plot3d_fixture::DataSet d = plot3d_blocks(1);
      shape(d);
      ASSERT_TRUE(plot3d_fixture::write_dataset(in, d));
    };
    check_divided_case({std::string("PLOT3D, one block, ") + row.name + ", n_layer " + std::to_string(row.n_layer),
                        write,
                        "plot3d_config_file=p3d.cfg\nn_layer=" + std::to_string(row.n_layer) + "\nfile_number=2\n" +
                            steps_params(1, 3)},
                       row.layouts);
  }
}

// A PLOT3D data set of one block that is read whole (a text grid file, text
// solution files) or whose cells are placed by their coordinates (a field
// type without "irregular") converts whole on every rank after its line.
TEST(MpiVolume, Plot3dOneBlockThatStaysWhole) {
  struct Row {
    const char* name;
    const char* why;
    void (*shape)(plot3d_fixture::DataSet&);
  };
  const Row rows[] = {
      {"text grid file", "the coordinates of this grid are read whole",
       [](plot3d_fixture::DataSet& d) { d.grid.binary = false; }},
      {"text solution files", "the values of this grid are read whole",
       [](plot3d_fixture::DataSet& d) { d.solution.binary = false; }},
      {"uniform field type", "the cells of this grid are placed by coordinates given per node",
       [](plot3d_fixture::DataSet& d) { d.field_type = "uniform"; }},
  };
  for (const Row& row : rows) {
    auto write = [shape = row.shape](const std::string& in) {
      plot3d_fixture::DataSet d = plot3d_blocks(1);
      shape(d);
      ASSERT_TRUE(plot3d_fixture::write_dataset(in, d));
    };
    check_divided_case({std::string("PLOT3D, one block, ") + row.name, write,
                        "plot3d_config_file=p3d.cfg\nn_layer=1\n" + steps_params(1, 3)},
                       {0}, row.why);
  }
}

// Meshes that mix element types, split into per-type files with the volume
// divided: each rank reads its shares and writes its byte ranges of every
// per-type file, and the per-type passes divide as any UCD binary mesh.
// The 4 x 3 x 2 mix of four types with node ids 11, 13, ... and element
// data, with multi_element_type=1 and found by the reader (whose per-type
// files temp_delete removes); a mesh in slabs of hexahedra and prisms, node
// data only, an odd step count from 3, a selected component, n_layer 2.
TEST(MpiVolume, MixedTypesSplitAmongTheRanks) {
  check_divided_case({"mixed types", [](const std::string& in) { ASSERT_TRUE(ucdbin_fx::write_mixed_series(in, 3)); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nmulti_element_type=1\n"},
                     {0, 1, 2});
  check_divided_case({"mixed types found by the reader",
                      [](const std::string& in) { ASSERT_TRUE(ucdbin_fx::write_mixed_series(in, 3)); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\n"},
                     {0, 1, 2});
  check_divided_case({"mixed types found by the reader, temp_delete",
                      [](const std::string& in) { ASSERT_TRUE(ucdbin_fx::write_mixed_series(in, 3)); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\ntemp_delete=1\n"},
                     {0});
  check_divided_case({"slabs of two types, node data, component 2, n_layer 2",
                      [](const std::string& in) { write_mixed_slabs(in, 3, 5); },
                      std::string(kUcdbinNames) + steps_params(3, 5) +
                          "n_layer=2\nmulti_element_type=1\ncomponent=2\n", 3, 5},
                     {0, 2});
  check_divided_case({"mixed types, node and element ids that rise with gaps",
                      [](const std::string& in) { write_mixed_gapped_ids(in, 3); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nmulti_element_type=1\n"},
                     {2});
  check_divided_case({"mixed types found by the reader, the depth from element_average",
                      [](const std::string& in) { write_mixed_slabs(in, 1, 3); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "element_average=2\n"},
                     {1});
  check_divided_case({"mixed types, sparse steps, nodes in four records",
                      [](const std::string& in) { write_mixed_sparse(in, 4); },
                      std::string(kUcdbinNames) + steps_params(1, 4) + "n_layer=1\nmulti_element_type=1\n", 1, 4},
                     {2});
}

// A mixed mesh the split can not divide is split as before, every rank
// holding the whole mesh, after one line that says why; the per-type passes
// then divide their files. The output is the same bytes.
TEST(MpiVolume, MixedTypesThatStayWhole) {
  check_divided_case({"mixed types, node ids that fall",
                      [](const std::string& in) { write_mixed_falling_ids(in, 3); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\nmulti_element_type=1\n"},
                     {2}, "the node or element ids do not rise through their tables");
  check_divided_case({"mixed types found by the reader, node ids that fall",
                      [](const std::string& in) { write_mixed_falling_ids(in, 3); },
                      std::string(kUcdbinNames) + steps_params(1, 3) + "n_layer=1\n"},
                     {0}, "the node or element ids do not rise through their tables");
}

// A mixed mesh with a connection that names no node: the split leaves it
// to the whole read, which refuses it on every rank as one process does
// (status 1, the same failure line, no summary).
TEST(MpiVolume, MixedTypesWithAConnectionToNoNode) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  const std::string dir = make_temp_dir("mpivol_badnode");
  fs::create_directories(dir + "/in");
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_mixed_mesh(4, 3, 2, {4, 5, 6, 7});
  mesh.connections[mesh.connections.size() - 3] = 5000;  // in the last rank's share
  write_mixed_steps(dir + "/in", mesh, 1, 3);
  if (::testing::Test::HasFatalFailure()) return;
  std::string lines[2];
  for (int ranks : {0, 3}) {
    SCOPED_TRACE(ranks);
    const std::string run = strfmt("%s/n%d", dir.c_str(), ranks);
    fs::create_directories(run + "/out");
    ASSERT_TRUE(write_file(run + "/param.txt", std::string("in_dir=../in\nout_dir=out\nout_prefix=case\nfile_type=2\n") +
                                                   kUcdbinNames + steps_params(1, 3) + "n_layer=1\nmulti_element_type=1\n"));
    RunResult r = run_ranks(run, ranks, 1, ranks == 0 ? "" : "--divide-volume");
    EXPECT_EQ(r.status, 1) << r.err;
    std::string said = filter_lines(r.err);
    const size_t at = said.find(" (details in ");
    ASSERT_NE(at, std::string::npos) << said;
    lines[ranks == 0 ? 0 : 1] = said.substr(0, at);
    EXPECT_NE(said.find(details_in(run, 0)), std::string::npos) << said;
    for (const auto& e : fs::directory_iterator(run + "/out"))
      EXPECT_EQ(e.path().string().find(".svx"), std::string::npos) << e.path();
  }
  EXPECT_NE(lines[0].find("5000"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "lumo_filter: --divide-volume: the mesh has a connection that the whole read must report: every "
                      "rank holds the whole mesh\n" + lines[0]);
  fs::remove_all(dir);
}

// A rank that fails stops every rank at the next stage boundary: status 1,
// its lines in its own error log and its first one in the failure line on
// rank 0's standard error; the other ranks' error logs stay empty; no summary is
// committed. Each damage but the first hits one rank's share only, so the
// other ranks would wait for it at the next meeting point if it did not
// meet them there. A missing step file is found by every rank before any
// step is read.
TEST(MpiRuns, FailureOnOneRankStopsEveryRank) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  auto cut_short = [](const std::string& path) { fs::resize_file(path, fs::file_size(path) - 40); };
  struct Row {
    const char* name;
    int ranks, layout;
    int failing;  // -1: every rank
    std::function<void(const std::string& run)> damage;
    const char* names;      // text the failing rank's error log holds
    const char* last_line;  // its last line
  } rows[] = {
      {"a step file missing", 3, 0, -1, [](const std::string& run) { fs::remove(run + "/in/case00004.inp"); },
       "the step file of step 4 can not be read", " the step file of step 4 can not be read: the run asks for steps 1 to 4.\n"},
      {"step file of the last rank cut short", 2, 0, 1,
       [&](const std::string& run) { cut_short(run + "/in/case00004.inp"); }, "in/case00004.inp",
       " read_ucdbin_data error.\n"},
      {"step file of the middle rank cut short, packed files", 3, 1, 1,
       [&](const std::string& run) { cut_short(run + "/in/case00002.inp"); }, "in/case00002.inp",
       " read_ucdbin_data error.\n"},
      {"combined value file of rank 2 not writable", 3, 2, 2,
       [](const std::string& run) { fs::create_directories(run + "/out/case_00004_value.dat"); },
       "can not open out/case_00004_value.dat.", " can not open out/case_00004_value.dat.\n"},
      {"geometry file of the last sub-volume not writable", 4, 0, 3,
       [](const std::string& run) { fs::create_directories(run + "/out/case_0000008_0000008_coord.dat"); },
       "can not open out/case_0000008_0000008_coord.dat.", " write_geom error.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string run = make_temp_dir("mpi_fail");
    fs::create_directories(run + "/in");
    fs::create_directories(run + "/out");
    write_ucdbin_series(run + "/in", 1, 4, false);
    ASSERT_TRUE(write_file(run + "/param.txt", std::string("in_dir=in\nout_dir=out\nout_prefix=case\n") +
                                                   kUcdbinNames + steps_params(1, 4) + "n_layer=1\nfile_type=" +
                                                   std::to_string(row.layout) + "\n"));
    row.damage(run);
    RunResult r = run_ranks(run, row.ranks);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const int first = row.failing < 0 ? 0 : row.failing;
    for (int rank = 0; rank < row.ranks; ++rank) {
      SCOPED_TRACE(::testing::Message() << "error log of rank " << rank);
      const std::string err = read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank));
      if (row.failing >= 0 && rank != row.failing) {
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_NE(err.find(row.names), std::string::npos) << err;
      const std::vector<std::string> lines = lines_of(err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), row.last_line);
      if (rank != first) continue;
      // Rank 0 writes the one failure line of the run: the first error line
      // of the first failing rank and that rank's error log.
      const std::string& l = lines.front();
      EXPECT_EQ(filter_lines(r.err),
                "lumo_filter: " + l.substr(1, l.size() - 2) + details_in(run, first) + "\n")
          << r.err;
    }
    EXPECT_FALSE(fs::exists(run + "/out/case.svx"));
    EXPECT_FALSE(fs::exists(run + "/out/case.svx.tmp"));
    EXPECT_FALSE(fs::exists(run + "/out/case.manifest.json"));
    fs::remove_all(run);
  }
}

// A fatal stop (a PLOT3D step that cannot be read) ends the rank at once;
// the job ends with it instead of leaving the other ranks waiting.
TEST(MpiRuns, FatalStopOnOneRankEndsTheJob) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  const std::string run = make_temp_dir("mpi_fatal");
  fs::create_directories(run + "/in");
  fs::create_directories(run + "/out");
  ASSERT_TRUE(plot3d_fixture::write_dataset(run + "/in", plot3d_blocks(1)));
  // Cut short: the data set opens it, the read of step 3 (rank 1's) fails.
  const std::string sol3 = run + "/in/" + plot3d_fixture::step_name("sol", 3, "q");
  fs::resize_file(sol3, fs::file_size(sol3) / 2);
  ASSERT_TRUE(write_file(run + "/param.txt", "in_dir=in\nout_dir=out\nout_prefix=case\nplot3d_config_file=p3d.cfg\n"
                                             "n_layer=1\n" + steps_params(1, 3)));
  RunResult r = run_ranks(run, 2);
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.status, 124) << "the job did not end";
  const std::string err0 = read_file(run + "/lumo_filter.err.0000"), err1 = read_file(run + "/lumo_filter.err.0001");
  EXPECT_NE(err1.find(" ##!! Error: "), std::string::npos) << err1;
  EXPECT_EQ(err0.find("##!! Error"), std::string::npos) << err0;
  // The stopping rank writes the failure line itself: rank 0 cannot learn of
  // a stop that ends the job.
  EXPECT_NE(filter_lines(r.err).find(details_in(run, 1) + "\n"), std::string::npos) << r.err;
  fs::remove_all(run);
}

// Rank 0 holds the output set for every rank: while another run holds its
// lock, every rank stops before writing anything, and only rank 0 says why;
// once the lock is free the same job converts and leaves no lock behind.
TEST(MpiRuns, TheOutputSetLockHoldsForEveryRank) {
  if (!kHaveMpi) GTEST_SKIP() << "built without MPI";
  const std::string run = make_temp_dir("mpi_lock");
  fs::create_directories(run + "/in");
  fs::create_directories(run + "/out");
  write_ucdbin_series(run + "/in", 1, 3, false);
  ASSERT_TRUE(write_file(run + "/param.txt", std::string("in_dir=in\nout_dir=out\nout_prefix=case\n") +
                                                 kUcdbinNames + steps_params(1, 3) + "n_layer=1\n"));
  const std::string lock = run + "/out/case.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(::write(fd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));

  RunResult r = run_ranks(run, 3);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string line = "the output set out/case is being written by process " + pid +
                           " (lock out/case.lock): this run stops.\n";
  EXPECT_EQ(read_file(run + "/lumo_filter.err.0000"), " " + line);
  for (int rank : {1, 2}) EXPECT_EQ(read_file(strfmt("%s/lumo_filter.err.%04d", run.c_str(), rank)), "") << rank;
  EXPECT_EQ(filter_lines(r.err), "lumo_filter: " + line.substr(0, line.size() - 1) +
                                    details_in(run) + "\n")
      << r.err;
  EXPECT_EQ(files_below(run + "/out").size(), 1u) << "only the lock file";

  ::close(fd);
  ASSERT_TRUE(fs::remove(lock));
  r = run_ranks(run, 3);
  EXPECT_EQ(r.status, 0) << r.err << read_file(run + "/lumo_filter.err.0000");
  EXPECT_TRUE(fs::exists(run + "/out/case.svx"));
  EXPECT_TRUE(fs::exists(run + "/out/case.manifest.json"));
  EXPECT_FALSE(fs::exists(lock));
  fs::remove_all(run);
}
