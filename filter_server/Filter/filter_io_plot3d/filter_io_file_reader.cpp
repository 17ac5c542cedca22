// Record reader of PLOT3D data files.
#include "filter_io_plot3d/filter_io_file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string_view>
#include <type_traits>

#include "core/filter_log.h"
#include "core/io/ascii_scan.h"
#include "core/io/strfmt.h"

namespace lumo {

namespace {

const char* const kSource = "filter_server/Filter/filter_io_plot3d/filter_io_file_reader.cpp";
const char* const kSourceG = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetG.cpp";
const char* const kSourceS = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetS.cpp";
const char* const kSourceF = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetF.cpp";

// The line number the missing-byte-count fatal-abort line has always
// carried in the error log.
constexpr int kMissingCountLine = 260;

constexpr size_t kTextChunk = 1 << 20;
constexpr size_t kTokenMax = 256;  // longest number text looked at in one conversion

// The file's byte order differs from the host's.
bool must_swap(const file_reader& r) { return (r.swap != 0) == lumo_io::host_is_little; }

// Blanks, tabs and line ends separate the numbers of a text file; every
// other byte belongs to one. A carriage return counts as a line end only
// before a line feed (or at the end of the file).
bool is_space(const file_reader& r, size_t i) {
  const char c = r.text[i];
  if (c == ' ' || c == '\t' || c == '\n') return true;
  if (c != '\r') return false;
  return i + 1 < r.text_len ? r.text[i + 1] == '\n' : r.file.at_end();
}

// Keeps at least want bytes (or all that is left) ahead of text_pos.
void text_fill(file_reader& r, size_t want) {
  if (r.text_len - r.text_pos >= want) return;
  if (r.text_pos > 0) {
    std::memmove(r.text.data(), r.text.data() + r.text_pos, r.text_len - r.text_pos);
    r.text_len -= r.text_pos;
    r.text_pos = 0;
  }
  if (r.text.size() < kTextChunk + 1) r.text.resize(kTextChunk + 1);
  while (r.text_len < want && !r.file.at_end()) {
    size_t got = r.file.read_some(r.text.data() + r.text_len, kTextChunk - r.text_len);
    if (got == 0) break;
    r.text_len += got;
  }
}

// The error line for the field tok at byte position pos of a text file.
// Line and field are found only now, by counting from the start of the
// file: the readers reopen and seek their files block by block, and a
// count kept while reading would cost every read.
void report_field(const file_reader& r, int64_t pos, std::string_view tok, ascii_scan::Bad bad) {
  int64_t line = 1;
  int field = 0;
  InFile f;
  if (f.open(r.path, true)) {
    std::vector<char> buf(1 << 16);
    bool in_field = false;
    for (int64_t at = 0; at < pos;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(pos - at, static_cast<int64_t>(buf.size())));
      const size_t got = f.read_some(buf.data(), want);
      if (got == 0) break;
      for (size_t i = 0; i < got; ++i) {
        const char c = buf[i];
        if (c == '\n') {
          ++line;
          field = 0;
          in_field = false;
        } else if (c == ' ' || c == '\t' || c == '\r') {
          in_field = false;
        } else if (!in_field) {
          in_field = true;
          ++field;
        }
      }
      at += static_cast<int64_t>(got);
    }
  }
  ascii_scan::report_bad_number(r.path, line, field + 1, nullptr, tok, bad);
}

template <class T>
ascii_scan::Bad convert_as(std::string_view tok, void* dst, bool finite_only) {
  T v{};
  ascii_scan::Bad bad;
  if constexpr (std::is_integral_v<T>)
    bad = ascii_scan::int_field(tok, v);
  else
    bad = ascii_scan::real_field(tok, v, finite_only);
  if (bad == ascii_scan::Bad::none) std::memcpy(dst, &v, sizeof v);
  return bad;
}

// One number of the type, which must make up the whole of the next field:
// 1 when a value was stored, 0 when the field is no such number (after an
// error line naming the file, the line and the field; nothing consumed),
// -1 at the end of the file.
int text_convert(file_reader& r, void* dst, int32_t type) {
  for (;;) {
    while (r.text_pos < r.text_len && is_space(r, r.text_pos)) ++r.text_pos;
    // Stop at a field, unless it is a carriage return at the window's end
    // whose next byte decides whether it ends a line.
    if (r.text_pos < r.text_len && !(r.text[r.text_pos] == '\r' && r.text_pos + 1 == r.text_len)) break;
    const size_t had = r.text_len - r.text_pos;
    text_fill(r, kTokenMax);
    if (r.text_pos >= r.text_len) return -1;
    if (r.text_len - r.text_pos == had) break;  // nothing more could be read
  }
  text_fill(r, kTokenMax + 1);
  size_t n = 0;
  while (n <= kTokenMax && r.text_pos + n < r.text_len && !is_space(r, r.text_pos + n)) ++n;
  const std::string_view tok(r.text.data() + r.text_pos, n);
  ascii_scan::Bad bad = ascii_scan::Bad::not_number;
  if (n <= kTokenMax) {
    switch (type) {
      case P3D_INT32: bad = convert_as<int32_t>(tok, dst, false); break;
      case P3D_INT64: bad = convert_as<int64_t>(tok, dst, false); break;
      case P3D_FLOAT: bad = convert_as<float>(tok, dst, r.finite_reals); break;
      case P3D_DOUBLE: bad = convert_as<double>(tok, dst, r.finite_reals); break;
      default: break;
    }
  }
  if (bad != ascii_scan::Bad::none) {
    report_field(r, reader_tell(r), tok, bad);
    return 0;
  }
  r.text_pos += n;
  return 1;
}

}  // namespace

