// The text of a KVSML object file, once: the converter writes it, lumo_check
// compares a set's files with it line by line, and the test fixtures write
// it for the sets they make. Twenty lines, each ending in '\n'.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/element_types.h"

namespace lumo::kvsml {

inline constexpr int kLines = 20;
// Line 6 is the only line whose number is not known from the summary.
inline constexpr int kVeclenLine = 6;
inline constexpr const char* kVeclenPrefix = "                <Value veclen=\"";
inline constexpr const char* kVeclenSuffix = "\">";

// What one object file says: its cell type, counts and the base names of
// its arrays (XML attribute text, as they stand in the file).
struct Object {
  int64_t element_type = 0;
  int64_t nnodes = 0;
  int64_t veclen = 0;
  int64_t ncells = 0;
  std::string value_base;  // <value_base>_value.dat
  std::string geom_base;   // <geom_base>_coord.dat, <geom_base>_connect.dat
};

// Line n (1..20) without its line end.
inline std::string line(const Object& o, int n) {
  switch (n) {
    case 1: return "<?xml version=\"1.0\" ?>";
    case 2: return "<KVSML>";
    case 3: return "    <Object type=\"UnstructuredVolumeObject\">";
    case 4: return std::string("        <UnstructuredVolumeObject cell_type=\"") + kvsml_cell_word(o.element_type) + "\">";
    case 5: return "            <Node nnodes=\"" + std::to_string(o.nnodes) + "\">";
    case 6: return kVeclenPrefix + std::to_string(o.veclen) + kVeclenSuffix;
    case 7: return "                    <DataArray type=\"float\" file=\"" + o.value_base + "_value.dat\" format=\"binary\" />";
    case 8: return "                </Value>";
    case 9: return "                <Coord>";
    case 10: return "                    <DataArray type=\"float\" file=\"" + o.geom_base + "_coord.dat\" format=\"binary\" />";
    case 11: return "                </Coord>";
    case 12: return "            </Node>";
    case 13: return "            <Cell ncells=\"" + std::to_string(o.ncells) + "\">";
    case 14: return "                <Connection>";
    case 15: return "                    <DataArray type=\"uint\"  file=\"" + o.geom_base + "_connect.dat\" format=\"binary\" />";
    case 16: return "                </Connection>";
    case 17: return "            </Cell>";
    case 18: return "        </UnstructuredVolumeObject>";
    case 19: return "    </Object>";
    case 20: return "</KVSML>";
    default: return "";
  }
}

// The whole file.
inline std::string text(const Object& o) {
  std::string t;
  t.reserve(1024 + 2 * (o.value_base.size() + o.geom_base.size()));
  for (int n = 1; n <= kLines; ++n) {
    t += line(o, n);
    t += '\n';
  }
  return t;
}

}  // namespace lumo::kvsml
