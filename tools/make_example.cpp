// Writes the bundled examples into DIR, one input of every form the
// converter reads (examples/*.param convert them; scripts/example.sh runs
// them all):
//   example_00001.inp .. example_00003.inp  UCD binary, three steps of a
//       16 x 16 x 16 hexahedral mesh with "pressure" (scalar) and "velocity"
//       (3-vector) (examples/example_layout{0,1,2}.param)
//   ucd_ascii.inp      UCD ASCII, multi-step form: 3 steps of a block of
//       hexahedra with a node and a cell component (example_ucd_ascii.param)
//   ucd_ascii_old.inp  UCD ASCII, old single-step form (no step count; the
//       reader says "Detected an old type of AVS format.") (example_ucd_ascii_old.param)
//   part_ascii.stl, part_binary.stl  the unit cube as an STL surface, ASCII
//       and binary (example_stl_ascii.param, example_stl_binary.param)
//   grid/grid.fld      an AVS field header of an irregular 6 x 5 x 4 grid
//       with its coordinate and value files, 2 steps (example_field.param)
//   plot3d/p3d.cfg     a PLOT3D data set of 3 blocks, grid, solution and
//       function files, 3 steps (example_plot3d.param)
// Usage: make_example DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "field_writer.h"
#include "core/fparam.h"
#include "plot3d_writer.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

bool write_ucd_binary(const std::string& dir) {
  ucdbin_fx::HexMeshOptions hopt;
  hopt.spacing = 0.25f;
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(16, 16, 16, hopt);
  ucdbin_fx::Options opt;
  opt.title = "lumo_filter example";
  for (int s = 1; s <= 3; ++s) {
    const std::string path = dir + "/example_" + format_step("%05d", s) + ".inp";
    opt.step_no = s;
    opt.step_time = 0.5f * static_cast<float>(s - 1);
    if (!ucdbin_fx::write_full_file(path, mesh, ucdbin_fx::make_hex_values(mesh, s), opt)) return false;
  }
  return true;
}

bool write_ucd_ascii(const std::string& dir) {
  const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_block_mesh();
  ucd_ascii_fixture::Options multi;  // data_geom, steps 1 to 3
  ucd_ascii_fixture::Options old;
  old.kind = "";
  return ucd_ascii_fixture::write_text(dir + "/ucd_ascii.inp",
                                       ucd_ascii_fixture::ucd_ascii_text(mesh, ucd_ascii_fixture::hex_block_steps(3), multi)) &&
         ucd_ascii_fixture::write_text(dir + "/ucd_ascii_old.inp",
                                       ucd_ascii_fixture::ucd_ascii_text(mesh, ucd_ascii_fixture::hex_block_steps(1), old));
}

bool write_stl(const std::string& dir) {
  const auto cube = stl_fixture::cube_facets();
  std::FILE* f = std::fopen((dir + "/part_ascii.stl").c_str(), "wb");
  if (!f) return false;
  const std::string text = stl_fixture::stl_ascii_text(cube);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return (std::fclose(f) == 0) && ok &&
         stl_fixture::write_stl_binary(dir + "/part_binary.stl", cube, "binary STL: the unit cube");
}

bool write_plot3d(const std::string& dir) {
  plot3d_fixture::DataSet d;
  d.blocks = {plot3d_fixture::lattice_block(5, 4, 3, 0, 0, 0, 1), plot3d_fixture::lattice_block(4, 4, 4, 4, 0, 0, 1),
              plot3d_fixture::lattice_block(3, 5, 4, 0, 3, 2, 1)};
  d.with_function = true;
  d.nvars = 2;
  d.start_step = 1;
  d.end_step = 3;
  return plot3d_fixture::write_dataset(dir, d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  for (const char* sub : {"", "/grid", "/plot3d"}) std::filesystem::create_directories(dir + sub, ec);
  struct Part {
    const char* what;
    bool ok;
  } parts[] = {
      {"example_00001.inp .. example_00003.inp (UCD binary, 4913 nodes, 4096 hexahedra, 3 steps)", write_ucd_binary(dir)},
      {"ucd_ascii.inp (UCD ASCII, 3 steps), ucd_ascii_old.inp (old single-step form)", write_ucd_ascii(dir)},
      {"part_ascii.stl, part_binary.stl (STL, 12 facets)", write_stl(dir)},
      {"grid/grid.fld (AVS field grid, 6 x 5 x 4 nodes, 2 steps)",
       fieldfx::write_small_grid(dir + "/grid", fieldfx::SmallGrid::Irregular, 2)},
      {"plot3d/p3d.cfg (PLOT3D, 3 blocks, 3 steps)", write_plot3d(dir + "/plot3d")},
  };
  for (const Part& p : parts) {
    if (!p.ok) {
      std::fprintf(stderr, "%s: can not write %s in %s\n", argv[0], p.what, dir.c_str());
      return 1;
    }
    std::printf("wrote %s/%s\n", dir.c_str(), p.what);
  }
  return 0;
}
