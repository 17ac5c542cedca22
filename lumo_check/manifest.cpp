/*
 * Loads the manifest beside a summary file, answers questions about its components and compares
 * the files it lists with those on disk. read_manifest turns down unsuitable files before it reads
 * them, then parses the text and sets present as its last step, so the fields count only when that
 * flag is true. largest_manifest computes a size limit from the summary's counts that can be
 * passed to it as max_bytes. verify_outputs works on the list that was read and records problems
 * file by file instead of stopping at the first.
 */
#include "manifest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "check.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "manifest/json_float.h"
#include "manifest/schema.h"

namespace lumo {

namespace lumo_check {

namespace {

using json = nlohmann::json;

// Takes exactly 16 lowercase hex digits, most significant first: "00000000000000ff" gives 255,
// while "FF" fails on its length and capitals fail as digits. On failure v may hold a partial
// value and must not be used.
bool parse_hex64(const std::string& s, uint64_t& v) {
  if (s.size() != 16) return false;
  v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | uint64_t(d);
  }
  return true;
}

// Compares bits, not values: a NaN equals itself when its bits are the same, and 0 and -0 count as
// different.
bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The range is half open: first_kind 2 with veclen 3 covers kinds 2, 3 and 4. If components
// overlap, the first one wins. The pointer goes into components and is invalid once that vector
// changes.
const ManifestComponent* Manifest::component_of(int k) const {
  for (const ManifestComponent& c : components)
    if (k >= c.first_kind && k < c.first_kind + c.veclen) return &c;
  return nullptr;
}

// The count includes c itself, so 1 means that no other component shares the name; c must
// therefore be one of this manifest's components.
bool Manifest::names_kinds(const ManifestComponent& c) const {
  if (c.name.empty()) return false;
  int same = 0;
  for (const ManifestComponent& o : components) same += o.name == c.name ? 1 : 0;
  return same == 1;
}

// For "velocity" with first_kind 1 and veclen 3, kind 2 has index 1 and becomes "velocity_y".
// Above three entries letters run out and the index is used, as in "name_1".
std::string Manifest::kind_label(int k) const {
  const ManifestComponent* c = component_of(k);
  if (!c || !names_kinds(*c)) return strfmt("%d", k);
  if (c->veclen == 1) return c->name;
  const int i = k - c->first_kind;
  if (c->veclen <= 3) return c->name + "_" + "xyz"[i];
  return strfmt("%s_%d", c->name.c_str(), i);
}

std::vector<float> Manifest::null_values() const {
  std::vector<float> out;
  for (const ManifestComponent& c : components)
    for (float v : c.null_values) {
      bool seen = false;
      // Bitwise comparison matters here: with == a NaN would never match itself and would be added
      // again for each component that has it.
      for (float o : out) seen = seen || same_float(o, v);
      if (!seen) out.push_back(v);
    }
  return out;
}

// "a/b.svx" becomes "a/b.manifest.json"; a path without that ending keeps its full name and gets
// the suffix added.
std::string manifest_path_for(const std::string& svx_path) {
  std::string base = svx_path;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".svx") == 0) base.resize(base.size() - 4);
  return base + ".manifest.json";
}

int64_t largest_manifest(const Svx& s) {
  // The sums are done in double because products of large counts could overflow int64_t. Negative
  // counts are raised to 0, and the steps to at least 1.
  const double V = std::max<int64_t>(0, s.nvolumes), S = std::max<int64_t>(1, s.nsteps()),
               K = std::max<int32_t>(0, s.nkinds), P = std::max<int32_t>(0, s.packed);
  double files = s.layout == 0 ? 2 * V * S + 2 * V : s.layout == 1 ? P : S + 2;
  files += 1;                              // the summary
  const double inputs = 4 * S + 8;         // parameter file, step files (and per-type ones), PLOT3D files
  constexpr double kEntry = 32 * 1024;     // a path of PATH_MAX bytes, each escaped as \uXXXX, and its fields
  constexpr double kFixed = 16.0 * 1024 * 1024;  // command line (escaped), parameters, host, mesh
  // For layout 2 with 10 steps and 4 kinds: 13 files and 48 inputs take 61 * 32768 = 1998848
  // bytes, the kinds 4 * 33088 = 132352, and with the fixed part the limit is 18908416.
  const double bound = kFixed + (files + inputs) * kEntry + K * (kEntry + 32 * S);
  // The cut-off lies a little below INT64_MAX, so the cast never meets a double that is out of
  // range, which would be undefined behaviour.
  return bound >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(bound);
}

