// Preloaded into the filter by a test (LD_PRELOAD) to stand for a file
// system without flock support, as some network file systems are: every
// flock call fails with ENOLCK.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
