#pragma once
#include "cipher/cipher.h"
#include "engine/output_commit.h"
#include "plan/job.h"

// How every job of the run is carried out.
struct JobSettings {
  const Cipher* keyed = nullptr;  // keyed once, when the first job needs it
  OutputSettings output;
  bool removeSources = false;  // --rm: once the output is on the disk, file and folder, the source goes
};

// Opens the job's source once: a named file, or the stream it reads. False, with the
// result saying why, when it cannot be opened.
bool OpenJobSource(Job& job, JobResult& result);

// Transforms the opened source into the job's target and removes the source where
// asked. A job run alone on the terminal shows its progress line.
void TransformJob(const JobSettings& settings, Job& job, JobResult& result, bool showProgress);
