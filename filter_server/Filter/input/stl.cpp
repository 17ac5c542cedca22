// STL surfaces, ASCII and binary: the facets' vertices are read into
// m_coords (9 floats per facet) and then turned into a triangle mesh whose
// every facet has three nodes of its own.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filter_log.h"
#include "input/ascii_mesh_log.h"
#include "core/io/ascii_scan.h"
#include "input/finite_check.h"
#include "core/part_ranges.h"
#include "input/ucd_input.h"
#include "input/ucdbin_common.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "core/io/textio.h"

namespace lumo {

namespace {

using ascii_scan::starts_with;

// Facets are numbered with 32-bit node numbers 3f + 1 .. 3f + 3.
constexpr int64_t kMaxFacets = (INT32_MAX - 3) / 3;

std::string stl_path(const Fparam& fp) { return fp.in_dir + "/" + fp.geom_file; }

// The line from its first character that is not a blank or a tab: ASCII
// STL keywords are recognised after any indentation.
std::string_view keyword_part(const std::string& line) {
  size_t b = skip_blanks(line);
  return std::string_view(line).substr(b);
}

// A line holding nothing but its line end (after the indentation).
bool is_empty_line(std::string_view s) { return s.empty() || s[0] == '\n' || (s[0] == '\r' && (s.size() == 1 || s[1] == '\n')); }

std::string without_line_end(std::string s) {
  chomp(s);
  return s;
}

void log_failure(int64_t coords) {
  log_message(LOG_ERR, "ERROR: The stl_ascii_read function did not execute correctly:%lld   .\n",
              static_cast<long long>(coords));
}

enum class Parse { ok, failed };

// The three numbers after the keyword of a vertex or facet-normal line
// (kw_end: where the keyword ends in line), as finite reals; fails after
// one error line. Fields are numbered from the keyword, which is field 1
// of a vertex line and fields 1 and 2 of a normal line.
Status read_triple(const LineReader& r, const std::string& line, size_t kw_end, int kw_fields, const char* what,
                   float* v) {
  ascii_scan::Fields f(std::string_view(line).substr(kw_end));
  for (int a = 0; a < 3; ++a) {
    std::string_view t;
    if (!f.next(t)) {
      log_message(LOG_ERR, "%s: line %lld: %s line has %d numbers, 3 needed.\n", r.name().c_str(),
                  static_cast<long long>(r.line_number()), what, a);
      return Status::logged();
    }
    const ascii_scan::Bad bad = ascii_scan::real_field(t, v[a], true);
    if (bad != ascii_scan::Bad::none) {
      ascii_scan::report_bad_number(r.name(), r.line_number(), kw_fields + 1 + a, what, t, bad);
      return Status::logged();
    }
  }
  return Status::done();
}

// What a scan notes beside the facets (the header scan of a divided run):
// the "facet normal" lines it passed (the whole read's preliminary count
// counts them all, in facets or not), and the opening line of every
// StlAsciiIndex::kStride-th facet.
struct ScanNotes {
  int64_t facet_lines = 0;
  StlAsciiIndex* marks = nullptr;
};

// The facet parser, of the whole file (stl_ascii_read) and of a part: it
// numbers the facets as it closes them, from facet0 (the number of the
// facet whose opening line the reader stands at, 0 at the start of the
// file), and stops once facet end - 1 is
// closed (end -1: at the end of the
// file). Only the numbers of the facets [first, end) are parsed, into out
// (9 floats per facet of the part); closed counts the facets closed when it
// stopped. With count 0 or more a facet past that many is refused (the
// whole read after its preliminary count).
Parse stl_ascii_scan(LineReader& r, int64_t first, int64_t end, float* out, int64_t& closed, int64_t count = -1,
                     int64_t facet0 = 0, ScanNotes* notes = nullptr) {
  std::string line;
  line.reserve(1024);
  bool in_facet = false;
  int nvert = 0;
  int64_t facet = facet0;
  int64_t facet_line = 0;
  closed = facet0;
  if (end == 0) return Parse::ok;
  for (;;) {
    // Where the piece starts, for a mark.
    const int64_t at = r.tell(), line_before = r.line_number();
    if (!r.next(line)) break;
    std::string_view s = keyword_part(line);
    if (notes && starts_with(s, "facet normal")) ++notes->facet_lines;
    const bool wanted = out && facet >= first && (end < 0 || facet < end);
    if (!in_facet) {
      if (starts_with(s, "vertex")) continue;
      if (starts_with(s, "facet normal")) {
        // Opens a facet; its normal is not kept.
        if (count >= 0 && facet >= count) {
          log_message(LOG_ERR, "%s: line %lld: more facets than counted.\n", r.name().c_str(),
                      static_cast<long long>(r.line_number()));
          return Parse::failed;
        }
        if (notes && notes->marks && facet % StlAsciiIndex::kStride == 0) {
          notes->marks->pos.push_back(at);
          notes->marks->line.push_back(line_before);
        }
        float normal[3];
        if (wanted && read_triple(r, line, line.size() - s.size() + 12, 2, "facet normal", normal).failed())
          return Parse::failed;
        in_facet = true;
        nvert = 0;
        facet_line = r.line_number();
        continue;
      }
      if (starts_with(s, "endloop") || starts_with(s, "endfacet") || starts_with(s, "outer loop") ||
          starts_with(s, "solid"))
        continue;
      if (starts_with(s, "endsolid")) return Parse::ok;
      if (is_empty_line(s) || line[0] == '#') continue;
      log_message(LOG_RUN, " Bad STL command in facet  %s.\n", without_line_end(line).c_str());
      return Parse::failed;
    }
    if (starts_with(s, "vertex")) {
      if (nvert == 3) {
        log_message(LOG_ERR, "%s: facet %lld (line %lld) has more than three vertices.\n", r.name().c_str(),
                    static_cast<long long>(facet + 1), static_cast<long long>(facet_line));
        return Parse::failed;
      }
      if (wanted && read_triple(r, line, line.size() - s.size() + 6, 1, "vertex", out + 9 * (facet - first) + 3 * nvert)
                        .failed())
        return Parse::failed;
      ++nvert;
      continue;
    }
    if (starts_with(s, "facet normal")) continue;
    if (starts_with(s, "endloop")) continue;
    if (starts_with(s, "endfacet")) {
      if (nvert != 3) {
        log_message(LOG_ERR, "%s: facet %lld (line %lld) has %d vertices, not three.\n", r.name().c_str(),
                    static_cast<long long>(facet + 1), static_cast<long long>(facet_line), nvert);
        return Parse::failed;
      }
      closed = ++facet;
      in_facet = false;
      if (end >= 0 && facet >= end) return Parse::ok;
      continue;
    }
    if (starts_with(s, "outer loop") || starts_with(s, "solid")) continue;
    if (starts_with(s, "endsolid")) {
      log_message(LOG_ERR, "Unexpected 'endsolid'\n");
      return Parse::failed;
    }
  }
  if (in_facet) {
    log_message(LOG_ERR, "Unexpected end of file\n");
    return Parse::failed;
  }
  return Parse::ok;
}

// The facet parser, run over the opened file after the preliminary count
// of count facets: every facet's numbers into m_coords. coords counts the
// coordinates of the closed facets.
Parse stl_ascii_read(LineReader& r, Model& m, int64_t count, int64_t& coords) {
  int64_t closed = 0;
  const Parse p = stl_ascii_scan(r, 0, -1, m.m_coords.data(), closed, count);
  coords = 9 * closed;
  return p;
}

Status open_ascii_part(const Fparam& fp, LineReader& r) {
  const std::string path = stl_path(fp);
  if (!r.open(path, true)) {
    log_message(LOG_ERR, "ERROR: Can't open the STL ASCII input file: %s\n", path.c_str());
    return Status::logged();
  }
  return Status::done();
}

// The first bytes of a file and its size (-1 when it can not be read): a
// look at the other encoding when a reader finds its own does not fit.
int64_t file_start(const std::string& path, unsigned char* buf, size_t want, size_t& got) {
  got = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  int64_t size = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size = st.st_size;
    const ssize_t n = ::pread(fd, buf, want, 0);
    got = n > 0 ? static_cast<size_t>(n) : 0;
  }
  ::close(fd);
  return size;
}

// A binary STL named as ASCII: exactly 84 + 50 bytes per facet its count
// gives, and no "facet normal" line was found.
bool looks_binary_stl(const std::string& path) {
  unsigned char b[84];
  size_t got = 0;
  const int64_t size = file_start(path, b, sizeof b, got);
  if (size < 84 || got < 84) return false;
  const uint32_t n = static_cast<uint32_t>(b[80]) | static_cast<uint32_t>(b[81]) << 8 |
                     static_cast<uint32_t>(b[82]) << 16 | static_cast<uint32_t>(b[83]) << 24;
  return size == 84 + 50 * static_cast<int64_t>(n);
}

// An ASCII STL named as binary: its size is not the one the count asks
// for, it starts with "solid" (after blanks) and its first bytes are text.
bool looks_ascii_stl(const std::string& path) {
  unsigned char b[512];
  size_t got = 0;
  const int64_t size = file_start(path, b, sizeof b, got);
  if (size < 0 || got < 6) return false;
  if (size >= 84) {
    const uint32_t n = static_cast<uint32_t>(b[80]) | static_cast<uint32_t>(b[81]) << 8 |
                       static_cast<uint32_t>(b[82]) << 16 | static_cast<uint32_t>(b[83]) << 24;
    if (size == 84 + 50 * static_cast<int64_t>(n)) return false;
  }
  size_t i = 0;
  while (i < got && (b[i] == ' ' || b[i] == '\t')) ++i;
  if (got - i < 5 || std::memcmp(b + i, "solid", 5) != 0) return false;
  for (size_t k = 0; k < got; ++k)
    if (b[k] < 32 && b[k] != '\n' && b[k] != '\r' && b[k] != '\t') return false;
  return true;
}

void refuse_empty(const std::string& path) { log_message(LOG_ERR, "%s holds no facets.\n", path.c_str()); }

void refuse_too_many(const std::string& path, int64_t n) {
  log_message(LOG_ERR, "%s: %lld facets are more than a mesh can number.\n", path.c_str(),
              static_cast<long long>(n));
}

}  // namespace

