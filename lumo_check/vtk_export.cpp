/*
 * Writes an output set as VTK XML files and decides which values of a node's record become which
 * named point array. export_vtk gets the list from point_arrays once, before the first file, and
 * placeholder_slots keeps kinds without data out of it; the same list shapes the pieces and the
 * .pvtu files, so their declarations agree. Sub-volumes form the outer loop and steps the inner
 * one, so geometry is read once and repeated in each step's piece. Array bytes go out through
 * Base64Out or as raw blocks at offsets added up beforehand. The index files come after the pieces
 * they name.
 */
#include "vtk_export.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/io/strfmt.h"
#include "core/volume_model.h"

namespace lumo {

namespace lumo_check {

namespace {

constexpr float kSurfacePlaceholder = 1.17549435e-38f;  // values of a surface without data

// Compares the bit patterns, so there is no tolerance: a value one bit away from the placeholder
// counts as real data.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Base64 of a byte stream, written out in pieces: three bytes give four
// characters; what is left of a piece waits for the next (or for finish).
class Base64Out {
 public:
  explicit Base64Out(OutFile& f) : f_(f) {}
  void add(const void* src, size_t n) {
    const auto* p = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i) {
      // Up to two bytes stay in tail_ between calls, so arrays added one after another encode as
      // one unbroken stream.
      tail_[ntail_++] = p[i];
      if (ntail_ == 3) {
        emit(3);
        ntail_ = 0;
      }
    }
    // Checked once per call and not per byte, so the text of one call is gathered whole before it
    // goes to the file.
    if (text_.size() >= (1u << 16)) flush_text();
  }
  // Ends the stream: the one or two bytes left over are padded with '=', and the object is then
  // ready for the next array. Without this call those bytes would run into the next array's text.
  void finish() {
    if (ntail_ > 0) emit(ntail_);
    ntail_ = 0;
    flush_text();
  }

 private:
  void emit(int n) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Packs the bytes into 24 bits, missing ones as 0, and cuts them into four groups of 6. The
    // single byte 77 ('M') gives the groups 19 and 16, and with the padding "TQ==".
    const uint32_t v = uint32_t(tail_[0]) << 16 | uint32_t(n > 1 ? tail_[1] : 0) << 8 | uint32_t(n > 2 ? tail_[2] : 0);
    text_ += k[(v >> 18) & 63];
    text_ += k[(v >> 12) & 63];
    text_ += n > 1 ? k[(v >> 6) & 63] : '=';
    text_ += n > 2 ? k[v & 63] : '=';
  }
  void flush_text() {
    f_.puts(text_);
    text_.clear();
  }
  OutFile& f_;
  uint8_t tail_[3] = {0, 0, 0};
  int ntail_ = 0;
  std::string text_;
};

// Little-endian bytes of an array, whatever the host.
template <class T>
void add_le(Base64Out& b, const T* src, size_t count) {
  if constexpr (lumo_io::host_is_little || sizeof(T) == 1) {
    b.add(src, count * sizeof(T));
  } else {
    // The swap works on a copy, because the caller's array is written again for later steps and
    // has to keep the host's byte order.
    std::vector<T> tmp(src, src + count);
    lumo_io::swap_elements(tmp.data(), sizeof(T), tmp.size());
    b.add(tmp.data(), count * sizeof(T));
  }
}

}  // namespace

