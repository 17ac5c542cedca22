/*
 * Hands filter_main the manifest writer and returns its result through par_finalize.
 */
#include "driver/filter_convert.h"
#include "manifest/manifest.h"
#include "core/ranks/ranks.h"

using namespace lumo;

int main(int argc, char** argv) {
  par_init(&argc, &argv);
  return par_finalize(filter_main(argc, argv, write_set_manifest));
}
