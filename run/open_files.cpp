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

unsigned WorkersWithin(unsigned wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  // A source and an output each, within what the rest of the run leaves.
  rlim_t spare = limit.rlim_cur > kReserved ? (limit.rlim_cur - kReserved) / 2 : 0;
  return unsigned(std::max<rlim_t>(1, std::min<rlim_t>(wanted, spare)));
}
