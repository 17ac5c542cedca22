// The parameter file: key=value lines read into Fparam, the parameter dump
// in the run log, the n_layer limit and the step-range check.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filter_log.h"
#include "core/fparam.h"
#include "core/io/textio.h"
#include "core/run_record.h"

namespace lumo {

namespace {

// The keys in the order in which they are tested against a line. A key is
// recognised anywhere in the line (value included), and the first key found
// decides, so the order of this table is part of the file format.
enum Key {
  K_STL_ASCII_FILE,
  K_STL_BIN_FILE,
  K_PLOT3D_CONFIG_FILE,
  K_VTK_FILE,
  K_VTK_IN_PREFIX,
  K_VTK_IN_SUFFIX,
  K_IN_PREFIX,
  K_IN_SUFFIX,
  K_OUT_PREFIX,
  K_OUT_SUFFIX,
  K_FORMAT,
  K_IN_DIR,
  K_OUT_DIR,
  K_FIELD_FILE,
  K_GEOM_FILE,
  K_UCD_INP,
  K_START_STEP,
  K_END_STEP,
  K_N_LAYER,
  K_LAYER_NUMBER,
  K_ELEMENT_AVERAGE,
  K_AVE_ELEMENT,
  K_FILE_NUMBER,
  K_OUTPUT_NUMBER,
  K_FILE_TYPE,
  K_OUTPUT_TYPE,
  K_COMPONENT,
  K_NODESEARCH,
  K_HEADFOOT,
  K_AVSUCD,
  K_MPI_VOLUME_DIV,
  K_MPI_STEP_DIV,
  K_MPI_DIV,
  K_MULTI_ELEMENT_TYPE,
  K_TEMP_DELETE,
  K_BLOCKSIZE,
  K_COUNT
};

constexpr char kKeyText[K_COUNT][20] = {
    "stl_ascii_file", "stl_bin_file",    "plot3d_config_file", "vtk_file",
    "vtk_in_prefix",  "vtk_in_suffix",   "in_prefix",          "in_suffix",
    "out_prefix",     "out_suffix",      "format",             "in_dir",
    "out_dir",        "field_file",      "geom_file",          "ucd_inp",
    "start_step",     "end_step",        "n_layer",            "layer_number",
    "element_average", "ave_element",    "file_number",        "output_number",
    "file_type",      "output_type",     "component",          "nodesearch",
    "headfoot",       "avsucd",          "mpi_volume_div",     "mpi_step_div",
    "mpi_div",        "multi_element_type", "temp_delete",     "blocksize",
};

// First key of the table that occurs anywhere in line, or K_COUNT.
int find_key(const std::string& line) {
  for (int k = 0; k < K_COUNT; ++k)
    if (line.find(kKeyText[k]) != std::string::npos) return k;
  return K_COUNT;
}

// The integer right after the "=": leading white space skipped, an optional
// sign, decimal digits up to the first other character; no digits give 0.
// Values beyond the 64-bit range saturate as strtoll does.
int64_t raw_integer(const std::string& line, size_t after_eq) {
  return static_cast<int64_t>(std::strtoll(line.c_str() + after_eq, nullptr, 10));
}

// Stores a 64-bit integer in a narrower field the way an assignment in C
// does: the value is taken modulo the field's range (file_type 256 gives 0).
template <class T>
void store(T& field, int64_t v) {
  if constexpr (std::is_enum_v<T>)
    field = static_cast<T>(static_cast<std::underlying_type_t<T>>(v));
  else
    field = static_cast<T>(v);
}

struct ReadState {
  bool field_file_named = false;
  bool geom_file_named = false;
  // The last line of each checked number: the key as written and the value
  // as read (before it is stored in its field), for the refusal.
  struct Raw {
    const char* key = nullptr;
    int64_t value = 0;
  } n_layer, elem_ave, out_num, file_type;
  ParamNotes* notes = nullptr;  // warnings for standard error
  std::vector<std::string> refused;  // with --strict: the warnings, for the error log
};

bool is_numeric_key(int key) {
  return (key >= K_START_STEP && key <= K_AVSUCD) || key == K_MULTI_ELEMENT_TYPE || key == K_TEMP_DELETE ||
         key == K_BLOCKSIZE;
}

std::string trimmed(const std::string& s, size_t from, size_t to) {
  while (from < to && (s[from] == ' ' || s[from] == '\t')) ++from;
  while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t' || s[to - 1] == '\r' || s[to - 1] == '\n')) --to;
  return s.substr(from, to - from);
}

// True when the raw text after the "=" is a whole integer: blanks, an
// optional sign, digits, blanks.
bool is_integer_text(const std::string& line, size_t after_eq) {
  size_t i = after_eq;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
  return i == line.size();
}

// One warning: what the line holds, and what the run makes of it. The run
// log gets both, as ever; standard error also says what --strict does.
void warn(ReadState& st, const std::string& what, const std::string& consequence) {
  log_message(LOG_RUN, "%s%s\n", what.c_str(), consequence.c_str());
  if (!st.notes) return;
  if (st.notes->strict) {
    st.refused.push_back(what);
    st.notes->lines.push_back(what + " (refused: --strict)");
  } else {
    st.notes->lines.push_back(what + consequence + " (--strict refuses this)");
  }
}

// The matching rules stay as they are (stored parameter files rely on
// them); what they make of a line that looks like a typo is said once.
void check_line(const std::string& line, int64_t line_no, ReadState& st) {
  const size_t eq = line.find('=');
  const std::string head = "param line " + std::to_string(line_no) + ": ";
  if (eq == std::string::npos) {
    const std::string text = trimmed(line, 0, line.size());
    if (!text.empty()) warn(st, head + "no '=' in '" + text + "'", "; ignored");
    return;
  }
  const std::string word = trimmed(line, 0, eq);
  const int key = find_key(line);
  if (key == K_COUNT) {
    warn(st, head + "no key matches '" + word + "'", "; ignored");
    return;
  }
  if (word != kKeyText[key])
    warn(st, head + "'" + word + "' is read as key '" + kKeyText[key] + "'", ", the first key the line contains");
  if (is_numeric_key(key) && !is_integer_text(line, eq + 1))
    warn(st, head + kKeyText[key] + " value '" + trimmed(line, eq + 1, line.size()) + "' is not a number",
         "; read as " + std::to_string(raw_integer(line, eq + 1)));
}

void apply_line(const std::string& line, Fparam& fp, ReadState& st) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;  // no "=": the line means nothing

