// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <vector>

#include "cli/run_options.h"
#include "console/conversation.h"
#include "plan/job.h"

// Carries out the plan: asks before a file is replaced, transforms the files and
// reports each job. Files below the parallel engine's size are transformed several at
// once, one per processor; larger ones and streams alone, on every processor. Reports
// come out in the plan's order, exactly as if the jobs had been done one after another.
// Returns the exit status.
int RunJobs(const RunOptions& options, std::vector<Job>& jobs, Conversation* conversation);
