// The legacy VTK parser: any bytes as a .vtk file, then every array it
// found decoded. A success names arrays that lie inside the file.
#define FUZZ_ALLOCATION_LIMIT (size_t{64} << 20)
#include "fuzz_common.h"
#include <cstring>

#include "input/vtk/vtk_files.h"
#include "vtk_fuzz.h"

using namespace lumo;

using vtk_fuzz::same_views;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = std::make_shared<vtk_in::MappedFile>();
  f->assign("fuzz.vtk", std::string(reinterpret_cast<const char*>(data), size));
  vtk_in::DataSet ds;
  std::string why;
  // A refusal must come with a reason in why; a silent one stops the fuzzer just as a crash does.
  if (!vtk_in::parse_legacy(f, ds, why)) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  FUZZ_CHECK(ds.pieces.size() == 1);
  fuzz::accepted();
  const vtk_in::Piece& p = ds.pieces[0];
  vtk_in::Bytes out;
  for (const vtk_in::ArrayRef* a : {&p.points, &p.cells, &p.offsets, &p.connectivity, &p.types}) {
    // An array that the file did not supply keeps the type none, and has no range or values to
    // check.
    if (a->type == vtk_in::Scalar::none) continue;
    // begin and end are byte positions in the input, so a range past size would make the decoder
    // read outside the file.
    FUZZ_CHECK(a->begin >= 0 && a->end <= static_cast<int64_t>(size));
    same_views(*a);
    // Decoding may still fail on bad values; only a success has to give count times scalar_size
    // bytes.
    if (vtk_in::decode_array(*a, out, why))
      FUZZ_CHECK(out.size() == static_cast<size_t>(a->count() * vtk_in::scalar_size(a->type)));
  }
  for (const auto* list : {&p.point_data, &p.cell_data})
    for (const vtk_in::ArrayRef& a : *list) {
      same_views(a);
      if (vtk_in::decode_array(a, out, why))
        FUZZ_CHECK(out.size() == static_cast<size_t>(a.count() * vtk_in::scalar_size(a.type)));
    }
  return 0;
}
