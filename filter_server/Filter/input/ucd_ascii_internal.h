// Helpers shared by the two halves of the UCD ASCII reader (file and step
// blocks; sections).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/io/ascii_scan.h"

#include "core/fparam.h"
#include "input/ucd_input.h"
#include "core/io/textio.h"
#include "core/volume_model.h"
#include "input/ucd_input.h"

namespace lumo {

namespace ucd_ascii {

// "<in_dir>/<ucd_inp>".
std::string inp_path(const Fparam& fp);

// The name for messages about the UCD file: the open (or last opened) file,
// or the path built from the parameters when none was opened.
std::string file_name(const Fparam& fp, const UcdAsciiFile& u);

// True when the UCD file is open.
inline bool is_open(const UcdAsciiFile& u) { return u.reader && u.reader->is_open(); }

// A counted line is any line whose first character is neither a line feed
// nor "#". Reads the next one into s; false at the end of the file.
inline bool next_counted(LineReader& r, std::string& s) {
  while (r.next(s))
    if (s[0] != '\n' && s[0] != '#') return true;
  return false;
}

// Error-log lines for a section that ends early and for a line with too
// few fields; both name the file and the line.
void report_eof(const LineReader& r, const char* what, int64_t k, int64_t n);
void report_short(const LineReader& r, const char* what, int have, int need);
// Error-log line (ascii_scan::report_bad_number) for field number field of
// the last line read, whose text t is not the number its place asks for;
// what names the place, as "node id".
void report_field(const LineReader& r, int field, const char* what, std::string_view t, ascii_scan::Bad bad);

// Passes over n records from the reader's position (a line start) by the
// marks of index: the record number of the position found from the mark
// before it, the reader placed from the mark before the end. False, the
// reader where it was, when there is no index or it does not reach that
// far (the caller then scans, and reports a file that ends first).
bool pass_by_marks(LineReader& r, const UcdAsciiIndex* index, int64_t n);

}  // namespace ucd_ascii

}  // namespace lumo
