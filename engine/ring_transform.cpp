// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/blocks.h"
#include "engine/cpu_time.h"
#include "engine/signal_cleanup.h"
#include "engine/transform.h"

namespace {

// Set in a counter when its side has stopped: the other side wakes and finishes.
constexpr uint32_t kStopped = 1u << 31;

struct Ring {
  const TransformRequest& request;
  SourceFile& source;
  OutputFile& output;
  const uint32_t slotCount;
  std::vector<std::unique_ptr<uint8_t[]>> slots;
  std::vector<size_t> lengths;
  std::atomic<uint32_t> filled{0};   // blocks read and transformed, for the writer
  std::atomic<uint32_t> emptied{0};  // blocks written, for the reader
  // The reader's outcome, read by the writer once `filled` says it stopped.
  Stage failed = Stage::none;
  Cause cause;
  uint64_t bytes = 0;
  uint64_t cipherNanoseconds = 0;
  uint64_t cipherCycles = 0;
  bool outOfMemory = false;

  Ring(const TransformRequest& request, SourceFile& source, OutputFile& output, uint32_t slotCount)
      : request(request),
        source(source),
        output(output),
        slotCount(slotCount),
        slots(slotCount),
        lengths(slotCount) {
    for (auto& slot : slots) slot = std::make_unique_for_overwrite<uint8_t[]>(kStreamBlockSize);
  }
};

// Reads every block, transforms it and hands it over, while a slot is free.
void ReadBlocks(Ring& ring) {
  const TransformRequest& request = ring.request;
  SourceFile& source = ring.source;
  Cipher cipher = *request.keyed;
  Seek(cipher, request.offset);
  uint32_t block = 0;
  for (;; ++block) {
    uint32_t emptied = ring.emptied.load(std::memory_order_acquire);
    while (!(emptied & kStopped) && block - emptied >= ring.slotCount) {
      ring.emptied.wait(emptied, std::memory_order_acquire);
      emptied = ring.emptied.load(std::memory_order_acquire);
    }
    if (emptied & kStopped) break;  // the writer failed: nothing more is wanted
    uint8_t* data = ring.slots[block % ring.slotCount].get();
    size_t wanted = 0;
    ssize_t count = ReadBlock(source, data, kStreamBlockSize, ring.bytes, wanted);
    if (count < 0) {
      ring.failed = Stage::readSource;
      ring.cause = SystemCause();
      break;
    }
    if (count == 0) break;
    TransformBlock(request, cipher, data, size_t(count), ring.cipherNanoseconds, ring.cipherCycles);
    ring.lengths[block % ring.slotCount] = size_t(count);
    ring.bytes += uint64_t(count);
    ring.filled.store(block + 1, std::memory_order_release);
    ring.filled.notify_one();
    if (LastBlock(source, count, wanted)) {
      ++block;
      break;
    }
  }
  ring.filled.store(block | kStopped, std::memory_order_release);
  ring.filled.notify_one();
}

void ReadBlocksGuarded(Ring& ring) {
  try {
    ReadBlocks(ring);
  } catch (const std::bad_alloc&) {
    ring.outOfMemory = true;
    ring.filled.store(ring.filled.load() | kStopped, std::memory_order_release);
    ring.filled.notify_one();
  }
}

// Writes every block in order as it comes, counting what is written; false on a write error.
bool WriteBlocks(Ring& ring, uint64_t& written, Cause& cause) {
  for (uint32_t block = 0;; ++block) {
    uint32_t filled = ring.filled.load(std::memory_order_acquire);
    while ((filled & ~kStopped) <= block && !(filled & kStopped)) {
      ring.filled.wait(filled, std::memory_order_acquire);
      filled = ring.filled.load(std::memory_order_acquire);
    }
    if ((filled & ~kStopped) <= block) return true;  // the reader stopped, and all it gave is written
    uint32_t slot = block % ring.slotCount;
    if (!WriteFull(ring.output.handle.fd, ring.slots[slot].get(), ring.lengths[slot])) {
      cause = SystemCause();
      ring.emptied.store(block | kStopped, std::memory_order_release);
      ring.emptied.notify_one();
      return false;
    }
    written += ring.lengths[slot];
    if (ring.request.progress) ring.request.progress(ring.lengths[slot]);
    ring.emptied.store(block + 1, std::memory_order_release);
    ring.emptied.notify_one();
  }
}

}  // namespace

bool TransformRing(const TransformRequest& request, SourceFile& source, OutputFile& output, Engine engine,
                   TransformResult& result, uint32_t slots) {
  result.engine = engine;
  Ring ring(request, source, output, std::max(slots, 1u));
  uint64_t start = request.timing == Timing::none ? 0 : ProcessCpuNanoseconds();
  Cause cause;
  bool written;
  {
    std::jthread reader;
    try {
      SignalsHeld held;  // the reader keeps signals held; only the main thread handles them
      reader = std::jthread(ReadBlocksGuarded, std::ref(ring));
    } catch (const std::system_error&) {
      return false;  // no thread to be had: nothing is read yet
    }
    written = WriteBlocks(ring, result.bytes, cause);
  }
  if (ring.outOfMemory) throw std::bad_alloc();
  if (request.timing != Timing::none) result.elapsedNanoseconds = ProcessCpuNanoseconds() - start;
  result.cipherNanoseconds = ring.cipherNanoseconds;
  result.cipherCycles = ring.cipherCycles;
  if (!written) {
    result.failed = Stage::writeTarget;
    result.cause = cause;
  } else if (ring.failed != Stage::none) {
    result.failed = ring.failed;
    result.cause = ring.cause;
  } else if (!source.readToEnd && ring.bytes != source.size) {
    result.failed = Stage::readSource;
    result.cause = ReasonCause(Reason::changedWhileRead);
  }
  return true;
}
