// SPDX-License-Identifier: Apache-2.0
#include "run/run_jobs.h"

#include <memory>
#include <new>

#include "console/console.h"
#include "console/messages.h"
#include "console/replace_question.h"
#include "engine/transform.h"
#include "plan/run_plan.h"
#include "run/earlier_run.h"
#include "run/job_pool.h"
#include "run/mirrored_folders.h"
#include "run/open_files.h"
#include "run/source_removal.h"
#include "run/transform_job.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
// Jobs handed to the workers at once: one wake-up for many small files.
constexpr size_t kPublishEvery = 32;

bool JobFailed(const Job& job, const JobResult& result) {
  if (job.skip != Skip::none) return SkipFails(job.skip);
  switch (result.end) {
    case JobEnd::done:
    case JobEnd::alreadyWritten:
    case JobEnd::skipped:
      return result.Failed();
    case JobEnd::notReplaced:
    case JobEnd::sourceNotOpened:
    case JobEnd::transformFailed:
      return true;
  }
  return true;
}

bool TargetIsExistingFile(const Job& job) {
  return job.targetKind == TargetKind::file && job.targetFound && S_ISREG(job.targetStatus.st_mode);
}

// Walks the plan in order and reports every job in that order, whichever thread
// finishes it first.
struct JobRun {
  const RunOptions& options;
  Conversation* conversation;
  std::vector<Job>& jobs;
  bool severalAtOnce;
  std::vector<JobResult> results;
  std::vector<Said> said;  // what each job's report has said already (before a question)
  Cipher keyed{};          // keyed once, when the first job needs it
  JobSettings settings{};
  int status = kSuccess;
  MirroredFolders folders{};
  size_t reported = 0;            // jobs before this one are reported
  size_t prepared = 0;            // jobs before this one are pooled or done
  size_t published = 0;           // pooled jobs before this one may be taken
  std::unique_ptr<JobPool> pool;  // gone first: its workers use the jobs and results

  JobRun(const RunOptions& options, Conversation* conversation, std::vector<Job>& jobs)
      : options(options),
        conversation(conversation),
        jobs(jobs),
        severalAtOnce(RunnableJobs(jobs) > 1),
        results(jobs.size()),
        said(jobs.size()) {
    settings.keyed = &keyed;
    settings.output.sync = options.sync || options.removeSources;
    settings.output.identify = options.removeSources;
    // With -n, a file that takes the target's name after planning looked (another
    // program's, or one planning could not see) is not replaced either.
    settings.output.replace = options.replacing != Replacing::never;
    settings.removeSources = options.removeSources;
    settings.timed = !options.quiet;
    if (severalAtOnce) {
      pool = std::make_unique<JobPool>(jobs, results, settings);
      // The main thread takes jobs too while it waits for them to be reported.
      StartJobPool(*pool, WorkersWithin(ProcessorCount()) - 1);
    }
  }

  void PublishPrepared() {
    if (!pool || published == prepared) return;
    published = prepared;
    PublishJobs(*pool, published);
  }

  // Reports the jobs before `end` that are done, in order; with `wait`, all of them.
  void ReportUpTo(size_t end, bool wait) {
    if (wait) PublishPrepared();
    for (; reported < end; ++reported) {
      if (pool && !JobDone(*pool, reported)) {
        if (!wait) return;
        WaitForJob(*pool, reported);
      }
      const Job& job = jobs[reported];
      const JobResult& result = results[reported];
      if (result.outOfMemory) {
        if (!said[reported].header) SayJobHeader(job.mode);
        throw std::bad_alloc();
      }
      SayJob(job, result, said[reported]);
      if (JobFailed(job, result)) status = kFailure;
    }
  }

  // A job that ended on the main thread.
  void Finish(size_t index) {
    prepared = index + 1;
    if (pool) MarkJobDone(*pool, index);
    if (reported == index) ReportUpTo(index + 1, false);
  }

