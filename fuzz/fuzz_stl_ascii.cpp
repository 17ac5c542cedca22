// Builds the shared STL fuzz body with its binary switch at 0.
#define FUZZ_STL_BINARY 0
#include "fuzz_stl.inc"
