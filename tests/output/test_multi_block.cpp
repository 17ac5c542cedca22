// Multi-block input: two blocks converted one after the other into the same
// sub-volume files, KVSML files and summary file.
#include <filesystem>
#include <limits>
#include <map>

#include "kvsml_xml.h"
#include "writer_fixture.h"

using namespace lumo;

using namespace writer_test;

namespace {

constexpr float kBig = std::numeric_limits<float>::max();

// Leaf boxes shrunk to the sub-volume's nodes, as the geometry output does
// for structured grids.
void shrink_leaves(Model& m) {
  int64_t off = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    float lo[3] = {kBig, kBig, kBig}, hi[3] = {-kBig, -kBig, -kBig};
    for (int64_t k = off; k < off + m.m_nodes_per_subvolume[static_cast<size_t>(i)]; ++k)
      for (int a = 0; a < 3; ++a) {
        float c = m.m_coords[3 * static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(k)]) + a];
        lo[a] = std::min(lo[a], c);
        hi[a] = std::max(hi[a], c);
      }
    tree_node& t = m.tree[static_cast<size_t>(m.first_leaf() + i)];
    t.box.min[0] = lo[0], t.box.min[1] = lo[1], t.box.min[2] = lo[2];
    t.box.max[0] = hi[0], t.box.max[1] = hi[1], t.box.max[2] = hi[2];
    off += m.m_nodes_per_subvolume[static_cast<size_t>(i)];
  }
}

// Block 0: a 2x2x2 grid (one cell, sub-volume 0), coordinates shifted by 0.
// Block 1: a 2x2x3 grid shifted by 10, cell 0 in sub-volume 0, cell 1 in
// sub-volume 1. Two kinds, steps 1 and 2.
void run_block(Fparam& fp, Model& m, int block, const std::string& out_dir, int64_t component) {
  model_release(m);
  model_reset(m);
  m.m_block = block;
  m.m_nblocks = 2;
  if (block == 0)
    make_grid_model(fp, m, 2, 2, 2, 1, {{0}}, 2, 0.0f);
  else
    make_grid_model(fp, m, 2, 2, 3, 1, {{0}, {1}}, 2, 10.0f);
  fp.input_format = InputFormat::plot3d;
  m.shape.multi_block = true;  // what the PLOT3D reader says of its input
  fp.out_dir = out_dir;
  fp.component = component;
  fp.start_step = 1;
  fp.end_step = 2;
  ASSERT_EQ(write_all_geom(fp, m), 0);
  shrink_leaves(m);
  ASSERT_EQ(write_svx_multi(fp, m, m.m_min, m.m_max), 0);
  m.m_nsteps = 2;
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 2; ++k) {
      m.m_value_min.push_back((block == 0 ? 5.0f : 3.0f) + 10 * s + k);
      m.m_value_max.push_back((block == 0 ? 50.0f : 70.0f) + 10 * s + k);
      m.mt_nullflag.push_back(0);
      m.mt_nulldata.push_back(0.0f);
    }
  for (int64_t step = 1; step <= 2; ++step) {
    int64_t off = 0;
    for (int32_t i = 0; i < m.m_nvolumes; ++i) {
      int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
      ASSERT_EQ(write_kvsml_xmls_multi(fp, m, step, i + 1, m.m_nvolumes,
                                       m.m_elems_per_subvolume[static_cast<size_t>(i)], nodes),
                0);
      ASSERT_EQ(write_value_blocks(fp, m, step, i + 1, m.m_nvolumes, nodes, off), 0);
      off += nodes;
    }
  }
  ASSERT_EQ(write_svx_value(fp, m), 0);
}

std::vector<float> grid_coords(int d3, float shift, int first, int count) {
  std::vector<float> v;
  for (int n = first; n < first + count; ++n) {
    v.push_back(n % 2 + shift);
    v.push_back((n / 2) % 2 + shift);
    v.push_back(n / 4 + shift);
  }
  (void)d3;
  return v;
}

template <class T>
std::vector<T> cat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Kind c of node n in a block shifted by `shift`.
float val(int c, int n, float shift) { return 1000.0f * c + n + shift; }

std::string kvsml_counts(const std::string& text) {
  size_t a = text.find("<Node nnodes=\"");
  size_t b = text.find("<Cell ncells=\"");
  if (a == std::string::npos || b == std::string::npos) return "missing";
  return text.substr(a + 14, text.find('"', a + 14) - a - 14) + "/" +
         text.substr(b + 14, text.find('"', b + 14) - b - 14);
}

