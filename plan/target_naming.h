// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>

#include "cli/run_options.h"
#include "plan/folder_names.h"
#include "plan/job.h"
#include "plan/run_shape.h"

// A batch writes into a folder: `-o`, or "./" without it. False when that is not a
// usable folder; otherwise `output` ends with "/".
bool PrepareBatchFolder(RunOptions& options);

// The folders targets are planned into, each listed once; and the one planning last
// looked into a name of, kept for the names after it.
struct TargetFolders {
  FolderNamesCache names;
  int base = -1;
  std::string path;
  FileHandle handle;
};

// Applies the input tests and the naming rules to one named input: a single input
// (`batch` false) or one of a batch (after PrepareBatchFolder). A single stream goes
// to standard output unless -o names a file; in a batch "-" is no file.
Job PlanNamedInput(const RunOptions& options, const RunShape& shape, const std::string& input, bool batch,
                   TargetFolders& folders);

// The folder a walk of `folder` is mirrored into below -o `output`: the walked folder's
// own name inside it ("vault/photos" for photos), or `output` itself for "." or "/".
std::string MirrorFolder(const std::string& output, const std::string& folder);
// That name alone: "" for "." or "/".
std::string MirrorName(const std::string& folder);

// A file met walking a tree: beside itself without -o (the single-input rules), or at
// its place in the tree mirrored below -o. Its source and target are reached through
// the tree's descriptors.
Job PlanWalkedFile(const RunOptions& options, const std::shared_ptr<const WalkedTree>& tree,
                   WalkEntry&& entry, TargetFolders& folders);

// Looks at a named file target once (links not followed), and says whether the job
// would write onto its own input. With `folders`, a name its folder does not hold is
// not looked at.
void LookAtTarget(Job& job, TargetFolders* folders = nullptr);