  // The value: every character after the "=" except blanks, up to the line end.
  std::string value;
  for (size_t i = eq + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\r' || c == '\n') break;
    if (c == ' ') continue;
    value += c;
  }
  const bool copied = !value.empty();

  int key = find_key(line);
  if (key == K_COUNT) return;
  auto integer = [&]() { return raw_integer(line, eq + 1); };
  auto note = [&](ReadState::Raw& r) { r = {kKeyText[key], integer()}; };

  switch (key) {
    case K_STL_ASCII_FILE:
      fp.geom_file = value;
      fp.input_format = InputFormat::stl_ascii;
      break;
    case K_STL_BIN_FILE:
      fp.geom_file = value;
      fp.input_format = InputFormat::stl_binary;
      break;
    case K_PLOT3D_CONFIG_FILE:
      fp.plot3d_config_file = value;
      fp.input_format = InputFormat::plot3d;
      break;
    case K_VTK_FILE:
      fp.field_file = value;
      fp.input_format = InputFormat::vtk;
      break;
    case K_VTK_IN_PREFIX:
      fp.in_prefix = value;
      fp.input_format = InputFormat::vtk;
      break;
    case K_VTK_IN_SUFFIX:
      fp.in_suffix = value;
      fp.input_format = InputFormat::vtk;
      break;
    case K_IN_PREFIX:
      fp.in_prefix = value;
      break;
    case K_IN_SUFFIX:
      fp.in_suffix = value;
      break;
    case K_OUT_PREFIX:
      if (!value.empty() && value.back() == '.') value.pop_back();
      fp.out_prefix = value;
      break;
    case K_OUT_SUFFIX:
      if (!value.empty() && value.front() == '.') value.erase(0, 1);
      fp.out_suffix = value;
      break;
    case K_FORMAT:
      fp.format = value;
      break;
    case K_IN_DIR:
      if (copied) fp.in_dir = value;
      break;
    case K_OUT_DIR:
      if (copied) fp.out_dir = value;
      break;
    case K_FIELD_FILE:
      fp.field_file = value;
      st.field_file_named = true;
      break;
    case K_GEOM_FILE:
      fp.geom_file = value;
      st.geom_file_named = true;
      break;
    case K_UCD_INP:
      fp.ucd_inp = value;
      break;
    case K_START_STEP:
      store(fp.start_step, integer());
      break;
    case K_END_STEP:
      store(fp.end_step, integer());
      break;
    case K_N_LAYER:
    case K_LAYER_NUMBER:
      store(fp.n_layer, integer());
      note(st.n_layer);
      fp.n_layer_given = 1;
      break;
    case K_ELEMENT_AVERAGE:
    case K_AVE_ELEMENT:
      store(fp.elem_ave, integer());
      note(st.elem_ave);
      break;
    case K_FILE_NUMBER:
    case K_OUTPUT_NUMBER:
      store(fp.out_num, integer());
      note(st.out_num);
      break;
    case K_FILE_TYPE:
    case K_OUTPUT_TYPE:
      store(fp.file_type, integer());
      note(st.file_type);
      break;
    case K_COMPONENT:
      store(fp.component, integer());
      break;
    case K_NODESEARCH:
      store(fp.nodesearch, integer());
      break;
    case K_HEADFOOT:
      store(fp.headfoot, integer());
      break;
    case K_AVSUCD:
      store(fp.avsucd, integer());
      break;
    case K_MPI_VOLUME_DIV:
      log_message(LOG_RUN, "paramter (mpi_volume_div) is ignored.\n");
      break;
    case K_MPI_STEP_DIV:
      log_message(LOG_RUN, "paramter (mpi_step_div) is ignored.\n");
      break;
    case K_MPI_DIV:
      log_message(LOG_RUN, "paramter (mpi_div) is ignored.\n");
      break;
    case K_MULTI_ELEMENT_TYPE:
      store(fp.mult_element_type, integer());
      break;
    case K_TEMP_DELETE:
      store(fp.temp_delete, integer());
      break;
    case K_BLOCKSIZE:
      store(fp.blocksize, integer());
      break;
    default:
      break;
  }
}

// The dump prints the 64-bit fields as 32-bit integers.
int i32(int64_t v) { return static_cast<int32_t>(v); }

void dump(const Fparam& fp) {
  log_message(LOG_RUN, "NEW:param->input_format     : %i\n", static_cast<int>(fp.input_format));
  log_message(LOG_RUN, "param->in_dir     : %s\n", fp.in_dir.c_str());
  log_message(LOG_RUN, "param->in_prefix  : %s\n", fp.in_prefix.c_str());
  log_message(LOG_RUN, "param->in_suffix  : %s\n", fp.in_suffix.c_str());
  log_message(LOG_RUN, "param->out_dir    : %s\n", fp.out_dir.c_str());
  log_message(LOG_RUN, "param->out_prefix : %s\n", fp.out_prefix.c_str());
  log_message(LOG_RUN, "param->out_suffix : %s\n", fp.out_suffix.c_str());
  log_message(LOG_RUN, "param->tmp_dir    : %s\n", fp.tmp_dir.c_str());
  log_message(LOG_RUN, "param->format     : %s\n", fp.format.c_str());
  log_message(LOG_RUN, "param->start_step : %d\n", i32(fp.start_step));
  log_message(LOG_RUN, "param->end_step   : %d\n", i32(fp.end_step));
  log_message(LOG_RUN, "param->n_layer    : %d\n", i32(fp.n_layer));
  log_message(LOG_RUN, "param->elem_ave   : %d\n", i32(fp.elem_ave));
  log_message(LOG_RUN, "param->file_type  : %d\n", static_cast<int>(fp.file_type));
  log_message(LOG_RUN, "param->out_num    : %d\n", i32(fp.out_num));
  log_message(LOG_RUN, "param->field_file : %s\n", fp.field_file.c_str());
  log_message(LOG_RUN, "param->ucd_inp    : %s\n", fp.ucd_inp.c_str());
  log_message(LOG_RUN, "param->geom_file  : %s\n", fp.geom_file.c_str());
  log_message(LOG_RUN, "param->avsucd     : %d\n", static_cast<int>(fp.avsucd));
  log_message(LOG_RUN, "param->mpi_div          : %d\n", static_cast<int>(fp.mpi_div));
  log_message(LOG_RUN, "param->mpi_volume_div   : %d\n", static_cast<int>(fp.mpi_volume_div));
  log_message(LOG_RUN, "param->mpi_step_div     : %d\n", static_cast<int>(fp.mpi_step_div));
  log_message(LOG_RUN, "param->mult_element_type: %d\n", static_cast<int>(fp.mult_element_type));
  log_message(LOG_RUN, "param->temp_delete      : %d\n", static_cast<int>(fp.temp_delete));
  log_message(LOG_RUN, "param->blocksize        : %d\n", i32(fp.blocksize));
}

}  // namespace

