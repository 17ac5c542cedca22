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

// Appends line n (1..20) without its line end. Built in place: a deep tree
// writes hundreds of thousands of these files per step.
inline void append_line(std::string& t, const Object& o, int n) {
  switch (n) {
    case 1: t += "<?xml version=\"1.0\" ?>"; break;
    case 2: t += "<KVSML>"; break;
    case 3: t += "    <Object type=\"UnstructuredVolumeObject\">"; break;
    case 4:
      t += "        <UnstructuredVolumeObject cell_type=\"";
      t += kvsml_cell_word(o.element_type);
      t += "\">";
      break;
    case 5:
      t += "            <Node nnodes=\"";
      t += std::to_string(o.nnodes);
      t += "\">";
      break;
    case 6:
      t += kVeclenPrefix;
      t += std::to_string(o.veclen);
      t += kVeclenSuffix;
      break;
    case 7:
      t += "                    <DataArray type=\"float\" file=\"";
      t += o.value_base;
      t += "_value.dat\" format=\"binary\" />";
      break;
    case 8: t += "                </Value>"; break;
    case 9: t += "                <Coord>"; break;
    case 10:
      t += "                    <DataArray type=\"float\" file=\"";
      t += o.geom_base;
      t += "_coord.dat\" format=\"binary\" />";
      break;
    case 11: t += "                </Coord>"; break;
    case 12: t += "            </Node>"; break;
    case 13:
      t += "            <Cell ncells=\"";
      t += std::to_string(o.ncells);
      t += "\">";
      break;
    case 14: t += "                <Connection>"; break;
    case 15:
      t += "                    <DataArray type=\"uint\"  file=\"";
      t += o.geom_base;
      t += "_connect.dat\" format=\"binary\" />";
      break;
    case 16: t += "                </Connection>"; break;
    case 17: t += "            </Cell>"; break;
    case 18: t += "        </UnstructuredVolumeObject>"; break;
    case 19: t += "    </Object>"; break;
    case 20: t += "</KVSML>"; break;
    default: break;
  }
}

// Line n (1..20) without its line end.
inline std::string line(const Object& o, int n) {
  std::string t;
  append_line(t, o, n);
  return t;
}

// The whole file.
inline std::string text(const Object& o) {
  std::string t;
  t.reserve(1024 + 2 * (o.value_base.size() + o.geom_base.size()));
  for (int n = 1; n <= kLines; ++n) {
    append_line(t, o, n);
    t += '\n';
  }
  return t;
}

}  // namespace lumo::kvsml
