// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <string>

#include "engine/cause.h"

// Where a file is reached: a path as the user gave it (links followed, as everywhere
// on the command line), or a relative path below an opened folder, where no link is
// followed at any level and nothing outside that folder can be reached.
struct PathAt {
  int base = AT_FDCWD;  // AT_FDCWD: `path` is the user's own
  std::string path;
  bool Beneath() const { return base != AT_FDCWD; }
};

// Opens `at` with open(2)'s `flags`; below a folder, O_NOFOLLOW is implied for every
// part of the path. Returns the descriptor or -1 with errno set (ELOOP where a part
// is a link, EXDEV where the path would leave the folder).
int OpenAt(const PathAt& at, int flags, mode_t mode = 0);

// Why OpenAt failed: below a folder, a link or a way out is no system error but a
// folder or file swapped for a link since the walk.
Cause BeneathCause(const PathAt& at);
