// One hexahedron and one tetrahedron, two steps of UCD binary files
// in/case00001.inp and in/case00002.inp (and an empty out/): converted one
// element type at a time, 04-o first, then 07-o.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ucdbin_writer.h"

namespace lumo {

inline void write_mixed(const std::string& dir) {
  std::filesystem::create_directories(dir + "/in");
  std::filesystem::create_directories(dir + "/out");
  ucdbin_fx::Mesh mesh;
  const float corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int n = 0; n < 8; ++n) mesh.add_node(n + 1, corner[n][0], corner[n][1], corner[n][2]);
  mesh.add_node(9, 0.5f, 0.5f, 2.0f);
  mesh.add_element(1, 1, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  mesh.add_element(2, 1, 4, {5, 6, 7, 9});
  mesh.node_comps = {{"p", "", 1, 0, 0.0f}};
  for (int s = 1; s <= 2; ++s) {
    ucdbin_fx::StepValues v;
    for (int n = 0; n < 9; ++n) v.node.push_back(10.0f * s + n);
    ucdbin_fx::Options opt;
    opt.step_no = s;
    char name[64];
    std::snprintf(name, sizeof name, "/in/case%05d.inp", s);
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + name, mesh, v, opt));
  }
}

}  // namespace lumo
