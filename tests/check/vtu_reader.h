// A reader of the VTK XML files that lumo_check --vtk writes, for the
// tests: the piece's counts, the header's data arrays and the raw appended
// blocks (UInt64 byte count, then the bytes).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vtu_test {

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Vtu {
  long long points = -1, cells = -1;
  std::map<std::string, std::string> blocks;  // array name -> bytes
};

// The leading space and the =" keep a longer attribute that ends in this name from matching; the 3
// skips space, equals sign and quote. An absent attribute gives "", which the atoll calls in
// read_vtu turn into 0.
inline std::string attr(const std::string& tag, const std::string& name) {
  size_t p = tag.find(" " + name + "=\"");
  if (p == std::string::npos) return "";
  p += name.size() + 3;
  return tag.substr(p, tag.find('"', p) - p);
}

// A false return can leave v partly filled, since counts and blocks are stored as they are read.
inline bool read_vtu(const std::string& path, Vtu& v) {
  std::string d = read_bytes(path);
  size_t app = d.find("<AppendedData encoding=\"raw\">");
  if (app == std::string::npos) return false;
  size_t data = d.find('_', app);
  if (data == std::string::npos) return false;
  ++data;
  // Cutting here keeps the tag scan out of the raw bytes, where any '<' could look like a tag.
  std::string head = d.substr(0, app);
  size_t piece = head.find("<Piece ");
  if (piece == std::string::npos) return false;
  std::string ptag = head.substr(piece, head.find('>', piece) - piece);
  v.points = std::atoll(attr(ptag, "NumberOfPoints").c_str());
  v.cells = std::atoll(attr(ptag, "NumberOfCells").c_str());
  bool in_points = false;
  for (size_t p = 0; (p = head.find('<', p)) != std::string::npos; ++p) {
    std::string tag = head.substr(p, head.find('>', p) - p);
    // Arrays inside this element are stored under "Points", whatever their Name says.
    if (tag.rfind("<Points", 0) == 0) in_points = true;
    if (tag.rfind("</Points", 0) == 0) in_points = false;
    if (tag.rfind("<DataArray", 0) != 0) continue;
    if (attr(tag, "format") != "appended") return false;
    std::string name = in_points ? "Points" : attr(tag, "Name");
    // Offsets count from the byte after the underscore, so offset 0 is the first block's byte
    // count.
    size_t off = data + size_t(std::atoll(attr(tag, "offset").c_str()));
    uint64_t n;
    if (off + 8 > d.size()) return false;
    // Copied because a block may start at an unaligned position.
    std::memcpy(&n, &d[off], 8);
    if (off + 8 + n > d.size()) return false;
    v.blocks[name] = d.substr(off + 8, n);
  }
  return d.compare(d.size() - 10, 10, "</VTKFile>") == 0 || d.find("</VTKFile>", data) != std::string::npos;
}

// T must be trivially copyable. A trailing partial element is dropped: 10 bytes read as 4-byte
// floats give 2 values.
template <class T>
std::vector<T> as(const std::string& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

}  // namespace vtu_test
