// The per-type split of a mixed-element mesh: every per-type step file is
// compared byte for byte with the file the UCD binary test writer makes
// from the expected per-type mesh, and read back with the UCD binary reader.
// The expected node values come from the step reader run on the input, so
// the element values are averaged onto the nodes exactly as the split's
// own reading does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../input/ucdbin_test_env.h"
#include "division/division.h"
#include "input/ucd_input.h"
#include "core/io/strfmt.h"
#include "mixed_mesh.h"
#include "output/output.h"
#include "driver/split_types.h"
#include "ucdbin_writer.h"
#include "writer_fixture.h"

using namespace lumo;

// count_in_elements with the run spelled out: the node offset in, the
// element and node counts out.
static int count_type_at(const Fparam& fp, Model& m, int type, int64_t& elems, int64_t& nodes, int64_t& conns,
                         int64_t node_offset) {
  lumo::SubVolumeSpan run;
  run.sv = type;
  run.node_offset = node_offset;
  const int rc = count_in_elements(fp, m, type, run, conns).code();
  elems = run.elems;
  nodes = run.nodes;
  return rc;
}


namespace {

namespace fs = std::filesystem;
using ucdbin_fx::Mesh;
using ucdbin_fx::StepValues;

struct SplitInput {
  Mesh mesh;
  ucdbin_fx::Options opt;
  int64_t first = 1, last = 1;
  std::string format = "%05d";
};

SplitInput input_of(Mesh mesh, int64_t first, int64_t last, const std::string& format = "%05d") {
  SplitInput in;
  in.mesh = std::move(mesh);
  in.first = first;
  in.last = last;
  in.format = format;
  return in;
}

float step_time_of(int64_t s) { return 0.25f * static_cast<float>(s); }

// Writes the input series: a full file for the first step, data files after.
void write_input(const SplitInput& in, const Fparam& fp) {
  for (int64_t s = in.first; s <= in.last; ++s) {
    ucdbin_fx::Options o = in.opt;
    o.step_no = static_cast<int32_t>(s);
    o.step_time = step_time_of(s);
    const StepValues v = ucdbin_fx::make_hex_values(in.mesh, s);
    const std::string path = step_file_name(fp, s);
    ASSERT_TRUE(s == in.first ? ucdbin_fx::write_full_file(path, in.mesh, v, o)
                              : ucdbin_fx::write_data_file(path, in.mesh, v, o));
  }
}

Fparam params(const std::string& dir, const SplitInput& in) {
  Fparam fp;
  fp.in_dir = dir + "/in";
  fp.in_prefix = "case";
  fp.in_suffix = ".inp";
  fp.format = in.format;
  fp.out_dir = dir + "/out";
  fp.out_prefix = "sp";
  fp.tmp_dir = fp.out_dir;
  fp.start_step = in.first;
  fp.end_step = in.last;
  fp.mult_element_type = 1;
  return fp;
}

std::string text16(const name16& n) {
  std::string s(n.data(), 16);
  return s.substr(0, s.find('\0'));
}

// The model the reader leaves for step s of the input: mesh with node
// positions in the connections, and the step's values averaged onto nodes.
void read_reference(const Fparam& fp_in, int64_t s, Model& ref) {
  Fparam fp = fp_in;
  model_reset(ref);
  ASSERT_EQ(read_ucdbin_geom(fp, ref), 0);
  ucdbin_test::prepare_steps(fp, ref);
  ASSERT_EQ(read_ucdbin_data(fp, ref, s), 0);
}

// The per-type file of type t and step s that the split must write.
std::string expected_file(const Model& ref, const SplitInput& in, int t, int64_t s, const std::string& path) {
  std::vector<int64_t> starts;
  int64_t c = 0;
  std::set<int32_t> used;  // 0-based global positions
  for (int64_t e = 0; e < ref.m_nelements; ++e) {
    starts.push_back(c);
    const int code = ref.m_elemtypes[e];
    if (code == t)
      for (int j = 0; j < ref.m_nodes_per_type[code]; ++j) used.insert(ref.m_connections[c + j] - 1);
    c += ref.m_nodes_per_type[code];
  }
  std::map<int32_t, int32_t> local;
  Mesh out;
  StepValues v;
  for (int32_t p : used) {
    const int32_t n = static_cast<int32_t>(local.size()) + 1;
    local[p] = n;
    out.add_node(n, ref.m_coords[3 * p], ref.m_coords[3 * p + 1], ref.m_coords[3 * p + 2]);
    for (int k = 0; k < ref.m_nkinds; ++k) v.node.push_back(ref.m_values[static_cast<size_t>(p) * ref.m_nkinds + k]);
  }
  int32_t id = 0;
  for (int64_t e = 0; e < ref.m_nelements; ++e) {
    if (ref.m_elemtypes[e] != t) continue;
    out.elem_ids.push_back(++id);
    out.materials.push_back(ref.m_materials[e]);
    out.elem_types.push_back(static_cast<uint8_t>(t));
    for (int j = 0; j < ref.m_nodes_per_type[t]; ++j)
      out.connections.push_back(local[ref.m_connections[starts[e] + j] - 1]);
  }
  int kind = 0;
  for (int32_t k = 0; k < ref.m_ncomponents; ++k) {
    out.node_comps.push_back({text16(ref.m_cname[k]), text16(ref.m_cunit[k]), ref.m_veclen[k],
                              ref.m_nullflag[kind], ref.m_nulldata[kind]});
    kind += ref.m_veclen[k];
  }
  ucdbin_fx::Options o;
  o.title = in.opt.title;
  o.step_no = static_cast<int32_t>(s);
  o.step_time = step_time_of(s);
  EXPECT_TRUE(ucdbin_fx::write_full_file(path, out, v, o));
  return writer_test::Scratch::slurp(path);
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

struct Case {
  const char* what;
  SplitInput input;
  std::vector<int> types;               // the codes that occur
  std::vector<std::string> step_texts;  // as the format prints the steps
};

std::vector<Case> cases() {
  std::vector<Case> cs;
  {
    // 10 tetrahedra and 5 hexahedra, interleaved, with node ids that are not
    // positions and node and element components, over three steps.
    ucdbin_fx::MixedMeshOptions mo;
    mo.node_id_base = 5;
    mo.node_id_step = 3;
    Case c{"tetra and hexa", input_of(ucdbin_fx::make_mixed_mesh(15, 1, 1, {7, 4, 4}, mo), 1, 3), {4, 7},
           {"00001", "00002", "00003"}};
    cs.push_back(c);
  }
  {
    // No component at all: the files still read back.
    ucdbin_fx::MixedMeshOptions mo;
    mo.node_components = false;
    mo.element_component = false;
    Case c{"no components", input_of(ucdbin_fx::make_mixed_mesh(3, 2, 1, {4, 7}, mo), 1, 2), {4, 7}, {"00001", "00002"}};
    cs.push_back(c);
  }
  {
    // Only an element component: it becomes the one node component.
    ucdbin_fx::MixedMeshOptions mo;
    mo.node_components = false;
    Case c{"element component only", input_of(ucdbin_fx::make_mixed_mesh(3, 2, 1, {6, 5}, mo), 1, 1), {5, 6},
           {"00001"}};
    cs.push_back(c);
  }
  {
    // Four volume types, input with record markers, steps 11 and 12 printed
    // with three digits.
    SplitInput in = input_of(ucdbin_fx::make_mixed_mesh(4, 2, 2, {4, 5, 6, 7}), 11, 12, "%03d");
    in.opt.markers = true;
    in.opt.title = "four types";
    cs.push_back({"four types, %03d", in, {4, 5, 6, 7}, {"011", "012"}});
  }
  return cs;
}

TEST(SplitTypes, PerTypeFilesHoldExactlyTheirTypeAndReadBack) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    writer_test::Scratch sc;
    fs::create_directories(sc.path("in"));
    fs::create_directories(sc.path("out"));
    fs::create_directories(sc.path("want"));
    Fparam fp = params(sc.dir, c.input);
    write_input(c.input, fp);

    Model m;
    ASSERT_EQ(split_element_types(fp, m), 0);
    EXPECT_EQ(sc.err_log(), "");
    EXPECT_EQ(m.m_nnodes, 0);  // released and reset
    EXPECT_TRUE(m.m_connections.empty());
    for (int t = 0; t < 16; ++t) {
      const bool occurs = std::find(c.types.begin(), c.types.end(), t) != c.types.end();
      EXPECT_EQ(m.m_types[t] != 0, occurs) << t;
    }

    std::set<std::string> want_names;
    for (int t : c.types)
      for (const std::string& st : c.step_texts) want_names.insert(strfmt("%02d-sp%s.inp", t, st.c_str()));
    EXPECT_EQ(files_in(sc.path("out")), want_names);

    for (int64_t s = c.input.first; s <= c.input.last; ++s) {
      Model ref;
      read_reference(fp, s, ref);
      for (int t : c.types) {
        SCOPED_TRACE(t);
        const std::string name = strfmt("%02d-sp%s.inp", t, format_step(fp.format, s).c_str());
        const std::string got = writer_test::Scratch::slurp(sc.path("out/" + name));
        const std::string want = expected_file(ref, c.input, t, s, sc.path("want/" + name));
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);

        // Read back as an ordinary single-type mesh.
        Fparam back = fp;
        back.in_dir = fp.out_dir;
        back.in_prefix = strfmt("%02d-sp", t);
        back.start_step = s;
        Model bm;
        ASSERT_EQ(read_ucdbin_geom(back, bm), 0);
        EXPECT_EQ(bm.m_mixed_types, 0);
        EXPECT_EQ(bm.m_types[t], m.m_types[t]);
        EXPECT_EQ(bm.m_ncomponents, ref.m_ncomponents);
        EXPECT_EQ(bm.m_nelemcomponents, 0);
        ucdbin_test::prepare_steps(back, bm);
        ASSERT_EQ(read_ucdbin_data(back, bm, s), 0);
      }
    }
  }
}

