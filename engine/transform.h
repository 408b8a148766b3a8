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

// The one place the engine is chosen: by the size found when the source was opened.
Engine EngineFor(const SourceFile& source);

// Where a transform stopped.
enum class Stage : uint8_t { none, openTarget, readSource, writeTarget };

// What a transform did. The times are processor time: the cipher's own (serial only)
// and the whole transform's, for all threads together.
struct TransformResult {
  Stage failed = Stage::none;
  Cause cause;
  Engine engine = Engine::serial;
  uint64_t bytes = 0;
  uint64_t cipherNanoseconds = 0;
  uint64_t elapsedNanoseconds = 0;
  uint8_t losses = 0;  // what the output could not take from its source (Loss)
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
};

// Moves one opened source through the cipher into `output`: opens it for `target`,
// runs the engine its size calls for, checks that the source did not change, and puts
// the output in place. Prints nothing. Memory running out is thrown as std::bad_alloc,
// with nothing left behind.
TransformResult TransformSource(const TransformRequest& request, SourceFile& source, const TargetSpec& target,
                                OutputFile& output);

// The bytes themselves: `source` from its first byte into an open `output`.
TransformResult TransformSerial(const TransformRequest& request, SourceFile& source, OutputFile& output);
TransformResult TransformParallel(const TransformRequest& request, SourceFile& source, OutputFile& output);

// The chunk each parallel worker takes, seeks to and writes back at its own offset.
// Small enough that a worker's buffer stays in its core's cache from the read through
// the cipher to the write. Writes of 512 KiB and more into the page cache were also
// several times slower in some runs on Linux 6.18.
inline constexpr size_t kChunkSize = 256 * 1024;

// Processors this process may run on, 1 to 256.
unsigned ProcessorCount();
