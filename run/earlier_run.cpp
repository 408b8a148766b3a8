// SPDX-License-Identifier: Apache-2.0
#include "run/earlier_run.h"

#include "engine/output_check.h"

bool TargetLooksLikeOutput(const Job& job) {
  const struct stat& target = job.targetStatus;
  const struct stat& source = job.sourceStatus;
  return job.targetFound && job.sourceLooked && S_ISREG(target.st_mode) && target.st_size == source.st_size &&
         target.st_mtim.tv_sec == source.st_mtim.tv_sec && target.st_mtim.tv_nsec == source.st_mtim.tv_nsec;
}

bool OutputAlreadyWritten(Job& job, const Cipher& keyed) {
  Cause cause;
  // The file as it is now, not as planning saw it: a source that grew since still
  // begins with the earlier output's bytes, and must not be taken as done (and removed).
  if (!OpenSource(job.source, job.sourceAt, cause)) return false;
  return TargetHoldsTransformOf(job.mode, keyed, job.source, job.targetAt);
}
