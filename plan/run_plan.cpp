// SPDX-License-Identifier: Apache-2.0
#include "plan/run_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine/output_commit.h"
#include "plan/path_names.h"
#include "plan/run_rules.h"
#include "plan/target_naming.h"
#include "plan/tree_walk.h"

namespace {

// A job that only carries input, mode, skip and cause. No target is worked out and nothing is
// looked at.
Job Note(const RunOptions& options, const std::string& path, Skip skip, const Cause& cause = {}) {
  Job job;
  job.input = path;
  job.mode = options.mode;
  job.skip = skip;
  job.cause = cause;
  return job;
}

// A folder given with -r: a job for every file it holds and every note the walk makes.
void PlanWalk(const RunOptions& options, const std::string& folder, bool outputGiven, std::vector<Job>& jobs,
              TargetFolders& targetFolders) {
  // The tree is shared by every job planned from it, so it lives as long as the last of them.
  auto tree = std::make_shared<WalkedTree>();
  tree->named = folder;
  if (outputGiven) {
    // With -o, the output folder is opened as a path-only descriptor that the walk's mirror is
    // built below.
    tree->mirror = FileHandle(::open(options.output.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    tree->mirrorName = MirrorName(folder);
    tree->mirrorPath = MirrorFolder(options.output, folder);
  }
  std::vector<WalkEntry> entries = WalkFolder(*tree);
  jobs.reserve(jobs.size() + entries.size());
  for (WalkEntry& entry : entries) {
    switch (entry.kind) {
      case WalkEntry::symbolicLink:
        jobs.push_back(Note(options, entry.path, Skip::symbolicLink));
        break;
      case WalkEntry::specialFile:
        jobs.push_back(Note(options, entry.path, Skip::specialFile));
        break;
      case WalkEntry::unreadableFolder:
        jobs.push_back(Note(options, entry.path, Skip::unreadableFolder, entry.cause));
        break;
      case WalkEntry::file:
        // Decryption passes over unsuffixed files silently with no note. Encryption notes suffixed
        // ones instead of encrypting them twice.
        if (options.mode == Mode::decrypt && !EndsWithSuffix(entry.path)) break;  // not ours to decrypt
        if (options.mode == Mode::encrypt && EndsWithSuffix(entry.path)) {
          jobs.push_back(Note(options, entry.path, Skip::alreadyEncrypted));
          break;
        }
        jobs.push_back(PlanWalkedFile(options, tree, std::move(entry), targetFolders));
        break;
    }
  }
}

}  // namespace

// Counts jobs with no skip, so notes and failures are left out.
size_t RunnableJobs(const std::vector<Job>& jobs) {
  return size_t(
      std::count_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.skip == Skip::none; }));
}

RunPlan PlanRun(RunOptions& options, const RunShape& shape) {
  RunPlan plan;
  // An empty output means -o was not given.
  const bool outputGiven = !options.output.empty();
  const bool walks =
      options.recursive && std::any_of(options.inputs.begin(), options.inputs.end(),
                                       [](const std::string& input) { return IsFolder(input); });
  // A batch writes into a folder, and so does a walk that mirrors its tree with -o.
  if ((shape.batch || (walks && outputGiven)) && !PrepareBatchFolder(options)) {
    plan.folderUnavailable = true;
    // When the path opens as a folder yet preparing it failed, there is no system error to report,
    // so the reason notFolder stands in for it.
    plan.folderCause = WhyNotFolder(options.output);
    if (!plan.folderCause.Known()) plan.folderCause = ReasonCause(Reason::notFolder);
    // The plan then holds no jobs.
    return plan;
  }
  std::vector<Job>& jobs = plan.jobs;
  jobs.reserve(options.inputs.size());
  TargetFolders targetFolders;
  for (const std::string& input : options.inputs) {
    // "-" is tested first, so standard input is never probed as a folder.
    if (options.recursive && input != "-" && IsFolder(input)) {
      PlanWalk(options, input, outputGiven, jobs, targetFolders);
    } else {
      jobs.push_back(PlanNamedInput(options, shape, input, shape.batch, targetFolders));
    }
  }

  // The rules run only after every input is planned, because a target is compared against all
  // inputs, later ones included.
  ApplyRunRules(jobs, options.removeSources);
  return plan;
}
