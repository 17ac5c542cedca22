// Legacy VTK files (.vtk), ASCII and BINARY (big-endian): DATASET
// UNSTRUCTURED_GRID with POINTS, CELLS (the classic form of counts and ids,
// and the OFFSETS / CONNECTIVITY form of version 5.1), CELL_TYPES and the
// attributes of POINT_DATA and CELL_DATA (SCALARS with their LOOKUP_TABLE
// line, VECTORS, NORMALS, TENSORS, TEXTURE_COORDINATES, COLOR_SCALARS,
// FIELD arrays); METADATA blocks and lookup tables are passed over. The
// parser only finds where each array's values are; they are decoded later.
#include <cstring>

#include "input/vtk/vtk_files.h"
#include "core/io/strfmt.h"

namespace lumo {

namespace vtk_in {

namespace {

// Reads the file once from front to back and turns each keyword section into fields of one Piece,
// which joins the DataSet only when the whole file has parsed. The keyword loop and Legacy::take
// share a single cursor: take records the byte range of an array and leaves the cursor behind it,
// where the next keyword is expected. Counts set by POINTS and CELLS check the sections that
// follow, so the order of sections matters. The first failure puts a message with the line number
// into why and ends the parse with false.
class Cursor {
 public:
  Cursor(const MappedFile& f) : f_(f), p_(0), n_(static_cast<int64_t>(f.size())) {}
  // Skips blanks first, so empty lines at the end of the file do not start another round of the
  // keyword loop with an empty word.
  bool at_end() {
    skip_blanks();
    return p_ >= n_;
  }
  int64_t pos() const { return p_; }
  void set(int64_t p) { p_ = p; }
  // Counts line ends from the start of the file on every call, so the cost grows with the
  // position; here only fail() calls it.
  int64_t line() const {
    int64_t l = 1;
    for (int64_t k = 0; k < p_ && k < n_; ++k) l += f_.data()[k] == '\n';
    return l;
  }
  void skip_blanks() {
    while (p_ < n_ && is_blank(f_.data()[p_])) ++p_;
  }
  // Stops in front of the blank that ends the word, so rest_of_line() and next_line() still see
  // the rest of the same line. At the end of the file the result is empty, which count_of refuses.
  std::string word() {
    skip_blanks();
    const int64_t b = p_;
    while (p_ < n_ && !is_blank(f_.data()[p_])) ++p_;
    return std::string(f_.data() + b, static_cast<size_t>(p_ - b));
  }
  // The rest of the current line, without its end; moves past the line end.
  std::string rest_of_line() {
    const int64_t b = p_;
    while (p_ < n_ && f_.data()[p_] != '\n') ++p_;
    int64_t e = p_;
    // Drops the CR of a CRLF line end, so the returned text is the same for both kinds of line
    // end.
    if (e > b && f_.data()[e - 1] == '\r') --e;
    if (p_ < n_) ++p_;
    return std::string(f_.data() + b, static_cast<size_t>(e - b));
  }
  // Passes to the start of the next line (binary data starts there).
  void next_line() {
    while (p_ < n_ && f_.data()[p_] != '\n') ++p_;
    if (p_ < n_) ++p_;
  }
  // Passes over n numbers; false when the file ends first.
  bool skip_numbers(int64_t n) {
    // Words are only counted here, not checked to be numbers. With n = 0 the cursor stays where it
    // is.
    for (int64_t k = 0; k < n; ++k) {
      skip_blanks();
      if (p_ >= n_) return false;
      while (p_ < n_ && !is_blank(f_.data()[p_])) ++p_;
    }
    return true;
  }
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

 private:
  const MappedFile& f_;
  int64_t p_, n_;
};

bool count_of(const std::string& s, int64_t& v) {
  // At most 18 digits keep the value below 10^18, so the sum in the loop can not overflow int64_t.
  // Signs and decimal points fail the digit test. After a false return v may hold a partial value:
  // "12x" leaves 12.
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// Names in version 5.1 files escape blanks and other bytes as %XX.
std::string unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    // A % without two hex digits behind it is kept as it stands. "a%20b" becomes "a b": the two
    // digits are passed by i += 2 and the % by the loop's own step.
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      o += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      o += s[i];
    }
  }
  return o;
}

// Initialised as an aggregate in parse_legacy, so the order of the members is part of its use. f
// and why are references and must outlive it.
struct Legacy {
  const MappedFile& f;
  Cursor c;
  bool binary = false;
  std::string& why;

  // Returns false in every case, so a caller can report and leave in one statement. The line given
  // is that of the cursor, which may already stand behind the word at fault.
  bool fail(const std::string& what) {
    why = strfmt("%s: line %lld: %s", f.path().c_str(), static_cast<long long>(c.line()), what.c_str());
    return false;
  }

