// Input files are measured against what the header or the step range says
// they hold before anything is allocated for them or written from them:
// through the real binary, with the child's peak memory taken from the
// kernel (a refusal after gigabytes of tables would show there), and the
// output folder left empty.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "field_writer.h"
#include "run_binary.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Runs the real filter on inputs far smaller than their header or step range claims, and checks
// that it refuses them early. Each case writes its input into a fresh folder, and run_measured
// starts the program there and returns its exit status and peak memory. The test then compares the
// whole error log, looks for an empty output folder and bounds the memory. The inputs are tiny on
// disk, so only tables sized from the claimed numbers could make the peak large.
struct Outcome {
  // Stays -1 when fork or wait4 fails, which can not be mistaken for the expected status 1.
  int status = -1;
  long peak_kib = -1;  // the child's largest resident size
};

// Runs the filter on p.param in dir. The child changes folder first, because the parameter file,
// the input paths and the error log are all relative.
Outcome run_measured(const std::string& dir) {
  // Empties the stdio buffers, so the child does not inherit a copy of pending output.
  std::fflush(nullptr);
  Outcome o;
  pid_t pid = ::fork();
  if (pid < 0) return o;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 1);
    // _exit ends the child without running the exit handlers it shares with the test program. 127
    // stands apart from the filter's own status 1.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::unsetenv("FILTER_LOGFILE");
    ::unsetenv("FILTER_ERRFILE");
    ::execl(filter_binary(), filter_binary(), "p.param", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  struct rusage ru;
  // wait4 gives the usage of this one child. RUSAGE_CHILDREN would give the largest of all
  // children so far, and an earlier case could hide a later one.
  if (::wait4(pid, &st, 0, &ru) != pid) return o;
  // A child killed by a signal gives 128 plus its number, 139 for SIGSEGV, so a crash does not
  // pass as a refusal.
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // Linux counts ru_maxrss in KiB.
  o.peak_kib = ru.ru_maxrss;
  return o;
}

const char* kIn = "in_dir=in\nout_dir=out\nout_prefix=o\nn_layer=2\n";

std::string field_param(const std::string& extra) {
  // kIn is a plain char pointer and has to become a std::string before a literal can be added.
  return std::string(kIn) + "field_file=grid.fld\nstart_step=1\nend_step=1\n" + extra;
}

// A grid of n x n x n nodes with the given field kind, one value component.
fieldfx::Header big_grid(int64_t n, const char* field) {
  // The steps are left empty: callers add entry lines, or none when the values come from files
  // named by a prefix.
  fieldfx::Header h;
  h.dim1 = h.dim2 = h.dim3 = n;
  h.field = field;
  h.nstep = 1;
  return h;
}