std::vector<FormItem> param_values(const Fparam& fp) {
  std::vector<FormItem> out;
  out.reserve(K_COUNT);
  auto text = [&](int k, const std::string& v) { out.push_back(form_text(kKeyText[k], v)); };
  auto num = [&](int k, int64_t v) { out.push_back(form_number(kKeyText[k], static_cast<double>(v))); };
  const bool vtk = fp.input_format == InputFormat::vtk;
  for (int k = 0; k < K_COUNT; ++k) {
    switch (k) {
      case K_STL_ASCII_FILE: text(k, fp.input_format == InputFormat::stl_ascii ? fp.geom_file : ""); break;
      case K_STL_BIN_FILE: text(k, fp.input_format == InputFormat::stl_binary ? fp.geom_file : ""); break;
      case K_PLOT3D_CONFIG_FILE: text(k, fp.plot3d_config_file); break;
      case K_VTK_FILE: text(k, vtk ? fp.field_file : ""); break;
      case K_VTK_IN_PREFIX: text(k, vtk ? fp.in_prefix : ""); break;
      case K_VTK_IN_SUFFIX: text(k, vtk ? fp.in_suffix : ""); break;
      case K_IN_PREFIX: text(k, fp.in_prefix); break;
      case K_IN_SUFFIX: text(k, fp.in_suffix); break;
      case K_OUT_PREFIX: text(k, fp.out_prefix); break;
      case K_OUT_SUFFIX: text(k, fp.out_suffix); break;
      case K_FORMAT: text(k, fp.format); break;
      case K_IN_DIR: text(k, fp.in_dir); break;
      case K_OUT_DIR: text(k, fp.out_dir); break;
      case K_FIELD_FILE: text(k, vtk ? "" : fp.field_file); break;
      case K_GEOM_FILE: text(k, stl_input(fp) ? "" : fp.geom_file); break;
      case K_UCD_INP: text(k, fp.ucd_inp); break;
      case K_START_STEP: num(k, fp.start_step); break;
      case K_END_STEP: num(k, fp.end_step); break;
      case K_N_LAYER:
      case K_LAYER_NUMBER: num(k, fp.n_layer); break;
      case K_ELEMENT_AVERAGE:
      case K_AVE_ELEMENT: num(k, fp.elem_ave); break;
      case K_FILE_NUMBER:
      case K_OUTPUT_NUMBER: num(k, fp.out_num); break;
      case K_FILE_TYPE:
      case K_OUTPUT_TYPE: num(k, static_cast<int64_t>(fp.file_type)); break;
      case K_COMPONENT: num(k, fp.component); break;
      case K_NODESEARCH: num(k, fp.nodesearch); break;
      case K_HEADFOOT: num(k, fp.headfoot); break;
      case K_AVSUCD: num(k, fp.avsucd); break;
      case K_MPI_VOLUME_DIV: num(k, fp.mpi_volume_div); break;
      case K_MPI_STEP_DIV: num(k, fp.mpi_step_div); break;
      case K_MPI_DIV: num(k, fp.mpi_div); break;
      case K_MULTI_ELEMENT_TYPE: num(k, fp.mult_element_type); break;
      case K_TEMP_DELETE: num(k, fp.temp_delete); break;
      case K_BLOCKSIZE: num(k, fp.blocksize); break;
      default: break;
    }
  }
  return out;
}

