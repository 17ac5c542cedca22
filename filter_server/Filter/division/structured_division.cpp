// Division of a structured grid: the element and component tables a grid
// lacks, and the placement of every cell in the sub-volume of its lowest
// corner.
#include <cstring>

#include "division/division.h"
#include "core/filter_log.h"

namespace lumo {

Status set_etc(const Fparam& fp, Model& m) {
  if (fp.avsucd) {
    // Every cell is recorded as a hexahedron of material 1, 2-D grids too.
    const size_t n = static_cast<size_t>(m.m_nelements);
    if (m.m_elemtypes.size() < n || m.m_materials.size() < n) {
      log_message(LOG_ERR, "set_etc: the element tables hold fewer than %lld entries.\n",
                  static_cast<long long>(m.m_nelements));
      return Status::logged();
    }
    for (size_t e = 0; e < n; ++e) {
      m.m_elemtypes[e] = ELEM_HEXA;
      m.m_materials[e] = 1;
    }
  }
  const size_t nc = static_cast<size_t>(m.m_ncomponents);
  if (m.m_cname.size() < nc || m.m_cunit.size() < nc || m.m_veclen.size() < nc || m.m_nullflag.size() < nc ||
      m.m_nulldata.size() < nc) {
    log_message(LOG_ERR, "set_etc: the component tables hold fewer than %d entries.\n", m.m_ncomponents);
    return Status::logged();
  }
  static constexpr char kName[16] = {'V', 'A', 'R', 'I', 'A', 'B', 'L', 'E', 'S', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static constexpr char kUnit[16] = {'v', 'a', 'r', 'i', 'a', 'b', 'l', 'e', 's', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (size_t c = 0; c < nc; ++c) {
    m.m_nullflag[c] = 0;
    m.m_nulldata[c] = 0.0f;
    std::memcpy(m.m_cname[c].data(), kName, 16);
    std::memcpy(m.m_cunit[c].data(), kUnit, 16);
    // Each of the veclen components is one scalar kind, so the vector
    // lengths add up to m_nkinds as for every other input.
    m.m_veclen[c] = 1;
  }
  return Status::done();
}

namespace {

// Cell lists with exactly the counted room; counts back to 0. False when the
// counts do not add up to the number of cells.
bool make_lists(Model& m, bool& alloc_failed) {
  alloc_failed = false;
  const size_t nv = static_cast<size_t>(m.m_nvolumes);
  free_table(m.subvolume_elem_lists);
  if (!size_elem_lists(m.subvolume_elem_lists, m.m_elems_per_subvolume.data(), m.m_nvolumes)) {
    alloc_failed = true;
    return false;
  }
  for (size_t s = 0; s < nv; ++s) m.m_elems_per_subvolume[s] = 0;
  return static_cast<int64_t>(m.subvolume_elem_lists.elems.size()) == m.m_nelements;
}

// The second pass of both: each cell joins the list of its leaf (kept in
// m_octree), in cell order.
void fill_lists(Model& m, int64_t ncells) {
  const int32_t first = m.first_leaf();
  for (int64_t c = 0; c < ncells; ++c) {
    const size_t s = static_cast<size_t>(m.m_octree[static_cast<size_t>(c)] - first);
    int32_t& count = m.m_elems_per_subvolume[s];
    m.subvolume_elem_lists[s][static_cast<size_t>(count)] = static_cast<int32_t>(c);
    ++count;
  }
}

// A rank of a divided grid: its own cells, in the grid's order, each with
// its lowest corner's place in the whole grid (m_cell_base), which the rank
// numbers (m.vol.grid_node).
Status divided_cells(Model& m) {
  const int64_t ncells = m.m_nelements;
  const int32_t first = m.first_leaf();
  if (static_cast<int64_t>(m.m_octree.size()) < ncells || static_cast<int64_t>(m.m_cell_base.size()) < ncells ||
      static_cast<int64_t>(m.m_node_leaf.size()) < m.m_nnodes ||
      static_cast<int64_t>(m.m_coords.size()) < 3 * m.m_nnodes ||
      static_cast<int64_t>(m.m_elems_per_subvolume.size()) < m.m_nvolumes) {
    log_message(LOG_ERR, "distribution_structure: %lld cells of this rank do not match the tables.\n",
                static_cast<long long>(ncells));
    return Status::logged();
  }
  const float* xyz = m.m_coords.data();
  for (int64_t c = 0; c < ncells; ++c) {
    const int64_t p = m.vol.grid_node(static_cast<int64_t>(m.m_cell_base[static_cast<size_t>(c)]) - 1);
    if (p < 0 || p >= m.m_nnodes) {
      log_message(LOG_ERR, "distribution_structure: cell %lld of this rank has no lowest corner.\n",
                  static_cast<long long>(c + 1));
      return Status::logged();
    }
    const int32_t leaf = locate_leaf(m, m.run.n_layer, xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]);
    const int64_t s = static_cast<int64_t>(leaf) - first;
    if (s < 0 || s >= m.m_nvolumes) {
      log_message(LOG_ERR, "distribution_structure: cell %lld was located in leaf %d, which is no sub-volume.\n",
                  static_cast<long long>(c), leaf);
      return Status::logged();
    }
    m.m_node_leaf[static_cast<size_t>(p)] = leaf;
    m.m_octree[static_cast<size_t>(c)] = leaf;
    ++m.m_elems_per_subvolume[static_cast<size_t>(s)];
  }
  bool alloc_failed = false;
  if (!make_lists(m, alloc_failed)) {
    if (alloc_failed) log_message(LOG_ERR, "can not allocate memory(subvolume_elem_lists).\n");
    return Status::logged();
  }
  fill_lists(m, ncells);
  return Status::done();
}

}  // namespace

Status distribution_structure(const Fparam&, Model& m) {
  const bool three = m.grid.ndim != 2;
  const int64_t d1 = m.grid.dim1, d2 = m.grid.dim2, d3 = three ? m.grid.dim3 : 1;
  const int64_t c1 = d1 - 1, c2 = d2 - 1, c3 = three ? d3 - 1 : 1;
  const int64_t ncells = (c1 > 0 && c2 > 0 && c3 > 0) ? c1 * c2 * c3 : 0;
  const int32_t first = m.first_leaf();

  if (m.vol.on) return divided_cells(m);
  if (ncells != m.m_nelements || static_cast<int64_t>(m.m_octree.size()) < ncells ||
      static_cast<int64_t>(m.m_cell_base.size()) < ncells ||
      static_cast<int64_t>(m.m_node_leaf.size()) < d1 * d2 * d3 ||
      static_cast<int64_t>(m.m_coords.size()) < 3 * d1 * d2 * d3 ||
      static_cast<int64_t>(m.m_elems_per_subvolume.size()) < m.m_nvolumes) {
    log_message(LOG_ERR, "distribution_structure: a grid of %lld cells does not match the %lld elements or the tables.\n",
                static_cast<long long>(ncells), static_cast<long long>(m.m_nelements));
    return Status::logged();
  }

  // First pass: the leaf of each cell's lowest corner, in memory order.
  const float* xyz = m.m_coords.data();
  int64_t cell = 0;
  for (int64_t k = 0; k < c3; ++k)
    for (int64_t j = 0; j < c2; ++j)
      for (int64_t i = 0; i < c1; ++i, ++cell) {
        const int64_t p = i + d1 * j + d1 * d2 * k;
        const int32_t leaf = locate_leaf(m, m.run.n_layer, xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]);
        const int64_t s = static_cast<int64_t>(leaf) - first;
        if (s < 0 || s >= m.m_nvolumes) {
          log_message(LOG_ERR, "distribution_structure: cell %lld was located in leaf %d, which is no sub-volume.\n",
                      static_cast<long long>(cell), leaf);
          return Status::logged();
        }
        m.m_node_leaf[static_cast<size_t>(p)] = leaf;
        m.m_octree[static_cast<size_t>(cell)] = leaf;
        ++m.m_elems_per_subvolume[static_cast<size_t>(s)];
        m.m_cell_base[static_cast<size_t>(cell)] = static_cast<int32_t>(p + 1);
      }

  bool alloc_failed = false;
  if (!make_lists(m, alloc_failed)) {
    if (alloc_failed) log_message(LOG_ERR, "can not allocate memory(subvolume_elem_lists).\n");
    return Status::logged();
  }
  if (ncells == 0) return Status::done();

  // Second pass: the same leaves (kept in m_octree), appended in cell order.
  fill_lists(m, ncells);
  return Status::done();
}

}  // namespace lumo
