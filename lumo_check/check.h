// lumo_check: reading and verifying a converted output set through its svx
// summary file. The same reader serves the check and the VTK export, so the
// export only ever sees data laid out as the check understood it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/status.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "manifest.h"
#include "output/svx_layout.h"

namespace lumo {

namespace lumo_check {

// The contents of a summary file, as far as the file holds them.
struct Svx {
  std::string path;
  int64_t file_size = 0;
  int32_t nnodes = 0, nelements = 0, etype = 0, layout = 0, packed = 0;
  int32_t nkinds = 0, first_step = 0, last_step = 0, nvolumes = 0;
  float vmin[3] = {0, 0, 0}, vmax[3] = {0, 0, 0};
  std::vector<int32_t> nodes, elems;  // per sub-volume
  std::vector<float> boxes;           // 6 per sub-volume: min x y z, max x y z
  std::vector<float> ranges;          // min, max per (step, kind); may be short
  int n_layer = 0;

  int64_t nsteps() const { return int64_t(last_step) - first_step + 1; }
  // Number of (step, kind) ranges the file really holds.
  int64_t nranges() const { return int64_t(ranges.size() / 2); }
  bool has_range(int64_t s, int64_t k) const { return s * nkinds + k < nranges(); }
  float range_min(int64_t s, int64_t k) const { return ranges[size_t(2 * (s * nkinds + k))]; }
  float range_max(int64_t s, int64_t k) const { return ranges[size_t(2 * (s * nkinds + k)) + 1]; }
  // Byte offsets of the fields inside the summary file (output/svx_layout.h).
  int64_t off_nodes(int64_t i) const { return lumo::svx::node_count_offset(nvolumes, i); }
  int64_t off_elems(int64_t i) const { return lumo::svx::element_count_offset(nvolumes, i); }
  int64_t off_box(int64_t i) const { return lumo::svx::box_offset(nvolumes, i); }
  int64_t off_ranges() const { return lumo::svx::ranges_offset(nvolumes); }
};

// How the values of a node lie in a value file. The converter's writers
// give three orders, by its `component` setting, which the set itself does
// not record: every kind, one whole array per kind (below 0, and always in
// the combined files of layout 2); the kinds of one component, node by
// node; every kind, node by node (a number beyond the last component).
struct ValueOrder {
  int per_node = 0;      // values per node
  bool by_kind = true;   // one array per kind; else node by node
  int first_kind = 0;    // kind of a node's first value (node by node)
};

// The orders a set of the layout, with per_node values per node of nkinds
// kinds, can have been written in, the most likely first (the default
// setting, then the lower kinds).
std::vector<ValueOrder> value_order_candidates(int32_t layout, int per_node, int32_t nkinds);
// "kind by kind" or "node by node (kinds 1 to 3)", for a person.
std::string value_order_text(const ValueOrder& o, int32_t nkinds);

// Where one array of a sub-volume lives: file, byte offset, element count.
struct Slice {
  std::string file;
  int64_t offset = 0;
  int64_t count = 0;  // 4-byte entries
};

// How the sub-volume boxes of the summary relate to the nodes.
enum class BoxKind {
  Octants,     // every box is the octree box of its sub-volume (unstructured)
  NodeBounds,  // boxes are the bounds of each sub-volume's nodes (structured grid)
  Unknown,     // neither; nothing promised about the nodes
};

// Counts a problem line per (file, check) up to a limit, then only counts.
class Problems {
 public:
  explicit Problems(int lines_per_check = 10) : limit_(lines_per_check) {}
  void add(const std::string& file, const char* check, const std::string& text);
  // Appends the "... more" lines for checks that went over the limit.
  void finish();
  int64_t count() const { return count_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  struct Key {
    std::string file;
    std::string check;
    int64_t n;
  };
  int limit_;
  int64_t count_ = 0;
  std::vector<Key> keys_;  // in order of first appearance
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::string> lines_;
};

// An output set opened through its summary file.
class OutputSet {
 public:
  // Reads the summary. On a fatal condition (the file cannot be opened, it
  // is too short for its counts and extents, its counts cannot describe an
  // output set) returns false with one line in error. Problems that leave
  // the rest readable (a summary whose value ranges are incomplete) go to
  // problems.
  bool open(const std::string& svx_path, Problems& problems, std::string& error);

  const Svx& svx() const { return svx_; }
  const std::string& dir() const { return dir_; }
  const std::string& prefix() const { return prefix_; }
  int nodes_per_cell() const { return npe_; }  // 0 for an unknown type code
  int64_t nsteps() const { return svx_.nsteps(); }
  int step_number(int64_t s) const { return int(svx_.first_step + s); }

  // Values per node in the value files (the KVSML veclen in layout 0) and
  // their order.
  int values_per_node() const { return order_.per_node; }
  const ValueOrder& value_order() const { return order_; }
  void set_value_order(const ValueOrder& o) { order_ = o; }
  // Per node count alone: all kinds are taken as kind by kind, fewer as
  // node by node from kind 0.
  void set_values_per_node(int v) { order_ = ValueOrder{v, v == svx_.nkinds, 0}; }

  // Names of the files of layout 0 (sv is the 1-based sub-volume number).
  std::string kvsml_name(int step, int64_t sv) const;
  std::string coord_name0(int64_t sv) const;
  std::string connect_name0(int64_t sv) const;
  std::string value_name0(int step, int64_t sv) const;
  // Layout 1 packed file of 0-based group g, layout 2 combined files.
  std::string packed_name(int64_t g) const;
  std::string coord_name2() const;
  std::string connect_name2() const;
  std::string value_name2(int step) const;

  // Layout 1 groups: first and last sub-volume of group g (last = first - 1
  // when empty), and the group of sub-volume i.
  int64_t group_first(int64_t g) const;
  int64_t group_last(int64_t g) const;