// A node that a tetrahedron and a hexahedron share is in both files, each
// time with its own local number and the same values; element ids restart
// at 1 in each file and the materials are those of the input.
TEST(SplitTypes, SharedNodesIdsAndMaterials) {
  writer_test::Scratch sc;
  fs::create_directories(sc.path("in"));
  fs::create_directories(sc.path("out"));
  ucdbin_fx::MixedMeshOptions mo;
  mo.node_id_base = 100;
  mo.node_id_step = 7;
  SplitInput in = input_of(ucdbin_fx::make_mixed_mesh(15, 1, 1, {7, 4, 4}, mo), 2, 2);
  Fparam fp = params(sc.dir, in);
  write_input(in, fp);
  Model m;
  ASSERT_EQ(split_element_types(fp, m), 0);

  auto read_type = [&](int t, Model& out) {
    Fparam back = fp;
    back.in_dir = fp.out_dir;
    back.in_prefix = strfmt("%02d-sp", t);
    ASSERT_EQ(read_ucdbin_geom(back, out), 0);
    ucdbin_test::prepare_steps(back, out);
    ASSERT_EQ(read_ucdbin_data(back, out, 2), 0);
  };
  Model tet, hex;
  read_type(4, tet);
  read_type(7, hex);
  ASSERT_EQ(tet.m_nelements, 10);
  ASSERT_EQ(hex.m_nelements, 5);
  // Cell c is a hexahedron when c % 3 == 0; material 1 + c % 5.
  for (int32_t e = 0; e < 10; ++e) {
    const int c = 3 * (e / 2) + 1 + e % 2;
    EXPECT_EQ(tet.m_elemids[e], e + 1);
    EXPECT_EQ(tet.m_materials[e], 1 + c % 5);
  }
  for (int32_t e = 0; e < 5; ++e) {
    EXPECT_EQ(hex.m_elemids[e], e + 1);
    EXPECT_EQ(hex.m_materials[e], 1 + (3 * e) % 5);
  }
  // Node (1, 0, 0): corner of hexahedron 0 and of tetrahedron 1.
  auto find = [](const Model& mm, float x, float y, float z) {
    for (int64_t i = 0; i < mm.m_nnodes; ++i)
      if (mm.m_coords[3 * i] == x && mm.m_coords[3 * i + 1] == y && mm.m_coords[3 * i + 2] == z) return i;
    return int64_t{-1};
  };
  const int64_t in_tet = find(tet, 1, 0, 0), in_hex = find(hex, 1, 0, 0);
  ASSERT_GE(in_tet, 0);
  ASSERT_GE(in_hex, 0);
  EXPECT_EQ(tet.m_ids[in_tet], 1);  // the lowest node the tetrahedra use
  EXPECT_EQ(hex.m_ids[in_hex], 2);
  for (int k = 0; k < tet.m_nkinds; ++k)
    EXPECT_EQ(tet.m_values[in_tet * tet.m_nkinds + k], hex.m_values[in_hex * hex.m_nkinds + k]) << k;
  // Local numbers follow the global order, so the ids are 1, 2, ...
  for (int64_t i = 0; i < tet.m_nnodes; ++i) EXPECT_EQ(tet.m_ids[i], i + 1);
}

