// Parts of a UCD binary data set at their byte offsets (ucdbin_parts.h).
#include "input/ucdbin_parts.h"

#include <algorithm>
#include <cstring>

#include "core/filter_log.h"
#include "core/parallel.h"
#include "core/part_ranges.h"
#include "input/ucd_input.h"
#include "input/ucdbin_common.h"

namespace lumo {

using ucdbin_io::le_f32;
using ucdbin_io::le_i32;
using ucdbin_io::Records;

namespace ucdbin_parts {

namespace {

bool read_i32_at(InFile& f, int64_t pos, int32_t& v) { return f.seek(pos) && f.get(v); }

// The five header records: keyword (7 bytes), version, title (70 bytes),
// step number, step time.
int64_t header_bytes(int64_t frame) { return 7 + 4 + 70 + 4 + 4 + 5 * frame; }

Status no_memory() {
  log_message(LOG_ERR, "can not allocate memory(values).\n");
  return Status::logged();
}

// The items of a set of ranges and where each lands in the output: item p
// of range i goes to slot out_i + p - first_i, the ranges one after the
// other in the order asked.
class Slots {
 public:
  template <class R>
  explicit Slots(const std::vector<R>& ranges) {
    int64_t out = 0;
    for (const R& r : ranges) {
      asked_.push_back({r.first, r.count, out});
      if (r.count > 0) spans_.push_back({r.first, r.count, out});
      out += r.count;
    }
    total_ = out;
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    for (size_t i = 1; i < spans_.size(); ++i)
      disjoint_ = disjoint_ && spans_[i - 1].first + spans_[i - 1].count <= spans_[i].first;
  }
  int64_t total() const { return total_; }
  // Calls f(slot) for every slot item p (0-based) lands in.
  template <class F>
  void each(int64_t p, F&& f) const {
    if (disjoint_) {
      auto it = std::upper_bound(spans_.begin(), spans_.end(), p, [](int64_t q, const Span& s) { return q < s.first; });
      if (it == spans_.begin()) return;
      --it;
      if (p < it->first + it->count) f(it->out + p - it->first);
      return;
    }
    for (const Span& s : spans_)
      if (p >= s.first && p < s.first + s.count) f(s.out + p - s.first);
  }
  // Calls read(first, count) for every range in the order asked, while it
  // answers true.
  template <class F>
  bool for_ranges(F&& read) const {
    for (const Span& s : asked_)
      if (!read(s.first, s.count)) return false;
    return true;
  }
  template <class F>
  void each_slot(F&& f) const {
    for (const Span& s : spans_)
      for (int64_t i = 0; i < s.count; ++i) f(s.out + i);
  }
  struct Span {
    int64_t first, count, out;
  };
  // The ranges in the order asked, each with the slot of its first item.
  const std::vector<Span>& asked() const { return asked_; }

