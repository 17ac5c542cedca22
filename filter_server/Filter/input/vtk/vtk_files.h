// The parsed form of VTK unstructured-grid files: where each data array's
// bytes are and how they are encoded, per piece, without decoding them.
// The legacy parser (vtk_legacy.cpp) and the XML reader (vtk_xml.cpp) fill
// it; vtk_input.cpp decodes the arrays into the volume model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/vtk/vtk_decode.h"

namespace lumo {

namespace vtk_in {

// A whole input file, mapped read-only.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  // false with the reason in why (the file is missing, not regular, ...).
  bool open(const std::string& path, std::string& why);
  // A file held in memory (tests and fuzz targets).
  void assign(std::string path, std::string bytes);
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  void* map_ = nullptr;
  std::string held_;
};

enum class Encoding : int8_t { ascii, base64, raw, legacy_binary };

// One data array: its type and shape and where its bytes are.
struct ArrayRef {
  std::string name;
  Scalar type = Scalar::none;
  bool numeric = true;          // false: a String or bit array, passed over
  int64_t ncomp = 1;
  int64_t ntuples = 0;
  Encoding enc = Encoding::ascii;
  const MappedFile* file = nullptr;
  // ascii and inline base64: the element's text [begin, end); raw and
  // appended base64: begin is the array's first byte (its header), end the
  // end of the appended section; legacy binary: the values [begin, end).
  int64_t begin = 0, end = 0;
  bool big_endian = false;
  Compressor compressor = Compressor::none;
  int header_bytes = 4;  // UInt32 or UInt64 block headers
  std::string where;     // for messages: the file and the array
  int64_t count() const { return ncomp * ntuples; }
};

// One piece of an unstructured grid.
struct Piece {
  int64_t npoints = 0, ncells = 0;
  ArrayRef points;
  // XML and legacy 5.1: connectivity and offsets (offsets of the ends of
  // cells, XML; of their starts with one more entry, legacy 5.1). Legacy
  // before 5.1: `cells` holds every cell as its count and its point ids.
  ArrayRef connectivity, offsets, cells, types;
  bool offsets_are_starts = false;
  bool classic_cells = false;
  std::vector<ArrayRef> point_data, cell_data;
  std::string file;  // the path the piece comes from
};

// What one input file (or the files of one step of a collection) holds.
struct DataSet {
  std::vector<std::shared_ptr<MappedFile>> files;
  std::vector<Piece> pieces;
  std::string kind;      // "legacy", "vtu", "pvtu"
  std::string encoding;  // "ascii", "binary", "appended-raw", "appended-base64", "mixed"
  std::string compressor = "none";
  std::string header_type;  // XML: UInt32 or UInt64
  std::string version;
};

// Parsers: each returns true, or false with one message naming the file and
// the place in why.
bool parse_legacy(const std::shared_ptr<MappedFile>& f, DataSet& ds, std::string& why);
bool parse_vtu(const std::shared_ptr<MappedFile>& f, DataSet& ds, std::string& why);

// A .pvtu file's piece files and a .pvd file's data sets, as named (relative
// to the file's folder unless absolute).
struct CollectionEntry {
  std::string timestep;
  std::vector<std::string> files;  // the parts of one step
};
bool parse_pvtu(const MappedFile& f, std::vector<std::string>& pieces, std::string& why);
bool parse_pvd(const MappedFile& f, std::vector<CollectionEntry>& steps, std::string& why);

// The XML VTKFile type of a file ("UnstructuredGrid", "Collection", ...), or
// "legacy", or empty when it is neither.
std::string vtk_file_type(const MappedFile& f);

// Decodes an array into native values of its type (little-endian host
// order), count() values. False with a message.
bool decode_array(const ArrayRef& a, Bytes& out, std::string& why);

// The values of an array where they are: raw little-endian arrays and
// legacy binary ones (big-endian: `swap`) in the mapped file itself, every
// other encoding decoded into `held`.
struct ArrayView {
  const unsigned char* data = nullptr;
  bool swap = false;
  Bytes held;
};
bool view_array(const ArrayRef& a, ArrayView& v, std::string& why);

}  // namespace vtk_in

}  // namespace lumo