  // False when the job ends here: the target exists and is not to be replaced.
  bool MayReplace(size_t index) {
    Job& job = jobs[index];
    if (options.replacing == Replacing::always || !TargetIsExistingFile(job)) return true;
    bool ask = options.replacing == Replacing::ask && conversation && conversation->interactive;
    if (ask) {
      // The question comes right after everything before it, and the job's notice.
      ReportUpTo(index, true);
      FlushConsole();
      SayTargetNotice(job);
      said[index].notice = true;
    }
    bool replace = options.replacing == Replacing::ask && (!ask || AskToReplace(job.target, *conversation));
    if (!replace) {
      results[index].end = JobEnd::notReplaced;
      Finish(index);
    }
    return replace;
  }

  // Large files have every processor to themselves and show their progress, and so
  // do streams and a run of one file.
  bool RunsAlone(const Job& job) const {
    return !severalAtOnce || job.sourceKind == SourceKind::stream || !job.sourceLooked ||
           EngineFor(uint64_t(job.sourceStatus.st_size), false) == Engine::parallel;
  }

  void RunAlone(size_t index) {
    Job& job = jobs[index];
    JobResult& result = results[index];
    ReportUpTo(index, true);
    if (OpenJobSource(job, result, false)) {
      if (!said[index].notice) SayTargetNotice(job);
      SayJobHeader(job.mode);
      FlushConsole();
      said[index] = {true, true};
      TransformJob(settings, job, result, {true, Timing::cpu, nullptr});
      job.source.handle.Close();
    }
    Finish(index);
    FlushConsole();
  }

  // One planned job. False when the run must end (the password was refused).
  bool Run(size_t index) {
    Job& job = jobs[index];
    if (job.skip != Skip::none) {
      Finish(index);
      return true;
    }
    if (options.removeSources && job.sourceKind == SourceKind::file) {
      bool finished = false;
      if (!FinishEarlierRun(index, finished)) return false;
      if (finished) return true;
    }
    if (!MayReplace(index)) return true;
    if (!Keyed(index)) return false;
    folders.MakeFor(job);
    if (RunsAlone(job)) {
      RunAlone(index);
    } else {
      PoolJob(*pool, index);
      prepared = index + 1;
      if (prepared - published >= kPublishEvery) PublishPrepared();
      // Without workers (one processor, few descriptors, no thread to be had) the main
      // thread does each job now, so reports come as the files are done, not at the end.
      ReportUpTo(pool->threads.empty() ? index + 1 : index, pool->threads.empty());
    }
    return true;
  }

  // The cipher, keyed when the first job reaches an engine; false when the password
  // is refused, which ends the run after the job's notice.
  bool Keyed(size_t index) {
    if (keyed.key || SetPassword(keyed, options.password)) return true;
    ReportUpTo(index, true);
    if (!said[index].notice) SayTargetNotice(jobs[index]);
    SayPasswordRefused(options.mode);
    status = kFailure;
    return false;
  }

  // An earlier --rm run that stopped between writing an output and removing its
  // source: the output is complete, so only the removal is left to do (`finished`).
  // False when the run must end.
  bool FinishEarlierRun(size_t index, bool& finished) {
    Job& job = jobs[index];
    if (!TargetIsExistingFile(job) || !TargetLooksLikeOutput(job)) return true;
    if (!Keyed(index)) return false;
    if (!OutputAlreadyWritten(job, keyed)) return true;
    finished = true;
    JobResult& result = results[index];
    result.end = JobEnd::alreadyWritten;
    result.removal = RemoveSource(job, nullptr, result.removalCause);
    job.source.handle.Close();
    Finish(index);
    return true;
  }
};

}  // namespace

int RunJobs(const RunOptions& options, std::vector<Job>& jobs, Conversation* conversation) {
  JobRun run(options, conversation, jobs);
  // A refused password ends the run: nothing after it is reported.
  size_t end = 0;
  while (end < jobs.size() && run.Run(end)) ++end;
  run.ReportUpTo(end, true);
  FlushConsole();
  return run.status;
}
