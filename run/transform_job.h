// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cstdint>

#include "cipher/cipher.h"
#include "engine/output_commit.h"
#include "engine/transform.h"
#include "plan/job.h"

// How every job of the run is carried out.
struct JobSettings {
  const Cipher* keyed = nullptr;  // keyed once, when the first job needs it
  OutputSettings output;
  bool removeSources = false;  // --rm: once the output is on the disk, file and folder, the source goes
  bool timed = true;           // the speed figures are reported (not in quiet runs)
};

// How one job is done: alone on the terminal with its progress line, or as one of many
// on a worker thread with its block buffer.
struct JobWork {
  bool showProgress = false;
  Timing timing = Timing::cpu;
  uint8_t* buffer = nullptr;  // kSerialBlockSize bytes, or null
};

// Opens the job's source once: a named file, or the stream it reads. False, with the
// result saying why, when it cannot be opened. A small file done among many takes what
// planning saw of it as its status (one system call less); a file done alone is looked
// at when it is opened, before anything is written.
bool OpenJobSource(Job& job, JobResult& result, bool takePlannedStatus);

// Transforms the opened source into the job's target and removes the source where
// asked.
void TransformJob(const JobSettings& settings, Job& job, JobResult& result, const JobWork& work);

// A worker's processor time per file without a system call per file: a file's time
// runs from the end of the file before it on the same thread, counted by the
// processor's cycle counter and turned into processor time at the rate the thread's
// clock and the counter kept over the last few files (the clock is read every
// kClockEvery files); the cipher's share likewise.
struct JobClock {
  uint64_t cpuAt = 0;     // the thread's processor time at the last reading
  uint64_t cyclesAt = 0;  // the cycle counter then
  uint64_t rateCpu = 0;   // processor time per cycle, as a fraction, over the last window
  uint64_t rateCycles = 0;
  uint64_t lastCycles = 0;  // the end of the last file
  unsigned filesSinceReading = 0;
};
inline constexpr unsigned kClockEvery = 64;
void StartJobClock(JobClock& clock);
// The thread did something else since its last file: the next file starts now.
void RestartJobClock(JobClock& clock);
void ClockJob(JobClock& clock, TransformResult& result);
