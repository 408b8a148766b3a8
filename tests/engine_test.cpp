// SPDX-License-Identifier: Apache-2.0
// The engines in process: they move bytes and say what happened, and print nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "background_program.h"
#include "cipher/cipher.h"
#include "engine/transform.h"
#include "expected_bytes.h"
#include "run_program.h"

namespace {

// The password is checked with EXPECT_TRUE, not ASSERT, so a refused password is recorded as a
// failure while the cipher is still returned and used, and later byte comparisons fail as well.
Cipher Keyed(std::string_view password) {
  Cipher cipher;
  EXPECT_TRUE(SetPassword(cipher, password));
  return cipher;
}

// The same string goes into the target's path and into at.path; every other member of TargetPlace
// keeps its default.
TargetPlace At(const std::string& path) {
  TargetPlace target;
  target.path = path;
  target.at.path = path;
  return target;
}

// One engine on one file, opened and committed the way TransformSource does.
TransformResult RunEngine(Engine engine, const std::string& input, const std::string& target, Mode mode,
                          std::string_view password = "pw", unsigned workers = 2) {
  // The request holds only a pointer to this cipher, so it must outlive the engine call; it does,
  // because the engine runs inside this function.
  Cipher keyed = Keyed(password);
  TransformRequest request;
  request.mode = mode;
  request.keyed = &keyed;
  request.workers = workers;
  SourceFile source;
  Cause cause;
  // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
  // returns a TransformResult.
  EXPECT_TRUE(OpenSource(source, {AT_FDCWD, input}, cause));
  OutputFile output;
  EXPECT_TRUE(OpenOutput(output, At(target), source, request.settings, cause));
  // The caller picks the engine here, not the source size, which lets the parallel engine run on
  // inputs as small as 100 bytes.
  TransformResult result = engine == Engine::parallel ? TransformParallel(request, source, output)
                                                      : TransformSerial(request, source, output);
  EXPECT_EQ(result.engine, engine);
  // Only a finished transform is committed; after a failure the output is never named, so an
  // existing target keeps its old content.
  if (result.Done()) {
    EXPECT_TRUE(CommitOutput(output, request.settings, cause));
  }
  return result;
}

// TransformSource as the run calls it: the engine chosen by size.
TransformResult Transform(const std::string& input, const TargetPlace& target, Mode mode = Mode::encrypt) {
  // Unlike RunEngine, this leaves workers at its default and hands the target to TransformSource,
  // which opens, transforms and commits itself and reports any failure in result.failed.
  Cipher keyed = Keyed("pw");
  TransformRequest request;
  request.mode = mode;
  request.keyed = &keyed;
  SourceFile source;
  Cause cause;
  EXPECT_TRUE(OpenSource(source, {AT_FDCWD, input}, cause));
  OutputFile output;
  return TransformSource(request, source, target, output);
}

TEST(Engines, ChosenBySize) {
  ScratchFolder dir;
  // The sizes sit on both sides of the threshold: a file of exactly kParallelThreshold bytes goes
  // parallel, so the test of size is a strict "<".
  for (uint64_t size : {uint64_t(0), kParallelThreshold - 1, kParallelThreshold}) {
    MakeSparseFile(dir / "in", size);
    SourceFile source;
    Cause cause;
    ASSERT_TRUE(OpenSource(source, {AT_FDCWD, dir / "in"}, cause));
    EXPECT_EQ(EngineFor(source), size < kParallelThreshold ? Engine::serial : Engine::parallel) << size;
  }
}

TEST(SerialEngine, WritesTheCipherBytes) {
  ScratchFolder dir;
  // Covers the empty file, one byte, and 65536 and 65537, which lie one byte apart on either side
  // of 65536, plus a size two bytes past a multiple.
  for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(65537), size_t(262144 * 2 + 3)}) {
    SCOPED_TRACE(size);
    std::string plain = PatternBytes(size, size);
    WriteFile(dir / "in", plain);
    for (Mode mode : {Mode::encrypt, Mode::decrypt}) {
      TransformResult result = RunEngine(Engine::serial, dir / "in", dir / "out", mode);
      EXPECT_TRUE(result.Done());
      EXPECT_EQ(result.bytes, size);
      EXPECT_EQ(ReadFile(dir / "out"), Transformed(plain, mode, "pw"));
    }
  }
  // Only in and out remain after ten commits over the same target, so nothing temporary is left
  // behind.
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"in", "out"}));
}

