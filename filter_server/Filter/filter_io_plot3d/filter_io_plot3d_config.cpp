// Reader of the PLOT3D configuration file. Every line of the form
// <prefix>_<key>=<value> whose prefix names a file kind sets one field of
// that kind's record; everything else is skipped.
#include "filter_io_plot3d/filter_io_plot3d_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/filter_log.h"
#include "core/io/textio.h"

namespace lumo {

namespace {

// Turns the configuration text into a plot3d_configuration. Each line is split into prefix, key
// and value, checked for length, then matched by substring, first to one of three records and then
// to its fields. Reading starts from defaults, so a field that no line sets keeps its default.
// Failures are written to the error log and returned as a plot3d_status; the run's open and the
// readers of single parts share this path, the latter with quiet set.
const char* const kSource = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_config.cpp";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits a line as the pattern "%[a-zA-Z]_%[a-zA-Z_]=%s" would: letters at
// the very start, '_', letters and underscores, '=', then (after any white
// space) the value up to the next white space. False when a part is missing.
bool split_line(const std::string& line, std::string& prefix, std::string& key, std::string& value) {
  // Since a prefix holds letters only, the first '_' ends it: "coordinate_file_prefix=grid" gives
  // "coordinate", "file_prefix" and "grid". On false, prefix and key may already be overwritten,
  // so the outputs count only on true.
  size_t p = 0;
  while (p < line.size() && is_letter(line[p])) ++p;
  if (p == 0) return false;
  prefix.assign(line, 0, p);
  if (p >= line.size() || line[p] != '_') return false;
  size_t k = ++p;
  while (p < line.size() && (is_letter(line[p]) || line[p] == '_')) ++p;
  if (p == k) return false;
  key.assign(line, k, p - k);
  // '=' must follow the key directly: a blank or a digit there, as in "solution_num_vars2=5",
  // rejects the line.
  if (p >= line.size() || line[p] != '=') return false;
  ++p;
  while (p < line.size() && is_space(line[p])) ++p;
  size_t v = p;
  while (p < line.size() && !is_space(line[p])) ++p;
  // An empty value is rejected here, which is what lets the caller read value[0] unchecked.
  if (p == v) return false;
  value.assign(line, v, p - v);
  return true;
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

int32_t decimal_value(const std::string& v) {
  // strtoll leaves errno alone on success, so an old ERANGE would wrongly clamp a good number.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (end == v.c_str()) return 0;
  // Out-of-range numbers clamp to the nearer bound: "3000000000" gives INT32_MAX. Trailing text is
  // ignored, so "5abc" gives 5, while "abc" has returned 0 above.
  if (errno == ERANGE || n > INT32_MAX || n < INT32_MIN) return n < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(n);
}

// The labels are the same for all three kinds; the heading the caller logs first tells them apart.
void dump(const plot3d_config& c) {
  log_message(LOG_RUN, "##\t grid_file_prefix:%s \n", c.file_prefix.c_str());
  log_message(LOG_RUN, "##\t grid_file_suffix:%s \n", c.file_suffix.c_str());
  log_message(LOG_RUN, "##\t  has_iblanks: %i \n", static_cast<int>(c.mode_iblanks));
  log_message(LOG_RUN, "##\t  readmode: %i \n", static_cast<int>(c.read_mode));
  log_message(LOG_RUN, "##\t  precision: %i \n", static_cast<int>(c.mode_precision));
  log_message(LOG_RUN, "##\t  use bytecount: %i \n", static_cast<int>(c.mode_usebytecount));
  log_message(LOG_RUN, "##\t  num vars: %i \n", static_cast<int>(c.num_vars));
  // Whether this kind of file is read at all.
  log_message(LOG_RUN, "##\t  read grid: %i \n", static_cast<int>(c.file_given));
}

}  // namespace

void plot3d_config_defaults(plot3d_configuration& c) {
  c = plot3d_configuration();
}

// quiet drops the run-log lines but not the error lines. If the file can't be opened, cfg is
// untouched; after a refusal it holds whatever the earlier lines set.
plot3d_status read_plot3d_config(const Fparam& fp, plot3d_configuration& cfg, bool quiet) {
  const std::string path = fp.in_dir + "/" + fp.plot3d_config_file;
  LineReader in;
  if (!in.open(path, true)) {
    log_message(LOG_ERR, "can not open PLOT3D config: %s .\n", path.c_str());
    return plot3d_abort("Cannot open config file.", 82, kSource);
  }
  if (!quiet) log_message(LOG_RUN, "Reading PLOT3D config file:%s\n", path.c_str());
  plot3d_config_defaults(cfg);

  std::string line, prefix, key, value;
  while (in.next(line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!split_line(line, prefix, key, value)) continue;
    const char* too_long = nullptr;
    // Lengths are checked before the prefix is matched, so an overlong part stops the read even on
    // a line that would otherwise be skipped.
    if (prefix.size() > kPlot3dPrefixPartMax) too_long = "prefix";
    else if (key.size() > kPlot3dKeyMax) too_long = "key";
    else if (value.size() > kPlot3dValueMax) too_long = "value";
    if (too_long) {
      log_message(LOG_ERR, "PLOT3D config %s line %lld: the %s is longer than %d characters.\n", path.c_str(),
                  static_cast<long long>(in.line_number()), too_long,
                  static_cast<int>(too_long[0] == 'p' ? kPlot3dPrefixPartMax
                                   : too_long[0] == 'k' ? kPlot3dKeyMax
                                                        : kPlot3dValueMax));
      return plot3d_refused();
    }
    plot3d_config* rec = nullptr;
    if (contains(prefix, "coordinate")) rec = &cfg.coordinate;
    else if (contains(prefix, "solution")) rec = &cfg.solution;
    else if (contains(prefix, "function")) rec = &cfg.function;
    if (!rec) continue;
    const char first = value[0];
    // field_type belongs to the whole configuration, so a line with any of the three prefixes sets
    // it and the last one wins.
    if (contains(key, "field_type")) cfg.field_type = value;
    if (contains(key, "file_prefix")) {
      rec->file_prefix = value;
      // A prefix or a suffix alone marks the kind as given; the other keys, such as num_vars,
      // don't.
      rec->file_given = 1;
    }
    if (contains(key, "file_suffix")) {
      if (value.size() > kPlot3dSuffixMax) {
        log_message(LOG_ERR, "PLOT3D config %s line %lld: file_suffix %s is longer than %d characters.\n",
                    path.c_str(), static_cast<long long>(in.line_number()), value.c_str(),
                    static_cast<int>(kPlot3dSuffixMax));
        return plot3d_refused();
      }
      rec->file_suffix = value;
      rec->file_given = 1;
    }
    // The mode keys look at the first character only and switch one way: after "mode_iblanks=1", a
    // later "mode_iblanks=0" changes nothing.
    if (contains(key, "mode_iblanks") && first == '1') rec->mode_iblanks = 1;
    if (contains(key, "mode_endian") && (first == 'B' || first == 'b')) rec->mode_endian = 1;
    if (contains(key, "read_mode") && (first == 'B' || first == 'b')) rec->read_mode = 1;
    if (contains(key, "mode_precision") && (first == 'F' || first == 'f')) rec->mode_precision = P3D_FLOAT;
    if (contains(key, "mode_usebytecount") && first == '0') rec->mode_usebytecount = 0;
    if (contains(key, "mode_useblockcount") && first == '0') rec->mode_useblockcount = 0;
    // The count isn't range-checked here; prepare_blocks later refuses a given solution file whose
    // count isn't 5.
    if (contains(key, "num_vars")) rec->num_vars = decimal_value(value);
  }
  in.close();
  if (quiet) return plot3d_ok();

  log_message(LOG_RUN, "## PLOT3D Coordinate params:\n");
  dump(cfg.coordinate);
  log_message(LOG_RUN, "## PLOT3D Solution params:\n");
  dump(cfg.solution);
  log_message(LOG_RUN, "## PLOT3D Function params:\n");
  dump(cfg.function);
  return plot3d_ok();
}

}  // namespace lumo
