#include "manifest/manifest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/element_types.h"
#include "core/filter_log.h"
#include "core/io/binio.h"
#include "manifest/json_float.h"

namespace lumo {

#ifndef LUMO_VERSION
#define LUMO_VERSION "unknown"
#endif

namespace {

using json = nlohmann::ordered_json;

json number(float v) { return json_from_float<json>(v); }

json form_value(const FormItem& f) {
  switch (f.type) {
    case FormItem::Number: {
      double d = f.number;
      if (d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
      return d;
    }
    case FormItem::Flag: return f.flag;
    default: return f.text;
  }
}

std::string utc_text(int64_t seconds, int64_t nanos) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[64];
  if (nanos >= 0)
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(nanos));
  else
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

std::string host_name() {
  char b[256] = {0};
  if (gethostname(b, sizeof b - 1) != 0) return "";
  return b;
}

// Output paths are written relative to the manifest's folder (out_dir, or
// below it when out_prefix names a folder too), so that a copied set
// verifies where it lands.
std::string relative_to(const std::string& dir, const std::string& path) {
  const std::string pre = dir + "/";
  if (path.compare(0, pre.size(), pre) == 0) return path.substr(pre.size());
  return path;
}

std::string folder_of_manifest(const SetRecord& set) {
  const std::string m = manifest_path(set.out_dir, set.prefix);
  return m.substr(0, m.rfind('/'));
}

std::string base_name(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

}  // namespace

std::string manifest_name(const SetRecord& set) { return manifest_path(set.out_dir, set.prefix); }

namespace {

// A name that is not UTF-8 (component names come from binary files) is
// written with U+FFFD in place of the bytes JSON cannot hold.
std::string dump(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

// Everything but the list of outputs, which can hold millions of files and
// is written entry by entry (write_outputs).
json manifest_head(const RunRecord& run, const SetRecord& set) {
  json j;
  j["schema"] = lumo::kManifestSchema;
  j["schema_version"] = lumo::kManifestSchemaVersion;
  j["tool"] = {{"name", run.tool}, {"version", LUMO_VERSION}};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  j["created"] = utc_text(now.tv_sec, -1);
  j["host"] = host_name();
  j["command_line"] = run.command_line;
  j["parameter_file"] = run.param_file;
  json params = json::object();
  for (const FormItem& p : run.params) params[p.key] = form_value(p);
  j["parameters"] = params;

  json inputs = json::array();
  std::vector<const InputRecord*> all;
  for (const InputRecord& in : run.inputs) all.push_back(&in);
  for (const InputRecord& in : set.inputs) all.push_back(&in);
  for (const InputRecord* p : all) {
    const InputRecord& in = *p;
    json r;
    r["path"] = in.path;
    r["size"] = in.size;
    // Whole seconds rounded down, so that a time before 1970 keeps a
    // fraction from 0 to 999999999 as well.
    const int64_t sec = in.mtime_ns >= 0 ? in.mtime_ns / 1000000000 : -((-in.mtime_ns + 999999999) / 1000000000);
    r["modified"] = in.size >= 0 ? json(utc_text(sec, in.mtime_ns - sec * 1000000000)) : json(nullptr);
    r["format"] = in.format;
    json form = json::object();
    for (const FormItem& f : in.form) form[f.key] = form_value(f);
    r["form"] = form;
    inputs.push_back(std::move(r));
  }
  j["inputs"] = inputs;

  json mesh;
  mesh["nodes"] = set.nnodes;
  mesh["elements"] = set.nelements;
  json types = json::array();
  for (int32_t t : set.element_types) types.push_back({{"code", t}, {"name", lumo::element_type_name(t)}});
  mesh["element_types"] = types;
  mesh["extents"] = {{"min", {number(set.min[0]), number(set.min[1]), number(set.min[2])}},
                     {"max", {number(set.max[0]), number(set.max[1]), number(set.max[2])}}};
  mesh["structured"] = set.structured;
  mesh["passes"] = set.passes;
  mesh["layout"] = set.layout;
  mesh["packed_files"] = set.packed_files;
  mesh["sub_volumes"] = set.nvolumes;
  mesh["n_layer"] = set.n_layer;
  mesh["steps"] = {{"first", set.first_step}, {"last", set.last_step}, {"count", set.last_step - set.first_step + 1}};
  j["mesh"] = mesh;

  json comps = json::array();
  for (const ComponentRecord& c : set.components) {
    json r;
    r["name"] = c.name;
    r["unit"] = c.unit;
    r["veclen"] = c.veclen;
    r["kinds"] = {c.first_kind, c.first_kind + c.veclen - 1};
    r["association"] = c.element ? "element" : "node";
    r["averaged_onto_nodes"] = c.element;
    json nv = json::array();
    for (float v : c.null_values) nv.push_back(number(v));
    r["null"] = {{"flag", c.null_flag}, {"value", c.null_values.empty() ? json(nullptr) : number(c.null_values[0])},
                 {"values", nv}};
    comps.push_back(std::move(r));
  }
  j["components"] = comps;

  j["values"] = {{"kinds", set.nkinds},
                 {"order", set.order.kind_major ? "kind-major" : "node-major"},
                 {"first_kind", set.order.first_kind},
                 {"values_per_node", set.order.count},
                 {"zero_fill", set.order.zero_fill},
                 {"data_kinds", {set.order.data_first, set.order.data_first + set.order.data_count - 1}}};

  j["summary"] = base_name(set.prefix) + ".svx";
  return j;
}

// The head as text, without its closing brace, so that the outputs follow
// as the last field.
std::string head_text(const RunRecord& run, const SetRecord& set) {
  std::string t = dump(manifest_head(run, set), 2);
  t.resize(t.rfind('}'));
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t + ",\n  \"outputs\": [";
}

// One line per output file, {"path":...,"size":...,"xxh3":"..."}. A set
// can hold millions of files, so only a path that needs escaping goes
// through the library; the size and the checksum are digits.
bool write_outputs(OutFile& f, const SetRecord& set) {
  const std::vector<WrittenFile> files = set.outputs.files();
  const std::string folder = folder_of_manifest(set);
  std::string line;
  for (size_t i = 0; i < files.size(); ++i) {
    const WrittenFile& w = files[i];
    line.assign(i == 0 ? "\n    {\"path\":" : ",\n    {\"path\":");
    const std::string name = relative_to(folder, w.path);
    // Printable ASCII other than the quote and the backslash stands in a
    // JSON string as it is; anything else is escaped by the library.
    const bool plain = std::all_of(name.begin(), name.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (plain) {
      line += '"';
      line += name;
      line += '"';
    } else {
      line += dump(json(name), -1);
    }
    char num[24];
    line += ",\"size\":";
    line.append(num, std::to_chars(num, num + sizeof num, w.size).ptr);
    line += ",\"xxh3\":\"";
    for (int d = 15; d >= 0; --d) line += "0123456789abcdef"[(w.xxh3 >> (4 * d)) & 15];
    line += "\"}";
    if (!f.puts(line)) return false;
  }
  return f.puts(files.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace

lumo::Status write_set_manifest(const RunRecord& run, const SetRecord& set) {
  const std::string name = manifest_name(set);
  const std::string tmp = name + ".tmp";
  OutFile f;
  bool ok = f.open(tmp, "wb");
  try {
    ok = ok && f.puts(head_text(run, set)) && write_outputs(f, set);
  } catch (const std::exception&) {
    log_message(LOG_ERR, "can not allocate memory(manifest).\n");
    ok = false;
  }
  ok = f.close() && ok;
  if (ok && std::rename(tmp.c_str(), name.c_str()) != 0) {
    log_message(LOG_ERR, "can not write %s (%s).\n", name.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    log_message(LOG_ERR, "write_manifest error.\n");
    stderr_line("the output set %s is not committed: its manifest %s could not be written",
                (set.out_dir + "/" + set.prefix + ".svx").c_str(), base_name(name).c_str());
    return lumo::Status::logged();
  }
  return lumo::Status::done();
}

}  // namespace lumo