// The tables and logs list every type code, with count 0 where none occurs.
TEST(SplitTypes, RunLogListsEveryTypeCode) {
  writer_test::Scratch sc;
  fs::create_directories(sc.path("in"));
  fs::create_directories(sc.path("out"));
  SplitInput in = input_of(ucdbin_fx::make_mixed_mesh(15, 1, 1, {7, 4, 4}), 1, 1);
  Fparam fp = params(sc.dir, in);
  write_input(in, fp);
  Model m;
  ASSERT_EQ(split_element_types(fp, m), 0);
  const std::string log = sc.run_log();
  for (int t = 0; t < 16; ++t) {
    const int n = t == 4 ? 10 : t == 7 ? 5 : 0;
    EXPECT_NE(log.find(strfmt(" |||   elem_loop : %7d , subvolume_elems : %7d\n", t, n)), std::string::npos) << t;
  }
  EXPECT_NE(log.find(" |||  rank_elems = 15\n"), std::string::npos);
  EXPECT_NE(log.find(" |||  prov_len = 8\n"), std::string::npos);  // 64 nodes / 16 * 2
  EXPECT_NE(log.find(strfmt(" |||| filename          : %s/out/04-sp00001.inp\n", sc.dir.c_str())), std::string::npos);
  EXPECT_EQ(log.find("08-sp"), std::string::npos);
}

