// SPDX-License-Identifier: Apache-2.0
#include "run/transform_job.h"

#include <x86intrin.h>

#include "console/progress.h"
#include "engine/cpu_time.h"
#include "run/source_removal.h"

namespace {

// What planning saw of the file is what it judged (which other inputs and outputs it
// is): the file opened must be that one.
bool OpenPlannedFile(Job& job, Cause& cause, bool takePlannedStatus) {
  // With the planned status handed over, this path returns as soon as the source opens; the
  // comparison against what planning saw below applies only when the file is looked at afresh.
  if (takePlannedStatus && job.sourceLooked)
    return OpenSource(job.source, job.sourceAt, cause, &job.sourceStatus);
  if (!OpenSource(job.source, job.sourceAt, cause)) return false;
  // If the name now leads to a different file than planning judged, the new descriptor is closed
  // and the job fails with replacedWhileOpened before anything is written.
  if (job.sourceLooked && !SameFile(job.source.status, job.sourceStatus)) {
    job.source.handle.Close();
    cause = ReasonCause(Reason::replacedWhileOpened);
    return false;
  }
  return true;
}

// The job's target path and place, lent to the engine for the transform rather than
// copied, and given back whatever happens.
struct LentTarget {
  Job& job;
  TargetPlace target;
  // A descriptor target lends only its descriptor; a file target's two path strings are swapped
  // out of the job, so job.target and job.targetAt.path are empty while the engine holds them.
  explicit LentTarget(Job& job) : job(job) {
    if (job.targetKind != TargetKind::file) {
      target.descriptor = job.targetDescriptor;
      return;
    }
    target.path.swap(job.target);
    target.at.base = job.targetAt.base;
    target.at.path.swap(job.targetAt.path);
    target.look = job.targetLook;
  }
  // Only the swapped strings come back: base and look were copied. Running as a destructor, the
  // swap back happens even when TransformSource throws.
  ~LentTarget() {
    if (job.targetKind != TargetKind::file) return;
    job.target.swap(target.path);
    job.targetAt.path.swap(target.at.path);
  }
  LentTarget(const LentTarget&) = delete;
  LentTarget& operator=(const LentTarget&) = delete;
};

}  // namespace

bool OpenJobSource(Job& job, JobResult& result, bool takePlannedStatus) {
  Cause cause;
  // A stream reads the descriptor planning recorded, and a named file goes through the
  // planned-file check. Either way, failure leaves the cause in `cause` for the result.
  bool opened = job.sourceKind == SourceKind::stream ? OpenStream(job.source, job.sourceDescriptor, cause)
                                                     : OpenPlannedFile(job, cause, takePlannedStatus);
  // JobFailed counts sourceNotOpened as a failure whatever the cause says.
  if (!opened) {
    result.end = JobEnd::sourceNotOpened;
    result.cause = cause;
  }
  return opened;
}

void TransformJob(const JobSettings& settings, Job& job, JobResult& result, const JobWork& work) {
  TransformRequest request;
  request.mode = job.mode;
  request.keyed = settings.keyed;
  request.settings = settings.output;
  // Quiet runs clear settings.timed, so no timing is asked of the engine, whatever the caller's
  // JobWork says.
  request.timing = settings.timed ? work.timing : Timing::none;
  request.buffer = work.buffer;
  if (work.showProgress) request.progress = ProgressAdvance;
  OutputFile output;
  {
    LentTarget lent(job);
    ProgressScope progress(job.input, work.showProgress ? job.source.size : 0);
    result.transform = TransformSource(request, job.source, lent.target, output);
  }
  // A failed transform leaves the source in place: removal is reached only after JobEnd::done.
  if (!result.transform.Done()) {
    result.end = JobEnd::transformFailed;
    return;
  }
  result.end = JobEnd::done;
  // Standard output, a device or a stream's source leave nothing to remove.
  if (settings.removeSources && output.kind != OutputKind::direct && job.sourceKind == SourceKind::file) {
    // The output is passed so that removal can check that its name still leads to the file
    // written.
    result.removal = RemoveSource(job, &output, result.removalCause);
  }
}

// Starting at kClockEvery - 1 makes the first ClockJob call reach kClockEvery, so the first file
// already sets a rate. Before that, rateCycles is 0 and no times are filled in.
void StartJobClock(JobClock& clock) {
  clock.cpuAt = ThreadCpuNanoseconds();
  clock.cyclesAt = clock.lastCycles = __rdtsc();
  clock.filesSinceReading = kClockEvery - 1;  // the first file reads the clock
}

// Only the file's start moves, so idle time is not charged to the next file, while the rate window
// keeps running.
void RestartJobClock(JobClock& clock) { clock.lastCycles = __rdtsc(); }

void ClockJob(JobClock& clock, TransformResult& result) {
  uint64_t cycles = __rdtsc();
  uint64_t fileCycles = cycles - clock.lastCycles;
  clock.lastCycles = cycles;
  // Every kClockEvery-th file reads the thread clock and takes the rate over the window since the
  // last reading. The cycles > cyclesAt guard keeps a counter that did not advance from giving a
  // zero rateCycles.
  if (++clock.filesSinceReading == kClockEvery) {
    uint64_t cpu = ThreadCpuNanoseconds();
    if (cycles > clock.cyclesAt) {
      clock.rateCpu = cpu - clock.cpuAt;
      clock.rateCycles = cycles - clock.cyclesAt;
    }
    clock.cpuAt = cpu;
    clock.cyclesAt = cycles;
    clock.filesSinceReading = 0;
  }
  // Until a rate exists, the result's time fields are left as the transform set them.
  if (clock.rateCycles == 0) return;
  // The product is taken in 128 bits because count times rateCpu can pass 2^64. For example, a
  // window of 2,000,000 cycles over 1,000,000 ns makes a 300,000-cycle file 150,000 ns.
  auto time = [&](uint64_t count) {
    return uint64_t((unsigned __int128)count * clock.rateCpu / clock.rateCycles);
  };
  result.elapsedNanoseconds = time(fileCycles);
  result.cipherNanoseconds = time(result.cipherCycles);
}