Status stl_ascii_read_geom(const Fparam& fp, Model& m) {
  const std::string path = stl_path(fp);
  LineReader r(511);
  if (!r.open(path, true)) {
    log_message(LOG_ERR, "ERROR: Can't open the STL ASCII input file: %s\n", path.c_str());
    log_failure(0);
    return Status::logged();
  }
  note_input(m.record, path, "stl", {form_text("encoding", "ascii")});

  // Preliminary count of the facets.
  int64_t count = 0;
  {
    std::string line;
    line.reserve(1024);
    while (r.next(line))
      if (starts_with(keyword_part(line), "facet normal")) ++count;
  }
  if (count == 0) {
    if (looks_binary_stl(path))
      log_message(LOG_ERR, "%s is a binary STL file: name it with stl_bin_file, not stl_ascii_file.\n",
                  path.c_str());
    refuse_empty(path);
    log_failure(0);
    return Status::logged();
  }
  if (count > kMaxFacets) {
    refuse_too_many(path, count);
    log_failure(0);
    return Status::logged();
  }
  m.m_nfacets = count;
  if (!try_assign(m.m_coords, 9 * count, 0.0f)) {
    log_message(LOG_ERR, "ERROR: Allocating memory for the coordinates array size in function stl_ascii_read_geom %lld\n",
                static_cast<long long>(count * 52));
    log_failure(0);
    return Status::logged();
  }
  r.rewind();
  log_message(LOG_RUN, "Preliminary facet Count :%lld   .\n", static_cast<long long>(count));

  int64_t coords = 0;
  if (stl_ascii_read(r, m, count, coords) != Parse::ok) {
    log_failure(coords);
    return Status::logged();
  }
  const int64_t closed = coords / 9;
  log_message(LOG_RUN, "Extracted %lld facets %lld .\n", static_cast<long long>(closed),
              static_cast<long long>(count));
  if (closed == 0) {
    refuse_empty(path);
    log_failure(coords);
    return Status::logged();
  }
  // Only closed facets are facets: a "facet normal" line that opened none
  // (one inside another facet) adds no triangle.
  m.m_nfacets = closed;
  m.m_coords.resize(static_cast<size_t>(9 * closed));
  return Status::done();
}

