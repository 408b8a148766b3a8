// SPDX-License-Identifier: Apache-2.0
#include "mount/key_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool LockHeap() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (!line.ends_with(" [heap]")) continue;
    uintptr_t start = 0;
    uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2) break;
    return mlock(reinterpret_cast<void*>(start), end - start) == 0;  // NOLINT(performance-no-int-to-ptr)
  }
  errno = ENOMEM;
  return false;
}

}  // namespace

void MakeProcessUndumpable() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

bool LockProcessMemory() {
  // MCL_ONFAULT: pages are locked as they are touched, so reserved thread stacks and
  // buffers cost nothing until used.
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || geteuid() == 0) &&
      mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0) {
    return true;
  }
  // With a limit, later allocations must not count against it and fail: all that is
  // mapped now where the limit allows that, else the main thread's heap, where the key was made.
  if (mlockall(MCL_CURRENT | MCL_ONFAULT) == 0) return true;
  return LockHeap();
}
