// Line-oriented text input with the filter's piece rule: a line longer than
// the piece size (511 characters by default) is delivered as several pieces,
// each handled as a line of its own, exactly as a fixed 512-byte line buffer
// would deliver it. Built on InFile, so it is buffered and 64-bit throughout.
#pragma once

#include <cstdint>
#include <string>

#include "core/io/binio.h"

namespace lumo {

// Bytes of a file held for the parallel text readers: [pos, pos + len) of
// the file in buf (kept from one section to the next, so that the bytes
// read past the end of one are not read again for the next).
struct TextWindow {
  RawBuffer buf;
  int64_t pos = 0;
  size_t len = 0;
};

class LineReader {
 public:
  explicit LineReader(size_t piece = 511) : piece_(piece) {}

  bool open(const std::string& path, bool quiet = false) {
    line_no_ = 0;
    at_line_start_ = true;
    pos_ = len_ = 0;
    buf_file_pos_ = 0;
    window_.len = 0;
    return f_.open(path, quiet);
  }
  void close() { f_.close(); }
  bool is_open() const { return f_.is_open(); }
  const std::string& name() const { return f_.name(); }

  // Next piece, including its line feed when the line ended within the
  // piece. Returns false at the end of the file (or on a read error, which
  // InFile has logged).
  bool next(std::string& piece);

  // 1-based number of the line of the file that the last piece belongs to,
  // as an editor counts lines (the pieces of a long line share its number);
  // 0 before the first piece.
  int64_t line_number() const { return line_no_; }
  // True when the last piece ended its line (or none was read yet).
  bool at_line_start() const { return at_line_start_; }

  // Byte position of the next piece.
  int64_t tell() const { return buf_file_pos_ + static_cast<int64_t>(pos_); }
  // Positions the reader at pos; line_no is the number of the line read
  // last before it (what line_number() said there). Whether pos starts a
  // line is read from the byte before it.
  bool seek(int64_t pos, int64_t line_no = 0);
  void rewind() { seek(0, 0); }
  bool at_end() const { return pos_ >= len_ && f_.at_end(); }

  // Size of the open file, and the piece size.
  int64_t file_size() const { return f_.size(); }
  size_t piece() const { return piece_; }
  // Up to n bytes of the file at pos into dst, past the piece buffer (large
  // reads are shared out between threads); the count read. The reader must
  // be positioned with seek() before the next piece.
  size_t read_raw(int64_t pos, void* dst, size_t n) {
    if (pos >= f_.size() || !f_.seek(pos)) return 0;
    return f_.read_some(dst, n);
  }
  TextWindow& window() { return window_; }

 private:
  bool refill();
  InFile f_;
  size_t piece_;
  // Counts a piece delivered; ends_line: it ends with its line's "\n".
  void count(bool ends_line) {
    if (at_line_start_) ++line_no_;
    at_line_start_ = ends_line;
  }
  int64_t line_no_ = 0;
  bool at_line_start_ = true;
  std::string buf_;
  size_t pos_ = 0, len_ = 0;
  int64_t buf_file_pos_ = 0;
  TextWindow window_;
};

// Strips one trailing "\n" and an "\r" before it.
void chomp(std::string& s);
// Position of the first character that is not a blank or a tab.
size_t skip_blanks(const std::string& s, size_t from = 0);

}  // namespace lumo