TEST(InputSizes, FilesThatCanNotHoldWhatTheHeaderSaysAreRefusedFirst) {
  struct Case {
    const char* what;
    // Returns nothing because the ASSERT macros used inside need a void function.
    std::function<void(const std::string& in)> write;  // writes the input into dir/in
    std::string param;
    std::string err;
  };
  const Case cases[] = {
      {"a 700-cube rectilinear grid with a 12-byte axis file",
       [](const std::string& in) {
         fieldfx::Header h = big_grid(700, "rectilinear");
         fieldfx::Step s;
         // All three axes name the same file of 3 floats, 12 bytes, while each axis needs 700 x 4
         // = 2800. The refusal names axis 1.
         for (int a = 1; a <= 3; ++a) s.coords.push_back({a, "axis.dat", "binary"});
         // This file is too short as well, but the expected error names axis.dat, so the
         // coordinates are measured before the values.
         s.values.push_back({1, "v.dat", "binary"});
         h.steps.push_back(s);
         ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fieldfx::header_text(h)));
         ASSERT_TRUE(fieldfx::write_binary(in + "/axis.dat", fieldfx::Elem::Float, {0, 1, 2}));
         ASSERT_TRUE(fieldfx::write_binary(in + "/v.dat", fieldfx::Elem::Float, {0, 1, 2, 3}));
       },
       field_param(""),
       " in/axis.dat holds 12 bytes, but the field header grid.fld asks for at least 2800 (axis 1: 700 "
       "coordinates).\n read_filter_fld error.\n"},
      {"a 200-cube uniform grid with a 16-byte value file",
       [](const std::string& in) {
         // 200 x 200 x 200 = 8000000 nodes of 4 bytes each give the 32000000 bytes in the message.
         fieldfx::Header h = big_grid(200, "uniform");
         fieldfx::Step s;
         s.values.push_back({1, "v.dat", "binary"});
         h.steps.push_back(s);
         ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fieldfx::header_text(h)));
         ASSERT_TRUE(fieldfx::write_binary(in + "/v.dat", fieldfx::Elem::Float, {0, 1, 2, 3}));
       },
       field_param(""),
       " in/v.dat holds 16 bytes, but the field header grid.fld asks for at least 32000000 (value component 1 up "
       "to step position 0).\n read_filter_fld error.\n"},
      {"a text value file of fewer numbers than nodes",
       [](const std::string& in) {
         // A million numbers in text need at least one digit each and a separator between
         // neighbours: 1000000 + 999999 = 1999999 bytes.
         fieldfx::Header h = big_grid(100, "uniform");
         fieldfx::Step s;
         s.values.push_back({1, "v.txt", "text-ascii"});
         h.steps.push_back(s);
         ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fieldfx::header_text(h)));
         ASSERT_TRUE(fieldfx::write_text(in + "/v.txt", "1 2 3 4 5\n"));
       },
       field_param(""),
       " in/v.txt holds 10 bytes, but the field header grid.fld asks for at least 1999999 (value component 1 up "
       "to step position 0).\n read_filter_fld error.\n"},
      {"a binary geometry file of a smaller grid",
       [](const std::string& in) {
         // 27000000 nodes x 3 coordinates x 4 bytes = 324000000, plus 656 bytes that are not
         // coordinates. The 2 x 2 x 2 file has the same 656 and 8 x 12 = 96, so 752.
         fieldfx::Header h = big_grid(300, "irregular");
         fieldfx::Step s;
         s.values.push_back({1, "v.dat", "binary"});
         h.steps.push_back(s);
         ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fieldfx::header_text(h)));
         std::vector<float> c(8, 0.0f);
         ASSERT_TRUE(fieldfx::write_geom_file(in + "/g.dat", "t", 2, 2, 2, c, c, c));
         ASSERT_TRUE(fieldfx::write_binary(in + "/v.dat", fieldfx::Elem::Float, {0}));
       },
       field_param("geom_file=g.dat\n"),
       " in/g.dat holds 752 bytes, but the field header grid.fld asks for at least 324000656 (27000000 nodes).\n"
       " read_filter_fld error.\n"},
      {"per-step value files up to step 3, end_step 10^8",
       [](const std::string& in) {
         fieldfx::Header h = big_grid(4, "uniform");
         ASSERT_TRUE(fieldfx::write_text(in + "/grid.fld", fieldfx::header_text(h)));
         // Step 4 is the first without a file, so the refusal must name val00004.dat and not the
         // last step of the range.
         for (int s = 1; s <= 3; ++s) {
           char name[64];
           std::snprintf(name, sizeof name, "/val%05d.dat", s);
           // 4 x 4 x 4 = 64 values make each file complete, which leaves the absent file as the
           // only reason to refuse.
           ASSERT_TRUE(fieldfx::write_prefix_values(in + name, std::vector<float>(64, 1.0f)));
         }
       },
       std::string(kIn) + "field_file=grid.fld\nin_prefix=val\nin_suffix=.dat\nstart_step=1\nend_step=100000000\n",
       " can not open in/val00004.dat.\n read_filter_fld error.\n"},
      {"a UCD ASCII file of 2 steps, end_step 10^8",
       [](const std::string& in) {
         ucd_ascii_fixture::Mesh mesh;
         const float pts[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
         for (int k = 0; k < 4; ++k) {
           mesh.node_ids.push_back(k + 1);
           mesh.coords.push_back({pts[k][0], pts[k][1], pts[k][2]});
         }
         mesh.cells.push_back({1, 1, "tet", {1, 2, 3, 4}});
         mesh.node_components = {{"temp", "K", 1}};
         // Two complete steps of a valid one-cell mesh: nothing is wrong with the file except that
         // the run asks for more steps.
         std::vector<ucd_ascii_fixture::StepValues> steps(2);
         for (auto& v : steps) v.node = {1, 2, 3, 4};
         ASSERT_TRUE(write_file(in + "/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, {})));
       },
       std::string(kIn) + "ucd_inp=m.inp\nstart_step=1\nend_step=100000000\n",
       " in/m.inp holds 2 steps, but the run asks for 100000000 (steps 1 to 100000000).\n"
       " read_ucd_inp_file error.\n"},
      {"UCD binary step files up to step 3, end_step 10^8",
       [](const std::string& in) {
         ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(2, 2, 2);
         mesh.node_comps = {{"p", "", 1, 0, 0.0f}};
         ucdbin_fx::StepValues v;
         // One value per node is enough, as the only component has length 1.
         v.node.assign(static_cast<size_t>(mesh.nnodes()), 1.0f);
         for (int s = 1; s <= 3; ++s) {
           ucdbin_fx::Options opt;
           // Keeps the step number inside the file equal to the one in its name.
           opt.step_no = s;
           char name[64];
           std::snprintf(name, sizeof name, "/case%05d.inp", s);
           ASSERT_TRUE(ucdbin_fx::write_full_file(in + name, mesh, v, opt));
         }
       },
       std::string(kIn) + "in_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=100000000\n",
       " can not open in/case00004.inp.\n the step file of step 4 can not be read: the run asks for steps 1 to "
       "100000000.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so the error log and the output folder hold nothing from the
    // case before.
    const std::string dir = make_temp_dir("input_sizes");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    c.write(dir + "/in");
    ASSERT_TRUE(write_file(dir + "/p.param", c.param));
    const Outcome o = run_measured(dir);
    // Status 1 is the filter's own refusal; a failed start would give 127 and a signal 128 or
    // more.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.err);
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    // Well below the tables the header asks for (gigabytes for the grids,
    // 10^8 steps of ranges for the step files).
    EXPECT_LT(o.peak_kib, 200 * 1024);
    fs::remove_all(dir);
  }
}

}  // namespace
