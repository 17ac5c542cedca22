// Preloaded into the filter by a test (LD_PRELOAD) to stand for a disk that
// fails when the data is forced to it: every syncfs call fails with EIO.
#include <cerrno>

extern "C" int syncfs(int) {
  errno = EIO;
  return -1;
}
