// Division of a structured grid: the element and component tables a grid
// lacks, and the placement of every cell in the sub-volume of its lowest
// corner.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "division/division.h"
#include "filter_log.h"

int set_etc(Fparam& fp, Model& m) {
  if (fp.avsucd) {
    // Every cell is recorded as a hexahedron of material 1, 2-D grids too.
    const size_t n = static_cast<size_t>(m.m_nelements);
    if (m.m_elemtypes.size() < n || m.m_materials.size() < n) {
      log_message(LOG_ERR, "set_etc: the element tables hold fewer than %lld entries.\n",
                  static_cast<long long>(m.m_nelements));
      return 255;
    }
    for (size_t e = 0; e < n; ++e) {
      m.m_elemtypes[e] = 7;
      m.m_materials[e] = 1;
    }
  }
  const size_t nc = static_cast<size_t>(m.m_ncomponents);
  if (m.m_cname.size() < nc || m.m_cunit.size() < nc || m.m_veclen.size() < nc || m.m_nullflag.size() < nc ||
      m.m_nulldata.size() < nc) {
    log_message(LOG_ERR, "set_etc: the component tables hold fewer than %d entries.\n", m.m_ncomponents);
    return 255;
  }
  static const char kName[16] = {'V', 'A', 'R', 'I', 'A', 'B', 'L', 'E', 'S', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const char kUnit[16] = {'v', 'a', 'r', 'i', 'a', 'b', 'l', 'e', 's', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (size_t c = 0; c < nc; ++c) {
    m.m_nullflag[c] = 0;
    m.m_nulldata[c] = 0.0f;
    std::memcpy(m.m_cname[c].data(), kName, 16);
    std::memcpy(m.m_cunit[c].data(), kUnit, 16);
    // Each of the veclen components is one scalar kind, so the vector
    // lengths add up to m_nkinds as for every other input.
    m.m_veclen[c] = 1;
  }
  return 0;
}

namespace {

// Cell lists with exactly the counted room; counts back to 0. False when the
// counts do not add up to the number of cells.
bool make_lists(Model& m, bool& alloc_failed) {
  alloc_failed = false;
  const size_t nv = static_cast<size_t>(m.m_nvolumes);
  m.subvolume_elem_lists.clear();
  if (!try_resize(m.subvolume_elem_lists, m.m_nvolumes)) {
    alloc_failed = true;
    return false;
  }
  int64_t total = 0;
  for (size_t s = 0; s < nv; ++s) {
    const int32_t count = m.m_elems_per_subvolume[s];
    if (!try_resize(m.subvolume_elem_lists[s], count)) {
      alloc_failed = true;
      return false;
    }
    m.m_elems_per_subvolume[s] = 0;
    total += count;
  }
  return total == m.m_nelements;
}

}  // namespace

int distribution_structure(Fparam& fp, Model& m) {
  const bool three = fp.ndim != 2;
  const int64_t d1 = fp.dim1, d2 = fp.dim2, d3 = three ? fp.dim3 : 1;
  const int64_t c1 = d1 - 1, c2 = d2 - 1, c3 = three ? d3 - 1 : 1;
  const int64_t ncells = (c1 > 0 && c2 > 0 && c3 > 0) ? c1 * c2 * c3 : 0;
  const int32_t first = m.first_leaf();

  if (ncells != m.m_nelements || static_cast<int64_t>(m.m_octree.size()) < ncells ||
      static_cast<int64_t>(m.m_cell_base.size()) < ncells ||
      static_cast<int64_t>(m.m_node_leaf.size()) < d1 * d2 * d3 ||
      static_cast<int64_t>(m.m_coords.size()) < 3 * d1 * d2 * d3 ||
      static_cast<int64_t>(m.m_elems_per_subvolume.size()) < m.m_nvolumes) {
    log_message(LOG_ERR, "distribution_structure: a grid of %lld cells does not match the %lld elements or the tables.\n",
                static_cast<long long>(ncells), static_cast<long long>(m.m_nelements));
    return 255;
  }

  // First pass: the leaf of each cell's lowest corner, in memory order.
  const float* xyz = m.m_coords.data();
  int64_t cell = 0;
  for (int64_t k = 0; k < c3; ++k)
    for (int64_t j = 0; j < c2; ++j)
      for (int64_t i = 0; i < c1; ++i, ++cell) {
        const int64_t p = i + d1 * j + d1 * d2 * k;
        const int32_t leaf = locate_leaf(m, fp.n_layer, xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]);
        const int64_t s = static_cast<int64_t>(leaf) - first;
        if (s < 0 || s >= m.m_nvolumes) {
          log_message(LOG_ERR, "distribution_structure: cell %lld was located in leaf %d, which is no sub-volume.\n",
                      static_cast<long long>(cell), leaf);
          return 255;
        }
        m.m_node_leaf[static_cast<size_t>(p)] = leaf;
        m.m_octree[static_cast<size_t>(cell)] = leaf;
        ++m.m_elems_per_subvolume[static_cast<size_t>(s)];
        m.m_cell_base[static_cast<size_t>(cell)] = static_cast<int32_t>(p + 1);
      }

  bool alloc_failed = false;
  if (!make_lists(m, alloc_failed)) {
    if (alloc_failed) log_message(LOG_ERR, "can not allocate memory(subvolume_elem_lists).\n");
    return 255;
  }
  if (ncells == 0) return 0;

  // Second pass: the same leaves (kept in m_octree), appended in cell order.
  for (int64_t c = 0; c < ncells; ++c) {
    const size_t s = static_cast<size_t>(m.m_octree[static_cast<size_t>(c)] - first);
    int32_t& count = m.m_elems_per_subvolume[s];
    m.subvolume_elem_lists[s][static_cast<size_t>(count)] = static_cast<int32_t>(c);
    ++count;
  }
  return 0;
}

int count_in_subvolume_structured(Fparam& fp, Model& m, int32_t leaf, int64_t& elems, int64_t& nodes,
                                  int64_t& conns, int64_t node_offset, int64_t element_offset) {
  const int64_t s = static_cast<int64_t>(leaf) - m.first_leaf();
  elems = nodes = conns = 0;
  if (s < 0 || s >= m.m_nvolumes || s >= static_cast<int64_t>(m.subvolume_elem_lists.size())) {
    log_message(LOG_ERR, "count_in_subvolume: leaf %d is no sub-volume.\n", leaf);
    return 255;
  }
  const std::vector<int32_t>& list = m.subvolume_elem_lists[static_cast<size_t>(s)];
  const int64_t count = m.m_elems_per_subvolume[static_cast<size_t>(s)];
  const int corners = fp.ndim == 2 ? 4 : 8;
  if (static_cast<int64_t>(m.m_subvolume_elems.size()) < element_offset + count &&
      !try_resize(m.m_subvolume_elems, element_offset + count)) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_elems).\n");
    return 255;
  }
  if (static_cast<int64_t>(m.m_nodeflag.size()) < m.m_nnodes && !try_assign(m.m_nodeflag, m.m_nnodes, int8_t{0})) {
    log_message(LOG_ERR, "can not allocate memory(m_nodeflag).\n");
    return 255;
  }
  // Corner offsets from the lowest corner, in the connectivity order.
  const int64_t d1 = fp.dim1, plane = fp.dim1 * fp.dim2;
  const int64_t off[8] = {0, 1, 1 + d1, d1, plane, plane + 1, plane + 1 + d1, plane + d1};

  // The distinct corners, in the order first met; numbered below in
  // ascending global order.
  std::vector<int32_t> found;
  try {
    found.reserve(static_cast<size_t>(count) * 2 + 8);
  } catch (const std::exception&) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
    return 255;
  }
  int8_t* flag = m.m_nodeflag.data();
  for (int64_t i = 0; i < count; ++i) {
    const int32_t cell = list[static_cast<size_t>(i)];
    m.m_subvolume_elems[static_cast<size_t>(element_offset + i)] = cell;
    const int64_t b = static_cast<int64_t>(m.m_cell_base[static_cast<size_t>(cell)]) - 1;
    for (int c = 0; c < corners; ++c) {
      const int64_t p = b + off[c];
      if (!flag[p]) {
        flag[p] = 1;
        try {
          found.push_back(static_cast<int32_t>(p));
        } catch (const std::exception&) {
          log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
          return 255;
        }
      }
    }
  }
  elems = count;
  conns = count * corners;
  nodes = static_cast<int64_t>(found.size());

  if (node_offset + nodes > m.prov_len) {
    if (realloc_work(m, node_offset + nodes) != 0) {
      for (int32_t p : found) flag[p] = 0;
      log_message(LOG_ERR, "realloc_work error.\n");
      return 255;
    }
    m.prov_len = node_offset + nodes;
  }
  std::sort(found.begin(), found.end());
  for (int64_t i = 0; i < nodes; ++i) {
    const int32_t p = found[static_cast<size_t>(i)];
    m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)] = p;
    m.m_subvolume_trans[static_cast<size_t>(node_offset + i)] = static_cast<int32_t>(i + 1);
    flag[p] = 0;
  }
  return 0;
}
