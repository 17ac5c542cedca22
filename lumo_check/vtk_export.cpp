/*
 * Writes an output set as VTK XML files. point_arrays first settles which positions of a node's
 * value record form which named array; export_vtk then writes a piece for each non-empty
 * sub-volume and step, after that an index per step, and last the collection over the steps. The
 * index files find the others by name, so the writing loops and the references must build names
 * with the same functions. The first error ends the export.
 */
#include "vtk_export.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "io/strfmt.h"
#include "volume_model.h"

namespace lumo_check {

namespace {

// One point-data array: its name and, per component of the array, the
// position of its value in a node's value record.
struct PointArray {
  std::string name;
  // Positions count from the start of the record and are not kind numbers: when the record starts
  // at kind 3, kind 5 has slot 2.
  std::vector<int> slots;
};

// The point-data arrays and the order of the value files. With a manifest,
// one array per component (a vector as one array of its veclen), named by
// the component; a vector of which the set holds only some kinds gets one
// scalar per kind ("velocity_x"). Without one: one array per kind when the
// value files hold one array per kind, else one array of all values of a
// node (a selected component, or all kinds node by node).
std::vector<PointArray> point_arrays(const OutputSet& set, const Manifest* m, bool& kind_major) {
  std::vector<PointArray> arrays;
  const ValueOrder& o = set.value_order();
  const int vpn = o.per_node;
  // The order comes from the set whether or not the manifest is used, because the caller indexes
  // the set's own values with it.
  kind_major = o.by_kind;
  // The manifest's names are used only when its record length, order and first kind agree with the
  // set. Otherwise slot_of would pair names with the wrong values, and the generic names further
  // down are used instead.
  if (m && m->present && vpn == m->values_per_node && o.by_kind == m->kind_major && o.first_kind == m->first_kind &&
      vpn > 0) {
    auto slot_of = [&](int kind) { return kind - m->first_kind; };
    // A kind must lie in the manifest's data range and also fall inside the record. With
    // first_kind 0, vpn 4, data_first 1 and data_count 2, kinds 1 and 2 pass while 0 and 3 do not.
    auto holds = [&](int kind) {
      return kind >= m->data_first && kind < m->data_first + m->data_count && slot_of(kind) >= 0 && slot_of(kind) < vpn;
    };
    // One flag per slot, so that kinds outside all components can still be exported after the
    // loop.
    std::vector<char> used(size_t(vpn), 0);
    for (const ManifestComponent& c : m->components) {
      // The count picks the form: 0 skips the component, veclen together with a distinct name
      // gives one array, and anything else gives scalars. A vector of 3 with two kinds held
      // becomes two scalars.
      int present = 0;
      for (int i = 0; i < c.veclen; ++i) present += holds(c.first_kind + i) ? 1 : 0;
      if (present == 0) continue;
      if (present == c.veclen && m->names_kinds(c)) {
        PointArray a{c.name, {}};
        for (int i = 0; i < c.veclen; ++i) a.slots.push_back(slot_of(c.first_kind + i));
        arrays.push_back(std::move(a));
      } else {
        for (int i = 0; i < c.veclen; ++i) {
          const int k = c.first_kind + i;
          // For a name that does not tell kinds apart, kind_label would return a bare number, so
          // the "kind_" form is built here instead.
          if (holds(k)) arrays.push_back({m->names_kinds(c) ? m->kind_label(k) : strfmt("kind_%d", k), {slot_of(k)}});
        }
      }
      for (int i = 0; i < c.veclen; ++i)
        if (holds(c.first_kind + i)) used[size_t(slot_of(c.first_kind + i))] = 1;
    }
    // Kinds no component names keep their numbers.
    for (int p = 0; p < vpn; ++p)
      if (!used[size_t(p)] && holds(m->first_kind + p)) arrays.push_back({strfmt("kind_%d", m->first_kind + p), {p}});
    // Names are unique within a piece.
    for (size_t i = 0; i < arrays.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (arrays[j].name == arrays[i].name) {
          // The later array takes its own index as a suffix: "p", "q", "p" become "p", "q", "p_2".
          // Earlier names stay as they are.
          arrays[i].name += strfmt("_%zu", i);
          break;
        }
    return arrays;
  }
  // When vpn is 0 neither branch runs, and the empty list leaves the point data without arrays.
  if (vpn > 0 && o.by_kind) {
    for (int k = 0; k < vpn; ++k) arrays.push_back({strfmt("kind_%d", k), {k}});
  } else if (vpn > 0) {
    PointArray a{"value", {}};
    for (int p = 0; p < vpn; ++p) a.slots.push_back(p);
    arrays.push_back(std::move(a));
  }
  return arrays;
}

// The prints and puts of the export are not tested one by one, so the result of close decides
// whether a file counts as written.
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
  // Each part starts with a space because the result is put straight after the tag name. A scalar
  // "p" and a vector "v" give Scalars="p" Vectors="v"; with neither, the string is empty and the
  // tag stays plain.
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

// The results are not in step with the codes: VTK numbers the wedge (13) before the pyramid (14),
// and the quadratic pyramid (27) after the other quadratic cells here. Code 8 has no case and
// gives 0, on which export_vtk refuses the set.
int vtk_cell_type(int32_t etype) {
  switch (etype) {
    case 0: return 1;    // vertex
    case 1: return 3;    // line
    case 2: return 5;    // triangle
    case 3: return 9;    // quad
    case 4: return 10;   // tetra
    case 5: return 14;   // pyramid
    case 6: return 13;   // wedge
    case 7: return 12;   // hexahedron
    case 9: return 22;   // quadratic triangle
    case 10: return 23;  // quadratic quad
    case 11: return 24;  // quadratic tetra
    case 12: return 27;  // quadratic pyramid
    case 13: return 26;  // quadratic wedge
    case 14: return 25;  // quadratic hexahedron
    default: return 0;
  }
}

int vtk_node_order(int32_t etype, int k) {
  // For k = 0 to 3 this gives entries 1 to 4, the base, and for k = 4 entry 0, the apex.
  if (etype == 5) return k == 4 ? 0 : k + 1;
  return k;
}

// sv counts from 1, so callers pass i + 1. Step 3, sub-volume 2 of 8 gives
// "<prefix>_00003_0000002_0000008.vtu". The zero padding makes names sort by step and then by
// sub-volume as long as the numbers fit their widths.
std::string vtu_name(const OutputSet& set, int step, int64_t sv) {
  return strfmt("%s_%05d_%07lld_%07d.vtu", set.prefix().c_str(), step, (long long)sv, set.svx().nvolumes);
}
std::string pvtu_name(const OutputSet& set, int step) { return strfmt("%s_%05d.pvtu", set.prefix().c_str(), step); }
std::string pvd_name(const OutputSet& set) { return set.prefix() + ".pvd"; }

int export_vtk(OutputSet& set, const std::string& dir, std::string& error, ExportCounts* counts,
               const Manifest* manifest) {
  const Svx& s = set.svx();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A directory that already exists is no error; the second test catches a path that exists but is
  // something else.
  if (ec || !std::filesystem::is_directory(dir)) {
    error = strfmt("%s: can not create the directory", dir.c_str());
    return 1;
  }
  const int npe = set.nodes_per_cell();
  const int ctype = vtk_cell_type(s.etype);
  if (npe <= 0 || ctype == 0) {
    error = strfmt("%s: element type %d has no VTK cell type", s.path.c_str(), s.etype);
    return 1;
  }
  bool kind_major = true;
  // This call also sets kind_major, which the gathering loop needs. The list is made once and
  // shared by the pieces and the step files, so their array names and component counts agree.
  const std::vector<PointArray> arrays = point_arrays(set, manifest, kind_major);
  const int vpn = set.values_per_node();
  std::vector<float> gathered;
  const int64_t S = set.nsteps();
  ExportCounts done;
  // Declared outside the loops so that their storage can be used again from one sub-volume to the
  // next.
  std::vector<float> coords, values;
  std::vector<int32_t> conns, vconn;
  std::vector<int64_t> offsets;
  std::vector<uint8_t> types;

  for (int64_t i = 0; i < s.nvolumes; ++i) {
    const int64_t n = s.nodes[size_t(i)], e = s.elems[size_t(i)];
    // The Piece lines of the .pvtu files use the same condition. The two must stay alike, or a
    // step file would name a piece that was not written.
    if (n <= 0 || e <= 0) continue;
    // The geometry is read once per sub-volume and serves all its steps; the values are read anew
    // for each step.
    Slice cs = set.coord_slice(i), ks = set.connect_slice(i);
    if (!set.read(cs, coords) || !set.read(ks, conns)) {
      error = strfmt("%s: can not read the geometry of sub-volume %lld", cs.file.c_str(), (long long)(i + 1));
      return 1;
    }
    if (!try_resize(vconn, ks.count) || !try_resize(offsets, e) || !try_assign(types, e, uint8_t(ctype))) {
      error = strfmt("can not allocate memory for sub-volume %lld", (long long)(i + 1));
      return 1;
    }
    for (int64_t c = 0; c < e; ++c) {
      // The node numbers are copied unchanged, and only their order within a cell changes. For the
      // second pyramid (c = 1, npe = 5), vconn[5] takes conns[6] and vconn[9] takes conns[5].
      for (int k = 0; k < npe; ++k) vconn[size_t(c * npe + k)] = conns[size_t(c * npe + vtk_node_order(s.etype, k))];
      // VTK wants the end of each cell in the connectivity, not its start: 8, 16, 24 for hexahedra
      // of 8 nodes.
      offsets[size_t(c)] = (c + 1) * npe;
    }
    // Block sizes in bytes, used both for the offsets in the header and for the length before each
    // block, so the two agree. b_vals covers one component of an array and is multiplied by the
    // component count where it is used.
    const uint64_t b_vals = uint64_t(4 * n), b_pts = uint64_t(12 * n), b_conn = uint64_t(4 * ks.count),
                   b_off = uint64_t(8 * e), b_types = uint64_t(e);
    for (int64_t st = 0; st < S; ++st) {
      const int step = set.step_number(st);
      if (vpn > 0) {
        Slice vs = set.value_slice(i, st);
        if (!set.read(vs, values)) {
          error = strfmt("%s: can not read the values of sub-volume %lld", vs.file.c_str(), (long long)(i + 1));
          return 1;
        }
      }
      OutFile f;
      const std::string path = dir + "/" + vtu_name(set, step, i + 1);
      if (!f.open(path, "wb", true)) {
        error = strfmt("%s: can not open for writing", path.c_str());
        return 1;
      }
      f.printf("<?xml version=\"1.0\"?>\n");
      f.printf("<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n");
      f.printf("  <UnstructuredGrid>\n");
      f.printf("    <Piece NumberOfPoints=\"%lld\" NumberOfCells=\"%lld\">\n", (long long)n, (long long)e);
      // Offsets count from the byte after the underscore of AppendedData, and each block takes 8
      // bytes of length plus its data. For n = 10 with a scalar and a 3-vector, the arrays start
      // at 0 and 48 and the points at 176.
      uint64_t off = 0;
      f.printf("      <PointData%s>\n", active_arrays(arrays).c_str());
      for (const PointArray& a : arrays) {
        f.printf("        <DataArray type=\"Float32\" Name=\"%s\" NumberOfComponents=\"%zu\" format=\"appended\" "
                 "offset=\"%llu\"/>\n",
                 xml_attribute(a.name).c_str(), a.slots.size(), (unsigned long long)off);
        off += 8 + b_vals * uint64_t(a.slots.size());
      }
      f.printf("      </PointData>\n");
      f.printf("      <Points>\n");
      f.printf("        <DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"appended\" offset=\"%llu\"/>\n",
               (unsigned long long)off);
      off += 8 + b_pts;
      f.printf("      </Points>\n");
      f.printf("      <Cells>\n");
      f.printf("        <DataArray type=\"Int32\" Name=\"connectivity\" format=\"appended\" offset=\"%llu\"/>\n",
               (unsigned long long)off);
      off += 8 + b_conn;
      f.printf("        <DataArray type=\"Int64\" Name=\"offsets\" format=\"appended\" offset=\"%llu\"/>\n",
               (unsigned long long)off);
      off += 8 + b_off;
      f.printf("        <DataArray type=\"UInt8\" Name=\"types\" format=\"appended\" offset=\"%llu\"/>\n",
               (unsigned long long)off);
      f.printf("      </Cells>\n");
      f.printf("    </Piece>\n");
      f.printf("  </UnstructuredGrid>\n");
      // The underscore marks the start of the raw data. Anything printed between it and the first
      // block would shift all the offsets.
      f.printf("  <AppendedData encoding=\"raw\">\n   _");
      // Point data: each array's components node by node (VTK's order),
      // gathered from the value record in the order the set keeps it.
      for (const PointArray& a : arrays) {
        const size_t nc = a.slots.size();
        if (!try_resize(gathered, int64_t(nc) * n)) {
          error = strfmt("can not allocate memory for sub-volume %lld", (long long)(i + 1));
          return 1;
        }
        for (int64_t j = 0; j < n; ++j)
          for (size_t q = 0; q < nc; ++q) {
            const int64_t p = a.slots[q];
            // By kind, the n values of one slot lie together; otherwise the vpn values of one node
            // do. With n = 10, vpn = 4, p = 2 and j = 3 the index is 23 in the first case and 14
            // in the second.
            gathered[size_t(j) * nc + q] = values[size_t(kind_major ? p * n + j : j * vpn + p)];
          }
        // The length is a 64-bit number, as header_type declares, and does not count its own 8
        // bytes.
        f.put<uint64_t>(b_vals * nc);
        f.put_array(gathered.data(), gathered.size());
      }
      // Points, connectivity, offsets and types must follow in the order in which the header gave
      // out their offsets.
      f.put<uint64_t>(b_pts);
      f.put_array(coords.data(), size_t(3 * n));
      f.put<uint64_t>(b_conn);
      f.put_array(vconn.data(), vconn.size());
      f.put<uint64_t>(b_off);
      f.put_array(offsets.data(), offsets.size());
      f.put<uint64_t>(b_types);
      f.put_array(types.data(), types.size());
      f.printf("\n  </AppendedData>\n</VTKFile>\n");
      if (!close_checked(f, error)) return 1;
      ++done.pieces;
    }
  }

  // Every step gets its file, even when no sub-volume has a piece. Pieces are named without dir,
  // since they lie in the same folder.
  for (int64_t st = 0; st < S; ++st) {
    const int step = set.step_number(st);
    OutFile f;
    const std::string path = dir + "/" + pvtu_name(set, step);
    if (!f.open(path, "wb", true)) {
      error = strfmt("%s: can not open for writing", path.c_str());
      return 1;
    }
    f.printf("<?xml version=\"1.0\"?>\n");
    f.printf("<VTKFile type=\"PUnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n");
    f.printf("  <PUnstructuredGrid GhostLevel=\"0\">\n");
    f.printf("    <PPointData%s>\n", active_arrays(arrays).c_str());
    for (const PointArray& a : arrays)
      f.printf("      <PDataArray type=\"Float32\" Name=\"%s\" NumberOfComponents=\"%zu\"/>\n",
               xml_attribute(a.name).c_str(), a.slots.size());
    f.printf("    </PPointData>\n");
    f.printf("    <PPoints>\n      <PDataArray type=\"Float32\" NumberOfComponents=\"3\"/>\n    </PPoints>\n");
    f.printf("    <PCells>\n");
    f.printf("      <PDataArray type=\"Int32\" Name=\"connectivity\"/>\n");
    f.printf("      <PDataArray type=\"Int64\" Name=\"offsets\"/>\n");
    f.printf("      <PDataArray type=\"UInt8\" Name=\"types\"/>\n");
    f.printf("    </PCells>\n");
    for (int64_t i = 0; i < s.nvolumes; ++i)
      if (s.nodes[size_t(i)] > 0 && s.elems[size_t(i)] > 0)
        f.printf("    <Piece Source=\"%s\"/>\n", xml_attribute(vtu_name(set, step, i + 1)).c_str());
    f.printf("  </PUnstructuredGrid>\n</VTKFile>\n");
    if (!close_checked(f, error)) return 1;
    ++done.steps;
  }

  OutFile f;
  const std::string path = dir + "/" + pvd_name(set);
  if (!f.open(path, "wb", true)) {
    error = strfmt("%s: can not open for writing", path.c_str());
    return 1;
  }
  f.printf("<?xml version=\"1.0\"?>\n");
  f.printf("<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\">\n");
  f.printf("  <Collection>\n");
  for (int64_t st = 0; st < S; ++st) {
    const int step = set.step_number(st);
    // timestep holds the step number, not a physical time.
    f.printf("    <DataSet timestep=\"%d\" group=\"\" part=\"0\" file=\"%s\"/>\n", step,
             xml_attribute(pvtu_name(set, step)).c_str());
  }
  f.printf("  </Collection>\n</VTKFile>\n");
  if (!close_checked(f, error)) return 1;
  // Filled on success only; after an error return the caller's counts are unchanged.
  if (counts) *counts = done;
  return 0;
}

}  // namespace lumo_check
