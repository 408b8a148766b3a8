// SPDX-License-Identifier: Apache-2.0
#include "run/open_files.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// Descriptors kept for everything else: the standard three, the output folders kept
// open, a walked tree's folders, the terminal, each worker's output.
constexpr rlim_t kReserved = 48;

// The limit as the run left it, looked up once.
rlimit OpenFileLimit(bool raise) {
  static rlimit limit = [] {
    rlimit found{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_NOFILE, &found);
    return found;
  }();
  if (raise && limit.rlim_cur != limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit;
}

}  // namespace

void RaiseOpenFileLimit() { OpenFileLimit(true); }

unsigned WorkersWithin(unsigned wanted) {
  rlimit limit = OpenFileLimit(false);
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  // A source and an output each, within what the rest of the run leaves.
  rlim_t spare = limit.rlim_cur > kReserved ? (limit.rlim_cur - kReserved) / 2 : 0;
  return unsigned(std::max<rlim_t>(1, std::min<rlim_t>(wanted, spare)));
}