  // An array of n values of type t starting at the cursor; the cursor moves
  // past it.
  bool take(ArrayRef& a, const std::string& name, Scalar t, int64_t ncomp, int64_t ntuples, const char* what) {
    a = ArrayRef();
    a.name = name;
    a.type = t;
    a.ncomp = ncomp;
    a.ntuples = ntuples;
    a.file = &f;
    a.big_endian = true;
    a.where = strfmt("%s: byte %lld: %s \"%s\"", f.path().c_str(), static_cast<long long>(c.pos()), what, name.c_str());
    // Dividing instead of multiplying keeps the test itself from overflowing. It bounds the
    // product by INT64_MAX / 16, so the byte count below also fits for scalars of up to 16 bytes.
    // Zero tuples pass, zero components do not.
    if (ntuples < 0 || ncomp < 1 || (ntuples > 0 && ncomp > INT64_MAX / 16 / ntuples))
      return fail(strfmt("%s: %lld values of %lld components can not be.", what, static_cast<long long>(ntuples),
                         static_cast<long long>(ncomp)));
    const int64_t n = ncomp * ntuples;
    if (binary) {
      // word() leaves the line end unread, and it has to be passed before the first data byte;
      // otherwise the range would begin too early.
      c.next_line();
      a.enc = Encoding::legacy_binary;
      a.begin = c.pos();
      const int64_t bytes = n * scalar_size(t);
      // Compares with the bytes that remain rather than adding to begin, so a huge count can not
      // overflow. Ten points of three 4-byte floats need 120 bytes.
      if (bytes > static_cast<int64_t>(f.size()) - a.begin)
        return fail(strfmt("%s \"%s\" needs %lld bytes, %lld remain in the file.", what, name.c_str(),
                           static_cast<long long>(bytes), static_cast<long long>(f.size() - a.begin)));
      a.end = a.begin + bytes;
      c.set(a.end);
    } else {
      a.enc = Encoding::ascii;
      a.big_endian = false;
      // The range may begin with blanks or a line end, since the cursor still stands behind the
      // last header word.
      a.begin = c.pos();
      if (!c.skip_numbers(n))
        return fail(strfmt("%s \"%s\": the file ends before its %lld numbers.", what, name.c_str(),
                           static_cast<long long>(n)));
      a.end = c.pos();
    }
    return true;
  }

  // METADATA: lines up to an empty line.
  void skip_metadata() {
    c.next_line();
    for (;;) {
      const int64_t before = c.pos();
      const std::string l = c.rest_of_line();
      // At the end of the file rest_of_line() no longer moves the cursor, which ends a block that
      // has no empty line after it.
      if (c.pos() == before) return;
      if (l.find_first_not_of(" \t\r") == std::string::npos) return;
    }
  }
};

}  // namespace

