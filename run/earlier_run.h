// SPDX-License-Identifier: Apache-2.0
#pragma once
#include "cipher/cipher.h"
#include "plan/job.h"

// An earlier --rm run may have stopped between writing an output and removing its
// source. The job's target looks like its output when it is a regular file with the
// source's length and modification time (outputs take both): worth reading through.
bool TargetLooksLikeOutput(const Job& job);

// The target already holds the whole output of the job's source (opened here): only
// the removal is left to do.
bool OutputAlreadyWritten(Job& job, const Cipher& keyed);
