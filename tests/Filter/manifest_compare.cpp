/*
 * Makes the manifests of two output sets comparable and checks manifests against the files they
 * describe. A manifest is cut twice, once as parsed JSON and once line by line as text, and the
 * two results must agree; callers get the text, so the bytes that stay are the run's own. The
 * files travel as a map from path to bytes, with paths relative to the output folder. Differences
 * are raised as gtest failures.
 */
#include "manifest_compare.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>
#include <xxhash.h>

namespace lumo {

namespace fs = std::filesystem;

std::string manifest_of_set(const std::string& text, const std::string& out_dir) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return text;
  for (const char* key : {"created", "host", "command_line"}) {
    EXPECT_TRUE(j.contains(key)) << key;
    j.erase(key);
  }
  auto run_written = [&](const std::string& path) { return path.rfind(out_dir + "/", 0) == 0; };
  if (j.contains("inputs") && j["inputs"].is_array())
    for (auto& in : j["inputs"])
      if (in.is_object() && run_written(in.value("path", ""))) in.erase("modified");
  auto starts = [](const std::string& line, const char* head) { return line.rfind(head, 0) == 0; };
  std::string cut, path;
  bool in_command_line = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(pos, end - pos);
    pos = end;
    // An array spread over several lines is dropped up to its closing bracket at two spaces of
    // indent, that line included; an array closed on its first line never sets the flag.
    if (in_command_line) {
      in_command_line = !starts(line, "  ]");
      continue;
    }
    if (starts(line, "  \"created\": ") || starts(line, "  \"host\": ")) continue;
    if (starts(line, "  \"command_line\": [")) {
      in_command_line = line.find(']') == std::string::npos;
      continue;
    }
    if (starts(line, "      \"path\": ")) {
      // The value is parsed as JSON so that escapes are undone before it is compared with out_dir.
      // It is kept for the "modified" line, which must come after the path of its own entry.
      std::string v = line.substr(std::strlen("      \"path\": "));
      while (!v.empty() && (v.back() == '\n' || v.back() == ',')) v.pop_back();
      const nlohmann::json p = nlohmann::json::parse(v, nullptr, false);
      path = p.is_string() ? p.get<std::string>() : "";
    }
    if (starts(line, "      \"modified\": ") && run_written(path)) continue;
    cut += line;
  }
  // A cut that leaves a trailing comma or takes a line too many no longer parses to the same value
  // and fails here.
  EXPECT_EQ(nlohmann::ordered_json::parse(cut, nullptr, false), j) << "the run's fields were not cut cleanly:\n" << cut;
  return cut;
}

void expect_manifests_match(const std::map<std::string, std::string>& files, const std::string& out_dir) {
  auto is_manifest = [](const std::string& n) { return n.find(".manifest.json") != std::string::npos; };
  std::set<std::string> listed, run_inputs;
  for (const auto& [name, text] : files) {
    if (!is_manifest(name)) continue;
    SCOPED_TRACE(name);
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(j.is_object() && j.contains("outputs") && j.contains("inputs"));
    const std::string folder = fs::path(name).parent_path().string();
    for (const auto& in : j["inputs"]) {
      const std::string path = in.value("path", "");
      if (path.rfind(out_dir + "/", 0) == 0) run_inputs.insert(path.substr(out_dir.size() + 1));
    }
    // Output paths are relative to the manifest's own folder: sub/a.manifest.json listing b.dat
    // stands for sub/b.dat in files.
    for (const auto& f : j["outputs"]) {
      const std::string path = folder.empty() ? f.value("path", "") : folder + "/" + f.value("path", "");
      EXPECT_TRUE(listed.insert(path).second) << path << " is listed twice";
      auto it = files.find(path);
      if (it == files.end()) {
        ADD_FAILURE() << path << " is listed but not there";
        continue;
      }
      // A missing size reads as -1, which no file has, so it fails instead of passing unseen.
      EXPECT_EQ(f.value("size", int64_t{-1}), static_cast<int64_t>(it->second.size())) << path;
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx",
                    static_cast<unsigned long long>(XXH3_64bits(it->second.data(), it->second.size())));
      EXPECT_EQ(f.value("xxh3", ""), hex) << path;
    }
  }
  std::set<std::string> present;
  for (const auto& [name, bytes] : files)
    if (!is_manifest(name) && !run_inputs.count(name)) present.insert(name);
  EXPECT_EQ(listed, present);
}

void cut_manifests(std::map<std::string, std::string>& files, const std::string& out_dir) {
  const std::string tail = ".manifest.json";
  for (auto& [name, bytes] : files)
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      bytes = manifest_of_set(bytes, out_dir);
}

}  // namespace lumo
