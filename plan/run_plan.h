// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>
#include <vector>

#include "cli/run_options.h"
#include "plan/job.h"
#include "plan/run_shape.h"

// The whole run worked out before the first file is touched.
struct RunPlan {
  // A batch, or a walk mirrored with -o, writes into a folder that is not there.
  bool folderUnavailable = false;
  Cause folderCause;
  std::vector<Job> jobs;
};

// Plans every input in order: folders walked with -r, each file's target by the
// naming rules, then the rules of the whole run. An input whose target is another
// input of the run is skipped, and so is every later input whose target an earlier,
// different file already writes; the same file named twice is simply transformed
// again. Settles `options.output` as the folder a batch writes into.
RunPlan PlanRun(RunOptions& options, const RunShape& shape);

// Whether any input of the run is a job to transform.
size_t RunnableJobs(const std::vector<Job>& jobs);