Status stl_bin_open(const Fparam& fp, Model& m, InFile& in, int64_t& count) {
  const std::string path = stl_path(fp);
  if (!in.open(path, true)) {
    log_message(LOG_ERR, "Can't STL Binary input: %s\n", path.c_str());
    return Status::logged();
  }
  note_input(m.record, path, "stl", {form_text("encoding", "binary")});
  char header[80];
  uint32_t n = 0;
  if (!in.read(header, sizeof header) || !in.get(n)) return Status::logged();
  m.m_nfacets = n;
  log_message(LOG_RUN, "Header : %s\n", std::string(header, strnlen(header, sizeof header)).c_str());
  log_message(LOG_RUN, "Number of facets : %lld \n", static_cast<long long>(m.m_nfacets));
  count = m.m_nfacets;
  if (in.size() != 84 + 50 * count && looks_ascii_stl(path))
    log_message(LOG_ERR, "%s is an ASCII STL file: name it with stl_ascii_file, not stl_bin_file.\n", path.c_str());
  if (count == 0) {
    refuse_empty(path);
    return Status::logged();
  }
  if (!in.can_hold("facet count", count, 50)) return Status::logged();
  if (count > kMaxFacets) {
    refuse_too_many(path, count);
    return Status::logged();
  }
  return Status::done();
}

