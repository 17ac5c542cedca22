// The manifest beside a summary file (P.manifest.json next to P.svx), as the
// checker uses it: the components with their names, units and null values,
// the order of the value files, and every output file's size and XXH3-64
// checksum. A set without a manifest (written before there were manifests)
// is checked as before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumo {

namespace lumo_check {

struct Svx;

class Problems;

struct ManifestComponent {
  std::string name, unit;
  int veclen = 1;
  int first_kind = 0;
  bool element = false;  // an element component averaged onto the nodes
  bool null_flag = false;
  std::vector<float> null_values;
};

struct ManifestFile {
  std::string path;  // relative to the manifest's folder
  int64_t size = 0;
  uint64_t xxh3 = 0;
};

struct Manifest {
  bool present = false;
  std::string path;
  int schema_version = 0;
  std::string tool_version;
  int nkinds = 0;
  std::vector<ManifestComponent> components;
  bool kind_major = true;
  int first_kind = 0, values_per_node = 0;
  bool zero_fill = false;
  int data_first = 0, data_count = 0;
  std::vector<ManifestFile> outputs;

  // True when c's name tells its kinds apart: not empty and no other
  // component's (structured grids name every component alike).
  bool names_kinds(const ManifestComponent& c) const;
  // The component that holds kind k (nullptr when none does).
  const ManifestComponent* component_of(int k) const;
  // A person's name for kind k: "pressure", "velocity_x", or the kind
  // number when the manifest names none.
  std::string kind_label(int k) const;
  // Every null value of the components (each once).
  std::vector<float> null_values() const;
};

// "<dir>/<prefix>.manifest.json" for "<dir>/<prefix>.svx".
std::string manifest_path_for(const std::string& svx_path);

// Reads the manifest beside svx_path. No manifest: true, m.present false.
// A manifest that cannot be read or is not one: false with one line in
// error (without the file name, which is m.path).
// A manifest longer than max_bytes is refused unread (error says so).
bool read_manifest(const std::string& svx_path, Manifest& m, std::string& error, int64_t max_bytes = INT64_MAX);

// The most bytes a manifest of the set the summary describes can take: a
// fixed allowance for the run's fields (its command line, parameters and
// host), and for every file of the set, every input a run of it reads and
// every component with its null values, room for a path of PATH_MAX bytes
// written escaped.
int64_t largest_manifest(const Svx& s);

// Verifies every output file the manifest lists: it must exist with the
// recorded size and checksum. Problems name the file. Returns the number of
// files whose bytes matched; bytes counts what was read.
int64_t verify_outputs(const Manifest& m, const std::string& dir, Problems& pr, int64_t& bytes);

}  // namespace lumo_check

}  // namespace lumo