int32_t p3d_type_size(int32_t type) {
  switch (type) {
    case P3D_INT32: return 4;
    case P3D_INT64: return 8;
    case P3D_FLOAT: return 4;
    case P3D_DOUBLE: return 8;
    default: return 0;
  }
}

const char* p3d_type_conversion(int32_t type) {
  switch (type) {
    case P3D_INT32: return "%d";
    case P3D_INT64: return "%ld";
    case P3D_FLOAT: return "%f";
    case P3D_DOUBLE: return "%lf";
    default: return "?";
  }
}

void swap_bytes(void* data, size_t size, size_t count) { lumo_io::swap_elements(data, size, count); }

std::string grid_file_name(const Fparam& fp, const plot3d_config& cfg) {
  return strfmt("%s/%s.%s", fp.in_dir.c_str(), cfg.file_prefix.c_str(), cfg.file_suffix.c_str());
}

std::string plot3d_step_file_name(const Fparam& fp, const plot3d_config& cfg, int64_t step_position) {
  if (fp.start_step + fp.end_step > 0)
    return strfmt("%s/%s%06lld.%s", fp.in_dir.c_str(), cfg.file_prefix.c_str(),
                  static_cast<long long>(fp.start_step + step_position), cfg.file_suffix.c_str());
  return strfmt("%s/%s.%s", fp.in_dir.c_str(), cfg.file_prefix.c_str(), cfg.file_suffix.c_str());
}

Status open_data_file(file_reader& r, const plot3d_config& cfg, const std::string& path) {
  close_data_file(r);
  r.mode = cfg.read_mode;
  r.swap = cfg.mode_endian != 0 ? 1 : 0;
  r.type = cfg.mode_precision;
  r.use_bytecount = cfg.mode_usebytecount;
  r.block_end = 0;
  r.path = path;
  r.text_pos = r.text_len = 0;
  r.finite_reals = false;
  if (!r.file.open(path, true)) {
    log_message(LOG_ERR, "##filter_io_reader cannot open data file %s \n", path.c_str());
    return Status::logged();
  }
  return Status::done();
}

void close_data_file(file_reader& r) {
  r.file.close();
  r.block_end = 0;
  r.text_pos = r.text_len = 0;
  std::vector<char>().swap(r.text);
}

namespace {

// open_data_file, with failed as the status of a file that cannot be opened.
plot3d_status open_kind(file_reader& r, const plot3d_config& c, const std::string& path, const plot3d_status& failed) {
  return open_data_file(r, c, path) == 0 ? plot3d_ok() : failed;
}

}  // namespace

plot3d_status open_grid_file(const Fparam& fp, const plot3d_configuration& cfg, file_reader& r) {
  const plot3d_status st = open_kind(r, cfg.coordinate, grid_file_name(fp, cfg.coordinate),
                                     plot3d_abort("Failed to open grid file", 231, kSourceG));
  r.finite_reals = true;  // the grid's reals are coordinates
  return st;
}

plot3d_status open_solution_step_file(const Fparam& fp, const plot3d_configuration& cfg, int64_t step_position,
                                      file_reader& r) {
  return open_kind(r, cfg.solution, plot3d_step_file_name(fp, cfg.solution, step_position),
                   plot3d_abort("Failed to open solution step file", 27, kSourceS));
}

plot3d_status open_function_step_file(const Fparam& fp, const plot3d_configuration& cfg, int64_t step_position,
                                      file_reader& r) {
  return open_kind(r, cfg.function, plot3d_step_file_name(fp, cfg.function, step_position),
                   plot3d_abort("Failed to open function step data file", 111, kSourceF));
}

int64_t reader_tell(file_reader& r) {
  if (r.mode == 0) return r.file.tell() - static_cast<int64_t>(r.text_len - r.text_pos);
  return r.file.tell();
}

bool reader_seek(file_reader& r, int64_t pos) {
  r.text_pos = r.text_len = 0;
  return r.file.seek(pos);
}

