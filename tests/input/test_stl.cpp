// STL input: ASCII as CAD tools export it (indented), binary (also with a
// header that begins with "solid"), the triangle mesh built from the facets,
// and the refusals (bad lines, facets that are not triangles, empty files,
// facet counts the file cannot hold).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ascii_stl_test_util.h"
#include "input/ucd_input.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"

using namespace lumo;

namespace {

using ascii_stl_test::Scratch;
namespace fx = stl_fixture;

Fparam params_for(const Scratch& sc, const std::string& file) {
  Fparam fp;
  fp.in_dir = sc.dir();
  fp.geom_file = file;
  return fp;
}

// A model as a pass finds it after a reader that set both flags: the STL
// setup must clear them.
Model model_with_flags_set() {
  Model m;
  m.run.nodesearch = 1;
  m.m_mixed_types = 1;
  return m;
}

std::vector<float> coords_of(const std::vector<fx::Facet>& facets) {
  std::vector<float> out;
  for (const auto& f : facets)
    for (const auto& v : f.v) out.insert(out.end(), v, v + 3);
  return out;
}

// The cube's triangle mesh: 36 nodes of their own, 12 triangles.
void expect_cube_mesh(const Fparam&, const Model& m) {
  EXPECT_EQ(m.m_nnodes, 36);
  EXPECT_EQ(m.m_nelements, 12);
  EXPECT_EQ(m.m_connectsize, 36);
  EXPECT_EQ(m.m_element_type, 2);
  EXPECT_EQ(m.m_elemcoms, 3);
  EXPECT_EQ(m.m_types[2], 12);
  EXPECT_EQ(m.m_nkinds, 1);
  EXPECT_EQ(m.m_nullflag.size(), 1u);
  EXPECT_EQ(m.m_nulldata.size(), 1u);
  EXPECT_EQ(m.m_mixed_types, 0);
  EXPECT_EQ(m.run.nodesearch, 0);
  ASSERT_EQ(m.m_connections.size(), 36u);
  ASSERT_EQ(m.m_ids.size(), 36u);
  for (int i = 0; i < 36; ++i) {
    EXPECT_EQ(m.m_connections[i], i + 1);
    EXPECT_EQ(m.m_ids[i], i + 1);
  }
  ASSERT_EQ(m.m_elemids.size(), 12u);
  for (int f = 0; f < 12; ++f) {
    EXPECT_EQ(m.m_elemids[f], f);
    EXPECT_EQ(m.m_elemtypes[f], 2);
  }
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(m.m_min[a], 0.0f);
    EXPECT_EQ(m.m_max[a], 1.0f);
  }
}

struct Layout {
  const char* name;
  const char* indent;
  const char* line_end;
};

class StlAsciiLayouts : public ::testing::TestWithParam<Layout> {};

