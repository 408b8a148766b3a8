// SPDX-License-Identifier: Apache-2.0
#include "engine/transform.h"

Engine EngineFor(uint64_t size, bool stream) {
  // With the threshold of 25000000, a 25000000-byte file goes parallel and a 24999999-byte one
  // serial; a stream is always serial.
  return stream || size < kParallelThreshold ? Engine::serial : Engine::parallel;
}

TransformResult TransformSource(const TransformRequest& request, SourceFile& source,
                                const TargetPlace& target, OutputFile& output) {
  Cause cause;
  // A non-negative descriptor is written as given; otherwise the output is opened by path with the
  // request's settings.
  bool opened = target.descriptor >= 0 ? OpenDescriptorOutput(output, target.descriptor, source, cause)
                                       : OpenOutput(output, target, source, request.settings, cause);
  if (!opened) {
    TransformResult result;
    // The engine is recorded even when nothing was transformed.
    result.engine = EngineFor(source);
    result.failed = Stage::openTarget;
    result.cause = cause;
    return result;
  }
  TransformResult result = EngineFor(source) == Engine::parallel ? TransformParallel(request, source, output)
                                                                 : TransformSerial(request, source, output);
  // Only a finished transform or a failed read goes on to the source check.
  if (!result.Done() && result.failed != Stage::readSource) return result;
  // A read that failed may have met something other than the file planned.
  SourceCheck check = CheckSource(source, cause);
  // A source that opening would have refused outranks any engine outcome, read failure included.
  if (check == SourceCheck::notOpenable) {
    result.failed = Stage::openSource;
  } else if (!result.Done()) {
    // A plain read failure keeps the engine's own cause.
    return result;
  } else if (check == SourceCheck::changed) {
    result.failed = Stage::readSource;
  } else if (!CommitOutput(output, request.settings, cause)) {
    result.failed = Stage::writeTarget;
  }
  result.cause = cause;
  result.losses = output.losses;
  return result;
}
