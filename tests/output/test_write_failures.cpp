// A file that cannot be opened and a file that cannot be written end the
// writer the same way: its message, result 255.
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "writer_fixture.h"

using namespace lumo;

using namespace writer_test;

namespace {

struct WriterCase {
  const char* name;
  std::function<lumo::Status(Fparam&, Model&)> run;
  const char* open_file;   // the file an open failure names, below out_dir
  const char* write_file;  // the file a write failure names
};

std::vector<WriterCase> writer_cases() {
  return {
      {"write_geom", [](Fparam& fp, Model& m) { return write_all_geom(fp, m); }, "grid_0000001_0000008_coord.dat",
       "grid_0000001_0000008_coord.dat"},
      {"write_kvsml_xmls", [](Fparam& fp, Model& m) { return write_kvsml_xmls(fp, m, 1, 1, 8, 8, 27); },
       "grid_00001_0000001_0000008.kvsml", "grid_00001_0000001_0000008.kvsml"},
      // The summary is written under its temporary name until the run commits it.
      {"write_svx", [](Fparam& fp, Model& m) { return write_svx(fp, m, m.m_min, m.m_max); }, "grid.svx.tmp",
       "grid.svx.tmp"},
      {"write_svx_value",
       [](Fparam& fp, Model& m) {
         fp.end_step = fp.start_step + 39;  // 40 steps, 2 kinds: 640 bytes of ranges
         int64_t n = 40 * m.m_nkinds;
         m.m_value_min.assign(static_cast<size_t>(n), 1.0f);
         m.m_value_max.assign(static_cast<size_t>(n), 2.0f);
         m.mt_nullflag.assign(static_cast<size_t>(n), 0);
         m.mt_nulldata.assign(static_cast<size_t>(n), 0.0f);
         return write_svx_value(fp, m);
       },
       "grid.svx.tmp", "grid.svx.tmp"},
      {"write_value_blocks",
       [](Fparam& fp, Model& m) {
         fp.input_format = InputFormat::plot3d;
         m.shape.multi_block = true;
         m.m_block = 0;
         m.m_nblocks = 1;
         return write_value_blocks(fp, m, 1, 1, 8, 27, 0);
       },
       "grid_00001_0000001_0000008_value.000.tmp", "grid_00001_0000001_0000008_value.dat"},
  };
}

// A 3x3x3 grid in the first of eight sub-volumes: 324 bytes of
// coordinates, 256 of connections, 2 x 108 bytes of values, a KVSML file of
// about 900 bytes, a summary file of 316 bytes.
void make_model(Fparam& fp, Model& m) {
  make_grid_model(fp, m, 3, 3, 3, 1, {{0, 1, 2, 3, 4, 5, 6, 7}}, 2, 0.0f);
  fp.start_step = fp.end_step = 1;
}

TEST(WriteFailures, MissingOutDirIsAnOpenFailure) {
  for (const WriterCase& c : writer_cases()) {
    Scratch d;
    Fparam fp;
    Model m;
    make_model(fp, m);
    fp.out_dir = d.path("no_such_dir");
    EXPECT_EQ(c.run(fp, m), 255) << c.name;
    EXPECT_EQ(d.err_log(), " can not open " + fp.out_dir + "/" + c.open_file + ".\n") << c.name;
  }
}

TEST(WriteFailures, FileSizeLimitIsAWriteFailure) {
  for (const WriterCase& c : writer_cases()) {
    Scratch d;
    Fparam fp;
    Model m;
    make_model(fp, m);
    fp.out_dir = d.dir;
    if (std::string(c.name) == "write_svx_value") {
      ASSERT_EQ(write_svx(fp, m, m.m_min, m.m_max), 0);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Files may not grow beyond 200 bytes: every output above is larger,
      // the error log line stays below. Run-log lines beyond it are lost.
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {200, 200};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      ::_exit(c.run(fp, m).code());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 255) << c.name;
    EXPECT_EQ(d.err_log(), " can not write " + d.path(c.write_file) + " (File too large).\n") << c.name;
  }
}

}  // namespace