// A failure ends the split with one message and its line, result 255, the
// model released; files already written stay.
TEST(SplitTypes, FailuresStopTheSplit) {
  SplitInput in = input_of(ucdbin_fx::make_mixed_mesh(3, 1, 1, {4, 7}), 1, 2);

  {
    SCOPED_TRACE("missing step file");
    writer_test::Scratch sc;
    fs::create_directories(sc.path("in"));
    fs::create_directories(sc.path("out"));
    Fparam fp = params(sc.dir, in);
    write_input(in, fp);
    const std::string second = step_file_name(fp, 2);
    fs::remove(second);
    Model m;
    EXPECT_EQ(split_element_types(fp, m), 255);
    EXPECT_EQ(sc.err_log(), " can not open " + second + ".\n read_ucdbin_data error.\n");
    EXPECT_EQ(files_in(sc.path("out")), (std::set<std::string>{"04-sp00001.inp", "07-sp00001.inp"}));
    EXPECT_EQ(m.m_nnodes, 0);
  }
  {
    SCOPED_TRACE("missing geometry file");
    writer_test::Scratch sc;
    fs::create_directories(sc.path("out"));
    Fparam fp = params(sc.dir, in);
    Model m;
    EXPECT_EQ(split_element_types(fp, m), 255);
    EXPECT_EQ(sc.err_log(), " can not open " + step_file_name(fp, 1) + " .\n read_ucd_ascii_geom error.\n");
    EXPECT_TRUE(fs::is_empty(sc.path("out")));
  }
  {
    SCOPED_TRACE("per-type file cannot be written");
    writer_test::Scratch sc;
    fs::create_directories(sc.path("in"));
    fs::create_directories(sc.path("out/07-sp00002.inp"));  // a directory in its place
    Fparam fp = params(sc.dir, in);
    write_input(in, fp);
    Model m;
    EXPECT_EQ(split_element_types(fp, m), 255);
    EXPECT_EQ(sc.err_log(), " can not open " + fp.out_dir + "/07-sp00002.inp.\n write_ucdbin error.\n");
    EXPECT_TRUE(fs::exists(sc.path("out/04-sp00002.inp")));
    EXPECT_EQ(m.m_nnodes, 0);
  }
  {
    // A link at the name is never written through (here to a file outside
    // out; it was once /dev/full for a full disk, which a link can no
    // longer reach).
    SCOPED_TRACE("per-type file name is a symbolic link");
    writer_test::Scratch sc;
    fs::create_directories(sc.path("in"));
    fs::create_directories(sc.path("out"));
    { std::FILE* f = std::fopen(sc.path("outside").c_str(), "wb"); ASSERT_TRUE(f); std::fputs("keep", f); std::fclose(f); }
    fs::create_symlink(sc.path("outside"), sc.path("out/04-sp00001.inp"));
    Fparam fp = params(sc.dir, in);
    write_input(in, fp);
    Model m;
    EXPECT_EQ(split_element_types(fp, m), 255);
    EXPECT_EQ(sc.err_log(), " " + fp.out_dir +
                                "/04-sp00001.inp is a symbolic link: the run writes no output through a link.\n"
                                " write_ucdbin error.\n");
    EXPECT_EQ(writer_test::Scratch::slurp(sc.path("outside")), "keep");
    EXPECT_FALSE(fs::exists(sc.path("out/07-sp00001.inp")));
  }
}

