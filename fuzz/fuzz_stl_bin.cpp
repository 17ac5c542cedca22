// Builds the shared STL fuzz body with its binary switch at 1.
#define FUZZ_STL_BINARY 1
#include "fuzz_stl.inc"