  // Array locations of sub-volume i (0-based) and step position s.
  Slice coord_slice(int64_t i) const;
  Slice connect_slice(int64_t i) const;
  Slice value_slice(int64_t i, int64_t s) const;

  // Expected byte sizes of the files of layouts 1 and 2.
  int64_t packed_size(int64_t g) const;
  int64_t coord_size2() const { return 12 * node_total_; }
  int64_t connect_size2() const { return 4 * conn_total_; }
  int64_t value_size2() const { return 4 * int64_t(order_.per_node) * node_total_; }

  // Reads a slice whole. False (without a message) when the file is missing
  // or too short for it; callers have reported the file's size already.
  bool read(const Slice& s, std::vector<float>& out);
  bool read(const Slice& s, std::vector<int32_t>& out);
  // The same into memory of s.count entries the caller owns.
  bool read(const Slice& s, float* out);
  bool read(const Slice& s, int32_t* out);

  // Box of sub-volume i in the octree over the volume extents.
  void octree_box(int64_t i, float box[6]) const;
  // The sub-volume whose octant holds the point, by the converter's rule:
  // the octree over the volume extents is descended, and a coordinate equal
  // to a midpoint goes to the lower half.
  int64_t locate(const float p[3]) const;
  BoxKind box_kind() const { return box_kind_; }

  // Recomputes the running offsets; call after set_values_per_node.
  void layout_offsets();

 private:
  bool read_raw(const Slice& s, void* dst);
  // The slice's file is open and holds its bytes.
  bool holds(const Slice& s);
  Svx svx_;
  std::string dir_, prefix_;
  int npe_ = 0;
  ValueOrder order_;
  BoxKind box_kind_ = BoxKind::Unknown;
  // Per sub-volume: nodes and connection entries of the sub-volumes before
  // it (layout 2: over all; layout 1: within its group), counting only
  // sub-volumes with nodes, as the writers skip the others.
  std::vector<int64_t> node_before_, conn_before_, group_of_;
  std::vector<int64_t> group_geom_size_, group_nodes_;
  int64_t node_total_ = 0, conn_total_ = 0;
  InFile in_;
};

struct CheckOptions {
  // Values accepted anywhere although they lie outside the recorded range:
  // the null values of kinds whose null flag is set, which the ranges leave
  // out.
  std::vector<float> null_values;
  int lines_per_check = 10;
  // The value order when it is known from elsewhere (a record written with
  // the set); when unset it is derived from the set.
  std::optional<ValueOrder> value_order;
  // After this many missing files the check stops with one line.
  int max_missing = 20;
};

// What the check counted, for the text and the JSON summary.
struct CheckCounts {
  int64_t conns = 0, nodes = 0, values = 0;
  int64_t accepted_nulls = 0, placeholders = 0;
  int64_t nan_values = 0;            // NaN values: no data, in no range
  std::vector<int> unselected;       // kinds taken as the 0.0 fill of layout 2
  int64_t files_verified = 0;        // output files whose size and checksum match the manifest
  int64_t bytes_verified = 0;
};

struct CheckResult {
  std::string error;      // set when the check could not run at all
  std::vector<std::string> problems;
  int64_t problem_count = 0;
  std::string summary;    // the text summary for a person
  std::vector<std::string> notes;  // what the set leaves open (not problems)
  Manifest manifest;      // present when the set has one
  CheckCounts counts;
  // With a manifest: the files in the set's folder that carry the names of
  // a set of its prefix (P_..._value.dat, P_....kvsml, P.svx.tmp, ...) but
  // that the manifest does not list, left by an earlier run with another
  // depth, layout or step range; sorted, as paths (folder/name).
  std::vector<std::string> leftovers;
};

// True when name is one an output set of prefix writes into its folder:
// prefix followed by "_", digit groups joined by "_" and ending in a digit
// group or "coord", "connect" or "value", then ".dat" or ".kvsml"; or the
// temporaries prefix.svx.tmp and prefix.manifest.json.tmp.
bool is_set_file_name(const std::string& name, const std::string& prefix);

// Checks the output set of svx_path. Done when nothing is wrong, failed when
// there is a problem or the check could not run (error set).
lumo::Status check_output_set(const std::string& svx_path, const CheckOptions& opt, CheckResult& result);
// The same, leaving the opened set in set (its values per node as found),
// for a caller that goes on to read the data.
lumo::Status check_output_set(const std::string& svx_path, const CheckOptions& opt, CheckResult& result, OutputSet& set);

// Opens a set to read its data (a viewer, not a check): the summary must be
// complete (no problem reported by OutputSet::open) and its counts sound
// (none negative, the elements adding up to the total), the manifest, when
// there is one, readable. The value order is the manifest's, or else derived
// as the check derives it, from the values of the first sub-volume with
// nodes alone (so that opening costs no read of the whole set). The sizes of
// the data files are not checked here: a reader checks each file as it
// reads it. Returns false with one line in error.
bool open_for_reading(const std::string& svx_path, OutputSet& set, Manifest& manifest, std::string& error);

// Counts per sub-volume at a glance: minimum, median, maximum, mean, the
// empty ones, and equal-width bins of whole counts (at most ten; none when
// every count is the same).
struct Balance {
  int64_t n = 0, min = 0, median = 0, max = 0, empty = 0;
  double mean = 0;
  struct Bin {
    int64_t lo = 0, hi = 0, count = 0;
  };
  std::vector<Bin> bins;
};
Balance balance_of(const std::vector<int32_t>& counts);

// The KVSML cell-type word of a type code ("unknown" for the rest).
const char* kvsml_cell_type(int32_t etype);

}  // namespace lumo_check

}  // namespace lumo
