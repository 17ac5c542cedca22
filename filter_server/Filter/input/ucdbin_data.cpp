// The variables of one time step of an AVS UCD binary data set. A step file
// is either a full file (geometry and components, like the geometry file)
// or a data file whose header is followed directly by the component
// sections. Node values go straight into m_values; element values are
// averaged onto the nodes around them.
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "core/filter_log.h"
#include "core/node_average.h"
#include "input/ascii_mesh_log.h"
#include "core/parallel.h"
#include "input/ucd_input.h"
#include "input/ucdbin_common.h"

namespace lumo {

using ucdbin_io::ComponentHeader;
using ucdbin_io::le_f32;
using ucdbin_io::le_i32;
using ucdbin_io::Records;

namespace {

int name_len(const name16& s) {
  const void* z = std::memchr(s.data(), 0, s.size());
  return z ? static_cast<int>(static_cast<const char*>(z) - s.data()) : 16;
}

Status no_memory() {
  log_message(LOG_ERR, "can not allocate memory(values).\n");
  return Status::logged();
}

// Where the values of one component section go: item i, kind k of the
// section at base[i * stride + k]. resolve turns an item number of
// datatypes 3 and 4 into a 1-based item position (0 when it names none).
struct Target {
  const char* label;  // "node" / "element"
  float* base;
  int64_t stride;
  int64_t items;
  const float* nulls;                   // null value of each kind of the section
  const std::vector<int32_t>* veclen;   // vector lengths of the section's components
  std::function<int64_t(int32_t)> resolve;
};

Status unresolved(const Target& t, int32_t item, int32_t comp, const std::string& path) {
  if (t.label[0] == 'n')
    log_message(LOG_ERR, "node number %d of node component %d in %s is outside 1..%lld.\n", item, comp,
                path.c_str(), static_cast<long long>(t.items));
  else
    log_message(LOG_ERR, "element id %d of element component %d in %s matches no element.\n", item, comp,
                path.c_str());
  return Status::logged();
}

void fill_null(const Target& t, int64_t first_kind, int64_t nkinds) {
  for (int64_t i = 0; i < t.items; ++i) {
    float* v = t.base + i * t.stride + first_kind;
    for (int64_t k = 0; k < nkinds; ++k) v[k] = t.nulls[first_kind + k];
  }
}

Status read_values(Records& r, int32_t dt, const Target& t, int64_t chunk) {
  InFile& f = r.file();
  const std::string& path = f.name();
  const int64_t fr = r.frame();
  const int64_t off = r.markers() ? 4 : 0;
  const std::vector<int32_t>& vl = *t.veclen;
  int64_t kinds = 0;
  for (int32_t v : vl) kinds += v;

  if (dt == 1) {
    // One record per item holding all kinds.
    const int64_t rec = 4 * kinds + fr;
    if (rec == 0) return Status::done();
    int64_t per_read = std::min<int64_t>(std::max<int64_t>(1, chunk / std::max<int64_t>(1, kinds)), t.items);
    if (!f.can_hold("value records", t.items, rec)) return Status::logged();
    // Records without markers that fill whole rows of the table are laid
    // out in the file as in the table: they are read in place.
    if (fr == 0 && t.stride == kinds) return Status::done_if(f.get_array(t.base, static_cast<size_t>(t.items * kinds)));
    std::vector<unsigned char> buf;
    if (!try_resize(buf, per_read * rec)) return no_memory();
    for (int64_t done = 0; done < t.items;) {
      int64_t n = std::min(per_read, t.items - done);
      if (!f.read(buf.data(), static_cast<size_t>(n * rec))) return Status::logged();
      for (int64_t i = 0; i < n; ++i) {
        const unsigned char* p = buf.data() + i * rec + off;
        float* v = t.base + (done + i) * t.stride;
        for (int64_t k = 0; k < kinds; ++k) v[k] = le_f32(p + 4 * k);
      }
      done += n;
    }
    return Status::done();
  }
  if (dt == 2) {
    // One record per kind holding all items.
    if (!f.can_hold("value records", kinds, 4 * t.items + fr)) return Status::logged();
    const int64_t per_read = std::min(chunk, t.items);
    std::vector<float> buf;
    if (!try_resize(buf, per_read)) return no_memory();
    for (int64_t k = 0; k < kinds; ++k) {
      if (!r.open()) return Status::logged();
      for (int64_t done = 0; done < t.items;) {
        int64_t n = std::min(per_read, t.items - done);
        if (!f.get_array(buf.data(), static_cast<size_t>(n))) return Status::logged();
        float* v = t.base + done * t.stride + k;
        for (int64_t i = 0; i < n; ++i) v[i * t.stride] = buf[i];
        done += n;
      }
      if (!r.close()) return Status::logged();
    }
    return Status::done();
  }

  // Datatypes 3 and 4: per component, the listed items only; the others
  // hold the null value.
  int64_t q = 0;
  for (size_t j = 0; j < vl.size(); q += vl[j], ++j) {
    const int64_t v = vl[j];
    const int32_t comp = static_cast<int32_t>(j);
    int32_t listed = 0;
    if (!r.int_record(listed)) return Status::logged();
    if (dt == 3) {
      const int64_t rec = 4 * (1 + v) + fr;
      if (!f.can_hold("item count", listed, rec)) return Status::logged();
      fill_null(t, q, v);
      const int64_t per_read = std::min<int64_t>(std::max<int64_t>(1, chunk / (1 + v)), listed);
      std::vector<unsigned char> buf;
      if (listed > 0 && !try_resize(buf, per_read * rec)) return no_memory();
      for (int64_t done = 0; done < listed;) {
        int64_t n = std::min(per_read, listed - done);
        if (!f.read(buf.data(), static_cast<size_t>(n * rec))) return Status::logged();
        for (int64_t i = 0; i < n; ++i) {
          const unsigned char* p = buf.data() + i * rec + off;
          const int32_t item = le_i32(p);
          const int64_t pos = t.resolve(item);
          if (pos == 0) return unresolved(t, item, comp, path);
          float* dst = t.base + (pos - 1) * t.stride + q;
          for (int64_t k = 0; k < v; ++k) dst[k] = le_f32(p + 4 + 4 * k);
        }
        done += n;
      }
    } else {
      if (!f.can_hold("item count", listed, 4 * (1 + v))) return Status::logged();
      std::vector<int32_t> pos;
      if (!try_resize(pos, listed)) return no_memory();
      if (!r.array_record(pos.data(), listed, chunk)) return Status::logged();
      for (int32_t& p : pos) {
        const int64_t at = t.resolve(p);
        if (at == 0) return unresolved(t, p, comp, path);
        p = static_cast<int32_t>(at);
      }
      const int64_t per_read = std::min<int64_t>(chunk, listed);
      std::vector<float> buf;
      if (listed > 0 && !try_resize(buf, per_read)) return no_memory();
      for (int64_t k = 0; k < v; ++k) {
        fill_null(t, q + k, 1);
        if (!r.open()) return Status::logged();
        for (int64_t done = 0; done < listed;) {
          int64_t n = std::min(per_read, listed - done);
          if (!f.get_array(buf.data(), static_cast<size_t>(n))) return Status::logged();
          for (int64_t i = 0; i < n; ++i) t.base[(pos[done + i] - 1) * t.stride + q + k] = buf[i];
          done += n;
        }
        if (!r.close()) return Status::logged();
      }
    }
  }
  return Status::done();
}

// Reads the count, datatype and headers of one section and rewrites the
// component and kind tables from them. The step file must carry the
// components of the geometry (same count, same vector lengths), since the
// strides of every table come from the geometry. first_comp and first_kind
// are the section's first entries in those tables. dt is 0 when the
// section holds no component.
Status read_section_headers(Records& r, Model& m, const char* label, int32_t count, int32_t geom_count,
                            int64_t first_comp, int64_t first_kind, bool log_names, int32_t& dt) {
  InFile& f = r.file();
  const std::string& path = f.name();
  dt = 0;
  if (count < 0) {
    log_message(LOG_ERR, "%s component count %d in %s is negative.\n", label, count, path.c_str());
    return Status::logged();
  }
  if (count == 0) return Status::done();
  if (!r.int_record(dt)) return Status::logged();
  log_message(LOG_RUN, "|||+ datatype          : %10d\n", dt);
  if (dt < 1 || dt > 4) {
    log_message(LOG_ERR, "unknown datatype %d of the %s components in %s.\n", dt, label, path.c_str());
    return Status::logged();
  }
  if (count != geom_count) {
    log_message(LOG_ERR, "%s holds %d %s components, the geometry %d.\n", path.c_str(), count, label,
                geom_count);
    return Status::logged();
  }
  int64_t kind = first_kind;
  for (int32_t j = 0; j < count; ++j) {
    ComponentHeader h;
    LUMO_TRY(ucdbin_io::read_component_header(r, dt, h));
    const int64_t c = first_comp + j;
    if (h.veclen != m.m_veclen[c]) {
      log_message(LOG_ERR, "%s component %d in %s has veclen %d, the geometry %d.\n", label, j, path.c_str(),
                  h.veclen, m.m_veclen[c]);
      return Status::logged();
    }
    m.m_cname[c] = h.name;
    m.m_cunit[c] = h.unit;
    for (int32_t t = 0; t < h.veclen; ++t, ++kind) {
      m.m_nullflag[kind] = h.null_flag;
      m.m_nulldata[kind] = h.null_data;
    }
    if (log_names && dt == 1)
      log_message(LOG_RUN, "||||  component_name    : %.*s\n", name_len(h.name), h.name.data());
  }
  return Status::done();
}

bool tables_hold_step(const Model& m, int64_t s) {
  const int64_t nk = m.m_nkinds;
  if (s < 0) return false;
  if (static_cast<int64_t>(m.m_values.size()) < m.m_nnodes * nk) return false;
  // The component and kind tables the step's headers rewrite.
  const int64_t nc = m.m_ncomponents;
  if (int64_t{m.m_nnodecomponents} + m.m_nelemcomponents != nc || int64_t{m.m_nnodekinds} + m.m_nelemkinds != nk)
    return false;
  if (static_cast<int64_t>(m.m_cname.size()) < nc || static_cast<int64_t>(m.m_cunit.size()) < nc ||
      static_cast<int64_t>(m.m_veclen.size()) < nc || static_cast<int64_t>(m.m_nullflag.size()) < nk ||
      static_cast<int64_t>(m.m_nulldata.size()) < nk)
    return false;
  if (static_cast<int64_t>(m.m_elemids.size()) < m.m_nelements) return false;
  if (nk == 0) return true;
  const int64_t need = (s + 1) * nk;
  return static_cast<int64_t>(m.m_value_min.size()) >= need && static_cast<int64_t>(m.m_value_max.size()) >= need &&
         static_cast<int64_t>(m.mt_nullflag.size()) >= need && static_cast<int64_t>(m.mt_nulldata.size()) >= need;
}

}  // namespace

namespace ucdbin_io {

// Averages the element kinds onto the nodes: the mean over the elements
// around each node of the values that are not null (every value counts for
// a kind without null flag); the null value when none counts.
Status average_onto_nodes(Model& m, const std::vector<float>& ev) {
  const int64_t nn = m.m_nnodes, ne = m.m_nelements;
  const int64_t nk = m.m_nkinds, nnk = m.m_nnodekinds, nek = m.m_nelemkinds;
  if (static_cast<int64_t>(m.m_node_nelems.size()) < nn || static_cast<int64_t>(m.m_node_elem_start.size()) < nn) {
    log_message(LOG_ERR, "the element-in-node tables do not cover the %lld nodes.\n", static_cast<long long>(nn));
    return Status::logged();
  }
  const int32_t* flag = m.m_nullflag.data() + nnk;
  const float* null = m.m_nulldata.data() + nnk;
  const int64_t list_len = static_cast<int64_t>(m.m_node_elems.size());
  // Each node on its own, in pieces of nodes on many threads: a node's sum
  // runs over its elements in their order, as on one thread.
  LowestIndex bad(nn);
  std::atomic<bool> memory_ok{true};
  parallel_ranges(nn, 4096, [&](int64_t a, int64_t z) {
    std::vector<float> sum;
    std::vector<int64_t> cnt;
    if (!try_resize(sum, nek) || !try_resize(cnt, nek)) {
      memory_ok.store(false, std::memory_order_relaxed);
      return;
    }
    for (int64_t i = a; i < z; ++i) {
      const int64_t start = m.m_node_elem_start[i], n = m.m_node_nelems[i];
      if (start < 0 || n < 0 || start + n > list_len) {
        bad.offer(i);
        return;
      }
      const auto values_of = [&](int64_t j) -> const float* {
        const int64_t e = m.m_node_elems[start + j];
        return e >= 1 && e <= ne ? ev.data() + (e - 1) * nek : nullptr;
      };
      if (!average_node(nek, flag, null, n, values_of, sum.data(), cnt.data(), m.m_values.data() + i * nk + nnk)) {
        bad.offer(i);
        return;
      }
    }
  });
  if (!memory_ok.load()) return no_memory();
  if (const int64_t i = bad.lowest(); i < nn) {
    log_message(LOG_ERR, "the element-in-node tables do not fit the mesh (node %lld).\n", static_cast<long long>(i + 1));
    return Status::logged();
  }
  return Status::done();
}

// Smallest and largest value of every kind over all nodes, null values left
// out for kinds that have a null flag.
void value_ranges(Model& m, int64_t s) {
  const int64_t nn = m.m_nnodes, nk = m.m_nkinds;
  if (nk == 0) return;
  float* mn = m.m_value_min.data() + s * nk;
  float* mx = m.m_value_max.data() + s * nk;
  const float* v0 = m.m_values.data();
  for (int64_t k = 0; k < nk; ++k) {
    if (m.m_nullflag[k] != 0) {
      mn[k] = FLT_MAX;
      mx[k] = -FLT_MAX;
    } else {
      // NaN is a value that no range holds (value_range.h): a kind starts
      // empty, not at its first value, which may be NaN.
      mn[k] = INFINITY;
      mx[k] = -INFINITY;
    }
  }
  // Block by block, kind by kind: the running range of a kind stays in
  // registers over a block of about 64 KiB of values, which is read again
  // from the cache for each kind. The blocks are ranged in parallel, each
  // from +inf / -inf, and their ranges are then taken in node order into the
  // running one with the same comparisons: a value replaces the range only
  // when strictly beyond it, so the first of equal values wins and a NaN is
  // never taken, exactly as in one pass over the nodes.
  const int64_t block = std::max<int64_t>(1, (int64_t{64} << 10) / (4 * nk));
  const int64_t nblocks = (nn + block - 1) / block;
  std::vector<float> lo_of, hi_of;
  if (!try_resize(lo_of, nblocks * nk) || !try_resize(hi_of, nblocks * nk)) {
    lo_of.clear();
    hi_of.clear();
  }
  bool any_null = false;
  for (int64_t k = 0; k < nk; ++k) any_null = any_null || m.m_nullflag[k] != 0;
  // Up to 8 kinds without null flags: one pass over the block's values, node
  // after node, every kind's range in registers (the same comparisons in the
  // same order per kind as a pass per kind).
  auto range_nodes = [&](auto c, int64_t b, int64_t end, float* lo_out, float* hi_out, bool running) {
    constexpr int64_t C = decltype(c)::value;
    float lo[C], hi[C];
    for (int64_t k = 0; k < C; ++k) {
      lo[k] = running ? mn[k] : INFINITY;
      hi[k] = running ? mx[k] : -INFINITY;
    }
    for (int64_t i = b; i < end; ++i) {
      const float* v = v0 + i * C;
      for (int64_t k = 0; k < C; ++k) {
        if (v[k] < lo[k]) lo[k] = v[k];
        if (v[k] > hi[k]) hi[k] = v[k];
      }
    }
    for (int64_t k = 0; k < C; ++k) {
      lo_out[k] = lo[k];
      hi_out[k] = hi[k];
    }
  };
  auto range_block = [&](int64_t bi, float* lo_out, float* hi_out, bool running) {
    const int64_t b = bi * block, end = std::min(nn, b + block);
    if (!any_null) {
      switch (nk) {
        case 1: return range_nodes(std::integral_constant<int64_t, 1>(), b, end, lo_out, hi_out, running);
        case 2: return range_nodes(std::integral_constant<int64_t, 2>(), b, end, lo_out, hi_out, running);
        case 3: return range_nodes(std::integral_constant<int64_t, 3>(), b, end, lo_out, hi_out, running);
        case 4: return range_nodes(std::integral_constant<int64_t, 4>(), b, end, lo_out, hi_out, running);
        case 5: return range_nodes(std::integral_constant<int64_t, 5>(), b, end, lo_out, hi_out, running);
        case 6: return range_nodes(std::integral_constant<int64_t, 6>(), b, end, lo_out, hi_out, running);
        case 7: return range_nodes(std::integral_constant<int64_t, 7>(), b, end, lo_out, hi_out, running);
        case 8: return range_nodes(std::integral_constant<int64_t, 8>(), b, end, lo_out, hi_out, running);
        default: break;
      }
    }
    for (int64_t k = 0; k < nk; ++k) {
      const bool has_null = m.m_nullflag[k] != 0;
      const float null = m.m_nulldata[k];
      float lo = running ? mn[k] : INFINITY, hi = running ? mx[k] : -INFINITY;
      auto take = [&](float v) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      };
      if (has_null) {
        for (int64_t i = b; i < end; ++i)
          if (v0[i * nk + k] != null) take(v0[i * nk + k]);
      } else {
        for (int64_t i = b; i < end; ++i) take(v0[i * nk + k]);
      }
      lo_out[k] = lo;
      hi_out[k] = hi;
    }
  };
  if (lo_of.empty()) {  // no room for the per-block ranges: one pass
    for (int64_t bi = 0; bi < nblocks; ++bi) range_block(bi, mn, mx, true);
  } else {
    parallel_ranges(nblocks, 4, [&](int64_t a, int64_t z) {
      for (int64_t bi = a; bi < z; ++bi) range_block(bi, &lo_of[bi * nk], &hi_of[bi * nk], false);
    });
    for (int64_t bi = 0; bi < nblocks; ++bi)
      for (int64_t k = 0; k < nk; ++k) {
        if (lo_of[bi * nk + k] < mn[k]) mn[k] = lo_of[bi * nk + k];
        if (hi_of[bi * nk + k] > mx[k]) mx[k] = hi_of[bi * nk + k];
      }
  }
  // A kind without null flag that held nothing but NaN: [nan, nan].
  for (int64_t k = 0; k < nk; ++k)
    if (m.m_nullflag[k] == 0 && !(mn[k] <= mx[k])) mn[k] = mx[k] = NAN;
  for (int64_t k = 0; k < nk; ++k) {
    m.mt_nullflag[s * nk + k] = m.m_nullflag[k];
    m.mt_nulldata[s * nk + k] = m.m_nulldata[k];
  }
}

}  // namespace ucdbin_io

