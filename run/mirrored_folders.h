// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plan/job.h"

// Folders of a mirrored tree, made below -o's descriptor as the files that go into
// them come up, each opened without following a link. A folder gets the owner and
// group of the folder it mirrors (when we are root) and its bits; where those bits
// keep its owner out, it stays open to its owner until the run is over, so that the
// files can go in.
struct MirroredFolders {
  struct Closed {
    const WalkedTree* tree;
    std::string path;  // below the tree's mirror
    mode_t bits;
  };
  std::vector<Closed> toClose;
  std::set<std::pair<const WalkedTree*, std::string>> present;  // known to exist: looked at once
  const WalkedTree* lastTree = nullptr;                         // the folder of the last file, there by now
  std::string lastFolder;

  void MakeFor(const Job& job);
  // A folder kept open to its owner until the run ends, or an ending signal comes.
  void Close(const WalkedTree& tree, const std::string& path, mode_t bits);
  MirroredFolders() = default;
  MirroredFolders(const MirroredFolders&) = delete;
  MirroredFolders& operator=(const MirroredFolders&) = delete;
  ~MirroredFolders();
};
