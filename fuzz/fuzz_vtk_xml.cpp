// The VTK XML reader: any bytes as a .vtu file through expat, then every
// array it found decoded (base64, appended, compressed blocks); the same
// bytes also as .pvtu and .pvd files.
#define FUZZ_ALLOCATION_LIMIT (size_t{64} << 20)
#include "fuzz_common.h"
#include <cstring>

#include "input/vtk/vtk_files.h"
#include "vtk_fuzz.h"

using namespace lumo;

using vtk_fuzz::same_views;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = std::make_shared<vtk_in::MappedFile>();
  f->assign("fuzz.vtu", std::string(reinterpret_cast<const char*>(data), size));
  std::string why;
  std::vector<std::string> pieces;
  std::vector<vtk_in::CollectionEntry> steps;
  (void)vtk_in::parse_pvtu(*f, pieces, why);
  (void)vtk_in::parse_pvd(*f, steps, why);
  vtk_in::DataSet ds;
  if (!vtk_in::parse_vtu(f, ds, why)) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  FUZZ_CHECK(!ds.pieces.empty());
  fuzz::accepted();
  vtk_in::Bytes out;
  for (const vtk_in::Piece& p : ds.pieces) {
    for (vtk_in::ArrayRef a : {p.points, p.offsets, p.types, p.connectivity}) {
      if (a.type == vtk_in::Scalar::none) continue;
      if (a.ntuples < 0) a.ntuples = p.ncells;
      same_views(a);
      if (vtk_in::decode_array(a, out, why))
        FUZZ_CHECK(out.size() == static_cast<size_t>(a.count() * vtk_in::scalar_size(a.type)));
    }
    for (const auto* list : {&p.point_data, &p.cell_data})
      for (const vtk_in::ArrayRef& a : *list) {
        same_views(a);
        if (vtk_in::decode_array(a, out, why))
          FUZZ_CHECK(out.size() == static_cast<size_t>(a.count() * vtk_in::scalar_size(a.type)));
      }
  }
  return 0;
}
