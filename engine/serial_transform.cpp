#include <algorithm>
#include <memory>

#include "engine/cpu_time.h"
#include "engine/transform.h"

namespace {

// Large enough that system calls vanish beside the cipher, small enough for the cache.
constexpr size_t kSerialBlockSize = 256 * 1024;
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
  result.engine = Engine::serial;
  Cipher cipher = *request.keyed;
  Seek(cipher, request.offset);
  const size_t blockSize = source.stream ? kStreamBlockSize : kSerialBlockSize;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  uint64_t start = ThreadCpuNanoseconds();
  for (;;) {
    // Never more than the size found at the start: a file that grows is caught below.
    size_t wanted =
        source.readToEnd ? blockSize : size_t(std::min<uint64_t>(blockSize, source.size - result.bytes));
    if (wanted == 0) break;
    // A stream is passed on as it comes, so a slow writer's data never waits in here.
    ssize_t count = source.stream ? ReadSome(source.handle.fd, buffer.get(), wanted)
                                  : ReadFull(source.handle.fd, buffer.get(), wanted);
    if (count < 0) return Fail(result, Stage::readSource, SystemCause());
    if (count == 0) break;
    uint64_t before = ThreadCpuNanoseconds();
    if (request.mode == Mode::decrypt) {
      Decrypt(cipher, buffer.get(), buffer.get(), uint64_t(count));
    } else {
      Encrypt(cipher, buffer.get(), buffer.get(), uint64_t(count));
    }
    result.cipherNanoseconds += ThreadCpuNanoseconds() - before;
    if (!WriteFull(output.handle.fd, buffer.get(), size_t(count))) {
      return Fail(result, Stage::writeTarget, SystemCause());
    }
    result.bytes += uint64_t(count);
    if (request.progress) request.progress(uint64_t(count));
    if (!source.stream && size_t(count) < wanted) break;  // the end of the file
  }
  result.elapsedNanoseconds = ThreadCpuNanoseconds() - start;
  if (!source.readToEnd && result.bytes != source.size) {
    return Fail(result, Stage::readSource, ReasonCause(Reason::changedWhileRead));
  }
  return result;
}