Status stl_bin_check_facets(const std::string& path, const unsigned char* records, int64_t f0, int64_t n) {
  // Normals and vertices are finite numbers, as in an ASCII file.
  for (int64_t f = 0; f < n; ++f) {
    const unsigned char* p = records + 50 * f;
    float normal[3], v[9];
    for (int a = 0; a < 3; ++a) normal[a] = ucdbin_io::le_f32(p + 4 * a);
    for (int a = 0; a < 9; ++a) v[a] = ucdbin_io::le_f32(p + 12 + 4 * a);
    const int64_t bad_n = first_nonfinite(normal, 3), bad_v = bad_n >= 0 ? -1 : first_nonfinite(v, 9);
    if (bad_n < 0 && bad_v < 0) continue;
    const std::string item = bad_n >= 0 ? std::string("normal") : strfmt("vertex %lld", static_cast<long long>(bad_v / 3 + 1));
    const float x = bad_n >= 0 ? normal[bad_n] : v[bad_v];
    log_message(LOG_ERR, "%s: facet %lld: %s %s = %s: coordinates and normals must be finite numbers.\n",
                path.c_str(), static_cast<long long>(f0 + f + 1), item.c_str(), axis_name((bad_n >= 0 ? bad_n : bad_v) % 3),
                nonfinite_text(x));
    return Status::logged();
  }
  return Status::done();
}

