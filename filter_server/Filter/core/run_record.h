// What a run learns about its output sets as it converts them: the inputs it
// read and how they were encoded, the mesh and components of each set, and
// the files it wrote with their checksums. Plain data, filled by the readers
// and the driver; the entry turns it into each set's manifest when the set is
// committed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "core/io/binio.h"

namespace lumo {

// One property of an input's detected form ("record_markers": true).
struct FormItem {
  enum Type { Text, Number, Flag } type = Text;
  std::string key;
  std::string text;
  double number = 0;
  bool flag = false;
};

// One input file read.
struct InputRecord {
  std::string path;
  int64_t size = -1;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
  std::string format;    // "ucd_binary", "ucd_ascii", "stl", "field", "plot3d_grid", ...
  std::vector<FormItem> form;
};

// One component of the values as the set holds it.
struct ComponentRecord {
  std::string name;
  std::string unit;
  int32_t veclen = 1;
  int32_t first_kind = 0;  // kinds first_kind .. first_kind + veclen - 1
  bool element = false;    // an element component, averaged onto the nodes
  bool null_flag = false;
  std::vector<float> null_values;  // distinct null values over the steps (first as read)
};

// How the value files order the values of one node run.
struct ValueOrder {
  bool kind_major = true;   // every kind's array in turn; else node by node
  int32_t first_kind = 0;   // kinds written: first_kind .. first_kind + count - 1
  int32_t count = 0;
  bool zero_fill = false;   // every kind written, the unselected ones as 0.0
  int32_t data_first = 0;   // kinds that hold data: data_first .. data_first + data_count - 1
  int32_t data_count = 0;
};

// One output set (one summary file).
struct SetRecord {
  std::string out_dir, prefix;
  bool open = false;
  int32_t passes = 0;  // conversion passes that went into it (PLOT3D: blocks)
  int64_t nnodes = 0, nelements = 0;
  std::vector<int32_t> element_types;  // codes, ascending
  float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
  int32_t layout = 0;
  int64_t packed_files = 0;
  int32_t nvolumes = 0, n_layer = 0;
  int64_t first_step = 0, last_step = 0;
  bool structured = false;
  int32_t nkinds = 0;
  std::vector<ComponentRecord> components;
  ValueOrder order;
  std::vector<InputRecord> inputs;  // read while this set was open
  OutputLedger outputs;
};

struct Fparam;
struct Model;
struct RunRecord;

// Writes the manifest of a committed set; 0, or 1 after its message.
using ManifestWriter = lumo::Status (*)(const RunRecord& run, const SetRecord& set);

struct RunRecord {
  std::string tool = "lumo_filter";
  std::vector<std::string> command_line;
  std::string param_file;
  std::vector<FormItem> params;     // every key of the parameter file, in the order keys are matched
  std::vector<InputRecord> inputs;  // read while no set was open (parameter file, split input), in order
  SetRecord set;                    // the output set being written
  std::vector<SetRecord> finished;  // sets whose passes all ended well, waiting for the commit
  // A per-type run: the node components of the mesh it split (-1: none).
  // The per-type files carry every component as a node component, the
  // element ones already averaged onto the nodes; those after the first
  // split_node_components are still the mesh's element components.
  int32_t split_node_components = -1;
  ManifestWriter write_manifest = nullptr;  // none: no manifests (tests of the core)
};

// Notes an input file (once per path; a later note with a form replaces an
// earlier one without). Stats the file for its size and time. Inputs read
// while a set is open belong to that set; the others to every set.
void note_input(RunRecord& run, const std::string& path, const std::string& format,
                std::vector<FormItem> form = {});
FormItem form_text(const std::string& key, const std::string& v);
FormItem form_number(const std::string& key, double v);
FormItem form_flag(const std::string& key, bool v);

// "<dir>/<prefix>.manifest.json": the manifest of an output set.
std::string manifest_path(const std::string& dir, const std::string& prefix);

}  // namespace lumo