// The parallel engine must write exactly what the serial one does, whatever the
// number of workers and the order in which chunks finish.
TEST(ParallelEngine, MatchesTheSerialEngineForAnyWorkerCount) {
  ScratchFolder dir;
  // Three whole chunks plus a partial one, exactly four chunks, and 100 bytes, which is less than
  // one chunk.
  for (size_t size : {kChunkSize * 3 + 12345, kChunkSize * 4, size_t(100)}) {
    std::string plain = PatternBytes(size, 3);
    WriteFile(dir / "in", plain);
    for (Mode mode : {Mode::encrypt, Mode::decrypt}) {
      std::string expected = Transformed(plain, mode, "workers");
      // Seven workers outnumber the chunks of every size here (at most four), so some workers get
      // no chunk at all.
      for (unsigned workers : {1u, 2u, 7u}) {
        SCOPED_TRACE(::testing::Message()
                     << size << " bytes, mode " << int(mode) << ", " << workers << " workers");
        TransformResult result =
            RunEngine(Engine::parallel, dir / "in", dir / "out", mode, "workers", workers);
        EXPECT_TRUE(result.Done());
        EXPECT_EQ(result.bytes, size);
        // EXPECT_TRUE with == keeps a mismatch from printing both multi-megabyte strings.
        EXPECT_TRUE(ReadFile(dir / "out") == expected);
      }
    }
  }
}

// Both engines share the failure paths: the stage and the cause, and an existing
// target keeps its content.
TEST(Engines, FailuresLeaveTheTargetAlone) {
  ScratchFolder dir;
  WriteFile(dir / "small", PatternBytes(5000));
  // Exactly kParallelThreshold bytes, so this input takes the parallel engine, as checked further
  // down.
  MakeSparseFile(dir / "large", kParallelThreshold);
  WriteFile(dir / "old", "precious");
  mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string target;
    Stage stage;
    int error;
  };
  // A folder fails at open with EISDIR, with or without a trailing slash; a missing parent and an
  // empty path fail with ENOENT; /dev/full opens but refuses the first write with ENOSPC, so its
  // stage is writeTarget.
  const Case cases[] = {
      {dir / "folder", Stage::openTarget, EISDIR},
      {dir / "folder/", Stage::openTarget, EISDIR},
      {dir / "no/such/folder/x", Stage::openTarget, ENOENT},
      {"", Stage::openTarget, ENOENT},
      {"/dev/full", Stage::writeTarget, ENOSPC},
  };
  for (const Case& c : cases) {
    for (const char* input : {"small", "large"}) {
      SCOPED_TRACE(std::string(input) + " -> " + c.target);
      TransformResult result = Transform(dir / input, At(c.target));
      EXPECT_EQ(result.failed, c.stage);
      EXPECT_EQ(result.cause.error, c.error);
      EXPECT_EQ(result.engine, std::string(input) == "large" ? Engine::parallel : Engine::serial);
      EXPECT_EQ(ReadFile(dir / "old"), "precious");
      // The folder's listing never changes, so a failed run leaves no partial output in it.
      EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"folder", "large", "old", "small"}));
    }
  }
}

TEST(Engines, OnlyRegularFilesAreSources) {
  ScratchFolder dir;
  mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string input;
    Cause cause;
  };
  // A missing file fails with an errno, while a folder and a device fail with a reason; each case
  // sets one of the two, and both are compared.
  const Case cases[] = {
      {dir / "missing", ErrorCause(ENOENT)},
      {dir / "folder", ReasonCause(Reason::isFolder)},
      {"/dev/zero", ReasonCause(Reason::notRegularFile)},
  };
  for (const Case& c : cases) {
    SourceFile source;
    Cause cause;
    EXPECT_FALSE(OpenSource(source, {AT_FDCWD, c.input}, cause)) << c.input;
    EXPECT_EQ(cause.error, c.cause.error) << c.input;
    EXPECT_EQ(cause.reason, c.cause.reason) << c.input;
  }
}

TEST(Engines, OutputTakesPermissionsAndReplacesThroughSymlinks) {
  ScratchFolder dir;
  WriteFile(dir / "small", "hello");
  chmod((dir / "small").c_str(), 0640);
  MakeSparseFile(dir / "large", kParallelThreshold);
  chmod((dir / "large").c_str(), 0640);
  WriteFile(dir / "real", "old content");
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  for (const char* input : {"small", "large"}) {
    // The link stays a symlink, and the file it points to receives the encrypted bytes together
    // with the source's 0640 bits.
    ASSERT_TRUE(Transform(dir / input, At(dir / "link")).Done());
    struct stat link {};
    struct stat real {};
    ASSERT_EQ(lstat((dir / "link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat((dir / "real").c_str(), &real), 0);
    EXPECT_EQ(real.st_mode & 0777, 0640u);
    EXPECT_TRUE(ReadFile(dir / "real") == Encrypted(ReadFile(dir / input), "pw"));
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"large", "link", "real", "small"}));
  }
}

