/*
 * Serves an output set to ParaView as partitioned data with one unstructured grid per sub-volume.
 * RequestInformation opens the set and offers its step numbers as times; RequestData picks the
 * step and this piece's share of the sub-volumes, and joins stored geometry with freshly read
 * values. Internals keeps what outlives a request: the open set, its manifest and point arrays,
 * the files already checked and the geometry. Both requests go through its open, which drops all
 * of that when the summary has changed. Geometry and value files have their sizes checked before a
 * grid is filled from them.
 */
#include "vtkLumoSvxReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "vtkCellArray.h"
#include "vtkCompositeDataSet.h"
#include "vtkDataArray.h"
#include "vtkDataObject.h"
#include "vtkFieldData.h"
#include "vtkFloatArray.h"
#include "vtkInformation.h"
#include "vtkInformationStringKey.h"
#include "vtkInformationVector.h"
#include "vtkIntArray.h"
#include "vtkObjectFactory.h"
#include "vtkPartitionedDataSet.h"
#include "vtkPointData.h"
#include "vtkPoints.h"
#include "vtkSmartPointer.h"
#include "vtkStreamingDemandDrivenPipeline.h"
#include "vtkStringArray.h"
#include "vtkTypeInt32Array.h"
#include "vtkUnstructuredGrid.h"

// The set's format knowledge is the checker's: its reading of the summary
// and manifest, its file names and offsets, and the export's point arrays.
#include "check.h"
#include "manifest.h"
#include "vtk_export.h"
#include "core/volume_model.h"

