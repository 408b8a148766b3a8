#include "run/transform_job.h"

#include "console/progress.h"
#include "engine/transform.h"
#include "run/source_removal.h"

bool OpenJobSource(Job& job, JobResult& result) {
  Cause cause;
  bool opened = job.sourceKind == SourceKind::stream ? OpenStream(job.source, job.sourceDescriptor, cause)
                                                     : OpenSource(job.source, job.sourceAt, cause);
  // Planning judged this file (which other inputs and outputs it is): another one put
  // in its place since then is not what was planned.
  if (opened && job.sourceKind == SourceKind::file && job.sourceLooked &&
      !SameFile(job.source.status, job.sourceStatus)) {
    job.source.handle.Close();
    cause = ReasonCause(Reason::replacedWhileOpened);
    opened = false;
  }
  if (!opened) {
    result.end = JobEnd::sourceNotOpened;
    result.cause = cause;
  }
  return opened;
}

void TransformJob(const JobSettings& settings, Job& job, JobResult& result, bool showProgress) {
  TargetSpec target;
  if (job.targetKind == TargetKind::file) {
    target.path = job.target;
    target.at = job.targetAt;
    target.look = job.targetLook;
  } else {
    target.descriptor = job.targetDescriptor;
  }
  TransformRequest request;
  request.mode = job.mode;
  request.keyed = settings.keyed;
  request.settings = settings.output;
  if (showProgress) request.progress = ProgressAdvance;
  OutputFile output;
  {
    ProgressScope progress(job.input, showProgress ? job.source.size : 0);
    result.transform = TransformSource(request, job.source, target, output);
  }
  if (!result.transform.Done()) {
    result.end = JobEnd::transformFailed;
    return;
  }
  result.end = JobEnd::done;
  // Standard output, a device or a stream's source leave nothing to remove.
  if (settings.removeSources && output.kind != OutputKind::direct && job.sourceKind == SourceKind::file) {
    result.removal = RemoveSource(job, &output, result.removalCause);
  }
}