TEST(MultiBlock, TwoBlocksAssembleIntoOneSetOfFiles) {
  for (int64_t component : {int64_t{-1}, int64_t{5}}) {
    Scratch d;
    Fparam fp;
    Model m;
    ASSERT_EQ(block_node_offsets_create(m, 8), 0);
    // The same run twice on one model: nothing of the first run may leak
    // into the second.
    for (int run = 0; run < 2; ++run) {
      run_block(fp, m, 0, d.dir, component);
      if (run == 0) {
        EXPECT_FALSE(file_exists(d.path("grid_00001_0000001_0000008.kvsml")));
        EXPECT_FALSE(file_exists(d.path("grid_00001_0000001_0000008_value.dat")));
        // Between blocks the summary exists only under its temporary
        // name, and empty.
        EXPECT_FALSE(file_exists(d.path("grid.svx")));
        EXPECT_EQ(file_size_of(d.path("grid.svx.tmp")), 0);
        EXPECT_EQ(floats_of(Scratch::slurp(d.path("grid_0000001_0000008_coord.dat"))),
                  grid_coords(2, 0.0f, 0, 8));
      }
      run_block(fp, m, 1, d.dir, component);
      ASSERT_EQ(commit_summary(fp.out_dir, fp.out_prefix), 0);
      SCOPED_TRACE("component " + std::to_string(component) + ", run " + std::to_string(run));

      // Coordinates: block 0's nodes, then block 1's; connections of block 1
      // count on from block 0's nodes in the sub-volume.
      EXPECT_EQ(floats_of(Scratch::slurp(d.path("grid_0000001_0000008_coord.dat"))),
                cat(grid_coords(2, 0.0f, 0, 8), grid_coords(3, 10.0f, 0, 8)));
      EXPECT_EQ(ints_of(Scratch::slurp(d.path("grid_0000001_0000008_connect.dat"))),
                (std::vector<int32_t>{0, 1, 3, 2, 4, 5, 7, 6, 8, 9, 11, 10, 12, 13, 15, 14}));
      EXPECT_EQ(floats_of(Scratch::slurp(d.path("grid_0000002_0000008_coord.dat"))), grid_coords(3, 10.0f, 4, 8));
      EXPECT_EQ(ints_of(Scratch::slurp(d.path("grid_0000002_0000008_connect.dat"))),
                (std::vector<int32_t>{0, 1, 3, 2, 4, 5, 7, 6}));
      EXPECT_EQ(file_size_of(d.path("grid_0000003_0000008_coord.dat")), 0);

      // KVSML totals at every step, counted once per block.
      for (int step = 1; step <= 2; ++step) {
        char name[64];
        const char* expect[3] = {"16/2", "8/1", "0/0"};
        for (int sv = 1; sv <= 3; ++sv) {
          std::snprintf(name, sizeof name, "grid_%05d_%07d_0000008.kvsml", step, sv);
          EXPECT_EQ(kvsml_counts(Scratch::slurp(d.path(name))), expect[sv - 1]) << name;
        }
      }

      // Values: by kind over both blocks, or node by node over both blocks.
      std::vector<float> expect;
      if (component < 0) {
        for (int c = 0; c < 2; ++c) {
          for (int n = 0; n < 8; ++n) expect.push_back(val(c, n, 0.0f));
          for (int n = 0; n < 8; ++n) expect.push_back(val(c, n, 10.0f));
        }
      } else {
        for (int n = 0; n < 8; ++n)
          for (int c = 0; c < 2; ++c) expect.push_back(val(c, n, 0.0f));
        for (int n = 0; n < 8; ++n)
          for (int c = 0; c < 2; ++c) expect.push_back(val(c, n, 10.0f));
      }
      EXPECT_EQ(floats_of(Scratch::slurp(d.path("grid_00002_0000001_0000008_value.dat"))), expect);
      EXPECT_EQ(file_size_of(d.path("grid_00001_0000003_0000008_value.dat")), 0);

      // Summary file: sums over both blocks, extents enclosing both.
      std::string svx = Scratch::slurp(d.path("grid.svx"));
      ASSERT_EQ(svx.size(), 60u + 32 * 8 + 8 * 2 * 2);
      std::vector<int32_t> iv = ints_of(svx);
      std::vector<float> fv = floats_of(svx);
      EXPECT_EQ(std::vector<int32_t>(iv.begin(), iv.begin() + 9), (std::vector<int32_t>{20, 3, 7, 0, 0, 2, 1, 2, 8}));
      EXPECT_EQ(std::vector<float>(fv.begin() + 9, fv.begin() + 15), (std::vector<float>{0, 0, 0, 12, 12, 12}));
      EXPECT_EQ(std::vector<int32_t>(iv.begin() + 15, iv.begin() + 31),
                (std::vector<int32_t>{16, 8, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(std::vector<float>(fv.begin() + 31, fv.begin() + 43),
                (std::vector<float>{0, 0, 0, 11, 11, 11, 10, 10, 11, 11, 11, 12}));
      EXPECT_EQ(std::vector<float>(fv.begin() + 43, fv.begin() + 49),
                (std::vector<float>{kBig, kBig, kBig, -kBig, -kBig, -kBig}));
      EXPECT_EQ(std::vector<float>(fv.begin() + 79, fv.end()),
                (std::vector<float>{3, 70, 4, 71, 13, 80, 14, 81}));
    }
    const std::string err = d.err_log();
    EXPECT_NE(err.find(" write_kvsml_xmls_multi ONE TIME FREE\n"), std::string::npos);
    EXPECT_NE(err.find(" write_svx_multi ONE TIME FREE\n"), std::string::npos);
    EXPECT_NE(err.find(" Write_svx_value " + d.path("grid.svx") + ".\n"), std::string::npos);
    EXPECT_NE(err.find(" write_svx_value_multi ONE TIME FREE\n"), std::string::npos);
    EXPECT_EQ(err.find("can not"), std::string::npos);
    EXPECT_EQ(kvsml_xml_problems(kvsml_files_below(d.dir)), "");
    block_node_offsets_release(m);
    EXPECT_TRUE(m.multi_block.block_node_offsets.empty());
  }
}

TEST(MultiBlock, LaterBlockWithoutEarlierTotalsIsRefused) {
  Scratch d;
  Fparam fp;
  Model m;
  make_grid_model(fp, m, 2, 2, 2, 1, {{0}}, 2, 0.0f);
  fp.input_format = InputFormat::plot3d;
  m.shape.multi_block = true;  // what the PLOT3D reader says of its input
  fp.out_dir = d.dir;
  m.m_block = 1;
  m.m_nblocks = 2;
  load_nodes_trans(m, 8, 0);
  EXPECT_EQ(write_geom(fp, m, {1, m.first_leaf(), 1, 8, 0, 0}), 255);
  EXPECT_EQ(write_svx_multi(fp, m, m.m_min, m.m_max), 255);
  EXPECT_NE(d.err_log().find("block 1: the node counts of the earlier blocks are missing"), std::string::npos);
  EXPECT_NE(d.err_log().find("block 1 comes without the totals of the blocks before it"), std::string::npos);
}

// Every file below dir by name, with its bytes.
std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = Scratch::slurp(e.path().string());
  return out;
}

// The blocks' values are held in memory up to a budget: with none, with
// room for some sub-volumes only, and with the whole run held, every file
// (the temporary files by kind included) has the same bytes, and the run
// holds nothing once the last block is written.
TEST(MultiBlock, HeldValuesGiveTheSameFilesWhateverTheBudget) {
  for (int64_t component : {int64_t{-1}, int64_t{5}}) {
    std::map<std::string, std::string> first;
    for (int64_t budget : {int64_t{-1}, int64_t{0}, int64_t{64}, int64_t{100}}) {
      SCOPED_TRACE("component " + std::to_string(component) + ", budget " + std::to_string(budget));
      Scratch d;
      Fparam fp;
      Model m;
      ASSERT_EQ(block_node_offsets_create(m, 8), 0);
      if (budget >= 0) m.multi_block.value_budget = budget;
      run_block(fp, m, 0, d.dir, component);
      // Held values wait for the last block; beyond the budget a
      // sub-volume's files are written at once.
      const bool written = file_exists(d.path("grid_00002_0000001_0000008_value.000.tmp"));
      if (budget < 0) {
        EXPECT_GT(m.multi_block.held_bytes, 0);
        EXPECT_FALSE(written);
      } else {
        EXPECT_LE(m.multi_block.held_bytes, budget);
        EXPECT_TRUE(written);
      }
      run_block(fp, m, 1, d.dir, component);
      EXPECT_EQ(m.multi_block.held_bytes, 0);
      EXPECT_TRUE(m.multi_block.held_values.empty());
      ASSERT_EQ(commit_summary(fp.out_dir, fp.out_prefix), 0);
      EXPECT_EQ(d.err_log().find("can not"), std::string::npos);
      std::map<std::string, std::string> files = files_below(d.dir);
      files.erase("err.0000");
      files.erase("run.0000");
      if (first.empty()) {
        first = files;
        // Each kind's temporary file holds that kind over both blocks; the
        // by-node file holds the value file's bytes.
        if (component < 0) {
          std::vector<float> kind1;
          for (int n = 0; n < 8; ++n) kind1.push_back(val(1, n, 0.0f));
          for (int n = 0; n < 8; ++n) kind1.push_back(val(1, n, 10.0f));
          EXPECT_EQ(floats_of(files["grid_00002_0000001_0000008_value.001.tmp"]), kind1);
          EXPECT_EQ(files["grid_00002_0000001_0000008_value.000.tmp"] +
                        files["grid_00002_0000001_0000008_value.001.tmp"],
                    files["grid_00002_0000001_0000008_value.dat"]);
        } else {
          EXPECT_EQ(files.count("grid_00002_0000001_0000008_value.001.tmp"), 0u);
          EXPECT_EQ(files["grid_00002_0000001_0000008_value.000.tmp"], files["grid_00002_0000001_0000008_value.dat"]);
        }
        EXPECT_EQ(files.count("grid_00001_0000008_0000008_value.000.tmp"), 1u);
        EXPECT_EQ(files["grid_00001_0000008_0000008_value.000.tmp"], "");
        continue;
      }
      EXPECT_EQ(files.size(), first.size());
      for (const auto& [name, bytes] : first) {
        auto it = files.find(name);
        ASSERT_NE(it, files.end()) << name;
        EXPECT_EQ(it->second, bytes) << name;
      }
    }
  }
}

}  // namespace