// Works in two passes, the cheap one first: the ranges of the summary pick the candidates, and
// only if there are some is a value record read to confirm them. Where the proof can't be
// completed, the answer is that no kind is empty, so data is shown rather than hidden.
std::vector<char> placeholder_slots(OutputSet& set) {
  const Svx& s = set.svx();
  const ValueOrder& o = set.value_order();
  std::vector<char> none(size_t(std::max(0, o.per_node)), 0);
  // Without a range for each kind at each step a kind can't be shown to be empty.
  if (o.per_node <= 0 || s.nranges() < s.nsteps() * s.nkinds) return none;
  std::vector<char> zero(none.size(), 0);
  bool any = false;
  for (int p = 0; p < o.per_node; ++p) {
    // A record laid out by kind starts at kind 0; otherwise its slot 0 is first_kind, so with
    // first_kind 2 slot 1 is kind 3.
    const int k = o.by_kind ? p : o.first_kind + p;
    // A slot beyond the summary's kinds has no range to look up and is never a candidate.
    bool z = k < s.nkinds;
    for (int64_t st = 0; st < s.nsteps() && z; ++st) z = s.range_min(st, k) == 0.0f && s.range_max(st, k) == 0.0f;
    zero[size_t(p)] = z ? 1 : 0;
    any = any || z;
  }
  if (!any) return none;
  for (int64_t i = 0; i < s.nvolumes; ++i) {
    const int64_t n = s.nodes[size_t(i)];
    if (n <= 0) continue;
    std::vector<float> v;
    // Only this one record, at the first step, is read; the loop ends at the first sub-volume that
    // has nodes.
    if (!set.read(set.value_slice(i, 0), v)) return none;
    // A single value other than the placeholder clears the slot, and the inner loop stops there.
    // With 100 nodes and 4 values per node, slot 2 of node 5 is at 2 * 100 + 5 = 205 by kind and
    // at 5 * 4 + 2 = 22 node by node.
    for (int p = 0; p < o.per_node; ++p)
      for (int64_t j = 0; j < n && zero[size_t(p)]; ++j)
        if (!same_bits(v[size_t(o.by_kind ? p * n + j : j * o.per_node + p)], kSurfacePlaceholder)) zero[size_t(p)] = 0;
    return zero;
  }
  return none;
}

