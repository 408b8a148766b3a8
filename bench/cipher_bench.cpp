// SPDX-License-Identifier: Apache-2.0
// Throughput of every cipher kernel this CPU runs, one core, and the cost of keying;
// libquillfort's qf_transform beside the kernels, and 4 KiB ranges of a 1 GiB file
// decrypted at random offsets (pread and qf_transform) from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/kernel.h"
#include "engine/file_io.h"
#include "lib/quillfort.h"

namespace {

void TransformBench(benchmark::State& state, Kernel kernel, bool decrypt) {
  Cipher cipher;
  if (!SetPassword(cipher, "benchmark password")) {
    state.SkipWithError("password refused");
    return;
  }
  std::vector<uint8_t> buffer(size_t(state.range(0)));
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 131 + 7);
  for (auto _ : state) {
    Seek(cipher, 0);
    (decrypt ? DecryptWith : EncryptWith)(kernel, cipher, buffer.data(), buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Passwords differ in how many permutations they draw before one is accepted, so the
// figure is the mean over many.
void KeyScheduleBench(benchmark::State& state) {
  std::vector<std::string> passwords;
  passwords.reserve(256);
  for (int i = 0; i < 256; ++i) passwords.push_back("password number " + std::to_string(i));
  size_t next = 0;
  for (auto _ : state) {
    auto key = MakeCipherKey(passwords[next]);
    benchmark::DoNotOptimize(key.get());
    next = (next + 1) % passwords.size();
  }
}

struct KeyFree {
  void operator()(qf_key* key) const { qf_key_free(key); }
};
using Key = std::unique_ptr<qf_key, KeyFree>;

Key BenchmarkKey() {
  qf_key* made = nullptr;
  qf_key_new("benchmark password", 18, &made);
  return Key(made);
}

// The library call on the caller's buffer, at offset 0 as the kernel cases, or at an
// offset inside a keystream block.
void LibraryTransformBench(benchmark::State& state, int direction) {
  const Key key = BenchmarkKey();
  if (!key) {
    state.SkipWithError("password refused");
    return;
  }
  const auto offset = uint64_t(state.range(1));
  std::vector<uint8_t> buffer(size_t(state.range(0)));
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 131 + 7);
  for (auto _ : state) {
    qf_transform(key.get(), direction, offset, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

constexpr uint64_t kRangeFileSize = uint64_t(1) << 30;
constexpr size_t kRangeSize = 4096;

// A 1 GiB unnamed file (O_TMPFILE, gone when closed) in QUILLFORT_BENCH_DIR or the
// temporary folder, written once so that its pages are in the page cache.
const FileHandle& RangeFile() {
  static const FileHandle file = [] {
    const char* dir = std::getenv("QUILLFORT_BENCH_DIR");
    const std::string folder = dir ? dir : std::filesystem::temp_directory_path().string();
    FileHandle made(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (made.fd < 0) return made;
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 151 + 3);
    for (uint64_t at = 0; at < kRangeFileSize; at += block.size()) {
      if (!WriteFullAt(made.fd, block.data(), block.size(), at)) return FileHandle();
    }
    return made;
  }();
  return file;
}

// What a reader of an encrypted file at random places does: pread 4 KiB at any byte
// offset and decrypt it there. Threads share the key and the descriptor.
void RandomRangeBench(benchmark::State& state) {
  static const Key key = BenchmarkKey();
  const FileHandle& file = RangeFile();
  if (!key || file.fd < 0) {
    state.SkipWithError("no key, or the 1 GiB file could not be written");
    return;
  }
  std::mt19937_64 random(uint64_t(state.thread_index()) + 1);
  std::uniform_int_distribution<uint64_t> offsets(0, kRangeFileSize - kRangeSize);
  std::vector<uint8_t> buffer(kRangeSize);
  for (auto _ : state) {
    const uint64_t offset = offsets(random);
    if (pread(file.fd, buffer.data(), buffer.size(), off_t(offset)) != ssize_t(buffer.size())) {
      state.SkipWithError("short read");
      break;
    }
    qf_transform(key.get(), QF_DECRYPT, offset, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["ops"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRangeSize));
}

}  // namespace

int main(int argc, char** argv) {
  for (const Kernel& kernel : AvailableKernels()) {
    for (bool decrypt : {false, true}) {
      std::string name = std::string(decrypt ? "Decrypt/" : "Encrypt/") + kernel.name;
      benchmark::RegisterBenchmark(name.c_str(), TransformBench, kernel, decrypt)
          ->Arg(64 << 10)
          ->Arg(1 << 20);
    }
  }
  benchmark::RegisterBenchmark("KeySchedule", KeyScheduleBench)->Unit(benchmark::kMicrosecond);
  for (int direction : {QF_ENCRYPT, QF_DECRYPT}) {
    benchmark::RegisterBenchmark(
        direction == QF_DECRYPT ? "Library/qf_transform/decrypt" : "Library/qf_transform/encrypt",
        LibraryTransformBench, direction)
        ->ArgNames({"bytes", "offset"})
        ->Args({1 << 20, 0})
        ->Args({1 << 20, 12345});
  }
  benchmark::RegisterBenchmark("Library/RandomRange4KiB", RandomRangeBench)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->Threads(1)
      ->Threads(2);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
