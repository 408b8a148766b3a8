// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/beneath.h"
#include "plan/case_probe.h"

// The names a folder holds, read once for all the targets planned into it: a target
// whose name is not among them needs no look of its own (and a batch into an empty
// folder no failing lookup per file). Names are kept as a folder that ignores case
// would compare them, so such a folder's other spelling of a name is looked at too.
struct FolderNames {
  bool known = false;    // listed, or known not to exist: nothing else is there
  bool missing = false;  // not there yet
  std::unordered_set<std::string, FoldedNameHash, FoldedNameEqual> names;
};

// Each folder listed once; the one asked for last is at hand, as a batch's targets
// share theirs.
struct FolderNamesCache {
  std::map<std::pair<int, std::string>, FolderNames> folders;
  const FolderNames* last = nullptr;
  int lastBase = -1;
  std::string lastPath;
};

// The names of the folder `path` below `base` (AT_FDCWD: the user's own path, links
// followed).
const FolderNames& NamesIn(FolderNamesCache& cache, int base, std::string_view path);

// Whether `name` may be in the folder: false only where the folder is known not to hold it.
bool MayHold(const FolderNames& folder, std::string_view name);
