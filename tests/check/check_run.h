// Running the lumo_check program of this build on a summary file and
// splitting what it prints: the problem lines come before the summary.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"

namespace lumo {

namespace check_run {

struct Check {
  int status = -1;
  std::string out, err;
  std::vector<std::string> problems;  // the lines before the summary
};

inline Check check(const std::string& svx, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = extra;
  args.push_back(svx);
  RunResult r = run_program(LUMO_CHECK_BIN, args, std::filesystem::path(svx).parent_path().string());
  Check c;
  c.status = r.status;
  c.out = r.out;
  c.err = r.err;
  size_t pos = 0;
  while (pos < r.out.size() && r.out.compare(pos, 8, "summary ") != 0) {
    size_t e = r.out.find('\n', pos);
    if (e == std::string::npos) e = r.out.size();
    c.problems.push_back(r.out.substr(pos, e - pos));
    pos = e + 1;
  }
  return c;
}

}  // namespace check_run

}  // namespace lumo