// write_ucdbin on its own (without the split's element index) writes the
// same file, and refuses an element count that does not match the mesh.
TEST(SplitTypes, WriteUcdbinOnItsOwn) {
  writer_test::Scratch sc;
  fs::create_directories(sc.path("in"));
  fs::create_directories(sc.path("out"));
  SplitInput in = input_of(ucdbin_fx::make_mixed_mesh(3, 1, 1, {4, 7}), 1, 1);
  Fparam fp = params(sc.dir, in);
  write_input(in, fp);
  Model m;
  ASSERT_EQ(split_element_types(fp, m), 0);
  const std::string split_file = writer_test::Scratch::slurp(sc.path("out/07-sp00001.inp"));
  fs::remove(sc.path("out/07-sp00001.inp"));

  // The same collection the split makes for the hexahedra, by hand.
  Model r;
  read_reference(fp, 1, r);
  r.m_nodeflag.assign(static_cast<size_t>(r.m_nnodes), 0);
  r.m_nodes_trans.assign(static_cast<size_t>(r.m_nnodes), 0);
  r.m_subvolume_nodes.assign(static_cast<size_t>(r.m_nnodes), 0);
  r.m_subvolume_trans.assign(static_cast<size_t>(r.m_nnodes), 0);
  r.prov_len = r.m_nnodes;
  int64_t elems = 0, nodes = 0, conns = 0;
  ASSERT_EQ(count_type_at(fp, r, 7, elems, nodes, conns, 0), 0);
  ASSERT_EQ(elems, 1);
  load_nodes_trans(r, nodes, 0);
  EXPECT_EQ(write_ucdbin(fp, r, 1, 7, {7, 0, elems, nodes, 0, 0}), 0);
  EXPECT_TRUE(writer_test::Scratch::slurp(sc.path("out/07-sp00001.inp")) == split_file);
  EXPECT_EQ(sc.err_log(), "");

  EXPECT_EQ(write_ucdbin(fp, r, 1, 7, {7, 0, elems + 1, nodes, 0, 0}), 255);
  EXPECT_EQ(sc.err_log(), " type 7 has 1 elements, not 2 (" + fp.out_dir + "/07-sp00001.inp).\n");
}

}  // namespace
