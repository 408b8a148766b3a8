// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <vector>

#include "plan/job.h"

// The rules of a whole run, once every job is planned and before any file is touched:
// an input whose output would be another input of the run is skipped
// (Skip::overwritesInput), and so is every later input whose output an earlier,
// different file already writes (Skip::sameOutput); the same file named twice is simply
// transformed again, except with --rm (`removing`), where it is done once
// (Skip::namedAgain). A path is recognised as typed, as the file it names, and as a
// name in a folder (which holds also for a file not there yet); names that differ only
// in case are one name where their folder ignores case (looked at only where two meet).
void ApplyRunRules(std::vector<Job>& jobs, bool removing);
