// SPDX-License-Identifier: Apache-2.0
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/cpu_time.h"
#include "engine/signal_cleanup.h"
#include "engine/transform.h"

namespace {

enum Failure : int { kNoFailure, kReadFailure, kWriteFailure, kOutOfMemory };

// What the workers of one run share. Chunks are handed out in file order by one counter.
struct ParallelRun {
  const SourceFile& source;
  const OutputFile& output;
  Mode mode;
  const Cipher& keyed;
  uint64_t keystreamStart;
  ProgressHook progress;
  uint64_t chunkCount;
  std::atomic<uint64_t> nextChunk{0};
  std::atomic<int> failure{kNoFailure};
  int failureError = 0;  // errno of the first failure, written by whoever set `failure`
};

void Fail(ParallelRun& run, Failure failure, int error = 0) {
  int expected = kNoFailure;
  if (run.failure.compare_exchange_strong(expected, failure)) run.failureError = error;
}

void TransformChunks(ParallelRun& run) {
  Cipher cipher = run.keyed;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
  while (run.failure.load(std::memory_order_relaxed) == kNoFailure) {
    uint64_t chunk = run.nextChunk.fetch_add(1);
    if (chunk >= run.chunkCount) break;
    uint64_t offset = chunk * kChunkSize;
    size_t length = size_t(std::min<uint64_t>(kChunkSize, run.source.size - offset));
    // A short read means the source shrank underneath us: never write a wrong length.
    ssize_t count = ReadFullAt(run.source.handle.fd, buffer.get(), length, offset);
    if (count != ssize_t(length)) {
      Fail(run, kReadFailure, count < 0 ? errno : 0);
      break;
    }
    Seek(cipher, run.keystreamStart + offset);
    if (run.mode == Mode::decrypt) {
      Decrypt(cipher, buffer.get(), buffer.get(), length);
    } else {
      Encrypt(cipher, buffer.get(), buffer.get(), length);
    }
    int fd = run.output.handle.fd;
    // Each chunk goes to its own offset, so no worker waits for another to write: one
    // that is not scheduled holds up nobody.
    bool written = run.output.seekable ? WriteFullAt(fd, buffer.get(), length, offset)
                                       : WriteFull(fd, buffer.get(), length);
    if (!written) {
      Fail(run, kWriteFailure, errno);
      break;
    }
    if (run.progress) run.progress(length);
  }
}

// Memory running out on one worker stops them all; the caller learns of it once they are joined.
void TransformWorker(ParallelRun& run) {
  try {
    TransformChunks(run);
  } catch (const std::bad_alloc&) {
    Fail(run, kOutOfMemory);
  }
}

// Starts workers - 1 threads and works on the calling thread as well, so a run
// goes on even when no thread can be started.
void RunWorkers(ParallelRun& run, unsigned workers) {
  std::vector<std::jthread> threads;
  SignalsHeld held;  // the workers keep signals held; only the main thread handles them
  for (unsigned i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(TransformWorker, std::ref(run));
    } catch (const std::system_error&) {
      break;
    }
  }
  TransformWorker(run);
}

}  // namespace

unsigned ProcessorCount() {
  static const unsigned count = [] {
    cpu_set_t set;
    int found = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (found < 1) found = int(std::thread::hardware_concurrency());
    return unsigned(std::clamp(found, 1, 256));
  }();
  return count;
}

TransformResult TransformParallel(const TransformRequest& request, SourceFile& source, OutputFile& output) {
  TransformResult result;
  result.engine = Engine::parallel;
  Cause cause;
  if (!ReserveOutput(output, source.size, cause)) {
    result.failed = Stage::writeTarget;
    result.cause = cause;
    return result;
  }
  // Pipes and devices take their bytes in order: one thread reads and transforms
  // while the caller writes.
  if (!output.seekable && RingPays() && TransformRing(request, source, output, Engine::parallel, result)) {
    return result;
  }
  unsigned workers = request.workers ? request.workers : ProcessorCount();
  if (!output.seekable) workers = 1;

  ParallelRun run{source,
                  output,
                  request.mode,
                  *request.keyed,
                  request.offset,
                  request.progress,
                  (source.size + kChunkSize - 1) / kChunkSize};
  uint64_t start = request.timing == Timing::none ? 0 : ProcessCpuNanoseconds();
  RunWorkers(run, workers);
  if (request.timing != Timing::none) result.elapsedNanoseconds = ProcessCpuNanoseconds() - start;

  if (run.failure == kOutOfMemory) throw std::bad_alloc();
  if (run.failure == kReadFailure) {
    result.failed = Stage::readSource;
    result.cause = run.failureError ? ErrorCause(run.failureError) : ReasonCause(Reason::changedWhileRead);
  } else if (run.failure == kWriteFailure) {
    result.failed = Stage::writeTarget;
    result.cause = ErrorCause(run.failureError);
  } else {
    result.bytes = source.size;
  }
  return result;
}
