// The multi-step UCD ASCII file: opening it and reading its header (step
// count and kind, or the old single-step form), finding the block of a step
// and passing over a geometry section.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/filter_log.h"
#include "core/io/ascii_scan.h"
#include "input/text_chunks.h"
#include "input/ucd_ascii_internal.h"
#include "input/ucd_input.h"

namespace lumo {

namespace ucd_ascii {

std::string inp_path(const Fparam& fp) { return fp.in_dir + "/" + fp.ucd_inp; }

std::string file_name(const Fparam& fp, const UcdAsciiFile& u) {
  if (u.reader && !u.reader->name().empty()) return u.reader->name();
  return inp_path(fp);
}

void report_eof(const LineReader& r, const char* what, int64_t k, int64_t n) {
  log_message(LOG_ERR, "unexpected end of file %s after line %lld: %s %lld of %lld is missing.\n",
              r.name().c_str(), static_cast<long long>(r.line_number()), what,
              static_cast<long long>(k), static_cast<long long>(n));
}

void report_short(const LineReader& r, const char* what, int have, int need) {
  log_message(LOG_ERR, "%s: line %lld: %s has %d fields, %d needed.\n", r.name().c_str(),
              static_cast<long long>(r.line_number()), what, have, need);
}

void report_field(const LineReader& r, int field, const char* what, std::string_view t, ascii_scan::Bad bad) {
  ascii_scan::report_bad_number(r.name(), r.line_number(), field, what, t, bad);
}

}  // namespace ucd_ascii

namespace {

// Kind keyword of a line: 1 data_geom, 2 data, 3 geom, 0 none. Tested by
// containment in this order, so "data_geom" is never taken for "data".
int kind_of(const std::string& line) {
  if (line.find("data_geom") != std::string::npos) return 1;
  if (line.find("data") != std::string::npos) return 2;
  if (line.find("geom") != std::string::npos) return 3;
  return 0;
}

// The step count at the start of line number line_no; false after the
// error line when it is no integer.
bool leading_integer(const LineReader& r, int64_t line_no, const std::string& line, int64_t& v) {
  ascii_scan::Fields f(line);
  std::string_view t;
  v = 0;
  if (!f.next(t)) return true;
  const ascii_scan::Bad bad = ascii_scan::int_field(t, v);
  if (bad == ascii_scan::Bad::none) return true;
  ascii_scan::report_bad_number(r.name(), line_no, 1, "step count", t, bad);
  return false;
}

}  // namespace

namespace {

// Opens the file and reads its header: the step count and the kind, or the
// old single-step form (announced on standard output when announce is
// set). The reader is left after the kind line (at the start for the old
// form).
Status read_header(const Fparam& fp, UcdAsciiFile& u, bool announce) {
  const std::string path = ucd_ascii::inp_path(fp);
  u.kind = 0;
  u.oldformat = 0;
  u.step = -1;
  u.reader = std::make_unique<LineReader>(511);
  LineReader& r = *u.reader;
  if (!r.open(path, true)) {
    log_message(LOG_ERR, "Can't open file : %s\n", path.c_str());
    return Status::logged();
  }
  u.nstep = 1;
  u.binary = 0;

  // The first counted line tells a step count from a kind keyword, which
  // would mark a file this reader does not take.
  std::string line;
  if (!ucd_ascii::next_counted(r, line)) {
    log_message(LOG_ERR, "unexpected end of file %s: the file holds no step count.\n", path.c_str());
    r.close();
    return Status::logged();
  }
  int k = kind_of(line);
  if (k != 0) {
    u.kind = k;
    u.binary = 1;
  }
  r.rewind();
  if (u.binary == 1) {
    log_message(LOG_ERR, "Not support ucd-binary by avsinp-file : %s\n", path.c_str());
    r.close();
    return Status::logged();
  }

  // Step count, then the kind line; without a kind the file is the old
  // single-step form whose first line is the geometry count line (its
  // numbers are read with the geometry).
  ucd_ascii::next_counted(r, line);
  const std::string count_line = line;
  const int64_t count_line_no = r.line_number();
  if (!ucd_ascii::next_counted(r, line)) {
    log_message(LOG_ERR, "unexpected end of file %s after line %lld: the kind line is missing.\n",
                path.c_str(), static_cast<long long>(r.line_number()));
    r.close();
    return Status::logged();
  }
  k = kind_of(line);
  if (k != 0) {
    u.kind = k;
    if (!leading_integer(r, count_line_no, count_line, u.nstep)) {
      r.close();
      return Status::logged();
    }
  } else if (u.kind == 0) {
    if (announce) {
      std::fputs("Detected an old type of AVS format.\n", stdout);
      std::fflush(stdout);
    }
    u.nstep = 1;
    u.oldformat = 1;
    u.kind = 2;
  }
  return Status::done();
}

}  // namespace

Status read_ucd_inp_file(const Fparam& fp, Model& m, UcdAsciiFile& u) {
  LUMO_TRY(read_header(fp, u, true));
  const std::string path = ucd_ascii::inp_path(fp);
  static const char* const kinds[4] = {"unread", "data_geom", "data", "geom"};
  note_input(m.record, path, "ucd_ascii",
             {form_text("form", u.oldformat ? "old single-step" : "multi-step"),
              form_number("steps", static_cast<double>(fp.nstep)),
              form_text("first_step_kind", u.kind >= 0 && u.kind < 4 ? kinds[u.kind] : "unknown")});
  return Status::done();
}

Status find_ucd_step(const Fparam& fp, UcdAsciiFile& u, int64_t step) {
  if (!ucd_ascii::is_open(u)) {
    log_message(LOG_ERR, "Can't open file : %s\n", ucd_ascii::file_name(fp, u).c_str());
    return Status::logged();
  }
  char text[32];
  std::snprintf(text, sizeof text, "step%lld", static_cast<long long>(step));
  LineReader& r = *u.reader;
  // The blocks of the steps before it (a later start step) are passed over
  // by several threads, whole chunks at a time, up to the first chunk that
  // holds the text at all; the loop below finds the step line in it.
  text_chunks::skip_to_text(r, text);
  std::string line;
  while (ucd_ascii::next_counted(r, line)) {
    if (line.find(text) != std::string::npos) {
      u.step = step;
      return Status::done();
    }
  }
  // No such step line: the file is left at its end.
  u.step = -1;
  return Status::done();
}

Status skip_ucd_ascii_geom(const Fparam& fp, Model& m, UcdAsciiFile& u, const UcdAsciiIndex* index) {
  (void)fp;
  if (!ucd_ascii::is_open(u)) return Status::logged();
  LineReader& r = *u.reader;
  if (u.oldformat) {
    r.rewind();
  } else if (u.kind == 2 && u.step != 1) {
    // A data file carries its geometry in the block of step 1 only; the
    // block of a later start step begins with its variable section.
    return Status::done();
  }
  std::string line;
  if (!ucd_ascii::next_counted(r, line)) {
    ucd_ascii::report_eof(r, "geometry count line", 1, 1);
    return Status::logged();
  }
  ascii_scan::Fields f(line);
  std::string_view t;
  int64_t count[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (!f.next(t)) {
      ucd_ascii::report_short(r, "geometry count line", k, 2);
      return Status::logged();
    }
    const ascii_scan::Bad bad = ascii_scan::int_field(t, count[k]);
    if (bad != ascii_scan::Bad::none) {
      ucd_ascii::report_field(r, k + 1, "count", t, bad);
      return Status::logged();
    }
  }
  const int64_t a = count[0], b = count[1];
  if (a != m.m_nnodes || b != m.m_nelements) {
    // Node data lines are matched to nodes by their order: a step whose
    // mesh differs in size cannot be read against this mesh.
    log_message(LOG_ERR, "%s: line %lld: the step has %lld nodes and %lld cells, the mesh %lld and %lld.\n",
                r.name().c_str(), static_cast<long long>(r.line_number()), static_cast<long long>(a),
                static_cast<long long>(b), static_cast<long long>(m.m_nnodes),
                static_cast<long long>(m.m_nelements));
    return Status::logged();
  }
  // The node and cell lines are only counted (in parallel when many), or
  // passed over by the marks of the group's scan.
  const int64_t n = a + b;
  if (ucd_ascii::pass_by_marks(r, index, n)) return Status::done();
  const bool ok = text_chunks::read_section(
      r, 0, n, [](std::vector<text_chunks::Chunk>&) { return int64_t{-1}; },
      [&](int64_t from) {
        const int64_t i = from + text_chunks::pass_records(r, n - from);
        if (i == n) return true;
        ucd_ascii::report_eof(r, i < a ? "node line" : "cell line", i < a ? i + 1 : i - a + 1, i < a ? a : b);
        return false;
      });
  return ok ? Status::done() : Status::logged();
}

Status open_ucd_mesh(const Fparam& fp, UcdAsciiFile& u) {
  LUMO_TRY(read_header(fp, u, false));
  LUMO_TRY(find_ucd_step(fp, u, 1));
  if (u.oldformat) u.reader->rewind();
  return Status::done();
}

}  // namespace lumo