Status read_ucdbin_data(const Fparam& fp, Model& m, int64_t step) {
  const int64_t s = step - fp.start_step;
  if (!tables_hold_step(m, s)) {
    log_message(LOG_ERR, "the value tables do not hold step %lld.\n", static_cast<long long>(step));
    return Status::logged();
  }
  const std::string path = step_file_name(fp, step);
  const int64_t chunk = ucdbin_io::chunk_values(fp.blocksize);
  const int64_t nn = m.m_nnodes, ne = m.m_nelements, nk = m.m_nkinds;
  InFile f;
  if (!f.open(path, true)) {
    log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return Status::logged();
  }

  int32_t head = 0;
  if (!f.get(head)) return Status::logged();
  log_message(LOG_RUN, "|||+ header            : %10d\n", head);
  const int8_t hf = head == 7 ? 1 : 0;

  const int64_t f_size = f.size();
  int64_t geom_size = 0;
  if (f_size != m.m_filesize) {
    const int64_t base = 9 * ne + 4 * m.m_connectsize;
    if (hf == 0)
      geom_size = 16 * nn + base + 12;
    else
      geom_size = m.m_desctype == 1 ? 24 * nn + base + 68 : 16 * nn + base + 100;
  }
  log_message(LOG_RUN, "|||+ filename          : %s\n", path.c_str());
  log_message(LOG_RUN, "|||+ m_headfoot        : %10d\n", m.m_headfoot);
  log_message(LOG_RUN, "|||+ headfoot          : %10d\n", hf);
  log_message(LOG_RUN, "|||+ f_size            : %10lld\n", static_cast<long long>(f_size));
  log_message(LOG_RUN, "|||+ m_filesize        : %10lld\n", static_cast<long long>(m.m_filesize));
  log_message(LOG_RUN, "|||+ geom_size         : %10lld\n", static_cast<long long>(geom_size));
  if (!f.seek(0)) return Status::logged();
  note_input(m.record, path, "ucd_binary",
             {form_flag("record_markers", hf == 1),
              form_flag("geometry", step == fp.start_step || f_size == m.m_filesize || hf != m.m_headfoot)});
  Records r(f, hf == 1);

  LUMO_TRY(ucdbin_io::read_file_header(r, m, "|||+"));

  const bool full = step == fp.start_step || f_size == m.m_filesize || hf != m.m_headfoot;
  if (full) {
    // A full file: the nodes are read again, the elements passed over.
    int32_t nn2 = 0, desc = 0;
    if (!r.int_record(nn2) || !r.int_record(desc)) return Status::logged();
    log_message(LOG_RUN, "|||+ nnodes            : %10d\n", nn2);
    log_message(LOG_RUN, "|||+ desc_type         : %10d\n", desc);
    if (nn2 != nn) {
      log_message(LOG_ERR, "%s holds %d nodes, the geometry %lld.\n", path.c_str(), nn2,
                  static_cast<long long>(nn));
      return Status::logged();
    }
    if (!f.can_hold("node count", nn, desc == 1 ? 16 + r.frame() : 16)) return Status::logged();
    if (static_cast<int64_t>(m.m_ids.size()) != nn && !resize_or_log(m.m_ids, nn, "ids")) return Status::logged();
    if (static_cast<int64_t>(m.m_coords.size()) != 3 * nn && !resize_or_log(m.m_coords, 3 * nn, "coords")) return Status::logged();
    // The records are read in the layout this file declares.
    LUMO_TRY(ucdbin_io::read_node_records(r, m, nn, desc, chunk));
    if (ucdbin_io::first_unordered_id(m) >= 0) {
      m.run.nodesearch = 1;
      log_message(LOG_RUN, "  Fparam.nodesearch : %d\n", 1);
    }
    ascii_mesh::compute_extents(m);
    log_message(LOG_RUN, "|||+  max -> %8.2f, %8.2f, %8.2f\n", static_cast<double>(m.m_max[0]),
                static_cast<double>(m.m_max[1]), static_cast<double>(m.m_max[2]));
    log_message(LOG_RUN, "|||+  min -> %8.2f, %8.2f, %8.2f\n", static_cast<double>(m.m_min[0]),
                static_cast<double>(m.m_min[1]), static_cast<double>(m.m_min[2]));
    int32_t ne2 = 0;
    if (!r.int_record(ne2)) return Status::logged();
    if (ne2 != ne) {
      log_message(LOG_ERR, "%s holds %d elements, the geometry %lld.\n", path.c_str(), ne2,
                  static_cast<long long>(ne));
      return Status::logged();
    }
    // Element ids, materials, types and connections.
    if (!r.skip_items(1, 9 * ne + 4 * m.m_connectsize + 4 * r.frame())) return Status::logged();
  }

  // Node components.
  int32_t count = 0, dt = 0;
  if (!r.int_record(count)) return Status::logged();
  log_message(LOG_RUN, "|||+ ncomponents       : %10d\n", count);
  log_message(LOG_RUN, "|||+ m_nnodes          : %10lld\n", static_cast<long long>(nn));
  log_message(LOG_RUN, "|||+ m_nnodekinds      : %10d\n", m.m_nnodekinds);
  // A step file with the geometry that was cut short is shorter than the
  // geometry file and so read as a file of values alone: its node count
  // stands where the component count belongs. It ended too soon.
  if (!full && count != m.m_nnodecomponents && count == nn && f_size < m.m_filesize) {
    f.report_eof();
    return Status::logged();
  }
  LUMO_TRY(read_section_headers(r, m, "node", count, m.m_nnodecomponents, 0, 0, true, dt));
  if (count > 0) {
    std::vector<int32_t> vl(m.m_veclen.begin(), m.m_veclen.begin() + m.m_nnodecomponents);
    Target t{"node", m.m_values.data(), nk, nn, m.m_nulldata.data(), &vl,
             [nn](int32_t p) -> int64_t { return p >= 1 && p <= nn ? p : 0; }};
    LUMO_TRY(read_values(r, dt, t, chunk));
  }

  // Element components, averaged onto the nodes.
  if (!r.int_record(count)) return Status::logged();
  log_message(LOG_RUN, "|||+ ncomponents       : %10d\n", count);
  log_message(LOG_RUN, "|||+ m_nelements       : %10lld\n", static_cast<long long>(ne));
  log_message(LOG_RUN, "|||+ m_nelemkinds      : %10d\n", m.m_nelemkinds);
  LUMO_TRY(read_section_headers(r, m, "element", count, m.m_nelemcomponents, m.m_nnodecomponents, m.m_nnodekinds,
                                false, dt));
  if (count > 0) {
    const int64_t nek = m.m_nelemkinds;
    std::vector<float> ev;
    if (!try_resize(ev, ne * nek)) {
      return no_memory();
    }
    std::vector<int32_t> vl(m.m_veclen.begin() + m.m_nnodecomponents,
                            m.m_veclen.begin() + m.m_nnodecomponents + m.m_nelemcomponents);
    // Element sections of datatypes 3 and 4 name elements by id; of equal
    // ids the first element is meant.
    ucdbin_io::IdIndex ids;
    if (dt >= 3 && !ids.build(m.m_elemids.data(), ne, false)) {
      return no_memory();
    }
    Target t{"element", ev.data(), nek, ne, m.m_nulldata.data() + m.m_nnodekinds, &vl,
             [&ids](int32_t id) { return ids.find(id); }};
    LUMO_TRY(read_values(r, dt, t, chunk));
    LUMO_TRY(ucdbin_io::average_onto_nodes(m, ev));
  }

  ucdbin_io::value_ranges(m, s);
  return Status::done();
}

}  // namespace lumo