std::vector<std::string> param_keys() { return {std::begin(kKeyText), std::end(kKeyText)}; }

Status read_filter_param(const char* path, Fparam& fp, ParamNotes* notes) {
  fp = Fparam();

  LineReader in;  // 511-character pieces, each handled as a line of its own
  if (!in.open(path, /*quiet=*/true)) {
    std::printf("can not open %s .\n", path);
    std::fflush(stdout);
    return Status::logged();
  }
  ReadState st;
  st.notes = notes;
  std::string line;
  // A line longer than the 511 characters of a piece would be cut, and its
  // rest read as a line of its own: a long out_dir would silently become
  // its parent folder. Such a line is refused with its number.
  int64_t line_no = 1, too_long = 0;
  bool continued = false;  // the last piece ended inside its line
  while (in.next(line)) {
    if (continued && line != "\n" && line != "\r\n" && line != "\r") {
      too_long = line_no;  // refused after the dump, as the other checks are
      break;
    }
    const bool ends = line.back() == '\n';
    if (!continued && line[0] != '\n' && line[0] != '#') {
      check_line(line, line_no, st);
      apply_line(line, fp, st);
    }
    continued = !ends;
    if (ends) ++line_no;
  }
  // next() also stops on a read error (already logged by the reader): a
  // parameter file read only in part must not pass for a complete one.
  const bool complete = too_long != 0 || in.at_end();
  in.close();
  if (!complete) return Status::logged();

  fp.tmp_dir = fp.out_dir;
  dump(fp);
  if (too_long != 0) {
    log_message(LOG_ERR, "%s line %lld is longer than 511 characters.\n", path, static_cast<long long>(too_long));
    return Status::logged();
  }

  if (fp.n_layer > 8) {
    const int64_t asked = fp.n_layer;
    fp.n_layer = 8;
    log_message(LOG_RUN, "The value of specified n_layer exceeded the limit value.\n");
    const std::string what = "n_layer " + std::to_string(asked) + " is above the limit 8";
    if (notes && notes->strict) {
      st.refused.push_back(what);
      notes->lines.push_back(what + " (refused: --strict)");
    } else if (notes) {
      notes->lines.push_back(what + " and is read as 8: the run will write " + std::to_string(int64_t{1} << 24) +
                             " sub-volumes and " + std::to_string(output_file_count(fp, int64_t{1} << 24)) +
                             " files (--strict refuses this)");
    }
  }
  fp.struct_grid = (st.field_file_named || st.geom_file_named) ? 1 : 0;
  log_message(LOG_RUN, "param->struct_grid      : %d\n", static_cast<int>(fp.struct_grid));

  // Wrapping arithmetic: a range at the ends of the 64-bit domain must not
  // overflow here (it is refused below or by the stages that use it).
  fp.nstep = static_cast<int64_t>(static_cast<uint64_t>(fp.end_step) - static_cast<uint64_t>(fp.start_step) + 1u);

  if (fp.end_step < fp.start_step) {
    log_message(LOG_ERR, "The laege and small relation is wrong.\n");
    return Status::logged();
  }
  // The step format becomes a printf pattern of every per-step file name, so
  // only literal text, "%%" and one integer conversion are accepted.
  if (!step_format_is_valid(fp.format)) {
    log_message(LOG_ERR, "invalid format %s.\n", fp.format.c_str());
    return Status::logged();
  }
  // --strict: a line the reading rules take in some way the file may not
  // mean stops the run here, before any input is read.
  if (!st.refused.empty()) {
    log_message(LOG_ERR, "%s: %zu parameter line%s refused by --strict.\n", path, st.refused.size(),
                st.refused.size() == 1 ? "" : "s");
    for (const std::string& r : st.refused) log_message(LOG_ERR, "%s.\n", r.c_str());
    return Status::logged();
  }
  // Values that can only be a mistake. A layout outside 0 to 2 would
  // commit a summary without any data file; a negative depth or count was
  // taken as 0 without a word. (file_type is stored in 8 bits first, so a
  // stored 256 stays layout 0, as it always was.)
  const auto refuse = [](const ReadState::Raw& r, const char* what) {
    log_message(LOG_ERR, "%s %lld %s.\n", r.key, static_cast<long long>(r.value), what);
    return Status::logged();
  };
  const int layout = static_cast<int>(fp.file_type);
  if (layout < 0 || layout > 2)
    return refuse(st.file_type,
                  "is not an output layout: 0 (files per sub-volume), 1 (packed files) or 2 (one file per kind and "
                  "step)");
  if (fp.n_layer < 0) return refuse(st.n_layer, "is negative: the octree depth is 0 to 8");
  if (fp.elem_ave < 0) return refuse(st.elem_ave, "is negative: it is the number of elements a sub-volume may hold");
  if (fp.out_num < 0) return refuse(st.out_num, "is negative: it is the number of packed files (0: one per sub-volume)");
  return Status::done();
}

int64_t output_file_count(const Fparam& fp, int64_t nvolumes) {
  const int64_t steps = fp.end_step >= fp.start_step ? fp.end_step - fp.start_step + 1 : 1;
  switch (fp.file_type) {
    case OutputLayout::per_subvolume:  // coordinates and connections, then an object and a value file per step
      return nvolumes * (2 + 2 * steps) + 1;
    case OutputLayout::packed:
      return (fp.out_num > 0 ? fp.out_num : nvolumes) + 1;
    case OutputLayout::combined:
      return 2 + steps + 1;
    default:  // the summary alone
      return 1;
  }
}

bool structured_input(const Fparam& fp) { return fp.struct_grid != 0 || fp.input_format == InputFormat::plot3d; }

}  // namespace lumo
