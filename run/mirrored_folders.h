#pragma once
#include <sys/types.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plan/job.h"

// Folders of a mirrored tree, made as the files that go into them come up. Each is
// made open to its owner, so that files can go in whatever the folder it mirrors
// allows, and gets its own bits once the run is over.
struct MirroredFolders {
  std::vector<std::pair<std::string, mode_t>> made;
  std::unordered_set<std::string> present;  // known to exist: looked at once

  void MakeFor(const Job& job);
  MirroredFolders() = default;
  MirroredFolders(const MirroredFolders&) = delete;
  MirroredFolders& operator=(const MirroredFolders&) = delete;
  ~MirroredFolders();
};
