// The check both VTK fuzz targets apply to every array a parse found: read
// in place and decoded, an array agrees value for value.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "input/vtk/vtk_files.h"

namespace lumo {

namespace vtk_fuzz {
inline void same_views(const vtk_in::ArrayRef& a) {
  std::string why;
  vtk_in::ArrayView v;
  vtk_in::Bytes d;
  const bool vok = vtk_in::view_array(a, v, why), dok = vtk_in::decode_array(a, d, why);
  FUZZ_CHECK(vok == dok);
  if (!vok || a.count() == 0 || a.count() > 4096) return;
  std::vector<float> x(static_cast<size_t>(a.count())), y(x.size());
  vtk_in::to_float(v.data, a.type, a.count(), x.data(), v.swap);
  vtk_in::to_float(d.data(), a.type, a.count(), y.data(), false);
  FUZZ_CHECK(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
}
}  // namespace vtk_fuzz

}  // namespace lumo
