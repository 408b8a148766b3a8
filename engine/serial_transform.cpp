// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <memory>

#include "engine/blocks.h"
#include "engine/cpu_time.h"
#include "engine/transform.h"

namespace {

// Records the failing stage and its cause and returns the result, so a caller can return it in one
// step; bytes counted so far stay as they are.
TransformResult& Fail(TransformResult& result, Stage stage, const Cause& cause) {
  result.failed = stage;
  result.cause = cause;
  return result;
}

}  // namespace

TransformResult TransformSerial(const TransformRequest& request, SourceFile& source, OutputFile& output) {
  TransformResult result;
  // Pipes on either side: read and write at once, where there are processors to spare.
  // A file among many has its worker.
  if ((source.stream || !output.seekable) && !request.buffer && RingPays() &&
      TransformRing(request, source, output, Engine::serial, result)) {
    return result;
  }
  // Reached also when TransformRing could start no thread; it had read nothing then, so the serial
  // loop starts from the beginning.
  result.engine = Engine::serial;
  Cipher cipher = *request.keyed;
  Seek(cipher, request.offset);
  const size_t blockSize = source.stream ? kStreamBlockSize : kSerialBlockSize;
  std::unique_ptr<uint8_t[]> own;
  // A stream reads blocks of kStreamBlockSize, so it always gets a buffer of its own; other
  // sources use the caller's buffer when one is given.
  uint8_t* buffer = source.stream ? nullptr : request.buffer;
  if (!buffer) {
    own = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
    buffer = own.get();
  }
  const bool cpu = request.timing == Timing::cpu;
  // Only Timing::cpu is measured here, as this thread's CPU time.
  uint64_t start = cpu ? ThreadCpuNanoseconds() : 0;
  for (;;) {
    size_t wanted = 0;
    ssize_t count = ReadBlock(source, buffer, blockSize, result.bytes, wanted);
    if (count < 0) return Fail(result, Stage::readSource, SystemCause());
    if (count == 0) break;
    TransformBlock(request, cipher, buffer, size_t(count), result.cipherNanoseconds, result.cipherCycles);
    if (!WriteFull(output.handle.fd, buffer, size_t(count))) {
      return Fail(result, Stage::writeTarget, SystemCause());
    }
    result.bytes += uint64_t(count);
    if (request.progress) request.progress(uint64_t(count));
    if (LastBlock(source, count, wanted)) break;
  }
  if (cpu) result.elapsedNanoseconds = ThreadCpuNanoseconds() - start;
  // Where the source is not read to its end, the bytes read must match its size: a file that
  // shrank or grew while read fails.
  if (!source.readToEnd && result.bytes != source.size) {
    return Fail(result, Stage::readSource, ReasonCause(Reason::changedWhileRead));
  }
  return result;
}
