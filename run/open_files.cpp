#include "run/open_files.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// Descriptors kept for everything else: the standard three, the output folders kept
// open, a walked tree's folders, the terminal, each worker's output.
constexpr rlim_t kReserved = 48;

}  // namespace

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t FilesInLineWithin(size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  // Half of what is left, as a run may walk deep trees and hold terminals besides.
  rlim_t spare = limit.rlim_cur > kReserved ? (limit.rlim_cur - kReserved) / 2 : 0;
  return std::max<size_t>(1, std::min<size_t>(wanted, size_t(spare)));
}