Status stl_bin_read_geom(const Fparam& fp, Model& m) {
  const std::string path = stl_path(fp);
  InFile in;
  int64_t count = 0;
  LUMO_TRY(stl_bin_open(fp, m, in, count));
  if (!try_resize(m.m_coords, 9 * count)) {
    log_message(LOG_ERR, "Error, allocating memory for the coordinates array size %lld\n",
                static_cast<long long>(count * 52));
    return Status::logged();
  }
  // Facets are read a block at a time: normal (12 bytes, passed over),
  // three vertices (36 bytes), attribute count (2 bytes, passed over).
  constexpr int64_t kBlock = 1 << 16;
  std::vector<unsigned char> buf(static_cast<size_t>(kBlock * 50));
  float* out = m.m_coords.data();
  for (int64_t f0 = 0; f0 < count; f0 += kBlock) {
    const int64_t nf = std::min(kBlock, count - f0);
    if (!in.read(buf.data(), static_cast<size_t>(nf * 50))) return Status::logged();
    const unsigned char* p = buf.data();
    float* o = out + 9 * f0;
    for (int64_t f = 0; f < nf; ++f, p += 50, o += 9) std::memcpy(o, p + 12, 36);
    if constexpr (!lumo_io::host_is_little) lumo_io::swap_elements(out + 9 * f0, 4, static_cast<size_t>(9 * nf));
    LUMO_TRY(stl_bin_check_facets(path, buf.data(), f0, nf));
  }
  return Status::done();
}

// The counts, type and value table of a surface of nf facets, each with
// nodes 3f + 1 .. 3f + 3 of its own.
static Status describe_surface(Model& m, int64_t nf) {
  const int64_t nn = 3 * nf;
  m.m_nfacets = nf;
  m.m_mixed_types = 0;
  m.m_nelements = nf;
  m.m_elemcoms = 3;
  m.m_element_type = ELEM_TRIANGLE;
  m.m_nnodes = nn;
  m.m_connectsize = nn;
  m.m_nkinds = 1;
  if (!assign_or_log(m.m_nullflag, 1, int32_t{0}, "nulldatas") || !assign_or_log(m.m_nulldata, 1, 0.0f, "nulldatas"))
    return Status::logged();
  m.m_types[ELEM_TRIANGLE] = static_cast<int32_t>(nf);
  m.run.nodesearch = 0;  // the ids are the positions
  return Status::done();
}

Status stl_surface_header(Model& m, int64_t nf) {
  if (nf <= 0 || nf > kMaxFacets) {
    log_message(LOG_ERR, "setup_stl_geom: no facets to build a mesh from.\n");
    return Status::logged();
  }
  LUMO_TRY(describe_surface(m, nf));
  log_message(LOG_RUN, "NUMBER OF FACETS: %lld\n", static_cast<long long>(nf));
  ascii_mesh::log_element_counts(m);
  return Status::done();
}

Status setup_stl_geom(const Fparam&, Model& m) {
  const int64_t nf = m.m_nfacets;
  if (nf <= 0 || nf > kMaxFacets || static_cast<int64_t>(m.m_coords.size()) < 9 * nf) {
    log_message(LOG_ERR, "setup_stl_geom: no facets to build a mesh from.\n");
    return Status::logged();
  }
  const int64_t nn = 3 * nf;
  LUMO_TRY(describe_surface(m, nf));

  log_message(LOG_RUN, "Try to allocate %lld (m_ids).\n", static_cast<long long>(nn));
  if (!try_resize(m.m_ids, nn)) {
    log_message(LOG_ERR, "can not allocate memory for m_ids in function setup_stl_geom .\n");
    return Status::logged();
  }
  ascii_mesh::compute_extents(m);  // logged with the counts below
  int32_t* ids = m.m_ids.data();
  for (int64_t i = 0; i < nn; ++i) ids[i] = static_cast<int32_t>(i + 1);

  if (!resize_or_log(m.m_elemids, nf, "m_elemids")) return Status::logged();
  if (!assign_or_log(m.m_materials, nf, int32_t{0}, "m_materials")) return Status::logged();
  if (!assign_or_log(m.m_elemtypes, nf, int8_t{ELEM_TRIANGLE}, "m_elemtypes")) return Status::logged();
  if (!try_resize(m.m_connections, nn)) {
    log_message(LOG_ERR, "Can not allocate memory for m_connections in function setup_stl_geom.\n");
    return Status::logged();
  }
  int32_t* eids = m.m_elemids.data();
  int32_t* conn = m.m_connections.data();
  for (int64_t f = 0; f < nf; ++f) {
    eids[f] = static_cast<int32_t>(f);
    conn[3 * f] = static_cast<int32_t>(3 * f + 1);
    conn[3 * f + 1] = static_cast<int32_t>(3 * f + 2);
    conn[3 * f + 2] = static_cast<int32_t>(3 * f + 3);
  }
  log_message(LOG_RUN, "NUMBER OF FACETS: %lld\n", static_cast<long long>(nf));

  ascii_mesh::check_node_ids(m);
  ascii_mesh::log_extents(m);
  ascii_mesh::log_element_counts(m);
  return Status::done();
}

