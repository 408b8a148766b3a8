// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "engine/beneath.h"
#include "engine/file_io.h"

// A folder outputs are written into, open while an output needs it. A batch or a walk
// writes many files into few folders, one after another, so the last few folders are
// kept: each file would otherwise open, measure and close its folder again.
struct OutputFolder {
  FileHandle handle;
  size_t nameMax = 255;  // the longest name the folder can hold
  // Its filesystem may report a write error only when the file is closed or synced
  // (NFS, FUSE, SMB and the like write back later): outputs are flushed before they
  // get their names, so that no error can arrive after.
  bool lateErrors = false;
  struct stat status {};  // its owner, bits (set-group-id, sticky) and group
};

// The folder at `at`; null, with errno set, when it cannot be opened. Any thread.
// Kept for later calls only while an OutputFolderKeeping lives.
std::shared_ptr<const OutputFolder> OpenOutputFolder(const PathAt& at);

// Keeps the folders opened for outputs from its start to its end, and forgets them then:
// a run keeps them, a library call does not. Beyond one run a path may name another
// folder (the working folder changed, or the folder was replaced), and a descriptor
// number another folder once its own is closed.
struct OutputFolderKeeping {
  OutputFolderKeeping();
  ~OutputFolderKeeping();
  OutputFolderKeeping(const OutputFolderKeeping&) = delete;
  OutputFolderKeeping& operator=(const OutputFolderKeeping&) = delete;
};