namespace lumo {
namespace {

// What is at a path: the size of a regular file, -1 when nothing is
// there, -2 for anything else (never opened: a FIFO would wait).
int64_t regular_size(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file gives the size of its target.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? int64_t(st.st_size) : -2;
}

std::string base_name(const std::string& p) {
  const size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// A null value may itself be NaN, which never equals itself, so that case needs its own test.
bool same_value(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace
}  // namespace lumo

using namespace lumo;

// State kept between requests. All of it belongs to the one summary in path; an empty path means
// that nothing is open, and open fills it only after the other steps have succeeded.
struct vtkLumoSvxReader::Internals {
  std::string path;          // the summary the state below belongs to
  int64_t svx_size = -1;     // its size and change time when opened
  int64_t svx_mtime = 0;
  // Held by pointer so that close can replace the set with a new object.
  std::unique_ptr<lumo_check::OutputSet> owned = std::make_unique<lumo_check::OutputSet>();
  lumo_check::OutputSet& set() { return *owned; }
  lumo_check::Manifest manifest;
  std::vector<lumo_check::PointArray> arrays;
  std::unordered_map<std::string, int64_t> recorded;  // manifest: file name -> size
  std::set<std::string> checked;                      // files whose size was checked
  // Holds points, cells and field data but no point arrays; RequestData adds those to a copy for
  // each step.
  std::map<int64_t, vtkSmartPointer<vtkUnstructuredGrid>> geometry;  // by sub-volume
  // The last value record read; kept as a member so that its memory serves the next read.
  std::vector<float> fbuf;

  // Opens (again, when the summary changed) the set of path.
  bool open(const std::string& p, std::string& error) {
    struct stat st;
    // The change time is compared in nanoseconds, so a summary rewritten with the same size is
    // still noticed. If stat fails, the state is dropped as well and the opening below reports the
    // reason.
    if (::stat(p.c_str(), &st) == 0 && p == path && int64_t(st.st_size) == svx_size &&
        int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == svx_mtime)
      return true;
    // Comes before the opening, so that a failure can't leave geometry or arrays of the earlier
    // set behind.
    close();
    if (!lumo_check::open_for_reading(p, set(), manifest, error)) return false;
    // Refused here once, so read_geometry can rely on a valid cell type and a positive number of
    // nodes per cell.
    if (set().nodes_per_cell() <= 0 || lumo_check::vtk_cell_type(set().svx().etype) == 0) {
      error = strfmt("%s: offset %lld: element type %d has no VTK cell type", p.c_str(),
                     (long long)lumo::svx::header_offset(lumo::svx::kElementType), set().svx().etype);
      close();
      return false;
    }
    // Chosen once per opening, because finding the kinds without data may read a value record. All
    // steps and sub-volumes then carry the same arrays.
    arrays = lumo_check::point_arrays(set(), &manifest);
    // Without a manifest the map stays empty, and check_file compares with the computed size
    // alone.
    if (manifest.present)
      for (const lumo_check::ManifestFile& f : manifest.outputs) recorded[f.path] = f.size;
    // Set last: from here on the test at the top takes the set as open and returns early.
    path = p;
    svx_size = int64_t(st.st_size);
    svx_mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
  }

  void close() {
    path.clear();
    svx_size = -1;
    owned = std::make_unique<lumo_check::OutputSet>();
    manifest = lumo_check::Manifest();
    arrays.clear();
    recorded.clear();
    checked.clear();
    geometry.clear();
  }

  // The file must be a regular file of the size its counts give (and that
  // the manifest records, when it lists the file).
  bool check_file(const std::string& file, int64_t expect, const char* what, std::string& error) {
    // A file is looked at once per opening. This matters where many sub-volumes or steps share a
    // file.
    if (checked.count(file)) return true;
    const int64_t size = regular_size(file);
    if (size == -1) {
      error = file + ": missing";
      return false;
    }
    if (size == -2) {
      error = file + ": not a regular file";
      return false;
    }
    if (size != expect) {
      error = strfmt("%s: the file is %lld bytes long, expected %lld (%s)", file.c_str(), (long long)size,
                     (long long)expect, what);
      return false;
    }
    // The map is keyed by the path as the manifest gives it, and the lookup uses the name without
    // its directory. A file not listed there passes on its computed size.
    auto it = recorded.find(base_name(file));
    if (it != recorded.end() && it->second != size) {
      error = strfmt("%s: the file is %lld bytes long, the manifest %s records %lld", file.c_str(), (long long)size,
                     manifest.path.c_str(), (long long)it->second);
      return false;
    }
    // Only a file that passed is remembered, so one that failed is looked at again on the next
    // request.
    checked.insert(file);
    return true;
  }

  const lumo_check::Svx& svx() const { return owned->svx(); }

  // The files that hold sub-volume i's geometry have their sizes.
  bool check_geometry_files(int64_t i, std::string& error) {
    const lumo_check::Svx& s = svx();
    const int64_t n = s.nodes[size_t(i)], e = s.elems[size_t(i)];
    // Layout 0 has separate files per sub-volume, numbered from 1; layout 1 packs groups of
    // sub-volumes into one file each; otherwise one file holds the nodes and one the cells of all.
    // In layout 0, 1000 nodes need 12000 bytes, and 500 cells of 8 nodes need 4 * 500 * 8 = 16000.
    switch (s.layout) {
      case 0:
        return check_file(set().coord_name0(i + 1), 12 * n, "its nodes x 3 floats", error) &&
               check_file(set().connect_name0(i + 1), 4 * e * set().nodes_per_cell(), "its cells x their entries", error);
      case 1: {
        const lumo_check::Slice sl = set().coord_slice(i);
        int64_t lo = 0, hi = int64_t(s.packed) - 1;  // the group of i: the last that starts at or before it
        while (lo < hi) {
          // Rounded up, so that lo = mid always moves forward and the loop ends. With groups
          // starting at 0, 4 and 8 and i = 5, mid 1 gives lo = 1, then mid 2 gives hi = 1, and the
          // group is 1.
          const int64_t mid = (lo + hi + 1) / 2;
          if (set().group_first(mid) <= i) lo = mid; else hi = mid - 1;
        }
        const int64_t g = lo;
        return check_file(sl.file, set().packed_size(g), "header, geometry and value blocks of its sub-volumes", error);
      }
      default:
        return check_file(set().coord_name2(), set().coord_size2(), "the nodes of all sub-volumes x 3 floats", error) &&
               check_file(set().connect_name2(), set().connect_size2(), "the cells of all sub-volumes x their entries",
                          error);
    }
  }

  // Like check_geometry_files, for the file with the values of sub-volume i at step position st.
  // File names take the step's number and not its position, hence step_number.
  bool check_value_file(int64_t i, int64_t st, std::string& error) {
    const lumo_check::Svx& s = svx();
    const int vpn = set().values_per_node();
    switch (s.layout) {
      case 0:
        // For 1000 nodes with 5 values each this is 4 * 1000 * 5 = 20000 bytes.
        return check_file(set().value_name0(set().step_number(st), i + 1), 4 * int64_t(s.nodes[size_t(i)]) * vpn,
                          "its nodes x their values", error);
      case 1: return check_geometry_files(i, error);  // one file holds all
      default:
        return check_file(set().value_name2(set().step_number(st)), set().value_size2(),
                          "the nodes of all sub-volumes x the kinds", error);
    }
  }

  // Reads the points and cells of sub-volume i into a grid of its own.
  vtkSmartPointer<vtkUnstructuredGrid> read_geometry(int64_t i, std::string& error) {
    const lumo_check::Svx& s = svx();
    const int64_t n = s.nodes[size_t(i)], e = s.elems[size_t(i)];
    const int npe = set().nodes_per_cell();
    const int ctype = lumo_check::vtk_cell_type(s.etype);
    // Has to come before the arrays are made: their lengths come from the counts in the summary,
    // and this is what ties those counts to the files on disk.
    if (!check_geometry_files(i, error)) return nullptr;
    const lumo_check::Slice cs = set().coord_slice(i), ks = set().connect_slice(i);
    // Read straight into the arrays VTK keeps (their sizes are the slices'
    // counts, which the file sizes checked above hold).
    vtkNew<vtkFloatArray> pts;
    // The component count has to be set before the tuples, because the memory reserved is their
    // product.
    pts->SetNumberOfComponents(3);
    pts->SetNumberOfTuples(n);
    if (!set().read(cs, pts->GetPointer(0))) {
      error = strfmt("%s: can not read the %lld nodes of sub-volume %lld at offset %lld", cs.file.c_str(),
                     (long long)n, (long long)(i + 1), (long long)cs.offset);
      return nullptr;
    }
    vtkNew<vtkPoints> points;
    points->SetData(pts);

    vtkNew<vtkTypeInt32Array> offsets, conn;
    // vtkCellArray wants one offset more than there are cells, starting with 0, unlike the offsets
    // in a .vtu file.
    offsets->SetNumberOfTuples(e + 1);
    conn->SetNumberOfTuples(e * npe);
    int32_t* c = conn->GetPointer(0);
    if (!set().read(ks, c)) {
      error = strfmt("%s: can not read the %lld cells of sub-volume %lld at offset %lld", ks.file.c_str(),
                     (long long)e, (long long)(i + 1), (long long)ks.offset);
      return nullptr;
    }
    // Entries are node indexes within this sub-volume, from 0 to n - 1. VTK uses them to index the
    // points without a test, so one bad entry rejects the whole sub-volume. The message gives the
    // entry's place in the file, 4 bytes per entry from the start of the slice.
    for (int64_t t = 0; t < e * npe; ++t)
      if (c[t] < 0 || c[t] >= n) {
        error = strfmt("%s: offset %lld: connection entry %d of cell %lld of sub-volume %lld is not below its node "
                       "count %lld",
                       ks.file.c_str(), (long long)(ks.offset + 4 * t), c[t], (long long)(t / npe), (long long)(i + 1),
                       (long long)n);
        return nullptr;
      }
    // VTK's order of a cell's points (only the pyramid's differs).
    int order[32];
    bool same_order = true;
    for (int q = 0; q < npe && q < 32; ++q) {
      // For the pyramid this gives 1, 2, 3, 4, 0; for other types it is the identity, and the pass
      // over the cells is skipped.
      order[q] = lumo_check::vtk_node_order(s.etype, q);
      same_order = same_order && order[q] == q;
    }
    if (!same_order) {
      int32_t cell[32];
      for (int64_t k = 0; k < e; ++k) {
        // The cell is copied out first because it is rewritten in place; otherwise the pyramid's
        // first entry would be lost before it is needed for the last point.
        std::memcpy(cell, c + k * npe, size_t(npe) * 4);
        for (int q = 0; q < npe; ++q) c[k * npe + q] = cell[order[q]];
      }
    }
    int32_t* o = offsets->GetPointer(0);
    // Three cells of 4 nodes give 0, 4, 8, 12.
    for (int64_t k = 0; k <= e; ++k) o[k] = int32_t(k * npe);
    vtkNew<vtkCellArray> cells;
    cells->SetData(offsets, conn);

    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    grid->SetPoints(points);
    grid->SetCells(ctype, cells);
    // The sub-volume's number (1-based, as in the file names) and box.
    vtkNew<vtkIntArray> number;
    number->SetName("sub_volume");
    // VTK indexes start at 0 and the file names at 1, so the number is kept with the grid to find
    // the files of a part again.
    number->InsertNextValue(int(i + 1));
    grid->GetFieldData()->AddArray(number);
    vtkNew<vtkFloatArray> box;
    box->SetName("sub_volume_box");
    box->SetNumberOfComponents(6);
    // Six numbers per sub-volume: i = 2 takes the elements 12 to 17. The temporary vector lives
    // until the call has returned.
    box->InsertNextTuple(std::vector<double>(s.boxes.begin() + 6 * i, s.boxes.begin() + 6 * i + 6).data());
    grid->GetFieldData()->AddArray(box);
    // Same "_unit" names as the export's field data, so both ways of loading a set show units
    // alike.
    for (const lumo_check::PointArray& a : arrays) {
      if (a.unit.empty()) continue;
      vtkNew<vtkStringArray> u;
      u->SetName((a.name + "_unit").c_str());
      u->InsertNextValue(a.unit);
      grid->GetFieldData()->AddArray(u);
    }
    return grid;
  }

  // Adds the point arrays of step position st to grid (sub-volume i).
  bool read_values(int64_t i, int64_t st, vtkUnstructuredGrid* grid, std::string& error) {
    const int vpn = set().values_per_node();
    // Not an error: a set without values is shown as plain geometry.
    if (vpn <= 0 || arrays.empty()) return true;
    const int64_t n = svx().nodes[size_t(i)];
    if (!check_value_file(i, st, error)) return false;
    const lumo_check::Slice vs = set().value_slice(i, st);
    if (!try_resize(fbuf, vs.count) || !set().read(vs, fbuf.data())) {
      error = strfmt("%s: can not read the values of sub-volume %lld at offset %lld", vs.file.c_str(),
                     (long long)(i + 1), (long long)vs.offset);
      return false;
    }
    const bool by_kind = set().value_order().by_kind;
    for (const lumo_check::PointArray& a : arrays) {
      const int nc = int(a.slots.size());
      vtkNew<vtkFloatArray> arr;
      arr->SetName(a.name.c_str());
      arr->SetNumberOfComponents(nc);
      arr->SetNumberOfTuples(n);
      float* d = arr->GetPointer(0);
      for (int q = 0; q < nc; ++q) {
        const int64_t p = a.slots[size_t(q)];
        // The same two layouts as in the export: p * n + j kind by kind, j * vpn + p node by node.
        // With 100 nodes and 4 values, slot 2 of node 5 is at 205 or at 22.
        for (int64_t j = 0; j < n; ++j) d[j * nc + q] = fbuf[size_t(by_kind ? p * n + j : j * vpn + p)];
      }
      // Each component is tested by itself, so one null component of a vector does not blank the
      // other two. With a null value of -999, the vector (1, -999, 3) becomes (1, NaN, 3).
      if (!a.nulls.empty())
        for (int64_t t = 0; t < n * nc; ++t)
          for (float nv : a.nulls)
            if (same_value(d[t], nv)) d[t] = std::numeric_limits<float>::quiet_NaN();
      if (!a.unit.empty()) arr->GetInformation()->Set(vtkDataArray::UNITS_LABEL(), a.unit.c_str());
      grid->GetPointData()->AddArray(arr);
      // The first scalar and the first 3-vector become active, the same choice that active_arrays
      // makes for the files.
      if (nc == 1 && !grid->GetPointData()->GetScalars()) grid->GetPointData()->SetActiveScalars(a.name.c_str());
      if (nc == 3 && !grid->GetPointData()->GetVectors()) grid->GetPointData()->SetActiveVectors(a.name.c_str());
    }
    return true;
  }
};

vtkStandardNewMacro(vtkLumoSvxReader);

// No input ports: the reader is a source and takes its data from the file name alone.
vtkLumoSvxReader::vtkLumoSvxReader() : Impl(new Internals) { this->SetNumberOfInputPorts(0); }

vtkLumoSvxReader::~vtkLumoSvxReader() { this->SetFileName(nullptr); }

void vtkLumoSvxReader::PrintSelf(ostream& os, vtkIndent indent) {
  this->Superclass::PrintSelf(os, indent);
  os << indent << "FileName: " << (this->FileName ? this->FileName : "(none)") << "\n";
}

int vtkLumoSvxReader::CanReadFile(const char* name) {
  if (!name) return 0;
  // Tries the opening on a set of its own, so asking about a file does not disturb one that is
  // already loaded.
  lumo_check::OutputSet set;
  lumo_check::Problems pr;
  std::string error;
  return set.open(name, pr, error) ? 1 : 0;
}

// Runs before RequestData and reads no geometry; it tells the pipeline which times exist and that
// the data can be asked for in pieces.
int vtkLumoSvxReader::RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector* outVec) {
  if (!this->FileName || !*this->FileName) {
    vtkErrorMacro(<< "no summary file (.svx) given");
    return 0;
  }
  std::string error;
  if (!this->Impl->open(this->FileName, error)) {
    vtkErrorMacro(<< "can not open the output set: " << error);
    return 0;
  }
  const lumo_check::OutputSet& set = this->Impl->set();
  std::vector<double> times;
  // Step numbers serve as times: steps 10, 20 and 30 give those three values and the range 10 to
  // 30.
  for (int64_t st = 0; st < set.nsteps(); ++st) times.push_back(double(set.step_number(st)));
  vtkInformation* info = outVec->GetInformationObject(0);
  info->Set(vtkStreamingDemandDrivenPipeline::TIME_STEPS(), times.data(), int(times.size()));
  const double range[2] = {times.front(), times.back()};
  info->Set(vtkStreamingDemandDrivenPipeline::TIME_RANGE(), range, 2);
  // Lets each process of a parallel run ask for its own piece; RequestData deals out the
  // sub-volumes accordingly.
  info->Set(vtkAlgorithm::CAN_HANDLE_PIECE_REQUEST(), 1);
  return 1;
}

// Builds the grids for one step and one piece. The output is emptied first and filled only at the
// end, so a failure on the way leaves it without partitions.
int vtkLumoSvxReader::RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector* outVec) {
  vtkInformation* info = outVec->GetInformationObject(0);
  vtkPartitionedDataSet* output = vtkPartitionedDataSet::GetData(info);
  if (!output) return 0;
  output->Initialize();
  std::string error;
  // Opens again because the summary may have changed since RequestInformation; if it has not, this
  // costs one stat call.
  if (!this->FileName || !this->Impl->open(this->FileName, error)) {
    vtkErrorMacro(<< "can not open the output set: " << (error.empty() ? "no summary file given" : error));
    return 0;
  }
  Internals& in = *this->Impl;
  const lumo_check::Svx& s = in.svx();
  // The step asked for: the last whose number is not above the time.
  int64_t st = 0;
  if (info->Has(vtkStreamingDemandDrivenPipeline::UPDATE_TIME_STEP())) {
    // With steps 10, 20 and 30, the time 25 selects 20, and a time before 10 selects the first
    // step. This relies on the step numbers rising.
    const double t = info->Get(vtkStreamingDemandDrivenPipeline::UPDATE_TIME_STEP());
    while (st + 1 < in.set().nsteps() && double(in.set().step_number(st + 1)) <= t) ++st;
  }
  const int piece = info->Has(vtkStreamingDemandDrivenPipeline::UPDATE_PIECE_NUMBER())
                        ? info->Get(vtkStreamingDemandDrivenPipeline::UPDATE_PIECE_NUMBER())
                        : 0;
  // At least 1, since a count of 0 would make the largest owner below -1 and no sub-volume would
  // be loaded.
  const int npieces = std::max(1, info->Has(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_PIECES())
                                      ? info->Get(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_PIECES())
                                      : 1);
  // This piece's share: the sub-volumes with cells dealt out in order, in
  // runs of about equal element counts (a sub-volume goes to the piece in
  // whose part of the total its middle element falls).
  int64_t total = 0;
  // Counts exactly the sub-volumes the next loop deals out. Where that loop divides by total, its
  // own e > 0 is part of the sum, so the divisor is not 0.
  for (int64_t i = 0; i < s.nvolumes; ++i)
    if (s.nodes[size_t(i)] > 0 && s.elems[size_t(i)] > 0) total += s.elems[size_t(i)];
  std::vector<int64_t> share;
  int64_t before = 0;
  for (int64_t i = 0; i < s.nvolumes; ++i) {
    const int64_t e = s.elems[size_t(i)];
    if (s.nodes[size_t(i)] <= 0 || e <= 0) continue;
    // The middle element is before + e / 2; both sides are doubled to stay in whole numbers. With
    // 2 pieces and sub-volumes of 10, 10 and 20 elements, the owners are 20 / 80 = 0, 60 / 80 = 0
    // and 120 / 80 = 1, so each piece gets 20 elements.
    const int64_t owner = std::min<int64_t>(npieces - 1, ((2 * before + e) * npieces) / (2 * total));
    // Indexes are added in rising order, which the binary search below needs. A share may stay
    // empty when there are more pieces than sub-volumes.
    if (owner == piece) share.push_back(i);
    before += e;
  }
  // Geometry of sub-volumes no longer in the share is let go.
  for (auto it = in.geometry.begin(); it != in.geometry.end();)
    it = std::binary_search(share.begin(), share.end(), it->first) ? std::next(it) : in.geometry.erase(it);

  std::vector<vtkSmartPointer<vtkUnstructuredGrid>> parts;
  for (int64_t i : share) {
    // Makes an empty entry if there is none. Stepping through time finds it filled and reads only
    // values; after a failed read it is erased again, so the map keeps no null grids.
    auto& geom = in.geometry[i];
    if (!geom) geom = in.read_geometry(i, error);
    if (!geom) {
      in.geometry.erase(i);
      vtkErrorMacro(<< error);
      return 0;
    }
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    // The copy shares points and cells with the stored grid but has its own list of point arrays.
    // Adding values to the stored grid itself would leave them there for the next step.
    grid->ShallowCopy(geom);
    if (!in.read_values(i, st, grid, error)) {
      vtkErrorMacro(<< error);
      return 0;
    }
    parts.push_back(grid);
  }
  output->SetNumberOfPartitions(unsigned(parts.size()));
  for (size_t j = 0; j < parts.size(); ++j) {
    // Partitions are numbered within this piece, so the name set below carries the sub-volume's
    // number in the whole set.
    output->SetPartition(unsigned(j), parts[j]);
    output->GetMetaData(unsigned(j))
        ->Set(vtkCompositeDataSet::NAME(), strfmt("sub-volume %lld", (long long)(share[j] + 1)).c_str());
  }
  // Reports the time of the step delivered, not the one asked for: a request for 25 is answered
  // with 20.
  output->GetInformation()->Set(vtkDataObject::DATA_TIME_STEP(), double(in.set().step_number(st)));
  return 1;
}