// Pipes on either side, through the ring of blocks or the single thread: the bytes of
// the file engines, however the writer on the other side cuts them and whichever side
// is slower.
TEST(Engines, PipesKeepTheBytesOfTheFileEngines) {
  ScratchFolder dir;
  const std::string plain = PatternBytes(5 * 1024 * 1024 + 12345, 7);
  WriteFile(dir / "file", plain);
  const std::string expected = Encrypted(plain, "pw");
  Cipher keyed = Keyed("pw");
  for (int run = 0; run < 6; ++run) {
    // Even runs read from a pipe and odd runs from the file; runs 0–1 use no ring, 2–3 a ring of
    // one slot and 4–5 kRingSlots, so every ring size sees both kinds of input.
    bool streamIn = run % 2 == 0;
    // Without the ring, then a ring of one block (each side waits for the other) and
    // the ring the program uses.
    uint32_t ringSlots = run < 2 ? 0 : run < 4 ? 1 : kRingSlots;
    bool ring = ringSlots != 0;
    SCOPED_TRACE(std::string(streamIn ? "a stream into a pipe" : "a file into a pipe") +
                 (ring ? ", ring of " + std::to_string(ringSlots) : ""));
    int in[2];
    int out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The data comes in odd pieces with pauses; what comes out is read slowly too.
    std::jthread feeder([&] {
      for (size_t at = 0; streamIn && at < plain.size();) {
        // Piece sizes run from 1 to 300000 bytes: at offset 0 the piece is 1 byte, and later sizes
        // follow the offset multiplied by 7919, modulo 300000.
        size_t piece = std::min<size_t>(plain.size() - at, 1 + (at * 7919) % 300000);
        if (write(in[1], plain.data() + at, piece) != ssize_t(piece)) break;
        at += piece;
      }
      // When the input is a file, the feeder writes nothing and only closes the pipe, which is
      // never read.
      close(in[1]);  // the end of the stream
    });
    std::string received;
    std::jthread drainer([&] {
      char buffer[70000];
      // The loop ends only at end of file, which comes once no write end of out remains open.
      for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
    });
    SourceFile source;
    Cause cause;
    if (streamIn) {
      ASSERT_TRUE(OpenStream(source, in[0], cause));
    } else {
      ASSERT_TRUE(OpenSource(source, {AT_FDCWD, dir / "file"}, cause));
    }
    OutputFile output;
    ASSERT_TRUE(OpenDescriptorOutput(output, out[1], source, cause));
    // The test's own write end is closed here so that, once the output's handle closes, the
    // drainer can see end of file.
    close(out[1]);
    TransformRequest request;
    request.keyed = &keyed;
    TransformResult result;
    if (!ring) {
      result = TransformSerial(request, source, output);
    } else {
      // TransformRing returns false if it cannot start, and fills result itself; the call to
      // TransformSerial returns its result directly.
      ASSERT_TRUE(TransformRing(request, source, output, Engine::serial, result, ringSlots));
    }
    EXPECT_TRUE(result.Done());
    EXPECT_EQ(result.bytes, plain.size());
    // The handle must be closed before the drainer is joined, or the drainer waits for end of file
    // forever.
    output.handle.Close();
    drainer.join();
    feeder.join();
    close(in[0]);
    close(out[0]);
    EXPECT_TRUE(received == expected);
  }
}

TEST(Engines, WriteDevicesAndDescriptorsDirectly) {
  ScratchFolder dir;
  WriteFile(dir / "small", PatternBytes(3 * kChunkSize + 5));
  MakeSparseFile(dir / "large", kParallelThreshold);
  for (const char* input : {"small", "large"}) {
    // /dev/null as a path target and then as a bare descriptor; the large input takes the parallel
    // engine, and the test closes fd itself afterwards.
    EXPECT_TRUE(Transform(dir / input, At("/dev/null"), Mode::decrypt).Done()) << input;
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    TargetPlace descriptor;
    descriptor.descriptor = fd;
    EXPECT_TRUE(Transform(dir / input, descriptor).Done()) << input;
    close(fd);
  }
}

}  // namespace