bool reader_can_hold(file_reader& r, const char* what, int64_t count, int64_t item_size) {
  if (r.mode != 0) return r.file.can_hold(what, count, item_size);
  // n text values need at least 2n - 1 bytes.
  int64_t left = r.file.size() - reader_tell(r);
  if (count >= 0 && (count == 0 || count - 1 <= left / 2)) return true;
  log_message(LOG_ERR, "%s: count %lld does not fit in the %lld bytes left of %s.\n", what,
              static_cast<long long>(count), static_cast<long long>(left), r.path.c_str());
  return false;
}

int readTuple(file_reader& r, void* dst, int32_t type) {
  const int32_t size = p3d_type_size(type);
  if (r.mode != 0) {
    size_t got = r.file.read_some(dst, static_cast<size_t>(size));
    if (got < static_cast<size_t>(size)) {
      log_message(LOG_ERR, "##ERROR: readTuple - Expected 1 object of size %i, but was only able to read %ld \n", size,
                  static_cast<long>(got / static_cast<size_t>(size > 0 ? size : 1)));
      r.file.report_eof();
      return -1;
    }
    if (must_swap(r)) swap_bytes(dst, static_cast<size_t>(size), 1);
    return 0;
  }
  int n = text_convert(r, dst, type);
  if (n != 1) {
    log_message(LOG_ERR, "##ERROR: readTuple - Expected 1 object of type %s, but was only able to read %i \n",
                p3d_type_conversion(type), n);
    if (n < 0) r.file.report_eof();
    return 255;
  }
  return 0;
}

Status filter_io_readBuffer_ASCII(file_reader& r, void* dst, int64_t count, int32_t type) {
  const int32_t size = p3d_type_size(type);
  char* out = static_cast<char*>(dst);
  for (int64_t i = 0; i < count; ++i) {
    int n = text_convert(r, out + i * size, type);
    if (n == 1) continue;
    // The elements from i on keep what they held: the read has failed.
    if (n == 0) {
      log_message(LOG_RUN, "##WARN: break at index %i in filter_io_readBuffer_ASCII\n", static_cast<int>(i));
      log_message(LOG_ERR, "##ERROR: filter_io_readBuffer_ASCII - value %lld of %lld in %s is not a number \n",
                  static_cast<long long>(i), static_cast<long long>(count), r.path.c_str());
    } else {
      r.file.report_eof();
    }
    return Status::logged();
  }
  return Status::done();
}

Status filter_io_readBuffer(file_reader& r, void* dst, int64_t count, int32_t type) {
  if (r.mode == 0) return filter_io_readBuffer_ASCII(r, dst, count, type);
  const int32_t size = p3d_type_size(type);
  if (count < 0 || size == 0) return Status::logged();
  const int64_t want = count * size;
  size_t got = want > 0 ? r.file.read_some(dst, static_cast<size_t>(want)) : 0;
  if (got < static_cast<size_t>(want)) {
    log_message(LOG_ERR,
                "##ERROR: filter_io_readBuffer - Expected %ld objects of size %d, but was only able to read %ld \n",
                static_cast<long>(count), size, static_cast<long>(got / static_cast<size_t>(size)));
    r.file.report_eof();
    return Status::logged();
  }
  if (must_swap(r)) swap_bytes(dst, static_cast<size_t>(size), static_cast<size_t>(count));
  return Status::done();
}

plot3d_status fblock_open(file_reader& r, int64_t* length) {
  if (length) *length = 0;
  if (r.mode == 0 || !r.use_bytecount) return plot3d_ok();
  if (r.block_end != 0) {
    log_message(LOG_ERR, "##ERROR:!! FBLOCK ALREADY OPEN!!!\n");
    return plot3d_refused();
  }
  const int64_t p = r.file.tell();
  uint32_t len = 0;
  if (r.file.read_some(&len, 4) != 4) {
    r.file.report_eof();
    return plot3d_abort("Missing FBLOCK byte count, verify _mode_usebytecount settings", kMissingCountLine, kSource);
  }
  if (must_swap(r)) swap_bytes(&len, 4, 1);
  r.block_end = p + 4 + static_cast<int64_t>(len);
  if (length) *length = static_cast<int64_t>(len);
  return plot3d_ok();
}

plot3d_status fblock_close(file_reader& r) {
  if (r.mode == 0 || !r.use_bytecount) return plot3d_ok();
  const int64_t p = r.file.tell();
  uint32_t trailer = 0;
  bool have = r.file.read_some(&trailer, 4) == 4;
  if (p != r.block_end || !have) {
    log_message(LOG_ERR, "##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at %ld, but expected:%ld)\n", static_cast<long>(p),
                static_cast<long>(r.block_end));
    return plot3d_abort("Incorrect FBLOCK size, verify _mode_usebytecount settings", 310, kSource);
  }
  r.block_end = 0;
  return plot3d_ok();
}

}  // namespace lumo