std::vector<PointArray> point_arrays(OutputSet& set, const Manifest* m) {
  std::vector<PointArray> arrays;
  const ValueOrder& o = set.value_order();
  const int vpn = o.per_node;
  const std::vector<char> empty = placeholder_slots(set);
  auto no_data = [&](int slot) { return slot >= 0 && slot < int(empty.size()) && empty[size_t(slot)]; };
  // The manifest's names are used only if it describes the same record layout as the value files.
  // If the count, the order or the first kind differs, its kinds would point at wrong slots, and
  // the generic names below are taken instead.
  if (m && m->present && vpn == m->values_per_node && o.by_kind == m->kind_major && o.first_kind == m->first_kind &&
      vpn > 0) {
    // Kinds are numbered over the whole set, slots within the record: with first_kind 2, kind 4 is
    // slot 2.
    auto slot_of = [&](int kind) { return kind - m->first_kind; };
    // True when the kind lies in the manifest's data range, has a slot in the record and is not a
    // placeholder. The slot's bounds are tested before no_data and before used is indexed by it.
    auto holds = [&](int kind) {
      return kind >= m->data_first && kind < m->data_first + m->data_count && slot_of(kind) >= 0 &&
             slot_of(kind) < vpn && !no_data(slot_of(kind));
    };
    // Marks the slots that went into an array, so that the loop over the remaining kinds does not
    // add them a second time.
    std::vector<char> used(size_t(vpn), 0);
    for (const ManifestComponent& c : m->components) {
      int present = 0;
      for (int i = 0; i < c.veclen; ++i) present += holds(c.first_kind + i) ? 1 : 0;
      if (present == 0) continue;
      // One array for the whole component needs all its kinds. If a vector of 3 has only two of
      // them, it falls to the branch below and gives two scalars, since a gap can't be expressed
      // in slots.
      if (present == c.veclen && m->names_kinds(c)) {
        PointArray a{c.name, c.unit, {}, c.null_flag ? c.null_values : std::vector<float>{}};
        for (int i = 0; i < c.veclen; ++i) a.slots.push_back(slot_of(c.first_kind + i));
        arrays.push_back(std::move(a));
      } else {
        for (int i = 0; i < c.veclen; ++i) {
          const int k = c.first_kind + i;
          if (holds(k))
            arrays.push_back({m->names_kinds(c) ? m->kind_label(k) : strfmt("kind_%d", k), c.unit, {slot_of(k)},
                              c.null_flag ? c.null_values : std::vector<float>{}});
        }
      }
      for (int i = 0; i < c.veclen; ++i)
        if (holds(c.first_kind + i)) used[size_t(slot_of(c.first_kind + i))] = 1;
    }
    // Kinds no component names keep their numbers.
    for (int p = 0; p < vpn; ++p)
      if (!used[size_t(p)] && holds(m->first_kind + p))
        arrays.push_back({strfmt("kind_%d", m->first_kind + p), "", {p}, {}});
    // Names are unique within a piece.
    for (size_t i = 0; i < arrays.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (arrays[j].name == arrays[i].name) {
          // The later of two equal names gets its own position as a suffix: if arrays 0 and 3 are
          // both "p", the second becomes "p_3".
          arrays[i].name += strfmt("_%zu", i);
          break;
        }
    return arrays;
  }
  // Here the names come from the layout alone. Values stored by kind give one scalar per kind, and
  // the slot is also the kind's number.
  if (vpn > 0 && o.by_kind) {
    for (int k = 0; k < vpn; ++k)
      if (!no_data(k)) arrays.push_back({strfmt("kind_%d", k), "", {k}, {}});
  } else if (vpn > 0) {
    PointArray a{"value", "", {}, {}};
    for (int p = 0; p < vpn; ++p) a.slots.push_back(p);
    // Stored node by node, all values form one array, which is dropped only if each of its slots
    // is empty. One empty slot among others stays in, so a component's index remains its slot.
    bool all_empty = true;
    for (int p = 0; p < vpn; ++p) all_empty = all_empty && no_data(p);
    if (!all_empty) arrays.push_back(std::move(a));
  }
  return arrays;
}

namespace {

// The results of the single writes are not looked at, so close is the place where a failed write
// is noticed. Each file has to end with this call.
bool close_checked(OutFile& f, std::string& error) {
  if (!f.close()) {
    error = strfmt("%s: can not write", f.name().c_str());
    return false;
  }
  return true;
}

// The active arrays of the point data: the first scalar and the first
// 3-vector, which ParaView takes for colouring, glyphs and streamlines.
std::string active_arrays(const std::vector<PointArray>& arrays) {
  std::string active;
  for (const PointArray& a : arrays)
    if (a.slots.size() == 1) {
      active += strfmt(" Scalars=\"%s\"", xml_attribute(a.name).c_str());
      break;
    }
  for (const PointArray& a : arrays)
    if (a.slots.size() == 3) {
      active += strfmt(" Vectors=\"%s\"", xml_attribute(a.name).c_str());
      break;
    }
  return active;
}

}  // namespace

int vtk_cell_type(int32_t etype) { return lumo::vtk_cell_type_of(etype); }

int vtk_node_order(int32_t etype, int k) {
  // For the pyramid the VTK points 0 to 4 come from the entries 1, 2, 3, 4 and 0, so the set's
  // leading apex ends up last.
  if (etype == 5) return k == 4 ? 0 : k + 1;
  return k;
}

// The sub-volume's number sv counts from 1, and the last field is the total. With the prefix
// "run", step 3 and sub-volume 2 of 16 this gives "run_00003_0000002_0000016.vtu".
std::string vtu_name(const OutputSet& set, int step, int64_t sv) {
  return strfmt("%s_%05d_%07lld_%07d.vtu", set.prefix().c_str(), step, (long long)sv, set.svx().nvolumes);
}
std::string pvtu_name(const OutputSet& set, int step) { return strfmt("%s_%05d.pvtu", set.prefix().c_str(), step); }
std::string pvd_name(const OutputSet& set) { return set.prefix() + ".pvd"; }

// Returns at the first failure with its reason in error. Files finished by then are not removed
// here, and counts stays untouched.
Status export_vtk(OutputSet& set, const std::string& dir, std::string& error, ExportCounts* counts,
               const Manifest* manifest, VtkForm form) {
  const Svx& s = set.svx();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories reports no error for a directory that already exists, so exporting into an
  // existing one works.
  if (ec || !std::filesystem::is_directory(dir)) {
    error = strfmt("%s: can not create the directory", dir.c_str());
    return Status::logged();
  }
  const int npe = set.nodes_per_cell();
  const int ctype = vtk_cell_type(s.etype);
  // Tested before a file is opened, since the loops below divide the connection entries into cells
  // of npe nodes and write ctype for each cell.
  if (npe <= 0 || ctype == 0) {
    error = strfmt("%s: element type %d has no VTK cell type", s.path.c_str(), s.etype);
    return Status::logged();
  }
  const std::vector<PointArray> arrays = point_arrays(set, manifest);
  const bool kind_major = set.value_order().by_kind;
  const bool appended = form == VtkForm::AppendedRaw;
  const char* fmt = appended ? "appended" : "binary";
  // The units as field data, one text array per array with a unit (a VTK
  // string array in ASCII: each byte's code, 0 after each text).
  std::string field_data;
  for (const PointArray& a : arrays) {
    if (a.unit.empty()) continue;
    std::string codes;
    // The unit "m/s" becomes "109 47 115 " and, with the 0 from the format below, "109 47 115 0".
    for (unsigned char ch : a.unit) codes += strfmt("%u ", unsigned(ch));
    field_data += strfmt("      <Array type=\"String\" Name=\"%s\" NumberOfTuples=\"1\" format=\"ascii\">\n        %s0\n"
                         "      </Array>\n",
                         xml_attribute(a.name + "_unit").c_str(), codes.c_str());
  }
  // The text goes inside the array's element. An array without a unit gives an empty string, so
  // callers need no test of their own.
  auto units_key = [](const PointArray& a) {
    return a.unit.empty() ? std::string()
                          : strfmt("          <InformationKey name=\"UNITS_LABEL\" location=\"vtkDataArray\">%s"
                                   "</InformationKey>\n",
                                   xml_attribute(a.unit).c_str());
  };
  const int vpn = set.values_per_node();
  const int64_t S = set.nsteps();
  ExportCounts done;
  std::vector<float> coords, values;
  std::vector<int32_t> conns, vconn;
  std::vector<int64_t> offsets;
  std::vector<uint8_t> types;
  // One buffer per array, reused by all pieces. In the appended form the bytes are written only
  // after all the XML headers, so the gathered values of all arrays have to be held at the same
  // time.
  std::vector<std::vector<float>> gathered(arrays.size());

  for (int64_t i = 0; i < s.nvolumes; ++i) {
    const int64_t n = s.nodes[size_t(i)], e = s.elems[size_t(i)];
    // Such a sub-volume gets no file. The .pvtu loop has to skip by the same test, or it would
    // name a piece that was never written.
    if (n <= 0 || e <= 0) continue;
    Slice cs = set.coord_slice(i), ks = set.connect_slice(i);
    if (!set.read(cs, coords) || !set.read(ks, conns)) {
      error = strfmt("%s: can not read the geometry of sub-volume %lld", cs.file.c_str(), (long long)(i + 1));
      return Status::logged();
    }
    if (!try_resize(vconn, ks.count) || !try_resize(offsets, e) || !try_assign(types, e, uint8_t(ctype))) {
      error = strfmt("can not allocate memory for sub-volume %lld", (long long)(i + 1));
      return Status::logged();
    }
    for (int64_t c = 0; c < e; ++c) {
      // The k-th VTK point is fetched from its place in the set's cell. The result goes to a
      // second array, so conns stays as read.
      for (int k = 0; k < npe; ++k) vconn[size_t(c * npe + k)] = conns[size_t(c * npe + vtk_node_order(s.etype, k))];
      // VTK XML stores where each cell ends, without a leading 0: cells of 8 nodes give 8, 16, 24.
      offsets[size_t(c)] = (c + 1) * npe;
    }
    // Sizes in bytes without the 8-byte count in front of each block. b_vals is for one component
    // and is multiplied by the array's components where it is used.
    const uint64_t b_vals = uint64_t(4 * n), b_pts = uint64_t(12 * n), b_conn = uint64_t(4 * ks.count),
                   b_off = uint64_t(8 * e), b_types = uint64_t(e);
    for (int64_t st = 0; st < S; ++st) {
      const int step = set.step_number(st);
      if (vpn > 0) {
        Slice vs = set.value_slice(i, st);
        if (!set.read(vs, values)) {
          error = strfmt("%s: can not read the values of sub-volume %lld", vs.file.c_str(), (long long)(i + 1));
          return Status::logged();
        }
      }
      // Point data: each array's components node by node (VTK's order),
      // gathered from the value record in the order the set keeps it.
      for (size_t ai = 0; ai < arrays.size(); ++ai) {
        const PointArray& a = arrays[ai];
        const size_t nc = a.slots.size();
        std::vector<float>& g = gathered[ai];
        // The size changes with the sub-volume's node count, so it is set anew for each piece; the
        // elements are all overwritten below.
        if (!try_resize(g, int64_t(nc) * n)) {
          error = strfmt("can not allocate memory for sub-volume %lld", (long long)(i + 1));
          return Status::logged();
        }
        for (int64_t j = 0; j < n; ++j)
          for (size_t q = 0; q < nc; ++q) {
            const int64_t p = a.slots[q];
            // The value record is either kind by kind or node by node, while the output is always
            // node by node with nc components side by side.
            g[size_t(j) * nc + q] = values[size_t(kind_major ? p * n + j : j * vpn + p)];
          }
      }
      OutFile f;
      const std::string path = dir + "/" + vtu_name(set, step, i + 1);
      if (!f.open(path, "wb", true)) {
        error = strfmt("%s: can not open for writing", path.c_str());
        return Status::logged();
      }
      Base64Out b64(f);
      // An inline array: the base64 of its byte count (UInt64) and its bytes
      // in one stream, as VTK writes uncompressed binary data.
      auto inline_data = [&](const auto* src, size_t count) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(src)>>;
        const uint64_t bytes = uint64_t(count * sizeof(T));
        f.puts("          ");
        // The count and the data share one stream with a single finish at the end. The 8 bytes of
        // the count leave 2 waiting, which join the first data byte; finishing in between would
        // put padding inside the text.
        add_le(b64, &bytes, 1);
        add_le(b64, src, count);
        b64.finish();
        f.puts("\n");
      };
      // Offset of the next block in the appended section, counted from the byte after its
      // underscore.
      uint64_t off = 0;
      // Opens a DataArray element. With ncomp 0 the component attribute is left out, as for the
      // cell arrays. In the appended form it also moves off past the block, so the calls have to
      // come in the order in which the blocks are written later.
      auto array_open = [&](const char* type, const std::string& name_attr, int ncomp, uint64_t bytes) {
        f.printf("        <DataArray type=\"%s\"%s%s format=\"%s\"", type, name_attr.c_str(),
                 ncomp > 0 ? strfmt(" NumberOfComponents=\"%d\"", ncomp).c_str() : "", fmt);
        if (appended) {
          f.printf(" offset=\"%llu\">\n", (unsigned long long)off);
          // Each block is its 8-byte count and its bytes. For 10 nodes and one scalar, the scalar
          // is at 0, the points at 8 + 40 = 48 and the connectivity at 48 + 8 + 120 = 176.
          off += 8 + bytes;
        } else {
          f.printf(">\n");
        }
      };
      f.printf("<?xml version=\"1.0\"?>\n");
      f.printf("<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n");
      f.printf("  <UnstructuredGrid>\n");
      if (!field_data.empty()) f.printf("    <FieldData>\n%s    </FieldData>\n", field_data.c_str());
      f.printf("    <Piece NumberOfPoints=\"%lld\" NumberOfCells=\"%lld\">\n", (long long)n, (long long)e);
      f.printf("      <PointData%s>\n", active_arrays(arrays).c_str());
      for (size_t ai = 0; ai < arrays.size(); ++ai) {
        const PointArray& a = arrays[ai];
        array_open("Float32", strfmt(" Name=\"%s\"", xml_attribute(a.name).c_str()), int(a.slots.size()),
                   b_vals * uint64_t(a.slots.size()));
        if (!appended) inline_data(gathered[ai].data(), gathered[ai].size());
        f.puts(units_key(a));
        f.printf("        </DataArray>\n");
      }
      f.printf("      </PointData>\n");
      f.printf("      <Points>\n");
      array_open("Float32", "", 3, b_pts);
      if (!appended) inline_data(coords.data(), size_t(3 * n));
      f.printf("        </DataArray>\n");
      f.printf("      </Points>\n");
      f.printf("      <Cells>\n");
      array_open("Int32", " Name=\"connectivity\"", 0, b_conn);
      if (!appended) inline_data(vconn.data(), vconn.size());
      f.printf("        </DataArray>\n");
      array_open("Int64", " Name=\"offsets\"", 0, b_off);
      if (!appended) inline_data(offsets.data(), offsets.size());
      f.printf("        </DataArray>\n");
      array_open("UInt8", " Name=\"types\"", 0, b_types);
      if (!appended) inline_data(types.data(), types.size());
      f.printf("        </DataArray>\n");
      f.printf("      </Cells>\n");
      f.printf("    </Piece>\n");
      f.printf("  </UnstructuredGrid>\n");
      if (appended) {
        // The underscore marks the start of the raw data. No byte may come between it and the
        // first block, since the offsets count from there.
        f.printf("  <AppendedData encoding=\"raw\">\n   _");
        // Same order as the array_open calls above: point arrays, points, connectivity, offsets,
        // types. An array added in one place needs its block at the same position in the other.
        for (size_t ai = 0; ai < arrays.size(); ++ai) {
          f.put<uint64_t>(uint64_t(4 * gathered[ai].size()));
          f.put_array(gathered[ai].data(), gathered[ai].size());
        }
        f.put<uint64_t>(b_pts);
        f.put_array(coords.data(), size_t(3 * n));
        f.put<uint64_t>(b_conn);
        f.put_array(vconn.data(), vconn.size());
        f.put<uint64_t>(b_off);
        f.put_array(offsets.data(), offsets.size());
        f.put<uint64_t>(b_types);
        f.put_array(types.data(), types.size());
        f.printf("\n  </AppendedData>\n");
      }
      f.printf("</VTKFile>\n");
      if (!close_checked(f, error)) return Status::logged();
      ++done.pieces;
    }
  }

  // A second pass over the steps, run after all pieces are closed, so a .pvtu names only files
  // that have been written.
  for (int64_t st = 0; st < S; ++st) {
    const int step = set.step_number(st);
    OutFile f;
    const std::string path = dir + "/" + pvtu_name(set, step);
    if (!f.open(path, "wb", true)) {
      error = strfmt("%s: can not open for writing", path.c_str());
      return Status::logged();
    }
    f.printf("<?xml version=\"1.0\"?>\n");
    f.printf("<VTKFile type=\"PUnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n");
    f.printf("  <PUnstructuredGrid GhostLevel=\"0\">\n");
    f.printf("    <PPointData%s>\n", active_arrays(arrays).c_str());
    // Names, types and component counts have to match those in the pieces, as a parallel reader
    // takes the list of arrays from here.
    for (const PointArray& a : arrays) {
      f.printf("      <PDataArray type=\"Float32\" Name=\"%s\" NumberOfComponents=\"%zu\">\n",
               xml_attribute(a.name).c_str(), a.slots.size());
      f.puts(units_key(a));
      f.printf("      </PDataArray>\n");
    }
    f.printf("    </PPointData>\n");
    f.printf("    <PPoints>\n      <PDataArray type=\"Float32\" NumberOfComponents=\"3\"/>\n    </PPoints>\n");
    f.printf("    <PCells>\n");
    f.printf("      <PDataArray type=\"Int32\" Name=\"connectivity\"/>\n");
    f.printf("      <PDataArray type=\"Int64\" Name=\"offsets\"/>\n");
    f.printf("      <PDataArray type=\"UInt8\" Name=\"types\"/>\n");
    f.printf("    </PCells>\n");
    // Same test and same numbering from 1 as where the pieces are written.
    for (int64_t i = 0; i < s.nvolumes; ++i)
      if (s.nodes[size_t(i)] > 0 && s.elems[size_t(i)] > 0)
        f.printf("    <Piece Source=\"%s\"/>\n", xml_attribute(vtu_name(set, step, i + 1)).c_str());
    f.printf("  </PUnstructuredGrid>\n</VTKFile>\n");
    if (!close_checked(f, error)) return Status::logged();
    ++done.steps;
  }

  OutFile f;
  const std::string path = dir + "/" + pvd_name(set);
  if (!f.open(path, "wb", true)) {
    error = strfmt("%s: can not open for writing", path.c_str());
    return Status::logged();
  }
  f.printf("<?xml version=\"1.0\"?>\n");
  f.printf("<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\">\n");
  f.printf("  <Collection>\n");
  for (int64_t st = 0; st < S; ++st) {
    const int step = set.step_number(st);
    // The time of a step is its step number, not its position: steps 10, 20 and 30 appear at the
    // times 10, 20 and 30.
    f.printf("    <DataSet timestep=\"%d\" group=\"\" part=\"0\" file=\"%s\"/>\n", step,
             xml_attribute(pvtu_name(set, step)).c_str());
  }
  f.printf("  </Collection>\n</VTKFile>\n");
  if (!close_checked(f, error)) return Status::logged();
  // Set only after the last file has closed without an error.
  if (counts) *counts = done;
  return Status::done();
}

}  // namespace lumo_check

}  // namespace lumo
