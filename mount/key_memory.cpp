// SPDX-License-Identifier: Apache-2.0
#include "mount/key_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

void MakeProcessUndumpable() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

bool LockProcessMemory() {
  // MCL_ONFAULT: pages are locked as they are touched, so reserved thread stacks and
  // buffers cost nothing until used.
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || geteuid() == 0) &&
      mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0) {
    return true;
  }
  // With a limit, later allocations must not count against it and fail.
  return mlockall(MCL_CURRENT | MCL_ONFAULT) == 0;
}
