#include "filter_convert.h"
#include "manifest/manifest.h"

int main(int argc, char** argv) { return filter_main(argc, argv, write_set_manifest); }
