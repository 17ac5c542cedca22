// KVSML files name their arrays relative to themselves, in attribute text
// that a real XML parser reads back as the file names on disk; a prefix that
// no XML text can carry is refused before anything is written. Through the
// real binary (run_filter also parses every KVSML file it wrote).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// One step of a 2 x 2 x 2 hexahedral box in dir/in.
void write_input(const std::string& dir) {
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(2, 2, 2);
  mesh.node_comps = {{"p", "", 1, 0, 0.0f}};
  ucdbin_fx::StepValues v;
  for (int64_t n = 0; n < mesh.nnodes(); ++n) v.node.push_back(static_cast<float>(n));
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, v, ucdbin_fx::Options()));
}

std::string param(const std::string& prefix, int file_type) {
  return "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=1\nn_layer=1\nout_dir=out\n"
         "file_type=" + std::to_string(file_type) + "\nout_prefix=" + prefix + "\n";
}

// The value of attribute `file` of the DataArray under `element`, as libxml2
// reads it (entities and character references resolved).
std::string array_name(const std::string& kvsml, const char* element) {
  RunResult r = run_program("/usr/bin/xmllint",
                            {"--xpath", std::string("string(//") + element + "/DataArray/@file)", kvsml}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();  // xmllint ends the string with a line feed
  return r.out;
}

TEST(KvsmlNames, ArraysAreNamedRelativeToTheKvsmlFile) {
  struct Case {
    const char* what;
    std::string prefix;   // out_prefix as written in the parameter file
    std::string folder;   // below out, where the set lies
    std::string base;     // the prefix's part after its folder
  };
  const Case cases[] = {
      {"plain", "case", "", "case"},
      {"a prefix with a folder", "run1/case", "run1/", "case"},
      {"XML specials", "a\"b<c>d&e'f", "", "a\"b<c>d&e'f"},
      {"a tab", "x\ty", "", "x\ty"},
      {"UTF-8 text", "caf\xc3\xa9_\xe6\xb8\xa9", "", "caf\xc3\xa9_\xe6\xb8\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("kvsml_names");
    write_input(dir);
    if (!c.folder.empty()) fs::create_directories(dir + "/out/" + c.folder);
    ASSERT_TRUE(write_file(dir + "/p.param", param(c.prefix, 0)));
    RunResult r = run_filter({"p.param"}, dir);
    ASSERT_EQ(r.status, 0) << read_file(dir + "/lumo_filter.err.0000");
    const std::string here = dir + "/out/" + c.folder;
    const std::string kvsml = here + c.base + "_00001_0000003_0000008.kvsml";
    ASSERT_TRUE(fs::exists(kvsml));
    const std::string names[3] = {array_name(kvsml, "Coord"), array_name(kvsml, "Connection"),
                                  array_name(kvsml, "Value")};
    EXPECT_EQ(names[0], c.base + "_0000003_0000008_coord.dat");
    EXPECT_EQ(names[1], c.base + "_0000003_0000008_connect.dat");
    EXPECT_EQ(names[2], c.base + "_00001_0000003_0000008_value.dat");
    for (const std::string& n : names) EXPECT_TRUE(fs::is_regular_file(here + n)) << n;
    fs::remove_all(dir);
  }
  // The sets pass the checker too.
  for (const char* prefix : {"case", "run1/case", "a\"b<c>d&e'f"}) {
    const std::string dir = make_temp_dir("kvsml_names_check");
    write_input(dir);
    fs::create_directories(dir + "/out/run1");
    ASSERT_TRUE(write_file(dir + "/p.param", param(prefix, 0)));
    ASSERT_EQ(run_filter({"p.param"}, dir).status, 0);
    EXPECT_EQ(run_program(LUMO_CHECK_BIN, {"out/" + std::string(prefix) + ".svx"}, dir).status, 0) << prefix;
    fs::remove_all(dir);
  }
}

// Bytes that are no UTF-8 text, or control characters, can not stand in an
// XML attribute in any form: with KVSML output (layout 0) such a prefix is
// refused before anything is written; the other layouts write no XML.
TEST(KvsmlNames, PrefixesNoXmlCanCarryAreRefusedInLayoutZero) {
  struct Case {
    const char* what;
    std::string prefix;
    int file_type;
    std::string err;  // "" for a run that ends well
  };
  const Case cases[] = {
      {"Latin-1 bytes", "caf\xe9", 0,
       " out_prefix caf\xe9 is not UTF-8 text: the KVSML files could not name their arrays.\n"},
      {"a cut UTF-8 sequence", "ab\xe6\xb8", 0,
       " out_prefix ab\xe6\xb8 is not UTF-8 text: the KVSML files could not name their arrays.\n"},
      {"an overlong form", "a\xc0\xaf", 0,
       " out_prefix a\xc0\xaf is not UTF-8 text: the KVSML files could not name their arrays.\n"},
      {"a control character", "a\x01z", 0,
       " out_prefix a\x01z holds a control character: the KVSML files could not name their arrays.\n"},
      {"Latin-1 bytes in layout 2", "caf\xe9", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("kvsml_refused");
    write_input(dir);
    ASSERT_TRUE(write_file(dir + "/p.param", param(c.prefix, c.file_type)));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(fs::exists(dir + "/out/" + c.prefix + ".svx"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(fs::is_empty(dir + "/out"));
    }
    fs::remove_all(dir);
  }
}

}  // namespace
