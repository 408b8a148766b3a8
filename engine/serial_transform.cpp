#include <x86intrin.h>

#include <algorithm>
#include <memory>

#include "engine/cpu_time.h"
#include "engine/transform.h"

namespace {

// A widened pipe holds 1 MiB: taking it whole halves the wake-ups on both sides.
constexpr size_t kStreamBlockSize = 1024 * 1024;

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
  result.engine = Engine::serial;
  Cipher cipher = *request.keyed;
  Seek(cipher, request.offset);
  const size_t blockSize = source.stream ? kStreamBlockSize : kSerialBlockSize;
  std::unique_ptr<uint8_t[]> own;
  uint8_t* buffer = source.stream ? nullptr : request.buffer;
  if (!buffer) {
    own = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
    buffer = own.get();
  }
  const bool cpu = request.timing == Timing::cpu;
  const bool cycles = request.timing == Timing::cycles;
  uint64_t start = cpu ? ThreadCpuNanoseconds() : 0;
  for (;;) {
    // Never more than the size found at the start: a file that grows is caught below.
    size_t wanted =
        source.readToEnd ? blockSize : size_t(std::min<uint64_t>(blockSize, source.size - result.bytes));
    if (wanted == 0) break;
    // A stream is passed on as it comes, so a slow writer's data never waits in here.
    ssize_t count = source.stream ? ReadSome(source.handle.fd, buffer, wanted)
                                  : ReadFull(source.handle.fd, buffer, wanted);
    if (count < 0) return Fail(result, Stage::readSource, SystemCause());
    if (count == 0) break;
    uint64_t before = cpu ? ThreadCpuNanoseconds() : cycles ? __rdtsc() : 0;
    if (request.mode == Mode::decrypt) {
      Decrypt(cipher, buffer, buffer, uint64_t(count));
    } else {
      Encrypt(cipher, buffer, buffer, uint64_t(count));
    }
    if (cpu) result.cipherNanoseconds += ThreadCpuNanoseconds() - before;
    if (cycles) result.cipherCycles += __rdtsc() - before;
    if (!WriteFull(output.handle.fd, buffer, size_t(count))) {
      return Fail(result, Stage::writeTarget, SystemCause());
    }
    result.bytes += uint64_t(count);
    if (request.progress) request.progress(uint64_t(count));
    if (!source.stream && size_t(count) < wanted) break;  // the end of the file
  }
  if (cpu) result.elapsedNanoseconds = ThreadCpuNanoseconds() - start;
  if (!source.readToEnd && result.bytes != source.size) {
    return Fail(result, Stage::readSource, ReasonCause(Reason::changedWhileRead));
  }
  return result;
}
