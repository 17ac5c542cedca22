// The field headers the coordinate and value targets fuzz their data files
// under: the first input byte picks one, the remaining bytes are the file
// (every entry of the header names "c.dat"). The seed generator writes
// valid data files for the same headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "field_writer.h"

namespace lumo {

namespace fuzz {

struct StructCase {
  fieldfx::Header header;
  bool geom_file = false;   // coordinates from the binary geometry file "c.dat"
  bool prefix = false;      // values from per-step files "v_<step>" (in_prefix)
};

inline fieldfx::Entry entry(int n, const std::string& type, int64_t skip = -1, int64_t stride = -1,
                            int64_t offset = -1, int64_t close = -1) {
  fieldfx::Entry e;
  e.number = n;
  e.file = "c.dat";
  e.filetype = type;
  e.skip = skip;
  e.stride = stride;
  e.offset = offset;
  e.close = close;
  return e;
}

// Coordinate cases: a 3 x 2 x 2 grid (2-D: 3 x 2).
inline std::vector<StructCase> coord_cases() {
  std::vector<StructCase> out;
  auto base = [](const char* field, const char* data) {
    fieldfx::Header h;
    h.ndim = 3;
    h.dim1 = 3;
    h.dim2 = 2;
    h.dim3 = 2;
    h.nspace = 3;
    h.veclen = 0;
    h.field = field;
    h.data = data;
    return h;
  };
  {  // interleaved binary floats
    StructCase c{base("irregular", "float")};
    c.header.steps = {{{entry(1, "binary", 0, 3), entry(2, "binary", 4, 3), entry(3, "binary", 8, 3)}, {}}};
    out.push_back(c);
  }
  {  // rectilinear binary axes in one file
    StructCase c{base("rectilinear", "float")};
    c.header.steps = {{{entry(1, "binary"), entry(2, "binary", 12), entry(3, "binary", 20)}, {}}};
    out.push_back(c);
  }
  {  // rectilinear text axes: a header line, then words
    StructCase c{base("rectilinear", "float")};
    c.header.steps = {{{entry(1, "text-ascii", 1), entry(2, "text-ascii", 1, 1, 3), entry(3, "text-ascii", 1, 1, 5)},
                       {}}};
    out.push_back(c);
  }
  {  // irregular text, interleaved words
    StructCase c{base("irregular", "float")};
    c.header.steps = {{{entry(1, "text-ascii", 0, 3, 0), entry(2, "text-ascii", 0, 3, 1), entry(3, "text-ascii", 0, 3, 2)},
                       {}}};
    out.push_back(c);
  }
  {  // interleaved binary doubles
    StructCase c{base("irregular", "double")};
    c.header.steps = {{{entry(1, "binary", 0, 3), entry(2, "binary", 8, 3), entry(3, "binary", 16, 3)}, {}}};
    out.push_back(c);
  }
  {  // the binary geometry file
    StructCase c{base("irregular", "float")};
    c.geom_file = true;
    out.push_back(c);
  }
  {  // 2-D rectilinear, short integers
    StructCase c{base("rectilinear", "short")};
    c.header.ndim = 2;
    c.header.nspace = 2;
    c.header.steps = {{{entry(1, "binary"), entry(2, "binary", 6)}, {}}};
    out.push_back(c);
  }
  return out;
}

// Value cases: a 4 x 1 x 1 uniform grid with two kinds and two steps.
inline std::vector<StructCase> value_cases() {
  std::vector<StructCase> out;
  auto base = [](const char* data) {
    fieldfx::Header h;
    h.nstep = 2;
    h.ndim = 3;
    h.dim1 = 4;
    h.dim2 = 1;
    h.dim3 = 1;
    h.nspace = 3;
    h.veclen = 2;
    h.field = "uniform";
    h.data = data;
    return h;
  };
  {  // binary floats, both steps and kinds in one file, kept open
    StructCase c{base("float")};
    c.header.steps = {{{}, {entry(1, "binary", 0, -1, -1, 0), entry(2, "binary", 16, -1, -1, 0)}},
                      {{}, {entry(1, "binary", 16, -1, -1, 0), entry(2, "binary", 0, -1, -1, 1)}}};
    out.push_back(c);
  }
  {  // text words with offset and stride, closed after each step
    StructCase c{base("float")};
    c.header.steps = {{{}, {entry(1, "text-ascii", 1, 2, 0), entry(2, "text-ascii", 1, 2, 1)}},
                      {{}, {entry(1, "text-ascii", 3, 1, 2), entry(2, "text-ascii", 0, 1, 0)}}};
    out.push_back(c);
  }
  {  // doubles, one DO block for every step
    StructCase c{base("double")};
    c.header.do_from = 0;
    c.header.steps = {{{}, {entry(1, "binary", 4, -1, -1, 0), entry(2, "binary", 0, -1, -1, 0)}}};
    out.push_back(c);
  }
  {  // bytes and short integers
    StructCase c{base("byte")};
    c.header.steps = {{{}, {entry(1, "binary", 2), entry(2, "binary", 0)}}, {{}, {entry(1, "binary", 1), entry(2, "binary", 3)}}};
    out.push_back(c);
  }
  {  // per-step prefix files
    StructCase c{base("float")};
    c.header.veclen = 1;
    c.prefix = true;
    out.push_back(c);
  }
  return out;
}

}  // namespace fuzz

}  // namespace lumo
