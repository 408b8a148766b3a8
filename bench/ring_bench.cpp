// SPDX-License-Identifier: Apache-2.0
// A stream from pipe to pipe, as in `cat | quillfort e -i - -o - | cat`: the ring with
// 1 to 8 blocks between its reader and its writer against the single thread, on an idle
// machine and with one busy loop pinned to each processor. Sizes kRingSlots and whether
// RingPays on this machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "engine/cause.h"
#include "engine/output_commit.h"
#include "engine/source_file.h"
#include "engine/transform.h"

namespace {

constexpr uint64_t kStreamBytes = 256ull << 20;
constexpr size_t kCatBuffer = 128 * 1024;  // what cat reads and writes at a time

struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() { CloseEnds(); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void Close(int end) {
    if (ends[end] >= 0) ::close(ends[end]);
    ends[end] = -1;
  }
  void CloseEnds() {
    Close(0);
    Close(1);
  }
};

// One spinning thread pinned to each processor for as long as it lives.
struct BusyLoops {
  std::atomic<bool> stop{false};
  std::vector<std::jthread> loops;
  explicit BusyLoops(bool wanted) {
    if (!wanted) return;
    for (unsigned cpu = 0; cpu < ProcessorCount(); ++cpu) {
      loops.emplace_back([this, cpu] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
        while (!stop.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyLoops() { stop = true; }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
};

// range(0): blocks in the ring, 0 for the single thread; range(1): busy loops or not.
void StreamBench(benchmark::State& state) {
  const auto slots = uint32_t(state.range(0));
  BusyLoops busy(state.range(1) != 0);
  Cipher cipher;
  if (!SetPassword(cipher, "benchmark password")) {
    state.SkipWithError("password refused");
    return;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a producer cut off early gets EPIPE rather than ending the run
  TransformRequest request;
  request.keyed = &cipher;
  request.timing = Timing::none;
  for (auto _ : state) {
    Pipe in, out;
    std::jthread producer([&in] {
      std::vector<uint8_t> block(kCatBuffer, 0x5a);
      for (uint64_t sent = 0; sent < kStreamBytes; sent += kCatBuffer) {
        if (::write(in.ends[1], block.data(), block.size()) < 0) break;
      }
      in.Close(1);
    });
    std::jthread consumer([&out] {
      std::vector<uint8_t> block(kCatBuffer);
      while (::read(out.ends[0], block.data(), block.size()) > 0) {
      }
    });
    {
      SourceFile source;
      OutputFile output;
      Cause cause;
      bool opened =
          OpenStream(source, in.ends[0], cause) && OpenDescriptorOutput(output, out.ends[1], source, cause);
      // The transform holds its own copies: once they close, on any way out of this
      // block, the producer's writes fail and the consumer reads the end.
      in.Close(0);
      out.Close(1);
      if (!opened) {
        state.SkipWithError("pipes");
        break;
      }
      TransformResult result;
      if (slots == 0) {
        result = TransformSerial(request, source, output);
      } else if (!TransformRing(request, source, output, Engine::serial, result, slots)) {
        state.SkipWithError("no thread");
        break;
      }
      if (!result.Done() || result.bytes != kStreamBytes) state.SkipWithError("short stream");
    }  // the output's descriptor closes here, so the consumer sees the end
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kStreamBytes));
}

BENCHMARK(StreamBench)
    ->ArgNames({"ring", "busy"})
    ->ArgsProduct({{0, 1, 2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);

}  // namespace

BENCHMARK_MAIN();