// On false, ds may already hold the version, file, kind and encoding, but no piece of this file
// has been added.
bool parse_legacy(const std::shared_ptr<MappedFile>& fp, DataSet& ds, std::string& why) {
  const MappedFile& f = *fp;
  Legacy L{f, Cursor(f), false, why};
  // A reference, not a copy: take() and fail() must see the position that the keyword loop has
  // reached.
  Cursor& c = L.c;
  const std::string head = c.rest_of_line();
  if (head.rfind("# vtk DataFile Version", 0) != 0) return L.fail("not a legacy VTK file (no \"# vtk DataFile\" line).");
  ds.version = head.substr(head.find_last_of(' ') + 1);
  // Text that is no number gives 0 and so counts as an old version, for which only the classic
  // form of CELLS is tried.
  const bool v51 = std::strtod(ds.version.c_str(), nullptr) >= 5.0;
  // Taken as a whole line, because a title may have several words or none.
  c.rest_of_line();  // title
  const std::string mode = c.word();
  if (mode == "BINARY") L.binary = true;
  else if (mode != "ASCII") return L.fail(strfmt("\"%s\" is neither ASCII nor BINARY.", mode.c_str()));
  // Each ArrayRef keeps a plain pointer to the mapped file, so the DataSet has to share ownership
  // for the arrays to stay readable after the parse.
  ds.files.push_back(fp);
  ds.kind = "legacy";
  ds.encoding = L.binary ? "binary" : "ascii";
  Piece p;
  p.file = f.path();
  bool dataset = false, have_points = false;
  // Null until POINT_DATA or CELL_DATA is met, then points at a vector inside p. It stays valid
  // because p is not moved before the loop has ended.
  std::vector<ArrayRef>* target = nullptr;
  int64_t target_n = 0;
  while (!c.at_end()) {
    const std::string kw = c.word();
    if (kw == "DATASET") {
      const std::string t = c.word();
      if (t != "UNSTRUCTURED_GRID")
        return L.fail(strfmt("DATASET %s is not an unstructured grid; only UNSTRUCTURED_GRID is converted.", t.c_str()));
      dataset = true;
    } else if (kw == "FIELD") {
      // Field data of the data set (before the points) or of the current
      // attribute section.
      const std::string name = c.word();
      int64_t na = 0;
      if (!count_of(c.word(), na)) return L.fail("FIELD: the array count is not a count.");
      for (int64_t k = 0; k < na; ++k) {
        const std::string an = unescape(c.word());
        int64_t nc = 0, nt = 0;
        if (!count_of(c.word(), nc) || !count_of(c.word(), nt)) return L.fail("FIELD array: the component or tuple count is not a count.");
        const std::string tn = c.word();
        const Scalar t = scalar_from_legacy(tn);
        if (t == Scalar::none) return L.fail(strfmt("FIELD array \"%s\": \"%s\" is no number type.", an.c_str(), tn.c_str()));
        ArrayRef a;
        if (!L.take(a, an, t, nc, nt, "FIELD array")) return false;
        // Every array goes through take() so that the cursor gets past it, but only one that fits
        // the current section is kept. With 8 points, a FIELD array of 1 tuple is read over and
        // dropped, as is any array ahead of the first section.
        if (target && nt == target_n) target->push_back(a);
        // A METADATA block may follow each array.
        const int64_t save = c.pos();
        // Looks one word ahead and steps back if it is something else, so the next array name or
        // keyword is not lost.
        if (c.word() == "METADATA") L.skip_metadata();
        else c.set(save);
      }
    } else if (kw == "POINTS") {
      if (!dataset) return L.fail("POINTS before DATASET.");
      int64_t n = 0;
      if (!count_of(c.word(), n)) return L.fail("POINTS: the count is not a count.");
      const std::string tn = c.word();
      const Scalar t = scalar_from_legacy(tn);
      if (t == Scalar::none) return L.fail(strfmt("POINTS: \"%s\" is no number type.", tn.c_str()));
      p.npoints = n;
      if (!L.take(p.points, "Points", t, 3, n, "POINTS")) return false;
      have_points = true;
    } else if (kw == "CELLS") {
      int64_t a = 0, b = 0;
      if (!count_of(c.word(), a) || !count_of(c.word(), b)) return L.fail("CELLS: the counts are not counts.");
      const int64_t save = c.pos();
      const std::string next = c.word();
      if (v51 && next == "OFFSETS") {
        const Scalar t = scalar_from_legacy(c.word());
        if (t == Scalar::none || a < 1) return L.fail("OFFSETS: no number type, or no offsets.");
        if (!L.take(p.offsets, "offsets", t, 1, a, "OFFSETS")) return false;
        if (c.word() != "CONNECTIVITY") return L.fail("CONNECTIVITY does not follow the OFFSETS.");
        const Scalar t2 = scalar_from_legacy(c.word());
        if (t2 == Scalar::none) return L.fail("CONNECTIVITY: no number type.");
        if (!L.take(p.connectivity, "connectivity", t2, 1, b, "CONNECTIVITY")) return false;
        // In this form the first count is that of the offsets, one more than the cells. Two
        // tetrahedra give "CELLS 3 8" with offsets 0 4 8, hence 2 cells; a < 1 was refused above,
        // so the result is not negative.
        p.ncells = a - 1;
        p.offsets_are_starts = true;
      } else {
        c.set(save);
        // Here b counts all integers, each cell's own node count included: two tetrahedra give
        // "CELLS 2 10", twice 1 + 4. The cursor was set back because the word read ahead already
        // belonged to these values.
        if (!L.take(p.cells, "cells", Scalar::i32, 1, b, "CELLS")) return false;
        p.ncells = a;
        p.classic_cells = true;
      }
    } else if (kw == "CELL_TYPES") {
      int64_t n = 0;
      if (!count_of(c.word(), n)) return L.fail("CELL_TYPES: the count is not a count.");
      if (n != p.ncells) return L.fail(strfmt("CELL_TYPES holds %lld types for %lld cells.", static_cast<long long>(n),
                                              static_cast<long long>(p.ncells)));
      if (!L.take(p.types, "types", Scalar::i32, 1, n, "CELL_TYPES")) return false;
    } else if (kw == "POINT_DATA" || kw == "CELL_DATA") {
      int64_t n = 0;
      if (!count_of(c.word(), n)) return L.fail(kw + ": the count is not a count.");
      const bool pts = kw == "POINT_DATA";
      // The counts come from POINTS and CELLS, so those sections have to precede the data that
      // refers to them.
      if (n != (pts ? p.npoints : p.ncells))
        return L.fail(strfmt("%s %lld, but the grid has %lld.", kw.c_str(), static_cast<long long>(n),
                             static_cast<long long>(pts ? p.npoints : p.ncells)));
      target = pts ? &p.point_data : &p.cell_data;
      target_n = n;
    } else if (kw == "SCALARS" || kw == "VECTORS" || kw == "NORMALS" || kw == "TENSORS" || kw == "TENSORS6" ||
               kw == "TEXTURE_COORDINATES") {
      if (!target) return L.fail(kw + " outside POINT_DATA and CELL_DATA.");
      const std::string name = unescape(c.word());
      // VECTORS and NORMALS keep 3 components. For TEXTURE_COORDINATES the 3 is replaced by the
      // dimension read next.
      int64_t nc = kw == "SCALARS" ? 1 : kw == "TENSORS" ? 9 : kw == "TENSORS6" ? 6 : 3;
      if (kw == "TEXTURE_COORDINATES" && !count_of(c.word(), nc)) return L.fail("TEXTURE_COORDINATES: the dimension is not a count.");
      const std::string tn = c.word();
      const Scalar t = scalar_from_legacy(tn);
      if (t == Scalar::none) return L.fail(strfmt("%s \"%s\": \"%s\" is no number type.", kw.c_str(), name.c_str(), tn.c_str()));
      if (kw == "SCALARS") {
        // An optional component count, then the LOOKUP_TABLE line.
        const std::string rest = c.rest_of_line();
        if (rest.find_first_not_of(" \t\r") != std::string::npos) {
          int64_t k = 0;
          std::string r = rest.substr(rest.find_first_not_of(" \t"));
          r = r.substr(0, r.find_first_of(" \t\r"));
          if (!count_of(r, k) || k < 1 || k > 4) return L.fail(strfmt("SCALARS \"%s\": \"%s\" is not a component count 1 to 4.", name.c_str(), r.c_str()));
          nc = k;
        }
        const int64_t save = c.pos();
        if (c.word() == "LOOKUP_TABLE") {
          // Only the table's name follows here. A table with values is a section of its own,
          // handled further down.
          c.word();
        } else {
          c.set(save);
        }
      }
      ArrayRef a;
      if (!L.take(a, name, t, nc, target_n, kw.c_str())) return false;
      target->push_back(a);
    } else if (kw == "COLOR_SCALARS") {
      if (!target) return L.fail("COLOR_SCALARS outside POINT_DATA and CELL_DATA.");
      const std::string name = unescape(c.word());
      int64_t nc = 0;
      if (!count_of(c.word(), nc) || nc < 1 || nc > 4) return L.fail("COLOR_SCALARS: the value count is not 1 to 4.");
      ArrayRef a;
      // The type is not named in the file but follows from the mode: one byte per value in BINARY,
      // written numbers in ASCII.
      if (!L.take(a, name, L.binary ? Scalar::u8 : Scalar::f32, nc, target_n, "COLOR_SCALARS")) return false;
      target->push_back(a);
    } else if (kw == "LOOKUP_TABLE") {
      const std::string name = c.word();
      int64_t n = 0;
      if (!count_of(c.word(), n)) return L.fail("LOOKUP_TABLE: the size is not a count.");
      ArrayRef a;
      // Four values per entry. The array is located only to move the cursor behind it and is then
      // dropped.
      if (!L.take(a, name, L.binary ? Scalar::u8 : Scalar::f32, 4, n, "LOOKUP_TABLE")) return false;
    } else if (kw == "METADATA") {
      L.skip_metadata();
    } else {
      // Also reached when an array holds more values than its header announced, as the surplus is
      // then read as a keyword. The text is cut to 40 characters because a word from binary data
      // can be very long.
      return L.fail(strfmt("\"%.40s\" is no keyword of an unstructured grid.", kw.c_str()));
    }
  }
  if (!dataset) return L.fail("no DATASET.");
  if (!have_points) return L.fail("no POINTS.");
  // The type stays none unless take() has filled the array, so this detects an absent section. A
  // grid of points without cells is accepted.
  if (p.ncells > 0 && p.types.type == Scalar::none) return L.fail("no CELL_TYPES.");
  // target may still point into p, so it must not be used after this move.
  ds.pieces.push_back(std::move(p));
  return true;
}

}  // namespace vtk_in

}  // namespace lumo