bool read_manifest(const std::string& svx_path, Manifest& m, std::string& error, int64_t max_bytes) {
  // Clears what an earlier read left behind; path is set at once, so that callers can name the
  // file in an error.
  m = Manifest();
  m.path = manifest_path_for(svx_path);
  struct stat st;
  if (::lstat(m.path.c_str(), &st) != 0) return true;
  // lstat sees the link itself, so a dangling link is reported rather than taken for a missing
  // manifest. For a good link stat overwrites st, and the tests below look at the target.
  if (S_ISLNK(st.st_mode) && ::stat(m.path.c_str(), &st) != 0) {
    error = "the manifest is a link to nothing";
    return false;
  }
  // A FIFO or a device is never opened: the check must not wait on one.
  if (!S_ISREG(st.st_mode)) {
    error = "the manifest is not a regular file";
    return false;
  }
  if (int64_t(st.st_size) > max_bytes) {
    error = strfmt("the manifest is %lld bytes long, more than any manifest of this set can take (%lld bytes): not read",
                   (long long)st.st_size, (long long)max_bytes);
    return false;
  }
  InFile in;
  if (!in.open(m.path, true)) {
    error = "can not open the manifest";
    return false;
  }
  // Asked again of the opened file, which may have grown or been replaced since the stat; this
  // size decides the allocation below.
  if (in.size() > max_bytes) {
    error = strfmt("the manifest is %lld bytes long, more than any manifest of this set can take (%lld bytes): not read",
                   (long long)in.size(), (long long)max_bytes);
    return false;
  }
  std::string text;
  try {
    text.resize(size_t(in.size()));
  } catch (const std::exception&) {
    error = "can not read the manifest (out of memory)";
    return false;
  }
  if (!text.empty() && in.read_some(text.data(), text.size()) != text.size()) {
    error = "can not read the manifest";
    return false;
  }
  // With exceptions switched off, a syntax error gives a discarded value, which the next line
  // tests.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "not a manifest (not a JSON object)";
    return false;
  }
  // Missing fields and wrong types throw inside nlohmann, and the explicit throws below join them,
  // so all end in the one message of the handler. Fields read with value() may be absent, those
  // read with at() may not.
  try {
    if (j.value("schema", std::string()) != lumo::kManifestSchema) {
      error = strfmt("not a manifest (no \"schema\": \"%s\")", lumo::kManifestSchema);
      return false;
    }
    m.schema_version = j.at("schema_version").get<int>();
    if (m.schema_version < 1) {
      error = strfmt("schema version %d is not known", m.schema_version);
      return false;
    }
    if (j.contains("tool") && j["tool"].is_object()) m.tool_version = j["tool"].value("version", std::string());
    for (const json& c : j.at("components")) {
      ManifestComponent r;
      r.name = c.at("name").get<std::string>();
      r.unit = c.value("unit", std::string());
      r.veclen = c.at("veclen").get<int>();
      r.first_kind = c.at("kinds").at(0).get<int>();
      r.element = c.value("association", std::string()) == "element";
      const json& n = c.at("null");
      r.null_flag = n.at("flag").get<bool>();
      for (const json& v : n.at("values")) {
        float f;
        if (!json_to_float(v, f)) throw std::runtime_error("null value");
        r.null_values.push_back(f);
      }
      m.components.push_back(std::move(r));
    }
    const json& v = j.at("values");
    m.nkinds = v.at("kinds").get<int>();
    const std::string order = v.at("order").get<std::string>();
    if (order != "kind-major" && order != "node-major") throw std::runtime_error("order");
    m.kind_major = order == "kind-major";
    m.first_kind = v.at("first_kind").get<int>();
    m.values_per_node = v.at("values_per_node").get<int>();
    m.zero_fill = v.value("zero_fill", false);
    // By default the data kinds are all the stored kinds. An optional inclusive pair narrows them:
    // [2, 5] gives data_first 2 and data_count 4.
    m.data_first = m.first_kind;
    m.data_count = m.values_per_node;
    if (v.contains("data_kinds")) {
      m.data_first = v["data_kinds"].at(0).get<int>();
      m.data_count = v["data_kinds"].at(1).get<int>() - m.data_first + 1;
    }
    for (const json& f : j.at("outputs")) {
      ManifestFile r;
      r.path = f.at("path").get<std::string>();
      r.size = f.at("size").get<int64_t>();
      if (!parse_hex64(f.at("xxh3").get<std::string>(), r.xxh3)) throw std::runtime_error("xxh3");
      m.outputs.push_back(std::move(r));
    }
  } catch (const std::exception&) {
    error = "the manifest lacks a field or holds one of the wrong type";
    return false;
  }
  // Set only after every field has been read, so a failed read leaves present false even when some
  // fields are filled.
  m.present = true;
  return true;
}

// Each listed file gives at most one problem, since every failed test moves on to the next file.
// bytes is added to, not reset, so the caller must start it at a known value.
int64_t verify_outputs(const Manifest& m, const std::string& dir, Problems& pr, int64_t& bytes) {
  int64_t good = 0;
  for (const ManifestFile& f : m.outputs) {
    // The converter lists the files of the set by their names in its
    // folder; a manifest that names anything else is not followed there.
    if (f.path.empty() || f.path[0] == '/' || f.path == ".." || f.path.compare(0, 3, "../") == 0 ||
        f.path.find("/../") != std::string::npos) {
      pr.add(m.path, "manifest", strfmt("output \"%s\" is not a file of the set's folder", f.path.c_str()));
      continue;
    }
    const std::string path = dir + "/" + f.path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      pr.add(path, "missing", "missing (listed in the manifest)");
      continue;
    }
    // A FIFO or a device is never opened: the check must not wait on one.
    if (!S_ISREG(st.st_mode)) {
      pr.add(path, "missing", "not a regular file (listed in the manifest)");
      continue;
    }
    const int64_t size = int64_t(st.st_size);
    // Comparing sizes first avoids hashing a file that can not match. The offset named is where
    // the shorter length ends: 100 bytes on disk against 120 recorded gives offset 100.
    if (size != f.size) {
      pr.add(path, "checksum",
             strfmt("offset %lld: the file is %lld bytes long, the manifest records %lld", (long long)std::min(size, f.size),
                    (long long)size, (long long)f.size));
      continue;
    }
    uint64_t h = 0;
    int64_t n = 0;
    if (!xxh3_of_file(path, h, n, true)) {
      pr.add(path, "missing", "can not be read");
      continue;
    }
    // Counted before the comparison, so files with a wrong checksum add to bytes but not to the
    // returned number.
    bytes += n;
    if (h != f.xxh3) {
      pr.add(path, "checksum",
             strfmt("checksum %s, the manifest records %s: the file's bytes are not those written",
                    xxh3_hex(h).c_str(), xxh3_hex(f.xxh3).c_str()));
      continue;
    }
    ++good;
  }
  return good;
}

}  // namespace lumo_check

}  // namespace lumo