// The cube as CAD tools export it: "solid name", facets indented with
// blanks or tabs (or not at all), "endsolid name"; also with CRLF ends.
TEST_P(StlAsciiLayouts, CubeAsExported) {
  const Layout l = GetParam();
  Scratch sc("stl_layout");
  fx::AsciiOptions opt;
  opt.name = "cube";
  opt.indent = l.indent;
  opt.line_end = l.line_end;
  const auto facets = fx::cube_facets();
  ASSERT_TRUE(ucd_ascii_fixture::write_text(sc.path("cube.stl"), fx::stl_ascii_text(facets, opt)));
  Fparam fp = params_for(sc, "cube.stl");
  Model m = model_with_flags_set();
  ASSERT_EQ(stl_ascii_read_geom(fp, m), 0) << sc.err() << sc.run();
  EXPECT_EQ(m.m_nfacets, 12);
  EXPECT_EQ(m.m_coords, coords_of(facets));
  ASSERT_EQ(setup_stl_geom(fp, m), 0) << sc.err();
  expect_cube_mesh(fp, m);
  EXPECT_TRUE(sc.err().empty()) << sc.err();
  const std::string run = sc.run();
  EXPECT_NE(run.find(" Preliminary facet Count :12   .\n"), std::string::npos) << run;
  EXPECT_NE(run.find(" Extracted 12 facets 12 .\n"), std::string::npos);
  EXPECT_NE(run.find(" Try to allocate 36 (m_ids).\n"), std::string::npos);
  EXPECT_NE(run.find(" NUMBER OF FACETS: 12\n"), std::string::npos);
  EXPECT_NE(run.find(" |||| max ->     1.00,     1.00,     1.00\n"), std::string::npos);
  EXPECT_NE(run.find(" |||| Trai    (type 2)  :         12\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Indent, StlAsciiLayouts,
                         ::testing::Values(Layout{"none", "", "\n"}, Layout{"blanks", "  ", "\n"},
                                           Layout{"tabs", "\t", "\n"}, Layout{"mixed", " \t", "\n"},
                                           Layout{"crlf", "  ", "\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Accepted variations: no endsolid at all, comment lines between and inside
// facets, blank lines, vertices separated by tabs, text after endsolid.
TEST(StlAscii, AcceptedVariations) {
  Scratch sc("stl_var");
  const std::string text =
      "solid part\n"
      "# exported by a CAD tool\n"
      "\n"
      "  facet normal 0 0 1\n"
      "    outer loop\n"
      "# inside\n"
      "      vertex 0 0 0\n"
      "      vertex\t1\t0\t0\n"
      "      vertex 0 1 0.5\n"
      "    endloop\n"
      "  endfacet\n"
      "   \n"
      "  facet normal 0 0 1\n"
      "    outer loop\n"
      "      vertex 2 0 0\n"
      "      vertex 3 0 0\n"
      "      vertex 2 1 -4\n"
      "    endloop\n"
      "  endfacet\n";
  ASSERT_TRUE(ucd_ascii_fixture::write_text(sc.path("p.stl"), text));
  Fparam fp = params_for(sc, "p.stl");
  Model m;
  ASSERT_EQ(stl_ascii_read_geom(fp, m), 0) << sc.err() << sc.run();
  EXPECT_EQ(m.m_nfacets, 2);
  EXPECT_EQ(m.m_coords, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 2, 0, 0, 3, 0, 0, 2, 1, -4}));
  ASSERT_EQ(setup_stl_geom(fp, m), 0);
  EXPECT_EQ(m.m_min[2], -4.0f);
  EXPECT_EQ(m.m_max[0], 3.0f);

  // Parsing ends at endsolid: what follows it is not read.
  ASSERT_TRUE(ucd_ascii_fixture::write_text(sc.path("q.stl"), text + "endsolid part\nnot an STL line\n"));
  fp.geom_file = "q.stl";
  Model m2;
  EXPECT_EQ(stl_ascii_read_geom(fp, m2), 0) << sc.err();
  EXPECT_EQ(m2.m_nfacets, 2);
}

struct StlBad {
  const char* what;
  const char* body;     // facets after "solid x\n"
  const char* err;      // expected in the error log
  const char* run;      // expected in the run log, or ""
};

class StlAsciiErrors : public ::testing::TestWithParam<StlBad> {};

TEST_P(StlAsciiErrors, Refused) {
  const StlBad c = GetParam();
  Scratch sc("stl_bad");
  ASSERT_TRUE(ucd_ascii_fixture::write_text(sc.path("b.stl"), std::string("solid x\n") + c.body));
  Fparam fp = params_for(sc, "b.stl");
  Model m;
  EXPECT_EQ(stl_ascii_read_geom(fp, m), 255) << c.what;
  EXPECT_NE(sc.err().find(c.err), std::string::npos) << c.what << "\n" << sc.err();
  if (*c.run) {
    EXPECT_NE(sc.run().find(c.run), std::string::npos) << c.what << "\n" << sc.run();
  }
}

#define FACET(a, b, c) " facet normal 0 0 1\n  outer loop\n" a b c "  endloop\n endfacet\n"
#define V "   vertex 0 0 0\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, StlAsciiErrors,
    ::testing::Values(
        StlBad{"bad line between facets", FACET(V, V, V) "  hello world\r\n" FACET(V, V, V),
               " ERROR: The stl_ascii_read function did not execute correctly:9   .\n",
               "  Bad STL command in facet    hello world.\n"},
        StlBad{"two vertices", FACET(V, V, V) FACET(V, V, ""), ": facet 2 (line 9) has 2 vertices, not three.\n", ""},
        StlBad{"four vertices", FACET(V, V, V V), ": facet 1 (line 2) has more than three vertices.\n", ""},
        StlBad{"missing endfacet", " facet normal 0 0 1\n  outer loop\n" V V V "  endloop\n" FACET(V, V, V),
               ": facet 1 (line 2) has more than three vertices.\n", ""},
        StlBad{"endsolid inside a facet", " facet normal 0 0 1\n" V V V "endsolid x\n", " Unexpected 'endsolid'\n", ""},
        StlBad{"end of file inside a facet", " facet normal 0 0 1\n" V V V,
               " Unexpected end of file\n ERROR: The stl_ascii_read function did not execute correctly:0   .\n", ""},
        StlBad{"vertex with two numbers", " facet normal 0 0 1\n vertex 1 2\n", ": line 3: vertex line has 2 numbers, 3 needed.\n",
               ""},
        StlBad{"no facets", "endsolid x\n", " holds no facets.\n", ""},
        StlBad{"binary junk", FACET(V, V, V) "\x01\x02\x03\n", "did not execute correctly:9", " Bad STL command in facet  \x01\x02\x03.\n"}),
    [](const auto& info) {
      std::string n;
      for (const char* p = info.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST(StlAscii, CannotOpen) {
  Scratch sc("stl_open");
  Fparam fp = params_for(sc, "none.stl");
  Model m;
  EXPECT_EQ(stl_ascii_read_geom(fp, m), 255);
  EXPECT_EQ(sc.err(), " ERROR: Can't open the STL ASCII input file: " + sc.path("none.stl") +
                          "\n ERROR: The stl_ascii_read function did not execute correctly:0   .\n");
  EXPECT_EQ(stl_bin_read_geom(fp, m), 255);
  EXPECT_NE(sc.err().find(" Can't STL Binary input: " + sc.path("none.stl") + "\n"), std::string::npos);
}

// A binary file whose header begins with "solid", as several CAD tools
// write it: read as binary, normals and attribute counts passed over.
TEST(StlBinary, HeaderBeginningWithSolid) {
  Scratch sc("stl_bin");
  auto facets = fx::cube_facets();
  facets[3].v[1][2] = 1.0e-7f;  // a value no text round trip would touch
  ASSERT_TRUE(fx::write_stl_binary(sc.path("c.stl"), facets, "solid cube exported as binary"));
  Fparam fp = params_for(sc, "c.stl");
  Model m = model_with_flags_set();
  ASSERT_EQ(stl_bin_read_geom(fp, m), 0) << sc.err();
  EXPECT_EQ(m.m_nfacets, 12);
  EXPECT_EQ(m.m_coords, coords_of(facets));
  ASSERT_EQ(setup_stl_geom(fp, m), 0);
  expect_cube_mesh(fp, m);
  EXPECT_NE(sc.run().find(" Header : solid cube exported as binary\n"), std::string::npos) << sc.run();
  EXPECT_NE(sc.run().find(" Number of facets : 12 \n"), std::string::npos);
  EXPECT_TRUE(sc.err().empty()) << sc.err();
}

TEST(StlBinary, Refusals) {
  Scratch sc("stl_binbad");
  const auto facets = fx::cube_facets();
  Fparam fp = params_for(sc, "b.stl");
  {
    // More facets claimed than the file holds: refused before allocating.
    ASSERT_TRUE(fx::write_stl_binary(sc.path("b.stl"), facets, "solid x", 13));
    Model m;
    EXPECT_EQ(stl_bin_read_geom(fp, m), 255);
    EXPECT_TRUE(m.m_coords.empty());
    EXPECT_NE(sc.err().find("facet count: count 13 does not fit in the 600 bytes left of " + sc.path("b.stl")),
              std::string::npos)
        << sc.err();
  }
  {
    ASSERT_TRUE(fx::write_stl_binary(sc.path("b.stl"), facets, "solid x", 4000000000LL));
    Model m;
    EXPECT_EQ(stl_bin_read_geom(fp, m), 255);
    EXPECT_TRUE(m.m_coords.empty());
  }
  {
    ASSERT_TRUE(fx::write_stl_binary(sc.path("b.stl"), {}, "solid empty"));
    Model m;
    EXPECT_EQ(stl_bin_read_geom(fp, m), 255);
    EXPECT_NE(sc.err().find(sc.path("b.stl") + " holds no facets.\n"), std::string::npos);
  }
  {
    // Shorter than its header.
    ASSERT_TRUE(ucd_ascii_fixture::write_text(sc.path("b.stl"), "solid x"));
    Model m;
    EXPECT_EQ(stl_bin_read_geom(fp, m), 255);
    EXPECT_NE(sc.err().find("unexpected end of file " + sc.path("b.stl")), std::string::npos);
  }
  // Fewer facets claimed than stored: only those are read.
  ASSERT_TRUE(fx::write_stl_binary(sc.path("b.stl"), facets, "x", 2));
  Model m;
  ASSERT_EQ(stl_bin_read_geom(fp, m), 0);
  EXPECT_EQ(m.m_nfacets, 2);
  EXPECT_EQ(m.m_coords.size(), 18u);
}

TEST(StlSetup, RefusesWithoutFacets) {
  Scratch sc("stl_setup");
  Fparam fp;
  Model m;
  EXPECT_EQ(setup_stl_geom(fp, m), 255);
  EXPECT_FALSE(sc.err().empty());
}

}  // namespace
