// SPDX-License-Identifier: Apache-2.0
#include "engine/blocks.h"

#include <x86intrin.h>

#include <algorithm>

#include "engine/cpu_time.h"
#include "engine/file_io.h"

ssize_t ReadBlock(const SourceFile& source, uint8_t* data, size_t blockSize, uint64_t done, size_t& wanted) {
  // Capped by what remains of the size taken at the start: size 3 MiB, block 1 MiB, done 2.5 MiB
  // gives 0.5 MiB.
  wanted = source.readToEnd ? blockSize : size_t(std::min<uint64_t>(blockSize, source.size - done));
  if (wanted == 0) return 0;
  return source.stream ? ReadSome(source.handle.fd, data, wanted) : ReadFull(source.handle.fd, data, wanted);
}

void TransformBlock(const TransformRequest& request, Cipher& cipher, uint8_t* data, size_t count,
                    uint64_t& nanoseconds, uint64_t& cycles) {
  const bool cpu = request.timing == Timing::cpu;
  const bool cycled = request.timing == Timing::cycles;
  // Only the cipher's own work is timed, on the clock the request's timing picks; neither is read
  // otherwise.
  uint64_t before = cpu ? ThreadCpuNanoseconds() : cycled ? __rdtsc() : 0;
  if (request.mode == Mode::decrypt) {
    Decrypt(cipher, data, data, uint64_t(count));
  } else {
    Encrypt(cipher, data, data, uint64_t(count));
  }
  if (cpu) nanoseconds += ThreadCpuNanoseconds() - before;
  if (cycled) cycles += __rdtsc() - before;
}