Status stl_ascii_index(const Fparam& fp, StlAsciiIndex& ix) {
  LineReader r(511);
  LUMO_TRY(open_ascii_part(fp, r));
  ix = StlAsciiIndex();
  ix.size = r.file_size();
  ScanNotes notes;
  notes.marks = &ix;
  int64_t closed = 0;
  try {
    if (stl_ascii_scan(r, 0, -1, nullptr, closed, -1, 0, &notes) != Parse::ok) return Status::logged();
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(facet marks).\n");
    return Status::logged();
  }
  // The preliminary count goes on past the first "endsolid", where the
  // facets end.
  std::string line;
  while (r.next(line))
    if (starts_with(keyword_part(line), "facet normal")) ++notes.facet_lines;
  ix.facets = closed;
  ix.facet_lines = notes.facet_lines;
  const std::string path = stl_path(fp);
  if (ix.facet_lines == 0 || closed == 0) {
    if (ix.facet_lines == 0 && looks_binary_stl(path))
      log_message(LOG_ERR, "%s is a binary STL file: name it with stl_bin_file, not stl_ascii_file.\n",
                  path.c_str());
    refuse_empty(path);
    return Status::logged();
  }
  if (ix.facet_lines > kMaxFacets) {
    refuse_too_many(path, ix.facet_lines);
    return Status::logged();
  }
  return Status::done();
}

Status stl_ascii_facets(const Fparam& fp, int64_t first, int64_t count, std::vector<float>* xyz, int64_t& closed,
                        const StlAsciiIndex* ix) {
  LineReader r(511);
  LUMO_TRY(open_ascii_part(fp, r));
  closed = 0;
  if (first < 0 || count < 0 || first > INT64_MAX - count) {
    log_message(LOG_ERR, "%s: facets from %lld, %lld of them, is no range.\n", r.name().c_str(),
                static_cast<long long>(first), static_cast<long long>(count));
    return Status::logged();
  }
  if (xyz && !try_assign(*xyz, 9 * count, 0.0f)) {
    log_message(LOG_ERR, "can not allocate memory(coords).\n");
    return Status::logged();
  }
  // From the last mark at or before the first facet (of this file as it
  // was scanned), else from the start.
  int64_t facet0 = 0;
  if (ix && ix->size == r.file_size() && !ix->pos.empty() && count > 0) {
    const int64_t k = std::min<int64_t>(first / StlAsciiIndex::kStride, static_cast<int64_t>(ix->pos.size()) - 1);
    if (k > 0) {
      if (!r.seek(ix->pos[static_cast<size_t>(k)], ix->line[static_cast<size_t>(k)])) return Status::logged();
      facet0 = k * StlAsciiIndex::kStride;
    }
  }
  return Status::done_if(stl_ascii_scan(r, first, first + count, xyz ? xyz->data() : nullptr, closed, -1, facet0) ==
                         Parse::ok);
}

}  // namespace lumo
