#include "run/run_jobs.h"

#include <deque>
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

// A job whose report is due in the run's order.
struct Report {
  PooledJob pooled;
  Said said;
  bool pooledOut = false;  // a worker has it until it is ready
};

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

// Walks the plan in order and reports every job in that order, whichever worker
// finishes first.
struct JobRun {
  const RunOptions& options;
  Conversation* conversation;
  Cipher keyed{};  // keyed once, when the first job needs it
  JobSettings settings{};
  int status = kSuccess;
  WrittenOutputs written{};
  MirroredFolders folders{};
  std::deque<std::unique_ptr<Report>> unreported{};
  std::unique_ptr<JobPool> pool{};  // gone first: its workers hold jobs of `unreported`

  void ReportReady(bool wait) {
    while (!unreported.empty()) {
      Report& front = *unreported.front();
      if (front.pooledOut && !JobReady(*pool, front.pooled)) {
        if (!wait) return;
        WaitForJob(*pool, front.pooled);
      }
      const Job& job = *front.pooled.job;
      if (front.pooled.result.outOfMemory) {
        if (!front.said.header) SayJobHeader(job.mode);
        throw std::bad_alloc();
      }
      SayJob(job, front.pooled.result, front.said);
      if (JobFailed(job, front.pooled.result)) status = kFailure;
      unreported.pop_front();
    }
    FlushConsole();
  }

  // Everything before this point is reported, so what comes now is in its place.
  void ReportAll() { ReportReady(true); }

  // A job that ends on the main thread: reported now when nothing waits before it,
  // kept in line otherwise.
  void Finish(Job& job, const JobResult& result, Said said = {}) {
    auto report = std::make_unique<Report>();
    report->pooled.job = &job;
    report->pooled.result = result;
    report->said = said;
    unreported.push_back(std::move(report));
    ReportReady(false);
  }

  bool TargetIsExistingFile(const Job& job) {
    return job.targetKind == TargetKind::file && job.targetFound && S_ISREG(job.targetStatus.st_mode);
  }

  // False when the job ends here: the target exists and is not to be replaced.
  bool MayReplace(Job& job, Said& said) {
    if (options.replacing == Replacing::always || !TargetIsExistingFile(job)) return true;
    bool ask = options.replacing == Replacing::ask && conversation && conversation->interactive;
    if (ask) {
      // The question comes right after everything before it, and the job's notice.
      ReportAll();
      SayTargetNotice(job);
      said.notice = true;
    }
    bool replace = options.replacing == Replacing::ask && (!ask || AskToReplace(job.target, *conversation));
    if (!replace) {
      JobResult result;
      result.end = JobEnd::notReplaced;
      Finish(job, result, said);
    }
    return replace;
  }

  void Submit(Job& job, Said said) {
    if (!pool) {
      pool = std::make_unique<JobPool>();
      StartJobPool(*pool, settings, ProcessorCount());
    }
    auto report = std::make_unique<Report>();
    report->pooled.job = &job;
    report->said = said;
    report->pooledOut = !pool->threads.empty();
    PooledJob& pooled = report->pooled;
    unreported.push_back(std::move(report));
    SubmitJob(*pool, pooled);
    // Enough waits in line to keep every worker busy; more would only hold memory
    // and open files.
    size_t most = FilesInLineWithin(16 * std::max<size_t>(1, pool->threads.size()));
    while (unreported.size() > most) {
      ReportReady(false);
      if (unreported.size() > most) WaitForJob(*pool, unreported.front()->pooled);
    }
  }

  // One planned job. False when the run must end (the password was refused).
  bool Run(Job& job, bool severalAtOnce) {
    if (job.skip != Skip::none) {
      Finish(job, {});
      return true;
    }
    Said said;
    if (options.removeSources && job.sourceKind == SourceKind::file) {
      bool finished = false;
      if (!FinishEarlierRun(job, finished)) return false;
      if (finished) return true;
    }
    if (!MayReplace(job, said)) return true;
    if (!Keyed(job, said)) return false;
    folders.MakeFor(job);
    JobResult result;
    if (!OpenJobSource(job, result)) {
      Finish(job, result, said);
      return true;
    }
    // Large files have every processor to themselves, and show their progress.
    if (!severalAtOnce || job.sourceKind == SourceKind::stream || EngineFor(job.source) == Engine::parallel) {
      ReportAll();
      if (!said.notice) SayTargetNotice(job);
      SayJobHeader(job.mode);
      FlushConsole();
      TransformJob(settings, job, result, true);
      job.source.handle.Close();
      Finish(job, result, {true, true});
      return true;
    }
    Submit(job, said);
    return true;
  }

  // The cipher, keyed when the first job reaches an engine; false when the password
  // is refused, which ends the run after the job's notice.
  bool Keyed(const Job& job, const Said& said) {
    if (keyed.key || SetPassword(keyed, options.password)) return true;
    ReportAll();
    if (!said.notice) SayTargetNotice(job);
    SayPasswordRefused(options.mode);
    status = kFailure;
    return false;
  }

  // An earlier --rm run that stopped between writing an output and removing its
  // source: the output is complete, so only the removal is left to do (`finished`).
  // False when the run must end.
  bool FinishEarlierRun(Job& job, bool& finished) {
    if (!TargetIsExistingFile(job) || !TargetLooksLikeOutput(job)) return true;
    if (!Keyed(job, {})) return false;
    if (!OutputAlreadyWritten(job, keyed)) return true;
    finished = true;
    JobResult result;
    result.end = JobEnd::alreadyWritten;
    result.removal = RemoveSource(job, nullptr, result.removalCause);
    job.source.handle.Close();
    Finish(job, result);
    return true;
  }
};

}  // namespace

int RunJobs(const RunOptions& options, std::vector<Job>& jobs, Conversation* conversation) {
  JobRun run{options, conversation};
  run.settings.keyed = &run.keyed;
  run.settings.output.sync = options.sync || options.removeSources;
  run.settings.removeSources = options.removeSources;
  run.settings.output.identify = options.removeSources;
  bool severalAtOnce = RunnableJobs(jobs) > 1;
  // Two outputs of one run may meet at one name only where there are two.
  if (severalAtOnce) run.settings.output.written = &run.written;
  for (Job& job : jobs) {
    if (!run.Run(job, severalAtOnce)) break;
  }
  run.ReportAll();
  return run.status;
}
