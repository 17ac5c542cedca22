// The bundled examples, as scripts/example.sh and the README run them: the
// inputs make_example writes, every examples/*.param converted (with
// --strict, so no example draws a parameter warning) and its set checked by
// lumo_check without a problem; between them the examples name every input
// form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_binary.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// The value of a key=value line of a parameter file (empty: no such line).
std::string value_of(const std::string& text, const std::string& key) {
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    const size_t b = at + key.size();
    if ((at == 0 || text[at - 1] == '\n') && b < text.size() && text[b] == '=')
      return text.substr(b + 1, text.find('\n', b) - b - 1);
    at = b;
  }
  return std::string();
}

TEST(Examples, EveryExampleConvertsAndChecks) {
  const std::string dir = make_temp_dir("examples");
  fs::copy(std::string(LUMO_SOURCE_DIR) + "/examples", dir + "/examples");
  RunResult g = run_program(LUMO_MAKE_EXAMPLE_BIN, {"out/example/input"}, dir);
  ASSERT_EQ(g.status, 0) << g.err;

  std::vector<std::string> params;
  for (const auto& e : fs::directory_iterator(dir + "/examples"))
    if (e.path().extension() == ".param") params.push_back(e.path().filename().string());
  std::sort(params.begin(), params.end());
  std::set<std::string> forms;
  for (const std::string& p : params) {
    SCOPED_TRACE(p);
    const std::string text = read_file(dir + "/examples/" + p);
    const std::string out_dir = value_of(text, "out_dir");
    ASSERT_FALSE(out_dir.empty());
    fs::create_directories(dir + "/" + out_dir);
    RunResult r = run_filter({"--strict", "examples/" + p}, dir);
    ASSERT_EQ(r.status, 0) << r.err << read_file(dir + "/lumo_filter.err.0000");
    RunResult c = run_program(LUMO_CHECK_BIN, {out_dir + "/" + value_of(text, "out_prefix") + ".svx"}, dir);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_NE(c.out.find("  problems    none\n"), std::string::npos) << c.out;
    // What the input is.
    if (!value_of(text, "in_prefix").empty()) forms.insert("UCD binary");
    if (!value_of(text, "ucd_inp").empty())
      forms.insert(r.out.find("Detected an old type of AVS format.") != std::string::npos ? "UCD ASCII, old form"
                                                                                          : "UCD ASCII");
    if (!value_of(text, "stl_ascii_file").empty()) forms.insert("STL ASCII");
    if (!value_of(text, "stl_bin_file").empty()) forms.insert("STL binary");
    if (!value_of(text, "field_file").empty()) forms.insert("field grid");
    if (!value_of(text, "plot3d_config_file").empty()) forms.insert("PLOT3D");
  }
  EXPECT_EQ(forms, (std::set<std::string>{"UCD binary", "UCD ASCII", "UCD ASCII, old form", "STL ASCII", "STL binary",
                                          "field grid", "PLOT3D"}));
  fs::remove_all(dir);
}

}  // namespace
