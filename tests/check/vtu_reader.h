// A reader of the VTK XML files that lumo_check --vtk writes, for the
// tests: the piece's counts, the header's data arrays and their bytes, from
// the inline base64 arrays (the default form) or the raw appended blocks
// (--vtk-appended); each is a UInt64 byte count, then the bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumo {

namespace vtu_test {

// A file that cannot be opened comes back as an empty string, which read_vtu rejects because it
// finds no Piece tag.
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Vtu {
  // Both stay -1 until read_vtu finds the Piece tag; an attribute absent from that tag then reads
  // as 0.
  long long points = -1, cells = -1;
  std::map<std::string, std::string> blocks;  // array name -> bytes
};

// The leading blank in the search keeps a name from matching the tail of a longer one. An absent
// attribute and an empty one both give "".
inline std::string attr(const std::string& tag, const std::string& name) {
  size_t p = tag.find(" " + name + "=\"");
  if (p == std::string::npos) return "";
  p += name.size() + 3;
  return tag.substr(p, tag.find('"', p) - p);
}

inline std::string base64_decode(const std::string& text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else continue;  // blanks, line ends and the '=' padding
    // Old bits shift off the top of acc harmlessly, as only the low bits + 6 matter. For "TW", 19
    // and 22 make 1238; shifting out the 4 spare bits gives 77, 'M'.
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  return out;
}

// The form of the pieces: "binary" (inline base64) or "appended".
inline std::string vtu_form(const std::string& path) {
  std::string d = read_bytes(path);
  size_t p = d.find("<DataArray ");
  return p == std::string::npos ? "" : attr(d.substr(p, d.find('>', p) - p), "format");
}

// On false, v may already hold the counts and some of the arrays, so use it only after true.
inline bool read_vtu(const std::string& path, Vtu& v) {
  std::string d = read_bytes(path);
  size_t app = d.find("<AppendedData encoding=\"raw\">");
  const bool appended = app != std::string::npos;
  size_t data = 0;
  if (appended) {
    data = d.find('_', app);
    if (data == std::string::npos) return false;
    ++data;
  }
  // The tag scan must stop before the raw blocks, where any byte may look like '<'.
  std::string head = appended ? d.substr(0, app) : d;
  size_t piece = head.find("<Piece ");
  if (piece == std::string::npos) return false;
  std::string ptag = head.substr(piece, head.find('>', piece) - piece);
  v.points = std::atoll(attr(ptag, "NumberOfPoints").c_str());
  v.cells = std::atoll(attr(ptag, "NumberOfCells").c_str());
  bool in_points = false;
  for (size_t p = 0; (p = head.find('<', p)) != std::string::npos; ++p) {
    const size_t close = head.find('>', p);
    std::string tag = head.substr(p, close - p);
    if (tag.rfind("<Points", 0) == 0) in_points = true;
    if (tag.rfind("</Points", 0) == 0) in_points = false;
    if (tag.rfind("<DataArray", 0) != 0) continue;
    // The coordinates are filed under "Points" whatever their Name attribute says.
    std::string name = in_points ? "Points" : attr(tag, "Name");
    std::string bytes;
    if (appended) {
      if (attr(tag, "format") != "appended") return false;
      size_t off = data + size_t(std::atoll(attr(tag, "offset").c_str()));
      if (off + 8 > d.size()) return false;
      bytes = d.substr(off, 8);
      uint64_t n;
      std::memcpy(&n, bytes.data(), 8);
      if (off + 8 + n > d.size()) return false;
      // The count stays in front so that both forms pass the same check below: three doubles need
      // n = 24 and 32 bytes in all.
      bytes = d.substr(off, 8 + n);
    } else {
      if (attr(tag, "format") != "binary") return false;
      bytes = base64_decode(head.substr(close + 1, head.find('<', close) - close - 1));
    }
    uint64_t n;
    if (bytes.size() < 8) return false;
    std::memcpy(&n, bytes.data(), 8);
    if (bytes.size() != 8 + n) return false;
    v.blocks[name] = bytes.substr(8);
  }
  // Searched in the whole file, since in the appended form the closing tag follows the raw blocks.
  return d.find("</VTKFile>") != std::string::npos;
}

// T must be trivially copyable. Bytes short of a whole element are dropped: 10 bytes give two
// 4-byte values.
template <class T>
std::vector<T> as(const std::string& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

}  // namespace vtu_test

}  // namespace lumo
