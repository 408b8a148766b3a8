// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>

#include "engine/transform.h"
#include "lib/library_boundary.h"
#include "lib/library_key.h"

namespace {

bool KnownDirection(int direction) { return direction == QF_ENCRYPT || direction == QF_DECRYPT; }

TransformRequest RequestFor(const qf_key& key, int direction) {
  TransformRequest request;
  request.mode = direction == QF_DECRYPT ? Mode::decrypt : Mode::encrypt;
  request.keyed = &key.keyed;
  // The names a library call makes are its own business: no signal-cleanup registry.
  request.settings.guardNames = false;
  return request;
}

// Where the engine stopped, as a status. An output that could not take its name
// because a file holds it, with no leave to replace it, fails with EEXIST.
int StatusOf(const TransformResult& result, const OutputSettings& settings, bool descriptors) {
  const Cause& cause = result.cause;
  bool exists = !settings.replace && cause.error == EEXIST;
  switch (result.failed) {
    case Stage::none:
      return QF_OK;
    case Stage::openSource:
      return QF_E_SOURCE_OPEN;
    case Stage::readSource:
      return QF_E_SOURCE_READ;
    case Stage::openTarget:
      if (cause.reason == Reason::isTheInputItself) return QF_E_SAME_FILE;
      if (descriptors) return QF_E_TARGET_WRITE;
      return exists ? QF_E_TARGET_EXISTS : QF_E_TARGET_OPEN;
    case Stage::writeTarget:
      return exists ? QF_E_TARGET_EXISTS : QF_E_TARGET_WRITE;
  }
  return QF_E_TARGET_WRITE;
}

Outcome TransformDescriptors(const qf_key& key, int direction, int sourceFd, int targetFd, uint64_t offset) {
  // A negative target would name no descriptor but a file to the engine.
  if (targetFd < 0) return {QF_E_TARGET_WRITE, EBADF, 0};
  TransformRequest request = RequestFor(key, direction);
  request.offset = offset;
  // Read as a stream, from where the descriptor stands to its end, whatever it is.
  SourceFile source;
  Cause cause;
  if (!OpenStream(source, sourceFd, cause)) return Failed(QF_E_SOURCE_READ, cause);
  TargetPlace target;
  target.descriptor = targetFd;
  OutputFile output;
  TransformResult result = TransformSource(request, source, target, output);
  return {StatusOf(result, request.settings, true), result.cause.error, result.bytes};
}

Outcome TransformFile(const qf_key& key, int direction, const char* sourcePath, const char* targetPath,
                      unsigned flags) {
  TransformRequest request = RequestFor(key, direction);
  request.settings.sync = (flags & QF_SYNC) != 0;
  request.settings.replace = (flags & QF_REPLACE) != 0;
  SourceFile source;
  Cause cause;
  if (!OpenSource(source, {AT_FDCWD, sourcePath}, cause)) return Failed(QF_E_SOURCE_OPEN, cause);
  TargetPlace target;
  target.path = targetPath;
  target.at.path = targetPath;
  OutputFile output;
  TransformResult result = TransformSource(request, source, target, output);
  if (!result.Done()) return Failed(StatusOf(result, request.settings, false), result.cause);
  return {QF_OK, 0, result.bytes};
}

}  // namespace

int qf_transform_fd(const qf_key* key, int direction, int source_fd, int target_fd, uint64_t offset,
                    uint64_t* bytes) {
  if (key == nullptr || !KnownDirection(direction)) return Finish({QF_E_ARGUMENT, EINVAL, 0}, bytes);
  return Finish(Guarded([&] { return TransformDescriptors(*key, direction, source_fd, target_fd, offset); }),
                bytes);
}

int qf_transform_file(const qf_key* key, int direction, const char* source, const char* target,
                      unsigned flags, uint64_t* bytes) {
  constexpr unsigned kKnownFlags = QF_REPLACE | QF_SYNC;
  if (key == nullptr || source == nullptr || target == nullptr || !KnownDirection(direction) ||
      (flags & ~kKnownFlags) != 0) {
    return Finish({QF_E_ARGUMENT, EINVAL, 0}, bytes);
  }
  return Finish(Guarded([&] { return TransformFile(*key, direction, source, target, flags); }), bytes);
}
