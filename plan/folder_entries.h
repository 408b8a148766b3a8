// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <dirent.h>
#include <sys/types.h>

// Calls `take` with every name of the open folder `fd` from its current position, "."
// and ".." too, straight from getdents64's buffer (no allocation per name). False, with
// errno set, on a read error, after the names read before it.
template <typename Take>
bool ForEachName(int fd, Take&& take) {
  alignas(8) char buffer[32768];
  for (;;) {
    ssize_t count = ::getdents64(fd, buffer, sizeof buffer);
    if (count < 0) return false;
    if (count == 0) return true;
    for (ssize_t at = 0; at < count;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      take(static_cast<const char*>(entry->d_name));
    }
  }
}
