/*
 * Manages the memory of a conversion pass: it touches or gives back the pages of large tables in
 * parallel, measures how far the process is below its peak, and empties the model between passes.
 * Each part's reset clears its counts and then calls its release, which frees the tables;
 * model_reset and model_release run the four parts in turn. The run state is outside that cycle
 * and is filled by run_state_begin.
 */
#include "core/volume_model.h"

#include "core/parallel.h"

#include <stdexcept>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace lumo {

// Overwrites a byte in each step of 4096, so the range must hold no live entries. The count rounds
// up: 10000 bytes give 3 writes, at offsets 0, 4096 and 8192, all inside the range. The volatile
// pointer keeps the compiler from dropping stores that nothing reads.
void prefault_pages(void* p, size_t bytes) {
  constexpr int64_t kPage = 4096;
  volatile char* c = static_cast<char*>(p);
  const int64_t pages = static_cast<int64_t>((bytes + kPage - 1) / kPage);
  // Storage not yet holding entries: a byte written now is overwritten by
  // the fill that follows.
  parallel_ranges(pages, 64, [c](int64_t a, int64_t b) {
    for (int64_t i = a; i < b; ++i) c[i * kPage] = 0;
  });
}

// The contents are lost, so this is only for a table about to be freed.
void release_pages(void* p, size_t bytes) {
  constexpr uintptr_t kPage = 4096, kMargin = 256;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  // The start rounds up and the end rounds down, so no page shared with a neighbouring allocation
  // is dropped. With a = 4112 and bytes = 20000, lo is 8192 and hi is 20480, which gives 3 pages.
  const uintptr_t lo = (a + kMargin + kPage - 1) & ~(kPage - 1);
  const uintptr_t hi = (a + bytes - kMargin) & ~(kPage - 1);
  // Without a whole page between the margins there is nothing to return, and the unsigned hi - lo
  // below could wrap to a huge count.
  if (bytes <= 2 * kMargin || hi <= lo) return;
  const int64_t pages = static_cast<int64_t>((hi - lo) / kPage);
  // A refusal leaves the pages to the free that follows.
  parallel_ranges(pages, 1024, [lo](int64_t x, int64_t y) {
    (void)madvise(reinterpret_cast<void*>(lo + static_cast<uintptr_t>(x) * kPage),
                  static_cast<size_t>(y - x) * kPage, MADV_DONTNEED);
  });
}

int64_t memory_below_peak() {
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  // Linux reports ru_maxrss in kilobytes, while statm counts pages, so both are turned into bytes
  // before they are compared.
  const int64_t peak = static_cast<int64_t>(ru.ru_maxrss) * 1024;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%lld %lld", &size, &resident) == 2;
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (!read || page <= 0) return 0;
  const int64_t now = static_cast<int64_t>(resident) * page;
  // The two figures come from separate readings, so the current one may be the larger; the result
  // is then 0, not negative.
  return peak > now ? peak - now : 0;
}

// Frees tables only: the counts keep their values, so after a release m_nnodes no longer tells how
// many entries m_coords has. Releasing twice does no harm, since an empty vector has nothing to
// give back.
void mesh_release(MeshPart& m) {
  free_table(m.m_ids);
  free_table(m.m_coords);
  free_table(m.m_connections);
  free_table(m.m_elemtypes);
  free_table(m.m_elemids);
  free_table(m.m_materials);
  free_table(m.m_cell_base);
  free_table(m.m_cname);
  free_table(m.m_cunit);
  free_table(m.m_veclen);
  free_table(m.m_nullflag);
  free_table(m.m_nulldata);
  free_table(m.mn_name);
  free_table(m.mn_unit);
  free_table(m.me_name);
  free_table(m.me_unit);
  free_table(m.mn_veclen);
  free_table(m.mn_nullflag);
  free_table(m.me_veclen);
  free_table(m.me_nullflag);
  free_table(m.mn_nulldata);
  free_table(m.me_nulldata);
}

void step_release(StepPart& m) {
  free_table(m.m_values);
  free_table(m.m_value_min);
  free_table(m.m_value_max);
  free_table(m.mt_nullflag);
  free_table(m.mt_nulldata);
  free_table(m.m_node_nelems);
  free_table(m.m_node_elem_start);
  free_table(m.m_node_elems);
}

void division_release(DivisionPart& m) {
  free_table(m.tree);
  free_table(m.m_node_leaf);
  free_table(m.m_octree);
  free_table(m.m_elem_start);
  free_table(m.subvolume_elem_lists);
  free_table(m.m_elems_per_subvolume);
  free_table(m.m_nodes_per_subvolume);
  free_table(m.m_conns_per_subvolume);
  free_table(m.m_subvolume_nodes);
  free_table(m.m_subvolume_trans);
  free_table(m.m_subvolume_elems);
  free_table(m.m_nodes_trans);
  free_table(m.m_nodeflag);
  free_table(m.m_subvolume_coord);
  free_table(m.m_subvolume_connect);
  free_table(m.m_subvolume_values);
  free_table(m.m_vol_first);
  free_table(m.m_vol_last);
  free_table(m.m_vol_num);
  free_table(m.vol.runs);
  free_table(m.vol.elem_start);
  free_table(m.vol.elem_at);
  free_table(m.vol.elem_runs);
  free_table(m.vol.min_at);
  free_table(m.vol.max_at);
}

// The run part holds no table of the pass (the grid description is reset,
// the rest outlives the pass).
void run_part_release(RunPart&) {}

void mesh_reset(MeshPart& m) {
  m.m_nnodes = 0;
  m.m_nelements = 0;
  m.m_nnodekinds = 0;
  m.m_nelemkinds = 0;
  m.m_nkinds = 0;
  m.m_nnodecomponents = 0;
  m.m_nelemcomponents = 0;
  m.m_ncomponents = 0;
  m.m_elemcoms = 0;
  m.m_desctype = 0;
  m.m_datatype = 0;
  m.m_headfoot = 0;
  m.m_filesize = 0;
  m.m_mixed_types = 0;
  mesh_release(m);
}

void step_reset(StepPart& m) {
  m.m_step_time = 0;
  step_release(m);
}

// Assigning a fresh VolumeShare also turns vol.on off, so whole_nodes and whole_elements go back
// to the mesh's own counts.
void division_reset(DivisionPart& m) {
  m.tree_size = 0;
  m.vol = DivisionPart::VolumeShare();
  division_release(m);
}

// The grid returns to its defaults, which are 1 and not 0 for the dimensions and strides.
void run_part_reset(RunPart& m) {
  m.grid = StructGrid();
  run_part_release(m);
}

void model_release(Model& m) {
  mesh_release(m);
  step_release(m);
  division_release(m);
  run_part_release(m);
}

// Arrays become none; a vector that still holds memory is emptied, so a
// Reset without Release cannot leave stale entries behind.
void model_reset(Model& m) {
  mesh_reset(m);
  step_reset(m);
  division_reset(m);
  run_part_reset(m);
}

// Belongs before the first pass: called between passes, it would overwrite the depth and
// packed-file count that an earlier pass had derived.
void run_state_begin(const Fparam& fp, Model& m) {
  m.run.n_layer = fp.n_layer;
  m.run.out_num = fp.out_num;
  m.run.nodesearch = fp.nodesearch;
}

}  // namespace lumo
