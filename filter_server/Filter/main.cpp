#include "filter_convert.h"
#include "parallel/parallel.h"

int main(int argc, char** argv) {
  par_init(&argc, &argv);
  return par_finalize(filter_main(argc, argv));
}
