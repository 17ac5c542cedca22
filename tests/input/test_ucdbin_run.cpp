// The filter binary on broken UCD binary input: one line from the reader,
// the driver's line, exit status 1, and nothing else (the sanitizer build
// runs the same binary, so a read out of bounds would show here too).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "run_binary.h"
#include "ucdbin_writer.h"

namespace {

ucdbin_fx::Mesh two_triangles() {
  ucdbin_fx::Mesh m;
  m.add_node(1, 0, 0, 0);
  m.add_node(2, 1, 0, 0);
  m.add_node(3, 0, 1, 0);
  m.add_node(5, 1, 1, 0);
  m.add_element(10, 1, 2, {1, 2, 3});
  m.add_element(20, 1, 2, {2, 5, 3});
  m.node_comps = {{"p", "Pa", 1, 0, 0.0f}};
  return m;
}

TEST(UcdbinRun, BrokenGeometryStopsTheConversion) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> write;  // nullptr: no file
    std::string reader_line;
  };
  const std::string file = "in/case00001.inp";
  const ucdbin_fx::StepValues values{{1, 2, 3, 4}, {}};
  const Case cases[] = {
      {"missing", nullptr, " can not open " + file + " .\n"},
      {"truncated",
       [&](const std::string& p) {
         ASSERT_TRUE(ucdbin_fx::write_full_file(p, two_triangles(), values, ucdbin_fx::Options()));
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 3);
       },
       " unexpected end of file " + file + ".\n"},
      {"no such node",
       [&](const std::string& p) {
         ucdbin_fx::Mesh m = two_triangles();
         m.connections[4] = 4;
         ASSERT_TRUE(ucdbin_fx::write_full_file(p, m, values, ucdbin_fx::Options()));
       },
       " element 2 (id 20) names node id 4, which no node in " + file + " carries.\n"},
      {"unknown type",
       [&](const std::string& p) {
         ucdbin_fx::Mesh m = two_triangles();
         m.elem_types[1] = 13;
         ASSERT_TRUE(ucdbin_fx::write_full_file(p, m, values, ucdbin_fx::Options()));
       },
       " Unkown element type : 13\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("ucdbin_run");
    std::filesystem::create_directories(dir + "/in");
    std::filesystem::create_directories(dir + "/out");
    ASSERT_TRUE(write_file(dir + "/p.param",
                           "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=2\n"
                           "n_layer=1\nout_dir=out\nout_prefix=o\n"));
    if (c.write) c.write(dir + "/" + file);
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.reader_line + " read_ucdbin_geom error.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/out"));
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
