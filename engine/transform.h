// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cstdint>
#include <string>

#include "cipher/cipher.h"
#include "engine/cause.h"
#include "engine/mode.h"
#include "engine/output_commit.h"
#include "engine/source_file.h"

// Files from this size on are transformed by one worker per processor.
inline constexpr uint64_t kParallelThreshold = 25000000;

enum class Engine : uint8_t {
  serial,    // one pass on the calling thread: streams, and files below kParallelThreshold
  parallel,  // one worker per processor, each on its own chunks of the file
};

// The one place the engine is chosen: by the size of a file, or for a stream.
Engine EngineFor(uint64_t size, bool stream);
inline Engine EngineFor(const SourceFile& source) { return EngineFor(source.size, source.stream); }

// Where a transform stopped.
enum class Stage : uint8_t { none, openSource, openTarget, readSource, writeTarget };

// How a transform measures its time, for the speed figures.
enum class Timing : uint8_t {
  none,    // nothing is reported
  cpu,     // processor time around the cipher and the whole transform, read from the clock
  cycles,  // only the processor's cycle counter around the cipher: the caller reads the
           // clock once per file and gives the cipher its share (cipherCycles)
};

// What a transform did. The times are processor time: the cipher's own (serial only)
// and the whole transform's, for all threads together.
struct TransformResult {
  Stage failed = Stage::none;
  Cause cause;
  Engine engine = Engine::serial;
  uint64_t bytes = 0;
  uint64_t cipherNanoseconds = 0;
  uint64_t elapsedNanoseconds = 0;
  uint64_t cipherCycles = 0;  // Timing::cycles
  uint8_t losses = 0;         // what the output could not take from its source (Loss)
  bool Done() const { return failed == Stage::none; }
};

// Called with the bytes of each block as it is written; from any worker thread.
using ProgressHook = void (*)(uint64_t bytes);

struct TransformRequest {
  Mode mode = Mode::encrypt;
  const Cipher* keyed = nullptr;  // keyed once per run; every engine works on copies
  uint64_t offset = 0;            // the keystream position of the source's first byte
  OutputSettings settings;
  unsigned workers = 0;  // the parallel engine's threads; 0: one per processor
  ProgressHook progress = nullptr;
  Timing timing = Timing::cpu;
  // A block buffer of kSerialBlockSize bytes the serial engine may use for files, so a
  // worker doing many small files allocates it once; null: it allocates its own.
  uint8_t* buffer = nullptr;
};

// The serial engine's block for files: large enough that system calls vanish beside
// the cipher, small enough for the cache.
inline constexpr size_t kSerialBlockSize = 256 * 1024;

// Moves one opened source through the cipher into `output`: opens it for `target`,
// runs the engine its size calls for, checks that the source did not change, and puts
// the output in place. Prints nothing. Memory running out is thrown as std::bad_alloc,
// with nothing left behind.
TransformResult TransformSource(const TransformRequest& request, SourceFile& source,
                                const TargetPlace& target, OutputFile& output);

// The bytes themselves: `source` from its first byte into an open `output`.
TransformResult TransformSerial(const TransformRequest& request, SourceFile& source, OutputFile& output);
TransformResult TransformParallel(const TransformRequest& request, SourceFile& source, OutputFile& output);
// A stream, or a file into an output that takes its bytes in order (a pipe, a device),
// through a ring of blocks between a reading thread (which transforms) and the writing
// caller, so neither waits on the other while it has work. False, having read nothing,
// when no thread can be started: the engine then goes on alone.
// Blocks of 1 MiB between the reader and the writer, so that either can fall behind
// for a while (not scheduled, or waiting for its pipe) without holding up the other.
// bench/ring_bench.cpp times 1 to 8 from pipe to pipe: as fast as each other on an idle
// machine from 2 on, and with every processor busy each doubling took a third off the
// time, 8 the fastest; 8 MiB keeps a stream's peak memory near 12 MiB.
inline constexpr uint32_t kRingSlots = 8;
bool TransformRing(const TransformRequest& request, SourceFile& source, OutputFile& output, Engine engine,
                   TransformResult& result, uint32_t slots = kRingSlots);

// The chunk each parallel worker takes, seeks to and writes back at its own offset.
// Small enough that a worker's buffer stays in its core's cache from the read through
// the cipher to the write. Writes of 512 KiB and more into the page cache were also
// several times slower in some runs on Linux 6.18.
inline constexpr size_t kChunkSize = 256 * 1024;

// Processors this process may run on, 1 to 256.
unsigned ProcessorCount();

// Whether a ring's second thread pays: with the processes at both ends of the pipes
// and little to spare, a thread more is a stage more of a chain that shares too few
// processors (measured on two with both cores busy: 1.26 times the single thread's
// time with 4 blocks, 1.22 times with 8; 0.75 times on an idle machine), so it takes
// four.
inline bool RingPays() { return ProcessorCount() >= 4; }
