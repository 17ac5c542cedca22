// The parameter file: any bytes through read_filter_param; an accepted file
// has a valid step pattern, a step range in order and a depth of at most 8,
// and the step pattern builds a file name.
#include "fuzz_common.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::path("param.txt");
  fuzz::put_file(file, data, size);
  Fparam fp;
  if (read_filter_param(file.c_str(), fp) == 0) {
    FUZZ_CHECK(step_format_is_valid(fp.format));
    FUZZ_CHECK(fp.start_step <= fp.end_step);
    FUZZ_CHECK(fp.n_layer <= 8);
    FUZZ_CHECK(fp.tmp_dir == fp.out_dir);
    const std::string name = step_file_name(fp, fp.end_step);
    FUZZ_CHECK(!name.empty());
    fuzz::accepted();
  }
  return 0;
}