 private:
  std::vector<Span> asked_, spans_;  // in the order asked; non-empty ones by first
  int64_t total_ = 0;
  bool disjoint_ = true;
};

// A component section of a step file, its headers read: the file stands at
// its values.
struct Section {
  const char* label = "node";  // "node" / "element"
  int32_t count = 0;
  int32_t dt = 0;
  std::vector<int32_t> veclen;
  int64_t kinds = 0;
  // A section of no components where the geometry has some: the whole read
  // leaves those kinds as the step before left them.
  bool kept = false;
};

// Count, datatype and headers of one section, checked as the whole read
// checks them against the geometry's vector lengths (geom). With geom null
// (the geometry file itself) the vector lengths are taken as they are.
// heads (when not null) receives the component headers.
Status section_head(Records& r, const char* label, const std::vector<int32_t>* geom, Section& s,
                    std::vector<ucdbin_io::ComponentHeader>* heads = nullptr, bool allow_kept = false) {
  InFile& f = r.file();
  const std::string& path = f.name();
  s = Section();
  s.label = label;
  if (!r.int_record(s.count)) return Status::logged();
  if (s.count < 0) {
    log_message(LOG_ERR, "%s component count %d in %s is negative.\n", label, s.count, path.c_str());
    return Status::logged();
  }
  const int32_t geom_count = geom ? static_cast<int32_t>(geom->size()) : s.count;
  if (s.count == 0 && geom_count == 0) return Status::done();
  if (s.count == 0 && allow_kept) {
    s.kept = true;
    return Status::done();
  }
  if (s.count != 0) {
    if (!r.int_record(s.dt)) return Status::logged();
    if (s.dt < 1 || s.dt > 4) {
      log_message(LOG_ERR, "unknown datatype %d of the %s components in %s.\n", s.dt, label, path.c_str());
      return Status::logged();
    }
  }
  // A step without the components of the geometry would leave values of
  // another step in their place: refused, also when it holds none.
  if (s.count != geom_count) {
    log_message(LOG_ERR, "%s holds %d %s components, the geometry %d.\n", path.c_str(), s.count, label, geom_count);
    return Status::logged();
  }
  if (!f.can_hold("component count", s.count, ucdbin_io::header_bytes(s.dt) + r.frame())) return Status::logged();
  for (int32_t j = 0; j < s.count; ++j) {
    ucdbin_io::ComponentHeader h;
    LUMO_TRY(ucdbin_io::read_component_header(r, s.dt, h));
    if (geom && h.veclen != (*geom)[static_cast<size_t>(j)]) {
      log_message(LOG_ERR, "%s component %d in %s has veclen %d, the geometry %d.\n", label, j, path.c_str(),
                  h.veclen, (*geom)[static_cast<size_t>(j)]);
      return Status::logged();
    }
    if (h.veclen < 0) {
      log_message(LOG_ERR, "%s component %d in %s has the negative veclen %d.\n", label, j, path.c_str(), h.veclen);
      return Status::logged();
    }
    s.veclen.push_back(h.veclen);
    s.kinds += h.veclen;
    if (heads) heads->push_back(h);
  }
  return Status::done();
}

// Passes over the values of a section of items items.
Status skip_values(Records& r, const Section& s, int64_t items) {
  InFile& f = r.file();
  const int64_t fr = r.frame();
  switch (s.dt) {
    case 0:
      return Status::done();
    case 1:
      return Status::done_if(r.skip_items(items, 4 * s.kinds + fr));
    case 2:
      return Status::done_if(r.skip_items(s.kinds, 4 * items + fr));
    default:
      for (const int32_t v : s.veclen) {
        int32_t listed = 0;
        if (!r.int_record(listed)) return Status::logged();
        if (s.dt == 3) {
          if (!f.can_hold("item count", listed, 4 * (1 + int64_t{v}) + fr) ||
              !r.skip_items(listed, 4 * (1 + int64_t{v}) + fr))
            return Status::logged();
        } else if (!f.can_hold("item count", listed, 4 * (1 + int64_t{v})) ||
                   !r.skip_items(listed, 4 * (1 + int64_t{v})) || !r.skip_items(1 + v, fr)) {
          return Status::logged();
        }
      }
      return Status::done();
  }
}

Status unresolved(const Section& s, int32_t item, int32_t comp, int64_t items, const std::string& path) {
  if (s.label[0] == 'n')
    log_message(LOG_ERR, "node number %d of node component %d in %s is outside 1..%lld.\n", item, comp, path.c_str(),
                static_cast<long long>(items));
  else
    log_message(LOG_ERR, "element id %d of element component %d in %s matches no element.\n", item, comp,
                path.c_str());
  return Status::logged();
}

// The values of datatypes 1 (a record of the kinds per item) and 2 (a
// record of the items per kind) of the spans into their slots of out, read
// at their offsets from the section's values at `at` in f.
bool read_dense_spans(InFile& f, int64_t at, const Section& s, int64_t items, int64_t fr, int64_t lead,
                      const std::vector<Slots::Span>& spans, int64_t chunk, float* out) {
  const int64_t K = s.kinds;
  if (s.dt == 1) {
    const int64_t rec = 4 * K + fr;
    const int64_t per_read = std::max<int64_t>(1, chunk / K);
    int64_t most = 0;
    for (const Slots::Span& sp : spans) most = std::max(most, sp.count);
    std::vector<unsigned char> buf;
    if (!try_resize(buf, std::min(per_read, most) * rec)) {
      (void)no_memory();
      return false;
    }
    for (const Slots::Span& sp : spans) {
      if (!f.seek(at + sp.first * rec)) return false;
      for (int64_t done = 0; done < sp.count;) {
        const int64_t n = std::min(per_read, sp.count - done);
        if (!f.read(buf.data(), static_cast<size_t>(n * rec))) return false;
        float* o = out + (sp.out + done) * K;
        for (int64_t i = 0; i < n; ++i)
          for (int64_t k = 0; k < K; ++k) o[i * K + k] = le_f32(buf.data() + i * rec + lead + 4 * k);
        done += n;
      }
    }
    return true;
  }
  const int64_t rec = 4 * items + fr;
  const int64_t per_read = std::max<int64_t>(1, chunk);
  int64_t most = 1;
  for (const Slots::Span& sp : spans) most = std::max(most, sp.count);
  std::vector<float> buf;
  if (!try_resize(buf, std::min(per_read, most))) {
    (void)no_memory();
    return false;
  }
  for (int64_t k = 0; k < K; ++k)
    for (const Slots::Span& sp : spans) {
      if (!f.seek(at + k * rec + lead + 4 * sp.first)) return false;
      for (int64_t done = 0; done < sp.count;) {
        const int64_t n = std::min(per_read, sp.count - done);
        if (!f.get_array(buf.data(), static_cast<size_t>(n))) return false;
        float* o = out + (sp.out + done) * K + k;
        for (int64_t i = 0; i < n; ++i) o[i * K] = buf[static_cast<size_t>(i)];
        done += n;
      }
    }
  return true;
}

// Bytes of values below which a part is read on the calling thread alone.
constexpr int64_t kPieceBytes = int64_t{1} << 18;

// read_dense_spans of every range asked, on the run's threads: the ranges
// are cut into pieces of about equal item counts, each read through a file
// of its own into its own slots (the bytes of out do not depend on the
// cut). A piece that fails logs into its own record; the first failed
// piece's lines are written, as one read in order would have stopped at its
// failure.
Status read_dense(InFile& f, int64_t at, const Section& s, int64_t items, int64_t fr, int64_t lead, const Slots& slots,
                  int64_t chunk, float* out) {
  const std::vector<Slots::Span>& asked = slots.asked();
  const int64_t total = slots.total(), bytes = total * 4 * s.kinds;
  const int64_t threads = thread_limit();
  const int64_t pieces = std::min<int64_t>(4 * threads, bytes / kPieceBytes);
  if (threads <= 1 || pieces <= 1)
    return Status::done_if(read_dense_spans(f, at, s, items, fr, lead, asked, chunk, out));
  // Piece p holds the items [total * p / pieces, total * (p + 1) / pieces)
  // of the ranges in the order asked.
  std::vector<std::vector<Slots::Span>> cut(static_cast<size_t>(pieces));
  {
    int64_t p = 0, seen = 0;
    for (const Slots::Span& sp : asked) {
      for (int64_t done = 0; done < sp.count;) {
        const int64_t end = total * (p + 1) / pieces;
        const int64_t n = std::min(sp.count - done, end - seen);
        if (n > 0) cut[static_cast<size_t>(p)].push_back({sp.first + done, n, sp.out + done});
        done += n;
        seen += n;
        if (seen >= end && p + 1 < pieces) ++p;
      }
    }
  }
  std::vector<LogRecord> logs(static_cast<size_t>(pieces));
  std::vector<char> good(static_cast<size_t>(pieces), 0);
  const std::string& path = f.name();
  parallel_ranges(pieces, 1, [&](int64_t a, int64_t z) {
    for (int64_t p = a; p < z; ++p) {
      LogCapture capture(logs[static_cast<size_t>(p)]);
      InFile pf;
      good[static_cast<size_t>(p)] =
          pf.open(path) && read_dense_spans(pf, at, s, items, fr, lead, cut[static_cast<size_t>(p)], chunk, out);
    }
  });
  for (int64_t p = 0; p < pieces; ++p)
    if (!good[static_cast<size_t>(p)]) {
      log_replay(logs[static_cast<size_t>(p)]);
      return Status::logged();
    }
  return Status::done();
}

// The values of a section for the slots' items into out (s.kinds floats
// per slot), read at their offsets for datatypes 1 and 2; the sparse
// datatypes 3 and 4 are read through, their lists in file order (a later
// listing of an item wins, as in the whole read). resolve turns an item
// number of datatypes 3 and 4 into a 1-based item position (0: none).
template <class Resolve>
Status read_slots(Records& r, const Section& s, int64_t items, const Slots& slots, int64_t chunk,
                  const Resolve& resolve, float* out) {
  InFile& f = r.file();
  const std::string& path = f.name();
  const int64_t fr = r.frame(), lead = r.markers() ? 4 : 0, K = s.kinds;
  const int64_t at = f.tell();
  if (s.dt == 0 || K == 0) return skip_values(r, s, items);
  if (s.dt == 1 && !f.can_hold("value records", items, 4 * K + fr)) return Status::logged();
  if (s.dt == 2 && !f.can_hold("value records", K, 4 * items + fr)) return Status::logged();
  if (s.dt == 1 || s.dt == 2) return read_dense(f, at, s, items, fr, lead, slots, chunk, out);

  // Datatypes 3 and 4: per component, the listed items only; the others
  // hold the null value of the sparse forms.
  int64_t q = 0;
  for (size_t j = 0; j < s.veclen.size(); q += s.veclen[j], ++j) {
    const int64_t v = s.veclen[j];
    const int32_t comp = static_cast<int32_t>(j);
    int32_t listed = 0;
    if (!r.int_record(listed)) return Status::logged();
    slots.each_slot([&](int64_t slot) {
      for (int64_t k = 0; k < v; ++k) out[slot * K + q + k] = ucdbin_io::kSparseNull;
    });
    if (s.dt == 3) {
      const int64_t rec = 4 * (1 + v) + fr;
      if (!f.can_hold("item count", listed, rec)) return Status::logged();
      const int64_t per_read = std::min<int64_t>(std::max<int64_t>(1, chunk / (1 + v)), listed);
      std::vector<unsigned char> buf;
      if (listed > 0 && !try_resize(buf, per_read * rec)) return no_memory();
      for (int64_t done = 0; done < listed;) {
        const int64_t n = std::min(per_read, listed - done);
        if (!f.read(buf.data(), static_cast<size_t>(n * rec))) return Status::logged();
        for (int64_t i = 0; i < n; ++i) {
          const unsigned char* p = buf.data() + i * rec + lead;
          const int32_t item = le_i32(p);
          const int64_t pos = resolve(item);
          if (pos == 0) return unresolved(s, item, comp, items, path);
          slots.each(pos - 1, [&](int64_t slot) {
            for (int64_t k = 0; k < v; ++k) out[slot * K + q + k] = le_f32(p + 4 + 4 * k);
          });
        }
        done += n;
      }
      continue;
    }
    // Datatype 4: a record of the listed items, then one record of values
    // per kind. Only the listings that land in a slot are kept.
    if (!f.can_hold("item count", listed, 4 * (1 + v))) return Status::logged();
    const int64_t per_read = std::max<int64_t>(1, std::min<int64_t>(chunk, listed));
    std::vector<int32_t> ibuf;
    std::vector<float> vbuf;
    if (!try_resize(ibuf, per_read) || !try_resize(vbuf, per_read)) return no_memory();
    std::vector<std::pair<int64_t, int64_t>> hits;  // (listing, slot), in listing order
    if (!r.open()) return Status::logged();
    for (int64_t done = 0; done < listed;) {
      const int64_t n = std::min(per_read, listed - done);
      if (!f.get_array(ibuf.data(), static_cast<size_t>(n))) return Status::logged();
      for (int64_t i = 0; i < n; ++i) {
        const int64_t pos = resolve(ibuf[static_cast<size_t>(i)]);
        if (pos == 0) return unresolved(s, ibuf[static_cast<size_t>(i)], comp, items, path);
        slots.each(pos - 1, [&](int64_t slot) { hits.emplace_back(done + i, slot); });
      }
      done += n;
    }
    if (!r.close()) return Status::logged();
    for (int64_t k = 0; k < v; ++k) {
      if (!r.open()) return Status::logged();
      size_t h = 0;
      for (int64_t done = 0; done < listed;) {
        const int64_t n = std::min(per_read, listed - done);
        if (!f.get_array(vbuf.data(), static_cast<size_t>(n))) return Status::logged();
        for (; h < hits.size() && hits[h].first < done + n; ++h)
          out[hits[h].second * K + q + k] = vbuf[static_cast<size_t>(hits[h].first - done)];
        done += n;
      }
      if (!r.close()) return Status::logged();
    }
  }
  return Status::done();
}

// Opens the file of step and passes over its header and, in a full file,
// its geometry: the file stands at its node components. A file is full
// when the whole read takes it for one (the first step, the geometry's
// size, or the other marker mode).
Status open_step(const Fparam& fp, const StepFacts& g, int64_t step, InFile& f, bool& markers, bool& full) {
  const std::string path = step_file_name(fp, step);
  if (!f.open(path, true)) {
    log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return Status::logged();
  }
  int32_t head = 0;
  if (!f.get(head)) return Status::logged();
  markers = head == 7;
  const int64_t fr = markers ? 8 : 0;
  if (!f.seek(header_bytes(fr))) return Status::logged();
  full = step == fp.start_step || f.size() == g.file_size || markers != g.markers;
  if (!full) return Status::done();
  Records r(f, markers);
  const int64_t nn = g.L.nnodes, ne = g.L.nelements;
  int32_t nn2 = 0, desc = 0, ne2 = 0;
  if (!r.int_record(nn2) || !r.int_record(desc)) return Status::logged();
  if (nn2 != nn) {
    log_message(LOG_ERR, "%s holds %d nodes, the geometry %lld.\n", path.c_str(), nn2, static_cast<long long>(nn));
    return Status::logged();
  }
  if (!f.can_hold("node count", nn, desc == 1 ? 16 + fr : 16)) return Status::logged();
  if (!r.skip_items(1, desc == 1 ? nn * (16 + fr) : 4 * (4 * nn + fr))) return Status::logged();
  if (!r.int_record(ne2)) return Status::logged();
  if (ne2 != ne) {
    log_message(LOG_ERR, "%s holds %d elements, the geometry %lld.\n", path.c_str(), ne2, static_cast<long long>(ne));
    return Status::logged();
  }
  // Element ids, materials, types and connections.
  return Status::done_if(r.skip_items(1, 9 * ne + 4 * g.connectsize + 4 * fr));
}

// The node section's headers. A step file with the geometry that was cut
// short reads as a file of values alone, its node count where the
// component count belongs: it ended too soon (as the whole read says).
Status node_section(Records& r, const StepFacts& g, bool full, Section& s,
                    std::vector<ucdbin_io::ComponentHeader>* heads = nullptr, bool allow_kept = false) {
  InFile& f = r.file();
  const int64_t at = f.tell();
  int32_t count = 0;
  if (!r.int_record(count)) return Status::logged();
  if (!full && count != static_cast<int32_t>(g.node_veclen.size()) && count == g.L.nnodes && f.size() < g.file_size) {
    f.report_eof();
    return Status::logged();
  }
  if (!f.seek(at)) return Status::logged();
  return section_head(r, "node", &g.node_veclen, s, heads, allow_kept);
}

template <class R>
Status check_ranges(const std::vector<R>& ranges, const char* what, int64_t total, const std::string& path) {
  for (const R& r : ranges)
    LUMO_TRY(check_part(what, r.first, r.count, total, path));
  return Status::done();
}

}  // namespace

Status geom_layout(InFile& f, GeomLayout& L) {
  int32_t head = 0;
  if (!read_i32_at(f, 0, head)) return Status::logged();
  L.frame = head == 7 ? 8 : 0;
  L.lead = L.frame / 2;
  const int64_t header = header_bytes(L.frame);
  int32_t nn = 0, desc = 0, ne = 0;
  if (!read_i32_at(f, header + L.lead, nn) || !read_i32_at(f, header + 4 + L.frame + L.lead, desc))
    return Status::logged();
  L.nnodes = nn;
  L.desc = desc;
  L.nodes_at = header + 2 * (4 + L.frame);
  const int64_t node_bytes = desc == 1 ? int64_t{nn} * (16 + L.frame) : 4 * (4 * int64_t{nn} + L.frame);
  const int64_t elems_at = L.nodes_at + node_bytes;
  if (nn <= 0 || !read_i32_at(f, elems_at + L.lead, ne) || ne <= 0) {
    log_message(LOG_ERR, "%s: no nodes or no elements where the geometry should be.\n", f.name().c_str());
    return Status::logged();
  }
  L.nelements = ne;
  const int64_t ids_at = elems_at + 4 + L.frame;
  L.elem_ids_at = ids_at + L.lead;
  L.types_at = ids_at + 2 * (4 * int64_t{ne} + L.frame) + L.lead;
  L.conns_at = L.types_at + ne + L.frame;
  return Status::done();
}

Status read_step_facts(const Fparam& fp, StepFacts& g) {
  g = StepFacts();
  g.path = step_file_name(fp, fp.start_step);
  InFile f;
  if (!f.open(g.path)) return Status::logged();
  LUMO_TRY(geom_layout(f, g.L));
  g.file_size = f.size();
  g.markers = g.L.frame != 0;
  // The connection count from the type codes, one byte each, read in
  // pieces.
  const int64_t ne = g.L.nelements;
  if (!f.seek(g.L.types_at)) return Status::logged();
  std::vector<int8_t> codes;
  const int64_t piece = std::min<int64_t>(ne, int64_t{1} << 20);
  if (!try_resize(codes, piece)) return no_memory();
  for (int64_t done = 0; done < ne;) {
    const int64_t n = std::min(piece, ne - done);
    if (!f.read(codes.data(), static_cast<size_t>(n))) return Status::logged();
    for (int64_t e = 0; e < n; ++e) {
      const int code = codes[static_cast<size_t>(e)];
      if (code < 0 || code >= kElemTypeCodes) {
        log_message(LOG_ERR, "%s: element %lld has the type code %d.\n", f.name().c_str(),
                    static_cast<long long>(done + e + 1), code);
        return Status::logged();
      }
      g.connectsize += standard_nodes_per_type[code];
    }
    done += n;
  }
  // The component sections after the connections.
  if (!f.seek(g.L.conns_at + 4 * g.connectsize + g.L.lead)) return Status::logged();
  Records r(f, g.markers);
  Section s;
  LUMO_TRY(section_head(r, "node", nullptr, s));
  g.node_veclen = s.veclen;
  g.node_kinds = s.kinds;
  LUMO_TRY(skip_values(r, s, g.L.nnodes));
  LUMO_TRY(section_head(r, "element", nullptr, s));
  g.elem_veclen = s.veclen;
  g.elem_kinds = s.kinds;
  return Status::done();
}

Status step_node_ranges(const Fparam& fp, const StepFacts& g, int64_t step, const std::vector<NodeRange>& ranges,
                        std::vector<float>& values) {
  const int64_t nn = g.L.nnodes;
  LUMO_TRY(check_ranges(ranges, "nodes", nn, step_file_name(fp, step)));
  const Slots slots(ranges);
  if (!try_resize(values, slots.total() * g.node_kinds)) return no_memory();
  InFile f;
  bool markers = false, full = false;
  LUMO_TRY(open_step(fp, g, step, f, markers, full));
  Records r(f, markers);
  Section s;
  LUMO_TRY(node_section(r, g, full, s));
  return read_slots(r, s, nn, slots, ucdbin_io::chunk_values(fp.blocksize),
                    [nn](int32_t p) -> int64_t { return p >= 1 && p <= nn ? p : 0; }, values.data());
}

Status step_element_ranges(const Fparam& fp, const StepFacts& g, int64_t step, const std::vector<ElementRange>& ranges,
                           std::vector<float>& values) {
  const int64_t nn = g.L.nnodes, ne = g.L.nelements;
  LUMO_TRY(check_ranges(ranges, "elements", ne, step_file_name(fp, step)));
  const Slots slots(ranges);
  if (!try_resize(values, slots.total() * g.elem_kinds)) return no_memory();
  InFile f;
  bool markers = false, full = false;
  LUMO_TRY(open_step(fp, g, step, f, markers, full));
  Records r(f, markers);
  Section s;
  LUMO_TRY(node_section(r, g, full, s));
  LUMO_TRY(skip_values(r, s, nn));
  LUMO_TRY(section_head(r, "element", &g.elem_veclen, s));
  // Sparse element sections name elements by id: the geometry's ids (of
  // equal ids the first element is meant).
  ucdbin_io::IdIndex ids;
  if (s.dt >= 3 && s.kinds > 0) {
    InFile gf;
    std::vector<int32_t> elem_ids;
    if (!try_resize(elem_ids, ne)) return no_memory();
    if (!gf.open(g.path) || !gf.seek(g.L.elem_ids_at) || !gf.get_array(elem_ids.data(), static_cast<size_t>(ne)))
      return Status::logged();
    if (!ids.build(elem_ids.data(), ne, false)) return no_memory();
  }
  return read_slots(r, s, ne, slots, ucdbin_io::chunk_values(fp.blocksize),
                    [&ids](int32_t id) { return ids.find(id); }, values.data());
}

Status step_headers(const Fparam& fp, const StepFacts& g, int64_t step, std::vector<ucdbin_io::ComponentHeader>& node,
                    std::vector<ucdbin_io::ComponentHeader>& elem) {
  node.clear();
  elem.clear();
  InFile f;
  bool markers = false, full = false;
  LUMO_TRY(open_step(fp, g, step, f, markers, full));
  Records r(f, markers);
  Section s;
  LUMO_TRY(node_section(r, g, full, s, &node));
  LUMO_TRY(skip_values(r, s, g.L.nnodes));
  return section_head(r, "element", &g.elem_veclen, s, &elem);
}

Status step_keeps_values(const Fparam& fp, const StepFacts& g, int64_t step, bool& keeps) {
  keeps = false;
  InFile f;
  bool markers = false, full = false;
  LUMO_TRY(open_step(fp, g, step, f, markers, full));
  Records r(f, markers);
  Section s;
  LUMO_TRY(node_section(r, g, full, s, nullptr, true));
  keeps = s.kept;
  LUMO_TRY(skip_values(r, s, g.L.nnodes));
  LUMO_TRY(section_head(r, "element", &g.elem_veclen, s, nullptr, true));
  keeps = keeps || s.kept;
  return Status::done();
}

}  // namespace ucdbin_parts

}  // namespace lumo
