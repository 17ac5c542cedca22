/*
 * Builds the JSON text of a check from two sources: the opened set with its summary, which gives
 * the layout, extents and recorded ranges, and the check result, which gives the manifest, counts
 * and problems. Keys go into an ordered object, so the order of the assignments is the order in
 * the output. The success report and the error report end in the same serialising step, which also
 * adds the final newline.
 */
#include "json_report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "manifest/json_float.h"

namespace lumo {

namespace lumo_check {

namespace {

using json = nlohmann::ordered_json;

// nlohmann writes a bare NaN or infinity as null, and null already means "no recorded range" in
// the ranges below, so floats go through the shared conversion instead.
json number(float v) { return json_from_float<json>(v); }

// Paths and names may hold bytes that are not valid UTF-8. With the default handler dump would
// throw on them; replace writes a substitution character, so a report still comes out.
std::string dump(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

}  // namespace

std::string json_report(const OutputSet& set, const CheckResult& r) {
  const Svx& s = set.svx();
  json j;
  j["summary_file"] = s.path;
  j["summary_bytes"] = s.file_size;
  j["ok"] = r.problem_count == 0;
  j["layout"] = s.layout;
  // Scripts must expect this key to be absent for layouts 0 and 2.
  if (s.layout == 1) j["packed_files"] = s.packed;
  j["nodes"] = s.nnodes;
  j["elements"] = s.nelements;
  j["element_type"] = {{"code", s.etype}, {"name", kvsml_cell_type(s.etype)}};
  j["sub_volumes"] = s.nvolumes;
  j["depth"] = s.n_layer;
  j["boxes"] = set.box_kind() == BoxKind::Octants ? "octree" : set.box_kind() == BoxKind::NodeBounds ? "node-bounds" : "other";
  j["volume"] = {{"min", {number(s.vmin[0]), number(s.vmin[1]), number(s.vmin[2])}},
                 {"max", {number(s.vmax[0]), number(s.vmax[1]), number(s.vmax[2])}}};
  j["steps"] = {{"first", s.first_step}, {"last", s.last_step}, {"count", s.nsteps()}};
  j["kinds"] = s.nkinds;
  j["values_per_node"] = set.values_per_node();
  if (set.values_per_node() > 0) j["value_order"] = value_order_text(set.value_order(), s.nkinds);
  const Manifest& m = r.manifest;
  json kinds = json::array();
  // One entry per kind, in kind order; the label falls back to the plain number when there is no
  // manifest.
  for (int k = 0; k < s.nkinds; ++k) {
    json kj;
    kj["kind"] = k;
    kj["label"] = m.present ? m.kind_label(k) : std::to_string(k);
    if (m.present) {
      if (const ManifestComponent* c = m.component_of(k)) {
        kj["component"] = c->name;
        kj["unit"] = c->unit;
      }
    }
    json ranges = json::array();
    for (int64_t st = 0; st < s.nsteps(); ++st) {
      // A step without a recorded range still gets its entry, with both bounds null, so the array
      // has one element for each step.
      if (s.has_range(st, k))
        ranges.push_back({{"step", set.step_number(st)}, {"min", number(s.range_min(st, k))}, {"max", number(s.range_max(st, k))}});
      else
        ranges.push_back({{"step", set.step_number(st)}, {"min", nullptr}, {"max", nullptr}});
    }
    kj["ranges"] = ranges;
    kinds.push_back(std::move(kj));
  }
  j["kind_ranges"] = kinds;
  if (m.present) {
    json comps = json::array();
    // "kinds" is an inclusive pair: first_kind 2 with veclen 3 is written as [2, 4].
    for (const ManifestComponent& c : m.components) {
      json nv = json::array();
      for (float v : c.null_values) nv.push_back(number(v));
      comps.push_back({{"name", c.name},
                       {"unit", c.unit},
                       {"veclen", c.veclen},
                       {"kinds", {c.first_kind, c.first_kind + c.veclen - 1}},
                       {"association", c.element ? "element" : "node"},
                       {"null_flag", c.null_flag},
                       {"null_values", nv}});
    }
    j["components"] = comps;
  }
  // Used for both nodes and elements, so the two balance objects have the same fields.
  auto balance = [](const std::vector<int32_t>& v) {
    const Balance b = balance_of(v);
    json bins = json::array();
    for (const Balance::Bin& bin : b.bins) bins.push_back({{"lo", bin.lo}, {"hi", bin.hi}, {"count", bin.count}});
    return json{{"min", b.min}, {"median", b.median}, {"max", b.max}, {"mean", b.mean}, {"empty", b.empty},
                {"bins", bins}};
  };
  j["balance"] = {{"nodes", balance(s.nodes)}, {"elements", balance(s.elems)}};
  const CheckCounts& c = r.counts;
  j["checked"] = {{"connection_entries", c.conns}, {"node_positions", c.nodes}, {"values", c.values}};
  j["accepted"] = {{"null_values", c.accepted_nulls}, {"placeholders", c.placeholders}, {"nan_values", c.nan_values}};
  j["unselected_kinds"] = c.unselected;
  // The manifest key is present either way, null without a manifest, while "components" is left
  // out altogether.
  if (m.present)
    j["manifest"] = {{"path", m.path},
                     {"schema_version", m.schema_version},
                     {"files", m.outputs.size()},
                     {"files_verified", c.files_verified},
                     {"bytes_verified", c.bytes_verified}};
  else
    j["manifest"] = nullptr;
  j["notes"] = r.notes;
  j["leftovers"] = r.leftovers;
  j["problem_count"] = r.problem_count;
  j["problems"] = r.problems;
  return dump(j);
}

// Has no problem_count or problems: a script should look for "error" before it reads the other
// fields.
std::string json_error_report(const std::string& svx_path, const std::string& error) {
  json j;
  j["summary_file"] = svx_path;
  j["ok"] = false;
  j["error"] = error;
  return dump(j);
}

}  // namespace lumo_check

}  // namespace lumo
